/* PHSUBR: support routines of the Telephony Server host used by the core
 * and the sub-servers. Every call takes the caller's PIB first.
 *
 * The internal-error log, the block dump and the type names are compiled
 * into PHMSGS (which uses them); libphsubr.so holds the routines that use
 * the message system and links PHMSGS, so its users find all of them. */
#ifndef VS_PHSUBR_H
#define VS_PHSUBR_H

#include <stdint.h>
#include <stdio.h>

#include "pib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes one line to the internal-error log "TSINTERR.LOG" in the current
 * directory: level 1 error, 0 warning; printf format with its values. */
void ts_loginterr(PIB* pib, int level, const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* Writes a dump of the block to the file. */
void ts_printpib(PIB* pib, FILE* file);

/* The text naming the type of an instance (its component's short name). */
const char* ts_servtype(PIB* pib, int16_t component, int16_t instance);

/* ---- Sub-server support (message system) ----------------------------- */

/* The component-independent part of TSID_ATTACH ({i16 session, i16
 * period}): the block takes the session. 0; 3 for a session outside the
 * sessions (nothing done). */
int ts_attachsig(PIB* pib, const void* data);

/* The component-independent part of TSID_DETACH ({i16 session}): the block
 * drops its session and TSID_DETACHREP goes to the session's control
 * instance (priority 100). 0, or the message-system code of the answer. */
int ts_detachsig(PIB* pib, const void* data);

/* Marks an instance inoperative (the caller's, or the one at `address`):
 * logs the reason and sends TSID_INOPERATIVE to control instance 0. 0 or
 * the message-system code. */
int ts_setinop(PIB* pib, const uint32_t* address, const char* text);

/* Takes an instance ({u16 component, u16 instance}) out of service: as
 * ts_setinop for its address, so the control sub-server never attaches it
 * again. 0 or the message-system code. */
int ts_setunavail(PIB* pib, const uint16_t* comp_inst, const char* text);

/* Waits for the next message from `from` (others stay queued) for at most
 * `timeout` ms, 0 meaning PHSUBR_RESPONSE_WAIT: 0 with the message, else the
 * message-system code (912 when none came). */
int ts_getresponsemsg(PIB* pib, uint32_t from, void* buffer, uint16_t size, int32_t timeout,
                      uint16_t* length, const char* text);
#define PHSUBR_RESPONSE_WAIT 15000

/* A message that arrived while another was awaited: detach, trace-switch
 * and trace-flush signals are served; anything else is logged and
 * dropped. 0. */
int ts_handleOutOfPlaceMsg(PIB* pib, const void* message, uint16_t length, uint32_t* sender);

/* State of a line instance as the control sub-server reports it. */
typedef struct TS_CTLBLK_STATE {
  int16_t sInst;
  int16_t sComp; /* 5 */
  int16_t sState;
  int16_t sZero;
} TS_CTLBLK_STATE;
/* The line statistics record of another line (the line manager's): the
 * line, the event's class and number, an extra value; told apart from the
 * state record by its second word, which is never 5 here. */
#pragma pack(push, 1)
typedef struct TS_LINESTAT_REC {
  uint16_t usLine;
  uint16_t usClass;
  uint16_t usEvent;
  int32_t lExtra;
} TS_LINESTAT_REC;
#pragma pack(pop)
#define CTLBLK_ATTACHED 1
#define CTLBLK_DETACHED 2 /* also: operational again */
#define CTLBLK_INOPERATIVE 3
/* Takes a TS_CTLBLK_STATE (second word 5) or a TS_LINESTAT_REC (kept as
 * the line's statistics event, see phsubr_line_events). 0, 1 for a line
 * outside the table or no record. */
int ts_UpdateCtlBlk(PIB* pib, const void* record);
/* The last state reported for a line instance, 0 before any. */
int16_t phsubr_line_state(int16_t instance);

/* Stop requests through pszFuncTable: the entry registered for the
 * instance is called on the caller's thread and its answer goes to
 * *manager_rc. 0 when the request was made, 1 when there is no entry. */
int ts_stopinstreq(PIB* pib, int16_t component, int16_t instance, int16_t* manager_rc);
int ts_stopplayreq(PIB* pib, int16_t component, int16_t instance, int16_t* manager_rc);
int ts_stopdetdis(PIB* pib, int16_t component, int16_t instance, int16_t* manager_rc);

/* Whether the caller may serve `function` while streams of its session run:
 * 0 go on; 2 the session's stream-out instance is streaming for another
 * component; 1 the session's stream-out state is not one the stream
 * sub-servers set (0 to 4). Sessions outside the sessions answer 0. */
int ts_checkstreaming(PIB* pib, int16_t function);

/* Whether the caller may play while the session's stream-out connection
 * asks for echo cancellation (echo_needed): 0 play (also without it or
 * outside the sessions); 1 refuse, the stream-out state is not one the
 * stream sub-servers set (0 to 4); 4 the stream-out streams and has heard
 * the caller's voice (voice_event 1), a barge-in is under way; 2 refuse,
 * it streams for another component's play (play_type neither 0 nor the
 * caller's component). */
int ts_eccheckplaytype(PIB* pib);

/* Starts the echo-cancelled recording of the caller's play: when the
 * session has an echo-cancel instance and its stream-out connection asks
 * for echo cancellation and is started without a player yet (state 2),
 * sends ECID_STARTREC (43000, i32 the player's transmit timeslot, priority
 * 50) to that instance and waits for its answer (43001, ts_getresponsemsg,
 * time-out 0). 1 when the answer says the recording started (0), else 0. */
int ts_ecstartrec(PIB* pib, int32_t timeslot);

/* Asks the session's line instance (NIFID_SCLISTENREQ, priority 50) to make
 * its trunk hear the SC-bus timeslot (-1: its own voice channel again) and
 * waits for the answer (ts_getresponsemsg, time-out 0). 0 when the line
 * answered 0; the line's other result; 1 when the session has no line;
 * else the message-system code. */
int ts_makeniflisten(PIB* pib, int32_t timeslot);

/* The module named by the statement's "DLL=" (as loaded into this process:
 * "lib" + lower-case name + ".so") and its link time ("yyyy-mm-dd hh:mm:ss",
 * cs_module_getlinktime), each cut to its size with a NUL. 0; 1 when the
 * statement names no module ("unknown" in both) or it is not loaded
 * ("not loaded" as the time). */
int ts_getsubserverlinktime(PIB* pib, const char* statement, char* linktime, uint16_t linktime_size,
                            char* module, uint16_t module_size);

/* Sub-server statistics: counts `event` (0 to PHSUBR_LOGSS_EVENTS - 1) of
 * the kind (4: a voice record) for the caller's component, and keeps the
 * event with its value (phsubr_line_events). 0, 1 for an event or kind out
 * of range (still kept). */
int ts_logss(PIB* pib, int16_t kind, int16_t event, int32_t value);
#define PHSUBR_LOGSS_KINDS 16
#define PHSUBR_LOGSS_EVENTS 16
/* The count of ts_logss (component, kind, event) so far. */
uint32_t phsubr_logss_count(int16_t component, int16_t kind, int16_t event);
/* Every ts_logss call (for the caller's instance) and every statistics
 * record of ts_UpdateCtlBlk (for its line, component 5) is kept as an
 * event of that instance, the last PHSUBR_LINE_EVENTS_KEPT of the process. */
typedef struct PHSUBR_LINE_EVENT {
  int16_t sComp;
  int16_t sInst;
  int16_t sClass;
  int16_t sEvent;
  int32_t lExtra;
  int32_t lUpdate; /* 1: written through ts_UpdateCtlBlk, 0: by ts_logss */
} PHSUBR_LINE_EVENT;
#define PHSUBR_LINE_EVENTS_KEPT 65536
/* The kept events of the instance in order, at most `max` into `out`
 * (which may be null): the number kept. */
uint32_t phsubr_line_events(int16_t component, int16_t instance, PHSUBR_LINE_EVENT* out,
                            uint32_t max);
/* Forgets the kept events. */
void phsubr_line_events_clear(void);

/* Test hook: receives every internal-error line (formatted text without
 * time stamp) in addition to the log file. Null removes it. */
typedef void (*PHSUBR_LOG_HOOK)(PIB* pib, int level, const char* text);
void phsubr_set_log_hook(PHSUBR_LOG_HOOK hook);

#ifdef __cplusplus
}
#endif

#endif
