// Segment import and export by file (requests 10 and 11) and segment data
// through a stream (requests 12 to 15), sent by the test host as element
// streams in place of the client, over DBIFC files and files of the import
// and export directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "impexp.h"
#include "ivtest.h"
#include "modbind.h"
#include "phglobal.h"
#include "vpmsgs.h"
#include "vsbase/oscall.h"

namespace ivxfer_test {

namespace {

using namespace ivtest;
using namespace boothost;
namespace fs = std::filesystem;
using namespace vfunc;

constexpr int16_t kIv = 0;
constexpr const char* kDir = "impexp";
constexpr const char* kOther = "OTHER.DB";

struct VfEntries {
  VFUNC_TEST_EXPORT_SPACE_FN space;
};
constexpr std::array kVfEntries{vs::entry<&VfEntries::space>("VFUNC_TestExportSpace")};

SegDesc desc_in(const char* db, const std::string& key, uint16_t type = 3, uint16_t enc = 1) {
  SegDesc d = desc(key, type);
  std::memset(d.db, ' ', sizeof d.db);
  std::memcpy(d.db, db, std::strlen(db));
  d.encoding = enc;
  return d;
}

Bytes defn(const std::string& name) {
  Bytes d(6 + name.size(), 0);
  const uint16_t n = static_cast<uint16_t>(name.size());
  std::memcpy(d.data() + 4, &n, 2);
  std::memcpy(d.data() + 6, name.data(), name.size());
  return d;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes import_cmd(int16_t stream, int16_t replace) {
  const int16_t w[2] = {stream, replace};
  return b(w);
}

Bytes export_cmd(int16_t replace, uint16_t playpos = 1, int32_t position = 0, int16_t stream = -1) {
  return b(IvExportCmd{stream, replace, 1, playpos, position});
}

std::string dir_file(const std::string& name) { return std::string(kDir) + "/" + name; }

void put_file(const std::string& name, const Bytes& data) {
  vstest::write_file(dir_file(name), std::string(data.begin(), data.end()));
}
Bytes get_file(const std::string& name) {
  const std::string s = vstest::read_file(dir_file(name));
  return Bytes(s.begin(), s.end());
}

// The test's own view of the databases while the host runs.
class Peek {
 public:
  Peek() {
    int work = 0;
    EXPECT_EQ(OpnFPSDA(&h_, "PEEK", 1, &work, nullptr), 0);
  }
  ~Peek() { CloSesDA(h_); }
  // The segment's records in order (stops at the first missing one).
  Bytes data(const SegDesc& d, int* records = nullptr) const {
    Bytes all;
    int n = 0;
    for (; n < kMaxRecords; ++n) {
      Bytes rec(kRecSize);
      int16_t len = 0;
      const std::string key = rec_key(d, n);
      if (GetRecDA(h_, db_file(d).c_str(), "==", key.data(), 19, 0, kRecSize, &len, rec.data()) !=
          0)
        break;
      all.insert(all.end(), rec.begin(), rec.begin() + len);
    }
    if (records != nullptr) *records = n;
    return all;
  }
  // Both headers: false when the segment has none.
  bool headers(const SegDesc& d, SegHeaders* out) const {
    return GetDBHdrDA(h_, db_file(d).c_str(), std::string(d.key, 16).c_str(), kObjType, 0,
                      out->common, kCommonHdr, out->seg, kSegHdrMax) == 0;
  }
  int32_t length(const SegDesc& d) const {
    SegHeaders h;
    if (!headers(d, &h)) return -1;
    int32_t v;
    std::memcpy(&v, h.seg + 8, 4);
    return v;
  }
  int16_t handle() const { return h_; }

 private:
  int16_t h_ = -1;
};

// VFUNC in a test host over the voice database, with the import and export
// directory; session 0 has the instance, its voice partner the test.
struct Rig {
  explicit Rig(Db&) {
    catalogue();
    fs::remove_all(kDir);
    fs::create_directories(kDir);
    setenv("VS_IMPEXP_DIR", kDir, 1);
    vstest::write_file("BOOT.CFG",
                       "TYPE=INF TOTAL_VR=0 TOTAL_TTS=0 ;\nTYPE=IV QUANTITY=1 DLL=VFUNC ;\n");
    rc = h.boot();
    h.start();
    const int16_t attach[2] = {0, 1};
    Responder(COMP_SESSIONS, 0).signal(MSG_ADDR(COMP_IV, kIv), TSID_ATTACH, attach, sizeof attach);
    for (int comp : {COMP_VP, COMP_TTS, COMP_TDD, COMP_ADS, COMP_VR, COMP_ASY})
      SesSrvTbl[0][comp] = 0;
  }
  ~Rig() { h.stop(); }

  Reply ask(uint16_t code, const Elements& e) { return client.ask(kIv, code, e); }
  Reply import(const std::string& file, const SegDesc& d, int16_t replace = 1, Elements more = {}) {
    Elements e{{IVD_IMPORTCMD, import_cmd(-1, replace)}, {IVD_SEGMENT, b(d)}};
    e.emplace_back(IVD_FILEDEFN, defn(file));
    for (auto& m : more) e.push_back(m);
    return ask(kReqImport, e);
  }
  Reply exp(const std::string& file, const std::vector<SegDesc>& segs, Bytes cmd = export_cmd(1)) {
    Elements e{{IVD_EXPORTCMD, cmd}};
    for (const auto& d : segs) e.emplace_back(IVD_SEGMENT, b(d));
    e.emplace_back(IVD_FILEDEFN, defn(file));
    return ask(kReqExport, e);
  }
  int16_t open(const std::vector<SegDesc>& segs, int16_t mode) {
    Elements e{{IVD_OPENCMD, i16(mode)}};
    for (const auto& d : segs) e.emplace_back(IVD_SEGMENT, b(d));
    const Reply r = ask(kReqOpen, e);
    EXPECT_EQ(r.ret.sFunRc, 0);
    return r.get<int16_t>(IVD_OPENREP);
  }
  // Whether the cache listing names the key.
  bool cached(const std::string& key) {
    Bytes cmd(8, 0);
    const std::string name = "list.txt";
    cmd.insert(cmd.end(), name.begin(), name.end());
    EXPECT_EQ(ask(kReqListCache, {{IVD_LISTCACHECMD, cmd}}).ret.sFunRc, 0);
    return vstest::read_file("cachelist/list.txt").find(key) != std::string::npos;
  }

  Host h{2, 1, "BOOT.CFG"};
  int rc = -1;
  Client client{h.session(0)};
  Responder vp{COMP_VP, 0};
};

// The voice responder takes a play of cached data to its end.
void play_through(Rig& r, const SegDesc& d) {
  const IvPlayCmd cmd{-1, 2, 1, 0};
  ASSERT_EQ(r.client.send(kIv, kReqPlay, {{IVD_PLAYCMD, b(cmd)}, {IVD_SEGMENT, b(d)}}), MSG_OK);
  const Msg m = r.vp.next();
  ASSERT_EQ(m.rc, MSG_OK);
  ASSERT_EQ(r.vp.answer(m.from, 0, 0, VP_REASON_EOD), MSG_OK);
  ASSERT_EQ(r.client.reply(kIv).ret.sFunRc, 0);
}

int16_t rc_of(const Reply& r) { return r.ret.sFunRc; }
int32_t aux_of(const Reply& r) { return r.ret.lAux; }

// The element types of a reply after TSD_RET, in order.
std::vector<uint16_t> types(const Reply& r) {
  std::vector<uint16_t> t;
  for (const auto& e : r.elements) t.push_back(e.first);
  return t;
}

std::string captured_while(const std::function<void()>& f) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// "read" of the one file with inode `ino` gives nothing past `limit` bytes.
std::atomic<ino_t> g_short_ino{0};
std::atomic<long> g_short_left{0};
ssize_t short_read(int fd, void* buf, size_t n) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_ino == g_short_ino.load()) {
    const long left = g_short_left.load();
    n = std::min<size_t>(n, static_cast<size_t>(left));
    const ssize_t got = ::read(fd, buf, n);
    if (got > 0) g_short_left -= got;
    return got;
  }
  return ::read(fd, buf, n);
}

// "write" into an export's work file fails with ENOSPC after `g_write_ok` writes.
std::atomic<int> g_write_ok{0};
ssize_t failing_write(int fd, const void* buf, size_t n) {
  char link[64], path[512] = {};
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t l = ::readlink(link, path, sizeof path - 1);
  if (l > 0 && std::strstr(path, ".WRK") != nullptr && g_write_ok.fetch_sub(1) <= 0) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, buf, n);
}

}  // namespace

