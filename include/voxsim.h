/* VOXSIM: the simulation behind VOXLIB (libvoxlib.so): the media clock,
 * the network side of the SC bus (what a simulated caller or trunk puts on a
 * timeslot and hears), and the controls and observations tests use.
 *
 * Media clock: every channel function and every wait of the library runs
 * on it. It is CLOCK_MONOTONIC times a scale (1 by default, the setting
 * VS_MEDIA_SCALE read at load, or vsim_set_clock_scale); a test with scale
 * 1000 plays a minute of audio in 60 ms. Callers that wait for channel
 * functions (stop retries, start delays) wait on this clock too.
 *
 * The bus carries 8000 samples a second per timeslot in the bus law. A
 * sample index counts samples since media time 0 (index = ns / 125000).
 * What a timeslot carries is the sum of: the audio of the channel that
 * transmits on it, the caller audio put on it here, and the echo of
 * another timeslot set up here. Signals (digits, tones, loop current) put
 * on a timeslot reach every channel that listens to it, and so do the DTMF
 * digits and a listening channel's added tones heard in its audio; a
 * channel dials DTMF digits as audio. */
#ifndef VS_VOXSIM_H
#define VS_VOXSIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- media clock ---- */
int64_t vsim_now_ns(void);
unsigned long vsim_now_ms(void);
/* Sleeps ms on the media clock. */
void vsim_sleep_ms(unsigned long ms);
/* Media seconds per real second, above 0 and at most 1e6: 0, or -1. */
int vsim_set_clock_scale(double scale);
double vsim_clock_scale(void);
/* Real milliseconds that ms media milliseconds take now, rounded up. */
unsigned long vsim_real_ms(unsigned long media_ms);
/* Test modes (0, or -1 for a value other than 0 and 1). Held (1): media
 * time stands still until released (0), then runs on from there. Paced
 * (1, or VS_MEDIA_PACED=1 at load and reset): media time never runs more
 * than a frame (10 ms) past the oldest due work of the channel functions
 * and the switch not yet done, so a reader that falls behind holds the
 * clock back instead of losing audio (the board's threads then run at the
 * priority of any thread, so as not to starve a reader); 0: free. */
int vsim_hold_clock(int held);
int vsim_pace_clock(int paced);
/* 1 while the clock is held, else 0. */
int vsim_clock_held(void);

/* ---- set-up ---- */
/* Stops serving the caller's side (vsim_serve), ends every running
 * function, closes every descriptor and drops all scripting, sources,
 * signals and captures; boards, bus law, clock scale and clock modes go
 * back to their defaults. For tests between cases. */
void vsim_reset(void);
/* Number of boards (1 to DX_MAXBOARDS, default 512); only while no
 * device is open. */
int vsim_set_boards(int count);
#define VSIM_MULAW 0
#define VSIM_ALAW 1
/* Bus law (default A-law), reported as the boards' bus encoding. */
int vsim_set_bus_law(int law);
int vsim_bus_law(void);
long vsim_xmit_ts(int board, int channel);
int64_t vsim_bus_index(void); /* sample index of the media time now */

/* ---- the caller's side of a timeslot ----
 * Timeslots are 0 to SC_MAXTS - 1 and the PEB slots. Sources are in the
 * bus law and start at the sample index now; a new source replaces the
 * last. A generator is called on a library thread with the first sample
 * index wanted and must not call the library. */
int vsim_ts_bytes(long ts, const void* data, size_t len, int loop);
typedef void (*VSIM_GEN)(void* ctx, int64_t first, unsigned char* out, int count);
int vsim_ts_generator(long ts, VSIM_GEN gen, void* ctx);
/* A sine tone, level in dB below full scale (0 to 60). */
int vsim_ts_sine(long ts, unsigned freq, int level_db);
/* Removes the source: the caller is silent. */
int vsim_ts_silence(long ts);
/* ts also carries ref_ts attenuated by gain_db (0 to 60) and delayed by
 * delay_ms (at most 100); ref_ts -1 removes the echo. */
int vsim_ts_echo(long ts, long ref_ts, int gain_db, unsigned delay_ms);
/* Reads what ts carries from sample index first (no echo removal); samples
 * not yet produced read as silence. The number of samples read, or -1. */
