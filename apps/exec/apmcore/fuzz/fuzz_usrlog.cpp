// The user message file "usrlogms.ere", which a user writes, as vmsulog
// reads it with a key and an insert: the logged line is at most the cut
// length with its new-line, and the file's text is never a format.
// Input: key length (1 byte), the key, insert length (1 byte), the insert,
// then the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apm.h"
#include "fuzz_seeds.h"

namespace {

using fuzzseeds::Bytes;

constexpr char kLog[] = "usrlog.out";
constexpr std::size_t kLineMax = 158 + 256 + 1;  // the cut, a key, the new-line

Bytes seed(const std::string& key, const std::string& insert, const std::string& file) {
  Bytes b{static_cast<uint8_t>(key.size())};
  b.insert(b.end(), key.begin(), key.end());
  b.push_back(static_cast<uint8_t>(insert.size()));
  b.insert(b.end(), insert.begin(), insert.end());
  b.insert(b.end(), file.begin(), file.end());
  return b;
}

// Every line of the log fits; the log is emptied for the next input.
void check_log() {
  FILE* f = std::fopen(kLog, "rb");
  if (f == nullptr) return;
  std::size_t length = 0;
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (++length > kLineMax) __builtin_trap();
    if (c == '\n') length = 0;
  }
  std::fclose(f);
  std::remove(kLog);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    const std::string file =
        "* user messages\nGREET Hello %s, welcome\nHOSTILE %n%s%s%n %x\nLONG " +
        std::string(300, 'l') + "\nLAST no new-line";
    add(seed("GREET", "Bob", file));
    add(seed("hostile", "%n", file));
    add(seed("LONG", std::string(200, 'i'), file));
    add(seed("LAST", "", file));
  });
  VCB* b = vmsmgetvcb();
  b->language = 'e';
  std::strcpy(b->log_file, kLog);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::size_t at = 0;
  auto text = [&](std::string& out) {
    if (at >= size || at + 1 + data[at] > size) return false;
    out.assign(reinterpret_cast<const char*>(data + at + 1), data[at]);
    at += 1 + data[at];
    return out.find('\0') == std::string::npos;
  };
  std::string key, insert;
  if (!text(key) || !text(insert)) return 0;
  FILE* f = std::fopen("usrlogms.ere", "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data + at, 1, size - at, f);
  std::fclose(f);
  vmsulog(key.c_str(), insert.c_str());
  check_log();
  return 0;
}
