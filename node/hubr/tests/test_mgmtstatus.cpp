// The node's status answers byte for byte: node health, node information
// with the nodes behind its remote node paths (one answering, one not
// running), node detail, server and client path groups, and server and
// client path detail in pages. The expected record is built here from the
// layout (fixed part, then the string block with its entries in the order
// the node adds them, then the five spare bytes) and compared whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "freeport.h"
#include "gsfakenode.h"
#include "gslib.h"
#include "hubrfix.h"
#include "nmresp.h"
#include "nodap.h"
#include "pathent.h"
#include "testenv.h"
#include "vsbase/deadline.h"

namespace {

// ---- The expected record ---------------------------------------------------------------

// The text a field of a sealed record refers to, or null.
const char* text_at(const std::vector<uint8_t>& rec, uint32_t field) {
  if (field + 4 > rec.size()) return nullptr;
  uint32_t o = 0;
  std::memcpy(&o, rec.data() + field, 4);
  if (o == 0 || o >= rec.size()) return nullptr;
  const void* nul = std::memchr(rec.data() + o, 0, rec.size() - o);
  return nul != nullptr ? reinterpret_cast<const char*>(rec.data() + o) : nullptr;
}

class Golden {
 public:
  Golden(int32_t type, uint32_t fixed) : rec_(fixed, 0) { i32(NMR_OFF_TYPE, type); }
  void i32(uint32_t off, int32_t v) { std::memcpy(rec_.data() + off, &v, 4); }
  void bytes_at(uint32_t off, const std::string& s) {
    std::memcpy(rec_.data() + off, s.data(), s.size());
  }
  void text(uint32_t off, const std::string& s) { texts_.push_back({off, {s}}); }
  // A text that may be any of `c` (a time stamp the test cannot know to the
  // second); the actual record picks.
  void one_of(uint32_t off, std::vector<std::string> c) { texts_.push_back({off, std::move(c)}); }
  // A number twice: its text with separators and its value.
  void pair(uint32_t text_off, uint32_t value_off, int32_t v, int32_t width, bool is_signed) {
    char t[64] = {};
    if (is_signed)
      ShowLongWithSep(t, v, ',', width);
    else
      ShowULongWithSep(t, static_cast<uint32_t>(v), ',', width);
    text(text_off, t);
    i32(value_off, v);
  }

  // The sealed record; the block's free count is the sender's room and is
  // taken from `actual`.
  std::vector<uint8_t> sealed(const std::vector<uint8_t>& actual) const {
    std::vector<uint8_t> out = rec_;
    const uint32_t block = static_cast<uint32_t>(out.size());
    std::memcpy(out.data() + NMR_OFF_BLOCK, &block, 4);
    std::vector<uint8_t> entries;
    for (const auto& [field, cands] : texts_) {
      std::string t = cands[0];
      const char* a = text_at(actual, field);
      for (const auto& c : cands)
        if (a != nullptr && c == a) t = c;
      const uint32_t at = block + NMB_HDR_SIZE + static_cast<uint32_t>(entries.size());
      const int32_t back = static_cast<int32_t>(at) - static_cast<int32_t>(field);
      entries.insert(entries.end(), reinterpret_cast<const uint8_t*>(&back),
                     reinterpret_cast<const uint8_t*>(&back) + 4);
      entries.insert(entries.end(), t.begin(), t.end());
      entries.push_back(0);
      const uint32_t off = at + 4;
      std::memcpy(out.data() + field, &off, 4);
    }
    NM_STRBLK h{};
    if (actual.size() >= block + NMB_HDR_SIZE)
      std::memcpy(&h.lFree, actual.data() + block + NMB_OFF_FREE, 4);
    h.lUsed = static_cast<int32_t>(entries.size());
    h.lCount = static_cast<int32_t>(texts_.size());
    h.ulFirst = block + NMB_HDR_SIZE;
    h.ulNext = h.ulFirst + static_cast<uint32_t>(entries.size());
    out.resize(block + NMB_HDR_SIZE);
    std::memcpy(out.data() + block, &h, sizeof h);
    out.insert(out.end(), entries.begin(), entries.end());
    out.resize(out.size() + NMB_ENTRY_EXTRA, 0);
    return out;
  }

