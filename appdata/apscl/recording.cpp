// Voice segment recordings in pieces and temporary segments.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <vector>

#include "apscl_int.h"

namespace apscl {
namespace {

constexpr Check kSetRecC[] = {{0, Ck::appl, 492},
                              {1, Ck::lang, 493},
                              {2, Ck::obj, 494},
                              {3, Ck::given, 495},
                              {4, Ck::seg_props, 496}};
constexpr Op kSetRec{"VADSetSEGRecording", VAD_RQ_SET_SEG_REC, 0, kSetRecC, {}};
// Every check runs; the last failing one gives its code.
constexpr Check kQueryRecC[] = {
    {0, Ck::appl, 492}, {1, Ck::lang, 493}, {2, Ck::obj, 494}, {3, Ck::given, 495}};
constexpr Op kQueryRec{
    "VADQuerySEGRecording", VAD_RQ_QUERY_SEG_REC, 0, kQueryRecC, {}, nullptr, -1, true};
constexpr Check kTempC[] = {{0, Ck::appl, 492}, {1, Ck::lang, 493}, {3, Ck::seg_props, 495}};
constexpr Op kTemp{"VADCreateTempSEGProperties", VAD_RQ_CREATE_SEG_PROPS, 0, kTempC, {}};

constexpr int kTempNames = 100;  // counter 0 to 99 keeps a name within 15 characters

void put_recording_key(uint8_t* area, const char* appl, const char* lang, const char* name) {
  put_text(area, offsetof(VADObjKey, appl), VAD_APPL_LEN, appl);
  put_text(area, offsetof(VADObjKey, lang), VAD_LANG_LEN, lang);
  put_text(area, offsetof(VADObjKey, name), VAD_NAME_LEN, name);
}

// The chunks back to back, or a result code (455, 456, 495).
int16_t gather(const VADSEGRecording* chunk, std::vector<uint8_t>& out) {
  int64_t total = 0;
  for (const VADSEGRecording* c = chunk; c != nullptr; c = c->next) {
    if (c->length < 0 || (c->length > 0 && c->data == nullptr)) return 495;
    total += c->length;
    if (total > VAD_MAX_RECORDING) break;
  }
  trace(TRACE_DETAIL_VAL, 0, "Total Recording Size", static_cast<int32_t>(total));
  if (total > VAD_MAX_RECORDING) return VAD_RC_TOO_MUCH;
  try {
    out.resize(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc&) {
    return VAD_RC_NO_MEMORY;
  }
  std::size_t at = 0;
  for (const VADSEGRecording* c = chunk; c != nullptr; c = c->next) {
    if (c->length > 0) std::memcpy(out.data() + at, c->data, static_cast<std::size_t>(c->length));
    at += static_cast<std::size_t>(c->length);
  }
  return 0;
}

int16_t upload(Session& s, const Arg* a) {
  std::vector<uint8_t> rec;
  if (const int16_t rc = gather(static_cast<const VADSEGRecording*>(a[3].p), rec); rc != 0)
    return rc;
  int16_t rc = 0;
  for (std::size_t at = 0, piece = 0; at < rec.size() && rc == 0; at += VAD_PIECE_MAX, ++piece) {
    const std::size_t n = std::min<std::size_t>(VAD_PIECE_MAX, rec.size() - at);
    uint8_t* area = begin(s);
    put_recording_key(area, a[0].s, a[1].s, a[2].s);
    std::memcpy(area + offsetof(VADRqSEGPiece, props), a[4].p, sizeof(VADSEGProperties));
    put_i32(area, offsetof(VADRqSEGPiece, first), static_cast<int32_t>(piece * VAD_PIECE_RECORDS));
    put_i32(area, offsetof(VADRqSEGPiece, n), static_cast<int32_t>(n));
    std::memcpy(area + sizeof(VADRqSEGPiece), rec.data() + at, n);
    rc = send(s, VAD_RQ_SET_SEG_REC, sizeof(VADRqSEGPiece) + n);
  }
  return rc;
}

// One piece of a download into the caller's buffer: 0 and the next index,
// or 445 when the piece does not fit the buffer or breaks the reply.
int16_t take_piece(const Session& s, int32_t index, uint8_t* buffer, int64_t room, int64_t& total,
                   int32_t& next) {
  const uint8_t* r = s.area();
  if (s.reply_length < sizeof(VADRpRec)) return kBadReply;
  next = i32_at(r, offsetof(VADRpRec, next));
  const int32_t n = i32_at(r, offsetof(VADRpRec, n));
  if (n < 0 || n > VAD_PIECE_MAX || sizeof(VADRpRec) + static_cast<std::size_t>(n) > s.reply_length)
    return kBadReply;
  total += n;
  const int64_t at = int64_t{index} * VAD_REC_SIZE;
  if (total > room || at + n > room) return VAD_RC_BUFFER_SMALL;
  std::memcpy(buffer + at, r + sizeof(VADRpRec), static_cast<std::size_t>(n));
  if (next != -1 && next <= index) return kBadReply;
  return 0;
}

int16_t download(Session& s, const Arg* a) {
  auto* buffer = static_cast<uint8_t*>(const_cast<void*>(a[3].p));
  const int64_t room = a[4].i > 0 ? a[4].i : 0;
  int64_t total = 0;
  for (int32_t index = 0;;) {
    uint8_t* area = begin(s);
    put_recording_key(area, a[0].s, a[1].s, a[2].s);
    put_i32(area, offsetof(VADRqSEGRec, index), index);
    if (const int16_t rc = send(s, VAD_RQ_QUERY_SEG_REC, sizeof(VADRqSEGRec)); rc != 0) return rc;
    int32_t next = -1;
    if (const int16_t rc = take_piece(s, index, buffer, room, total, next); rc != 0) return rc;
    if (next == -1) return 0;
    index = next;
  }
}

// ---- Temporary segments -----------------------------------------------------

std::atomic<uint32_t> g_temp_counter{0};

// "TMP9" + the process id in eight digits + "-" + the counter (0 to 99).
void next_temp_name(char* out) {
  static const std::string prefix = [] {
    char p[16];
    std::snprintf(p, sizeof p, "TMP9%08d-", static_cast<int>(getpid() % 100000000));
    return std::string(p);
  }();
  const uint32_t n = g_temp_counter.fetch_add(1, std::memory_order_relaxed) % kTempNames;
  std::snprintf(out, VAD_TEMP_NAME_SIZE, "%s%u", prefix.c_str(), n);
}

// Takes the exclusive lock of a fresh name that no segment has (a name
// whose answer is not 444 is passed over) and creates the segment.
int16_t create_temp(Session& s, const Arg* a, char* name) {
  int16_t rc = 0;
  for (int tries = 0; tries < kTempNames; ++tries) {
    if (tries > 0) next_temp_name(name);
    uint8_t* area = begin(s);
    put_recording_key(area, a[0].s, a[1].s, name);
    put_i32(area, offsetof(VADRqObjAccess, access), VAD_ACCESS_EXCLUSIVE);
    rc = send(s, VAD_RQ_QUERY_SEG_PROPS, sizeof(VADRqObjAccess));
    if (!s.replied) return rc;
    if (rc != VAD_RC_NOT_FOUND) continue;
    area = begin(s);
    put_recording_key(area, a[0].s, a[1].s, name);
    std::memcpy(area + offsetof(VADRqSEGProps, props), a[3].p, sizeof(VADSEGProperties));
    return send(s, VAD_RQ_CREATE_SEG_PROPS, sizeof(VADRqSEGProps));
  }
  return rc;
}

}  // namespace
}  // namespace apscl

using namespace apscl;

extern "C" {

int16_t VADSetSEGRecording(int32_t h, const char* appl, const char* lang, const char* name,
                           const VADSEGRecording* chunks, const VADSEGProperties* props) {
  return run_with(kSetRec, h, {appl, lang, name, chunks, props}, upload);
}

int16_t VADQuerySEGRecording(int32_t h, const char* appl, const char* lang, const char* name,
                             void* buffer, int32_t length) {
  return run_with(kQueryRec, h, {appl, lang, name, buffer, length}, download);
}

int16_t VADCreateTempSEGProperties(int32_t h, const char* appl, const char* lang, char* name,
                                   const VADSEGProperties* props) {
  char fresh[VAD_TEMP_NAME_SIZE];
  next_temp_name(fresh);
  if (name != nullptr) std::memcpy(name, fresh, sizeof fresh);
  return run_with(kTemp, h, {appl, lang, name, props}, [name](Session& s, const Arg* a) {
    return name != nullptr ? create_temp(s, a, name) : int16_t{494};
  });
}

}  // extern "C"
