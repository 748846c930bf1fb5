// Reads the phrase marker of an utterance (marker.h).
#include "marker.h"

#include <cstdlib>

#include "g711.h"
#include "recoengine.h"

namespace kqt {
namespace {

constexpr int kMaxScore = 9999;
constexpr int kSilentMagnitude = 16;

bool phrase_byte(char c) {
  return c >= 0x20 && c <= 0x7e && c != '<' && c != '>' && c != ';' && c != ':';
}

// One "phrase[:score]" starting at body[pos]; false when malformed.
bool read_choice(std::string_view body, std::size_t base, MarkerChoice& out) {
  const std::size_t colon = body.find(':');
  const std::string_view phrase = body.substr(0, colon);
  if (phrase.empty()) return false;
  for (char c : phrase)
    if (!phrase_byte(c)) return false;
  out.phrase.assign(phrase);
  out.offset = base;
  if (colon == std::string_view::npos) return true;
  const std::string_view digits = body.substr(colon + 1);
  if (digits.empty() || digits.size() > 4) return false;
  int v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out.score = v > kMaxScore ? kMaxScore : v;
  return true;
}

}  // namespace

std::optional<std::vector<MarkerChoice>> read_marker(std::string_view utterance) {
  const std::size_t open = utterance.find("<<");
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t start = open + 2;
  const std::size_t close = utterance.find(">>", start);
  if (close == std::string_view::npos) return std::nullopt;
  std::vector<MarkerChoice> choices;
  std::size_t pos = start;
  while (pos <= close) {
    std::size_t end = utterance.find(';', pos);
    if (end == std::string_view::npos || end > close) end = close;
    MarkerChoice c;
    if (!read_choice(utterance.substr(pos, end - pos), pos, c)) return std::nullopt;
    choices.push_back(std::move(c));
    pos = end + 1;
  }
  return choices;
}

std::optional<std::vector<MarkerChoice>> read_coded_marker(std::string_view utterance,
                                                           std::uint32_t encoding) {
  auto m = read_marker(utterance);
  if (m || encoding != KQT_ENCODING_MULAW) return m;
  std::string alaw(utterance);
  for (char& c : alaw)
    c = static_cast<char>(
        g711::linear_to_alaw(g711::mulaw_to_linear(static_cast<std::uint8_t>(c))));
  return read_marker(alaw);
}

bool silent(std::uint32_t encoding, std::uint8_t b, std::uint8_t silence_value) {
  if (encoding != KQT_ENCODING_ALAW && encoding != KQT_ENCODING_MULAW) return b == silence_value;
  const int s = encoding == KQT_ENCODING_ALAW ? g711::alaw_to_linear(b) : g711::mulaw_to_linear(b);
  return std::abs(s) <= kSilentMagnitude;
}

}  // namespace kqt
