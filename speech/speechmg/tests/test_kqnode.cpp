// The speech server in the node: the sample installation with its
// "KQSERVER" statement, scripted support processes (kqscript) and a GS
// client; management through NODAP; the node's dump; stops and a node
// killed and started again.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gslib.h"
#include "kqslot.h"
#include "nmresp.h"
#include "nodap.h"
#include "samplenode.h"
#include "sysk_sem.h"
#include "testenv.h"
#include "vsbase/names.h"

namespace {

// The sample's statement made live, with `quantity` sessions and the
// support process `exe`.
std::function<void()> speech_install(int quantity, const std::string& exe,
                                     const std::string& script_text = "") {
  return [=] {
    std::string cfg = vstest::read_file("SSGSI.CFG");
    cfg = std::regex_replace(cfg, std::regex(R"(\*(TYPE=SERV_LOC SERVER_NAME=KQSERVER[^\n]*)\n\*)"),
                             "$1\n");
    cfg = std::regex_replace(cfg, std::regex("QUANTITY=3\n   DESCRIPTION=\"Speech"),
                             "QUANTITY=" + std::to_string(quantity) + "\n   DESCRIPTION=\"Speech");
    vstest::write_file("SSGSI.CFG", cfg);
    vstest::write_file("VSKQ.CFG", "TYPE=PROCESS EXE=" + exe + ";\n");
    ::mkdir("kqt", 0700);
    ::mkdir("kqt/cfg", 0700);
    vstest::write_file("kqt/cfg/kqtdefaults", "x\n");
    vstest::write_file("script", script_text);
  };
}

std::vector<std::string> speech_env() {
  return {"KQT_HOME=" + vstest::work_dir() + "/kqt", "KQSCRIPT_DIR=" + vstest::work_dir(),
          "VS_TEST_TIME_SCALE=100"};
}

// Names of the namespace in /dev/shm (only the speech server's: its
// slots and events).
int names_left(bool speech_only = false) {
  const std::string prefix = "vs." + vsbase::install_namespace() + ".";
  int n = 0;
  DIR* d = ::opendir("/dev/shm");
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    if (!speech_only || rest.rfind("vskq", 0) == 0 || rest == kq::kSlotMemory) ++n;
  }
  ::closedir(d);
  return n;
}

