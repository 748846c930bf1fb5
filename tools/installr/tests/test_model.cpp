// The model record: its creation, the command line, the global variables
// and the common values, and the log settings.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "insttest.h"
#include "vsbase/oscall.h"

using namespace insttest;

namespace {

TEST(Model, CreatedWithTheDefaults) {
  Model m;
  ASSERT_NE(m.get(), nullptr);
  EXPECT_NE(m->parser, nullptr);
  EXPECT_EQ(m->boot_drive, 3);
  EXPECT_EQ(m->tr_adapter, 255);
  EXPECT_EQ(m->msg_num_opt, 256);
  EXPECT_STREQ(m->exec_program, "voxrunr.exe");
  EXPECT_EQ(m->exec_log_size, 102400);
  EXPECT_STREQ(m->emul_restart_delay[EMUL_LU3270], "00:00:30");
  EXPECT_EQ(m->emul_log_size[EMUL_ASCII], 102400);
  EXPECT_EQ(m->ascii_cp_lu3270, 1252);
  EXPECT_STREQ(m->lua_prefix, "E32LU");
  EXPECT_STREQ(m->quillex_polladdr, "C1");
  EXPECT_STREQ(m->mailbox_file, "MAILBOX.MBX");
  EXPECT_STREQ(m->language, "US");
  EXPECT_STREQ(m->language_letter, "E");
  EXPECT_EQ(m->kq_restarts, -1);
  EXPECT_EQ(m->node_list, nullptr);
}

struct CmdCase {
  std::vector<std::string> args;  // after the program name
  int32_t rc;
  int32_t level;
  std::string error_text;
  std::string cmd_file;
  int32_t add_server_mode;
};

TEST(Model, CommandLine) {
  const std::string long_name(300, 'f');
  const CmdCase cases[] = {
      {{}, 0, 0, "", "", 0},
      {{"-s"}, INST_RC_NO_FILE, 2, "", "", 0},
      {{"-t"}, INST_RC_NO_FILE, 2, "", "", 0},
      {{"-f", "X", "-s"}, 0, 0, "", "X", 0},
      {{"-s", "-fX"}, 0, 0, "", "X", 0},
      {{"-f"}, INST_RC_NO_FILE, 2, "", "", 0},
      {{"x", "-s"}, INST_RC_BAD_ARG, 1, "x", "", 0},
      {{"-z", "-f"}, INST_RC_BAD_ARG, 1, "-z", "", 0},
      {{"-sc", "-fY"}, 0, 0, "", "Y", 1},
      {{"-SC", "-fY"}, 0, 0, "", "Y", 1},
      {{"-s", "-fY"}, 0, 0, "", "Y", 0},
      {{"-f" + long_name}, 0, 0, "", long_name.substr(0, INST_ERROR_TEXT - 1), 0},
  };
  for (const CmdCase& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
    Model m;
    std::vector<std::string> owned{"setup"};
    owned.insert(owned.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : owned) argv.push_back(a.data());
    EXPECT_EQ(process_command_line(static_cast<int32_t>(argv.size()), argv.data(), m.get()), c.rc);
    EXPECT_EQ(m->error_level, c.level);
    EXPECT_EQ(std::string(m->error_text), c.error_text);
    EXPECT_EQ(std::string(m->cmd_file), c.cmd_file);
    EXPECT_EQ(m->add_server_mode, c.add_server_mode);
  }
}

TEST(Model, CommandLineModesAndNoRecord) {
  Model m;
  char prog[] = "setup", h[] = "-?", H[] = "-H", a[] = "-a", b[] = "-B";
  char* argv[] = {prog, h, H, a, b};
  EXPECT_EQ(process_command_line(5, argv, m.get()), 0);
  EXPECT_EQ(m->help_requested, 1);
  EXPECT_EQ(m->auto_mode, 1);
  EXPECT_EQ(m->beans_mode, 1);
  EXPECT_EQ(process_command_line(5, argv, nullptr), INST_RC_NO_STATUS);
  EXPECT_STREQ(get_error_buf(), "process_command_line");
  EXPECT_EQ(load_global_parms(nullptr), INST_RC_NO_STATUS);
  EXPECT_STREQ(get_error_buf(), "load_global_parms");
}

TEST(Model, EveryFunctionOfTheRecordRefusesNone) {
  const struct {
    const char* name;
    int32_t (*call)();
  } calls[] = {
      {"load_global_parms", [] { return load_global_parms(nullptr); }},
      {"merge_sample_vars", [] { return merge_sample_vars(nullptr, nullptr, nullptr); }},
      {"get_common_values", [] { return get_common_values(nullptr); }},
      {"read_dist_config", [] { return read_dist_config(nullptr); }},
      {"read_old_dist_config", [] { return read_old_dist_config("X", nullptr); }},
      {"read_new_dist_config", [] { return read_new_dist_config("X", nullptr); }},
      {"write_dist_config", [] { return write_dist_config(nullptr); }},
      {"load_node_names", [] { return load_node_names(nullptr); }},
      {"load_new_nodelist_file", [] { return load_new_nodelist_file(nullptr, "X"); }},
      {"load_old_nodelist_file", [] { return load_old_nodelist_file(nullptr, nullptr, "X", "N"); }},
      {"store_node_list", [] { return store_node_list(nullptr, nullptr, "N", "", "", 1, 0, 0); }},
      {"write_nodelist", [] { return write_nodelist(nullptr); }},
      {"load_tmsdef_vars", [] { return load_tmsdef_vars(nullptr); }},
      {"write_tmsdef_config", [] { return write_tmsdef_config(nullptr); }},
      {"load_sessmon_config", [] { return load_sessmon_config(nullptr); }},
      {"store_run_appl", [] { return store_run_appl(nullptr, nullptr, "", "N", "S", 0, 2, 0); }},
      {"store_preload_appl", [] { return store_preload_appl(nullptr, nullptr, "", "A", 0, 0); }},
      {"load_appmgr_list", [] { return load_appmgr_list(nullptr); }},
      {"write_sessmon_config", [] { return write_sessmon_config(nullptr); }},
  };
  Dir d;
  for (const auto& c : calls) {
    EXPECT_EQ(c.call(), INST_RC_NO_STATUS) << c.name;
    EXPECT_STREQ(get_error_buf(), c.name);
  }
  EXPECT_TRUE(std::filesystem::is_empty(d.path()));  // nothing written
}

const char* kGlobals =
    "zoz_name         \"node1\"\n"
    "feature1         \"no\"\n"
    "current_version  \"2.0\"\n";
const char* kSample =
    "zoz_name         \"SAMPLE\"\n"
    "vsi_runtime      \"Yes\"\n"
    "current_version  \"3.1.0-long-version-text\"\n"
    "inst_line        \"8\"\n";

TEST(Model, GlobalsMergedWithTheSample) {
  Dir d;
  put("VSGBL.CFG", kGlobals);
  put("T_SYSTEM.SPL", kSample);
  Model m;
  EXPECT_EQ(load_global_parms(m.get()), 0);
  EXPECT_NE(m->sample_vars, m->global_vars);
  EXPECT_EQ(value_of(m->global_vars, "feature1"), "no");
  EXPECT_EQ(value_of(m->global_vars, "feature2"), "NO");
  EXPECT_EQ(value_of(m->global_vars, "feature3"), "YES");
  EXPECT_EQ(value_of(m->global_vars, "feature7"), "YES");
  EXPECT_EQ(value_of(m->global_vars, "current_version"), "3.1.0-long-version-text");
  EXPECT_EQ(value_of(m->global_vars, "inst_line"), "8");
  EXPECT_EQ(value_of(m->global_vars, "zoz_name"), "node1");
  EXPECT_STREQ(m->node_name, "node1");
  EXPECT_EQ(m->runtime, 1);
  // Loading again replaces both lists.
  EXPECT_EQ(load_global_parms(m.get()), 0);
  EXPECT_EQ(s_sizeof_dbl_list(Model::as_list(m->sample_vars)), 4);
  EXPECT_EQ(s_sizeof_dbl_list(Model::as_list(m->global_vars)), 11);
}

TEST(Model, GlobalsFromOneFileOrNone) {
  {
    Dir d;
    put("T_SYSTEM.SPL", kSample);
    Model m;
    EXPECT_EQ(load_global_parms(m.get()), 0);
    EXPECT_EQ(m->sample_vars, m->global_vars);
    EXPECT_EQ(get_var_value(m->global_vars, "feature2"), nullptr);
    EXPECT_STREQ(m->node_name, "SAMPLE");
    EXPECT_EQ(m->runtime, 1);
  }
  {
    Dir d;
    Model m;
    EXPECT_EQ(load_global_parms(m.get()), INST_RC_NO_GLOBALS);
    EXPECT_EQ(m->error_level, 2);
    EXPECT_STREQ(m->error_text, "VSGBL.CFG");
    EXPECT_STREQ(m->error_text2, "T_SYSTEM.SPL");
    EXPECT_EQ(m->global_vars, nullptr);
  }
  {
    Dir d;
    put("VSGBL.CFG", "zoz_name \"n\"\nbroken\n");
    put("T_SYSTEM.SPL", kSample);
    Model m;
    EXPECT_EQ(load_global_parms(m.get()), INST_RC_VAR_NO_LEAD);
    EXPECT_EQ(vars(m->global_vars), "zoz_name=n");
    EXPECT_EQ(m->sample_vars, nullptr);
  }
}

struct CommonCase {
  const char* label;
  std::string globals;
  std::string language, letter, node;
  int32_t inst_line, tr_adapter;
};

TEST(Model, CommonValues) {
  const CommonCase cases[] = {
      {"two-letter code", "screen_lang \"GE\"\nzoz_name \"abc\"\n", "GE", "G", "ABC", 4, 255},
      {"one-letter code", "screen_lang \"G\"\ninst_line \"12\"\ntr_adapter \"1\"\n", "GE", "G",
       "GSSSN01", 12, 1},
      {"nothing set", "x \"1\"\n", "US", "E", "GSSSN01", 4, 255},
  };
  for (const CommonCase& c : cases) {
    SCOPED_TRACE(c.label);
    Dir d;
    put("T_SYSTEM.SPL", c.globals);
    Model m;
    ASSERT_EQ(load_global_parms(m.get()), 0);
    m->feature[4] = 1;
    EXPECT_EQ(get_common_values(m.get()), 0);
    EXPECT_EQ(m->language, c.language);
    EXPECT_EQ(m->language_letter, c.letter);
    EXPECT_EQ(m->node_name, c.node);
    EXPECT_EQ(m->inst_line, c.inst_line);
    EXPECT_EQ(m->tr_adapter, c.tr_adapter);
    EXPECT_EQ(m->feature[4], 1);  // a missing feature leaves its field
  }
}

TEST(Model, CommonValuesAppendEachGroupSuffixOnce) {
  Dir d;
  put("T_SYSTEM.SPL",
      "feature1 \"yes\"\nfeature2 \"No\"\nlua_prefix \"PFX\"\nzoz_name \"longnodename\"\n");
  Model m;
  ASSERT_EQ(load_global_parms(m.get()), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get_common_values(m.get()), 0);
  EXPECT_STREQ(m->emul_group[EMUL_EH3270], "E32EH");
  EXPECT_STREQ(m->emul_group[EMUL_MX3270], "E32MX");
  EXPECT_STREQ(m->emul_group[EMUL_EH5250], "E52EH");
  EXPECT_STREQ(m->emul_group[EMUL_ASCII], "EASCI");
  EXPECT_STREQ(m->emul_group[EMUL_LU3270], "E32LU");
  EXPECT_EQ(m->feature[0], 1);
  EXPECT_EQ(m->feature[1], 0);
  EXPECT_STREQ(m->lua_prefix, "PFX");
  // A node name longer than the model keeps is cut with a warning.
  EXPECT_STREQ(m->node_name, "LONGNODE");
  EXPECT_EQ(m->error_level, INST_LEVEL_WARNING);
}

// ---- log settings ----

TEST(LogSettings, SizeCheck) {
  struct {
    int32_t minimum, maximum, size, want;
  } const cases[] = {{10, 1000, 2048, 2},       {10, 1000, 2049, 3},  {10, 1000, 100, 10},
                     {10, 1000, 1024001, 1000}, {10, 3, 4000, 3},     {0, 5, 0, 0},
                     {1, 1000, 1024000, 1000},  {10, 1000, 1023, 10}, {10, 1000, 1024, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(validate_log_size(c.minimum, c.maximum, c.size), c.want)
        << c.minimum << " " << c.maximum << " " << c.size;
}

TEST(LogSettings, DefaultsWhenMissingAndTheFileWhenThere) {
  {
    Dir d;
    put("T_SYSTEM.SPL", "zoz_name \"nd\"\nmsg_log_name \"MINE.LOG\"\n");
    Model m;
    ASSERT_EQ(load_global_parms(m.get()), 0);
    ASSERT_EQ(get_common_values(m.get()), 0);
    m->msg_num_opt = 0;
    EXPECT_EQ(load_tmsdef_vars(m.get()), 0);
    EXPECT_EQ(value_of(m->global_vars, "stats_log_name"), "ND.NST");
    EXPECT_EQ(value_of(m->global_vars, "audit_log_size"), "768000");
    EXPECT_EQ(value_of(m->global_vars, "msg_log_name"), "MINE.LOG");  // the first wins
    EXPECT_EQ(m->msg_num_opt, 256);
  }
  {
    Dir d;
    put("T_SYSTEM.SPL", "zoz_name \"nd\"\n");
    put("TMSDEF.CFG", "msg_num_opt \"0\"\n");
    Model m;
    ASSERT_EQ(load_global_parms(m.get()), 0);
    EXPECT_EQ(load_tmsdef_vars(m.get()), 0);
    EXPECT_EQ(m->msg_num_opt, 0);
    EXPECT_EQ(get_var_value(m->global_vars, "stats_log_name"), nullptr);
  }
  {
    Dir d;
    put("T_SYSTEM.SPL", "zoz_name \"nd\"\n");
    put("TMSDEF.CFG", "a \"1\"\nbad\n");
    Model m;
    ASSERT_EQ(load_global_parms(m.get()), 0);
    EXPECT_EQ(load_tmsdef_vars(m.get()), INST_RC_VAR_NO_LEAD);
    EXPECT_EQ(value_of(m->global_vars, "a"), "1");
  }
}

TEST(LogSettings, WriterFlags) {
  const std::string old = "stats_log_name   \"OLD.NST\"\n";
  struct {
    const char* label;
    bool file_there;
    int32_t SETUP_STATUS::*flag;  // null: none set
    bool rewritten;
  } const cases[] = {{"no flag, file there", true, nullptr, false},
                     {"log_changed", true, &SETUP_STATUS::log_changed, true},
                     {"appc_changed", true, &SETUP_STATUS::appc_changed, true},
                     {"no file", false, nullptr, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Dir d;
    put("T_SYSTEM.SPL",
        "zoz_name \"nd\"\nstats_log_name \"NEW.NST\"\nabcdefghijklmnop \"x\"\nlua_prefix \"LU\"\n");
    if (c.file_there) put("TMSDEF.CFG", old);
    Model m;
    ASSERT_EQ(load_global_parms(m.get()), 0);
    if (c.flag != nullptr) m.get()->*c.flag = 1;
    EXPECT_EQ(write_tmsdef_config(m.get()), 0);
    EXPECT_EQ(present("TMSDEF.BAK"), c.file_there);
    if (c.file_there) {
      EXPECT_EQ(get("TMSDEF.BAK"), old);
    }
    EXPECT_EQ(m->tmsdef_changed, c.rewritten ? 1 : 0);
    EXPECT_EQ(get("TMSDEF.CFG"), c.rewritten ? "stats_log_name   \"NEW.NST\"\n"
                                               "lua_prefix       \"LU\"\n"
                                             : old);
  }
}

TEST(LogSettings, AFailedWriteLeavesTheOldFile) {
  Dir d;
  put("T_SYSTEM.SPL", "zoz_name \"nd\"\nmsg_num_opt \"1\"\n");
  put("TMSDEF.CFG", "old \"1\"\n");
  Model m;
  ASSERT_EQ(load_global_parms(m.get()), 0);
  m->log_changed = 1;
  // The backup copy passes; the new file cannot be synced.
  ASSERT_EQ(vs_syscall_fail("fsync", ENOSPC, 1, -1), 0);
  const int32_t rc = write_tmsdef_config(m.get());
  vs_syscall_restore();
  EXPECT_EQ(rc, INST_RC_WRITE_OPEN);
  EXPECT_EQ(m->error_level, 2);
  EXPECT_STREQ(m->error_text, "TMSDEF.CFG");
  EXPECT_EQ(get("TMSDEF.CFG"), "old \"1\"\n");
  EXPECT_EQ(get("TMSDEF.BAK"), "old \"1\"\n");
  EXPECT_EQ(std::filesystem::exists("TMSDEF.CFG.new"), false);
}

}  // namespace