 private:
  std::vector<uint8_t> rec_;
  std::vector<std::pair<uint32_t, std::vector<std::string>>> texts_;
};

// A readable account of a record: its differing bytes and its text fields.
std::string describe(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  std::string s = "sizes " + std::to_string(got.size()) + " / " + std::to_string(want.size());
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    if (got[i] != want[i]) {
      s += ", first difference at " + std::to_string(i);
      break;
    }
  auto fields = [](const std::vector<uint8_t>& r) {
    std::vector<std::string> f;
    if (r.size() < NMR_HDR_SIZE) return f;
    uint32_t b = 0;
    std::memcpy(&b, r.data() + NMR_OFF_BLOCK, 4);
    for (uint32_t off = 4; off + 4 <= b && off + 4 <= r.size(); off += 2)
      if (const char* t = text_at(r, off); t != nullptr && off != NMR_OFF_BLOCK) {
        uint32_t o = 0;
        std::memcpy(&o, r.data() + off, 4);
        if (o > b) f.push_back("+" + std::to_string(off) + " \"" + t + "\"");
      }
    return f;
  };
  const auto a = fields(got), b = fields(want);
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string x = i < a.size() ? a[i] : "-", y = i < b.size() ? b[i] : "-";
    if (x != y || std::getenv("GOLDEN_ALL") != nullptr) s += "\n  node " + x + "   expected " + y;
  }
  return s;
}

#define EXPECT_RECORD(got, golden)                          \
  do {                                                      \
    const std::vector<uint8_t> want = (golden).sealed(got); \
    EXPECT_EQ(got, want) << describe(got, want);            \
  } while (0)

std::string time_text(int32_t t) {
  NM_TIMEDATE td{};
  TimeDate(t, &td, 2);
  return td.achTime;
}
std::string date_text(int32_t t) {
  NM_TIMEDATE td{};
  TimeDate(t, &td, 2);
  return std::string(td.achDate, strnlen(td.achDate, 8));
}
// Time and date texts of any second from `from` to `to`.
std::vector<std::string> times(int32_t from, int32_t to) {
  std::vector<std::string> v;
  for (int32_t t = from; t <= to; ++t) v.push_back(time_text(t));
  return v;
}
std::vector<std::string> dates(int32_t from, int32_t to) {
  std::vector<std::string> v;
  for (int32_t t = from; t <= to; ++t) v.push_back(date_text(t));
  return v;
}
int32_t now() { return static_cast<int32_t>(std::time(nullptr)); }

// ---- The nodes ---------------------------------------------------------------------------

class StatusRaw {
 public:
  // A session to `node`; requests go to `server` (the node itself when null).
  explicit StatusRaw(const char* node, const char* server = nullptr)
      : node_(server != nullptr ? server : node) {
    rc = OpnSesGSE(GSLIB_ADAPTER_LOCAL, node, "STATR", 20, 1, 64, nullptr, 0, &s_);
  }
  ~StatusRaw() {
    if (rc == 0) CloSesGS(s_);
  }
  // A request of `function` whose data (after a token of nine bytes for a
  // read-class code) is `data`; the reply code and the reply data.
  int16_t ask(int16_t function, const std::vector<uint8_t>& data, bool token,
              std::vector<uint8_t>* reply) {
    std::vector<uint8_t> buf(0x4000, 0);
    GS_HDR* h = reinterpret_cast<GS_HDR*>(buf.data());
    std::memset(h->achServer, ' ', 8);
    std::memcpy(h->achServer, node_.data(), node_.size());
    h->sFunc = function;
    const size_t skip = token ? 9 : 0;
    h->usDataLen = static_cast<uint16_t>(skip + data.size());
    h->usMaxReply = 0x4000 - GS_HDR_SIZE;
    std::copy(data.begin(), data.end(), buf.begin() + GS_HDR_SIZE + skip);
    if (SrqRrsGS(s_, buf.data()) != 0) return -1;
    reply->assign(buf.begin() + GS_HDR_SIZE, buf.begin() + GS_HDR_SIZE + h->usMaxReply);
    return h->sFunc;
  }
  int32_t rc = -1;

