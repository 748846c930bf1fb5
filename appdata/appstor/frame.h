// The application data server's frame: the trace of a path, one request as
// a handler sees it (its data, the room for its reply, its client), the
// one request validator, the reply, and the database codes' mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "gsrec.h"
#include "locframe.h"
#include "pathent.h"
#include "vadproto.h"

namespace appstor {

// Trace lines on the path entry's trace (written only when the switches'
// first byte is set).
class Trace {
 public:
  Trace(PATH_ENTRY* entry, const uint8_t* switches)
      : entry_(entry), on_(entry != nullptr && switches != nullptr && switches[0] != 0) {}
  bool on() const { return on_; }
  void enter(const char* what) const;
  void exit(const char* what, int32_t rc) const;
  void event(const char* text, int32_t value) const;
  // A detail line formatted as printf does.
  void detail(const char* format, ...) const __attribute__((format(printf, 2, 3)));

 private:
  PATH_ENTRY* entry_;
  bool on_;
};

// The client a lock belongs to: its server path entry; `user` (the path's
// instance number) names it in traces.
struct Owner {
  const void* path = nullptr;
  int32_t user = 0;
  bool operator==(const Owner& o) const { return path == o.path; }
};

// One request in its record: the data received and the room for the reply
// (the request's maximum reply length, at most VAD_MAX_REPLY).
struct Call {
  GS_HDR* rec;
  Owner owner;
  const Trace& tr;

  uint8_t* data() const { return reinterpret_cast<uint8_t*>(rec) + GS_HDR_SIZE; }
  std::size_t length() const { return rec->usDataLen; }
  std::size_t room() const {
    return rec->usMaxReply < VAD_MAX_REPLY ? rec->usMaxReply : std::size_t{VAD_MAX_REPLY};
  }
  // The request's fixed part copied out (the reply overwrites the data).
  template <typename T>
  T take() const {
    T v;
    std::memcpy(&v, data(), sizeof v);
    return v;
  }
};

// A handler's outcome: the return code and, with code 0, the reply length
// (with `data`, the length holds with any code: the reply carries what was
// read before the failure).
struct Reply {
  int32_t rc;
  std::size_t length = sizeof(int32_t);
  bool data = false;
};

// Writes the reply: the header cleared, the return code at data offset 0
// and the reply length (4 for a failure unless `data`; `length` with code
// 0, whose fields the handler has written behind the code). A reply longer
// than the room answers VAD_RC_TOO_MUCH; a room below 4 bytes gets no data.
void answer(const Call& c, int32_t rc, std::size_t length = sizeof(int32_t), bool data = false);

// True when a reply of `length` bytes fits the room.
inline bool fits(const Call& c, std::size_t length) { return length <= c.room(); }

// Puts a value at a data offset of the reply.
template <typename T>
void put_at(const Call& c, std::size_t offset, const T& v) {
  std::memcpy(c.data() + offset, &v, sizeof v);
}

// ---- Validation ----------------------------------------------------------

// The request forms are the node server frame's (locframe.h).
using locframe::Field;
using locframe::file_safe;
using locframe::Form;
using locframe::Kind;
using locframe::Tail;

// The form of a query that holds only the index to start from.
inline constexpr Field kStartFields[] = {{0, 0, Kind::index, INT32_MAX}};

// The refusals of a request that breaks its form: VAD_RC_MALFORMED for a
// short request or a malformed field; VAD_RC_TOO_MUCH for a count or
// length beyond its limit or beyond the data received.
inline constexpr locframe::Refusals kRefusals{VAD_RC_MALFORMED, VAD_RC_TOO_MUCH};

// One operation of the dispatcher: a row of the request catalogue.
using Handler = Reply (*)(const Call& c);
using Operation = locframe::Row<Handler>;

// The text of a field (up to its NUL).
template <std::size_t N>
std::string text_of(const char (&field)[N]) {
  return std::string(field, ::strnlen(field, N));
}

// ---- Database codes ------------------------------------------------------

// The reply for a DBIFC code where the object must exist: 4 becomes
// `missing`, 207 `no_db`, 240 448, 210 446, 1 443; others stay (traced as
// "Database Error @step", or "Database Error" for step 0).
int32_t db_code(const Trace& tr, int16_t rc, int step, int32_t missing = VAD_RC_NOT_FOUND,
                int32_t no_db = VAD_RC_NO_DB);

// ---- The request's writes ------------------------------------------------------

// Each request runs in a DBIFC batch: its writes reach the disk together
// before its answer. commit_writes makes them durable at once (a lock of
// the request goes only after what it guarded is written, and the lock
// table's mutex is never waited for while the request holds a file's
// writers' turn); the batch goes on. end_writes ends it: 0, or the first
// commit's failure (a DBIFC code).
void begin_writes();
void commit_writes();
int16_t end_writes();

// The current local time in a reply's form.
VADDateTime now_local();
VADDateTime local_time_of(int64_t seconds);

}  // namespace appstor
