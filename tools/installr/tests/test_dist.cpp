// The distribution configuration CFGDIST.CFG and the node list.
#include <cstring>
#include <string>

#include "insttest.h"

using namespace insttest;

namespace {

// A model with its globals read from a sample file of this directory.
void load_globals(Model& m, const std::string& globals, bool runtime = false) {
  put("T_SYSTEM.SPL", globals + (runtime ? "vsi_runtime \"Y\"\n" : ""));
  ASSERT_EQ(load_global_parms(m.get()), 0);
  ASSERT_EQ(get_common_values(m.get()), 0);
}

TEST(Distribution, MissingFileGivesTheDefaults) {
  for (const bool runtime : {true, false}) {
    SCOPED_TRACE(runtime);
    Dir d;
    Model m;
    load_globals(m, "zoz_name \"n1\"\n", runtime);
    m->boot_drive = 9;
    m->run_mx3270 = 1;
    EXPECT_EQ(read_dist_config(m.get()), 0);
    EXPECT_EQ(m->collect_stats, runtime ? 1 : 0);
    EXPECT_EQ(m->run_appls, runtime ? 1 : 0);
    EXPECT_EQ(m->run_vad, 1);
    EXPECT_EQ(m->run_nodemgr, 1);
    EXPECT_EQ(m->run_mx3270, 0);
    EXPECT_EQ(m->boot_drive, 3);  // the system drive, C
  }
}

struct DistCase {
  const char* label;
  std::string file;
  int32_t rc, level;
  void (*check)(const SETUP_STATUS*);
};

TEST(Distribution, CurrentForm) {
  const DistCase cases[] = {
      {"stand-alone without flags", "TYPE=DIST NODE_TYPE=STANDALONE;", 0, 0,
       [](const SETUP_STATUS* s) {
         EXPECT_EQ(s->node_type, 0);
         EXPECT_EQ(s->run_vad, 1);
         EXPECT_EQ(s->run_nodemgr, 1);
         EXPECT_EQ(s->collect_stats, 0);
       }},
      {"boot drive of another letter", "TYPE=DIST NODE_TYPE=STANDALONE BOOTDRV=D;",
       INST_RC_BOOTDRIVE, 1, [](const SETUP_STATUS* s) { EXPECT_EQ(s->boot_drive, 3); }},
      {"boot drive C", "TYPE=DIST NODE_TYPE=STANDALONE BOOTDRV=c;", 0, 0,
       [](const SETUP_STATUS* s) { EXPECT_EQ(s->boot_drive, 3); }},
      {"network with every item",
       "TYPE=EXTRA CLIENT=2;\nTYPE=DIST NODE_TYPE=network COLLECT_STATS STATS_NODE=STATSRV\n"
       "  RUN_VAD VAD_NODE=VADSRV VAD_CLIENTS=4 RUN_APPLS RUN_EH3270 RUN_ASCII LAN_CLIENTS=7;",
       0, 0,
       [](const SETUP_STATUS* s) {
         EXPECT_EQ(s->node_type, 1);
         EXPECT_EQ(s->collect_stats, 1);
         EXPECT_STREQ(s->stats_node, "STATSRV");
         EXPECT_STREQ(s->vad_node, "VADSRV");
         EXPECT_EQ(s->vad_clients, 4);
         EXPECT_EQ(s->run_appls, 1);
         EXPECT_EQ(s->run_nodemgr, 0);
         EXPECT_EQ(s->run_eh3270, 1);
         EXPECT_EQ(s->run_ascii, 1);
         EXPECT_EQ(s->lan_clients, 7);
         EXPECT_EQ(s->cfgdist_changed, 0);
       }},
      {"kinds no longer configured", "TYPE=DIST NODE_TYPE=NETWORK RUN_MX3270;", 0, 0,
       [](const SETUP_STATUS* s) {
         EXPECT_EQ(s->run_mx3270, 0);
         EXPECT_EQ(s->cfgdist_changed, 1);
         EXPECT_EQ(s->ms3270_changed, 1);
       }},
      {"a node name longer than the model's", "TYPE=DIST NODE_TYPE=NETWORK STATS_NODE=STATSERVER1;",
       0, 1,
       [](const SETUP_STATUS* s) {
         EXPECT_STREQ(s->stats_node, "STATSERV");
         EXPECT_STREQ(s->error_text, "CFGDIST.CFG STATS_NODE=");
       }},
      {"no NODE_TYPE=", "TYPE=DIST RUN_VAD;", CFG_RC_NO_KEYWORD, 2, nullptr},
      {"no TYPE=DIST", "TYPE=EXTRA CLIENT=1;", CFG_RC_NO_STMT, 2, nullptr},
      {"a bad number", "TYPE=DIST NODE_TYPE=NETWORK VAD_CLIENTS=many;", CFG_RC_NOT_NUMERIC, 2,
       nullptr},
  };
  for (const DistCase& c : cases) {
    SCOPED_TRACE(c.label);
    Dir d;
    Model m;
    load_globals(m, "zoz_name \"n1\"\n");
    put("CFGDIST.CFG", c.file + "\n");
    EXPECT_EQ(read_dist_config(m.get()), c.rc);
    EXPECT_EQ(m->error_level, c.level);
    if (c.check != nullptr) c.check(m.get());
  }
}

TEST(Distribution, OlderForm) {
  Dir d;
  Model m;
  load_globals(m, "zoz_name \"n1\"\n");
  put("CFGDIST.CFG",
      " STATS=1 APPS=0 REMOTE=2 SNODE=ABCDEFGHIJKLMNOPQRST VAD=1 VNODE=* NODEMGR=1 BDRV=d UC=2\n"
      " C32MUX=1 C32HX=1 C52=0 ASCII=1 APPC=1 SENDSTAT=3\n");
  m->run_lu3270 = 1;
  m->run_mailbox = 1;
  EXPECT_EQ(read_dist_config(m.get()), 0);
  EXPECT_EQ(m->collect_stats, 1);
  EXPECT_EQ(m->run_appls, 0);
  EXPECT_STREQ(m->stats_node, "ABCDEFGH");  // bounded, with a warning
  EXPECT_EQ(m->error_level, 1);
  EXPECT_STREQ(m->vad_node, "");
  EXPECT_EQ(m->boot_drive, 4);
  EXPECT_EQ(m->node_type, 1);
  EXPECT_EQ(m->run_eh3270, 1);
  EXPECT_EQ(m->run_ascii, 1);
  EXPECT_EQ(m->lan_clients, 5);
  EXPECT_EQ(m->run_mx3270, 0);
  EXPECT_EQ(m->run_appc, 0);
  EXPECT_EQ(m->run_lu3270, 0);
  EXPECT_EQ(m->run_mailbox, 0);
  EXPECT_EQ(m->cfgdist_changed, 1);
  EXPECT_EQ(m->ms3270_changed, 1);
  EXPECT_EQ(m->appc_changed, 1);

  // The scan stops at the first item that does not match.
  put("CFGDIST.CFG", " STATS=0 APPS=x VAD=0\n");
  m->run_appls = 1;
  m->run_vad = 1;
  EXPECT_EQ(read_dist_config(m.get()), 0);
  EXPECT_EQ(m->collect_stats, 0);
  EXPECT_EQ(m->run_appls, 1);
  EXPECT_EQ(m->run_vad, 1);
}

struct WriterCase {
  const char* label;
  void (*set)(SETUP_STATUS*);
  std::string want;  // a line the file holds ("!" in front: does not hold)
};

TEST(Distribution, WriterConditions) {
  const WriterCase cases[] = {
      {"statistics without applications",
       [](SETUP_STATUS* s) {
         s->collect_stats = 1;
         s->run_appls = 0;
         std::strcpy(s->stats_node, "S1");
       },
       "\n  COLLECT_STATS\n"},
      {"applications without statistics",
       [](SETUP_STATUS* s) {
         s->collect_stats = 0;
         s->run_appls = 1;
         std::strcpy(s->stats_node, "S1");
       },
       "\n  STATS_NODE=S1\n"},
      {"application data node without the server",
       [](SETUP_STATUS* s) {
         s->run_vad = 0;
         std::strcpy(s->vad_node, "V1");
       },
       "!VAD_NODE="},
      {"application data node",
       [](SETUP_STATUS* s) {
         s->run_vad = 1;
         std::strcpy(s->vad_node, "V1");
       },
       "\n  RUN_VAD VAD_NODE=V1\n"},
      {"boot drive 0", [](SETUP_STATUS* s) { s->boot_drive = 0; }, "\n  BOOTDRV=@\n"},
      {"dropped kinds never written",
       [](SETUP_STATUS* s) { s->run_mx3270 = s->run_appc = s->run_mailbox = 1; }, "!MX3270"},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.label);
    Dir d;
    Model m;
    c.set(m.get());
    EXPECT_EQ(write_dist_config(m.get()), 0);
    const std::string file = get("CFGDIST.CFG");
    const bool absent = c.want[0] == '!';
    const std::size_t at = file.find(absent ? c.want.substr(1) : c.want);
    EXPECT_EQ(at == std::string::npos, absent) << file;
  }
}