 private:
  std::string node_;
  int16_t s_ = 0;
};

// Operator name, then a server name or a number at 17 and a number at 25.
std::vector<uint8_t> query(const std::string& name, int32_t at17, int32_t at25) {
  std::vector<uint8_t> d(29, 0);
  std::memcpy(d.data(), "OPER", 4);
  if (!name.empty()) {
    std::memset(d.data() + 17, ' ', 8);
    std::memcpy(d.data() + 17, name.data(), name.size());
  } else {
    std::memcpy(d.data() + 17, &at17, 4);
  }
  std::memcpy(d.data() + 25, &at25, 4);
  return d;
}

int32_t start_time_of(StatusRaw& c) {
  std::vector<uint8_t> d;
  int32_t t = 0;
  if (c.ask(-262, {}, false, &d) == 0 && d.size() >= 4) std::memcpy(&t, d.data(), 4);
  return t;
}

// Node 1: two managed servers (one of 39 paths), paths to the nodes NODE2
// (running) and NODE3 (never started), two requester paths.
const char* const kNode1 =
    "TYPE=SERV_LOC SERVER_NAME=SRV PROGRAM=TSTMGMT EXTENDED_INTERFACE QUANTITY=1;\n"
    "TYPE=SERV_LOC SERVER_NAME=MANY PROGRAM=TSTMGMT EXTENDED_INTERFACE QUANTITY=39\n"
    "   DESCRIPTION=\"Many paths\";\n"
    "TYPE=SERV_TCPIP SERVER_NAME=NODE2 NODE_NAME=NODE2 HOST_NAME=127.0.0.1 DATA=ASCII0 "
    "QUANTITY=1 ZOZ_NODE CONNECT_TIMEOUT=2;\n"
    "TYPE=SERV_TCPIP SERVER_NAME=NODE3 NODE_NAME=NODE3 HOST_NAME=127.0.0.1 DATA=ASCII0 "
    "QUANTITY=1 ZOZ_NODE CONNECT_TIMEOUT=2;\n"
    "TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=16368 DESCRIPTION=\"Clients\";\n";

struct Nodes {
  std::unique_ptr<hubrfix::Node> node2, node1;
  Nodes() {
    const uint16_t port2 = vstest::free_port(), port3 = vstest::free_port();
    hubrfix::Options o2;
    o2.dir = "node2";
    o2.port = port2;
    node2 =
        std::make_unique<hubrfix::Node>("NODE2", "TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=1008;\n", o2);
    hubrfix::Options o1;
    o1.ports = "vsi_NODE2 " + std::to_string(port2) + " 127.0.0.1\nvsi_NODE3 " +
               std::to_string(port3) + " 127.0.0.1\n";
    o1.tmsdef += "audit_log_name \"NODEAUD.LOG\"\naudit_log_size \"65536\"\n";
    if (node2->started()) node1 = std::make_unique<hubrfix::Node>("NODE1", kNode1, o1);
  }
  bool started() {
    // NODE2's path comes up before the node says it has started.
    return node1 != nullptr && node1->wait_for("Server paths 41 started: NODE2") &&
           node1->started();
  }
  ~Nodes() {
    for (auto* n : {node1.get(), node2.get()})
      if (n != nullptr) {
        n->child().kill(SIGTERM);
        n->child().wait();
      }
  }
};

constexpr int32_t kServerPaths = 43;  // the node path, 1 + 39 local, 2 remote
constexpr int32_t kReqFirst = 43;     // the requester paths are 43 and 44

