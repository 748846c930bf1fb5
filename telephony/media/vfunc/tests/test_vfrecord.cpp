// VFUNC's record engine and segment check in a test host, each case in a
// process of its own: requests sent as element streams from a session, the
// voice sub-server played by the test itself on the queue of a voice
// instance without threads (TSTVPR), segments in real DBIFC files.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "boothost.h"
#include "dbifc.h"
#include "memdir.h"
#include "phmem.h"
#include "scramblefile.h"
#include "vpmsgs.h"

namespace vfrecord_test {

namespace {

using namespace boothost;
namespace fs = std::filesystem;

constexpr uint16_t kRecord = 6, kCheck = 9;
constexpr uint16_t IVD_TONES = 121, IVD_SEGMENT = 122, IVD_PLAYCMD = 160, IVD_MISSSEG = 163;
constexpr uint16_t IVD_RECORDCMD = 180, IVD_RECORDREP = 182, IVD_CHECKCMD = 240, IVD_CHECKREP = 241;
constexpr const char* kDb = "VOICE.DB";

#pragma pack(push, 1)
struct RecordCmd {
  int16_t stream;
  int16_t zero;
  int32_t max_time;
  int16_t beep;
};
struct RecordRep {
  uint16_t reason;
  int32_t time;
  int32_t length;
};
struct Desc {
  char node[16], db[12], key[16];
  uint16_t type, encoding;
};
#pragma pack(pop)

// Unpacked copies of the packed records, for comparisons.
struct Rep {
  int reason, time, length;
};
Rep rep_of(const Reply& r) {
  const auto p = r.get<RecordRep>(IVD_RECORDREP);
  return {p.reason, p.time, p.length};
}
struct Cmd {
  int max_time, flags, beep, rate, format, law;
};
Cmd cmd_of(const Reply& req) {
  const auto c = req.get<VPD_RECORDCMD_DATA>(VPD_RECORDCMD);
  return {c.lMaxTime, c.usFlags, c.sBeep, c.usRate, c.usEncoding, c.usLaw};
}

Desc desc(const std::string& key, uint16_t encoding = 14, const std::string& db = kDb) {
  Desc d;
  std::memset(&d, ' ', sizeof d);  // a blank node: this node
  std::memcpy(d.db, db.data(), db.size());
  std::memcpy(d.key, key.data(), key.size());
  d.type = 3;
  d.encoding = encoding;
  return d;
}

std::string audio(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + seed) & 0xFF);
  return s;
}

// Recorded buffers handed to VFUNC and not yet given back to ts_free.
std::mutex g_lock;
std::condition_variable g_cv;
std::set<void*>& g_out = *new std::set<void*>;
int g_freed = 0;
void free_hook(PIB*, void* p) {
  std::lock_guard l(g_lock);
  if (g_out.erase(p) != 0) ++g_freed;
  g_cv.notify_all();
}

