// Call control on the session's line (component 5): wait for a call and
// its numbers, place a call, wait for the hang-up, set the hook state.
#include <cstring>
#include <string>

#include "phapi_int.h"

namespace phapi {
namespace {

constexpr uint16_t kMakeCall = 4;
constexpr uint16_t kWaitCall = 5;
constexpr uint16_t kSetState = 8;
constexpr uint16_t kWaitState = 9;

constexpr uint16_t kMakeCallCmd = 140;
constexpr uint16_t kMakeCallRep = 141;  // NIFD_MKCALLREP
constexpr uint16_t kWaitCallCmd = 160;
constexpr uint16_t kCallingInfo = 161;   // NIFD_CALLINGINFO
constexpr uint16_t kCalledInfo = 162;    // NIFD_CALLEDINFO
constexpr uint16_t kDivertedInfo = 163;  // NIFD_DIVERTEDINFO
constexpr uint16_t kStateCmd = 200;
constexpr uint16_t kWaitStateCmd = 220;
constexpr uint16_t kWaitStateRep = 221;  // NIFD_WSTCHGREP

constexpr int16_t kNoCallYet = 50;
constexpr int16_t kWaitTimedOut = 71;

constexpr gskit::Field kMakeCallE[] = {kFunction, element(1, kMakeCallCmd)};
constexpr gskit::Field kWaitCallE[] = {kFunction, element(1, kWaitCallCmd, 8)};
constexpr gskit::Field kStateE[] = {kFunction, element(1, kStateCmd, 2)};
constexpr gskit::Field kWaitStateE[] = {kFunction, element(1, kWaitStateCmd, 8)};
constexpr Request kMakeCallReq = request("make call", kCompNIF, kMakeCall, kMakeCallE);
constexpr Request kWaitCallReq = request("wait call", kCompNIF, kWaitCall, kWaitCallE);
constexpr Request kStateReq = request("set state", kCompNIF, kSetState, kStateE);
constexpr Request kWaitHangReq = request("wait hang", kCompNIF, kWaitState, kWaitStateE);
constexpr Request kWaitHangExtReq = request("wait hang (ext)", kCompNIF, kWaitState, kWaitStateE);

// The numbers text of an answered call from elements 161 to 163. false on
// an element-stream failure (the text built so far stays).
bool call_numbers(Call& call, std::string& text) {
  const uint8_t* d = nullptr;
  uint16_t len = 0;
  int16_t rc = call.lookup(kCallingInfo, &len, &d);
  if (rc == TLDS_OK) text.assign(reinterpret_cast<const char*>(d), len);
  if (rc != TLDS_OK && rc != TLDS_RC_END) return call.tlds(rc, "find NIFD_CALLINGINFO");
  rc = call.lookup(kCalledInfo, &len, &d);
  const bool called = rc == TLDS_OK;
  if (called) text.append(":").append(reinterpret_cast<const char*>(d), len);
  if (rc != TLDS_OK && rc != TLDS_RC_END) return call.tlds(rc, "find NIFD_CALLEDINFO");
  rc = call.lookup(kDivertedInfo, &len, &d);
  if (rc == TLDS_OK && len < 2) rc = TLDS_RC_MALFORMED;
  if (rc == TLDS_OK) {
    static constexpr const char* kKinds[] = {"??", "DI", "DB", "DN"};
    const uint16_t kind = get16(d);
    text += called ? ":" : "::";
    text += kKinds[kind <= 3 ? kind : 0];
    text.append(reinterpret_cast<const char*>(d + 2), len - 2);
  }
  if (rc != TLDS_OK && rc != TLDS_RC_END) return call.tlds(rc, "find NIFD_DIVERTEDINFO");
  return true;
}

// The hook-state request: line state 2 on hook, 8 off hook, 4 hang up.
int16_t set_line_state(int16_t session, uint16_t state) {
  Call call(session, "setlinestate");
  trace(session, "setlinestate, state=%X\n", unsigned(state));
  if (!call.begin()) return call.finish();
  uint8_t cmd[2];
  put16(cmd, state);
  if (!call.send(kStateReq, {cmd})) return call.finish();
  if (call.funrc() == -6) {
    call.fail(44);
  } else if (call.funrc() != 0) {
    trace(session, "setlinestate err %d, aux %ld\n", call.funrc(), static_cast<long>(call.aux()));
    call.fail(1);
  }
  return call.finish();
}

}  // namespace
}  // namespace phapi

using namespace phapi;

