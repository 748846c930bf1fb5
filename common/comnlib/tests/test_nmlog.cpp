// Node-manager logs: time stamps, the line forms of the audit, statistics
// and application logs, open counts, the message-log hand-over, and the
// logs written by two processes at once while a third reads them.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nmlog.h"
#include "nmlog_stamp.h"
#include "sysk.h"
#include "sysk_guard.h"
#include "test_wraplog_util.h"
#include "wraplog.h"

namespace {

// The newest `count` lines of a wrap log, without "\r\n".
std::vector<std::string> nm_top(int32_t h, int count = 64) {
  std::vector<char> buf(static_cast<size_t>(count) * WRAP_LONG_MSG_MAX);
  int32_t len = 0, n = 0;
  EXPECT_EQ(GetWrapSessTop(h, count, buf.data(), &len, &n), 0);
  std::vector<std::string> lines;
  EXPECT_TRUE(wltest::split_top(buf.data(), len, lines));
  return lines;
}

// The line without its time stamp; fails when the stamp is malformed.
std::string unstamped(const std::string& line) {
  const nmlog::Country& c = nmlog::country();
  std::string date = c.order == nmlog::DateOrder::year_first ? "9999/99/99" : "99/99/9999";
  for (char& ch : date)
    if (ch == '/') ch = c.date_sep;
  const std::string shape = date + " 99" + c.time_sep + "99" + c.time_sep + "99 ";
  EXPECT_TRUE(wltest::has_shape(line, shape)) << line;
  return line.size() < NMLOG_STAMP_LEN ? std::string() : line.substr(NMLOG_STAMP_LEN);
}

std::string last_line(int32_t h) {
  const auto lines =
      nm_top(h, 2);  // one short record of 244 characters needs more than 1 * 244 bytes
  return lines.empty() ? std::string("<none>") : unstamped(lines.back());
}

TEST(NodeMgrLogStamp, CountryOrderAndSeparators) {
  std::tm tm{};
  tm.tm_year = 2003 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 14;
  tm.tm_min = 7;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  struct Case {
    nmlog::Country country;
    const char* stamp;
  } cases[] = {
      {{nmlog::DateOrder::month_first, '/', ':'}, "03/05/2003 14:07:09 "},
      {{nmlog::DateOrder::day_first, '.', ':'}, "05.03.2003 14:07:09 "},
      {{nmlog::DateOrder::year_first, '-', '.'}, "2003-03-05 14.07.09 "},
  };
  for (const auto& c : cases) EXPECT_EQ(nmlog::stamp(t, c.country), c.stamp);

  // 0 and -1 mean now.
  for (std::time_t now : {std::time_t{0}, std::time_t{-1}}) {
    const std::time_t before = std::time(nullptr);
    const std::string s = nmlog::stamp(now, cases[0].country);
    const std::time_t after = std::time(nullptr);
    EXPECT_TRUE(s == nmlog::stamp(before, cases[0].country) ||
                s == nmlog::stamp(after, cases[0].country))
        << s;
  }
}

TEST(NodeMgrLogStamp, CountrySettingsOfTheUser) {
  // Locales built into the test directory (LOCPATH), read by a child at
  // load. Only their date and time items matter here: the one-byte
  // character map builds in a fraction of the processor time of UTF-8.
  struct Case {
    const char* locale;
    const char* format;
  } cases[] = {
      {"de_DE.ISO-8859-1", "%d.%m.%Y %H:%M:%S "},  // day first
      {"sv_SE.ISO-8859-1", "%Y-%m-%d %H:%M:%S "},  // year first
      {"C", "%m/%d/%Y %H:%M:%S "},
  };
  std::filesystem::create_directory("loc");
  for (const auto& c : cases) {
    if (std::string(c.locale) != "C" &&
        vstest::run({"localedef", "-i", std::string(c.locale).substr(0, 5), "-f", "ISO-8859-1",
                     std::string("loc/") + c.locale},
                    vstest::Options().stderr_to("/dev/null"))
                .exit.code != 0)
      GTEST_SKIP() << "localedef cannot build " << c.locale;
    auto stamp = [&](std::time_t t) {
      std::tm tm{};
      localtime_r(&t, &tm);
      char buf[64];
      std::strftime(buf, sizeof buf, c.format, &tm);
      return std::string(buf);
    };
    const std::time_t before = std::time(nullptr);
    // The C library keeps the LOCPATH search list for the life of the
    // process, which the leak checker of sanitizer builds would report.
    const vstest::Run r =
        vstest::run({wltest::child(), "stats", "abc"},
                    vstest::Options().env({"ASAN_OPTIONS=detect_leaks=0", "LOCPATH=loc",
                                           std::string("LC_ALL=") + c.locale}));
    ASSERT_EQ(r.exit.code, 0);
    const std::string& out = r.out;
    // The child's stamp lies within the run, however long it took.
    bool seen = false;
    for (std::time_t t = before; t <= std::time(nullptr) && !seen; ++t)
      seen = out == stamp(t) + "abc";
    EXPECT_TRUE(seen) << c.locale << ": " << out;
    std::remove("STA.LOG");
  }
}

class NodeMgrLogs : public ::testing::Test {
 protected:
  void TearDown() override {
    while (ClsNodeMgrAudLog() == 0) {
    }
    while (ClsNodeMgrStatsLog() == 0) {
    }
    while (ClsNodeMgrApplLog() == 0) {
    }
  }
};

TEST_F(NodeMgrLogs, AuditLines) {
  ASSERT_EQ(OpnNodeMgrAudLog(12800, "AUDIT.LOG"), 0);
  int32_t h = -1;
  ASSERT_EQ(NodeMgrAudLogHndl(&h), 0);
  struct Case {
    const char* oper;
    const char* text;
    std::string line;
  } cases[] = {
      {"OPER", "started__\r\n", "OPER             started"},
      {nullptr, "x", std::string(16, ' ') + " x"},
      {"ABCDEFGHIJKLMNOPQRS", "t_\n_", "ABCDEFGHIJKLMNOP t"},
      {"OP", nullptr, "OP" + std::string(14, ' ') + " !!! NULL !!!"},
      {"OP", "SMON_SESSION_S1_RESET_LOG_",
       "OP" + std::string(14, ' ') + " SMON_SESSION_S1_RESET_LOG"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(PutNodeMgrAudLog(c.oper, c.text), 0);
    EXPECT_EQ(last_line(h), c.line);
  }
}

TEST_F(NodeMgrLogs, StatisticsAndApplicationLines) {
  ASSERT_EQ(OpnNodeMgrStatsLog(12800, "STATS.LOG"), 0);
  ASSERT_EQ(OpnNodeMgrApplLog(204800, "APPL.LOG"), 0);
  int32_t stats = -1, appl = -1;
  ASSERT_EQ(NodeMgrStatsLogHndl(&stats), 0);
  ASSERT_EQ(NodeMgrApplLogHndl(&appl), 0);
  struct Case {
    std::string text;
    int32_t stats_rc;
    std::string stats_line;
    int32_t appl_rc;
    std::string appl_line;
  } cases[] = {
      {"abc", 0, "abc", 0, "abc"},
      {"abc\r\n", 0, "abc", 0, "abc"},
      {"abcdef\r\nxy", 0, "abcdef", 0, "abcdef"},  // the CR is among the last four
      {std::string(224, 's'), 0, std::string(224, 's'), 0, std::string(224, 's')},
      {std::string(300, 's') + "\n", WRAP_RC_BAD_LENGTH, "", 0,
       std::string(300, 's')},  // cut to 256: too long
      {std::string(4064, 'a') + "\r\n", WRAP_RC_BAD_LENGTH, "", 0, std::string(4064, 'a')},
      {std::string(4065, 'a'), WRAP_RC_BAD_LENGTH, "", WRAP_RC_BAD_LENGTH, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PutNodeMgrStatsLog(c.text.c_str()), c.stats_rc) << c.text.size();
    if (c.stats_rc == 0) {
      EXPECT_EQ(last_line(stats), c.stats_line);
    }
    EXPECT_EQ(PutNodeMgrApplLog(c.text.c_str()), c.appl_rc) << c.text.size();
    if (c.appl_rc == 0) {
      EXPECT_EQ(last_line(appl), c.appl_line);
    }
  }
  ASSERT_EQ(PutNodeMgrStatsLog(nullptr), 0);
  EXPECT_EQ(last_line(stats), WRAP_NULL_TEXT);
}

TEST_F(NodeMgrLogs, ClosedLogsAnswer1203) {
  int32_t h = 0;
  ASSERT_EQ(OpnNodeMgrStatsLog(12800, "STATS.LOG"), 0);
  EXPECT_EQ(PutNodeMgrApplLog("x"), WRAP_RC_BAD_HANDLE);
  EXPECT_EQ(PutNodeMgrAudLog("OP", "x"), WRAP_RC_BAD_HANDLE);
  EXPECT_EQ(NodeMgrApplLogHndl(&h), WRAP_RC_BAD_HANDLE);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(NodeMgrAudLogHndl(&h), WRAP_RC_BAD_HANDLE);
  EXPECT_EQ(NodeMgrAudLogHndl(nullptr), WRAP_RC_NULL_PARM);
  EXPECT_EQ(ClsNodeMgrApplLog(), WRAP_RC_BAD_HANDLE);
  EXPECT_EQ(ClsNodeMgrAudLog(), WRAP_RC_BAD_HANDLE);
  EXPECT_EQ(PutNodeMgrStatsLog("x"), 0);

  // A failed open leaves the log closed.
  EXPECT_EQ(OpnNodeMgrAudLog(100, "SMALL.LOG"), WRAP_RC_BAD_SIZE);
  EXPECT_EQ(NodeMgrAudLogHndl(&h), WRAP_RC_BAD_HANDLE);
}

TEST_F(NodeMgrLogs, OpenCountsAndTheWrapLogClose) {
  ASSERT_EQ(OpnNodeMgrAudLog(12800, "AUD2.LOG"), 0);
  int32_t first = -1, second = -1;
  ASSERT_EQ(NodeMgrAudLogHndl(&first), 0);
  ASSERT_EQ(OpnNodeMgrAudLog(12800, "AUD2.LOG"), 0);
  ASSERT_EQ(NodeMgrAudLogHndl(&second), 0);
  EXPECT_EQ(first, second);

  EXPECT_EQ(ClsNodeMgrAudLog(), 0);
  EXPECT_EQ(PutNodeMgrAudLog("OP", "after one close"), 0);
  EXPECT_EQ(ClsNodeMgrAudLog(), 0);
  EXPECT_EQ(PutNodeMgrAudLog("OP", "after two"), WRAP_RC_BAD_HANDLE);
  EXPECT_EQ(ClsNodeMgrAudLog(), WRAP_RC_BAD_HANDLE);
  // The wrap log itself was closed as often as it was opened: the entry is free.
  EXPECT_EQ(PutWrapSess(first, "x"), WRAP_RC_BAD_HANDLE);
}

TEST_F(NodeMgrLogs, AnyWrapLogAndTheMessageLogHandOver) {
  int32_t h = 0;
  ASSERT_EQ(OpnNodeMgrLog(&h, WRAP_TYPE_SHORT, 12800, "NODEMSG.LOG"), 0);
  ASSERT_EQ(PutNodeMgrLog(h, "node started"), 0);
  EXPECT_EQ(last_line(h), "node started");
  EXPECT_EQ(PutNodeMgrLog(-1, "x"), WRAP_RC_BAD_HANDLE);
  EXPECT_EQ(ClsNodeMgrLog(-1), WRAP_RC_BAD_HANDLE);

  // Nothing registered, or a closed log: nothing written.
  rur_init(nullptr);
  EXPECT_EQ(rur_msg_file("unregistered", 12), 0);
  // The node registers the 32-bit handle field of its log table.
  int32_t table_handle = -1;
  rur_init(reinterpret_cast<int16_t*>(&table_handle));
  EXPECT_EQ(rur_msg_file("closed", 6), 0);
  EXPECT_EQ(nm_top(h).size(), 1u);

  table_handle = h;
  struct Case {
    std::string text;
    int32_t length;
    std::string line;
  } cases[] = {
      {"abc\r\n", 5, "abc"},
      {"abc\n", 4, "abc"},
      {"abc\r", 4, "abc"},
      {"ab\rc", 4, "ab"},
      {"abcdef", 3, "abc"},
      {"ab\0cd", 5, "ab"},
      {"xyz", 0, ""},
      {"xyz", -5, ""},
      {std::string(300, 'q'), 300, ""},  // 259 characters do not fit a short record
  };
  for (const auto& c : cases) {
    const int32_t rc = rur_msg_file(c.text.c_str(), c.length);
    if (c.length == 300) {
      EXPECT_EQ(rc, WRAP_RC_BAD_LENGTH);
      continue;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(last_line(h), c.line) << c.text;
  }
  rur_init(nullptr);
  EXPECT_EQ(ClsNodeMgrLog(h), 0);
}

// ---- Two writing processes and a reader --------------------------------------

struct Expect {
  std::string kind;  // "AUD", "STA", "APL"
  std::string who;
};

// Checks one log line written by wraplog_child nmwrite; gives its thread
// and sequence number.
bool check_line(const Expect& e, const std::string& raw, int* thread, int* seq, std::string* why) {
  std::string line = unstamped(raw);
  if (e.kind == "AUD") {
    if (!(wltest::has_shape(line, "OPER9" + std::string(12, ' ')) &&
          (line[4] == '0' || line[4] == '1'))) {
      *why = "operator name: " + line;
      return false;
    }
    line = line.substr(17);
  }
  // "<who> T<thread> <seq> " and the fill
  const size_t blank = line.find(' ', 5);
  if (line.size() < 7 || line[1] != ' ' || line[2] != 'T' || (line[3] != '0' && line[3] != '1') ||
      line[4] != ' ' || blank == std::string::npos || blank == 5 ||
      line.find_first_not_of("0123456789", 5) != blank) {
    *why = "head: " + line.substr(0, 40);
    return false;
  }
  *thread = line[3] - '0';
  *seq = std::stoi(line.substr(5, blank - 5));
  const std::string head = line.substr(0, blank + 1);
  const size_t len = e.kind == "AUD"   ? 20 + static_cast<size_t>(*seq % 60)
                     : e.kind == "STA" ? 30 + static_cast<size_t>(*seq % 150)
                                       : 100 + static_cast<size_t>(*seq * 37 % 3900);
  std::string body = head;
  body.append(len > body.size() ? len - body.size() : 0,
              static_cast<char>('a' + (*seq + *thread) % 26));
  if (line.substr(0, 1) != e.who || line != body) {
    *why = "body of " + std::to_string(*seq);
    return false;
  }
  return true;
}

// Every thread's lines are consecutive; the last numbers seen are returned.
bool check_lines(const Expect& e, const std::vector<std::string>& lines, int* newest,
                 std::string* why) {
  std::map<int, int> prev;
  for (const auto& l : lines) {
    int t = -1, s = -1;
    if (!check_line(e, l, &t, &s, why)) return false;
    if (prev.count(t) && s != prev[t] + 1) {
      *why = e.kind + e.who + " thread " + std::to_string(t) + ": " + std::to_string(prev[t]) +
             " then " + std::to_string(s);
      return false;
    }
    prev[t] = s;
    *newest = s;
  }
  return true;
}

TEST(NodeMgrLogsShared, TwoWritersAndAReader) {
  constexpr int kLines = 1500;
  std::map<std::string, vstest::EventGuard> ev;
  for (const char* name : {"A_OPEN", "B_OPEN", "A_DONE", "B_DONE", "GO", "FINISH"})
    ASSERT_EQ(cs_eventsem_create(ev[name].out(), name, 0, CS_EVENT_RESET), CS_RC_OK) << name;

  std::vector<vstest::Child> kids;
  for (const char* who : {"A", "B"}) {
    kids.emplace_back(
        std::vector<std::string>{wltest::child(), "nmwrite", who, std::to_string(kLines)});
    ASSERT_TRUE(kids.back().started()) << kids.back().error();
  }
  ASSERT_EQ(cs_eventsem_wait(ev["A_OPEN"], 120000), CS_RC_OK);
  ASSERT_EQ(cs_eventsem_wait(ev["B_OPEN"], 120000), CS_RC_OK);

  // The reader finds the writers' logs by name and may only read them.
  std::vector<Expect> logs;
  std::vector<int32_t> handles;
  for (const char* who : {"A", "B"})
    for (const char* kind : {"AUD", "STA", "APL"}) {
      logs.push_back({kind, who});
      int32_t h = -1;
      const std::string name = std::string(kind) + "_" + who + ".LOG";
      const int type = std::string(kind) == "APL" ? WRAP_TYPE_LONG : WRAP_TYPE_SHORT;
      ASSERT_EQ(OpnWrapSess(&h, type, type == WRAP_TYPE_LONG ? 204800 : 12800, name.c_str()), 0)
          << name;
      EXPECT_EQ(PutWrapSess(h, "reader"), WRAP_RC_NOT_OWNER);
      handles.push_back(h);
    }

  ASSERT_EQ(cs_eventsem_post(ev["GO"]), CS_RC_OK);
  int reads = 0;
  bool done = false;
  while (!done) {
    done = cs_eventsem_wait(ev["A_DONE"], 0) == CS_RC_OK &&
           cs_eventsem_wait(ev["B_DONE"], 0) == CS_RC_OK;
    for (size_t i = 0; i < logs.size(); ++i) {
      std::string why;
      int newest = -1;
      const auto lines = nm_top(handles[i]);
      ASSERT_TRUE(check_lines(logs[i], lines, &newest, &why)) << why;
      if (done) {  // the writers have finished
        EXPECT_EQ(newest, kLines - 1) << logs[i].kind << logs[i].who;
      }
    }
    ++reads;
  }
  EXPECT_GT(reads, 1);
  for (int32_t h : handles) EXPECT_EQ(ClsWrapSess(h), 0);  // not the owner: no change
  ASSERT_EQ(cs_eventsem_post(ev["FINISH"]), CS_RC_OK);
  for (vstest::Child& k : kids) EXPECT_EQ(k.wait().code, 0);

  // The files: wrapped many times, every line whole, none lost in between.
  for (const auto& e : logs) {
    const int type = e.kind == "APL" ? WRAP_TYPE_LONG : WRAP_TYPE_SHORT;
    const auto f = wltest::parse_wrap_file(e.kind + "_" + e.who + ".LOG", type);
    ASSERT_TRUE(f.ok) << e.kind << e.who << ": " << f.why;
    std::string why;
    int newest = -1;
    EXPECT_TRUE(check_lines(e, f.messages, &newest, &why)) << why;
    EXPECT_EQ(newest, kLines - 1);
    EXPECT_LT(f.messages.size(), 2u * kLines / 4);  // it wrapped
  }
  for (auto& [name, h] : ev) h.close();
}

}  // namespace
