// Database sessions on another node through its database server: a real
// node NODEB serves its data directory through DBSERV; this process opens
// a session on it (listed in the node table without a directory), over
// TCP/IP or over NetBIOS, and one on a directory of its own, and every call
// gives the same code and the same results on both. NODEB stopped during a session gives a lost
// session (a code above 300); once it runs again a new session finds what
// was written before.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dbifc.h"
#include "dbwire.h"
#include "freeport.h"
#include "gsfakenode.h"
#include "gslib.h"
#include "hubrfix.h"
#include "testenv.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kServer =
    "TYPE=SERV_LOC SERVER_NAME=DBSERV PROGRAM=DBSERV EXTENDED_INTERFACE QUANTITY=4;\n";

// How this process reaches NODEB: TCP/IP through its port, or NetBIOS on
// a real adapter, NODEB being in another installation on the same NetBIOS
// network.
enum class Route { tcpip, netbios };

const char* name_of(Route r) { return r == Route::tcpip ? "Tcpip" : "Netbios"; }
std::string route_name(const testing::TestParamInfo<Route>& i) { return name_of(i.param); }
void PrintTo(Route r, std::ostream* os) { *os << name_of(r); }

// The NetBIOS network this process and NODEB share (joined before this
// process's first NetBIOS command).
std::string netbios_network() {
  const char* ns = std::getenv("VS_NAMESPACE");
  const std::string net = std::string(ns != nullptr ? ns : "t") + "net";
  ::setenv("VS_NETBIOS_NETWORK", net.c_str(), 1);
  return "VS_NETBIOS_NETWORK=" + net;
}

std::unique_ptr<hubrfix::Node> start_nodeb(uint16_t port, Route route = Route::tcpip,
                                           const std::string& settings = "",
                                           bool password = false) {
  fs::create_directories("nodeb/DATA");
  hubrfix::Options o;
  o.dir = "nodeb";
  o.write_password = password;
  o.port = port;
  o.vsgbl = "zoz_name \"NODEB\"\ndb_path \"DATA\"\n" + settings;
  std::string paths = "TYPE=REQ_TCPIP QUANTITY=4 MAXIMUM=16368;\n";
  if (route == Route::netbios) {
    paths = "TYPE=REQ_NETB QUANTITY=4 MAXIMUM=16368;\n";
    o.node_statement_extra += " LISTEN=NODEB";
    o.publish = false;
    o.env = {netbios_network()};
  }
  return std::make_unique<hubrfix::Node>("NODEB", paths + kServer, o);
}

// This process's node table and port mapping: NODEB over the network (by
// its port over TCP/IP; not mapped, so over NetBIOS), LOCAL a directory of
// this machine.
void client_files(uint16_t port, Route route = Route::tcpip) {
  fs::remove_all("local");
  fs::create_directories("local");
  vstest::write_file("DBNODES.CFG",
                     "* nodes\nNODEB\nLOCAL " + fs::absolute("local").string() + "\n");
  vstest::write_file("GSPORTS.CFG", route == Route::tcpip
                                        ? "vsi_NODEB " + std::to_string(port) + " 127.0.0.1\n"
                                        : std::string("* none\n"));
}

// The adapter a session names: a real one (adapter 0) for NetBIOS.
int adapter_of(Route route) { return route == Route::netbios ? GSLIB_ADAPTER_FIRST : 0; }

int16_t open(const char* node, int adapter = 0) {
  int16_t h = 0;
  const int16_t rc = OpnSesDAE(&h, "TEST", node, 1, adapter, 40, 8, 96, nullptr, 0);
  return rc == 0 ? h : static_cast<int16_t>(-rc);
}

std::string hex(const void* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", static_cast<const uint8_t*>(p)[i]);
    s += b;
  }
  return s;
}

// A call and what it gave, as text: its code, then its outputs.
struct Call {
  const char* what;
  int16_t code;
  std::function<std::string(int16_t h, int16_t* rc)> run;
};

std::string rec(int16_t h, int16_t* rc, const char* op, const char* key, int size, bool keyed) {
  std::vector<char> buf(static_cast<size_t>(size) + 1, '\0');
  char k[20] = {};
  std::snprintf(k, sizeof k, "%s", key);
  int16_t len = -7;
  *rc = keyed ? GetKeyDA(h, "SEG.DB", op, k, 19, 0, size, &len, buf.data())
              : GetRecDA(h, "SEG.DB", op, k, 19, 0, size, &len, buf.data());
  return std::to_string(len) + " " +
         std::string(buf.data(), static_cast<size_t>(std::max<int16_t>(len, 0))) + " [" +
         std::string(k, 19) + "]";
}

