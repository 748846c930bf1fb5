// Attach and detach of a session's sub-server instances, and instances
// that become inoperative or operational again.
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "lctl_int.h"
#include "phsubr.h"
#include "trckit.h"
#include "tsdefs.h"
#include "tsentry.h"
#include "vsbase/deadline.h"

namespace lctl {
namespace {

constexpr int16_t kMsgTwice = 3683;
constexpr int16_t kMsgNothing = 3684;
constexpr int16_t kMsgOther = 3685;
constexpr int16_t kMsgInop = 3686;
constexpr int16_t kMsgOper = 3687;
constexpr int kNoWidth = 9999;
constexpr int kDetachWaits = 5;
constexpr int32_t kDetachWait = 15000;
// A detach signal that finds the queue full is tried again this often for
// this long before the instance is given up.
constexpr int32_t kRoomWait = 15000;
constexpr uint32_t kRoomStep = 10;
constexpr uint16_t kDetachBuffer = 24;

// The order of a complete detach: ASY first, NIF last.
constexpr int kDetachOrder[] = {COMP_STO, COMP_STI, COMP_EC,  COMP_FAX, COMP_EXT, COMP_ADS,
                                COMP_TDD, COMP_VR,  COMP_TTS, COMP_VP,  COMP_IV};

bool device(int d) { return d >= COMP_IV && d <= COMP_STO; }

void report_line(PIB* pib, int16_t inst, int16_t state) {
  const TS_CTLBLK_STATE s{inst, COMP_NIF, state, 0};
  ts_UpdateCtlBlk(pib, &s);
}

struct DevReq {
  std::string keyword;
  std::string value;
  bool has_value = false;
};

bool space(uint8_t c) { return std::isspace(c) != 0; }

// "keyword", or "keyword = value", blanks allowed around either.
std::optional<DevReq> parse_devreq(const uint8_t* t, uint16_t n) {
  size_t i = 0;
  while (i < n && space(t[i])) ++i;
  if (i == n || t[i] == '=') return std::nullopt;
  size_t eq = i;
  while (eq < n && t[eq] != '=') ++eq;
  size_t kend = eq;
  while (kend > i && space(t[kend - 1])) --kend;
  DevReq r;
  r.keyword.assign(reinterpret_cast<const char*>(t + i), kend - i);
  if (eq == n) return r;
  size_t v = eq + 1;
  while (v < n && space(t[v])) ++v;
  size_t vend = n;
  while (vend > v && space(t[vend - 1])) --vend;
  if (v == vend) return std::nullopt;
  for (size_t k = v; k < vend; ++k)
    if (t[k] == '=') return std::nullopt;
  r.value.assign(reinterpret_cast<const char*>(t + v), vend - v);
  r.has_value = true;
  return r;
}

// The requirements of an attach request.
struct Needs {
  std::optional<std::pair<uint32_t, uint32_t>> impl;
  std::optional<std::pair<int16_t, int16_t>> inst;
  std::optional<std::string> phone;
  std::vector<DevReq> dev;
};

// The requirement elements; a result other than 0 ends the attach.
Result read_needs(const Request& r, Needs& needs) {
  PIB* pib = r.pib;
  uint16_t mode = TLDS_FIRST;
  for (;;) {
    uint16_t type = 0, len = 0;
    void* data = nullptr;
    if (TLDS_Find(pib, r.req, CSD_ATCHREQ, mode, &type, &len, &data) != TLDS_OK) break;
    mode = TLDS_NEXT;
    const auto* d = static_cast<const uint8_t*>(data);
    const uint16_t kind = len >= 2 ? load<uint16_t>(d) : 0;
    const bool twice = (kind == ATCHREQ_IMPL && needs.impl) ||
                       (kind == ATCHREQ_INST && needs.inst) ||
                       (kind == ATCHREQ_PHONE && needs.phone);
    if (twice) {
      msg_text(kMsgTwice, pib, TSMSG_KIND_8, "attach requirement", kind);
      return {15, kind};
    }
    if (kind == ATCHREQ_IMPL && len >= 10) {
      const auto a = load<uint32_t>(d + 2), b = load<uint32_t>(d + 6);
      needs.impl.emplace(std::min(a, b), std::max(a, b));
    } else if (kind == ATCHREQ_INST && len >= 6) {
      const auto a = load<int16_t>(d + 2), b = load<int16_t>(d + 4);
      needs.inst.emplace(std::min(a, b), std::max(a, b));
    } else if (kind == ATCHREQ_PHONE && len >= 4 && load<uint16_t>(d + 2) <= len - 4) {
      needs.phone.emplace(reinterpret_cast<const char*>(d + 4), load<uint16_t>(d + 2));
    } else if (kind == ATCHREQ_IMPL || kind == ATCHREQ_INST || kind == ATCHREQ_PHONE) {
      failed(pib, "attach requirement", TLDS_RC_MALFORMED);
      return {-3, TLDS_RC_MALFORMED};
    } else {
      msg_text(kMsgBad, pib, TSMSG_KIND_8, "attach requirement", kind);
      return {1, 5};
    }
  }
  mode = TLDS_FIRST;
  for (;;) {
    uint16_t type = 0, len = 0;
    void* data = nullptr;
    if (TLDS_Find(pib, r.req, CSD_ATCHDEVREQ, mode, &type, &len, &data) != TLDS_OK) break;
    mode = TLDS_NEXT;
    if (needs.dev.size() == ATCH_MAX_DEVREQ) {
      trace(pib, 6, "too many device requirements");
      return {-5, 0};
    }
    auto req = parse_devreq(static_cast<const uint8_t*>(data), len);
    if (!req) return {-5, 0};
    needs.dev.push_back(std::move(*req));
  }
  return {};
}

// Whether every device requirement is met by the instance; -3 when its
// module cannot be found.
int meets(PIB* pib, const TS_RESREC* rec, int device, int inst, const Needs& needs) {
  if (needs.dev.empty()) return 1;
  void* data = nullptr;
  if (NT_GetData(pib, hntDLL, static_cast<uint16_t>(rec->sDLLId), nullptr, &data) != 0 ||
      data == nullptr) {
    ts_loginterr(pib, 1, "CS attach DLL NT_GetData, type=%u, inst=%u", device, inst);
    return -3;
  }
  const auto* dll = static_cast<const TS_DLLREC*>(data);
  if (dll->pfnQuery == nullptr) return 0;
  for (const DevReq& d : needs.dev) {
    const int rc = dll->pfnQuery(pib, static_cast<uint16_t>(inst),
                                 d.has_value ? TS_QUERY_VALUE : TS_QUERY_KEYWORD, d.keyword.c_str(),
                                 d.has_value ? d.value.c_str() : nullptr, 0, 0);
    if (rc != 0) return 0;
  }
  return 1;
}

}  // namespace

Result attach(const Request& r) {
  PIB* pib = r.pib;
  const int16_t session = pib->sSession;
  uint16_t len = 0;
  const uint8_t* d = find_element(pib, r.req, CSD_ATCHCMD, &len);
  if (d == nullptr) {
    TSMsgSystem(kMsgMissing, pib, TSMSG_KIND_16, "CSF_ATTACH", "CSD_ATCHCMD");
    return {2, CSD_ATCHCMD};
  }
  if (len < sizeof(CSD_ATCHCMD_DATA)) {
    failed(pib, "CSD_ATCHCMD", TLDS_RC_MALFORMED);
    return {-3, TLDS_RC_MALFORMED};
  }
  const auto cmd = load<CSD_ATCHCMD_DATA>(d);
  const int dev = cmd.sDevice;
  if (!device(dev)) {
    msg_text(kMsgBad, pib, TSMSG_KIND_8, "attach device", dev);
    return {1, 1};
  }
  if (ausInstQuantity[dev] == 0) return {11, 0};
  if (cmd.sPeriod < 1 || cmd.sPeriod > 3) {
    msg_text(kMsgBad, pib, TSMSG_KIND_8, "attach period", cmd.sPeriod);
    return {1, 2};
  }
  if (cmd.usBinding != 1) {
    msg_text(kMsgBad, pib, TSMSG_KIND_8, "attach binding", cmd.usBinding);
    return {1, 3};
  }
  if (cmd.usForce != 1) {
    msg_text(kMsgBad, pib, TSMSG_KIND_8, "attach force", cmd.usForce);
    return {1, 4};
  }

  Needs needs;
  if (Result res = read_needs(r, needs); res.funrc != 0) return res;

  int16_t* own = cell(session, dev);
  uint16_t phone = 0;
  if (dev == COMP_NIF && needs.phone) {
    const int16_t rc = NT_FindLen(pib, hntPhoneNum, static_cast<uint16_t>(needs.phone->size()),
                                  needs.phone->data(), 0, 0, 0, &phone, nullptr);
    if (rc == NT_RC_NOT_FOUND) return {static_cast<int16_t>(ts_get16(own) >= 0 ? 14 : 13), 11};
    if (rc < 0) {
      failed(pib, "find req phone", rc);
      return {-3, 0};
    }
  }

  AttachLock lock;
  const int16_t existing = ts_get16(own);
  const int quantity = ausInstQuantity[dev];
  int lo = 0, hi = quantity - 1;
  if (existing >= 0) {
    lo = hi = existing < quantity ? existing : -1;
    if (needs.inst && (existing < needs.inst->first || existing > needs.inst->second)) hi = -1;
  } else if (needs.inst) {
    lo = std::max(0, static_cast<int>(needs.inst->first));
    hi = std::min(hi, static_cast<int>(needs.inst->second));
  }

  const int16_t line = ts_get16(cell(session, COMP_NIF));
  int best = -1, best_width = kNoWidth;
  for (int c = std::max(lo, 0); c <= hi; ++c) {
    TS_RESREC* rec = ts_resource(dev, c);
    if (rec == nullptr) break;
    if (ts_get16(ts_res_status(rec)) != RES_FREE && c != existing) continue;
    if (needs.impl && (rec->ulType < needs.impl->first || rec->ulType > needs.impl->second))
      continue;
    if (dev == COMP_NIF && needs.phone && NIF_Table[c].sPhNum != phone) continue;
    int width = 0;
    if (dev != COMP_IV && dev != COMP_NIF) {
      if (line < rec->sChanSt || line > rec->sChanEnd) continue;
      width = rec->sChanEnd - rec->sChanSt;
    }
    if (width >= best_width) continue;
    const int ok = meets(pib, rec, dev, c, needs);
    if (ok < 0) return {-3, 0};
    if (ok == 0) continue;
    best = c;
    best_width = width;
  }
  if (best < 0) return {static_cast<int16_t>(existing >= 0 ? 14 : 11), 0};

  TS_RESREC* rec = ts_resource(dev, best);
  const bool already = best == existing;
  const CSD_ATCHREP_DATA rep{static_cast<int16_t>(best), -1, rec->ulType,
                             static_cast<uint16_t>(already ? 1 : 0)};
  if (int16_t rc = TLDS_Append(pib, r.rep, CSD_ATCHREP, sizeof rep, &rep); rc != TLDS_OK) {
    failed(pib, "attach append resp", rc);
    return {-3, 0};
  }
  if (dev == COMP_NIF) {
    char* number = nullptr;
    if (int16_t rc = NT_GetData(pib, hntPhoneNum, static_cast<uint16_t>(NIF_Table[best].sPhNum),
                                &number, nullptr);
        rc != 0 || number == nullptr) {
      failed(pib, "attach resp phone num", rc);
      return {-3, 0};
    }
    if (int16_t rc = TLDS_Append(pib, r.rep, TSD_ATNIFNUM,
                                 static_cast<uint16_t>(std::strlen(number)), number);
        rc != TLDS_OK) {
      failed(pib, "attach append NIF num", rc);
      return {-3, 0};
    }
  }
  if (!already) {
    ts_put16(own, static_cast<int16_t>(best));
    ts_put16(ts_res_sess(rec), session);
    ts_put16(ts_res_status(rec), cmd.sPeriod);
    const int16_t sig[2] = {session, cmd.sPeriod};
    if (int rc = put_signal(pib, MSG_ADDR(dev, best), TSID_ATTACH, sig, sizeof sig); rc != 0) {
      failed(pib, "send attach signal", rc);
    } else {
      cs_thread_sleep(1);
      if (dev == COMP_NIF) report_line(pib, static_cast<int16_t>(best), CTLBLK_ATTACHED);
    }
  }
  return {};
}

// Detaches the session's instance of one device, with the handshake;
// false when the session had none attached.
bool detach_device(PIB* pib, int dev) {
  const int16_t session = pib->sSession;
  int16_t* own = cell(session, dev);
  const int16_t inst = ts_get16(own);
  if (inst == RES_INOPERATIVE) {
    AttachLock lock;
    ts_put16(own, -1);
    return false;
  }
  if (inst < 0) return false;

  const uint32_t addr = MSG_ADDR(dev, inst);
  int rc = put_signal(pib, addr, TSID_DETACH, &session, sizeof session);
  if (rc == MSG_QUE_OVERFLOW) {
    // The instance is busy: its queue gets room again as it works.
    ts_loginterr(pib, 0, "CS detach signal to %d:%d finds the queue full", dev, inst);
    const vsbase::Deadline until = vsbase::Deadline::after_ms(kRoomWait);
    while (rc == MSG_QUE_OVERFLOW && !until.expired()) {
      cs_thread_sleep(kRoomStep);
      rc = put_signal(pib, addr, TSID_DETACH, &session, sizeof session);
    }
  }
  const bool full = rc == MSG_QUE_OVERFLOW;
  if (rc != MSG_OK) {
    failed(pib, "send detach signal", rc);
  } else {
    for (int i = 0; i < kDetachWaits; ++i) {
      uint8_t buf[kDetachBuffer];
      uint16_t len = 0;
      rc = TSMsgGetFrom(pib, addr, buf, sizeof buf, kDetachWait, &len);
      if (rc != MSG_OK) {
        if (rc != MSG_NO_MSG_FOUND)
          ts_loginterr(pib, 1, "CS detach wait reply %d from %d %d", rc, dev, inst);
        break;
      }
      if (len >= 2 && load<uint16_t>(buf) == TSID_DETACHREP) break;
      uint32_t from = addr;
      ts_handleOutOfPlaceMsg(pib, buf, len, &from);
    }
  }
  AttachLock lock;
  ts_put16(own, -1);
  if (dev == COMP_NIF) report_line(pib, inst, CTLBLK_DETACHED);
  if (TS_RESREC* rec = ts_resource(dev, inst)) {
    ts_put16(ts_res_sess(rec), full ? SESS_LOST : SESS_DETACHED);
    ts_put16(ts_res_status(rec), full ? RES_INOPERATIVE : RES_FREE);
  }
  return true;
}

void detach_all(PIB* pib) {
  // The pause lets a detached asynchronous-control instance settle before
  // the other devices go; a session without one has nothing to wait for.
  if (detach_device(pib, COMP_ASY)) cs_thread_sleep(200);
  for (int dev : kDetachOrder) detach_device(pib, dev);
  detach_device(pib, COMP_NIF);
}

Result detach(const Request& r) {
  PIB* pib = r.pib;
  uint16_t len = 0;
  const uint8_t* d = find_element(pib, r.req, CSD_DETACHCMD, &len);
  if (d == nullptr) {
    TSMsgSystem(kMsgMissing, pib, TSMSG_KIND_16, "CSF_DETACH", "CSD_DETACHCMD");
    return {2, CSD_DETACHCMD};
  }
  if (len < sizeof(CSD_DETACHCMD_DATA)) {
    failed(pib, "CSD_DETACHCMD", TLDS_RC_MALFORMED);
    return {-3, TLDS_RC_MALFORMED};
  }
  const auto cmd = load<CSD_DETACHCMD_DATA>(d);
  if (cmd.sDevice == CS_DETACH_ALL) {
    detach_all(pib);
    return {};
  }
  if (!device(cmd.sDevice)) {
    msg_text(kMsgBad, pib, TSMSG_KIND_8, "detach device", cmd.sDevice);
    return {1, 1};
  }
  const int16_t inst = ts_get16(cell(pib->sSession, cmd.sDevice));
  if (inst < 0) {
    msg_nums(kMsgNothing, pib, TSMSG_KIND_2, cmd.sDevice, cmd.sInst);
    return {21, 0};
  }
  if (cmd.sInst != -1 && cmd.sInst != inst) {
    msg_nums(kMsgOther, pib, TSMSG_KIND_2, cmd.sDevice, cmd.sInst);
    return {22, 0};
  }
  detach_device(pib, cmd.sDevice);
  return {};
}

namespace {

// "%s inst %u" of an instance.
std::string named(PIB* pib, int comp, int inst) {
  char text[48];
  std::snprintf(text, sizeof text, "%s inst %u",
                ts_servtype(pib, static_cast<int16_t>(comp), static_cast<int16_t>(inst)),
                static_cast<unsigned>(inst));
  return text;
}

// The instance of an inoperative or operational signal, when it names one.
TS_RESREC* signalled(PIB* pib, const uint8_t* data, uint16_t len, TSID_INSTANCE_DATA& who) {
  if (len < sizeof who) return nullptr;
  who = load<TSID_INSTANCE_DATA>(data);
  if (!device(who.sComp) || who.sInst < 0 || who.sInst >= ausInstQuantity[who.sComp]) {
    trace(pib, 6, "find inop inst type %d inst %d", who.sComp, who.sInst);
    return nullptr;
  }
  return ts_resource(who.sComp, who.sInst);
}

}  // namespace

void inoperative(PIB* pib, uint32_t sender, const uint8_t* data, uint16_t len) {
  TSID_INSTANCE_DATA who{};
  if (len >= sizeof who) who = load<TSID_INSTANCE_DATA>(data);
  trace(pib, 6, "inopsig for dev %d inst %d sig by dev %d, inst %d", who.sComp, who.sInst,
        MSG_ADDR_COMP(sender), MSG_ADDR_INST(sender));
  TS_RESREC* rec = signalled(pib, data, len, who);
  if (rec == nullptr) return;
  AttachLock lock;
  if (who.sComp == COMP_NIF) report_line(pib, who.sInst, CTLBLK_INOPERATIVE);
  const std::string a = named(pib, who.sComp, who.sInst);
  const std::string b = named(pib, MSG_ADDR_COMP(sender), MSG_ADDR_INST(sender));
  TSMsgSystem(kMsgInop, pib, TSMSG_KIND_8, a.c_str(), b.c_str());
  for (int16_t s = 0; s < static_cast<int16_t>(usNumSessions); ++s) {
    if (ts_get16(cell(s, who.sComp)) == who.sInst) {
      ts_put16(cell(s, who.sComp), RES_INOPERATIVE);
      break;
    }
  }
  ts_put16(ts_res_sess(rec), SESS_INOPERATIVE);
  ts_put16(ts_res_status(rec), RES_INOPERATIVE);
}

void operational(PIB* pib, uint32_t sender, const uint8_t* data, uint16_t len) {
  TSID_INSTANCE_DATA who{};
  if (len >= sizeof who) who = load<TSID_INSTANCE_DATA>(data);
  trace(pib, 6, "opersig for dev %d inst %d sig by dev %d, inst %d", who.sComp, who.sInst,
        MSG_ADDR_COMP(sender), MSG_ADDR_INST(sender));
  TS_RESREC* rec = signalled(pib, data, len, who);
  if (rec == nullptr) return;
  AttachLock lock;
  if (who.sComp == COMP_NIF) report_line(pib, who.sInst, CTLBLK_DETACHED);
  const int16_t status = ts_get16(ts_res_status(rec));
  if (status == RES_INOPERATIVE || status == RES_INOPERATIVE2) {
    const std::string a = named(pib, who.sComp, who.sInst);
    const std::string b = named(pib, MSG_ADDR_COMP(sender), MSG_ADDR_INST(sender));
    TSMsgSystem(kMsgOper, pib, TSMSG_KIND_2, a.c_str(), b.c_str());
    ts_put16(ts_res_sess(rec), SESS_OPERATIONAL);
    ts_put16(ts_res_status(rec), RES_FREE);
  } else {
    trace(pib, 2, "set oper signal for oper inst %d %d", who.sComp, who.sInst);
  }
}

}  // namespace lctl
