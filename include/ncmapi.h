/* The board configuration manager NCMAPI (libncmapi.so), as the board
 * detection of the configuration model uses it. On Linux a stand-in serves
 * it from the fixture file "NCMAPI.CFG" of the current (installation)
 * directory; without the file nothing is installed.
 *
 * Fixture lines ("*" or ";" first: a comment; blanks around texts dropped):
 *   family=<family name>          a board family
 *   board=<board name>            a board of the last family
 *   enabled=<0 or 1>              the last board's enabled flag
 *   value=<section>|<key>|<text>[|<text>...]   a value of the last board
 * A line before the family or board it needs is skipped; entries are
 * served as written (a family or board named twice is listed twice, the
 * first of two values or flags counts). A board without "enabled=" is not
 * known to NCM_IsBoardEnabled.
 *
 * Every list handed out is counted until it is given back to NCM_Dealloc. */
#ifndef VS_NCMAPI_H
#define VS_NCMAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NCMAPI_FILE "NCMAPI.CFG"

#define NCM_OK 0
#define NCM_NOT_FOUND 1 /* no such family, board, value or flag */
#define NCM_BAD_ARG 2   /* a null argument or a list this library did not hand out */

/* A list of texts. */
typedef struct NCM_DataList {
  struct NCM_DataList* next;
  char* text;
} NCM_DataList;

int32_t NCM_GetInstalledFamilies(NCM_DataList** families);
int32_t NCM_GetInstalledDevices(const char* family, NCM_DataList** devices);
/* The sections of a board's values. */
int32_t NCM_GetProperties(const char* family, const char* device, NCM_DataList** sections);
int32_t NCM_GetValue(const char* family, const char* device, const char* section, const char* key,
                     NCM_DataList** values);
int32_t NCM_IsBoardEnabled(const char* family, const char* device, int32_t* enabled);
int32_t NCM_Dealloc(NCM_DataList* list);

/* Tests: lists handed out and not given back. */
int32_t NCM_TestOutstanding(void);

typedef int32_t (*NCM_GETFAMILIES_FN)(NCM_DataList**);
typedef int32_t (*NCM_GETDEVICES_FN)(const char*, NCM_DataList**);
typedef int32_t (*NCM_GETPROPERTIES_FN)(const char*, const char*, NCM_DataList**);
typedef int32_t (*NCM_GETVALUE_FN)(const char*, const char*, const char*, const char*,
                                   NCM_DataList**);
typedef int32_t (*NCM_ISENABLED_FN)(const char*, const char*, int32_t*);
typedef int32_t (*NCM_DEALLOC_FN)(NCM_DataList*);
typedef int32_t (*NCM_OUTSTANDING_FN)(void);

#ifdef __cplusplus
}
#endif

#endif
