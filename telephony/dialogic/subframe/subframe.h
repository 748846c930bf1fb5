// SUBFRAME: what the voice board's sub-server plug-ins (DLGVOICE, ECHOKILL,
// TTYSOFT) share beside the sub-server frame (subsrv.h), whose instance
// loop they run: fields read and written across threads, the instance
// blocks and entries of their own TS_Init, the media clock and the channel
// data request to the session's line. A static library linked into each
// plug-in; its symbols stay inside each.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>

#include "linemsg.h"
#include "pib.h"
#include "subsrv.h"
#include "sysk.h"
#include "sysk_proc.h"
#include "tagsrv.h"
#include "vsbase/deadline.h"

namespace subframe {

using subsrv::change_trace;
using subsrv::get;
using subsrv::kDone;
using subsrv::kError;
using subsrv::kFatal;
using subsrv::new_pib;
using subsrv::send_element;
using subsrv::tr;
using subsrv::tr_enter;
using subsrv::tr_exit;
using subsrv::tracing;
using subsrv::trf;

// The progress marks of the voice and TDD instance loops.
inline constexpr subsrv::Marks kLoopMarks{.start = 501,
                                          .wait = 502,
                                          .request = 503,
                                          .handler = 999,
                                          .after = 504,
                                          .reply = 505,
                                          .end = 0};

// ---- cross-thread fields ------------------------------------------------------

template <typename T>
inline T ld(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}
template <typename T, typename V>
inline void st(T& field, V value) {
  std::atomic_ref<T>(field).store(static_cast<T>(value), std::memory_order_release);
}
template <typename T>
inline void add1(T& field) {
  std::atomic_ref<T>(field).fetch_add(1, std::memory_order_relaxed);
}

// ---- traces -----------------------------------------------------------------------

// Type 70: the text and its value.
void trv(PIB* pib, const char* text, int value);

// ---- helpers ------------------------------------------------------------------------

// The session's attached instance of a component, -1 when none.
int16_t attached(const PIB* pib, int component);
// The media clock in ms; sleeps on it; waits on an event for ms of it: the
// real time they take at the clock's scale, and longer while a paced clock
// stands behind (the board's late work holds it back). A held clock stands
// still for a test's sake: its waits run in real time at the scale.
uint32_t now_ms();
void pause_ms(uint32_t ms);
CS_RC wait_event(CS_HANDLE h, uint32_t ms);

// A wait for what a channel function brings (a voice instance's data or
// answer): over once ms have passed both in real time and on the media
// clock. A clock that a slow reader holds back holds the wait too; at real
// time the two are one.
class MediaWait {
 public:
  explicit MediaWait(uint32_t ms);
  // Real ms left (0 once over): the longer of what is left in real time
  // and what is left on the media clock at its scale.
  int32_t left() const;
  // get(left()), a message get with a wait in ms, until it answers other
  // than MSG_NO_MSG_FOUND or the wait is over: its answer.
  int get(const std::function<int(int32_t)>& get) const;

 private:
  vsbase::Deadline real_;
  uint32_t start_;
  uint32_t ms_;
};
// The voice library's transfer size code of a stream's block size, -1 for
// a size it has none for.
int xfer_code(uint32_t block);

// Serialises TS_Init and the entries that read the tables it builds.
std::mutex& init_lock();
// TS_Init's entry traced under `trace_name` with the instances asked for.
void trace_init(PIB* pib, const char* trace_name, uint16_t first, uint16_t count);
// The configuration statement traced on one line (line ends as blanks).
void trace_statement(PIB* pib, const char* statement);
// TS_Init's first steps: the init lock taken, then trace_init.
std::unique_lock<std::mutex> enter_init(PIB* pib, const char* trace_name, uint16_t first,
                                        uint16_t count);
// Instance i of a table of `defined` blocks, null outside it or before it.
PIB* table_pib(PIB** const& table, int defined, int i);
// True when instances first to end - 1 fit the `defined` ones; else logs
// `format` (title, first, end, defined) and traces "inst max".
bool within_defined(PIB* pib, const char* format, const char* title, uint16_t first, uint32_t end,
                    uint16_t defined);
// A new instance block i with `size` bytes of zeroed instance data; null
// (logged under `title`) without memory.
PIB* alloc_instance(PIB* pib, int16_t component, uint16_t i, size_t size, const char* title);
// Creates the instance's event `name` (numbered i); false after logging
// `format` (title, i, code) and tracing `trace` with the code.
bool make_event(PIB* pib, CS_HANDLE* h, const char* name, uint16_t i, const char* format,
                const char* title, const char* trace);
// The component's stop-request row in pszFuncTable, made (traced) when
// absent; false without memory.
bool stop_row(PIB* pib, int16_t component, uint16_t defined, const char* trace);
// Starts instance i's thread on block p into thread[i] (0xFFFFFFFF when it
// fails): 0, or 101 after logging `format` (title, i).
int begin_instance(PIB* pib, CS_THREADFN fn, uint32_t stack, PIB* p, uint16_t i, uint32_t* thread,
                   const char* format, const char* title);
// The first lines of an instance thread: entry trace and the inited text.
void inst_inited(PIB* pib, char* text, size_t size);

// The bodies of TS_Start (posts the start event), TS_Stop (nothing to tear
// down) and TS_EndTrace (stops the trace of instances 0 to count - 1 that
// `block` gives, and of `extra` when given), traced under their names.
int start_entry(PIB* pib, const char* trace_name, CS_HANDLE start);
int stop_entry(PIB* pib, const char* trace_name);
int end_trace_entry(PIB* pib, const char* trace_name, PIB* (*block)(int), int count,
                    PIB* extra = nullptr);

// ---- the session's line ------------------------------------------------------------

// Asks the session's line instance for its channel data record
// (NIFID_PEBDATAREQ at priority 100, the answer through ts_getresponsemsg
// into an `answer_size` buffer). kDone with the record; kError when the
// session has no line or the line did not answer (then marked inoperative);
// kFatal on any other failure. `who` leads the log texts ("VP", "EC").
// `other` serves other messages from the line meanwhile (type, data,
// length, sender; true when served): a line that signals a call drops the
// request while it waits for the call answer, so after each served message
// the request is sent again. At most kMaxServedWhileAttaching are served.
using LineMessage = std::function<bool(uint16_t, const uint8_t*, uint16_t, uint32_t)>;
constexpr int kMaxServedWhileAttaching = 16;
int request_chandata(PIB* pib, const char* who, uint16_t answer_size, NIF_CHANDATA* out,
                     const LineMessage& other = {});

}  // namespace subframe
