#include "fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "vsbase/fd.h"

namespace {

using Record = std::array<std::uint8_t, FP_RECORD_LEN>;

bool has_program_suffix(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view ext = name.substr(name.size() - 4);
  return strncasecmp(ext.data(), ".EXE", 4) == 0 || strncasecmp(ext.data(), ".DLL", 4) == 0;
}

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Takes one row of the body off the record (sign -1) or puts it on (+1).
void apply_row(Record& r, const std::uint8_t* row, std::uint8_t& counter, int sign) {
  for (int j = 0; j < 24; ++j) {
    std::uint8_t v = row[j];
    if (v == 0) {
      v = counter;
      counter = static_cast<std::uint8_t>(counter + FP_COUNTER_STEP);
    }
    r[j] = static_cast<std::uint8_t>(r[j] + sign * v);
  }
  for (int j = 0; j < 16; ++j) {
    const std::uint8_t v = row[j];
    if (v < FP_THRESHOLD)
      r[24 + j] = static_cast<std::uint8_t>(r[24 + j] + sign * (v == 0 ? counter : v));
  }
}

// Applies the body's whole blocks (a last partial block takes no part).
// 0, FP_ERR_ZERO when the file ends early, or an errno value.
int apply_body(int fd, std::uint64_t body, Record& r, int sign) {
  constexpr std::size_t kChunkBlocks = 64;
  std::vector<std::uint8_t> buf(FP_BLOCK * kChunkBlocks);
  std::uint8_t counter = FP_COUNTER_START;
  std::uint64_t blocks = body / FP_BLOCK;
  off_t at = 0;
  while (blocks > 0) {
    const std::size_t n = blocks < kChunkBlocks ? static_cast<std::size_t>(blocks) : kChunkBlocks;
    std::size_t got = 0;
    while (got < n * FP_BLOCK) {
      const ssize_t k =
          pread(fd, buf.data() + got, n * FP_BLOCK - got, at + static_cast<off_t>(got));
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) return errno;
      if (k == 0) return FP_ERR_ZERO;
      got += static_cast<std::size_t>(k);
    }
    for (std::size_t off = 0; off < got; off += FP_ROW)
      apply_row(r, buf.data() + off, counter, sign);
    at += static_cast<off_t>(got);
    blocks -= n;
  }
  return 0;
}

bool read_at(int fd, std::uint8_t* buf, std::size_t len, std::int64_t at) {
  return at >= 0 && pread(fd, buf, len, at) == static_cast<ssize_t>(len);
}

bool markers_ok(const std::uint8_t* m) {
  return le32(m) == FP_MARKER1 && le32(m + 4) == FP_MARKER2;
}

bool time_ok(std::int64_t recorded, std::int64_t mtime) {
  const std::int64_t diff = recorded > mtime ? recorded - mtime : mtime - recorded;
  return diff % FP_TIME_INTERVAL == 0 && diff <= FP_TIME_BOUND;
}

// Checks the record the body was taken off (bytes 0-7 interleaved).
int check_record(const Record& r, std::uint64_t body, std::int64_t mtime) {
  std::uint8_t t[4];
  std::uint8_t l[4];
  for (int i = 0; i < 4; ++i) {
    t[i] = r[static_cast<std::size_t>(2 * i)];
    l[i] = r[static_cast<std::size_t>(2 * i + 1)];
  }
  if (le32(l) != body) return FP_ERR_LENGTH;
  if (!time_ok(le32(t), mtime)) return FP_ERR_TIME;
  if (std::memcmp(r.data() + 8, r.data() + 24, 16) != 0) return FP_ERR_CHECK;
  return FP_OK;
}

}  // namespace

