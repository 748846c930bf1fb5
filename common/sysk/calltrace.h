// Call trace of the SYSK operations.
//
// Each operation opens a Call at its entry and returns through ret():
//
//   CS_RC cs_mutexsem_request(HANDLE h, int32_t timeout) {
//     sysk::trace::Call ct("cs_mutexsem_request");
//     ct.parm("timeout", timeout);
//     ...
//     if (err) { ct.os_error("futex RC", errno); return ct.ret(MapNTError(...)); }
//     return ct.ret(CS_RC_OK);
//   }
//
// gives "Enter cs_mutexsem_request", "Parm timeout=-1", ..., and at scope
// end "Exit cs_mutexsem_request RC=0 (X'0')" (without ret(): "Exit name").
// When the call trace is off a Call costs one relaxed atomic load and every
// other member is a test of a bool.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>

#include "cstrace.h"

namespace sysk::trace {

// On while the call trace of this process is switched on (cs_trace_set).
extern std::atomic<bool> g_call_trace_on;

inline bool on() noexcept { return g_call_trace_on.load(std::memory_order_relaxed); }

// One line of the call trace for the calling thread (as cs_trace).
void line(int32_t type, int32_t kind, const char* text, int32_t value) noexcept;

// Helpers behind Call; they format only when called.
void parm_signed(const char* name, long long v) noexcept;
void parm_unsigned(const char* name, unsigned long long v) noexcept;
void parm_text(const char* name, const char* s) noexcept;
void parm_ptr(const char* name, const void* p) noexcept;

class Call {
 public:
  explicit Call(const char* op) noexcept : op_(op), on_(on()) {
    if (on_) line(TRACE_FLOW, TRACE_ENTER, op_, 0);
  }
  ~Call() {
    if (on_) line(TRACE_FLOW, has_rc_ ? TRACE_EXIT_RC : TRACE_EXIT, op_, rc_);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // True when this call writes lines.
  bool tracing() const noexcept { return on_; }

  // Records the result for the Exit line and returns it.
  CS_RC ret(CS_RC rc) noexcept {
    rc_ = rc;
    has_rc_ = true;
    return rc;
  }

  // "Parm name=value": integers in decimal, texts as they are
  // ("(null)" for none), pointers in hexadecimal.
  template <std::integral T>
  void parm(const char* name, T v) const noexcept {
    if (!on_) return;
    if constexpr (std::is_signed_v<T>)
      parm_signed(name, static_cast<long long>(v));
    else
      parm_unsigned(name, static_cast<unsigned long long>(v));
  }
  void parm(const char* name, const char* s) const noexcept {
    if (on_) parm_text(name, s);
  }
  void parm(const char* name, const void* p) const noexcept {
    if (on_) parm_ptr(name, p);
  }

  // Type 2: an event text, "=value" when the value is non-zero.
  void event(const char* text, int32_t value = 0) const noexcept {
    if (on_) line(TRACE_EVENT, 0, text, value);
  }
  // Type 3: a detail text, "=value" when the value is non-zero.
  void detail(const char* text, int32_t value = 0) const noexcept {
    if (on_) line(TRACE_DETAIL, 0, text, value);
  }
  // Type 22: a failing system call and its error number ("text=err (X'..')").
  void os_error(const char* text, int32_t err) const noexcept {
    if (on_) line(TRACE_EVENT_RC, 0, text, err);
  }
  // Type 23: an internal value ("text=value (X'..')").
  void value(const char* text, int32_t v) const noexcept {
    if (on_) line(TRACE_DETAIL_VAL, 0, text, v);
  }

 private:
  const char* op_;
  bool on_;
  bool has_rc_ = false;
  CS_RC rc_ = 0;
};

}  // namespace sysk::trace
