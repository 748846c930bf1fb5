// Voice segment databases: application + "_" + language + ".seg", keyed
// databases of DBIFC (key length 19, records of 4,096 bytes). A segment is
// one header object of type 84 under its name and its data records, each
// keyed by the name blank-padded to 16 and a three-digit record number.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "frame.h"

namespace appstor {

constexpr int kSegKeyLen = 19;
constexpr int kSegNameKey = 16;
constexpr int kSegRecSize = VAD_REC_SIZE;
constexpr int kSegHdrType = 84;  // the letter T
constexpr int kSegCreateValue = 32;
constexpr int kSegSecondLen = 2080;

// Header part 1 (DBIFC's common header) and part 2 offsets.
constexpr std::size_t kH1Type = 8;  // 1 voice segment, -1 while a recording is written
constexpr std::size_t kH1SecondLen = 16;
constexpr std::size_t kH1Created = 20;
constexpr std::size_t kH1Modified = 32;
constexpr std::size_t kH2Length = 8;
constexpr std::size_t kH2RecSize = 12;
constexpr std::size_t kH2Records = 16;
constexpr std::size_t kH2Kept = 60;  // length, record size and count: bytes kept by a set
constexpr std::size_t kH2Time = 60;
constexpr std::size_t kH2Encoding = 64;
constexpr std::size_t kH2SampleRate = 68;
constexpr std::size_t kH2SampleSize = 72;
constexpr std::size_t kH2Text = 76;
constexpr std::size_t kH2TextLen = 2004;

// AddUpdDBHdrDA flags the server writes with.
constexpr int32_t kHdrWriteFull = 0x4000001F;
constexpr int32_t kHdrWriteType = 0x10;
constexpr int32_t kHdrWriteEmptied = 0x40000008;

struct SegHeader {
  std::array<uint8_t, 256> one{};
  std::array<uint8_t, kSegSecondLen> two{};

  static int32_t get(const uint8_t* p, std::size_t at) {
    int32_t v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
  }
  static void put(uint8_t* p, std::size_t at, int32_t v) { std::memcpy(p + at, &v, sizeof v); }
  int32_t type() const { return get(one.data(), kH1Type); }
  int32_t length() const { return get(two.data(), kH2Length); }
  int32_t records() const { return get(two.data(), kH2Records); }
  void set_modified(const VADDateTime& t) { std::memcpy(one.data() + kH1Modified, &t, sizeof t); }
  // The request's properties into part 2 (time computed from the length).
  void set_properties(const VADSEGProperties& p, const Trace& tr);
};

// Database name of a language-scoped kind: appl + "_" + lang + "." + ext.
std::string database_name(const char* appl, const char* lang, const char* ext);

// The header key (name blank-padded to 19) and data record key n.
std::string header_key(const std::string& name);
std::string record_key(const std::string& name, int n);

int16_t read_header(const std::string& db, const std::string& name, SegHeader& h);
int16_t write_header(const std::string& db, const std::string& name, int32_t flags,
                     const SegHeader& h);
// Deletes data records from..to-1 of a segment: 0 or a return code
// (missing records are ignored; 207 answers `no_db`).
int32_t delete_records(const std::string& db, const std::string& name, int32_t from, int32_t to,
                       int step, int32_t no_db, const Trace& tr);

// Playing time in ms of `length` bytes at sample_size x sample_rate; 0
// and an event line for a product the server does not know.
int32_t segment_time(int32_t length, int32_t sample_size, int32_t sample_rate, const Trace& tr);

// Deletes one segment (header and records): 0 or a return code.
int32_t delete_segment(const std::string& db, const std::string& name, const Trace& tr);

// Handlers of the segment requests.
Reply copy_seg(const Call& c);
Reply copy_segdb(const Call& c);
Reply create_segdb(const Call& c);
Reply create_seg_props(const Call& c);
Reply delete_seg(const Call& c);
Reply delete_segdb(const Call& c);
Reply delete_seg_rec(const Call& c);
Reply set_seg_props(const Call& c);
Reply set_seg_rec(const Call& c);
Reply query_segdb_props(const Call& c);
Reply query_seg_info(const Call& c);
Reply query_seg_props(const Call& c);
Reply query_seg_rec(const Call& c);

}  // namespace appstor
