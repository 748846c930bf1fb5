/* ACUAPI: the digital trunk board's call-control and switch library
 * (libacuapi.so), simulated on the voice board's core (voxlib.h, voxsim.h):
 * one timeslot bus, one media clock and one set of pacing lanes for voice
 * channels and trunk ports. Its far end (the network) is driven through
 * acusim.h.
 *
 * Cards carry network ports: 2 each of card kinds 1 to 4, 4 of kind 5. A
 * port has 32 timeslots, of which its slot mask says which carry calls.
 * Each card is one switch driver, whose matrix connects the timeslots of
 * its ports' network streams, their paired (signalling) streams and the
 * bus (stream ACU_BUS_STREAM). Calls are named by handles with bit 15 set,
 * below 0x10000.
 *
 * Parameter blocks are byte buffers of the sizes below, 32-bit fields
 * little-endian at the offsets named; the library reads and writes no byte
 * of a block outside its size. Every call answers 0 (or a count) on
 * success and a negative result on failure. Every wait (call_event,
 * call_details, dpns_transit_details) runs on the media clock.
 *
 * Values of this header are the library's own; docs/boards-media.md lists
 * them. */
#ifndef VS_ACUAPI_H
#define VS_ACUAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- results --------------------------------------------------------- */
#define ERR_HANDLE (-2)   /* invalid handle */
#define ERR_COMMAND (-3)  /* invalid or unexpected command */
#define ERR_NET (-4)      /* invalid network port */
#define ERR_PARM (-5)     /* inconsistent call parameters */
#define ERR_RESPONSE (-6) /* function time-out */
#define ERR_NOCALLIP (-7) /* no call in progress */
#define ERR_TSBAR (-8)    /* timeslot barred from use (not in the port's slot mask) */
#define ERR_TSBUSY (-9)   /* timeslot busy or unavailable */
#define ERR_CFAIL (-10)   /* command failed; a transit get with nothing to read */
#define ERR_OCTET (-11)   /* invalid or unsupported octet */
#define ERR_BUFFER (-12)  /* data buffer resources exhausted */
#define ERR_NOFIRMWARE (-14)
#define ERR_SW_INVALID_COMMAND (-200)
#define ERR_SW_DEVICE_ERROR (-202) /* no such switch driver */
#define ERR_SW_INVALID_STREAM (-210)
#define ERR_SW_INVALID_TIMESLOT (-211)
#define ERR_SW_INVALID_CLOCK_PARM (-213)
#define ERR_SW_INVALID_PARAMETER (-218)

/* ---- call states (call_event) ----------------------------------------- */
#define ACUL_CS_IDLE 0x0
#define ACUL_CS_WAIT_FOR_INCOMING 0x1
#define ACUL_CS_INCOMING_CALL_DET 0x2
#define ACUL_CS_CALL_CONNECTED 0x4
#define ACUL_CS_WAIT_FOR_OUTGOING 0x8
#define ACUL_CS_OUTGOING_RINGING 0x10
#define ACUL_CS_EMERGENCY_CONNECT 0x80
#define ACUL_CS_TEST_CONNECT 0x100
#define ACUL_CS_REMOTE_DISCONNECT 0x400
#define ACUL_CS_WAIT_FOR_ACCEPT 0x800
#define EV_NOTIFY 0x4000
#define ACUL_CS_HOLD 0x10000
#define ACUL_CS_HOLD_REJECT 0x20000
#define ACUL_CS_TRANSFER_REJECT 0x40000
#define ACUL_CS_DPNS_TRANSIT 0x1000000
#define ACUL_CS_DPNS_IN_TRANSIT 0x2000000 /* with TRANSIT: transit text waits to be read */
#define ACUL_CS_DPNS_HOLDING 0x4000000    /* this side holds the far end */
#define ACUL_CS_DPNS_HELD 0x8000000       /* the far end holds this side */
#define ACUL_CS_DPNS_CONFERENCE 0x10000000
#define ACUL_CS_DPNS_INTRUDING 0x20000000
#define EV_DPNS_IN_TRANSIT 0x40000000

