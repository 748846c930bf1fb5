// Scrambled line files: byte substitution, CRC-16 and the line routines.
#include "scramble.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "vsbase/path.h"
#include "vsbase/stream.h"

namespace {

// The substitution table. Fixed for good: every file written with it must
// stay readable. 0x00 and 0x0A (which never reach a record, since they end
// a line) are the only bytes that become 0x05 and 0x06.
constexpr std::array<unsigned char, 256> kEncode = {
    0x05, 0xB4, 0x0B, 0x1D, 0x0F, 0xC9, 0xC8, 0x21, 0x5E, 0x2E, 0x06, 0x30, 0x12, 0x19, 0xAE, 0xB1,
    0x59, 0x1B, 0xF9, 0xA5, 0xA0, 0xDA, 0x42, 0xE4, 0xDB, 0xFC, 0x7E, 0x7A, 0xB0, 0x80, 0xF8, 0x54,
    0x67, 0x20, 0xD5, 0xA9, 0xCA, 0x23, 0x4D, 0x6F, 0x52, 0x87, 0x51, 0xB9, 0x29, 0x41, 0x8B, 0x96,
    0x47, 0x1A, 0x8A, 0x60, 0x6D, 0xF7, 0x32, 0x65, 0xDC, 0x3D, 0xAD, 0xF4, 0x62, 0x93, 0x3E, 0x13,
    0x02, 0xC1, 0x46, 0x71, 0xC2, 0x7D, 0x95, 0xAC, 0x58, 0xE6, 0x83, 0x9F, 0x07, 0x6C, 0xA8, 0x94,
    0x1E, 0xCE, 0x22, 0xFB, 0x37, 0x48, 0x3C, 0x99, 0xCC, 0xE7, 0x08, 0x64, 0x3F, 0x82, 0x73, 0xBC,
    0xD4, 0x72, 0x0A, 0x7F, 0x9E, 0x4C, 0x56, 0xCD, 0x5D, 0x50, 0x34, 0xC4, 0x4B, 0x4A, 0x8F, 0x0C,
    0xA1, 0x0E, 0xA2, 0x92, 0xE2, 0x79, 0x88, 0xEC, 0x33, 0xEF, 0x26, 0x7C, 0x85, 0x5F, 0xEB, 0xD8,
    0xE8, 0x2F, 0x4F, 0xE0, 0x01, 0xEE, 0x6B, 0x77, 0x84, 0x68, 0x89, 0xB2, 0xA3, 0x5A, 0x78, 0x7B,
    0x2C, 0xBF, 0xD1, 0xFD, 0x44, 0x74, 0xD2, 0xAF, 0x55, 0x8D, 0xBB, 0xCF, 0xEA, 0x98, 0x27, 0xB8,
    0xAA, 0xA4, 0x57, 0x04, 0x39, 0xC5, 0xAB, 0x09, 0xC0, 0x8C, 0x31, 0x0D, 0x17, 0x1F, 0xB3, 0xFA,
    0x45, 0xF1, 0xE5, 0x3B, 0xA6, 0x00, 0x75, 0x9D, 0xF0, 0xD3, 0x81, 0x40, 0x10, 0xC7, 0xD7, 0xF2,
    0xDF, 0x4E, 0xE9, 0x43, 0xC3, 0x9A, 0x14, 0xBA, 0xD0, 0x28, 0xFF, 0x53, 0xCB, 0xA7, 0x9B, 0x2B,
    0xB7, 0x86, 0xC6, 0xE3, 0x24, 0xF6, 0xD6, 0xBE, 0xF3, 0x25, 0xDE, 0x1C, 0x5B, 0xE1, 0x35, 0x49,
    0xDD, 0x90, 0x97, 0x66, 0x6A, 0x2D, 0xD9, 0x2A, 0x63, 0x5C, 0xBD, 0x70, 0x6E, 0xED, 0x03, 0x69,
    0x8E, 0x36, 0x9C, 0xFE, 0x61, 0xB6, 0x18, 0x91, 0x38, 0x11, 0xF5, 0x3A, 0xB5, 0x76, 0x16, 0x15,
};

constexpr std::array<unsigned char, 256> invert(const std::array<unsigned char, 256>& t) {
  std::array<unsigned char, 256> inv{};
  for (int i = 0; i < 256; ++i) inv[t[i]] = static_cast<unsigned char>(i);
  return inv;
}

constexpr bool is_permutation(const std::array<unsigned char, 256>& t) {
  std::array<bool, 256> seen{};
  for (unsigned char b : t) {
    if (seen[b]) return false;
    seen[b] = true;
  }
  return true;
}

static_assert(is_permutation(kEncode), "substitution table must be a permutation");
static_assert(kEncode[0x00] == SLF_END_FILE && kEncode[0x0A] == SLF_END_LINE,
              "only line terminators may encode to the record markers");

constexpr std::array<unsigned char, 256> kDecode = invert(kEncode);

std::atomic<int> g_error{SLF_ERR_NONE};

// Open mode of each stream, so that closing a reader never writes an end
// byte, whatever else the process has open.
std::mutex g_modes_lock;
std::map<FILE*, char>& modes() {
  static std::map<FILE*, char> m;
  return m;
}

void set_error(int e) { g_error.store(e, std::memory_order_relaxed); }

}  // namespace

