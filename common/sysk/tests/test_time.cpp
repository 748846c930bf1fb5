// Time record, tick count, country settings, code pages and the small
// system services.
#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sysk.h"
#include "time_calc.h"

namespace {

TEST(Time, HundredthsRounding) {
  struct Case {
    int32_t ms, h;
  } cases[] = {{996, 99}, {985, 99}, {994, 99}, {125, 13}, {124, 12},
               {0, 0},    {4, 0},    {5, 1},    {999, 99}};
  for (const auto& c : cases) EXPECT_EQ(sysk::hundredths(c.ms), c.h) << c.ms;
}

TEST(Time, LocalTimeRecordMatchesTheClock) {
  CS_LOCALTIME lt{};
  // time() reads the coarse clock, which can lag a second edge; use the
  // precise one on both sides.
  auto now = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  time_t before = now();
  ASSERT_EQ(cs_getlocaltime(&lt), CS_RC_OK);
  time_t after = now();
  struct tm tm {};
  localtime_r(&before, &tm);
  if (before != after) GTEST_SKIP() << "second changed during the test";
  EXPECT_EQ(lt.year, tm.tm_year + 1900);
  EXPECT_EQ(lt.month, tm.tm_mon + 1);
  EXPECT_EQ(lt.day, tm.tm_mday);
  EXPECT_EQ(lt.hour, tm.tm_hour);
  EXPECT_EQ(lt.minute, tm.tm_min);
  EXPECT_EQ(lt.second, tm.tm_sec);
  EXPECT_EQ(lt.weekday, tm.tm_wday);
  EXPECT_GE(lt.hundredths, 0);
  EXPECT_LE(lt.hundredths, 99);
  EXPECT_EQ(cs_getlocaltime(nullptr), CS_RC_INVALID_PARAMETER);
}

TEST(Time, TickCountIsMillisecondsSinceBoot) {
  uint32_t a = 0, b = 0;
  ASSERT_EQ(cs_getsystemtime(&a), CS_RC_OK);
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  const uint32_t boot =
      static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
  ASSERT_EQ(cs_getsystemtime(&b), CS_RC_OK);
  EXPECT_LE(boot - a, 10000u);
  EXPECT_LE(b - boot, 10000u);
  EXPECT_EQ(cs_getsystemtime(nullptr), CS_RC_INVALID_PARAMETER);
}

// ---- country settings ----

TEST(CountryFormat, DateFormatsGiveOrderAndSeparators) {
  struct Case {
    const char* fmt;
    char order;
    const char* sep;
  } cases[] = {
      {"%m/%d/%y", 'm', "/"}, {"%d.%m.%Y", 'd', "."}, {"%Y-%m-%d", 'y', "-"},
      {"%D", 'm', "/"},       {"%F", 'y', "-"},       {"%e/%m/%Y", 'd', "/"},
      {"%Ey", 'y', ""},       {"%a %d", 0, " "},      {"", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sysk::date_order(c.fmt), c.order) << c.fmt;
    EXPECT_EQ(sysk::format_separator(c.fmt), c.sep) << c.fmt;
  }
  EXPECT_EQ(sysk::format_separator("%H:%M:%S"), ":");
  EXPECT_EQ(sysk::format_separator("%T"), ":");
  EXPECT_EQ(sysk::format_separator("%H.%M"), ".");
}

// The answers of the tests below are those of the "C" locale.
class Country : public ::testing::Test {
 protected:
  void SetUp() override { setenv("LC_ALL", "C", 1); }
};

TEST_F(Country, DateOrderLengthRules) {
  char buf[32];
  uint32_t len = 0;
  ASSERT_EQ(cs_getcountryinfo(CS_COUNTRY_DATEORDER, buf, &len), CS_RC_OK);
  EXPECT_EQ(len, 16u);
  len = 16;
  EXPECT_EQ(cs_getcountryinfo(CS_COUNTRY_DATEORDER, buf, &len), CS_RC_NO_MEMORY);
  len = 20;
  ASSERT_EQ(cs_getcountryinfo(CS_COUNTRY_DATEORDER, buf, &len), CS_RC_OK);
  EXPECT_EQ(len, 16u);
  // The test runs in the C locale unless told otherwise: month first.
  EXPECT_STREQ(buf, "CSDATE_FORMAT_1");
}

TEST_F(Country, DayFirstLocale) {
  const char* found = nullptr;
  for (const char* name : {"en_GB.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "en_GB", "de_DE"}) {
    locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    if (l != static_cast<locale_t>(0)) {
      freelocale(l);
      found = name;
      break;
    }
  }
  if (found == nullptr) GTEST_SKIP() << "no day-first locale installed";
  setenv("LC_ALL", found, 1);
  char buf[20];
  uint32_t len = sizeof buf;
  ASSERT_EQ(cs_getcountryinfo(CS_COUNTRY_DATEORDER, buf, &len), CS_RC_OK);
  EXPECT_STREQ(buf, "CSDATE_FORMAT_2");
}

TEST_F(Country, ItemsOneToFive) {
  struct Case {
    uint32_t item;
    const char* c_locale;
  } cases[] = {{CS_COUNTRY_DECIMAL, "."},
               {CS_COUNTRY_THOUSANDS, ","},
               {CS_COUNTRY_CURRENCY, "$"},
               {CS_COUNTRY_DATESEP, "/"},
               {CS_COUNTRY_TIMESEP, ":"}};
  for (const auto& c : cases) {
    uint32_t len = 0;
    char buf[16];
    ASSERT_EQ(cs_getcountryinfo(c.item, buf, &len), CS_RC_OK) << c.item;
    EXPECT_EQ(len, std::strlen(c.c_locale) + 1);
    // A two-byte buffer as the log time stamps use.
    len = 2;
    std::memset(buf, 'x', sizeof buf);
    ASSERT_EQ(cs_getcountryinfo(c.item, buf, &len), CS_RC_OK) << c.item;
    EXPECT_STREQ(buf, c.c_locale);
    EXPECT_EQ(len, 2u);
  }
  char one[1];
  uint32_t len = 1;
  EXPECT_EQ(cs_getcountryinfo(CS_COUNTRY_DECIMAL, one, &len), CS_RC_NO_MEMORY);
  len = 8;
  char buf[8];
  EXPECT_EQ(cs_getcountryinfo(0, buf, &len), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_getcountryinfo(7, buf, &len), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_getcountryinfo(1, buf, nullptr), CS_RC_INVALID_PARAMETER);
}

// ---- code pages and the rest ----

TEST(System, CodePageList) {
  uint32_t count = 0;
  ASSERT_EQ(cs_getcodepagelist(&count, nullptr), CS_RC_OK);
  ASSERT_GT(count, 0u);
  std::vector<uint32_t> all(count + 2, 0);
  uint32_t n = count + 2;
  ASSERT_EQ(cs_getcodepagelist(&n, all.data()), CS_RC_OK);
  EXPECT_EQ(n, count);
  if (count > 1) {
    uint32_t first = 0;
    n = 1;
    EXPECT_EQ(cs_getcodepagelist(&n, &first), CS_RC_NO_MEMORY);
    EXPECT_EQ(first, all[0]);
    EXPECT_EQ(n, count);
  }
  uint32_t cp = 0;
  ASSERT_EQ(cs_getcodepage(&cp), CS_RC_OK);
  EXPECT_EQ(cp, 437u);
  EXPECT_EQ(cs_getcodepage(nullptr), CS_RC_INVALID_PARAMETER);
}

unsigned char g_submitted = 0;

TEST(System, SmallServices) {
  char drive[2] = {'x', 'x'};
  ASSERT_EQ(cs_getsystemdrive(drive), CS_RC_OK);
  EXPECT_EQ(drive[0], 'C');
  EXPECT_EQ(drive[1], '\0');
  uint32_t ms = 0;
  ASSERT_EQ(cs_querylogodisplaytime(&ms), CS_RC_OK);
  EXPECT_EQ(ms, 2000u);
  EXPECT_EQ(cs_beep(), CS_RC_OK);
  EXPECT_EQ(cs_seterrormode(0), CS_RC_OK);
  EXPECT_EQ(cs_seterrormode(3), CS_RC_OK);

  unsigned char ncb[64] = {0x33};
  auto submit = [](void* p) -> unsigned char {
    g_submitted = static_cast<unsigned char*>(p)[0];
    static_cast<unsigned char*>(p)[1] = 0x0A;  // the command's result
    return 0x0A;
  };
  EXPECT_EQ(cs_netbios(ncb, submit), CS_RC_OK);  // the result is in the block
  EXPECT_EQ(g_submitted, 0x33);
  EXPECT_EQ(ncb[1], 0x0A);
  EXPECT_EQ(cs_netbios(ncb, nullptr), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_netbios(nullptr, submit), CS_RC_INVALID_PARAMETER);
}

TEST(System, LocalMemoryFree) {
  void* block = std::malloc(100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(cs_locmem_free(block), CS_RC_OK);
  EXPECT_EQ(cs_locmem_free(nullptr), CS_RC_OK);
}

TEST(System, ClearFocusGivesBackTheDefaultBreak) {
  signal(SIGINT, SIG_IGN);
  ASSERT_EQ(cs_signal_clearfocus(), CS_RC_OK);
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
