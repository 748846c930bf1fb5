// The control sub-server's other requests: the attachment table, trace
// switches and flushes, a line's diagnostic recording, SS statistics.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "lctl_int.h"
#include "phmem.h"
#include "phsubr.h"
#include "tsdefs.h"

namespace lctl {
namespace {

// Beyond the requesting session without the management path.
constexpr int32_t kAuxNotOwn = 13;
constexpr int kManagerSlack = 4;  // instances looked at past the defined ones
constexpr uint16_t kDiagBuffer = 40;

bool traceable_comp(int comp) {
  return comp == COMP_CS || comp == COMP_SS || (comp >= COMP_IV && comp <= COMP_STO);
}

// An instance that exists: configured, or the manager instance of a
// component that has one.
bool traceable_inst(int comp, int inst) {
  if (inst < 0 || ausInstQuantity[comp] == 0) return false;
  if (inst < ausInstQuantity[comp]) return true;
  const bool manager = comp == COMP_IV || comp == COMP_NIF || comp == COMP_VP || comp == COMP_VR ||
                       comp == COMP_TTS || comp == COMP_FAX;
  return manager && inst == ausCompInstances[comp];
}

struct TraceJob {
  PIB* pib;
  uint16_t function;
  TRACESW sw;
};

void reach(const TraceJob& j, int comp, int inst) {
  const uint32_t dest = MSG_ADDR(comp, inst);
  if (j.function == CSF_FLUSHTRACE) {
    const uint16_t unused = 0;
    if (int rc = put_signal(j.pib, dest, TSID_FLUSHTRACE, &unused, sizeof unused); rc != 0)
      failed(j.pib, "send flush trace signal", rc);
    return;
  }
  const TSID_SETTRACE_DATA d{j.function == CSF_SETTRACEMEM ? 1u : 0u, j.sw};
  auto sw = [&](int k) { return static_cast<char>(d.sw.abSw[k] != 0 ? d.sw.abSw[k] : '0'); };
  trace(j.pib, 6, "Comp %d, Inst %d, inmem %d switches %u%c%c%c%c%c%c%c%c%c", comp, inst,
        static_cast<int>(d.ulFlags), d.sw.bMode, sw(0), sw(1), sw(2), sw(3), sw(4), sw(5), sw(6),
        sw(7), sw(8));
  if (int rc = put_signal(j.pib, dest, TSID_SETTRACE, &d, sizeof d); rc != 0)
    failed(j.pib, "send set trace signal", rc);
}

void reach_component(const TraceJob& j, int comp) {
  for (int i = 0; i <= ausCompInstances[comp] + kManagerSlack; ++i)
    if (traceable_inst(comp, i)) reach(j, comp, i);
}

// The attached instances of a session, one component or all.
void reach_session(const TraceJob& j, int16_t session, int only) {
  for (int comp = COMP_CS; comp < TS_NUM_COMPONENTS; ++comp) {
    if (!traceable_comp(comp) || (only >= 0 && comp != only)) continue;
    const int16_t inst = ts_get16(cell(session, comp));
    if (inst >= 0 && traceable_inst(comp, inst)) reach(j, comp, inst);
  }
}

}  // namespace

Result sysinfo(const Request& r) {
  PIB* pib = r.pib;
  uint16_t mode = TLDS_FIRST;
  for (;;) {
    uint16_t type = 0, len = 0;
    void* data = nullptr;
    const int16_t rc = TLDS_Find(pib, r.req, 0, mode, &type, &len, &data);
    if (rc == TLDS_RC_END) break;
    if (rc != TLDS_OK) {
      failed(pib, "sysinfo AT req", rc);
      return {-3, 0};
    }
    mode = TLDS_NEXT;
    if (type == CSD_ATREQ2) {
      trace(pib, 6, "sysinfo AT req 161");
      continue;
    }
    if (type != CSD_ATREQ) {
      trace(pib, 6, "sysinfo unknown %u", type);
      continue;
    }
    const size_t cells = static_cast<size_t>(usNumSessions) * TS_NUM_COMPONENTS;
    const size_t size = 4 + cells * sizeof(int16_t);
    auto* at = static_cast<int16_t*>(ts_malloc(pib, size));
    if (at == nullptr) {
      msg_text(kMsgAlloc, pib, TSMSG_KIND_16, "sysinf AT", 0);
      return {-3, 0};
    }
    at[0] = static_cast<int16_t>(usNumSessions);
    at[1] = 16;
    for (size_t i = 0; i < cells; ++i) at[2 + i] = ts_get16(&SesSrvTbl[0][0] + i);
    const int16_t arc = size <= TLDS_MAX_SIZE
                            ? TLDS_Append(pib, r.rep, CSD_ATREP, static_cast<uint16_t>(size), at)
                            : static_cast<int16_t>(TLDS_RC_TOO_LONG);
    ts_free(pib, at);
    if (arc != TLDS_OK) {
      failed(pib, "sysinfo AT resp", arc);
      return {-3, 0};
    }
  }
  return {};
}

Result set_trace(const Request& r, uint16_t function) {
  PIB* pib = r.pib;
  uint16_t len = 0;
  const uint8_t* d = find_element(pib, r.req, CSD_SETTRACESW, &len);
  if (d == nullptr) {
    TSMsgSystem(kMsgMissing, pib, TSMSG_KIND_16, "trace cmd", "CSD_SETTRACESW");
    return {2, CSD_SETTRACESW};
  }
  if (len < sizeof(CSD_SETTRACESW_DATA)) {
    failed(pib, "trace cmd", TLDS_RC_MALFORMED);
    return {-3, TLDS_RC_MALFORMED};
  }
  const auto cmd = load<CSD_SETTRACESW_DATA>(d);
  TraceJob job{pib, function, cmd.sw};
  if (function != CSF_FLUSHTRACE) {
    bool any = false;
    for (uint8_t& s : job.sw.abSw) {
      any = any || s != 0;
      if (s == 't') s = 'T';
    }
    job.sw.bMode = any ? 1 : 0;
  }
  if (cmd.usScope < TRSCOPE_INSTANCE || cmd.usScope > TRSCOPE_LINE) {
    msg_text(kMsgBad, pib, TSMSG_KIND_8, "trace control", cmd.usScope);
    return {-5, 8};
  }
  const bool mgmt = management(r.sender);
  const int16_t own = pib->sSession;
  switch (cmd.usScope) {
    case TRSCOPE_INSTANCE: {
      if (!traceable_comp(cmd.sComp) || !traceable_inst(cmd.sComp, cmd.sInst)) return {-5, 9};
      const bool mine =
          (cmd.sComp == COMP_CS && cmd.sInst == own) || ts_get16(cell(own, cmd.sComp)) == cmd.sInst;
      if (!mgmt && !mine) return {-5, kAuxNotOwn};
      reach(job, cmd.sComp, cmd.sInst);
      break;
    }
    case TRSCOPE_ALL:
      if (!mgmt) return {-5, kAuxNotOwn};
      for (int comp = COMP_CS; comp < TS_NUM_COMPONENTS; ++comp)
        if (traceable_comp(comp)) reach_component(job, comp);
      break;
    case TRSCOPE_COMPONENT:
      if (!traceable_comp(cmd.sComp)) return {-5, 9};
      if (!mgmt) return {-5, kAuxNotOwn};
      reach_component(job, cmd.sComp);
      break;
    case TRSCOPE_SESSION:
    case TRSCOPE_SESSION_COMP: {
      const int16_t s = cmd.sSession < 0 ? own : cmd.sSession;
      if (s >= static_cast<int16_t>(usNumSessions)) return {-5, 10};
      if (!mgmt && s != own) return {-5, kAuxNotOwn};
      reach_session(job, s, cmd.usScope == TRSCOPE_SESSION ? -1 : cmd.sComp);
      break;
    }
    case TRSCOPE_LINE: {
      TS_RESREC* line = cmd.sSession >= 1 && cmd.sSession <= ausInstQuantity[COMP_NIF]
                            ? ts_resource(COMP_NIF, cmd.sSession - 1)
                            : nullptr;
      const int16_t s = line != nullptr ? ts_get16(ts_res_sess(line)) : -1;
      if (s < 0 || s >= static_cast<int16_t>(usNumSessions)) return {-5, 10};
      if (!mgmt && s != own) return {-5, kAuxNotOwn};
      reach_session(job, s, -1);
      break;
    }
  }
  return {};
}

Result diag_record(const Request& r) {
  PIB* pib = r.pib;
  pib_set_progress(pib, 201);
  uint16_t len = 0;
  const uint8_t* d = find_element(pib, r.req, CSD_DIAGREC, &len);
  if (d == nullptr || len < sizeof(CSD_DIAGREC_DATA)) return {-4, CSD_DIAGREC};
  const auto cmd = load<CSD_DIAGREC_DATA>(d);
  if (cmd.usAction != DIAGREC_START && cmd.usAction != DIAGREC_STOP) return {-5, 11};
  if (cmd.usLine == 0 || cmd.usLine > usInstalledLines) return {-5, 12};
  const int16_t nif = static_cast<int16_t>(cmd.usLine - 1);
  if (!management(r.sender) && ts_get16(cell(pib->sSession, COMP_NIF)) != nif)
    return {-5, kAuxNotOwn};

  pib_set_progress(pib, 202);
  const uint32_t line = MSG_ADDR(COMP_NIF, nif);
  uint8_t msg[6];
  const uint16_t head[2] = {TSID_DIAGREC, 2};
  std::memcpy(msg, head, 4);
  std::memcpy(msg + 4, &cmd.usAction, 2);
  if (int rc = TSMsgPut(line, pib, MSG_PRIORITY_MED, sizeof msg, msg); rc != 0) {
    ts_loginterr(pib, 1, "CS error %d sending DIAGREC to nif %d", rc, nif);
    return {-3, 0};
  }
  pib_set_progress(pib, 203);
  uint8_t answer[kDiagBuffer];
  uint16_t alen = 0;
  for (;;) {
    pib_set_progress(pib, 204);
    if (int rc = ts_getresponsemsg(pib, line, answer, sizeof answer, 0, &alen, "getting rec resp");
        rc != 0) {
      ts_loginterr(pib, 1, "CS error %d receiving DIAGREC resp from nif %d", rc, nif);
      return {-3, 0};
    }
    if (alen >= 4 && load<uint16_t>(answer) == TSID_DIAGRECREP) break;
    trace(pib, 6, "unexpect msg type %u", alen >= 2 ? load<uint16_t>(answer) : 0u);
  }
  pib_set_progress(pib, 205);
  // {u16 44018, u16 16, u16 result, u16 name length, 12 bytes name}
  CSD_DIAGRECREP_DATA rep{};
  const size_t have = std::min<size_t>(alen - 4, load<uint16_t>(answer + 2));
  std::memcpy(&rep, answer + 4, std::min(have, sizeof rep));
  rep.usNameLen = std::min<uint16_t>(rep.usNameLen, DIAGREC_NAME);
  if (int16_t rc = TLDS_Append(pib, r.rep, CSD_DIAGRECREP, sizeof rep, &rep); rc != TLDS_OK) {
    ts_loginterr(pib, 1, "NIF diagrec append resp err %d", rc);
    return {-3, 0};
  }
  pib_set_progress(pib, 206);
  return {};
}

Result dump_stats(const Request& r) {
  const uint32_t nothing = 0;
  if (int rc = put_signal(r.pib, MSG_ADDR(COMP_SS, 0), TSID_SSDUMPSTATS, &nothing, sizeof nothing);
      rc != 0)
    failed(r.pib, "send dump statistics signal", rc);
  return {};
}

}  // namespace lctl
