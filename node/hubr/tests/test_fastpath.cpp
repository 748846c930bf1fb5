// The fast path in the node's own process: a client claims a path, binds
// it, and its requests reach the bound plug-in on the client's thread;
// re-entry, another server's name, unclaimed and ended paths, the reply
// clamp and the performance records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "catalogue.h"
#include "fastpath.h"
#include "fpclient.h"
#include "nodefix.h"
#include "testenv.h"

using nodefix::reply_data;
using nodefix::request;
using nodefix::TestNode;

namespace {

std::string take_log() {
  std::string s = vstest::read_file("TSTECHO.LOG");
  std::remove("TSTECHO.LOG");
  return s;
}

class FastPath : public ::testing::Test {
 protected:
  FastPath() : t_({{"ECHO", 1}, {"OTHER", 1}}, {{PE_KIND_FASTPATH, 2, 1008}}) {
    take_log();
    np_ = t_.n.node_path();
  }
  GS_HDR* send(PATH_ENTRY* fp, const char* server, int16_t function, const std::string& data = {},
               uint16_t max_reply = 1008) {
    GS_HDR* rec = request(t_.n, fp, server, function, data, max_reply);
    fpclient::call(np_, fp);
    return rec;
  }
  TestNode t_;
  PATH_ENTRY* np_;
};

TEST_F(FastPath, BoundRequestsCallTheServerOnTheClientsThread) {
  PATH_ENTRY* fp = fpclient::claim(np_, "CLIENT1");
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(fp->state, PE_STATE_BUSY);
  EXPECT_EQ(std::string(fp->u.fast.partner_name, 16), "CLIENT1         ");
  PATH_ENTRY* other = fpclient::claim(np_, "CLIENT2");
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, fp);
  EXPECT_EQ(fpclient::claim(np_, "CLIENT3"), nullptr) << "both paths are taken";

  ASSERT_EQ(send(fp, "ECHO", GS_FN_BIND)->sFunc, 0);
  EXPECT_EQ(fp->bound.server, t_.server(1));
  EXPECT_EQ(send(fp, "ECHO", GS_FN_BIND)->sFunc, GS_RC_SECOND_BIND);
  GS_HDR* rec = send(fp, "echo", 1, "direct");
  EXPECT_EQ(rec->sFunc, 0) << "the name is compared without regard to case";
  EXPECT_EQ(reply_data(rec), "direct");
  EXPECT_EQ(send(fp, "ECHO", -9)->sFunc, 0);
  EXPECT_EQ(take_log(), "server ECHO 0 1\nnetmgr ECHO 0 -9\n");
  EXPECT_EQ(std::string(t_.server(1)->ext->fp_partner, 16), "CLIENT1         ");
  const int32_t served = t_.server(1)->ext->fp_path;
  EXPECT_EQ(served, fp->path_number);

  // Another server's name on the bound path; a reply length that claims more
  // than the buffer holds.
  rec = send(fp, "OTHER", 1, "x");
  EXPECT_EQ(rec->sFunc, GS_RC_WRONG_SERVER);
  EXPECT_EQ(rec->usMaxReply, 0);
  rec = send(fp, "ECHO", 2);
  EXPECT_EQ(rec->sFunc, 0);
  EXPECT_EQ(rec->usMaxReply, 1008);

  ASSERT_EQ(send(fp, "ECHO", GS_FN_UNBIND)->sFunc, 0);
  EXPECT_EQ(fp->bound.server, nullptr);
  EXPECT_EQ(t_.server(1)->state, PE_STATE_AVAILABLE);
  fpclient::release(np_, fp);
  fpclient::release(np_, other);
  EXPECT_EQ(fp->state, PE_STATE_AVAILABLE);
}

