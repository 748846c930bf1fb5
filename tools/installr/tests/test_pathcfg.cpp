// The path configuration SSGSI.CFG: the model's reader on real files, the
// writer against golden files and single statements, the quantities.
#include <string>
#include <vector>

#include "insttest.h"
#include "treepaths.h"

using namespace insttest;
namespace fs = std::filesystem;

namespace {

// "stmt/kind/quantity" of every entry.
std::string server_entries(const SETUP_STATUS* s) {
  std::string out;
  for (const SERVER_ENTRY* e = s->server_list; e != nullptr; e = e->next)
    out += (out.empty() ? "" : " ") + std::to_string(e->stmt_kind) + "/" +
           std::to_string(e->server_kind) + "/" + std::to_string(e->quantity);
  return out;
}

void catalogue() {
  fs::copy_file(vstest::bin("EMSG.MFL"), "EMSG.MFL", fs::copy_options::overwrite_existing);
}

TEST(PathConfigReader, StatementsKindsAndFailures) {
  struct Case {
    const char* what;
    const char* file;
    int32_t rc;
    int32_t level;
    const char* entries;
  } cases[] = {
      {"emulator server dropped", "TYPE=SERV_LOC SERVER_NAME=VS3270EH PROGRAM=X ENTRY_NAME=E;\n", 0,
       0, ""},
      {"simple without ENTRY_NAME=", "TYPE=SERV_LOC SERVER_NAME=USR PROGRAM=USR;\n", 104, 2, ""},
      {"extended without ENTRY_NAME=",
       "TYPE=SERV_LOC SERVER_NAME=USR PROGRAM=USR EXTENDED_INTERFACE QUANTITY=3;\n", 0, 0, "1/0/3"},
      {"extended without QUANTITY=",
       "TYPE=SERV_LOC SERVER_NAME=USR PROGRAM=USR EXTENDED_INTERFACE;\n", 104, 2, ""},
      {"simple without QUANTITY=",
       "TYPE=SERV_LOC SERVER_NAME=VSSTAT PROGRAM=VSSTAT ENTRY_NAME=vsstat;\n", 0, 0, "1/4/0"},
      {"prefix of a known name", "TYPE=SERV_LOC SERVER_NAME=DB PROGRAM=P ENTRY_NAME=E;\n", 0, 0,
       "1/1/0"},
      {"REQ_NETB maximum raised",
       "TYPE=REQ_NETB QUANTITY=2 MAXIMUM=500;\nTYPE=REQ_NETB QUANTITY=1 MAXIMUM=70000;\n", 0, 0,
       "6/103/2 6/103/1"},
      {"group and private listen",
       "TYPE=REQ_NETB QUANTITY=2 MAXIMUM=2000 GROUP_LISTEN=G PRIVATE_LISTEN=P;\n", 4012, 2, ""},
      {"private vs_node_mgr, another, none",
       "TYPE=REQ_LOC_NETB QUANTITY=1 MAXIMUM=2000 PRIVATE_LISTEN=vs_node_mgr;\n"
       "TYPE=REQ_LOC_NETB QUANTITY=1 MAXIMUM=2000 PRIVATE_LISTEN=OTHER;\n"
       "TYPE=REQ_LOC_NETB QUANTITY=1 MAXIMUM=2000;\n",
       0, 0, "5/100/1 5/102/1 5/0/1"},
      {"command server", "TYPE=SERV_LOC_NETB SERVER_NAME=OSCMDS CALL_NAME=X QUANTITY=1;\n", 0, 0,
       "2/3/1"},
      {"fast path and node", "TYPE=GS_NODE STATS=2;\nTYPE=REQ_FAST_PATH QUANTITY=4 MAXIMUM=9;\n", 0,
       0, "0/0/0 8/104/4"},
      {"comments only", "* nothing\n*TYPE=SERV_LOC SERVER_NAME=X;\n", 4008, 1, ""},
      {"a bad number", "TYPE=REQ_FAST_PATH QUANTITY=x MAXIMUM=9;\n", 107, 2, ""},
      {"entries before a failure stay",
       "TYPE=GS_NODE;\nTYPE=SERV_NETB SERVER_NAME=N2 QUANTITY=1 CALL_NAME=N2;\n", 104, 2, "0/0/0"},
      {"a description with a quote refused", "TYPE=GS_NODE DESCRIPTION=\"a;b\";\n",
       INST_RC_BAD_TEXT, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dir d;
    put("SSGSI.CFG", c.file);
    Model m;
    EXPECT_EQ(load_zoz_config(m.get()), c.rc);
    EXPECT_EQ(m->error_level, c.level);
    EXPECT_EQ(server_entries(m.get()), c.entries);
  }
}

TEST(PathConfigReader, ValuesOfTheStatements) {
  Dir d;
  put("SSGSI.CFG",
      "TYPE=GS_NODE NODE_NAME=N1 STATS=2 RESTART_CYCLE_SECONDS=-4 DESCRIPTION=\"My node\";\n"
      "TYPE=REQ_TCPIP QUANTITY=8 MAXIMUM=16368\n   DESCRIPTION=\"TCP/IP clients\";\n"
      "TYPE=SERV_NETB SERVER_NAME=node2 CALL_NAME=NODE2 DATA=EBCDIC QUANTITY=1 TIMEOUT=30 "
      "ZOZ_NODE;\n"
      "TYPE=SERV_LOC SERVER_NAME=PHSERVER PROGRAM=PHSERVER EXTENDED_INTERFACE QUANTITY=8\n"
      "   PARM=\"CFG=VSTS.CFG LINES=8\" CONVERT_DATA D=1;\n"
      "TYPE=SERV_APPC NAME=X;\n");
  Model m;
  ASSERT_EQ(load_zoz_config(m.get()), 0);
  const SERVER_ENTRY* node = m->server_list;
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->u.node.stats, 5);
  EXPECT_EQ(node->u.node.restart_cycle, 0);
  EXPECT_STREQ(node->description, "My node");
  const SERVER_ENTRY* netb = node->next;
  EXPECT_EQ(netb->u.netbios.call_name_check, 1);
  EXPECT_EQ(netb->u.netbios.data_form, 2);
  EXPECT_EQ(netb->u.netbios.timeout, 30);
  EXPECT_EQ(netb->u.netbios.node_link, 1);
  const SERVER_ENTRY* ph = find_zoz_item(m->server_list, ZOZ_KIND_PHSERVER);
  ASSERT_NE(ph, nullptr);
  EXPECT_STREQ(ph->u.local.parm, "CFG=VSTS.CFG LINES=8");
  EXPECT_EQ(ph->u.local.convert_data, 1);
  EXPECT_EQ(ph->trace, 1);
  EXPECT_EQ(ph->server_class, ZOZ_KNOWN_SERVER);
  // The statements of other types, in order, as read.
  ASSERT_NE(m->kept_stmts, nullptr);
  EXPECT_NE(std::string(m->kept_stmts->text).find("TYPE=REQ_TCPIP QUANTITY=8"), std::string::npos)
      << m->kept_stmts->text;
  ASSERT_NE(m->kept_stmts->next, nullptr);
  EXPECT_NE(std::string(m->kept_stmts->next->text).find("SERV_APPC"), std::string::npos);
}

TEST(PathConfigReader, BadInputIsRefusedOrReportedNeverCutSilently) {
  const std::string long_parm(100, 'p');
  const std::string long_line = "TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=4080 " + std::string(300, ' ') +
                                "DESCRIPTION=\"far out\";\n";
  struct Case {
    const char* what;
    std::string file;
    int32_t rc;
    int32_t level;
    const char* error_text;
  } cases[] = {
      {"PARM= over 80 characters",
       "TYPE=SERV_LOC SERVER_NAME=U PROGRAM=U ENTRY_NAME=E PARM=\"" + long_parm + "\";\n", 0, 1,
       "SSGSI.CFG PARM="},
      {"a control character in a description",
       "TYPE=SERV_LOC SERVER_NAME=U PROGRAM=U ENTRY_NAME=E DESCRIPTION=\"a\x01b\";\n",
       INST_RC_BAD_TEXT, 2, "a\x01b"},
      {"a program that is no plain name",
       "TYPE=SERV_LOC SERVER_NAME=U PROGRAM=\"a b\" ENTRY_NAME=E;\n", INST_RC_BAD_TEXT, 2, "a b"},
      {"a kept statement over several line pieces", long_line, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dir d;
    put("SSGSI.CFG", c.file);
    Model m;
    EXPECT_EQ(load_zoz_config(m.get()), c.rc);
    EXPECT_EQ(m->error_level, c.level);
    EXPECT_STREQ(m->error_text, c.error_text);
  }
  // The long statement comes back whole.
  Dir d;
  put("SSGSI.CFG", long_line);
  Model m;
  ASSERT_EQ(load_zoz_config(m.get()), 0);
  ASSERT_EQ(write_zoz_config(m.get()), 0);
  EXPECT_NE(get("SSGSI.CFG").find("DESCRIPTION=\"far out\";\n"), std::string::npos)
      << get("SSGSI.CFG");
  EXPECT_NE(get("SSGSI.CFG").find("TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=4080"), std::string::npos);
}

// A stand-alone node with applications, a telephony card, host access
// and speech.
void standalone(Model& m) {
  m->run_appls = 1;
  m->feature[0] = 1;
  m->feature[6] = 1;
  m->run_eh3270 = 1;
  m->run_vad = 1;
  m->inst_line = 6;
  std::snprintf(m->node_name, sizeof m->node_name, "NODE1");
  auto* card = static_cast<HW_ITEM*>(std::calloc(1, sizeof(HW_ITEM)));
  card->enabled = 1;
  m->card_list = reinterpret_cast<HW_ITEM*>(
      s_add_dbl_item(reinterpret_cast<DBL_ITEM*>(m->card_list), reinterpret_cast<DBL_ITEM*>(card)));
}

std::string golden(const char* name) {
  return get((fs::path(vstest::source_path(VS_FIXTURES)) / "pathcfg" / name).string());
}

TEST(PathConfigWriter, StandAloneNodeIsTheGoldenFile) {
  Dir d;
  catalogue();
  Model m;
  standalone(m);
  ASSERT_EQ(write_zoz_config(m.get()), 0);
  EXPECT_EQ(get("SSGSI.CFG"), golden("standalone.cfg"));
  EXPECT_EQ(m->ssgsi_changed, 1);
  EXPECT_FALSE(present("SSGSI.BAK"));
  // Read back by the model, the file keeps its statements; the fast paths
  // now count the listed instances of the telephony server (12 / 4) and of
  // the application data server (4).
  Model again;
  standalone(again);
  ASSERT_EQ(load_zoz_config(again.get()), 0);
  ASSERT_EQ(write_zoz_config(again.get()), 0);
  EXPECT_EQ(get("SSGSI.BAK"), golden("standalone.cfg"));
  std::string expect = golden("standalone.cfg");
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"QUANTITY=11;", "QUANTITY=18;"},
        {"SESMON  \n  PROGRAM=SESMON  \n", "SESMON\n  PROGRAM=SESMON\n"}})
    expect.replace(expect.find(from), from.size(), to);
  EXPECT_EQ(get("SSGSI.CFG"), expect);
}