extern "C" {

int16_t VAwaitC(int16_t session, int16_t rings, char* numbers) {
  Call call(session, "VAwaitC");
  trace(session, "VAwaitC rings=%d (stop flag=%d)\n", rings, stop_flag());
  if (numbers != nullptr) numbers[0] = '\0';
  std::string text;
  if (call.begin()) {
    uint8_t cmd[8];
    put16(cmd, 3);
    put32(cmd + 2, 0);
    put16(cmd + 6, static_cast<uint16_t>(rings));
    for (;;) {
      bool answered = false;
      if (call.send(kWaitCallReq, {cmd})) {
        static constexpr Outcome kAnswers[] = {{kNoCallYet}, failing(-6, 44)};
        if (call.funrc() == 0) {
          answered = true;
          call_numbers(call, text);
        } else if (!outcome(call, kAnswers, call.funrc())) {
          trace(session, "wait call err %d, aux %ld\n", call.funrc(),
                static_cast<long>(call.aux()));
          call.fail(1);
        }
      }
      if (call.failed() || answered) break;
      if (stop_flag() != 0) {
        call.set_result(3);
        break;
      }
    }
  }
  copy_text(numbers, VA_NUMBERS_SIZE, text.data(), text.size());
  const int16_t result = call.finish();
  trace(session, "    num=%s\n", numbers != nullptr ? numbers : "");
  return result;
}

int16_t VAwaitH(int16_t session) {
  Call call(session, "VAwaitH");
  trace(session, "VAwaitH (stop flag=%d)\n", stop_flag());
  if (!call.begin_keep_errors()) return call.finish();
  uint8_t cmd[8];
  put16(cmd, 1);
  put16(cmd + 2, 3);
  put32(cmd + 4, 0);
  for (;;) {
    clear_errors();
    call.set_result(0);
    bool seen = false;
    if (call.send(kWaitHangReq, {cmd})) {
      static constexpr Outcome kAnswers[] = {{kWaitTimedOut}, failing(-6, 44)};
      if (call.funrc() == 0) {
        seen = true;
      } else if (!outcome(call, kAnswers, call.funrc())) {
        trace(session, "wait hang err %d, aux %ld\n", call.funrc(), static_cast<long>(call.aux()));
        call.fail(1);
      }
    }
    if (!seen && stop_flag() != 0) {
      call.set_result(3);  // srverr and neterr keep a failure's detail
      break;
    }
    if (call.failed() || seen) break;
  }
  return call.finish();
}

int16_t VAwaitHE(int16_t session, uint16_t timeout) {
  Call call(session, "VAwaitHE");
  trace(session, "VAwaitHE timeout=%d\n", timeout);
  if (!call.begin()) return call.finish();
  uint8_t cmd[8];
  put16(cmd, 1);
  put16(cmd + 2, 1);
  put32(cmd + 4, uint32_t{timeout} * 10);
  if (!call.send(kWaitHangExtReq, {cmd})) return call.finish();
  static constexpr Outcome kAnswers[] = {
      {kWaitTimedOut, 3},
      failing(70, 29),
      failing(-1, 48, 0, "wait hang ext not implemented by NIF\n"),
      failing(-6, 44)};
  static constexpr Outcome kStates[] = {{1, 2}, {18, 12}, {31}};
  if (call.funrc() != 0) {
    if (!outcome(call, kAnswers, call.funrc())) {
      trace(session, "wait hang extended err %d, aux %ld\n", call.funrc(),
            static_cast<long>(call.aux()));
      call.fail(1);
    }
  } else if (const uint8_t* rep = call.need(kWaitStateRep, 2, "find NIFD_WSTCHGREP")) {
    if (const uint16_t state = get16(rep); !outcome(call, kStates, state)) {
      call.fail(49, VA_APIERR_FUNRC);
      set_apirc(static_cast<int16_t>(state));
    }
  }
  return call.finish();
}

int16_t VAcall(int16_t session, const char* number) {
  Call call(session, "VAcall");
  trace(session, "VAcall num=%s\n", number);
  if (!call.begin()) return call.finish();
  const std::size_t n = number != nullptr ? strnlen(number, TLDS_MAX_SIZE) : 0;
  if (n == 0) {
    call.fail(12, VA_APIERR_ARG);
    return call.finish();
  }
  std::string cmd(8, '\0');
  auto* c = reinterpret_cast<uint8_t*>(cmd.data());
  put16(c, 100);
  put16(c + 2, 1);
  put16(c + 4, 0);
  put16(c + 6, static_cast<uint16_t>(n));
  cmd.append(number, n);
  if (cmd.size() > TLDS_MAX_SIZE) {
    call.tlds(TLDS_RC_TOO_LONG, "append cmd");
    return call.finish();
  }
  if (!call.send(kMakeCallReq, {{cmd.data(), static_cast<int32_t>(cmd.size())}}))
    return call.finish();
  static constexpr Outcome kAnswers[] = {
      failing(40, 19), failing(43, 1), {44, 18}, {47, 2}, failing(-6, 44)};
  static constexpr Outcome kOutcomes[] = {{1},    {10},   {8, 22}, {9, 22}, {2, 13},      {3, 9},
                                          {4, 6}, {5, 7}, {6, 8},  {7, 2},  failing(0, 1)};
  if (call.funrc() != 0) {
    if (!outcome(call, kAnswers, call.funrc())) call.unexpected("make call");
  } else if (const uint8_t* rep = call.need(kMakeCallRep, 2, "find NIFD_MKCALLREP")) {
    const uint16_t code = get16(rep);
    if (!outcome(call, kOutcomes, code)) {
      call.fail(49, VA_APIERR_FUNRC);
      set_apirc(static_cast<int16_t>(code));
    } else if (code == 1 || code == 10 || code == 8 || code == 9) {
      // The answer kind rides along in apierr.
      set_apierr(static_cast<int16_t>(code));
    }
  }
  return call.finish();
}

int16_t VAhang(int16_t session) {
  trace(session, "VAhang\n");
  const int16_t result = set_line_state(session, 4);
  trace_exit(session, "VAhang", result);
  return result;
}

int16_t VAhook(int16_t session, int16_t state) {
  trace(session, "VAhook state=%d\n", state);
  int16_t result = -2;
  if (session_check(session) != nullptr) {
    switch (state & 0xFF) {
      case 0:
        result = set_line_state(session, 2);
        break;
      case 1:
        result = set_line_state(session, 8);
        break;
      default:
        result = -1;
        set_srverr(12);
        set_apierr(VA_APIERR_ARG);
        set_apirc(0);
        break;
    }
  }
  trace_exit(session, "VAhook", result);
  return result;
}

}  // extern "C"
