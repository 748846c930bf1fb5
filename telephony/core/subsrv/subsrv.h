// SUBSRV: the frame every Telephony Server sub-server plug-in is built on.
//
// How to write a new sub-server:
//  1. Derive from subsrv::Server, give it a Spec (component, name, reply
//     type, loop marks) and register each request function in the
//     constructor with on_request(function, handler, exit text).
//  2. Override the hooks the component needs: create() for per-instance
//     data, attached()/detaching() around the session signals, message()
//     for its own message types, and wait()/signalled()/timed_out() when
//     its instances also wait on events of their own; dump_instance() for
//     the dump; failed() and setup_failed() for texts of its own.
//  3. Keep one object (vsbase::Forever) and write the plug-in's entries
//     with SUBSRV_EXPORTS(object()).
// The frame owns the instance blocks and threads and runs the one instance
// loop: get a message (or an event), open its element stream, serve a
// request through the function table with its TSD_RET reply, serve the
// common signals (attach, detach, trace switch, trace flush) or hand the
// message to the component, and mark progress on the way. Components that
// keep their own entries run the loop alone with serve().
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "pib.h"
#include "sysk.h"
#include "tagsrv.h"
#include "tsdefs.h"
#include "vsbase/futex.h"

namespace subsrv {

// Handler results: done (reply as built), done with an error in funrc and
// aux, fatal (the loop ends), held (the reply is kept by hold()).
constexpr int kDone = 0;
constexpr int kError = 1;
constexpr int kFatal = 2;
constexpr int kHold = 3;

// ---- traces -----------------------------------------------------------------

bool tracing(const PIB* pib);
// Type 6: the text, and " = " value when it is not 0.
void tr(PIB* pib, const char* text, int value = 0);
void trf(PIB* pib, const char* format, ...) __attribute__((format(printf, 2, 3)));
void tr_enter(PIB* pib, const char* name);
void tr_exit(PIB* pib, const char* name, int value = 0);

// ---- the instance loop --------------------------------------------------------

// One message (first element type and data, its open stream). `exit`
// names why the loop ends when its handler is fatal.
struct Message {
  PIB* pib;
  uint16_t type;
  const uint8_t* data;
  uint16_t len;
  uint32_t sender;
  const char** exit;
  HTLDS stream;
};

// One request: its function, the request and reply streams, and the
// answer that goes into TSD_RET.
struct Request {
  PIB* pib;
  uint16_t function;
  HTLDS req;
  uint32_t sender;
  HTLDS rep;
  int16_t* funrc;
  int32_t* aux;
  const char** exit;
};
using RequestFn = std::function<int(const Request&)>;

// Progress marks of the loop; -1 leaves the mark as it is.
struct Marks {
  int16_t start = -1;          // before the first wait
  int16_t wait = -1;           // waiting for a message
  int16_t got = -1;            // a message got
  int16_t signal = -1;         // one of the component's events came
  int16_t found = -1;          // a message's first element found
  int16_t request = -1;        // a request found
  int16_t handler = -1;        // inside a handler
  int16_t after = -1;          // after a request's handler
  int16_t after_message = -1;  // after a message's handler
  int16_t reply = -1;          // replying
  int16_t end = -1;            // the loop ended
  int16_t inop = -1;           // after ts_setinop
};

// How the common signals are served.
struct Signals {
  const char* attach_exit = "TS attach signal";
  const char* detach_exit = nullptr;  // a fatal detaching(); null: not fatal
  // The voice-board way: the signal's session (and period) traced before
  // it is served, trace switches counted and traced, the flusher traced.
  bool board = false;
  bool trace_period = false;
  uint16_t* trace_changes = nullptr;
  // The message-system test roles: not served (-1), served (0), traced (1).
  int test_roles = 0;
  // None served: every message goes to message().
  bool none = false;
};

// The loop's steps that can fail.
enum class Step {
  kGet,          // getting a message
  kOpen,         // opening its element stream
  kFind,         // finding its first element
  kFunction,     // a request shorter than its function (served as 0 by default)
  kReplyOpen,    // opening the reply
  kReplyAppend,  // appending its TSD_RET
  kReplyClose,   // closing the reply
  kClose,        // closing the message's stream
  kDispose,      // letting the message go
  kSend,         // sending the reply
};

// A failed step: its code, the message's sender, and for a message that
// cannot be read (kOpen, kFind, kFunction) the reply to send in its place.
struct Failure {
  PIB* pib;
  Step step;
  int rc;
  uint32_t sender;
  void** reply;
  uint16_t* reply_len;
  const char** exit;
};

// The shape of a component's loop.
struct Loop {
  const char* title = "";  // leads the log texts
  uint32_t srv_type = 0;   // the last field of TSD_RET
  int16_t waiting = 21;    // request type between messages
  Marks marks;
  Signals signals;
  // The voice-board traces of the queue: each message received, the
  // reply queued and the failures.
  bool trace_queue = false;
  const char* exit_trace = nullptr;  // traced when the loop ends
  // No traces or logs of the frame (the stand-ins, and components with
  // texts of their own), a bad message skipped.
  bool quiet = false;
  // Each message received traced (its id, number, sender and session).
  bool trace_next = false;
  // Each reply traced with its funrc when it is queued, in place of the
  // trace of the request's answer.
  bool trace_reply = false;
  // The component answers its requests itself: TSD_REQ goes to message().
  bool own_replies = false;
  // An ended loop is logged as a fatal error and marks the instance
  // inoperative.
  bool fatal_end = true;
  // The request element and its answer: TSD_RET (TSD_RET_DATA) or another
  // type whose record is the result and auxiliary words alone.
  uint16_t request = TSD_REQ;
  uint16_t answer = TSD_RET;
  int16_t ended = 99;  // the request type once the loop ended
};

// What the loop asks of the component.
class Hooks {
 public:
  virtual ~Hooks() = default;
  // A request (TSD_REQ).
  virtual int request(const Request& r) = 0;
  // A message other than the common signals.
  virtual int message(const Message& m) = 0;
  // After the session was taken (ts_attachsig's code) / before it is
  // dropped: kDone goes on; kFatal ends the loop; kError skips the drop.
  virtual int attached(const Message&, int) { return kDone; }
  virtual int detaching(const Message&) { return kDone; }
  // After a trace switch or flush was served.
  virtual void served(const Message&) {}
  // Before each wait: the component's handles (at most 2) and the timeout
  // (-1 none); kFatal ends the loop.
  virtual int wait(PIB*, CS_HANDLE*, int32_t* count, int32_t*, const char**) {
    *count = 0;
    return kDone;
  }
  virtual int signalled(PIB*, int32_t, const char**) { return kDone; }
  virtual void timed_out(PIB*) {}
  // A kHold request's closed reply, to send later.
  virtual void hold(PIB*, const uint8_t*, uint16_t, uint32_t) {}
  // The instance's text buffer (the dump shows it).
  virtual char* text(PIB*, size_t* size) = 0;
  // The loop ended, before the instance is marked inoperative.
  virtual void exiting(PIB*) {}
  // A message got, before its stream is opened.
  virtual void received(PIB*, uint16_t /*len*/, uint32_t /*sender*/) {}
  // A step failed: kDone goes on, kError skips the message (sending the
  // failure's reply if one was given), kFatal ends the loop. By default
  // the frame's texts and results (failure()).
  virtual int failed(const Loop& loop, const Failure& f);
  // True when the frame stops: the loop ends quietly.
  virtual bool stopping() const { return false; }
};

// Hooks kept by one instance thread, with that instance's text buffer.
class ThreadHooks : public Hooks {
 public:
  char* text(PIB*, size_t* size) override {
    *size = sizeof text_;
    return text_;
  }