TEST(PathConfigWriter, StatementsFollowTheModel) {
  struct Case {
    const char* what;
    const char* before;  // SSGSI.CFG read first ("" none)
    void (*setup)(Model&);
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  } cases[] = {
      {"no card: no telephony or speech server",
       "",
       [](Model& m) {
         standalone(m);
         unload_hardware(m.get());
       },
       {"TYPE=SERV_LOC\n  SERVER_NAME=DBSERVER"},
       {"PHSERVER", "KQSERVER"}},
      {"a stored simple database server keeps its interface",
       "TYPE=SERV_LOC SERVER_NAME=DBSERVER PROGRAM=MYDB ENTRY_NAME=dbentry "
       "DESCRIPTION=\"Old\";\n",
       standalone,
       {"  SERVER_NAME=DBSERVER\n  PROGRAM=MYDB\n  DESCRIPTION=\"Database server\"\n"
        "  ENTRY_NAME=dbentry;\n"},
       {"\"Old\""}},
      {"network node with a statistics node",
       "",
       [](Model& m) {
         m->node_type = 1;
         std::snprintf(m->stats_node, sizeof m->stats_node, "STATN");
       },
       {"TYPE=SERV_NETB\n  SERVER_NAME=VSSTAT\n  DESCRIPTION=\"Remote statistics server\"\n"
        "  DATA=ASCII0\n  CALL_NAME=STATN\n  QUANTITY=1;\n"},
       {}},
      {"a remote node without a stored entry",
       "",
       [](Model& m) {
         m->node_type = 1;
         ASSERT_EQ(store_node_list(m.get(), &m->node_list, "NODE2", "", "Two", 1, 0, 1), 0);
         m->node_list->remote = 1;
       },
       {"TYPE=SERV_NETB\n  SERVER_NAME=NODE2\n  DESCRIPTION=\"Path to node NODE2\"\n"
        "  DATA=ASCII0\n  CALL_NAME=NODE2\n  TIMEOUT=120\n  ZOZ_NODE\n  QUANTITY=1;\n"},
       {}},
      {"a user server with extra paths",
       "",
       [](Model& m) {
         ASSERT_EQ(store_user_server(m.get(), "USR", "USRPROG", "Mine", 1, nullptr, 5, "ue"), 0);
         m->server_list->u.local.extra_paths = 3;
       },
       {"TYPE=SERV_LOC\n  SERVER_NAME=USR\n  PROGRAM=USRPROG\n  DESCRIPTION=\"Mine\"\n"
        "  EXTENDED_INTERFACE\n  QUANTITY=8;\n",
        "* User servers\n"},
       {}},
      {"no GS_NODE entry", "", [](Model&) {}, {"TYPE=GS_NODE\n  STATS=5;\n"}, {"SESMON"}},
      {"entries no section writes come back from their values",
       "TYPE=REQ_FAST_PATH QUANTITY=2 MAXIMUM=4080 DESCRIPTION=\"In-process clients\";\n"
       "TYPE=SERV_LOC SERVER_NAME=PHSERVER PROGRAM=PHSERVER EXTENDED_INTERFACE QUANTITY=8\n"
       "   PARM=\"CFG=VSTS.CFG LINES=8\" DESCRIPTION=\"Telephony Server\";\n"
       "TYPE=REQ_LOC_NETB QUANTITY=1 MAXIMUM=2000 PRIVATE_LISTEN=VS_NODE_MGR;\n",
       [](Model&) {},
       {"TYPE=REQ_FAST_PATH\n  DESCRIPTION=\"In-process clients\"\n  MAXIMUM=4080\n  QUANTITY=2;\n",
        "TYPE=SERV_LOC\n  DESCRIPTION=\"Telephony Server\"\n  SERVER_NAME=PHSERVER\n"
        "  PROGRAM=PHSERVER\n  PARM=\"CFG=VSTS.CFG LINES=8\"\n  EXTENDED_INTERFACE\n"
        "  QUANTITY=8;\n",
        "TYPE=REQ_LOC_NETB\n  PRIVATE_LISTEN=VS_NODE_MGR\n  MAXIMUM=2000\n  QUANTITY=1;\n"},
       {}},
      {"statements of other types kept after the last section",
       "TYPE=GS_NODE STATS=60 DESCRIPTION=\"N\";\nTYPE=REQ_TCPIP QUANTITY=8 MAXIMUM=16368;\n"
       "TYPE=SERV_TCPIP NODE_NAME=N2 HOST=h2;\n",
       standalone,
       {"TYPE=GS_NODE\n  DESCRIPTION=\"N\"\n  STATS=60;\n",
        "* Other paths, kept as read\n**********************************************************"
        "************\nTYPE=REQ_TCPIP QUANTITY=8 MAXIMUM=16368;\nTYPE=SERV_TCPIP NODE_NAME=N2 "
        "HOST=h2;\n"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dir d;
    catalogue();
    Model m;
    if (*c.before != '\0') {
      put("SSGSI.CFG", c.before);
      ASSERT_EQ(load_zoz_config(m.get()), 0);
    }
    c.setup(m);
    ASSERT_EQ(write_zoz_config(m.get()), 0);
    const std::string out = get("SSGSI.CFG");
    for (const std::string& h : c.has)
      EXPECT_NE(out.find(h), std::string::npos) << h << "\n" << out;
    for (const std::string& l : c.lacks)
      EXPECT_EQ(out.find(l), std::string::npos) << l << "\n" << out;
  }
}

// A network node's file read back and written again is the same file: no
// path is lost or doubled.
TEST(PathConfigWriter, ARegeneratedFileIsWrittenAgainUnchanged) {
  Dir d;
  catalogue();
  auto network = [](Model& m) {
    m->node_type = 1;
    m->collect_stats = 1;
    m->lan_clients = 2;
    m->run_vad = 1;
    std::snprintf(m->node_name, sizeof m->node_name, "NODE1");
    std::snprintf(m->stats_node, sizeof m->stats_node, "STATN");
    std::snprintf(m->vad_node, sizeof m->vad_node, "VADN");
    ASSERT_EQ(store_node_list(m.get(), &m->node_list, "NODE2", "", "Two", 1, 0, 1), 0);
    m->node_list->remote = 1;
  };
  put("SSGSI.CFG", "TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=4080;\n");
  Model first;
  ASSERT_EQ(load_zoz_config(first.get()), 0);
  network(first);
  ASSERT_EQ(write_zoz_config(first.get()), 0);
  const std::string once = get("SSGSI.CFG");
  Model second;
  ASSERT_EQ(load_zoz_config(second.get()), 0);
  network(second);
  ASSERT_EQ(write_zoz_config(second.get()), 0);
  EXPECT_EQ(get("SSGSI.CFG"), once);
  for (const char* path :
       {"TYPE=SERV_NETB\n  SERVER_NAME=VSSTAT", "TYPE=SERV_NETB\n  SERVER_NAME=APPSTOR",
        "TYPE=SERV_NETB\n  SERVER_NAME=NODE2", "TYPE=REQ_LOC_NETB", "TYPE=REQ_NETB",
        "TYPE=REQ_TCPIP"}) {
    const size_t at = once.find(path);
    EXPECT_NE(at, std::string::npos) << path << "\n" << once;
    EXPECT_EQ(once.find(path, at + 1), std::string::npos) << path << " twice\n" << once;
  }
}

// A kept statement comes back from the written file as it was read, over
// as many lines as it needs, or the write is refused and the old file
// stays: the node reads '*' as a comment and control characters as data.
TEST(PathConfigWriter, KeptStatementsComeBackAsReadOrAreRefused) {
  std::string wide = "TYPE=REQ_TCPIP QUANTITY=2";
  for (int i = 0; i < 30; ++i) wide += "\n  K" + std::to_string(i) + "=\"v; w\" R=(1 TO 2)";
  wide += "\n  X type=inner;\n";
  struct Case {
    const char* what;
    std::string file;
    int32_t rc;
  } cases[] = {
      {"a keyword whose '=' begins the next line", "TYPE=REQ_TCPIP QUANTITY\n=8;\n", 0},
      {"a statement wider than a line", wide, 0},
      {"a '*' in a word", "TYPE=REQ_TCPIP QUANTITY=8 MA*XIMUM=16368;\n", INST_RC_BAD_TEXT},
      {"a control character", "TYPE=REQ_TCPIP A=\x03\x01;\n", INST_RC_BAD_TEXT},
      {"a word wider than a line", "TYPE=REQ_TCPIP K=" + std::string(300, 'a') + ";\n",
       INST_RC_BAD_TEXT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dir d;
    put("SSGSI.CFG", c.file);
    Model first;
    ASSERT_EQ(load_zoz_config(first.get()), 0);
    ASSERT_NE(first->kept_stmts, nullptr);
    const std::string read(first->kept_stmts->text, static_cast<size_t>(first->kept_stmts->length));
    ASSERT_EQ(write_zoz_config(first.get()), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(first->error_level, 2);
      EXPECT_EQ(get("SSGSI.CFG"), c.file);
      continue;
    }
    const std::string written = get("SSGSI.CFG");
    for (size_t b = 0, e; b < written.size(); b = e + 1) {
      e = written.find('\n', b);
      EXPECT_LT(e - b, static_cast<size_t>(CFG_MAX_LINE)) << written;
    }
    Model again;
    ASSERT_EQ(load_zoz_config(again.get()), 0) << written;
    ASSERT_NE(again->kept_stmts, nullptr);
    EXPECT_EQ(std::string(again->kept_stmts->text, static_cast<size_t>(again->kept_stmts->length)),
              read)
        << written;
    EXPECT_EQ(again->kept_stmts->next, nullptr) << written;
  }
}

TEST(PathConfigWriter, UnreadableCatalogueGivesTheFallbackTexts) {
  Dir d;
  Model m;
  standalone(m);
  std::snprintf(m->language_letter, sizeof m->language_letter, "Q");  // no QMSG.MFL
  ASSERT_EQ(write_zoz_config(m.get()), 0);
  const std::string out = get("SSGSI.CFG");
  EXPECT_NE(out.find("* Message handler error: -1 getting message: 900\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("DESCRIPTION=\"Message handler error: -1 getting message: 930\""),
            std::string::npos);
  EXPECT_NE(out.find("TYPE=SERV_LOC\n  SERVER_NAME=SESMON  \n"), std::string::npos) << out;
}

TEST(PathConfigWriter, UnwritableFileLeavesTheOldOne) {
  Dir d;
  put("SSGSI.CFG", "TYPE=GS_NODE STATS=60;\n");
  fs::create_directory("SSGSI.CFG.new");  // the new file cannot be made
  Model m;
  EXPECT_EQ(write_zoz_config(m.get()), INST_RC_WRITE_OPEN);
  EXPECT_EQ(m->error_level, 2);
  EXPECT_STREQ(m->error_text, "SSGSI.CFG");
  EXPECT_EQ(get("SSGSI.CFG"), "TYPE=GS_NODE STATS=60;\n");
}

TEST(PathConfigWriter, QuantitiesOfTheServers) {
  Model m;
  m->inst_line = 6;
  struct Case {
    int32_t kind;
    void (*setup)(Model&);
    int32_t quantity;
  } cases[] = {
      {ZOZ_KIND_DBSERVER, nullptr, 15},
      {ZOZ_KIND_PHSERVER, nullptr, 12},
      {ZOZ_PATH_FAST, nullptr, 8},
      {ZOZ_KIND_HOSTLINK, nullptr, 9},
      {ZOZ_KIND_APPSTOR, [](Model& x) { x->vad_clients = 2; }, 10},
      {ZOZ_PATH_LOCAL, [](Model& x) { x->run_nodemgr = 1, x->run_vad = 1; }, 14},
      {ZOZ_PATH_FAST,
       [](Model& x) {
         x->run_appls = 1;
         ASSERT_EQ(store_user_server(x.get(), "PHSERVER", "PHSERVER", "", 1, nullptr, 12, ""), 0);
         x->server_list->server_kind = ZOZ_KIND_PHSERVER;
       },
       8 + 3 + 3 * 3},
      {99, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    if (c.setup != nullptr) c.setup(m);
    int32_t q = -1;
    ASSERT_EQ(calculate_quantity(m.get(), c.kind, &q), 0);
    EXPECT_EQ(q, c.quantity);
  }
  EXPECT_EQ(calculate_quantity(nullptr, 1, nullptr), INST_RC_NO_STATUS);
}

}  // namespace
