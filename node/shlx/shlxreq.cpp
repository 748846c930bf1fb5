// Requests and output of the command server.
#include "shlxreq.h"

#include <algorithm>
#include <cstring>

namespace shlx {

const std::array<uint8_t, kPatternSize>& end_pattern() {
  static const std::array<uint8_t, kPatternSize> p = [] {
    std::array<uint8_t, kPatternSize> a{};
    std::memcpy(a.data(), kMarker.data(), 6);
    std::memcpy(a.data() + 6, "\r\n\r\n", 4);
    std::memcpy(a.data() + 10, kMarker.data(), 6);
    return a;
  }();
  return p;
}

Request parse_request(const uint8_t* record, size_t size) {
  Request r;
  if (size < GS_HDR_SIZE) {
    r.reply = GS_RC_UNKNOWN_REQUEST;
    return r;
  }
  GS_HDR h;
  std::memcpy(&h, record, sizeof h);
  if (std::memcmp(h.achServer, kServerName, GS_NAME_LEN) != 0) {
    r.reply = GS_RC_WRONG_SERVER;
    return r;
  }
  const size_t arrived = size - GS_HDR_SIZE;
  size_t from = GS_HDR_SIZE;
  size_t length = std::min<size_t>(h.usDataLen, arrived);
  switch (h.sFunc) {
    case kFnCommand:
    case kFnCommand317:
    case kFnCommand256:
      break;
    case kFnCommandAt16:
      from += std::min<size_t>(16, length);
      length -= std::min<size_t>(16, length);
      break;
    default:
      r.reply = GS_RC_UNKNOWN_REQUEST;
      return r;
  }
  const char* text = reinterpret_cast<const char*>(record + from);
  r.command.assign(text, strnlen(text, length));
  r.limit = std::min<uint16_t>(h.usMaxReply, kOutputMax);
  if (r.limit == 0) r.reply = GS_RC_CMD_TRUNCATED;  // no room for any output
  return r;
}

std::string marker_command() {
  // printf's octal escapes: AD = 255, FF = 377, BD = 275.
  return "printf '\\n\\255\\255\\377\\377\\275\\275\\r\\n\\r\\n\\255\\255\\377\\377\\275\\275'\n";
}

std::string shell_input(std::string_view command) {
  std::string s = "command eval '";
  for (char c : command) {
    if (c == '\'')
      s += "'\\''";
    else if (c == '\r')
      s += '\n';
    else if (c != '\0')
      s += c;
  }
  s += "' </dev/null\n";
  s += marker_command();
  return s;
}

size_t EndScanner::feed(const uint8_t* data, size_t size) {
  const auto& pat = end_pattern();
  // A pattern that began in the held tail ends within the piece's first
  // bytes.
  if (held_ > 0) {
    std::array<uint8_t, 2 * kPatternSize> join{};
    const size_t head = std::min(size, kPatternSize - 1);
    std::memcpy(join.data(), tail_.data(), held_);
    std::memcpy(join.data() + held_, data, head);
    for (size_t i = 0; i < held_ && i + kPatternSize <= held_ + head; ++i)
      if (std::memcmp(join.data() + i, pat.data(), kPatternSize) == 0) {
        const size_t end = i + kPatternSize - held_;
        held_ = 0;
        return end;
      }
  }
  if (size >= kPatternSize) {
    const uint8_t* at = std::search(data, data + size, pat.begin(), pat.end());
    if (at != data + size) {
      held_ = 0;
      return static_cast<size_t>(at - data) + kPatternSize;
    }
  }
  // Keep the last bytes of tail and piece: a pattern may still begin there.
  const size_t keep = kPatternSize - 1;
  if (size >= keep) {
    std::memcpy(tail_.data(), data + size - keep, keep);
    held_ = keep;
  } else {
    const size_t old = std::min(held_, keep - size);
    std::memmove(tail_.data(), tail_.data() + held_ - old, old);
    std::memcpy(tail_.data() + old, data, size);
    held_ = old + size;
  }
  return npos;
}

void CrLf::append(std::string& out, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n' && !last_cr_) out += '\r';
    out += c;
    last_cr_ = c == '\r';
  }
}

size_t text_before(const std::string& collected, size_t pattern_at) {
  size_t m = std::min(pattern_at, collected.empty() ? 0 : collected.size() - 1);
  while (m > 1 && collected[m] != '\n') --m;
  return std::min(m + 1, collected.size());
}

}  // namespace shlx
