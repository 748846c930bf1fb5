// What the trunk board's sub-servers share (acushare.h).
#include "acushare.h"

#include <cctype>
#include <cstdarg>
#include <ctime>

#include "acuapi.h"
#include "acuifc.h"
#include "phsubr.h"
#include "subframe.h"
#include "voxlib.h"
#include "vsbase/fd.h"

namespace acushare {

using subframe::tr;
using subframe::trv;

int net_stream(int kind, int local) {
  if (kind == 5) return local >= 0 && local <= 3 ? 32 + local : -1;
  return local == 0 || local == 1 ? 16 + 2 * local : -1;
}

int port_place(const uint8_t* info, int result, int port) {
  return result == 0 ? acu_get32(info, ACU_SYSINFO_LOCAL) : port;
}

int16_t error_class(PIB* pib, int32_t result) {
  struct Map {
    int32_t result;
    int16_t cls;
    const char* text;
  };
  static const Map kMap[] = {
      {-2, 6, "Aculab Invalid Handle error"},
      {-3, 4, "Aculab Invalid or Unexpected command error"},
      {-4, 4, "Aculab Invalid Network outlet number error"},
      {-5, 4, "Aculab Inconsistent call parameters error"},
      {-6, 7, "Aculab Function Timeout error"},
      {-7, 4, "Aculab No call in progress error"},
      {-8, 4, "Aculab Timeslot barred from use error"},
      {-9, 4, "Aculab Timeslot busy or unavailable error"},
      {-10, 1, "Aculab command failed error"},
      {-11, 4, "Aculab Invalid or unsupported octet error"},
      {-12, 4, "Aculab Data buffer resources exhausted error"},
      {-14, 4, "Aculab card firmware not loaded error"},
      {-200, 4, "Aculab Invalid switch request error"},
      {-202, 5, "Aculab switch device error"},
      {-210, 4, "Aculab invalid stream error"},
      {-211, 4, "Aculab invalid timeslot error"},
      {-213, 4, "Aculab invalid clock parameter error"},
      {-218, 4, "Aculab invalid parameter error"},
  };
  for (const Map& m : kMap) {
    if (m.result == result) {
      tr(pib, m.text, result);
      return m.cls;
    }
  }
  tr(pib, "Unrecognised Aculab error", result);
  return 5;
}

const char* state_name(uint32_t state) {
  switch (state) {
    case 0:
      return "ACUL_CS_IDLE";
    case 1:
      return "ACUL_CS_WAIT_FOR_INCOMING";
    case 2:
      return "ACUL_CS_INCOMING_CALL_DET";
    case 4:
      return "ACUL_CS_CALL_CONNECTED";
    case 8:
      return "ACUL_CS_WAIT_FOR_OUTGOING";
    case 16:
      return "ACUL_CS_OUTGOING_RINGING";
    case 128:
      return "ACUL_CS_EMERGENCY_CONNECT";
    case 256:
      return "ACUL_CS_TEST_CONNECT";
    case 1024:
      return "ACUL_CS_REMOTE_DISCONNECT";
    case 2048:
      return "ACUL_CS_WAIT_FOR_ACCEPT";
    case 0x4000:
      return "EV_NOTIFY";
    case 0x10000:
      return "ACUL_CS_HOLD";
    case 0x20000:
      return "ACUL_CS_HOLD_REJECT";
    case 0x40000:
      return "ACUL_CS_TRANSFER_REJECT";
    case 0x1000000:
      return "ACUL_CS_DPNS_TRANSIT";
    case 0x2000000:
      return "ACUL_CS_DPNS_IN_TRANSIT";
    case 0x4000000:
      return "ACUL_CS_DPNS_HOLDING";
    case 0x4000020:
      return "ACUL_CS_DPNS_HOLDING & DETAILS";
    case 0x8000000:
      return "ACUL_CS_DPNS_HELD";
    case 0x10000000:
      return "ACUL_CS_DPNS_CONFERENCE";
    case 0x20000000:
      return "ACUL_CS_DPNS_INTRUDING";
    case 0x40000000:
      return "EV_DPNS_IN_TRANSIT";
    default:
      return "Unknown state";
  }
}

const char* cause_name(int32_t cause) {
  static const char* const kNames[] = {"NORMAL",
                                       "NUMBER_BUSY",
                                       "NO_ANSWER",
                                       "NUMBER_UNOBTAINABLE",
                                       "NUMBER_CHANGED",
                                       "OUT_OF_ORDER",
                                       "INCOMING_CALLS_BARRED",
                                       "CALL_REJECTED",
                                       "CALL_FAILED"};
  return cause >= 0 && cause <= 8 ? kNames[cause] : "unknown";
}

int event(int32_t handle, int32_t timeout, uint32_t* state, int32_t* who, int32_t* waited) {
  uint8_t b[ACU_EVENT_SIZE] = {};
  acu_put32(b, ACU_EVENT_HANDLE, handle);
  acu_put32(b, ACU_EVENT_TIMEOUT, timeout);
  const int rc = call_event(b);
  *state = static_cast<uint32_t>(acu_get32(b, ACU_EVENT_STATE));
  *who = acu_get32(b, ACU_EVENT_HANDLE);
  *waited = acu_get32(b, ACU_EVENT_TIMEOUT);
  return rc;
}

int16_t call_state(PIB* pib, int32_t handle, int32_t* last, int32_t* timeout, uint32_t* state,
                   ErrorMap map) {
  trv(pib, "About to call Aculab function call_event, timeout (mS)", *timeout);
  trv(pib, "handle", handle);
  uint32_t s = 0;
  int32_t who = 0, waited = 0;
  const int rc = event(handle, *timeout, &s, &who, &waited);
  if (rc != 0) {
    const int16_t cls = map(pib, rc);
    ts_loginterr(pib, 1, "Aculab error =%d, %s in %s", rc, "call_event", "GetAculCS");
    tr(pib, "call_event() error", rc);
    return cls;
  }
  if (who != 0) {
    tr(pib, state_name(s), static_cast<int>(s));
    // The dump reads the last state from the host's thread.
    if (s != EV_NOTIFY) __atomic_store_n(last, static_cast<int32_t>(s), __ATOMIC_RELAXED);
    trv(pib, "Time waited for call state change (mS)", waited);
    if (waited == *timeout) *timeout = 0;
  }
  *state = static_cast<uint32_t>(*last);
  return 0;
}

int16_t disconnect(PIB* pib, int32_t handle, ErrorMap map, StateFn poll) {
  constexpr int kTries = 5, kPolls = 10;
  int16_t result = 0;
  bool idle = false;
  for (int attempt = 1; attempt <= kTries && !idle; ++attempt) {
    if (attempt > 1) tr(pib, "no idle after discon retry ", attempt);
    tr(pib, "Call Aculab call_disconnect, handle", handle);
    uint8_t b[ACU_CAUSE_SIZE] = {};
    acu_put32(b, ACU_CAUSE_HANDLE, handle);
    traceacucall(pib, "call_disconnect", b, sizeof b);
    const int rc = call_disconnect(b);
    traceacuret(pib, "call_disconnect", b, sizeof b, rc);
    if (rc != 0) {
      result = map(pib, rc);
      tr(pib, "call_disconnect() error", rc);
      ts_loginterr(pib, 1, "Aculab error =%d, %s in %s", rc, "call_disconnect", "SetHookState");
      continue;
    }
    for (int n = 0; n < kPolls; ++n) {
      int32_t to = n == 0 ? 0 : 1000;
      uint32_t state = 0;
      const int16_t prc = poll(pib, &to, &state);
      if (prc != 0) {
        result = prc;
        break;
      }
      if (state == ACUL_CS_IDLE) {
        idle = true;
        break;
      }
    }
  }
  if (!idle) ts_loginterr(pib, 1, "set on-hook disconnect idle error");
  return result;
}

int16_t release(PIB* pib, int32_t handle, const char* fail_trace, ErrorMap map) {
  tr(pib, "Call Aculab call_release to relinquish call handle, handle", handle);
  uint8_t b[ACU_CAUSE_SIZE] = {};
  acu_put32(b, ACU_CAUSE_HANDLE, handle);
  traceacucall(pib, "call_release", b, sizeof b);
  const int rc = call_release(b);
  traceacuret(pib, "call_release", b, sizeof b, rc);
  if (rc == 0) return 0;
  const int16_t result = map(pib, rc);
  tr(pib, fail_trace, rc);
  ts_loginterr(pib, 1, "SetHookState call_release error %d", rc);
  return result;
}

Hang hang_state(PIB* pib, uint32_t state, bool holding_up, const char* both_transit_text) {
  switch (state) {
    case ACUL_CS_IDLE:
      return Hang::kIdle;
    case ACUL_CS_WAIT_FOR_INCOMING:
    case ACUL_CS_INCOMING_CALL_DET:
      tr(pib, "Incoming call, do nothing");
      return Hang::kGone;
    case ACUL_CS_REMOTE_DISCONNECT:
      tr(pib, "Far end disconnect found");
      return Hang::kGone;
    case ACUL_CS_CALL_CONNECTED:
      tr(pib, "Call connected, timeout");
      return Hang::kUp;
    case ACUL_CS_WAIT_FOR_OUTGOING:
      tr(pib, "Call being set up, timeout");
      return Hang::kUp;
    case ACUL_CS_OUTGOING_RINGING:
      tr(pib, "Call ringing, timeout");
      return Hang::kUp;
    case ACUL_CS_DPNS_TRANSIT:
    case EV_DPNS_IN_TRANSIT:
      tr(pib, "Transit, timeout");
      return Hang::kUp;
    case ACUL_CS_DPNS_TRANSIT | ACUL_CS_DPNS_IN_TRANSIT:
      tr(pib, both_transit_text);
      return Hang::kUp;
    case ACUL_CS_DPNS_HOLDING:
    case ACUL_CS_DPNS_HOLDING | 0x20:
      if (holding_up) {
        tr(pib, state == ACUL_CS_DPNS_HOLDING ? "Call holding, timeout"
                                              : "Call holding & details, timeout");
        return Hang::kUp;
      }
      [[fallthrough]];
    default:
      ts_loginterr(pib, 1, "Unknown call state (%d) - module %s\n", static_cast<int>(state),
                   "WaitForHang");
      tr(pib, "Unknown state WaitForHang()");
      return Hang::kGone;
  }
}

const char* connection(long conntype, bool* machine) {
  *machine = false;
  switch (conntype) {
    case CON_CAD:
      return "Answered (CAD)";
    case CON_LPC:
      return "Answered (LC)";
    case CON_PVD:
      return "Answered (PVD)";
    case CON_PAMD:
      *machine = true;
      return "Answer m/c (PAMD)";
    default:
      return "Answered";
  }
}

void init_prologue(PIB* pib, const char* name, uint16_t first, uint16_t count,
                   const char* statement) {
  subframe::trace_init(pib, name, first, count);
  subframe::trace_statement(pib, statement);
}

bool has_keyword(const char* statement, const char* keyword) {
  if (statement == nullptr) return false;
  std::string s = statement;
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s.find(keyword) != std::string::npos;
}

int16_t read_cause(PIB* pib, int32_t handle, const char* who, int32_t* cause, ErrorMap map) {
  uint8_t b[ACU_CAUSE_SIZE] = {};
  acu_put32(b, ACU_CAUSE_HANDLE, handle);
  traceacucall(pib, "call_getcause", b, sizeof b);
  const int rc = call_getcause(b);
  traceacuret(pib, "call_getcause", b, sizeof b, rc);
  if (rc != 0) {
    const int16_t cls = map(pib, rc);
    ts_loginterr(pib, 1, "Aculab error =%d, %s in %s", rc, "call_getcause", who);
    tr(pib, "call_getcause() error", rc);
    return cls;
  }
  *cause = acu_get32(b, ACU_CAUSE_CAUSE);
  tr(pib, "cause", *cause);
  return 0;
}

void log_write(FILE* log, const char* text) { vsbase::write_locked(log, text); }

void LogLine::add(const char* format, ...) {
  if (!on()) return;
  char part[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(part, sizeof part, format, ap);
  va_end(ap);
  text_ += part;
}

void LogLine::stamp(char mark) {
  if (!on()) return;
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  if (mark != 0)
    add("%c%02d:%02d:%02d", mark, t.tm_hour, t.tm_min, t.tm_sec);
  else
    add(" %02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
}

void LogLine::cpa_trailer(int chan, bool standard, const char* text) {
  if (!on()) return;
  auto u = [](long v) { return static_cast<unsigned>(v); };
  add(" %s %s\n", standard ? "StdCPA" : "EnhCPA", text);
  add("    [TT=%5u FO=%5u F1=%5u SH=%5u SL=%5u LL=%5u AS=%5u\n", u(ATDX_TERMMSK(chan)),
      u(ATDX_FRQOUT(chan)), u(ATDX_FRQHZ(chan)), u(ATDX_SIZEHI(chan)), u(ATDX_SHORTLOW(chan)),
      u(ATDX_LONGLOW(chan)), u(ATDX_ANSRSIZ(chan)));
  add("     CT=%5u DF=%5u D1=%5u F2=%5u D2=%5u F3=%5u D3=%5u\n", u(ATDX_CONNTYPE(chan)),
      u(ATDX_DTNFAIL(chan)), u(ATDX_FRQDUR(chan)), u(ATDX_FRQHZ2(chan)), u(ATDX_FRQDUR2(chan)),
      u(ATDX_FRQHZ3(chan)), u(ATDX_FRQDUR3(chan)));
  add("     ER=%5u ST=%5u ID=%5u]", u(ATDX_CPERROR(chan)), u(ATDX_CPTERM(chan)),
      u(ATDX_CRTNID(chan)));
}

void LogLine::write() {
  if (!on()) return;
  text_ += "\n";
  log_write(log_, text_.c_str());
}

subsrv::Loop instance_loop(const char* title, uint16_t* trace_changes) {
  subsrv::Loop l;
  l.title = title;
  l.waiting = 300;
  l.marks = {.wait = 1, .got = 2, .handler = 900, .after = 901, .after_message = 901};
  l.signals.board = true;
  l.signals.trace_changes = trace_changes;
  l.signals.test_roles = -1;
  l.trace_next = true;
  l.ended = 301;
  return l;
}

}  // namespace acushare
