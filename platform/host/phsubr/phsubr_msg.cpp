// PHSUBR stand-in: the sub-server support routines that use the message
// system (attach and detach signals, inoperative instances, waits for an
// answer, messages out of turn, line states, stop requests).
#include <algorithm>
#include <atomic>
#include <cstring>

#include "phglobal.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "trckit.h"
#include "tsdefs.h"

namespace {

constexpr int16_t kCompCs = 1;
constexpr uint16_t kLineStates = 4096;

std::atomic<int16_t> g_line_state[kLineStates];

uint16_t get16(const void* p, size_t at) {
  uint16_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + at, sizeof v);
  return v;
}

// A signal: one element {type, length, data}, priority 100.
int put_signal(PIB* pib, uint32_t dest, uint16_t type, const void* data, uint16_t length) {
  uint8_t msg[4 + 32] = {};
  if (length > sizeof msg - 4) return MSG_TOO_LONG;
  std::memcpy(msg, &type, 2);
  std::memcpy(msg + 2, &length, 2);
  if (length != 0) std::memcpy(msg + 4, data, length);
  return TSMsgPut(dest, pib, MSG_PRIORITY_HIGH, static_cast<uint16_t>(4 + length), msg);
}

int stop_request(PIB* pib, int16_t comp, int16_t inst, int16_t* manager_rc,
                 TS_STOPFN TS_STOPREQ::*which) {
  if (comp < 0 || comp >= TS_NUM_COMPONENTS || inst < 0 || inst >= ausCompInstances[comp]) return 1;
  const TS_STOPREQ* row = __atomic_load_n(&pszFuncTable[comp], __ATOMIC_ACQUIRE);
  if (row == nullptr || row[inst].*which == nullptr) return 1;
  const int16_t rc = static_cast<int16_t>((row[inst].*which)(pib, inst));
  if (manager_rc != nullptr) *manager_rc = rc;
  return 0;
}

}  // namespace

extern "C" {

int ts_attachsig(PIB* pib, const void* data) {
  if (pib == nullptr || data == nullptr) return 3;
  const auto session = static_cast<int16_t>(get16(data, 0));
  if (session < 0 || session >= usNumSessions) {
    ts_loginterr(pib, 1, "attach signal for session %d of %u", session, usNumSessions);
    return 3;
  }
  pib->sSession = session;
  return 0;
}

int ts_detachsig(PIB* pib, const void* data) {
  if (pib == nullptr || data == nullptr) return MSG_NULL_PTR;
  const auto session = static_cast<int16_t>(get16(data, 0));
  pib->sSession = -1;
  const int rc = put_signal(pib, MSG_ADDR(kCompCs, session), TSID_DETACHREP, &session, 2);
  if (rc != MSG_OK)
    ts_loginterr(pib, 1, "detach reply to control instance %d failed %d", session, rc);
  return rc;
}

int ts_setinop(PIB* pib, const uint32_t* address, const char* text) {
  if (pib == nullptr) return MSG_NULL_PTR;
  const uint32_t who = address != nullptr ? *address : pib_address(pib);
  const int16_t data[2] = {MSG_ADDR_COMP(who), MSG_ADDR_INST(who)};
  ts_loginterr(pib, 1, "%s inst %d inoperative: %s", ts_servtype(pib, data[0], data[1]), data[1],
               text != nullptr ? text : "");
  return put_signal(pib, MSG_ADDR(kCompCs, 0), TSID_INOPERATIVE, data, sizeof data);
}

int ts_getresponsemsg(PIB* pib, uint32_t from, void* buffer, uint16_t size, int32_t timeout,
                      uint16_t* length, const char* text) {
  if (pib == nullptr) return MSG_NULL_PTR;
  if (pib->Trace.lState == TRC_ACTIVE && pib->TraceSw.bMode != 0)
    ts_comp_tr(pib, 6, 0, text != nullptr ? text : "response", 0);
  const int rc =
      TSMsgGetFrom(pib, from, buffer, size, timeout > 0 ? timeout : PHSUBR_RESPONSE_WAIT, length);
  if (rc != MSG_OK && rc != MSG_NO_MSG_FOUND)
    ts_loginterr(pib, 0, "%s: receive from %d:%d failed %d", text != nullptr ? text : "response",
                 MSG_ADDR_COMP(from), MSG_ADDR_INST(from), rc);
  return rc;
}

int ts_handleOutOfPlaceMsg(PIB* pib, const void* message, uint16_t length, uint32_t* sender) {
  if (pib == nullptr || message == nullptr || length < 4) return 0;
  const uint16_t type = get16(message, 0);
  const uint16_t len = std::min<uint16_t>(get16(message, 2), static_cast<uint16_t>(length - 4));
  const auto* data = static_cast<const uint8_t*>(message) + 4;
  const uint32_t from = sender != nullptr ? *sender : 0;
  if (type == TSID_DETACH && len >= 2) {
    ts_detachsig(pib, data);
    return 0;
  }
  if (type == TSID_SETTRACE && len >= 14) {
    uint32_t flags;
    TRACESW sw;
    std::memcpy(&flags, data, 4);
    std::memcpy(&sw, data + 4, sizeof sw);
    tr_change_sw(pib, &sw, static_cast<int>(flags & 1));
    return 0;
  }
  if (type == TSID_FLUSHTRACE) {
    tr_trace_flush(pib);
    return 0;
  }
  ts_loginterr(pib, 0, "message %u of %u bytes from %d:%d out of turn, dropped", type, length,
               MSG_ADDR_COMP(from), MSG_ADDR_INST(from));
  return 0;
}

int ts_UpdateCtlBlk(PIB*, const void* record) {
  if (record == nullptr) return 1;
  TS_CTLBLK_STATE s;
  std::memcpy(&s, record, sizeof s);
  if (s.sInst < 0 || s.sInst >= kLineStates) return 1;
  g_line_state[s.sInst].store(s.sState, std::memory_order_release);
  return 0;
}

int16_t phsubr_line_state(int16_t instance) {
  if (instance < 0 || instance >= kLineStates) return 0;
  return g_line_state[instance].load(std::memory_order_acquire);
}

int ts_stopinstreq(PIB* pib, int16_t component, int16_t instance, int16_t* manager_rc) {
  return stop_request(pib, component, instance, manager_rc, &TS_STOPREQ::StopInstReq);
}

int ts_stopplayreq(PIB* pib, int16_t component, int16_t instance, int16_t* manager_rc) {
  return stop_request(pib, component, instance, manager_rc, &TS_STOPREQ::StopPlayReq);
}

int ts_stopdetdis(PIB* pib, int16_t component, int16_t instance, int16_t* manager_rc) {
  return stop_request(pib, component, instance, manager_rc, &TS_STOPREQ::StopDetDis);
}

}  // extern "C"
