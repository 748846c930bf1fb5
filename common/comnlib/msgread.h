// Records of a compiled message catalogue (msgcat.h), read from its file:
// shared by the message writer and the catalogue reader's fuzz harness.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace msgread {

struct Record {
  char type = 0;
  bool number_flag = false;
  std::string text;
};

// Reads n bytes at `at`; *got the bytes read. True when all n came.
bool read_all(int fd, void* buf, std::size_t n, off_t at, std::size_t* got);

// Reads the record of message n; false when it does not exist. *too_long
// when its text has no end within the longest record.
bool get(int fd, std::int32_t n, Record& rec, bool* too_long);

}  // namespace msgread
