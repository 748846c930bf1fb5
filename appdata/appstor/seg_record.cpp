// Recordings: written piece by piece (SetSEGRecording) and read back in
// pieces of whole records (QuerySEGRecording).
#include "dbifc.h"
#include "segdb.h"
#include "server.h"

namespace appstor {

namespace {

// A reply of records stops once it holds this many bytes.
constexpr int32_t kRecordingReplyFill = 12000;

// Empties a recording before its first piece: records "000", "001" ... are
// deleted until one is missing.
void empty_recording(const std::string& db, const std::string& name, const Trace& tr) {
  for (int n = 0; n < VAD_MAX_RECORDS; ++n) {
    tr.event("Attempting to deleting record with key", n);
    if (PutRecDA(session(), db.c_str(), record_key(name, n).c_str(), kSegKeyLen, DBIFC_PUT_DELETE,
                 0, nullptr) != 0)
      return;
  }
}

// Writes a piece as records from `first` on.
int32_t put_piece(const std::string& db, const std::string& name, int32_t first,
                  const uint8_t* data, int32_t n, const Trace& tr) {
  for (int32_t off = 0, rec = first; off < n; off += kSegRecSize, ++rec) {
    tr.event("Putting record", rec);
    const int32_t len = std::min(kSegRecSize, n - off);
    const int16_t rc = PutRecDA(session(), db.c_str(), record_key(name, rec).c_str(), kSegKeyLen,
                                DBIFC_PUT_REPLACE, len, data + off);
    if (rc != 0) return db_code(tr, rc, 4);
  }
  return 0;
}

// Reads records from `index` into the reply: the bytes read, or a code.
int32_t read_records(const Call& c, const std::string& db, const std::string& name, int32_t index,
                     int32_t records, int32_t* next, int32_t* bytes) {
  *next = -1;
  *bytes = 0;
  // The reply is 13 bytes and the records read.
  constexpr std::size_t kFixed = sizeof(VADRpRec) + 1;
  while (*bytes < kRecordingReplyFill && index < records && index < VAD_MAX_RECORDS) {
    if (!fits(c, kFixed + static_cast<std::size_t>(*bytes) + kSegRecSize))
      return *bytes > 0 ? 0 : VAD_RC_TOO_MUCH;
    c.tr.event("Getting record", index);
    int16_t len = 0;
    const int16_t rc =
        GetRecDA(session(), db.c_str(), "==", record_key(name, index).c_str(), kSegKeyLen, 0,
                 kSegRecSize, &len, c.data() + sizeof(VADRpRec) + *bytes);
    if (rc != 0) return db_code(c.tr, rc, 2);
    *bytes += len;
    ++index;
    *next = index < records ? index : -1;
  }
  return 0;
}

}  // namespace

Reply set_seg_rec(const Call& c) {
  const auto rq = c.take<VADRqSEGPiece>();
  const std::string db = database_name(rq.obj.appl, rq.obj.lang, "seg");
  const std::string name = text_of(rq.obj.name);
  if (const int32_t rc = Server::get().locks().check(db, name, VAD_ACCESS_EXCLUSIVE, c.owner, c.tr);
      rc != 0)
    return {rc};
  SegHeader h;
  if (const int16_t rc = read_header(db, name, h); rc != 0) return {db_code(c.tr, rc, 1)};
  SegHeader::put(h.one.data(), kH1Type, -1);
  if (const int16_t rc = write_header(db, name, kHdrWriteType, h); rc != 0)
    return {db_code(c.tr, rc, 2)};
  if (rq.first == 0) empty_recording(db, name, c.tr);
  const uint8_t* piece = c.data() + sizeof(VADRqSEGPiece);
  if (const int32_t rc = put_piece(db, name, rq.first, piece, rq.n, c.tr); rc != 0) return {rc};
  const int32_t length = rq.first * kSegRecSize + rq.n;
  h.set_modified(now_local());
  SegHeader::put(h.one.data(), kH1Type, 1);
  SegHeader::put(h.one.data(), kH1SecondLen, kSegSecondLen);
  SegHeader::put(h.two.data(), kH2Length, length);
  SegHeader::put(h.two.data(), kH2Records, rq.first + (rq.n + kSegRecSize - 1) / kSegRecSize);
  h.set_properties(rq.props, c.tr);
  if (const int16_t rc = write_header(db, name, kHdrWriteFull, h); rc != 0)
    return {db_code(c.tr, rc, 5)};
  c.tr.event("Length set to", length);
  return {0};
}

Reply query_seg_rec(const Call& c) {
  const auto rq = c.take<VADRqSEGRec>();
  const std::string db = database_name(rq.obj.appl, rq.obj.lang, "seg");
  const std::string name = text_of(rq.obj.name);
  SegHeader h;
  const int16_t hrc = read_header(db, name, h);
  if (hrc != 0 && hrc != DBIFC_RC_NOT_FOUND && hrc != DBIFC_RC_NO_FILE)
    c.tr.event("Database Error @1", hrc);
  if (hrc != 0 || h.records() <= 0) return {VAD_RC_NOT_FOUND};
  if (!fits(c, sizeof(VADRpRec) + 1)) return {VAD_RC_TOO_MUCH};
  int32_t next = -1, bytes = 0;
  if (const int32_t rc = read_records(c, db, name, rq.index, h.records(), &next, &bytes); rc != 0)
    return {rc};
  put_at(c, offsetof(VADRpRec, next), next);
  put_at(c, offsetof(VADRpRec, n), bytes);
  return {0, sizeof(VADRpRec) + 1 + static_cast<std::size_t>(bytes)};
}

}  // namespace appstor
