// Segment requests that change databases: copy, create, delete and set.
// Each checks the caller's exclusive lock before it touches anything.
#include <cerrno>
#include <new>
#include <vector>

#include "dbfiles.h"
#include "dbifc.h"
#include "segdb.h"
#include "server.h"

namespace appstor {

namespace {

// The names of an object or database request.
struct Names {
  std::string db;
  std::string name;
};
Names names_of(const VADObjKey& k, const LangKind& kind = kSegKind) {
  return {database_name(k.appl, k.lang, kind.ext), text_of(k.name)};
}
std::string db_of(const VADDbKey& k, const LangKind& kind = kSegKind) {
  return database_name(k.appl, k.lang, kind.ext);
}

// Records of the source copied one by one under the target's name.
int32_t copy_records(const Names& from, const Names& to, int32_t count, bool replace,
                     std::vector<uint8_t>& buf, const Trace& tr) {
  for (int32_t n = 0; n < count && n < VAD_MAX_RECORDS; ++n) {
    tr.event("Getting record", n);
    int16_t len = 0;
    int16_t rc = GetRecDA(session(), from.db.c_str(), "==", record_key(from.name, n).c_str(),
                          kSegKeyLen, 0, static_cast<int>(buf.size()), &len, buf.data());
    if (rc != 0) return db_code(tr, rc, 6);
    tr.event("Putting record", n);
    rc = PutRecDA(session(), to.db.c_str(), record_key(to.name, n).c_str(), kSegKeyLen,
                  replace ? DBIFC_PUT_REPLACE : DBIFC_PUT_ADD, len, buf.data());
    if (rc != 0) return db_code(tr, rc, 5, VAD_RC_NOT_FOUND, VAD_RC_NO_TARGET_DB);
  }
  return 0;
}

// The target's header when it exists: 0, 4 when it does not, or a code.
int32_t target_state(const Names& to, bool replace, int32_t* records, const Trace& tr) {
  SegHeader target;
  const int16_t rc = read_header(to.db, to.name, target, kSegKind);
  if (rc == DBIFC_RC_NOT_FOUND) {
    tr.event("Target does not exist", 0);
    return 0;
  }
  if (rc != 0) {
    tr.event("Database Error @1", rc);
    return rc;  // a missing target database answers 207
  }
  tr.event("Target exists. Records", target.records());
  *records = target.records();
  return replace ? 0 : VAD_RC_EXISTS;
}

int32_t copy_segment(const Names& from, const Names& to, bool replace, const LangKind& k,
                     const Trace& tr) {
  int32_t old_records = 0;
  if (const int32_t rc = target_state(to, replace, &old_records, tr); rc != 0) return rc;
  SegHeader source;
  if (const int16_t rc = read_header(from.db, from.name, source); rc != 0)
    return db_code(tr, rc, 2);
  tr.event("Source records", source.records());
  uint8_t stats[DBIFC_STATS_SIZE] = {};
  if (const int16_t rc = GetStats(session(), from.db.c_str(), stats); rc != 0)
    return db_code(tr, rc, 3);
  int16_t record_len = 0;
  std::memcpy(&record_len, stats + DBIFC_ST_RECORD_LEN, sizeof record_len);
  std::vector<uint8_t> buf;
  try {
    buf.resize(record_len > 0 ? static_cast<std::size_t>(record_len) : 1);
  } catch (const std::bad_alloc&) {
    return VAD_RC_NO_MEMORY;
  }
  if (const int32_t rc = delete_records(to.db, to.name, 0, old_records, 4, VAD_RC_NO_TARGET_DB, tr);
      rc != 0)
    return rc;
  if (const int32_t rc = copy_records(from, to, source.records(), replace, buf, tr); rc != 0)
    return rc;
  tr.event("Updating properties", 0);
  return db_code(tr, write_header(to.db, to.name, kHdrWriteFull, source, k), 7);
}

}  // namespace

// The target database exists (GetStats 0 or 240): 446 unless replaced.
int32_t copy_database(const Call& c, const std::string& from, const std::string& to, bool replace) {
  uint8_t stats[DBIFC_STATS_SIZE] = {};
  if (const int16_t rc = GetStats(session(), from.c_str(), stats); rc != 0)
    return db_code(c.tr, rc, 1);
  const int16_t target = GetStats(session(), to.c_str(), stats);
  if (target == 0 || target == DBIFC_RC_NOT_AVAILABLE) {
    if (!replace) return VAD_RC_DB_EXISTS;
  } else if (target != DBIFC_RC_NO_FILE) {
    return db_code(c.tr, target, 2);
  }
  ClsFilDA(session(), from.c_str());
  ClsFilDA(session(), to.c_str());
  const std::string& dir = Server::get().config()->data_dir;
  return copy_db_file(db_path(dir, from), db_path(dir, to), c.tr);
}

int32_t need_lock(const Call& c, const std::string& db, const std::string& member) {
  return locks().check(db, member, VAD_ACCESS_EXCLUSIVE, c.owner, c.tr);
}

int32_t need_target_lock(const Call& c, const std::string& db, const std::string& member) {
  const int32_t rc = need_lock(c, db, member);
  return rc == VAD_RC_NEED_EXCLUSIVE ? VAD_RC_TARGET_LOCK : rc;
}

Reply copy_object(const Call& c, const LangKind& k) {
  const auto rq = c.take<VADRqObjCopy>();
  const Names from = names_of(rq.source, k), to = names_of(rq.target, k);
  c.tr.detail("Copying(%d) <%s><%s> to <%s><%s>", rq.options, from.db.c_str(), from.name.c_str(),
              to.db.c_str(), to.name.c_str());
  if (const int32_t rc = need_lock(c, from.db, from.name); rc != 0) return {rc};
  if (const int32_t rc = need_target_lock(c, to.db, to.name); rc != 0) return {rc};
  return {copy_segment(from, to, rq.options == VAD_COPY_REPLACE, k, c.tr)};
}

Reply copy_lang_db(const Call& c, const LangKind& k) {
  const auto rq = c.take<VADRqDbCopy>();
  const std::string from = db_of(rq.source, k), to = db_of(rq.target, k);
  c.tr.detail("Copying(%d) <%s> to <%s>", rq.options, from.c_str(), to.c_str());
  if (const int32_t rc = need_lock(c, from, {}); rc != 0) return {rc};
  if (const int32_t rc = need_target_lock(c, to, {}); rc != 0) return {rc};
  return {copy_database(c, from, to, rq.options == VAD_COPY_REPLACE)};
}

// An existing file answers 446; ADSI databases look for it before the lock.
Reply create_lang_db(const Call& c, const LangKind& k) {
  const std::string db = db_of(c.take<VADDbKey>(), k);
  const bool exists = file_exists(db_path(Server::get().config()->data_dir, db));
  const bool exists_first = &k == &kAdsKind;
  if (exists_first && exists) return {VAD_RC_DB_EXISTS};
  if (const int32_t rc = need_lock(c, db, {}); rc != 0) return {rc};
  if (exists) return {VAD_RC_DB_EXISTS};
  const int16_t rc = CreateDA(session(), db.c_str(), kSegKeyLen, kSegRecSize, kSegCreateValue);
  return {db_code(c.tr, rc, 0)};
}

Reply delete_object(const Call& c, const LangKind& k) {
  const Names n = names_of(c.take<VADObjKey>(), k);
  if (const int32_t rc = need_lock(c, n.db, n.name); rc != 0) return {rc};
  if (const int32_t rc = delete_segment(n.db, n.name, c.tr); rc != 0) return {rc};
  return {locks().release(n.db, n.name, c.owner, c.tr)};
}

Reply delete_database(const Call& c, const std::string& db, const char* failure) {
  if (const int32_t rc = need_lock(c, db, {}); rc != 0) return {rc};
  ClsFilDA(session(), db.c_str());
  if (std::remove(db_path(Server::get().config()->data_dir, db).c_str()) != 0) {
    c.tr.event(failure, errno);
    return {VAD_RC_NO_DB};
  }
  return {locks().release(db, {}, c.owner, c.tr)};
}

Reply delete_lang_db(const Call& c, const LangKind& k) {
  return delete_database(c, db_of(c.take<VADDbKey>(), k),
                         &k == &kTxsKind ? "Database Error @1" : "Database Error @3");
}

Reply copy_seg(const Call& c) { return copy_object(c, kSegKind); }
Reply copy_segdb(const Call& c) { return copy_lang_db(c, kSegKind); }
Reply create_segdb(const Call& c) { return create_lang_db(c, kSegKind); }

int32_t new_object(const Call& c, const std::string& db, const std::string& name, const LangKind& k,
                   int32_t subtype, SegHeader& h) {
  if (const int32_t rc = need_lock(c, db, name); rc != 0) return rc;
  const int16_t exists = GetDBHdrDA(session(), db.c_str(), header_key(name).c_str(), k.hdr_type, 0,
                                    nullptr, 0, nullptr, 0);
  if (exists == 0) return VAD_RC_EXISTS;
  if (exists != DBIFC_RC_NOT_FOUND) return db_code(c.tr, exists, 1);
  SegHeader::put(h.one.data(), kH1Type, subtype);
  SegHeader::put(h.one.data(), kH1SecondLen, k.second_len);
  const VADDateTime now = now_local();
  std::memcpy(h.one.data() + kH1Created, &now, sizeof now);
  h.set_modified(now);
  SegHeader::put(h.two.data(), 0, 1);
  SegHeader::put(h.two.data(), 4, 1);
  return 0;
}

Reply create_seg_props(const Call& c) {
  const auto rq = c.take<VADRqSEGProps>();
  const Names n = names_of(rq.obj);
  SegHeader h;
  if (const int32_t rc = new_object(c, n.db, n.name, kSegKind, 1, h); rc != 0) return {rc};
  SegHeader::put(h.two.data(), kH2RecSize, kSegRecSize);
  h.set_properties(rq.props, c.tr);
  return {db_code(c.tr, write_header(n.db, n.name, kHdrWriteFull, h), 2)};
}

Reply delete_seg(const Call& c) { return delete_object(c, kSegKind); }
Reply delete_segdb(const Call& c) { return delete_lang_db(c, kSegKind); }

Reply delete_seg_rec(const Call& c) {
  const Names n = names_of(c.take<VADObjKey>());
  if (const int32_t rc = need_lock(c, n.db, n.name); rc != 0) return {rc};
  SegHeader h;
  if (const int16_t rc = read_header(n.db, n.name, h); rc != 0) return {db_code(c.tr, rc, 1)};
  const int32_t records = h.records();
  h.set_modified(now_local());
  SegHeader::put(h.two.data(), kH2Length, 0);
  SegHeader::put(h.two.data(), kH2Time, 0);
  SegHeader::put(h.two.data(), kH2Records, 0);
  if (const int16_t rc = write_header(n.db, n.name, kHdrWriteEmptied, h); rc != 0)
    return {db_code(c.tr, rc, 2)};
  return {delete_records(n.db, n.name, 0, records, 3, VAD_RC_NO_DB, c.tr)};
}

Reply set_seg_props(const Call& c) {
  const auto rq = c.take<VADRqSEGProps>();
  const Names n = names_of(rq.obj);
  if (const int32_t rc = need_lock(c, n.db, n.name); rc != 0) return {rc};
  SegHeader h;
  if (const int16_t rc = read_header(n.db, n.name, h); rc != 0) return {db_code(c.tr, rc, 1)};
  h.set_modified(now_local());
  h.set_properties(rq.props, c.tr);
  return {db_code(c.tr, write_header(n.db, n.name, kHdrWriteFull, h), 2)};
}

}  // namespace appstor
