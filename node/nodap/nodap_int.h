// Inside NODAP: the session table, the node tables, the request engine, the
// library trace and the per-process settings, for every source of the
// library. Request workers build their data in the session buffer behind
// the 16-byte header and call SrqRrsGSInt.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "cstrace.h"
#include "gsrec.h"
#include "nmresp.h"
#include "nodap.h"

extern "C" {
// Stops the window-message access (async_access.cpp; CloSesNM calls it).
int32_t StopNodeAccessPM(void);
}

namespace nodap {

// ---- Node table --------------------------------------------------------------
constexpr int kNodeEntries = 512;
constexpr int32_t kPwUnknown = -1;
constexpr int32_t kLevelCurrent = 300;

struct NodeEntry {
  char name[9];             // empty = end of the used part
  int32_t pw_state;         // -1 unknown, 0, 10, 15
  int32_t time_param;       // the node's time parameter (nodetoken_time_param)
  int32_t param_byte;       // low byte travels in the token and password data
  char oper_pw[8];          // blank-padded, no terminator
  int32_t level;            // 300 current; below: older UI table layout
  int64_t clock_offset_us;  // the node's clock less this one's (0: not known)
  uint8_t kx_public[32];    // the node's public key for the first write password
  bool has_kx;
};

// ---- Session slot ------------------------------------------------------------
constexpr int kChunks = 16;
constexpr int kChunkSlots = 128;
constexpr int32_t kFreshOpenResult = 860;

struct Session {
  std::atomic<int32_t> in_use{0};
  void* buffer = nullptr;  // GSLIB session buffer (0x4000 bytes)
  char oper[17] = {};
  char node[9] = {};
  char msg_insert[9] = {};      // always empty
  int16_t server_session = -1;  // -1 none
  int32_t open_result = kFreshOpenResult;
  int32_t session_count = 0;
  int32_t timeout = 0;
  int32_t session_type = 0;
  int32_t adapter = 0;
  int32_t pm_start_result = 0;                   // window-message API
  int32_t pm_flag = 0;                           // 1 after OpnSesNMPM
  std::unique_ptr<std::uint8_t[]> local_answer;  // node overview built locally
  std::unique_ptr<NodeEntry[]> node_table;       // kNodeEntries entries

