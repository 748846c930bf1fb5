// Node output: numbered node messages (screen, message log, alerts), the
// screen trace, path traces, the banner, the NetBIOS failure line, and the
// node's log and trace files. Used by the node process and by its path
// configuration reader, each with its own settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "hubrblk.h"
#include "pathent.h"
#include "sysk.h"

namespace hubr {

// Message numbers of the node.
enum : int32_t {
  kMsgNetbiosEnv = 2005,
  kMsgNoMemory = 2006,
  kMsgNameNotAdded = 2010,
  kMsgPathFailed = 2022,
  kMsgThreadNotStarted = 2023,
  kMsgCtrlBreak = 2031,
  kMsgCfgOpen = 2045,
  kMsgNoType = 2047,
  kMsgCfgErrors = 2048,
  kMsgNotNodeFirst = 2049,
  kMsgBadType = 2050,
  kMsgBadValue = 2051,
  kMsgBadKeyword = 2052,
  kMsgMissingKeyword = 2053,
  kMsgOutOfRange = 2054,
  kMsgBadData = 2055,
  kMsgLoadFailed = 2056,
  kMsgNoServerEntry = 2057,
  kMsgListenConflict = 2058,
  kMsgNetbReqStarted = 2060,
  kMsgReqStarted = 2061,
  kMsgLocalStarted = 2062,
  kMsgInitFailed = 2063,
  kMsgTermFailed = 2064,
  kMsgRemoteStarted = 2066,
  kMsgEmulStarted = 2067,
  kMsgNodeStarted = 2068,
  kMsgServNotStarted = 2069,
  kMsgDefaultNode = 2070,
  kMsgDuplicate = 2071,
  kMsgNeedsExtended = 2072,
  kMsgNoEntry = 2079,
  kMsgCancelReq = 2090,
  kMsgCancelServ = 2091,
  kMsgTracesOn = 2092,
  kMsgNetbiosHead = 2116,
  kMsgLogFailed = 2120,
  kMsgListenFailed = 2124,
  kMsgModuleFailed = 2180,
  kMsgModuleHint = 2181,
  kMsgStatementLong = 2210,
  kMsgServerNotStarted = 2216,
  kMsgReboot = 2241,
  kMsgRebootRefused = 2242,
  kMsgDoubleBreak = 2243,
  kMsgException = 2244,
  kMsgTooManyReq = 2249,
  kMsgDumpHead = 2288,
  kMsgFastStarted = 2301,
  kMsgResetFailed = 2303,
  kMsgRunning = 2304,
  kMsgInstallationRunning = 2305,
  kMsgInstallationStopping = 2313,
  kMsgPasswordRefused = 2314,
  kMsgNoLogSettings = 2306,
  kMsgPortInUse = 2307,
  kMsgPortSource = 2308,
  kMsgPortFileMissing = 2309,
  kMsgPortLineMissing = 2310,
  kMsgPortHint = 2311,
  kMsgPasswordsDamaged = 2500,
  kMsgLogDamaged = 2708,
  kMsgLogDamagedHint = 2709,
  kMsgStartCall = 2712,
  kMsgStartResult = 2713,
  kMsgInitResult = 2715,
  kMsgTermCall = 2716,
  kMsgTermResult = 2717,
  kMsgInitCall = 2718,
};

// What the message routine needs to know: the node's settings at the
// moment, filled by the node at start or by the reader from its parameter
// block.
struct OutputSettings {
  CS_HANDLE* screen_sem = nullptr;   // "VS_SCREEN"; null: no lock
  bool screen_trace = false;         // VS_SCREEN_TRACE
  bool prefix = false;               // VS_MSG_PREFIX: the node's prefix switch
  std::string language = "E";        // screen language
  const LOG_TABLE* logs = nullptr;   // the message log's handle is read at each message
  HUBR_ALERT_FN alert = nullptr;     // rur_send_alert; null: no alerts
  std::string node_name;             // eight characters, blank-padded
  const NODE_BLOCK* node = nullptr;  // its result code goes with every path trace line
  int32_t trace_trunc = 0;           // VS_TRACE_TRUNC: longest dump in a path trace (0: whole)
};

// The three codes of the alert a message raises, or null.
struct AlertCodes {
  uint16_t code1, code2, code3;
};
const AlertCodes* alert_codes(int32_t number);

class NodeOutput {
 public:
  explicit NodeOutput(OutputSettings s) : s_(std::move(s)) {}
  NodeOutput(const NodeOutput&) = delete;
  NodeOutput& operator=(const NodeOutput&) = delete;