std::vector<Call> calls() {
  static const std::string big(4096, 'v');
  static char common[DBIFC_COMMON_HDR_SIZE];
  std::memset(common, 0, sizeof common);
  std::snprintf(common + DBIFC_CH_DESCRIPTION, 40, "a segment");
  return {
      {"create", 0,
       [](int16_t h, int16_t* rc) {
         *rc = CreateDA(h, "SEG.DB", 19, 4096, 7);
         return "";
       }},
      {"create again", DBIFC_RC_FILE_EXISTS,
       [](int16_t h, int16_t* rc) {
         *rc = CreateDA(h, "seg.db", 19, 4096, 7);
         return "";
       }},
      {"create outside", DBIFC_RC_NO_FILE,
       [](int16_t h, int16_t* rc) {
         *rc = CreateDA(h, "../X.DB", 19, 10, 0);
         return "";
       }},
      {"create bad sizes", DBIFC_RC_INVALID,
       [](int16_t h, int16_t* rc) {
         *rc = CreateDA(h, "Y.DB", 0, 10, 0);
         return "";
       }},
      {"add", 0,
       [](int16_t h, int16_t* rc) {
         *rc = PutRecDA(h, "SEG.DB", "S001", 4, 1, 4096, big.data());
         return "";
       }},
      {"add again", DBIFC_RC_EXISTS,
       [](int16_t h, int16_t* rc) {
         *rc = PutRecDA(h, "SEG.DB", "S001", 4, 1, 3, "abc");
         return "";
       }},
      {"replace", 0,
       [](int16_t h, int16_t* rc) {
         *rc = PutRecDA(h, "SEG.DB", "S002", 4, 2, 5, "hello");
         return "";
       }},
      {"too long", DBIFC_RC_INVALID,
       [](int16_t h, int16_t* rc) {
         *rc = PutRecDA(h, "SEG.DB", "S003", 4, 1, 4097, big.data());
         return "";
       }},
      {"read 4 KB", 0,
       [](int16_t h, int16_t* rc) { return rec(h, rc, "==", "S001", 4096, false); }},
      {"read short", DBIFC_RC_SHORT_BUFFER,
       [](int16_t h, int16_t* rc) { return rec(h, rc, "==", "S002", 3, false); }},
      {"read missing", DBIFC_RC_NOT_FOUND,
       [](int16_t h, int16_t* rc) { return rec(h, rc, "==", "S009", 100, false); }},
      {"key after", 0, [](int16_t h, int16_t* rc) { return rec(h, rc, ">", "S001", 100, true); }},
      {"key before none", DBIFC_RC_NOT_FOUND,
       [](int16_t h, int16_t* rc) { return rec(h, rc, "<", "S001", 100, true); }},
      {"bad relation", DBIFC_RC_INVALID,
       [](int16_t h, int16_t* rc) { return rec(h, rc, "=>", "S001", 100, false); }},
      {"key only", 0,
       [](int16_t h, int16_t* rc) {
         char k[20] = "S999";
         *rc = GetKeyND(h, "SEG.DB", "<=", k, 19);
         return std::string(k, 19);
       }},
      {"missing file", DBIFC_RC_NO_FILE,
       [](int16_t h, int16_t* rc) {
         return std::to_string(*rc = GetKeyND(h, "NONE.DB", ">=", nullptr, 0));
       }},
      {"header", 0,
       [](int16_t h, int16_t* rc) {
         *rc = AddUpdDBHdrDA(h, "SEG.DB", "S001", 3,
                             DBIFC_HDR_FULL | DBIFC_HDR_CREATED | DBIFC_HDR_MODIFIED, common,
                             "type", 4);
         return "";
       }},
      {"header read", 0,
       [](int16_t h, int16_t* rc) {
         char c[DBIFC_COMMON_HDR_SIZE], t[8];
         *rc = GetDBHdrDA(h, "SEG.DB", "S001", 3, 0, c, sizeof c, t, sizeof t);
         return hex(c, sizeof c) + " " + hex(t, sizeof t);
       }},
      {"header exists", 0,
       [](int16_t h, int16_t* rc) {
         *rc = GetDBHdrDA(h, "SEG.DB", "S001", 3, 0, nullptr, 0, nullptr, 0);
         return "";
       }},
      {"header watch", 0,
       [](int16_t h, int16_t* rc) {
         int32_t same = -1, now = 0;
         *rc = DogDBHdrDA(h, "SEG.DB", "S001", 3, 12345, &same, &now);
         return std::to_string(same) + (now != 0 ? " changed" : " zero");
       }},
      {"header delete", 0,
       [](int16_t h, int16_t* rc) {
         *rc = DelDBHdrDA(h, "SEG.DB", "S001", 3);
         return "";
       }},
      {"header gone", DBIFC_RC_NOT_FOUND,
       [](int16_t h, int16_t* rc) {
         *rc = DelDBHdrDA(h, "SEG.DB", "S001", 3);
         return "";
       }},
      {"stats", 0,
       [](int16_t h, int16_t* rc) {
         unsigned char st[DBIFC_STATS_SIZE];
         *rc = GetStats(h, "SEG.DB", st);
         std::memset(st + DBIFC_ST_DB_SIZE, 0, 4);  // the file's size is the file system's
         return hex(st, sizeof st);
       }},
      {"delete", 0,
       [](int16_t h, int16_t* rc) {
         *rc = PutRecDA(h, "SEG.DB", "S002", 4, 0, 0, nullptr);
         return "";
       }},
      {"lock", 0,
       [](int16_t h, int16_t* rc) {
         *rc = GetLokDA(h, "SEG.LCK", "me", 2, 1);
         return "";
       }},
      {"unlock", 0,
       [](int16_t h, int16_t* rc) {
         *rc = RelLokDA(h, "SEG.LCK");
         return "";
       }},
      {"space", 0,
       [](int16_t h, int16_t* rc) {
         double free = -1;
         *rc = GetSpace(h, &free);
         return free > 0 ? "some" : "none";
       }},
      {"close file", 0,
       [](int16_t h, int16_t* rc) {
         *rc = ClsFilDA(h, "SEG.DB");
         return "";
       }},
  };
}