// Waits until the speech server's names are gone (bounded): the processes
// of a killed node close what they hold when they see it gone.
bool no_names_within(std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (names_left(true) != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A GS client bound to "KQSERVER".
class Client {
 public:
  Client() {
    open_ = OpnSesGSE(GSLIB_ADAPTER_LOCAL, "VSNODE", "KQCLIENT", 40, 1, 64, nullptr, 0, &s_);
    if (open_ == 0) bind_ = ask(GS_FN_BIND, {}).rc;
  }
  ~Client() {
    if (s_ != 0) CloSesGS(s_);
  }
  bool ok() const { return open_ == 0 && bind_ == 0; }
  struct Reply {
    int16_t rc = -1;
    std::vector<uint8_t> data;
  };
  Reply ask(int16_t function, const std::vector<uint8_t>& data, uint16_t max_reply = 4096) {
    std::vector<uint8_t> out(16384);
    uint16_t len = 0;
    int16_t server_rc = 0;
    Reply r;
    r.rc = SrqRrsGSP(s_, "KQSERVER", function, data.data(), static_cast<uint16_t>(data.size()),
                     out.data(), max_reply, &len, &server_rc, nullptr);
    r.data.assign(out.begin(), out.begin() + len);
    return r;
  }

 private:
  int16_t s_ = 0;
  int16_t open_ = -1, bind_ = -1;
};

// The slots of the node's speech server.
class Slots {
 public:
  Slots() { ok_ = cs_shmem_attach_plain(&mem_, kq::kSlotMemory) == CS_RC_OK; }
  ~Slots() {
    if (ok_) cs_shmem_detach(mem_);
  }
  bool ok() const { return ok_; }
  uint8_t* at(int i) { return static_cast<uint8_t*>(mem_) + i * kq::kSlotSize; }
  int32_t i32(int i, uint32_t off) { return kq::get_i32(at(i), off); }
  void set(int i, uint32_t off, int32_t v) { kq::put_i32(at(i), off, v); }

 private:
  void* mem_ = nullptr;
  bool ok_ = false;
};

std::vector<uint8_t> init_session(const std::string& applic) {
  std::vector<uint8_t> r(kq::kInitSessionReq.size);
  kq::RecordWriter w(r.data(), kq::kInitSessionReq);
  w.text(kq::kInitSessionReq["applic"], std::string_view(applic));
  return r;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

TEST(SpeechNode, RequestsReachTheSupportProcessThroughTheNode) {
  samplenode::Node node(speech_install(3, "kqscript", "150 rc=0 len=5 byte=9 log=8\n151 die\n"),
                        speech_env());
  ASSERT_TRUE(node.started()) << node.output();
  Client c;
  ASSERT_TRUE(c.ok());
  const auto rec = init_session("APPX");
  Client::Reply r = c.ask(kq::kInitSession, rec, 4);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.data.size(), 4u);
  // The first bound instance is session 0; its process saw the record as
  // sent (it lies at slot offset 48).
  std::string recs = vstest::read_file("kq000.rec");
  EXPECT_EQ(recs.substr(0, 7), "100 17 ");
  Slots slots;
  ASSERT_TRUE(slots.ok());
  EXPECT_EQ(std::memcmp(slots.at(0) + kq::slot::request, rec.data(), rec.size()), 0);
  EXPECT_EQ(slots.i32(0, kq::slot::status), kq::kAssigned);
  // The answer's return code and response; eight log messages give seven
  // lines, 5306 and 5301 in the node's message log.
  r = c.ask(150, {1, 2});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.data, std::vector<uint8_t>(5, 9));
  const std::string log = vstest::read_file("NODEMSG.LOG");
  EXPECT_EQ(count(log, "Function insert"), 7u) << log;
  EXPECT_EQ(count(log, "More log messages of the speech process were lost"), 1u);
  EXPECT_EQ(count(log, "Log messages above: speech process of APPX, request !!unknown!!"), 1u);
  // A process that dies mid-request: 3, restarted.
  EXPECT_EQ(c.ask(151, {}).rc, 3);
  EXPECT_EQ(slots.i32(0, kq::slot::restarts), 1);
  // At its limit it is not restarted: the path fails, the node refuses it.
  slots.set(0, kq::slot::restarts, 10);
  EXPECT_EQ(c.ask(151, {}).rc, 3);
  EXPECT_EQ(slots.i32(0, kq::slot::status), kq::kStopped);
  // Reset Restarts (write authority: the node has no password) restarts it.
  {
    int16_t h = 0;
    ASSERT_EQ(OpnSesNM(&h, "OPER", "VSNODE", nullptr, 1, 64, 20), 0);
    uint8_t sel[256] = {1};
    void* resp = nullptr;
    EXPECT_EQ(MenuSelServResE(h, "VSNODE", "KQSERVER", 2, sel, &resp, 1), 0);
    CloSesNM(h);
  }
  EXPECT_EQ(slots.i32(0, kq::slot::status), kq::kFree);
  EXPECT_EQ(slots.i32(0, kq::slot::restarts), 1);  // reset, then this restart
  EXPECT_EQ(slots.i32(0, kq::slot::procexist), 1);
  // The unbind reaches the new process as 113 and clears the user.
  std::memcpy(slots.at(0) + kq::slot::applic, "APPX", 5);
  std::memcpy(slots.at(0) + kq::slot::engine, "ENG", 4);
  slots.set(0, kq::slot::num_recoattached, 2);
  ASSERT_EQ(c.ask(GS_FN_UNBIND, {}).rc, 0);
  recs = vstest::read_file("kq000.rec");
  EXPECT_NE(recs.find("\n113 0 \n"), std::string::npos) << recs;
  EXPECT_EQ(slots.at(0)[kq::slot::applic], 0);
  EXPECT_EQ(slots.at(0)[kq::slot::engine], 0);
  EXPECT_EQ(slots.i32(0, kq::slot::num_recoattached), 0);
}

TEST(SpeechNode, StopEndsTheProcessesAndAKilledNodeStartsAgain) {
  {
    samplenode::Node node(speech_install(3, "kqscript"), speech_env());
    ASSERT_TRUE(node.started()) << node.output();
    Client c;
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c.ask(152, {}).rc, 0);
    EXPECT_EQ(names_left(true), 10);  // the slots and three events a session
    EXPECT_EQ(node.stop(), 16);
    // Every process ended through its end event; no name is left.
    EXPECT_EQ(names_left(), 0);
  }
  {
    samplenode::Node node(speech_install(3, "kqscript"), speech_env());
    ASSERT_TRUE(node.started()) << node.output();
    {
      // Every session's process serves: the server's start is over.
      Client a, b, c;
      for (Client* k : {&a, &b, &c}) ASSERT_EQ(k->ask(152, {}).rc, 0);
    }
    node.child().kill(SIGKILL);
    EXPECT_EQ(node.child().wait().signal, SIGKILL);
    // Its processes see it gone and leave.
    EXPECT_TRUE(no_names_within(std::chrono::seconds(60)));
  }
  samplenode::Node node(speech_install(3, "kqscript"), speech_env());
  ASSERT_TRUE(node.started()) << node.output();
  Client c;
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.ask(152, {}).rc, 0);
  EXPECT_EQ(node.output().find("KQ Process"), std::string::npos) << node.output();
}

}  // namespace
