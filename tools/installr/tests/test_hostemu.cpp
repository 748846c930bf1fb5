// The host emulator configuration in the model: HOSTIO.CFG read and
// written, the old one-file-per-emulator form converted, the session list
// exports and the restart-delay times.
#include <string>

#include "insttest.h"

using namespace insttest;

namespace {

// "shortname:id:group" of each session of a type.
std::string emul_sessions(const SETUP_STATUS* s, int32_t type) {
  std::string out;
  for (const EMUL_SESSION* e = s->emul_sessions[type - 1]; e != nullptr; e = e->next)
    out += (out.empty() ? "" : " ") + std::string(e->short_name) + ":" + e->session_id + ":" +
           e->group;
  return out;
}

std::string flags(const SETUP_STATUS* s) {
  return std::to_string(s->eh3270_changed) + std::to_string(s->eh5250_changed) +
         std::to_string(s->ms3270_changed) + std::to_string(s->ascii_changed) +
         std::to_string(s->lu3270_changed);
}

TEST(HostEmulators, TheOldFileIsRenamedConvertedAndWritten) {
  Dir d;
  put("VS3270HX.CFG",
      "TYPE=EMULATOR_PROGRAM PATH=C:\\VS\\MYEMUL.EXE EMULATOR_RESTART_DELAY=00:01:00;\n"
      "TYPE=EMULATOR_DEFAULTS NETNAME=NET1 KEY_RETRY=YES;\n"
      "TYPE=EMULATOR_START SESSION=A NAME=HOST1 NETNAME=G1;\n"
      "TYPE=EMULATOR_START SESSION=B NAME=E32EH002 NETNAME=G1 KEY_RETRY=NO;\n"
      "TYPE=LOG_FILE_SIZE MAXSIZE=2048;\n");
  Model m;
  ASSERT_EQ(load_comms_config(m.get()), 0);
  EXPECT_FALSE(present("VS3270HX.CFG"));
  EXPECT_TRUE(present("VS3270EH.CFG"));
  EXPECT_EQ(flags(m.get()), "11011");
  EXPECT_EQ(emul_sessions(m.get(), EMUL_TYPE_EH3270), "E32EH001:A:G1 E32EH002:B:G1");
  EXPECT_EQ(m->emul_sessions[0]->next->key_retry, 2);
  EXPECT_EQ(m->key_retry_eh3270, 1);
  EXPECT_EQ(m->emul_program_custom[0], 1);
  EXPECT_STREQ(m->emul_restart_delay[0], "00:01:00");
  EXPECT_EQ(m->emul_log_size[0], 2048);
  m->run_eh3270 = 1;
  std::snprintf(m->emul_group[0], sizeof m->emul_group[0], "G1");
  ASSERT_EQ(write_comms_config(m.get()), 0);
  EXPECT_EQ(get("HOSTIO.CFG"),
            "TYPE=EMULATOR_DEFAULTS\n"
            "  EMUL_TYPE=EHLLAPI_3270 GROUP=G1\n    MAXLOG=2048:\n"
            "  EMUL_TYPE=EHLLAPI_5250 GROUP=E52EH\n    MAXLOG=102400:\n"
            "  EMUL_TYPE=ASCII GROUP=EASCI\n    MAXLOG=102400:\n"
            "  EMUL_TYPE=LUA GROUP=E32LU\n    ASCII_CP=1252 EBCDIC_CP=37 MAXLOG=102400:\n"
            ";\n"
            "TYPE=EMULATOR_SESSION SESSION=A EMUL_TYPE=EHLLAPI_3270 NAME=E32EH001 GROUP=G1;\n"
            "TYPE=EMULATOR_SESSION SESSION=B EMUL_TYPE=EHLLAPI_3270 NAME=E32EH002 GROUP=G1;\n");
  // Read back: the generated names mark nothing for rewriting.
  Model again;
  ASSERT_EQ(load_comms_config(again.get()), 0);
  EXPECT_EQ(flags(again.get()), "00000");
  EXPECT_EQ(emul_sessions(again.get(), EMUL_TYPE_EH3270), "E32EH001:A:G1 E32EH002:B:G1");
  EXPECT_STREQ(again->emul_group[0], "G1");
}

TEST(HostEmulators, SessionsOfTheFile) {
  struct Case {
    const char* what;
    const char* file;
    int32_t rc;
    int32_t level;
    const char* flags;
    int32_t type;
    const char* sessions;
  } cases[] = {
      {"a NAME= other than the generated one",
       "TYPE=EMULATOR_SESSION SESSION=C EMUL_TYPE=EHLLAPI_3270 NAME=HOST1;\n", 0, 0, "10000",
       EMUL_TYPE_EH3270, "E32EH001:C:"},
      {"a MUX session kept", "TYPE=EMULATOR_SESSION SESSION=4 EMUL_TYPE=MUX_3270 CARD=2;\n", 0, 2,
       "00100", EMUL_TYPE_MX3270, "::"},
      {"ASCII without SESSION=", "TYPE=EMULATOR_SESSION EMUL_TYPE=ASCII NAME=EASCI001;\n", 0, 0,
       "00000", EMUL_TYPE_ASCII, "EASCI001:A:"},
      {"EHLLAPI without SESSION=", "TYPE=EMULATOR_SESSION EMUL_TYPE=EHLLAPI_5250 NAME=E52EH001;\n",
       0, 2, "00000", EMUL_TYPE_EH5250, "E52EH001::"},
      {"a value cut after a missing SESSION= leaves the error",
       "TYPE=EMULATOR_SESSION EMUL_TYPE=EHLLAPI_5250 NAME=E52EH001 GROUP=ABCDEFGHIJKLMNOPQ;\n", 0,
       2, "00000", EMUL_TYPE_EH5250, "E52EH001::ABCDEFGHIJKLMNOP"},
      {"unknown type and statement",
       "TYPE=EMULATOR_SESSION EMUL_TYPE=TN3270 NAME=X;\nTYPE=OTHER A=B;\n", 0, 0, "00000",
       EMUL_TYPE_EH3270, ""},
      {"a GROUP= over 16 characters is reported",
       "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=E32LU001 GROUP=ABCDEFGHIJKLMNOPQ;\n", 0, 1,
       "00000", EMUL_TYPE_LU3270, "E32LU001::ABCDEFGHIJKLMNOP"},
      {"a session without NAME= is named all the same and the file rewritten",
       "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA GROUP=G1;\n"
       "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=E32LU002;\n",
       0, 2, "00001", EMUL_TYPE_LU3270, "E32LU001::G1 E32LU002::"},
      {"comments only", "* none\n", 4008, 1, "00000", EMUL_TYPE_EH3270, ""},
      {"defaults with restart delay and key retry",
       "TYPE=EMULATOR_DEFAULTS EMUL_TYPE=EHLLAPI_5250 GROUP=G5 KEY_RETRY=YES "
       "EMULATOR_RESTART_DELAY=1:00:; \n",
       0, 0, "11000", EMUL_TYPE_EH5250, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dir d;
    put("HOSTIO.CFG", c.file);
    Model m;
    EXPECT_EQ(load_comms_config(m.get()), c.rc);
    EXPECT_EQ(m->error_level, c.level);
    EXPECT_EQ(flags(m.get()), c.flags);
    EXPECT_EQ(emul_sessions(m.get(), c.type), c.sessions);
  }
}

TEST(HostEmulators, MuxSessionsAreNotWritten) {
  Dir d;
  put("HOSTIO.CFG",
      "TYPE=EMULATOR_DEFAULTS EMUL_TYPE=MUX_3270 GROUP=GM EBCDIC_CP=500:;\n"
      "TYPE=EMULATOR_SESSION SESSION=4 EMUL_TYPE=MUX_3270 NAME=M CARD=2;\n"
      "TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=E32LU001 ASCII_CP=437 EBCDIC_CP=500;\n");
  Model m;
  ASSERT_EQ(load_comms_config(m.get()), 0);
  ASSERT_NE(m->emul_sessions[EMUL_TYPE_MX3270 - 1], nullptr);
  EXPECT_EQ(m->emul_sessions[EMUL_TYPE_MX3270 - 1]->session_number, 4);
  EXPECT_EQ(m->ebcdic_cp_mx3270, 500);
  m->run_mx3270 = m->run_lu3270 = 1;
  ASSERT_EQ(write_comms_config(m.get()), 0);
  const std::string out = get("HOSTIO.CFG");
  EXPECT_EQ(out.find("MUX"), std::string::npos) << out;
  EXPECT_NE(out.find("TYPE=EMULATOR_SESSION EMUL_TYPE=LUA NAME=E32LU001\n  ASCII_CP=437 "
                     "EBCDIC_CP=500;\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(present("HOSTIO.BAK"));
}

TEST(HostEmulators, AdjustingTheSessions) {
  Model m;
  struct Step {
    int32_t type;
    int32_t total;
    int32_t rc;
    int32_t difference;
    const char* sessions;
  } steps[] = {
      {EMUL_TYPE_ASCII, 2, 0, 2, "EASCI001:A: EASCI002:B:"},
      {EMUL_TYPE_ASCII, 3, 0, 1, "EASCI001:A: EASCI002:B: EASCI003:C:"},
      {EMUL_TYPE_ASCII, 1, 0, -2, "EASCI001:A:"},
      {EMUL_TYPE_ASCII, 0, 0, -1, ""},
      {EMUL_TYPE_ASCII, 27, INST_RC_BAD_TEXT, 27, ""},
      {EMUL_TYPE_LU3270, 2, 0, 2, "E32LU001:: E32LU002::"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.type) + " to " + std::to_string(s.total));
    int32_t diff = 99;
    EXPECT_EQ(adjust_emulators(m.get(), s.total, s.type, &diff), s.rc);
    EXPECT_EQ(diff, s.difference);
    EXPECT_EQ(emul_sessions(m.get(), s.type), s.sessions);
  }
  // Ids from "Y" on: two fit, three would pass "Z".
  ASSERT_EQ(adjust_emulators(m.get(), 1, EMUL_TYPE_EH3270, nullptr), 0);
  ASSERT_EQ(update_short_names(m.get(), 24, EMUL_TYPE_EH3270), 0);
  EXPECT_EQ(adjust_emulators(m.get(), 2, EMUL_TYPE_EH3270, nullptr), 0);
  EXPECT_EQ(emul_sessions(m.get(), EMUL_TYPE_EH3270), "E32EH001:Y: E32EH002:Z:");
  EXPECT_EQ(adjust_emulators(m.get(), 3, EMUL_TYPE_EH3270, nullptr), INST_RC_BAD_TEXT);
  std::snprintf(m->lua_prefix, sizeof m->lua_prefix, "LUX");
  ASSERT_EQ(update_lu3270_names(m.get(), "LUX"), 0);
  EXPECT_EQ(emul_sessions(m.get(), EMUL_TYPE_LU3270), "LUX001:: LUX002::");
}

TEST(HostEmulators, SplitAndJoinTimes) {
  struct Case {
    const char* text;
    int32_t h, m, s;
  } cases[] = {{"30", 0, 0, 30}, {"130", 0, 0, 30}, {"2:05", 0, 2, 5}, {"1:02:03", 1, 2, 3}};
  for (const Case& c : cases) {
    int32_t h = -1, m = -1, s = -1;
    ASSERT_EQ(split_time(c.text, &h, &m, &s), 0);
    EXPECT_EQ(std::to_string(h) + ":" + std::to_string(m) + ":" + std::to_string(s),
              std::to_string(c.h) + ":" + std::to_string(c.m) + ":" + std::to_string(c.s))
        << c.text;
  }
  char out[12];
  join_time(out, 0, 0, 30);
  EXPECT_STREQ(out, "00:00:30");
  join_time(out, 1, 2, 3);
  EXPECT_STREQ(out, "01:02:03");
}

}  // namespace
