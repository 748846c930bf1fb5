/* The message-system test harness of PHMSGS: a script-driven exchange of
 * messages between two instances of a live Telephony Server, a driver and
 * a responder. A control instance starts it (function CSF_MSGTEST, only
 * for the host's management path); the instance loops that receive
 * TSID_TESTDRIVER and TSID_TESTRESPONDER run the two parties.
 *
 * Scripts are named without a path and read only from the test directory
 * MSGTEST_DIR of the current (installation) directory. Each party reports
 * to "mt%02d%04d.out" (its component, instance) in the current directory,
 * to its trace and to standard output. */
#ifndef VS_MSGTEST_H
#define VS_MSGTEST_H

#include <stddef.h>
#include <stdint.h>

#include "pib.h"
#include "tagsrv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MSGTEST_DIR "MSGTEST"
#define MSGTEST_NAME_LEN 40 /* script name with its terminator */

/* Test command: the data of element TSID_TESTDRIVER (40010) of the client
 * request, and of the message that starts the driver. */
#pragma pack(push, 1)
typedef struct MSGTEST_CMD {
  char szScript[MSGTEST_NAME_LEN]; /* 0: script file name, NUL-terminated */
  uint32_t ulDriver;               /* 40: driver's message address */
  uint32_t ulResponder;            /* 44: responder's message address */
  uint32_t ulFlags;                /* 48: MSGTEST_F_* and the verbosity */
} MSGTEST_CMD;
#pragma pack(pop)
#define MSGTEST_CMD_SIZE 52
/* The responder's start data (TSID_TESTRESPONDER): script name, the
 * test's number, flags; it never leaves the process. */
#define MSGTEST_START_SIZE 52

#define MSGTEST_F_FILE 0x1u      /* write the output file */
#define MSGTEST_F_TRACE 0x10u    /* trace types 1 to 3 on while the test runs */
#define MSGTEST_F_TRACEMEM 0x20u /* ... in memory mode */
#define MSGTEST_VERBOSITY(flags) ((flags) >> 16)
#define MSGTEST_F_VERBOSITY(level) ((uint32_t)(level) << 16)

/* Element TSID_TESTDRIVER of the request: finds the command, refuses a
 * script name that is empty, unterminated or holds a path (funrc -5, aux
 * 40010) and a driver that is its own responder (-5, 40011); otherwise puts
 * the command to the driver with priority 100. No command: funrc -4; a
 * put that fails: funrc -3, aux its code. 1 when the driver was sent it. */
int TSMsg_Test_Init(PIB* pib, uint32_t sender, HTLDS request, HTLDS reply, int16_t* funrc,
                    int32_t* aux);
/* Runs the driver's part (`command`: the MSGTEST_CMD of the message). */
void TSMsg_Test_Driver(PIB* pib, uint32_t sender, const void* command);
/* Runs the responder's part (`start`: the start data the driver sent). */
int TSMsg_Test_Responder(PIB* pib, uint32_t sender, const void* start);

#ifdef __cplusplus
}
static_assert(sizeof(MSGTEST_CMD) == MSGTEST_CMD_SIZE, "test command");
static_assert(offsetof(MSGTEST_CMD, ulDriver) == 40 && offsetof(MSGTEST_CMD, ulFlags) == 48,
              "test command");
#endif

#endif
