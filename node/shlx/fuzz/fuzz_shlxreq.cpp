// The command server's outside input: a received request record taken
// apart, the shell text made of its command (the command never leaves its
// quotes), and the shell's output fed in pieces to the end-pattern scanner
// (it finds the first pattern wherever the pieces split it) and the line
// end translation. Input: a piece size byte, then the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_seeds.h"
#include "gsrec.h"
#include "shlxreq.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

fuzzseeds::Bytes request(int16_t func, const std::string& data, uint16_t max) {
  GS_HDR h{};
  std::memcpy(h.achServer, "OSCMDS  ", 8);
  h.sFunc = func;
  h.usDataLen = static_cast<uint16_t>(data.size());
  h.usMaxReply = max;
  fuzzseeds::Bytes b(1, 7);
  const auto* p = reinterpret_cast<const uint8_t*>(&h);
  b.insert(b.end(), p, p + sizeof h);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    add(request(-1024, "echo hi", 100));
    add(request(-318, std::string(16, 'x') + "dir", 100));
    add(request(-256, "a'b'c\r\n", 0));
    const auto& p = shlx::end_pattern();
    std::string out = "\x03out\nline\r\n" + std::string(p.begin(), p.end()) + "tail";
    add(fuzzseeds::bytes(out));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = (data[0] % 23) + 1;
  ++data;
  --size;

  shlx::Request r = shlx::parse_request(data, size);
  check(r.command.size() + GS_HDR_SIZE <= std::max<size_t>(size, GS_HDR_SIZE));
  check(r.command.find('\0') == std::string::npos);
  check(r.limit <= shlx::kOutputMax);

  // The command stands inside one pair of quotes: every quote in it is
  // closed, escaped and reopened.
  const std::string in = shlx::shell_input(r.command);
  const std::string head = "command eval '";
  const std::string tail = "' </dev/null\n" + shlx::marker_command();
  check(in.compare(0, head.size(), head) == 0);
  check(in.size() >= head.size() + tail.size());
  check(in.compare(in.size() - tail.size(), tail.size(), tail) == 0);
  const std::string body = in.substr(head.size(), in.size() - head.size() - tail.size());
  for (size_t i = 0; i < body.size(); ++i) {
    check(body[i] != '\0' && body[i] != '\r');
    if (body[i] == '\'') {
      check(body.compare(i, 4, "'\\''") == 0);
      i += 3;
    }
  }

  // The scanner finds the first pattern, pieces or not.
  const auto& pat = shlx::end_pattern();
  const uint8_t* at = std::search(data, data + size, pat.begin(), pat.end());
  const size_t want = at == data + size ? shlx::EndScanner::npos
                                        : static_cast<size_t>(at - data) + shlx::kPatternSize;
  shlx::EndScanner s;
  size_t found = shlx::EndScanner::npos;
  for (size_t off = 0; off < size && found == shlx::EndScanner::npos; off += piece) {
    const size_t n = std::min(piece, size - off);
    const size_t e = s.feed(data + off, n);
    if (e != shlx::EndScanner::npos) found = off + e;
  }
  check(found == want);

  // Line ends: no LF without its CR, nothing else changed.
  shlx::CrLf c;
  std::string out;
  for (size_t off = 0; off < size; off += piece)
    c.append(out, data + off, std::min(piece, size - off));
  size_t lf = 0;
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i] == '\n') {
      check(i > 0 && out[i - 1] == '\r');
      ++lf;
    }
  check(out.size() - size <= lf);
  if (found != shlx::EndScanner::npos) {
    std::string collected(reinterpret_cast<const char*>(data), size);
    const size_t len = shlx::text_before(collected, found - shlx::kPatternSize);
    check(len <= collected.size());
  }
  return 0;
}
