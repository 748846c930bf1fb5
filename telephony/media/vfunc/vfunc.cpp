// VFUNC: the voice function sub-server plug-in (component 4): start-up,
// instance threads, manager thread and dump; the cache and the segment
// store are shared by every instance.
#include "vfunc.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "gparm.h"
#include "modbind.h"
#include "parmlib.h"
#include "phglobal.h"
#include "phmem.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "playengine.h"
#include "recengine.h"
#include "requests.h"
#include "segstore.h"
#include "strutil.h"
#include "subsrv.h"
#include "sysk_proc.h"
#include "tagsrv.h"
#include "trckit.h"
#include "tsdefs.h"
#include "tsentry.h"
#include "vfsess.h"
#include "vpmsgs.h"
#include "vsbase/forever.h"
#include "vsbase/futex.h"
#include "vsbase/oscall.h"

using namespace vfunc;

namespace {

constexpr uint32_t kStack = 1u << 20;  // the reserve every thread gets
constexpr int kSmallResp = 16;
constexpr int kMsgEndedInError = 3734;
constexpr uint16_t kStopReq = 41500;  // NIFID_STOPREQ
constexpr uint16_t kStopRep = 41501;  // NIFID_STOPREP

struct Vf {
  Diag diag;
  std::unique_ptr<VfCache> cache;
  std::unique_ptr<SegStore> store;
  uint16_t first = 0, number = 0;
  std::atomic<int> being_started{0};
  std::vector<std::atomic<PIB*>> pibs;
  std::vector<std::unique_ptr<SessData>> sess;
  std::atomic<int> started{0};
  std::atomic<int> first_error{0};
  std::atomic<int> run{0};
  std::atomic<int> alive{0};
  vsbase::FutexEvent begin;                                      // "VS_BEGINTHREAD"
  std::vector<std::unique_ptr<vsbase::FutexEvent>> startthread;  // "VS_STARTTHREAD"
  vsbase::FutexEvent threadsrun;                                 // "VS_THREADSRUN"
  vsbase::FutexEvent all_started;                                // the last `started`
  vsbase::FutexEvent none_alive{true};
  unsigned char sw[PIB_SWITCH_BYTES] = {};
  PIB* mgr = nullptr;
  long min_rec_time = 0, warn_cushion = 0;
  int adapter = 0;
  uint16_t trace_changes = 0;  // counted by the manager (atomic_ref)
  std::string module, link_time;
  std::string gsinetname, gsiname;
  std::string listing_dir;
  SegStore* store_ptr() { return store.get(); }
};

Vf& vf() {
  static vsbase::Forever<Vf> v;
  return *v;
}

thread_local PIB* t_pib = nullptr;

SessData* data_of(PIB* p) { return p ? static_cast<SessData*>(p->pvInstData) : nullptr; }

void put_signal(PIB* pib, uint32_t to, uint16_t type, const void* data, uint16_t len) {
  std::vector<uint8_t> m(4u + len);
  std::memcpy(m.data(), &type, 2);
  std::memcpy(m.data() + 2, &len, 2);
  if (len) std::memcpy(m.data() + 4, data, len);
  TSMsgPut(to, pib, MSG_PRIORITY_HIGH, static_cast<uint16_t>(m.size()), m.data());
}

// A TSD_RET answer with result and detail.
void reply(PIB* pib, uint32_t to, uint16_t func, int16_t rc, int32_t aux) {
  HTLDS h = nullptr;
  if (TLDS_Open(pib, &h, 100, nullptr, TLDS_WRITE) != TLDS_OK) return;
  const TSD_RET_DATA ret{rc, aux, func, pib->sInst, 0, 0x4000u};
  TLDS_Append(pib, h, TSD_RET, sizeof ret, &ret);
  uint16_t len = 0;
  void* buf = nullptr;
  if (TLDS_Close(pib, h, &len, &buf) == TLDS_OK && buf != nullptr) {
    TSMsgPut(to, pib, MSG_PRIORITY_MED, len, buf);
    TLDS_Free(pib, buf);
  }
}

void end_in_error(PIB* pib, int code) {
  trace(pib, "IVF instance ended in error");
  char text[32];
  std::snprintf(text, sizeof text, "%d", pib->sInst);
  const int32_t value = code;
  TSMsgSystem(kMsgEndedInError, pib, TSMSG_KIND_16, text, &value);
  const int16_t who[2] = {COMP_IV, pib->sInst};
  put_signal(pib, MSG_ADDR(COMP_CS, 0), TSID_INOPERATIVE, who, sizeof who);
}

// One message of an instance: its requests, its partners' answers and
// the signals.
void dispatch(PIB* pib, SessData& s, HTLDS h, uint32_t sender, uint16_t type, const uint8_t* d,
              uint16_t len) {
  switch (type) {
    case TSD_REQ: {
      s.req_id = pib->ulMsgId;
      uint16_t func = 0;
      if (len >= 2) std::memcpy(&func, d, 2);
      ivf_request(pib, s, h, sender, func);
      break;
    }
    case TSD_RET:
      if (pib->ulMsgId != s.req_id) {
        ts_loginterr(pib, 1, "%s detected late TSD_RET id=%lu cid=%lu", "ivf_thread()",
                     static_cast<unsigned long>(pib->ulMsgId),
                     static_cast<unsigned long>(s.req_id));
        if (MSG_ADDR_COMP(sender) == COMP_VP) release_orphans(s);
        break;
      }
      ivf_partner(pib, s, sender, h, d, len);
      break;
    case TSID_ATTACH:
      if (len >= 4) ts_attachsig(pib, d);
      break;
    case TSID_DETACH:
      clear_session(pib, s);
      if (len >= 2) ts_detachsig(pib, d);
      break;
    case TSID_UNBIND:
    case TSID_NEWCALL:
    case TSID_ENDCALL:
      break;
    case TSID_SETTRACE:
      subsrv::change_trace(pib, d, len, nullptr);
      if (len >= 4 + sizeof(TRACESW)) trace(pib, "Dynamic trace switch change");
      break;
    case TSID_FLUSHTRACE:
      trace(pib, "Trace flushed by", static_cast<int>(sender));
      tr_trace_flush(pib);
      break;
    case IVID_RECDATA:
      recd_block(pib, s, d, len);
      break;
    case IVID_PLAYRESP:
      if (pib->ulMsgId != s.req_id) {
        ts_loginterr(pib, 1, "%s detected late IVID_PLAYRESP id=%lu cid=%lu", "ivf_thread()",
                     static_cast<unsigned long>(pib->ulMsgId),
                     static_cast<unsigned long>(s.req_id));
        break;
      }
      play_block(pib, s);
      break;
    default:
      trace(pib, "TLDS GBLTYP element type invalid");
      ts_loginterr(pib, 1, "%s received invalid element type %u", "ivf_thread()", type);
      reply(pib, sender, 0, -2, 1);
      break;
  }
}

// An instance on the sub-server frame's loop: it answers its requests
// itself and serves every signal; a message it cannot read is skipped, and
// ends the instance in error only once the frame stops.
class Instance : public subsrv::Hooks {
 public:
  explicit Instance(SessData& s) : s_(s) {}