TEST(StatusAnswers, HealthAndNodeInformationWithOtherNodes) {
  Nodes nodes;
  ASSERT_TRUE(nodes.started()) << nodes.node1->output() << nodes.node2->output();
  StatusRaw c("NODE1"), c2("NODE2");
  ASSERT_EQ(c.rc, 0);
  ASSERT_EQ(c2.rc, 0);
  const int32_t start1 = start_time_of(c), start2 = start_time_of(c2);
  // Health: 100, the two servers' 80, the requester paths 100, the server
  // paths 42 of 43 (NODE3's path is down): (100 + 80 + 80 + 100 + 97) / 5.
  const int32_t health = (100 + 80 + 80 + 100 + 42 * 100 / kServerPaths) / 5;
  const int32_t before = now();
  std::vector<uint8_t> d;
  ASSERT_EQ(c.ask(-4339, {}, false, &d), 0);
  const int32_t after = now();
  ASSERT_EQ(d.size(), 24u);
  int32_t v[6];
  std::memcpy(v, d.data(), sizeof v);
  EXPECT_EQ(v[0], health);
  EXPECT_EQ(v[1], 0);
  EXPECT_TRUE(v[2] >= before && v[2] <= after) << v[2];
  EXPECT_EQ(v[3], start1);
  EXPECT_EQ(v[4], 0);
  EXPECT_EQ(v[5], 0);  // no "CurrentVersion": level 0

  ASSERT_EQ(c.ask(-4300, {}, false, &d), 0);
  ASSERT_GE(d.size(), NMR_NI_ENTRY0 + 3 * NMR_NI_ENTRY_SIZE);
  const int32_t clock = nmr_get32(d.data(), NMR_NI_ENTRY0 + NMR_NE_NOW);
  EXPECT_TRUE(clock >= after && clock <= now()) << clock;
  Golden g(NMR_NODE_INFO, NMR_NI_ENTRY0 + 3 * NMR_NI_ENTRY_SIZE);
  g.i32(NMR_NI_COUNT, 3);
  struct Entry {
    const char* name;
    int32_t state;
    const char* state_text;
    int32_t conn;
    const char* conn_text;
    const char* pwd_text;
    int32_t health;
    int32_t start;
  };
  const Entry entries[] = {
      {"NODE1   ", 1, "Available", 3, "Local", "None", health, start1},
      {"NODE2   ", 1, "Available", 50, "Remote", "None", 100, start2},
      {"NODE3   ", 8, "Not available", 50, "Remote", " ", 0, 0},
  };
  for (uint32_t i = 0; i < 3; ++i) {
    const Entry& e = entries[i];
    const uint32_t at = NMR_NI_ENTRY0 + NMR_NI_ENTRY_SIZE * i;
    g.text(at + NMR_NE_NAME, e.name);
    g.i32(at + NMR_NE_STATE, e.state);
    g.text(at + NMR_NE_STATETEXT, e.state_text);
    g.i32(at + NMR_NE_CONN, e.conn);
    g.text(at + NMR_NE_CONNTEXT, e.conn_text);
    g.text(at + NMR_NE_PWDTEXT, e.pwd_text);
    g.i32(at + NMR_NE_HEALTH, e.health);
    g.text(at + NMR_NE_DESC, " ");
    g.i32(at + NMR_NE_NOW, clock);
    g.text(at + NMR_NE_NOWTIME, time_text(clock));
    g.text(at + NMR_NE_NOWDATE, date_text(clock));
    g.i32(at + NMR_NE_START, e.start);
    g.text(at + NMR_NE_STARTTIME, e.start != 0 ? time_text(e.start) : " ");
    g.text(at + NMR_NE_STARTDATE, e.start != 0 ? date_text(e.start) : " ");
    g.text(at + NMR_NE_PENDTIME, " ");
    g.text(at + NMR_NE_PENDDATE, " ");
    g.text(at + NMR_NE_LEVELTEXT, " ");
  }
  EXPECT_RECORD(d, g);
}

