// Asynchronous play of the play list (IV function 16), its status and end
// through the asynchronous-play component (12), and the voice cache
// listing (IV function 17).
#include <cstring>
#include <vector>

#include "phapi_int.h"

namespace phapi {
namespace {

constexpr uint16_t kPlayBegin = 16;  // IV functions
constexpr uint16_t kListCache = 17;
constexpr uint16_t kStatus = 1;  // ASY functions
constexpr uint16_t kAsyEnd = 2;

constexpr uint16_t kRepeatCtl = 166;     // IVD_REPEATCTL
constexpr uint16_t kPlayBeginRep = 167;  // IVD_PLAYBEGREP
constexpr uint16_t kListCmd = 320;       // IVD_LISTCACHECMD
constexpr uint16_t kListRep = 321;       // IVD_LISTRESP
constexpr uint16_t kOperation = 1100;
constexpr uint16_t kEndControl = 1101;
constexpr uint16_t kAsyStatus = 1110;  // ASYD_STATUS

constexpr gskit::Field kStatusE[] = {kFunction, element(1, kOperation, 4)};
constexpr gskit::Field kEndE[] = {kFunction, element(1, kOperation, 4),
                                  element(2, kEndControl, 12)};
constexpr gskit::Field kBeginE[] = {kFunction, element(1, kPlayCmd, 10), element(2, kTones, 34),
                                    list(3), element(4, kRepeatCtl, 8)};
constexpr Request kBeginReq = request("asyn play", kCompIV, kPlayBegin, kBeginE);
constexpr gskit::Field kListE[] = {kFunction, element(1, kListCmd)};
constexpr Request kStatusReq = request("asy status", kCompASY, kStatus, kStatusE);
constexpr Request kEndReq = request("asy status", kCompASY, kAsyEnd, kEndE);
constexpr Request kListReq = request("list cache", kCompIV, kListCache, kListE);

constexpr int32_t kPlaying = 1;
constexpr int32_t kEnded = 2;

void map_begin(Call& call) {
  static constexpr Outcome kAnswers[] = {{-100, 2},       failing(33, 34), failing(34, 12),
                                         failing(-5, 12), failing(35, 14), failing(-6, 44)};
  static constexpr Outcome kNotStarted[] = {{1, 1}, {2, 2}};
  if (call.funrc() != 0) {
    if (!outcome(call, kAnswers, call.funrc()))
      call.unexpected_trace("playbegin data err %d, aux %ld\n");
    return;
  }
  const uint8_t* rep = call.need(kPlayBeginRep, 4, "find IVD_PLAYBEGREP");
  if (rep == nullptr || geti16(rep) != 0) return;
  if (const uint16_t reason = get16(rep + 2); !outcome(call, kNotStarted, reason))
    call.unknown_value("aplayBegin resp err whynotstarted=%d\n", reason);
}

// A play that ended: the result from its stop reason and flags. false
// after an element-stream failure.
bool map_ended(Call& call, uint16_t fun, uint32_t flags, char* aword) {
  const uint8_t* rep = call.need(kPlayRep, 2, "find IVD_PLAYREP");
  if (rep == nullptr) return false;
  static constexpr Outcome kReasons[] = {{2, 24}, {3, 1}, {4, 2}, {13, 20}};
  const uint16_t reason = get16(rep);
  if (reason == 12) {
    call.set_result(fun == kAsyEnd ? 0 : 24);
  } else if (reason == 14) {
    call.set_result(21);
    if (aword != nullptr) {
      const uint8_t* d = call.need(kVoiceData, 3, "find IVD_VCEDATA");
      if (d == nullptr) return false;
      *aword = static_cast<char>(d[2]);
    }
  } else if (!outcome(call, kReasons, reason)) {
    trace(call.session(), "get asy status stop reason invalid %d\n", reason);
    call.fail(49, VA_APIERR_FUNRC);
  }
  if (flags & 1)
    call.set_result(2);
  else if (flags & 2)
    call.set_result(1);
  return true;
}

// The play's status: whether it still runs; the time it has run.
bool map_status(Call& call, uint16_t fun, int32_t* active_time, char* aword) {
  const uint8_t* st = call.need(kAsyStatus, 12, "find ASYD_STATUS");
  if (st == nullptr) return false;
  if (active_time != nullptr) *active_time = static_cast<int32_t>(get32(st + 4));
  const auto state = static_cast<int32_t>(get32(st));
  if (state == kPlaying) {
    call.set_result(fun == kAsyEnd ? 3 : 0);
    return true;
  }
  if (state == kEnded) {
    map_ended(call, fun, get32(st + 8), aword);
  } else {
    trace(call.session(), "get asy status state invalid %d\n", state);
    call.fail(49, VA_APIERR_FUNRC);
  }
  return false;
}

// Status (function 1) and end (function 2) of the session's asynchronous
// play. Recognition that VAaplayBegin left attached goes once the play is
// no longer reported running.
int16_t asyncplay(int16_t session, uint16_t fun, int16_t when, int32_t* active_time, char* aword) {
  if (active_time != nullptr) *active_time = 0;
  if (aword != nullptr) *aword = '\0';
  Call call(session, "asyncplay");
  trace(session, "asyncplay fun=%u, when=%d, pactive_time=%p, aword=%p\n", unsigned(fun), when,
        static_cast<void*>(active_time), static_cast<void*>(aword));
  if (!call.begin()) return call.finish();
  if (fun == kAsyEnd && when != 1 && when != 2) {
    call.fail(12, VA_APIERR_FUNRC);
    return call.finish();
  }
  uint8_t op[4];
  put16(op, kCompIV);
  put16(op + 2, kPlayBegin);
  uint8_t end[12];
  put32(end, when == 1 ? 2 : 1);
  put32(end + 4, 1);
  put32(end + 8, 0);
  bool running = false;
  if (call.send(fun == kAsyEnd ? kEndReq : kStatusReq, {op, end}, {.req = "append oper cmd"})) {
    static constexpr Outcome kAnswers[] = {failing(2, 36), failing(32, 35), failing(-6, 44)};
    if (call.funrc() == 0) {
      running = map_status(call, fun, active_time, aword);
    } else if (!outcome(call, kAnswers, call.funrc())) {
      call.unexpected_trace("get asy status err %d, aux %ld\n");
    }
  }
  call.close_reply();
  Session& s = *call.entry();
  if (s.aplay_vr && !running) {
    give_back(call, kCompVR);
    s.aplay_vr = false;
  }
  return call.finish();
}

void trace_status(int16_t session, const int32_t* active_time, const char* aword) {
  trace(session, "    active time=%d, VR resp=%c\n", active_time != nullptr ? *active_time : 0,
        aword != nullptr ? *aword : '*');
}

}  // namespace
}  // namespace phapi

