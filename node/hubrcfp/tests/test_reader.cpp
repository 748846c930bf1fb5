// The path configuration reader as the node uses it: HUBRCFP loaded by
// name, hubr_pchk called with the node block and the parameter block.
// A realistic configuration with paths of every kind, and one fixture per
// error with the messages and result it gives.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "alarmlib.h"
#include "gparm.h"
#include "host_sysk.h"
#include "hubrblk.h"
#include "locsrv.h"
#include "modbind.h"
#include "nodeout.h"
#include "pathtab.h"
#include "plugins.h"
#include "reader.h"
#include "scramble.h"
#include "sysk_sem.h"
#include "testenv.h"
#include "treepaths.h"
#include "tstcalls.h"

using vstest::read_file;
using vstest::write_file;

namespace {

class Installation : public ::testing::Environment {
 public:
  void SetUp() override {
    write_file("EMSG.MFL", read_file(vstest::bin("EMSG.MFL")));
    FILE* f = slf_open(SYSDATA_FILE, "w");
    ASSERT_NE(f, nullptr);
    slf_putline(f, "MsgPrefix[XYZ]");
    slf_close(f);
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Installation);

struct Reader {
  HUBR_PCHK_FN pchk;
};
constexpr vs::Entry<Reader> kReader[] = {VS_ENTRY(&Reader::pchk, hubr_pchk)};

// The reader's host in the node with failures on demand: the n-th heap
// block or the n-th shared memory cannot be had.
class FailingHost : public hubrcfp::SyskHost {
 public:
  FailingHost(NODE_BLOCK* node, PCFG_PARMS* parms, int alloc_fails, int shared_fails)
      : SyskHost(node, parms), alloc_fails_(alloc_fails), shared_fails_(shared_fails) {}
  void* alloc(size_t size) override {
    return ++allocs_ == alloc_fails_ ? nullptr : SyskHost::alloc(size);
  }
  void* shared(const char* name, uint32_t instance, uint32_t size) override {
    return ++shared_ == shared_fails_ ? nullptr : SyskHost::shared(name, instance, size);
  }

 private:
  int alloc_fails_, shared_fails_;
  int allocs_ = 0, shared_ = 0;
};

struct Options {
  int32_t debug_module = 1;
  int32_t perf_mode = 0;
  int32_t screen_trace = 0;
  bool write = true;    // write the file
  int alloc_fails = 0;  // with a failing host instead of HUBRCFP
  int shared_fails = 0;
};

// One call of hubr_pchk on a configuration text; everything it made is
// freed again at the end.
class PchkRun {
 public:
  explicit PchkRun(const std::string& config, Options o = {}) {
    if (o.write) write_file("SSGSI.CFG", config);
    if (cs_mutexsem_create(&screen_, "VS_SCREEN", 0, CS_MUTEX_FREE) != CS_RC_OK) screen_ = nullptr;
    parms.appc_feat = 1;
    parms.show_msg_prefix = 1;
    parms.node_name = "NODE1   ";
    parms.debug_module = o.debug_module;
    parms.screen_trace = o.screen_trace;
    parms.rur_send_alert_a = &rur_send_alert;
    std::strcpy(parms.language, "E");
    parms.screen_sem_ptr = &screen_;
    for (auto& e : parms.logs.entry) {
      log_entry_set_size(&e, -1);
      log_entry_set_handle(&e, -1);
    }
    parms.perf_mode = o.perf_mode;
    if (o.alloc_fails != 0 || o.shared_fails != 0) {
      FailingHost host(&node, &parms, o.alloc_fails, o.shared_fails);
      testing::internal::CaptureStdout();
      rc = hubrcfp::read_path_config(host, "SSGSI.CFG", config, &node, &parms);
      screen = testing::internal::GetCapturedStdout();
      return;
    }
    vs::Plugin<Reader> hubrcfp("HUBRCFP", kReader);
    if (!hubrcfp) {
      ADD_FAILURE() << hubrcfp.error().text();
      return;
    }
    testing::internal::CaptureStdout();
    rc = hubrcfp->pchk("SSGSI.CFG", &node, &parms);
    screen = testing::internal::GetCapturedStdout();
  }
  ~PchkRun() {
    hubr::release_path_config(&node, &parms);
    if (screen_ != nullptr) cs_mutexsem_close(screen_);
  }
  // The numbers of the messages shown, in order.
  std::vector<int> messages() const {
    std::vector<int> out;
    const std::regex re("XYZ(\\d{4}) ");
    for (auto it = std::sregex_iterator(screen.begin(), screen.end(), re);
         it != std::sregex_iterator(); ++it)
      out.push_back(std::stoi((*it)[1]));
    return out;
  }
  bool shows(const std::string& line) const {
    return screen.find(line + "\r\n") != std::string::npos;
  }
  PATH_ENTRY& serv(int i) { return parms.serv_path_tab_ptr[i]; }
  PATH_ENTRY& req(int i) { return parms.req_path_tab_ptr[i]; }