/* Clearing causes (call_getcause). */
#define LC_NORMAL 0
#define LC_NUMBER_BUSY 1
#define LC_NO_ANSWER 2
#define LC_NUMBER_UNOBTAINABLE 3
#define LC_NUMBER_CHANGED 4
#define LC_OUT_OF_ORDER 5
#define LC_INCOMING_CALLS_BARRED 6
#define LC_CALL_REJECTED 7
#define LC_CALL_FAILED 8

/* Signalling systems (call_type) and their names (call_signal_info). */
#define S_CAS 4     /* "E1CAS" */
#define S_ETS300 6  /* "ETS300": ISDN */
#define S_NI2 7     /* "NI2": ISDN */
#define S_T1RBS 9   /* "T1RBS": answered after a short stay in INCOMING_CALL_DET */
#define S_DASS2 15  /* "DASS2" */
#define S_DPNSS 17  /* "DPNSS" */
#define S_T1LOOP 90 /* "T1LOOP" */

#define ACU_BUS_STREAM 24 /* the bus side of every switch driver */
#define ACU_MAX_PORTS 160
#define ACU_MAX_DRIVERS 80
#define ACU_TIMESLOTS 32 /* per port, 0 to 31 */

/* ---- board and ports ---------------------------------------------------- */

/* call_init: flag byte at 0 (0), card at 4 (-1: every card); answers the
 * number of network ports at 8. */
#define ACU_INIT_SIZE 16
#define ACU_INIT_FLAGS 0
#define ACU_INIT_CARD 4
#define ACU_INIT_NPORTS 8
int call_init(void* parms);
int call_nports(void);

/* call_signal_info fills ACU_SIGINFO_SIZE bytes for each of the
 * call_nports() ports: the port at 0, the signalling name (NUL-padded) at
 * 4, the usable-slot mask (bit n: timeslot n) at 20, the firmware text at
 * 24 ("?" for a card without firmware). */
#define ACU_SIGINFO_SIZE 32
#define ACU_SIGINFO_PORT 0
#define ACU_SIGINFO_NAME 4
#define ACU_SIGINFO_NAME_LEN 16
#define ACU_SIGINFO_SLOTS 20
#define ACU_SIGINFO_FIRMWARE 24
#define ACU_SIGINFO_FIRMWARE_LEN 8
int call_signal_info(void* info);

/* Signalling system, line type (1 to 4) and whether the port's timeslots
 * are routed through its paired stream (1, else 0; 0 for a bad port). */
int call_type(int port);
int call_line(int port);
int is_tone(int port);

/* call_tsinfo: port at 16, 0 at 20; answers the mask of the port's
 * signalling timeslots at 28. */
#define ACU_TSINFO_SIZE 32
#define ACU_TSINFO_PORT 16
#define ACU_TSINFO_ARG 20
#define ACU_TSINFO_MASK 28
int call_tsinfo(void* parms);

/* call_system_info: port at 16; answers its card at 20, the card's ports at
 * 24, the port's place on the card at 28, the card's name at 32 and its
 * kind at 48 (1 to 4, or 5). */
#define ACU_SYSINFO_SIZE 92
#define ACU_SYSINFO_PORT 16
#define ACU_SYSINFO_CARD 20
#define ACU_SYSINFO_PORTS 24
#define ACU_SYSINFO_LOCAL 28
#define ACU_SYSINFO_NAME 32
#define ACU_SYSINFO_NAME_LEN 16
#define ACU_SYSINFO_KIND 48
int call_system_info(void* parms);

/* The switch driver of a port (its card) and its network stream: 16 or 18
 * on card kinds 1 to 4 (paired stream + 1), 32 + the port's place on card
 * kind 5 (paired stream + 8). */
