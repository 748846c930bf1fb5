// The message catalogue compiler: any source text. What it accepts, the
// catalogue reader reads back message by message. Input: the source.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "compile.h"
#include "fuzz_seeds.h"
#include "msgcat.h"
#include "msgread.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    using fuzzseeds::bytes;
    add(bytes("# comment\n2  1  \"One [%s]\"\n5999 0 \"complete\"\n"));
    add(bytes("12 B \"%u of %ld\"\r\n13 # \"message %04d\"\n2126 0 \"Sun\"\n5999 0 \"end\"\n"));
    add(bytes("7 7 \"%d\" trailing\n8 3 \"%s\"\n9 2 \"x\"\n9 2 \"twice\"\n"));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream errors;
  std::vector<unsigned char> out;
  if (!msgc::compile(in, "fuzz.txt", out, errors)) return 0;
  if (out.size() < MSG_FILE_RECORDS) __builtin_trap();
  static const int fd = memfd_create("catalogue", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0 ||
      pwrite(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()))
    return 0;
  msgread::Record last;
  bool too_long = false;
  if (!msgread::get(fd, MSG_COMPLETE, last, &too_long) || last.type != '0' || too_long)
    __builtin_trap();
  return 0;
}
