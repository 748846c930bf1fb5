// Client sessions: the session table (16 chunks of 128 slots), opening and
// closing sessions, the per-session node table with each node's password
// state, and the request token in front of a request's data.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "gskit.h"
#include "gslib.h"
#include "nodap_int.h"
#include "nodetoken.h"
#include "sysk_sem.h"

namespace nodap {
namespace {

std::array<std::atomic<Session*>, kChunks> g_chunks{};
std::array<std::unique_ptr<Session[]>, kChunks> g_owned;  // under the process lock

constexpr int16_t kPasswordState = -262;
constexpr uint16_t kPasswordStateReply = 56;
constexpr uint16_t kTokenRoom = NODAP_MAX_REPLY;

std::string node_key(const char* node) {
  return std::string(node != nullptr ? node : "").substr(0, NODAP_NODE_MAX);
}

// This process's clock for token stamps, never the same value twice: no
// two tokens of the process for one node share a stamp.
int64_t next_stamp() {
  static std::atomic<int64_t> last{0};
  int64_t prev = last.load(std::memory_order_relaxed);
  for (;;) {
    const int64_t now = nodetoken_clock_us();
    const int64_t next = now > prev ? now : prev + 1;
    if (last.compare_exchange_weak(prev, next, std::memory_order_relaxed)) return next;
  }
}

// a + b held at the limits of int64: a node may answer any clock.
int64_t clamped_sum(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

// The password state, the time parameter, this process's parameter byte
// and the offset of the node's clock from a password-state answer of
// `len` (at least 56) bytes.
void read_state(const uint8_t* d, uint32_t len, int32_t* state, int32_t* time_param,
                int32_t* param_byte, int64_t* clock_offset_us) {
  int32_t tm[9];
  std::memcpy(tm, d + 4, sizeof tm);
  std::memcpy(state, d + 44, sizeof *state);
  *time_param = static_cast<int32_t>(nodetoken_time_param(tm));
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  *param_byte = nodetoken_param_byte(static_cast<int64_t>(now) + local.tm_gmtoff);
  *clock_offset_us = 0;
  if (len >= NODETOKEN_STATE_SIZE) {
    int64_t node_now = 0;
    std::memcpy(&node_now, d + NODETOKEN_STATE_CLOCK, sizeof node_now);
    *clock_offset_us = clamped_sum(node_now, -nodetoken_clock_us());
  }
}

// The check the node registered for its plug-ins.
std::atomic<NODETOKEN_NODE_CHECK> g_node_check{nullptr};

void blank_pad(char* out, const char* in, std::size_t size) {
  std::memset(out, ' ', size);
  if (in != nullptr) std::memcpy(out, in, std::min(std::strlen(in), size));
}

}  // namespace

void Session::clear() {
  buffer = nullptr;
  std::memset(oper, 0, sizeof oper);
  std::memset(node, 0, sizeof node);
  std::memset(msg_insert, 0, sizeof msg_insert);
  server_session = -1;
  open_result = kFreshOpenResult;
  session_count = 0;
  timeout = 0;
  session_type = 0;
  adapter = 0;
  pm_start_result = 0;
  pm_flag = 0;
  local_answer.reset();
  node_table.reset();
  in_use.store(0, std::memory_order_release);
}

void IncreaseTableSize(int chunk) {
  if (chunk < 0 || chunk >= kChunks) return;
  cs_critsec_enter();
  if (g_chunks[chunk].load(std::memory_order_acquire) == nullptr) {
    trace_event("Resizing sess_tab table", chunk);
    try {
      g_owned[chunk] = std::make_unique<Session[]>(kChunkSlots);
    } catch (const std::bad_alloc&) {
      g_owned[chunk].reset();
    }
    g_chunks[chunk].store(g_owned[chunk].get(), std::memory_order_release);
  }
  cs_critsec_exit();
}

void init_sessions() { IncreaseTableSize(0); }

Session* slot(int16_t handle) {
  if (handle < 1 || handle > NODAP_MAX_SESSIONS) return nullptr;
  Session* chunk = g_chunks[handle / kChunkSlots].load(std::memory_order_acquire);
  return chunk != nullptr ? &chunk[handle % kChunkSlots] : nullptr;
}

int16_t FindFreeSession() {
  for (int h = 1; h <= NODAP_MAX_SESSIONS; ++h) {
    if (g_chunks[h / kChunkSlots].load(std::memory_order_acquire) == nullptr)
      IncreaseTableSize(h / kChunkSlots);
    Session* s = slot(static_cast<int16_t>(h));
    if (s == nullptr) return -1;
    int32_t expected = 0;
    if (s->in_use.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
      return static_cast<int16_t>(h);
  }
  return -1;
}

int32_t validate_session(int16_t handle, bool accept_closed) {
  Session* s = slot(handle);
  if (s == nullptr || s->in_use.load(std::memory_order_acquire) != 1) {
    trace_event("Invalid session handle", handle);
    return NODAP_RC_BAD_SESSION;
  }
  if (!accept_closed && s->server_session <= 0) return s->open_result;
  return 0;
}

void* session_buffer(int16_t handle) {
  Session* s = slot(handle);
  return s != nullptr && s->server_session > 0 ? s->buffer : nullptr;
}

int32_t FindNodeIndex(int16_t handle, const char* node, int* index) {
  Session* s = slot(handle);
  if (s == nullptr || !s->node_table) return NODAP_RC_BAD_SESSION;
  const std::string name = node_key(node);
  for (int i = 0; i < kNodeEntries; ++i) {
    NodeEntry& e = s->node_table[i];
    if (e.name[0] == '\0') {
      // An empty entry keeps what it was given before it was named: entry 0
      // of a session opened without a node name keeps the password and the
      // level of OpnSesNM.
      std::memcpy(e.name, name.c_str(), name.size() + 1);
      e.pw_state = kPwUnknown;
      if (e.oper_pw[0] == '\0') std::memset(e.oper_pw, ' ', sizeof e.oper_pw);
      trace_event("Node not found, new index", i);
      *index = i;
      return 0;
    }
    if (name == e.name) {
      trace(TRACE_DETAIL, 0, "Found node index", i);
      *index = i;
      return 0;
    }
  }
  return NODAP_RC_TABLE_FULL;
}

int32_t GPS(int16_t handle, const char* node, int32_t* state, int32_t* time_param,
            int32_t* param_byte, int64_t* clock_offset_us, uint8_t* kx_public, bool* has_kx) {
  Flow f("GPS");
  // A buffer of its own per call, so sessions of several threads never
  // share one.
  std::vector<uint8_t> rec;
  try {
    rec.assign(NODAP_BUFFER_SIZE, 0);
  } catch (const std::bad_alloc&) {
    return f.ret(NODAP_RC_NO_MEMORY);
  }
  uint16_t len = 0;
  const int32_t rc =
      SrqRrsGSInt(handle, rec.data(), node, kPasswordState, 0, kPasswordStateReply, &len);
  if (rc != 0) return f.ret(rc);
  if (len < kPasswordStateReply) return f.ret(NODAP_RC_SHORT_REPLY);
  const uint8_t* d = rec.data() + GS_OFF_DATA;
  read_state(d, len, state, time_param, param_byte, clock_offset_us);
  const bool keyed = len >= NODETOKEN_STATE_KEYED_SIZE;
  if (has_kx != nullptr) *has_kx = keyed;
  if (keyed && kx_public != nullptr)
    std::memcpy(kx_public, d + NODETOKEN_STATE_KEY, NODETOKEN_KX_SIZE);
  trace_event("pw_state", *state);
  return f.ret(0);
}

int32_t PP(int16_t handle, const char* node, int* index) {
  int32_t rc = FindNodeIndex(handle, node, index);
  if (rc != 0) return rc;
  Session* s = slot(handle);
  NodeEntry& e = s->node_table[*index];
  if (e.pw_state != kPwUnknown) return 0;
  int32_t state = 0, tp = 0, pb = 0;
  int64_t offset = 0;
  rc = GPS(handle, node, &state, &tp, &pb, &offset, e.kx_public, &e.has_kx);
  if (rc != 0) return rc;
  e.pw_state = state;
  e.time_param = tp;
  e.param_byte = pb;
  e.clock_offset_us = offset;
  return 0;
}

void password_in_force(const NodeEntry& e, char key[8]) {
  if (e.pw_state == 10 || e.pw_state == 15) {
    std::memcpy(key, e.oper_pw, sizeof e.oper_pw);
  } else {
    std::memset(key, ' ', sizeof e.oper_pw);
  }
}

int32_t IP(int16_t handle, void* record, int32_t time_param, int32_t param_byte, int index) {
  Session* s = slot(handle);
  auto* r = static_cast<uint8_t*>(record);
  GS_HDR hdr;
  std::memcpy(&hdr, r, sizeof hdr);
  if (static_cast<uint32_t>(hdr.usDataLen) + NODETOKEN_SIZE > kTokenRoom) return GS_RC_TOO_LARGE;
  std::memmove(r + GS_OFF_DATA + NODETOKEN_SIZE, r + GS_OFF_DATA, hdr.usDataLen);
  hdr.usDataLen = static_cast<uint16_t>(hdr.usDataLen + NODETOKEN_SIZE);
  std::memcpy(r, &hdr, sizeof hdr);
  const NodeEntry& e = s->node_table[index];
  if (nodetoken_build(static_cast<uint32_t>(time_param), static_cast<uint8_t>(param_byte),
                      e.oper_pw, clamped_sum(next_stamp(), e.clock_offset_us), r) != 0)
    return NODAP_RC_NO_MEMORY;
  return 0;
}

int32_t reopen_session(Session& s) {
  if (s.server_session > 0) gskit::close(s.server_session);
  s.server_session = -1;
  s.buffer = nullptr;
  void* buffer = nullptr;
  int16_t number = -1;
  const gskit::Open o{s.adapter,       s.node,         s.oper,           s.timeout,
                      s.session_count, s.session_type, NODAP_BUFFER_SIZE};
  const int32_t rc = gskit::open(o, &buffer, &number);
  s.open_result = rc;
  if (rc == 0) {
    s.buffer = buffer;
    s.server_session = number;
  }
  return rc;
}

}  // namespace nodap

using namespace nodap;

extern "C" {

void nodetoken_set_node_check(NODETOKEN_NODE_CHECK check) {
  g_node_check.store(check, std::memory_order_release);
}

int32_t nodetoken_node_check(const void* record, void* path) {
  const NODETOKEN_NODE_CHECK check = g_node_check.load(std::memory_order_acquire);
  return check != nullptr ? check(record, path) : -1;
}

int32_t nodetoken_sign_for_node(const void* state, uint32_t length, const char password[8],
                                void* record) {
  if (state == nullptr || length < kPasswordStateReply || password == nullptr) return -1;
  int32_t pw_state = 0, time_param = 0, param_byte = 0;
  int64_t offset = 0;
  read_state(static_cast<const uint8_t*>(state), length, &pw_state, &time_param, &param_byte,
             &offset);
  return nodetoken_build(static_cast<uint32_t>(time_param), static_cast<uint8_t>(param_byte),
                         password, clamped_sum(next_stamp(), offset), record);
}

int32_t OpnSesNM(int16_t* handle, const char* oper, const char* node, const char* password,
                 int32_t count, int32_t type, int32_t timeout) {
  Flow f("OpnSesNM");
  if (handle == nullptr) {
    trace_event("Null sess handle ptr");
    return f.ret(791);
  }
  if (oper == nullptr || oper[0] == '\0' || std::strlen(oper) > NODAP_OPER_MAX) {
    trace_event("Bad operator name parm");
    return f.ret(792);
  }
  if (node == nullptr || std::strlen(node) > NODAP_NODE_MAX) {
    trace_event("Bad node name parm");
    return f.ret(793);
  }
  if (password != nullptr && password[0] != '\0' &&
      (std::strlen(password) < 6 || std::strlen(password) > 8)) {
    trace_event("Bad password parm");
    return f.ret(794);
  }
  if (count == 0) {
    trace_event("Bad sess_cnt parm");
    return f.ret(795);
  }
  if (type != NODAP_SESSION_TYPE) {
    trace_event("Bad sess_type parm");
    return f.ret(796);
  }
  if (timeout < 0 || timeout > NODAP_MAX_TIMEOUT) {
    trace_event("Bad timeout parm");
    return f.ret(797);
  }
  read_process_settings();
  const int16_t h = FindFreeSession();
  if (h < 0) {
    trace_event("Exceeded session capacity", NODAP_MAX_SESSIONS + 1);
    return f.ret(NODAP_RC_CAPACITY);
  }
  Session* s = slot(h);
  try {
    s->node_table = std::make_unique<NodeEntry[]>(kNodeEntries);
  } catch (const std::bad_alloc&) {
    s->node_table.reset();
  }
  if (!s->node_table) {
    s->clear();
    return f.ret(NODAP_RC_NO_MEMORY);
  }
  std::snprintf(s->oper, sizeof s->oper, "%s", oper);
  std::snprintf(s->node, sizeof s->node, "%s", node);
  s->session_count = count;
  s->timeout = timeout;
  s->session_type = NODAP_SESSION_TYPE;
  s->adapter = adapter_number();
  s->pm_flag = 0;
  const int32_t rc = reopen_session(*s);
  if (rc != 0) {
    trace(TRACE_EVENT_RC, 0, "OpnSesGSE() failed RC", rc);
  } else {
    trace(TRACE_EVENT, 0, "OpnSesGSE() OK session", s->server_session);
  }
  trace(TRACE_DETAIL, 0, (std::string("Node name=") + s->node).c_str(), 0);
  NodeEntry& e0 = s->node_table[0];
  std::memcpy(e0.name, s->node, sizeof e0.name);
  blank_pad(e0.oper_pw, password, sizeof e0.oper_pw);
  e0.level = kLevelCurrent;
  // Not known yet: the first request with a token asks the node.
  e0.pw_state = kPwUnknown;
  *handle = h;
  return f.ret(0);
}

int32_t CloSesNM(int16_t handle) {
  Flow f("CloSesNM");
  const int32_t rc = validate_session(handle, true);
  if (rc != 0) return f.ret(rc);
  Session* s = slot(handle);
  if (s->server_session > 0) {
    gskit::close(s->server_session);
    s->server_session = -1;
    if (s->pm_flag != 0) StopNodeAccessPM();
  }
  s->clear();
  return f.ret(0);
}

}  // extern "C"
