// The message writer over catalogues compiled by msgc, with the prefix from
// a system data file written by the scramble tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gparm.h"
#include "msgcat.h"
#include "nmlog.h"
#include "test_msg_fixture.h"

using c1test::read_file;
using c1test::write_file;

namespace {

const std::array<const char*, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
const std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};

std::string names_source() {
  std::string s;
  for (int i = 0; i < 7; ++i) s += std::to_string(2126 + i) + " 0 \"" + kDays[i] + "\"\n";
  for (int i = 0; i < 12; ++i) s += std::to_string(2133 + i) + " 0 \"" + kMonths[i] + "\"\n";
  return s;
}

// The test catalogue (language T): one message per insert type.
const char* kTestSource = R"(# test catalogue
1  0  "Plain 100% text %s"
2  1  "One [%s]"
3  2  "Two [%s] [%s]"
4  3  "U16 [%u]"
5  4  "U16s [%u] [%04x]"
6  5  "SU [%s] [%u]"
7  6  "US [%u] [%s]"
8  7  "I32 [%ld]"
9  8  "I32s [%ld] [%lu]"
10 9  "SI [%s] [%ld]"
11 A  "IS [%ld] [%s]"
12 B  "UI [%u] [%ld]"
13 C  "IU [%ld] [%u]"
14 #  "Number [%ld]"
15 2  "Width [%-6s|%8.3s]"
16 2  "Only the first [%s]"
17 4  "Short [%hd] hex [%X] pct %% end"
18 2  "%-64s|%64s|cut off"
2123 # "Out of range %ld"
2248 # "Missing %ld"
5999 0 "End"
)";

// A catalogue file written byte by byte, for files msgc would refuse.
std::string raw_catalogue(const std::map<int, std::pair<char, std::string>>& msgs,
                          uint32_t magic = MSG_FILE_MAGIC, char flag = '0') {
  std::string out(MSG_FILE_RECORDS, '\0');
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
  };
  put(0, magic);
  for (const auto& [n, m] : msgs) {
    put(4 + 4 * n, static_cast<uint32_t>(out.size()));
    out += m.first;
    out += flag;
    out += m.second;
    out += '\0';
  }
  return out;
}

class Installation : public ::testing::Environment {
 public:
  void SetUp() override {
    // The product's English catalogue as the build makes it.
    ASSERT_TRUE(c1test::copy_into(vstest::bin("EMSG.MFL"), "."));
    std::string errors;
    ASSERT_EQ(c1test::msgc(std::string(kTestSource) + names_source(), "TMSG.MFL", &errors), 0)
        << errors;
    ASSERT_EQ(c1test::scramble({".* product identity", "ProdName[Voice System]", "MsgPrefix[XYZ]"},
                               SYSDATA_FILE),
              0);
    write_file("VSGBL.CFG", "* global settings\nzoz_name \"NODE1\"\nscreen_lang \"E\"\n");
    write_file("TMSDEF.CFG", "* logs\nmsg_log_name \"NODEMSG.LOG\"\nmsg_log_size \"12800\"\n");
  }
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Installation);

std::string msg(int32_t number, int32_t type, const void* i1 = nullptr, const void* i2 = nullptr,
                const char* lang = "T", int32_t* rc = nullptr) {
  char buf[512];
  std::memset(buf, 'q', sizeof buf);
  const int32_t r = rur_com_msg_ui(0, number, type, buf, i1, i2, lang);
  if (rc != nullptr) *rc = r;
  return r == MSG_RC_NO_FILE || r == MSG_RC_TOO_MANY || r == MSG_RC_DAMAGED || r == MSG_RC_BAD_TYPE
             ? std::string()
             : buf;
}

