// Inside NODAP: the request workers of the node-management queries and
// commands, the password requests and the file transfer, shared by the
// synchronous exports and the window-message access thread.
#pragma once

#include <cstdint>

#include "nodap.h"
#include "nodap_int.h"

namespace nodap {

// The seven texts of a window-message request (node, server and five empty
// texts), or null for a synchronous call. With them a query hands out a
// heap copy (CopyStrRespPM) instead of the record in the session buffer.
using PmTexts = const char* const*;

// Offsets of request data (from the first data byte).
constexpr int kOffServer = 17;  // 8 characters, blank-padded
constexpr int kOffNumber = 17;  // int32 path, log kind
constexpr int kOffCount = 21;   // int32 line count; switches; log text
constexpr int kOffMenu = 25;    // int32 menu item / path of -4342
constexpr int kOffSelect = 29;  // 256 bytes
constexpr int kOffFirstRow = 285;
constexpr int kSelectSize = 256;
constexpr int kPathMapSize = 512;
constexpr int kSwitchSize = 10;
constexpr int kTimesSize = 60;
constexpr int kLogTextMax = 128;
constexpr int kOperField = 17;
// Request data that a node-management record may carry: the data area of
// the session buffer less the token the engine puts in front.
constexpr int kMaxRequestData = NODAP_BUFFER_SIZE - GS_HDR_SIZE - 9;

// Argument helpers.
bool name_ok(const char* name);  // 1 to 8 characters
bool text_len_ok(const char* text, std::size_t min, std::size_t max);
void pad_name(char* out, const char* name);  // blank-padded to 8, no NUL
void put32(std::uint8_t* data, int offset, std::int32_t value);
std::int32_t get32(const std::uint8_t* data, int offset);

// The request data area of the session's buffer (null without one).
std::uint8_t* request_data(int16_t handle);
// Operator name into the first 17 bytes of the data.
void put_operator(int16_t handle, std::uint8_t* data);

// Sends the request whose data are in place and, for a query, makes the
// answer usable: accepted in the session buffer, converted from the older
// UI table layout when convert_ui is set and the node is older, and handed
// out (*response: the session buffer, or a heap copy for `pm`).
int32_t send_query(int16_t handle, const char* node, int16_t function, uint16_t data_len,
                   uint16_t min_reply, bool convert_ui, void** response, PmTexts pm);
int32_t send_command(int16_t handle, const char* node, int16_t function, uint16_t data_len);

// Checks of Part-wide argument rules.
int32_t validate_tr_sw(std::uint8_t switches[10]);           // 0 or 1 (invalid)
int32_t validate_susp_resume(const std::uint8_t times[60]);  // 0 or 1
int32_t validate_pwd(const char* password);                  // 0, 770, 771, 772

// ---- Workers (arguments checked by the caller) ------------------------------
int32_t QueryNodesInfoInt(int16_t h, void** resp, PmTexts pm);
int32_t QueryNodeDetailInt(int16_t h, const char* node, void** resp, PmTexts pm);
int32_t QueryServerPathInfoInt(int16_t h, const char* node, void** resp, PmTexts pm);
int32_t QueryClientPathInfoInt(int16_t h, const char* node, void** resp, PmTexts pm);
int32_t QueryServerPathDetailInt(int16_t h, const char* node, const char* server, int32_t path,
                                 void** resp, PmTexts pm);
int32_t QueryClientPathDetailInt(int16_t h, const char* node, int32_t path, void** resp,
                                 PmTexts pm);
int32_t QueryServerUIInt(int16_t h, const char* node, const char* server, void** resp, PmTexts pm);
int32_t QueryServerDetailInt(int16_t h, const char* node, const char* server, int32_t first_row,
                             void** resp, PmTexts pm);
int32_t MenuSelServResInt(int16_t h, const char* node, const char* server, int32_t menu,
                          const void* selection, void** resp, int32_t first_row, PmTexts pm);
int32_t QueryPathTraceInt(int16_t h, const char* node, int32_t path, void** resp, PmTexts pm);
int32_t QueryTimeInt(int16_t h, const char* node, int16_t function, void** resp, PmTexts pm);
int32_t QuerySysLogTopInt(int16_t h, const char* node, int32_t log, int32_t lines, void** resp,
                          PmTexts pm);
int32_t NodeOpSysCmdInt(int16_t h, const char* node, const char* command, void** resp, PmTexts pm);
int32_t VerifyPwdInt(int16_t h, const char* node, const char* password, void** resp, PmTexts pm);

// Password workers: write = true for the write password.
int32_t ChangeNodePwdInt(int16_t h, const char* node, const char* password, bool write);
int32_t AddNodePwdInt(int16_t h, const char* node, const char* password, bool write);
// which: -314 write, -315 read, -316 both.
int32_t DeleteNodePwdInt(int16_t h, const char* node, int16_t which);

// File transfer. Progress goes to `progress` when given, else to the
// window when progress_window is not 0.
struct ProgressSink {
  NODAP_PROGRESSFN fn = nullptr;
  WM_HWND window = 0;
  int32_t id = 0;
};
int32_t CopyNodeFile(int16_t h, const char* node, const char* source, const char* dest,
                     int32_t mode, bool get, const ProgressSink& sink);

// ---- Window-message access -----------------------------------------------------
// One request of a window-message call, owned by the access thread once
// posted (lParam of the request message).
struct NodeAccessRequest {
  int16_t session = 0;
  int16_t reply_id = 0;
  int32_t menu = 0;
  char node[9] = {};
  char server[9] = {};
  int32_t lines = 0;
  std::uint8_t switches[10] = {};
  // Variant part, by call.
  int32_t number = 0;            // path number, restart number or log type
  std::uint8_t block[512] = {};  // selection or resource data (256), path map (512)
  std::uint8_t times[60] = {};   // suspend and resume record
  char text[1021] = {};          // password, command (<= 1020) or log text
  char source[514] = {};
  char dest[514] = {};
  WM_HWND progress_window = 0;
  int16_t progress_id = 0;
  int32_t mode = 0;
};

constexpr int kCommandPmMax = 1020;

// Data that is only the operator name and two spare bytes.
constexpr uint16_t kOperOnly = 19;

// Posts the request to the access window: 0, or 780 when there is no
// access window or the post fails (the request is then freed).
int32_t post_request(uint32_t message, WM_HWND caller, std::unique_ptr<NodeAccessRequest> request);

}  // namespace nodap
