// Regeneration through the setup driver's process: a fixture installation
// read and rewritten as a setup program does it, compared with a golden
// directory, and the rewritten files read by their other readers.
#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "child.h"
#include "freeport.h"
#include "gsclient.h"
#include "hubrfix.h"
#include "in_child.h"
#include "insttest.h"
#include "nmresp.h"
#include "nodap.h"
#include "treepaths.h"

using namespace insttest;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().filename().string()] = get(e.path().string());
  return out;
}

// Runs the driver in the current directory; its report lines.
std::string drive(std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), VS_INSTALLR_DRIVER);
  const vstest::Run r =
      vstest::run(args, vstest::Options().dir(fs::current_path().string()).env(env));
  EXPECT_EQ(r.exit.code, 0) << r.out;
  return r.out;
}

// The fixtures of these cases and the sample installation, in the source tree.
fs::path fixtures() { return vstest::source_path(VS_FIXTURES); }
fs::path sample() { return vstest::source_path(VS_SAMPLE); }

void copy_in(const fs::path& from) {
  for (const auto& e : fs::directory_iterator(from))
    fs::copy_file(e.path(), fs::current_path() / e.path().filename());
}

TEST(Regeneration, OldFormsBecomeTheGoldenDirectory) {
  Dir d;
  copy_in(fixtures() / "oldforms");
  const std::string out = drive({});
  for (const char* step :
       {"load_global_parms", "read_dist_config", "load_node_names", "load_sessmon_config",
        "write_dist_config", "write_nodelist", "write_tmsdef_config", "write_sessmon_config"})
    EXPECT_NE(out.find(std::string(step) + " rc=0 "), std::string::npos) << step << "\n" << out;
  EXPECT_EQ(files_of(d.path()), files_of(fixtures() / "oldforms.golden"));
  // A second run: each backup holds the first run's file, each first
  // backup still the file as it was before any run.
  const std::map<std::string, std::string> first = files_of(d.path());
  drive({});
  const auto file_of = [](const std::string& base) {
    return base == "NODELIST" ? std::string("NODE1.NDL") : base + ".CFG";
  };
  for (const char* base : {"CFGDIST", "NODELIST", "SESMON"}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(get(std::string(base) + ".BAK"), first.at(file_of(base)));
    EXPECT_EQ(get(std::string(base) + ".ORG"),
              get((fixtures() / "oldforms" / file_of(base)).string()));
  }

  // The node list as the node manager client API reads it.
  vstest::in_child([&] {
    ASSERT_EQ(BuildNodeList(), 0);
    uint8_t protocol = 99;
    int32_t timeout = 0;
    ASSERT_EQ(GetConnProtocol("NODE2", &protocol), 0);
    EXPECT_EQ(protocol, NODAP_PROTO_NETBIOS);
    char* host = nullptr;
    ASSERT_EQ(GetConnHostName("NODE1", &host), 0);
    EXPECT_STREQ(host, "");  // listed, without a host
    ASSERT_EQ(GetConnHostName("NODE9", &host), 0);
    EXPECT_STREQ(host, " ");  // not listed
    ASSERT_EQ(GetConnTimeout("NODE9", &timeout), 0);
    EXPECT_EQ(timeout, NODAP_DEFAULT_TIMEOUT);
  });
}

// The driver rewrites the directory it runs in: never an installation's.
TEST(Regeneration, TheDriverRefusesAnInstallationDirectory) {
  for (const char* mark : {"hubr", "WRITEPW.TXT"}) {
    SCOPED_TRACE(mark);
    Dir d;
    copy_in(fixtures() / "oldforms");
    put(mark, "");
    const vstest::Run r =
        vstest::run({VS_INSTALLR_DRIVER}, vstest::Options().dir(d.path().string()).merge_stderr());
    EXPECT_EQ(r.exit.code, 3) << r.out;
    EXPECT_NE(r.out.find("Nothing was changed"), std::string::npos) << r.out;
    std::map<std::string, std::string> want = files_of(fixtures() / "oldforms");
    want[mark] = "";
    EXPECT_EQ(files_of(d.path()), want);
  }
}