TEST(Distribution, WriterWholeFileAndItsFlags) {
  Dir d;
  Model m;
  m->node_type = 1;
  m->run_nodemgr = 1;
  m->run_eh5250 = m->run_lu3270 = 1;
  m->vad_clients = 2;
  m->lan_clients = 4;
  m->local_clients = 3;
  EXPECT_EQ(write_dist_config(m.get()), 0);
  EXPECT_EQ(m->cfgdist_changed, 1);
  const std::string want =
      "TYPE=DIST\n  NODE_TYPE=NETWORK\n  VAD_CLIENTS=2\n  RUN_NODEMGR\n  BOOTDRV=C\n"
      "  RUN_EH5250 RUN_LU3270\n  LAN_CLIENTS=4\n;\nTYPE=EXTRA\n  CLIENT=3\n;\n";
  EXPECT_EQ(get("CFGDIST.CFG"), want);
  EXPECT_FALSE(present("CFGDIST.BAK"));
  // The file is there and no flag is set: only the backup.
  Model again;
  again->node_type = 0;
  EXPECT_EQ(write_dist_config(again.get()), 0);
  EXPECT_EQ(get("CFGDIST.CFG"), want);
  EXPECT_EQ(get("CFGDIST.BAK"), want);
  // Read back, the model gives the same file.
  Model back;
  load_globals(back, "zoz_name \"n1\"\n");
  EXPECT_EQ(read_dist_config(back.get()), 0);
  back->local_clients = 3;
  back->node_changed = 1;
  EXPECT_EQ(write_dist_config(back.get()), 0);
  EXPECT_EQ(get("CFGDIST.CFG"), want);
}

