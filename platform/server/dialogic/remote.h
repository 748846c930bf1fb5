// The caller's side of the simulated board from another process: the
// controls a simulated caller uses, as commands on the control socket
// "vs.<namespace>.voxsim" (ctlsock.h, ctlwire.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "voxsim.h"

namespace voxsim::remote {

constexpr std::uint32_t kMagic = 0x4D495356;  // "VSIM"
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kMaxPayload = 65536;
constexpr std::size_t kMaxRequest = 12 + kMaxPayload;

enum Op : std::uint16_t {
  kNow = 1,
  kBytes,
  kFeed,
  kSilence,
  kRead,
  kDigits,
  kLoopCurrent,
  kHangup,
  kClear,
  kHeard,
  kLateness,
  kEcho,
  kStageLateness,
};

// True when this thread's controls go to the serving process.
bool active();
// Stops serving this process's caller side (vsim_reset): the socket's name
// is free on return.
void stop_serving();
// One command and its reply: there, or served here.
std::vector<std::uint8_t> ask(const std::vector<std::uint8_t>& req);
// Serves one command in this process: its reply. Never throws; a
// malformed command is refused (VSIM_REFUSED) before anything runs.
std::vector<std::uint8_t> serve(const std::uint8_t* req, std::size_t len);
// The longest a served wait may last (real ms, -1 none); the fuzz harness
// bounds it.
void set_wait_cap(long ms);
// Every command the controls make is handed to tap first (the fuzz
// harness's seeds); null: none.
using Tap = void (*)(const std::vector<std::uint8_t>& request);
void set_tap(Tap tap);

// The forms of the controls that run in the serving process.
unsigned long now_ms();
std::int64_t bus_index();
int bus_law();
int ts_bytes(long ts, const void* data, std::size_t len, int loop);
int ts_silence(long ts);
int ts_echo(long ts, long ref_ts, int gain_db, unsigned delay_ms);
int ts_read(long ts, std::int64_t first, unsigned char* out, int count);
int ts_digits(long ts, const char* digits, int type, unsigned after_ms, unsigned gap_ms);
int ts_loop_current(long ts, int on, unsigned after_ms);
int ts_hangup(long ts, int kind, unsigned tone_id, unsigned after_ms);
int ts_clear(long ts);
int lateness(int stage, VSIM_LATENESS* out, int reset);

}  // namespace voxsim::remote