bool logged(const std::string& text) {
  for (const auto& l : log_lines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// A message read from the voice instance's queue.
struct VpMsg {
  int rc = -1;
  uint32_t sender = 0;
  uint16_t first = 0;  // first element type
  Bytes data;          // its data
  Reply req;           // the request's elements behind TSD_REQ
};

class Rig {
 public:
  // `def_file`: the card keys of VFUNC's statement.
  explicit Rig(const std::string& def_file = "") {
    catalogue();
    // Every record written is flushed: in memory that costs nothing.
    mem_.place("data");
    vstest::write_file("VSGBL.CFG", "db_path \"data\"\n");
    vstest::write_file("BOOT.CFG",
                       "TYPE=INF TOTAL_NIF=1 TOTAL_VR=0 TOTAL_TTS=0 ;\n"
                       "TYPE=NIF QUANTITY=1 DLL=TSTNIF CHAN_START=1 ;\n"
                       "TYPE=VP QUANTITY=1 DLL=TSTVPR CHAN_START=1 NIF_RANGE=(1 TO 1) ;\n"
                       "TYPE=IV QUANTITY=1 DLL=VFUNC" +
                           (def_file.empty() ? "" : " DEF_FILE=" + def_file) + " ;\n");
    h_ = std::make_unique<Host>(1, 1, "BOOT.CFG");
    EXPECT_EQ(h_->boot(), 0) << join(log_lines());
    for (TS_DLLREC* r : h_->modules())
      if (r->pfnStart != nullptr) {
        EXPECT_EQ(r->pfnStart(h_->init()), 0);
      }
    std::memset(&vp_, 0, sizeof vp_);
    vp_.sSession = -1;
    vp_.sComp = COMP_VP;
    vp_.sInst = 0;
    int work = 0;
    EXPECT_EQ(OpnFPSDA(&db_, "TESTDB", 1, &work, nullptr), 0);
    EXPECT_EQ(CreateDA(db_, kDb, 19, 4096, 0), 0);
    phmem_set_free_hook(free_hook);
  }
  ~Rig() {
    phmem_set_free_hook(nullptr);
    CloSesDA(db_);
    h_->stop();
  }
  void detach_iv() { EXPECT_EQ(h_->detach(0, COMP_IV).ret.sFunRc, 0); }
  void attach_iv() { EXPECT_EQ(h_->attach(0, COMP_IV).ret.sFunRc, 0); }
  // The session's line, its voice instance and a voice function instance.
  void attach_all() {
    EXPECT_EQ(h_->attach(0, COMP_NIF).ret.sFunRc, 0);
    EXPECT_EQ(h_->attach(0, COMP_VP).ret.sFunRc, 0);
    attach_iv();
  }

  // ---- the session's side
  void send(uint16_t code, const std::vector<std::pair<uint16_t, Bytes>>& elements) {
    const Bytes b = request(code, elements);
    ASSERT_EQ(TSMsgPut(MSG_ADDR(COMP_IV, 0), h_->session(0), MSG_PRIORITY_MED,
                       static_cast<uint16_t>(b.size()), b.data()),
              MSG_OK);
  }
  // The next reply of VFUNC; `wait` 0 looks without waiting.
  Reply reply(int32_t wait = kAnswerWait) {
    std::vector<uint8_t> buf(65535);
    uint16_t len = 0;
    Reply r;
    r.rc = TSMsgGetFrom(h_->session(0), MSG_ADDR(COMP_IV, 0), buf.data(), 65535, wait, &len);
    if (r.rc != MSG_OK) return r;
    r = decode(buf.data(), len);
    r.rc = MSG_OK;
    return r;
  }
  void record(const Desc& d, std::vector<std::pair<uint16_t, Bytes>> more = {},
              RecordCmd cmd = {-1, 0, 300, -1}) {
    more.insert(more.begin(), {IVD_RECORDCMD, bytes_of(cmd)});
    more.push_back({IVD_SEGMENT, bytes_of(d)});
    send(kRecord, more);
  }

  // ---- the voice instance's side
  // The next message to the voice instance that is not a system signal.
  VpMsg vp_get(int32_t wait = kAnswerWait) {
    for (;;) {
      VpMsg m;
      std::vector<uint8_t> buf(65535);
      uint16_t len = 0;
      m.rc = TSMsgGet(&vp_, buf.data(), 65535, wait, &m.sender, &len);
      if (m.rc != MSG_OK) return m;
      std::memcpy(&m.first, buf.data(), 2);
      if (m.first >= 40000 && m.first < 41000) continue;  // attach and the other signals
      uint16_t dlen = 0;
      std::memcpy(&dlen, buf.data() + 2, 2);
      m.data.assign(buf.begin() + 4, buf.begin() + 4 + dlen);
      if (m.first == TSD_REQ) {
        // The elements behind TSD_REQ, read as a reply's are.
        std::vector<uint8_t> as_reply(buf.begin(), buf.begin() + len);
        const uint16_t ret_type = TSD_RET, ret_len = sizeof(TSD_RET_DATA);
        Bytes head(4 + sizeof(TSD_RET_DATA), 0);
        std::memcpy(head.data(), &ret_type, 2);
        std::memcpy(head.data() + 2, &ret_len, 2);
        head.insert(head.end(), buf.begin() + 4 + dlen, buf.begin() + len);
        m.req = decode(head.data(), static_cast<uint16_t>(head.size()));
      }
      return m;
    }
  }
  // A recorded block: a buffer of the host's memory that VFUNC now owns.
  void block(const std::string& data, bool last, const VP_VOICEHDR& hdr = {}) {
    void* buf = ts_malloc(&vp_, data.empty() ? 1 : data.size());
    std::memcpy(buf, data.data(), data.size());
    {
      std::lock_guard l(g_lock);
      g_out.insert(buf);
      ++sent_;
    }
    std::vector<uint8_t> m(IVID_RECDATA_LEN, 0);
    const uint16_t type = IVID_RECDATA, len = IVID_RECDATA_LEN - 4;
    std::memcpy(m.data(), &type, 2);
    std::memcpy(m.data() + 2, &len, 2);
    IVID_RECDATA_DATA d{};
    d.pvBuffer = buf;
    d.ulBytes = static_cast<uint32_t>(data.size());
    d.ulFlags = last ? VP_RECDATA_FINAL : 0;
    d.lOne = 1;
    if (last) d.Hdr = hdr;
    std::memcpy(m.data() + 4, &d, sizeof d);
    ASSERT_EQ(TSMsgPut(MSG_ADDR(COMP_IV, 0), &vp_, MSG_PRIORITY_MED,
                       static_cast<uint16_t>(m.size()), m.data()),
              MSG_OK);
  }
  // The voice sub-server's answer to the record request.
  void answer(int16_t rc, int32_t aux, std::optional<VPD_RECORDREP_DATA> rep) {
    HTLDS h = nullptr;
    ASSERT_EQ(TLDS_Open(nullptr, &h, 0, nullptr, TLDS_WRITE), TLDS_OK);
    const TSD_RET_DATA ret{rc, aux, VPF_RECORDVOICE, 0, 0, VP_SRVTYPE};
    TLDS_Append(nullptr, h, TSD_RET, sizeof ret, &ret);
    if (rep) TLDS_Append(nullptr, h, VPD_RECORDREP, sizeof *rep, &*rep);
    uint16_t len = 0;
    void* buf = nullptr;
    TLDS_Close(nullptr, h, &len, &buf);
    ASSERT_EQ(TSMsgPut(MSG_ADDR(COMP_IV, 0), &vp_, MSG_PRIORITY_MED, len, buf), MSG_OK);
    TLDS_Free(nullptr, buf);
  }
  // Waits until VFUNC has freed every block sent so far.
  bool all_freed() {
    std::unique_lock l(g_lock);
    return g_cv.wait_for(l, std::chrono::milliseconds(kAnswerWait), [] { return g_out.empty(); });
  }
  int sent() const { return sent_; }
  int freed() const {
    std::lock_guard l(g_lock);
    return g_freed;
  }

  // ---- the database
  std::vector<int> records(const std::string& key, const char* db = kDb) {
    std::vector<int> out;
    for (int n = 0; n < 1000; ++n) {
      char k[20];
      std::snprintf(k, sizeof k, "%-16s%03d", key.c_str(), n);
      std::vector<char> buf(4096);
      int16_t len = 0;
      if (GetRecDA(db_, db, "==", k, 19, 0, 4096, &len, buf.data()) == 0) out.push_back(n);
    }
    return out;
  }
  std::string data(const std::string& key) {
    std::string all;
    for (int n : records(key)) {
      char k[20];
      std::snprintf(k, sizeof k, "%-16s%03d", key.c_str(), n);
      std::vector<char> buf(4096);
      int16_t len = 0;
      GetRecDA(db_, kDb, "==", k, 19, 0, 4096, &len, buf.data());
      all.append(buf.data(), static_cast<std::size_t>(len));
    }
    return all;
  }
  struct Hdr {
    int rc = 0;
    int32_t subtype = 0, length = 0, recs = 0, duration = 0, law = 0, rate = 0, size = 0;
  };
  Hdr header(const std::string& key) {
    unsigned char common[256], seg[2080];
    Hdr r;
    r.rc = GetDBHdrDA(db_, kDb, key.c_str(), 84, 0, common, sizeof common, seg, sizeof seg);
    if (r.rc == 0) {
      std::memcpy(&r.subtype, common + 8, 4);
      std::memcpy(&r.length, seg + 8, 4);
      std::memcpy(&r.recs, seg + 16, 4);
      std::memcpy(&r.duration, seg + 60, 4);
      std::memcpy(&r.law, seg + 64, 4);
      std::memcpy(&r.rate, seg + 68, 4);
      std::memcpy(&r.size, seg + 72, 4);
    }
    return r;
  }
  int16_t db() const { return db_; }

 private:
  vstest::MemoryDir mem_;  // first made, last removed
  std::unique_ptr<Host> h_;
  PIB vp_;
  int16_t db_ = -1;
  int sent_ = 0;
};

VP_VOICEHDR voice_hdr(int32_t law, int32_t rate, int32_t bits) {
  VP_VOICEHDR h{};
  h.lTimeMs = 0;
  h.lEncoding = law;
  h.lRate = rate;
  h.lBits = bits;
  return h;
}

VPD_RECORDREP_DATA vp_rep(int16_t reason, int32_t bytes, int32_t tenths) {
  VPD_RECORDREP_DATA r{};
  r.sReason = reason;
  r.lBytes = bytes;
  r.lTime = tenths;
  return r;
}

}  // namespace

// A recording asks the voice sub-server with the segment's encoding, keeps
// every block as it comes, stores them whole with the last and answers with
// the length stored; recorded again with fewer records, the segment keeps
// none of its old ones.
TEST(VfRecord, StoresTheBlocksAndLeavesNoStaleRecords) {
  in_child([] {
    Rig rig;
    rig.attach_all();
    const std::string first = audio(5 * 8192, 1);
    {
      uint16_t tones[17] = {2};  // a tone ends the record
      rig.record(desc("GREETING", 14),
                 {{IVD_TONES, Bytes(reinterpret_cast<uint8_t*>(tones),
                                    reinterpret_cast<uint8_t*>(tones) + 34)}});
      const VpMsg m = rig.vp_get();
      ASSERT_EQ(m.rc, MSG_OK);
      ASSERT_EQ(m.first, TSD_REQ);
      const Cmd cmd = cmd_of(m.req);
      ASSERT_NE(m.req.find(VPD_RECORDCMD), nullptr);
      EXPECT_EQ(m.req.find(VPD_RECORDCMD)->size(), 32u);
      EXPECT_EQ(cmd.max_time, 300);
      EXPECT_EQ(cmd.flags, VP_REC_TONEEND);
      EXPECT_EQ(cmd.beep, 1);
      EXPECT_EQ(cmd.rate, VP_RATE_8K);
      EXPECT_EQ(cmd.format, VP_ENC_PCM);
      EXPECT_EQ(cmd.law, VP_LAW_ALAW);
      for (int b = 0; b < 4; ++b) rig.block(first.substr(b * 8192, 8192), false);
      rig.block(first.substr(4 * 8192), true, voice_hdr(1, 8000, 8));
      rig.answer(0, 0, vp_rep(VP_REASON_MAXTIME, 5 * 8192, 51));
      const Reply r = rig.reply();
      ASSERT_EQ(r.rc, MSG_OK);
      EXPECT_EQ(r.ret.sFunRc, 0);
      EXPECT_EQ(r.ret.usFunc, 2);
      const Rep rep = rep_of(r);
      EXPECT_EQ(rep.reason, 5);
      EXPECT_EQ(rep.time, 51);
      EXPECT_EQ(rep.length, 5 * 8192);
      EXPECT_EQ(rig.records("GREETING").size(), 10u);
    }
    // Again, three blocks of 4,096, 4,096 and 1,000 bytes, mu-law.
    const std::string second = audio(9192, 2);
    rig.record(desc("GREETING", 16), {}, {-1, 0, 0, 0});
    const VpMsg m = rig.vp_get();
    ASSERT_EQ(m.first, TSD_REQ);
    const Cmd cmd = cmd_of(m.req);
    EXPECT_EQ(cmd.flags, 0);
    EXPECT_EQ(cmd.beep, 0);
    EXPECT_EQ(cmd.law, VP_LAW_MULAW);
    rig.block(second.substr(0, 4096), false);
    rig.block(second.substr(4096, 4096), false);
    // Until its last block the recording replaces nothing: another recording
    // of the segment at the same time never mixes with it.
    ASSERT_TRUE(rig.all_freed());
    EXPECT_EQ(rig.data("GREETING"), first);
    EXPECT_EQ(rig.header("GREETING").length, 5 * 8192);
    rig.block(second.substr(8192), true, voice_hdr(2, 8000, 8));
    rig.answer(0, 0, vp_rep(VP_REASON_TONE, 9192, 11));
    const Reply r = rig.reply();
    EXPECT_EQ(r.ret.sFunRc, 0);
    const Rep rep = rep_of(r);
    EXPECT_EQ(rep.reason, 3);
    EXPECT_EQ(rep.length, 9192);
    EXPECT_EQ(rig.records("GREETING"), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(rig.data("GREETING"), second);
    const Rig::Hdr hd = rig.header("GREETING");
    ASSERT_EQ(hd.rc, 0);
    EXPECT_EQ(hd.subtype, 1);
    EXPECT_EQ(hd.length, 9192);
    EXPECT_EQ(hd.recs, 3);
    EXPECT_EQ(hd.law, 2);
    EXPECT_EQ(hd.rate, 8000);
    EXPECT_EQ(hd.size, 8);
    EXPECT_EQ(hd.duration, 1149);  // 9,192 bytes at 8 a millisecond
    EXPECT_EQ(rig.freed(), rig.sent());
  });
}

// The segment's encoding chooses what the voice sub-server records.
TEST(VfRecord, EncodingChoosesTheRecordMode) {
  in_child([] {
    Rig rig;
    rig.attach_all();
    struct Case {
      uint16_t encoding, rate, format, law;
    } cases[] = {{1, 99, 99, 99}, {11, 1, 3, 3},  {12, 2, 3, 3},  {13, 1, 2, 1},
                 {15, 1, 2, 2},   {17, 1, 2, 99}, {18, 2, 2, 99}, {40, 1, 3, 3}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.encoding);
      rig.record(desc("MODE", c.encoding));
      const VpMsg m = rig.vp_get();
      const Cmd cmd = cmd_of(m.req);
      EXPECT_EQ(cmd.rate, c.rate);
      EXPECT_EQ(cmd.format, c.format);
      EXPECT_EQ(cmd.law, c.law);
      rig.answer(0, 0, vp_rep(VP_REASON_STOPPED, 0, 0));
      EXPECT_EQ(rep_of(rig.reply()).reason, 12);
    }
  });
}

// The voice sub-server's answer becomes the requester's reply.
TEST(VfRecord, VoiceAnswerBecomesTheReply) {
  in_child([] {
    Rig rig;
    rig.attach_all();
    struct Case {
      int16_t rc;
      int32_t aux;
      std::optional<int16_t> reason;  // of VPD_RECORDREP; none: no element
      int16_t want_rc;
      int32_t want_aux;
      uint16_t want_reason;
    } cases[] = {
        {0, 0, VP_REASON_TONE, 0, 0, 3},
        {0, 0, VP_REASON_HANGUP, 0, 0, 4},
        {0, 0, VP_REASON_STOPPED, 0, 0, 12},
        {0, 0, VP_REASON_MAXTIME, 0, 0, 5},
        {0, 0, VP_REASON_SILENCE, 0, 0, 6},
        {0, 0, VP_REASON_VR11, 0, 0, 99},
        {0, 0, std::nullopt, 0, 0, 99},
        {VP_RC_RECMODE, 0, std::nullopt, 38, 0, 0},
        {VP_RC_INVALID, 31, std::nullopt, -5, 31, 0},
        {-100, 0, std::nullopt, -100, 0, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.rc * 1000 + c.reason.value_or(-1));
      rig.record(desc("ANSWER"));
      ASSERT_EQ(rig.vp_get().first, TSD_REQ);
      rig.block(audio(100, 3), true, voice_hdr(1, 8000, 8));
      rig.answer(c.rc, c.aux, c.reason ? std::optional(vp_rep(*c.reason, 100, 7)) : std::nullopt);
      const Reply r = rig.reply();
      ASSERT_EQ(r.rc, MSG_OK);
      EXPECT_EQ(r.ret.sFunRc, c.want_rc);
      EXPECT_EQ(int32_t{r.ret.lAux}, c.want_aux);
      EXPECT_EQ(r.ret.usFunc, 2);
      if (c.want_rc == 0) {
        const Rep rep = rep_of(r);
        EXPECT_EQ(rep.reason, c.want_reason);
        EXPECT_EQ(rep.length, 100);
        EXPECT_EQ(rep.time, c.reason ? 7 : 0);
      }
    }
    EXPECT_TRUE(logged("missing recd resp from VP"));
    EXPECT_EQ(rig.freed(), rig.sent());
  });
}

// A block that cannot be stored does not stop the recording: the voice
// sub-server ends it, the reply carries the store's error, and every block,
// stored or not, is freed. A recording that reaches record 1,000 ends so too,
// and stores nothing: a segment is replaced only by a whole recording.
TEST(VfRecord, StoreFailureAnswersTheErrorAndFreesEveryBlock) {
  in_child([] {
    Rig rig;
    rig.attach_all();
    struct Case {
      const char* db;
      int blocks, size;
      int16_t want_rc;
      bool old;  // a segment recorded before, that stays
    } cases[] = {
        {"NOFILE.DB", 3, 4096, 42, false},  // no database file: the header write fails
        {kDb, 68, 61440, 3, true},          // record 1,000 refused
    };
    const std::string old = audio(100, 77);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.db);
      if (c.old) {
        rig.record(desc("LONG", 14, c.db));
        ASSERT_EQ(rig.vp_get().first, TSD_REQ);
        rig.block(old, true, voice_hdr(1, 8000, 8));
        rig.answer(0, 0, vp_rep(VP_REASON_TONE, 100, 1));
        ASSERT_EQ(rig.reply().ret.sFunRc, 0);
      }
      rig.record(desc("LONG", 14, c.db));
      ASSERT_EQ(rig.vp_get().first, TSD_REQ);
      const int before = rig.freed();
      // Each block handed over once the one before it is freed, as a voice
      // sub-server recording in real time would: the queue stays short.
      for (int b = 0; b < c.blocks; ++b) {
        rig.block(audio(static_cast<std::size_t>(c.size), b), b == c.blocks - 1,
                  voice_hdr(1, 8000, 8));
        ASSERT_TRUE(rig.all_freed()) << b;
      }
      // Every block handled and freed, and no reply yet: the record goes on.
      EXPECT_EQ(rig.freed() - before, c.blocks);
      EXPECT_EQ(rig.reply(0).rc, MSG_NO_MSG_FOUND);
      rig.answer(0, 0, vp_rep(VP_REASON_MAXTIME, c.blocks * c.size, 50));
      const Reply r = rig.reply();
      ASSERT_EQ(r.rc, MSG_OK);
      EXPECT_EQ(r.ret.sFunRc, c.want_rc);
      EXPECT_EQ(r.ret.usFunc, 2);
      if (c.old) {
        EXPECT_EQ(rig.records("LONG"), (std::vector<int>{0}));
        EXPECT_EQ(rig.data("LONG"), old);
      }
    }
    EXPECT_TRUE(logged("recd_block() failed store_seg() rc=42"));
    EXPECT_TRUE(logged("recd_block() segment beyond record 999"));
    EXPECT_FALSE(logged("Sync error"));
  });
}