class RemoteDatabases : public testing::TestWithParam<Route> {};

TEST_P(RemoteDatabases, EveryCallAsOnALocalSession) {
  const Route route = GetParam();
  const uint16_t port = vstest::free_port();
  auto nodeb = start_nodeb(port, route);
  ASSERT_TRUE(nodeb->started()) << nodeb->output();
  client_files(port, route);
  const int16_t local = open("LOCAL"), remote = open("NODEB", adapter_of(route));
  ASSERT_GT(local, 0);
  ASSERT_GT(remote, 0);
  for (const Call& c : calls()) {
    SCOPED_TRACE(c.what);
    int16_t lrc = -1, rrc = -1;
    const std::string lo = c.run(local, &lrc), ro = c.run(remote, &rrc);
    EXPECT_EQ(lrc, c.code);
    EXPECT_EQ(rrc, c.code);
    EXPECT_EQ(ro, lo);
  }
  // The remote session's writes are in NODEB's data directory.
  EXPECT_TRUE(fs::exists("nodeb/DATA/SEG.DB"));
  EXPECT_EQ(CloSesDA(remote), 0);
  EXPECT_EQ(CloSesDA(local), 0);
  if (route == Route::netbios) {
    // NODEB listens on the real adapter only: the emulation does not reach it.
    EXPECT_GT(-open("NODEB", GSLIB_ADAPTER_LOCAL), 300);
  }
  nodeb->child().kill(SIGTERM);
  nodeb->child().wait();
}

