// NODAP's node-manager logs: a set of their own beside COMNLIB's.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>

#include "modbind.h"
#include "nmlog.h"
#include "testenv.h"

namespace {

struct NodeMgrLogs {
  decltype(&OpnNodeMgrAudLog) open;
  decltype(&NodeMgrAudLogHndl) handle;
  decltype(&PutNodeMgrAudLog) put;
  decltype(&ClsNodeMgrAudLog) close;
  decltype(&rur_init) init;
};
constexpr std::array kNodeMgrLogs{VS_ENTRY(&NodeMgrLogs::open, OpnNodeMgrAudLog),
                                  VS_ENTRY(&NodeMgrLogs::handle, NodeMgrAudLogHndl),
                                  VS_ENTRY(&NodeMgrLogs::put, PutNodeMgrAudLog),
                                  VS_ENTRY(&NodeMgrLogs::close, ClsNodeMgrAudLog),
                                  VS_ENTRY(&NodeMgrLogs::init, rur_init)};

TEST(NodapNodeMgrLogs, HandlesAndCountsApartFromComnlib) {
  const vs::Plugin<NodeMgrLogs> nodap("NODAP", kNodeMgrLogs);
  const vs::Plugin<NodeMgrLogs> comnlib("COMNLIB", kNodeMgrLogs);
  ASSERT_TRUE(nodap) << nodap.error().text();
  ASSERT_TRUE(comnlib) << comnlib.error().text();
  ASSERT_NE(reinterpret_cast<void*>(nodap->handle), reinterpret_cast<void*>(comnlib->handle));

  ASSERT_EQ(nodap->open(12800, "NODAPAUD.LOG"), 0);
  int32_t h = -1;
  EXPECT_EQ(nodap->handle(&h), 0);
  EXPECT_NE(h, -1);
  EXPECT_EQ(nodap->put("OPER", "through NODAP"), 0);
  // COMNLIB's audit log was never opened in this process.
  int32_t other = 0;
  EXPECT_EQ(comnlib->handle(&other), WRAP_RC_BAD_HANDLE);
  EXPECT_EQ(other, -1);
  EXPECT_EQ(comnlib->put("OPER", "through COMNLIB"), WRAP_RC_BAD_HANDLE);
  EXPECT_EQ(nodap->close(), 0);
  EXPECT_EQ(nodap->handle(&h), WRAP_RC_BAD_HANDLE);
  // rur_init belongs to COMNLIB alone.
  EXPECT_EQ(nodap->init, comnlib->init);
}

TEST(NodapNodeMgrLogs, LogDateTimeIsTheTwentyCharacterStamp) {
  char out[NMLOG_STAMP_LEN + 1];
  std::memset(out, 'x', sizeof out);
  LogDateTime(0, out);
  EXPECT_EQ(std::strlen(out), 20u);
  EXPECT_TRUE(std::regex_match(
      out, std::regex(R"(\d\d.\d\d.\d{4} \d\d.\d\d.\d\d |\d{4}.\d\d.\d\d \d\d.\d\d.\d\d )")))
      << out;
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 3;
  tm.tm_min = 4;
  tm.tm_sec = 5;
  tm.tm_isdst = -1;
  LogDateTime(std::mktime(&tm), out);
  EXPECT_TRUE(std::regex_search(out, std::regex(R"( 03.04.05 $)"))) << out;
  EXPECT_NE(std::string(out).find("2026"), std::string::npos) << out;
}

}  // namespace