using namespace phapi;

extern "C" {

int16_t VAaplayBegin(int16_t session, int16_t dtmf_term, int32_t repeat, int32_t first,
                     int16_t vocab, int16_t cont) {
  Call call(session, "VAaplayBegin");
  trace(session, "VAaplayBegin dtmf_term=%d, rep=%d, 1st=%d, voc=%d cont=%d\n", dtmf_term, repeat,
        first, vocab, cont);
  if (!call.begin()) return call.finish();
  if (cont != 0 && cont != 1 && cont != 2) {
    call.fail(12, VA_APIERR_FUNRC);
    return call.finish();
  }
  bool attacher = false;
  if (cont != 0 && !borrow(call, kCompVR, cont == 1 ? "vstop" : "cutthru", true, attacher))
    return call.finish();

  uint8_t cmd[10];
  put16(cmd, 0xFFFF);
  put16(cmd + 2, 2);
  put16(cmd + 4, 1);
  put32(cmd + 6, 0);
  uint8_t tones[34] = {};
  put16(tones, dtmf_term != 0 ? 2 : 3);
  uint8_t voice[4];
  put16(voice, static_cast<uint16_t>(cont));
  put16(voice + 2, static_cast<uint16_t>(vocab));
  uint8_t repeat_ctl[8];
  put32(repeat_ctl, static_cast<uint32_t>(repeat));
  put32(repeat_ctl + 4, static_cast<uint32_t>(first));
  ElementList listed;
  if (cont != 0) listed.add(kSetVoice, voice, sizeof voice);
  if (segments(call, kSegVoice, 1, listed) &&
      call.send(kBeginReq, {cmd, tones, listed.arg(), repeat_ctl}))
    map_begin(call);
  call.close_reply();
  if (attacher) {
    // Recognition stays for the running play of this session only.
    if (call.result() == 0)
      call.entry()->aplay_vr = true;
    else
      give_back(call, kCompVR);
  }
  return call.finish();
}

int16_t VAaplayStatus(int16_t session, int32_t* active_time, char* aword) {
  trace(session, "VAaplayStatus pactive_time=%p, aword=%p\n", static_cast<void*>(active_time),
        static_cast<void*>(aword));
  const int16_t result = asyncplay(session, kStatus, 0, active_time, aword);
  trace_exit(session, "VAaplayStatus", result);
  trace_status(session, active_time, aword);
  return result;
}

int16_t VAaplayEnd(int16_t session, int16_t when, int32_t* active_time, char* aword) {
  trace(session, "VAaplayEnd when=%d, pactive_time=%p, aword=%p\n", when,
        static_cast<void*>(active_time), static_cast<void*>(aword));
  const int16_t result = asyncplay(session, kAsyEnd, when, active_time, aword);
  trace_exit(session, "VAaplayEnd", result);
  trace_status(session, active_time, aword);
  return result;
}

int16_t VAlistCache(int16_t session, const char* file, int32_t level, int32_t append) {
  Call call(session, "VAlistCache");
  trace(session, "VAlistCache file=%s, level=%X, append=%s\n", file, static_cast<unsigned>(level),
        append != 0 ? "TRUE" : "FALSE");
  if (!call.begin()) return call.finish();
  if (file == nullptr || file[0] == '\0') {
    call.fail(12);
    return call.finish();
  }
  std::vector<uint8_t> cmd(8);
  put32(cmd.data(), static_cast<uint32_t>(level));
  put32(cmd.data() + 4, static_cast<uint32_t>(append));
  cmd.insert(cmd.end(), file, file + std::strlen(file));
  if (!call.send(kListReq, {bytes(cmd)})) return call.finish();
  if (call.funrc() == -6) {
    call.fail(44);
  } else if (call.funrc() != 0) {
    trace(session, "list cache err %d, aux %ld\n", call.funrc(), static_cast<long>(call.aux()));
    call.fail(1);
  } else if (const uint8_t* rep = call.need(kListRep, 4, "find IVD_LISTRESP")) {
    if (const auto r = static_cast<int32_t>(get32(rep)); r != 0) {
      trace(session, "list cache result %d\n", r);
      call.fail(1);
    }
  }
  return call.finish();
}

}  // extern "C"