// Node information with a remote node path to a fake node for every kind
// of health answer: the entry's state, connection type, health and times
// as each answer gives them. One of the paths is busy with a client's
// request when node information is asked: it is asked once it is free.
TEST(StatusAnswers, NodeInformationForEveryRemoteAnswer) {
  struct Case {
    const char* node;
    int16_t code;  // the fake node's answer to -4339; 0 with hang_up: no answer
    bool hang_up;
    int32_t state, conn, health, start;
  };
  const Case cases[] = {
      {"RANSWER", 0, false, NMR_STATE_AVAILABLE, 50, 77, 1000000},
      {"RSUSP", GS_RC_SUSPENDED, false, NMR_STATE_SUSPENDED, 50, 66, 2000000},
      {"R846", GS_RC_NOT_SUPPORTED, false, NMR_STATE_SUSPENDED, 51, -1, 0},
      {"R864", GS_RC_UNKNOWN_REQUEST, false, NMR_STATE_AVAILABLE, 51, -1, 0},
      {"RFAIL", 500, false, NMR_STATE_NOT_AVAILABLE, 50, -1, 0},
      {"RGONE", 0, true, NMR_STATE_NOT_AVAILABLE, 50, -1, 0},
      {"RBUSY", 0, false, NMR_STATE_AVAILABLE, 50, 55, 3000000},
  };
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::unique_ptr<gsfake::FakeNode>> fakes;
  std::string paths = "TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=16368;\n", ports;
  for (const Case& c : cases) {
    auto fake = std::make_unique<gsfake::FakeNode>(c.node, [c, released](const gsfake::Request& r) {
      if (r.hdr.sFunc == 5) released.wait();  // the busy path's client request
      if (r.hdr.sFunc != -4339) return gsfake::node_like(r);
      if (c.hang_up) return gsfake::Reply::hang_up();
      gsfake::Reply a = gsfake::Reply::answer(c.code);
      if (c.code == 0 || c.code == GS_RC_SUSPENDED) {
        const int32_t v[6] = {c.health, 1, now(), c.start, 0, 300};
        a.data.assign(reinterpret_cast<const uint8_t*>(v), reinterpret_cast<const uint8_t*>(v + 6));
      }
      return a;
    });
    paths += std::string("TYPE=SERV_TCPIP SERVER_NAME=") + c.node + " NODE_NAME=" + c.node +
             " HOST_NAME=127.0.0.1 DATA=ASCII0 QUANTITY=1 ZOZ_NODE CONNECT_TIMEOUT=2;\n";
    ports += std::string("vsi_") + c.node + " " + std::to_string(fake->port()) + " 127.0.0.1\n";
    fakes.push_back(std::move(fake));
  }
  hubrfix::Options o;
  o.ports = ports;
  o.node_statement_extra += " D=2";  // the node path's trace tells when it waits
  ::unlink("HUBR0000.OUT");
  hubrfix::Node node("NODE1", paths, o);
  ASSERT_TRUE(node.wait_for("Server paths 7 started: RBUSY")) << node.output();
  ASSERT_TRUE(node.started()) << node.output();

  // A client's request holds RBUSY's path until the test lets it go.
  std::vector<uint8_t> busy_reply;
  auto client = std::async(std::launch::async, [&busy_reply] {
    StatusRaw c("NODE1", "RBUSY");
    return c.ask(5, {}, false, &busy_reply);
  });
  gsfake::FakeNode& rbusy = *fakes.back();
  const auto until = vsbase::Deadline::after_ms(60000);
  auto seen = [&rbusy] {
    for (const auto& r : rbusy.received())
      if (r.hdr.sFunc == 5) return true;
    return false;
  };
  while (!seen() && !until.expired()) std::this_thread::yield();
  ASSERT_TRUE(seen());
  StatusRaw c("NODE1");
  ASSERT_EQ(c.rc, 0);
  std::vector<uint8_t> d;
  auto info = std::async(std::launch::async, [&c, &d] { return c.ask(-4300, {}, false, &d); });
  // Let the client's request go once the node waits for the path.
  auto waiting = [] {
    return vstest::read_file("HUBR0000.OUT").find("Remote ZOZ busy") != std::string::npos;
  };
  while (!waiting() && !until.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(waiting());
  release.set_value();
  EXPECT_EQ(client.get(), 0);
  ASSERT_EQ(info.get(), 0);
  ASSERT_GE(d.size(), NMR_NI_ENTRY0 + 8 * NMR_NI_ENTRY_SIZE);
  ASSERT_EQ(nmr_get32(d.data(), NMR_NI_COUNT), 8);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.node);
    const uint32_t at = NMR_NI_ENTRY0 + NMR_NI_ENTRY_SIZE * static_cast<uint32_t>(i + 1);
    EXPECT_STREQ(text_at(d, at + NMR_NE_NAME),
                 (std::string(k.node) + "        ").substr(0, 8).c_str());
    EXPECT_EQ(nmr_get32(d.data(), at + NMR_NE_STATE), k.state);
    EXPECT_EQ(nmr_get32(d.data(), at + NMR_NE_CONN), k.conn);
    EXPECT_EQ(nmr_get32(d.data(), at + NMR_NE_HEALTH), k.health);
    EXPECT_EQ(nmr_get32(d.data(), at + NMR_NE_START), k.start);
  }
}