  // Serves the instance's queue until TS_Stop.
  void serve(PIB* pib) {
    subsrv::Loop loop;
    loop.waiting = 0;
    loop.signals.none = true;
    loop.quiet = true;
    loop.own_replies = true;
    loop.fatal_end = false;
    subsrv::serve(pib, loop, *this);
    if (!ended_) trace(pib, "IVF instance normal stop");
  }

  int request(const subsrv::Request&) override { return subsrv::kDone; }
  int message(const subsrv::Message& m) override {
    dispatch(m.pib, s_, m.stream, m.sender, m.type, m.data, m.len);
    return subsrv::kDone;
  }
  int wait(PIB*, CS_HANDLE*, int32_t* count, int32_t* timeout, const char**) override {
    *count = 0;
    *timeout = s_.pend.segs_remain != 0 ? 120000 : -1;
    s_.wait_text = "wait for msg";
    return subsrv::kDone;
  }
  void timed_out(PIB*) override { s_.wait_text = nullptr; }
  void received(PIB* pib, uint16_t len, uint32_t sender) override {
    s_.wait_text = nullptr;
    char line[80];
    std::snprintf(line, sizeof line, "got msg from %d %d len %d id %u", MSG_ADDR_COMP(sender),
                  MSG_ADDR_INST(sender), len, pib->ulMsgId);
    trace(pib, line);
  }
  int failed(const subsrv::Loop&, const subsrv::Failure& f) override {
    s_.wait_text = nullptr;
    using subsrv::Step;
    if (ended_) return subsrv::kFatal;
    if (f.step == Step::kGet || f.step == Step::kFunction) return subsrv::kDone;
    if (stopping()) {
      ended_ = true;
      end_in_error(f.pib, f.rc);
      return subsrv::kFatal;
    }
    return f.step == Step::kOpen || f.step == Step::kFind ? subsrv::kError : subsrv::kDone;
  }
  char* text(PIB*, size_t* size) override {
    *size = sizeof text_;
    return text_;
  }
  bool stopping() const override { return vf().run.load() == 2; }

