/* ADSITLS: the ADSI script tools (a stand-in, libadsitls.so). A script's
 * parameter list is the record of key ADSI_PARM_KEY(script) in the ADSI
 * script database (DBIFC, key length 19): text lines ending in '\n' or at
 * the record's end (or its first NUL), one function a line:
 *
 *     name|flag|type|text|format|length|alignment|type|text|...
 *
 * with the function name (1 to 20 characters, "FDM" the script's main
 * function), the ADSI flag (0: the function cannot be sent) and five
 * fields per parameter: type 'C' (the text is the value) or 'V' (the text
 * names a variable), the text (at most 40 characters, no '|'), the format
 * type of ADSIWRDS, the field length (0: as formatted) and the alignment
 * (2: right). A line that breaks these rules makes the list unreadable. */
#ifndef VS_ADSITLS_H
#define VS_ADSITLS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ADSI_SCRIPT_MAX 15 /* characters of a script name */
#define ADSI_KEY_LEN 19    /* the script name blank-padded to 15, then "PARM" */
#define ADSI_RECORD_LEN 4096
#define ADSI_FUNC_LEN 21 /* function names: 20 characters */
#define ADSI_TEXT_LEN 41 /* parameter texts: 40 characters */
#define ADSI_PARMS_MAX 32

#define ADSI_RC_NOT_IN_FILE 4 /* the script has no parameter list in the file */
#define ADSI_RC_UNREADABLE 13 /* the parameter list breaks the rules above */

typedef struct ADSIPARM {
  char type; /* 'C' or 'V' */
  char text[ADSI_TEXT_LEN];
  int16_t format;
  int16_t length;
  int16_t alignment;
} ADSIPARM;

typedef struct ADSIFUNC {
  char name[ADSI_FUNC_LEN];
  int16_t adsi_flag;
  int16_t count;
  ADSIPARM parms[ADSI_PARMS_MAX];
} ADSIFUNC;

typedef struct ADSILIST ADSILIST;

/* Reads the parameter list of `script` from the database `file` on the
 * data-server session: 0 and *list, ADSI_RC_NOT_IN_FILE, ADSI_RC_UNREADABLE
 * or the DBIFC code of the read (207: no such file). */
int16_t LoadParameterList(ADSILIST** list, int16_t session, const char* file, const char* script);
/* 1 and the description of the function, or 0 when the list has none. */
int32_t FindADSIFunction(const ADSILIST* list, ADSIFUNC* description, const char* function);
void DeleteParameterList(ADSILIST* list);
/* The list of a record's text: 0 and *list, or ADSI_RC_UNREADABLE. */
int16_t ParseParameterList(const char* record, size_t length, ADSILIST** list);

#ifdef __cplusplus
}
#endif

#endif
