// The host access server's state and the steps its entries are made of.
// One server per loaded module: `init` reads the configuration and starts
// a service process per EHLLAPI session, `server` runs on the requester
// paths' threads, `Manage`, `InitUI` and `dump` on the node's main thread,
// the operator stop thread ends sessions an operator stopped.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alrtx.h"
#include "cstrace.h"
#include "gsrec.h"
#include "hostlink.h"
#include "locframe.h"
#include "locsrv.h"
#include "modbind.h"
#include "pathent.h"
#include "sysk_proc.h"
#include "sysk_sem.h"
#include "winrui.h"

namespace hostlink {

enum Type : std::int32_t { kLua = 0, kEhl3270 = 1, kEhl5250 = 2, kAscii = 3 };
enum Status : std::int32_t { kFree = 0, kOpening = 1, kInUse = 2, kStopAsked = 3, kStopped = 4 };
enum Reason : std::int16_t { kFailed = 0, kOperator = 1, kClosed = 2 };

constexpr int kScreenCells = 3564;
constexpr int kLogLines = 16;
constexpr int kLogLine = 160;
constexpr int kBufferSize = 8192;
constexpr int kMaxRows = 43;
// The longest a service process may take to answer a call (test clock).
constexpr std::int32_t kFinishLimitMs = 60000;
constexpr int kMaxColumns = 132;

struct Server;

// One configured host session. Fields the request threads, the node's main
// thread and the stop thread share are changed under the table lock, but
// `Status`, which a session's start and a dead service process change
// without it; the log ring and file and the session trace are guarded by
// `io`.
struct Session {
  std::int32_t eType = kLua;
  std::atomic<std::int32_t> Status{kFree};
  std::int32_t eModeSS = 2, eModeLU = 2, Bind = 0, SessionOwner = 2, BrkState = 0,
               BrkResetState = 0, AltSize = 0, Response = 0, DataTraffic = 0;
  std::uint8_t ExrSense[4] = {};
  char Name[9] = {};
  char Group[32] = {};
  char Appl[17] = {};
  std::int32_t BrkUse = 0, KeyboardLock = 0;
  std::atomic<std::int32_t> ReaderEnded{0};
  std::atomic<std::int32_t> TraceOn{0};  // read by the reader's detail lines
  std::atomic<std::int32_t> RuiActive{0};
  std::int32_t SignalPending = 0;
  CS_HANDLE SnaMutex = 0, WriteEvent = 0, RefreshEvent = 0;
  TRACE_BLOCK trace{};
  char TraceLevels[32] = {};
  std::uint16_t Rows = 24, Columns = 80, CursorRow = 1, CursorCol = 1;
  std::uint16_t CBA = 0, StartAddress = 0, SendLength = 0, IBA = 0, KeyTimeout = 0;
  std::int16_t Instance = -1;
  std::int16_t ChangeReason = 0;
  std::time_t LastChange = 0;
  std::int16_t LogNext = 0, LogWrapped = 0;
  char LogRing[kLogLines][kLogLine + 1] = {};
  std::int32_t ID = 0;
  std::int32_t MaxRu = 0, ScreenSize = 1920;
  std::int32_t MaxLog = 10000;
  std::atomic<std::int32_t> TraceGroups{0};
  std::int32_t ReqFlags = 0;
  std::int32_t OpenCount = 0;
  std::int32_t EbcdicCp = 285, AsciiCp = 1252;
  std::vector<std::uint8_t> CpTable;
  std::array<char, kScreenCells> CharBuffer{};
  std::array<std::uint8_t, kScreenCells> AttrBuffer{};
  char OiaLine[81] = {};
  std::vector<std::uint8_t> RecvBuffer, SendBuffer;
  // LU2 engine: the BIND's screen sizes, the presentation space's state,
  // keyboard and status, the outbound verb. Guarded by `SnaMutex`.
  std::uint8_t U = 0;
  std::uint16_t DR = 0, DC = 0, AR = 0, AC = 0;
  std::int16_t HostCursor = -1, FieldStart = -1, RowEnd = -1;
  std::uint8_t Formatted = 0, Erased = 0, Wcc = 0;
  std::int16_t RowChanges[kMaxRows][2] = {};
  std::uint8_t Clock = 0, Aid = 0x60, NumericLock = 0, MinusFunction = 0;
  LUA_VERB WriteVerb{};
  Server* server = nullptr;
  std::thread reader;  // SnaReader
  // EHLLAPI types: the service block, its events and process.
  EHL_BLOCK* EhlBlock = nullptr;
  char ShortName = 0;
  CS_HANDLE StartEvent = 0, FinishEvent = 0;
  CS_PROCESS Proc{};
  bool HaveProc = false;
  std::mutex io;
};

struct Server {
  Server() = default;
  ~Server();  // stops the stop thread when term did not
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  std::string name;  // cut at its first blank
  TRACE_BLOCK trace{};
  std::mutex trace_lock;
  bool old_oia = false;
  std::int32_t prefix = 0;  // 256 with VS_MSG_PREFIX=Y
  std::string lang = "E";
  std::string com_trace;
  vs::Module rui_module, ehl_module;
  void* rui = nullptr;
  std::vector<std::unique_ptr<Session>> sessions;
  CS_HANDLE table = 0;  // "VS_COMMS_ECB_SEM"
  std::atomic<bool> stopping{false};
  std::thread stopper;
  std::mutex stopper_lock;  // with stopper_wake: wakes the stop thread at term
  std::condition_variable stopper_wake;
  bool stops_asked = false;  // an operator asked a session to stop (stopper_lock)
  std::int32_t ui_time = 0;
  std::string ui_status[5];
  std::string ui_title;
  bool low_disk_told = false;
  std::mutex low_disk_lock;
  std::unique_ptr<struct Alerts> alerts;  // made by init
};

// The alert settings of a server run, read at its first alert.
struct Alerts {
  std::once_flag once;
  bool user_exit = false, alarm_valid = false;
  std::string ppno;
  vs::Module usralert;
  USRALERT_PROBE_FN probe = nullptr;
};

Server& the_server();

// Table lock: held for the scope; `ok()` false when it could not be taken.
class TableLock {
 public:
  // limit: milliseconds, -1 for ever.
  explicit TableLock(Server& s, std::int32_t limit = -1);
  ~TableLock();
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  bool ok() const { return ok_; }

