// Audio streams: set-up, start, stop and end of stream-out (component 16)
// and stream-in (component 15). The init reply's ticket stays in the
// session buffer; the caller gets its address.
#include "phapi_int.h"

namespace phapi {
namespace {

constexpr uint16_t kInit = 1;
constexpr uint16_t kStart = 2;
constexpr uint16_t kStop = 3;
constexpr uint16_t kEnd = 4;
constexpr uint16_t kInitCmd = 100;
constexpr uint16_t kTicket = 101;  // STOD_INITREP, STID_INITREP
constexpr uint16_t kStartCmd = 102;

constexpr gskit::Field kInitE[] = {kFunction, element(1, kInitCmd)};
constexpr gskit::Field kStartE[] = {kFunction, element(1, kStartCmd, 4)};

// One request of a direction: its labels.
struct Op {
  uint16_t function;
  const char* send;  // send label, also the start of the error trace
  const char* err;   // "<send> err %d, aux %ld\n"
};

// What differs between the two directions.
struct Direction {
  int16_t component;
  int16_t not_initialised;   // start, stop and end: funrc -> srverr 42
  int16_t start_expired;     // start: funrc -> srverr 43
  const char* ticket_label;  // find STOD_INITREP / STID_INITREP
  const char* append_cmd;
  Op init, start, stop, end;
};

constexpr Direction kOut{
    kCompSTO,
    3,
    4,
    "find STOD_INITREP",
    "sto append cmd",
    {kInit, "sto init", "sto init err %d, aux %ld\n"},
    {kStart, "sto start", "sto start err %d, aux %ld\n"},
    {kStop, "sto stop", "sto stop err %d, aux %ld\n"},
    {kEnd, "sto end", "sto end err %d, aux %ld\n"},
};
constexpr Direction kIn{
    kCompSTI,
    2,
    3,
    "find STID_INITREP",
    "sti append cmd",
    {kInit, "sti init", "sti init err %d, aux %ld\n"},
    {kStart, "sti start", "sti start err %d, aux %ld\n"},
    {kStop, "sti stop", "sti stop err %d, aux %ld\n"},
    {kEnd, "sti end", "sti end err %d, aux %ld\n"},
};

int16_t init(const Direction& d, const char* name, int16_t session, void** ticket,
             const uint8_t* cmd, uint16_t cmd_len) {
  Call call(session, name);
  if (!call.begin()) return call.finish();
  if (ticket == nullptr) {
    call.fail(12, VA_APIERR_ARG);
    return call.finish();
  }
  const Steps steps{.req = d.append_cmd};
  if (!call.send(request(d.init.send, d.component, d.init.function, kInitE), {{cmd, cmd_len}},
                 steps))
    return call.finish();
  static constexpr Outcome kAnswers[] = {failing(1, 6), failing(-5, 12)};
  if (call.funrc() == 0) {
    // The ticket's first word is its length: the element must hold it.
    uint16_t len = 0;
    const uint8_t* t = call.need(kTicket, 4, d.ticket_label, &len);
    if (t != nullptr && get32(t) > len)
      call.tlds(TLDS_RC_MALFORMED, d.ticket_label);
    else if (t != nullptr)
      *ticket = const_cast<uint8_t*>(t);
  } else if (call.funrc() == 2 && d.component == kCompSTO) {
    call.fail(14);
  } else if (call.funrc() == 2 || !outcome(call, kAnswers, call.funrc())) {
    call.unexpected_trace(d.init.err);
  }
  return call.finish();
}

// Start (with its wait), stop and end.
int16_t control(const Direction& d, const Op& op, const char* name, int16_t session,
                const int32_t* wait_ms) {
  Call call(session, name);
  if (!call.begin()) return call.finish();
  uint8_t cmd[4];
  put32(cmd, static_cast<uint32_t>(wait_ms != nullptr ? *wait_ms : 0));
  const Steps steps{.req = d.append_cmd};
  const auto elements = wait_ms != nullptr ? std::span<const gskit::Field>(kStartE)
                                           : std::span<const gskit::Field>(kFunctionOnly);
  if (!call.send(request(op.send, d.component, op.function, elements), {cmd}, steps))
    return call.finish();
  const int16_t rc = call.funrc();
  if (rc == 0) {
  } else if (rc == d.not_initialised) {
    call.fail(42);
  } else if (op.function == kStart && rc == d.start_expired) {
    call.fail(43);
  } else {
    call.unexpected_trace(op.err);
  }
  return call.finish();
}

}  // namespace
}  // namespace phapi

using namespace phapi;

extern "C" {

int16_t VAoutInit(int16_t session, uint32_t flags, void** ticket, uint32_t rate, uint32_t size,
                  uint32_t encoding) {
  trace(session, "VAoutInit flags=%X, stream header=%X\n", flags,
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(ticket)));
  trace(session, "VAoutInit sample rate=%d, size=%d, encoding=%d\n", static_cast<int>(rate),
        static_cast<int>(size), static_cast<int>(encoding));
  uint8_t cmd[16];
  put32(cmd, flags);
  put32(cmd + 4, rate);
  put32(cmd + 8, size);
  put32(cmd + 12, encoding);
  return init(kOut, "VAoutInit", session, ticket, cmd, sizeof cmd);
}

int16_t VAinInit(int16_t session, uint32_t flags, void** ticket, uint32_t rate, uint32_t size,
                 uint32_t encoding, uint32_t block_code) {
  trace(session, "VAinInit flags=%X, stream header=%X\n", flags,
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(ticket)));
  trace(session, "VAinInit sample rate=%d, size=%d, encoding=%d block size=%d\n",
        static_cast<int>(rate), static_cast<int>(size), static_cast<int>(encoding),
        static_cast<int>(block_code));
  uint8_t cmd[20];
  put32(cmd, flags);
  put32(cmd + 4, rate);
  put32(cmd + 8, size);
  put32(cmd + 12, encoding);
  put32(cmd + 16, block_code);
  return init(kIn, "VAinInit", session, ticket, cmd, sizeof cmd);
}

int16_t VAoutStart(int16_t session, int32_t wait_ms) {
  trace(session, "VAoutStart timeout=%d\n", wait_ms);
  return control(kOut, kOut.start, "VAoutStart", session, &wait_ms);
}

int16_t VAoutStop(int16_t session) {
  trace(session, "VAoutStop session=%d\n", session);
  return control(kOut, kOut.stop, "VAoutStop", session, nullptr);
}

int16_t VAoutEnd(int16_t session) {
  trace(session, "VAoutEnd session=%d\n", session);
  return control(kOut, kOut.end, "VAoutEnd", session, nullptr);
}

int16_t VAinStart(int16_t session, int32_t wait_ms) {
  trace(session, "VAinStart timeout=%d\n", wait_ms);
  return control(kIn, kIn.start, "VAinStart", session, &wait_ms);
}

int16_t VAinStop(int16_t session) {
  trace(session, "VAinStop session=%d\n", session);
  return control(kIn, kIn.stop, "VAinStop", session, nullptr);
}

int16_t VAinEnd(int16_t session) {
  trace(session, "VAinEnd session=%d\n", session);
  return control(kIn, kIn.end, "VAinEnd", session, nullptr);
}

}  // extern "C"
