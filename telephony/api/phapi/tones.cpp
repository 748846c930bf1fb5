// Requests of the voice processor (component 6) on the session's voice
// channel: collect, send, clear and count tones, play a file of the
// server's machine, wait for an event while the caller's audio streams out,
// play the audio streamed in.
#include <algorithm>
#include <cstring>
#include <vector>

#include "phapi_int.h"

namespace phapi {
namespace {

constexpr uint16_t kClearTones = 5;
constexpr uint16_t kPutTones = 6;
constexpr uint16_t kGetTones = 7;
constexpr uint16_t kPlayFile = 9;
constexpr uint16_t kWaitEvent = 10;
constexpr uint16_t kPlayIn = 11;

constexpr uint16_t kVpPlayRep = 102;  // VPD_PLAYREP
constexpr uint16_t kPutTonesCmd = 140;
constexpr uint16_t kGetTonesCmd = 160;
constexpr uint16_t kGetTonesRep = 161;  // VPD_GETTONESREP
constexpr uint16_t kToneType = 162;     // VPD_TONETYPE
constexpr uint16_t kPlayFileCmd = 200;
constexpr uint16_t kWaitEventCmd = 220;
constexpr uint16_t kWaitEventRep = 221;  // VPD_WAITEVENTREP
constexpr uint16_t kPlayInCmd = 240;
constexpr uint16_t kPlayInRep = 241;  // VPD_PLAYINREP

constexpr gskit::Field kPutTonesE[] = {kFunction, element(1, kPutTonesCmd)};
constexpr gskit::Field kGetTonesE[] = {kFunction, element(1, kGetTonesCmd)};
constexpr gskit::Field kPlayFileE[] = {kFunction, element(1, kPlayFileCmd)};
constexpr Request kPutTonesReq = request("put tone", kCompVP, kPutTones, kPutTonesE);
constexpr Request kGetTonesReq = request("get tone", kCompVP, kGetTones, kGetTonesE);
constexpr Request kPlayFileReq = request("play file", kCompVP, kPlayFile, kPlayFileE);

constexpr int16_t kNotOffHook = -100;

char tone_type(int session, uint8_t type) {
  switch (type) {
    case 2:
      return 'T';
    case 3:
      return 'P';
    case 200:
      return 'U';
    default:
      trace(session, "get tones unknown type %d\n", type);
      return 'U';
  }
}

// The tones of a get-tones reply: at most `room` characters into `tones`
// (terminated) and, when given, their types; the reason's result.
void decode_tones(Call& call, std::size_t room, char* tones, char* types) {
  uint16_t len = 0;
  const uint8_t* rep = call.need(kGetTonesRep, 4, "find VPD_GETTONESREP", &len);
  if (rep == nullptr) return;
  const uint16_t reason = get16(rep);
  const uint16_t n = get16(rep + 2);
  if (n > len - 4) {  // more tones than the element holds
    call.tlds(TLDS_RC_MALFORMED, "find VPD_GETTONESREP");
    return;
  }
  const std::size_t kept = std::min<std::size_t>(n, room);
  copy_text(tones, kept + 1, rep + 4, kept);
  call.set_result(reason & 0x1 ? 5 : reason & 0x2 ? 4 : reason & 0x10 ? 2 : reason & 0x20 ? 19 : 3);
  if (types == nullptr || n == 0) return;
  uint16_t tlen = 0;
  const uint8_t* t = call.need(kToneType, 0, "find VPD_TONETYPE", &tlen);
  if (t == nullptr) return;
  if (tlen != n) {
    trace(call.session(), "get tones num types err %d - %d\n", tlen, n);
    std::memset(types, 'U', kept);
    return;
  }
  for (std::size_t i = 0; i < kept; ++i) types[i] = tone_type(call.session(), t[i]);
}

void get_tones(Call& call, int16_t max_tones, const char* term, int16_t max_time, char* tones,
               char* types) {
  const std::size_t n = term != nullptr ? std::strlen(term) : 0;
  std::vector<uint8_t> cmd;
  put_u16(cmd, static_cast<uint16_t>(max_tones));
  put_u16(cmd, 2);
  put_u32(cmd, 0);
  put_u16(cmd, 1);
  put_u32(cmd, static_cast<uint32_t>(int32_t{max_time} * 10));
  put_u16(cmd, static_cast<uint16_t>(n));
  put_bytes(cmd, term, n);
  if (!call.send(kGetTonesReq, {bytes(cmd)})) return;
  if (plain_answer(call, "get tones"))
    decode_tones(call, max_tones > 0 ? static_cast<std::size_t>(max_tones) : 0, tones, types);
}

// The answers every voice-processor play and wait names besides its own:
// -100 (not off hook) gives 2, -5 srverr 12, any other the call's
// unexpected "<what>".
void vp_answer(Call& call, const char* what) {
  if (call.funrc() == kNotOffHook)
    call.set_result(2);
  else if (call.funrc() == -5)
    call.fail(12);
  else
    call.unexpected(what);
}

void play_file(Call& call, const char* name, int16_t dtmf_term, uint16_t encoding, int16_t law,
               int32_t* count) {
  if (name == nullptr || *name == '\0') {
    trace(call.session(), "play voice invalid filename\n");
    call.fail(23);
    return;
  }
  std::vector<uint8_t> cmd;
  put_u16(cmd, dtmf_term != 0 ? 0x10 : 0x40);
  put_u16(cmd, 0);
  put_u16(cmd, encoding >> 8);
  put_u16(cmd, encoding & 0xFF);
  put_u16(cmd, 0);
  put_u16(cmd, static_cast<uint16_t>(law));
  put_bytes(cmd, name, std::strlen(name));
  if (!call.send(kPlayFileReq, {bytes(cmd)})) return;
  static constexpr Outcome kAnswers[] = {failing(43, 40), failing(50, 23), failing(51, 6)};
  static constexpr Outcome kReasons[] = {{22, 1}, {23}, {24, 2}, {25, 19}, {32, 26}};
  if (call.funrc() != 0) {
    if (!outcome(call, kAnswers, call.funrc())) vp_answer(call, "playfile data");
  } else if (const uint8_t* rep = call.need(kVpPlayRep, 10, "find IVD_PLAYREP")) {
    if (count != nullptr) *count = static_cast<int32_t>(get32(rep + 6));
    if (const uint16_t reason = get16(rep); !outcome(call, kReasons, reason))
      call.unknown_value("play file  resp err reason %d\n", reason);
  }
  call.close_reply();
  if (dtmf_term == 0 && call.result() == 0) count_tones(call);
}

// The waits on the streamed audio: one 8-byte command each.
constexpr gskit::Field kWaitEventE[] = {kFunction, element(1, kWaitEventCmd, 8)};
constexpr gskit::Field kPlayInE[] = {kFunction, element(1, kPlayInCmd, 8)};
constexpr Request kWaitEventReq = request("vp wait", kCompVP, kWaitEvent, kWaitEventE);
constexpr Request kPlayInReq = request("vp playin", kCompVP, kPlayIn, kPlayInE);
constexpr Steps kVpSteps{.req = "vp append cmd"};

void wait_event(Call& call, uint32_t flags, int32_t timeout, uint32_t* events) {
  if (events == nullptr || timeout < 0) {
    call.fail(12, VA_APIERR_ARG);
    return;
  }
  if (timeout == 0) timeout = 1;
  *events = 0;
  uint8_t cmd[8];
  put32(cmd, flags);
  put32(cmd + 4, static_cast<uint32_t>(timeout));
  if (!call.send(kWaitEventReq, {cmd}, kVpSteps)) return;
  if (call.funrc() != 0) return vp_answer(call, "vp wait");
  const uint8_t* rep = call.need(kWaitEventRep, 4, "find VPD_WAITEVENTREP");
  if (rep == nullptr) return;
  const uint32_t bits = get32(rep);
  if (bits & 0x1) {
    *events |= 2;
    call.set_result(24);
  }
  if (bits & 0x2) {
    *events |= 1;
    call.set_result(24);
  }
  if (bits & 0x4) {
    *events |= 4;
    call.set_result(24);
  }
  if (bits & 0x8)
    call.set_result(3);
  else if (bits & 0x10)
    call.set_result(19);
}

void play_in(Call& call, int32_t dtmf_term, int32_t timeout) {
  uint8_t cmd[8];
  put32(cmd, static_cast<uint32_t>(dtmf_term));
  put32(cmd + 4, static_cast<uint32_t>(timeout));
  if (!call.send(kPlayInReq, {cmd}, kVpSteps)) return;
  static constexpr Outcome kAnswers[] = {failing(43, 40)};
  if (call.funrc() != 0) {
    if (!outcome(call, kAnswers, call.funrc())) vp_answer(call, "vp playin");
  } else if (const uint8_t* rep = call.need(kPlayInRep, 1, "find VPD_PLAYINREP")) {
    const uint8_t bits = rep[0];
    if (bits & 0x1) call.set_result(1);
    if (bits & 0x2) call.set_result(2);
    if (bits & 0x4) call.set_result(26);
    if (bits & 0x8) call.set_result(19);
  }
}

}  // namespace
}  // namespace phapi