 private:
  SessData& s_;
  bool ended_ = false;
  char text_[80] = {};
};

void ivf_thread(void* arg) {
  Vf& v = vf();
  const int i = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  auto* pib = static_cast<PIB*>(ts_calloc(nullptr, sizeof(PIB)));
  auto sd = std::make_unique<SessData>();
  for (int k = 0; k < kStreamSlots; ++k) {
    sd->streams[k].number = k;
    sd->streams[k].parms.voice_action = kVoiceActionNone;
  }
  sd->mod_name = "ivf_thread()";
  SessData& s = *sd;
  pib->sSession = -1;
  pib->sComp = COMP_IV;
  pib->sInst = static_cast<int16_t>(v.first + i);
  std::memcpy(reinterpret_cast<uint8_t*>(pib) + PIB_SWITCH_FIRST, v.sw, PIB_SWITCH_BYTES);
  pib->pvInstData = sd.get();
  tr_trace_init(pib);
  t_pib = pib;
  v.sess[static_cast<std::size_t>(i)] = std::move(sd);
  v.pibs[static_cast<std::size_t>(i)].store(pib);
  v.begin.post();
  v.threadsrun.wait(vsbase::Deadline::never());
  if (i > 0) v.startthread[static_cast<std::size_t>(i - 1)]->wait(vsbase::Deadline::never());

  int failed = 0;
  if (v.first_error.load() != 0) {
    trace(pib, "Another thread failed, end now");
    failed = v.first_error.load();
  } else if (static_cast<std::size_t>(i) < v.store->local().size()) {
    const int rc = v.store->open_local(i, ppathtab);
    if (rc != 0) {
      int zero = 0;
      v.first_error.compare_exchange_strong(zero, rc);
      ts_loginterr(pib, 1, "%s failed OpnFPSDA() rc=%d", "ivf_thread()", rc);
      failed = rc;
    }
  }
  if (failed == 0) s.p_db_sess = v.store->local_entry(i);
  // An instance that ends at start counts as started too, so that the
  // instances after it and TS_Start go on.
  if (++v.started == v.number) v.all_started.post();
  v.startthread[static_cast<std::size_t>(i)]->post();
  if (failed != 0) {
    end_in_error(pib, failed);
  } else {
    Instance(s).serve(pib);
  }
  if (--v.alive == 0) v.none_alive.post();
}

// ---- Manager ----------------------------------------------------------------

void async_stop(PIB* mgr, const uint8_t* d, uint16_t len, uint32_t sender) {
  Vf& v = vf();
  int16_t inst = -1, point = 0;
  if (len >= 2) std::memcpy(&inst, d, 2);
  if (len >= 4) std::memcpy(&point, d + 2, 2);
  char line[96];
  std::snprintf(line, sizeof line, "async stop signal from %d %d for inst %d type %04X",
                MSG_ADDR_COMP(sender), MSG_ADDR_INST(sender), inst, IVID_ASYNCSTOP);
  trace(mgr, line);
  if (inst < 0 || inst >= v.number) {
    ts_loginterr(mgr, 1, "ivfmanager stop req invalid inst %d", inst);
    return;
  }
  PIB* p = v.pibs[static_cast<std::size_t>(inst)].load();
  SessData* s = data_of(p);
  if (s == nullptr) {
    ts_loginterr(mgr, 1, "ivfmanager stop req NULL inst %d", inst);
    return;
  }
  const int16_t vp = s->vp_inst.load();
  // Checked against the voice instances, whose row the call indexes.
  if (vp < 0 || vp >= static_cast<int16_t>(ausCompInstances[COMP_VP])) {
    ts_loginterr(mgr, 1, "ivfmanager stop req invalid VP inst %d", vp);
    return;
  }
  if (point != 2) ts_loginterr(mgr, 1, "ivfmanager stop req invalid point %d", point);
  if (s->async.active.load() == 0) {
    trace(mgr, "ivfmanager stop for inactive inst");
    return;
  }
  TS_STOPREQ* row = pszFuncTable[COMP_VP];
  if (row == nullptr || row[vp].StopPlayReq == nullptr) return;
  if (row[vp].StopPlayReq(mgr, vp) == 0) s->async.stopped = 1;
}

void ivfmanager(void*) {
  Vf& v = vf();
  PIB* mgr = v.mgr;
  t_pib = mgr;
  v.threadsrun.wait(vsbase::Deadline::never());
  for (;;) {
    uint8_t buf[100];
    uint32_t sender = 0;
    uint16_t len = 0;
    const int rc = TSMsgGet(mgr, buf, sizeof buf, -1, &sender, &len);
    if (rc != MSG_OK) {
      ts_loginterr(mgr, 1, "ivfmanager TSMsgGet error %d", rc);
      continue;
    }
    uint16_t type = 0, dlen = 0;
    if (len >= 2) std::memcpy(&type, buf, 2);
    if (len >= 4) std::memcpy(&dlen, buf + 2, 2);
    dlen = std::min<uint16_t>(dlen, len >= 4 ? static_cast<uint16_t>(len - 4) : 0);
    const uint8_t* d = buf + 4;
    switch (type) {
      case TSID_SETTRACE:
        subsrv::change_trace(mgr, d, dlen, &v.trace_changes);
        break;
      case TSID_FLUSHTRACE:
        trace(mgr, "Trace flushed by", static_cast<int>(sender));
        tr_trace_flush(mgr);
        break;
      case kStopReq: {
        ts_loginterr(mgr, 1, "ivfmanager unexpected stop req from %d %d", MSG_ADDR_COMP(sender),
                     MSG_ADDR_INST(sender));
        uint16_t id = 0;
        if (dlen >= 2) std::memcpy(&id, d, 2);
        const uint16_t rep[4] = {kStopRep, 4, id, 2};
        const int prc = TSMsgPut(sender, mgr, MSG_PRIORITY_HIGH, sizeof rep, rep);
        if (prc != MSG_OK) ts_loginterr(mgr, 1, "ivfmanager stop req send resp error %d", prc);
        break;
      }
      case kStopRep: {
        uint16_t w[2] = {};
        std::memcpy(w, d, std::min<std::size_t>(dlen, sizeof w));
        char line[80];
        std::snprintf(line, sizeof line, "stop resp id=%d, res=%d from %d %d", w[0], w[1],
                      MSG_ADDR_COMP(sender), MSG_ADDR_INST(sender));
        trace(mgr, line);
        break;
      }
      case IVID_ASYNCSTOP:
        async_stop(mgr, d, dlen, sender);
        break;
      default:
        ts_loginterr(mgr, 1, "ivfmanager TSMsgGet type error %u", type);
        break;
    }
  }
}

// ---- Start-up -----------------------------------------------------------------

long card_value(PIB* pib, PRM_CFG* cfg, const char* key, const char* missing, std::string* text) {
  const char* value = nullptr;
  const int rc = prmgetcardvalue(pib, cfg, key, 100, &value);
  if (rc != 0 || value == nullptr) {
    ts_comp_tr(pib, TRT_EVENT, 0, missing, rc);
    return -1;
  }
  if (text) *text = value;
  return std::strtol(value, nullptr, 10);
}

void link_info(Vf& v) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&link_info), &info) != 0 && info.dli_fname != nullptr) {
    v.module = std::string(info.dli_fname).substr(0, 100);
    struct stat st {};
    if (vsbase::os::stat(info.dli_fname, &st) == 0) {
      char buf[40];
      std::tm tm{};
      localtime_r(&st.st_mtime, &tm);
      std::strftime(buf, sizeof buf, "%m/%d/%Y %H:%M:%S", &tm);
      v.link_time = buf;
    }
  }
}

