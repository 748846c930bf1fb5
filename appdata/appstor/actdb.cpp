// Action definitions and ADSI script databases. User definitions live in
// the user action database under a key computed from the name and are
// found by name; system definitions live in the system action database
// under their own key and always call the system action module. ADSI
// script databases are kept whole like segment databases.
#include "actdb.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <functional>

#include "actions.h"
#include "dbifc.h"
#include "langforms.h"
#include "segdb.h"
#include "server.h"

namespace appstor {

namespace {

constexpr int kParms = 4;
constexpr int32_t kRequired = 1;
constexpr int32_t kOptional = 2;
constexpr const char* kTypeUser = "USER";
constexpr const char* kTypeSystem = "SYSTEM";
constexpr const char* kSystemModule = "VERBS";
constexpr int32_t kMaxUserNames = 961;
constexpr int32_t kMaxSystemKeys = 1816;
constexpr uint32_t kKeyModulus = 1u << 28;
constexpr std::size_t kModuleMax = 8;

template <std::size_t N>
void set_text(char (&field)[N], const char* from, std::size_t width) {
  std::memset(field, 0, N);
  std::memcpy(field, from, std::min(::strnlen(from, width), N - 1));
}

// ---- Records --------------------------------------------------------------

struct Definition {
  const char* type;
  const char* module;
  const char* entry;
  const VADParmEntry* parm;
  const char (*label)[21];
};

ACTREC build_record(const char* name, const std::string& key, const Definition& d) {
  ACTREC r{};
  set_text(r.name, name, ACT_NAME_LEN);
  set_text(r.type, d.type, sizeof r.type);
  for (int k = 0; k < kParms; ++k) {
    const int32_t kind = d.parm[k].parmstat;
    r.parm[k].kind = static_cast<char>(kind & 0xFF);
    set_text(r.parm[k].name, d.parm[k].parmdesc, sizeof d.parm[k].parmdesc);
    set_text(r.parm[k].text, d.parm[k].parmdefault, sizeof d.parm[k].parmdefault);
    if (kind == kRequired) ++r.required;
    if (kind == kRequired || kind == kOptional) ++r.optional;
  }
  for (int i = 0; i < ACT_EDGES; ++i) set_text(r.label[i], d.label[i], 21);
  std::memcpy(r.key, key.data(), std::min<std::size_t>(key.size(), ACT_KEY_LEN));
  set_text(r.module, d.module, sizeof r.module);
  set_text(r.entry, d.entry, sizeof r.entry);
  const VADDateTime now = now_local();
  std::memcpy(r.stamp, &now, sizeof now);
  return r;
}

void parms_of(const ACTREC& r, VADParmEntry* out) {
  for (int k = 0; k < kParms; ++k) {
    out[k].parmstat = static_cast<unsigned char>(r.parm[k].kind);
    set_text(out[k].parmdesc, r.parm[k].name, sizeof r.parm[k].name);
    set_text(out[k].parmdefault, r.parm[k].text, sizeof r.parm[k].text);
  }
}

// The listed part of a name or key: up to its first blank or NUL.
std::string listed(const char* text, std::size_t width) {
  std::size_t n = 0;
  while (n < width && text[n] != '\0' && text[n] != ' ') ++n;
  return std::string(text, n);
}

// ---- Action databases --------------------------------------------------------

struct ActionDb {
  std::string name;
  const char* kind;  // "User" or "System"
  const char* tag;   // "UAD" or "SAD"
};
ActionDb user_db() { return {Server::get().config()->user_actions, "User", "UAD"}; }
ActionDb system_db() { return {Server::get().config()->system_actions, "System", "SAD"}; }

// The database's statistics, or the database made when it has none: 0 or
// a return code.
int32_t open_or_create(const Call& c, const ActionDb& db) {
  uint8_t st[DBIFC_STATS_SIZE] = {};
  if (GetStats(session(), db.name.c_str(), st) == 0) {
    int16_t rec = 0, key = 0;
    int32_t nrecs = 0, nkeys = 0;
    std::memcpy(&rec, st + DBIFC_ST_RECORD_LEN, sizeof rec);
    std::memcpy(&key, st + DBIFC_ST_KEY_LEN, sizeof key);
    std::memcpy(&nrecs, st + DBIFC_ST_RECORDS, sizeof nrecs);
    nkeys = nrecs;
    c.tr.detail("%s Database - recsize=%d keysize=%d nkeys=%d nrecs=%d", db.tag, rec, key, nkeys,
                nrecs);
    return 0;
  }
  const int16_t rc =
      CreateDA(session(), db.name.c_str(), ACT_KEY_LEN, ACT_RECORD_SIZE, kSegCreateValue);
  if (rc == 0) c.tr.detail("%s Action Database successfully created", db.kind);
  return db_code(c.tr, rc, 0);
}

// Calls `each` with every record in key order until it answers true: 0
// when one did, 4 at the end, or a DBIFC code.
int16_t walk(const std::string& db, const std::function<bool(const ACTREC&)>& each) {
  char key[ACT_KEY_LEN + 1] = "        ";
  ACTREC r;
  for (;;) {
    int16_t len = 0;
    const int16_t rc =
        GetKeyDA(session(), db.c_str(), ">", key, ACT_KEY_LEN, 0, ACT_RECORD_SIZE, &len, &r);
    if (rc != 0) return rc;
    if (each(r)) return 0;
  }
}

// The user definition of a name: 0 and the record, or a DBIFC code (4 when
// there is none).
int16_t find_user(const std::string& db, const std::string& name, ACTREC& out) {
  return walk(db, [&](const ACTREC& r) {
    if (std::string(r.name, ::strnlen(r.name, ACT_NAME_LEN)) != name) return false;
    out = r;
    return true;
  });
}

Reply list_actions(const Call& c, const ActionDb& db, bool keys) {
  if (const int32_t rc = open_or_create(c, db); rc != 0) return {rc};
  const std::size_t width = keys ? VAD_FILE_LEN : VAD_UAD_NAME_W;
  const int32_t max = keys ? kMaxSystemKeys : kMaxUserNames;
  int32_t total = 0, count = 0;
  const int16_t rc = walk(db.name, [&](const ACTREC& r) {
    ++total;
    const std::string n = keys ? listed(r.key, ACT_KEY_LEN) : listed(r.name, ACT_NAME_LEN - 1);
    const std::size_t at = sizeof(VADRpNames) + static_cast<std::size_t>(count) * width;
    if (count < max && fits(c, at + width)) {
      std::memset(c.data() + at, 0, width);
      std::memcpy(c.data() + at, n.data(), n.size());
      c.tr.detail("Key=%.8s Name=%s Len=%d", r.key, n.c_str(), static_cast<int>(n.size()));
      ++count;
    }
    return false;
  });
  if (rc != DBIFC_RC_NOT_FOUND) return {db_code(c.tr, rc, 0)};
  if (!fits(c, sizeof(VADRpNames))) return {VAD_RC_TOO_MUCH};
  put_at(c, offsetof(VADRpNames, total), total);
  put_at(c, offsetof(VADRpNames, count), count);
  return {0, sizeof(VADRpNames) + static_cast<std::size_t>(count) * width};
}

// Adds a record under the first free key of its name's sum: a return code.
int32_t add_user(const Call& c, const std::string& db, ACTREC& r) {
  const std::string name(r.name, ::strnlen(r.name, ACT_NAME_LEN));
  for (uint32_t n = 0;; ++n) {
    const std::string key = user_action_key(name.c_str(), n);
    std::memcpy(r.key, key.c_str(), ACT_KEY_LEN);
    const int16_t rc =
        PutRecDA(session(), db.c_str(), r.key, ACT_KEY_LEN, DBIFC_PUT_ADD, ACT_RECORD_SIZE, &r);
    if (rc != DBIFC_RC_EXISTS || n + 1 == kKeyModulus) return db_code(c.tr, rc, 2);
  }
}

Definition user_definition(const VADUADProperties& p) {
  const bool empty = p.type[0] == '\0';
  return {empty ? kTypeUser : p.type, p.dll, p.function, p.parms, p.retcode};
}

// A properties query: the lock of `access` on the definition, the record
// that `read` finds, and the reply R with its time stamp, the fields that
// `fill` sets, the parameters and the labels.
template <typename R, typename Read, typename Fill>
Reply query_definition(const Call& c, const std::string& db, const std::string& member,
                       int32_t access, Read read, Fill fill) {
  if (const int32_t rc = locks().get(db, member, access, false, c.owner, c.tr); rc != 0)
    return {rc};
  ACTREC r;
  Reply out{db_code(c.tr, read(r), 1)};
  if (out.rc == 0 && !fits(c, sizeof(R))) out.rc = VAD_RC_TOO_MUCH;
  if (out.rc == 0) {
    R p{};
    std::memcpy(&p.changed, r.stamp, sizeof p.changed);
    fill(r, p.props);
    parms_of(r, p.props.parms);
    for (int i = 0; i < ACT_EDGES; ++i) set_text(p.props.retcode[i], r.label[i], 21);
    std::memcpy(c.data(), &p, sizeof p);
    out.length = sizeof p;
  }
  return give_back(c, out, VAD_RC_NOT_FOUND, db, member);
}

// ---- User definitions ----------------------------------------------------------

Reply query_uad_info(const Call& c) { return list_actions(c, user_db(), false); }

Reply create_uad_props(const Call& c) {
  const auto rq = c.take<VADRqUADProps>();
  const ActionDb db = user_db();
  if (const int32_t rc = need_lock(c, db.name, rq.name); rc != 0) return {rc};
  ACTREC r;
  const int16_t found = find_user(db.name, rq.name, r);
  if (found == 0) return {VAD_RC_EXISTS};
  if (found != DBIFC_RC_NOT_FOUND) return {db_code(c.tr, found, 1)};
  r = build_record(rq.name, {}, user_definition(rq.props));
  return {add_user(c, db.name, r)};
}

struct ActionName {
  char name[VAD_ACTION_LEN];
};

Reply delete_uad(const Call& c) {
  const std::string name = text_of(c.take<ActionName>().name);
  const ActionDb db = user_db();
  if (const int32_t rc = need_lock(c, db.name, name); rc != 0) return {rc};
  ACTREC r;
  if (const int16_t rc = find_user(db.name, name, r); rc != 0) return {db_code(c.tr, rc, 1)};
  const int16_t rc =
      PutRecDA(session(), db.name.c_str(), r.key, ACT_KEY_LEN, DBIFC_PUT_DELETE, 0, nullptr);
  if (rc != 0) return {db_code(c.tr, rc, 2)};
  return {locks().release(db.name, name, c.owner, c.tr)};
}

Reply query_uad_props(const Call& c) {
  const auto rq = c.take<VADRqUADAccess>();
  const ActionDb db = user_db();
  return query_definition<VADRpUAD>(
      c, db.name, rq.name, rq.access, [&](ACTREC& r) { return find_user(db.name, rq.name, r); },
      [](const ACTREC& r, VADUADProperties& p) {
        set_text(p.type, r.type, sizeof r.type);
        set_text(p.dll, r.module, sizeof r.module);
        set_text(p.function, r.entry, sizeof r.entry);
      });
}

Reply set_uad_props(const Call& c) {
  const auto rq = c.take<VADRqUADProps>();
  const ActionDb db = user_db();
  if (const int32_t rc = need_lock(c, db.name, rq.name); rc != 0) return {rc};
  ACTREC old;
  if (const int16_t rc = find_user(db.name, rq.name, old); rc != 0) return {db_code(c.tr, rc, 1)};
  const ACTREC r =
      build_record(rq.name, std::string(old.key, ACT_KEY_LEN), user_definition(rq.props));
  const int16_t rc = PutRecDA(session(), db.name.c_str(), r.key, ACT_KEY_LEN, DBIFC_PUT_REPLACE,
                              ACT_RECORD_SIZE, &r);
  return {db_code(c.tr, rc, 2)};
}

Reply copy_uad(const Call& c) {
  const auto rq = c.take<VADRqUADCopy>();
  const ActionDb db = user_db();
  if (const int32_t rc = need_lock(c, db.name, rq.name); rc != 0) return {rc};
  if (const int32_t rc = need_target_lock(c, db.name, rq.target); rc != 0) return {rc};
  ACTREC r;
  int16_t rc = find_user(db.name, rq.target, r);
  if (rc == 0) return {VAD_RC_EXISTS};
  if (rc != DBIFC_RC_NOT_FOUND) return {db_code(c.tr, rc, 1)};
  rc = find_user(db.name, rq.name, r);
  if (rc == DBIFC_RC_NOT_FOUND) return {DBIFC_RC_NOT_FOUND};
  if (rc != 0) return {db_code(c.tr, rc, 3)};
  set_text(r.name, rq.target, sizeof rq.target);
  return {add_user(c, db.name, r)};
}

// ---- System definitions ------------------------------------------------------

std::string system_key(const char* key) {
  std::string k(key, ::strnlen(key, VAD_FILE_LEN));
  k.resize(ACT_KEY_LEN, ' ');
  return k;
}

Definition system_definition(const VADSADProperties& p) {
  return {kTypeSystem, kSystemModule, p.function, p.parms, p.retcode};
}

// The system definition under a key: a DBIFC code.
int16_t read_system(const std::string& db, const std::string& key, ACTREC& r) {
  std::string k = key;
  int16_t len = 0;
  return GetKeyDA(session(), db.c_str(), "==", k.data(), ACT_KEY_LEN, 0, ACT_RECORD_SIZE, &len, &r);
}

Reply query_sad_info(const Call& c) { return list_actions(c, system_db(), true); }

// Writes the request's system definition under its key with `mode`, where
// the key's presence answers `present` and absence `absent` (0 goes on).
int32_t put_system(const Call& c, int mode, int32_t present, int32_t absent) {
  const auto rq = c.take<VADRqSADProps>();
  const ActionDb db = system_db();
  if (const int32_t rc = need_lock(c, db.name, rq.name); rc != 0) return rc;
  const std::string key = system_key(rq.name);
  ACTREC r;
  const int16_t found = read_system(db.name, key, r);
  if (found == 0 && present != 0) return present;
  if (found == DBIFC_RC_NOT_FOUND && absent != 0) return absent;
  if (found != 0 && found != DBIFC_RC_NOT_FOUND) return db_code(c.tr, found, 1);
  r = build_record(rq.props.actName, key, system_definition(rq.props));
  const int16_t rc =
      PutRecDA(session(), db.name.c_str(), key.c_str(), ACT_KEY_LEN, mode, ACT_RECORD_SIZE, &r);
  return db_code(c.tr, rc, 2);
}

Reply create_sad_props(const Call& c) { return {put_system(c, DBIFC_PUT_ADD, VAD_RC_EXISTS, 0)}; }
Reply set_sad_props(const Call& c) {
  return {put_system(c, DBIFC_PUT_REPLACE, 0, VAD_RC_NOT_FOUND)};
}

Reply delete_sad(const Call& c) {
  const std::string name = text_of(c.take<VADRqFile>().name);
  const ActionDb db = system_db();
  if (const int32_t rc = need_lock(c, db.name, name); rc != 0) return {rc};
  const std::string key = system_key(name.c_str());
  ACTREC r;
  if (const int16_t rc = read_system(db.name, key, r); rc != 0) return {db_code(c.tr, rc, 1)};
  const int16_t rc =
      PutRecDA(session(), db.name.c_str(), key.c_str(), ACT_KEY_LEN, DBIFC_PUT_DELETE, 0, nullptr);
  if (rc != 0) return {db_code(c.tr, rc, 2)};
  return {locks().release(db.name, name, c.owner, c.tr)};
}

Reply query_sad_props(const Call& c) {
  const auto rq = c.take<VADRqFileValue>();
  const ActionDb db = system_db();
  return query_definition<VADRpSAD>(
      c, db.name, rq.name, rq.value,
      [&](ACTREC& r) { return read_system(db.name, system_key(rq.name), r); },
      [](const ACTREC& r, VADSADProperties& p) {
        set_text(p.actName, r.name, sizeof r.name);
        set_text(p.function, r.entry, sizeof r.entry);
      });
}

Reply copy_sad(const Call& c) {
  const auto rq = c.take<VADRqSADCopy>();
  const ActionDb db = system_db();
  if (const int32_t rc = need_lock(c, db.name, rq.name); rc != 0) return {rc};
  if (const int32_t rc = need_target_lock(c, db.name, rq.target); rc != 0) return {rc};
  const std::string to = system_key(rq.target);
  ACTREC r;
  int16_t rc = read_system(db.name, to, r);
  if (rc == 0) return {VAD_RC_EXISTS};
  if (rc != DBIFC_RC_NOT_FOUND) return {db_code(c.tr, rc, 1)};
  rc = read_system(db.name, system_key(rq.name), r);
  if (rc == DBIFC_RC_NOT_FOUND) return {DBIFC_RC_NOT_FOUND};
  if (rc != 0) return {db_code(c.tr, rc, 3)};
  std::memcpy(r.key, to.data(), ACT_KEY_LEN);
  rc = PutRecDA(session(), db.name.c_str(), to.c_str(), ACT_KEY_LEN, DBIFC_PUT_ADD, ACT_RECORD_SIZE,
                &r);
  return {db_code(c.tr, rc, 2)};
}

// ---- ADSI script databases -----------------------------------------------------

Reply copy_adsidb(const Call& c) { return copy_lang_db(c, kAdsKind); }
Reply create_adsidb(const Call& c) { return create_lang_db(c, kAdsKind); }
Reply delete_adsidb(const Call& c) { return delete_lang_db(c, kAdsKind); }
Reply query_adsidb_props(const Call& c) { return query_lang_db_props(c, kAdsKind); }

// ---- Forms ----------------------------------------------------------------------

// User definitions name a plain module (letters, digits, "_", at most 8)
// and an entry point that is a C identifier: the module every executor
// loads.
int32_t plain_module(const uint8_t* data) {
  VADRqUADProps rq;
  std::memcpy(&rq, data, sizeof rq);
  return plain_action_module(rq.props.dll, rq.props.function) ? 0 : VAD_RC_MALFORMED;
}

constexpr Field kName[] = {{0, VAD_ACTION_LEN, Kind::member}};
constexpr Field kNameCopy[] = {{0, VAD_ACTION_LEN, Kind::member},
                               {VAD_ACTION_LEN, VAD_ACTION_LEN, Kind::member}};
constexpr Field kNameAccess[] = {{0, VAD_ACTION_LEN, Kind::member}};
constexpr Field kUadProps[] = {{0, VAD_ACTION_LEN, Kind::member},
                               {17, 7, Kind::text},
                               {24, 9, Kind::text},
                               {33, 17, Kind::text}};
constexpr Field kKey[] = {{0, VAD_FILE_LEN, Kind::member}};
constexpr Field kKeyCopy[] = {{0, VAD_FILE_LEN, Kind::member},
                              {VAD_FILE_LEN, VAD_FILE_LEN, Kind::member}};
constexpr Field kSadProps[] = {
    {0, VAD_FILE_LEN, Kind::member}, {9, 17, Kind::text}, {26, 17, Kind::text}};

using forms::kDb;
using forms::kDbCopy;

constexpr Operation kActionOps[] = {
    {VAD_RQ_COPY_ADSIDB, "CopyADSIDB", copy_adsidb, {sizeof(VADRqDbCopy), kDbCopy}},
    {VAD_RQ_CREATE_ADSIDB, "CreateADSIDB", create_adsidb, {sizeof(VADDbKey), kDb}},
    {VAD_RQ_DELETE_ADSIDB, "DeleteADSIDB", delete_adsidb, {sizeof(VADDbKey), kDb}},
    {VAD_RQ_QUERY_ADSIDB_PROPS,
     "QueryADSIDBProperties",
     query_adsidb_props,
     {sizeof(VADRqDbAccess), kDb}},
    {VAD_RQ_COPY_UAD, "CopyUAD", copy_uad, {sizeof(VADRqUADCopy), kNameCopy}},
    {VAD_RQ_CREATE_UAD_PROPS,
     "CreateUADProperties",
     create_uad_props,
     {sizeof(VADRqUADProps), kUadProps, nullptr, plain_module}},
    {VAD_RQ_DELETE_UAD, "DeleteUAD", delete_uad, {VAD_ACTION_LEN, kName}},
    {VAD_RQ_QUERY_UAD_INFO, "QueryUADInfo", query_uad_info, {0, {}}},
    {VAD_RQ_QUERY_UAD_PROPS,
     "QueryUADProperties",
     query_uad_props,
     {sizeof(VADRqUADAccess), kNameAccess}},
    {VAD_RQ_SET_UAD_PROPS,
     "SetUADProperties",
     set_uad_props,
     {sizeof(VADRqUADProps), kUadProps, nullptr, plain_module}},
    {VAD_RQ_COPY_SAD, "CopySAD", copy_sad, {sizeof(VADRqSADCopy), kKeyCopy}},
    {VAD_RQ_CREATE_SAD_PROPS,
     "CreateSADProperties",
     create_sad_props,
     {sizeof(VADRqSADProps), kSadProps}},
    {VAD_RQ_DELETE_SAD, "DeleteSAD", delete_sad, {sizeof(VADRqFile), kKey}},
    {VAD_RQ_QUERY_SAD_INFO, "QuerySADInfo", query_sad_info, {0, {}}},
    {VAD_RQ_QUERY_SAD_PROPS, "QuerySADProperties", query_sad_props, {sizeof(VADRqFileValue), kKey}},
    {VAD_RQ_SET_SAD_PROPS, "SetSADProperties", set_sad_props, {sizeof(VADRqSADProps), kSadProps}},
};

}  // namespace

std::string user_action_key(const char* name, uint32_t n) {
  int64_t sum = 0;
  const std::size_t len = ::strnlen(name, ACT_NAME_LEN - 1);
  for (std::size_t i = 1; i < len; ++i)
    sum += static_cast<int64_t>(i) * static_cast<int8_t>(name[i]);
  const auto m = static_cast<int64_t>(kKeyModulus);
  const auto key = static_cast<uint32_t>((((sum + n) % m) + m) % m);
  char text[ACT_KEY_LEN + 1];
  std::snprintf(text, sizeof text, "%07X", key);
  return std::string(text, ACT_KEY_LEN);
}

bool plain_action_module(const char* module, const char* entry) {
  const std::size_t m = ::strnlen(module, kModuleMax + 1);
  if (m == 0 || m > kModuleMax) return false;
  for (std::size_t i = 0; i < m; ++i)
    if (!std::isalnum(static_cast<unsigned char>(module[i])) && module[i] != '_') return false;
  const std::size_t e = ::strnlen(entry, ACT_NAME_LEN);
  if (e == 0 || e == ACT_NAME_LEN || std::isdigit(static_cast<unsigned char>(entry[0])))
    return false;
  for (std::size_t i = 0; i < e; ++i)
    if (!std::isalnum(static_cast<unsigned char>(entry[i])) && entry[i] != '_') return false;
  return true;
}

std::span<const Operation> action_operations() { return kActionOps; }

}  // namespace appstor