extern "C" int fp_read(const char* name, const char* path, char text[FP_TEXT_LEN + 1]) {
  if (name == nullptr || text == nullptr || !has_program_suffix(name)) return FP_ERR_NAME;
  vsbase::UniqueFd fd(open(path != nullptr ? path : name, O_RDONLY | O_CLOEXEC));
  if (!fd) return FP_ERR_OPEN;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return errno != 0 ? errno : EIO;
  const std::int64_t len = st.st_size;
  std::uint8_t markers[8];
  if (!read_at(fd.get(), markers, sizeof markers, len - 8)) return FP_ERR_MARKERS;
  if (!markers_ok(markers)) return FP_ERR_NOMARK;
  Record r{};
  if (!read_at(fd.get(), r.data(), r.size(), len - FP_TRAILER_LEN)) return FP_ERR_RECORD;
  const auto body = static_cast<std::uint64_t>(len - FP_TRAILER_LEN);
  if (const int rc = apply_body(fd.get(), body, r, -1); rc != 0) return rc;
  std::memcpy(text, r.data() + 24, FP_TEXT_LEN);
  text[FP_TEXT_LEN] = '\0';
  return check_record(r, body, st.st_mtime);
}

extern "C" int fp_stamp(const char* path, const char* text) {
  if (path == nullptr || text == nullptr || std::strlen(text) != FP_TEXT_LEN) return EINVAL;
  vsbase::UniqueFd fd(open(path, O_RDWR | O_CLOEXEC));
  if (!fd) return errno;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return errno;
  std::uint64_t body = static_cast<std::uint64_t>(st.st_size);
  std::uint8_t markers[8];
  if (read_at(fd.get(), markers, sizeof markers, st.st_size - 8) && markers_ok(markers) &&
      st.st_size >= FP_TRAILER_LEN) {
    body -= FP_TRAILER_LEN;  // stamped before: replaced
  }
  if (body > 0xFFFFFFFFu) return EFBIG;
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  std::array<std::uint8_t, FP_TRAILER_LEN> trailer{};
  Record r{};
  std::uint8_t t[4];
  std::uint8_t l[4];
  put_le32(t, now);
  put_le32(l, static_cast<std::uint32_t>(body));
  for (int i = 0; i < 4; ++i) {
    r[static_cast<std::size_t>(2 * i)] = t[i];
    r[static_cast<std::size_t>(2 * i + 1)] = l[i];
  }
  std::memcpy(r.data() + 8, text, FP_TEXT_LEN);
  std::memcpy(r.data() + 24, text, FP_TEXT_LEN);
  if (const int rc = apply_body(fd.get(), body, r, +1); rc != 0)
    return rc == FP_ERR_ZERO ? EIO : rc;
  std::memcpy(trailer.data(), r.data(), r.size());
  put_le32(trailer.data() + 40, FP_MARKER1);
  put_le32(trailer.data() + 44, FP_MARKER2);
  if (ftruncate(fd.get(), static_cast<off_t>(body)) != 0) return errno;
  if (pwrite(fd.get(), trailer.data(), trailer.size(), static_cast<off_t>(body)) !=
      static_cast<ssize_t>(trailer.size())) {
    return errno != 0 ? errno : EIO;
  }
  const struct timespec times[2] = {{static_cast<time_t>(now), 0}, {static_cast<time_t>(now), 0}};
  return futimens(fd.get(), times) == 0 ? 0 : errno;
}

extern "C" int fp_message(int code, const char* name, char* buf, size_t len) {
  switch (code) {
    case FP_OK:
      return std::snprintf(buf, len, "%s", "");
    case FP_ERR_OPEN:
      return std::snprintf(buf, len, "Error opening input file %s\n", name);
    case FP_ERR_NOMARK:
      return std::snprintf(buf, len, "%s has NO fingerprint\n", name);
    case FP_ERR_RECORD:
      return std::snprintf(buf, len, "Error reading file %s old fingerprint - got %d bytes\n", name,
                           0);
    case FP_ERR_MARKERS:
      return std::snprintf(buf, len, "Error reading file: %s\n", name);
    case FP_ERR_NAME:
      return std::snprintf(buf, len, "Can be used only with .EXE and .DLL files\n");
    case FP_ERR_ZERO:
      return std::snprintf(buf, len, "read() got zero bytes before EOF\n");
    case FP_ERR_LENGTH:
    case FP_ERR_TIME:
    case FP_ERR_CHECK:
      return std::snprintf(buf, len, "%s has been corrupted\n", name);
    default:
      return std::snprintf(buf, len, "Error fstat() rc=%d - file %s\n", code, name);
  }
}
