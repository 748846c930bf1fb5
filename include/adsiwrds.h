/* ADSIWRDS: the ADSI value formatter (a stand-in, libadsiwrds.so). Text
 * formats and the simple number and currency forms give the value as it
 * is; a number or currency form of a value that is not one gives
 * ADSIWRDS_RC_VALUE, an unknown format ADSIWRDS_RC_FORMAT. */
#ifndef VS_ADSIWRDS_H
#define VS_ADSIWRDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ADSIWRDS_TEXT 0     /* the text as it is */
#define ADSIWRDS_NUMBER 1   /* digits, an optional sign */
#define ADSIWRDS_CURRENCY 2 /* digits with an optional sign and decimal point */

#define ADSIWRDS_RC_VALUE 9001
#define ADSIWRDS_RC_FORMAT 9002
#define ADSIWRDS_RC_MEMORY 9996

/* *formatted receives a new text (free it with ADSIWrdsFree), null on a
 * failure. language: the voice language code; currency: its symbol. */
int16_t ADSIWrdsFormat(const char* value, int16_t format, char** formatted, const char* language,
                       const char* currency);
void ADSIWrdsFree(char* formatted);
/* Tests: the next format fails with `code` (0: none). */
void ADSIWrdsTestFail(int16_t code);

#ifdef __cplusplus
}
#endif

#endif