  NODE_BLOCK node{};
  PCFG_PARMS parms{};
  int32_t rc = -1;
  std::string screen;

 private:
  CS_HANDLE screen_ = nullptr;
};

std::string name8(const char* s) {
  std::string n(s);
  n.resize(8, ' ');
  return n;
}
std::string name16(const char* s) {
  std::string n(s);
  n.resize(16, ' ');
  return n;
}
std::string field(const char* p, size_t n) { return std::string(p, n); }

std::vector<tstcalls::Call> calls_of(const std::string& entry) {
  std::vector<tstcalls::Call> out;
  for (const auto& c : tstcalls::calls())
    if (c.entry == entry) out.push_back(c);
  return out;
}

const char* const kNode = "TYPE=GS_NODE NODE_NAME=NODE1;\n";

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { tstcalls::clear(); }
};

}  // namespace

// The realistic configuration: counts, every entry, the node block, the
// plug-ins' calls, and term from the last group to the first.
TEST_F(ReaderTest, FullConfiguration) {
  PchkRun r(read_file(vstest::source_path(VS_FIXTURES "/SSGSI.CFG")), Options{1, 1, 0, true});
  ASSERT_EQ(r.rc, 0) << r.screen;
  EXPECT_EQ(r.node.result, 0);
  EXPECT_EQ(r.parms.s_o_s, 0);
  EXPECT_EQ(r.messages(), (std::vector<int>{2718, 2715, 2718, 2715, 2718, 2715})) << r.screen;
  ASSERT_EQ(r.parms.serv_path_cnt, 13);
  ASSERT_EQ(r.parms.req_path_cnt, 11);
  EXPECT_EQ(r.parms.need_real_netbios, 1);
  EXPECT_EQ(r.parms.need_tcpip, 1);
  EXPECT_EQ(r.parms.need_appc, 0);
  EXPECT_NE(r.parms.bound_tab_ptr, nullptr);

  // Node block.
  const NODE_BLOCK& n = r.node;
  EXPECT_EQ(n.stats_on, 1);
  EXPECT_EQ(n.sample_ms, 60000);
  EXPECT_EQ(n.restart_ms, 45000);
  EXPECT_EQ(n.auto_boot, 1);
  EXPECT_STREQ(n.node_id, "NODE1   ");
  EXPECT_EQ(n.real_netbios, 1);
  EXPECT_EQ(n.emul_netbios, 1);
  EXPECT_EQ(n.netbios_names, 2);     // LISTEN=, PRIVATE_LISTEN=
  EXPECT_EQ(n.netbios_sessions, 5);  // the node, REQ_NETB 2, SERV_NETB 2
  EXPECT_EQ(n.default_server, 1);
  EXPECT_EQ(n.default_path, &r.serv(12));
  EXPECT_EQ(n.serv_table, r.parms.serv_path_tab_ptr);
  EXPECT_EQ(n.serv_groups, 8);
  EXPECT_EQ(n.serv_paths, 13);
  EXPECT_EQ(n.req_groups, 4);
  EXPECT_EQ(n.req_paths, 11);
  EXPECT_EQ(n.trace_files, 0);
  EXPECT_EQ(n.cmd_server, nullptr);

  // The node path.
  PATH_ENTRY& node = r.serv(0);
  EXPECT_EQ(field(node.name, 8), name8("NODE1"));
  EXPECT_EQ(field(node.u.node.netb_name, 16), name16("NODE1LSN"));
  EXPECT_EQ(node.path_kind, PE_KIND_LOCAL);
  EXPECT_EQ(node.state, PE_STATE_AVAILABLE);
  EXPECT_EQ(node.group_position, PE_POS_ONLY);
  EXPECT_EQ(node.zoz_node, 1);
  EXPECT_EQ(node.server_flag, 1);
  EXPECT_NE(node.u.node.ncb_area, nullptr);
  EXPECT_NE(node.u.node.fp_get, nullptr);
  EXPECT_EQ(node.u.node.fp_last, &r.req(2));
  EXPECT_STREQ(node.ext->description, "Voice node one");

  // Every entry: table index, name, kind, position, instance, quantity.
  struct Want {
    bool server;
    int row;
    const char* name;
    int kind, position, instance, quantity;
  } want[] = {
      {true, 1, "APPSTOR", PE_KIND_LOCAL, PE_POS_FIRST, 0, 3},
      {true, 2, "APPSTOR", PE_KIND_LOCAL, PE_POS_MIDDLE, 1, 3},
      {true, 3, "APPSTOR", PE_KIND_LOCAL, PE_POS_LAST, 2, 3},
      {true, 4, "SESMON", PE_KIND_LOCAL, PE_POS_ONLY, 0, 1},
      {true, 5, "KQSERVER", PE_KIND_LOCAL, PE_POS_ONLY, 0, 1},
      {true, 6, "STATS", PE_KIND_LOCNETB, PE_POS_FIRST, 0, 2},
      {true, 7, "STATS", PE_KIND_LOCNETB, PE_POS_LAST, 1, 2},
      {true, 8, "HOSTSRV", PE_KIND_NETBIOS, PE_POS_FIRST, 0, 2},
      {true, 9, "HOSTSRV", PE_KIND_NETBIOS, PE_POS_LAST, 1, 2},
      {true, 10, "NODE2", PE_KIND_TCPIP, PE_POS_FIRST, 0, 2},
      {true, 11, "NODE2", PE_KIND_TCPIP, PE_POS_LAST, 1, 2},
      {true, 12, "DEFAULT", PE_KIND_LOCAL, PE_POS_ONLY, 0, 1},
      {false, 10, "", PE_KIND_LOCNETB, PE_POS_FIRST, 3, 4},
      {false, 9, "", PE_KIND_LOCNETB, PE_POS_MIDDLE, 2, 4},
      {false, 8, "", PE_KIND_LOCNETB, PE_POS_MIDDLE, 1, 4},
      {false, 7, "", PE_KIND_LOCNETB, PE_POS_LAST, 0, 4},
      {false, 6, "", PE_KIND_NETBIOS, PE_POS_FIRST, 1, 2},
      {false, 5, "", PE_KIND_NETBIOS, PE_POS_LAST, 0, 2},
      {false, 4, "", PE_KIND_FASTPATH, PE_POS_FIRST, 2, 3},
      {false, 3, "", PE_KIND_FASTPATH, PE_POS_MIDDLE, 1, 3},
      {false, 2, "", PE_KIND_FASTPATH, PE_POS_LAST, 0, 3},
      {false, 1, "", PE_KIND_TCPIP, PE_POS_FIRST, 1, 2},
      {false, 0, "", PE_KIND_TCPIP, PE_POS_LAST, 0, 2},
  };
  for (const auto& w : want) {
    SCOPED_TRACE((w.server ? "server " : "requester ") + std::to_string(w.row));
    PATH_ENTRY& e = w.server ? r.serv(w.row) : r.req(w.row);
    EXPECT_EQ(e.table_index, w.server ? w.row : 13 + w.row);
    EXPECT_EQ(field(e.name, 8), name8(w.name));
    EXPECT_EQ(e.server_flag, w.server ? 1 : 0);
    EXPECT_EQ(e.path_kind, w.kind);
    EXPECT_EQ(e.group_position, w.position);
    EXPECT_EQ(e.instance, w.instance);
    EXPECT_EQ(e.quantity, w.quantity);
    EXPECT_EQ(e.state, PE_STATE_NOT_STARTED);
    EXPECT_EQ(e.trace_file, nullptr);
    EXPECT_EQ(e.ext, w.server ? &r.parms.serv_path_tab_ptr[0].ext[w.row]
                              : &r.parms.req_path_tab_ptr[0].ext[w.row]);
    if (!w.server) {
      EXPECT_NE(e.path_buff_ptr, nullptr);
      EXPECT_NE(e.perf_buff, nullptr);
      EXPECT_EQ(e.perf_next, e.perf_buff);
      EXPECT_EQ(e.buffer_size, e.maximum + 16);
    }
    if (e.path_kind == PE_KIND_NETBIOS || e.path_kind == PE_KIND_LOCNETB) {
      EXPECT_NE(e.u.netb.ncb_area, nullptr);
    }
  }
  // Each path of a group owns its buffers and NCB area.
  EXPECT_NE(r.req(10).path_buff_ptr, r.req(9).path_buff_ptr);
  EXPECT_NE(r.req(1).path_buff_ptr, r.req(0).path_buff_ptr);
  EXPECT_NE(r.serv(6).u.netb.ncb_area, r.serv(7).u.netb.ncb_area);

  // Requesters.
  EXPECT_EQ(r.req(10).maximum, 4080);
  EXPECT_STREQ(r.req(7).ext->description, "Local clients");
  EXPECT_EQ(field(r.req(10).u.netb.own_name, 16), name16("NODE1LSN"));
  EXPECT_EQ(field(r.req(5).u.netb.own_name, 16), name16("NODE1PRV"));
  EXPECT_EQ(r.req(5).u.netb.unique_name, 1);
  EXPECT_EQ(r.req(5).timeout, 60);
  EXPECT_EQ(r.req(4).u.fast.node_path, &r.serv(0));
  EXPECT_EQ(r.req(3).buffer_size, 8192);
  EXPECT_EQ(r.req(1).u.tcpip.connect_timeout, 10);

  // Servers.
  EXPECT_EQ(field(r.serv(6).u.netb.call_name, 16), name16("STATSRV"));
  EXPECT_EQ(field(r.serv(6).u.netb.own_name, 16), name16("NODE1LSN"));
  EXPECT_EQ(r.serv(7).zoz_node, 1);
  EXPECT_EQ(r.serv(8).data_format, GS_FMT_EBCDIC);
  EXPECT_EQ(r.serv(9).convert_data, 1);
  EXPECT_EQ(r.serv(9).timeout, 254);
  EXPECT_EQ(r.serv(10).data_format, GS_FMT_ASCII);
  EXPECT_STREQ(r.serv(11).u.tcpip.host_name, "node2.example.com");
  EXPECT_STREQ(r.serv(11).u.tcpip.node_name, "NODE2");
  EXPECT_EQ(r.serv(11).u.tcpip.connect_timeout, 8);
  EXPECT_EQ(r.serv(5).convert_data, 1);
  EXPECT_NE(r.serv(5).u.local.entry, nullptr);
  EXPECT_EQ(r.serv(5).u.local.extended, 0);
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    const PATH_ENTRY& e = r.serv(i);
    EXPECT_EQ(field(e.u.local.module_name, 8), name8("TSTSRVA"));
    EXPECT_EQ(e.u.local.extended, 1);
    EXPECT_EQ(e.u.local.instance, i - 1);
    EXPECT_EQ(e.u.local.entries_bound, PE_ENTRIES_BOUND);
    EXPECT_EQ(e.u.local.server_ui, r.serv(1).u.local.server_ui);
    EXPECT_EQ(e.u.local.module, r.serv(1).u.local.module);
    EXPECT_EQ(e.u.local.parm_given, 1);
    EXPECT_STREQ(e.ext->x.parm, "cols=3,menus=2,title=Application data");
    EXPECT_STREQ(e.ext->description, "Application data server");
  }
  EXPECT_NE(r.serv(1).u.local.server_ui, nullptr);
  EXPECT_STREQ(r.serv(1).ext->title, "Application data");
  EXPECT_EQ(r.serv(12).u.local.server_ui, nullptr);  // no Manage
  EXPECT_EQ(r.serv(12).u.local.InitUI, nullptr);

  // init once per group with its quantity and text, InitUI where it counts.
  const auto inits = calls_of("init");
  ASSERT_EQ(inits.size(), 3u);
  struct Init {
    const char* plugin;
    int quantity;
    const char* parm;
    const PATH_ENTRY* path;
  } winit[] = {{"TSTSRVA", 3, "cols=3,menus=2,title=Application data", &r.serv(1)},
               {"TSTSRVB", 1, "title=Session monitor", &r.serv(4)},
               {"TSTNOMAN", 1, nullptr, &r.serv(12)}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(inits[i].plugin, winit[i].plugin);
    EXPECT_EQ(inits[i].quantity, winit[i].quantity);
    EXPECT_EQ(inits[i].parm_null, winit[i].parm == nullptr);
    if (winit[i].parm != nullptr) {
      EXPECT_EQ(inits[i].parm, winit[i].parm);
    }
    EXPECT_EQ(inits[i].path, winit[i].path);
  }
  const auto uis = calls_of("InitUI");
  ASSERT_EQ(uis.size(), 2u);
  EXPECT_EQ(uis[0].language, "US");
  EXPECT_EQ(uis[0].path, &r.serv(0));

  // term from the last group to the first, each with its last entry.
  tstcalls::clear();
  hubr::OutputSettings s;
  hubr::NodeOutput out(s);
  testing::internal::CaptureStdout();
  hubr::term_local_servers(r.parms.serv_path_tab_ptr, r.parms.serv_path_cnt, &r.serv(0), out);
  testing::internal::GetCapturedStdout();
  const auto terms = calls_of("term");
  ASSERT_EQ(terms.size(), 3u);
  EXPECT_EQ(terms[0].path, &r.serv(12));
  EXPECT_EQ(terms[1].path, &r.serv(4));
  EXPECT_EQ(terms[2].path, &r.serv(3));
  EXPECT_EQ(terms[2].plugin, "TSTSRVA");
}

