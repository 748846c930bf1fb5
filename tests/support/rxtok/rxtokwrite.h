// Tokenised REXX programs made from sources, as the translator writes them:
// the first record, then the text in records of up to 500 bytes, the last
// of type 3.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rxtok {

struct Record {
  int32_t type = 2;
  int32_t mode = 0;
  uint8_t key = 0;
  int32_t length = 0;  // the length field as written
  std::string text;    // stored scrambled by mode and key
};

// One 548-byte record.
std::vector<uint8_t> record(const Record& r);
// The records of `source`, each `chunk` bytes at most, in `mode` with keys
// that change per record.
std::vector<Record> split(const std::string& source, int32_t mode, std::size_t chunk = 500);
// The file's bytes: a first record, then `records`.
std::vector<uint8_t> file(const std::vector<Record>& records);
// Writes `source` as a ".tbt" file at `path`: false when it failed.
bool write(const std::string& path, const std::string& source, int32_t mode);

}  // namespace rxtok
