/* ALARMLIB stand-in: the outside alert library. Each alert becomes one
 * time-stamped line of the alert log in the current directory. */
#ifndef VS_ALARMLIB_H
#define VS_ALARMLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ALARMLIB_LOG "ALERTS.LOG"

/* Line: "YYYY-MM-DD hh:mm:ss|node|origin|product|CODE1|CODE2|CODE3|text"
 * with the codes as four upper-case hexadecimal digits; line ends in the
 * texts become blanks. 0 when written, -1 when the log cannot be written. */
int32_t rur_send_alert(const char* node, const char* origin, const char* product, uint16_t code1,
                       uint16_t code2, uint16_t code3, const char* text);

/* Tests: every alert answers `answer` and writes nothing (0: written
 * again, the default); returns the previous answer. */
int32_t alarmlib_test_set_answer(int32_t answer);

#ifdef __cplusplus
}
#endif

#endif
