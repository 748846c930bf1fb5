// User databases: DBIFC databases in the data directory named by a short
// file name that no system kind uses; their records found by key with the
// five search operators, read, added and rewritten one by one.
#include <climits>

#include "dbfiles.h"
#include "dbifc.h"
#include "dirscan.h"
#include "segdb.h"
#include "server.h"
#include "strutil.h"

namespace appstor {

namespace {

constexpr int32_t kMaxUserDbs = 1257;
constexpr int32_t kMaxKeysSent = 326;
constexpr int kKeyLen = VAD_KEY_LEN - 1;
constexpr int32_t kMaxKeyLen = 49;
constexpr int32_t kMaxRecordLen = 16000;

bool user_database(const std::string& dir, const char* name) {
  if (valsfnam(name) != 0 || hidden_or_directory(path_in(dir, name), name)) return false;
  const std::string_view ext = extension(name);
  for (const char* k : {"SEG", "VLM", "TXS", "ADS", "UAI", "TBE", "ST"})
    if (same_text(ext, k)) return false;
  return !same_text(name, "$JAVAIVR.MAP");
}

Reply query_db_info(const Call& c) {
  const int32_t start = c.take<VADRqStart>().start;
  c.tr.detail("Following databases found:");
  int32_t total = 0, count = 0;
  const std::string dir = data_dir();
  const CS_RC rc = scan(dir + "*.*", [&](const char* n) {
    if (!user_database(dir, n)) return true;
    ++total;
    c.tr.detail("%s", n);
    const std::size_t at = sizeof(VADRpNames) + static_cast<std::size_t>(count) * VAD_DB_NAME_W;
    if (count < kMaxUserDbs && total > start && fits(c, at + VAD_DB_NAME_W)) {
      char slot[VAD_DB_NAME_W] = {};
      std::memcpy(slot, n, std::min<std::size_t>(std::strlen(n), VAD_DB_LEN - 1));
      std::memcpy(c.data() + at, slot, sizeof slot);
      ++count;
    }
    return true;
  });
  if (rc != CS_RC_OK) {
    c.tr.event("Error reading file name(s)", static_cast<int32_t>(rc));
    return {VAD_RC_MALFORMED};
  }
  if (!fits(c, sizeof(VADRpNames))) return {VAD_RC_TOO_MUCH};
  put_at(c, offsetof(VADRpNames, total), total);
  put_at(c, offsetof(VADRpNames, count), count);
  return {0, sizeof(VADRpNames) + static_cast<std::size_t>(count) * VAD_DB_NAME_W};
}

Reply create_db(const Call& c) {
  const auto rq = c.take<VADRqDBCreate>();
  if (const int32_t rc = need_lock(c, rq.db, {}); rc != 0) return {rc};
  uint8_t stats[DBIFC_STATS_SIZE] = {};
  const int16_t exists = GetStats(session(), rq.db, stats);
  if (exists == 0 || exists == DBIFC_RC_NOT_AVAILABLE) return {VAD_RC_DB_EXISTS};
  if (exists != DBIFC_RC_NO_FILE) return {db_code(c.tr, exists, 1)};
  const int16_t rc = CreateDA(session(), rq.db, rq.key_length, rq.record_length, kSegCreateValue);
  return {db_code(c.tr, rc, 2)};
}

Reply copy_db(const Call& c) {
  const auto rq = c.take<VADRqDBCopy>();
  const std::string from = text_of(rq.db), to = text_of(rq.target);
  c.tr.detail("Copying <%s> to <%s>", db_path(data_dir(), from).c_str(),
              db_path(data_dir(), to).c_str());
  if (const int32_t rc = need_lock(c, from, {}); rc != 0) return {rc};
  if (const int32_t rc = need_target_lock(c, to, {}); rc != 0) return {rc};
  return {copy_database(c, from, to, false)};
}

Reply delete_db(const Call& c) {
  return delete_database(c, text_of(c.take<VADRqDB>().db), "Database Error @1");
}

Reply query_db_props_rq(const Call& c) {
  const auto rq = c.take<VADRqDBAccess>();
  return query_db_props(c, text_of(rq.db), rq.access);
}

// ---- Record keys ---------------------------------------------------------

// The operator texts by comparison, and the one that goes on walking after
// the first key found.
constexpr const char* kFirstOp[] = {"==", ">", "<", ">=", "<="};
bool descending(int32_t op) { return op == VAD_OP_LT || op == VAD_OP_LE; }

struct Key {
  char text[VAD_KEY_LEN] = {};
  Key() = default;
  explicit Key(const char* k) { std::memcpy(text, k, ::strnlen(k, kKeyLen)); }
  std::string trimmed() const {
    std::string s(text, ::strnlen(text, kKeyLen));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
};

// Whether a key lies beyond `from` in direction `op`: 0 or 1, or a code.
int32_t key_beyond(const Call& c, const std::string& db, Key from, const char* op, int step) {
  const int16_t rc = GetKeyND(session(), db.c_str(), op, from.text, kKeyLen);
  if (rc == 0) return 1;
  if (rc == DBIFC_RC_NOT_FOUND) return 0;
  return -db_code(c.tr, rc, step, VAD_RC_NOT_FOUND, VAD_RC_NO_DB);
}

struct KeyWalk {
  int32_t found = 0, count = 0;
  Key first, last;
};

// The walk from the request's key: 0 or a return code.
int32_t walk_keys(const Call& c, const VADRqDBKeys& rq, KeyWalk& w) {
  const std::string db = text_of(rq.db);
  const int32_t wanted = rq.op == VAD_OP_EQ ? 1 : rq.quantity;
  const char* op = kFirstOp[rq.op];
  Key key(rq.key);
  while (w.count < wanted) {
    const int16_t rc = GetKeyND(session(), db.c_str(), op, key.text, kKeyLen);
    if (rc == DBIFC_RC_NOT_FOUND) break;
    if (rc != 0) return db_code(c.tr, rc, 1);
    if (w.found == 0) w.first = key;
    w.last = key;
    if (w.count < kMaxKeysSent) {
      char slot[VAD_KEY_LEN] = {};
      const std::string k = key.trimmed();
      std::memcpy(slot, k.data(), k.size());
      std::memcpy(c.data() + sizeof(VADRpKeys) + static_cast<std::size_t>(w.count) * VAD_KEY_LEN,
                  slot, sizeof slot);
      ++w.count;
    }
    ++w.found;
    op = descending(rq.op) ? "<" : ">";
    if (rq.op == VAD_OP_EQ) break;
  }
  if (w.found == 0) w.first = w.last = Key(rq.key);
  return 0;
}

Reply query_dbrec_info(const Call& c) {
  const auto rq = c.take<VADRqDBKeys>();
  if (rq.op < VAD_OP_EQ || rq.op > VAD_OP_LE) {
    c.tr.detail("Invalid comparison operator");
    return {VAD_RC_MALFORMED};
  }
  if (!fits(c, sizeof(VADRpKeys) + kMaxKeysSent * VAD_KEY_LEN)) return {VAD_RC_TOO_MUCH};
  KeyWalk w;
  if (const int32_t rc = walk_keys(c, rq, w); rc != 0) return {rc};
  const std::string db = text_of(rq.db);
  const Key& low = descending(rq.op) ? w.last : w.first;
  const Key& high = descending(rq.op) ? w.first : w.last;
  const int32_t before = key_beyond(c, db, low, "<", 2);
  if (before < 0) return {-before};
  const int32_t after = key_beyond(c, db, high, ">", 3);
  if (after < 0) return {-after};
  put_at(c, offsetof(VADRpKeys, max), w.found);
  put_at(c, offsetof(VADRpKeys, before), before);
  put_at(c, offsetof(VADRpKeys, after), after);
  put_at(c, offsetof(VADRpKeys, count), w.count);
  return {0, sizeof(VADRpKeys) + static_cast<std::size_t>(w.count) * VAD_KEY_LEN};
}

// ---- Records -----------------------------------------------------------------

Reply query_dbrec_props(const Call& c) {
  const auto rq = c.take<VADRqDBRecProps>();
  const std::string db = text_of(rq.db), key = text_of(rq.key);
  if (const int32_t rc = locks().get(db, key, rq.access, true, c.owner, c.tr); rc != 0) return {rc};
  const std::size_t fixed = sizeof(VADRpRecord) + 1;
  if (!fits(c, fixed)) return give_back(c, {VAD_RC_TOO_MUCH}, VAD_RC_NOT_FOUND, db, key);
  const int32_t wanted = rq.max_length;
  const int32_t largest = std::min(wanted, static_cast<int32_t>(c.room() - fixed));
  int16_t len = 0;
  int16_t rc = GetRecDA(session(), db.c_str(), "==", rq.key, kKeyLen, 0, largest, &len,
                        c.data() + sizeof(VADRpRecord));
  if (rc == DBIFC_RC_SHORT_BUFFER) {
    rc = 0;
    len = static_cast<int16_t>(largest);
  }
  if (rc != 0) return give_back(c, {db_code(c.tr, rc, 1)}, VAD_RC_NOT_FOUND, db, key);
  char field[VAD_KEY_LEN] = {};
  std::memcpy(field, key.data(), key.size());
  std::memcpy(c.data() + offsetof(VADRpRecord, key), field, sizeof field);
  put_at(c, offsetof(VADRpRecord, n), static_cast<int32_t>(len));
  c.data()[sizeof(VADRpRecord) + static_cast<std::size_t>(len)] = 0;
  return {0, fixed + static_cast<std::size_t>(len)};
}

// A record of a request written with `mode`: 0 or a return code (a
// record's presence answers `present`, its absence `absent`; 0 goes on).
int32_t put_record(const Call& c, int mode, int32_t present, int32_t absent) {
  const auto rq = c.take<VADRqDBRec>();
  const std::string db = text_of(rq.db);
  if (const int32_t rc = need_lock(c, db, text_of(rq.key)); rc != 0) return rc;
  Key key(rq.key);
  const int16_t found = GetKeyND(session(), db.c_str(), "==", key.text, kKeyLen);
  if (found == 0 && present != 0) return present;
  if (found == DBIFC_RC_NOT_FOUND && absent != 0) return absent;
  if (found != 0 && found != DBIFC_RC_NOT_FOUND) return db_code(c.tr, found, 1);
  const int16_t rc =
      PutRecDA(session(), db.c_str(), rq.key, kKeyLen, mode, rq.n, c.data() + sizeof rq);
  if (rc == DBIFC_RC_NO_FILE && mode == DBIFC_PUT_REPLACE) {
    c.tr.detail("Error @ 2");
    c.tr.detail("%s", db.c_str());
  }
  return rc == DBIFC_RC_NOT_FOUND ? 0 : db_code(c.tr, rc, 2);
}

Reply create_dbrec_props(const Call& c) { return {put_record(c, DBIFC_PUT_ADD, VAD_RC_EXISTS, 0)}; }

Reply set_dbrec_props(const Call& c) {
  return {put_record(c, DBIFC_PUT_REPLACE, 0, VAD_RC_NOT_FOUND)};
}

constexpr Field kDbName[] = {{0, VAD_DB_LEN, Kind::short_name}};
constexpr Field kUserDbCopy[] = {{0, VAD_DB_LEN, Kind::short_name},
                                 {VAD_DB_LEN, VAD_DB_LEN, Kind::short_name}};
constexpr Field kDbCreate[] = {{0, VAD_DB_LEN, Kind::short_name},
                               {13, 0, Kind::index, kMaxKeyLen},
                               {17, 0, Kind::index, kMaxRecordLen}};
constexpr Field kDbAccess[] = {{0, VAD_DB_LEN, Kind::short_name}};
constexpr Field kDbRec[] = {{0, VAD_DB_LEN, Kind::short_name},
                            {13, VAD_KEY_LEN, Kind::member},
                            {63, 0, Kind::count, kMaxRecordLen}};
constexpr Tail kDbRecTail{63, sizeof(VADRqDBRec), 1, 0};
constexpr Field kDbKeys[] = {{0, VAD_DB_LEN, Kind::short_name},
                             {13, VAD_KEY_LEN, Kind::text},
                             {67, 0, Kind::index, VAD_QUANTITY_MAX}};
constexpr Field kDbRecProps[] = {{0, VAD_DB_LEN, Kind::short_name},
                                 {13, VAD_KEY_LEN, Kind::member},
                                 {63, 0, Kind::index, INT32_MAX}};

// A database's key is 1 to 49 characters long.
int32_t key_length_ok(const uint8_t* data) {
  VADRqDBCreate rq;
  std::memcpy(&rq, data, sizeof rq);
  return rq.key_length >= 1 ? 0 : VAD_RC_MALFORMED;
}

constexpr Operation kUserDbOps[] = {
    {VAD_RQ_COPY_DB, "CopyDB", copy_db, {sizeof(VADRqDBCopy), kUserDbCopy}},
    {VAD_RQ_CREATE_DB,
     "CreateDB",
     create_db,
     {sizeof(VADRqDBCreate), kDbCreate, nullptr, key_length_ok}},
    {VAD_RQ_CREATE_DBREC_PROPS,
     "CreateDBRECProperties",
     create_dbrec_props,
     {sizeof(VADRqDBRec), kDbRec, &kDbRecTail}},
    {VAD_RQ_DELETE_DB, "DeleteDB", delete_db, {sizeof(VADRqDB), kDbName}},
    {VAD_RQ_QUERY_DB_INFO, "QueryDBInfo", query_db_info, {sizeof(VADRqStart), kStartFields}},
    {VAD_RQ_QUERY_DB_PROPS,
     "QueryDBProperties",
     query_db_props_rq,
     {sizeof(VADRqDBAccess), kDbAccess}},
    {VAD_RQ_QUERY_DBREC_INFO, "QueryDBRECInfo", query_dbrec_info, {sizeof(VADRqDBKeys), kDbKeys}},
    {VAD_RQ_QUERY_DBREC_PROPS,
     "QueryDBRECProperties",
     query_dbrec_props,
     {sizeof(VADRqDBRecProps), kDbRecProps}},
    {VAD_RQ_SET_DBREC_PROPS,
     "SetDBRECProperties",
     set_dbrec_props,
     {sizeof(VADRqDBRec), kDbRec, &kDbRecTail}},
};

}  // namespace

std::span<const Operation> user_db_operations() { return kUserDbOps; }

}  // namespace appstor
