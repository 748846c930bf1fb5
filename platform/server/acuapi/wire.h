// The far end's commands as records: every acusim_* control is one request
// and one reply, in this process or across the control socket, so one
// parser serves both. A request is a 12-byte header {u32 magic, u16 op,
// u16 version, u32 payload length} and the payload; a reply {u32 magic,
// i32 result, u32 length} and its data. Fields are little-endian; a text is
// a u16 length and its bytes. A request whose length, fields or texts do not
// fit what its op takes is refused (ACUSIM_REFUSED) before anything runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ctlwire.h"

namespace acusim::wire {

constexpr std::uint32_t kMagic = 0x4D495341;  // "ASIM"
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kHeader = voxsim::ctl::kHeader;
constexpr std::size_t kMaxPayload = 65536;
constexpr std::size_t kMaxRequest = kHeader + kMaxPayload;

enum Op : std::uint16_t {
  kReset = 1,
  kSetCards,
  kSetPort,
  kRing,
  kNumbers,
  kClear,
  kPlan,
  kReject,
  kHold,
  kTransit,
  kTransitRead,
  kCall,
  kWaitArmed,
  kWaitState,
  kRxBytes,
  kRxSilence,
  kRxDigits,
  kTxRead,
  kTxDigits,
  kJoin,
  kNow,
  kOutput,
  kLogCount,
  kLogGet,
  kLogFind,
  kFail,
  kFailClear,
  kWaitDigits,
  kCallLast,
  kSlot,
  kRxFeed,
  kLateness,
  kLook,
};

// The command records' fields (the voice board's control records).
using Writer = voxsim::ctl::Writer;
using Reader = voxsim::ctl::Reader;

// A request of op with the payload.
std::vector<std::uint8_t> request(Op op, const Writer& payload);
// A reply with the result and data.
std::vector<std::uint8_t> reply(std::int32_t result, const Writer& data);
// Serves one request in this process: its reply. Never throws; a malformed
// request is refused.
std::vector<std::uint8_t> serve(const std::uint8_t* req, std::size_t len);
// Splits a reply: false when it is malformed.
bool parse_reply(const std::vector<std::uint8_t>& r, std::int32_t* result, Reader* data);

// The longest a served wait may last (real ms, -1 none); the fuzz harness
// bounds it.
void set_wait_cap(long ms);
// Every request the controls make is handed to tap first (the fuzz
// harness's seeds); null: none.
using Tap = void (*)(const std::vector<std::uint8_t>& request);
void set_tap(Tap tap);
Tap tap();

}  // namespace acusim::wire
