/* ACUSIM: the far end of the simulated trunk board (libacuapi.so): the
 * network that rings the board's lines, follows a dial plan for the calls
 * it places, holds, transfers and clears them, and puts audio and digits
 * on its timeslots; with the board's configuration, error injection, the
 * log of every library call and the switch matrix to inspect.
 *
 * A call is named by its handle, or by ACUSIM_SLOT(port, ts): the newest
 * call of that timeslot that is not held (held ones only when none is).
 * Times (after_ms) are media milliseconds from now; waits (timeout_ms) are
 * real milliseconds, -1 for none. Every control answers 0 (or a count)
 * on success and -1 when refused.
 *
 * The controls run in this process, or, after acusim_connect, in the
 * process that serves its board (acusim_serve) on the installation's
 * control socket; only processes of the same user reach it. */
#ifndef VS_ACUSIM_H
#define VS_ACUSIM_H

#include <stddef.h>
#include <stdint.h>

#include "voxsim.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ACUSIM_SLOT(port, ts) (0x10000L + (long)(port)*32 + (long)(ts))
#define ACUSIM_REFUSED (-100) /* a malformed command (answer of acusim_raw) */

/* ---- the board ----------------------------------------------------------
 * By default (and after a reset): one card of kind 1 with two E1 ports
 * running S_ETS300, or VS_ACUSIM_CARDS such cards (1 to ACU_MAX_DRIVERS),
 * as the process's environment has it. */
void acusim_reset(void);
typedef struct ACUSIM_PORT {
  int sigsys;     /* call_type */
  int line;       /* call_line, 1 to 4 */
  int is_tone;    /* is_tone */
  uint32_t slots; /* usable timeslots (bit n: timeslot n) */
  uint32_t sigts; /* signalling timeslots (call_tsinfo) */
  int firmware;   /* 0: the card has no firmware */
} ACUSIM_PORT;
/* E1 ports: slots 1-15 and 17-31, line type 1, signalling timeslot 16; T1
 * ports: slots 0-23, line type 2. */
#define ACUSIM_E1_SLOTS 0xFFFEFFFEu
#define ACUSIM_T1_SLOTS 0x00FFFFFFu
/* count cards (1 to ACU_MAX_DRIVERS, at most ACU_MAX_PORTS ports) of kind 1
 * to 5, every port an E1 port running sigsys. Clears every call, output
 * and far-end setting. */
int acusim_set_cards(int count, int kind, int sigsys);
int acusim_set_port(int port, const ACUSIM_PORT* cfg);

/* ---- incoming calls ---------------------------------------------------- */
typedef struct ACUSIM_NUMBERS {
  char calling[32], called[32], connected[32], redirecting[32];
  char diverted[32];      /* DPNSS diverted-from number */
  int divert;             /* ACU_DIVERT_IMMEDIATE, _BUSY, _NO_REPLY, or 0 */
  int clc;                /* DPNSS call-line category */
  int complete;           /* sending complete */
  int calling_on_request; /* ring: the calling number comes only when asked
                             (call_get_originating_addr) */
} ACUSIM_NUMBERS;
/* Offers a call on the timeslot, which must wait for one (call_openin) by
 * then; numbers given later (acusim_numbers) are appended to these. */
int acusim_ring(int port, int ts, const ACUSIM_NUMBERS* numbers, unsigned after_ms);
int acusim_numbers(long call, const ACUSIM_NUMBERS* more, unsigned after_ms);
/* The far end clears with a cause (LC_*): ACUL_CS_REMOTE_DISCONNECT. */
int acusim_clear(long call, int cause, unsigned after_ms);

/* ---- calls the board places ----------------------------------------------
 * The dial plan says per number what call_openout answers and what the
 * network does after: each step puts the call in a state at a time from
 * the call (ACUL_CS_OUTGOING_RINGING, ACUL_CS_CALL_CONNECTED, or
 * ACUL_CS_REMOTE_DISCONNECT with a cause). The analysis of a voice channel
 * that hears the call ends as cpa says, cpa.delay_ms from the call; with
 * cpa.cpterm 0 it follows the steps (connected: CR_CNCT; busy: CR_BUSY; no
 * answer or no step: CR_NOANS after the DX_CAP's ca_noanswer; another
 * clear: CR_NORB). A step at 0 ms is in force when call_openout returns.
 * The number "*" stands for any number without a plan; without either a
 * call is connected at once. */
