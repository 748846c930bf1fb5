// What one client of "APPSTOR" can take from the others: the store bounds
// of "VSGBL.CFG" (one file's size, the data directory's quota, the free
// space kept back) hold under a client that writes as fast as it can while
// another client is served; links planted in the server's directories are
// not followed; a client's lock registrations are bounded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "apscl.h"
#include "casedir.h"
#include "hubrfix.h"
#include "testenv.h"

namespace {
namespace apscl_bounds_test {

namespace fs = std::filesystem;

constexpr char kNode[] = "BNDNODE";

struct Node : hubrfix::Node {
  explicit Node(const std::string& settings)
      : hubrfix::Node(kNode,
                      "TYPE=REQ_TCPIP QUANTITY=4 MAXIMUM=16368;\n"
                      "TYPE=SERV_LOC SERVER_NAME=APPSTOR PROGRAM=APPSTOR "
                      "EXTENDED_INTERFACE QUANTITY=4;\n",
                      options(settings)) {}
  static hubrfix::Options options(const std::string& settings) {
    fs::create_directories("DATA");
    hubrfix::Options o;
    o.vsgbl = std::string("zoz_name \"") + kNode + "\"\ndb_path \"DATA/\"\n" + settings;
    o.write_password = true;  // the clients show it from "WRITEPW.TXT"
    return o;
  }
};

struct Client {
  Client() { rc = OpnSesVAD(&h, kNode); }
  ~Client() {
    if (rc == 0) CloSesVAD(h);
  }
  int16_t h = 0;
  int16_t rc = -1;
};

// Times `text` stands in the node's message log.
int logged(const std::string& text) {
  const std::string log = vstest::read_file("NODEMSG.LOG");
  int n = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

uint64_t size_of(const std::string& path) {
  std::error_code e;
  const auto n = fs::file_size(path, e);
  return e ? 0 : n;
}

uint64_t dir_bytes(const std::string& dir) {
  uint64_t n = 0;
  for (const auto& f : fs::directory_iterator(dir))
    if (f.is_regular_file()) n += f.file_size();
  return n;
}

// A local REXX source of `bytes` bytes in lines of 100.
std::string local_source(uint64_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "say '" + std::string(92, 'x') + "'\n";
  vstest::write_file("big.rexx", text);
  return "big.rexx";
}

// A client writes to its own REXX source again and again.
int16_t fill_source(const Client& c, uint64_t bytes, int rounds) {
  VADReply r = nullptr;
  if (VADQueryTRXProperties(c.h, "BIG", 2, &r) != VAD_RC_NO_DB) return -1;
  if (const int16_t rc = VADCreateTRX(c.h, "BIG"); rc != 0) return rc;
  const std::string src = local_source(bytes);
  int16_t rc = 0;
  for (int i = 0; i < rounds; ++i) rc = VADSetTRX(c.h, "BIG", src.c_str());
  return rc;
}

// A client adds 4000-byte records to a user database until it is refused.
int16_t fill_user_db(const Client& c, int most) {
  VADReply r = nullptr;
  if (VADQueryDBProperties(c.h, "FILL.DAT", 2, &r) != VAD_RC_NO_DB) return -1;
  if (const int16_t rc = VADCreateDB(c.h, "FILL.DAT", 8, 4000); rc != 0) return rc;
  const std::string value(4000, 'v');
  for (int i = 0; i < most; ++i) {
    const std::string key = "K" + std::to_string(i);
    if (const int16_t rc = VADQueryDBRECProperties(c.h, "FILL.DAT", key.c_str(), 4000, 2, &r);
        rc != VAD_RC_NOT_FOUND)
      return rc;
    if (const int16_t rc =
            VADCreateDBRECProperties(c.h, "FILL.DAT", key.c_str(), 4000, value.data());
        rc != 0)
      return rc;
  }
  return 0;
}

class ApsclBounds : public ::testing::Test {
  vstest::CaseDir dir_;
};

TEST_F(ApsclBounds, AWriterStopsAtEachBoundOnceLoggedWhileAnotherClientIsServed) {
  using Write = std::function<int16_t(const Client&)>;
  struct Case {
    const char* what;
    std::string settings;
    Write write;                 // as fast as it can, until refused
    Write again;                 // one more write after the refusal
    const char* line;            // the message-log line's words
    std::function<bool()> held;  // the bound holds on disk
  };
  const Write another_record = [](const Client& c) {
    VADReply r = nullptr;
    VADQueryDBRECProperties(c.h, "FILL.DAT", "LAST", 4000, 2, &r);
    return VADCreateDBRECProperties(c.h, "FILL.DAT", "LAST", 4000, std::string(4000, 'v').data());
  };
  const Case cases[] = {
      {"one file", "store_file_max \"65536\"\n",
       [](const Client& c) { return fill_source(c, 200000, 6); },
       [](const Client& c) { return VADSetTRX(c.h, "BIG", "big.rexx"); }, "size bound of one file",
       [] { return size_of("BIG.trx") <= 65536; }},
      {"the data directory", "store_dir_quota \"300000\"\n",
       [](const Client& c) { return fill_user_db(c, 400); }, another_record,
       "by the quota of the files",
       // A write is checked before it goes in; a record's pages may take a
       // few kilobytes more than its bytes.
       [] { return dir_bytes("DATA") <= 300000 + 32768; }},
      {"free space", "store_free_reserve \"9000000000000000000\"\n",
       [](const Client& c) {
         const int16_t rc = fill_source(c, 20000, 3);
         return rc == VAD_RC_DISK_FULL ? fill_user_db(c, 5) : rc;
       },
       [](const Client& c) { return VADCreateTRX(c.h, "BIG"); }, "below the reserve",
       [] { return !fs::exists("BIG.trx") && !fs::exists("DATA/FILL.DAT"); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    vstest::CaseDir dir;
    Node node(k.settings);
    ASSERT_TRUE(node.started()) << node.output();
    Client writer, other;
    ASSERT_EQ(writer.rc, 0);
    ASSERT_EQ(other.rc, 0);
    int16_t wrote = -1;
    std::thread t([&] { wrote = k.write(writer); });
    // The other client is answered while the writer runs.
    VADReply r = nullptr;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(VADQueryApplicationInfo(other.h, &r), 0);
    t.join();
    EXPECT_EQ(wrote, VAD_RC_DISK_FULL);
    EXPECT_EQ(k.again(writer), VAD_RC_DISK_FULL);
    EXPECT_TRUE(k.held());
    EXPECT_EQ(logged(k.line), 1) << vstest::read_file("NODEMSG.LOG");
    EXPECT_EQ(VADQueryApplicationInfo(other.h, &r), 0);
  }
}

TEST_F(ApsclBounds, LinksPlantedInItsDirectoriesLeadNowhere) {
  fs::create_directories("outside");
  vstest::write_file("outside/secret", "keep");
  const std::string secret = fs::absolute("outside/secret").string();
  Node node("");
  ASSERT_TRUE(node.started()) << node.output();
  vstest::write_file("outside/X.kqc", "keep");
  fs::create_symlink(secret, "EVIL.trx");
  fs::create_symlink(secret, "DATA/EVIL.DAT");
  fs::create_symlink(fs::absolute("outside"), "EVILDIR");
  Client c;
  ASSERT_EQ(c.rc, 0);
  VADReply r = nullptr;
  // A source written through the link, and a record of a database behind one.
  VADQueryTRXProperties(c.h, "EVIL", 2, &r);
  EXPECT_NE(VADSetTRX(c.h, "EVIL", local_source(300).c_str()), 0);
  char path[VAD_TRX_PATH_SIZE] = {};
  EXPECT_NE(VADQueryTRX(c.h, "EVIL", path), 0);
  VADQueryDBProperties(c.h, "EVIL.DAT", 2, &r);
  EXPECT_NE(VADCreateDBRECProperties(c.h, "EVIL.DAT", "K", 4, "data"), 0);
  // A profile in a directory that is a link leading out.
  VADQueryCPProperties(c.h, "EVILDIR\\X", 2, &r);
  EXPECT_NE(VADDeleteCPContexts(c.h, "EVILDIR\\X"), 0);
  EXPECT_EQ(vstest::read_file(secret), "keep");
  EXPECT_EQ(vstest::read_file("outside/X.kqc"), "keep");
}

TEST_F(ApsclBounds, AClientsLockRegistrationsAreBoundedAndGoWithIt) {
  Node node("appstor_client_locks \"20\"\n");
  ASSERT_TRUE(node.started()) << node.output();
  Client a, b;
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  VADReply r = nullptr;
  const auto name = [](int i) { return "C" + std::to_string(i); };
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(VADQueryCTLProperties(a.h, "APPL", name(i).c_str(), 2, &r), VAD_RC_NO_DB) << i;
  // Again on a name it holds costs nothing; a new one is refused.
  EXPECT_EQ(VADQueryCTLProperties(a.h, "APPL", name(0).c_str(), 2, &r), VAD_RC_NO_DB);
  EXPECT_EQ(VADQueryCTLProperties(a.h, "APPL", "MORE", 2, &r), VAD_RC_NO_MEMORY);
  // Another client is not hindered; one given back makes room.
  EXPECT_EQ(VADQueryCTLProperties(b.h, "APPL", "BEES", 2, &r), VAD_RC_NO_DB);
  ASSERT_EQ(VADReleaseCTLAccess(a.h, "APPL", name(0).c_str()), 0);
  ASSERT_EQ(VADReleaseCTLAccess(a.h, "APPL", name(0).c_str()), 0);
  EXPECT_EQ(VADQueryCTLProperties(a.h, "APPL", "MORE", 2, &r), VAD_RC_NO_DB);
}

}  // namespace apscl_bounds_test
}  // namespace
