// The node-manager view of the server: its table of sessions, the menu
// commands on selected rows, session logs and the resource summary.
#include <cstring>

#include "hostlink_int.h"
#include "nmlog.h"
#include "nmresp.h"

namespace hostlink {
namespace {

constexpr std::int32_t kRowsPerPage = 90;
constexpr std::int32_t kNextIndexOffset = 60;
constexpr std::int32_t kMaxSelect = MR_SELECT_LEN;

const LS_UI_COLUMN kMenu[] = {{0x52, 1, "~Open as Log Details"},
                              {0x04, 0, nullptr},
                              {0x22, 3, "Sto~p"},
                              {0x22, 4, "S~tart"},
                              {0x04, 0, nullptr},
                              {0x22, 8, "~Empty Log"},
                              {0x01, 0, nullptr}};
const LS_UI_MENU kColumns[] = {
    {LS_UIMENU_TEXT, "Session ID"},  {LS_UIMENU_TEXT, "Status"},      {LS_UIMENU_TEXT, "Type"},
    {LS_UIMENU_TEXT, "Group"},       {LS_UIMENU_TEXT, "User"},        {LS_UIMENU_TEXT, "Host"},
    {LS_UIMENU_TEXT, "Connections"}, {LS_UIMENU_TEXT, "Last Change"}, {LS_UIMENU_END, nullptr}};

const char* type_text(std::int32_t t) {
  static const char* const kTexts[] = {"LUA-3270", "HLLAPI-3270", "HLLAPI-5250", "ASCII"};
  return t >= kLua && t <= kAscii ? kTexts[t] : "Unknown";
}

const char* audit_word(std::int32_t t) {
  static const char* const kWords[] = {"EM32LU_", "EM32EH_", "EM52EH_", "EMASC_"};
  return t >= kLua && t <= kAscii ? kWords[t] : "UNKN_";
}

void audit(const MANAGE_REQ* req, const char* extra, const char* action, const Session& ss) {
  const std::string text =
      std::string(audit_word(ss.eType)) + "SESSION_" + ss.Name + "_" + action + extra;
  char oper[MR_OPER_LEN + 1] = {};
  std::memcpy(oper, req->oper, MR_OPER_LEN);
  PutNodeMgrAudLog(oper, text.c_str());
}

// The sessions a request selects, through the 256-entry selection map.
template <typename F>
void each_selected(Server& s, const MANAGE_REQ* req, F f) {
  for (auto& ss : s.sessions) {
    const std::int32_t k = ss->ID - req->first;
    if (k < 0 || k >= kMaxSelect || req->select[k] != 1) continue;
    f(*ss);
  }
}

std::int32_t show_resources(Server& s, std::int32_t first, void* resp) {
  TableLock lock(s);
  const std::int32_t count = static_cast<std::int32_t>(s.sessions.size());
  if (first < 1) first = 1;
  std::int32_t rows = std::max(count - first + 1, 0);
  const bool more = rows > kRowsPerPage;
  if (more) rows = kRowsPerPage;
  std::int32_t rc = PutUIBegin(resp, rows, s.ui_time);
  if (rc != 0) server_trace(s, "RC=%d from PutUIBegin", rc);
  for (std::int32_t r = 0; r < rows && rc == 0; ++r) {
    const Session& ss = *s.sessions[static_cast<std::size_t>(first - 1 + r)];
    const std::int32_t st = ss.Status.load();
    const std::int32_t key = st == kInUse ? 3002 : st == kFree ? 3003 : 3004;
    const char* status = st >= kFree && st <= kStopped ? s.ui_status[st].c_str() : "Unknown";
    const char host[2] = {
        ss.eType != kLua && st >= kOpening && st <= kStopAsked ? ss.ShortName : '\0', '\0'};
    rc = PutUIRow(resp, key, NMR_COL_TEXT, ss.Name, NMR_COL_TEXT, status, NMR_COL_TEXT,
                  type_text(ss.eType), NMR_COL_TEXT, ss.Group, NMR_COL_TEXT, ss.Appl, NMR_COL_TEXT,
                  host, NMR_COL_ULONG, ss.OpenCount, NMR_COL_TIME,
                  static_cast<std::int32_t>(ss.LastChange), NMR_COL_END);
    if (rc != 0) server_trace(s, "RC=%d from PutUIRow", rc);
  }
  if (rc == 0 && more) {
    const std::int32_t next = first + kRowsPerPage;
    std::memcpy(static_cast<std::uint8_t*>(resp) + kNextIndexOffset, &next, 4);
  }
  return rc;
}

std::int32_t show_summary(Server& s, void* resp) {
  std::int32_t all = 0, free = 0, used = 0, bound = 0, opens = 0;
  {
    TableLock lock(s);
    for (auto& ss : s.sessions) {
      ++all;
      const std::int32_t st = ss->Status.load();
      free += st == kFree ? 1 : 0;
      used += st == kInUse ? 1 : 0;
      bound += st == kInUse && ss->Bind == 1 ? 1 : 0;
      opens += ss->OpenCount;
    }
  }
  const std::int32_t counts[5] = {all, 0, free, used, bound};
  const NM_RESFURTHER further{"Connections", opens, opens};
  const std::int32_t usage = all == 0 ? 100 : used * 100 / all;
  return PutResourceSummary(resp, 3001, used > 0 ? "One or more active" : "None active", usage,
                            counts, &further, 4);
}

void menu_stop(Server& s, const MANAGE_REQ* req) {
  bool asked = false;
  {
    TableLock lock(s);
    each_selected(s, req, [&](Session& ss) {
      std::int32_t st = ss.Status.load();
      if (st != kFree && st != kInUse) return;
      ss.Status.store(st == kFree ? kStopped : kStopAsked);
      asked = asked || st == kInUse;
      ss.LastChange = std::time(nullptr);
      audit(req, "", "STOP_", ss);
    });
  }
  // The stop thread ends the sessions in use; the table is unlocked first,
  // as the thread locks it under stopper_lock.
  if (!asked) return;
  {
    std::lock_guard<std::mutex> g(s.stopper_lock);
    s.stops_asked = true;
  }
  s.stopper_wake.notify_all();
}

void menu_start(Server& s, const MANAGE_REQ* req) {
  TableLock lock(s);
  each_selected(s, req, [&](Session& ss) {
    if (ss.Status.load() != kStopped) return;
    if (ss.eType != kLua) {
      std::uint32_t running = 0;
      const CS_RC rc =
          ss.HaveProc ? cs_process_child_query(ss.Proc, &running) : CS_RC_INVALID_HANDLE;
      if (ss.HaveProc && rc != CS_RC_OK)
        server_trace(s, "Error %d querying EHLLAPI service process", static_cast<int>(rc));
      if (running == 0 && start_service_process(s, ss) != 0) return;
    }
    ss.Status.store(kFree);
    ss.LastChange = std::time(nullptr);
    audit(req, "", "START_", ss);
  });
}

void menu_reset_log(Server& s, const MANAGE_REQ* req) {
  each_selected(s, req, [&](Session& ss) {
    empty_session_log(s, ss);
    audit(req, "", "RESET_", ss);
  });
}

std::int32_t show_log(Server& s, void* resp, Session& ss) {
  const std::string title = format_msg(s, 2458, ss.Name, " ");
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> g(ss.io);
    const int n = ss.LogWrapped ? kLogLines : ss.LogNext;
    const int from = ss.LogWrapped ? ss.LogNext : 0;
    for (int i = 0; i < n; ++i) lines.emplace_back(ss.LogRing[(from + i) % kLogLines]);
  }
  std::int32_t rc = PutLIBegin(resp, static_cast<std::int32_t>(lines.size()), title.c_str());
  if (rc != 0) {
    server_trace(s, "RC=%d from PutLIBegin. line_quan=%d line=%d wrap=%d next=%d", rc,
                 static_cast<int>(lines.size()), 0, ss.LogWrapped, ss.LogNext);
    return rc;
  }
  for (const std::string& l : lines) {
    rc = PutLIRow(resp, l.c_str());
    if (rc != 0) {
      server_trace(s, "RC=%d from PutLIRow", rc);
      break;
    }
  }
  return rc;
}

std::int32_t view_log(Server& s, const MANAGE_REQ* req, void* resp) {
  Session* first = nullptr;
  each_selected(s, req, [&](Session& ss) {
    if (first == nullptr) first = &ss;
  });
  return first != nullptr ? show_log(s, resp, *first) : 0;
}

std::int32_t menu_command(Server& s, const MANAGE_REQ* req, void* resp) {
  switch (req->item) {
    case 1:
      server_trace(s, "Menu View Log");
      return view_log(s, req, resp);
    case 3:
      server_trace(s, "Menu Stop");
      menu_stop(s, req);
      break;
    case 4:
      server_trace(s, "Menu Start");
      menu_start(s, req);
      break;
    case 8:
      server_trace(s, "Menu Reset Log");
      menu_reset_log(s, req);
      break;
    default:
      server_trace(s, "Invalid Menu ID: %i", req->item);
      return locframe::kBadItem;
  }
  return show_resources(s, req->first, resp);
}

std::int32_t refused(Server& s, const MANAGE_REQ* req, void* resp) {
  static const char* const kTraces[] = {"Security Violation Menu Stop",
                                        "Security Violation Menu Start",
                                        "Security Violation Reset Log"};
  static const char* const kActions[] = {"STOP_", "START_", "RESET_"};
  const int i = req->item == 3 ? 0 : req->item == 4 ? 1 : req->item == 8 ? 2 : -1;
  if (req->item == 1) return view_log(s, req, resp);
  if (i < 0) {
    server_trace(s, "Invalid Menu ID: %i", req->item);
    return locframe::kBadItem;
  }
  server_trace(s, "%s", kTraces[i]);
  each_selected(s, req,
                [&](Session& ss) { audit(req, "WRITE_PASSWORD_VIOLATE_", kActions[i], ss); });
  return locframe::kWritePassword;
}

// Start and hard stop arrive as their menu commands; a selection past the
// table is refused.
bool out_of_range(Server& s, const MANAGE_REQ* req) {
  const std::int32_t count = static_cast<std::int32_t>(s.sessions.size());
  if (req->first > count) return true;
  for (std::int32_t k = 0; k < kMaxSelect; ++k)
    if (req->select[k] == 1 && req->first + k > count) return true;
  return false;
}

}  // namespace

