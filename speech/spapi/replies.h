// Readers of what comes from outside the client: the Get Results reply and
// the name/value texts of an understanding exchange, and the engine text's
// words. Nothing is read past the bytes given; texts are read within their
// widths.
#pragma once

#include <cstdint>
#include <string>

#include "session.h"

namespace spapi {

// A whole Get Results reply.
struct Results {
  std::int32_t result = 0;
  std::int32_t need_confirm = 0;
  std::int32_t hypotheses = 0;  // never negative
  std::vector<Match> matches;   // at most `want` and 3
  std::string recording;
};
// False when fewer bytes arrived than the reply record holds.
bool read_results(const std::uint8_t* data, std::uint32_t length, std::int32_t want, Results* out);

// The NLU next action and parameters of a whole NLU Command reply.
bool read_nlu_answer(const std::uint8_t* data, std::uint32_t length, std::string* action,
                     std::string* params);

// KQ_NLUgetvalue: the value of `name` (without regard to case) in the
// items of `text`, cut to `size` - 1 bytes: 0, 4 not found, 6 malformed
// (an item that ends past the text), 18 cut.
std::int16_t nlu_value(const char* text, const char* name, char* buffer, std::int32_t size);
// KQ_NLUsetvalue: appends "name:<value length>:value:" when the text buffer
// of `size` bytes has room for it and a terminator: 0, else 18.
std::int16_t nlu_append(const char* name, const char* value, char* text, std::int32_t size);

// The engine name and route of an engine text: its first word (blanks or
// tabs), then at most one word "route=<route>" (any case). 0, or 6 with
// the refusal traced: `invalid` for another word, `duplicate` for a second
// route, a name or route of more than 30 characters.
struct EngineText {
  std::string engine, route;
};
std::int16_t parse_engine(int session, const char* text, const char* invalid, const char* duplicate,
                          EngineText* out);

}  // namespace spapi
