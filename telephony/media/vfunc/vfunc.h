/* VFUNC (libvfunc.so): the voice function sub-server plug-in, component 4.
 * Besides the TS_ entries it exports two test entries, found by name. */
#ifndef VS_VFUNC_H
#define VS_VFUNC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a test reads of the plug-in's state. */
typedef struct VFUNC_TEST_STATE {
  int32_t local_entries; /* local database session entries */
  int32_t started;       /* instances that finished starting */
  int32_t first_error;
  int32_t trace_changes; /* trace-switch changes of the manager */
  int32_t has_pib;       /* the instance has its block */
  int32_t entry;         /* its local session entry, -1 none */
  int32_t async_stopped;
  int32_t handles[16]; /* handles of the first local entries */
  int32_t db_reads;    /* header and record reads of the segment store */
} VFUNC_TEST_STATE;

/* Sets the partner voice instance and the asynchronous-play flag of an
 * instance's session. 0, or -1 for an instance without a block. */
typedef int (*VFUNC_TEST_SESSION_FN)(int16_t instance, int16_t vp_inst, int32_t async_active);
int VFUNC_TestSession(int16_t instance, int16_t vp_inst, int32_t async_active);

typedef int (*VFUNC_TEST_STATE_FN)(int16_t instance, VFUNC_TEST_STATE* out);
int VFUNC_TestState(int16_t instance, VFUNC_TEST_STATE* out);

#ifdef __cplusplus
}
#endif

#endif
