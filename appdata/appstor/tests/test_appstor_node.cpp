// APPSTOR in a real node: the node VSNODE with the plug-in on an extended
// interface path beside the Telephony Server host (ACUTRNK, DLGVOICE and
// VFUNC on the simulated boards); GS clients store a segment, a client
// killed while it holds a temporary segment loses it, and VFUNC plays the
// stored segment to the caller on line 0.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "acusim.h"
#include "child.h"
#include "dbifc.h"
#include "linee2e.h"
#include "phapi.h"
#include "samplenode.h"
#include "vadcli.h"
#include "vsbase/deadline.h"

namespace {
namespace appstor_node_test {

using vadreq::with_i32;

constexpr int kTs = 1;  // line 0: port 0, timeslot 1

void install() {
  linee2e::install_lines(linee2e::with_vfunc(lineconf::statements(8, true)));
  vstest::write_file("SSGSI.CFG", vstest::read_file("SSGSI.CFG") +
                                      "TYPE=SERV_LOC SERVER_NAME=APPSTOR PROGRAM=APPSTOR "
                                      "EXTENDED_INTERFACE QUANTITY=4;\n");
}

// Whether a process holds a descriptor of the file `name` in the current
// directory.
bool holds_file(pid_t pid, const std::string& name) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  const std::string want = vstest::work_dir() + "/" + name;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  while (d != nullptr) {
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) break;
    char target[4096];
    const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == want) return true;
  }
  return false;
}

// Whether the segment's header is in the database, read through a DBIFC
// session of this process.
bool segment_exists(const char* file, const std::string& name) {
  int16_t h = 0;
  if (OpnFPSDA(&h, "CHECK", 1, nullptr, nullptr) != 0) return true;
  std::string key = name;
  key.resize(19, ' ');
  const bool there = GetDBHdrDA(h, file, key.c_str(), 84, 0, nullptr, 0, nullptr, 0) == 0;
  CloSesDA(h);
  return there;
}

// Waits until `done` holds or a minute has passed.
template <typename F>
bool wait_for(F done) {
  const vsbase::Deadline end = vsbase::Deadline::after_ms(60000);
  while (!done()) {
    if (end.expired()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(AppstorNode, StoresListsCopiesDropsAKilledClientsSegmentAndPlays) {
  samplenode::Node node(install, {"VS_ACUSIM_SERVE=1", "VS_MEDIA_PACED=1"});
  ASSERT_TRUE(node.started()) << node.output();

  const linee2e::Audio audio = linee2e::pattern(10000, 7);
  const std::string recording(audio.begin(), audio.end());
  const VADDbKey db = vadreq::db("APPL", "EN");
  const VADObjKey hello = vadreq::obj("APPL", "EN", "HELLO");
  const VADObjKey copy = vadreq::obj("APPL", "EN", "COPY");
  const VADSEGProperties props = vadreq::seg_props("hello", 8000, 1, 8);
  {
    vadcli::Client c("VSNODE");
    ASSERT_EQ(c.open_rc(), 0);
    ASSERT_EQ(c.bind(), 0);
    EXPECT_EQ(c.rc(VAD_RQ_CREATE_SEGDB, vadreq::raw(db)), VAD_RC_NEED_EXCLUSIVE);
    EXPECT_EQ(c.rc(VAD_RQ_QUERY_SEGDB_PROPS, with_i32(db, 2)), VAD_RC_NO_DB);
    ASSERT_EQ(c.rc(VAD_RQ_CREATE_SEGDB, vadreq::raw(db)), 0);
    EXPECT_EQ(c.rc(VAD_RQ_QUERY_SEG_PROPS, with_i32(hello, 2)), VAD_RC_NOT_FOUND);
    ASSERT_EQ(c.rc(VAD_RQ_CREATE_SEG_PROPS, vadreq::seg_props_rq(hello, props)), 0);
    for (const std::string& piece : vadreq::pieces(hello, props, recording))
      ASSERT_EQ(c.rc(VAD_RQ_SET_SEG_REC, piece), 0);

    const vadreq::Reply back = c.call(VAD_RQ_QUERY_SEG_REC, with_i32(hello, 0));
    ASSERT_EQ(back.rc(), 0);
    EXPECT_EQ(back.at<int32_t>(offsetof(VADRpRec, next)), -1);
    EXPECT_TRUE(back.recording() == recording);

    EXPECT_EQ(c.rc(VAD_RQ_QUERY_SEG_PROPS, with_i32(copy, 2)), VAD_RC_NOT_FOUND);
    EXPECT_EQ(c.rc(VAD_RQ_COPY_SEG, vadreq::obj_copy(hello, copy, 0)), 0);
    const vadreq::Reply list = c.call(VAD_RQ_QUERY_SEG_INFO, with_i32(db, 0));
    ASSERT_EQ(list.rc(), 0);
    EXPECT_EQ(list.names(VAD_MEMBER_NAME_W), (std::vector<std::string>{"COPY", "HELLO"}));

    for (const char* member : {"", "HELLO", "COPY"})
      EXPECT_EQ(c.rc(VAD_RQ_RELEASE_ACCESS, vadreq::release("APPL_EN.seg", member)), 0) << member;
    EXPECT_EQ(c.rc(VAD_RQ_RELEASE_ACCESS, vadreq::release("APPL_EN.seg")), VAD_RC_NOT_HELD);
  }

  // A client killed while it holds a temporary segment in a database of
  // its own: the node drops its path, the segment goes and the database
  // is closed.
  {
    vstest::Child temp(
        {vstest::bin("appstor_client"), "VSNODE", "TEMPS", "EN", "TMP900001234-1", "6000"});
    ASSERT_TRUE(temp.started()) << temp.error();
    ASSERT_EQ(temp.line(), "ready") << temp.output();
    EXPECT_TRUE(segment_exists("TEMPS_EN.seg", "TMP900001234-1"));
    EXPECT_TRUE(holds_file(node.pid(), "TEMPS_EN.seg"));
    temp.kill(SIGKILL);
    temp.wait();
    EXPECT_TRUE(wait_for([&] {
      return !segment_exists("TEMPS_EN.seg", "TMP900001234-1") &&
             !holds_file(node.pid(), "TEMPS_EN.seg");
    })) << "segment there: "
        << segment_exists("TEMPS_EN.seg", "TMP900001234-1");
  }

  // The stored segment played to the caller on line 0.
  ASSERT_EQ(acusim_connect(), 0);
  int16_t s = 0;
  ASSERT_EQ(linee2e::open_line(&s, "APPLAY"), 0) << va_srverrF() << " " << va_neterrF();
  ASSERT_TRUE(linee2e::answer(s, kTs));
  ASSERT_EQ(VAinitFL(s), 0);
  ASSERT_EQ(VAaddFL(s, "VSNODE", "APPL_EN.seg", "HELLO"), 0);
  const int64_t from = acusim_bus_index();
  auto ear = std::async(std::launch::async,
                        [&] { return linee2e::heard(0, kTs, from, audio.size() + 16000); });
  EXPECT_EQ(VAplayV(s, 0), 0) << va_srverrF() << " " << va_neterrF() << " " << va_apierrF();
  EXPECT_TRUE(linee2e::contains(ear.get(), audio)) << "the caller heard the segment byte for byte";
  EXPECT_EQ(VAhang(s), 0);
  EXPECT_EQ(VAclose(s), 0);
  acusim_disconnect();
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace appstor_node_test
}  // namespace