// One fixture per error: the messages in order, the result, the start
// failure flag.
TEST_F(ReaderTest, ErrorFixtures) {
  const std::string sn = "TYPE=SERV_LOC_NETB SERVER_NAME=S1 CALL_NAME=C1 QUANTITY=1";
  const std::string rq = "TYPE=REQ_NETB QUANTITY=1 MAXIMUM=2000";
  const std::string loc = "TYPE=SERV_LOC SERVER_NAME=L1 PROGRAM=TSTSRVA";
  struct Case {
    const char* name;
    std::string config;
    std::vector<int> messages;
    int32_t result;
    std::string first = {};  // the first message line, when given
    Options options = {};
  } cases[] = {
      {"first statement not the node",
       sn + ";\n" + kNode,
       {2049, 2048},
       128,
       "XYZ2049 Line 1: the first statement must be TYPE=GS_NODE"},
      {"no TYPE=",
       std::string(kNode) + "QUANTITY=1;\n",
       {2047, 2048},
       128,
       "XYZ2047 Line 2: the statement does not begin with TYPE=: QUANTITY=1"},
      {"unsupported type",
       std::string(kNode) + "TYPE=REQ_APPC QUANTITY=1;\n",
       {2050, 2048},
       128,
       "XYZ2050 Line 2: statement type REQ_APPC is not supported"},
      {"unknown type", std::string(kNode) + "TYPE=BOGUS;\n", {2050, 2048}, 128},
      {"second node statement", std::string(kNode) + "TYPE=GS_NODE;\n", {2050, 2048}, 128},
      {"name too long",
       std::string(kNode) + "TYPE=SERV_LOC_NETB SERVER_NAME=TOOLONGNAME CALL_NAME=C QUANTITY=1;",
       {2051, 2048},
       128,
       "XYZ2051 Line 2: the name or text is empty, too long or not valid: SERVER_NAME=TOOLONGNAME"},
      {"empty name", std::string(kNode) + rq + " PRIVATE_LISTEN=;", {2051, 2048}, 128},
      {"keyword of another statement",
       std::string(kNode) + sn + " MAXIMUM=2000;",
       {2052, 2048},
       128,
       "XYZ2052 Line 2: the keyword is not valid in this statement: MAXIMUM=2000"},
      {"keywords no statement takes",
       std::string(kNode) + rq + " PREFIX=AB BIND=X;",
       {2052, 2052, 2048},
       128},
      {"unknown keyword", std::string(kNode) + rq + " BOGUS=1;", {2052, 2048}, 128},
      {"D= without the debug module",
       std::string(kNode) + rq + " D=1;",
       {2052, 2048},
       128,
       "",
       Options{0, 0, 0, true}},
      {"missing MAXIMUM=",
       std::string(kNode) + "TYPE=REQ_NETB QUANTITY=2;",
       {2053, 2048},
       128,
       "XYZ2053 Line 2: the required keyword MAXIMUM= is missing"},
      {"missing DATA=",
       std::string(kNode) + "TYPE=SERV_NETB SERVER_NAME=S CALL_NAME=C QUANTITY=1;",
       {2053, 2048},
       128},
      {"SERV_TCPIP requirements",
       std::string(kNode) + "TYPE=SERV_TCPIP SERVER_NAME=S QUANTITY=1;",
       {2053, 2053, 2053, 2048},
       128},
      {"MAXIMUM=1007",
       std::string(kNode) + "TYPE=REQ_NETB QUANTITY=1 MAXIMUM=1007;",
       {2054, 2048},
       128,
       "XYZ2054 Line 2: the value is out of range or not valid: MAXIMUM=1007"},
      {"MAXIMUM=65520",
       std::string(kNode) + "TYPE=REQ_NETB QUANTITY=1 MAXIMUM=65520;",
       {2054, 2048},
       128},
      {"QUANTITY=0",
       std::string(kNode) + "TYPE=SERV_NETB SERVER_NAME=S CALL_NAME=C DATA=EBCDIC "
                            "QUANTITY=0;",
       {2054, 2048},
       128},
      {"QUANTITY=4095",
       std::string(kNode) + "TYPE=REQ_TCPIP QUANTITY=4095 MAXIMUM=2000;",
       {2054, 2048},
       128},
      {"TIMEOUT=128 is refused, not wrapped",
       std::string(kNode) + rq + " TIMEOUT=128;",
       {2054, 2048},
       128},
      {"negative number", std::string(kNode) + rq + " TIMEOUT=-1;", {2054, 2048}, 128},
      {"STATS=0", "TYPE=GS_NODE STATS=0;", {2054, 2048}, 128},
      {"RESTART_CYCLE_SECONDS too large",
       "TYPE=GS_NODE RESTART_CYCLE_SECONDS=2147484;",
       {2054, 2048},
       128},
      {"D= with other characters", std::string(kNode) + rq + " D=3X;", {2054, 2048}, 128},
      {"DESCRIPTION= unquoted", std::string(kNode) + rq + " DESCRIPTION=abc;", {2054, 2048}, 128},
      {"DESCRIPTION= of 65",
       std::string(kNode) + rq + " DESCRIPTION=\"" + std::string(65, 'd') + "\";",
       {2054, 2048},
       128},
      {"PARM= unquoted",
       std::string(kNode) + loc + " EXTENDED_INTERFACE QUANTITY=1 PARM=abc;",
       {2054, 2048},
       128},
      {"; inside quotes ends the statement",
       std::string(kNode) + rq + " DESCRIPTION=\"a;\nb\";",
       {2054, 2047, 2048},
       128},
      {"DATA=ASCII",
       std::string(kNode) + "TYPE=SERV_NETB SERVER_NAME=S CALL_NAME=C QUANTITY=1 "
                            "DATA=ASCII;",
       {2055, 2048},
       128,
       "XYZ2055 Line 2: the value must be EBCDIC or ASCII0: DATA=ASCII"},
      {"module missing stops reading",
       std::string(kNode) + "TYPE=SERV_LOC SERVER_NAME=L1 PROGRAM=NOSUCHMD ENTRY_NAME=X;\n" + rq +
           " BOGUS=1;\n",
       {2056, 2180, 2181, 2216, 2048},
       128,
       "XYZ2056 Server module load failed, return code 2200: NOSUCHMD"},
      {"module with a path",
       std::string(kNode) + "TYPE=SERV_LOC SERVER_NAME=L1 PROGRAM=..\\TST ENTRY_NAME=X;",
       {2051, 2048},
       128},
      {"no server entry",
       std::string(kNode) + "TYPE=SERV_LOC SERVER_NAME=L1 PROGRAM=TSTNOSRV EXTENDED_INTERFACE "
                            "QUANTITY=1;",
       {2057, 2048},
       128,
       "XYZ2057 Server module TSTNOSRV has no server entry"},
      {"PRIVATE_LISTEN= with GROUP_LISTEN=",
       std::string(kNode) + rq + " PRIVATE_LISTEN=P1 GROUP_LISTEN=G1;",
       {2058, 2048},
       128},
      {"init refuses",
       std::string(kNode) + loc + " EXTENDED_INTERFACE QUANTITY=2 PARM=\"initrc=7\";",
       {2718, 2715, 2063},
       7},
      {"InitUI refuses",
       std::string(kNode) + loc + " EXTENDED_INTERFACE QUANTITY=1 PARM=\"uirc=9\";",
       {2718, 2715, 2063},
       9},
      {"DEFAULT as the node's name",
       "TYPE=GS_NODE NODE_NAME=DEFAULT;\n" + sn + ";",
       {2070, 2048},
       128,
       "XYZ2070 Line 1: DEFAULT cannot be the node's name: NODE_NAME=DEFAULT"},
      {"server name twice",
       std::string(kNode) + sn + ";\n" + sn + ";\n",
       {2071, 2048},
       128,
       "XYZ2071 Line 3: the name is used twice: SERVER_NAME=S1"},
      {"server named like the node",
       "TYPE=GS_NODE;\nTYPE=SERV_NETB SERVER_NAME=NODE1 CALL_NAME=C DATA=EBCDIC QUANTITY=1;",
       {2071, 2048},
       128},
      {"private name twice",
       std::string(kNode) + rq + " PRIVATE_LISTEN=P1;\n" + rq + " PRIVATE_LISTEN=P1;",
       {2071, 2048},
       128},
      {"QUANTITY= and D= on a simple server",
       std::string(kNode) + loc + " ENTRY_NAME=SIMPLE_ENTRY QUANTITY=2 D=1;",
       {2072, 2072, 2048},
       128,
       "XYZ2072 Line 2: QUANTITY= is valid only with EXTENDED_INTERFACE"},
      {"simple server without ENTRY_NAME=", std::string(kNode) + loc + ";", {2053, 2048}, 128},
      {"missing entry",
       std::string(kNode) + loc + " ENTRY_NAME=NO_SUCH;",
       {2079, 2048},
       128,
       "XYZ2079 Server module TSTSRVA has no entry NO_SUCH"},
      {"statement longer than 800",
       "TYPE=GS_NODE TR_ADAPTER=" + std::string(900, 'x') + ";",
       {2210},
       128},
      {"too many requester paths",
       std::string(kNode) + "TYPE=REQ_TCPIP QUANTITY=4094 MAXIMUM=1008;\n"
                            "TYPE=REQ_TCPIP QUANTITY=1 MAXIMUM=1008;",
       {2249},
       128,
       "XYZ2249 Too many requester paths: 4095, at most 4094"},
      {"only the last fast path is left out",
       std::string(kNode) + "TYPE=REQ_FAST_PATH QUANTITY=5 MAXIMUM=1008;\n"
                            "TYPE=REQ_FAST_PATH QUANTITY=1 MAXIMUM=1008;\n"
                            "TYPE=REQ_TCPIP QUANTITY=4094 MAXIMUM=1008;",
       {2249},
       128,
       "XYZ2249 Too many requester paths: 4099, at most 4094"},
      {"command server call name with a quote",
       std::string(kNode) + "TYPE=SERV_LOC_NETB SERVER_NAME=OSCMDS CALL_NAME=\"A\"B QUANTITY=1;",
       {2051, 2048},
       128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PchkRun r(c.config, c.options);
    EXPECT_EQ(r.rc, c.result) << r.screen;
    EXPECT_EQ(r.node.result, c.result);
    EXPECT_EQ(r.parms.s_o_s, 0);
    EXPECT_EQ(r.messages(), c.messages) << r.screen;
    if (!c.first.empty()) {
      EXPECT_TRUE(r.shows(c.first)) << r.screen;
    }
    if (c.result != 0) {
      EXPECT_EQ(r.parms.bound_tab_ptr, nullptr);
    }
  }
}

// Values at the edges of their ranges are taken.
TEST_F(ReaderTest, AcceptedValues) {
  PchkRun r(std::string(kNode) +
            "TYPE=REQ_NETB QUANTITY=1 MAXIMUM=1008 TIMEOUT=127;\n"
            "TYPE=REQ_LOC_NETB QUANTITY=1 MAXIMUM=65519 TIMEOUT=0 CONVERT_DATA;\n"
            "TYPE=SERV_NETB SERVER_NAME=S CALL_NAME=CALLNAME16CHARSX DATA=ascii0 QUANTITY=1;\n"
            "TYPE=SERV_TCPIP SERVER_NAME=T NODE_NAME=N2 HOST_NAME=" +
            std::string(60, 'h') + " DATA=ebcdic QUANTITY=1;\n" +
            "TYPE=SERV_LOC SERVER_NAME=X PROGRAM=tstsrva ENTRY_NAME=" + "SIMPLE_ENTRY;\n" +
            "TYPE=REQ_FAST_PATH QUANTITY=1 MAXIMUM=2000");
  ASSERT_EQ(r.rc, 0) << r.screen;
  EXPECT_EQ(r.req(2).buffer_size, 1024);
  EXPECT_EQ(r.req(2).timeout, 254);
  EXPECT_EQ(r.req(1).buffer_size, 65535);
  EXPECT_EQ(r.req(1).convert_data, 1);
  EXPECT_EQ(r.serv(1).data_format, GS_FMT_ASCII);
  EXPECT_EQ(field(r.serv(1).u.netb.call_name, 16), "CALLNAME16CHARSX");
  EXPECT_EQ(r.serv(2).data_format, GS_FMT_EBCDIC);
  EXPECT_EQ(std::strlen(r.serv(2).u.tcpip.host_name), 60u);
  EXPECT_EQ(r.serv(2).u.tcpip.connect_timeout, 4);
  EXPECT_EQ(r.node.restart_ms, 30000);
  EXPECT_EQ(r.node.stats_on, 0);
  // A single fast-path requester is the node's last one.
  EXPECT_EQ(r.serv(0).u.node.fp_last, &r.req(0));
  EXPECT_EQ(r.req(0).group_position, PE_POS_ONLY);
  EXPECT_EQ(r.req(0).perf_buff, nullptr);
}

// Type words and "QUANTITY=" inside texts and comments do not size the
// tables, and statements in error still keep later ones in their place.
TEST_F(ReaderTest, TablesAreSizedByStatements) {
  PchkRun r(std::string("TYPE=GS_NODE DESCRIPTION=\"SERV_LOC QUANTITY=9 REQ_NETB\";\n") +
            "* TYPE=SERV_LOC QUANTITY=50;\n"
            "TYPE=REQ_LOC_NETB MAXIMUM=2000 DESCRIPTION=\"REQ_TCPIP QUANTITY=7\";\n"
            "TYPE=SERV_LOC_NETB SERVER_NAME=S CALL_NAME=C QUANTITY=0;\n"
            "TYPE=REQ_NETB QUANTITY=2 MAXIMUM=2000;");
  EXPECT_EQ(r.rc, 128);
  EXPECT_EQ(r.messages(), (std::vector<int>{2053, 2054, 2048})) << r.screen;
  EXPECT_EQ(r.parms.serv_path_cnt, 2);
  EXPECT_EQ(r.parms.req_path_cnt, 3);
  // The statement in error used one row; the next group follows it.
  EXPECT_EQ(r.req(1).path_kind, PE_KIND_NETBIOS);
  EXPECT_EQ(r.req(1).group_position, PE_POS_FIRST);
  EXPECT_EQ(r.req(0).group_position, PE_POS_LAST);
}

// A missing file; an empty file makes an unnamed node and nothing else.
TEST_F(ReaderTest, MissingAndEmptyFiles) {
  std::remove("SSGSI.CFG");
  {
    PchkRun r("", Options{1, 0, 0, false});
    EXPECT_EQ(r.rc, 128);
    EXPECT_EQ(r.messages(), std::vector<int>{2045});
    EXPECT_TRUE(r.shows("XYZ2045 The path configuration file SSGSI.CFG cannot be opened"));
  }
  PchkRun r("* nothing\n");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.parms.serv_path_cnt, 1);
  EXPECT_EQ(r.parms.req_path_cnt, 0);
  EXPECT_EQ(r.serv(0).path_kind, 0);
}

