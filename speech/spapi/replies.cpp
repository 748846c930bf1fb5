#include "replies.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "kqslot.h"
#include "kqtrace.h"

namespace spapi {
namespace {

// A counted text {i32 length, width bytes}: its length held within the
// width.
std::string counted(const std::uint8_t* data, const kq::Field& f, std::uint32_t i) {
  const std::int32_t n = kq::get_i32(data, f.at(i));
  const std::uint32_t width = f.size - 4;
  const std::uint32_t len = n < 0 ? 0u : std::min(static_cast<std::uint32_t>(n), width);
  return std::string(reinterpret_cast<const char*>(data + f.at(i) + 4), len);
}

// A text field within its width (cut before its last byte without a NUL).
std::string text(const std::uint8_t* data, const kq::Field& f) {
  return kq::cut_text(data + f.at(), f.size);
}

// The decimal number of `n` digits at `p`, or -1 when one is no digit.
int digits(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (std::isdigit(static_cast<unsigned char>(p[i])) == 0) return -1;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::int16_t copy_value(std::string_view value, char* buffer, std::int32_t size) {
  if (size < 1) return 18;
  const std::size_t room = static_cast<std::size_t>(size) - 1;
  const std::size_t n = std::min(value.size(), room);
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return value.size() > room ? 18 : 0;
}

}  // namespace

bool read_results(const std::uint8_t* data, std::uint32_t length, std::int32_t want, Results* out) {
  const auto& l = kq::kResultsAnswer;
  if (length < l.size) return false;
  out->result = kq::get_i32(data, l.off("result"));
  out->need_confirm = kq::get_i32(data, l.off("need_confirm"));
  out->hypotheses = std::max(0, kq::get_i32(data, l.off("hypotheses")));
  const std::int32_t n = std::clamp(kq::get_i32(data, l.off("matches")), 0,
                                    std::clamp(want, 0, static_cast<std::int32_t>(3)));
  out->matches.clear();
  for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(n); ++i) {
    Match m;
    m.words = counted(data, l["words"], i);
    m.annotation = counted(data, l["annotation"], i);
    m.vocabulary = counted(data, l["vocabulary"], i);
    m.score = kq::get_i32(data, l.off("score", i));
    m.start = kq::get_i32(data, l.off("start", i));
    m.end = kq::get_i32(data, l.off("end", i));
    out->matches.push_back(std::move(m));
  }
  out->recording = text(data, l["recording"]);
  return true;
}

bool read_nlu_answer(const std::uint8_t* data, std::uint32_t length, std::string* action,
                     std::string* params) {
  const auto& l = kq::kNluAnswer;
  if (length < l.size) return false;
  *action = text(data, l["action"]);
  *params = text(data, l["text"]);
  return true;
}

std::int16_t nlu_value(const char* text, const char* name, char* buffer, std::int32_t size) {
  if (text == nullptr || name == nullptr || buffer == nullptr) return 6;
  if (size > 0) buffer[0] = '\0';
  const std::size_t len = std::strlen(text);
  std::size_t at = 0;
  while (at < len && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
    const int n = at + 2 <= len ? digits(text + at, 2) : -1;
    const std::size_t value_at = at + 2 + (n < 0 ? 0 : n) + 4;
    const int v = n >= 0 && value_at <= len ? digits(text + value_at - 4, 4) : -1;
    // The item ends within the text, or the text is malformed.
    if (v < 0 || value_at + v > len) return 6;
    if (same_name(std::string_view(text + at + 2, n), name))
      return copy_value(std::string_view(text + value_at, v), buffer, size);
    at = value_at + v;
  }
  return 4;
}

std::int16_t nlu_append(const char* name, const char* value, char* text, std::int32_t size) {
  if (name == nullptr || value == nullptr || text == nullptr) return 6;
  const std::string item =
      std::string(name) + ":" + std::to_string(std::strlen(value)) + ":" + value + ":";
  const std::size_t used = std::strlen(text);
  if (size < 0 || static_cast<std::size_t>(size) <= used + item.size()) return 18;
  std::memcpy(text + used, item.c_str(), item.size() + 1);
  return 0;
}

std::int16_t parse_engine(int session, const char* text, const char* invalid, const char* duplicate,
                          EngineText* out) {
  std::string_view rest(text != nullptr ? text : "");
  const auto next_word = [&rest] {
    const auto from = rest.find_first_not_of(" \t");
    if (from == std::string_view::npos) return std::string_view();
    rest.remove_prefix(from);
    const auto to = std::min(rest.find_first_of(" \t"), rest.size());
    const std::string_view w = rest.substr(0, to);
    rest.remove_prefix(to);
    return w;
  };
  const std::string_view engine = next_word();
  if (engine.empty() || engine.size() > 30) {
    trace_text(session, "  engine name invalid");
    return 6;
  }
  out->engine = std::string(engine);
  bool routed = false;
  for (std::string_view w = next_word(); !w.empty(); w = next_word()) {
    if (w.size() < 6 || !same_name(w.substr(0, 6), "route=")) {
      trace_text(session, invalid);
      return 6;
    }
    if (routed) {
      trace_text(session, duplicate);
      return 6;
    }
    if (w.size() - 6 > 30) {
      trace_text(session, "  route invalid");
      return 6;
    }
    routed = true;
    out->route = std::string(w.substr(6));
  }
  return 0;
}

}  // namespace spapi
