// The speech server in-process, through the node's plug-in binder, with
// real scripted support processes: requests through the slot and back,
// the server's refusals, process failures and restarts, hostile answers,
// the start and its configuration, and the stop.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kqplug.h"
#include "nmresp.h"
#include "shmnames.h"
#include "testenv.h"
#include "vsbase/names.h"
#include "vsbase/oscall.h"

namespace {

using kqplug::Answer;
using kqplug::lines;
using kqplug::Plug;
using kqplug::script;

std::string hex(const std::vector<uint8_t>& b) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// The names this test's namespace holds in /dev/shm.
int names_left() { return static_cast<int>(vstest::shm_names().size()); }

TEST(SpeechServer, RequestsGoThroughTheSlotAndAnswersComeBack) {
  Plug p;
  ASSERT_TRUE(p.loaded());
  ASSERT_TRUE(p.up(2));
  script("150 rc=0 len=6 byte=65\n151 rc=7 len=3 byte=66\n");
  // Initialize Session: the record arrives as sent, the session assigned.
  const auto rec = kqplug::init_session("APP1");
  Answer a = p.ask(1, kq::kInitSession, rec, 4);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.len, 4);
  EXPECT_EQ(lines(1, "rec").back(), "100 17 " + hex(rec));
  EXPECT_EQ(p.i32(1, kq::slot::status), kq::kAssigned);
  EXPECT_STREQ(reinterpret_cast<char*>(p.slot(1) + kq::slot::applic), "APP1");
  EXPECT_EQ(p.i32(1, kq::slot::footprint), 171);
  // The return code and the response come back as reply code and length.
  a = p.ask(1, 150, {1, 2, 3});
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.data, std::vector<uint8_t>(6, 65));
  a = p.ask(1, 151, {});
  EXPECT_EQ(a.rc, 7);
  EXPECT_EQ(a.data, std::vector<uint8_t>(3, 66));
  // A request of 16,384 bytes is carried whole.
  std::vector<uint8_t> big(kq::kMaxData, 0x5a);
  EXPECT_EQ(p.ask(1, 152, big).rc, 0);
  EXPECT_EQ(lines(1, "rec").back(), "152 16384 " + hex(big));
  EXPECT_EQ(p.i32(1, kq::slot::requestlength), 16384);
  // The unbind reaches the process as 113 and clears the user's fields.
  std::memcpy(p.slot(1) + kq::slot::engine, "ENGINE", 7);
  std::memcpy(p.slot(1) + kq::slot::tts_engine, "TTS", 4);
  kq::put_i32(p.slot(1), kq::slot::num_recoattached, 2);
  kq::put_i32(p.slot(1), kq::slot::num_ttsattached, 1);
  kq::put_i32(p.slot(1), kq::slot::num_third, 1);
  kq::put_i32(p.slot(1), kq::slot::num_reco, 9);
  a = p.ask(1, -2, {});
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(lines(1, "rec").back(), "113 0 ");
  EXPECT_EQ(p.i32(1, kq::slot::status), kq::kFree);
  for (uint32_t off : {kq::slot::applic, kq::slot::engine, kq::slot::tts_engine})
    EXPECT_EQ(p.slot(1)[off], 0) << off;
  for (uint32_t off : {kq::slot::num_recoattached, kq::slot::num_ttsattached, kq::slot::num_third})
    EXPECT_EQ(p.i32(1, off), 0) << off;
  EXPECT_EQ(p.i32(1, kq::slot::num_reco), 9);  // statistics stay
  EXPECT_EQ(p.i32(1, kq::slot::attaches), 1);
  // Session 0 saw nothing.
  EXPECT_TRUE(lines(0, "rec").empty());
}