void hex_lines(FILE* f, const void* p, std::size_t n);

// The pending block while a request is in progress, one line per field.
void dump_pending(FILE* f, const Pending& p) {
  if (p.orig_req_code == 0) return;
  std::fprintf(f, "    - Active Pending Block\n");
  std::fprintf(f, "      orig_req_code=%d\n", p.orig_req_code);
  std::fprintf(f, "      orig_req_addr=%p\n", static_cast<const void*>(p.str_place));
  std::fprintf(f, "      p_slot=%p\n", static_cast<void*>(p.p_slot));
  std::fprintf(f, "      orig_lng=%u\n", static_cast<unsigned>(p.resp.size()));
  std::fprintf(f, "      responder=%d %d\n", p.responder_comp, p.responder_inst);
  std::fprintf(f, "      requester=%d %d\n", MSG_ADDR_COMP(p.requester),
               MSG_ADDR_INST(p.requester));
  std::fprintf(f, "      str_place=%p\n", static_cast<const void*>(p.str_place));
  std::fprintf(f, "      seg_place=%lu\n", static_cast<unsigned long>(p.seg_place));
  std::fprintf(f, "      segs_remain=%d\n", p.segs_remain);
  std::fprintf(f, "      play_cont_type=%d\n", p.play_cont_type);
  std::fprintf(f, "      trans_stream=%d\n", p.trans_stream);
  std::fprintf(f, "      bytes_recorded=%d\n", p.bytes_recorded);
  std::fprintf(f, "      error_rc=%d\n", p.error_rc);
}

