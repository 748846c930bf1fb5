// The operator interface: the menu and columns of InitUI, and Manage (the
// session page, the menu commands with their audit lines, the log view,
// refused commands and the server summary).
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "apm.h"
#include "locframe.h"
#include "msgcat.h"
#include "nmlog.h"
#include "nmresp.h"
#include "sesmon.h"
#include "strutil.h"

namespace sesmon {
namespace {

constexpr std::int32_t kRowsPerPage = 40;
constexpr std::int32_t kMenuFirst = 5200, kMenuLast = 5219;
constexpr std::int32_t kStatusFirst = 2450, kStatusLast = 2456;
constexpr std::int32_t kNoneStopped = 2611;
enum Item : std::int32_t {
  kViewLog = 1,
  kStop = 3,
  kQuiesce = 4,
  kStart = 5,
  kTrace = 7,
  kReset = 8
};
using locframe::kBadItem;
using locframe::kBadSelection;

const char* const kTraceOn = "START_TRACE_";
const char* const kTraceOff = "STOP_TRACE_";
const char* const kResetWord = "RESET_LOG_";

// A text of the interface (loaded on first use when InitUI did not run).
const char* text(Monitor& m, std::int32_t n) {
  for (const auto& [number, t] : m.ui.texts)
    if (number == n) return t.c_str();
  return "";
}

std::int32_t load_texts(Monitor& m, const char* language) {
  const char* lang = NewLang2Old(language != nullptr ? language : "US");
  std::int32_t rc = 0;
  m.ui.texts.clear();
  auto load = [&](std::int32_t n) {
    char buf[60] = {};
    rur_com_msg(0, n, MSG_TO_BUFFER, buf, nullptr, nullptr, lang);
    buf[59] = '\0';
    m.ui.texts.emplace_back(n, buf);
  };
  for (std::int32_t n = kMenuFirst; n <= kMenuLast; ++n) load(n);
  for (std::int32_t n = kStatusFirst; n <= kStatusLast; ++n) load(n);
  load(kNoneStopped);
  m.ui.loaded = true;
  return rc;
}

void ensure_texts(Monitor& m) {
  if (!m.ui.loaded) load_texts(m, "US");
  if (m.ui.time == 0) m.ui.time = wall_now();
}

void build_tables(Monitor& m) {
  const struct {
    std::int32_t flags, item, text;
  } menu[] = {{0x52, 1, 5200}, {4, 0, 0},       {0x22, 3, 5201},
              {0x22, 4, 5202}, {0x22, 5, 5203}, {4, 0, 0},
              {0x22, 7, 5204}, {0x22, 8, 5205}, {LS_UICOL_END, 0, 0}};
  static_assert(sizeof menu / sizeof menu[0] == sizeof(Ui::menu) / sizeof(LS_UI_COLUMN));
  for (std::size_t i = 0; i < sizeof menu / sizeof menu[0]; ++i)
    m.ui.menu[i] = {menu[i].flags, menu[i].item, menu[i].text != 0 ? text(m, menu[i].text) : ""};
  constexpr std::size_t kColumns = sizeof(Ui::columns) / sizeof(LS_UI_MENU) - 1;
  for (std::size_t i = 0; i < kColumns; ++i)
    m.ui.columns[i] = {LS_UIMENU_TEXT, text(m, 5206 + static_cast<std::int32_t>(i))};
  m.ui.columns[kColumns] = {LS_UIMENU_END, ""};
}

std::string oper_of(const MANAGE_REQ* req) {
  char oper[MR_OPER_LEN + 1] = {};
  std::memcpy(oper, req->oper, MR_OPER_LEN);
  return oper;
}

void audit(const MANAGE_REQ* req, const char* refusal, const std::string& word,
           const std::string& session) {
  std::string line = "SMON_SESSION_" + session + "_" + word;
  if (refusal != nullptr) line += std::string("WRITE_PASSWORD_VIOLATE_") + refusal;
  PutNodeMgrAudLog(oper_of(req).c_str(), line.c_str());
}

// The sessions the selection map covers from the first index (at most 256).
template <typename Fn>
void each_selected(Monitor& m, const MANAGE_REQ* req, Fn fn) {
  const std::int32_t n = static_cast<std::int32_t>(m.sessions.size());
  for (std::int32_t k = 0; k < MR_SELECT_LEN && req->first - 1 + k < n; ++k)
    if (req->select[k] == 1) fn(*m.sessions[static_cast<std::size_t>(req->first - 1 + k)]);
}

// The status text of a session and its attribute (stored in the block).
std::string get_status(Monitor& m, SESSBLK* b) {
  const std::int16_t state = sessblk_get16(b, SESSBLK_EXEC_STATE);
  const bool quiesce = sessblk_poll16(b, SESSBLK_QUIESCE) == 1;
  std::int32_t msg = 2452, attr = 0;
  if (stopped(b)) {
    msg = 2454, attr = 2;
  } else if (sessblk_poll16(b, SESSBLK_STOP_REQUEST) == 1) {
    msg = 2455, attr = 2;
  } else if (sessblk_poll16(b, SESSBLK_STATUS) == SESSBLK_STARTING) {
    msg = 2450, attr = 1;
  } else if (sessblk_poll16(b, SESSBLK_SYNC_HOLD) == 1) {
    msg = 2451, attr = 1;
  } else if (state == SESSBLK_EXEC_ACTIVE) {
    msg = quiesce ? 2456 : 2452, attr = quiesce ? 7 : 0;
  } else if (state == SESSBLK_EXEC_WAITING) {
    msg = 2453, attr = 1;
  } else if (state == SESSBLK_EXEC_OWN_STATUS) {
    return std::string(b->status_text, strnlen(b->status_text, SESSBLK_STATUS_TEXT_LEN - 1));
  } else if (quiesce) {
    msg = 2456, attr = 7;
  }
  sessblk_put16(b, SESSBLK_STATUS_ATTR, static_cast<std::int16_t>(attr));
  return text(m, msg);
}

std::int32_t row_key(std::int16_t attr) {
  static const std::int32_t keys[8] = {3012, 3013, 3014, 3018, 3017, 3016, 3011, 3015};
  return attr >= 0 && attr < 8 ? keys[attr] : 3014;
}

std::string field(const char* f, std::size_t size) { return std::string(f, strnlen(f, size)); }

std::int32_t show_resources(Monitor& m, void* resp, std::int32_t first) {
  const std::int32_t n = static_cast<std::int32_t>(m.sessions.size());
  std::int32_t rows = std::max(0, n - (first - 1));
  const bool more = rows > kRowsPerPage;
  if (more) rows = kRowsPerPage;
  std::int32_t rc = PutUIBegin(resp, rows, m.ui.time);
  if (rc != 0) {
    srv_event(m.ui.flags, m.ui.entry, "PutUIBegin() failed rc", rc);
    return rc;
  }
  if (more) nmr_put32(resp, NMR_UI_ZERO, first + kRowsPerPage);
  for (std::int32_t r = 0; r < rows && rc == 0; ++r) {
    SESSBLK* b = m.sessions[static_cast<std::size_t>(first - 1 + r)]->b;
    table_lock(m);
    const std::string status = get_status(m, b);
    const std::int32_t key = row_key(sessblk_get16(b, SESSBLK_STATUS_ATTR));
    const std::string name = field(b->session_name, sizeof b->session_name);
    const std::string app = field(b->application, sizeof b->application);
    const std::string line = field(b->voice_line, sizeof b->voice_line);
    const std::string calls = field(b->calls, sizeof b->calls);
    const std::string startup = field(b->startup_file, sizeof b->startup_file);
    const std::string type = field(b->program_type, sizeof b->program_type);
    const std::int32_t changed = sessblk_get32(b, SESSBLK_CHANGED);
    const std::int32_t restarts = sessblk_get16(b, SESSBLK_RESTARTS);
    const char* trace = text(m, sessblk_poll16(b, SESSBLK_TRACE) == 1 ? 5219 : 5218);
    table_unlock(m);
    rc = PutUIRow(resp, key, NMR_COL_TEXT, name.c_str(), NMR_COL_TEXT, status.c_str(), NMR_COL_TEXT,
                  app.c_str(), NMR_COL_TEXT, line.c_str(), NMR_COL_TEXT, calls.c_str(),
                  NMR_COL_TIME, changed, NMR_COL_TEXT, trace, NMR_COL_TEXT, startup.c_str(),
                  NMR_COL_TEXT, type.c_str(), NMR_COL_LONG, restarts, NMR_COL_END);
    if (rc != 0) srv_event(m.ui.flags, m.ui.entry, "PutUIRow() failed", 0);
  }
  return rc;
}

std::int32_t show_log(Monitor& m, void* resp, Session& s) {
  table_lock(m);
  const std::string name = field(s.b->session_name, sizeof s.b->session_name);
  std::vector<std::string> lines;
  std::int32_t order[SESSBLK_LOG_LINES];
  const std::int32_t n = apm_ring_order(s.b, order);
  for (std::int32_t i = 0; i < n; ++i)
    lines.push_back(field(s.b->log_ring[order[i]], SESSBLK_LOG_LINE_LEN));
  table_unlock(m);
  const std::string title = text_of(kMsgLogTitle, name.c_str(), "");
  std::int32_t rc =
      PutLIBegin(resp, lines.empty() ? 1 : static_cast<std::int32_t>(lines.size()), title.c_str());
  if (lines.empty() && rc == 0) rc = PutLIRow(resp, "");
  for (std::size_t i = 0; i < lines.size() && rc == 0; ++i) rc = PutLIRow(resp, lines[i].c_str());
  return rc;
}

std::int32_t view_log(Monitor& m, const MANAGE_REQ* req, void* resp) {
  Session* first = nullptr;
  each_selected(m, req, [&](Session& s) {
    if (first == nullptr) first = &s;
  });
  return first != nullptr ? show_log(m, resp, *first) : 0;
}

void stop_selected(Monitor& m, const MANAGE_REQ* req) {
  bool all_stopped = true;
  each_selected(m, req, [&](Session& s) { all_stopped = all_stopped && stopped(s.b); });
  if (all_stopped) audit(req, nullptr, "STOP_", "ALL");
  each_selected(m, req, [&](Session& s) {
    if (stopping(s.b)) return;
    table_lock(m);
    stop_exec(m, s, true, false);
    table_unlock(m);
    audit(req, nullptr, "STOP_", s.b->session_name);
  });
}

bool can_quiesce(const SESSBLK* b) {
  return !stopping(b) && sessblk_poll16(b, SESSBLK_QUIESCE) == 0;
}

void quiesce_selected(Monitor& m, const MANAGE_REQ* req) {
  bool any = false;
  each_selected(m, req, [&](Session& s) { any = any || can_quiesce(s.b); });
  if (!any) audit(req, nullptr, "QUIESCE_", "ALL");
  each_selected(m, req, [&](Session& s) {
    if (!can_quiesce(s.b)) return;
    table_lock(m);
    sessblk_post16(s.b, SESSBLK_QUIESCE, 1);
    sessblk_put16(s.b, SESSBLK_END_REASON, 2);
    log_stop(m, s, "");
    table_unlock(m);
    audit(req, nullptr, "QUIESCE_", s.b->session_name);
  });
}

void start_one(Monitor& m, Session& s) {
  table_lock(m);
  nap(m.start_delay);
  start_exec(m, s, true, false, false);
  table_unlock(m);
}

void start_selected(Monitor& m, const MANAGE_REQ* req) {
  std::int32_t selected = 0, stopped_ones = 0;
  each_selected(m, req, [&](Session& s) {
    ++selected;
    stopped_ones += stopped(s.b) ? 1 : 0;
  });
  if (selected == 0) {
    audit(req, nullptr, "START_", "ALL");
    start_all(m);
  } else if (stopped_ones == 0) {
    start_all(m);
    audit(req, nullptr, "START_", "ALL");
  } else if (stopped_ones == selected) {
    audit(req, nullptr, "START_", "ALL");
    each_selected(m, req, [&](Session& s) { start_one(m, s); });
  } else {
    each_selected(m, req, [&](Session& s) {
      if (!stopped(s.b)) return;
      start_one(m, s);
      audit(req, nullptr, "START_", s.b->session_name);
    });
  }
}

void toggle_trace(Monitor& m, const MANAGE_REQ* req) {
  each_selected(m, req, [&](Session& s) {
    table_lock(m);
    const bool on = sessblk_poll16(s.b, SESSBLK_TRACE) == 0;
    sessblk_post16(s.b, SESSBLK_TRACE, on ? 1 : 0);
    const bool live = !stopping(s.b);
    table_unlock(m);
    if (live) audit(req, nullptr, on ? kTraceOn : kTraceOff, s.b->session_name);
  });
}

void reset_logs(Monitor& m, const MANAGE_REQ* req) {
  each_selected(m, req, [&](Session& s) {
    table_lock(m);
    SessMonResetLog(s.b, nullptr);
    table_unlock(m);
    audit(req, nullptr, kResetWord, s.b->session_name);
  });
}

std::int32_t menu_command(Monitor& m, const MANAGE_REQ* req, void* resp) {
  switch (req->item) {
    case kViewLog:
      return view_log(m, req, resp);
    case kStop:
      stop_selected(m, req);
      break;
    case kQuiesce:
      quiesce_selected(m, req);
      break;
    case kStart:
      start_selected(m, req);
      break;
    case kTrace:
      toggle_trace(m, req);
      break;
    case kReset:
      reset_logs(m, req);
      break;
    default:
      return kBadItem;
  }
  return show_resources(m, resp, req->first);
}

std::int32_t refused(Monitor& m, const MANAGE_REQ* req, void* resp) {
  const char* word = nullptr;
  switch (req->item) {
    case kViewLog:
      return view_log(m, req, resp);
    case kStop:
      word = "STOP_";
      break;
    case kQuiesce:
      word = "QUIESCE_";
      break;
    case kStart:
      word = "START_";
      break;
    case kReset:
      word = kResetWord;
      break;
    case kTrace:
      break;
    default:
      return kBadItem;
  }
  each_selected(m, req, [&](Session& s) {
    const char* w = word;
    if (w == nullptr) w = sessblk_poll16(s.b, SESSBLK_TRACE) == 0 ? kTraceOn : kTraceOff;
    audit(req, "", w, s.b->session_name);
  });
  return locframe::kWritePassword;
}

std::int32_t summary(Monitor& m, void* resp) {
  std::int32_t stopped_ones = 0, running = 0, calls = 0;
  const std::int32_t n = static_cast<std::int32_t>(m.sessions.size());
  table_lock(m);
  for (auto& s : m.sessions) {
    const std::int16_t status = sessblk_poll16(s->b, SESSBLK_STATUS);
    stopped_ones += status == SESSBLK_STOPPED ? 1 : 0;
    running += status == SESSBLK_RUNNING ? 1 : 0;
    calls += static_cast<std::int32_t>(
        std::strtol(field(s->b->calls, sizeof s->b->calls).c_str(), nullptr, 10));
  }
  table_unlock(m);
  const std::int32_t health = n > 0 ? (n - stopped_ones) * 100 / n : 100;
  std::int32_t code = 3037;
  if (stopped_ones > 0) {
    code = 3038;
    m.ui.summary = text_of(2610, &stopped_ones);
  } else {
    m.ui.summary = n == 0 ? text_of(2151) : std::string(text(m, kNoneStopped));
  }
  const std::int32_t counters[5] = {n, stopped_ones, n - stopped_ones, running, -1};
  const NM_RESFURTHER further{text(m, 5217), calls, calls};
  const std::int32_t rc =
      PutResourceSummary(resp, code, m.ui.summary.c_str(), health, counters, &further, 3);
  if (rc != 0) srv_event(m.ui.flags, m.ui.entry, "PutResourceSummary() failed rc", rc);
  return rc;
}

// The start, soft stop and hard stop codes: the selection must lie within
// the sessions.
bool selection_fits(const Monitor& m, const MANAGE_REQ* req) {
  const std::int32_t n = static_cast<std::int32_t>(m.sessions.size());
  if (req->first > n) return false;
  for (std::int32_t k = 0; k < MR_SELECT_LEN; ++k)
    if (req->select[k] == 1 && req->first - 1 + k >= n) return false;
  return true;
}

}  // namespace

std::int32_t init_ui(Monitor& m, const char* language, const char** title,
                     const LS_UI_COLUMN** menu, const LS_UI_MENU** columns) {
  m.ui.time = wall_now();
  const std::int32_t rc = load_texts(m, language);
  build_tables(m);
  *title = text(m, 5216);
  *menu = m.ui.menu;
  *columns = m.ui.columns;
  return rc;
}

// The reply to one request, the caller's trace set in the monitor.
static std::int32_t answer(Monitor& m, MANAGE_REQ* req, void* resp) {
  ensure_texts(m);
  MANAGE_REQ r = *req;
  switch (r.function) {
    case locframe::kManageStart:
    case locframe::kManageQuiesce:
    case locframe::kManageStop:
      if (r.first < 1 || !selection_fits(m, &r)) return kBadSelection;
      r.item = r.function == locframe::kManageStart     ? kStart
               : r.function == locframe::kManageQuiesce ? kQuiesce
                                                        : kStop;
      return menu_command(m, &r, resp);
    case locframe::kManageTable:
      return r.first < 1 ? kBadSelection : show_resources(m, resp, r.first);
    case locframe::kManageMenu:
      return r.first < 1 ? kBadSelection : menu_command(m, &r, resp);
    case locframe::kManageWrite:
      return r.first < 1 ? kBadSelection : refused(m, &r, resp);
    case locframe::kManageSummary:
      return summary(m, resp);
    default:
      return locframe::kUnknownRequest;
  }
}

std::int32_t manage(Monitor& m, MANAGE_REQ* req, void* resp, std::uint8_t* flags,
                    PATH_ENTRY* entry) {
  m.ui.flags = flags;
  m.ui.entry = entry;
  const std::int32_t rc = answer(m, req, resp);
  m.ui.flags = nullptr;
  m.ui.entry = nullptr;
  return rc;
}

void free_texts(Monitor& m) {
  m.ui.texts.clear();
  m.ui.loaded = false;
}

}  // namespace sesmon