// After a statement in error, later plug-ins are loaded but not
// initialised.
TEST_F(ReaderTest, NoInitAfterAnError) {
  PchkRun r(std::string(kNode) + "TYPE=REQ_NETB QUANTITY=1;\n" +
            "TYPE=SERV_LOC SERVER_NAME=L1 PROGRAM=TSTSRVA EXTENDED_INTERFACE QUANTITY=1;\n");
  EXPECT_EQ(r.rc, 128);
  EXPECT_EQ(r.messages(), (std::vector<int>{2053, 2048}));
  EXPECT_TRUE(calls_of("init").empty());
  EXPECT_NE(r.serv(1).u.local.module, nullptr);
  EXPECT_EQ(r.serv(1).u.local.entries_bound, PE_ENTRIES_BOUND);
}

// The 256 server names fill the table; further names are neither checked
// nor added.
TEST_F(ReaderTest, DuplicateNameTableFull) {
  std::string config = "TYPE=GS_NODE;\n";  // NODE1 is the first name
  for (int i = 1; i < 256; ++i)
    config += "TYPE=SERV_LOC SERVER_NAME=S" + std::to_string(i) +
              " PROGRAM=TSTSRVA ENTRY_NAME=SIMPLE_ENTRY;\n";
  config += "TYPE=SERV_LOC SERVER_NAME=LATE PROGRAM=TSTSRVA ENTRY_NAME=SIMPLE_ENTRY;\n";
  config += "TYPE=SERV_LOC SERVER_NAME=LATE PROGRAM=TSTSRVA ENTRY_NAME=SIMPLE_ENTRY;\n";
  config += "TYPE=SERV_LOC SERVER_NAME=S9 PROGRAM=TSTSRVA ENTRY_NAME=SIMPLE_ENTRY;\n";
  PchkRun r(config);
  EXPECT_EQ(r.messages(), (std::vector<int>{2071, 2048})) << r.screen.substr(0, 400);
  EXPECT_TRUE(r.shows("XYZ2071 Line 259: the name is used twice: SERVER_NAME=S9"));
}