 private:
  CS_HANDLE h_;
  bool ok_;
};

// ---- traces and messages (report.cpp) ------------------------------------------

void server_trace(Server& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void session_trace(Session& ss, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void session_dump(Session& ss, const char* what, const void* data, std::int32_t length);

// The Enter line of a routine now and its Exit line with the result when the
// scope ends: in the session's trace when it is on, else the server's.
class FlowTrace {
 public:
  FlowTrace(Server* s, Session* ss, const char* name, bool on = true);
  ~FlowTrace();
  FlowTrace(const FlowTrace&) = delete;
  FlowTrace& operator=(const FlowTrace&) = delete;
  std::int32_t ret(std::int32_t rc) {
    rc_ = rc;
    return rc;
  }

 private:
  void write(std::int32_t kind);
  Server* s_ = nullptr;
  Session* ss_ = nullptr;
  const char* name_;
  std::int32_t rc_ = 0;
};
// The catalogue message, time-stamped, to the console and the message log.
void issue_msg(Server& s, std::int32_t number, const void* in1 = nullptr,
               const void* in2 = nullptr);
std::string format_msg(Server& s, std::int32_t number, const void* in1 = nullptr,
                       const void* in2 = nullptr);
void issue_alert_msg(Server& s, const char* detail, std::int32_t a, std::int32_t b, std::int32_t c,
                     std::int32_t number, const void* in1 = nullptr, const void* in2 = nullptr);
void log_session_msg(Server& s, Session& ss, std::int32_t number, const void* in1 = nullptr,
                     const void* in2 = nullptr);
void report_status_change(Server& s, Session& ss);
// holder -1: every session and the server trace (COM_TRACE); else only
// the sessions that client holds.
std::int32_t setup_trace(Server& s, const std::string& names, const std::string* levels,
                         const std::string* groups, std::int32_t holder);
void setup_trace_from_env(Server& s);

// ---- session logs (logs.cpp) ---------------------------------------------------

void load_session_log(Server& s, Session& ss);
void empty_session_log(Server& s, Session& ss);
void append_session_log(Server& s, Session& ss, const std::string& text);
std::string log_stamp();

// ---- alerts (alerts.cpp) ---------------------------------------------------------

std::int32_t server_send_alert(Server& s, const char* type, const char* resource,
                               const char* detail, std::int32_t a, std::int32_t b, std::int32_t c,
                               const char* text);
std::string convert_version(const std::string& text);

// ---- configuration (config.cpp) ----------------------------------------------------

std::int32_t process_config_file(Server& s, const std::string& file);
void reset_session(Session& ss);
bool plain_file_name(const std::string& name);

// ---- life (server.cpp) --------------------------------------------------------------

std::int32_t init_server(Server& s, const char* parm, PATH_ENTRY* e);
// Frees the server. `drain` (the plug-in's) waits up to its limit for the
// requests still inside; when it fails the sessions stay as they are.
using Drain = std::function<bool(std::chrono::milliseconds)>;
void term_server(Server& s, const Drain& drain = {});
// The session table (behind the plug-in's dump head).
void write_dump(Server& s, FILE* f, std::int32_t reason);
// The dump head.
inline constexpr const char* kDumpHead = "Dump for Trellink. Reason=%d\nSession Table\n";
std::int32_t start_service_process(Server& s, Session& ss);

// ---- EHLLAPI (ehl.cpp) --------------------------------------------------------------

std::int32_t init_ehl(Server& s, Session& ss);
void free_ehl(Session& ss);
std::int32_t check_service_process(Server& s, Session& ss);
std::int32_t ehl_init(Server& s, Session& ss);
std::int32_t ehl_term(Server& s, Session& ss);
std::int32_t ehl_send(Server& s, Session& ss, const char* text, std::int32_t length,
                      bool double_at);
std::string ehl_build(std::int32_t type, const char* text, std::int32_t length, bool double_at);
std::int32_t ehl_get(Server& s, Session& ss, char* out, std::int32_t position, std::int32_t length);
std::int32_t ehl_get_cursor(Server& s, Session& ss);
std::int32_t ehl_get_screen_size(Server& s, Session& ss);
std::int32_t ehl_set_cursor(Server& s, Session& ss);
std::int32_t ehl_set_parm(Server& s, Session& ss, const char* text);
std::int32_t ehl_wait(Server& s, Session& ss);
std::int32_t ehl_get_oia(Server& s, Session& ss, char* out);

// ---- LUA sessions (lua.cpp) -------------------------------------------------------

std::int32_t init_lua(Session& ss);
void free_lua(Session& ss);
std::int32_t rui_init(Server& s, Session& ss);
// wait: for the reader's end (not while the caller holds `SnaMutex`).
std::int32_t rui_term(Server& s, Session& ss, bool wait = true);
void join_reader(Session& ss);

// ---- requests (request.cpp) ------------------------------------------------------------

// One request through the catalogue of the session and screen requests
// (an unknown code answers 864 with no data; a reply that breaks its row's
// reply form is answered as the request's failure, result 1).
void serve(Server& s, GS_HDR* rec, std::int32_t instance);
// The rows of the catalogue: a handler gets the record and the instance.
using Handler = void (*)(Server& s, GS_HDR* rec, std::int32_t instance);
using Request = locframe::Row<Handler>;
// OpenSession, CloseSession, CheckHandle, GetHandle, GetSessions,
// WaitRefresh, SetTrace, SendAlert and the unbind.
std::span<const Request> session_requests();
// The session of a handle, when the caller holds it and it is usable.
std::int32_t find_session(Server& s, std::int32_t handle, std::int32_t instance, Session** out);
// Clears the header and writes the reply, cut to the caller's maximum.
void answer(GS_HDR* rec, const void* data, std::size_t length);
// The request's data, as far as its data length goes, into a zeroed record.
template <typename T>
T load(const GS_HDR* rec) {
  T t{};
  std::memcpy(&t, reinterpret_cast<const std::uint8_t*>(rec) + GS_HDR_SIZE,
              std::min<std::size_t>(rec->usDataLen, sizeof t));
  return t;
}

// ---- screen requests (screen.cpp) ---------------------------------------------------

// PutData, GetData, GetOIA, PutKeys, QueryScreen, SearchScreen.
std::span<const Request> screen_requests();
// A readable status line from an EHLLAPI status line: 0, or 1 for no text
// or a length outside 1 to 255.
std::int32_t convert_oia(Session& ss, char* text, std::int32_t length);
// Ends a session in use (CloseSession, ApplicationEnded, the stop thread).
std::int32_t end_session(Server& s, Session& ss);

// ---- management (manage.cpp) ----------------------------------------------------------

std::int32_t init_ui(Server& s, const char** title, const LS_UI_COLUMN** menu,
                     const LS_UI_MENU** columns);
std::int32_t manage(Server& s, MANAGE_REQ* req, void* resp);

}  // namespace hostlink