#define ACUSIM_MAX_STEPS 8
typedef struct ACUSIM_STEP {
  long state;
  int cause;
  unsigned at_ms;
} ACUSIM_STEP;
typedef struct ACUSIM_PLAN {
  int result; /* 0, or what call_openout answers (ERR_TSBUSY...) */
  int nsteps;
  ACUSIM_STEP steps[ACUSIM_MAX_STEPS];
  VSIM_CPA cpa;
  VSIM_CPA_MEASURE measure;
  char connected[32];               /* connected number */
  int reject_hold, reject_transfer; /* as acusim_reject takes them */
} ACUSIM_PLAN;
/* plan null removes the number's plan. */
int acusim_plan(const char* number, const ACUSIM_PLAN* plan);

/* ---- the far end's side of a call ----------------------------------------- */
/* Whether the far end refuses a hold or a transfer of the call; hold
 * ACUSIM_HOLD_CLEARS: the far end clears (LC_NORMAL) as the hold is taken. */
#define ACUSIM_HOLD_CLEARS 2
int acusim_reject(long call, int hold, int transfer);
/* The far end holds a DPNSS call (ACUL_CS_DPNS_HELD) or takes it back. */
int acusim_hold(long call, int held);
/* Transit text from the far end (at most 50 characters). */
int acusim_transit(long call, const char* text, unsigned after_ms);
/* The oldest text the board sent on the call, taken: its length (the text
 * NUL-terminated in buf, cut to size - 1), or -1 when none. */
int acusim_transit_read(long call, char* buf, size_t size);

typedef struct ACUSIM_CALL {
  int handle, port, ts;
  int outgoing, dpnss;
  long state;
  int cause;    /* clearing cause once cleared */
  int released; /* the handle is free */
  int accepted; /* call_accept answered it */
  int hook_flashes;
  int joined;      /* handle of the call whose far end it was joined to */
  int designation; /* DPNSS transfer mark, 31 or 32 */
  char called[32], calling[32];
} ACUSIM_CALL;
int acusim_call(long call, ACUSIM_CALL* out);
/* As acusim_call; for a handle released since, its last state with
 * released set, until the handle is given to a new call. */
int acusim_call_last(long call, ACUSIM_CALL* out);
/* What a timeslot is to the lines of the board: -1 the board has no such
 * usable timeslot, or one of these. */
#define ACUSIM_SLOT_UNUSED 0  /* no call was opened on it since the reset */
#define ACUSIM_SLOT_WAITING 1 /* it waits for a call */
#define ACUSIM_SLOT_BUSY 2    /* a call is on it */
#define ACUSIM_SLOT_CLOSED 3  /* calls were opened on it, none is now */
int acusim_slot(int port, int ts);
/* The timeslot waits for a call; the call is in the state. */
int acusim_wait_armed(int port, int ts, long timeout_ms);
int acusim_wait_state(long call, long state, long timeout_ms);

/* ---- audio and digits ------------------------------------------------------
 * What the far end sends into a timeslot (the trunk receives it; the bus
 * law, from the sample index now, looped or once) and what the trunk
 * transmits to it, by bus sample index (voxsim.h). Digits go where the
 * timeslot's received audio is switched when they are given. */
int acusim_rx_bytes(int port, int ts, const void* data, size_t len, int loop); /* len <= 65472 */
int acusim_rx_silence(int port, int ts);
/* A piece (len <= 65472) of the received audio at bus sample index first
 * (-1: right after the last piece, or now when that has passed), within
 * 4 s behind and 10 s ahead of now; the pieces fed become what the
 * timeslot receives. The index of the piece's first sample, or -1. */
int64_t acusim_rx_feed(int port, int ts, int64_t first, const void* data, size_t len);
/* In this process only: a generator (voxsim.h) of the received audio. */
int acusim_rx_generator(int port, int ts, VSIM_GEN gen, void* ctx);
int acusim_rx_digits(int port, int ts, const char* digits, int type, unsigned after_ms,
                     unsigned gap_ms);
/* Reads count samples the timeslot transmitted from index first, waiting
 * while the switch still drives them: the number read. */
int acusim_tx_read(int port, int ts, int64_t first, unsigned char* out, int count, long timeout_ms);
/* The digits the timeslot transmitted so far (NUL-terminated, cut to
 * size - 1): their number. */