 private:
  char text_[80] = {};
};

// The hooks as functions, for the components that keep their own entries
// and threads (the results and exit text as in Request and Message), and
// the instance's text buffer.
class Calls : public Hooks {
 public:
  using RequestCall = int (*)(PIB*, uint16_t function, HTLDS req, uint32_t sender, HTLDS rep,
                              int16_t* funrc, int32_t* aux, const char** exit);
  using MessageCall = int (*)(PIB*, uint16_t type, const uint8_t* data, uint16_t len,
                              uint32_t sender, const char** exit);
  using AttachedCall = int (*)(PIB*, int rc);
  using DetachingCall = int (*)(PIB*);

  Calls(RequestCall request, MessageCall message, char* buffer, size_t size,
        AttachedCall attached = nullptr, DetachingCall detaching = nullptr)
      : request_(request),
        message_(message),
        attached_(attached),
        detaching_(detaching),
        buffer_(buffer),
        size_(size) {}

  int request(const Request& r) override;
  int message(const Message& m) override;
  int attached(const Message& m, int rc) override;
  int detaching(const Message& m) override;
  char* text(PIB*, size_t* size) override;

 private:
  RequestCall request_;
  MessageCall message_;
  AttachedCall attached_;
  DetachingCall detaching_;
  char* buffer_;
  size_t size_;
};

// Serves the instance's queue until a handler or the message system fails,
// then marks the instance inoperative.
void serve(PIB* pib, const Loop& loop, Hooks& hooks);
// The frame's answer to a failed step: logged with the loop's title and
// fatal; a quiet loop logs nothing, skips a message it cannot read and
// goes on after a refused reply; a request too short is served as 0.
int failure(const Loop& loop, const Failure& f);
// The trace-switch signal: changes the block's switches; with a counter,
// counts the change and traces it.
void change_trace(PIB* pib, const uint8_t* data, uint16_t len, uint16_t* counter);
// The common signals; false for any other message.
bool serve_signal(const Loop& loop, Hooks& hooks, const Message& m, int* result);

// ---- helpers --------------------------------------------------------------------

// A value of type T read from unaligned bytes.
template <typename T>
inline T get(const void* p) {
  T v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
// A new instance block (session -1) of the component with the switches of
// `init` and its instance data; null without memory. `derive`: switches
// given without a mode byte switch the trace on.
PIB* new_pib(PIB* init, int16_t component, int16_t instance, void* data, bool derive = true);
// The messages an instance ignores, traced by kind: new and end of call,
// the unexpected ones and the rest.
void ignored(PIB* pib, uint16_t type, const char* newcall = "new call signal, type");
// Sends one element {type, data} to `to`; the message-system code.
int send_element(PIB* pib, uint32_t to, int16_t priority, uint16_t type, const void* data,
                 uint16_t length);
// Answers a message of a type the instance does not serve: TSD_RET with
// funrc -2 to the sender. The message system's code.
int refuse(const Message& m);
// A request function the component does not serve: logged (`log` takes
// the title and the function), traced, answered funrc `code` with aux the
// function.
void invalid_function(PIB* pib, const char* log, const char* title, uint16_t function, int16_t code,
                      int16_t* funrc, int32_t* aux);
// TS_Identify's answer.
void identity(const char* identity, uint32_t type, int16_t component, char* name, uint16_t size,
              uint32_t* out_type, int16_t* out_comp);

// ---- the server: instance blocks, threads and entries -------------------------------

struct Spec {
  int16_t comp;
  const char* name;  // TS_Identify's name and the log title
  uint32_t type;     // TS_Identify's type and TSD_RET's last field
  Loop loop;
  // TS_Init's codes: a second call (0 allowed), instances beyond the
  // defined ones, memory, events, a thread.
  int twice = 0;
  int range = 106;
  int memory = 103;
  int event = 104;
  int thread = 101;
  uint16_t instances = 0;        // the instances defined; 0: the component's
  const char* nl = "";           // line end of TS_Init's log texts
  bool derive_at_start = false;  // the switches' summary taken at start
};

class Server : public Hooks {
 public:
  explicit Server(const Spec& spec);
  ~Server() override = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const Spec& spec() const { return spec_; }

  // Entries.
  int identify(PIB* pib, char* name, uint16_t size, uint32_t* type, int16_t* component);
  int init(PIB* pib, uint16_t first, uint16_t count, const char* statement);
  int start(PIB* pib);
  int stop(PIB* pib);
  int end_trace(PIB* pib);
  int dump(PIB* pib, FILE* f);

  PIB* pib(int instance) const;
  uint16_t defined() const { return defined_.load(std::memory_order_acquire); }
  bool stopping() const override { return stopping_.load(std::memory_order_acquire); }

 protected:
  // Function number -> handler; a fatal handler ends the loop with `exit`.
  void on_request(uint16_t function, RequestFn handler, const char* exit = nullptr);
  // A function without a handler: logs "<name> invalid function", funrc -1.
  virtual int invalid(const Request& r);
  int request(const Request& r) override;
  int message(const Message& m) override;
  char* text(PIB*, size_t* size) override;

  // TS_Init before any instance (the statement read; the link time taken).
  virtual int prepare(PIB*, const char*) { return 0; }
  // Instance i's data and resources: 0 or a TS_Init code.
  virtual int create(PIB* init, PIB* p, uint16_t i);
  // TS_Stop: by default ends the threads and waits for them.
  virtual int stop_instances(PIB* pib);
  // The dump: the head, then each instance.
  virtual void dump_head(FILE* f);
  virtual void dump_instance(FILE* f, PIB* p);
  // The instance's thread, between the start and the loop.
  virtual void run(PIB* pib);
  // TS_Init could not make the instance table (of `i` instances), instance
  // `i`'s block or its thread: by default logged with the name (none when
  // quiet).
  enum class Setup { kTable, kBlock, kThread };
  virtual void setup_failed(PIB* init, Setup what, uint16_t i);

  const char* dll() const { return dll_; }
  const char* link_time() const { return link_time_; }
  // The instances defined (before the first TS_Init); 0: the component's.
  uint16_t instances_ = 0;

 private:
  static void thread(void* arg);
  int make_blocks(PIB* init, uint16_t first, uint16_t count, uint16_t defined);
  int begin_threads(PIB* init, uint16_t first, uint16_t count);

  struct Function {
    RequestFn handler;
    const char* exit;
  };
  const Spec spec_;
  std::vector<Function> functions_;
  std::mutex init_lock_;
  std::atomic<uint16_t> defined_{0};
  std::atomic<PIB**> pibs_{nullptr};
  vsbase::FutexEvent start_;
  vsbase::FutexEvent none_alive_{true};
  std::atomic<bool> stopping_{false};
  std::atomic<int32_t> alive_{0};
  std::unique_ptr<char[]> texts_;
  char dll_[64] = {};
  char link_time_[32] = {};
};

// A server that hands each request and message, once the frame has served
// it, to one function: the stand-in sub-servers. For a request `type` is
// the function, `reply` the reply being built behind its TSD_RET and
// funrc/aux the answer; for anything else `reply` is null. Quiet, tracing
// from the start, ended by TS_Stop.
class Simple : public Server {
 public:
  struct Message {
    PIB* pib;
    uint32_t sender;
    uint16_t type;
    const uint8_t* data;
    uint16_t length;
    HTLDS request;
    HTLDS reply;
    int16_t funrc;
    int32_t aux;
  };
  using Handler = std::function<void(Message&)>;

  Simple(int16_t component, uint32_t type);
  using Server::init;
  // Instances first .. first + number - 1 of `defined`: 0, 103 memory, 101
  // a thread did not start, 106 beyond the defined instances.
  int init(PIB* init, uint16_t first, uint16_t number, uint16_t defined, Handler handler);

 protected:
  int request(const Request& r) override;
  int message(const subsrv::Message& m) override;
  int attached(const subsrv::Message& m, int) override;
  int detaching(const subsrv::Message& m) override;
  void served(const subsrv::Message& m) override;

 private:
  void hand(const subsrv::Message& m);
  Handler handler_;
};

}  // namespace subsrv

namespace subsrv {

// The entries of a plug-in that keeps its own instances and threads, for
// SUBSRV_EXPORTS: TS_Identify answers the identity (traced under
// `identify_trace`), the others call the plug-in's functions.
struct Entries {
  const char* identify_trace;
  const char* identity;
  uint32_t type;
  int16_t comp;
  int (*on_init)(PIB* pib, uint16_t first, uint16_t count, const char* statement);
  int (*on_start)(PIB* pib);
  int (*on_stop)(PIB* pib);
  int (*on_end_trace)(PIB* pib);
  int (*on_dump)(PIB* pib, FILE* f);