int call_port_2_swdrvr(int port);
int call_port_2_stream(int port);

/* The port, direction (ACU_IO_IN for a call_openin, ACU_IO_OUT for an
 * outbound call) and timeslot of a call; ERR_HANDLE for a bad handle. */
#define ACU_IO_IN 0
#define ACU_IO_OUT 1
int call_handle_2_port(int handle);
int call_handle_2_io(int handle);
int call_handle_2_chan(int handle);

/* xcall_trace: port at 24, on (non-zero) or off at 28; kept per port. */
#define ACU_TRACE_SIZE 32
#define ACU_TRACE_PORT 24
#define ACU_TRACE_ONOFF 28
int xcall_trace(void* parms);

/* ---- calls ------------------------------------------------------------- */

/* call_openin: network port at 20, timeslot at 24, configuration word at
 * 28; answers the handle at 16. The timeslot then waits for a call
 * (ACUL_CS_WAIT_FOR_INCOMING). */
#define ACU_OPENIN_SIZE 406
#define ACU_OPENIN_HANDLE 16
#define ACU_OPENIN_NET 20
#define ACU_OPENIN_TS 24
#define ACU_OPENIN_CNF 28
#define ACU_CNF_EVENTS 0x8000 /* configuration bits kept as given */
#define ACU_CNF_PLAIN 0x1000
int call_openin(void* parms);

/* call_openout (and dpns_openout on a DPNSS port): port at 20, timeslot at
 * 24, configuration word at 28, sending-complete flag at 32, destination
 * and originating addresses (NUL-terminated within 32 bytes) at 36 and 68;
 * answers the handle at 16. The far end's dial plan for the destination
 * decides what follows. The DPNSS block also carries a feature word at 470
 * (ACU_FEAT_ENQUIRY for an enquiry call) and the call-line category at
 * 651. A timeslot whose calls are all held takes an enquiry call. */
#define ACU_OPENOUT_SIZE 474
#define ACU_DPNS_OPENOUT_SIZE 658
#define ACU_OPENOUT_HANDLE 16
#define ACU_OPENOUT_NET 20
#define ACU_OPENOUT_TS 24
#define ACU_OPENOUT_CNF 28
#define ACU_OPENOUT_COMP 32
#define ACU_OPENOUT_DEST 36
#define ACU_OPENOUT_ORIG 68
#define ACU_ADDR_LEN 32
#define ACU_DPNS_OPENOUT_FEATURE 470
#define ACU_DPNS_OPENOUT_CLC 651
#define ACU_FEAT_ENQUIRY 30
int call_openout(void* parms);
int dpns_openout(void* parms);

/* call_event: handle at 16, time-out in ms at 20 (-1: none). Waits until
 * the call's state differs from the one the last call_event of the handle
 * gave (at once when it already does), or the time-out ends; answers the
 * state at 24 and writes the milliseconds waited over the time-out. Handle
 * 0 waits for a change of any call and answers its handle at 16. */
#define ACU_EVENT_SIZE 28
#define ACU_EVENT_HANDLE 16
#define ACU_EVENT_TIMEOUT 20
#define ACU_EVENT_STATE 24
int call_event(void* parms);

/* call_details (546 bytes) and dpns_call_details (726): handle at 16,
 * time-out in ms at 20. Waits until numbers have come that the last
 * details call of the handle did not give, or the time-out ends, and
 * writes the time left over the time-out (0: the whole wait passed). Valid
 * flag at 24 (0: the call has not been offered yet, nothing else written),
 * stream 28, timeslot 32, direction 36 (ACU_CALL_IN or ACU_CALL_OUT),
 * sending complete 40, destination 44, originating 76, connected 108 and
 * redirecting 140 addresses (32 bytes each, NUL-terminated). The DPNSS
 * block adds five divert words at 542 (a diverted call has
 * ACU_DIVERT_IMMEDIATE, _BUSY or _NO_REPLY in the first), the
 * diverted-from address at 563 and the call-line category at 722. */
