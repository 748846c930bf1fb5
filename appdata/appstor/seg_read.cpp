// Segment queries: database and segment properties (which register the
// lock the request asks for) and the segment listing.
#include "dbfiles.h"
#include "dbifc.h"
#include "segdb.h"
#include "server.h"

namespace appstor {

namespace {

template <typename T>
T field_at(const uint8_t* p, std::size_t at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

Reply db_properties(const Call& c, const std::string& db) {
  uint8_t stats[DBIFC_STATS_SIZE] = {};
  if (const int16_t rc = GetStats(session(), db.c_str(), stats); rc != 0)
    return {db_code(c.tr, rc, 1)};
  ClsFilDA(session(), db.c_str());
  VADRpDB r{};
  int64_t size = 0;
  if (!file_stats(db_path(Server::get().config()->data_dir, db), &size, &r.changed)) {
    c.tr.event("Error @2 getting file stats", errno);
    return {VAD_RC_NO_DB};
  }
  if (!fits(c, sizeof r)) return {VAD_RC_TOO_MUCH};
  r.recLen = field_at<int16_t>(stats, DBIFC_ST_RECORD_LEN);
  r.keyLen = field_at<int16_t>(stats, DBIFC_ST_KEY_LEN);
  r.numRecs = field_at<int32_t>(stats, DBIFC_ST_RECORDS);
  r.dbSize = field_at<int32_t>(stats, DBIFC_ST_DB_SIZE);
  r.fileSize = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
  std::memcpy(c.data(), &r, sizeof r);
  return {0, sizeof r};
}

Reply seg_properties(const Call& c, const std::string& db, const std::string& name) {
  SegHeader h;
  if (const int16_t rc = read_header(db, name, h); rc != 0) return {db_code(c.tr, rc, 1)};
  if (!fits(c, sizeof(VADRpSEG))) return {VAD_RC_TOO_MUCH};
  VADRpSEG r{};
  std::memcpy(&r.changed, h.one.data() + kH1Modified, sizeof r.changed);
  r.length = h.length();
  const uint8_t* two = h.two.data();
  std::memcpy(r.props.text, two + kH2Text, std::min(kH2TextLen, sizeof r.props.text - 1));
  r.props.sample_rate = SegHeader::get(two, kH2SampleRate);
  r.props.encoding = SegHeader::get(two, kH2Encoding);
  r.props.sample_size = SegHeader::get(two, kH2SampleSize);
  r.props.time = SegHeader::get(two, kH2Time);
  std::memcpy(c.data(), &r, sizeof r);
  return {0, sizeof r};
}

// One key of the walk into the listing: false when the walk ends there.
bool list_key(const Call& c, const LangKind& k, const char* key, int32_t start, int32_t* total,
              int32_t* count) {
  if (static_cast<uint8_t>(key[0]) != DBIFC_HDR_MARK || key[1] != k.list_letter) return false;
  c.tr.detail("Key=<%2.2X %2.2X>", static_cast<uint8_t>(key[0]), static_cast<uint8_t>(key[1]));
  std::string name(key + 2, kSegKeyLen - 2);
  name.erase(name.find_last_not_of(' ') + 1);
  if (k.skip_temporary && temporary_segment(name)) {
    c.tr.detail("Temporary Voice Segment - Ignoring...");
    return true;
  }
  ++*total;
  const std::size_t at = sizeof(VADRpNames) + static_cast<std::size_t>(*count) * VAD_MEMBER_NAME_W;
  if (*count<VAD_MAX_MEMBER_NAMES&& * total> start && fits(c, at + VAD_MEMBER_NAME_W)) {
    char slot[VAD_MEMBER_NAME_W] = {};
    std::memcpy(slot, name.data(), std::min<std::size_t>(name.size(), VAD_NAME_LEN - 1));
    std::memcpy(c.data() + at, slot, sizeof slot);
    c.tr.detail("Key=<%s> Len=%d", slot, static_cast<int>(name.size()));
    ++*count;
  }
  return true;
}

}  // namespace

Reply give_back(const Call& c, Reply r, int32_t missing, const std::string& entry,
                const std::string& member) {
  if (r.rc != 0 && r.rc != missing) locks().release(entry, member, c.owner, c.tr);
  return r;
}

Reply query_db_props(const Call& c, const std::string& db, int32_t access) {
  if (const int32_t rc = locks().get(db, {}, access, true, c.owner, c.tr); rc != 0) return {rc};
  return give_back(c, db_properties(c, db), VAD_RC_NO_DB, db, {});
}

Reply query_lang_db_props(const Call& c, const LangKind& k) {
  const auto rq = c.take<VADRqDbAccess>();
  return query_db_props(c, database_name(rq.db.appl, rq.db.lang, k.ext), rq.access);
}

Reply query_seg_props(const Call& c) {
  const auto rq = c.take<VADRqObjAccess>();
  const std::string db = database_name(rq.obj.appl, rq.obj.lang, "seg");
  const std::string name = text_of(rq.obj.name);
  if (const int32_t rc = locks().get(db, name, rq.access, true, c.owner, c.tr); rc != 0)
    return {rc};
  return give_back(c, seg_properties(c, db, name), VAD_RC_NOT_FOUND, db, name);
}

Reply query_segdb_props(const Call& c) { return query_lang_db_props(c, kSegKind); }

Reply query_lang_info(const Call& c, const LangKind& k) {
  const auto rq = c.take<VADRqDbStart>();
  const std::string db = database_name(rq.db.appl, rq.db.lang, k.ext);
  c.tr.event(db.c_str(), 0);
  if (!fits(c, sizeof(VADRpNames))) return {VAD_RC_TOO_MUCH};
  char key[kSegKeyLen + 1] = {};
  key[0] = static_cast<char>(DBIFC_HDR_MARK);
  key[1] = k.list_letter;
  std::memset(key + 2, ' ', kSegKeyLen - 2);
  int32_t total = 0, count = 0;
  for (;;) {
    const int16_t rc = GetKeyND(session(), db.c_str(), ">", key, kSegKeyLen);
    c.tr.event("GetKetND", rc);
    if (rc == DBIFC_RC_NOT_FOUND) break;
    if (rc != 0 && k.raw_list_codes) c.tr.event("Database Error", rc);
    if (rc != 0) return {k.raw_list_codes ? rc : db_code(c.tr, rc, 0)};
    if (!list_key(c, k, key, rq.start, &total, &count)) break;
  }
  put_at(c, offsetof(VADRpNames, total), total);
  put_at(c, offsetof(VADRpNames, count), count);
  return {0, sizeof(VADRpNames) + static_cast<std::size_t>(count) * VAD_MEMBER_NAME_W};
}

Reply query_seg_info(const Call& c) { return query_lang_info(c, kSegKind); }

}  // namespace appstor
