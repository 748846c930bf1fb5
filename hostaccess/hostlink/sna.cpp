// The SNA side of an LUA session: the RUI session's start and end, the
// reader thread that handles every request and response from the host,
// the session-control requests, send/receive and bracket state, the
// responses and LUSTAT the LU sends, and outbound data in chains.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "lu2.h"
#include "vsbase/testclock.h"

namespace hostlink {
namespace {

constexpr std::uint8_t kRsp = 0x80, kNeg = 0x10, kBci = 0x02, kEci = 0x01, kSdi = 0x04;
constexpr std::uint8_t kBbi = 0x80, kEbi = 0x40, kCdi = 0x20;
constexpr std::int32_t kMaxChain = kBufferSize;

void pause_ms(std::int32_t ms) {
  cs_thread_sleep(static_cast<std::uint32_t>(vsbase::scaled_ms(ms)));
}

// The session whose reader runs on this thread.
thread_local const Session* t_reader_of = nullptr;

void clear_verb(LUA_VERB& v, const Session& ss, std::uint16_t opcode) {
  v = LUA_VERB{};
  v.verb_code = LUA_VERB_RUI;
  v.verb_length = LUA_VERB_LENGTH;
  v.opcode = opcode;
  std::memset(v.lu_name, ' ', sizeof v.lu_name);
  std::memcpy(v.lu_name, ss.Name, std::min<std::size_t>(std::strlen(ss.Name), 8));
}

// One verb: the RUI entry, then the wait when it finishes later.
void call_rui(Session& ss, LUA_VERB& v, CS_HANDLE event) {
  v.post_handle = event;
  if (event != 0) cs_eventsem_reset(event);
  reinterpret_cast<LUA_RUI_FN>(ss.server->rui)(&v);
  // A verb that finishes later is written by the interface's thread.
  if ((__atomic_load_n(&v.flags2, __ATOMIC_ACQUIRE) & LUA_ASYNC) != 0 && event != 0)
    cs_eventsem_wait(event, -1);
}

bool lu_flow(std::uint8_t flags) { return (flags & (LUA_FLOW_LU_NORM | LUA_FLOW_LU_EXP)) != 0; }

const char* flow_text(std::uint8_t flags) {
  if ((flags & LUA_FLOW_SSCP_EXP) != 0) return "SSCP-EXP";
  if ((flags & LUA_FLOW_SSCP_NORM) != 0) return "SSCP-NORM";
  if ((flags & LUA_FLOW_LU_EXP) != 0) return "LU-EXP";
  if ((flags & LUA_FLOW_LU_NORM) != 0) return "LU-NORM";
  return "?";
}

// ---- send/receive modes ----

void inbound_modes(Session& ss, const LUA_VERB& v) {
  const bool rsp = (v.rh[0] & kRsp) != 0;
  const bool sscp = (v.flags2 & (LUA_FLOW_SSCP_NORM | LUA_FLOW_SSCP_EXP)) != 0;
  const bool trace = detail(ss, kSnaFlow);
  if (trace) session_trace(ss, sscp ? "FlowIn=SSCP" : "FlowIn=LU");
  if (sscp) {
    if (ss.eModeSS == 0 && rsp)
      ss.eModeSS = (v.rh[1] & kNeg) != 0 ? 1 : 2;
    else if (ss.eModeSS == 0 && trace)
      session_trace(ss, "???? Received REQUEST in send on SS");
    else if (ss.eModeSS == 2 && rsp && trace)
      session_trace(ss, "???? Received RESPONSE in contention on SS");
    else if (ss.eModeSS == 2 && !rsp)
      ss.eModeSS = 1;
    else if (ss.eModeSS != 1 && ss.eModeSS != 0 && ss.eModeSS != 2 && trace)
      session_trace(ss, "???? eModeSS");
    return;
  }
  const std::int32_t before = ss.eModeLU;
  if (ss.eModeLU == 0) {
    if (!rsp && v.message_type != LUA_MT_SIGNAL && trace)
      session_trace(ss, "???? Received REQUEST in send on LU");
  } else if (ss.eModeLU == 1) {
    if ((v.rh[2] & kEbi) != 0)
      ss.eModeLU = 2;
    else if ((v.rh[2] & kCdi) != 0)
      ss.eModeLU = 0;
  } else if (ss.eModeLU == 2) {
    if (rsp && trace) session_trace(ss, "???? Received RESPONSE in contention on LU");
    if (!rsp) ss.eModeLU = 1;
  } else if (trace) {
    session_trace(ss, "???? eModeLU");
  }
  if (ss.eModeLU != before && trace) session_trace(ss, "eModeLU=%d", ss.eModeLU);
}

// `after`: the second pass, once the write is done.
void outbound_modes(Session& ss, const LUA_VERB& v, bool after) {
  if ((v.rh[0] & 0x60) == 0x40) return;
  const bool rsp = (v.rh[0] & kRsp) != 0;
  const bool trace = detail(ss, kSnaFlow);
  if (!lu_flow(v.flags1)) {
    if (trace) session_trace(ss, "Sending to SS");
    if (ss.eModeSS == 1 && rsp)
      ss.eModeSS = 2;
    else if (ss.eModeSS == 2 && !rsp)
      ss.eModeSS = 0;
    else if (ss.eModeSS != 0 && ss.eModeSS != 1 && ss.eModeSS != 2 && trace)
      session_trace(ss, "???? eModeSS");
    return;
  }
  if (trace && !after) session_trace(ss, "Sending to LU in mode=%d", ss.eModeLU);
  if (ss.eModeLU == 0) {
    if ((v.rh[2] & kCdi) != 0) ss.eModeLU = 1;
  } else if (ss.eModeLU == 1) {
    if (!rsp && trace) session_trace(ss, "Sending REQUEST in receive on LU");
  } else if (ss.eModeLU == 2) {
    if (!rsp) {
      ss.eModeLU = 0;
      if (!after && ss.BrkUse == 1 && (v.rh[2] & kBbi) != 0) ss.BrkState = 1;
      if ((v.rh[2] & kCdi) != 0 && after) ss.eModeLU = 1;
    }
  } else if (trace) {
    session_trace(ss, "???? eModeLU");
  }
  if (trace)
    session_trace(ss,
                  after ? "After SEND Mode in LU is now=%d" : "Before SEND Mode in LU is now=%d",
                  ss.eModeLU);
}

// ---- writing ----

void lost(Session& ss, const char* what, const LUA_VERB& v) {
  char text[128];
  std::snprintf(text, sizeof text, "RUI %s Failed. Prim=%4.4X Sec=%8.8X", what, v.prim_rc,
                v.sec_rc);
  Server& s = *ss.server;
  log_session_msg(s, ss, 3429, text);
}

void report_failure(Session& ss) {
  ss.ChangeReason = kFailed;
  report_status_change(*ss.server, ss);
}

std::int32_t sna_write(Session& ss, LUA_VERB& v) {
  v.verb_length = LUA_VERB_LENGTH;
  v.opcode = LUA_OPCODE_RUI_WRITE;
  std::memset(v.lu_name, ' ', sizeof v.lu_name);
  std::memcpy(v.lu_name, ss.Name, std::min<std::size_t>(std::strlen(ss.Name), 8));
  if (detail(ss, kSnaFlow))
    session_dump(ss, "RUI WRITE TH, RH, flags", v.th, 12);  // never the data: typed text
  SnaLock lock(ss);
  outbound_modes(ss, v, false);
  call_rui(ss, v, ss.WriteEvent);
  const bool ok = v.prim_rc == LUA_OK;
  if (ok && detail(ss, kSnaFlow))
    session_trace(ss,
                  "RUI WRITE (%d bytes) Completed. RR=%d Flow=%s eModeSS=%d eModeLU=%d BBI=%d "
                  "EBI=%d BCI=%d ECI=%d CDI=%d",
                  v.data_length, (v.rh[0] & kRsp) != 0, flow_text(v.flags1), ss.eModeSS, ss.eModeLU,
                  (v.rh[2] & kBbi) != 0, (v.rh[2] & kEbi) != 0, (v.rh[0] & kBci) != 0,
                  (v.rh[0] & kEci) != 0, (v.rh[2] & kCdi) != 0);
  outbound_modes(ss, v, true);
  if (ok) return 0;
  if (v.prim_rc == LUA_PRIM_PARM_CHECK && v.sec_rc == LUA_SEC_NO_SESSION && ss.RuiActive == 0)
    return 1;
  session_trace(ss,
                "RUI WRITE Failed. Prim=%4.4X Sec=%8.8X RR=%d Flow=%s BrkUse=%d BrkState=%d "
                "eModeSS=%d eModeLU=%d",
                v.prim_rc, v.sec_rc, (v.rh[0] & kRsp) != 0, flow_text(v.flags1), ss.BrkUse,
                ss.BrkState, ss.eModeSS, ss.eModeLU);
  session_trace(ss, "TH=%2.2X%2.2X%2.2X%2.2X%2.2X RH=%2.2X%2.2X%2.2X", v.th[0], v.th[1], v.th[2],
                v.th[3], v.th[4], v.rh[0], v.rh[1], v.rh[2]);
  lost(ss, "WRITE", v);
  rui_term(*ss.server, ss, false);
  report_failure(ss);
  return 1;
}

std::int32_t send_response(Session& ss, const LUA_VERB& req, bool positive,
                           const std::uint8_t* sense) {
  const bool definite = (req.rh[1] & 0x80) != 0 && (req.rh[1] & kNeg) == 0;
  const bool exception = (req.rh[1] & 0x80) != 0 && (req.rh[1] & kNeg) != 0;
  std::int32_t result = 0;
  if (definite || (exception && !positive)) {
    LUA_VERB r;
    clear_verb(r, ss, LUA_OPCODE_RUI_WRITE);
    std::uint8_t data[4] = {};
    r.rh[0] = kRsp;
    r.rh[1] = positive ? 0 : kNeg;
    std::memcpy(r.th, req.th, sizeof r.th);
    r.flags1 = req.flags2 & 0x0F;
    if (!positive) {
      std::memcpy(data, sense, 4);
      r.data_ptr = data;
      r.data_length = 4;
    }
    result = sna_write(ss, r);
  }
  if (ss.SignalPending == 1 && ss.eModeLU == 0) {
    ss.SignalPending = 0;
    LUA_VERB d;
    clear_verb(d, ss, LUA_OPCODE_RUI_WRITE);
    d.rh[0] = kBci | kEci;
    d.rh[2] = kCdi;
    d.rh[1] = ss.Response == 1 ? 0x90 : (ss.Response >= 2 ? 0x80 : 0);
    std::memcpy(d.th, req.th, sizeof d.th);
    d.flags1 = LUA_FLOW_LU_NORM;
    result = sna_write(ss, d);
  }
  return result;
}

// ---- BIND ----

struct BindCheck {
  std::int32_t offset;
  const char* trace;
  std::int32_t message;
};

std::int32_t max_ru(std::uint8_t b) { return (b >> 4) << (b & 0x0F); }

std::int32_t bind(Session& ss, const LUA_VERB& v, const std::uint8_t* b, std::int32_t length) {
  auto at = [&](std::int32_t i) -> std::uint8_t { return i < length ? b[i] : 0; };
  ss.DataTraffic = 0;
  ss.Bind = 1;
  ss.SessionOwner = 1;
  ss.MaxRu = max_ru(at(10));
  ss.DR = at(20);
  ss.DC = at(21);
  ss.AR = at(22);
  ss.AC = at(23);
  ss.U = at(24);
  std::uint8_t sense[4] = {};
  const std::int32_t refused = bind_verification(ss, b, length, sense);
  if ((at(6) & 0x20) != 0) {
    ss.BrkUse = 1;
    ss.BrkState = ss.BrkResetState = 0;
  } else if ((at(4) & 0x01) != 0 || (at(5) & 0x01) != 0) {
    ss.BrkUse = 1;
    ss.BrkState = ss.BrkResetState = 1;
  } else {
    ss.BrkUse = 0;
  }
  const std::uint8_t resp = at(5) & 0x30;
  ss.Response = resp == 0x10 ? 1 : resp == 0x20 ? 2 : resp == 0x30 ? 3 : 0;
  if (detail(ss, kSnaFlow)) session_trace(ss, "Resp=%2.2X, Response=%d", resp, ss.Response);
  ateupdst(ss);
  return send_response(ss, v, refused == 0, sense);
}

void trace_bind(Session& ss, const std::uint8_t* b, std::int32_t length) {
  if (!detail(ss, kSnaFlow)) return;
  auto at = [&](std::int32_t i) -> std::uint8_t { return i < length ? b[i] : 0; };
  session_trace(ss, "MsgType=BIND, Query=%x MaxRu=%d DR=%d DC=%d AR=%d AC=%d U=%X", at(14),
                max_ru(at(10)), at(20), at(21), at(22), at(23), at(24));
  std::string hex = "Full bind data=";
  char two[3];
  for (std::int32_t i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%2.2X", b[i]);
    hex += two;
  }
  session_trace(ss, "%s", hex.c_str());
}

// ---- requests ----

std::int32_t bid(Session& ss, const LUA_VERB& v) {
  if ((v.rh[1] & 0x80) == 0) return 0;
  if (ss.BrkState == 1) {
    const std::uint8_t sense[4] = {0x08, 0x13, 0x00, 0x00};
    return send_response(ss, v, false, sense);
  }
  ss.KeyboardLock = 1;
  if (detail(ss, kKeyboard)) session_trace(ss, "Keyboard LOCKED in ProcessData");
  ateupdst(ss);
  return send_response(ss, v, true, nullptr);
}

void post_refresh(Session& ss) {
  if (ss.RefreshEvent != 0) cs_eventsem_post(ss.RefreshEvent);
}

void trace_read(Session& ss, const LUA_VERB& v, std::int32_t stored) {
  if (!detail(ss, kSnaFlow)) return;
  if ((v.rh[0] & kRsp) != 0 && (v.rh[1] & kNeg) != 0) {
    const std::uint8_t* s = v.data_ptr;
    const bool has = stored >= 4;
    session_trace(ss, "RUI READ (%d bytes) Completed. RSP -ve, Sense=<%2.2X %2.2X %2.2X %2.2X>",
                  v.data_length, has ? s[0] : 0, has ? s[1] : 0, has ? s[2] : 0, has ? s[3] : 0);
  } else if ((v.rh[0] & kRsp) != 0) {
    session_trace(ss, "RUI READ (%d bytes) Completed. RSP +ve", v.data_length);
  } else {
    session_trace(
        ss, "RUI READ (%d bytes) Completed. REQ BBI=%d EBI=%d BCI=%d ECI=%d SDI=%d CDI=%d",
        v.data_length, (v.rh[2] & kBbi) != 0, (v.rh[2] & kEbi) != 0, (v.rh[0] & kBci) != 0,
        (v.rh[0] & kEci) != 0, (v.rh[0] & kSdi) != 0, (v.rh[2] & kCdi) != 0);
  }
  // Host screens carry field data: data RUs show TH, RH and length only.
  const bool data = v.message_type == LUA_MT_LU_DATA || v.message_type == LUA_MT_SSCP_DATA;
  if (data || (v.rh[0] & kRsp) != 0)
    session_dump(ss, "TH, RH, flags", v.th, 12);
  else
    session_dump(ss, "RU", v.data_ptr, stored);
}

// The chain being gathered in `RecvBuffer`.
struct Chain {
  std::int32_t offset = 0, length = 0;
  bool reject = false, overflow = false;
};

void brackets(Session& ss, const LUA_VERB& v, Chain& c) {
  if ((v.rh[2] & kBbi) != 0) {
    if (ss.BrkState == 1) {
      if (detail(ss, kSnaFlow)) session_trace(ss, "Reject - Already in brackets");
      c.reject = true;
    }
    ss.BrkState = 1;
  }
  if ((v.rh[2] & kEbi) == 0 || c.reject) return;
  if (ss.BrkUse == 1 && ss.BrkState == 1) {
    if (detail(ss, kKeyboard)) session_trace(ss, "Keyboard UNLOCKED in SnaReader");
    ss.KeyboardLock = 0;
    ss.Clock = 0;
    ss.Aid = kAidNone;
    ateupdst(ss);
  }
  ss.BrkState = 0;
  if (detail(ss, kSnaFlow)) session_trace(ss, "EBI=1 received");
}

// A complete chain: 0, or non-zero when a response could not be written.
std::int32_t end_of_chain(Session& ss, const LUA_VERB& v, const Chain& c) {
  if ((v.rh[0] & kRsp) != 0) {
    if (detail(ss, kSnaFlow))
      session_trace(ss, (v.rh[1] & kNeg) != 0 ? "??????? NEGATIVE response received"
                                              : "POSITIVE response received");
    return 0;
  }
  if (c.overflow) {
    // A chain longer than the buffer is refused whole (RU length error).
    session_trace(ss, "Chain of %d bytes refused: longer than %d", c.length, kMaxChain);
    const std::uint8_t sense[4] = {0x10, 0x02, 0x00, 0x00};
    return send_response(ss, v, false, sense);
  }
  if ((v.rh[0] & kSdi) != 0) {
    std::memcpy(ss.ExrSense, ss.RecvBuffer.data(), 4);
    if (detail(ss, kSnaFlow))
      session_trace(ss, "EXR received: %2.2X %2.2X %2.2X %2.2X", ss.ExrSense[0], ss.ExrSense[1],
                    ss.ExrSense[2], ss.ExrSense[3]);
    return send_response(ss, v, false, ss.ExrSense);
  }
  if (c.reject) {
    const std::uint8_t sense[4] = {0x08, 0x13, 0x00, 0x01};
    return send_response(ss, v, false, sense);
  }
  return process_data(ss, v, c.length);
}

enum class Read { kGo, kQuiet, kFailed };

Read check_read(Session& ss, const LUA_VERB& v) {
  if (v.prim_rc == LUA_OK) return Read::kGo;
  if (v.prim_rc == LUA_PRIM_CANCELLED && v.sec_rc == LUA_SEC_CANCELLED) {
    ss.RuiActive = 0;
    return Read::kQuiet;
  }
  const bool gone = (v.prim_rc == LUA_PRIM_PARM_CHECK && v.sec_rc == LUA_SEC_NO_SESSION) ||
                    (v.prim_rc == LUA_PRIM_STATE_CHECK && v.sec_rc == LUA_SEC_NOT_ACTIVE);
  if (gone && ss.RuiActive == 0) return Read::kQuiet;
  session_trace(ss,
                "RUI READ Failed. Prim=%4.4X Sec=%8.8X BrkUse=%d BrkState=%d eModeSS=%d "
                "eModeLU=%d",
                v.prim_rc, v.sec_rc, ss.BrkUse, ss.BrkState, ss.eModeSS, ss.eModeLU);
  lost(ss, "READ", v);
  return Read::kFailed;
}

// One RU into the chain: false when the reader ends.
bool read_one(Session& ss, CS_HANDLE event, Chain& c, bool* failed) {
  LUA_VERB v;
  clear_verb(v, ss, LUA_OPCODE_RUI_READ);
  v.flags1 = 0x0F;
  const std::int32_t room = std::max<std::int32_t>(kMaxChain - c.offset, 0);
  v.max_length = static_cast<std::uint16_t>(room);
  v.data_ptr = ss.RecvBuffer.data() + std::min(c.offset, kMaxChain);
  pause_ms(100);
  call_rui(ss, v, event);
  SnaLock lock(ss);
  const Read r = check_read(ss, v);
  if (r != Read::kGo) {
    *failed = r == Read::kFailed;
    return false;
  }
  const std::int32_t stored = std::min<std::int32_t>(v.data_length, room);
  trace_read(ss, v, stored);
  if ((v.rh[0] & kBci) != 0) c = Chain{c.offset, 0, false, false};
  c.length += v.data_length;
  c.overflow = c.overflow || v.data_length > room;
  c.offset = (v.rh[0] & kEci) != 0 ? 0 : c.offset + stored;
  brackets(ss, v, c);
  inbound_modes(ss, v);
  if ((v.rh[0] & kEci) == 0) return true;
  const Chain done = c;
  c = Chain{};
  if (end_of_chain(ss, v, done) == 0) return true;
  *failed = true;
  return false;
}

void sna_reader(Session* sp) {
  Session& ss = *sp;
  t_reader_of = sp;
  std::optional<FlowTrace> f(std::in_place, ss.server, sp, "SnaReader");
  {
    SnaLock lock(ss);
    ss.SessionOwner = ss.eModeLU = ss.eModeSS = 2;
    ss.BrkUse = ss.BrkState = ss.Bind = ss.DataTraffic = 0;
  }
  CS_HANDLE event = 0;
  if (cs_eventsem_create(&event, "VS_RUI_READ", static_cast<std::uint32_t>(ss.ID),
                         CS_EVENT_RESET) != CS_RC_OK) {
    ss.ReaderEnded = 1;
    return;
  }
  Chain c;
  bool failed = false;
  while (read_one(ss, event, c, &failed)) {
  }
  cs_eventsem_destroy(event);
  f.reset();
  ss.ReaderEnded = 1;
  if (!failed) return;
  rui_term(*ss.server, ss);
  SnaLock lock(ss);
  report_failure(ss);
}

std::int32_t ru_limit(const Session& ss) { return ss.MaxRu <= 0 ? kMaxChain : ss.MaxRu; }

std::uint16_t write_lu(Session& ss) {
  LUA_VERB& v = ss.WriteVerb;
  v.flags1 = LUA_FLOW_LU_NORM;
  if (ss.Response >= 1 && ss.Response <= 3) v.rh[1] = 0x90;
  if (ss.BrkUse == 1 && ss.BrkState == 0) {
    ss.BrkState = 1;
    v.rh[2] |= kBbi;
    if (detail(ss, kSnaFlow)) session_trace(ss, "Beginning a bracket");
  }
  ++v.th[4];
  if (detail(ss, kSnaFlow)) session_trace(ss, "Writing %d bytes to SNA-LU", ss.SendLength);
  v.rh[0] |= kBci;
  if (ss.SendLength == 0) {
    session_trace(ss, "??? Attempt to send %d bytes ??? \n", ss.SendLength);
    return 0;
  }
  std::int32_t result = 0;
  for (std::int32_t at = 0; at < ss.SendLength;) {
    const std::int32_t n = std::min<std::int32_t>(ru_limit(ss), ss.SendLength - at);
    v.data_ptr = ss.SendBuffer.data() + at;
    v.data_length = static_cast<std::uint16_t>(n);
    at += n;
    if (at == ss.SendLength) {
      v.rh[0] |= kEci;
      v.rh[2] |= kCdi;
      v.rh[1] = ss.Response == 1   ? 0x90
                : ss.Response >= 2 ? 0x80
                                   : static_cast<std::uint8_t>(v.rh[1] & ~0x90);
      if (detail(ss, kSnaFlow)) session_trace(ss, "Changing direction");
    }
    result = sna_write(ss, v);
    v.rh[0] &= static_cast<std::uint8_t>(~kBci);
    v.rh[2] &= static_cast<std::uint8_t>(~kBbi);
  }
  return static_cast<std::uint16_t>(result);
}

}  // namespace

std::uint16_t atewrds(Session& ss) {
  SnaLock lock(ss);
  LUA_VERB& v = ss.WriteVerb;
  const std::uint8_t th[6] = {v.th[0], v.th[1], v.th[2], v.th[3], v.th[4], v.th[5]};
  clear_verb(v, ss, LUA_OPCODE_RUI_WRITE);
  std::memcpy(v.th, th, sizeof th);
  if (detail(ss, kSnaFlow))
    session_trace(ss, "Bind=%d DataTraffic=%d BracketState=%d", ss.Bind, ss.DataTraffic,
                  ss.BrkState);
  if (ss.SessionOwner == 1 && ss.DataTraffic == 1) return write_lu(ss);
  if (ss.SessionOwner == 2) {
    if (detail(ss, kSnaFlow)) session_trace(ss, "Writing %d bytes to SNA-SSCP", ss.SendLength);
    ++v.th[4];
    v.flags1 = LUA_FLOW_SSCP_NORM;
    v.rh[1] = 0x80;
    v.rh[0] = kBci | kEci;
    v.data_ptr = ss.SendBuffer.data();
    v.data_length = ss.SendLength;
    return static_cast<std::uint16_t>(sna_write(ss, v));
  }
  ss.MinusFunction = 1;
  ateupdst(ss);
  return 0;
}

std::int32_t send_lu_stat(Session& ss) {
  LUA_VERB v;
  clear_verb(v, ss, LUA_OPCODE_RUI_WRITE);
  std::uint8_t data[5] = {0x04, 0x08, 0x2B, 0x00, 0x00};
  v.flags1 = LUA_FLOW_LU_NORM;
  v.rh[0] = 0x4B;
  v.rh[1] = 0x90;
  v.data_ptr = data;
  v.data_length = sizeof data;
  return sna_write(ss, v);
}

std::int32_t bind_verification(Session& ss, const std::uint8_t* b, std::int32_t length,
                               std::uint8_t* sense) {
  auto at = [&](std::int32_t i) -> std::uint8_t { return i < length ? b[i] : 0; };
  const bool lu2 = at(14) == 0x02;
  const bool fm3 = lu2 && at(2) == 0x03;
  const bool crypto = (at(25) == 1 || at(25) == 3) && (at(26) == 0x19 || at(26) == 0x39);
  const std::int32_t u = at(24);
  auto bad_size = [&](std::int32_t r, std::int32_t c) {
    return r == 0 || c == 0 || r > kMaxRows || c > kMaxColumns || r * c > kScreenCells;
  };
  const bool sized = u == 0x7E || u == 0x7F;
  struct Row {
    bool fails;
    BindCheck check;
  } rows[] = {
      {at(15) != 0, {15, "???? LU has extended attributes - not supported", 3422}},
      {(at(4) & 0x0A) != 0, {4, "???? LU has compression - not supported", 3430}},
      {max_ru(at(10)) > 8192, {10, "???? LU has secondary max RU too large", 3430}},
      {max_ru(at(11)) > 8192, {11, "???? LU has primary max RU too large", 3430}},
      {(at(7) & 0x10) != 0, {7, "???? First speaker not secondary", 3430}},
      {(at(6) & 0x08) != 0, {6, "???? Alternate code set cannot be used", 3430}},
      {crypto, {25, "???? Cryptography/compression not allowed", 3430}},
      {at(1) != 0x01, {1, "???? Wrong format type", 3430}},
      {!lu2, {14, "???? Not LU type 2. Offset 14", 3430}},
      {lu2 && !fm3, {2, "???? FM profile 3 not supported", 3430}},
      {fm3 && at(3) != 0x03, {3, "???? TS profile 3 not supported", 3430}},
      // The screen must fit the presentation space.
      {sized && bad_size(at(20), at(21)), {20, "???? Default screen size not supported", 3430}},
      {u == 0x7F && bad_size(at(22), at(23)),
       {22, "???? Alternate screen size not supported", 3430}},
  };
  std::int32_t refused = 0;
  for (const Row& r : rows) {
    if (!r.fails) continue;
    if (r.check.offset == 14)
      session_trace(ss, "%s = <%2.2X>", r.check.trace, at(14));
    else
      session_trace(ss, "%s", r.check.trace);
    const std::string where = std::to_string(r.check.offset);
    if (r.check.message == 3422)
      log_session_msg(*ss.server, ss, 3422);
    else
      log_session_msg(*ss.server, ss, 3430, where.c_str());
    sense[0] = 0x08;
    sense[1] = 0x35;
    sense[2] = 0x00;
    sense[3] = static_cast<std::uint8_t>(r.check.offset);
    refused = 1;
  }
  return refused;
}

std::int32_t process_data(Session& ss, const LUA_VERB& v, std::int32_t length) {
  const std::uint8_t* d = ss.RecvBuffer.data();
  const bool trace = detail(ss, kSnaFlow);
  std::int32_t r = 0;
  switch (v.message_type) {
    case LUA_MT_LU_DATA:
      if (trace) session_trace(ss, "MsgType=LU_DATA");
      r = send_response(ss, v, true, nullptr);
      ate3270i(ss, d, length);
      post_refresh(ss);
      return r;
    case LUA_MT_SSCP_DATA:
      if (trace) session_trace(ss, "MsgType=SSCP_DATA");
      r = send_response(ss, v, true, nullptr);
      atesscpi(ss, d, length);
      post_refresh(ss);
      return r;
    case LUA_MT_BIND:
      trace_bind(ss, d, length);
      return bind(ss, v, d, length);
    case LUA_MT_UNBIND:
      if (trace) session_trace(ss, "MsgType=UNBIND");
      ss.Bind = 0;
      ss.SessionOwner = 2;
      ss.DataTraffic = 0;
      ateupdst(ss);
      break;
    case LUA_MT_SDT:
      if (trace) session_trace(ss, "MsgType=SDT DataTraffic=Active");
      ss.DataTraffic = 1;
      break;
    case LUA_MT_CLEAR:
      if (trace) session_trace(ss, "MsgType=CLEAR");
      if (ss.BrkUse == 1) ss.BrkState = ss.BrkResetState;
      ss.DataTraffic = 0;
      break;
    case LUA_MT_SHUTD:
      if (trace) session_trace(ss, "MsgType=SHUTD");
      break;
    case LUA_MT_BID:
      if (trace) session_trace(ss, "MsgType=BID");
      return bid(ss, v);
    case LUA_MT_SIGNAL:
      if (trace) session_trace(ss, "MsgType=SIGNAL (%2.2X)", length > 2 ? d[2] : 0);
      if (length > 2 && d[2] == 1)
        ss.SignalPending = 1;
      else if (trace)
        session_trace(ss, "Signal not handled");
      break;
    default:
      if (trace)
        session_trace(ss, "LUA_MESSAGE_TYPE=%d (%X) received - not processed ????", v.message_type,
                      v.message_type);
      break;
  }
  return send_response(ss, v, true, nullptr);
}

// ---- the RUI session's start and end ---------------------------------------------

std::int32_t rui_init(Server& s, Session& ss) {
  FlowTrace f(&s, &ss, "RuiInit");
  join_reader(ss);  // the reader of an earlier claim
  CS_HANDLE event = 0;
  if (cs_eventsem_create(&event, "VS_RUI_INIT", static_cast<std::uint32_t>(ss.ID),
                         CS_EVENT_RESET) != CS_RC_OK)
    return 1;
  LUA_VERB v;
  clear_verb(v, ss, LUA_OPCODE_RUI_INIT);
  call_rui(ss, v, event);
  std::int32_t result = 0;
  if (v.prim_rc != LUA_OK) {
    char text[128];
    std::snprintf(text, sizeof text, "RUI INIT for: %s Failed. Prim=%4.4X Sec=%8.8X", ss.Name,
                  v.prim_rc, v.sec_rc);
    session_trace(ss, "%s", text);
    result = v.prim_rc == LUA_PRIM_NOT_LOADED || v.prim_rc == LUA_PRIM_ABENDED ? 999 : 1;
    if (result == 1) log_session_msg(s, ss, 3429, text);
  } else {
    ss.ReaderEnded = 0;
    ss.RuiActive = 1;
    try {
      ss.reader = std::thread(sna_reader, &ss);
      ss.Status.store(kInUse);
    } catch (const std::system_error&) {
      ss.RuiActive = 0;
      result = 1;
    }
  }
  cs_eventsem_destroy(event);
  pause_ms(100);
  return f.ret(result);
}

std::int32_t rui_term(Server& s, Session& ss, bool wait) {
  FlowTrace f(&s, &ss, "RuiTerm");
  std::int32_t result = 0;
  CS_HANDLE event = 0;
  const bool have = cs_eventsem_create(&event, "VS_RUI_TERM", static_cast<std::uint32_t>(ss.ID),
                                       CS_EVENT_RESET) == CS_RC_OK;
  ss.RuiActive = 0;
  if (have) {
    LUA_VERB v;
    clear_verb(v, ss, LUA_OPCODE_RUI_TERM);
    call_rui(ss, v, event);
    if (v.prim_rc != LUA_OK) {
      session_trace(ss, "RUI TERM Failed. Prim=%4.4X Sec=%8.8X", v.prim_rc, v.sec_rc);
      result = 1;
    }
    cs_eventsem_destroy(event);
  } else {
    result = 1;
  }
  const bool on_reader = t_reader_of == &ss;
  for (int i = 0; i < 50 && ss.ReaderEnded == 0 && wait && !on_reader; ++i) pause_ms(200);
  log_session_msg(s, ss, 3424, ss.Name);
  pause_ms(100);
  return f.ret(result);
}

void join_reader(Session& ss) {
  if (t_reader_of != &ss && ss.reader.joinable()) ss.reader.join();
}

}  // namespace hostlink
