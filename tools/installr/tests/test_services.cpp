// The service files, the speech server file, the registry probes and the
// change tracking of the model, on real files and the registry store.
#include <sys/stat.h>
#include <sys/time.h>

#include <string>

#include "insttest.h"
#include "vsreg.h"

using namespace insttest;
namespace fs = std::filesystem;

namespace {

void feature(Model& m, int n) { m->feature[n - 1] = 1; }

TEST(ServiceFiles, WritersAgainstTheirFiles) {
  struct Case {
    const char* what;
    void (*setup)(Model&);
    int32_t (*writer)(SETUP_STATUS*);
    const char* file;
    const char* text;
  } cases[] = {
      {"mailbox line 0", [](Model& m) { m->mailbox_changed = 1; }, write_mbsrv_config, "MBSRV.CFG",
       "TYPE=MAILBOX MAILBOX_DB_SERVER=NODE1 MAILBOX_DB=mailbox.mbx;\n"},
      {"mailbox line 3",
       [](Model& m) {
         m->mailbox_changed = 1;
         m->mailbox_line = 3;
       },
       write_mbsrv_config, "MBSRV.CFG",
       "TYPE=MAILBOX MAILBOX_DB_SERVER=NODE1 MAILBOX_DB=mailbox.mbx\n"
       "  MAILBOX_VOICE_SERVER=NODE1 MAILBOX_VOICE_LINE=3;\n"},
      {"directory", [](Model&) {}, write_dirsrv_config, "DIRSRV.CFG",
       "TYPE=DIRECTORY DIRECTORY_DB_SERVER=NODE1 DIRECTORY_DB=directry.dir;\n"},
      {"alerts over MX written as HX",
       [](Model& m) {
         m->alerts_changed = 1;
         m->alerts_type = 1;
       },
       write_alerts_config, "ALARMLIB.CFG", "TYPE=ALERTS CONNECT=HX PPNO=27R6053;\n"},
      {"co-processor card",
       [](Model& m) {
         m->quillex_changed = 1;
         m->quillex_nrzi = 1;
         m->quillex_interface = 2;
         ASSERT_EQ(store_var_list(&m->global_vars, "inst_dir", "C:\\VS", 8, 5), 0);
       },
       write_quillex_config, "HOSTIO.NET",
       "CARD=0 LOADMOD=C:\\VS\\GENPSDLC.EXE MAXDATA=265 TYPE=TAMS_CARD;\n"
       "LINE=0 USAGE=SECONDARY POLLTIMEOUT=10 POLLADDR=C1\n"
       "  LOADMOD=C:\\VS\\SDLCSEC.EXE NRZ=NRZI EIB_USE=V35 TYPE=TAMS_LINE;\n"},
      {"VSVAD without host access and without vad_node", [](Model& m) { m->run_eh3270 = 1; },
       write_vad_config, "VSVAD.CFG",
       "initial_appl     \"MENU\"\nstat_server      \"NODE1\"\nstate_server     \"NODE1\"\n"
       "sys_logic_srvr   \"NODE1\"\nsys_seg_server   \"NODE1\"\n"
       "voice_language   \"US_English\"\nvoice_line       \"0\"\n"
       "voice_logic_srvr \"NODE1\"\nvoice_segmt_srvr \"NODE1\"\nvoice_server     \"NODE1\"\n"
       "text_segmt_srvr  \"NODE1\"\n"},
      {"DEMOAPPL with host access",
       [](Model& m) {
         feature(m, 1);
         m->run_ascii = 1;
         std::snprintf(m->emul_group[EMUL_ASCII], 17, "GA");
       },
       write_demoappl, "DEMOAPPL.CTL",
       "initial_appl     \"MENU\"\nstat_server      \"NODE1\"\nstate_server     \"NODE1\"\n"
       "sys_logic_srvr   \"NODE1\"\nsys_seg_server   \"NODE1\"\n"
       "voice_language   \"US_English\"\nvoice_line       \"0\"\n"
       "voice_logic_srvr \"NODE1\"\nvoice_segmt_srvr \"NODE1\"\nvoice_server     \"NODE1\"\n"
       "text_segmt_srvr  \"NODE1\"\nASCII_server     \"GA\"\ncomm_server      \"NODE1\"\n"
       "OIA_data         \" \"\nOIA_data_ascii   \" \"\n"},
      {"VSGBL keeps its fixed variables",
       [](Model& m) {
         ASSERT_EQ(store_var_list(&m->global_vars, "zoz_name", "NODE1", 8, 5), 0);
         ASSERT_EQ(store_var_list(&m->global_vars, "other", "x", 5, 1), 0);
         ASSERT_EQ(store_var_list(&m->global_vars, "feature3", "YES", 8, 3), 0);
         m->inst_line = 6;
       },
       write_global_config, "VSGBL.CFG",
       "zoz_name         \"NODE1\"\nfeature1         \"NO\"\nfeature3         \"YES\"\n"
       "feature5         \"NO\"\nfeature6         \"NO\"\nfeature7         \"NO\"\n"
       "inst_line        \"6\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dir d;
    Model m;
    std::snprintf(m->node_name, sizeof m->node_name, "NODE1");
    c.setup(m);
    ASSERT_EQ(c.writer(m.get()), 0) << m->error_text;
    EXPECT_EQ(get(c.file), c.text);
  }
}

TEST(ServiceFiles, VsgblThatIsReadOnlyAndHiddenIsRewritten) {
  Dir d;
  put("VSGBL.CFG", "zoz_name \"OLD\"\n");
  ASSERT_EQ(::chmod("VSGBL.CFG", 0444), 0);
  Model m;
  ASSERT_EQ(store_var_list(&m->global_vars, "zoz_name", "NEW", 8, 3), 0);
  ASSERT_EQ(write_global_config(m.get()), 0);
  EXPECT_NE(get("VSGBL.CFG").find("\"NEW\""), std::string::npos);
  EXPECT_EQ(get("VSGBL.BAK"), "zoz_name \"OLD\"\n");
}

TEST(ServiceFiles, ReadersDefaultsAndBadNumbers) {
  {
    Dir d;
    Model m;
    for (auto reader : {load_mailbox_config, load_mbmgr_config, load_vad_config,
                        load_quillex_config, read_murmex_config})
      EXPECT_EQ(reader(m.get()), 0);
    EXPECT_STREQ(m->mailbox_file, "MAILBOX.MBX");
    EXPECT_EQ(m->kq_restarts, -1);
  }
  struct Case {
    const char* what;
    const char* file;
    const char* text;
    int32_t (*reader)(SETUP_STATUS*);
    int32_t rc;
    int32_t level;
  } cases[] = {
      {"mailbox line not a number", "MBSRV.CFG",
       "TYPE=MAILBOX MAILBOX_DB=m.mbx MAILBOX_VOICE_LINE=x INTER_CALL_DELAY=5;\n",
       load_mailbox_config, 107, 2},
      {"no mailbox statement", "MBSRV.CFG", "TYPE=OTHER;\n", load_mailbox_config, 4008, 1},
      {"co-processor without POLLADDR=", "HOSTIO.NET",
       "CARD=1 MAXDATA=265;\nLINE=2 POLLTIMEOUT=10 NRZ=NRZ;\n", load_quillex_config, 104, 2},
      {"alerts MX read as type 1", "ALARMLIB.CFG", "TYPE=ALERTS CONNECT=MX NAME=A;\n",
       load_alerts_config, 0, 0},
      {"speech restarts not a number", "VSKQ.CFG", "TYPE=PROCESS RESTARTS=many;\n",
       read_murmex_config, 107, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dir d;
    put(c.file, c.text);
    Model m;
    m->mailbox_call_delay = 0;
    EXPECT_EQ(c.reader(m.get()), c.rc);
    EXPECT_EQ(m->error_level, c.level);
    if (c.reader == load_mailbox_config && c.rc == 107) {
      EXPECT_STREQ(m->mailbox_file, "m.mbx");
      EXPECT_EQ(m->mailbox_call_delay, 0);  // the reading stopped
    }
    if (c.reader == load_alerts_config) {
      EXPECT_EQ(m->alerts_type, 1);
    }
  }
}

TEST(ServiceFiles, UserServersAndExtraPaths) {
  Dir d;
  Model m;
  struct Case {
    const char* server;
    const char* program;
    const char* description;
    const char* parm;
    int32_t rc;
  } cases[] = {
      {"USR1", "USRPROG", "User one", "A=1 B=2", 0},
      {"USR2", "USR2", "Quote\"d", "", INST_RC_BAD_TEXT},
      {"USR2", "USR2", "Semi;colon", "", INST_RC_BAD_TEXT},
      {"USR2", "USR2", "", "line\nbreak", INST_RC_BAD_TEXT},
      {"USR2", "../bin/x", "", "", INST_RC_BAD_TEXT},
      {"USR 2", "USR2", "", "", INST_RC_BAD_TEXT},
      {"USR2", "TOOLONGNAME", "", "", INST_RC_BAD_TEXT},
  };
  for (const Case& c : cases)
    EXPECT_EQ(store_user_server(m.get(), c.server, c.program, c.description, 0, c.parm, 0, nullptr),
              c.rc)
        << c.description << c.program;
  ASSERT_EQ(s_sizeof_dbl_list(reinterpret_cast<DBL_ITEM*>(m->server_list)), 1);
  EXPECT_STREQ(m->server_list->u.local.parm, "A=1 B=2");
  put("CFGDIST.CFG", "TYPE=EXTRA CLIENT=4 USR1=3;\n");
  ASSERT_EQ(read_extra_paths(m.get()), 0);
  EXPECT_EQ(m->local_clients, 4);
  EXPECT_EQ(m->server_list->u.local.extra_paths, 3);
  put("CFGDIST.CFG", "TYPE=EXTRA USR1=x;\n");
  EXPECT_EQ(read_extra_paths(m.get()), 107);
  EXPECT_EQ(m->error_level, 2);
}

TEST(SpeechServer, ReadAndWriteVskq) {
  struct Case {
    const char* what;
    const char* file;  // null: none
    int32_t marked;    // vskq_changed after reading
    const char* written;
  } cases[] = {
      {"no file", nullptr, 0, "TYPE=PROCESS\n  EXE=RECOHOST.EXE\n;\n"},
      {"diagnostics alone", "TYPE=DIAGNOSTIC RECORD RECORDCLIENT;\n", 1,
       "TYPE=PROCESS\n  EXE=RECOHOST.EXE\n;\nTYPE=DIAGNOSTIC\n  RECORD\n  RECORDCLIENT\n;\n"},
      {"restarts and window", "TYPE=PROCESS EXE=X RESTARTS=4 WINDOW;\nTYPE=DIAGNOSTIC LOGVRRES;\n",
       0,
       "TYPE=PROCESS\n  EXE=RECOHOST.EXE\n  RESTARTS=4\n  WINDOW\n;\nTYPE=DIAGNOSTIC\n"
       "  LOGVRRES\n;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dir d;
    if (c.file != nullptr) put("VSKQ.CFG", c.file);
    Model m;
    ASSERT_EQ(read_murmex_config(m.get()), 0);
    if (c.file == nullptr) {
      EXPECT_EQ(m->kq_record + m->kq_record_client + m->kq_window + m->kq_log_scores, 0);
    }
    EXPECT_EQ(m->vskq_changed, c.marked);
    m->murmex_changed = 1;  // the user changed the settings
    ASSERT_EQ(write_murmex_config(m.get()), 0);
    EXPECT_EQ(get("VSKQ.CFG"), c.written);
    EXPECT_EQ(m->vskq_changed, 1);
  }
}

TEST(SpeechServer, RegistryProbes) {
  Dir d;
  Model m;
  EXPECT_EQ(is_zkd_installed(m.get()), 0);  // no store at all
  EXPECT_EQ(set_qxbe_reg(m.get(), 1), 0);
  EXPECT_FALSE(present(VSREG_FILE));
  put("SYSDATA.SYS", "");
  registry(
      "[SOFTWARE\\Vantrel\\ZKD\\SpeechTechnology]\nVersion=3.1\n"
      "[SOFTWARE\\Vantrel\\ZKD\\Tellaris]\nVersion=2.0\n");
  EXPECT_EQ(is_zkd_installed(m.get()), 1);
  registry("[SOFTWARE\\Vantrel\\ZKD\\Tellaris]\nVersion=2.0\n");
  EXPECT_EQ(is_zkd_installed(m.get()), 0);
  // The beans runtime key from the system data: company and product.
  const std::string key = "SOFTWARE\\ \\ ";  // no SYSDATA.SYS values: single blanks
  registry("[" + key + "]\nCurrentVersion=2.1\n[" + key + "\\2.1]\nRunBeans=1\n");
  for (const auto& [state, want] : {std::pair{0, "0"}, std::pair{5, "1"}}) {
    ASSERT_EQ(set_qxbe_reg(m.get(), state), 0);
    char buf[16] = {};
    uint32_t size = sizeof buf;
    uint32_t type = 0;
    ASSERT_EQ(query_registry(m.get(), 3, (key + "\\2.1").c_str(), "RunBeans", buf, &size, &type),
              0);
    EXPECT_STREQ(buf, want);
    EXPECT_EQ(is_qxbe_set_to_run(m.get()), state != 0 ? 1 : 0);
  }
  const std::string before = get(VSREG_FILE);
  EXPECT_EQ(set_registry_value(m.get(), 7, key.c_str(), "CurrentVersion", "9", 2), 0);
  uint32_t v = 0;
  EXPECT_EQ(query_registry_dword(m.get(), 7, key.c_str(), "x", &v, nullptr), 0);
  EXPECT_EQ(get(VSREG_FILE), before);
  EXPECT_EQ(query_registry(nullptr, 3, "k", "n", nullptr, nullptr, nullptr), INST_RC_NO_STATUS);
  EXPECT_EQ(is_qxbe_installed(m.get()), 0);
  ASSERT_EQ(store_var_list(&m->sample_vars, "qxbevrruntime", "yes", 13, 3), 0);
  EXPECT_EQ(is_qxbe_installed(m.get()), 1);
}

// Every file of a model with features 1 and 7, sessions and alerts.
void every_file(const std::string& node) {
  for (const char* f :
       {"TMSDEF.CFG", "TSHARD.CFG", "CFGDIST.CFG", "VSGBL.CFG", "DEMOAPPL.CTL", "SESMON.CFG",
        "HOSTIO.CFG", "ALARMLIB.CFG", "VSKQ.CFG", "SSGSI.CFG", "VSINIT.CMD"})
    put(f, "\n");
  put(node + ".NDL", "\n");
}

void prepare(Model& m) {
  std::snprintf(m->node_name, sizeof m->node_name, "NODE1");
  m->runtime = 1;
  feature(m, 1);
  feature(m, 7);
  m->alerts_type = 1;
  ASSERT_EQ(store_run_appl(m.get(), &m->exec_list, "", "S1", "S1.CTL", 0, 2, 0), 0);
}

constexpr int32_t SETUP_STATUS::*kFlags[] = {
    &SETUP_STATUS::tmsdef_changed, &SETUP_STATUS::hardware_changed, &SETUP_STATUS::cfgdist_changed,
    &SETUP_STATUS::vsgbl_changed,  &SETUP_STATUS::demoappl_changed, &SETUP_STATUS::ndl_changed,
    &SETUP_STATUS::sesmon_changed, &SETUP_STATUS::eh3270_changed,   &SETUP_STATUS::eh5250_changed,
    &SETUP_STATUS::ascii_changed,  &SETUP_STATUS::lu3270_changed,   &SETUP_STATUS::alerts_changed,
    &SETUP_STATUS::vskq_changed,   &SETUP_STATUS::ssgsi_changed,    &SETUP_STATUS::vsinit_changed};

void set_mtime(const char* file, long seconds) {
  const struct timeval tv[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(file, tv), 0);
}

TEST(ChangeTracking, MissingAndStaleFiles) {
  struct Case {
    const char* what;
    const char* remove;  // a file taken away
    int32_t SETUP_STATUS::*flag;
    int32_t count;  // flags set
  } cases[] = {
      {"all present", nullptr, nullptr, 0},
      {"TMSDEF", "TMSDEF.CFG", &SETUP_STATUS::tmsdef_changed, 1},
      {"TSHARD", "TSHARD.CFG", &SETUP_STATUS::hardware_changed, 1},
      {"CFGDIST", "CFGDIST.CFG", &SETUP_STATUS::cfgdist_changed, 1},
      {"VSGBL", "VSGBL.CFG", &SETUP_STATUS::vsgbl_changed, 1},
      {"DEMOAPPL", "DEMOAPPL.CTL", &SETUP_STATUS::demoappl_changed, 1},
      {"node list", "NODE1.NDL", &SETUP_STATUS::ndl_changed, 1},
      {"SESMON", "SESMON.CFG", &SETUP_STATUS::sesmon_changed, 1},
      {"HOSTIO", "HOSTIO.CFG", &SETUP_STATUS::eh3270_changed, 4},
      {"ALARMLIB", "ALARMLIB.CFG", &SETUP_STATUS::alerts_changed, 1},
      {"VSKQ", "VSKQ.CFG", &SETUP_STATUS::vskq_changed, 1},
      {"SSGSI", "SSGSI.CFG", &SETUP_STATUS::ssgsi_changed, 1},
      {"VSINIT", "VSINIT.CMD", &SETUP_STATUS::vsinit_changed, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dir d;
    every_file("NODE1");
    if (c.remove != nullptr) fs::remove(c.remove);
    Model m;
    prepare(m);
    EXPECT_EQ(detect_changes(m.get()), c.count > 0 ? 1 : 0);
    if (c.flag != nullptr) {
      EXPECT_EQ(m.get()->*c.flag, 1);
    }
    int32_t set = 0;
    for (int32_t SETUP_STATUS::*f : kFlags) set += m.get()->*f;
    EXPECT_EQ(set, c.count);
    EXPECT_EQ(m->parser, nullptr);
    // The readers after it answer the parser's failure.
    EXPECT_EQ(load_zoz_config(m.get()), c.remove != nullptr && std::string(c.remove) == "SSGSI.CFG"
                                            ? 0
                                            : CFG_RC_BAD_WORKAREA);
  }
}

TEST(ChangeTracking, DialogicInfNewerThanTshard) {
  for (const char* dir : {"cfg", "cfg/"}) {
    for (const bool newer : {false, true}) {
      SCOPED_TRACE(std::string(dir) + (newer ? " newer" : " older"));
      Dir d;
      every_file("NODE1");
      fs::create_directory("cfg");
      put("cfg/DIALOGIC.INF", "x");
      set_mtime("TSHARD.CFG", 1000000);
      set_mtime("cfg/DIALOGIC.INF", newer ? 2000000 : 500000);
      ::setenv("DLCFGPATH", (d.path() / dir).c_str(), 1);
      Model m;
      prepare(m);
      EXPECT_EQ(detect_changes(m.get()), newer ? 1 : 0);
      EXPECT_EQ(m->hardware_changed, newer ? 1 : 0);
      ::unsetenv("DLCFGPATH");
    }
  }
}

TEST(ChangeTracking, HostAccessOffLeavesItsFilesAlone) {
  Dir d;
  every_file("NODE1");
  fs::remove("HOSTIO.CFG");
  fs::remove("ALARMLIB.CFG");
  Model m;
  prepare(m);
  m->feature[0] = 0;
  EXPECT_EQ(detect_changes(m.get()), 0);
  put("ALARMLIB.CFG", "TYPE=ALERTS CONNECT=HX;\n");
  write_all_files(m.get());
  EXPECT_TRUE(present("ALARMLIB.CFG"));
  EXPECT_FALSE(present("HOSTIO.CFG"));
}

// A writer that fails leaves its old file; the others are written and the
// failure stays reported.
TEST(ChangeTracking, ARegenerationThatFailsLeavesTheOldFile) {
  Dir d;
  every_file("NODE1");
  fs::create_directory("SSGSI.CFG.new");
  Model m;
  prepare(m);
  ASSERT_EQ(store_var_list(&m->global_vars, "inst_dir", "/opt/vs", 8, 7), 0);
  EXPECT_EQ(write_all_files(m.get()), 0);
  EXPECT_EQ(get("SSGSI.CFG"), "\n");
  EXPECT_EQ(m->error_level, 2);
  EXPECT_STREQ(m->error_text, "SSGSI.CFG");
  EXPECT_EQ(get("VSINIT.CMD"), "C:\ncd/opt/vs\nexit\n");
  EXPECT_NE(get("VSGBL.CFG").find("inst_dir"), std::string::npos);
  // Without "inst_dir" the co-processor card file is not written either.
  Model none;
  none->quillex_changed = 1;
  EXPECT_EQ(write_quillex_config(none.get()), INST_RC_WRITE_OPEN);
  EXPECT_STREQ(none->error_text, "inst_dir");
  EXPECT_FALSE(present("HOSTIO.NET"));
}

TEST(ChangeTracking, ResetKeepsTheLowestBit) {
  Model m;
  m->ssgsi_changed = 3;
  m->vskq_changed = 2;
  m->new_hardware = 1;
  ASSERT_EQ(reset_change_state(m.get(), 1), 0);
  EXPECT_EQ(m->ssgsi_changed, 1);
  EXPECT_EQ(m->vskq_changed, 0);
  EXPECT_EQ(m->new_hardware, 1);
  ASSERT_EQ(reset_change_state(m.get(), 0), 0);
  EXPECT_EQ(m->ssgsi_changed + m->new_hardware, 0);
  EXPECT_EQ(reset_change_state(nullptr, 0), INST_RC_NO_STATUS);
}

TEST(ChangeTracking, RenamingTheNode) {
  Model m;
  std::snprintf(m->node_name, sizeof m->node_name, "OLD");
  ASSERT_EQ(store_var_list(&m->global_vars, "zoz_name", "OLD", 8, 3), 0);
  ASSERT_EQ(store_node_list(m.get(), &m->node_list, "OLD", "", "Mine", 1, 0, 1), 0);
  ASSERT_EQ(store_node_list(m.get(), &m->node_list, "NEW", "", "Other", 1, 0, 1), 0);
  m->node_list->next->remote = 1;
  ASSERT_EQ(propagate_node_name(m.get(), m->node_name, "NEW"), 0);
  EXPECT_STREQ(m->node_name, "NEW");
  ASSERT_NE(m->node_list, nullptr);
  EXPECT_EQ(m->node_list->next, nullptr);
  EXPECT_STREQ(m->node_list->name, "NEW");
  EXPECT_STREQ(m->node_list->description, "Mine");
  EXPECT_EQ(m->node_list->managed, 0);
  EXPECT_EQ(value_of(m->global_vars, "zoz_name"), "NEW");
  EXPECT_EQ(m->ndl_changed + m->vsgbl_changed, 2);
  ASSERT_EQ(propagate_node_desc(m.get(), "Renamed"), 0);
  EXPECT_STREQ(m->node_list->description, "Renamed");
  EXPECT_EQ(propagate_node_desc(m.get(), "Bad\"one"), INST_RC_BAD_TEXT);
  EXPECT_EQ(propagate_node_name(m.get(), "NEW", "TWO WORDS"), INST_RC_BAD_TEXT);
}

TEST(ChangeTracking, Vsinit) {
  struct Case {
    const char* inst_dir;  // null: missing
    void (*setup)(Model&);
    int32_t rc;
    const char* text;
  } cases[] = {
      {"D:\\VS\\BIN", [](Model& m) { m->run_appls = 1; }, 0, "D:\ncd\\VS\\BIN\nrungsi\nexit\n"},
      {"/opt/vs", [](Model& m) { m->run_mx3270 = 1; }, 0, "C:\ncd/opt/vs\nexit\n:quit\n"},
      {nullptr, [](Model&) {}, INST_RC_WRITE_OPEN, nullptr},
      {"D", [](Model&) {}, INST_RC_WRITE_OPEN, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inst_dir != nullptr ? c.inst_dir : "missing");
    Dir d;
    put("VSINIT.CMD", "old\n");
    Model m;
    if (c.inst_dir != nullptr) {
      ASSERT_EQ(store_var_list(&m->global_vars, "inst_dir", c.inst_dir, 8,
                               static_cast<int32_t>(std::string(c.inst_dir).size())),
                0);
    }
    c.setup(m);
    EXPECT_EQ(write_vsinit(m.get()), c.rc);
    if (c.text != nullptr) {
      EXPECT_EQ(get("VSINIT.CMD"), c.text);
      EXPECT_EQ(get("VSINIT.BAK"), "old\n");
    } else {
      EXPECT_EQ(get("VSINIT.CMD"), "old\n");
      EXPECT_STREQ(m->error_text, "inst_dir");
    }
  }
}

}  // namespace