void dump_stream(FILE* f, const Stream& st) {
  std::fprintf(f, "    - Stream handle=%d flags=%d mode=%u\n", st.number, st.open ? 1 : 0,
               st.open_mode);
  hex_lines(f, &st.parms, sizeof st.parms);
  for (const SegElem& e : st.segs)
    std::fprintf(f, "      seg %.16s %.12s %.16s type=%u enc=%u where=%d\n", e.desc.node, e.desc.db,
                 e.desc.key, e.desc.type, e.desc.encoding, e.where);
  std::fprintf(f, "      cached_free=%p %p %p\n", static_cast<void*>(st.cached_free[0]),
               static_cast<void*>(st.cached_free[1]), static_cast<void*>(st.cached_free[2]));
  std::fprintf(f, "      nc_next=%lu nc_free=%lu nc_key_num=%d\n",
               static_cast<unsigned long>(st.nc_next.size()),
               static_cast<unsigned long>(st.nc_free.size()), st.nc_key_num);
  std::fprintf(f, "      curr_vox_pos=%d targ_vox_pos=%d\n", st.curr_vox_pos, st.targ_vox_pos);
}

std::string blank_cut(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
  return s;
}

void hex_lines(FILE* f, const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; i += 16) {
    std::fprintf(f, "    %04zX ", i);
    for (std::size_t k = i; k < i + 16 && k < n; ++k) std::fprintf(f, " %02X", b[k]);
    std::fputc('\n', f);
  }
}

// The owner-only directory of the cache listings: VS_LISTCACHE_DIR, else
// "cachelist" in the installation (current) directory. "" when unusable.
std::string listing_directory(PIB* pib) {
  const char* env = std::getenv("VS_LISTCACHE_DIR");
  std::string dir = env != nullptr && *env != '\0' ? env : "cachelist";
  struct stat st {};
  if ((vsbase::os::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) ||
      vsbase::os::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      vsbase::os::chmod(dir.c_str(), 0700) != 0) {
    ts_loginterr(pib, 1, "%s listing directory %s unusable", "IVF TS_init", dir.c_str());
    return {};
  }
  return dir;
}

}  // namespace

namespace vfunc {
SegStore& store() { return *vf().store; }
VfCache& cache() { return *vf().cache; }
long warn_cushion() { return vf().warn_cushion; }
int16_t manager_instance() { return static_cast<int16_t>(vf().first + vf().number); }
const std::string& listing_dir() { return vf().listing_dir; }
}  // namespace vfunc

namespace {

// The plug-in's entries.
struct Entries {
  int identify(PIB* pib, char* name, uint16_t size, uint32_t* type, int16_t* component);
  int init(PIB* pib, uint16_t first, uint16_t number, const char* statement);
  int start(PIB* pib);
  int stop(PIB* pib);
  int end_trace(PIB* pib);
  int dump(PIB* pib, FILE* f);
};

}  // namespace