#define ACU_DETAILS_SIZE 546
#define ACU_DPNS_DETAILS_SIZE 726
#define ACU_DETAILS_HANDLE 16
#define ACU_DETAILS_TIMEOUT 20
#define ACU_DETAILS_VALID 24
#define ACU_DETAILS_STREAM 28
#define ACU_DETAILS_TS 32
#define ACU_DETAILS_CALLTYPE 36
#define ACU_DETAILS_COMP 40
#define ACU_DETAILS_DEST 44
#define ACU_DETAILS_ORIG 76
#define ACU_DETAILS_CONNECTED 108
#define ACU_DETAILS_REDIRECT 140
#define ACU_DETAILS_COPIED 172 /* bytes 0 to 171: what both blocks share */
#define ACU_DPNS_DETAILS_DIVERT 542
#define ACU_DPNS_DETAILS_DIVERT_WORDS 5
#define ACU_DPNS_DETAILS_DIVERTED 563
#define ACU_DPNS_DETAILS_CLC 722
#define ACU_CALL_IN 1
#define ACU_CALL_OUT 2
#define ACU_DIVERT_IMMEDIATE 4
#define ACU_DIVERT_BUSY 5
#define ACU_DIVERT_NO_REPLY 6
int call_details(void* parms);
int dpns_call_details(void* parms);

/* Answers an offered call (INCOMING_CALL_DET): CALL_CONNECTED at once, on
 * S_T1RBS after ACU_T1RBS_ANSWER_MS of media time. */
#define ACU_T1RBS_ANSWER_MS 200
int call_accept(int handle);

/* call_disconnect, call_release and call_getcause: handle at 16, cause at
 * 20 (disconnect: the cause sent, 0 normal; getcause: the clearing cause,
 * LC_*), the network's cause value at 24 (getcause). Disconnect clears the
 * call (ACUL_CS_IDLE); release clears it if need be and frees the handle. */
#define ACU_CAUSE_SIZE 28
#define ACU_CAUSE_HANDLE 16
#define ACU_CAUSE_CAUSE 20
#define ACU_CAUSE_RAW 24
int call_disconnect(void* parms);
int call_release(void* parms);
int call_getcause(void* parms);

/* Asks the network for the calling number of an offered call (one the far
 * end rang without it); it comes as new details. */
int call_get_originating_addr(int handle);

/* call_put_charge: handle at 16, kind byte at 20 (0: a hook flash, kept
 * with the call). */
#define ACU_CHARGE_SIZE 62
#define ACU_CHARGE_HANDLE 16
#define ACU_CHARGE_KIND 20
int call_put_charge(void* parms);

/* Holds a connected call (ACUL_CS_HOLD, or ACUL_CS_HOLD_REJECT once when
 * the far end refuses, after which it is connected again) and takes it
 * back (call_reconnect). call_transfer: held call at 16, enquiry call at
 * 20: the two far ends are joined and both calls become idle. */
int call_hold(int handle);
int call_reconnect(int handle);
#define ACU_TRANSFER_SIZE 28
#define ACU_TRANSFER_HANDLEA 16
#define ACU_TRANSFER_HANDLEC 20
int call_transfer(void* parms);

/* DPNSS features: handle at 16, code at 20, parameter at 24. Code 20 holds
 * (ACUL_CS_DPNS_HOLDING), 24 takes back, 31 and 32 mark the originating
 * and terminating calls of a transfer: once one call of each is marked,
 * their far ends are joined and both are in transit. */
#define ACU_FEAT_SIZE 204
#define ACU_FEAT_HANDLE 16
#define ACU_FEAT_CODE 20
#define ACU_FEAT_PARM 24
#define ACU_FEAT_HOLD 20
#define ACU_FEAT_RECONNECT 24
#define ACU_FEAT_TRANSFER_ORIG 31
#define ACU_FEAT_TRANSFER_TERM 32
int dpns_send_feat_info(void* parms);