std::string time_text(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  char clock[40];
  std::snprintf(clock, sizeof clock, "%d %04d %02d:%02d:%02d", tm.tm_mday, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(kDays[tm.tm_wday]) + " " + kMonths[tm.tm_mon] + " " + clock;
}

// Whether the text ends in a blank and a time text: day name, month name,
// day of month without a leading zero, four-digit year, hh:mm:ss.
bool has_stamp(const std::string& text) {
  std::vector<std::string> w;
  size_t end = text.size();
  for (int i = 0; i < 5; ++i) {
    const size_t b = text.rfind(' ', end - 1);
    if (b == std::string::npos || end == 0) return false;
    w.insert(w.begin(), text.substr(b + 1, end - b - 1));
    end = b;
  }
  auto digits = [](const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  };
  const bool day = std::find(kDays.begin(), kDays.end(), w[0]) != kDays.end();
  const bool month = std::find(kMonths.begin(), kMonths.end(), w[1]) != kMonths.end();
  const bool mday = digits(w[2]) && w[2][0] != '0' && w[2].size() <= 2;
  const bool year = digits(w[3]) && w[3].size() == 4;
  const bool clock = w[4].size() == 8 && w[4][2] == ':' && w[4][5] == ':' &&
                     digits(w[4].substr(0, 2)) && digits(w[4].substr(3, 2)) &&
                     digits(w[4].substr(6, 2));
  return day && month && mday && year && clock;
}

// Runs test_msg_helper in `dir` with the blank-separated arguments `args`
// and an environment setting `env`; its standard output.
std::string helper(const std::string& dir, const std::string& args, const std::string& env = "") {
  std::vector<std::string> argv{vstest::bin("test_msg_helper")};
  std::istringstream words(args);
  for (std::string w; words >> w;) argv.push_back(w);
  vstest::Options options;
  options.dir(dir);
  if (!env.empty()) options.env({env});
  return vstest::run(argv, options).out;
}

}  // namespace

TEST(MessageInserts, EachInsertTypeFormatsItsInserts) {
  const char* s1 = "alpha";
  const char* s2 = "beta gamma";
  const uint16_t u1 = 65535, u2 = 42;
  const int32_t n1 = -5, n2 = -1;
  const std::string long_text(80, 'L');
  struct Case {
    int number;
    const void* i1;
    const void* i2;
    std::string text;
  };
  const std::vector<Case> cases = {
      {1, s1, s2, "Plain 100% text %s"},
      {2, s1, nullptr, "One [alpha]"},
      {2, nullptr, nullptr, "One [ ]"},
      {2, long_text.c_str(), nullptr, "One [" + long_text.substr(0, MSG_INSERT_MAX) + "]"},
      {3, s1, s2, "Two [alpha] [beta gamma]"},
      {4, &u1, nullptr, "U16 [65535]"},
      {4, nullptr, nullptr, "U16 [0]"},
      {5, &u1, &u2, "U16s [65535] [002a]"},
      {6, nullptr, &u2, "SU [ ] [42]"},
      {7, &u2, s1, "US [42] [alpha]"},
      {8, &n1, nullptr, "I32 [-5]"},
      {9, &n1, &n2, "I32s [-5] [4294967295]"},
      {10, s2, &n1, "SI [beta gamma] [-5]"},
      {11, &n1, s1, "IS [-5] [alpha]"},
      {12, &u2, &n1, "UI [42] [-5]"},
      {13, &n1, &u2, "IU [-5] [42]"},
      {14, s1, s2, "Number [14]"},
      {15, s1, "abcdef", "Width [alpha |     abc]"},
      {16, s1, s2, "Only the first [alpha]"},
      {17, &u1, &u1, "Short [-1] hex [FFFF] pct % end"},
      // A text with its inserts holds at most 129 characters.
      {18, s1, s2,
       ("alpha" + std::string(59, ' ') + "|" + std::string(54, ' ') + "beta gamma")
           .substr(0, MSG_FORMATTED_MAX)},
  };
  for (const auto& c : cases) {
    int32_t rc = 0;
    const std::string& expect = c.text;
    EXPECT_EQ(msg(c.number, MSG_TO_BUFFER, c.i1, c.i2, "T", &rc), expect) << c.number;
    EXPECT_EQ(rc, static_cast<int32_t>(expect.size())) << c.number;
  }
}