TEST(IvImport, FilesIntoSegmentsAsATable) {
  in_child([] {
    Db db;
    db.voice("OLD", pattern(9000, 5));
    db.voice("EMPTY", pattern(5000, 6));
    Rig r(db);
    ASSERT_EQ(r.rc, 0);
    Peek peek;
    const Bytes f20k = pattern(20000, 1), f8k = pattern(8000, 2);
    put_file("F20K", f20k);
    put_file("F8K", f8k);
    put_file("NOTHING", {});
    fs::create_directories(dir_file("SUBDIR"));
    ASSERT_EQ(::mkfifo(dir_file("FIFO").c_str(), 0600), 0);
    vstest::write_file("OUTSIDE", "outside the directory");
    fs::create_symlink("../OUTSIDE", dir_file("LINK"));
    fs::remove("OUTLINK");
    fs::create_directory_symlink(".", "OUTLINK");
    const std::string abs_dir = fs::absolute(kDir).string();
    struct Case {
      const char* what;
      std::string file;
      SegDesc seg;
      int16_t replace;
      int16_t rc;
      uint16_t reason;
      int32_t bytes, duration;
      const Bytes* data;  // what the segment then holds; null: untouched
      int records;
    };
    const Bytes none;
    const std::vector<Case> cases{
        {"20,000 bytes", "F20K", desc("NEW1"), 1, 0, 2, 20000, 0, &f20k, 5},
        {"encoding 14", "F8K", desc_in(kDb, "NEW14", 3, 14), 1, 0, 2, 8000, 100, &f8k, 2},
        {"encoding 11", "F8K", desc_in(kDb, "NEW11", 3, 11), 1, 0, 2, 8000, 266, &f8k, 2},
        {"a text segment has no duration", "F8K", desc("TXT", 4), 1, 0, 2, 8000, 0, &f8k, 2},
        {"replacing a longer segment", "F8K", desc("OLD"), 1, 0, 2, 8000, 0, &f8k, 2},
        {"an empty file deletes the header", "NOTHING", desc("EMPTY"), 1, 0, 2, 0, 0, &none, 0},
        {"an existing segment not to be replaced", "MISSING", desc("F"), 0, 60, 0, 0, 0, nullptr,
         0},
        {"a missing file", "MISSING", desc("NEW2"), 1, 61, 0, 0, 0, nullptr, 0},
        {"a directory", "SUBDIR", desc("NEW2"), 1, 61, 0, 0, 0, nullptr, 0},
        {"a fifo", "FIFO", desc("NEW2"), 1, 61, 0, 0, 0, nullptr, 0},
        {"a link out of the directory", "LINK", desc("NEW2"), 1, 61, 0, 0, 0, nullptr, 0},
        {"a name with a parent", "../OUTSIDE", desc("NEW2"), 1, 61, 0, 0, 0, nullptr, 0},
        {"an absolute name", fs::absolute("OUTSIDE").string(), desc("NEW2"), 1, 61, 0, 0, 0,
         nullptr, 0},
        {"a name with a separator", std::string(kDir) + "/F8K", desc("NEW2"), 1, 61, 0, 0, 0,
         nullptr, 0},
        {"a drive letter", "C:F8K", desc("NEW2"), 1, 61, 0, 0, 0, nullptr, 0},
        {"an absolute path inside the directory", abs_dir + "/F8K", desc("ABS"), 1, 0, 2, 8000, 0,
         &f8k, 2},
        {"an absolute path with a parent", abs_dir + "/../" + kDir + "/F8K", desc("NEW2"), 1, 61, 0,
         0, 0, nullptr, 0},
        {"an absolute path through a link out", fs::absolute("OUTLINK").string() + "/OUTSIDE",
         desc("NEW2"), 1, 61, 0, 0, 0, nullptr, 0},
        {"a back slash", "..\\F8K", desc("NEW2"), 1, 61, 0, 0, 0, nullptr, 0},
    };
    // "F" exists for the replace case.
    ASSERT_EQ(r.import("F8K", desc("F")).ret.sFunRc, 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const Reply rep = r.import(c.file, c.seg, c.replace);
      ASSERT_EQ(rep.rc, MSG_OK);
      EXPECT_EQ(rc_of(rep), c.rc);
      EXPECT_EQ(rep.ret.usFunc, kReqImport);
      ASSERT_NE(rep.find(IVD_IMPORTREP), nullptr);
      const auto ir = rep.get<IvImportRep>(IVD_IMPORTREP);
      EXPECT_EQ(ir.reason, c.reason);
      EXPECT_EQ(int32_t{ir.bytes}, c.bytes);
      EXPECT_EQ(int32_t{ir.duration}, c.duration);
      if (c.data != nullptr) {
        int records = 0;
        EXPECT_EQ(peek.data(c.seg, &records), *c.data);
        EXPECT_EQ(records, c.records);
        EXPECT_EQ(peek.length(c.seg), c.data->empty() ? -1 : static_cast<int32_t>(c.data->size()));
      }
    }
    EXPECT_EQ(peek.length(desc("NEW2")), -1);
    // The transient streams were closed: none is open.
    EXPECT_EQ(rc_of(r.ask(kReqClose, {{IVD_CLOSECMD, i16(1)}})), 2);
  });
}

