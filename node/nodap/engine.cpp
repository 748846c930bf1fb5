// The send engine: builds the GS request record, puts the request token in
// front of the data, sends it through GSLIB and interprets the reply code
// (busy retries, a password refusal answered with fresh password state, a
// suspended node's answer, the reopen of a broken session for the node
// overview).
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gskit.h"
#include "gslib.h"
#include "nodap_int.h"
#include "strutil.h"
#include "sysk_proc.h"

namespace nodap {
namespace {

constexpr int kGatewayTries = 3;
constexpr int kBusyTries = 5;
constexpr int kMaxReopens = 3;
constexpr uint32_t kRetrySleepMs = 1000;
constexpr int16_t kNodesInfoFunction = -4300;

bool reopen_code(int32_t rc) {
  return rc == GS_RC_NB_BADSESSION || rc == GS_RC_NB_CLOSED || rc == GS_RC_NB_ABORTED ||
         rc == NODAP_RC_BAD_SESSION;
}

void forget_password_state(int16_t handle, const char* node) {
  int index = 0;
  if (FindNodeIndex(handle, node, &index) == 0)
    slot(handle)->node_table[index].pw_state = kPwUnknown;
}

}  // namespace

bool token_exempt(int16_t function) {
  switch (function) {
    case -4345:
    case -4320:
    case -4301:
    case -4300:
    case -1043:
    case -1041:
    case -1040:
    case -1039:
    case -1038:
    case -1036:
    case -313:
    case -262:
      return true;
    default:
      return false;
  }
}

int32_t SrqRrsGSInt(int16_t handle, void* record, const char* node, int16_t function,
                    uint16_t data_len, uint16_t min_reply, uint16_t* reply_len) {
  Flow f("SrqRrsGSInt");
  Session* s = slot(handle);
  if (s == nullptr || s->in_use.load(std::memory_order_acquire) != 1)
    return f.ret(NODAP_RC_BAD_SESSION);
  if (record == nullptr || node == nullptr) return f.ret(NODAP_RC_ARG_BASE + 2);
  if (data_len > NODAP_MAX_REPLY) return f.ret(GS_RC_TOO_LARGE);
  // The request data as the caller left them: every round starts from them
  // (a reply or a transport failure may have overwritten the buffer).
  std::vector<uint8_t> data;
  std::vector<uint8_t> scratch;
  try {
    data.assign(static_cast<uint8_t*>(record) + GS_OFF_DATA,
                static_cast<uint8_t*>(record) + GS_OFF_DATA + data_len);
  } catch (const std::bad_alloc&) {
    return f.ret(NODAP_RC_NO_MEMORY);
  }
  const bool in_session_buffer = record == s->buffer;
  const bool own_node = std::string(node).substr(0, NODAP_NODE_MAX) == s->node;
  int gateway = kGatewayTries;
  int busy = kBusyTries;
  int reopens = 0;
  int32_t rc = 0;
  uint16_t rlen = 0;
  while (gateway > 0 && busy > 0) {
    bool ended = false;
    bool transport = false;
    // Password state and token first: fetching the state uses the engine
    // with a buffer of its own.
    int index = 0;
    if (!token_exempt(function) && (rc = PP(handle, node, &index)) != 0) break;
    uint8_t* r = static_cast<uint8_t*>(record);
    if (in_session_buffer) {
      if (s->buffer != nullptr) {
        r = static_cast<uint8_t*>(s->buffer);
      } else {
        if (scratch.empty()) scratch.assign(NODAP_BUFFER_SIZE, 0);
        r = scratch.data();
      }
    }
    GS_HDR hdr{};
    cpybf(hdr.achServer, node, GS_NAME_LEN);
    hdr.sFunc = function;
    hdr.usDataLen = data_len;
    hdr.bFormat = GS_FMT_ASCII;
    hdr.usMaxReply = NODAP_MAX_REPLY;
    std::memcpy(r, &hdr, sizeof hdr);
    if (data_len != 0) std::memcpy(r + GS_OFF_DATA, data.data(), data_len);
    if (!token_exempt(function)) {
      const NodeEntry& e = s->node_table[index];
      if ((rc = IP(handle, r, e.time_param, e.param_byte, index)) != 0) break;
    }
    if (s->server_session <= 0) {
      trace_event("No session - force retry");
      rc = NODAP_RC_NO_SESSION;
      transport = true;
    } else {
      trace_event("Now SrqRrsGS() Client Request", function);
      rc = gskit::send_record(s->server_session, r);
      trace(TRACE_EVENT_RC, 0, "SrqRrsGS() rc", rc);
      std::memcpy(&hdr, r, sizeof hdr);
      if (rc == 0) trace(TRACE_EVENT_RC, 0, "SrqRrsGS() GS_PRC", hdr.sFunc);
      transport = rc != 0;
    }
    if (!transport) {
      rlen = hdr.usMaxReply;
      const int32_t code = hdr.sFunc;
      if (code == 0) {
        if (rlen < min_reply) {
          trace_event("ZOZ reponse too short", rlen);
          rc = NODAP_RC_SHORT_REPLY;
        } else {
          trace_event("SrqRrsGS() OK - resp lng", rlen);
          rc = 0;
        }
        ended = true;
      } else if (code == GS_RC_BUSY) {
        trace_event("Server may be busy, retry", busy);
        --busy;
        cs_thread_sleep(kRetrySleepMs);
        rc = busy > 0 ? 0 : GS_RC_BUSY;
      } else if (code == GS_RC_SUSPENDED) {
        trace_event("SrqRrsGS() Node Suspended - resp lng", rlen);
        rc = 0;
        ended = true;
      } else if (code == GS_RC_READ_PASSWORD || code == GS_RC_WRITE_PASSWORD) {
        if (busy > 1) {
          busy = 1;
          forget_password_state(handle, node);
          rc = 0;
        } else {
          busy = 0;
          rc = code;
        }
      } else {
        rc = code;
        ended = true;
      }
    } else {
      trace(TRACE_EVENT_RC, 0, "Node failed - rc", rc);
      forget_password_state(handle, node);
      if (reopen_code(rc) && function == kNodesInfoFunction && own_node && reopens < kMaxReopens) {
        trace_event("Try to open failed gateway session - retry");
        cs_thread_sleep(kRetrySleepMs);
        ++reopens;
        const int32_t orc = reopen_session(*s);
        if (orc == 0) {
          gateway = 1;
          rc = 0;
        } else {
          --gateway;
          rc = orc;
        }
      } else {
        ended = true;
      }
    }
    trace(TRACE_DETAIL, 0, "gateway_retry", gateway);
    trace(TRACE_DETAIL, 0, "busy_retry", busy);
    if (ended) break;
  }
  if (reply_len != nullptr) *reply_len = rlen;
  return f.ret(rc);
}

}  // namespace nodap
