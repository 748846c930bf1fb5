// Voice function requests sent by the test host as element streams in
// place of the client: streams, their parameters, delete, the reserved and
// unknown codes, the cache listing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ivtest.h"

namespace ivreq_test {

namespace {

using namespace ivtest;
using namespace boothost;
namespace fs = std::filesystem;
using vfunc::IVD_CLOSECMD;

constexpr int16_t kIv = 0;

struct Server {
  explicit Server(Db&) {
    catalogue();
    vstest::write_file("BOOT.CFG",
                       "TYPE=INF TOTAL_VR=0 TOTAL_TTS=0 ;\nTYPE=IV QUANTITY=1 DLL=VFUNC ;\n");
    rc = h.boot();
    h.start();
  }
  ~Server() { h.stop(); }
  Host h{1, 1, "BOOT.CFG"};
  int rc = -1;
};

bool logged(const std::string& line) {
  for (const auto& l : log_lines())
    if (l == line) return true;
  return false;
}

int16_t rc_of(const Reply& r) { return r.ret.sFunRc; }
int32_t aux_of(const Reply& r) { return r.ret.lAux; }

Bytes tones(uint16_t def, std::vector<std::pair<int, uint16_t>> per = {}) {
  uint16_t t[17] = {def};
  for (auto [i, a] : per) t[i] = a;
  Bytes out(sizeof t);
  std::memcpy(out.data(), t, sizeof t);
  return out;
}

}  // namespace

TEST(IvRequests, StreamsOpenUpToFifteenAndCloseAgain) {
  in_child([] {
    Db db;
    Server sv(db);
    ASSERT_EQ(sv.rc, 0);
    Client c(sv.h.session(0));
    // Fifteen opens take numbers 1..15; the sixteenth is answered 10.
    for (int16_t n = 1; n <= 15; ++n) {
      const Reply r = c.ask(kIv, vfunc::kReqOpen, {{vfunc::IVD_OPENCMD, i16(1)}});
      ASSERT_EQ(rc_of(r), 0) << n;
      EXPECT_EQ(r.get<int16_t>(vfunc::IVD_OPENREP), n);
      EXPECT_EQ(r.ret.usFunc, vfunc::kReqOpen);
    }
    const Reply full = c.ask(kIv, vfunc::kReqOpen, {{vfunc::IVD_OPENCMD, i16(2)}});
    EXPECT_EQ(rc_of(full), 10);
    EXPECT_EQ(aux_of(full), 1);
    EXPECT_TRUE(logged("ivf_open() exceeded maximum streams"));
    // A play on a transient stream has none either.
    const Reply trans = c.ask(kIv, vfunc::kReqDelete,
                              {{vfunc::IVD_DELETECMD, i16(-1)}, {vfunc::IVD_SEGMENT, seg("A")}});
    EXPECT_EQ(rc_of(trans), 2);
    // Closing 7 frees the lowest number for the next open.
    EXPECT_EQ(rc_of(c.ask(kIv, vfunc::kReqClose, {{IVD_CLOSECMD, i16(7)}})), 0);
    EXPECT_EQ(rc_of(c.ask(kIv, vfunc::kReqClose, {{IVD_CLOSECMD, i16(7)}})), 2);
    const Reply again = c.ask(kIv, vfunc::kReqOpen, {{vfunc::IVD_OPENCMD, i16(1)}});
    EXPECT_EQ(rc_of(again), 0);
    EXPECT_EQ(again.get<int16_t>(vfunc::IVD_OPENREP), 7);
  });
}

TEST(IvRequests, OpenParametersCloseAndOtherCodesAsATable) {
  in_child([] {
    Db db;
    Server sv(db);
    ASSERT_EQ(sv.rc, 0);
    Client c(sv.h.session(0));
    const Reply open = c.ask(kIv, vfunc::kReqOpen,
                             {{vfunc::IVD_OPENCMD, i16(1)},
                              {vfunc::IVD_TONES, tones(2)},
                              {vfunc::IVD_SEGMENT, seg("A")},
                              {vfunc::IVD_SETVOICE, b(int32_t{1})}});
    ASSERT_EQ(rc_of(open), 0);
    const int16_t s = open.get<int16_t>(vfunc::IVD_OPENREP);
    struct Case {
      const char* what;
      uint16_t code;
      Elements elements;
      int16_t rc;
      int32_t aux;
      const char* log;
    };
    const std::vector<Case> cases{
        {"open without command", vfunc::kReqOpen, {}, 1, 1, nullptr},
        {"open mode 3",
         vfunc::kReqOpen,
         {{vfunc::IVD_OPENCMD, i16(3)}},
         1,
         1,
         "ivf_open() received invalid mode 3"},
        {"open with a foreign element",
         vfunc::kReqOpen,
         {{vfunc::IVD_OPENCMD, i16(1)}, {vfunc::IVD_PLAYCMD, i16(0)}},
         1,
         100,
         "ivf_open() received invalid element type 160"},
        {"parameters without command",
         vfunc::kReqStreamParms,
         {{vfunc::IVD_TONES, tones(2)}},
         1,
         2,
         nullptr},
        {"parameters of a closed stream",
         vfunc::kReqStreamParms,
         {{vfunc::IVD_STREAMCMD, i16(9)}},
         2,
         2,
         "ivf_str_parms() invalid stream handle=9"},
        {"parameters of stream 0",
         vfunc::kReqStreamParms,
         {{vfunc::IVD_STREAMCMD, i16(0)}},
         2,
         2,
         nullptr},
        {"parameters",
         vfunc::kReqStreamParms,
         {{vfunc::IVD_STREAMCMD, i16(s)},
          {vfunc::IVD_TONES, tones(0, {{3, 1}})},
          {vfunc::IVD_SEGMENT, seg("B")}},
         0,
         0,
         nullptr},
        {"parameters with a foreign element",
         vfunc::kReqStreamParms,
         {{vfunc::IVD_STREAMCMD, i16(s)}, {vfunc::IVD_DELETECMD, i16(0)}},
         1,
         100,
         nullptr},
        {"session parameters without elements", vfunc::kReqSessParms, {}, 1, 4, nullptr},
        {"session tones", vfunc::kReqSessParms, {{vfunc::IVD_TONES, tones(2)}}, 0, 0, nullptr},
        {"delete without command",
         vfunc::kReqDelete,
         {{vfunc::IVD_SEGMENT, seg("A")}},
         1,
         7,
         nullptr},
        {"delete of a closed stream",
         vfunc::kReqDelete,
         {{vfunc::IVD_DELETECMD, i16(12)}},
         2,
         7,
         nullptr},
        {"delete without segments",
         vfunc::kReqDelete,
         {{vfunc::IVD_DELETECMD, i16(-1)}},
         3,
         7,
         nullptr},
        {"delete with a foreign element",
         vfunc::kReqDelete,
         {{vfunc::IVD_DELETECMD, i16(-1)}, {vfunc::IVD_TONES, tones(2)}},
         1,
         100,
         nullptr},
        {"close without command", vfunc::kReqClose, {}, 1, 8, nullptr},
        {"close of -1", vfunc::kReqClose, {{IVD_CLOSECMD, i16(-1)}}, 2, 8, nullptr},
        {"check without command", vfunc::kReqCheck, {}, 1, 9, nullptr},
        {"check of a closed stream",
         vfunc::kReqCheck,
         {{vfunc::IVD_CHECKCMD, i16(4)}},
         2,
         9,
         nullptr},
        {"check without segments",
         vfunc::kReqCheck,
         {{vfunc::IVD_CHECKCMD, i16(-1)}},
         3,
         9,
         nullptr},
        {"list cache without command", vfunc::kReqListCache, {}, 1, 17, nullptr},
        {"import without command", vfunc::kReqImport, {}, 1, 10, nullptr},
        {"export without command", vfunc::kReqExport, {}, 1, 11, nullptr},
        {"get segment data without command", vfunc::kReqGetData, {}, 1, 12, nullptr},
        {"put segment data without command", vfunc::kReqPutData, {}, -4, 302, nullptr},
        {"get set-up without command", vfunc::kReqGetSetup, {}, -4, 304, nullptr},
        {"put set-up without command", vfunc::kReqPutSetup, {}, -4, 306, nullptr},
        {"code 18", 18, {}, 1, 1, "ivf_thread() received invalid request code 18"},
        {"code 0", 0, {}, 1, 1, nullptr},
        {"close", vfunc::kReqClose, {{IVD_CLOSECMD, i16(s)}}, 0, 0, nullptr},
        {"close again", vfunc::kReqClose, {{IVD_CLOSECMD, i16(s)}}, 2, 8, nullptr},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      const Reply r = c.ask(kIv, k.code, k.elements);
      ASSERT_EQ(r.rc, MSG_OK);
      EXPECT_EQ(rc_of(r), k.rc);
      EXPECT_EQ(aux_of(r), k.aux);
      EXPECT_EQ(r.ret.usFunc, k.code);
      if (k.log != nullptr) {
        EXPECT_TRUE(logged(k.log)) << join(log_lines());
      }
    }
    // A failed open leaves no stream behind: the next open takes the
    // number the failed one had.
    const Reply next = c.ask(kIv, vfunc::kReqOpen, {{vfunc::IVD_OPENCMD, i16(2)}});
    EXPECT_EQ(next.get<int16_t>(vfunc::IVD_OPENREP), 1);
  });
}

TEST(IvRequests, ReservedCodeGetsNoReply) {
  in_child([] {
    Db db;
    Server sv(db);
    ASSERT_EQ(sv.rc, 0);
    Client c(sv.h.session(0));
    ASSERT_EQ(c.send(kIv, vfunc::kReqReserved, {{vfunc::IVD_OPENCMD, i16(1)}}), MSG_OK);
    // The instance serves its queue in order: the close's reply is the
    // first one back.
    const Reply r = c.ask(kIv, vfunc::kReqClose, {{IVD_CLOSECMD, i16(1)}});
    EXPECT_EQ(r.ret.usFunc, vfunc::kReqClose);
    EXPECT_EQ(c.reply(kIv, 200).rc, MSG_NO_MSG_FOUND);
  });
}

TEST(IvRequests, DeleteCountsSegmentsWithoutHeader) {
  in_child([] {
    Db db;
    db.voice("KEEP", pattern(100, 1));
    db.voice("GONE1", pattern(5000, 2));
    db.voice("GONE2", pattern(70000, 3));
    Server sv(db);
    ASSERT_EQ(sv.rc, 0);
    Client c(sv.h.session(0));
    const Reply del = c.ask(kIv, vfunc::kReqDelete,
                            {{vfunc::IVD_DELETECMD, i16(-1)},
                             {vfunc::IVD_SEGMENT, seg("GONE1")},
                             {vfunc::IVD_SEGMENT, seg("NOHDR")},
                             {vfunc::IVD_SEGMENT, seg("GONE2")}});
    EXPECT_EQ(rc_of(del), 0);
    EXPECT_EQ(del.get<int16_t>(vfunc::IVD_DELETEREP), 1);
    // The transient stream is closed again: stream 1 is not open.
    EXPECT_EQ(rc_of(c.ask(kIv, vfunc::kReqClose, {{IVD_CLOSECMD, i16(1)}})), 2);
    // Deleted segments are gone; the other stays.
    const Reply again = c.ask(kIv, vfunc::kReqDelete,
                              {{vfunc::IVD_DELETECMD, i16(-1)},
                               {vfunc::IVD_SEGMENT, seg("GONE1")},
                               {vfunc::IVD_SEGMENT, seg("GONE2")},
                               {vfunc::IVD_SEGMENT, seg("KEEP")}});
    EXPECT_EQ(rc_of(again), 0);
    EXPECT_EQ(again.get<int16_t>(vfunc::IVD_DELETEREP), 2);
  });
}

TEST(IvRequests, ListCacheWritesOnlyPlainNamesIntoTheListingDirectory) {
  in_child([] {
    Db db;
    fs::remove_all("lists");
    setenv("VS_LISTCACHE_DIR", "lists", 1);
    Server sv(db);
    ASSERT_EQ(sv.rc, 0);
    struct stat st {};
    ASSERT_EQ(stat("lists", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    Client c(sv.h.session(0));
    auto list = [&](const std::string& name, int32_t append) {
      Bytes cmd(8 + name.size());
      const int32_t w[2] = {0, append};
      std::memcpy(cmd.data(), w, 8);
      std::memcpy(cmd.data() + 8, name.data(), name.size());
      const Reply r = c.ask(kIv, vfunc::kReqListCache, {{vfunc::IVD_LISTCACHECMD, cmd}});
      EXPECT_EQ(rc_of(r), 0) << name;
      return r.get<int32_t>(vfunc::IVD_LISTRESP);
    };
    EXPECT_EQ(list("cache.txt", 0), 0);
    ASSERT_EQ(stat("lists/cache.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Listings in the file (each starts with its title and time).
    const auto listings = [] {
      const std::string t = vstest::read_file("lists/cache.txt");
      int n = 0;
      for (size_t at = 0; (at = t.find("\nIVF Cache Dump", at)) != std::string::npos; ++at) ++n;
      return n;
    };
    EXPECT_EQ(listings(), 1);
    EXPECT_EQ(list("cache.txt", 1), 0);
    EXPECT_EQ(listings(), 2);
    EXPECT_EQ(list("cache.txt", 0), 0);
    EXPECT_EQ(listings(), 1);
    // Hostile names: refused with an open error, nothing written.
    for (const std::string bad :
         {"../escape.txt", "/tmp/abs.txt", "sub/x.txt", "C:x.txt", "..", "a\\b", ""}) {
      EXPECT_NE(list(bad, 0), 0) << bad;
    }
    EXPECT_FALSE(fs::exists("escape.txt"));
    EXPECT_EQ(std::distance(fs::directory_iterator("lists"), fs::directory_iterator{}), 1);
    // A link planted in the directory is not followed.
    fs::create_symlink("../planted.txt", "lists/link.txt");
    EXPECT_NE(list("link.txt", 0), 0);
    EXPECT_FALSE(fs::exists("planted.txt"));
  });
}

}  // namespace ivreq_test