TEST_P(RemoteDatabases, ALostNodeAndItsReturn) {
  const Route route = GetParam();
  const int adapter = adapter_of(route);
  const uint16_t port = vstest::free_port();
  auto nodeb = start_nodeb(port, route);
  ASSERT_TRUE(nodeb->started()) << nodeb->output();
  client_files(port, route);
  int16_t h = open("NODEB", adapter);
  ASSERT_GT(h, 0);
  ::unlink("nodeb/DATA/LOST.DB");
  ASSERT_EQ(CreateDA(h, "LOST.DB", 8, 100, 0), 0);
  ASSERT_EQ(PutRecDA(h, "LOST.DB", "K", 1, 1, 4, "kept"), 0);
  nodeb->child().kill(SIGTERM);
  nodeb->child().wait();
  char buf[100];
  int16_t len = 0;
  const int16_t lost = GetRecDA(h, "LOST.DB", "==", "K", 1, 0, sizeof buf, &len, buf);
  EXPECT_GT(lost, 300);
  // Lost stays lost; a session cannot be opened while the node is down.
  EXPECT_GT(PutRecDA(h, "LOST.DB", "L", 1, 1, 1, "x"), 300);
  EXPECT_EQ(CloSesDA(h), 0);
  EXPECT_GT(-open("NODEB", adapter), 300);
  nodeb = start_nodeb(port, route);
  ASSERT_TRUE(nodeb->started()) << nodeb->output();
  h = open("NODEB", adapter);
  ASSERT_GT(h, 0);
  ASSERT_EQ(GetRecDA(h, "LOST.DB", "==", "K", 1, 0, sizeof buf, &len, buf), 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "kept");
  EXPECT_EQ(CloSesDA(h), 0);
  nodeb->child().kill(SIGTERM);
  nodeb->child().wait();
}

INSTANTIATE_TEST_SUITE_P(Routes, RemoteDatabases, testing::Values(Route::tcpip, Route::netbios),
                         route_name);