// ---- node list ----

std::string node_entries(const NODE_ENTRY* e) {
  std::string out;
  for (; e != nullptr; e = e->next)
    out += std::string(out.empty() ? "" : "|") + e->name + "," + e->host_name + "," +
           e->description + "," + std::to_string(e->protocol) + "," + std::to_string(e->timeout) +
           "," + std::to_string(e->managed) + "," + std::to_string(e->remote);
  return out;
}

struct ListCase {
  const char* label;
  const char* file;  // null: no file
  int32_t rc, level;
  std::string entries;
  int32_t ndl_changed;
};

TEST(InstallrNodeList, Reader) {
  const ListCase cases[] = {
      {"no file, the default entry", nullptr, 0, 0, "N1,,Own node,1,0,0,0", 0},
      {"older form", "* nodes\n\n  node2\t  The second node \nN1 Own node here\nX\n", 0, 0,
       "NODE2,,The second node ,1,0,1,1|N1,,Own node here,1,0,0,0|X,,,1,0,1,1", 1},
      {"older form, a name too long", "NODE2 a\nNINECHARS b\n", INST_RC_NAME_LONG, 0,
       "NODE2,,a,1,0,1,1", 1},
      {"current form",
       "* list\nTYPE=NODELIST\n  NODE_NAME=N1 PROTOCOL=NETBIOS DESCRIPTION=\"Own node\" :\n"
       "  NODE_NAME=FAR PROTOCOL=tcp/ip HOST_NAME=far.example TIMEOUT=20\n"
       "  DESCRIPTION=\"Far node\" MANAGED :\n;\n",
       0, 0, "N1,,Own node,1,0,0,0|FAR,far.example,Far node,2,20,1,1", 0},
      {"comments only", "* one\n* two\n", INST_RC_NO_VALID, 2, "", 0},
      {"first entry without a description",
       "TYPE=NODELIST NODE_NAME=N1 PROTOCOL=NETBIOS :\n NODE_NAME=N2 PROTOCOL=NETBIOS "
       "DESCRIPTION=\"b\" :;\n",
       CFG_RC_NO_KEYWORD, 2, "", 0},
      {"second entry without a description",
       "TYPE=NODELIST NODE_NAME=N1 PROTOCOL=NETBIOS DESCRIPTION=\"a\" :\n NODE_NAME=N2 "
       "PROTOCOL=NETBIOS :;\n",
       CFG_RC_NO_KEYWORD, 2, "N1,,a,1,0,0,0", 0},
      {"no entry at all", "TYPE=NODELIST;\n", CFG_RC_NO_SUBSTMT, 2, "", 0},
      {"a TCP/IP entry without its time-out",
       "TYPE=NODELIST NODE_NAME=N1 PROTOCOL=TCP/IP HOST_NAME=h DESCRIPTION=\"a\" :;\n",
       CFG_RC_NO_KEYWORD, 2, "", 0},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.label);
    Dir d;
    Model m;
    load_globals(m, "zoz_name \"n1\"\nnode_desc \"Own node\"\n");
    if (c.file != nullptr) put("N1.NDL", c.file);
    EXPECT_EQ(load_node_names(m.get()), c.rc);
    EXPECT_EQ(m->error_level, c.level);
    EXPECT_EQ(node_entries(m->node_list), c.entries);
    EXPECT_EQ(m->ndl_changed, c.ndl_changed);
    if (c.rc == INST_RC_NAME_LONG) {
      EXPECT_STREQ(get_error_buf(), "NINECHARS");
      EXPECT_STREQ(get_error_buf2(), "N1.NDL");
    }
  }
}