int acusim_tx_digits(int port, int ts, char* buf, size_t size);
/* Waits until the timeslot transmitted at least count digits: 0 or -1. */
int acusim_wait_digits(int port, int ts, int count, long timeout_ms);
/* One look at many timeslots in one exchange, as a far end that serves
 * many callers takes each tick: per entry what the timeslot transmitted
 * (as acusim_tx_read: from read_first up to `behind` samples before the
 * bus's index at the look, at most cap samples into out, waiting at most
 * timeout_ms while the switch still drives them; cap 0: nothing read),
 * the digits it transmitted past the first digits_seen, and a call (as
 * acusim_call_last; 0: none). At most ACUSIM_MAX_LOOKS entries whose caps
 * add up to at most ACUSIM_LOOK_SAMPLES. 0 and the bus's sample index at
 * the look in *bus_index (may be null), or -1. */
#define ACUSIM_MAX_LOOKS 128
#define ACUSIM_LOOK_SAMPLES 16384
typedef struct ACUSIM_LOOK {
  int port, ts;
  int64_t read_first;
  int behind, cap;
  unsigned char* out;
  long timeout_ms;
  int digits_seen;
  long call;
  int read;          /* out: samples read from read_first, -1 refused */
  int digits;        /* out: digits transmitted so far, -1 refused */
  char fresh[64];    /* out: those past digits_seen (NUL-terminated, cut) */
  int call_result;   /* out: as acusim_call_last answers */
  ACUSIM_CALL state; /* out: the call, when call_result is 0 */
} ACUSIM_LOOK;
int acusim_look(ACUSIM_LOOK* looks, int count, int64_t* bus_index);
/* What timeslot a transmits, timeslot b receives, and the other way round;
 * port_b -1 parts a from its partner. */
int acusim_join(int port_a, int ts_a, int port_b, int ts_b);
/* The media time and its bus sample index in the serving process. */
int64_t acusim_now_ms(void);
int64_t acusim_bus_index(void);

/* ---- the switch and the log ---------------------------------------------- */
/* One output of a driver's matrix, as sw_query_output gives it. */
int acusim_output(int swdrvr, int stream, int ts, int* mode, int* in_stream, int* in_ts,
                  int* pattern);

#define ACUSIM_LOG_BLOCK 726
typedef struct ACUSIM_LOG {
  int64_t seq;      /* from 1 */
  int64_t media_ms; /* when it returned */
  char function[32];
  int result;
  int arg;                                   /* handle, port or driver the call took */
  uint32_t block_size;                       /* 0 for a call without a block */
  unsigned char block_in[ACUSIM_LOG_BLOCK];  /* the block as given */
  unsigned char block_out[ACUSIM_LOG_BLOCK]; /* the block as answered */
} ACUSIM_LOG;
/* Library calls made since the reset; the log keeps the last
 * ACUSIM_LOG_KEPT. */
#define ACUSIM_LOG_KEPT 8192
int64_t acusim_log_count(void);
int acusim_log_get(int64_t seq, ACUSIM_LOG* out);
/* The sequence number of the first call of function at or after seq, 0
 * when none. */
int64_t acusim_log_find(const char* function, int64_t seq);

/* ---- errors ----------------------------------------------------------------
 * The next count calls of function (count ACUSIM_UNTIL_CLEARED: all until
 * cleared) answer result and do nothing else. */
#define ACUSIM_UNTIL_CLEARED (-1)
int acusim_fail(const char* function, int result, int count);
/* function null: all. */
int acusim_fail_clear(const char* function);

/* ---- across processes -------------------------------------------------- */
/* Serves this process's board on the control socket of its installation
 * ("vs.<namespace>.acusim"): 0, or -1 when it cannot (another process of
 * the installation serves). A process whose environment has
 * VS_ACUSIM_SERVE=1 serves from the board's first use. */
int acusim_serve(void);
/* From now on this process's controls (but acusim_rx_generator) run in
 * the serving process: 0, or -1 when none serves or it belongs to another
 * user. */
int acusim_connect(void);
void acusim_disconnect(void);
/* Sends one command as it is (to the serving process once connected, else
 * to this one) and gives its answer: the reply's result (ACUSIM_REFUSED for
 * a malformed command), its data (at most cap bytes) in reply and its
 * length in *reply_len; -1 when the serving process cannot be reached. */
int acusim_raw(const void* command, size_t len, void* reply, size_t cap, size_t* reply_len);

/* Lateness of the matrix's frames against the media time they were due
 * at, real microseconds, since the last reset (out null: the reset only);
 * all zero when the serving process cannot be reached. */
void acusim_lateness(VSIM_LATENESS* out, int reset);

#ifdef __cplusplus
}
#endif

#endif /* VS_ACUSIM_H */