// A detach during a recording drops it: blocks that still come are freed,
// the voice sub-server's late answer is logged, nothing is answered.
TEST(VfRecord, DetachDuringARecordFreesTheLateBlocks) {
  in_child([] {
    Rig rig;
    rig.attach_all();
    rig.record(desc("DROPPED"));
    ASSERT_EQ(rig.vp_get().first, TSD_REQ);
    rig.block(audio(4096, 1), false);
    ASSERT_TRUE(rig.all_freed());
    rig.detach_iv();
    rig.block(audio(4096, 2), false);
    rig.block(audio(10, 3), true, voice_hdr(1, 8000, 8));
    rig.answer(0, 0, vp_rep(VP_REASON_HANGUP, 8202, 10));
    ASSERT_TRUE(rig.all_freed());
    EXPECT_EQ(rig.freed(), 3);
    // The instance serves its queue in order: a reply to a later request
    // shows the answer was handled.
    rig.send(kCheck, {{IVD_CHECKCMD, bytes_of(int16_t{-1})}});
    const Reply r = rig.reply();
    EXPECT_EQ(r.ret.usFunc, kCheck);
    EXPECT_TRUE(logged("Sync error from comp=6"));
    EXPECT_TRUE(logged("recorded block with no record pending"));
  });
}

// Free space not above the minimum record bytes answers reason 15 at once;
// space in the warning cushion is reported and the recording goes on.
TEST(VfRecord, FreeSpaceDecidesWhetherTheRecordStarts) {
  in_child([] {
    std::string def =
        "TYPE=HEADER VERSION=3 VENDOR=\"Test\" DLL=VFUNC PARAMS=3\n"
        "  CARD=\"Voice functions\" SNAME=IVF TECH=1 RSC=1 CON=1:\n;\n";
    for (const auto& [id, value] : std::vector<std::pair<std::string, std::string>>{
             {"SPMG", "Y"}, {"SPTM", "3"}, {"SPWN", "1"}})
      def += "PARM_ID=" + id + "\n  NAME=\"" + id + "\" VALUE=" + value +
             " HELP=H1 PROTECT=N\n  TYPE=TEXT CLASS=CARD\n;\n";
    ASSERT_TRUE(vstest::scramble_file(def, "IVF.DEF"));
    Rig rig("IVF.DEF");
    rig.attach_all();
    // Minimum: 3 seconds x 1 instance x 5,000 bytes; cushion 1 MB.
    struct Case {
      double free;
      bool starts, warned;
    } cases[] = {{15000, false, true}, {15001, true, true}, {2 << 20, true, false}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.free);
      dbifc_test_set_free_space(c.free);
      Reply r;
      const auto msgs = messages([&] {
        rig.record(desc("SPACE"));
        if (c.starts) {
          ASSERT_EQ(rig.vp_get().first, TSD_REQ);
          rig.answer(0, 0, vp_rep(VP_REASON_STOPPED, 0, 0));
        }
        r = rig.reply();
      });
      ASSERT_EQ(r.rc, MSG_OK);
      EXPECT_EQ(r.ret.sFunRc, 0);
      const Rep rep = rep_of(r);
      EXPECT_EQ(rep.reason, c.starts ? 12 : 15);
      EXPECT_EQ(rep.length, 0);
      EXPECT_EQ(r.ret.usFunc, c.starts ? 2 : 6);
      // Nothing went to the voice sub-server.
      if (!c.starts) {
        EXPECT_EQ(rig.vp_get(0).rc, MSG_NO_MSG_FOUND);
      }
      bool warned = false;
      for (const auto& l : msgs) warned = warned || l.find("SPACE") != std::string::npos;
      EXPECT_EQ(warned, c.warned) << join(msgs);
    }
    dbifc_test_set_free_space(-1);
  });
}