TEST(InstallrNodeList, OlderFormRewrittenAndReadBack) {
  Dir d;
  Model m;
  load_globals(m, "zoz_name \"n1\"\n");
  put("n1.ndl", "NODE2 A description longer than the model keeps, which is fifty-four.\n");
  EXPECT_EQ(load_node_names(m.get()), 0);
  EXPECT_EQ(m->error_level, 1);  // the description was cut
  EXPECT_EQ(std::string(m->node_list->description).size(), 54u);
  EXPECT_EQ(write_nodelist(m.get()), 0);
  EXPECT_EQ(get("NODELIST.BAK").substr(0, 6), "NODE2 ");
  EXPECT_FALSE(present("n1.ndl"));  // replaced by the file of the written name
  EXPECT_EQ(get("N1.NDL"),
            "TYPE=NODELIST\n  NODE_NAME=NODE2\n  PROTOCOL=NETBIOS\n"
            "  DESCRIPTION=\"A description longer than the model keeps, which is fi\"\n"
            "  MANAGED\n  :\n;\n");
  const std::string written = node_entries(m->node_list);
  Model back;
  load_globals(back, "zoz_name \"n1\"\n");
  EXPECT_EQ(load_node_names(back.get()), 0);
  EXPECT_EQ(node_entries(back->node_list), written);
  EXPECT_EQ(back->ndl_changed, 0);
}

TEST(InstallrNodeList, WriterConditionsAndRefusedTexts) {
  Dir d;
  Model m;
  load_globals(m, "zoz_name \"n1\"\n");
  put("N1.NDL", "TYPE=NODELIST NODE_NAME=N1 PROTOCOL=NETBIOS DESCRIPTION=\"a\" :;\n");
  const std::string old = get("N1.NDL");
  ASSERT_EQ(load_node_names(m.get()), 0);
  // Nothing marked: only the backup.
  EXPECT_EQ(write_nodelist(m.get()), 0);
  EXPECT_EQ(get("N1.NDL"), old);
  EXPECT_EQ(get("NODELIST.BAK"), old);
  // A stand-alone node's changed list is not written; a network node's is.
  m->nodelist_changed = 1;
  ASSERT_EQ(store_node_list(m.get(), &m->node_list, "N2", "", "b", 1, 0, 1), 0);
  EXPECT_EQ(write_nodelist(m.get()), 0);
  EXPECT_EQ(get("N1.NDL"), old);
  m->node_type = 1;
  EXPECT_EQ(write_nodelist(m.get()), 0);
  EXPECT_NE(get("N1.NDL").find("NODE_NAME=N2"), std::string::npos);

  // Texts that would change the file's statements are refused.
  for (const char* desc : {"say \"x\"", "two\nlines", "star * here", "tab\there"}) {
    SCOPED_TRACE(desc);
    m->error_level = 0;
    EXPECT_EQ(store_node_list(m.get(), &m->node_list, "N3", "", desc, 1, 0, 1), INST_RC_BAD_TEXT);
    EXPECT_EQ(m->error_level, 2);
  }
  EXPECT_EQ(store_node_list(m.get(), &m->node_list, "N3 MANAGED", "", "d", 1, 0, 1),
            INST_RC_BAD_TEXT);
  EXPECT_EQ(store_node_list(m.get(), &m->node_list, "N3", "h:1", "d", 2, 5, 1), INST_RC_BAD_TEXT);
  EXPECT_EQ(s_sizeof_dbl_list(Model::as_list(m->node_list)), 2);
  EXPECT_EQ(store_node_list(m.get(), &m->node_list, "N3", "", "semi; colon", 1, 0, 1), 0);
}

TEST(InstallrNodeList, NameLookUp) {
  Model m;
  ASSERT_EQ(store_node_list(m.get(), &m->node_list, "ALPHA", "", "", 1, 0, 1), 0);
  ASSERT_EQ(store_node_list(m.get(), &m->node_list, "BETA", "", "", 1, 0, 1), 0);
  EXPECT_EQ(is_name_in_nodelist("BETA", m->node_list, nullptr), 1);
  EXPECT_EQ(is_name_in_nodelist("beta", m->node_list, nullptr), 0);
  EXPECT_EQ(is_name_in_nodelist("BETA", m->node_list, "BETA"), 0);
  EXPECT_EQ(is_name_in_nodelist("BETA", m->node_list, "beta"), 1);
  EXPECT_EQ(is_name_in_nodelist(nullptr, m->node_list, nullptr), 0);
  EXPECT_EQ(is_name_in_nodelist("GAMMA", m->node_list, nullptr), 0);
}

}  // namespace