TEST(StatusAnswers, NodeDetailPathGroupsAndPathDetailInPages) {
  Nodes nodes;
  ASSERT_TRUE(nodes.started()) << nodes.node1->output() << nodes.node2->output();
  StatusRaw c("NODE1");
  ASSERT_EQ(c.rc, 0);
  const int32_t start1 = start_time_of(c);
  std::vector<uint8_t> d;

  // Node detail: requester paths 2 (one busy with this client, not bound),
  // server paths 43 with NODE3's down and NODE2's in its session; a row
  // per managed server.
  {
    SCOPED_TRACE("node detail");
    ASSERT_EQ(c.ask(-4301, query("", 0, 0), false, &d), 0);
    Golden g(NMR_NODE_DETAIL, NMR_ND_ENTRY0 + 2 * NMR_ND_ENTRY_SIZE);
    g.i32(NMR_ND_COUNT, 2);
    g.pair(40, 44, 2, 6, false);
    g.pair(48, 52, 0, 6, false);
    g.pair(56, 60, 1, 6, false);
    g.pair(64, 68, 1, 6, false);
    g.pair(72, 76, 0, 6, false);
    g.text(80, "All paths available");
    g.text(84, "Requester paths");
    g.i32(88, 100);
    g.pair(92, 96, kServerPaths, 6, false);
    g.pair(100, 104, 1, 6, false);
    g.pair(108, 112, kServerPaths - 2, 6, false);
    g.pair(116, 120, 0, 6, false);
    g.pair(124, 128, 1, 6, false);
    g.text(132, "1 paths not available");
    g.text(136, "Server paths");
    g.i32(140, 100 * (kServerPaths - 1) / kServerPaths);
    // Statistics and message logs, then the audit log; no command server
    // or application log.
    g.text(144, "NODESTAT.LOG");
    g.text(148, "Node statistics log");
    g.pair(152, 156, 65536, 1, true);
    g.text(160, "NODEMSG.LOG");
    g.text(164, "Node message log");
    g.pair(168, 172, 65536, 1, true);
    g.text(176, "NODEAUD.LOG");
    g.text(180, "Audit log");
    g.pair(184, 188, 65536, 1, true);
    g.text(196, "");
    g.text(212, "");
    const char* names[] = {"SRV     ", "MANY    "};
    const char* descs[] = {"", "Many paths"};
    const int32_t sizes[] = {1, 39};
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t row = NMR_ND_ENTRY0 + NMR_ND_ENTRY_SIZE * k;
      const int32_t started = nmr_get32(d.data(), row + 12);
      EXPECT_TRUE(started >= start1 && started <= now()) << started;
      g.text(row, names[k]);
      g.i32(row + 8, 1);
      g.text(row + 4, "Available");
      g.i32(row + 12, started);
      g.text(row + 16, time_text(started));
      g.text(row + 20, date_text(started));
      g.text(row + 36, descs[k]);
      g.text(row + 24, "Running");
      g.i32(row + 28, 3000);
      g.i32(row + 32, 80);
      g.i32(row + 40, 3);
      g.text(row + 84, "");
      g.text(row + 88, descs[k]);
      for (uint32_t n = 0; n < 5; ++n)
        g.pair(row + 96 + 8 * n, row + 100 + 8 * n, static_cast<int32_t>(n + 1), 0, true);
      g.text(row + 148, "");
      g.pair(row + 152, row + 156, 0, 0, true);
      g.pair(row + 160, row + 164, 0, 0, true);
      g.text(row + 136, "");
      g.text(row + 140, "Managed server");
      g.pair(row + 44, row + 48, sizes[k], 6, false);
      g.pair(row + 52, row + 56, 0, 6, false);
      g.pair(row + 60, row + 64, sizes[k], 6, false);
      g.pair(row + 68, row + 72, 0, 6, false);
      g.pair(row + 76, row + 80, 0, 6, false);
    }
    EXPECT_RECORD(d, g);
  }

  // Server path groups: the node path, SRV, MANY, NODE2, NODE3.
  {
    SCOPED_TRACE("server path groups");
    ASSERT_EQ(c.ask(-4340, query("", 0, 0), true, &d), 0);
    const uint32_t fixed = NMR_PG_ENTRY0 + 5 * NMR_SG_ENTRY_SIZE;
    ASSERT_GE(d.size(), fixed);
    Golden g(NMR_SRV_GROUPS, fixed);
    g.i32(NMR_PG_COUNT, 5);
    struct Group {
      const char* name;
      int32_t kind;
      const char* kind_text;
      const char* desc;
      int32_t first, paths, down;
    };
    const Group groups[] = {
        {"NODE1   ", PE_KIND_LOCAL, "Local", "ZOZ Node Path", 0, 1, 0},
        {"SRV     ", PE_KIND_LOCAL, "Local", "", 1, 1, 0},
        {"MANY    ", PE_KIND_LOCAL, "Local", "Many paths", 2, 39, 0},
        {"NODE2   ", PE_KIND_TCPIP, "TCP/IP", "", 41, 1, 0},
        {"NODE3   ", PE_KIND_TCPIP, "TCP/IP", "", 42, 1, 1},
    };
    for (uint32_t i = 0; i < 5; ++i) {
      const Group& gr = groups[i];
      const uint32_t e = NMR_PG_ENTRY0 + NMR_SG_ENTRY_SIZE * i;
      // Requests are counted as they come: the node's own path and NODE2's
      // carry this test's requests.
      const int32_t requests = nmr_get32(d.data(), e + 44);
      if (i != 0 && i != 3) {
        EXPECT_EQ(requests, 0) << gr.name;
      }
      g.text(e, gr.name);
      g.i32(e + 12, gr.kind);
      g.text(e + 8, gr.kind_text);
      g.i32(e + 16, (gr.paths - gr.down) * 100 / gr.paths);
      g.text(e + 20, gr.desc);
      g.pair(e + 24, e + 28, gr.first, 6, false);
      g.pair(e + 32, e + 36, gr.paths, 6, false);
      g.pair(e + 40, e + 44, requests, 0, false);
      g.pair(e + 48, e + 52, 0, 6, false);
      g.pair(e + 56, e + 60, gr.down, 6, false);
    }
    EXPECT_RECORD(d, g);
  }

  // Client path groups: one group of two, shown by its last path (43, the
  // lowest row).
  {
    SCOPED_TRACE("client path groups");
    ASSERT_EQ(c.ask(-4341, query("", 0, 0), true, &d), 0);
    ASSERT_GE(d.size(), NMR_PG_ENTRY0 + NMR_CG_ENTRY_SIZE);
    Golden g(NMR_CLI_GROUPS, NMR_PG_ENTRY0 + NMR_CG_ENTRY_SIZE);
    g.i32(NMR_PG_COUNT, 1);
    const uint32_t e = NMR_PG_ENTRY0;
    const int32_t requests = nmr_get32(d.data(), e + 40);
    EXPECT_GE(requests, 3);
    g.i32(e + 8, PE_KIND_TCPIP);
    g.text(e + 4, "TCP/IP");
    g.i32(e + 12, 100);
    g.text(e + 16, "Clients");
    g.pair(e + 20, e + 24, kReqFirst, 6, false);
    g.pair(e + 28, e + 32, 2, 6, false);
    g.pair(e + 36, e + 40, requests, 0, false);
    g.pair(e + 44, e + 48, 0, 6, false);
    EXPECT_RECORD(d, g);
  }

  // Server path detail of MANY: 32 paths from 2 and the rest from 34.
  const int32_t before = now();
  for (const auto& [asked, first, count, next] :
       {std::tuple{0, 2, 32, 34}, std::tuple{34, 34, 7, 0}}) {
    SCOPED_TRACE("server path detail from " + std::to_string(asked));
    ASSERT_EQ(c.ask(-4342, query("MANY", 0, asked), true, &d), 0);
    const uint32_t fixed = NMR_PD_ENTRY0 + NMR_PD_ENTRY_SIZE * static_cast<uint32_t>(count);
    Golden g(NMR_SRV_DETAIL, fixed);
    g.i32(NMR_PD_COUNT, count);
    g.i32(NMR_PD_NEXT, next);
    for (int32_t k = 0; k < count; ++k) {
      const uint32_t e = NMR_PD_ENTRY0 + NMR_PD_ENTRY_SIZE * static_cast<uint32_t>(k);
      g.pair(e, e + 4, first + k, 6, false);
      g.i32(e + 12, 1);
      g.text(e + 8, "Available");
      g.pair(e + 16, e + 20, 0, 0, false);
      g.pair(e + 24, e + 28, 0, 0, false);
      g.text(e + 32, " ");
      g.text(e + 40, " ");
      g.text(e + 48, " ");
      g.bytes_at(e + 52, "0000000000");
      g.text(e + 62, " ");
      g.text(e + 66, " ");
      g.one_of(e + 74, {" ", "0%"});
      g.one_of(e + 78, {" ", "100%"});
      g.pair(e + 82, e + 86, 0, 0, true);
      g.text(e + 90, " ");
      g.text(e + 94, " ");
      g.one_of(e + 98, times(start1, before + 1));
      g.one_of(e + 102, dates(start1, before + 1));
      g.pair(e + 106, e + 110, 0, 0, true);
      g.pair(e + 114, e + 118, 0, 0, true);
      g.pair(e + 122, e + 126, 0, 0, true);
    }
    EXPECT_RECORD(d, g);
  }
  EXPECT_EQ(c.ask(-4342, query("MANY", 0, 41), true, &d), GS_RC_NO_PATH);

  // Client path detail from the group's last path (43) up to its first
  // (44); this client's own path is busy, not bound.
  {
    SCOPED_TRACE("client path detail");
    ASSERT_EQ(c.ask(-4343, query("", kReqFirst, 0), true, &d), 0);
    Golden g(NMR_CLI_DETAIL, NMR_PD_ENTRY0 + 2 * NMR_PD_ENTRY_SIZE);
    g.i32(NMR_PD_COUNT, 2);
    g.i32(NMR_PD_NEXT, 0);
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t e = NMR_PD_ENTRY0 + NMR_PD_ENTRY_SIZE * k;
      // The path that carries this request is busy calling the node; the
      // other one waits for a client.
      const int32_t state = nmr_get32(d.data(), e + 12);
      const bool busy = nmr_get32(d.data(), e + 36) == -4343;
      EXPECT_EQ(state, busy ? 3 : 1);
      const int32_t bytes = nmr_get32(d.data(), e + 20);
      const int32_t requests = nmr_get32(d.data(), e + 28);
      g.pair(e, e + 4, kReqFirst + static_cast<int32_t>(k), 6, false);
      g.i32(e + 12, busy ? 3 : 1);
      g.text(e + 8, busy ? "Busy" : "Available");
      g.pair(e + 16, e + 20, bytes, 0, false);
      g.pair(e + 24, e + 28, requests, 0, false);
      if (busy)
        g.pair(e + 32, e + 36, -4343, 0, true);
      else
        g.text(e + 32, " ");  // no request yet
      g.text(e + 40, " ");
      g.text(e + 48, " ");
      g.text(e + 52, busy ? "127.0.0.1" : " ");
      g.text(e + 56, busy ? "NODE1   " : " ");  // calling the node itself
      g.bytes_at(e + 60, "0000000000");
      g.text(e + 70, " ");
      g.one_of(e + 74, {" ", "0%", "100%"});
      g.one_of(e + 78, {" ", "100%"});
      g.pair(e + 82, e + 86, 0, 0, true);
      g.text(e + 90, " ");
      g.text(e + 94, " ");
      g.one_of(e + 98, times(start1, now()));
      g.one_of(e + 102, dates(start1, now()));
      g.pair(e + 106, e + 110, 0, 0, true);
      g.pair(e + 114, e + 118, 0, 0, true);
      g.pair(e + 122, e + 126, 0, 0, true);
    }
    EXPECT_RECORD(d, g);
  }
  EXPECT_EQ(c.ask(-4343, query("", kReqFirst - 1, 0), true, &d), GS_RC_NO_PATH);
}

}  // namespace