int Entries::init(PIB* pib, uint16_t first, uint16_t number, const char* statement) {
  Vf& v = vf();
  t_pib = pib;
  std::memcpy(v.sw, reinterpret_cast<uint8_t*>(pib) + PIB_SWITCH_FIRST, PIB_SWITCH_BYTES);
  ts_comp_tr(pib, TRT_EVENT, 0, "first instance ", first);
  ts_comp_tr(pib, TRT_EVENT, 0, "number instances ", number);
  ts_comp_tr(pib, TRT_EVENT, 0, "Config statement =", 0);
  ts_comp_tr(pib, TRT_EVENT, 0, statement ? statement : "", 0);
  link_info(v);
  v.diag.trace = [](const std::string& s) { ts_comp_tr(t_pib, TRT_EVENT, 0, s.c_str(), 0); };
  v.diag.log = [](const std::string& s) { ts_loginterr(t_pib, 1, "%s", s.c_str()); };
  v.diag.report = [](int m, int kind, const std::string& insert, long value) {
    const int32_t val = static_cast<int32_t>(value);
    TSMsgSystem(static_cast<int16_t>(m), t_pib, static_cast<int16_t>(kind), insert.c_str(), &val);
  };
  v.first = first;
  v.number = number;
  v.pibs = std::vector<std::atomic<PIB*>>(number + 1u);
  v.sess.resize(number + 1u);
  v.startthread.clear();
  for (int i = 0; i <= number; ++i) v.startthread.push_back(std::make_unique<vsbase::FutexEvent>());

  // Card parameters.
  PRM_CFG cfg{};
  long vchm = -1, vchs = -1;
  const bool prm_ok = prmcfginit(pib, number, statement, 1, &cfg) == 0;
  if (prm_ok) {
    vchm = card_value(pib, &cfg, "VCHM", "Fail get parm VCHM cache mem size", nullptr);
    if (vchm >= 0)
      vchs = card_value(pib, &cfg, "VCHS", "Fail get parm VCHS cache seg quan", nullptr);
    std::string spmg;
    card_value(pib, &cfg, "SPMG", "Fail get parm SPMG Y/N min record time", &spmg);
    const long sptm = card_value(pib, &cfg, "SPTM", "Fail get parm SPTM min record time", nullptr);
    v.min_rec_time =
        (!spmg.empty() && (spmg[0] == 'Y' || spmg[0] == 'y') && sptm >= 0) ? sptm * number : 0;
    const long spwn = card_value(pib, &cfg, "SPWN", "Fail get parm SPWN warning cushion", nullptr);
    v.warn_cushion = spwn > 0 ? spwn << 20 : 0;
    prmcfgend(pib, &cfg);
  }
  const CacheSize size = size_cache(number, prm_ok, vchm, vchs, v.diag);
  char line[96];
  std::snprintf(line, sizeof line, "Voice cache: Max memory=%ld Max Segments=%d", size.mem_limit,
                size.slots);
  trace(pib, line);
  v.cache = std::make_unique<VfCache>(size.slots, size.mem_limit, v.diag);
  v.store = std::make_unique<SegStore>(*v.cache, v.diag);

  // This node's names.
  char net[40] = {}, node[16] = {};
  if (ppathtab != nullptr) {
    getntnGS(ppathtab, net);
    getndnGS(ppathtab, node);
  }
  char padded[17];
  cpybf(padded, net, 16);
  padded[16] = 0;
  v.gsinetname.assign(padded, 16);
  v.gsiname = blank_cut(node);
  v.store->set_node(v.gsinetname, v.gsiname);
  v.store->set_min_rec_bytes(static_cast<int32_t>(v.min_rec_time * 5000));
  v.store->size_local(number);
  v.run = 0;

  v.mgr = static_cast<PIB*>(ts_calloc(pib, sizeof(PIB)));
  if (v.mgr == nullptr) return 103;
  v.mgr->sSession = -1;
  v.mgr->sComp = COMP_IV;
  v.mgr->sInst = static_cast<int16_t>(first + number);
  std::memcpy(reinterpret_cast<uint8_t*>(v.mgr) + PIB_SWITCH_FIRST, v.sw, PIB_SWITCH_BYTES);
  tr_trace_init(v.mgr);

  for (int i = 0; i < number; ++i) {
    v.begin.reset();
    v.being_started = first + i;
    v.alive.fetch_add(1);
    v.none_alive.reset();
    uint32_t tid = 0;
    if (cs_thread_begin(ivf_thread, kStack, reinterpret_cast<void*>(static_cast<intptr_t>(i)),
                        &tid) != CS_RC_OK) {
      if (--v.alive == 0) v.none_alive.post();
      ts_loginterr(pib, 1, "%s failed begin thread", "IVF TS_init");
      return 101;
    }
    v.begin.wait(vsbase::Deadline::never());
  }
  uint32_t tid = 0;
  if (cs_thread_begin(ivfmanager, kStack, nullptr, &tid) != CS_RC_OK) {
    ts_loginterr(pib, 1, "%s failed manager begin thread", "IVF TS_init");
    return 101;
  }
  char adapter[8] = {};
  getgparm(GPARM_GLOBAL_FILE, "tr_adapter", adapter, 5);
  v.adapter = adapter[0] ? std::atoi(adapter) : 0;
  if (v.adapter == 255) v.adapter = 0;
  v.store->set_adapter(v.adapter);
  v.listing_dir = listing_directory(pib);
  v.cache->reset_stats();
  return 0;
}

