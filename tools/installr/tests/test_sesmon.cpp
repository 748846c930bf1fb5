// The session monitor configuration SESMON.CFG and the application
// manager list.
#include <string>

#include "insttest.h"

using namespace insttest;

namespace {

void load_node(Model& m, bool runtime = false) {
  put("T_SYSTEM.SPL", std::string("zoz_name \"node1\"\n") + (runtime ? "vsi_runtime \"y\"\n" : ""));
  ASSERT_EQ(load_global_parms(m.get()), 0);
  ASSERT_EQ(get_common_values(m.get()), 0);
}

std::string exec_sessions(const EXEC_ENTRY* e) {
  std::string out;
  for (; e != nullptr; e = e->next)
    out += std::string(out.empty() ? "" : "|") + e->name + "," + e->startup_file + "," +
           e->program + "," + std::to_string(e->restarts) + "," + std::to_string(e->lan_sessions) +
           "," + std::to_string(e->appmgr_index);
  return out;
}

std::string preloads(const PRELOAD_ENTRY* e) {
  std::string out;
  for (; e != nullptr; e = e->next)
    out += std::string(out.empty() ? "" : "|") + e->appl + "," + e->server + "," +
           std::to_string(e->remote) + "," + std::to_string(e->program_type);
  return out;
}

const char* kDefaultFile =
    "TYPE=EXECUTOR_PROGRAM PATH=voxrunr.exe;\n"
    "TYPE=LOG_FILE_SIZE MAXSIZE=102400;\n"
    "TYPE=EXECUTOR_START\n"
    "  NAME=DEMOAPP STARTUP_FILE=DEMOAPPL.CTL;\n";

TEST(SessionMonitor, MissingFileGivesTheDefaultSession) {
  for (const int32_t beans : {0, 1}) {
    SCOPED_TRACE(beans);
    Dir d;
    Model m;
    load_node(m);
    m->beans_mode = beans;
    EXPECT_EQ(load_sessmon_config(m.get()), 0);
    EXPECT_EQ(exec_sessions(m->exec_list), beans != 0 ? "" : "DEMOAPP,DEMOAPPL.CTL,,0,2,0");
    // The default model written is the example file.
    EXPECT_EQ(write_sessmon_config(m.get()), 0);
    EXPECT_EQ(m->sesmon_changed, 1);
    EXPECT_FALSE(present("SESMON.BAK"));
    if (beans == 0) {
      EXPECT_EQ(get("SESMON.CFG"), kDefaultFile);
    }
  }
}

struct ReadCase {
  const char* label;
  std::string file;
  int32_t rc, level;
  std::string sessions, preloads;
};

TEST(SessionMonitor, Reader) {
  const ReadCase cases[] = {
      {"empty file", "", INST_RC_NO_STMT, 1, "", ""},
      {"comments only", "* nothing here\n", INST_RC_NO_STMT, 1, "", ""},
      {"lan sessions kept within 2 and 6",
       "TYPE=EXECUTOR_START NAME=A STARTUP_FILE=A.CTL TR_SESSIONS=1;\n"
       "TYPE=EXECUTOR_START NAME=B STARTUP_FILE=B.CTL TR_SESSIONS=9 RESTARTS=-1;\n"
       "TYPE=UNKNOWN X=1;\n",
       0, 0, "A,A.CTL,,0,2,0|B,B.CTL,,-1,6,0", ""},
      {"paths cut to the file name",
       "TYPE=EXECUTOR_START PROGRAM=D:\\BIN\\RX-RUN.EXE NAME=LONGNAME1 "
       "STARTUP_FILE=C:\\X\\Y.CTL;\n",
       0, 1, "LONGNAME,Y.CTL,RX-RUN.EXE,0,2,0", ""},
      {"a startup file longer than the model keeps",
       "TYPE=EXECUTOR_START NAME=A STARTUP_FILE=ABCDEFGHIJKLMNOPQRST;\n", 0, 1,
       "A,ABCDEFGHIJKLMNO,,0,2,0", ""},
      {"preloads, local and remote",
       "TYPE=PRELOAD SERVER=NODE1 APPL=LOCAL1;\n"
       "TYPE=PRELOAD SERVER=far PROGRAM_TYPE=rx-run_program APPL=REM;\n"
       "TYPE=PRELOAD APPL=PLAIN PROGRAM_TYPE=OTHER;\n",
       0, 1, "", "LOCAL,NODE1,0,0|REM,far,1,1|PLAIN,,0,0"},
      {"a session without its name",
       "TYPE=EXECUTOR_START NAME=A STARTUP_FILE=A.CTL;\nTYPE=EXECUTOR_START STARTUP_FILE=B.CTL;\n",
       CFG_RC_NO_KEYWORD, 2, "A,A.CTL,,0,2,0", ""},
      {"a bad number of restarts", "TYPE=EXECUTOR_START NAME=A STARTUP_FILE=A.CTL RESTARTS=x;\n",
       CFG_RC_NOT_NUMERIC, 2, "", ""},
      {"a preload without its application", "TYPE=PRELOAD SERVER=X;\n", CFG_RC_NO_KEYWORD, 2, "",
       ""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    Dir d;
    Model m;
    load_node(m);
    put("SESMON.CFG", c.file);
    EXPECT_EQ(load_sessmon_config(m.get()), c.rc);
    EXPECT_EQ(m->error_level, c.level);
    EXPECT_EQ(exec_sessions(m->exec_list), c.sessions);
    EXPECT_EQ(preloads(m->preload_list), c.preloads);
  }
}

TEST(SessionMonitor, RewrittenAsTheModelHoldsIt) {
  Dir d;
  Model m;
  load_node(m);
  const std::string old =
      "TYPE=EXECUTOR_PROGRAM PATH=C:\\VS\\voxrunr.exe;\nTYPE=LOG_FILE_SIZE MAXSIZE=500;\n"
      "TYPE=EXECUTOR_START NAME=A STARTUP_FILE=A.CTL RESTARTS=-1 TR_SESSIONS=4;\n"
      "TYPE=EXECUTOR_START PROGRAM=RX-RUN.EXE NAME=B STARTUP_FILE=B.CTL RESTARTS=3;\n"
      "TYPE=EXECUTOR_START PROGRAM=RX-RUN.EXE NAME=C STARTUP_FILE=C.CTL;\n"
      "TYPE=EXECUTOR_START RESTARTS=2 NAME=D STARTUP_FILE=D.CTL;\n"
      "TYPE=PRELOAD SERVER=Node1 PROGRAM_TYPE=VOICE_PROGRAM APPL=MENU;\n"
      "TYPE=PRELOAD SERVER=FAR APPL=REXX1 PROGRAM_TYPE=RX-RUN_PROGRAM;\n";
  put("SESMON.CFG", old);
  ASSERT_EQ(load_sessmon_config(m.get()), 0);
  EXPECT_EQ(m->exec_log_size, 500);
  EXPECT_STREQ(m->exec_program, "voxrunr.exe");
  EXPECT_EQ(m->sessmon_changed, 1);  // not an application manager's program
  EXPECT_EQ(write_sessmon_config(m.get()), 0);
  EXPECT_EQ(get("SESMON.BAK"), old);
  EXPECT_EQ(get("SESMON.CFG"),
            "TYPE=EXECUTOR_PROGRAM PATH=voxrunr.exe;\n"
            "TYPE=LOG_FILE_SIZE MAXSIZE=500;\n"
            "TYPE=EXECUTOR_START\n  NAME=A STARTUP_FILE=A.CTL;\n"
            "TYPE=EXECUTOR_START\n  PROGRAM=RX-RUN.EXE RESTARTS=3\n  NAME=B STARTUP_FILE=B.CTL;\n"
            "TYPE=EXECUTOR_START\n  PROGRAM=RX-RUN.EXE\n  NAME=C STARTUP_FILE=C.CTL;\n"
            "TYPE=EXECUTOR_START\n  RESTARTS=2\n  NAME=D STARTUP_FILE=D.CTL;\n"
            "TYPE=PRELOAD PROGRAM_TYPE=VOICE_PROGRAM APPL=MENU;\n"
            "TYPE=PRELOAD SERVER=FAR PROGRAM_TYPE=RX-RUN_PROGRAM APPL=REXX1;\n");
  // Nothing marked and the file there: only the backup.
  Model again;
  load_node(again);
  put("SESMON.BAK", "");
  EXPECT_EQ(write_sessmon_config(again.get()), 0);
  EXPECT_EQ(get("SESMON.BAK"), get("SESMON.CFG"));
  EXPECT_NE(get("SESMON.CFG").find("APPL=REXX1"), std::string::npos);
  // The first backup still holds the file the first write found.
  EXPECT_EQ(get("SESMON.ORG"), old);
}

TEST(SessionMonitor, ApplicationManagers) {
  {
    Dir d;
    Model m;
    load_node(m, false);
    EXPECT_EQ(load_appmgr_list(m.get()), 0);  // not a run-time installation
    EXPECT_EQ(m->appmgr_list, nullptr);
  }
  {
    Dir d;
    Model m;
    load_node(m, true);
    EXPECT_EQ(load_appmgr_list(m.get()), INST_RC_NO_APPMGR);
    EXPECT_STREQ(m->error_text, "vsamlist.cfg");
    put("VSAMLIST.CFG", "* none\n");
    EXPECT_EQ(load_appmgr_list(m.get()), INST_RC_NO_VALID);
    put("VSAMLIST.CFG",
        "APPMGR=\"State tables\" PROGRAM=voxrunr.exe;\nAPPMGR=REXX PROGRAM=C:\\BIN\\RX-RUN.EXE;\n");
    m->error_level = 0;
    EXPECT_EQ(load_appmgr_list(m.get()), 0);
    ASSERT_EQ(s_sizeof_dbl_list(Model::as_list(m->appmgr_list)), 2);
    EXPECT_STREQ(m->appmgr_list->name, "State tables");
    EXPECT_STREQ(m->appmgr_list->next->program, "RX-RUN.EXE");
    EXPECT_EQ(m->appmgr_list->next->index, 1);
    // Sessions take the index of their program's manager.
    put("SESMON.CFG",
        "TYPE=EXECUTOR_PROGRAM PATH=VOXRUNR.EXE;\n"
        "TYPE=EXECUTOR_START PROGRAM=rx-run.exe NAME=A STARTUP_FILE=A.CTL;\n"
        "TYPE=EXECUTOR_START NAME=B STARTUP_FILE=B.CTL;\n");
    EXPECT_EQ(load_sessmon_config(m.get()), 0);
    EXPECT_EQ(m->sessmon_changed, 0);
    EXPECT_EQ(exec_sessions(m->exec_list), "A,A.CTL,rx-run.exe,0,2,1|B,B.CTL,,0,2,0");
    put("VSAMLIST.CFG", "APPMGR=X;\n");
    EXPECT_EQ(load_appmgr_list(m.get()), CFG_RC_NO_KEYWORD);
    EXPECT_EQ(m->error_level, 2);
  }
}

TEST(SessionMonitor, NamesAndRefusedTexts) {
  Model m;
  ASSERT_EQ(store_run_appl(m.get(), &m->exec_list, "", "DEMOAPP", "D.CTL", 0, 2, 0), 0);
  ASSERT_EQ(store_preload_appl(m.get(), &m->preload_list, "", "MENU", 0, 1), 0);
  EXPECT_EQ(is_name_in_execlist("demoapp", m->exec_list, nullptr), 1);
  EXPECT_EQ(is_name_in_execlist("demoapp", m->exec_list, "DEMOAPP"), 0);
  EXPECT_EQ(is_name_in_execlist("other", m->exec_list, nullptr), 0);
  EXPECT_EQ(is_name_in_execlist(nullptr, m->exec_list, nullptr), 0);
  EXPECT_EQ(is_name_in_preloadlist("menu", m->preload_list, nullptr, 1), 1);
  EXPECT_EQ(is_name_in_preloadlist("menu", m->preload_list, nullptr, 0), 0);
  EXPECT_EQ(is_name_in_preloadlist("menu", m->preload_list, "Menu", 1), 0);
  for (const char* bad : {"A;TYPE=X", "A B", "A\"", "A\n", "A=B", "A:"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(store_run_appl(m.get(), &m->exec_list, "", bad, "D.CTL", 0, 2, 0), INST_RC_BAD_TEXT);
    EXPECT_EQ(store_run_appl(m.get(), &m->exec_list, bad, "N", "D.CTL", 0, 2, 0), INST_RC_BAD_TEXT);
    EXPECT_EQ(store_preload_appl(m.get(), &m->preload_list, bad, "P", 1, 0), INST_RC_BAD_TEXT);
  }
  EXPECT_EQ(s_sizeof_dbl_list(Model::as_list(m->exec_list)), 1);
  EXPECT_EQ(s_sizeof_dbl_list(Model::as_list(m->preload_list)), 1);
  EXPECT_EQ(load_sessmon_config(nullptr), INST_RC_NO_STATUS);
  EXPECT_STREQ(get_error_buf(), "load_sessmon_config");
}

}  // namespace
