// The voice language file "TAMDLANG.NME", which a user or a tool writes,
// as vmsvgvlc reads it: every entry found has a code of at most 3 and a
// name of at most 50 characters, terminated, and is the language asked
// for. Input: a language name length (1 byte), the name, then the file.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apm.h"
#include "fuzz_seeds.h"

namespace {

using fuzzseeds::Bytes;

Bytes seed(const std::string& language, const std::string& file) {
  Bytes b{static_cast<uint8_t>(language.size())};
  b.insert(b.end(), language.begin(), language.end());
  b.insert(b.end(), file.begin(), file.end());
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    const std::string file = "* languages\nEN US_English\nDE  German\r\nFR\tFrench extra\n";
    add(seed("German", file));
    add(seed("us_english", file));
    add(seed("Quenya", "ZZ" + std::string(2200, ' ') + "QQ Quenya\n"));
    add(seed("x", "XX " + std::string(60, 'x') + "\nTOOLONG x\n"));
  });
  vmsmgetvcb();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size < 1u + data[0]) return 0;
  const std::string language(reinterpret_cast<const char*>(data + 1), data[0]);
  if (language.find('\0') != std::string::npos) return 0;
  FILE* f = std::fopen("TAMDLANG.NME", "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data + 1 + data[0], 1, size - 1 - data[0], f);
  std::fclose(f);
  apm_test_forget_languages();
  create_put_var("voice_language", language.c_str(), 4);
  const VLANG* e = vmsvgvlc();
  if (e == nullptr) return 0;
  if (strnlen(e->code, sizeof e->code) == sizeof e->code ||
      strnlen(e->name, sizeof e->name) == sizeof e->name)
    __builtin_trap();
  if (strcasecmp(e->name, language.c_str()) != 0) __builtin_trap();
  return 0;
}