// A peer that binds and sends records of its own: refused, the node
// serves on.
TEST(RemoteDatabaseServer, MalformedRecordsAreRefused) {
  const uint16_t port = vstest::free_port();
  auto nodeb = start_nodeb(port);
  ASSERT_TRUE(nodeb->started()) << nodeb->output();
  client_files(port);
  int16_t gs = 0;
  ASSERT_EQ(OpnSesGSE(GSLIB_ADAPTER_LOCAL, "NODEB", "HOSTILE", 20, 1, 64, nullptr, 0, &gs), 0);
  std::vector<uint8_t> buf(0x4000);
  auto send = [&](int16_t fn, const std::vector<uint8_t>& data) {
    auto* hd = reinterpret_cast<GS_HDR*>(buf.data());
    std::memcpy(hd->achServer, "DBSERV  ", 8);
    hd->sFunc = fn;
    hd->usDataLen = static_cast<uint16_t>(data.size());
    hd->usMaxReply = 0x4000 - GS_HDR_SIZE;
    std::copy(data.begin(), data.end(), buf.begin() + GS_HDR_SIZE);
    return SrqRrsGS(gs, buf.data()) != 0 ? -1 : hd->sFunc;
  };
  ASSERT_EQ(send(GS_FN_BIND, {}), 0);
  const std::vector<std::pair<int16_t, std::vector<uint8_t>>> hostile = {
      {2, {0xFF, 0xFF, 0xFF, 0x7F, 'A'}},         // a field longer than the record
      {2, {4, 0, 0, 0, 'A', '.', 'D'}},           // a field cut short
      {3, {3, 0, 0, 0, 'A', 0, 'B'}},             // a NUL inside a name
      {1, {1, 0, 0, 0, 'x'}},                     // more than the operation takes
      {99, {}},                                   // no such operation
      {5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // too few fields
  };
  for (const auto& [fn, data] : hostile) EXPECT_EQ(send(fn, data), GS_RC_NOT_SUPPORTED) << fn;
  // A key length no reply could carry back: refused, nothing set aside for it.
  const dbwire::Writer huge =
      dbwire::Writer().text("A.DB").text("==").text("K").i32(INT32_MAX).i32(0).i32(10);
  ASSERT_EQ(send(static_cast<int16_t>(dbwire::DbOp::get_key), huge.data()), 0);
  int32_t code = 0;
  std::memcpy(&code, buf.data() + GS_HDR_SIZE + 4, 4);
  EXPECT_EQ(code, DBIFC_RC_INVALID);
  CloSesGS(gs);
  // A real session still works.
  const int16_t h = open("NODEB");
  ASSERT_GT(h, 0);
  double free = 0;
  EXPECT_EQ(GetSpace(h, &free), 0);
  EXPECT_EQ(CloSesDA(h), 0);
  nodeb->child().kill(SIGTERM);
  nodeb->child().wait();
}

// A node whose database server answers a read with a reply that does not
// hold together: the session is lost (above 300) and the caller's buffer
// is never said to hold more than came.
TEST(RemoteDatabaseServer, RepliesThatDoNotHoldTogetherLoseTheSession) {
  const auto fields = [](int32_t code, int32_t len, const std::string& data) {
    return dbwire::Writer().i32(code).i32(len).text("").text(data).data();
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> reply;
    int16_t gs_code = 0;
  };
  const std::vector<Case> cases = {
      {"length beyond the data", fields(0, 3000, "abc")},
      {"length short of the data", fields(0, 1, "abc")},
      {"more data than the buffer", fields(0, 20, std::string(20, 'x'))},
      {"a short buffer's length beyond the data", fields(DBIFC_RC_SHORT_BUFFER, 16, "abc")},
      {"a field cut short", {0, 0, 0, 0, 4, 0, 0, 0, 3}},
      {"no code", {}},
      {"refused", fields(0, 3, "abc"), GS_RC_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gsfake::FakeNode nodef("NODEF", [&](const gsfake::Request& r) {
      if (r.hdr.sFunc != static_cast<int16_t>(dbwire::DbOp::get_rec)) return gsfake::node_like(r);
      gsfake::Reply a = gsfake::Reply::answer(c.gs_code);
      a.data = c.reply;
      return a;
    });
    vstest::write_file("DBNODES.CFG", "NODEF\n");
    vstest::write_file("GSPORTS.CFG", "* fake\n");
    nodef.publish();
    const int16_t h = open("NODEF");
    ASSERT_GT(h, 0);
    char buf[16];
    int16_t len = -7;
    EXPECT_GT(GetRecDA(h, "A.DB", "==", "K", 1, 0, sizeof buf, &len, buf), 300);
    EXPECT_EQ(len, -7);
    EXPECT_EQ(CloSesDA(h), 0);
  }
}

// Times `text` stands in NODEB's message log.
int logged(const std::string& text) {
  const std::string log = vstest::read_file("nodeb/NODEMSG.LOG");
  int n = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// The bytes of every file of NODEB's data directory.
std::map<std::string, std::string> data_files() {
  std::map<std::string, std::string> out;
  for (const auto& f : fs::directory_iterator("nodeb/DATA"))
    if (f.is_regular_file()) out[f.path().filename().string()] = vstest::read_file(f.path());
  return out;
}

// NODEB has a write password: a client that has not shown it writes no
// database that decides what code runs (state tables, action databases,
// the Java application map, under any spelling DBIFC resolves), and its
// files stay as they were; it reads them, and writes other databases. A
// client that showed the password, or that runs in the installation's
// directory (its "zoz_name" and "WRITEPW.TXT"), makes the same writes, until
// its session ends.
TEST(RemoteDatabaseServer, ProgramDatabasesAreWrittenOnlyWithTheWritePassword) {
  const uint16_t port = vstest::free_port();
  auto nodeb = start_nodeb(port, Route::tcpip, "", true);
  ASSERT_TRUE(nodeb->started()) << nodeb->output();
  client_files(port);
  const std::string password = nodeb->password();
  ASSERT_EQ(password.size(), 8u);
  const int16_t w = open("NODEB");
  ASSERT_GT(w, 0);
  ASSERT_EQ(ShowWritePwDA(w, password.c_str()), 0);
  ASSERT_EQ(CreateDA(w, "APP.ST", 19, 64, 32), 0);
  ASSERT_EQ(PutRecDA(w, "APP.ST", "K", 1, 1, 4, "step"), 0);
  ASSERT_EQ(CreateDA(w, "SYSACT.TBE", 8, 642, 32), 0);

  char common[DBIFC_COMMON_HDR_SIZE] = {};
  struct Write {
    const char* what;
    std::function<int16_t(int16_t h)> run;
  };
  const std::vector<Write> writes = {
      {"new state table", [](int16_t h) { return CreateDA(h, "NEW.st", 19, 64, 32); }},
      {"action database by its directory",
       [](int16_t h) { return CreateDA(h, "DATA/useract.tbe ", 8, 642, 32); }},
      {"Java application map", [](int16_t h) { return CreateDA(h, "$javaivr.map", 8, 64, 32); }},
      {"step", [](int16_t h) { return PutRecDA(h, "app.st", "K2", 2, 1, 4, "evil"); }},
      {"action", [](int16_t h) { return PutRecDA(h, "SYSACT.TBE", "/08", 3, 2, 4, "evil"); }},
      {"header",
       [&](int16_t h) {
         return AddUpdDBHdrDA(h, "APP.ST", "K", 3, DBIFC_HDR_FULL, common, "t", 1);
       }},
      {"header delete", [](int16_t h) { return DelDBHdrDA(h, "APP.ST", "K", 3); }},
      {"record delete", [](int16_t h) { return PutRecDA(h, "APP.ST", "K2", 2, 0, 0, nullptr); }},
  };

  const auto before = data_files();
  const int16_t a = open("NODEB");
  ASSERT_GT(a, 0);
  EXPECT_EQ(ShowWritePwDA(a, "WRONGPW1"), DBIFC_RC_WRITE_PASSWORD);
  EXPECT_EQ(logged("A password was refused for server DBSERV from client 127.0.0.1"), 1)
      << vstest::read_file("nodeb/NODEMSG.LOG");
  for (const Write& k : writes) EXPECT_EQ(k.run(a), DBIFC_RC_REFUSED) << k.what;
  char buf[16] = {};
  int16_t len = 0;
  ASSERT_EQ(GetRecDA(a, "APP.ST", "==", "K", 1, 0, sizeof buf, &len, buf), 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "step");
  EXPECT_EQ(data_files(), before);
  EXPECT_EQ(CreateDA(a, "SEG.DB", 19, 64, 32), 0);
  EXPECT_EQ(CloSesDA(a), 0);

  for (const Write& k : writes) EXPECT_EQ(k.run(w), 0) << k.what;
  EXPECT_TRUE(fs::exists("nodeb/DATA/useract.tbe"));
  // The authority ends with the session.
  EXPECT_EQ(CloSesDA(w), 0);
  const int16_t again = open("NODEB");
  ASSERT_GT(again, 0);
  EXPECT_EQ(PutRecDA(again, "APP.ST", "K3", 2, 1, 4, "evil"), DBIFC_RC_REFUSED);
  EXPECT_EQ(CloSesDA(again), 0);

  // A tool of NODEB's installation shows its password by itself.
  vstest::write_file("VSGBL.CFG", "zoz_name \"NODEB\"\n");
  fs::copy_file("nodeb/WRITEPW.TXT", "WRITEPW.TXT", fs::copy_options::overwrite_existing);
  const int16_t tool = open("NODEB");
  fs::remove("WRITEPW.TXT");
  fs::remove("VSGBL.CFG");
  ASSERT_GT(tool, 0);
  EXPECT_EQ(PutRecDA(tool, "APP.ST", "K3", 2, 1, 4, "tool"), 0);
  EXPECT_EQ(CloSesDA(tool), 0);

  // Nothing to show on a session of this machine's own files.
  const int16_t local = open("LOCAL");
  ASSERT_GT(local, 0);
  EXPECT_EQ(ShowWritePwDA(local, password.c_str()), DBIFC_RC_INVALID);
  EXPECT_EQ(CloSesDA(local), 0);
  EXPECT_EQ(ShowWritePwDA(local, password.c_str()), DBIFC_RC_NO_SESSION);
  nodeb->child().kill(SIGTERM);
  nodeb->child().wait();
}

// Locks a client without the write password takes cannot hold off a
// client with it. Locks of a state table's or an action database's
// records are refused without it (451); named locks that guard them (a
// reader takes them to read a table whole) are taken, and give way to a
// client with the password: its holder's later requests find the name
// held by that client. Other locks, and locks between clients with the
// password, hold as ever. A client's named locks are bounded.
TEST(RemoteDatabaseServer, LocksOfWhatRunsGiveWayToTheWritePassword) {
  const uint16_t port = vstest::free_port();
  auto nodeb = start_nodeb(port, Route::tcpip, "dbserv_client_locks \"6\"\n", true);
  ASSERT_TRUE(nodeb->started()) << nodeb->output();
  client_files(port);
  const std::string password = nodeb->password();
  const int16_t w = open("NODEB"), w2 = open("NODEB"), a = open("NODEB"), b = open("NODEB");
  for (int16_t h : {w, w2, a, b}) ASSERT_GT(h, 0);
  ASSERT_EQ(ShowWritePwDA(w, password.c_str()), 0);
  ASSERT_EQ(ShowWritePwDA(w2, password.c_str()), 0);
  ASSERT_EQ(CreateDA(w, "APP.ST", 19, 64, 32), 0);
  ASSERT_EQ(PutRecDA(w, "APP.ST", "K", 1, 1, 4, "step"), 0);
  ASSERT_EQ(CreateDA(w, "SEG.DB", 19, 64, 32), 0);
  ASSERT_EQ(PutRecDA(w, "SEG.DB", "K", 1, 1, 4, "data"), 0);

  // Record locks: none of a state table's without the password; other
  // files' hold even against it.
  char buf[16] = {};
  int16_t len = 0;
  EXPECT_EQ(GetRecDA(a, "APP.ST", "==", "K", 1, DBIFC_LOCK_NOWAIT, sizeof buf, &len, buf),
            DBIFC_RC_REFUSED);
  EXPECT_EQ(GetRecDA(a, "APP.ST", "==", "K", 1, DBIFC_LOCK_NONE, sizeof buf, &len, buf), 0);
  EXPECT_EQ(GetRecDA(w, "APP.ST", "==", "K", 1, DBIFC_LOCK_NOWAIT, sizeof buf, &len, buf), 0);
  EXPECT_EQ(ClsFilDA(w, "APP.ST"), 0);
  EXPECT_EQ(GetRecDA(a, "SEG.DB", "==", "K", 1, DBIFC_LOCK_NOWAIT, sizeof buf, &len, buf), 0);
  EXPECT_EQ(GetRecDA(w, "SEG.DB", "==", "K", 1, DBIFC_LOCK_NOWAIT, sizeof buf, &len, buf),
            DBIFC_RC_LOCKED);
  EXPECT_EQ(ClsFilDA(a, "SEG.DB"), 0);

  const struct {
    const char* name;
    bool runs;
  } locks[] = {
      {"APPl&sst", true}, {"acttbl", true},      {"SACTTBL", true},
      {"uacttbl ", true}, {"DATA/app.st", true}, {"MYLOCK", false},
  };
  for (const auto& l : locks) {
    SCOPED_TRACE(l.name);
    ASSERT_EQ(GetLokDA(a, l.name, "", 0, 1), 0);
    if (!l.runs) {
      EXPECT_EQ(GetLokDA(w, l.name, "", 0, 1), DBIFC_RC_LOCKED);
      EXPECT_EQ(RelLokDA(a, l.name), 0);
      continue;
    }
    // The writer takes it at once, and writes.
    ASSERT_EQ(GetLokDA(w, l.name, "", 0, 1), 0);
    EXPECT_EQ(PutRecDA(w, "APP.ST", "K", 1, 2, 4, "new1"), 0);
    // The holder's later requests: its release lets go of nothing of the
    // writer's, its lock is the writer's now.
    EXPECT_EQ(RelLokDA(a, l.name), 0);
    EXPECT_EQ(GetLokDA(a, l.name, "", 0, 1), DBIFC_RC_LOCKED);
    EXPECT_EQ(GetLokDA(b, l.name, "", 0, 1), DBIFC_RC_LOCKED);
    EXPECT_EQ(PutRecDA(a, "APP.ST", "K", 1, 2, 4, "evil"), DBIFC_RC_REFUSED);
    // Another client with the password waits for it as ever.
    EXPECT_EQ(GetLokDA(w2, l.name, "", 0, 1), DBIFC_RC_LOCKED);
    ASSERT_EQ(RelLokDA(w, l.name), 0);
    EXPECT_EQ(GetLokDA(a, l.name, "", 0, 1), 0);
    EXPECT_EQ(RelLokDA(a, l.name), 0);
  }
  ASSERT_EQ(GetRecDA(b, "APP.ST", "==", "K", 1, 0, sizeof buf, &len, buf), 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "new1");

  // The bound: six names held, a seventh refused, one held again taken.
  for (int i = 0; i < 6; ++i)
    ASSERT_EQ(GetLokDA(b, ("L" + std::to_string(i)).c_str(), "", 0, 1), 0) << i;
  EXPECT_EQ(GetLokDA(b, "L6", "", 0, 1), DBIFC_RC_LOCK_BOUND);
  EXPECT_EQ(GetLokDA(b, "l0", "", 0, 1), 0);
  EXPECT_EQ(RelLokDA(b, "L0"), 0);
  EXPECT_EQ(GetLokDA(b, "L6", "", 0, 1), 0);

  for (int16_t h : {w, w2, a, b}) EXPECT_EQ(CloSesDA(h), 0);
  nodeb->child().kill(SIGTERM);
  nodeb->child().wait();
}

// A client of NODEB writes records as fast as it can into one new file
// after another: each file stops at its size bound, the data directory at
// its quota, and then the file system's reserve refuses every write (257),
// each logged once; another client is read meanwhile. A link planted in
// the data directory is not followed.
TEST(RemoteDatabaseServer, AWriterStopsAtTheStoreBoundsWhileAnotherIsServed) {
  fs::create_directories("outside");
  vstest::write_file("outside/secret", "keep");
  const uint16_t port = vstest::free_port();
  auto nodeb =
      start_nodeb(port, Route::tcpip, "store_file_max \"65536\"\nstore_dir_quota \"200000\"\n");
  ASSERT_TRUE(nodeb->started()) << nodeb->output();
  client_files(port);
  fs::create_symlink(fs::absolute("outside/secret"), "nodeb/DATA/EVIL.DB");
  const int16_t w = open("NODEB"), r = open("NODEB");
  ASSERT_GT(w, 0);
  ASSERT_GT(r, 0);
  ASSERT_EQ(CreateDA(r, "READ.DB", 19, 64, 32), 0);
  ASSERT_EQ(PutRecDA(r, "READ.DB", "K", 1, 1, 4, "read"), 0);

  std::vector<int16_t> ends;  // the code that ended each file
  std::thread writer([&] {
    const std::string data(4000, 'd');
    for (int f = 0; f < 20; ++f) {
      const std::string name = "F" + std::to_string(f) + ".DB";
      if (const int16_t rc = CreateDA(w, name.c_str(), 19, 4000, 32); rc != 0) {
        ends.push_back(rc);
        return;
      }
      for (int i = 0;; ++i) {
        const std::string key = "K" + std::to_string(i);
        if (const int16_t rc = PutRecDA(w, name.c_str(), key.c_str(), 19, 1, 4000, data.data());
            rc != 0 || i == 1000) {
          ends.push_back(rc);
          break;
        }
      }
    }
  });
  for (int i = 0; i < 20; ++i) {
    char buf[16];
    int16_t len = 0;
    EXPECT_EQ(GetRecDA(r, "READ.DB", "==", "K", 1, 0, sizeof buf, &len, buf), 0);
  }
  writer.join();
  ASSERT_GE(ends.size(), 2u);
  for (const int16_t rc : ends) EXPECT_EQ(rc, DBIFC_RC_DISK_FULL);
  EXPECT_LE(fs::file_size("nodeb/DATA/F0.DB"), 65536u);
  uint64_t total = 0;
  for (const auto& f : fs::directory_iterator("nodeb/DATA"))
    if (f.is_regular_file()) total += f.file_size();
  EXPECT_LE(total, 200000u + 16384u);
  EXPECT_NE(PutRecDA(w, "EVIL.DB", "K", 1, 1, 4, "lost"), 0);
  EXPECT_EQ(vstest::read_file("outside/secret"), "keep");
  EXPECT_EQ(logged("size bound of one file"), 1) << vstest::read_file("nodeb/NODEMSG.LOG");
  EXPECT_EQ(logged("by the quota of the files"), 1);
  EXPECT_EQ(CloSesDA(w), 0);
  EXPECT_EQ(CloSesDA(r), 0);
  nodeb->child().kill(SIGTERM);
  nodeb->child().wait();

  // Free space below the reserve: nothing is written.
  nodeb = start_nodeb(port, Route::tcpip, "store_free_reserve \"9000000000000000000\"\n");
  ASSERT_TRUE(nodeb->started()) << nodeb->output();
  const int16_t h = open("NODEB");
  ASSERT_GT(h, 0);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(PutRecDA(h, "READ.DB", "L", 1, 1, 4, "more"), DBIFC_RC_DISK_FULL);
  EXPECT_EQ(CreateDA(h, "NEW.DB", 19, 64, 32), DBIFC_RC_DISK_FULL);
  char buf[16];
  int16_t len = 0;
  EXPECT_EQ(GetRecDA(h, "READ.DB", "==", "K", 1, 0, sizeof buf, &len, buf), 0);
  EXPECT_EQ(logged("below the reserve"), 1);
  EXPECT_EQ(CloSesDA(h), 0);
  nodeb->child().kill(SIGTERM);
  nodeb->child().wait();
}

}  // namespace
