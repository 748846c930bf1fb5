#include "rxtokwrite.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "rxtok.h"

namespace rxtok {

namespace {

void put32(std::vector<uint8_t>& rec, std::size_t at, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) rec[at + i] = static_cast<uint8_t>(u >> (8 * i));
}

}  // namespace

std::vector<uint8_t> record(const Record& r) {
  std::vector<uint8_t> rec(RXTOK_RECORD_SIZE, 0);
  put32(rec, RXTOK_OFF_TYPE, r.type);
  put32(rec, RXTOK_OFF_MODE, r.mode);
  rec[RXTOK_OFF_KEY] = r.key;
  put32(rec, RXTOK_OFF_LENGTH, r.length);
  const std::size_t n = std::min<std::size_t>(r.text.size(), RXTOK_TEXT_MAX);
  std::memcpy(rec.data() + RXTOK_OFF_TEXT, r.text.data(), n);
  if (r.mode >= 0 && r.mode <= 3)
    rxtok_scramble(rec.data() + RXTOK_OFF_TEXT, static_cast<int32_t>(n), r.mode, r.key);
  return rec;
}

std::vector<Record> split(const std::string& source, int32_t mode, std::size_t chunk) {
  std::vector<Record> out;
  for (std::size_t at = 0; at < source.size() || out.empty(); at += chunk) {
    Record r;
    r.mode = mode;
    r.key = static_cast<uint8_t>(0x5a + 37 * out.size());
    r.text = source.substr(at, chunk);
    r.length = static_cast<int32_t>(r.text.size());
    out.push_back(r);
  }
  out.back().type = RXTOK_LAST;
  return out;
}

std::vector<uint8_t> file(const std::vector<Record>& records) {
  Record first;
  first.type = RXTOK_FIRST;
  first.text = "tokenised";
  std::vector<uint8_t> bytes = record(first);
  for (const Record& r : records) {
    const std::vector<uint8_t> rec = record(r);
    bytes.insert(bytes.end(), rec.begin(), rec.end());
  }
  return bytes;
}

bool write(const std::string& path, const std::string& source, int32_t mode) {
  const std::vector<uint8_t> bytes = file(split(source, mode));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

}  // namespace rxtok