  const OutputSettings& settings() const { return s_; }

  // The alert gate: closed, node messages raise no alerts.
  void set_alert_gate(bool open) { gate_.store(open, std::memory_order_relaxed); }
  bool alert_gate() const { return gate_.load(std::memory_order_relaxed); }

  // Shows message `number` of `type` (rur_com_msg types) under "VS_SCREEN",
  // copies types 3, 8, 9 and 10 into the message log and raises the alert
  // of the number. `text`: the caller's ready text (types 9, 10) or where a
  // buffer type puts the message; null uses a buffer of its own. Returns the
  // rur_com_msg result of the shown message.
  int32_t message(int32_t number, int32_t type, char* text, const void* ins1, const void* ins2,
                  bool prefix) const;
  // The same with the node's prefix switch.
  int32_t message(int32_t number, int32_t type, const void* ins1 = nullptr,
                  const void* ins2 = nullptr) const {
    return message(number, type, nullptr, ins1, ins2, s_.prefix);
  }

  // Prints the text on the console under "VS_SCREEN" while the screen trace
  // is on.
  void screen_trace(const char* text) const;
  void screen_tracef(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  // One trace line of a path (rur_com_trace types and kinds): into the
  // path's trace file, or to the console under "VS_SCREEN" with the screen
  // trace on.
  void path_trace(PATH_ENTRY* path, int32_t type, int32_t kind, const char* text,
                  int32_t value) const;

  // Banner lines: shown as ready texts when they hold a non-blank character;
  // the build line gets the system data key BuildLevel appended.
  void show_banner_line(const char* text) const;
  void show_build_line(const char* text) const;
  // The banner: product, version, build and copyright lines of the system
  // data file.
  void show_banner() const;

  // One line of a NetBIOS failure of a path: message 2116 with the path
  // number, then the NetBIOS text of the return code for the partner.
  void report_netbios_failure(int32_t path_number, const char* partner, int32_t rc) const;

 private:
  void lock_screen() const;
  void unlock_screen() const;
  int32_t log_handle() const;

  OutputSettings s_;
  std::atomic<bool> gate_{false};
};

// ---- Node log and trace files ------------------------------------------------

// Log settings file and its keys.
inline constexpr const char* kLogSettings = "TMSDEF.CFG";
inline constexpr int kLogValueMax = 14;

// Opens the message, statistics, application and audit logs named in
// "TMSDEF.CFG" (a log needs both its name and its size) into the table.
// Returns the result of the last open attempted (0 when none was).
int32_t open_node_logs(LOG_TABLE* logs, const NodeOutput& out);
// The command server log, without messages.
void open_cmdsrv_log(LOG_ENTRY* entry);
// Closes the message, audit and statistics logs; the application and
// command server logs stay open until the process ends.
void close_node_logs(LOG_TABLE* logs);

// "HUBR%04d.OUT" with the path number as the path's trace file: 0 and one
// more trace file counted in the node block, or 255.
int32_t open_path_trace(PATH_ENTRY* path, NODE_BLOCK* node);
// "PERFT%03d.OUT" as the path's performance file: 0 or 255.
int32_t open_perf_trace(PATH_ENTRY* path);

}  // namespace hubr