  // Back to a free slot: every field 0, server session -1, open result 860.
  void clear();
};

// The slot of a handle in 1..2047 whose chunk exists; null otherwise.
Session* slot(int16_t handle);
// 0, 202 (bad handle, trace "Invalid session handle") or, unless
// accept_closed, the open result of a session without a server session.
int32_t validate_session(int16_t handle, bool accept_closed);
// The session check of every export but QueryNodesInfo.
inline int32_t open_session(int16_t handle) { return validate_session(handle, false); }

// The code of a bad argument at position n.
constexpr int32_t kArg1 = NODAP_RC_ARG_BASE + 1;
constexpr int32_t kArg2 = NODAP_RC_ARG_BASE + 2;
constexpr int32_t kArg3 = NODAP_RC_ARG_BASE + 3;
constexpr int32_t kArg4 = NODAP_RC_ARG_BASE + 4;
constexpr int32_t kArg5 = NODAP_RC_ARG_BASE + 5;
constexpr int32_t kArg6 = NODAP_RC_ARG_BASE + 6;

// The 32-bit field at byte offset off of a response record.
inline int32_t field32(const void* p, int64_t off) {
  return nmr_get32(p, static_cast<uint32_t>(off));
}
inline void set_field32(void* p, int64_t off, int32_t v) {
  nmr_put32(p, static_cast<uint32_t>(off), v);
}
// Lowest free handle (its chunk created on the way) or -1; the slot is
// claimed (in use) when a handle is returned.
int16_t FindFreeSession();
void IncreaseTableSize(int chunk);

// Index of `node` in the session's node table (added with state -1 when
// new). 0, or 1 when the table is full.
int32_t FindNodeIndex(int16_t handle, const char* node, int* index);
// FindNodeIndex, then GPS when the entry's password state is unknown.
int32_t PP(int16_t handle, const char* node, int* index);
// Asks the node for its password state (-262) and derives the time
// parameter, the parameter byte and the offset of the node's clock.
// A node that answers its public key for the first write password puts it
// in `kx_public` (`*has_kx`).
int32_t GPS(int16_t handle, const char* node, int32_t* state, int32_t* time_param,
            int32_t* param_byte, int64_t* clock_offset_us, uint8_t* kx_public = nullptr,
            bool* has_kx = nullptr);
// The key of the password area of a password command to the node of the
// entry: its write password as this session presents it while the node has
// one, else eight blanks.
void password_in_force(const NodeEntry& e, char key[8]);
// Puts the request token in front of the request data of `record`.
int32_t IP(int16_t handle, void* record, int32_t time_param, int32_t param_byte, int index);

// The send engine. `record` is the session buffer or another 0x4000-byte
// buffer with the request data behind the header (data_len bytes). When the
// record is the session buffer and the engine had to reopen the session,
// the reply is in the new session buffer: read it through session_buffer().
// *reply_len (may be null) receives the reply length.
int32_t SrqRrsGSInt(int16_t handle, void* record, const char* node, int16_t function,
                    uint16_t data_len, uint16_t min_reply, uint16_t* reply_len);
// Functions sent without a token.
bool token_exempt(int16_t function);
// The slot's current session buffer (null without a server session).
void* session_buffer(int16_t handle);
// Opens the slot's server session again with its saved values (closing a
// broken one first); the result is stored as the open result.
int32_t reopen_session(Session& s);

// ---- Checked accept for records that arrived in `avail` bytes --------------
int32_t accept_record(void* record, int32_t avail, int32_t* length);
// Fixed size of a record type, -1 when it has none; reads at most `avail`
// bytes of the record.
int64_t fixed_size(const void* record, int64_t avail);

// ---- Window-message responses (record copies for the access thread) --------
// Copy of a usable record with the seven texts added into the header's
// fields +4, +8, +12, +16, +24, +28, +32.
int32_t CopyStrRespPM(const void* record, void** copy, const char* const texts[7]);
// A 4108 record of the code's message, copied with the seven texts.
int32_t BuildPM_RC_Only(int16_t handle, int32_t code, const char* const texts[7], void** copy);

// ---- Per-process settings --------------------------------------------------
// Screen language (one letter, "E" when empty) and adapter number (150
// when empty), read from "VSGBL.CFG" on the first OpnSesNM.
void read_process_settings();
const char* screen_language();
int32_t adapter_number();
char date_separator();
char thousands_separator();
char time_separator();
// Message text of a code for a session (GetNodeRCMsg without the cut).
void rc_message(const Session* s, int32_t code, char* out, std::size_t size);

// ---- Library trace -----------------------------------------------------------
bool trace_on();
void trace(int32_t type, int32_t kind, const char* text, int32_t value);
inline void trace_event(const char* text, int32_t value = 0) { trace(TRACE_EVENT, 0, text, value); }

// Entry and exit lines of an export.
class Flow {
 public:
  explicit Flow(const char* name) : name_(name) {
    if (trace_on()) trace(TRACE_FLOW, TRACE_ENTER, name_, 0);
  }
  ~Flow() {
    if (trace_on()) trace(TRACE_FLOW, TRACE_EXIT_RC, name_, rc_);
  }
  Flow(const Flow&) = delete;
  Flow& operator=(const Flow&) = delete;
  int32_t ret(int32_t rc) {
    rc_ = rc;
    return rc;
  }

 private:
  const char* name_;
  int32_t rc_ = 0;
};

// Library initialisation (runs when the library loads).
void init_library();
void init_trace();
void init_country();
void init_sessions();

}  // namespace nodap
