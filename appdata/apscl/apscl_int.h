// APSCL inside: the session table and request engine, the trace, the
// argument checks and the descriptor-driven call runner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>

#include "apscl.h"
#include "cstrace.h"
#include "gskit.h"

namespace apscl {

// ---- Trace ---------------------------------------------------------------

bool trace_on();
void trace(int32_t type, int32_t kind, const char* text, int32_t value = 0);

// Enter line now, Exit line with the result given to done().
class Call {
 public:
  explicit Call(const char* name) : name_(name) { trace(TRACE_FLOW, TRACE_ENTER, name_); }
  int16_t done(int16_t rc) const {
    trace(TRACE_FLOW, TRACE_EXIT_RC, name_, rc);
    return rc;
  }

 private:
  const char* name_;
};

// ---- Sessions and the request engine --------------------------------------

constexpr std::size_t kArea = VAD_MAX_REPLY;  // data bytes of the session buffer

struct Session {
  uint8_t* buffer = nullptr;
  int16_t gs = 0;
  uint16_t reply_length = 0;  // data bytes of the last reply
  bool replied = false;       // the last request got a reply (transport 0)
  uint8_t* area() const { return buffer + (VAD_SESSION_BUFFER - kArea); }
};

// Handle check: 0 with the session, or 442 (traced).
int16_t find(int32_t handle, Session& out);

// The data area zero-filled for a new request.
uint8_t* begin(Session& s);

// Sends `length` bytes of the data area as request `code` (the kit's send
// and the library's outcome table): the transport's or the server's code
// when not 0, else the reply's return code. The area behind the
// reply is zero-filled, so nothing of the request is read as reply.
int16_t send(Session& s, int16_t code, std::size_t length);

// Writes request 1088 for the entry and member (NULL: empty) into the
// area; its data length.
std::size_t put_release(uint8_t* area, const std::string& entry, const char* member);

// ---- Reply reading ----------------------------------------------------------

using gskit::i32_at;
using gskit::put_i32;
using gskit::put_text;

// ---- Argument checks ----------------------------------------------------------

// True when a text may be part of a server or local file name: no "/",
// "\", ":", control character or "..".
bool file_safe(const char* text, std::size_t length);
// A name of 1 to `max` characters; `file`: also file_safe, else only no
// control character.
bool name_ok(const char* text, std::size_t max, bool file);
bool appl_ok(const char* appl);
bool lang_ok(const char* lang);  // two ASCII letters or digits
bool seg_props_ok(const VADSEGProperties* p);

// ---- Descriptor-driven calls --------------------------------------------------

// The calls are rows of the kit's catalogue: their arguments, checks,
// fields and writers.
using gskit::Arg;
using gskit::Field;
using gskit::Put;
using gskit::Writer;
using Check = gskit::Check;
using Op = gskit::Row;

// The library's kinds of argument check (gskit::Check::kind).
struct Ck {
  enum Kind : uint8_t {
    appl,       // 1 to 5 characters, file-safe
    lang,       // two ASCII letters or digits
    lang_len,   // two file-safe characters
    obj,        // object name, 1 to 15 characters
    obj_opt,    // NULL, or an object name
    opts,       // 0 or 1
    access,     // 0 to 2
    given,      // pointer not NULL
    reply,      // reply pointer address not NULL
    seg_props,  // a valid VADSEGProperties
    file8,      // 1 to 8 file-safe characters
    file8_opt,  // NULL, or file8
    vpe5,       // 1 to 5 file-safe characters
    cp150,      // 1 to 150 file-safe characters
    act16,      // 1 to 16 characters
    act8,       // 1 to 8 characters
    db,         // a short file name
    db_new,     // and no reserved extension
    key,        // 1 to 49 characters
    key_opt,    // NULL, or a key
    not_neg,    // 0 or more
    op,         // 0 to 4
    quantity,   // 1 to 1000
    rec_len,    // 0 to 16000
    key_len,    // 1 to 49
    words,      // not NULL, not empty
    txs_len,    // 0 to VAD_TXS_TEXT_MAX
    path,       // a local path of 1 to 260 characters
  };
};

// The first failing check's code (or the last's), else 0.
int16_t check_args(const Op& op, const Arg* args);

// Enter line, handle check and the checks of `op`; then body(session,
// args) gives the result; Exit line.
template <typename Body>
int16_t run_with(const Op& op, int32_t handle, std::initializer_list<Arg> list, Body&& body) {
  const Call call(op.name);
  Session s;
  if (const int16_t rc = find(handle, s); rc != 0) return call.done(rc);
  if (const int16_t rc = check_args(op, list.begin()); rc != 0) return call.done(rc);
  return call.done(body(s, list.begin()));
}

// The common path: Enter line, handle check, checks, request data, one
// request, the reply pointer, Exit line.
int16_t run(const Op& op, int32_t handle, std::initializer_list<Arg> args);

// The reply bounds a call reads within: a reply that breaks them gives this.
constexpr int16_t kBadReply = VAD_RC_BUFFER_SMALL;

}  // namespace apscl
