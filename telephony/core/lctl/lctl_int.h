// The control sub-server's own state and the handlers of its requests and
// signals, shared by its sources.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "lctl.h"
#include "phmsgs.h"
#include "sysk.h"
#include "tagsrv.h"

namespace lctl {

constexpr int kLinkText = 24;

// Module state: the attachment mutex, made by TS_Init before any instance
// thread starts, and the count of trace-switch signals.
struct Control {
  CS_HANDLE attach = nullptr;  // "attachment table"
  std::atomic<uint32_t> settrace{0};
};
Control& ctl();

// The attachment mutex for a scope: attaches, and the table changes of
// detaches and of inoperative and operational instances.
class AttachLock {
 public:
  AttachLock() { cs_mutexsem_request(ctl().attach, -1); }
  ~AttachLock() { cs_mutexsem_release(ctl().attach); }
  AttachLock(const AttachLock&) = delete;
  AttachLock& operator=(const AttachLock&) = delete;
};

// The answer of a function: funrc and aux of its TSD_RET.
struct Result {
  int16_t funrc = 0;
  int32_t aux = 0;
};

// What a handler has: the instance, the request stream, the reply being
// built and the request's sender.
struct Request {
  PIB* pib;
  HTLDS req;
  HTLDS rep;
  uint32_t sender;
};

// A trace line of the instance (type 6, or 2 for errors).
void trace(PIB* pib, int type, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Operator messages: a text and a number, two numbers, two texts.
void msg_text(int16_t number, PIB* pib, int16_t kind, const char* text, int32_t value);
void msg_nums(int16_t number, PIB* pib, int16_t kind, int32_t a, int32_t b);
// Message 3675: a failing step and its code.
inline void failed(PIB* pib, const char* step, int32_t code) {
  msg_text(3675, pib, TSMSG_KIND_16, step, code);
}

// A signal (one element) to an instance at priority 100.
int put_signal(PIB* pib, uint32_t dest, uint16_t type, const void* data, uint16_t length);

// The element `type` from the first element on; null when absent. A short
// element is absent too (the caller treats it as malformed via `len`).
const uint8_t* find_element(PIB* pib, HTLDS h, uint16_t type, uint16_t* len);

template <typename T>
T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The session's attachment cell of component k.
inline int16_t* cell(int16_t session, int k) { return &SesSrvTbl[session][k]; }

// Requests from the host's own (management) path may act on any session;
// a session's requests only on its own.
bool management(uint32_t sender);

// Handlers.
Result attach(const Request& r);
Result detach(const Request& r);
void detach_all(PIB* pib);
Result sysinfo(const Request& r);
Result set_trace(const Request& r, uint16_t function);
Result diag_record(const Request& r);
Result dump_stats(const Request& r);
void inoperative(PIB* pib, uint32_t sender, const uint8_t* data, uint16_t len);
void operational(PIB* pib, uint32_t sender, const uint8_t* data, uint16_t len);

// Messages that more than one part of the line control issues.
constexpr int16_t kMsgAlloc = 3677;
constexpr int16_t kMsgBad = 3681;
constexpr int16_t kMsgMissing = 3682;

}  // namespace lctl
