// The REXX program translator stand-in.
#include "binxfrm.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rxtok.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void put32(uint8_t* rec, std::size_t at, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i)
    rec[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(u >> (8 * i));
}

bool read_source(const char* path, std::string& out) {
  File f(std::fopen(path, "rb"));
  if (!f) return false;
  char block[8192];
  std::size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, f.get())) > 0) out.append(block, n);
  return std::ferror(f.get()) == 0;
}

// The records: the first, then the text in plain records, the last of type 3.
std::vector<uint8_t> records(const std::string& text) {
  std::vector<uint8_t> out(RXTOK_RECORD_SIZE, 0);
  put32(out.data(), RXTOK_OFF_TYPE, RXTOK_FIRST);
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(RXTOK_TEXT_MAX, text.size() - at);
    const std::size_t base = out.size();
    out.resize(base + RXTOK_RECORD_SIZE, 0);
    uint8_t* rec = out.data() + base;
    put32(rec, RXTOK_OFF_TYPE, at + n == text.size() ? RXTOK_LAST : RXTOK_TEXT);
    put32(rec, RXTOK_OFF_MODE, RXTOK_MODE_PLAIN);
    put32(rec, RXTOK_OFF_LENGTH, static_cast<int32_t>(n));
    std::memcpy(rec + RXTOK_OFF_TEXT, text.data() + at, n);
    at += n;
  } while (at < text.size());
  return out;
}

}  // namespace

extern "C" int32_t translate_file(const char* source, const char* target, int32_t, int32_t) {
  std::string text;
  if (source == nullptr || !read_source(source, text)) return BINXFRM_SOURCE;
  if (text.find('\0') != std::string::npos) return BINXFRM_SYNTAX;
  const std::vector<uint8_t> out = records(text);
  File f(target != nullptr ? std::fopen(target, "wb") : nullptr);
  if (!f) return BINXFRM_TARGET;
  const bool written = std::fwrite(out.data(), 1, out.size(), f.get()) == out.size();
  return std::fclose(f.release()) == 0 && written ? BINXFRM_OK : BINXFRM_TARGET;
}