  int identify(PIB* pib, char* name, uint16_t size, uint32_t* out_type, int16_t* out_comp) const;
  int init(PIB* pib, uint16_t first, uint16_t count, const char* statement) const {
    return on_init(pib, first, count, statement);
  }
  int start(PIB* pib) const { return on_start(pib); }
  int stop(PIB* pib) const { return on_stop(pib); }
  int end_trace(PIB* pib) const { return on_end_trace(pib); }
  int dump(PIB* pib, FILE* f) const { return on_dump(pib, f); }
};

}  // namespace subsrv

// The plug-in's TS_* entries, answered by `object` (an expression naming
// an object with identify, init, start, stop, end_trace and dump).
#define SUBSRV_EXPORTS(object)                                                               \
  extern "C" {                                                                               \
  int TS_Identify(PIB* pib, char* name, uint16_t size, uint32_t* type, int16_t* component) { \
    return (object).identify(pib, name, size, type, component);                              \
  }                                                                                          \
  VS_PLUGIN_EXPORT(TS_Identify, TS_IDENTIFY_FN);                                             \
  int TS_Init(PIB* pib, uint16_t first, uint16_t count, const char* statement) {             \
    return (object).init(pib, first, count, statement);                                      \
  }                                                                                          \
  VS_PLUGIN_EXPORT(TS_Init, TS_INIT_FN);                                                     \
  int TS_Start(PIB* pib) { return (object).start(pib); }                                     \
  VS_PLUGIN_EXPORT(TS_Start, TS_START_FN);                                                   \
  int TS_Stop(PIB* pib) { return (object).stop(pib); }                                       \
  VS_PLUGIN_EXPORT(TS_Stop, TS_STOP_FN);                                                     \
  int TS_EndTrace(PIB* pib) { return (object).end_trace(pib); }                              \
  VS_PLUGIN_EXPORT(TS_EndTrace, TS_ENDTRACE_FN);                                             \
  int TS_Dump(PIB* pib, FILE* f) { return (object).dump(pib, f); }                           \
  VS_PLUGIN_EXPORT(TS_Dump, TS_DUMP_FN);                                                     \
  }