std::int32_t init_ui(Server& s, const char** title, const LS_UI_COLUMN** menu,
                     const LS_UI_MENU** columns) {
  s.ui_time = static_cast<std::int32_t>(std::time(nullptr));
  static const std::int32_t kStatusMsgs[] = {2449, 2450, 2448, 2455, 2454};
  for (int i = 0; i < 5; ++i) s.ui_status[i] = format_msg(s, kStatusMsgs[i]);
  s.ui_title = format_msg(s, 2615);
  *title = s.ui_title.c_str();
  *menu = kMenu;
  *columns = kColumns;
  return 0;
}

std::int32_t manage(Server& s, MANAGE_REQ* req, void* resp) {
  MANAGE_REQ r = *req;
  if (r.function == locframe::kManageStart || r.function == locframe::kManageStop) {
    server_trace(s, r.function == locframe::kManageStart
                        ? "Start Sessions - Change to Menu Command"
                        : "Hard Stop Sessions - Change to Menu Command");
    r.item = r.function == locframe::kManageStart ? 4 : 3;
    r.function = locframe::kManageMenu;
    if (out_of_range(s, &r)) return locframe::kBadSelection;
  }
  switch (r.function) {
    case locframe::kManageSummary:
      return show_summary(s, resp);
    case locframe::kManageTable:
      return show_resources(s, r.first, resp);
    case locframe::kManageMenu:
      return menu_command(s, &r, resp);
    case locframe::kManageWrite:
      return refused(s, &r, resp);
    default:
      server_trace(s, "Unknown function: %i", r.function);
      return locframe::kUnknownRequest;
  }
}

}  // namespace hostlink