TEST(SpeechServer, RefusalsTouchNoSlot) {
  Plug p;
  ASSERT_TRUE(p.up(2));
  struct Case {
    int index;
    int16_t function;
    int32_t length;
    const char* message;
  } cases[] = {
      {2, 150, 10, "Speech session 2 is beyond the 2 sessions"},
      {7, 150, 10, "Speech session 7 is beyond the 2 sessions"},
      {0, 150, 16385, "A speech request of 16385 bytes is longer than 16384"},
      {0, 0, 10, "bad server function 0"},
      {0, -5, 10, "bad server function -5"},
      {0, 1, 10, "invalid server function 1"},
      {0, 99, 10, "invalid server function 99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<uint8_t> data(static_cast<size_t>(c.length), 0x33);
    testing::internal::CaptureStdout();
    const Answer a = p.ask(c.index, c.function, data);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(a.rc, 2);
    EXPECT_EQ(a.len, 0);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(p.slot(0)[kq::slot::request], 0);  // nothing copied
  }
  EXPECT_TRUE(lines(0, "rec").empty());
  EXPECT_EQ(p.i32(0, kq::slot::footprint), 171);
}

TEST(SpeechServer, DeadAndSilentProcessesAreKilledAndRestarted) {
  Plug p;
  ASSERT_TRUE(p.up(1));
  script("150 die\n151 hang\n");
  const int32_t started = p.i32(0, kq::slot::restart_time);
  // Dies mid-request: 3, restarted, restarts + 1; the new one serves.
  testing::internal::CaptureStdout();
  EXPECT_EQ(p.ask(0, 150, {}).rc, 3);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("process has terminated during !!unknown!!"), std::string::npos) << out;
  EXPECT_NE(out.find("The speech process of session 0 was restarted"), std::string::npos);
  EXPECT_EQ(p.i32(0, kq::slot::restarts), 1);
  EXPECT_EQ(p.i32(0, kq::slot::status), kq::kFree);
  EXPECT_GE(p.i32(0, kq::slot::restart_time), started);
  ASSERT_TRUE(kqplug::started(0, 2));
  EXPECT_EQ(p.ask(0, 152, {}).rc, 0);
  EXPECT_EQ(lines(0, "start").size(), 2u);
  // No answer within the (scaled) 305 s: 3, and restarted again.
  testing::internal::CaptureStdout();
  EXPECT_EQ(p.ask(0, 151, {}).rc, 3);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("process did not respond from !!unknown!!"), std::string::npos) << out;
  EXPECT_EQ(p.i32(0, kq::slot::restarts), 2);
  // One that ignores its end event is killed at the next step.
  ASSERT_TRUE(kqplug::started(0, 3));
  script("deaf\n151 hang\n");
  EXPECT_EQ(p.ask(0, 152, {}).rc, 0);  // it has read "deaf" now
  EXPECT_EQ(p.ask(0, 151, {}).rc, 3);
  EXPECT_EQ(p.i32(0, kq::slot::restarts), 3);
  ASSERT_TRUE(kqplug::started(0, 4));
  EXPECT_EQ(p.ask(0, 152, {}).rc, 0);  // the fourth process has started
  EXPECT_EQ(lines(0, "start").size(), 4u);
  EXPECT_EQ(p.i32(0, kq::slot::procexist), 1);
}

TEST(SpeechServer, EleventhRestartIsRefusedAndThePathFails) {
  Plug p;
  ASSERT_TRUE(p.up(1));
  script("150 die\n");
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(p.ask(0, 150, {}).rc, 3);
    ASSERT_EQ(p.i32(0, kq::slot::restarts), i);
    ASSERT_TRUE(kqplug::started(0, static_cast<size_t>(i) + 1));
  }
  EXPECT_EQ(p.entry().state, PE_STATE_BUSY);
  testing::internal::CaptureStdout();
  EXPECT_EQ(p.ask(0, 150, {}).rc, 3);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("The speech process of session 0 is not restarted"), std::string::npos);
  EXPECT_EQ(p.i32(0, kq::slot::restarts), 10);
  EXPECT_EQ(p.i32(0, kq::slot::status), kq::kStopped);
  EXPECT_EQ(p.i32(0, kq::slot::procexist), 0);
  EXPECT_EQ(p.entry().state, PE_STATE_ENDED);
  EXPECT_EQ(p.entry().fail_code, 1);
  // A process known dead answers 3 at once.
  EXPECT_EQ(p.ask(0, 152, {}).rc, 3);
  EXPECT_EQ(lines(0, "start").size(), 11u);
}

