/* The executors' shared part: the session-table client (the session
 * block's status, step and exit), the action-table loading, the step hooks
 * with the application trace, and the process's exits. Built once in the
 * static library voxexec of apps/exec/voxrunr; the state-table executor and
 * the REXX executor link it. */
#ifndef VS_VOXEXEC_H
#define VS_VOXEXEC_H

#include <stdint.h>

#include "actions.h"
#include "sessblk.h"
#include "sttab.h"
#include "sysk.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VOX_WAIT_STEP_MS 60000 /* saved_step and the exit */
#define VOX_WAIT_LONG_MS 5000  /* status area */
#define VOX_WAIT_SHORT_MS 100
#define VOX_SYNC_HOLD_MS 5000 /* between looks at sync_hold */

void SetTabRunning(SESSBLK* block, CS_HANDLE mutex);
void SetTabStep(SESSBLK* block, CS_HANDLE mutex, int16_t step);
void SetTabExit(SESSBLK* block, CS_HANDLE mutex);
/* exec_state 1 active, 2 waiting for a call; long_wait 1 for 5000 ms. */
void SetTabStatus(int16_t state, int32_t long_wait);
void SaveStep(SESSBLK* block, CS_HANDLE mutex);
/* 0 when the run is to stop, else 1; follows the block's trace switch. */
int32_t ProcTab(SESSBLK* block, CS_HANDLE mutex);
/* Prints catalogue message `number` with the insert on the screen. */
void ZozMsg(int32_t number, const char* insert);
void amendvariables(int32_t result, int32_t step);

/* Reads the system and user action tables into vcb->actions: 0, or the
 * code of a state server that cannot be opened. In REXX mode the hooks take
 * vcb->actions as it is. */
int32_t LoadActTabs(void);
/* 0, -3 the step's action is not known or not bound, -4 no action table. */
int32_t StepStart(const STEP* step);
int32_t StepEnd(const STEP* step, int32_t result);

/* The process's exits: at exit (registered in monitor mode), on SIGINT,
 * SIGTERM or SIGABRT (on a thread of its own), on a fault. */
void ExitProc(void);
void SignalProc(int signal);
void errorExit(int code);
/* Blocks the three signals in the calling thread (and the threads it
 * starts afterwards); with `handle` 1 starts the thread that waits for them
 * and runs SignalProc. */
void vox_signals(int32_t handle);

/* A signal's end: saved_step -1 and the status STOPPED, as ExitProc leaves
 * them, and status 16; the block stays attached and its mutex held until
 * the process has ended (the main thread runs on meanwhile). */
void vox_signal_end(void);
/* The same with the executor's own signal procedure. */
void vox_signals_to(void (*handler)(int signal));
/* Monitor form: attaches the block `name` and opens its mutex; on failure
 * shows message 2750 or 2751 with `program` and answers 1, else 0. */
int32_t vox_block_attach(const char* program, const char* name);
/* The next StepStart writes the session status as a first step does. */
void vox_first_step_reset(void);

/* The application trace file "<session>.out", owner-only, unbuffered:
 * appl_trace 1 when it opened. */
void vox_trace_open(void);
void vox_trace_close(void);
void vox_set_trace_path(const char* path);

#ifdef __cplusplus
}

/* The state-table interpreter (library voxinterp): runs from the current
 * step of the current application; true when ProcTab ended the run (the
 * applications stay loaded), false when a result or an edge did. */
bool vox_run(const char* initial, const ACTFAILS* fails);
#endif

#endif