TEST(Regeneration, TheTraceFollowsItsSetting) {
  Dir d;
  copy_in(fixtures() / "oldforms");
  drive({"-z"}, {"INSTALLR_TRACE=YES"});
  const std::string trace = get("INSTALLR.OUT");
  for (const char* line :
       {"Enter process_command_line", "Exit process_command_line RC=4001",
        "Bad CMD line argument: -z", "Enter load_var_file", "Exit write_sessmon_config RC=0"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
  Dir quiet;
  copy_in(fixtures() / "oldforms");
  drive({}, {"INSTALLR_TRACE=NO"});
  EXPECT_FALSE(present("INSTALLR.OUT"));
}

TEST(Regeneration, TcpipNodeListReadByTheClientApi) {
  Dir d;
  put("VSGBL.CFG", "zoz_name \"VSNODE\"\nnode_desc \"Voice node\"\n");
  put("T_SYSTEM.SPL", "current_version \"1\"\n");
  put("VSNODE.NDL",
      "TYPE=NODELIST\n NODE_NAME=VSNODE PROTOCOL=NETBIOS DESCRIPTION=\"Voice node\" :\n"
      " NODE_NAME=HOST2 PROTOCOL=TCP/IP HOST_NAME=host2.example TIMEOUT=45\n"
      " DESCRIPTION=\"Second; remote\" MANAGED :\n;\n");
  const std::string out = drive({"--mark", "nodename_changed"});
  EXPECT_NE(out.find("write_nodelist rc=0 "), std::string::npos) << out;
  EXPECT_EQ(get("VSNODE.NDL"),
            "TYPE=NODELIST\n"
            "  NODE_NAME=VSNODE\n  PROTOCOL=NETBIOS\n  DESCRIPTION=\"Voice node\"\n  :\n"
            "  NODE_NAME=HOST2\n  PROTOCOL=TCP/IP\n  HOST_NAME=host2.example\n  TIMEOUT=45\n"
            "  DESCRIPTION=\"Second; remote\"\n  MANAGED\n  :\n;\n");
  vstest::in_child([&] {
    ASSERT_EQ(BuildNodeList(), 0);
    uint8_t protocol = 0;
    int32_t timeout = 0;
    char* host = nullptr;
    ASSERT_EQ(GetConnProtocol("HOST2", &protocol), 0);
    EXPECT_EQ(protocol, NODAP_PROTO_TCPIP);
    ASSERT_EQ(GetConnHostName("HOST2", &host), 0);
    EXPECT_STREQ(host, "host2.example");
    ASSERT_EQ(GetConnTimeout("HOST2", &timeout), 0);
    EXPECT_EQ(timeout, 45);
  });
}

TEST(Regeneration, SampleInstallationWrittenBackWithoutLoss) {
  Dir d;
  for (const char* f : {"VSGBL.CFG", "TMSDEF.CFG", "SSGSI.CFG", "GSPORTS.CFG", "VSTS.CFG"})
    fs::copy_file(sample() / f, d.path() / f);
  if (fs::exists(sample() / "SESMON.CFG"))
    fs::copy_file(sample() / "SESMON.CFG", d.path() / "SESMON.CFG");
  fs::copy_file(fixtures() / "oldforms" / "T_SYSTEM.SPL", d.path() / "T_SYSTEM.SPL");
  const std::map<std::string, std::string> before = files_of(d.path());
  const std::vector<std::string> marks = {"--mark", "log_changed",      "--mark", "node_changed",
                                          "--mark", "nodename_changed", "--mark", "apps_changed"};
  std::string out = drive(marks);
  EXPECT_EQ(out.find(" level=2"), std::string::npos) << out;
  for (const char* step : {"load_global_parms", "load_tmsdef_vars", "read_dist_config",
                           "load_sessmon_config", "write_tmsdef_config", "write_sessmon_config"})
    EXPECT_NE(out.find(std::string(step) + " rc=0 "), std::string::npos) << step << "\n" << out;
  // Every log setting of the sample keeps its value.
  VAR_REC* old_vars = nullptr;
  VAR_REC* new_vars = nullptr;
  ASSERT_EQ(load_var_file(&old_vars, (sample() / "TMSDEF.CFG").c_str()), 0);
  ASSERT_EQ(load_var_file(&new_vars, "TMSDEF.CFG"), 0);
  for (VAR_REC* v = old_vars; v != nullptr; v = v->next)
    EXPECT_EQ(value_of(new_vars, v->name), v->value) << v->name;
  unload_var_list(old_vars);
  unload_var_list(new_vars);
  // Files the model does not write are left alone.
  for (const char* f : {"VSGBL.CFG", "SSGSI.CFG", "GSPORTS.CFG", "VSTS.CFG"})
    EXPECT_EQ(get(f), before.at(f)) << f;
  // A second regeneration of the regenerated files gives the same files.
  const std::map<std::string, std::string> first = files_of(d.path());
  out = drive(marks);
  const std::map<std::string, std::string> second = files_of(d.path());
  for (const char* f : {"CFGDIST.CFG", "TMSDEF.CFG", "SESMON.CFG", "VSNODE.NDL"})
    EXPECT_EQ(second.at(f), first.at(f)) << f;
}

// Polls until `ok` holds, for at most a minute.
bool eventually(const std::function<bool()>& ok) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ok()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(Regeneration, TheSessionMonitorStartsTheRewrittenSessions) {
  Dir d;
  // The installation directory holds the programs: the monitor finds its
  // executor there under the name the model keeps (the test executor).
  const std::string vsgbl = "zoz_name \"NODE1\"\ninst_dir \"" + vstest::bin_dir() + "\"\n";
  put("VSGBL.CFG", vsgbl);
  put("T_SYSTEM.SPL", "current_version \"1\"\n");
  put("SESMON.CFG",
      "TYPE=EXECUTOR_PROGRAM PATH=C:\\VS\\BIN\\INSTEXEC.EXE;\n"
      "TYPE=EXECUTOR_START NAME=SESS1 STARTUP_FILE=C:\\VS\\ONE.CTL TR_SESSIONS=3;\n"
      "TYPE=EXECUTOR_START RESTARTS=2 NAME=SESS2 STARTUP_FILE=TWO.CTL;\n");
  const std::string out = drive({});
  ASSERT_NE(out.find("write_sessmon_config rc=0 level=0"), std::string::npos) << out;
  ASSERT_TRUE(present("SESMON.BAK"));
  ASSERT_EQ(get("SESMON.CFG"),
            "TYPE=EXECUTOR_PROGRAM PATH=INSTEXEC.EXE;\nTYPE=LOG_FILE_SIZE MAXSIZE=102400;\n"
            "TYPE=EXECUTOR_START\n  NAME=SESS1 STARTUP_FILE=ONE.CTL;\n"
            "TYPE=EXECUTOR_START\n  RESTARTS=2\n  NAME=SESS2 STARTUP_FILE=TWO.CTL;\n");

  hubrfix::Options o;
  o.vsgbl = vsgbl;
  o.log_settings = false;  // the file the model wrote
  hubrfix::Node node("NODE1",
                     "TYPE=REQ_TCPIP QUANTITY=1 MAXIMUM=1008;\n"
                     "TYPE=SERV_LOC SERVER_NAME=SESMON PROGRAM=SESMON EXTENDED_INTERFACE "
                     "QUANTITY=1;\n",
                     o);
  ASSERT_TRUE(node.started()) << node.output();
  EXPECT_TRUE(eventually([] {
    const std::string log = get("EXECUTORS.LOG");
    return log.find("SESS1 ") != std::string::npos && log.find("SESS2 ") != std::string::npos;
  })) << node.output();
  node.child().kill(SIGTERM);
  node.child().wait();
}

// The files of the directory with the programs' directory written as
// "@BIN@" (the installation directory of the test).
std::map<std::string, std::string> files_at_bin(const fs::path& dir) {
  std::map<std::string, std::string> out = files_of(dir);
  for (auto& [name, text] : out)
    for (size_t at; (at = text.find(vstest::bin_dir())) != std::string::npos;)
      text.replace(at, vstest::bin_dir().size(), "@BIN@");
  return out;
}

// The rows of the host access server's session table as the operator
// sees it: "name group" each.
std::vector<std::string> host_sessions(const char* node) {
  std::vector<std::string> out;
  int16_t h = 0;
  if (OpnSesNM(&h, "OPER", node, nullptr, 1, 64, 20) != 0) return {"no session"};
  void* r = nullptr;
  if (QueryServerDetail(h, node, "HOSTLINK", 1, &r) == 0)
    for (int32_t i = 0; i < nmr_get32(r, NMR_UI_ROWS); ++i) {
      const uint32_t base = NMR_UI_ROW0 + NMR_UI_ROW_SIZE * static_cast<uint32_t>(i);
      std::string row;
      for (uint32_t c = 0; c < 4; ++c)
        row += std::string(nmr_text(r, base + NMR_ROW_TEXT0 + 4 * c)) + "|";
      out.push_back(row);
    }
  CloSesNM(h);
  return out;
}

TEST(Regeneration, WholeInstallationRenamedAndStarted) {
  Dir d;
  copy_in(fixtures() / "full");
  put("VSGBL.CFG", get("VSGBL.CFG") + "inst_dir         \"" + vstest::bin_dir() + "\"\n");
  fs::copy_file(vstest::bin("EMSG.MFL"), "EMSG.MFL");
  const std::string out = drive({"--rename", "NODE9", "--alerts-off"});
  EXPECT_NE(out.find("detect_changes rc=0 level=0"), std::string::npos) << out;
  EXPECT_EQ(out.find(" level=2"), std::string::npos) << out;
  const size_t before = out.find("flags_before="), after = out.find("flags=");
  ASSERT_NE(before, std::string::npos);
  EXPECT_EQ(out.substr(before + 13, out.find('\n', before) - before - 13),
            out.substr(after + 6, out.find('\n', after) - after - 6))
      << "detect_changes set a flag\n"
      << out;
  std::map<std::string, std::string> got = files_at_bin(d.path());
  got.erase("EMSG.MFL");
  EXPECT_EQ(got, files_at_bin(fixtures() / "full.golden"));

  // The node on the regenerated installation.
  const uint16_t port = vstest::free_port();
  put("GSPORTS.CFG", "vsi_NODE9 " + std::to_string(port) + " 127.0.0.1\n");
  hubrfix::Process node{vstest::Options()};
  ASSERT_TRUE(node.wait_for("Node NODE9 ")) << node.output();
  EXPECT_TRUE(eventually([] {
    const std::string log = get("EXECUTORS.LOG");
    return log.find("SESS1 ") != std::string::npos && log.find("SESS2 ") != std::string::npos;
  })) << node.output();
  {
    // A client reaches the database server of the kept entry (the echo
    // plug-in) under the node's new name, over TCP/IP.
    vstest::GsClient c("NODE9", "DBSERVER", "CLIENT1");
    ASSERT_TRUE(c.ok());
    const vstest::GsReply r = c.ask(5, {'h', 'i'});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "hi");
  }
  const std::vector<std::string> rows = host_sessions("NODE9");
  ASSERT_EQ(rows.size(), 2u) << (rows.empty() ? "" : rows[0]);
  EXPECT_EQ(rows[0].substr(0, rows[0].find('|')), "E32EH001") << rows[0];
  EXPECT_EQ(rows[1].substr(0, rows[1].find('|')), "E32EH002") << rows[1];
  EXPECT_NE(rows[0].find("|G1|"), std::string::npos) << rows[0];
  node.child().kill(SIGTERM);
  node.child().wait();
}

// The old one-file form converted by the model and served by the host
// access server of a node.
TEST(Regeneration, OldEmulatorFileServedByTheHostAccessServer) {
  Dir d;
  put("VS3270HX.CFG",
      "TYPE=EMULATOR_DEFAULTS NETNAME=NET1;\n"
      "TYPE=EMULATOR_START SESSION=C NAME=HOST1 NETNAME=G7;\n"
      "TYPE=EMULATOR_START SESSION=D NAME=HOST2 NETNAME=G7;\n");
  {
    Model m;
    ASSERT_EQ(load_comms_config(m.get()), 0);
    EXPECT_EQ(m->eh3270_changed + m->eh5250_changed + m->ascii_changed + m->lu3270_changed, 4);
    m->run_eh3270 = 1;
    ASSERT_EQ(write_comms_config(m.get()), 0);
  }
  EXPECT_FALSE(present("VS3270HX.CFG"));
  hubrfix::Node node("NODE1",
                     "TYPE=REQ_TCPIP QUANTITY=1 MAXIMUM=1008;\n"
                     "TYPE=SERV_LOC SERVER_NAME=HOSTLINK PROGRAM=HOSTLINK EXTENDED_INTERFACE "
                     "QUANTITY=2 PARM=\"HOSTIO.CFG\";\n");
  ASSERT_TRUE(node.started()) << node.output();
  const std::vector<std::string> rows = host_sessions("NODE1");
  ASSERT_EQ(rows.size(), 2u) << (rows.empty() ? "" : rows[0]);
  EXPECT_EQ(rows[0].substr(0, 9), "E32EH001|") << rows[0];
  EXPECT_EQ(rows[1].substr(0, 9), "E32EH002|") << rows[1];
  EXPECT_NE(rows[1].find("|G7|"), std::string::npos) << rows[1];
  node.child().kill(SIGTERM);
  node.child().wait();
}

// The card parameter files of the hardware fixture, scrambled as the
// Telephony Server reads them.
void write_headers() {
  put_scrambled("ACU.PRM",
                "TYPE=HEADER VERSION=3 VENDOR=Aculab DLL=ACUTRNK PARAMS=BOTH GEN_NAME=ACU\n"
                " CARD=\"Aculab E1 30\" SNAME=ACCL30 TECH=PCI RSC=FIXED CON=SC "
                "EXT_NAME=ACUEXT:\n;\n");
  put_scrambled("ACUEXT.PRM",
                "TYPE=HEADER VERSION=3 VENDOR=Aculab DLL=ACUEXT PARAMS=CHANNEL\n"
                " CARD=\"Aculab extension\" SNAME=ACUEXT TECH=PCI RSC=FIXED CON=SC:\n"
                ";\n");
  put_scrambled("DLGVP.PRM",
                "TYPE=HEADER VERSION=3 VENDOR=Dialogic DLL=DLGVOICE PARAMS=BOTH\n"
                " CARD=\"Dialogic D/640JCT\" SNAME=D/640JCT TECH=PCI RSC=FIXED "
                "CON=SC NET=VP:\n;\n");
  put_scrambled("DLGFAX.PRM",
                "TYPE=HEADER VERSION=3 VENDOR=Dialogic DLL=DLGFAX PARAMS=BOARD\n"
                " CARD=\"Dialogic fax\" SNAME=FAX/40PCI TECH=PCI RSC=SHARED "
                "CON=SC:\n;\n");
  put_scrambled("ANT.PRM",
                "TYPE=HEADER VERSION=3 VENDOR=Dialogic DLL=ANTARES PARAMS=BOARD "
                "VR_TYPE=2\n"
                " CARD=\"Antares recognition\" SNAME=ANTVCSVR TECH=PCI RSC=SHARED "
                "CON=SC:\n;\n");
}

TEST(Regeneration, HardwareOfTheSampleBoards) {
  Dir d;
  copy_in(fixtures() / "hardware");
  fs::copy_file(vstest::build_dir() + "/" VS_NCMAPI_LIB, "libncmapi.so");
  write_headers();
  const std::string old = get("TSHARD.CFG");
  const std::string out = drive({"--hardware"}, {"DLCFGPATH=C:\\dialogic\\cfg"});
  for (const char* step :
       {"read_dialogic_config rc=0 ", "read_xref rc=0 ", "read_tshard rc=0 ",
        "update_hardware rc=0 ", "write_tshard_config rc=0 ", "ncm_outstanding=0\n"})
    EXPECT_NE(out.find(step), std::string::npos) << step << "\n" << out;
  EXPECT_EQ(get("TSHARD.CFG"), get((fixtures() / "hardware.golden/TSHARD.CFG").string()));
  EXPECT_EQ(get("TSHARD.BAK"), old);
  for (const char* card :
       {"card ACCL30 type=1 id=0 slot=0 ch=30 inst=1 lines=1-30 enabled=1 excluded=0",
        "card ACCL30 type=1 id=1 slot=0 ch=30 inst=31 lines=31-60 enabled=1 excluded=0",
        "card D/640JCT type=3 id=31 slot=205 ch=30 inst=1 lines=1-30 enabled=1 excluded=0 "
        "device=dxxxB1",
        "card D/640JCT type=3 id=31 slot=205 ch=30 inst=31 lines=31-60 enabled=1 excluded=0 "
        "device=dxxxB9",
        "card ANTVCSVR type=4 id=520 slot=0 ch=8 inst=1 lines=1-60 enabled=1 excluded=0 "
        "device=antB1",
        "card FAX/40PCI type=12 id=2 slot=301 ch=4 inst=1 lines=1-60 enabled=1 excluded=0 "
        "device=dxxxB17"})
    EXPECT_NE(out.find(card), std::string::npos) << card << "\n" << out;
}

}  // namespace