// Requests that cannot record are answered at once (function 6).
TEST(VfRecord, RefusedRequestsAnswerAtOnce) {
  in_child([] {
    Rig rig;
    rig.attach_all();
    const Bytes cmd = bytes_of(RecordCmd{-1, 0, 300, 0});
    const Bytes seg = bytes_of(desc("X"));
    struct Case {
      const char* name;
      std::vector<std::pair<uint16_t, Bytes>> elements;
      int16_t rc;
      int32_t aux;
    } cases[] = {
        {"no record command", {{IVD_SEGMENT, seg}}, 1, 6},
        {"stream not open",
         {{IVD_RECORDCMD, bytes_of(RecordCmd{5, 0, 300, 0})}, {IVD_SEGMENT, seg}},
         2,
         6},
        {"other element",
         {{IVD_RECORDCMD, cmd}, {IVD_PLAYCMD, Bytes(10)}, {IVD_SEGMENT, seg}},
         1,
         100},
        {"no segment", {{IVD_RECORDCMD, cmd}}, 3, 6},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      rig.send(kRecord, c.elements);
      const Reply r = rig.reply();
      ASSERT_EQ(r.rc, MSG_OK);
      EXPECT_EQ(r.ret.sFunRc, c.rc);
      EXPECT_EQ(int32_t{r.ret.lAux}, c.aux);
      EXPECT_EQ(r.ret.usFunc, kRecord);
    }
    // Nothing reached the voice sub-server.
    EXPECT_EQ(rig.vp_get(0).rc, MSG_NO_MSG_FOUND);
  });
}

