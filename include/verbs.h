/* VERBS: the action module of the system actions (libverbs.so). The
 * executors link it for vmsmcsta and bind its actions by name through the
 * action tables; the program's directory comes first in the module
 * look-up, so both reach the one loaded copy and its per-process state.
 * Every action is an ACTION_FN (actions.h), exported by its plain name. */
#ifndef VS_VERBS_H
#define VS_VERBS_H

#include <stdint.h>

#include "actions.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Closes the call's statistics variables: the termination type ("C" the
 * caller hung up, "A" the application did), the duration and the step. */
int16_t vmsmcsta(const char* termination);

int16_t Wait_for_Call(int16_t count, const char* types, char** args);

/* The wait of Wait_for_Call's arguments in seconds: 0 for ever. */
int32_t verbs_wait_seconds(int16_t count, const char* types, char** args);
/* 1 while the call statistics are open. */
int32_t verbs_call_stats_on(void);

#ifdef __cplusplus
}
#endif

#endif
