// The node's readers of outside text that are not records: a client's file
// name resolved inside the installation directory, and a line of a time
// file ("SUSPENDN.TIM", "RESUMEN.TIM"). A resolved name must stay inside
// (relative, no "..", no empty or "." part, no drive, no control
// character); a time line that is taken must be five decimal fields.
// Input: one selector byte (even: a file name, odd: a time line), then
// the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_seeds.h"
#include "mgmtint.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    for (const char* s : {"\0data\\f.txt", "\0a/b/../c", "\0..\\x", "\0C:\\x", "\0/etc/passwd",
                          "\x01"
                          "2003 03 05 14 07\r\n",
                          "\x01"
                          "2003 3 5 14 7\n"}) {
      const size_t len = 1 + std::strlen(s + 1);
      add(fuzzseeds::Bytes(s, s + len));
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    std::string rel;
    if (hubr::mgmt::resolve_name(text, &rel) != 0) return 0;
    if (rel.empty() || rel[0] == '/' || rel.back() == '/') std::abort();
    size_t at = 0;
    while (at <= rel.size()) {
      size_t end = rel.find('/', at);
      if (end == std::string::npos) end = rel.size();
      const std::string part = rel.substr(at, end - at);
      if (part.empty() || part == "." || part == ".." || part.find(':') != std::string::npos ||
          part.find('\\') != std::string::npos)
        std::abort();
      for (const char c : part)
        if (static_cast<unsigned char>(c) < 0x20) std::abort();
      at = end + 1;
    }
    return 0;
  }
  int32_t t[5];
  if (hubr::mgmt::parse_time_line(text.data(), text.size(), t) != 0) return 0;
  if (t[0] < 0 || t[0] > 9999) std::abort();
  for (int i = 1; i < 5; ++i)
    if (t[i] < 0 || t[i] > 99) std::abort();
  return 0;
}
