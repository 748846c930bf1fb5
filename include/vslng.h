/* Language processor modules "VSLNG" + language code: the entry "langproc"
 * turns a value into the names of the voice segments that say it.
 *
 * The stand-in VSLNGUS (platform/application/vslngus) names its segments so:
 *   STR  each character: a digit d "DIGITd", a letter c "LETTERc" (upper
 *        case), a blank "BLANK"; any other character answers 12.
 *   NUM  an optional "-" ("MINUS"), digits ("DIGITd" each, one by one) and
 *        at most one "." ("POINT"); anything else answers 12.
 *   CUR  digits and at most one "." followed by one or two digits: the
 *        whole units digit by digit and "DOLLARS", then "AND", the cents
 *        digit by digit and "CENTS" when there are cents.
 *   DAT  eight digits YYYYMMDD: "WEEKDAYw" (w the weekday index, 1 to 7,
 *        when it is given), "MONTHmm", "DAYdd", then the year digit by
 *        digit for the element codes 16 and 24; anything else answers 12.
 *   TIM  four or six digits HHMM[SS]: "HOURhh", "MINUTEmm".
 *   CTR  digits: the digits one by one, then "TIMES".
 * At most LANGPROC_MAX_NAMES names; a longer result answers 12 with none.
 * With the environment variable VSLNGUS_RC set to a number the module
 * answers that return code and no names. */
#ifndef VS_VSLNG_H
#define VS_VSLNG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LANGPROC_MAX_NAMES 127
#define LANGPROC_NAME_LEN 17 /* 16 characters and the NUL */

/* Functions. */
#define LANGPROC_STR 0
#define LANGPROC_NUM 1
#define LANGPROC_CUR 2
#define LANGPROC_DAT 3
#define LANGPROC_TIM 4
#define LANGPROC_CTR 5

#pragma pack(push, 1)
typedef struct LANGPROC_RESULT {
  int16_t count;
  int16_t rc; /* 0: the names are valid */
  char names[LANGPROC_MAX_NAMES][LANGPROC_NAME_LEN];
} LANGPROC_RESULT;
#pragma pack(pop)

/* function, value, element code (DAT; else 0), weekday index (DAT; else
 * 0), result block, edit format (up to five characters) or null. */
typedef int16_t (*LANGPROC_FN)(int16_t function, const char* value, int16_t code, int16_t weekday,
                               LANGPROC_RESULT* result, const char* edit);

int16_t langproc(int16_t function, const char* value, int16_t code, int16_t weekday,
                 LANGPROC_RESULT* result, const char* edit);

#ifdef __cplusplus
}
#endif

#endif