using namespace phapi;

extern "C" {

int16_t VAgetQX(int16_t session, int16_t max_tones, const char* term, int16_t max_time, char* tones,
                char* types) {
  Call call(session, "VAgetQX");
  trace(session, "VAgetQX max tone=%d, term tones=%s  max time=%d\n", max_tones, term, max_time);
  if (tones != nullptr) tones[0] = '\0';
  if (call.begin()) {
    if (tones == nullptr)
      call.fail(12, VA_APIERR_ARG);
    else
      get_tones(call, max_tones, term, max_time, tones, types);
  }
  const int16_t result = call.finish();
  trace(session, "    tones=%s\n", tones != nullptr ? tones : "");
  return result;
}

int16_t VAgetD(int16_t session, int16_t max_tones, char term, int16_t max_time, char* tones) {
  trace(session, "VAgetD max tone=%d, term_char=%d, max time=%d\n", max_tones,
        static_cast<unsigned char>(term), max_time);
  const char text[2] = {term, '\0'};
  const int16_t result = VAgetQX(session, max_tones, text, max_time, tones, nullptr);
  trace_exit(session, "VAgetD", result);
  return result;
}

int16_t VAgetDE(int16_t session, int16_t max_tones, const char* term, int16_t max_time,
                char* tones) {
  trace(session, "VAgetDE max tone=%d, term tones=%s  max time=%d\n", max_tones, term, max_time);
  const int16_t result = VAgetQX(session, max_tones, term, max_time, tones, nullptr);
  trace_exit(session, "VAgetDE", result);
  return result;
}

int16_t VAputD(int16_t session, const char* tones) {
  Call call(session, "VAputD");
  trace(session, "VAputD tones=%s\n", tones);
  clear_errors();
  if (!call.begin_keep_errors()) return call.finish();
  if (tones == nullptr || *tones == '\0') {
    call.fail(12, VA_APIERR_ARG);
    return call.finish();
  }
  const std::size_t n = std::strlen(tones);
  std::vector<uint8_t> cmd;
  // Room first: g++ 12 at -O3 warns falsely (-Wstringop-overflow) on the
  // growth of a vector this small.
  cmd.reserve(4 + n);
  put_u16(cmd, 100);
  put_u16(cmd, static_cast<uint16_t>(n));
  put_bytes(cmd, tones, n);
  if (!call.send(kPutTonesReq, {bytes(cmd)})) return call.finish();
  plain_answer(call, "put tones");
  return call.finish();
}

int16_t VAclrD(int16_t session) {
  Call call(session, "VAclrD");
  trace(session, "VAclrD session=%d\n", session);
  static constexpr Request kClear = request("clear tones", kCompVP, kClearTones, kFunctionOnly);
  if (call.begin() && call.send(kClear)) {
    if (call.funrc() == -6)
      call.fail(44);
    else if (call.funrc() != 0)
      call.unexpected("clear tones");
  }
  return call.finish();
}

int16_t VAcntD(int16_t session, int32_t* count) {
  Call call(session, "VAcntD");
  trace(session, "VAcntD session=%d\n", session);
  static constexpr Request kCount = request("cnt dig", kCompVP, kCountTones, kFunctionOnly);
  if (call.begin() && call.send(kCount)) {
    if (call.funrc() != 0) {
      call.unexpected("count tones");
    } else if (const uint8_t* d = call.need(kCountRep, 2, "vacntd find VPD_CNTTONESREP")) {
      if (count != nullptr) *count = get16(d);
    }
  }
  const int16_t result = call.finish();
  if (result == 0) trace(session, "num tones = %d\n", count != nullptr ? *count : 0);
  return result;
}

int16_t VAplayF(int16_t session, const char* name, int16_t dtmf_term, uint16_t encoding,
                int16_t law, int32_t* count) {
  Call call(session, "VAPlayF");
  trace(session, "VAPlayF file=%s dtmf_term=%d encoding=%d\n", name, dtmf_term, encoding);
  if (count != nullptr) *count = 0;
  if (call.begin()) play_file(call, name, dtmf_term, encoding, law, count);
  const int16_t result = call.finish();
  trace(session, "    count=%ld\n", static_cast<long>(count != nullptr ? *count : 0));
  return result;
}

int16_t VAwaitEvent(int16_t session, uint32_t flags, int32_t timeout, uint32_t* events) {
  Call call(session, "VAwaitEvent");
  trace(session, "VAwaitEvent flags=%X, timeout=%d, events=%X\n", flags, timeout,
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(events)));
  if (call.begin()) wait_event(call, flags, timeout, events);
  const int16_t result = call.finish();
  if (result == 24) trace(session, "  ending events %X\n", *events);
  return result;
}

int16_t VAplayIn(int16_t session, int32_t dtmf_term, int32_t timeout) {
  Call call(session, "VAplayIn");
  trace(session, "VAplayIn dtmf_term=%d\n", dtmf_term);
  if (call.begin()) play_in(call, dtmf_term, timeout);
  return call.finish();
}

}  // extern "C"
