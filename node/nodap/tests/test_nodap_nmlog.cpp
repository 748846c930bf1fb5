// NODAP's node-manager logs: a set of their own beside COMNLIB's.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <regex>
#include <string>

#include "nmlog.h"
#include "testenv.h"

namespace {

template <typename F>
F entry(void* lib, const char* name) {
  return reinterpret_cast<F>(dlsym(lib, name));
}

TEST(NodapNodeMgrLogs, HandlesAndCountsApartFromComnlib) {
  void* nodap = dlopen(vstest::bin("libnodap.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  void* comnlib = dlopen(vstest::bin("libcomnlib.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nodap, nullptr);
  ASSERT_NE(comnlib, nullptr);
  using Opn = int32_t (*)(uint32_t, const char*);
  using Hndl = int32_t (*)(int32_t*);
  using Cls = int32_t (*)(void);
  using Put = int32_t (*)(const char*, const char*);
  auto n_open = entry<Opn>(nodap, "OpnNodeMgrAudLog");
  auto n_hndl = entry<Hndl>(nodap, "NodeMgrAudLogHndl");
  auto n_put = entry<Put>(nodap, "PutNodeMgrAudLog");
  auto n_close = entry<Cls>(nodap, "ClsNodeMgrAudLog");
  auto c_hndl = entry<Hndl>(comnlib, "NodeMgrAudLogHndl");
  auto c_put = entry<Put>(comnlib, "PutNodeMgrAudLog");
  ASSERT_TRUE(n_open && n_hndl && n_put && n_close && c_hndl && c_put);
  ASSERT_NE(reinterpret_cast<void*>(n_hndl), reinterpret_cast<void*>(c_hndl));

  ASSERT_EQ(n_open(12800, "NODAPAUD.LOG"), 0);
  int32_t h = -1;
  EXPECT_EQ(n_hndl(&h), 0);
  EXPECT_NE(h, -1);
  EXPECT_EQ(n_put("OPER", "through NODAP"), 0);
  // COMNLIB's audit log was never opened in this process.
  int32_t other = 0;
  EXPECT_EQ(c_hndl(&other), WRAP_RC_BAD_HANDLE);
  EXPECT_EQ(other, -1);
  EXPECT_EQ(c_put("OPER", "through COMNLIB"), WRAP_RC_BAD_HANDLE);
  EXPECT_EQ(n_close(), 0);
  EXPECT_EQ(n_hndl(&h), WRAP_RC_BAD_HANDLE);
  // rur_init belongs to COMNLIB alone.
  EXPECT_EQ(dlsym(nodap, "rur_init"), dlsym(comnlib, "rur_init"));
  dlclose(comnlib);
  dlclose(nodap);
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