// A session without a voice instance cannot record.
TEST(VfRecord, NoVoiceInstanceAnswers29) {
  in_child([] {
    Rig rig;
    rig.attach_iv();
    rig.record(desc("X"));
    const Reply r = rig.reply();
    ASSERT_EQ(r.rc, MSG_OK);
    EXPECT_EQ(r.ret.sFunRc, 29);
    EXPECT_EQ(r.ret.usFunc, kRecord);
  });
}

// A check of three segments, two of them missing: 50, the count, and the
// missing ones in list order with their codes.
TEST(VfCheck, MissingSegmentsInListOrder) {
  in_child([] {
    Rig rig;
    rig.attach_all();
    rig.record(desc("HERE"));
    ASSERT_EQ(rig.vp_get().first, TSD_REQ);
    rig.block(audio(10, 1), true, voice_hdr(1, 8000, 8));
    rig.answer(0, 0, vp_rep(VP_REASON_STOPPED, 10, 1));
    ASSERT_EQ(rig.reply().ret.sFunRc, 0);

    const Desc gone = desc("GONE"), here = desc("HERE"), nofile = desc("X", 14, "NOFILE.DB");
    rig.send(kCheck, {{IVD_CHECKCMD, bytes_of(int16_t{-1})},
                      {IVD_SEGMENT, bytes_of(gone)},
                      {IVD_SEGMENT, bytes_of(here)},
                      {IVD_SEGMENT, bytes_of(nofile)}});
    const Reply r = rig.reply();
    ASSERT_EQ(r.rc, MSG_OK);
    EXPECT_EQ(r.ret.sFunRc, 50);
    EXPECT_EQ(r.ret.usFunc, kCheck);
    EXPECT_EQ(r.get<int16_t>(IVD_CHECKREP), 2);
    // Each as its segment element, the code in the last word.
    std::vector<Bytes> missing;
    for (const auto& [type, data] : r.elements)
      if (type == IVD_MISSSEG) missing.push_back(data);
    Desc want1 = gone, want2 = nofile;
    want1.encoding = 1;
    want2.encoding = 2;
    EXPECT_EQ(missing, (std::vector<Bytes>{bytes_of(want1), bytes_of(want2)}));

    // All present: 0 and a count of 0.
    rig.send(kCheck, {{IVD_CHECKCMD, bytes_of(int16_t{-1})}, {IVD_SEGMENT, bytes_of(here)}});
    const Reply ok = rig.reply();
    EXPECT_EQ(ok.ret.sFunRc, 0);
    EXPECT_EQ(ok.get<int16_t>(IVD_CHECKREP), 0);
    EXPECT_EQ(ok.find(IVD_MISSSEG), nullptr);
  });
}

}  // namespace vfrecord_test
