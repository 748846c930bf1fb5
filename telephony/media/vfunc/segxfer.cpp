// Segment data through a stream (requests 12 to 15): the set-up of a get
// or a put, then one 4,096-byte data record per request.
#include <cstring>
#include <vector>

#include "dbifc.h"
#include "impexp.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "tsdefs.h"
#include "xferutil.h"

namespace vfunc {
namespace {

constexpr double kUnknownSpace = 4300800;  // 1,050 records and a twentieth
constexpr int32_t kMaxPutSize = 4096000;
constexpr int16_t kRcNoInit = -1, kRcDbFailed = -3, kRcMissingCmd = -4;
constexpr int16_t kMsgXferNoSpace = 3981;

#pragma pack(push, 1)
struct IvGetSetupResp {
  int16_t block;
  int32_t total;
};
struct IvPutSetupCmd {
  int16_t stream;
  int32_t size;
  int16_t overwrite;
};
struct IvPutSetupResp {
  int16_t block;
  int32_t zero;
};
struct IvGetDataResp {
  int16_t unused;
  int16_t last;
};
#pragma pack(pop)

// The stream a transfer request names: an open stream 1..15, else the
// request is answered 2 and touches nothing.
Stream* named_stream(PIB* pib, SessData& s, const Elem& cmd) {
  const int16_t n = get_at<int16_t>(cmd, 0);
  if (n < 1 || n > kMaxStreams || !s.streams[n].open) {
    ts_loginterr(pib, 1, "%s invalid stream handle=%d", s.mod_name, n);
    return nullptr;
  }
  return &s.streams[n];
}

std::string key_base(const SegDesc& d) {
  std::string k(d.key, strnlen(d.key, sizeof d.key));
  while (!k.empty() && k.back() == ' ') k.pop_back();
  return k;
}

// The session of the transfer's segment: 0, or the code.
int transfer_sess(PIB* pib, SessData& s, const SegDesc& d, Use* u, const char* local,
                  const char* remote) {
  const int rc = store().sess_for(s.p_db_sess, d, u);
  if (rc != 0) {
    ts_loginterr(pib, 1, "%s get_db_sess error  %d", s.mod_name, rc);
    return rc;
  }
  trace(pib, u->remote ? remote : local);
  return 0;
}

void error_reply(PIB* pib, SessData& s, int16_t rc, uint32_t requester, int32_t detail) {
  s.pend.has_resp = false;
  s.pend.ext.clear();
  send_origin_resp(pib, s, rc, requester, detail, kReqGetData);
}

}  // namespace

void ivf_getsetup(PIB* pib, SessData& s, HTLDS h, uint32_t requester) {
  const char* fn = s.mod_name;
  IvGetSetupResp resp{kRecSize, 0};
  set_response(s.pend, IVD_GETSETUPRESP, &resp, sizeof resp);
  Elem cmd;
  if (!find_elem(pib, h, IVD_GETSETUPCMD, &cmd) || cmd.len < 2) {
    trace(pib, "find IVD-GETSETUPCMD");
    ts_loginterr(pib, 1, "%s find IVD-GETSETUPCMD error %d", fn, TLDS_RC_END);
    send_origin_resp(pib, s, kRcMissingCmd, requester, IVD_GETSETUPCMD, kReqGetSetup);
    return;
  }
  Stream* st = named_stream(pib, s, cmd);
  if (st == nullptr) {
    send_origin_resp(pib, s, kRcBadStream, requester, kReqGetSetup, kReqGetSetup);
    return;
  }
  s.xfer = Transfer{};
  int64_t total = 0;
  SegHeaders first;
  const int chk = check_segs_compatible(pib, s, *st, &total, &first);
  int16_t rc = 0;
  if (chk != 0) {
    trace(pib, "check_segs_compat failed");
    rc = chk == kChkIncompatible ? kRcSegsIncompatible : kRcCheckFailed;
  } else {
    s.xfer.chain = st->segs;
    s.xfer.active = true;
    trace(pib, "getsetup done");
    resp.total = static_cast<int32_t>(total);
    set_response(s.pend, IVD_GETSETUPRESP, &resp, sizeof resp);
    rc = static_cast<int16_t>(add_attrib_data(pib, s, resp.total, first));
  }
  send_origin_resp(pib, s, rc, requester, 0, kReqGetSetup);
}

void ivf_getsegdata(PIB* pib, SessData& s, HTLDS h, uint32_t requester) {
  const char* fn = s.mod_name;
  Elem cmd;
  if (!find_elem(pib, h, IVD_GETCMDDATA, &cmd) || cmd.len < 2) {
    ts_loginterr(pib, 1, "%s error %d finding IVD_GETCMDDATA", fn, TLDS_RC_END);
    error_reply(pib, s, kRcInvalid, requester, kReqGetData);
    return;
  }
  if (named_stream(pib, s, cmd) == nullptr) {
    error_reply(pib, s, kRcBadStream, requester, kReqGetData);
    return;
  }
  Transfer& x = s.xfer;
  if (!x.active || x.put) {
    trace(pib, "get data when no init");
    ts_loginterr(pib, 1, "%s no initialisation!", fn);
    error_reply(pib, s, kRcNoInit, requester, kReqGetData);
    return;
  }
  std::vector<uint8_t> buf(kRecSize);
  for (;;) {
    const SegDesc& d = x.chain[x.cur].desc;
    Use u;
    if (transfer_sess(pib, s, d, &u, "getdata from seg in local DB",
                      "getdata from seg in remote DB") != 0) {
      error_reply(pib, s, kRcGetFailed, requester, 0);
      return;
    }
    int16_t len = 0;
    int rc = DBIFC_RC_NOT_FOUND;
    if (x.currec >= kMaxRecords) {
      trace(pib, "rec key > 999");
    } else {
      const std::string file = db_file(d);
      const std::string key = rec_key(d, x.currec);
      rc = GetRecDA(u.h, file.c_str(), "==", key.data(), 19, 0, kRecSize, &len, buf.data());
    }
    if (rc == 0) {
      const IvGetDataResp resp{0, 0};
      set_response(s.pend, IVD_GETDATARESP, &resp, sizeof resp);
      add_extended(s.pend, IVD_SEGDATA, buf.data(), static_cast<uint16_t>(len));
      ++x.currec;
      x.curdatalen += len;
      send_origin_resp(pib, s, 0, requester, 0, kReqGetData);
      return;
    }
    if (rc == DBIFC_RC_NOT_FOUND) {
      if (x.cur + 1 < x.chain.size()) {
        trace(pib, "move to next seg");
        ++x.cur;
        x.currec = 0;
        continue;
      }
      trace(pib, "at end of segments");
      if (x.currec == 0) {
        trace(pib, "seg key not found");
        error_reply(pib, s, kRcGetFailed, requester, 0);
        return;
      }
      s.xfer = Transfer{};
      const IvGetDataResp resp{0, 1};
      set_response(s.pend, IVD_GETDATARESP, &resp, sizeof resp);
      send_origin_resp(pib, s, 0, requester, 0, kReqGetData);
      return;
    }
    store().check_lost(u, rc);
    if (rc == DBIFC_RC_NO_FILE) {
      error_reply(pib, s, kRcGetFailed, requester, 0);
    } else {
      ts_loginterr(pib, 1, "%s fatal error %d from getrecda", fn, rc);
      error_reply(pib, s, kRcDbFailed, requester, 0);
    }
    return;
  }
}

void ivf_putsetup(PIB* pib, SessData& s, HTLDS h, uint32_t requester) {
  const char* fn = s.mod_name;
  const IvPutSetupResp resp{kRecSize, 0};
  set_response(s.pend, IVD_PUTSETUPRESP, &resp, sizeof resp);
  Elem e;
  if (!find_elem(pib, h, IVD_PUTSETUPCMD, &e) || e.len < 2) {
    ts_loginterr(pib, 1, "%s find PUTSETUPCMD error %d", fn, TLDS_RC_END);
    send_origin_resp(pib, s, kRcMissingCmd, requester, IVD_PUTSETUPCMD, kReqPutSetup);
    return;
  }
  Stream* st = named_stream(pib, s, e);
  if (st == nullptr || st->segs.empty()) {
    if (st != nullptr) trace(pib, "no segments to put");
    send_origin_resp(pib, s, st == nullptr ? kRcBadStream : kRcNoSegments, requester, kReqPutSetup,
                     kReqPutSetup);
    return;
  }
  IvPutSetupCmd cmd{};
  std::memcpy(&cmd, e.d, std::min<std::size_t>(e.len, sizeof cmd));
  s.xfer = Transfer{};
  s.xfer.chain = st->segs;
  s.xfer.active = true;
  s.xfer.put = true;
  const SegDesc& d = s.xfer.chain.front().desc;
  int16_t rc = 0;
  if (cmd.overwrite == 0 && store().check_seg_exists(s.p_db_sess, d) == 0) {
    trace(pib, "segmented existed!!");
    rc = kRcSegPresent;
  }
  // A size below 0 is as unknown.
  const bool unknown = cmd.size < 0;
  const double required =
      unknown ? kUnknownSpace : static_cast<double>(cmd.size) + static_cast<double>(cmd.size / 20);
  Use u;
  if (rc == 0 && transfer_sess(pib, s, d, &u, "get size of local DB", "get size of remote DB") != 0)
    rc = kRcNoDbSess;
  if (rc == 0) {
    double space = 0;
    const int g = GetSpace(u.h, &space);
    if (g != 0) {
      store().check_lost(u, g);
      ts_loginterr(pib, 1, "%s getspace error %d", fn, g);
      rc = kRcDbFailed;
    } else {
      trace(pib, "space available in K", static_cast<int>(space / 1024));
      if (space < required) {
        TSMsgSystem(kMsgXferNoSpace, pib, TSMSG_KIND_16, key_base(d).c_str(), " ");
        trace(pib, "not enough space on disk");
        rc = kRcNoDbSpace;
      } else if (!unknown && cmd.size > kMaxPutSize) {
        trace(pib, "file too large");
        rc = kRcTooLarge;
      }
    }
  }
  if (rc != 0) s.xfer = Transfer{};
  send_origin_resp(pib, s, rc, requester, 0, kReqPutSetup);
}

void ivf_putsegdata(PIB* pib, SessData& s, HTLDS h, uint32_t requester) {
  const char* fn = s.mod_name;
  const int16_t zero = 0;
  set_response(s.pend, IVD_PUTDATARESP, &zero, sizeof zero);
  Elem cmd;
  if (!find_elem(pib, h, IVD_PUTDATACMD, &cmd) || cmd.len < 2) {
    ts_loginterr(pib, 1, "%s tldfind for IVD_PUTDATACMD error %d", fn, TLDS_RC_END);
    send_origin_resp(pib, s, kRcMissingCmd, requester, IVD_PUTDATACMD, kReqPutData);
    return;
  }
  if (named_stream(pib, s, cmd) == nullptr) {
    send_origin_resp(pib, s, kRcBadStream, requester, kReqPutData, kReqPutData);
    return;
  }
  Transfer& x = s.xfer;
  if (!x.active || !x.put) {
    trace(pib, "put data when no init");
    ts_loginterr(pib, 1, "%s no prior initialisation", fn);
    send_origin_resp(pib, s, kRcNoInit, requester, kReqPutData, kReqPutData);
    return;
  }
  const bool last = get_at<int16_t>(cmd, 2) != 0;
  const SegDesc& d = x.chain.front().desc;
  const int subtype = subtype_of(d.type);
  Elem data;
  const bool has_data = find_elem(pib, h, IVD_SEGDATA, &data) && data.len != 0;
  int16_t rc = 0;
  int32_t detail = 0;
  if (has_data) {
    if (data.len > kRecSize) {
      ts_loginterr(pib, 1, "%s block of %d bytes exceeds the record size", fn, data.len);
      rc = kRcDbFailed;
    } else if (x.currec >= kMaxRecords) {
      ts_loginterr(pib, 1, "%s writ e exceeds segment length ...", fn);
      ts_loginterr(pib, 1, "  ... DB %s, seg %.16s", db_file(d).c_str(), d.key);
      rc = kRcDbFailed;
    } else if (x.curdatalen != x.currec * kRecSize) {
      ts_loginterr(pib, 1, "%s block after a short block", fn);
      rc = kRcDbFailed;
    } else {
      const int r = store().store_seg(s.p_db_sess, d, data.d, data.len, x.curdatalen, false,
                                      subtype, 0, nullptr, nullptr);
      if (r == 0) {
        x.curdatalen += data.len;
        ++x.currec;
      } else if (r == kNoStoreSession || r == kFileMissing || r == kHdrWriteNoFile) {
        rc = kRcNoDbSess;
      } else {
        ts_loginterr(pib, 1, "%s write to DB error %d", fn, r);
        rc = kRcDbFailed;
      }
    }
  }
  if (last && rc == 0) {
    trace(pib, "EOD tidy up");
    Attributes a;
    const bool whole = walk_elements(pib, h, [&](const Elem& e) {
      if (e.type == TSD_REQ || e.type == IVD_PUTDATACMD || e.type == IVD_SEGDATA ||
          a.take(e.type, e.d, e.len))
        return true;
      ts_loginterr(pib, 1, "%s received invalid element type %u", fn, e.type);
      return true;
    });
    if (!whole) {
      ts_loginterr(pib, 1, "%s damaged request", fn);
      rc = kRcInvalid;
      detail = kReqPutData;
    } else {
      const int r = store().store_seg(s.p_db_sess, d, nullptr, 0, x.curdatalen, true, subtype,
                                      a.flags, a.common, a.props);
      if (r == kNoStoreSession || r == kFileMissing || r == kHdrWriteNoFile) {
        rc = kRcNoDbSess;
      } else if (r == kCacheTimeout) {
        trace(pib, "VFC lock timeout");
        ts_loginterr(pib, 1, "%s failed - share cache timeout", fn);
        rc = kRcDbFailed;
      } else if (r != 0) {
        ts_loginterr(pib, 1, "store_seg write of complete hdr failed %d", r);
        rc = kRcDbFailed;
      }
      s.xfer = Transfer{};
    }
  }
  send_origin_resp(pib, s, rc, requester, detail, kReqPutData);
}

}  // namespace vfunc