TEST(IvImport, RefusedRequestsShortFilesAndFullDisks) {
  in_child([] {
    Db db;
    Rig r(db);
    ASSERT_EQ(r.rc, 0);
    Peek peek;
    const Bytes f20k = pattern(20000, 3);
    put_file("F20K", f20k);
    struct Case {
      const char* what;
      Elements e;
      int16_t rc;
      int32_t aux;
    };
    const std::vector<Case> cases{
        {"no file name", {{IVD_IMPORTCMD, import_cmd(-1, 1)}, {IVD_SEGMENT, seg("A")}}, 1, 10},
        {"no segment", {{IVD_IMPORTCMD, import_cmd(-1, 1)}, {IVD_FILEDEFN, defn("F20K")}}, 3, 10},
        {"a closed stream",
         {{IVD_IMPORTCMD, import_cmd(9, 1)}, {IVD_SEGMENT, seg("A")}, {IVD_FILEDEFN, defn("F20K")}},
         2,
         10},
        {"a foreign element",
         {{IVD_IMPORTCMD, import_cmd(-1, 1)}, {IVD_SEGMENT, seg("A")}, {IVD_PLAYCMD, i16(0)}},
         1,
         280},
        {"a name longer than its element",
         {{IVD_IMPORTCMD, import_cmd(-1, 1)},
          {IVD_SEGMENT, seg("A")},
          {IVD_FILEDEFN, Bytes{0, 0, 1, 0, 200, 0, 'F'}}},
         61,
         0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const Reply rep = r.ask(kReqImport, c.e);
      EXPECT_EQ(rc_of(rep), c.rc);
      EXPECT_EQ(aux_of(rep), c.aux);
    }
    EXPECT_EQ(peek.length(desc("A")), -1);

    // A damaged element stream: answered 1, its transient stream closed.
    Bytes req = request(kReqImport, {{IVD_IMPORTCMD, import_cmd(-1, 1)}, {IVD_SEGMENT, seg("A")}});
    const uint16_t bad[2] = {IVD_FILEDEFN, 500};
    req.insert(req.end(), reinterpret_cast<const uint8_t*>(bad),
               reinterpret_cast<const uint8_t*>(bad) + 4);
    ASSERT_EQ(TSMsgPut(MSG_ADDR(COMP_IV, kIv), r.client.pib(), MSG_PRIORITY_MED,
                       static_cast<uint16_t>(req.size()), req.data()),
              MSG_OK);
    const Reply damaged = r.client.reply(kIv);
    ASSERT_EQ(damaged.rc, MSG_OK);
    EXPECT_EQ(rc_of(damaged), 1);
    EXPECT_EQ(damaged.ret.usFunc, kReqImport);
    EXPECT_EQ(rc_of(r.ask(kReqClose, {{IVD_CLOSECMD, i16(1)}})), 2);

    // A file that gives fewer bytes than its length ends with what it gave.
    struct stat st {};
    ASSERT_EQ(::stat(dir_file("F20K").c_str(), &st), 0);
    g_short_ino = st.st_ino;
    g_short_left = 17000;
    ASSERT_EQ(vs_syscall_set("read", reinterpret_cast<vs_syscall_ptr>(&short_read)), 0);
    const Reply shortened = r.import("F20K", desc("SHORT"));
    vs_syscall_restore();
    EXPECT_EQ(rc_of(shortened), 0);
    const auto sr = shortened.get<IvImportRep>(IVD_IMPORTREP);
    EXPECT_EQ(sr.reason, kXferDone);
    EXPECT_EQ(int32_t{sr.bytes}, 17000);
    EXPECT_EQ(peek.data(desc("SHORT")), Bytes(f20k.begin(), f20k.begin() + 17000));
    EXPECT_EQ(peek.length(desc("SHORT")), 17000);

    // Too little room in the database: reason 9, message 3981, nothing stored.
    dbifc_test_set_free_space(20000 + 1000 - 1);
    Reply full;
    const std::string out = captured_while([&] { full = r.import("F20K", desc("FULL")); });
    EXPECT_EQ(rc_of(full), 0);
    EXPECT_EQ(full.get<IvImportRep>(IVD_IMPORTREP).reason, kXferNoSpace);
    EXPECT_NE(out.find("FULL: the voice database disk has not enough space"), std::string::npos)
        << out;
    EXPECT_EQ(peek.length(desc("FULL")), -1);
    EXPECT_TRUE(peek.data(desc("FULL")).empty());
    dbifc_test_set_free_space(20000 + 1000);
    EXPECT_EQ(r.import("F20K", desc("FULL")).get<IvImportRep>(IVD_IMPORTREP).reason, kXferDone);
    dbifc_test_set_free_space(-1);
  });
}

TEST(IvExport, SegmentsIntoFilesAsATable) {
  in_child([] {
    Db db;
    const Bytes a = pattern(10000, 1), b2 = pattern(5000, 2), c6 = pattern(3000, 3);
    db.voice("A", a);
    db.voice("B", b2);
    db.voice("R6000", c6, voice_props(2, 6000, 8));
    db.text("TXT", "some text");
    db.adsi("ADS", pattern(700, 4), 1);
    Rig r(db);
    fs::remove("OUTLINK");
    fs::create_directory_symlink(".", "OUTLINK");
    const std::string abs_dir = fs::absolute(kDir).string();
    ASSERT_EQ(r.rc, 0);
    vs::Plugin<VfEntries> vf("VFUNC", kVfEntries);
    ASSERT_TRUE(vf);
    Bytes ab = a;
    ab.insert(ab.end(), b2.begin(), b2.end());
    const Bytes old = text("the old file");
    struct Case {
      const char* what;
      std::string file;
      std::vector<SegDesc> segs;
      Bytes cmd;
      double space;  // free bytes of the directory, -1 its own
      int16_t rc;
      uint16_t reason;
      int32_t bytes, check_failed;
      Bytes file_after;  // empty: no file
      std::vector<uint16_t> elements;
    };
    const std::vector<uint16_t> voice_elements{IVD_EXPORTREP, IVD_CREATEDATE, IVD_MODIFYDATE,
                                               IVD_VERSION, IVD_VOICEPROP};
    const std::vector<Case> cases{
        {"two voice segments",
         "AB",
         {desc("A"), desc("B")},
         export_cmd(1),
         -1,
         0,
         2,
         15000,
         0,
         ab,
         voice_elements},
        {"replacing a file",
         "OLD",
         {desc("B")},
         export_cmd(1),
         -1,
         0,
         2,
         5000,
         0,
         b2,
         voice_elements},
        {"from a start point",
         "TAIL",
         {desc("A"), desc("B")},
         export_cmd(1, 1, 12000),
         -1,
         0,
         2,
         3000,
         0,
         Bytes(ab.begin() + 12000, ab.end()),
         voice_elements},
        {"type 1 with an ADSI segment first",
         "ADSI",
         {desc("ADS", 1)},
         export_cmd(1),
         -1,
         0,
         2,
         700,
         0,
         pattern(700, 4),
         {IVD_EXPORTREP, IVD_CREATEDATE, IVD_MODIFYDATE, IVD_VERSION, IVD_ADSIPROP}},
        {"6,000 and 8,000 Hz",
         "MIX",
         {desc("R6000"), desc("A")},
         export_cmd(1),
         -1,
         72,
         0,
         0,
         0,
         {},
         {IVD_EXPORTREP}},
        {"voice type with a text segment first",
         "TXT",
         {desc("TXT", 3)},
         export_cmd(1),
         -1,
         73,
         1,
         0,
         1,
         {},
         {IVD_EXPORTREP}},
        {"a missing segment",
         "NONE",
         {desc("NONE")},
         export_cmd(1),
         -1,
         73,
         1,
         0,
         1,
         {},
         {IVD_EXPORTREP}},
        {"an existing file not to be replaced",
         "OLD2",
         {desc("A")},
         export_cmd(0),
         -1,
         70,
         0,
         0,
         0,
         old,
         {IVD_EXPORTREP}},
        {"too little space",
         "OLD3",
         {desc("A")},
         export_cmd(1),
         10000 - 12,
         0,
         9,
         0,
         0,
         old,
         {IVD_EXPORTREP}},
        {"a start point beyond the data",
         "NONE",
         {desc("A")},
         export_cmd(1, 1, 10000),
         -1,
         1,
         0,
         0,
         0,
         {},
         {IVD_EXPORTREP}},
        {"IV_PLAYPOS 3",
         "NONE",
         {desc("A")},
         export_cmd(1, 3),
         -1,
         1,
         0,
         0,
         0,
         {},
         {IVD_EXPORTREP}},
        {"a parent directory",
         "../NONE",
         {desc("A")},
         export_cmd(1),
         -1,
         71,
         0,
         0,
         0,
         {},
         {IVD_EXPORTREP}},
        {"an absolute name",
         "/tmp/NONE",
         {desc("A")},
         export_cmd(1),
         -1,
         71,
         0,
         0,
         0,
         {},
         {IVD_EXPORTREP}},
        {"a drive letter",
         "C:NONE",
         {desc("A")},
         export_cmd(1),
         -1,
         71,
         0,
         0,
         0,
         {},
         {IVD_EXPORTREP}},
        {"an absolute path inside the directory",
         abs_dir + "/ABS",
         {desc("B")},
         export_cmd(1),
         -1,
         0,
         2,
         5000,
         0,
         b2,
         voice_elements},
        {"an absolute path with a parent",
         abs_dir + "/../" + kDir + "/NONE",
         {desc("A")},
         export_cmd(1),
         -1,
         71,
         0,
         0,
         0,
         {},
         {IVD_EXPORTREP}},
        {"an absolute path through a link out",
         fs::absolute("OUTLINK").string() + "/NONE",
         {desc("A")},
         export_cmd(1),
         -1,
         71,
         0,
         0,
         0,
         {},
         {IVD_EXPORTREP}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      for (const char* f : {"OLD", "OLD2", "OLD3"}) put_file(f, old);
      // With too little space the existing file's length counts as room.
      vf->space(c.space);
      Reply rep;
      const std::string out = captured_while([&] { rep = r.exp(c.file, c.segs, c.cmd); });
      ASSERT_EQ(rep.rc, MSG_OK);
      EXPECT_EQ(rc_of(rep), c.rc);
      EXPECT_EQ(rep.ret.usFunc, kReqExport);
      const auto er = rep.get<IvExportRep>(IVD_EXPORTREP);
      EXPECT_EQ(er.reason, c.reason);
      EXPECT_EQ(int32_t{er.bytes}, c.bytes);
      EXPECT_EQ(int32_t{er.check_failed}, c.check_failed);
      EXPECT_EQ(types(rep), c.elements);
      const std::string at = c.file.front() == '/' ? c.file : dir_file(c.file);
      if (!c.file_after.empty())
        EXPECT_EQ(vstest::read_file(at), std::string(c.file_after.begin(), c.file_after.end()));
      else
        EXPECT_FALSE(fs::exists(at));
      if (c.rc == 72) {
        // 3732, then the first segment's encoding and name, this one's.
        const std::vector<std::string> texts{
            "differ in their kind or encoding",
            "first voice segment is recorded as 6000*8 MULAW-PCM", "Segment  / VOICE.DB / R6000",
            "This voice segment is recorded as 8000*8 MULAW-PCM", "Segment  / VOICE.DB / A"};
        std::size_t at = 0;
        for (const auto& t : texts) {
          at = out.find(t, at);
          EXPECT_NE(at, std::string::npos) << t << "\n" << out;
        }
      }
      if (c.rc == 73 && c.segs[0].type == 3 && std::string(c.segs[0].key, 3) == "TXT") {
        EXPECT_NE(out.find("is a text segment, not a voice segment"), std::string::npos) << out;
        EXPECT_NE(out.find("Segment  / VOICE.DB / TXT"), std::string::npos) << out;
      }
    }
    vf->space(-1);
    // Nothing but the files asked for: no work file left, nothing outside.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(kDir)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"AB", "ABS", "ADSI", "OLD", "OLD2", "OLD3", "TAIL"}));
    EXPECT_FALSE(fs::exists("NONE"));
    EXPECT_FALSE(fs::exists("/tmp/NONE"));
  });
}

TEST(IvExport, AFailureMidExportLeavesTheOldFile) {
  in_child([] {
    Db db;
    db.voice("A", pattern(10000, 1));
    db.voice("B", pattern(9000, 2));
    Rig r(db);
    ASSERT_EQ(r.rc, 0);
    const Bytes old = text("the old file");
    put_file("OUT", old);
    // The fourth record's write fails: the file system is full.
    g_write_ok = 3;
    ASSERT_EQ(vs_syscall_set("write", reinterpret_cast<vs_syscall_ptr>(&failing_write)), 0);
    const Reply rep = r.exp("OUT", {desc("A"), desc("B")});
    vs_syscall_restore();
    EXPECT_EQ(rc_of(rep), ENOSPC);
    EXPECT_EQ(types(rep), std::vector<uint16_t>{IVD_EXPORTREP});
    EXPECT_EQ(get_file("OUT"), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(kDir), fs::directory_iterator{}), 1);
  });
}

TEST(IvExport, ExportThenImportIsByteEqualWithTheAttributes) {
  in_child([] {
    Db db;
    Rig r(db);
    ASSERT_EQ(r.rc, 0);
    Peek peek;
    const Bytes voice = pattern(50000, 7);
    put_file("IN", voice);
    const int16_t created[6] = {10, 20, 30, 4, 5, 2001}, modified[6] = {11, 21, 31, 5, 6, 2002};
    const int32_t version[2] = {3, 14}, props[4] = {0, 1, 8000, 8};
    const std::string comment = "a comment", description = "a description";
    Elements attrs{{IVD_CREATEDATE, b(created)}, {IVD_MODIFYDATE, b(modified)},
                   {IVD_VERSION, b(version)},    {IVD_DESCRIPTION, text(description)},
                   {IVD_VOICEPROP, b(props)},    {IVD_COMTEXT, text(comment)}};
    ASSERT_EQ(r.import("IN", desc("V1"), 1, attrs).get<IvImportRep>(IVD_IMPORTREP).reason,
              kXferDone);
    const Reply out = r.exp("OUT", {desc("V1")});
    ASSERT_EQ(rc_of(out), 0);
    EXPECT_EQ(get_file("OUT"), voice);
    // Export's attribute elements are the import's; the duration is the store's.
    const int32_t with_duration[4] = {50000 / 8, 1, 8000, 8};
    const std::map<uint16_t, Bytes> want{
        {IVD_CREATEDATE, b(created)},      {IVD_MODIFYDATE, b(modified)},
        {IVD_VERSION, b(version)},         {IVD_DESCRIPTION, text(description)},
        {IVD_VOICEPROP, b(with_duration)}, {IVD_COMTEXT, text(comment)}};
    std::map<uint16_t, Bytes> got;
    for (const auto& [t, d] : out.elements)
      if (t != IVD_EXPORTREP) got[t] = d;
    EXPECT_EQ(got, want);
    // Imported again with what the export gave: the same again.
    Elements again;
    for (const auto& [t, d] : got) again.emplace_back(t, d);
    ASSERT_EQ(r.import("OUT", desc("V2"), 1, again).get<IvImportRep>(IVD_IMPORTREP).reason,
              kXferDone);
    EXPECT_EQ(peek.data(desc("V2")), voice);
    const Reply out2 = r.exp("OUT2", {desc("V2")});
    EXPECT_EQ(get_file("OUT2"), voice);
    std::map<uint16_t, Bytes> got2;
    for (const auto& [t, d] : out2.elements)
      if (t != IVD_EXPORTREP) got2[t] = d;
    EXPECT_EQ(got2, want);
    // Without description and comment neither element comes back.
    put_file("PLAIN", voice);
    ASSERT_EQ(rc_of(r.import("PLAIN", desc("V3"), 1, {{IVD_VOICEPROP, b(props)}})), 0);
    EXPECT_EQ(types(r.exp("OUT3", {desc("V3")})),
              (std::vector<uint16_t>{IVD_EXPORTREP, IVD_CREATEDATE, IVD_MODIFYDATE, IVD_VERSION,
                                     IVD_VOICEPROP}));
  });
}

TEST(IvTransfer, GetDataOfTwoSegmentsBlockByBlock) {
  in_child([] {
    Db db;
    const Bytes a = pattern(10000, 1), b2 = pattern(5000, 2);
    db.voice("A", a);
    db.voice("B", b2);
    Rig r(db);
    ASSERT_EQ(r.rc, 0);
    const int16_t s = r.open({desc("A"), desc("B")}, 1);
    // No set-up yet.
    EXPECT_EQ(rc_of(r.ask(kReqGetData, {{IVD_GETCMDDATA, i16(s)}})), -1);
    const Reply setup = r.ask(kReqGetSetup, {{IVD_GETSETUPCMD, i16(s)}});
    ASSERT_EQ(rc_of(setup), 0);
    EXPECT_EQ(setup.ret.usFunc, kReqGetSetup);
    const Bytes* resp = setup.find(IVD_GETSETUPRESP);
    ASSERT_NE(resp, nullptr);
    ASSERT_EQ(resp->size(), 6u);
    int16_t block;
    int32_t total;
    std::memcpy(&block, resp->data(), 2);
    std::memcpy(&total, resp->data() + 2, 4);
    EXPECT_EQ(block, 4096);
    EXPECT_EQ(total, 15000);
    EXPECT_NE(setup.find(IVD_VOICEPROP), nullptr);
    Bytes all;
    const std::vector<size_t> sizes{4096, 4096, 1808, 4096, 904};
    for (size_t i = 0; i < sizes.size(); ++i) {
      const Reply d = r.ask(kReqGetData, {{IVD_GETCMDDATA, i16(s)}});
      ASSERT_EQ(rc_of(d), 0) << i;
      EXPECT_EQ(d.ret.usFunc, kReqGetData);
      EXPECT_EQ(types(d), (std::vector<uint16_t>{IVD_GETDATARESP, IVD_SEGDATA}));
      EXPECT_EQ(d.get<int32_t>(IVD_GETDATARESP), 0);
      ASSERT_EQ(d.find(IVD_SEGDATA)->size(), sizes[i]) << i;
      all.insert(all.end(), d.find(IVD_SEGDATA)->begin(), d.find(IVD_SEGDATA)->end());
    }
    Bytes ab = a;
    ab.insert(ab.end(), b2.begin(), b2.end());
    EXPECT_EQ(all, ab);
    const Reply last = r.ask(kReqGetData, {{IVD_GETCMDDATA, i16(s)}});
    EXPECT_EQ(rc_of(last), 0);
    EXPECT_EQ(types(last), std::vector<uint16_t>{IVD_GETDATARESP});
    EXPECT_EQ(last.get<int32_t>(IVD_GETDATARESP), 1 << 16);
    const Reply after = r.ask(kReqGetData, {{IVD_GETCMDDATA, i16(s)}});
    EXPECT_EQ(rc_of(after), -1);
    EXPECT_EQ(aux_of(after), 12);
    EXPECT_TRUE(after.elements.empty());

    // Refusals: a stream number outside 1..15 or not open, a missing command.
    struct Case {
      const char* what;
      uint16_t code;
      Elements e;
      int16_t rc;
      int32_t aux;
    };
    const std::vector<Case> cases{
        {"get data of stream 0", kReqGetData, {{IVD_GETCMDDATA, i16(0)}}, 2, 12},
        {"get data of stream 16", kReqGetData, {{IVD_GETCMDDATA, i16(16)}}, 2, 12},
        {"get set-up of a closed stream", kReqGetSetup, {{IVD_GETSETUPCMD, i16(9)}}, 2, 14},
        {"get set-up of stream -1", kReqGetSetup, {{IVD_GETSETUPCMD, i16(-1)}}, 2, 14},
        {"put set-up of stream 300", kReqPutSetup, {{IVD_PUTSETUPCMD, i16(300)}}, 2, 15},
        {"put data of stream 9", kReqPutData, {{IVD_PUTDATACMD, i16(9)}}, 2, 13},
        {"put data without set-up", kReqPutData, {{IVD_PUTDATACMD, i16(s)}}, -1, 13},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const Reply rep = r.ask(c.code, c.e);
      EXPECT_EQ(rc_of(rep), c.rc);
      EXPECT_EQ(aux_of(rep), c.aux);
      EXPECT_EQ(rep.ret.usFunc, c.code);
    }
    // Segments of different encodings; a stream whose segment has no record.
    db.voice("R6000", pattern(100, 4), voice_props(2, 6000, 8));
    const int16_t mix = r.open({desc("A"), desc("R6000")}, 1);
    EXPECT_EQ(rc_of(r.ask(kReqGetSetup, {{IVD_GETSETUPCMD, i16(mix)}})), 72);
    const int16_t missing = r.open({desc("NONE")}, 1);
    EXPECT_EQ(rc_of(r.ask(kReqGetSetup, {{IVD_GETSETUPCMD, i16(missing)}})), 73);
    // A header without records: the set-up passes, the data answers 90.
    Peek peek;
    SegHeaders h;
    const int32_t sub = 1, seg_hdr[8] = {1, 1, 100, 4096, 1, 0, 0, 0}, voice[4] = {12, 2, 8000, 8};
    std::memcpy(h.common + 8, &sub, 4);
    std::memcpy(h.seg, seg_hdr, sizeof seg_hdr);
    std::memcpy(h.seg + 60, voice, sizeof voice);
    ASSERT_EQ(AddUpdDBHdrDA(peek.handle(), kDb, "NOREC", kObjType, 0x40000010, h.common, h.seg,
                            60 + kVoiceProps),
              0);
    const int16_t norec = r.open({desc("NOREC")}, 1);
    EXPECT_EQ(rc_of(r.ask(kReqGetSetup, {{IVD_GETSETUPCMD, i16(norec)}})), 0);
    EXPECT_EQ(rc_of(r.ask(kReqGetData, {{IVD_GETCMDDATA, i16(norec)}})), 90);
  });
}

TEST(IvTransfer, PutSetUpAsksForSpaceAndRefusesLargeSegments) {
  in_child([] {
    Db db;
    db.voice("OLD", pattern(100, 1));
    Rig r(db);
    ASSERT_EQ(r.rc, 0);
    const int16_t s = r.open({desc("NEW")}, 2);
    const int16_t old = r.open({desc("OLD")}, 2);
    auto setup = [&](int16_t stream, int32_t size, int16_t overwrite, double space) {
      dbifc_test_set_free_space(space);
      const Bytes cmd = [&] {
        Bytes c(8);
        std::memcpy(c.data(), &stream, 2);
        std::memcpy(c.data() + 2, &size, 4);
        std::memcpy(c.data() + 6, &overwrite, 2);
        return c;
      }();
      return r.ask(kReqPutSetup, {{IVD_PUTSETUPCMD, cmd}});
    };
    struct Case {
      const char* what;
      int16_t stream;
      int32_t size;
      int16_t overwrite;
      double space;
      int16_t rc;
    };
    const std::vector<Case> cases{
        {"size unknown, room short of 4,300,800", s, -1, 1, 4300799, 80},
        {"size unknown, 4,300,800", s, -1, 1, 4300800, 0},
        {"100,000 bytes, room short of 105,000", s, 100000, 1, 104999, 80},
        {"100,000 bytes, 105,000", s, 100000, 1, 105000, 0},
        {"4,096,000 bytes", s, 4096000, 1, 1e9, 0},
        {"4,096,001 bytes", s, 4096001, 1, 1e9, 81},
        {"an existing segment not to be replaced", old, 100, 0, 1e9, 60},
        {"an existing segment to be replaced", old, 100, 1, 1e9, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const Reply rep = setup(c.stream, c.size, c.overwrite, c.space);
      EXPECT_EQ(rc_of(rep), c.rc);
      EXPECT_EQ(rep.ret.usFunc, kReqPutSetup);
      EXPECT_EQ(rep.get<int16_t>(IVD_PUTSETUPRESP), 4096);
      // A refused set-up leaves no transfer.
      const Reply put = r.ask(kReqPutData, {{IVD_PUTDATACMD, i16(c.stream)}});
      EXPECT_EQ(rc_of(put), c.rc == 0 ? 0 : -1);
    }
    dbifc_test_set_free_space(-1);
  });
}

TEST(IvTransfer, GetFromOneDatabaseAndPutIntoAnother) {
  in_child([] {
    Db db;
    const Bytes voice = pattern(14000, 9);
    db.voice("SRC", voice, voice_props(1, 8000, 8));
    Rig r(db);
    ASSERT_EQ(r.rc, 0);
    Peek peek;
    ASSERT_EQ(CreateDA(peek.handle(), kOther, 19, 4096, 0), 0);
    const SegDesc dst = desc_in(kOther, "DST");
    // An earlier DST, longer, played so that the cache holds it.
    {
      const int16_t s = r.open({dst}, 2);
      Bytes cmd(8, 0);
      std::memcpy(cmd.data(), &s, 2);
      const int32_t size = -1;
      std::memcpy(cmd.data() + 2, &size, 4);
      ASSERT_EQ(rc_of(r.ask(kReqPutSetup, {{IVD_PUTSETUPCMD, cmd}})), 0);
      const Bytes older = pattern(4096, 1);
      const int32_t props[4] = {0, 1, 8000, 8};
      for (int i = 0; i < 6; ++i) {
        const int16_t w[2] = {s, static_cast<int16_t>(i == 5)};
        ASSERT_EQ(
            rc_of(r.ask(kReqPutData,
                        {{IVD_PUTDATACMD, b(w)}, {IVD_SEGDATA, older}, {IVD_VOICEPROP, b(props)}})),
            0);
      }
      ASSERT_EQ(peek.length(dst), 6 * 4096);
    }
    play_through(r, dst);
    EXPECT_TRUE(r.cached("DST"));

    const int16_t from = r.open({desc("SRC")}, 1);
    const int16_t to = r.open({dst}, 2);
    const Reply gs = r.ask(kReqGetSetup, {{IVD_GETSETUPCMD, i16(from)}});
    ASSERT_EQ(rc_of(gs), 0);
    // The set-up's attribute elements go with the last put.
    Elements attrs;
    for (const auto& [t, d] : gs.elements)
      if (t != IVD_GETSETUPRESP) attrs.emplace_back(t, d);
    std::vector<Bytes> blocks;
    for (;;) {
      const Reply d = r.ask(kReqGetData, {{IVD_GETCMDDATA, i16(from)}});
      ASSERT_EQ(rc_of(d), 0);
      if (d.get<int32_t>(IVD_GETDATARESP) != 0) break;
      blocks.push_back(*d.find(IVD_SEGDATA));
    }
    ASSERT_EQ(blocks.size(), 4u);
    Bytes cmd(8, 0);
    std::memcpy(cmd.data(), &to, 2);
    const int32_t size = static_cast<int32_t>(voice.size());
    std::memcpy(cmd.data() + 2, &size, 4);
    const int16_t replace = 1;
    std::memcpy(cmd.data() + 6, &replace, 2);
    ASSERT_EQ(rc_of(r.ask(kReqPutSetup, {{IVD_PUTSETUPCMD, cmd}})), 0);
    for (const Bytes& blk : blocks) {
      const int16_t w[2] = {to, 0};
      ASSERT_EQ(rc_of(r.ask(kReqPutData, {{IVD_PUTDATACMD, b(w)}, {IVD_SEGDATA, blk}})), 0);
    }
    // Until the last put the header says the segment is incomplete.
    SegHeaders mid;
    ASSERT_TRUE(peek.headers(dst, &mid));
    int32_t sub;
    std::memcpy(&sub, mid.common + 8, 4);
    EXPECT_EQ(sub, -1);
    const int16_t w[2] = {to, 1};
    Elements last{{IVD_PUTDATACMD, b(w)}};
    for (auto& a : attrs) last.push_back(a);
    ASSERT_EQ(rc_of(r.ask(kReqPutData, last)), 0);
    int records = 0;
    EXPECT_EQ(peek.data(dst, &records), voice);
    EXPECT_EQ(records, 4);
    SegHeaders hs, hd;
    ASSERT_TRUE(peek.headers(desc("SRC"), &hs));
    ASSERT_TRUE(peek.headers(dst, &hd));
    EXPECT_EQ(0, std::memcmp(hs.common, hd.common, kCommonHdr));
    EXPECT_EQ(0, std::memcmp(hs.seg, hd.seg, 60 + kVoiceProps));
    EXPECT_FALSE(r.cached("DST"));
    // The transfer is over.
    EXPECT_EQ(rc_of(r.ask(kReqPutData, {{IVD_PUTDATACMD, b(w)}})), -1);
  });
}

TEST(IvTransfer, PutDataRefusesOversizeBlocksAndBlocksPastTheLastRecord) {
  in_child([] {
    Db db;
    Rig r(db);
    ASSERT_EQ(r.rc, 0);
    Peek peek;
    const int16_t s = r.open({desc("BIG")}, 2);
    Bytes cmd(8, 0);
    std::memcpy(cmd.data(), &s, 2);
    const int32_t unknown = -1;
    std::memcpy(cmd.data() + 2, &unknown, 4);
    ASSERT_EQ(rc_of(r.ask(kReqPutSetup, {{IVD_PUTSETUPCMD, cmd}})), 0);
    const int16_t more[2] = {s, 0};
    // A block above 4,096 bytes writes nothing.
    EXPECT_EQ(
        rc_of(r.ask(kReqPutData, {{IVD_PUTDATACMD, b(more)}, {IVD_SEGDATA, pattern(4097, 1)}})),
        -3);
    EXPECT_TRUE(peek.data(desc("BIG")).empty());
    // Records 000 to 999, then block 1,001 is refused and 999 keeps its data.
    for (int i = 0; i < kMaxRecords; ++i)
      ASSERT_EQ(rc_of(r.ask(kReqPutData,
                            {{IVD_PUTDATACMD, b(more)}, {IVD_SEGDATA, pattern(4096, i & 0xFF)}})),
                0)
          << i;
    EXPECT_EQ(rc_of(r.ask(kReqPutData, {{IVD_PUTDATACMD, b(more)}, {IVD_SEGDATA, pattern(10, 0)}})),
              -3);
    const int16_t last[2] = {s, 1};
    EXPECT_EQ(rc_of(r.ask(kReqPutData, {{IVD_PUTDATACMD, b(last)}})), 0);
    int records = 0;
    const Bytes all = peek.data(desc("BIG"), &records);
    EXPECT_EQ(records, kMaxRecords);
    EXPECT_EQ(peek.length(desc("BIG")), kMaxRecords * 4096);
    EXPECT_EQ(Bytes(all.end() - 4096, all.end()), pattern(4096, 999 & 0xFF));
    // A block after a short one would break the record layout.
    const int16_t s2 = r.open({desc("SHORT")}, 2);
    std::memcpy(cmd.data(), &s2, 2);
    ASSERT_EQ(rc_of(r.ask(kReqPutSetup, {{IVD_PUTSETUPCMD, cmd}})), 0);
    const int16_t more2[2] = {s2, 0};
    EXPECT_EQ(
        rc_of(r.ask(kReqPutData, {{IVD_PUTDATACMD, b(more2)}, {IVD_SEGDATA, pattern(100, 1)}})), 0);
    EXPECT_EQ(
        rc_of(r.ask(kReqPutData, {{IVD_PUTDATACMD, b(more2)}, {IVD_SEGDATA, pattern(100, 1)}})),
        -3);
  });
}

}  // namespace ivxfer_test