TEST(MessageInserts, CatalogueTextIsNeverAFormatOfItsOwn) {
  // Texts msgc would refuse: more conversions than inserts, conversions
  // that would read or write through the argument list, an unknown insert
  // type, a text without its NUL.
  const std::string unterminated(200, 'u');
  write_file("XMSG.MFL", raw_catalogue({{1, {'1', "[%s][%s][%n][%p][%*d][%f]"}},
                                        {2, {'Z', "unknown type %s"}},
                                        {4, {'3', "%s then %d"}},
                                        {5999, {'0', "End"}},
                                        {5998, {'0', unterminated}}}));
  const uint16_t u = 7;
  EXPECT_EQ(msg(1, MSG_TO_BUFFER, "x", nullptr, "X"), "[x][%s][%n][%p][%*d][%f]");
  EXPECT_EQ(msg(2, MSG_TO_BUFFER, "x", nullptr, "X"), "");
  EXPECT_EQ(msg(4, MSG_TO_BUFFER, &u, nullptr, "X"), "7 then %d");
  // No NUL within the 130 bytes of a record: the text is cut.
  EXPECT_EQ(msg(5998, MSG_TO_BUFFER, nullptr, nullptr, "X"), unterminated.substr(0, MSG_TEXT_MAX));
}

TEST(MessageTypes, PrefixRangesAndMissingMessages) {
  const char* s = "abc";
  struct Case {
    int32_t number;
    int32_t type;
    int32_t rc;
    std::string text;
  };
  const std::vector<Case> cases = {
      {2, MSG_TO_BUFFER + MSG_PREFIX, 0, "XYZ0002 One [abc]"},
      {1, MSG_TO_BUFFER + MSG_PREFIX, 0, "XYZ0001 Plain 100% text %s"},
      {0, MSG_TO_BUFFER, MSG_RC_RANGE, "Out of range 0"},
      {0, MSG_TO_BUFFER + MSG_PREFIX, MSG_RC_RANGE, "Out of range 0"},
      {6000, MSG_TO_BUFFER + MSG_PREFIX, MSG_RC_RANGE, "XYZ6000 Out of range 6000"},
      {-3, MSG_TO_BUFFER, MSG_RC_RANGE, "Out of range -3"},
      {5999, MSG_TO_BUFFER, MSG_RC_RANGE, "Out of range 5999"},
      {100, MSG_TO_BUFFER, MSG_RC_MISSING, "Missing 100"},
      {100, MSG_TIME_TO_BUFFER, MSG_RC_MISSING, "Missing 100"},
      {100, MSG_RAW_TO_BUFFER, MSG_RC_MISSING, "Missing 100"},
      {3, MSG_RAW_TO_BUFFER, 0, "Two [%s] [%s]"},
      {14, MSG_RAW_TO_BUFFER, 0, "Number [14]"},
  };
  for (const auto& c : cases) {
    int32_t rc = 0;
    const std::string text = msg(c.number, c.type, s, nullptr, "T", &rc);
    EXPECT_EQ(text, c.text) << c.number << "/" << c.type;
    EXPECT_EQ(rc, c.rc == 0 ? static_cast<int32_t>(c.text.size()) : c.rc)
        << c.number << "/" << c.type;
  }
  for (int32_t bad : {0, 1, 4, 5, 6, 13, 17, 19, 256, 256 + 5, 2048, 2049 + 5})
    EXPECT_EQ(rur_com_msg_ui(0, 2, bad, nullptr, nullptr, nullptr, "T"), MSG_RC_BAD_TYPE) << bad;
}

