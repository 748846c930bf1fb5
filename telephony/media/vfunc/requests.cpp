// Requests of the voice function sub-server: streams and their parameters,
// session parameters, delete, close, check and list cache; the reply; the
// partners' answers; the clearing of a session.
#include "requests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "impexp.h"
#include "phglobal.h"
#include "phmem.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "playengine.h"
#include "recengine.h"
#include "sysk_proc.h"
#include "trckit.h"
#include "vpmsgs.h"
#include "vsbase/oscall.h"
#include "xferutil.h"

namespace vfunc {
namespace {

template <typename T>
T elem_field(const uint8_t* d, uint16_t len, std::size_t at = 0) {
  T v{};
  if (len >= at + sizeof v) std::memcpy(&v, d + at, sizeof v);
  return v;
}

// Walks the elements after the request's command element.
template <typename F>
void each_element(PIB* pib, HTLDS h, F f) {
  void* p = nullptr;
  uint16_t type = 0, len = 0;
  if (TLDS_Find(pib, h, 0, TLDS_FIRST, &type, &len, &p) != TLDS_OK) return;
  while (TLDS_Find(pib, h, 0, TLDS_NEXT, &type, &len, &p) == TLDS_OK) {
    if (!f(Elem{type, len, static_cast<const uint8_t*>(p)})) return;
  }
}

void reject(PIB* pib, const char* fn, const char* text) {
  trace(pib, text);
  ts_loginterr(pib, 1, "%s %s", fn, text);
}

// The stream parameters elements of open and stream parameters: false
// with result and detail set on an invalid element.
bool stream_elements(PIB* pib, SessData& s, HTLDS h, Stream& st, const char* fn, uint16_t cmd,
                     int16_t* rc, int32_t* detail) {
  bool ok = true;
  each_element(pib, h, [&](const Elem& e) {
    switch (e.type) {
      case IVD_TONES:
        set_tones(st.parms.tones, e.d, e.len);
        return true;
      case IVD_SEGMENT:
        if (add_segment(pib, s, st, e.d, e.len) != 0) {
          *rc = kRcNoSegMemory;
          *detail = IVD_SEGMENT;
          ok = false;
        }
        return ok;
      case IVD_SETVOICE:
        st.parms.voice_action = voice_action_of(e.d, e.len);
        return true;
      default:
        if (e.type == cmd) return true;
        trace(pib, "invalid element type", e.type);
        ts_loginterr(pib, 1, "%s received invalid element type %u", fn, e.type);
        *rc = kRcInvalid;
        *detail = kDetailElement;
        ok = false;
        return false;
    }
  });
  return ok;
}

void ivf_open(PIB* pib, SessData& s, HTLDS h, uint32_t requester) {
  const char* fn = "ivf_open()";
  Elem e;
  int16_t rc = 0;
  int32_t detail = 0;
  if (s.streams_in_use > kMaxStreams) {
    ts_loginterr(pib, 1, "%s exceeded maximum streams", fn);
    send_origin_resp(pib, s, kRcTooManyStreams, requester, 1, kReqOpen);
    return;
  }
  if (!find_elem(pib, h, IVD_OPENCMD, &e) || e.len < 2) {
    reject(pib, fn, "missing IVD_OPENCMD");
    send_origin_resp(pib, s, kRcInvalid, requester, 1, kReqOpen);
    return;
  }
  int16_t number = -1;
  Stream* st = get_stream(pib, s, &number);
  s.pend.trans_stream = 0;  // an open stream stays open
  const uint16_t mode = elem_field<uint16_t>(e.d, e.len);
  if (mode != 1 && mode != 2) {
    ts_loginterr(pib, 1, "%s received invalid mode %d", fn, mode);
    rc = kRcInvalid;
    detail = 1;
  } else {
    st->open_mode = mode;
    stream_elements(pib, s, h, *st, fn, IVD_OPENCMD, &rc, &detail);
  }
  if (rc != 0) {
    trace(pib, "failed, close stream");
    close_stream(s, *st);
  } else {
    set_response(s.pend, IVD_OPENREP, &number, sizeof number);
  }
  send_origin_resp(pib, s, rc, requester, detail, kReqOpen);
}

// The stream of a request's command element (first word), or the result.
Stream* command_stream(PIB* pib, SessData& s, HTLDS h, uint16_t cmd, uint16_t code, const char* fn,
                       int16_t* rc, int32_t* detail, bool transient_ok) {
  Elem e;
  if (!find_elem(pib, h, cmd, &e) || e.len < 2) {
    ts_loginterr(pib, 1, "%s missing command element %u", fn, cmd);
    *rc = kRcInvalid;
    *detail = code;
    return nullptr;
  }
  int16_t number = elem_field<int16_t>(e.d, e.len);
  if (number == -1 && !transient_ok) number = 0;
  Stream* st = get_stream(pib, s, &number);
  if (st == nullptr) {
    ts_loginterr(pib, 1, "%s invalid stream handle=%d", fn, number);
    *rc = kRcBadStream;
    *detail = code;
    return nullptr;
  }
  // The transient stream's number goes back into the element.
  std::memcpy(const_cast<uint8_t*>(e.d), &number, 2);
  return st;
}

void ivf_str_parms(PIB* pib, SessData& s, HTLDS h, uint32_t requester) {
  const char* fn = "ivf_str_parms()";
  int16_t rc = 0;
  int32_t detail = 0;
  Stream* st = command_stream(pib, s, h, IVD_STREAMCMD, kReqStreamParms, fn, &rc, &detail, false);
  if (st != nullptr) stream_elements(pib, s, h, *st, fn, IVD_STREAMCMD, &rc, &detail);
  send_origin_resp(pib, s, rc, requester, detail, kReqStreamParms);
}

void ivf_sess_parms(PIB* pib, SessData& s, HTLDS h, uint32_t requester) {
  Elem e;
  int16_t rc = 0;
  int32_t detail = 0;
  if (find_elem(pib, h, IVD_TONES, &e)) {
    set_tones(s.default_parms.tones, e.d, e.len);
  } else if (find_elem(pib, h, IVD_SETVOICE, &e)) {
    s.default_parms.voice_action = voice_action_of(e.d, e.len);
  } else {
    reject(pib, "ivf_sess_parms()", "no session parameters");
    rc = kRcInvalid;
    detail = kReqSessParms;
  }
  send_origin_resp(pib, s, rc, requester, detail, kReqSessParms);
}

// Segments of delete and check: only IVD_SEGMENT besides the command.
bool segments_only(PIB* pib, SessData& s, HTLDS h, Stream& st, uint16_t cmd, const char* fn,
                   int16_t* rc, int32_t* detail) {
  bool ok = true;
  each_element(pib, h, [&](const Elem& e) {
    if (e.type == cmd) return true;
    if (e.type == IVD_SEGMENT) {
      if (add_segment(pib, s, st, e.d, e.len) == 0) return true;
      *rc = kRcNoSegMemory;
      *detail = IVD_SEGMENT;
    } else {
      ts_loginterr(pib, 1, "%s received invalid element type %u", fn, e.type);
      *rc = kRcInvalid;
      *detail = kDetailElement;
    }
    ok = false;
    return false;
  });
  return ok;
}

void ivf_delete(PIB* pib, SessData& s, HTLDS h, uint32_t requester) {
  const char* fn = "ivf_delete()";
  int16_t rc = 0;
  int32_t detail = 0;
  Stream* st = command_stream(pib, s, h, IVD_DELETECMD, kReqDelete, fn, &rc, &detail, true);
  if (st != nullptr) {
    int16_t missing = 0;
    set_response(s.pend, IVD_DELETEREP, &missing, sizeof missing);
    if (segments_only(pib, s, h, *st, IVD_DELETECMD, fn, &rc, &detail)) {
      if (st->segs.empty()) {
        reject(pib, fn, "no segments to delete");
        rc = kRcNoSegments;
        detail = kReqDelete;
      }
      for (const SegElem& seg : st->segs) {
        const int r = store().delete_seg(s.p_db_sess, seg.desc);
        if (r == kSegNotFound) {
          ++missing;
        } else if (r != 0) {
          ts_loginterr(pib, 1, "%s failed delete_seg() rc=%d", fn, r);
          rc = static_cast<int16_t>(r);
          detail = kReqDelete;
          break;
        }
      }
      set_response(s.pend, IVD_DELETEREP, &missing, sizeof missing);
    }
  }
  close_transient(s);
  send_origin_resp(pib, s, rc, requester, detail, kReqDelete);
}

void ivf_close(PIB* pib, SessData& s, HTLDS h, uint32_t requester) {
  const char* fn = "ivf_close()";
  int16_t rc = 0;
  int32_t detail = 0;
  Stream* st = command_stream(pib, s, h, IVD_CLOSECMD, kReqClose, fn, &rc, &detail, false);
  if (st != nullptr) close_stream(s, *st);
  send_origin_resp(pib, s, rc, requester, detail, kReqClose);
}

void ivf_check(PIB* pib, SessData& s, HTLDS h, uint32_t requester) {
  const char* fn = "ivf_check()";
  int16_t rc = 0;
  int32_t detail = 0;
  Stream* st = command_stream(pib, s, h, IVD_CHECKCMD, kReqCheck, fn, &rc, &detail, true);
  if (st != nullptr) {
    const int16_t zero = 0;
    set_response(s.pend, IVD_CHECKREP, &zero, sizeof zero);
    if (segments_only(pib, s, h, *st, IVD_CHECKCMD, fn, &rc, &detail)) {
      if (st->segs.empty()) {
        reject(pib, fn, "no segments to check");
        rc = kRcNoSegments;
        detail = kReqCheck;
      } else {
        rc = static_cast<int16_t>(check_stream(pib, s, *st));
        detail = rc == kRcInvalid ? 1 : 0;
      }
    }
  }
  close_transient(s);
  send_origin_resp(pib, s, rc, requester, detail, kReqCheck);
}

void ivf_list_cache(PIB* pib, SessData& s, HTLDS h, uint32_t requester) {
  const char* fn = "ivf_list_cache()";
  Elem e;
  if (!find_elem(pib, h, IVD_LISTCACHECMD, &e) || e.len < sizeof(IvListCacheCmd)) {
    reject(pib, fn, "missing IVD_LISTCACHECMD");
    send_origin_resp(pib, s, kRcInvalid, requester, kReqListCache, kReqListCache);
    return;
  }
  const auto cmd = elem_field<IvListCacheCmd>(e.d, e.len);
  std::string name(reinterpret_cast<const char*>(e.d) + sizeof cmd, e.len - sizeof cmd);
  if (const auto nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
  int32_t err = 0;
  if (!plain_name(name)) {
    trace(pib, "listcache file name refused");
    ts_loginterr(pib, 1, "%s file name refused %s", fn, name.c_str());
    err = EACCES;
  } else {
    const std::string& dir = listing_dir();
    struct stat st {};
    if (dir.empty() || vsbase::os::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      err = ENOENT;
    } else {
      const std::string path = dir + "/" + name;
      const int flags =
          O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (cmd.append != 0 ? O_APPEND : O_TRUNC);
      const int fd = vsbase::os::open(path.c_str(), flags, 0600);
      if (fd < 0) {
        err = errno;
      } else if (FILE* f = fdopen(fd, cmd.append != 0 ? "a" : "w")) {
        cache().dump(f);
        std::fclose(f);
      } else {
        err = errno;
        vsbase::os::close(fd);
      }
    }
    if (err != 0) {
      trace(pib, "file open error ", err);
    }
  }
  set_response(s.pend, IVD_LISTRESP, &err, sizeof err);
  send_origin_resp(pib, s, 0, requester, 0, kReqListCache);
}

// The answer of a partner to the pending operation.
void ivf_answer(PIB* pib, SessData& s, uint32_t sender, HTLDS h, const uint8_t* d, uint16_t len) {
  const char* fn = s.mod_name;
  const int16_t comp = static_cast<int16_t>(MSG_ADDR_COMP(sender));
  TSD_RET_DATA ret{};
  std::memcpy(&ret, d, std::min<std::size_t>(len, sizeof ret));
  if (s.pend.orig_req_code == 0) {
    ts_loginterr(pib, 1, "%s Recv resp, none pending - Sync error from comp=%d", fn, comp);
    if (comp == COMP_VP) release_orphans(s);
    return;
  }
  if (comp != COMP_VP && comp != COMP_TTS && comp != COMP_TDD && comp != COMP_ADS) {
    ts_loginterr(pib, 1, "%s received response from unknown component %u", fn,
                 static_cast<unsigned>(comp));
    if (s.pend.orig_req_code == 1) {
      play_answer(pib, s, -1, TSD_RET_DATA{kRcUnknownComp, 0, 0, 0, 0, 0}, nullptr);
    } else {
      normal_priority(pib, s);
      end_operation(pib, s, kRcUnknownComp, 0);
    }
    return;
  }
  if (s.pend.orig_req_code == 1) {
    play_answer(pib, s, comp, ret, h);
  } else if (s.pend.orig_req_code == 2 && comp == COMP_VP) {
    recd_answer(pib, s, ret, h);
  } else {
    ts_loginterr(pib, 1, "%s received response for unknown request code %u", fn,
                 static_cast<unsigned>(s.pend.orig_req_code));
    normal_priority(pib, s);
    end_operation(pib, s, kRcNotServed, 0);
  }
}

}  // namespace

bool plain_name(const std::string& n) {
  if (n.empty() || n.size() > 255 || n == "." || n == "..") return false;
  if (n.find("..") != std::string::npos) return false;
  for (char c : n)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

void trace(PIB* pib, const char* text, int value) { ts_comp_tr(pib, TRT_EVENT, 0, text, value); }

int16_t attached(PIB* pib, int column) {
  if (SesSrvTbl == nullptr || pib->sSession < 0 || pib->sSession >= usNumSessions) return -1;
  return SesSrvTbl[pib->sSession][column];
}

int put_element(PIB* pib, uint32_t to, uint16_t type, const void* data, uint16_t len) {
  Bytes m(4u + len);
  std::memcpy(m.data(), &type, 2);
  std::memcpy(m.data() + 2, &len, 2);
  if (len != 0) std::memcpy(m.data() + 4, data, len);
  return TSMsgPut(to, pib, MSG_PRIORITY_MED, static_cast<uint16_t>(m.size()), m.data());
}

Stream* get_stream(PIB* pib, SessData& s, int16_t* number) {
  if (*number == -1) {
    trace(pib, "Get transient stream");
    for (int i = 1; i <= kMaxStreams; ++i) {
      Stream& st = s.streams[i];
      if (st.open) continue;
      st.open = true;
      st.number = i;
      st.parms = s.default_parms;
      st.segs.clear();
      ++s.streams_in_use;
      s.pend.trans_stream = i;
      *number = static_cast<int16_t>(i);
      return &st;
    }
    return nullptr;
  }
  if (*number < 1 || *number > kMaxStreams || !s.streams[*number].open) return nullptr;
  return &s.streams[*number];
}

void close_stream(SessData& s, Stream& st) {
  if (!st.open) return;
  release_play(s, st, false);
  const int32_t number = st.number;
  st = Stream{};
  st.number = number;
  st.parms.voice_action = kVoiceActionNone;
  --s.streams_in_use;
}

void close_transient(SessData& s) {
  if (s.pend.trans_stream == 0) return;
  close_stream(s, s.streams[s.pend.trans_stream]);
  s.pend.trans_stream = 0;
}

int add_segment(PIB* pib, SessData&, Stream& st, const uint8_t* d, uint16_t len) {
  SegElem e;
  std::memcpy(&e.desc, d, std::min<std::size_t>(len, sizeof e.desc));
  e.where = store().is_local(e.desc) ? 1 : 2;
  if (pib_trace_mode(pib) != 0) {
    trace(pib, e.where == 1 ? "Local ZOZ segment" : "Remote ZOZ segment");
    char line[96];
    std::snprintf(line, sizeof line, "%.16s %.12s %.16s", e.desc.node, e.desc.db, e.desc.key);
    trace(pib, line);
    trace(pib, "segment type", e.desc.type);
    trace(pib, "segment encoding", e.desc.encoding);
  }
  try {
    st.segs.push_back(e);
  } catch (const std::bad_alloc&) {
    return kRcNoSegMemory;
  }
  return 0;
}

void set_tones(uint16_t* target, const uint8_t* d, uint16_t len) {
  uint16_t t[17] = {};
  std::memcpy(t, d, std::min<std::size_t>(len, sizeof t));
  if (t[0] != 0) {
    target[0] = t[0];  // "default not IV_DEFTONE_NONE"
    return;
  }
  for (int i = 1; i < 17; ++i)
    if (t[i] != 0) target[i] = t[i];  // "change action for tone"
}

int32_t voice_action_of(const uint8_t* d, uint16_t len) { return elem_field<int32_t>(d, len); }

void set_response(Pending& p, uint16_t type, const void* data, uint16_t len) {
  p.has_resp = true;
  p.resp_type = type;
  p.resp.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
}

void add_extended(Pending& p, uint16_t type, const void* data, uint16_t len) {
  p.ext.emplace_back(
      type, Bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len));
}

void send_origin_resp(PIB* pib, SessData& s, int16_t result, uint32_t to, int32_t detail,
                      uint16_t function) {
  HTLDS h = nullptr;
  if (TLDS_Open(pib, &h, 0, nullptr, TLDS_WRITE) != TLDS_OK) return;
  int rc = TLDS_OK;
  if (s.async.active.load() != 0) {
    int32_t end = 0;
    if (s.async.oper == kReqAsyncPlay)
      end = s.async.stop_kind != 0 ? 1 : 3;
    else
      ts_loginterr(pib, 1, "%s unexpected VP function %d", s.mod_name, s.async.oper);
    rc = TLDS_Append(pib, h, IVD_ASYNCEND, sizeof end, &end);
  } else {
    const TSD_RET_DATA ret{result, detail, function, pib->sInst, 0, 0};
    rc = TLDS_Append(pib, h, TSD_RET, sizeof ret, &ret);
  }
  if (rc == TLDS_OK && s.pend.has_resp)
    rc = TLDS_Append(pib, h, s.pend.resp_type, static_cast<uint16_t>(s.pend.resp.size()),
                     s.pend.resp.data());
  for (const auto& [type, data] : s.pend.ext) {
    if (rc != TLDS_OK) break;
    rc = TLDS_Append(pib, h, type, static_cast<uint16_t>(data.size()), data.data());
  }
  if (rc != TLDS_OK) ts_loginterr(pib, 1, "%s failed TLDS_Append() rc=%d", s.mod_name, rc);
  uint16_t len = 0;
  void* buf = nullptr;
  if (TLDS_Close(pib, h, &len, &buf) == TLDS_OK && buf != nullptr) {
    const int prc = TSMsgPut(to, pib, MSG_PRIORITY_MED, len, buf);
    if (prc != MSG_OK) ts_loginterr(pib, 1, "%s failed TSMsgPut() rc=%d", s.mod_name, prc);
    TLDS_Free(pib, buf);
  }
}

void end_operation(PIB* pib, SessData& s, int16_t result, int32_t detail) {
  const uint16_t function = static_cast<uint16_t>(s.pend.orig_req_code);
  s.pend.orig_req_code = 0;
  s.pend.segs_remain = 0;
  Bytes().swap(s.pend.recording);
  send_origin_resp(pib, s, result, s.pend.requester, detail, function);
  close_transient(s);
}

void raise_priority(PIB* pib, SessData& s) {
  const CS_RC rc = cs_thread_sched(3);
  if (rc != CS_RC_OK && !s.sched_failed_logged) {
    s.sched_failed_logged = true;  // once per instance
    ts_loginterr(pib, 1, "%s cs_thread_sched() failed rc=%d", s.mod_name, static_cast<int>(rc));
  }
}

void normal_priority(PIB*, SessData&) { cs_thread_sched(2); }

// ---- dispatch -------------------------------------------------------------------

void ivf_request(PIB* pib, SessData& s, HTLDS h, uint32_t sender, uint16_t code) {
  if (s.pend.orig_req_code == 1 && s.pend.str_place != nullptr) {
    // A play left behind by a new request: its renderer may still read its
    // data until its late answer; its transient stream is closed.
    release_play(s, *s.pend.str_place, true);
    close_transient(s);
  }
  s.pend = Pending{};
  s.pend.requester = sender;
  switch (code) {
    case kReqOpen:
      s.mod_name = "ivf_open()";
      ivf_open(pib, s, h, sender);
      break;
    case kReqStreamParms:
      s.mod_name = "ivf_str_parms()";
      ivf_str_parms(pib, s, h, sender);
      break;
    case kReqReserved:
      break;
    case kReqSessParms:
      s.mod_name = "ivf_sess_parms()";
      ivf_sess_parms(pib, s, h, sender);
      break;
    case kReqPlay:
    case kReqAsyncPlay:
      s.mod_name = "ivf_play()";
      raise_priority(pib, s);
      ivf_play(pib, s, h, sender, code);
      if (s.pend.orig_req_code == 0) normal_priority(pib, s);
      break;
    case kReqRecord:
      s.mod_name = "ivf_record()";
      raise_priority(pib, s);
      ivf_record(pib, s, h, sender);
      if (s.pend.orig_req_code == 0) normal_priority(pib, s);
      break;
    case kReqDelete:
      s.mod_name = "ivf_delete()";
      ivf_delete(pib, s, h, sender);
      break;
    case kReqClose:
      s.mod_name = "ivf_close()";
      ivf_close(pib, s, h, sender);
      break;
    case kReqCheck:
      s.mod_name = "ivf_check()";
      ivf_check(pib, s, h, sender);
      break;
    case kReqListCache:
      s.mod_name = "ivf_list_cache()";
      ivf_list_cache(pib, s, h, sender);
      break;
    case kReqImport:
      s.mod_name = "ivf_import()";
      ivf_import(pib, s, h, sender);
      break;
    case kReqExport:
      s.mod_name = "ivf_export()";
      ivf_export(pib, s, h, sender);
      break;
    case kReqGetData:
      s.mod_name = "ivf_getsegdata()";
      ivf_getsegdata(pib, s, h, sender);
      break;
    case kReqPutData:
      s.mod_name = "ivf_putsegdata()";
      ivf_putsegdata(pib, s, h, sender);
      break;
    case kReqGetSetup:
      s.mod_name = "ivf_getsetup()";
      ivf_getsetup(pib, s, h, sender);
      break;
    case kReqPutSetup:
      s.mod_name = "ivf_putsetup()";
      ivf_putsetup(pib, s, h, sender);
      break;
    default:
      trace(pib, "Invalid request code");
      ts_loginterr(pib, 1, "%s received invalid request code %d", "ivf_thread()", code);
      send_origin_resp(pib, s, kRcInvalid, sender, 1, code);
      break;
  }
  s.mod_name = "ivf_thread()";
}

void ivf_partner(PIB* pib, SessData& s, uint32_t sender, HTLDS h, const uint8_t* d, uint16_t len) {
  s.mod_name = "ivf_resp()";
  ivf_answer(pib, s, sender, h, d, len);
  s.mod_name = "ivf_thread()";
}

void clear_session(PIB* pib, SessData& s) {
  s.default_parms = StreamParms{};
  // A renderer may still read the data of a play that was going on: it is
  // kept until the renderer's late answer.
  const bool playing = s.pend.orig_req_code == 1;
  for (int i = 1; i <= kMaxStreams; ++i)
    if (s.streams[i].open) release_play(s, s.streams[i], playing);
  s.pend = Pending{};
  s.xfer = Transfer{};
  for (int i = 1; i <= kMaxStreams; ++i) close_stream(s, s.streams[i]);
  s.async.active = 0;
  s.async.oper = 0;
  for (;;) {
    void* data = nullptr;
    void* handle = nullptr;
    uint16_t len = 0;
    uint32_t from = 0;
    if (TSMsgGetLoc(pib, 0, &data, &len, &from, &handle) != MSG_OK) break;
    trace(pib, "flush message from comp", MSG_ADDR_COMP(from));
    uint16_t type = 0;
    if (len >= 4) std::memcpy(&type, data, 2);
    if (type == IVID_RECDATA && len >= 4 + IVID_RECDATA_OFF_BYTES) {
      // The recorded buffer is the receiver's.
      void* buf = nullptr;
      std::memcpy(&buf, static_cast<uint8_t*>(data) + 4, sizeof buf);
      ts_free(pib, buf);
    }
    ts_handleOutOfPlaceMsg(pib, data, len, &from);
    TSMsgGetLocDisp(pib, &handle);
  }
}

}  // namespace vfunc
