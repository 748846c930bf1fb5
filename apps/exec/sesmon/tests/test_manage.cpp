// Manage in-process, as tables: the session page and its next index, the
// status rules, the menu commands with their audit lines, refused
// commands, bad selections, the log view and the server summary. The
// sessions are not started: the test sets their blocks as executors would.
#include <dlfcn.h>

#include <atomic>

#include "apm.h"
#include "nmlog.h"
#include "sesplug.h"
#include "uirow.h"

namespace {

// The node's response builders as the monitor reaches them, made to fail
// on demand: the test program exports them ahead of the node's library.
enum class Builder { none, begin, summary };
std::atomic<Builder> g_failing{Builder::none};
constexpr int32_t kBuilderFault = 9901;

template <typename F>
F next_of(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int32_t PutUIBegin(void* response, int32_t max_rows, int32_t time) {
  static const auto real = next_of<int32_t (*)(void*, int32_t, int32_t)>("PutUIBegin");
  if (g_failing == Builder::begin) return kBuilderFault;
  return real(response, max_rows, time);
}

extern "C" int32_t PutResourceSummary(void* response, int32_t msg_number, const char* status,
                                      int32_t health, const int32_t counters[5],
                                      const NM_RESFURTHER* further, int32_t small_number) {
  static const auto real =
      next_of<int32_t (*)(void*, int32_t, const char*, int32_t, const int32_t*,
                          const NM_RESFURTHER*, int32_t)>("PutResourceSummary");
  if (g_failing == Builder::summary) return kBuilderFault;
  return real(response, msg_number, status, health, counters, further, small_number);
}

namespace {

using sesplug::config;
using sesplug::eventually;
using sesplug::lines;
using sesplug::Plug;

constexpr int32_t kPage = -4303, kMenu = -4305, kRefused = -4306, kSummary = -4307;
constexpr int32_t kStart = -4335, kSoftStop = -4334, kHardStop = -4333;

using Row = uirow::UiRow;
constexpr auto row = uirow::ui_row;

std::vector<std::string> names(int n) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; ++i) v.push_back("NAME=S" + std::to_string(i));
  return v;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

class Audit {
 public:
  Audit() { OpnNodeMgrAudLog(65536, "AUDIT.LOG"); }
  ~Audit() { ClsNodeMgrAudLog(); }
  // The lines so far, without carriage returns.
  std::string text() const {
    std::string t = vstest::read_file("AUDIT.LOG");
    std::erase(t, '\r');
    return t;
  }
};

void set(SESSBLK* b, int16_t status, int16_t stop, int16_t hold, int16_t state, int16_t quiesce) {
  sessblk_post16(b, SESSBLK_STATUS, status);
  sessblk_post16(b, SESSBLK_STOP_REQUEST, stop);
  sessblk_post16(b, SESSBLK_SYNC_HOLD, hold);
  sessblk_put16(b, SESSBLK_EXEC_STATE, state);
  sessblk_post16(b, SESSBLK_QUIESCE, quiesce);
}

TEST(SesmonManage, PagesOfForty) {
  Plug p;
  ASSERT_EQ(p.init(config(names(100), "nosuch")), 0);
  const struct {
    int first, rows, next;
  } pages[] = {{41, 40, 81}, {1, 40, 41}, {81, 20, 0}, {100, 1, 0}, {101, 0, 0}};
  for (const auto& c : pages) {
    SCOPED_TRACE(c.first);
    ASSERT_EQ(p.manage(kPage, c.first, 0), 0);
    EXPECT_EQ(nmr_get32(p.resp(), NMR_UI_ROWS), c.rows);
    EXPECT_EQ(nmr_get32(p.resp(), NMR_UI_ZERO), c.next);
    if (c.rows > 0) {
      EXPECT_EQ(row(p.resp(), 0).text[0], "S" + std::to_string(c.first));
      EXPECT_EQ(row(p.resp(), c.rows - 1).text[0], "S" + std::to_string(c.first + c.rows - 1));
    }
  }
}

TEST(SesmonManage, ThirtySessionsOnOnePage) {
  Plug p;
  ASSERT_EQ(p.init(config(names(30), "nosuch")), 0);
  ASSERT_EQ(p.manage(kPage, 1, 0), 0);
  EXPECT_EQ(nmr_get32(p.resp(), NMR_UI_ROWS), 30);
  EXPECT_EQ(nmr_get32(p.resp(), NMR_UI_ZERO), 0);
}

TEST(SesmonManage, StatusRules) {
  Plug p;
  ASSERT_EQ(p.init(config({"NAME=S1 STARTUP_FILE=APP.CTL RESTARTS=4"}, "nosuch")), 0);
  SESSBLK* b = p.block("S1");
  ASSERT_NE(b, nullptr);
  std::memcpy(b->status_text, "MYSTAT", 7);
  std::memcpy(b->application, "APPL", 5);
  std::memcpy(b->voice_line, "  1", 4);
  std::memcpy(b->calls, "      7", 8);
  const struct {
    const char* name;
    int16_t status, stop, hold, state, quiesce, own_attr;
    const char* text;
    int16_t attr;
    int32_t key;
  } cases[] = {
      {"stopped", 0, 1, 1, 1, 1, 0, "Stopped", 2, 3014},
      {"stop requested", 1, 1, 1, 1, 1, 0, "Stop", 2, 3014},
      {"starting", 2, 0, 1, 1, 1, 0, "Start", 1, 3013},
      {"holding", 1, 0, 1, 1, 1, 0, "Hold", 1, 3013},
      {"active, quiesced", 1, 0, 0, 1, 1, 0, "Quiesce", 7, 3015},
      {"active", 1, 0, 0, 1, 0, 0, "Active", 0, 3012},
      {"waiting", 1, 0, 0, 2, 1, 0, "Waiting", 1, 3013},
      {"its own text", 1, 0, 0, 3, 1, 5, "MYSTAT", 5, 3016},
      {"its own text, attribute 6", 1, 0, 0, 3, 0, 6, "MYSTAT", 6, 3011},
      {"its own text, attribute 9", 1, 0, 0, 3, 0, 9, "MYSTAT", 9, 3014},
      {"nothing yet, quiesced", 1, 0, 0, 0, 1, 0, "Quiesce", 7, 3015},
      {"nothing yet", 1, 0, 0, 0, 0, 0, "Active", 0, 3012},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set(b, c.status, c.stop, c.hold, c.state, c.quiesce);
    sessblk_put16(b, SESSBLK_STATUS_ATTR, c.own_attr);
    ASSERT_EQ(p.manage(kPage, 1, 0), 0);
    const Row r = row(p.resp(), 0);
    EXPECT_EQ(r.text[1], c.text);
    EXPECT_EQ(sessblk_get16(b, SESSBLK_STATUS_ATTR), c.attr);
    EXPECT_EQ(r.key, c.key);
  }
  const Row r = row(p.resp(), 0);
  const std::string expected[] = {"S1", "Active", "APPL", "  1", "      7"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.text[i], expected[i]) << i;
  EXPECT_EQ(r.text[6], "Off");
  EXPECT_EQ(r.text[7], "APP.CTL");
  EXPECT_EQ(r.text[8], "Voice Program");
  EXPECT_EQ(std::stoi(r.text[9]), 4);
}

TEST(SesmonManage, CommandsAndTheirAuditLines) {
  Audit audit;
  Plug p;
  ASSERT_EQ(p.init(config(names(3), "nosuch")), 0);
  SESSBLK* s1 = p.block("S1");
  SESSBLK* s2 = p.block("S2");
  // Stop: all selected stopped gives one line for ALL and stops nothing.
  ASSERT_EQ(p.manage(kMenu, 1, 3, {1, 2}), 0);
  EXPECT_EQ(count(audit.text(), "OPER             SMON_SESSION_ALL_STOP\n"), 1) << audit.text();
  EXPECT_EQ(sessblk_poll16(s1, SESSBLK_STOP_REQUEST), 0);
  EXPECT_EQ(nmr_get32(p.resp(), NMR_OFF_TYPE), NMR_UI_TABLE);
  // Stop of a running session S1.
  set(s1, 1, 0, 0, 2, 0);
  set(s2, 1, 0, 0, 1, 0);
  ASSERT_EQ(p.manage(kMenu, 1, 3, {1, 3}), 0);
  EXPECT_EQ(count(audit.text(), "SMON_SESSION_S1_STOP\n"), 1);
  EXPECT_EQ(sessblk_poll16(s1, SESSBLK_STOP_REQUEST), 1);
  EXPECT_EQ(count(audit.text(), "SMON_SESSION_S3"), 0);
  // Quiesce: S1 is stopping, S2 can be quiesced; its stop line is logged.
  ASSERT_EQ(p.manage(kMenu, 1, 4, {1, 2}), 0);
  EXPECT_EQ(sessblk_poll16(s2, SESSBLK_QUIESCE), 1);
  EXPECT_EQ(sessblk_get16(s2, SESSBLK_END_REASON), 1);
  ASSERT_EQ(p.ring("S2").size(), 1u);
  EXPECT_NE(p.ring("S2")[0].find("             Session quiesced by request"), std::string::npos);
  EXPECT_EQ(count(audit.text(), "SMON_SESSION_S2_QUIESCE\n"), 1);
  ASSERT_EQ(p.manage(kSoftStop, 1, 0, {1, 2}), 0);  // nothing left to quiesce
  EXPECT_EQ(count(audit.text(), "SMON_SESSION_ALL_QUIESCE\n"), 1);
  // Trace: on for a live session with a line, for a stopped one without.
  ASSERT_EQ(p.manage(kMenu, 1, 7, {2, 3}), 0);
  EXPECT_EQ(sessblk_poll16(s2, SESSBLK_TRACE), 1);
  EXPECT_EQ(sessblk_poll16(p.block("S3"), SESSBLK_TRACE), 1);
  EXPECT_EQ(count(audit.text(), "SMON_SESSION_S2_START_TRACE\n"), 1);
  EXPECT_EQ(count(audit.text(), "SMON_SESSION_S3_"), 0);
  EXPECT_EQ(row(p.resp(), 1).text[6], "On");
  ASSERT_EQ(p.manage(kMenu, 1, 7, {2}), 0);
  EXPECT_EQ(count(audit.text(), "SMON_SESSION_S2_STOP_TRACE\n"), 1);
  // Reset log.
  ASSERT_EQ(p.manage(kMenu, 1, 8, {2}), 0);
  ASSERT_EQ(p.ring("S2").size(), 1u);
  EXPECT_NE(p.ring("S2")[0].find("Session log reset"), std::string::npos) << p.ring("S2")[0];
  EXPECT_EQ(count(audit.text(), "SMON_SESSION_S2_RESET_LOG\n"), 1);
  // Start of stopped sessions (the program cannot be started).
  ASSERT_EQ(p.manage(kStart, 3, 0, {3}), 0);
  EXPECT_EQ(count(audit.text(), "SMON_SESSION_ALL_START\n"), 1);
  EXPECT_LT(sessblk_get16(p.block("S3"), SESSBLK_END_REASON), 0);
  // Unknown items and functions.
  EXPECT_EQ(p.manage(kMenu, 1, 2, {1}), 835);
  EXPECT_EQ(p.manage(kMenu, 1, 9, {1}), 835);
  EXPECT_EQ(p.manage(-4300, 1, 0), 864);
}

TEST(SesmonManage, SelectionsOutsideTheSessions) {
  Plug p;
  ASSERT_EQ(p.init(config(names(3), "nosuch")), 0);
  const struct {
    const char* name;
    int32_t function, first;
    std::vector<int> marks;
    int32_t rc;
  } cases[] = {
      {"start beyond the sessions", kStart, 4, {}, 834},
      {"hard stop marking session 4", kHardStop, 2, {2, 4}, 834},
      {"soft stop marking session 3", kSoftStop, 2, {3}, 0},
      {"page at 0", kPage, 0, {}, 834},
      {"menu at 0", kMenu, 0, {}, 834},
      {"refused at -5", kRefused, -5, {}, 834},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MANAGE_REQ r{};
    r.function = c.function;
    r.first = c.first;
    for (int i : c.marks) r.select[i - c.first] = 1;
    uint8_t resp[NMR_AREA_SIZE] = {};
    EXPECT_EQ((*p).Manage(&r, resp, nullptr, &p.entry()), c.rc);
  }
  // A map marked to its end from a first index of 1 visits the 3 sessions.
  MANAGE_REQ r{};
  r.function = kMenu;
  r.item = 7;
  r.first = 1;
  std::memset(r.select, 1, sizeof r.select);
  uint8_t resp[NMR_AREA_SIZE * 2] = {};
  EXPECT_EQ((*p).Manage(&r, resp, nullptr, &p.entry()), 0);
  for (const char* s : {"S1", "S2", "S3"}) EXPECT_EQ(p.get16(s, SESSBLK_TRACE), 1) << s;
}

TEST(SesmonManage, RefusedCommands) {
  Audit audit;
  Plug p;
  ASSERT_EQ(p.init(config(names(2), "nosuch")), 0);
  sessblk_post16(p.block("S2"), SESSBLK_TRACE, 1);
  const struct {
    int32_t item;
    int32_t rc;
    const char* s1;  // S1's line, null for none
    const char* s2;
  } cases[] = {
      {3, 886, "SMON_SESSION_S1_STOP_WRITE_PASSWORD_VIOLATE", "SMON_SESSION_S2_STOP_WRITE"},
      {4, 886, "SMON_SESSION_S1_QUIESCE_WRITE_PASSWORD_VIOLATE", nullptr},
      {5, 886, "SMON_SESSION_S1_START_WRITE_PASSWORD_VIOLATE", nullptr},
      {7, 886, "SMON_SESSION_S1_START_TRACE_WRITE_PASSWORD_VIOLATE",
       "SMON_SESSION_S2_STOP_TRACE_WRITE_PASSWORD_VIOLATE"},
      {8, 886, "SMON_SESSION_S1_RESET_LOG_WRITE_PASSWORD_VIOLATE", nullptr},
      {1, 0, nullptr, nullptr},
      {6, 835, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    ::unlink("AUDIT.LOG");
    ClsNodeMgrAudLog();
    OpnNodeMgrAudLog(65536, "AUDIT.LOG");
    EXPECT_EQ(p.manage(kRefused, 1, c.item,
                       c.s2 != nullptr ? std::vector<int>{1, 2} : std::vector<int>{1}),
              c.rc);
    std::string a = vstest::read_file("AUDIT.LOG");
    std::erase(a, '\r');
    EXPECT_EQ(count(a, "SMON_"), (c.s1 != nullptr ? 1 : 0) + (c.s2 != nullptr ? 1 : 0)) << a;
    if (c.s1 != nullptr) {
      EXPECT_EQ(count(a, std::string(c.s1) + "\n"), 1) << a;
    }
    if (c.s2 != nullptr) {
      EXPECT_EQ(count(a, c.s2), 1) << a;
    }
  }
  // Nothing changed.
  EXPECT_EQ(p.get16("S1", SESSBLK_TRACE), 0);
  EXPECT_EQ(p.get16("S2", SESSBLK_TRACE), 1);
}

TEST(SesmonManage, TheLogView) {
  Plug p;
  ASSERT_EQ(p.init(config(names(2), "nosuch")), 0);
  // None selected: 0 and nothing in the reply.
  ASSERT_EQ(p.manage(kMenu, 1, 1, {}), 0);
  EXPECT_EQ(nmr_get32(p.resp(), NMR_OFF_TYPE), 0);
  // An empty ring: one empty row.
  ASSERT_EQ(p.manage(kMenu, 1, 1, {2}), 0);
  EXPECT_EQ(nmr_get32(p.resp(), NMR_OFF_TYPE), NMR_LIST);
  EXPECT_EQ(nmr_get32(p.resp(), NMR_LI_LINES), 1);
  SESSBLK* b = p.block("S1");
  for (int i = 0; i < 5; ++i) apm_ring_store(b, ("line " + std::to_string(i)).c_str());
  ASSERT_EQ(p.manage(kMenu, 1, 1, {1, 2}), 0);
  EXPECT_STREQ(nmr_text(p.resp(), NMR_LI_TITLE), "Log of session S1");
  ASSERT_EQ(nmr_get32(p.resp(), NMR_LI_LINES), 5);
  EXPECT_STREQ(nmr_text(p.resp(), NMR_LI_LINE0 + 4 * 4), "line 4");
  for (int i = 5; i < 40; ++i) apm_ring_store(b, ("line " + std::to_string(i)).c_str());
  ASSERT_EQ(p.manage(kRefused, 1, 1, {1}), 0);
  ASSERT_EQ(nmr_get32(p.resp(), NMR_LI_LINES), 32);
  EXPECT_STREQ(nmr_text(p.resp(), NMR_LI_LINE0), "line 8");
  EXPECT_STREQ(nmr_text(p.resp(), NMR_LI_LINE0 + 4 * 31), "line 39");
}

TEST(SesmonManage, TheServerSummary) {
  const struct {
    const char* name;
    int sessions;
    int stopped;
    int32_t code;
    const char* text;
    int32_t health;
  } cases[] = {
      {"no sessions", 0, 0, 3037, "Available", 100},
      {"one of four stopped", 4, 1, 3038, "1 paths not available", 75},
      {"none stopped", 3, 0, 3037, "All paths available", 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plug p;
    ASSERT_EQ(p.init(config(names(c.sessions), "nosuch")), 0);
    for (int i = 1 + c.stopped; i <= c.sessions; ++i) {
      SESSBLK* b = p.block("S" + std::to_string(i));
      sessblk_post16(b, SESSBLK_STATUS, i % 2 == 0 ? SESSBLK_RUNNING : SESSBLK_STARTING);
      std::snprintf(b->calls, sizeof b->calls, "%7.d", 10 * i);
    }
    ASSERT_EQ(p.manage(kSummary, 1, 0), 0);
    const auto* s = static_cast<const NM_RESSUMMARY*>(p.resp());
    EXPECT_EQ(s->lMsgNumber, c.code);
    EXPECT_STREQ(s->pszStatus, c.text);
    EXPECT_EQ(s->lHealth, c.health);
    int running = 0, calls = 0;
    for (int i = 1 + c.stopped; i <= c.sessions; ++i) {
      running += i % 2 == 0 ? 1 : 0;
      calls += 10 * i;
    }
    const int32_t counters[5] = {c.sessions, c.stopped, c.sessions - c.stopped, running, -1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s->alCounters[i], counters[i]) << i;
    EXPECT_STREQ(s->further.pszText, "Calls");
    EXPECT_EQ(s->further.lValue1, calls);
    EXPECT_EQ(s->further.lValue2, calls);
    EXPECT_EQ(s->lSmall, 3);
    for (int i = 1; i <= c.sessions; ++i)
      sessblk_post16(p.block("S" + std::to_string(i)), SESSBLK_STATUS, SESSBLK_STOPPED);
  }
}

TEST(SesmonManage, InitUIDescriptors) {
  Plug p;
  ASSERT_EQ(p.init(config(names(1), "nosuch")), 0);
  const char* title = nullptr;
  const LS_UI_COLUMN* menu = nullptr;
  const LS_UI_MENU* columns = nullptr;
  ASSERT_EQ((*p).InitUI("US", &title, &menu, &columns, nullptr, &p.entry()), 0);
  EXPECT_STREQ(title, "Voice Sessions");
  const struct {
    int32_t flags, value;
    const char* text;
  } want[] = {
      {0x52, 1, "~View log"}, {4, 0, ""}, {0x22, 3, "~Stop"},         {0x22, 4, "~Quiesce"},
      {0x22, 5, "S~tart"},    {4, 0, ""}, {0x22, 7, "~Toggle trace"}, {0x22, 8, "~Reset log"},
      {LS_UICOL_END, 0, ""}};
  for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i) {
    EXPECT_EQ(menu[i].flags, want[i].flags) << i;
    EXPECT_EQ(menu[i].value, want[i].value) << i;
    EXPECT_STREQ(menu[i].text, want[i].text) << i;
  }
  const char* heads[] = {"Session", "Status", "Application",  "Line",         "Calls",
                         "Changed", "Trace",  "Startup file", "Program type", "Restarts"};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(columns[i].type, LS_UIMENU_TEXT);
    EXPECT_STREQ(columns[i].text, heads[i]);
  }
  EXPECT_EQ(columns[10].type, LS_UIMENU_END);
}

// The monitor thread traces its start and end into SMN<pid>.OUT when
// SESSMON_TRACE is set; Manage traces a failing response builder through
// the caller's control block when the caller's flags are on.
TEST(SesmonManage, TraceEvents) {
  ASSERT_EQ(::setenv("SESSMON_TRACE", "2", 1), 0);
  {
    Plug p;
    ASSERT_EQ(p.init(config(names(2), "nosuch")), 0);
    ASSERT_EQ(p.term(), 0);
  }
  ::unsetenv("SESSMON_TRACE");
  const std::string own = vstest::read_file("SMN" + std::to_string(::getpid()) + ".OUT");
  const size_t starting = own.find("** Thread starting **");
  ASSERT_NE(starting, std::string::npos) << own;
  EXPECT_NE(own.find("** Exit from thread **", starting), std::string::npos) << own;

  Plug p;
  ASSERT_EQ(p.init(config(names(2), "nosuch")), 0);
  FILE* trace = std::fopen("PATH.OUT", "w");
  ASSERT_NE(trace, nullptr);
  p.entry().trace_file = trace;
  const struct {
    const char* name;
    int32_t function;
    Builder fails;
    bool on;
    const char* event;
  } cases[] = {
      {"page", kPage, Builder::begin, true, "PutUIBegin() failed rc=9901"},
      {"summary", kSummary, Builder::summary, true, "PutResourceSummary() failed rc=9901"},
      {"page, trace off", kPage, Builder::begin, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::fflush(trace);
    const size_t before = vstest::read_file("PATH.OUT").size();
    MANAGE_REQ r{};
    r.function = c.function;
    r.first = 1;
    alignas(8) uint8_t resp[NMR_AREA_SIZE] = {};
    uint8_t flags[10] = {};
    if (c.on) std::memset(flags, 1, sizeof flags);
    g_failing = c.fails;
    EXPECT_EQ((*p).Manage(&r, resp, flags, &p.entry()), kBuilderFault);
    g_failing = Builder::none;
    std::fflush(trace);
    const std::string added = vstest::read_file("PATH.OUT").substr(before);
    if (c.event != nullptr)
      EXPECT_NE(added.find(c.event), std::string::npos) << added;
    else
      EXPECT_EQ(added, "");
  }
  p.entry().trace_file = nullptr;
  std::fclose(trace);
}

}  // namespace