extern "C" {

void slf_encode(unsigned char* data, size_t length) {
  if (data == nullptr) return;
  for (size_t i = 0; i < length; ++i) data[i] = kEncode[data[i]];
}

void slf_decode(unsigned char* data, size_t length) {
  if (data == nullptr) return;
  for (size_t i = 0; i < length; ++i) data[i] = kDecode[data[i]];
}

uint16_t slf_crc16(const unsigned char* data, size_t length) {
  uint16_t crc = 0;
  if (data == nullptr) return crc;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit)
      crc =
          (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

int slf_error(void) { return g_error.load(std::memory_order_relaxed); }

FILE* slf_open(const char* path, const char* mode) {
  set_error(SLF_ERR_NONE);
  if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w')) {
    set_error(SLF_ERR_MODE);
    return nullptr;
  }
  if (path == nullptr || path[0] == '\0') {
    set_error(SLF_ERR_OPEN);
    return nullptr;
  }
  const std::string native = vsbase::native_path(path);
  const bool writing = mode[0] == 'w';
  FILE* f = vsbase::open_stream(native.c_str(), writing ? "wb" : "rb");
  if (f == nullptr) {
    set_error(SLF_ERR_OPEN);
    return nullptr;
  }
  if (writing) {
    if (std::fputc(SLF_LEAD, f) == EOF) {
      std::fclose(f);
      set_error(SLF_ERR_WRITE);
      return nullptr;
    }
  } else if (std::fgetc(f) != SLF_LEAD) {
    std::fclose(f);
    set_error(SLF_ERR_LEAD);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_modes_lock);
  modes()[f] = writing ? 'w' : 'r';
  return f;
}

int slf_close(FILE* file) {
  if (file == nullptr) return 1;
  char mode = 'r';
  {
    std::lock_guard<std::mutex> lock(g_modes_lock);
    auto it = modes().find(file);
    if (it != modes().end()) {
      mode = it->second;
      modes().erase(it);
    }
  }
  int rc = 0;
  if (mode == 'w' && std::fputc(SLF_END_FILE, file) == EOF) rc = 1;
  if (std::fclose(file) != 0 && mode == 'w') rc = 1;
  if (rc != 0) set_error(SLF_ERR_OPEN);
  return rc;
}

int slf_putline(FILE* file, const char* text) {
  if (file == nullptr || text == nullptr) {
    set_error(SLF_ERR_WRITE);
    return 1;
  }
  size_t n = 0;
  while (text[n] != '\0' && text[n] != '\n') ++n;
  if (n > SLF_MAX_LINE) {
    set_error(SLF_ERR_WRITE);
    return 1;
  }
  std::array<unsigned char, SLF_MAX_LINE + 3> rec{};
  std::memcpy(rec.data(), text, n);
  slf_encode(rec.data(), n);
  const uint16_t crc = slf_crc16(rec.data(), n);
  std::reverse(rec.begin(), rec.begin() + static_cast<std::ptrdiff_t>(n));
  rec[n] = SLF_END_LINE;
  rec[n + 1] = static_cast<unsigned char>(crc & 0xFF);
  rec[n + 2] = static_cast<unsigned char>(crc >> 8);
  if (std::fwrite(rec.data(), 1, n + 3, file) != n + 3) {
    set_error(SLF_ERR_WRITE);
    return 1;
  }
  return 0;
}

int slf_getline(FILE* file, char* buffer) {
  if (file == nullptr || buffer == nullptr) return -1;
  buffer[0] = '\0';
  std::array<unsigned char, SLF_MAX_LINE> bytes{};
  size_t n = 0;
  for (;;) {
    const int c = std::fgetc(file);
    if (c == SLF_END_LINE) break;
    if (c == EOF || c == SLF_END_FILE) {
      if (n == 0) return 0;    // end of the file between records
      set_error(SLF_ERR_CRC);  // a record cut off or broken inside
      return -1;
    }
    if (n == bytes.size()) {
      set_error(SLF_ERR_CRC);
      return -1;
    }
    bytes[n++] = static_cast<unsigned char>(c);
  }
  const int lo = std::fgetc(file);
  const int hi = lo == EOF ? EOF : std::fgetc(file);
  if (hi == EOF) {
    set_error(SLF_ERR_CRC);
    return -1;
  }
  std::reverse(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  if (slf_crc16(bytes.data(), n) != static_cast<uint16_t>(lo | (hi << 8))) {
    set_error(SLF_ERR_CRC);
    return -1;
  }
  slf_decode(bytes.data(), n);
  std::memcpy(buffer, bytes.data(), n);
  buffer[n] = '\n';
  buffer[n + 1] = '\0';
  return static_cast<int>(n + 1);
}

}  // extern "C"