/* DPNSS transit text: handle at 16, time-out in ms at 20 (get), valid flag
 * at 24, 50 characters at 28 (not NUL-terminated). A get waits for text
 * from the far end: ERR_CFAIL when none came in time; either call on a
 * port that does not run DPNSS answers ERR_COMMAND. */
#define ACU_TRANSIT_SIZE 78
#define ACU_TRANSIT_HANDLE 16
#define ACU_TRANSIT_TIMEOUT 20
#define ACU_TRANSIT_VALID 24
#define ACU_TRANSIT_TEXT 28
#define ACU_TRANSIT_TEXT_LEN 50
int dpns_transit_details(void* parms);
int dpns_send_transit(void* parms);

/* ---- switch ------------------------------------------------------------ */

/* sw_ver_switch: major 0, minor 4, step 8, custom 12, quality 16, build
 * numbers 20 and 24. */
#define ACU_SWVER_SIZE 28
#define ACU_SWVER_MAJOR 0
#define ACU_SWVER_MINOR 4
#define ACU_SWVER_STEP 8
#define ACU_SWVER_CUSTOM 12
#define ACU_SWVER_QUALITY 16
#define ACU_SWVER_BUILD0 20
#define ACU_SWVER_BUILD1 24
int sw_ver_switch(int swdrvr, void* parms);

/* sw_card_info: card type (kind) 0, present 4, capacity (ports) 8,
 * additional data 12 to 24, physical address 28, I/O address 32, IRQ 36,
 * serial number (NUL-terminated) at 40. */
#define ACU_CARDINFO_SIZE 56
#define ACU_CARDINFO_TYPE 0
#define ACU_CARDINFO_PRESENT 4
#define ACU_CARDINFO_CAPACITY 8
#define ACU_CARDINFO_DATA0 12
#define ACU_CARDINFO_DATA1 16
#define ACU_CARDINFO_DATA2 20
#define ACU_CARDINFO_DATA3 24
#define ACU_CARDINFO_PHYSADDR 28
#define ACU_CARDINFO_IOADDR 32
#define ACU_CARDINFO_IRQ 36
#define ACU_CARDINFO_SERIAL 40
#define ACU_CARDINFO_SERIAL_LEN 16
int sw_card_info(int swdrvr, void* parms);

int sw_get_drvrs(void);
/* Disables every output of the driver. */
int sw_reset_switch(int swdrvr);
/* Clock source: 0 to 127, kept per driver. */
int sw_clock_control(int swdrvr, int clock_mode);

/* Output record: output stream 0 and timeslot 4, mode 8, input stream 12
 * and timeslot 16, pattern byte 20. Mode ACU_SW_PATTERN sends the pattern,
 * ACU_SW_CONNECT the input, ACU_SW_DISABLE nothing (the output is free;
 * what sw_query_output gives for an output never set, with input -1).
 * Timeslots: 0 to 31 on a port's streams, 0 to 8191 on the bus. The
 * matrix moves ACU_FRAME_SAMPLES a frame on the media clock. */
#define ACU_SWOUT_SIZE 24
#define ACU_SWOUT_OSTREAM 0
#define ACU_SWOUT_OTS 4
#define ACU_SWOUT_MODE 8
#define ACU_SWOUT_ISTREAM 12
#define ACU_SWOUT_ITS 16
#define ACU_SWOUT_PATTERN 20
#define ACU_SW_DISABLE 0
#define ACU_SW_PATTERN 1
#define ACU_SW_CONNECT 2
#define ACU_IDLE_PATTERN 0x54
#define ACU_FRAME_SAMPLES 80 /* 10 ms at 8 kHz */
int sw_set_output(int swdrvr, void* parms);
int sw_query_output(int swdrvr, void* parms);