TEST(SpeechServer, WhatAProcessWroteIsReadWithinItsRoom) {
  Plug p;
  ASSERT_TRUE(p.up(1));
  // Eight log messages: seven lines, 5306, 5301.
  script("150 log=8\n151 rawlen=40000 rawlog=9 byte=7 len=16384\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(p.ask(0, 150, {}).rc, 0);
  std::string out = testing::internal::GetCapturedStdout();
  size_t n = 0;
  for (size_t at = 0; (at = out.find("Function insert", at)) != std::string::npos; ++at) ++n;
  EXPECT_EQ(n, 7u) << out;
  EXPECT_NE(out.find("Function insert7, parameters b"), std::string::npos);
  EXPECT_EQ(out.find("insert8"), std::string::npos);
  EXPECT_NE(out.find("More log messages of the speech process were lost"), std::string::npos);
  EXPECT_NE(out.find("Log messages above: speech process of , request !!unknown!!"),
            std::string::npos);
  // A length of 40,000 and nine messages without NULs: cut to the slot's
  // area, the client's maximum and seven messages of 60 characters.
  testing::internal::CaptureStdout();
  Answer a = p.ask(0, 151, {});
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.len, 16384);
  EXPECT_EQ(a.data, std::vector<uint8_t>(16384, 7));
  n = 0;
  for (size_t at = 0; (at = out.find("Function zzz", at)) != std::string::npos; ++at) ++n;
  EXPECT_EQ(n, 7u) << out;
  EXPECT_NE(out.find("More log messages"), std::string::npos);
  a = p.ask(0, 151, {}, 100);
  EXPECT_EQ(a.len, 100);
}

TEST(SpeechServer, StartBuildsTheArgumentsAndNoticesProgramsThatCannotRun) {
  {
    Plug p;
    ASSERT_TRUE(p.up(2));
    // A request answered: each process has written its start line.
    ASSERT_EQ(p.ask(0, 152, {}).rc, 0);
    ASSERT_EQ(p.ask(1, 152, {}).rc, 0);
    EXPECT_EQ(lines(0, "start"), std::vector<std::string>{"start 000 N NNNN"});
    EXPECT_EQ(lines(1, "start"), std::vector<std::string>{"start 001 N NNNN"});
    EXPECT_EQ(p.i32(1, kq::slot::sessionnum), 1);
    EXPECT_EQ(p.i32(1, kq::slot::serverprocid), static_cast<int32_t>(getpid()));
    EXPECT_EQ(kq::get_u32(p.slot(1), kq::slot::endingreco_warn), 8000u);
    EXPECT_EQ(p.i32(1, kq::slot::procexist), 1);
    EXPECT_EQ(p.term(), 0);
    ::unlink("kq000.start");
  }
  Plug w("TYPE=PROCESS EXE=kqscript WINDOW;\nTYPE=DIAGNOSTIC RECORD;\n");
  w.flags()[0] = 1;
  w.flags()[1] = 1;
  w.flags()[3] = 1;
  ASSERT_EQ(w.init(1), 0);
  ASSERT_EQ(w.start(), 0);
  ASSERT_TRUE(kqplug::started(0, 1));
  ASSERT_EQ(w.ask(0, 152, {}).rc, 0);
  EXPECT_EQ(lines(0, "start"), std::vector<std::string>{"start 000 13 YNNY"});
}

