// Voice segment databases: keys, headers, the segment time, deleting a
// segment, and the request forms of the segment operations.
#include "segdb.h"

#include <climits>
#include <cstdio>

#include "dbifc.h"
#include "langforms.h"
#include "server.h"

namespace appstor {

namespace {

using namespace forms;

// A piece's records end within the segment's 1000.
int32_t piece_fits(const uint8_t* data) {
  VADRqSEGPiece rq;
  std::memcpy(&rq, data, sizeof rq);
  const int32_t records = (rq.n + kSegRecSize - 1) / kSegRecSize;
  return rq.first + records <= VAD_MAX_RECORDS ? 0 : VAD_RC_TOO_MUCH;
}

constexpr Operation kSegOps[] = {
    {VAD_RQ_COPY_SEG, "CopySEG", copy_seg, {sizeof(VADRqObjCopy), kObjCopy}},
    {VAD_RQ_COPY_SEGDB, "CopySEGDB", copy_segdb, {sizeof(VADRqDbCopy), kDbCopy}},
    {VAD_RQ_CREATE_SEGDB, "CreateSEGDB", create_segdb, {sizeof(VADDbKey), kDb}},
    {VAD_RQ_CREATE_SEG_PROPS,
     "CreateSEGProperties",
     create_seg_props,
     {sizeof(VADRqSEGProps), kProps}},
    {VAD_RQ_DELETE_SEG, "DeleteSEG", delete_seg, {sizeof(VADObjKey), kObj}},
    {VAD_RQ_DELETE_SEGDB, "DeleteSEGDB", delete_segdb, {sizeof(VADDbKey), kDb}},
    {VAD_RQ_DELETE_SEG_REC, "DeleteSEGRecording", delete_seg_rec, {sizeof(VADObjKey), kObj}},
    {VAD_RQ_QUERY_SEGDB_PROPS,
     "QuerySEGDBProperties",
     query_segdb_props,
     {sizeof(VADRqDbAccess), kDb}},
    {VAD_RQ_QUERY_SEG_INFO, "QuerySEGInfo", query_seg_info, {sizeof(VADRqDbStart), kDbInt}},
    {VAD_RQ_QUERY_SEG_PROPS, "QuerySEGProperties", query_seg_props, {sizeof(VADRqObjAccess), kObj}},
    {VAD_RQ_QUERY_SEG_REC, "QuerySEGRecording", query_seg_rec, {sizeof(VADRqSEGRec), kObjInt}},
    {VAD_RQ_SET_SEG_PROPS, "SetSEGProperties", set_seg_props, {sizeof(VADRqSEGProps), kProps}},
    {VAD_RQ_SET_SEG_REC,
     "SetSEGRecording",
     set_seg_rec,
     {sizeof(VADRqSEGPiece), kPiece, &kPieceTail, piece_fits}},
};

}  // namespace

std::span<const Operation> segment_operations() { return kSegOps; }

std::string database_name(const char* appl, const char* lang, const char* ext) {
  return std::string(appl) + "_" + lang + "." + ext;
}

std::string header_key(const std::string& name) {
  std::string k = name.substr(0, kSegKeyLen);
  k.resize(kSegKeyLen, ' ');
  return k;
}

std::string record_key(const std::string& name, int n) {
  std::string k = name.substr(0, kSegNameKey);
  k.resize(kSegNameKey, ' ');
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", n % 1000);
  return k + digits;
}

int16_t read_header(const std::string& db, const std::string& name, SegHeader& h,
                    const LangKind& k) {
  return GetDBHdrDA(session(), db.c_str(), header_key(name).c_str(), k.hdr_type, 0, h.one.data(),
                    static_cast<int>(h.one.size()), h.two.data(), static_cast<int>(h.two.size()));
}

int16_t write_header(const std::string& db, const std::string& name, int32_t flags,
                     const SegHeader& h, const LangKind& k) {
  return AddUpdDBHdrDA(session(), db.c_str(), header_key(name).c_str(), k.hdr_type, flags,
                       h.one.data(), h.two.data(), k.second_len);
}

int32_t delete_records(const std::string& db, const std::string& name, int32_t from, int32_t to,
                       int step, int32_t no_db, const Trace& tr) {
  for (int32_t n = from; n < to && n < VAD_MAX_RECORDS; ++n) {
    tr.event("Deleting record", n);
    const int16_t rc = PutRecDA(session(), db.c_str(), record_key(name, n).c_str(), kSegKeyLen,
                                DBIFC_PUT_DELETE, 0, nullptr);
    if (rc != 0 && rc != DBIFC_RC_NOT_FOUND) return db_code(tr, rc, step, VAD_RC_NOT_FOUND, no_db);
  }
  return 0;
}

int32_t segment_time(int32_t length, int32_t sample_size, int32_t sample_rate, const Trace& tr) {
  const int64_t product = int64_t{sample_size} * sample_rate;
  switch (product) {
    case 24000:
      return length / 3;
    case 32000:
      return length / 4;
    case 48000:
      return length / 6;
    case 64000:
      return length / 8;
    default:
      tr.event("Error trying to determine segment time",
               static_cast<int32_t>(std::clamp<int64_t>(product, INT32_MIN, INT32_MAX)));
      return 0;
  }
}

void SegHeader::set_properties(const VADSEGProperties& p, const Trace& tr) {
  std::memset(two.data() + kH2Kept, 0, two.size() - kH2Kept);
  put(two.data(), kH2Time, segment_time(length(), p.sample_size, p.sample_rate, tr));
  put(two.data(), kH2Encoding, p.encoding);
  put(two.data(), kH2SampleRate, p.sample_rate);
  put(two.data(), kH2SampleSize, p.sample_size);
  std::memcpy(two.data() + kH2Text, p.text, ::strnlen(p.text, sizeof p.text));
}

int32_t delete_segment(const std::string& db, const std::string& name, const Trace& tr) {
  SegHeader h;
  if (const int16_t rc = read_header(db, name, h); rc != 0) return db_code(tr, rc, 1);
  tr.event("Record count", h.records());
  if (const int32_t rc = delete_records(db, name, 0, h.records(), 2, VAD_RC_NO_DB, tr); rc != 0)
    return rc;
  const int16_t rc = DelDBHdrDA(session(), db.c_str(), header_key(name).c_str(), kSegHdrType);
  return db_code(tr, rc, 3);
}

}  // namespace appstor
