/* The message catalogue: numbered operator messages, one binary file per
 * language ("E" + "MSG.MFL" for English), written by rur_com_msg.
 * Exported by COMNLIB. */
#ifndef VS_MSGCAT_H
#define VS_MSGCAT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Message file --------------------------------------------------------
 *   0               u32 MSG_FILE_MAGIC (little-endian)
 *   4 + 4*n         u32 offset of the record of message n (0..5999), 0 = none
 *   record + 0      insert type ('0'..'9', 'A'..'C')
 *   record + 1      MSG_NUMBER_FLAG when the only insert is the message number
 *   record + 2      text (printf-style conversions for the inserts), NUL
 */
#define MSG_FILE_SUFFIX "MSG.MFL" /* preceded by the language letter */
#define MSG_FILE_MAGIC 6001u
#define MSG_FILE_SLOTS 6000u                        /* messages 0 to 5999 */
#define MSG_FILE_RECORDS (4u + 4u * MSG_FILE_SLOTS) /* first record offset */
#define MSG_RECORD_MAX 130                          /* bytes of a record read at most */
#define MSG_TEXT_MAX 127                            /* text characters of a record */
#define MSG_NUMBER_FLAG '1'
#define MSG_INSERT_MAX 64     /* characters of a string insert */
#define MSG_FORMATTED_MAX 129 /* characters of a text with its inserts */

/* Message numbers with fixed roles */
#define MSG_NUMBER_MIN 1
#define MSG_NUMBER_MAX 5998
#define MSG_COMPLETE 5999     /* must exist, type '0' */
#define MSG_OUT_OF_RANGE 2123 /* formatted with the bad number */
#define MSG_MISSING 2248      /* formatted with the missing number */
#define MSG_DAY_FIRST 2126    /* Sunday; 2126 to 2132 */
#define MSG_MONTH_FIRST 2133  /* January; 2133 to 2144 */
#define MSG_NAME_MAX 10       /* characters of a day or month name */

/* Insert types: what insert 1 and insert 2 point at.
 *   '0' none (the text is taken as it is)   '1' string
 *   '2' string, string                      '3' u16
 *   '4' u16, u16                            '5' string, u16
 *   '6' u16, string                         '7' i32
 *   '8' i32, i32                            '9' string, i32
 *   'A' i32, string                         'B' u16, i32
 *   'C' i32, u16
 * A null string insert gives one blank, a null number 0. */

/* ---- Message types (the type argument) ---------------------------------- */
#define MSG_TO_BUFFER 2       /* message copied to the buffer */
#define MSG_TO_HANDLE 3       /* message and "\r\n" written */
#define MSG_TIME_TO_BUFFER 7  /* message, blank, current time copied */
#define MSG_TIME_TO_HANDLE 8  /* message, blank, current time, "\r\n" written */
#define MSG_OWN_TIME_HANDLE 9 /* caller's text (buffer), blank, time, "\r\n" written */
#define MSG_OWN_TO_HANDLE 10  /* caller's text (buffer) and "\r\n" written */
#define MSG_GIVEN_TIME \
  11 /* message, blank, time given at the buffer (i32 seconds since 1970) copied */
#define MSG_RAW_TO_BUFFER 12 /* raw text without inserts copied */
#define MSG_CR_TO_HANDLE 18  /* message and "\r" written */
#define MSG_PREFIX 256       /* add: prefix and "%04ld " number in front */
#define MSG_DIAGNOSE 2048    /* add: diagnostic lines on standard output */

/* ---- Results (a length >= 0 on success) --------------------------------- */
#define MSG_RC_NO_FILE (-1)  /* the language's file cannot be opened */
#define MSG_RC_TOO_MANY (-2) /* more than MSG_LANGUAGES languages */
#define MSG_RC_DAMAGED (-3)  /* bad magic, or 5999 missing or not '0' */
#define MSG_RC_MISSING (-4)  /* no such message (text of 2248 produced) */
#define MSG_RC_RANGE (-6)    /* number outside 1..5998 (text of 2123 produced) */
#define MSG_RC_BAD_TYPE (-7) /* message type outside the table */

#define MSG_LANGUAGES 16 /* languages open at once per process */

/* Formats message `number` of the catalogue of `language` (first letter;
 * null, empty or blank-led means "E"). `handle` is a file descriptor, 0
 * meaning standard output. The buffer receives the text for types 2, 7, 11
 * and 12 (room for the prefix, MSG_FORMATTED_MAX characters and the time)
 * and supplies the text for types 9 and 10 and the time for type 11. */
int32_t rur_com_msg(int32_t handle, int32_t number, int32_t type, char *buffer, const void *insert1,
                    const void *insert2, const char *language);

/* The same for interactive callers: no print and no wait on -1, -2, -3. */
int32_t rur_com_msg_ui(int32_t handle, int32_t number, int32_t type, char *buffer,
                       const void *insert1, const void *insert2, const char *language);

#ifdef __cplusplus
}
#endif

#endif
