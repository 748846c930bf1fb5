// Records of a compiled message catalogue.
#include "msgread.h"

#include <cstring>

#include "msgcat.h"
#include "vsbase/fd.h"

namespace msgread {

bool read_all(int fd, void* buf, std::size_t n, off_t at, std::size_t* got) {
  const ssize_t r = vsbase::pread_full(fd, buf, n, at);
  *got = r < 0 ? 0 : static_cast<std::size_t>(r);
  return *got == n;
}

bool get(int fd, std::int32_t n, Record& rec, bool* too_long) {
  *too_long = false;
  unsigned char off[4];
  std::size_t got = 0;
  if (n < 0 || n >= static_cast<std::int32_t>(MSG_FILE_SLOTS) ||
      !read_all(fd, off, 4, 4 + 4 * static_cast<off_t>(n), &got))
    return false;
  const std::uint32_t at = off[0] | (off[1] << 8) | (off[2] << 16) | (std::uint32_t(off[3]) << 24);
  if (at == 0) return false;
  char raw[MSG_RECORD_MAX];
  read_all(fd, raw, sizeof raw, static_cast<off_t>(at), &got);
  if (got < 2) return false;
  rec.type = raw[0];
  rec.number_flag = raw[1] == MSG_NUMBER_FLAG;
  const std::size_t avail = got - 2;
  const void* nul = std::memchr(raw + 2, '\0', avail);
  std::size_t len =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - (raw + 2)) : avail;
  *too_long = nul == nullptr;
  if (len > MSG_TEXT_MAX) len = MSG_TEXT_MAX;
  rec.text.assign(raw + 2, len);
  return true;
}

}  // namespace msgread