TEST(MessageTypes, TimeStamps) {
  int32_t rc = 0;
  // Type 11 takes the time at the start of the buffer.
  char buf[256];
  const int32_t when = 1046700306;  // early March 2003
  std::memcpy(buf, &when, sizeof when);
  rc = rur_com_msg_ui(0, 2, MSG_GIVEN_TIME, buf, "abc", nullptr, "T");
  EXPECT_EQ(std::string(buf), "One [abc] " + time_text(when));
  EXPECT_EQ(rc, static_cast<int32_t>(std::strlen(buf)));

  const std::string now = msg(2, MSG_TIME_TO_BUFFER + MSG_PREFIX, "abc");
  EXPECT_EQ(now.rfind("XYZ0002 One [abc] ", 0), 0u) << now;
  EXPECT_TRUE(has_stamp(now)) << now;
}

TEST(MessageTypes, WritesToAFileHandle) {
  const int fd = ::open("handle.out", O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  char own[64] = "caller text";
  EXPECT_EQ(rur_com_msg_ui(fd, 2, MSG_TO_HANDLE + MSG_PREFIX, nullptr, "a", nullptr, "T"), 17);
  EXPECT_EQ(rur_com_msg_ui(fd, 2, MSG_CR_TO_HANDLE, nullptr, "b", nullptr, "T"), 8);
  EXPECT_EQ(rur_com_msg_ui(fd, 7, MSG_OWN_TO_HANDLE + MSG_PREFIX, own, nullptr, nullptr, "T"), 21);
  EXPECT_EQ(rur_com_msg_ui(fd, 0, MSG_OWN_TO_HANDLE + MSG_PREFIX, own, nullptr, nullptr, "T"), 13);
  rur_com_msg_ui(fd, 7, MSG_OWN_TIME_HANDLE, own, nullptr, nullptr, "T");
  rur_com_msg_ui(fd, 2, MSG_TIME_TO_HANDLE, nullptr, "c", nullptr, "T");
  EXPECT_EQ(rur_com_msg_ui(fd, 100, MSG_TIME_TO_HANDLE, nullptr, nullptr, nullptr, "T"),
            MSG_RC_MISSING);
  ::close(fd);
  const std::string out = read_file("handle.out");
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t p; (p = out.find("\r\n", start)) != std::string::npos; start = p + 2)
    lines.push_back(out.substr(start, p - start));
  ASSERT_EQ(lines.size(), 6u) << out;
  EXPECT_EQ(lines[0], "XYZ0002 One [a]");
  EXPECT_EQ(lines[1], "One [b]\rXYZ0007 caller text");
  EXPECT_EQ(lines[2], "caller text");
  EXPECT_TRUE(has_stamp(lines[3])) << lines[3];
  EXPECT_EQ(lines[3].rfind("caller text ", 0), 0u);
  EXPECT_TRUE(has_stamp(lines[4])) << lines[4];
  EXPECT_EQ(lines[4].rfind("One [c] ", 0), 0u);
  EXPECT_EQ(lines[5], "Missing 100");
  EXPECT_EQ(start, out.size());
}

TEST(MessageTypes, HandleZeroIsTheScreen) {
  testing::internal::CaptureStdout();
  const int32_t rc = rur_com_msg(0, 3, MSG_TO_HANDLE + MSG_PREFIX, nullptr, "x", "y", "T");
  const std::string screen = testing::internal::GetCapturedStdout();
  EXPECT_EQ(screen, "XYZ0003 Two [x] [y]\r\n");
  EXPECT_EQ(rc, static_cast<int32_t>(screen.size()));
}

TEST(MessageFiles, LanguageFileFailures) {
  write_file("DMSG.MFL", raw_catalogue({{5999, {'0', "End"}}}, 6000));
  write_file("FMSG.MFL", raw_catalogue({{1, {'0', "x"}}}));
  write_file("GMSG.MFL", raw_catalogue({{5999, {'1', "End %s"}}}));
  write_file("HMSG.MFL", "\x71\x17");
  char buf[256];
  for (const char* lang : {"D", "F", "G", "H"})
    EXPECT_EQ(rur_com_msg_ui(0, 1, MSG_TO_BUFFER, buf, nullptr, nullptr, lang), MSG_RC_DAMAGED)
        << lang;
  testing::internal::CaptureStdout();
  EXPECT_EQ(rur_com_msg_ui(0, 1, MSG_TO_BUFFER, buf, nullptr, nullptr, "Q"), MSG_RC_NO_FILE);
  EXPECT_EQ(rur_com_msg_ui(0, 1, MSG_OWN_TO_HANDLE, buf, nullptr, nullptr, "Q"), MSG_RC_NO_FILE);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // A failed language takes no table entry and is tried again.
  write_file("QMSG.MFL", read_file("TMSG.MFL"));
  EXPECT_EQ(msg(2, MSG_TO_BUFFER, "q", nullptr, "Q"), "One [q]");
}

