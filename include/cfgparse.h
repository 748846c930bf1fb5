/* Statement files: result codes, flags and result records shared by the
 * statement parser CONFREAD (CFG_*, confread.h) and the generic parser
 * TEXTPARS (GCFG_*, textpars.h). Both read one grammar:
 *
 *   - a statement starts with its keyword ("TYPE=" by default) at the start
 *     of a line and ends with ";"; it may run over several lines;
 *   - "*" starts a comment to the end of its line, even inside quotes
 *     (only in column 1 under CFG_FLAG_COL1_COMMENT);
 *   - keyword=value pairs, flag keywords, quoted strings, bracketed groups;
 *   - sub-statements run from their start keyword up to ":".
 *
 * Texts handed out stay owned by the work area until the next call of the
 * same kind on it, or until it is closed. */
#ifndef VS_CFGPARSE_H
#define VS_CFGPARSE_H

#include <stdint.h>

#include "pib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Work area of one reader; opaque, created by CFG_Open / GCFG_Open. */
typedef struct CFG_WORKAREA CFG_WORKAREA;

/* Result codes; each has the catalogue message CFG_Error adds for it. */
#define CFG_OK 0
#define CFG_RC_OPEN 100        /* file cannot be opened */
#define CFG_RC_READ 101        /* file read error */
#define CFG_RC_QUOTE 102       /* quotes not closed on their line or at end of file */
#define CFG_RC_NO_STMT 103     /* no (further) statement found */
#define CFG_RC_NO_KEYWORD 104  /* keyword not found in the statement */
#define CFG_RC_SEMICOLON 105   /* ";" missing before the next statement or end of file */
#define CFG_RC_CALLER 106      /* used by callers */
#define CFG_RC_NOT_NUMERIC 107 /* number missing, empty or not numeric */
#define CFG_RC_RANGE_TO 108    /* "TO" or the second number of a range missing */
#define CFG_RC_NO_MEMORY 109
#define CFG_RC_EMPTY_STMT 110   /* statement of zero length */
#define CFG_RC_NO_WORKAREA 111  /* no memory for the work area */
#define CFG_RC_NULL_CLOSE 112   /* null work area on close */
#define CFG_RC_BAD_WORKAREA 113 /* null work area, or wrong check value */
#define CFG_RC_NESTED_PAREN 114 /* "(" inside an open bracket */
#define CFG_RC_CLOSE_PAREN 115  /* ")" without "(" */
#define CFG_RC_OPEN_PAREN 116   /* bracket not closed on its line or at end of file */
#define CFG_RC_NULL_RESULT 117  /* null result structure */
#define CFG_RC_NO_FILENAME 118  /* null or empty file name */
#define CFG_RC_BAD_MODE 119
#define CFG_RC_NULL_STMT 121    /* null or empty statement */
#define CFG_RC_TOO_LOW 122      /* number too low */
#define CFG_RC_TOO_HIGH 123     /* number too high */
#define CFG_RC_NULL_RANGE 124   /* null or empty range */
#define CFG_RC_NULL_TRACE 125   /* null or empty trace setting */
#define CFG_RC_BAD_TRACE 126    /* trace setting not of "tT123456789", or only T */
#define CFG_RC_SIGN 127         /* sign on an unsigned number */
#define CFG_RC_NULL_SUBKEY 128  /* null or empty sub-statement keyword */
#define CFG_RC_SUB_NO_END 129   /* sub-statement start without end */
#define CFG_RC_SUB_NO_START 130 /* sub-statement end without start */
#define CFG_RC_NO_SUBSTMT 131   /* no (further) sub-statement */

/* Messages of the codes: 2900 + n for code 100 + n up to 119, 2920 to 2930
 * for codes 121 to 131, 2938 (with the code) for any other code. */
#define CFG_MSG_FIRST 2900
#define CFG_MSG_OTHER 2938
/* Location messages (text 1 of CFG_Error). */
#define CFG_MSG_LOC_ERR 2931 /* file, error line */
#define CFG_MSG_LOC_ERR2 2932
#define CFG_MSG_LOC_STMT 2933 /* file, error line (statement search) */
#define CFG_MSG_LOC_STMT2 2934
#define CFG_MSG_LOC_NOFILE 2935 /* no file named yet */
#define CFG_MSG_LOC_START 2936  /* file, statement start line */
#define CFG_MSG_LOC_START2 2937

/* Check value of a live work area. */
#define CFG_CHECK_VALUE 13579

/* CFG_GetStmt flags: the low byte is the mode. */
#define CFG_MODE_NEXT 0x0000
#define CFG_MODE_FIRST 0x0001
#define CFG_FLAG_SCRAMBLED 0x0400    /* scrambled line file (scramble.h) */
#define CFG_FLAG_COL1_COMMENT 0x1000 /* "*" starts a comment only in column 1 */
/* CFG_GetSubStmt / CFG_GetString mode flag: start again at the first. */
#define CFG_FLAG_RESTART 0x0800

/* CFG_Error message modes. */
#define CFG_ERRMODE_ERROR 3
#define CFG_ERRMODE_ALT 2

/* Longest line of a plain statement file; a longer line arrives as several. */
#define CFG_MAX_LINE 288

typedef struct CFG_STMT {
  char* pszStmt;    /* statement text, "" until a statement is found */
  int32_t lStmtNum; /* number of the statement within the search, from 1 */
  int32_t lErrLine; /* line where the last error was found */
} CFG_STMT;

typedef struct CFG_SUBSTMT {
  char* pszSubStmt; /* from the start keyword up to, not including, the end keyword */
  int32_t lNum;     /* mode 1: number of sub-statements; otherwise the occurrence */
} CFG_SUBSTMT;

typedef struct CFG_VALUE {
  char* pszValue;   /* value ("" for a flag keyword) */
  int32_t lCount;   /* mode 1: occurrences of the keyword; mode 0: this occurrence */
  char* pszKeyword; /* keyword of the pair (any-keyword search only, else null) */
} CFG_VALUE;

typedef struct CFG_SRANGE {
  int16_t sLow;
  int16_t sHigh;
} CFG_SRANGE;

/* Trace switch record as the parser gives it out: mode '1', switch k '1',
 * 'T' or 0; the 12-byte area the record travels in. */
typedef struct CFG_TRACEREC {
  TRACESW sw;
  uint8_t abSpare[TRACESW_AREA - sizeof(TRACESW)];
} CFG_TRACEREC;

typedef struct CFG_ERRMSG {
  char* pszText1; /* location; null when its formatting failed */
  char* pszText2; /* message of the code; null for code 0 or on failure */
  int32_t lRc1;   /* rur_com_msg result of text 1 */
  int32_t lRc2;   /* rur_com_msg result of text 2 */
} CFG_ERRMSG;

#ifdef __cplusplus
}
static_assert(sizeof(CFG_TRACEREC) == TRACESW_AREA, "trace switch area");
#endif

#endif
