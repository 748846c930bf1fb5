// The speech sessions of the process: the tables of handles 0 to 2048,
// the request exchange and the two mappings of answers to API results.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gskit.h"
#include "kqslot.h"

namespace spapi {

// One match of a recognition result as the cache keeps it.
struct Match {
  std::string words, annotation, vocabulary;
  std::int32_t score = 0, start = 0, end = 0;
};

// Per-handle client state; kept for the life of the process once a handle
// was opened, and reused by the next open of that handle.
struct ClientRecord {
  std::int16_t tel_session = -1;
  bool ec_attached = false;
  bool ec_ours = false;
  bool reco_active = false;
  // The result cache: the matches of the last Get Results (at most the
  // matches the begin asked for, and 3), its hypotheses and the current
  // match (1-based; 0 before the first KQnextMatch).
  std::int32_t max_matches = 3;
  std::int32_t reco_connection = -1;  // of the begun recognition
  std::int32_t hypotheses = 0;
  std::int32_t current = 0;
  std::vector<Match> matches;
  void clear_cache() {
    hypotheses = 0;
    current = 0;
    matches.clear();
  }
};

// An open session: its buffer (request and reply at offset 16) and
// length, and its client record.
struct Session {
  std::int16_t handle = -1;
  std::uint8_t* buffer = nullptr;
  std::uint16_t length = 0;
  ClientRecord* client = nullptr;
};

// The open session of `handle`, or false (traced "  session not open").
bool find_session(std::int16_t handle, Session* out);

// A call's first line and its session: false (and the exit line of 7)
// when the handle is not open.
bool begin_call(std::int16_t handle, const char* function, Session* out);

// The length of a text (null: 0), and whether it has `min` to `max`
// characters.
std::size_t text_length(const char* s);
inline std::string_view text_or_empty(const char* s) { return s != nullptr ? s : ""; }
bool length_within(const char* s, std::size_t min, std::size_t max);

// The argument checks of a call, each refusal traced: true when none
// refuses.
struct Refusal {
  bool refused;
  const char* text;
};
bool accepted(int session, std::initializer_list<Refusal> checks);

// A call's exit line; returns `rc`.
std::int16_t finish(std::int16_t handle, const char* function, std::int16_t rc);

// API result of a non-zero GSLIB result of a request (3 closes the session),
// by the library's outcome table.
std::int16_t map_server_code(std::int16_t handle, std::int16_t rc,
                             gskit::End end = gskit::End::refused);
// API result of a reply's result code for request `code`.
std::int16_t map_result(std::int16_t handle, std::int16_t code, std::int32_t result);

// A reply: its bytes at the session buffer's offset 16.
struct Reply {
  const std::uint8_t* data = nullptr;
  std::uint16_t length = 0;
};
// Whether a record of `length` bytes and a reply of `max_reply` bytes fit
// the session buffer behind its 16-byte header (traced when not).
bool fits(const Session& s, std::uint32_t length, std::uint32_t max_reply);

// Sends the request record (already at buffer offset 16, `length` bytes)
// as request `code` with the kit and takes the reply of at most
// `max_reply` bytes into *answer; false when the record does not fit the
// buffer (nothing sent). `what` goes in front of the traced "response".
bool exchange(const Session& s, std::int16_t code, std::uint16_t length, std::uint16_t max_reply,
              gskit::Answer* answer, const char* what = "");

// A request's answer as an API result.
struct Outcome {
  std::int16_t api = 0;
  bool answered = false;     // reply code 0 and the whole reply record
  std::int32_t result = -1;  // the reply's result word when answered
  bool closed = false;       // the support process died: the session is closed
  Reply reply;
};
// Sends the record at buffer offset 16 and maps the answer: 6 when it does
// not fit, the server-code mapping of a non-zero GSLIB result, 199 for a
// reply shorter than `whole` bytes, else the result mapping of the reply's
// first word for request `code`.
Outcome send_request(const Session& s, std::int16_t code, std::uint16_t length,
                     std::uint16_t max_reply, std::uint16_t whole, const char* what = "");

// ---- The catalogue: a request is a row and its arguments ---------------------
// The fields of a row at their offsets in layout `l`.
template <std::size_t N>
constexpr gskit::Field text_field(std::uint8_t arg, const kq::Layout<N>& l, std::string_view name) {
  const kq::Field& f = l[name];
  return {arg, gskit::Put::text, static_cast<std::uint16_t>(f.offset),
          static_cast<std::uint16_t>(f.chars)};
}
template <std::size_t N>
constexpr gskit::Field i32_field(std::uint8_t arg, const kq::Layout<N>& l, std::string_view name) {
  return {arg, gskit::Put::i32, static_cast<std::uint16_t>(l.off(name)), 4};
}
template <std::size_t N>
constexpr gskit::Field bytes_field(std::uint8_t arg, const kq::Layout<N>& l,
                                   std::string_view name) {
  const kq::Field& f = l[name];
  return {arg, gskit::Put::bytes, static_cast<std::uint16_t>(f.offset),
          static_cast<std::uint16_t>(f.size)};
}
// The row of layout `l`'s request; `what` goes in front of the traced
// "response".
template <std::size_t N>
constexpr gskit::Row request_row(const char* what, const kq::Layout<N>& l,
                                 std::span<const gskit::Field> fields) {
  return {what, l.code, static_cast<std::uint16_t>(l.size), {}, fields};
}

// Packs the row's record from `args` at buffer offset 16 (zero-filled
// first); false when it or a reply of `max_reply` bytes does not fit.
bool pack_request(const Session& s, const gskit::Row& row, std::initializer_list<gskit::Arg> args,
                  std::uint16_t max_reply);
// Packs the row's record from `args` at buffer offset 16 and sends it
// (send_request); 6 when it does not fit.
Outcome request(const Session& s, const gskit::Row& row, std::initializer_list<gskit::Arg> args,
                std::uint16_t max_reply, std::uint16_t whole);
// A call of one request row with a 4-byte reply: the handle check, the
// argument checks, the record and the API result of its answer.
std::int16_t one_request(std::int16_t h, const char* function,
                         std::initializer_list<Refusal> checks, const gskit::Row& row,
                         std::initializer_list<gskit::Arg> args);

// Disconnect of a connection (request `code`): the server-code mapping;
// a non-zero reply result is only traced (`unexpected`) and 0 returned.
std::int16_t free_connection(std::int16_t h, const char* function, std::int16_t code,
                             std::int32_t connection, const char* unexpected);

// The first steps of the engine connects: the out connection id (a local
// when null) becomes -999, the handle check, the engine text of 1 to 79
// characters and its words. 0 to go on, else the call's result.
struct Attach {
  Session s;
  std::string engine, route;
  std::int32_t unused = 0;
  std::int32_t* out = nullptr;
};
std::int16_t begin_attach(std::int16_t h, const char* function, const char* engine,
                          const char* invalid, const char* duplicate, std::int32_t* connection,
                          Attach* a);
// The end of a connect: the out connection id from a reply of result 0.
std::int16_t finish_attach(std::int16_t h, const char* function, const Outcome& o, Attach& a);

}  // namespace spapi