TEST_F(FastPath, UnclaimedAndEndedPaths) {
  PATH_ENTRY* fp = t_.requester(0);
  GS_HDR* rec = request(t_.n, fp, "ECHO", 1, "x");
  fpclient::call(np_, fp);
  EXPECT_EQ(rec->sFunc, 1) << "a path in state 1 gets its record back unchanged";
  EXPECT_EQ(rec->usDataLen, 1);
  EXPECT_EQ(take_log(), "");
  fp->state = PE_STATE_ENDED;
  rec = send(fp, "ECHO", 1, "x");
  EXPECT_EQ(rec->sFunc, GS_RC_PATH_INACTIVE);
  EXPECT_EQ(rec->usMaxReply, 0);
  fp->state = PE_STATE_STOP;
  EXPECT_EQ(send(fp, "ECHO", 1, "x")->sFunc, GS_RC_PATH_INACTIVE);
  EXPECT_EQ(fp->state, PE_STATE_ENDED);
}

TEST_F(FastPath, ServerEnteredAgainAnswers827AndWritesTheBlock) {
  std::remove(hubr::kReentryFile);
  PATH_ENTRY* fp = fpclient::claim(np_, "CLIENT1");
  ASSERT_EQ(send(fp, "ECHO", GS_FN_BIND)->sFunc, 0);
  ASSERT_EQ(send(fp, "ECHO", 1, "first")->sFunc, 0);
  // The server still serves a request when the same path comes in again.
  t_.server(1)->active = 1;
  GS_HDR* rec = send(fp, "ECHO", 1, "again");
  EXPECT_EQ(rec->sFunc, GS_RC_REENTRY);
  EXPECT_EQ(rec->usMaxReply, 0);
  const std::string block = vstest::read_file(hubr::kReentryFile);
  const std::string number = std::to_string(fp->path_number);
  EXPECT_NE(block.find("***** RE-ENTER Fast Path Server Path=1 ****"), std::string::npos) << block;
  EXPECT_NE(block.find("  Original Request Client path=" + number + " TID="), std::string::npos);
  EXPECT_NE(block.find("  Re-Entrant Request Client path=" + number + " TID="), std::string::npos);
  EXPECT_NE(block.find("Client name\n"), std::string::npos);
  // The 120 bytes of each request: eight dump lines, the last of 8 bytes.
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 2 + 2 + (1 + 1 + 1 + 1 + 8) * 2) << block;
  t_.server(1)->active = 0;
  EXPECT_EQ(take_log(), "server ECHO 0 1\n");
}

TEST_F(FastPath, HundredthPerformanceRecordFlushesTheBuffer) {
  PATH_ENTRY* fp = fpclient::claim(np_, "CLIENT1");
  ASSERT_EQ(send(fp, "ECHO", GS_FN_BIND)->sFunc, 0);
  std::vector<uint8_t> buffer(hubr::kPerfRecord * hubr::kPerfRecords);
  FILE* file = std::fopen("PERFT.TST", "wb");
  ASSERT_NE(file, nullptr);
  t_.n.perf_mode = 1;
  fp->perf_buff = buffer.data();
  fp->perf_file = file;
  for (int i = 0; i < 100; ++i) send(fp, "ECHO", 1, "abc");
  std::fflush(file);
  const std::string out = vstest::read_file("PERFT.TST");
  ASSERT_EQ(out.size(), 2400u + 4u);
  EXPECT_EQ(out.substr(0, 8), "ECHO    ");
  uint16_t id, rc, len, reply;
  std::memcpy(&id, out.data() + 8, 2);
  std::memcpy(&rc, out.data() + 18, 2);
  std::memcpy(&len, out.data() + 20, 2);
  std::memcpy(&reply, out.data() + 22, 2);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(reply, 3);
  EXPECT_EQ(fp->perf_next, fp->perf_buff);
  send(fp, "ECHO", 1, "abc");
  EXPECT_EQ(fp->perf_next, fp->perf_buff + hubr::kPerfRecord) << "the 101st went to offset 0";
  fp->perf_file = nullptr;
  fp->perf_buff = nullptr;
  std::fclose(file);
  t_.n.perf_mode = 0;
  send(fp, "ECHO", GS_FN_UNBIND);
  take_log();
}

}  // namespace