TEST(SpeechServer, AProgramThatCannotStartLeavesTheSessionStopped) {
  Plug p("TYPE=PROCESS EXE=nosuchprog;\n");
  ASSERT_EQ(p.init(2), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(p.start(), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("KQ Process 0 not started"), std::string::npos) << out;
  void* mem = nullptr;
  ASSERT_EQ(cs_shmem_attach_plain(&mem, kq::kSlotMemory), CS_RC_OK);
  EXPECT_EQ(kq::get_i32(mem, kq::slot::status), kq::kStopped);
  EXPECT_EQ(kq::get_i32(mem, kq::slot::procexist), 0);
  cs_shmem_detach(mem);
}

TEST(SpeechServer, ConfigurationAndEnvironmentAtInit) {
  struct Case {
    const char* name;
    const char* cfg;    // null: no file
    const char* setup;  // "unreadable", "nohome", "nodefaults", "floors" or ""
    int32_t rc;
    const char* message;  // expected on the screen ("" none)
    const char* dump;     // expected in the dump ("" none)
  } cases[] = {
      {"missing file", nullptr, "", 0, "VSKQ.CFG does not exist - using defaults",
       "procexe=recohost"},
      {"unreadable", "TYPE=PROCESS EXE=kqscript;\n", "unreadable", -1, "access denied to VSKQ.CFG",
       ""},
      {"diagnostic only", "TYPE=DIAGNOSTIC LOGVRRES;\n", "", 0, "",
       "logvr=1, recordvcecl=0, recordvcesrv=0"},
      {"restarts not a number", "TYPE=PROCESS RESTARTS=abc;\n", "", -1,
       "getting RESTARTS= PROCESS value", ""},
      {"restarts below zero", "TYPE=PROCESS RESTARTS=-1;\n", "", -1,
       "getting RESTARTS= PROCESS value", ""},
      {"restarts 3", "TYPE=PROCESS EXE=kqscript RESTARTS=3 WINDOW;\n", "", 0, "",
       "procexe=kqscript"},
      {"exe of 64",
       "TYPE=PROCESS EXE=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;\n", "",
       -1, "EXE= value length", ""},
      {"exe of 63",
       "TYPE=PROCESS EXE=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;\n", "", 0,
       "", "procexe=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"},
      {"KQT_HOME unset", "TYPE=PROCESS EXE=kqscript;\n", "nohome", -1, "KQT_HOME is not set", ""},
      {"no kqtdefaults", "TYPE=PROCESS EXE=kqscript;\n", "nodefaults", -1,
       "KQT_HOME\\cfg\\kqtdefaults cannot be read: error 2", ""},
      {"floors", "TYPE=PROCESS EXE=kqscript;\n", "floors", 0,
       "Speech warning floor reco complete: 9100 ms",
       "perf floors - start=1234 complet=9100 results=2500"},
  };
  Plug p("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink("VSKQ.CFG");
    if (c.cfg != nullptr) vstest::write_file("VSKQ.CFG", c.cfg);
    kqplug::engine_home();
    const std::string setup = c.setup;
    if (setup == "unreadable") vs_syscall_fail("access", EACCES, 0, 1);
    if (setup == "nohome") ::unsetenv("KQT_HOME");
    if (setup == "nodefaults") ::unlink("kqt/cfg/kqtdefaults");
    if (setup == "floors") {
      ::setenv("KQWARN_SR_START", "1234", 1);
      ::setenv("KQWARN_SR_COMPLETE", "9100", 1);
      ::setenv("KQWARN_SR_RESULTS", "-5", 1);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(p.init(1), c.rc);
    const std::string out = testing::internal::GetCapturedStdout();
    vs_syscall_restore();
    for (const char* v : {"KQWARN_SR_START", "KQWARN_SR_COMPLETE", "KQWARN_SR_RESULTS"})
      ::unsetenv(v);
    if (*c.message != '\0') {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
    if (*c.dump != '\0') {
      FILE* f = std::fopen("dump.txt", "w");
      (*p).dump(f, 0);
      std::fclose(f);
      const std::string d = vstest::read_file("dump.txt");
      EXPECT_NE(d.find(c.dump), std::string::npos) << d;
    }
  }
}

TEST(SpeechServer, TermEndsEveryProcessAndLeavesNoName) {
  Plug p;
  ASSERT_TRUE(p.up(3));
  EXPECT_GT(names_left(), 0);
  EXPECT_EQ(p.term(), 0);
  EXPECT_EQ(names_left(), 0);
}

}  // namespace

namespace {

TEST(SpeechServer, ManageRefusesUnknownRequestsAndItems) {
  Plug p;
  ASSERT_TRUE(p.up(1));
  MANAGE_REQ req{};
  std::vector<uint8_t> resp(8192, 0);
  req.function = -4304;
  EXPECT_EQ((*p).Manage(&req, resp.data(), p.flags(), &p.entry()), 864);
  for (int32_t f : {-4305, -4306}) {
    req.function = f;
    req.item = 3;
    EXPECT_EQ((*p).Manage(&req, resp.data(), p.flags(), &p.entry()), 835);
  }
  // The summary's text and message as the channels change.
  struct Summary {
    int32_t status;
    const char* text;
    int32_t msg, health;
  } const summaries[] = {{kq::kFree, "None assigned", 3027, 100},
                         {0x200, "One or more assigned", 3027, 100},
                         {kq::kAssigned, "One or more assigned", 3027, 100},
                         {kq::kStopped, ">>> 1 STOPPED <<<", 3028, 0}};
  for (const Summary& c : summaries) {
    SCOPED_TRACE(c.text);
    kq::put_i32(p.slot(0), kq::slot::status, c.status);
    std::vector<uint8_t> area(NMR_RS_AREA, 0);
    req.function = -4307;
    ASSERT_EQ((*p).Manage(&req, area.data(), p.flags(), &p.entry()), 0);
    const NM_RESSUMMARY* rs = reinterpret_cast<const NM_RESSUMMARY*>(area.data());
    EXPECT_STREQ(rs->pszStatus, c.text);
    EXPECT_EQ(rs->lMsgNumber, c.msg);
    EXPECT_EQ(rs->lHealth, c.health);
  }
  // The descriptors: title, menu and columns.
  const char* title = nullptr;
  const LS_UI_COLUMN* menu = nullptr;
  const LS_UI_MENU* cols = nullptr;
  ASSERT_EQ((*p).InitUI("KQSERVER", &title, &menu, &cols, p.flags(), &p.entry()), 0);
  EXPECT_STREQ(title, "ZKD Server Channels");
  EXPECT_STREQ(menu[0].text, "L~og statistics");
  EXPECT_EQ(menu[1].flags, 4);
  EXPECT_EQ(menu[2].flags, 34);
  EXPECT_EQ(menu[2].value, 2);
  EXPECT_EQ(menu[3].flags, LS_UICOL_END);
  std::vector<std::string> names;
  for (int i = 0; cols[i].type != LS_UIMENU_END; ++i) names.push_back(cols[i].text);
  EXPECT_EQ(names, (std::vector<std::string>{"Channel", "Status", "Restarts", "Restart Time",
                                             "User", "Reco Attempts", "Success Reco", "Reco Time",
                                             "TTS Says", "Assigns"}));
}

}  // namespace

namespace {

// Requests on a requester thread while the node's main thread dumps the
// server and asks for its summary (under ThreadSanitizer too).
TEST(SpeechServer, DumpAndSummaryWhileRequestsRun) {
  Plug p;
  ASSERT_TRUE(p.up(2));
  std::atomic<bool> done{false};
  std::thread requester([&] {
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(p.ask(i % 2, 152, {1, 2, 3}).rc, 0);
      if (i % 10 == 9) {
        EXPECT_EQ(p.ask(i % 2, -2, {}).rc, 0);
      }
    }
    done.store(true);
  });
  FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  MANAGE_REQ req{};
  req.function = -4307;
  int rounds = 0;
  while (!done.load()) {
    (*p).dump(sink, LS_DUMP_SNAPSHOT);
    std::vector<uint8_t> area(NMR_RS_AREA, 0);
    EXPECT_EQ((*p).Manage(&req, area.data(), p.flags(), &p.entry()), 0);
    ++rounds;
  }
  requester.join();
  std::fclose(sink);
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(lines(0, "rec").size() + lines(1, "rec").size(), 44u);
}

}  // namespace