/* ---- block accessors (C and C++) ---------------------------------------- */
static inline int32_t acu_get32(const void* block, size_t off) {
  const unsigned char* p = (const unsigned char*)block + off;
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                   (uint32_t)p[3] << 24);
}
static inline void acu_put32(void* block, size_t off, int32_t v) {
  unsigned char* p = (unsigned char*)block + off;
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)((uint32_t)v >> 8);
  p[2] = (unsigned char)((uint32_t)v >> 16);
  p[3] = (unsigned char)((uint32_t)v >> 24);
}

#ifdef __cplusplus
}  // extern "C"

// Every named field lies inside its block.
static_assert(ACU_INIT_NPORTS + 4 <= ACU_INIT_SIZE);
static_assert(ACU_SIGINFO_NAME + ACU_SIGINFO_NAME_LEN <= ACU_SIGINFO_SLOTS &&
              ACU_SIGINFO_SLOTS + 4 <= ACU_SIGINFO_FIRMWARE &&
              ACU_SIGINFO_FIRMWARE + ACU_SIGINFO_FIRMWARE_LEN <= ACU_SIGINFO_SIZE);
static_assert(ACU_TSINFO_MASK + 4 <= ACU_TSINFO_SIZE);
static_assert(ACU_SYSINFO_NAME + ACU_SYSINFO_NAME_LEN <= ACU_SYSINFO_KIND &&
              ACU_SYSINFO_KIND + 4 <= ACU_SYSINFO_SIZE);
static_assert(ACU_TRACE_ONOFF + 4 <= ACU_TRACE_SIZE);
static_assert(ACU_OPENIN_CNF + 4 <= ACU_OPENIN_SIZE);
static_assert(ACU_OPENOUT_ORIG + ACU_ADDR_LEN == 100 && 100 <= ACU_OPENOUT_SIZE);
static_assert(ACU_DPNS_OPENOUT_FEATURE + 4 <= ACU_DPNS_OPENOUT_CLC &&
              ACU_DPNS_OPENOUT_CLC < ACU_DPNS_OPENOUT_SIZE &&
              ACU_OPENOUT_SIZE <= ACU_DPNS_OPENOUT_SIZE);
static_assert(ACU_EVENT_STATE + 4 <= ACU_EVENT_SIZE);
static_assert(ACU_DETAILS_REDIRECT + ACU_ADDR_LEN == ACU_DETAILS_COPIED &&
              ACU_DETAILS_COPIED <= ACU_DETAILS_SIZE);
static_assert(ACU_DETAILS_COPIED <= ACU_DPNS_DETAILS_DIVERT &&
              ACU_DPNS_DETAILS_DIVERT + 4 * ACU_DPNS_DETAILS_DIVERT_WORDS <
                  ACU_DPNS_DETAILS_DIVERTED &&
              ACU_DPNS_DETAILS_DIVERTED + ACU_ADDR_LEN <= ACU_DPNS_DETAILS_CLC &&
              ACU_DPNS_DETAILS_CLC < ACU_DPNS_DETAILS_SIZE);
static_assert(ACU_CAUSE_RAW + 4 <= ACU_CAUSE_SIZE);
static_assert(ACU_CHARGE_KIND < ACU_CHARGE_SIZE);
static_assert(ACU_TRANSFER_HANDLEC + 4 <= ACU_TRANSFER_SIZE);
static_assert(ACU_FEAT_PARM + 4 <= ACU_FEAT_SIZE);
static_assert(ACU_TRANSIT_TEXT + ACU_TRANSIT_TEXT_LEN == ACU_TRANSIT_SIZE);
static_assert(ACU_SWVER_BUILD1 + 4 <= ACU_SWVER_SIZE);
static_assert(ACU_CARDINFO_SERIAL + ACU_CARDINFO_SERIAL_LEN <= ACU_CARDINFO_SIZE);
static_assert(ACU_SWOUT_PATTERN + 4 == ACU_SWOUT_SIZE);
#endif

#endif /* VS_ACUAPI_H */