TEST(MessageFiles, LanguageTextDefaultsToEnglish) {
  const int32_t n = 2126;
  for (const char* lang : {static_cast<const char*>(nullptr), "", " X", "E", "English"}) {
    int32_t rc = 0;
    EXPECT_EQ(msg(n, MSG_TO_BUFFER, nullptr, nullptr, lang, &rc), "Sunday")
        << (lang ? lang : "(null)");
    EXPECT_EQ(rc, 6);
  }
}

TEST(MessageFiles, SeventeenthLanguageIsRefused) {
  ASSERT_TRUE(c1test::make_dir("langs"));
  const std::string letters = "ABCDFGHIJKLMNOPRS";
  for (char l : letters)
    write_file("langs/" + std::string(1, l) + "MSG.MFL", read_file("TMSG.MFL"));
  std::string expect;
  for (size_t i = 0; i < letters.size(); ++i)
    expect += std::string(1, letters[i]) + (i < 16 ? " rc=6\n" : " rc=-2\n");
  EXPECT_EQ(helper("langs", "langs " + letters), expect);
}

TEST(MessageFiles, MissingCatalogueIsToldAndPaced) {
  ASSERT_TRUE(c1test::make_dir("empty"));
  // A bad type is refused before any file is looked at.
  EXPECT_EQ(helper("empty", "msg std 5 2 E"), "rc=-7\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(helper("empty", "msg std 3 2 E"),
            "Open failed for message file EMSG.MFL errno=2\nrc=-1\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
  EXPECT_EQ(helper("empty", "msg ui 3 2 E"), "rc=-1\n");
}

TEST(MessageFiles, WithoutSystemDataThePrefixIsABlank) {
  ASSERT_TRUE(c1test::make_dir("noprefix") && c1test::copy_into("TMSG.MFL", "noprefix"));
  EXPECT_EQ(helper("noprefix", "msg ui 258 2 T zz"), "rc=14\ntext=[ 0002 One [zz]]\n");
}

TEST(MessageDiagnostics, DiagnosticTypeAndEnvironment) {
  ASSERT_TRUE(c1test::make_dir("diag") && c1test::copy_into("TMSG.MFL", "diag"));
  const std::string out = helper("diag", "msg ui 2050 2 T zz");
  EXPECT_NE(out.find("msg() handle=0 msgno=2 type=2050 retstr="), std::string::npos) << out;
  EXPECT_NE(out.find("     Open message file TMSG.MFL"), std::string::npos) << out;
  EXPECT_NE(out.find("     ->One [zz]<-"), std::string::npos) << out;
  EXPECT_NE(out.find("     Return 8\n"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=8\ntext=[One [zz]]\n"), std::string::npos) << out;
  // The diagnostic bit with the prefix bit.
  EXPECT_NE(helper("diag", "msg ui 2306 2 T zz").find("     Message requested with prefix\n"),
            std::string::npos);

  const std::string env_out = helper("diag", "msg ui 2 2 T zz", "TMSMSG_DEBUG=yes");
  EXPECT_NE(env_out.find("     Requested message language file not open\n"), std::string::npos)
      << env_out;
  EXPECT_EQ(helper("diag", "msg ui 2 2 T zz", "TMSMSG_DEBUG=no"), "rc=8\ntext=[One [zz]]\n");
}

TEST(MessageConcurrency, ThreadsWriteMessagesAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &bad] {
      const std::string mine = "thread" + std::to_string(t);
      const char* lang = t % 2 == 0 ? "T" : "E";
      for (int i = 0; i < 300; ++i) {
        const uint16_t u = static_cast<uint16_t>(i);
        char buf[512];
        const int32_t n = t % 2 == 0 ? 6 : 2126 + i % 7;
        const int32_t rc = rur_com_msg_ui(0, n, MSG_TO_BUFFER, buf, mine.c_str(), &u, lang);
        const std::string expect =
            t % 2 == 0 ? "SU [" + mine + "] [" + std::to_string(i) + "]" : kDays[i % 7];
        if (rc != static_cast<int32_t>(expect.size()) || expect != buf) ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(ProductCatalogue, HoldsTheMessagesWithFixedRoles) {
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(msg(2126 + i, MSG_RAW_TO_BUFFER, nullptr, nullptr, "E"), kDays[i]);
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(msg(2133 + i, MSG_RAW_TO_BUFFER, nullptr, nullptr, "E"), kMonths[i]);
  int32_t rc = 0;
  EXPECT_EQ(msg(6000, MSG_TO_BUFFER, nullptr, nullptr, "E", &rc),
            "Message number 6000 is outside the message numbers 1 to 5998");
  EXPECT_EQ(rc, MSG_RC_RANGE);
  EXPECT_EQ(msg(1, MSG_TO_BUFFER, nullptr, nullptr, "E", &rc),
            "Message 1 is not in the message file");
  EXPECT_EQ(rc, MSG_RC_MISSING);
  EXPECT_EQ(msg(2300, MSG_TO_BUFFER + MSG_PREFIX, nullptr, nullptr, "E"),
            "XYZ2300 Session log reset");
}

// The installation as a node sees it: language from "VSGBL.CFG", the
// message log from "TMSDEF.CFG", the prefix from "SYSDATA.SYS"; a message
// with an insert goes to the screen and, as a line, to the message log.
TEST(Installation, MessagesReachScreenAndMessageLog) {
  char lang[3], log_name[15], log_size[15];
  getgparm("VSGBL.CFG", "screen_lang", lang, 2);
  getgparm("TMSDEF.CFG", "msg_log_name", log_name, 14);
  getgparm("TMSDEF.CFG", "msg_log_size", log_size, 14);
  ASSERT_STREQ(lang, "E");
  ASSERT_STREQ(log_name, "NODEMSG.LOG");
  int32_t log = -1;
  ASSERT_EQ(OpnNodeMgrLog(&log, 1, static_cast<uint32_t>(std::atoi(log_size)), log_name), 0);
  int16_t registered = static_cast<int16_t>(log);
  rur_init(&registered);

  const char* path = "SESS0001.LOG";
  const std::string expect =
      "XYZ2299 Session log SESS0001.LOG cannot be written: disk space low or write failed, log "
      "reset";
  testing::internal::CaptureStdout();
  EXPECT_EQ(rur_com_msg(0, 2299, MSG_TO_HANDLE + MSG_PREFIX, nullptr, path, nullptr, lang),
            static_cast<int32_t>(expect.size() + 2));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expect + "\r\n");

  char line[512];
  const int32_t len = rur_com_msg(0, 2299, MSG_TO_BUFFER + MSG_PREFIX, line, path, nullptr, lang);
  ASSERT_EQ(len, static_cast<int32_t>(expect.size()));
  EXPECT_EQ(rur_msg_file(line, len), 0);

  char top[WRAP_SHORT_MSG_MAX + 8] = {};
  int32_t got = 0, count = 0;
  ASSERT_EQ(GetWrapSessTop(log, 1, top, &got, &count), 0);
  const std::string logged(top, static_cast<size_t>(got));
  EXPECT_EQ(count, 1);
  ASSERT_GE(logged.size(), NMLOG_STAMP_LEN + expect.size());
  EXPECT_EQ(logged.substr(NMLOG_STAMP_LEN), expect + "\r\n") << logged;
  registered = -1;
  EXPECT_EQ(ClsNodeMgrLog(log), 0);
}