int vsim_ts_read(long ts, int64_t first, unsigned char* out, int count);

/* Signals, after_ms from now on the media clock, beside the audio (a
 * shortcut for tests: a caller's DTMF as audio is heard as digits too).
 * Digits go one after the other, gap_ms apart (type DG_DTMF, DG_MF or
 * DG_DPD). A tone is on for duration_ms (0: until vsim_ts_tone_off). */
int vsim_ts_digits(long ts, const char* digits, int type, unsigned after_ms, unsigned gap_ms);
int vsim_ts_tone(long ts, unsigned tone_id, unsigned after_ms, unsigned duration_ms);
int vsim_ts_tone_off(long ts, unsigned tone_id, unsigned after_ms);
int vsim_ts_loop_current(long ts, int on, unsigned after_ms);
/* Hang-up: the source goes silent and, by kind, loop current goes off or
 * the tone tone_id comes on and stays. */
#define VSIM_HUP_LCOFF 1
#define VSIM_HUP_TONE 2
int vsim_ts_hangup(long ts, int kind, unsigned tone_id, unsigned after_ms);
/* Drops the signals of ts that are still to come and its tone and
 * loop-current state. */
int vsim_ts_clear(long ts);

/* ---- observing channels ---- */
/* Keeps up to max_bytes of what the channel plays (its coding's bytes as
 * the plays took them); 0 stops keeping. */
int vsim_capture(int chdev, size_t max_bytes);
/* Copies out what was kept (at most size bytes): the number kept. */
size_t vsim_played(int chdev, void* buf, size_t size);
/* Every character the channel dialled, in order (NUL-terminated, at most
 * size - 1): the number dialled. */
size_t vsim_dialled(int chdev, char* buf, size_t size);
/* Media times (ns) at which the channel's last finished function started
 * (a record after its beep) and ended: 0, or -1 for a bad descriptor or
 * none finished since the last reset. */
int vsim_last_span(int chdev, int64_t* start_ns, int64_t* end_ns);
/* User-I/O callbacks made on the channel so far. */
long vsim_callbacks(int chdev);
/* Waits (real timeout_ms, -1 for ever) until ATDX_STATE is state, until at
 * least count callbacks were made, or until at least count digits are in
 * the digit buffer: 0, or -1 on time-out or a bad descriptor. */
int vsim_wait_state(int chdev, long state, long timeout_ms);
int vsim_wait_callbacks(int chdev, long count, long timeout_ms);
int vsim_wait_digits(int chdev, long count, long timeout_ms);

/* ---- scripting ---- */
/* The next count calls of function (its name, e.g. "dx_play") on dev (0:
 * on any device) fail with -1 and last error lasterr. */
int vsim_fail(int dev, const char* function, long lasterr, int count);
/* Stops reach the channel delay_ms later; the next count stops are
 * ignored (they answer 0 and change nothing). */
int vsim_stop_delay(int chdev, unsigned long delay_ms);
int vsim_stop_ignore(int chdev, int count);

/* Outcome of the channel's next call analyses, in order; without one a
 * call connects at once (CR_CNCT, CON_CAD). */
typedef struct VSIM_CPA {
  long cpterm;            /* CR_* */
  long conntype;          /* CON_* for CR_CNCT */
  long ansrsize;          /* 10 ms units */
  long cperror;           /* CR_MEMERR.. for CR_ERROR */
  long dtnfail;           /* 'L', 'I', 'X' for CR_NODIALTONE */
  long crtnid;            /* TID_* that ended the analysis, or 0 */
  unsigned long delay_ms; /* analysis time after the dialling */
} VSIM_CPA;
int vsim_cpa_push(int chdev, const VSIM_CPA* cpa);
/* What the analysis measured (ATDX_LONGLOW and the others); without it
 * those read 0 and ATDX_SIZEHI the answer size. */
typedef struct VSIM_CPA_MEASURE {
  long longlow, shortlow, sizehi; /* 10 ms units */
  long frqhz, frqhz2, frqhz3;     /* Hz */
  long frqdur, frqdur2, frqdur3;  /* 10 ms units */
  long frqout;                    /* percent of frequencies out of bounds */
} VSIM_CPA_MEASURE;
int vsim_cpa_push_measured(int chdev, const VSIM_CPA* cpa, const VSIM_CPA_MEASURE* m);

