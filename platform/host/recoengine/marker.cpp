// Reads the phrase marker of an utterance (marker.h).
#include "marker.h"

namespace kqt {
namespace {

constexpr int kMaxScore = 9999;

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

}  // namespace kqt
