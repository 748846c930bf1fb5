// The support process as a process: the test stands in for the speech
// server (the slot memory, the three events, a helper process as the
// server's process) and serves requests through the slot; how the process
// ends, its dump, error log, trace and trap report.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "child.h"
#include "kqslot.h"
#include "serverside.h"
#include "sysk_guard.h"
#include "sysk_pevent.h"
#include "testenv.h"
#include "utf16file.h"

namespace {

using serverside::init_record;
using serverside::ServerSide;

bool exists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

// A bad command line ends the process before anything is mapped.
TEST_F(ServerSide, BadCommandLinesEndAtOnce) {
  const std::vector<std::vector<std::string>> lines = {{"1000", "N", "NNNN"}, {"12", "N", "NNNN"},
                                                       {"0a0", "N", "NNNN"},  {"000", "1x", "NNNN"},
                                                       {"000", "0", "NNNN"},  {"000", "", "NNNN"}};
  for (const auto& l : lines) {
    start(l);
    EXPECT_EQ(proc_->wait().code, 99) << l[0] << " " << l[1];
    proc_.reset();
    EXPECT_EQ(kq::get_u32(slot_, kq::slot::process_data), 0u) << l[0] << " " << l[1];
  }
  EXPECT_FALSE(exists("KQTR0000.OUT"));
  EXPECT_FALSE(exists("ktp00000.dmp"));
  const std::string log = vstest::read_file("KQERR000.LOG");
  EXPECT_NE(log.find("Invalid session index >1000<"), std::string::npos) << log;
  EXPECT_NE(log.find("Invalid trace switches >1x<"), std::string::npos) << log;
}

TEST_F(ServerSide, ServesRequestsAndEndsOnItsEndEvent) {
  start({"000", "13", "NNNN"});
  ASSERT_EQ(ask(100, init_record("APPX")), 0);
  EXPECT_EQ(kq::get_i32(slot_, kq::slot::status), kq::kAssigned);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(slot_ + kq::slot::applic)), "APPX");
  EXPECT_EQ(kq::get_i32(slot_, kq::slot::attaches), 1);
  // Unknown code: return code 2 and message 5375 with the code.
  EXPECT_EQ(ask(999, {}), 2);
  EXPECT_EQ(kq::get_u32(slot_, kq::slot::responselength), 0u);
  ASSERT_EQ(kq::get_i32(slot_, kq::slot::numlogmsg), 1);
  EXPECT_EQ(kq::get_i32(slot_ + kq::slot::logmsgs, 0), 5375);
  EXPECT_STREQ(reinterpret_cast<char*>(slot_ + kq::slot::logmsgs + 4), "999");
  // A request longer than the slot's area is refused unread.
  EXPECT_EQ(ask(112, {}, 20000), 2);
  // Trace: flush.
  std::vector<std::uint8_t> trace(kq::kTraceReq.size);
  kq::put_i32(trace.data(), 0, 1);
  EXPECT_EQ(ask(160, trace), 0);
  // Unbind frees the session.
  EXPECT_EQ(ask(113, {}), 0);
  EXPECT_EQ(kq::get_i32(slot_, kq::slot::status), kq::kFree);
  EXPECT_EQ(slot_[kq::slot::applic], 0);

  ASSERT_EQ(cs_pevent_set(end_), CS_RC_OK);
  EXPECT_EQ(proc_->wait().code, 99);
  const std::string dump = utf16_file("ktp00000.dmp");
  EXPECT_NE(dump.find("Murmex Process Dump at "), std::string::npos) << dump;
  EXPECT_NE(dump.find(" after stop event signalled.\r\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find(" sessionnum=0 serverprocid="), std::string::npos) << dump;
  EXPECT_NE(dump.find(", attaches=1\r\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find(" streamhandle=0 streamopen=0 streamstopped=1 audioreceived=0\r\n"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find(" recordhandle=-1 recordfile= lastrecindex=0 diskwarn=0\r\n"),
            std::string::npos)
      << dump;
  // Both threads wait for their start.
  EXPECT_NE(dump.find(" streamfp=301 ttsfp=801 visible=0\r\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find(" recostreamstart=0 recostreamcomp=0 sentaudioend=0 streamfeeding=0\r\n"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find(" ttsstream=0 ttsopen=0 ttsbeginevent=0 ttscompleteevent=0\r\n"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find(" streamblocksize=0 pttscon=-1 ttsresult=0\r\n"), std::string::npos) << dump;
  EXPECT_NE(vstest::read_file("KQERR000.LOG").find("Stop request signalled; reason stop event"),
            std::string::npos);
  const std::string tr = utf16_file("KQTR0000.OUT");
  EXPECT_NE(tr.find("Invalid request received, fun = 999"), std::string::npos) << tr;
}

TEST_F(ServerSide, EndsWhenTheServerEnds) {
  start({"000", "N", "NNNN"});
  ASSERT_EQ(ask(100, init_record("A")), 0);
  server_->kill(SIGKILL);
  EXPECT_EQ(proc_->wait().code, 99);
  EXPECT_NE(utf16_file("ktp00000.dmp").find(" after zoz process signalled."), std::string::npos);
}

TEST_F(ServerSide, InterruptEndsWithThree) {
  start({"000", "N", "NNNN"});
  ASSERT_EQ(ask(100, init_record("A")), 0);
  proc_->kill(SIGTERM);
  EXPECT_EQ(proc_->wait().code, 3);
}

TEST_F(ServerSide, TrapReportHoldsTheSlot) {
  start({"000", "N", "NNNN"}, {"RECOHOST_TEST_TRAP=150"});
  ASSERT_EQ(ask(100, init_record("A")), 0);
  kq::put_i16(slot_, kq::slot::function, 150);
  kq::put_i32(slot_, kq::slot::cmdprocessed, 0);
  cs_pevent_set(req_);
  const vstest::Exit e = proc_->wait();
  EXPECT_EQ(e.signal, SIGSEGV);
  const std::string rep = utf16_file("KQTRP000.DMP");
  // The fault, registers, stack trace and raw stack, then the footprints
  // and the slot as the dump prints it.
  for (const char* part : {"\r\n\r\nTrap Report at ", "Exception Access Violation", "\r\nEip    ",
                           "\r\n<---------------------- Stack Trace ---------------------->\r\n",
                           "\r\n<---------------- Raw Stack Dump ------------------->\r\n",
                           "Footprint calllevel=1 calls- 581\r\n", "\r\nSession at ",
                           " sessionnum=0 serverprocid=", " function=150", "\r\n   status=3\r\n",
                           " Trace Control\r\n"})
    EXPECT_NE(rep.find(part), std::string::npos) << part << "\n" << rep;
  EXPECT_EQ(rep.find("\r\r"), std::string::npos);
  EXPECT_NE(rep.find("End of Trap Report"), std::string::npos) << rep;
}

}  // namespace