int Entries::start(PIB*) {
  Vf& v = vf();
  v.first_error = 0;
  v.run = 1;
  v.threadsrun.post();
  if (v.started.load() < v.number) v.all_started.wait(vsbase::Deadline::never());
  return v.first_error.load();
}

int Entries::stop(PIB* pib) {
  Vf& v = vf();
  v.run = 2;
  v.threadsrun.post();
  // A trace flush wakes an instance that waits for a message.
  const uint8_t msg[4] = {TSID_FLUSHTRACE & 0xFF, TSID_FLUSHTRACE >> 8, 0, 0};
  for (auto& p : v.pibs)
    if (PIB* q = p.load()) TSMsgPut(MSG_ADDR(COMP_IV, q->sInst), pib, MSG_PRIORITY_HIGH, 4, msg);
  v.none_alive.wait(vsbase::Deadline::after_ms(60000));
  return 0;
}

int Entries::end_trace(PIB* pib) {
  Vf& v = vf();
  ts_comp_tr(pib, TRT_ENTRY, 0, "IVF EndTrace", 0);
  for (uint16_t i = 0; i < ausCompInstances[COMP_IV] && i < v.pibs.size(); ++i)
    if (PIB* p = v.pibs[i].load()) tr_trace_stop(p);
  if (v.mgr) tr_trace_stop(v.mgr);
  ts_comp_tr(pib, TRT_ENTRY, 1, "IVF EndTrace", 0);
  return 0;
}

int Entries::identify(PIB*, char* name, uint16_t size, uint32_t* type, int16_t* component) {
  subsrv::identity("Integrated Voice Functions", 0, COMP_IV, name, size, type, component);
  return 0;
}

