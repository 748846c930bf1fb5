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

// A kind of language database (application + "_" + language + "." + ext)
// and how its objects' headers are kept: header type, the length of part 2
// as written, and the listing's ways.
struct LangKind {
  const char* ext;
  int32_t hdr_type;
  int32_t second_len;
  char list_letter;     // the header key's type letter in walks
  bool skip_temporary;  // the listing leaves temporary segments out
  bool raw_list_codes;  // the listing passes database codes through unmapped
};
inline constexpr LangKind kSegKind{"seg", kSegHdrType, kSegSecondLen, 'T', true, false};
inline constexpr LangKind kTxsKind{"txs", kSegHdrType, 116, 'T', false, true};
inline constexpr LangKind kVlmKind{"vlm", 76, 109, 'L', false, false};
inline constexpr LangKind kAdsKind{"ads", kSegHdrType, kSegSecondLen, 'T', false, false};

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

// An object's header of kind `k`: read whole (part 2 into 2,080 bytes),
// written with k's part-2 length.
int16_t read_header(const std::string& db, const std::string& name, SegHeader& h,
                    const LangKind& k = kSegKind);
int16_t write_header(const std::string& db, const std::string& name, int32_t flags,
                     const SegHeader& h, const LangKind& k = kSegKind);
// Deletes data records from..to-1 of a segment: 0 or a return code
// (missing records are ignored; 207 answers `no_db`).
int32_t delete_records(const std::string& db, const std::string& name, int32_t from, int32_t to,
                       int step, int32_t no_db, const Trace& tr);

// Playing time in ms of `length` bytes at sample_size x sample_rate; 0
// and an event line for a product the server does not know.
int32_t segment_time(int32_t length, int32_t sample_size, int32_t sample_rate, const Trace& tr);

// Deletes one segment (header and records): 0 or a return code.
int32_t delete_segment(const std::string& db, const std::string& name, const Trace& tr);

// Requests on whole language databases of a kind, and the object
// requests that kinds share.
Reply copy_lang_db(const Call& c, const LangKind& k);
Reply create_lang_db(const Call& c, const LangKind& k);
Reply delete_lang_db(const Call& c, const LangKind& k);
Reply query_lang_db_props(const Call& c, const LangKind& k);
Reply query_lang_info(const Call& c, const LangKind& k);
Reply copy_object(const Call& c, const LangKind& k);
Reply delete_object(const Call& c, const LangKind& k);
// Whole databases in the data directory by name: copied (the target made
// anew; 446 when it exists and is kept), deleted under the caller's
// exclusive lock (which the delete gives back; `failure` traces a failed
// removal), and described under the lock of `access`.
int32_t copy_database(const Call& c, const std::string& from, const std::string& to, bool replace);
Reply delete_database(const Call& c, const std::string& db, const char* failure);
Reply query_db_props(const Call& c, const std::string& db, int32_t access);
// The start of a create: the exclusive lock, the object's absence (443
// when it exists), and a new header of kind `k` with part 1's subtype,
// part-2 length and times, and part 2's leading 1, 1: 0 or a return code.
int32_t new_object(const Call& c, const std::string& db, const std::string& name, const LangKind& k,
                   int32_t subtype, SegHeader& h);
// The exclusive lock of a write: 0 or 451 (or the mutex's code); for a
// copy's target 451 becomes 452.
int32_t need_lock(const Call& c, const std::string& db, const std::string& member);
int32_t need_target_lock(const Call& c, const std::string& db, const std::string& member);
// A query that failed otherwise than `missing` gives the caller's lock on
// the entry back once.
Reply give_back(const Call& c, Reply r, int32_t missing, const std::string& entry,
                const std::string& member);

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