// The screen trace lists the inputs, the sizes, each statement and the
// outputs.
TEST_F(ReaderTest, ScreenTrace) {
  PchkRun r(std::string(kNode) + "TYPE=REQ_NETB QUANTITY=2 MAXIMUM=2000;", Options{1, 0, 1, true});
  ASSERT_EQ(r.rc, 0);
  for (const char* line :
       {"Enter hubr_pchk\n", "appc_feat=1\n", "show_msg_prefix=1\n", "node_name=NODE1   \n",
        "debug_module=1\n", "old language=E\n", "new language=US\n",
        "Total requester path quantity=2\n", "Total server path quantity=1\n",
        "Process Node definition\n", "Process REQ_NETB\n", "req_path_cnt=2\n", "serv_path_cnt=1\n",
        "need_real_netbios=1\n", "need_appc=0\n", "need_tcpip=0\n", "s_o_s=0\n",
        "Return from hubr_pchk rc=0\n"})
    EXPECT_NE(r.screen.find(line), std::string::npos) << line;
}

// "D=" on the node statement opens the node path's trace, where the reader
// traces its statements and tokens; levels and time stamps per "D=".
TEST_F(ReaderTest, NodePathTrace) {
  std::remove("HUBR0000.OUT");
  PchkRun r("TYPE=GS_NODE D=1T23;\nTYPE=REQ_NETB QUANTITY=1 MAXIMUM=2000 D=9;");
  ASSERT_EQ(r.rc, 0) << r.screen;
  EXPECT_EQ(r.node.trace_files, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.serv(0).trace_levels), 10),
            std::string("\x01\x01T\x01\0\0\0\0\0\0", 10));
  EXPECT_EQ(r.req(0).trace_levels[9], 1);
  EXPECT_EQ(r.req(0).trace_levels[0], 1);
  std::fflush(r.serv(0).trace_file);
  const std::string trace = read_file("HUBR0000.OUT");
  EXPECT_NE(trace.find("Node path now ready for trace"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Process REQ_NETB"), std::string::npos) << trace;
  EXPECT_NE(trace.find("MAXIMUM=2000"), std::string::npos) << trace;
}

// Memory that cannot be had: message 2006 naming what, result 812, the
// start failure flag, and no 2048.
TEST_F(ReaderTest, NoMemory) {
  const std::string config = std::string(kNode) +
                             "TYPE=REQ_NETB QUANTITY=2 MAXIMUM=2000;\n"
                             "TYPE=REQ_TCPIP QUANTITY=1 MAXIMUM=2000;\n"
                             "TYPE=SERV_TCPIP SERVER_NAME=T NODE_NAME=N HOST_NAME=h DATA=ASCII0 "
                             "QUANTITY=1;\n";
  struct Case {
    int alloc_fails, shared_fails, perf_mode;
    const char* what;
  } cases[] = {
      {1, 0, 0, "HUBR Req Paths Table"},
      {2, 0, 0, "HUBR Req Paths Table EXT"},
      {3, 0, 0, "HUBR dup name check tables"},
      {4, 0, 0, "HUBR dup name check tables"},
      {5, 0, 0, "HUBR Serv Paths Table"},
      {6, 0, 0, "HUBR Serv Paths Table EXT"},
      {7, 0, 0, "HUBR NCB"},  // the node path's
      {9, 0, 0, "HUBR NCB"},  // the second requester's
      {10, 0, 0, "HUBR I/O buffer"},
      {11, 0, 0, "Host Name for Server Path"},
      {12, 0, 0, "HUBR Bound Table"},
      {0, 1, 0, "HUBR I/O buffer"},
      {0, 2, 0, "HUBR I/O buffer"},  // the copy's
      {0, 2, 1, "HUBR PERFT buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + std::string(" ") + std::to_string(c.alloc_fails) + "/" +
                 std::to_string(c.shared_fails));
    Options o;
    o.alloc_fails = c.alloc_fails;
    o.shared_fails = c.shared_fails;
    o.perf_mode = c.perf_mode;
    PchkRun r(config, o);
    EXPECT_EQ(r.rc, 812);
    EXPECT_EQ(r.parms.s_o_s, 1);
    EXPECT_EQ(r.messages(), std::vector<int>{2006}) << r.screen;
    EXPECT_TRUE(r.shows(std::string("XYZ2006 There is not enough memory: ") + c.what)) << r.screen;
  }
}
