// The reader of tokenised REXX programs: records restored into a buffer.
#include "rxtok.h"

#include <cstdio>
#include <cstring>
#include <functional>

#include "vsbase/stream.h"

namespace {

int32_t field32(const uint8_t* rec, std::size_t at) {
  return static_cast<int32_t>(
      static_cast<uint32_t>(rec[at]) | static_cast<uint32_t>(rec[at + 1]) << 8 |
      static_cast<uint32_t>(rec[at + 2]) << 16 | static_cast<uint32_t>(rec[at + 3]) << 24);
}

// Each byte of `text` through `op` (byte, key, position).
template <typename Op>
int32_t each_byte(uint8_t* text, int32_t length, uint8_t key, Op op) {
  for (int32_t i = 0; i < length; ++i) text[i] = op(text[i], key, static_cast<uint8_t>(i));
  return 0;
}

int32_t transform(uint8_t* text, int32_t length, int32_t mode, uint8_t key, bool restoring) {
  switch (mode) {
    case RXTOK_MODE_PLAIN:
      return 0;
    case RXTOK_MODE_XOR:
      return each_byte(text, length, key,
                       [](uint8_t b, uint8_t k, uint8_t) { return uint8_t(b ^ k); });
    case RXTOK_MODE_ADD:
      return restoring ? each_byte(text, length, key,
                                   [](uint8_t b, uint8_t k, uint8_t) { return uint8_t(b - k); })
                       : each_byte(text, length, key,
                                   [](uint8_t b, uint8_t k, uint8_t) { return uint8_t(b + k); });
    case RXTOK_MODE_XOR_POS:
      return each_byte(text, length, key,
                       [](uint8_t b, uint8_t k, uint8_t i) { return uint8_t(b ^ uint8_t(k + i)); });
    default:
      return -1;
  }
}

using NextRecord = std::function<bool(uint8_t* record)>;

// Appends one record's restored text: false when it is damaged or does not
// fit within `room` (one byte of which stays free).
bool append(uint8_t* rec, char* buffer, int32_t& used, int32_t room) {
  const int32_t n = field32(rec, RXTOK_OFF_LENGTH);
  if (n < 0 || n > RXTOK_TEXT_MAX || room - used <= n) return false;
  uint8_t* text = rec + RXTOK_OFF_TEXT;
  if (rxtok_restore(text, n, field32(rec, RXTOK_OFF_MODE), rec[RXTOK_OFF_KEY]) != 0) return false;
  std::memcpy(buffer + used, text, static_cast<std::size_t>(n));
  used += n;
  return true;
}

int32_t load(const NextRecord& next, char* buffer, int32_t* length) {
  const int32_t room = *length;
  *length = 0;
  if (room <= RXTOK_PROLOGUE_LEN) return 0;
  std::memcpy(buffer, RXTOK_PROLOGUE, RXTOK_PROLOGUE_LEN);
  int32_t used = RXTOK_PROLOGUE_LEN;
  uint8_t rec[RXTOK_RECORD_SIZE];
  if (!next(rec)) return 0;  // the first record, passed over
  while (next(rec)) {
    if (!append(rec, buffer, used, room)) return 0;
    if (field32(rec, RXTOK_OFF_TYPE) == RXTOK_LAST) {
      *length = used;
      return 1;
    }
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t rxtok_scramble(uint8_t* text, int32_t length, int32_t mode, uint8_t key) {
  return transform(text, length, mode, key, false);
}

int32_t rxtok_restore(uint8_t* text, int32_t length, int32_t mode, uint8_t key) {
  return transform(text, length, mode, key, true);
}

int32_t rxtok_load_mem(const uint8_t* data, size_t size, char* buffer, int32_t* length) {
  std::size_t at = 0;
  return load(
      [&](uint8_t* rec) {
        if (size - at < RXTOK_RECORD_SIZE) return false;
        std::memcpy(rec, data + at, RXTOK_RECORD_SIZE);
        at += RXTOK_RECORD_SIZE;
        return true;
      },
      buffer, length);
}

int32_t rxtok_load_file(const char* path, char* buffer, int32_t* length) {
  std::FILE* f = vsbase::open_stream(path, "rb");
  if (f == nullptr) {
    *length = 0;
    return 0;
  }
  const int32_t ok = load(
      [f](uint8_t* rec) { return std::fread(rec, 1, RXTOK_RECORD_SIZE, f) == RXTOK_RECORD_SIZE; },
      buffer, length);
  std::fclose(f);
  return ok;
}

}  // extern "C"