/* A standard call-progress tone as dx_chg* left it. */
typedef struct VSIM_TONEDEF {
  int freq1, fq1dev, freq2, fq2dev;
  int ontime, ontdev, offtime, offtdev, repcnt;
} VSIM_TONEDEF;
int vsim_std_tone(int tid, VSIM_TONEDEF* out);
/* The standard tones as the channel's last dx_initcallp took them: -1
 * before its first. */
int vsim_chan_std_tone(int chdev, int tid, VSIM_TONEDEF* out);
/* Tones the channel has added (dx_addtone, less dx_deltones). */
int vsim_chan_tones(int chdev);

/* Bus mode the boards report in CT_DEVINFO (CT_BMSCBUS by default,
 * CT_BMH100, or for tests any byte). */
int vsim_set_bus_mode(int mode);

/* Lateness of user-I/O callbacks against the media time they were due at,
 * in real microseconds, since the last reset. */
typedef struct VSIM_LATENESS {
  uint64_t callbacks;
  uint64_t p50_us, p99_us, max_us;
} VSIM_LATENESS;
void vsim_lateness(VSIM_LATENESS* out, int reset);
/* The same for a stage of the voice path: the user-I/O callbacks (as
 * vsim_lateness), every job of the pacing lanes against its due time, and
 * the caller of a channel function from the function's end on the board to
 * its return. 0, or -1 (the figures zero) for another stage. */
#define VSIM_STAGE_CALLBACKS 0
#define VSIM_STAGE_JOBS 1
#define VSIM_STAGE_RETURNS 2
int vsim_stage_lateness(int stage, VSIM_LATENESS* out, int reset);

/* ---- the caller's side from another process ----
 * A process serves its boards' caller side (vsim_serve, or from the
 * library's first use when its environment has VS_VOXSIM_SERVE=1) on the
 * abstract sequenced-packet socket "vs.<namespace>.voxsim" of the
 * installation's namespace; after vsim_connect, these controls of another
 * process of the same user run there: vsim_now_ms, vsim_bus_index,
 * vsim_bus_law, vsim_ts_bytes, vsim_ts_feed, vsim_ts_silence, vsim_ts_echo, vsim_ts_read,
 * vsim_ts_digits, vsim_ts_loop_current, vsim_ts_hangup, vsim_ts_clear,
 * vsim_ts_heard, vsim_lateness and vsim_stage_lateness (byte runs of at most VSIM_REMOTE_BYTES). A
 * command is at most 64 KiB + 12 bytes and must be exactly as long as its header says, every field
 * within its bound, or it is refused (VSIM_REFUSED) before anything runs. */
#define VSIM_REMOTE_BYTES 65472
#define VSIM_REFUSED (-100)
int vsim_serve(void);
int vsim_connect(void);
void vsim_disconnect(void);
/* One raw command (the fuzz harness and tests): the result, the reply's
 * data copied into reply (at most cap bytes, *reply_len its length); -1
 * when no well-formed reply came. */
int vsim_raw(const void* command, size_t len, void* reply, size_t cap, size_t* reply_len);
/* Caller audio in pieces: len bytes in the bus law on ts from sample index
 * first on (-1: right after the last piece, or now when that has passed),
 * within 4 s behind and 10 s ahead of now, on at most 2048 timeslots. The
 * caller's source of ts becomes the pieces fed. The index of the piece's
 * first sample, or -1. */
int64_t vsim_ts_feed(long ts, int64_t first, const void* data, size_t len);
/* The digits signalled on ts (dialled by the channel transmitting on it)
 * since the last call for ts; the first call starts keeping them (at most
 * 4096, on at most 2048 timeslots). Waits (real timeout_ms, -1 for ever)
 * until at least count are kept, then takes them all into buf
 * (NUL-terminated, at most size - 1): their number, or -1. */
int vsim_ts_heard(long ts, char* buf, size_t size, int count, long timeout_ms);

#ifdef __cplusplus
}
#endif

#endif /* VS_VOXSIM_H */
