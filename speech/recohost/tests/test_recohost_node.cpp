// The support process started by the real speech server of the sample
// node, on the engine stand-in, with a client through the speech client
// API: sessions, connections with a profile, configuration, the trace,
// the ends of the process and its restart.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "gslib.h"
#include "kqslot.h"
#include "samplenode.h"
#include "spapi.h"
#include "speechinstall.h"
#include "sysk_guard.h"
#include "testenv.h"
#include "utf16file.h"

namespace {

std::int16_t open_session(std::int16_t* h, const char* engine, const char* profile,
                          const char* applic) {
  return KQopen(h, engine, 0, profile, applic, -1, "SPCLIENT", "VSNODE", GSLIB_ADAPTER_LOCAL, 40, 1,
                64, nullptr, 0);
}

// The process id of the support process of session `index` of this test's
// node (one running in this test's directory; 0 when none).
pid_t support_process(int index) {
  char want[8];
  std::snprintf(want, sizeof want, "%03d", index);
  const std::string exe = vstest::bin("recohost");
  DIR* d = ::opendir("/proc");
  pid_t found = 0;
  while (dirent* e = ::readdir(d)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    char link[64], target[512] = {};
    std::snprintf(link, sizeof link, "/proc/%d/exe", pid);
    if (::readlink(link, target, sizeof target - 1) <= 0 || exe != target) continue;
    char cwd[512] = {};
    std::snprintf(link, sizeof link, "/proc/%d/cwd", pid);
    if (::readlink(link, cwd, sizeof cwd - 1) <= 0 || vstest::work_dir() != cwd) continue;
    const std::string cmd = vstest::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmd.find(std::string(want) + '\0') != std::string::npos) found = pid;
  }
  ::closedir(d);
  return found;
}

// Waits (bounded) until a file holds a text: the processes of a killed
// node write their dumps when they see it gone.
bool file_holds_within(const std::string& name, const std::string& text,
                       std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (utf16_file(name).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class RecoNode : public ::testing::Test {
 protected:
  void start() {
    node_ = std::make_unique<samplenode::Node>(
        [] {
          samplenode::speech_install(2, "recohost")();
          vstest::write_file("kqt/cfg/kqtcontrol", "log\n");
          vstest::write_file("greet.kqc",
                             "TYPE=CONTEXT NAME=greet FILE=greet.lst MINSPEECH_10MS=25;\n"
                             "TYPE=CONTEXT NAME=menu LANGUAGE_MODEL=1;\n");
        },
        std::vector<std::string>{"KQT_HOME=" + vstest::work_dir() + "/kqt",
                                 "VS_TEST_TIME_SCALE=20"});
    ASSERT_TRUE(node_->started()) << node_->output();
  }
  std::string calls() { return vstest::read_file("kqt/kqtcalls.log"); }
  std::unique_ptr<samplenode::Node> node_;
};

TEST_F(RecoNode, SessionsThroughTheClientApi) {
  start();
  std::int16_t h = -1, h2 = -1;
  ASSERT_EQ(open_session(&h, "eng1", "greet", "APPX"), 0);
  EXPECT_NE(calls().find("uniKqtTsmAsrStart ch=1 engine=eng1 newCall=1 objects=0"),
            std::string::npos)
      << calls();
  EXPECT_EQ(KQrecoConfig(h, -1, "COMPLETE_TIMEOUT=20", "POOL_PATH=pool APP_PATH=apps"), 0);
  EXPECT_NE(calls().find("kqtTsmAsrConfigure ch=1 param=14 text=pool\n"
                         "kqtTsmAsrConfigure ch=1 param=16 text=apps\n"),
            std::string::npos)
      << calls();
  EXPECT_NE(KQrecoConfig(h, -1, "", "POOL_PATH=../up"), 0);  // outside the engine's root
  std::int32_t nlu = 0;
  EXPECT_EQ(KQattachNLU(h, "nlu", "", 0, &nlu), 199);
  EXPECT_EQ(KQtrace(h, 1, 1, 0, "13"), 0);
  EXPECT_EQ(KQfreeReco(h, -1), 0);
  EXPECT_NE(calls().find("kqtTsmCloseChannel ch=1"), std::string::npos);
  // A second session keeps its connection up to the node's stop.
  ASSERT_EQ(open_session(&h2, "eng2", "greet", "APPY"), 0);
  EXPECT_EQ(KQclose(h), 0);
  vstest::ShmGuard mem;
  ASSERT_EQ(cs_shmem_attach_plain(mem.out(), kq::kSlotMemory), CS_RC_OK);
  const std::uint8_t* s0 = mem.as<std::uint8_t>();
  EXPECT_EQ(kq::get_i32(s0, kq::slot::status), kq::kFree);
  EXPECT_EQ(kq::get_i32(s0, kq::slot::num_recoattached), 0);
  EXPECT_EQ(kq::get_i32(s0, kq::slot::tot_recoattaches), 1);
  EXPECT_EQ(kq::get_i32(s0, kq::slot::attaches), 1);
  mem.close();

  EXPECT_EQ(node_->stop(), 16);
  for (const char* dump : {"ktp00000.dmp", "ktp00001.dmp"})
    EXPECT_NE(utf16_file(dump).find(" after stop event signalled."), std::string::npos) << dump;
  const std::string second = utf16_file("ktp00001.dmp");
  EXPECT_NE(second.find("Context greet, hash"), std::string::npos) << second;
  EXPECT_NE(second.find("Context menu, hash"), std::string::npos) << second;
  EXPECT_NE(second.find("  minspeech 250"), std::string::npos) << second;
  EXPECT_NE(vstest::read_file("KQERR000.LOG").find("Stop request signalled; reason stop event"),
            std::string::npos);
}

TEST_F(RecoNode, KilledProcessIsRestarted) {
  start();
  std::int16_t h = -1;
  ASSERT_EQ(open_session(&h, "", nullptr, "APP"), 0);
  const pid_t pid = support_process(0);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_EQ(KQtrace(h, 0, 1, 0, "2"), 198);
  ASSERT_EQ(open_session(&h, "eng", nullptr, "APP"), 0);
  EXPECT_NE(support_process(0), pid);
  EXPECT_EQ(KQclose(h), 0);
}

TEST_F(RecoNode, ProcessesEndWithTheNode) {
  start();
  // Both processes have served a request.
  std::int16_t h = -1, h2 = -1;
  ASSERT_EQ(open_session(&h, "eng", nullptr, "APP"), 0);
  ASSERT_EQ(open_session(&h2, "eng", nullptr, "APP"), 0);
  node_->child().kill(SIGKILL);
  for (const char* dump : {"ktp00000.dmp", "ktp00001.dmp"})
    EXPECT_TRUE(file_holds_within(dump, " after zoz process signalled.", std::chrono::seconds(60)))
        << dump;
}

}  // namespace