int Entries::dump(PIB*, FILE* f) {
  if (f == nullptr) return 0;
  Vf& v = vf();
  const long now = static_cast<long>(std::time(nullptr));
  std::fprintf(f, "\nIVF Dump\n");
  std::fprintf(f, "  DLL %s link date / time %s\n", v.module.c_str(), v.link_time.c_str());
  std::fprintf(f, "  System time %ld (%08lX)\n", now, static_cast<unsigned long>(now));
  std::fprintf(f, "Global Data -\n");
  std::fprintf(f, "  gsinetname=%s, gsiname=%s, lan adapt=%d\n", v.gsinetname.c_str(),
               v.gsiname.c_str(), v.adapter);
  std::fprintf(f, "  num db sess=%d, min rec time=%ld warn cush=%ld fail cush=%d\n",
               v.store ? static_cast<int>(v.store->local().size()) : 0, v.min_rec_time,
               v.warn_cushion, 0);
  long high = 0;
  if (v.cache) {
    std::lock_guard g(v.cache->lock());
    high = v.cache->stats().high_water;
  }
  std::fprintf(f, "  small resp=%d cache min=%d cache max=%ld cache high=%ld\n", kSmallResp,
               v.cache ? v.cache->slot_count() : 0, v.cache ? v.cache->mem_limit() : 0, high);
  std::fprintf(f, "  thread instances=%d run=%d started=%d quantity=%d\n", v.being_started.load(),
               v.run.load(), v.started.load(), v.number);
  for (uint16_t i = 0; i < v.number; ++i) {
    PIB* p = v.pibs[i].load();
    SessData* s = data_of(p);
    if (s == nullptr) {
      std::fprintf(f, "Instance=%lu NULL IB ptr\n", static_cast<unsigned long>(i));
      continue;
    }
    ts_printpib(p, f);
    std::fprintf(f, "  - Session Data addr=%p\n", static_cast<void*>(s));
    const char* w = s->wait_text.load();
    std::fprintf(f, "    WAIT=%s\n", w ? w : "");
    std::fprintf(f, "    mod_name=%s\n", s->mod_name);
    std::fprintf(f, "    p_db_sess=%p\n", static_cast<void*>(s->p_db_sess));
    hex_lines(f, &s->default_parms, sizeof s->default_parms);
    std::fprintf(f, "    streams_in_use=%d\n", s->streams_in_use);
    dump_pending(f, s->pend);
    std::fprintf(f, "    VP inst=%d TTS inst=%d TDD inst=%d ADS inst=%d\n", s->vp_inst.load(),
                 s->tts_inst, s->tdd_inst, s->ads_inst);
    for (int k = 1; k <= kMaxStreams; ++k)
      if (s->streams[k].open) dump_stream(f, s->streams[k]);
    std::fprintf(f, "    - Multli Request Op Data\n");
    const Transfer& x = s->xfer;
    std::fprintf(f, "      cur seg=%d currec=%d curdatalen=%d objtype=%d\n",
                 x.active ? static_cast<int>(x.cur) : -1, x.currec, x.curdatalen, x.objtype);
    const AsyncState& a = s->async;
    std::fprintf(f,
                 "    async active=%d oper=%d async stopped=%d async_1st_rep=%d asy start rep=%d "
                 "repeats left=%lu rep seg=%d trans=%d\n",
                 a.active.load(), a.oper, a.stopped.load(), a.first_rep, a.start_rep,
                 static_cast<unsigned long>(a.repeats_left), a.rep_seg, a.trans);
  }
  if (v.store) {
    std::fprintf(f, "\n Local DB Sessions quantity=%lu\n",
                 static_cast<unsigned long>(v.store->local().size()));
    for (const DbSess& e : v.store->local()) hex_lines(f, &e, sizeof e);
    std::fprintf(f, "\n Remote DB Sessions quantity=%lu\n",
                 static_cast<unsigned long>(kRemoteEntries));
    {
      std::lock_guard g(v.store->remote_lock());
      for (int i = 0; i < kRemoteEntries; ++i) hex_lines(f, &v.store->remote()[i], sizeof(DbSess));
    }
  }
  if (v.cache) v.cache->dump(f);
  return 0;
}

SUBSRV_EXPORTS(Entries{})

extern "C" {

int VFUNC_TestSession(int16_t instance, int16_t vp_inst, int32_t async_active) {
  Vf& v = vf();
  if (instance < 0 || instance >= v.number) return -1;
  SessData* s = data_of(v.pibs[static_cast<std::size_t>(instance)].load());
  if (s == nullptr) return -1;
  s->vp_inst = vp_inst;
  s->async.active = async_active;
  s->async.oper = async_active != 0 ? kReqAsyncPlay : 0;
  s->async.stopped = 0;
  return 0;
}
VS_PLUGIN_EXPORT(VFUNC_TestSession, VFUNC_TEST_SESSION_FN);

int VFUNC_TestState(int16_t instance, VFUNC_TEST_STATE* out) {
  Vf& v = vf();
  if (out == nullptr) return -1;
  std::memset(out, 0, sizeof *out);
  out->local_entries = v.store ? static_cast<int32_t>(v.store->local().size()) : 0;
  out->started = v.started.load();
  out->first_error = v.first_error.load();
  out->trace_changes = std::atomic_ref<uint16_t>(v.trace_changes).load();
  out->db_reads = v.store ? static_cast<int32_t>(v.store->reads()) : 0;
  if (instance < 0 || instance >= v.number) return 0;
  SessData* s = data_of(v.pibs[static_cast<std::size_t>(instance)].load());
  if (s == nullptr) return 0;
  out->has_pib = 1;
  out->entry =
      s->p_db_sess && v.store ? static_cast<int32_t>(s->p_db_sess - v.store->local().data()) : -1;
  out->async_stopped = s->async.stopped.load();
  for (std::size_t e = 0; e < 16 && v.store && e < v.store->local().size(); ++e)
    out->handles[e] = v.store->local()[e].handle;
  return 0;
}
VS_PLUGIN_EXPORT(VFUNC_TestState, VFUNC_TEST_STATE_FN);

}  // extern "C"
