// GSKIT: the GS client kit the client libraries make their requests with,
// over GSLIB (gslib.h). A static library compiled into each; its symbols
// stay inside each.
//
// How a client library makes a request:
//  1. Open the GS session with open() and keep the Link: the session, the
//     server's name and the data area of the session buffer (behind the
//     16-byte header), where the request is written and the reply lands.
//  2. Describe the requests in a catalogue of Rows (traced name, function
//     code, data length, argument checks, the fields packed from the
//     arguments or a writer, the argument that receives the reply).
//     check() runs a row's checks on the arguments, pack() writes its
//     request into the zero-filled area.
//  3. send() sends the data and takes the reply, and says how the request
//     ended (End); outcome() finds the row of the library's outcome table
//     for that ending and code, which gives the API result.
// Tests put stand-ins in place of GSLIB through GSLIB's own seam
// (platform/client/gslib/gsseam.h), not here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "gsrec.h"

namespace gskit {

// ---- sessions ---------------------------------------------------------------------

// The arguments of OpnSesGSE.
struct Open {
  int32_t adapter = 0;
  const char* node = nullptr;
  const char* client = nullptr;
  int32_t timeout = 0;  // 500 ms units, 0: no limit
  int32_t count = 1;
  int32_t type = 64;
  uint32_t size = 0;  // session buffer, 0: GSLIB's default
};

// Opens the session: 0 with *session and (when buffer is given) the
// session buffer's address, or GSLIB's code. A caller keeping its own
// buffer (GSLIB_TYPE_OWN_BUFFER in type) passes it as `buffer`.
int16_t open(const Open& o, void** buffer, int16_t* session);
int16_t close(int16_t session);
// Bind or unbind (GS_FN_BIND, GS_FN_UNBIND) of `server` on the session:
// no data; the server's answer or the transport's code.
int16_t bind(int16_t session, const char* server, int16_t function);
// A whole record (header and data) out and its reply back into it.
int16_t send_record(int16_t session, void* record);
using RecordSender = int16_t (*)(int16_t session, void* record);
// send_record as a function a caller hands on (the write password).
RecordSender record_sender();

// ---- one request --------------------------------------------------------------------

// A session as requests see it: its number, the server they go to and the
// data area of its buffer, where a request is written and its reply lands.
struct Link {
  int16_t session = 0;
  const char* server = nullptr;
  uint8_t* area = nullptr;
};

// How a request ended.
enum class End : uint8_t {
  transport,  // GSLIB's own code (the server was not reached, or the session broke)
  refused,    // the server's reply code was not 0
  cut_short,  // reply code 0, but the reply is shorter than the request's whole reply
  answered,   // reply code 0 and the whole reply
};

struct Answer {
  End end = End::transport;
  int16_t rc = 0;       // GSLIB's result: 0, the server's reply code or a transport code
  uint16_t length = 0;  // reply data bytes (a refusal's too), at most the reply size asked
  uint32_t detail = 0;  // reply header bytes 10 to 13 (refused)
  const uint8_t* data = nullptr;  // the reply: the link's area
};

// Sends `length` bytes of the area as request `code` and takes a reply of
// at most `reply_size` bytes into the area (the request may share it). A
// reply shorter than `whole` is cut short.
Answer send(const Link& l, int16_t code, uint16_t length, uint16_t reply_size, uint16_t whole = 0);

// ---- the outcome table ---------------------------------------------------------------

inline constexpr int16_t kPass = std::numeric_limits<int16_t>::min();  // the code itself
inline constexpr int32_t kLow = std::numeric_limits<int32_t>::min();
inline constexpr int32_t kHigh = std::numeric_limits<int32_t>::max();

// A row of an outcome table: an ending and a range of codes (GSLIB's
// result, or for an answered request the code the library reads from the
// reply), the API result (kPass: the code) and a text the library traces.
struct Outcome {
  End end;
  int32_t low = kLow;
  int32_t high = kHigh;
  int16_t api = kPass;
  const char* text = nullptr;
};

// The first row of the table for the ending whose range holds `code`;
// null when none has it.
const Outcome* outcome(std::span<const Outcome> table, End end, int32_t code);
// The API result of that row for `code`; `otherwise` when there is none.
int16_t result(std::span<const Outcome> table, End end, int32_t code, int16_t otherwise);

// ---- the catalogue -----------------------------------------------------------------

// One argument of an exported call.
struct Arg {
  Arg() = default;
  Arg(const char* v) : s(v) {}
  Arg(int32_t v) : i(v) {}
  Arg(const void* v) : p(v) {}
  Arg(const void* v, int32_t n) : i(n), p(v) {}  // bytes and their count
  Arg(void** v) : out(v) {}
  const char* s = nullptr;
  int32_t i = 0;
  const void* p = nullptr;
  void** out = nullptr;  // receives a reply pointer
};

// An argument check: the library's kind of check on argument `arg`, and
// the code a failure gives.
struct Check {
  uint8_t arg;
  uint8_t kind;
  int16_t code;
};
// The library's test of a kind of check.
using Passes = bool (*)(uint8_t kind, const Arg& a);

// One element of a list of elements: its type and data.
struct Piece {
  uint16_t type = 0;
  const void* data = nullptr;
  uint16_t length = 0;
};

// How a field is packed. bytes: the argument's own count of bytes, at most
// `width` (the rest of the field stays zero). element: one element of an element stream (type
// and length words, little-endian, then the data), behind the row's fixed
// part or the element before it; its data the argument's `width` bytes, or
// with width 0 the argument's own count of bytes. elements: the
// argument's pieces (Arg{pieces, count}), each one element, none for none.
enum class Put : uint8_t { text, i32, record, bytes, element, elements };

struct Field {
  uint8_t arg;
  Put kind;
  uint16_t offset;  // element: its type
  uint16_t width;   // text: field width; record, bytes and element: bytes
};

// Writes the request data of a call into the zero-filled area; the data
// length. Used where fields alone do not say it.
using Writer = std::size_t (*)(uint8_t* area, const Arg* args);

struct Row {
  const char* name;  // traced name
  int16_t code;
  uint16_t length;
  std::span<const Check> checks;  // in order; the first failing gives its code
  std::span<const Field> fields;
  Writer writer = nullptr;
  int8_t reply_arg = -1;   // the argument that receives the reply pointer
  bool last_wins = false;  // every check runs; the last failing gives its code
};

// The first failing check's code (or the last's), else 0.
int16_t check(const Row& row, const Arg* args, Passes passes);
// Writes the row's request from the arguments into the zero-filled area:
// its data length (the row's length and its elements).
std::size_t pack(const Row& row, const Arg* args, uint8_t* area);
// The data length pack() writes for a row without a writer; an element's
// data is at most 65535 bytes, which the caller checks with it first.
std::size_t packed_size(const Row& row, const Arg* args);

// ---- fields ------------------------------------------------------------------------

// Copies the text (at most width - 1 characters) and its NUL.
void put_text(uint8_t* p, std::size_t offset, std::size_t width, const char* text);
inline void put_i32(uint8_t* p, std::size_t offset, int32_t v) {
  std::memcpy(p + offset, &v, sizeof v);
}
inline void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline int32_t i32_at(const uint8_t* p, std::size_t offset) {
  int32_t v;
  std::memcpy(&v, p + offset, sizeof v);
  return v;
}

}  // namespace gskit
