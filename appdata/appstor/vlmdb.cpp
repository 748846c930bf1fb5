// Voice logic module databases: application + "_" + language + ".vlm". A
// module is a type-76 header under its name (part 2 of 109 bytes) and at
// most one record, its statement list, under the same 19-character key.
#include <new>
#include <vector>

#include "dbifc.h"
#include "langforms.h"
#include "segdb.h"
#include "server.h"
#include "vlmcode.h"

namespace appstor {

namespace {

using namespace forms;

constexpr int32_t kVlmHdrWrite = 0x4000000F;
// Part 2 offsets.
constexpr std::size_t kVRecordLen = 8;
constexpr std::size_t kVCount = 12;
constexpr std::size_t kVTimeout = 16;
constexpr std::size_t kVRepeats = 20;
constexpr std::size_t kVComplete = 24;
constexpr std::size_t kVComments = 28;
constexpr std::size_t kVCommentsLen = 81;

struct VlmNames {
  std::string db;
  std::string name;
  std::string key() const { return header_key(name); }
};
VlmNames vlm_names_of(const VADObjKey& k) {
  return {database_name(k.appl, k.lang, kVlmKind.ext), text_of(k.name)};
}

int32_t get(const SegHeader& h, std::size_t at) { return SegHeader::get(h.two.data(), at); }
void put(SegHeader& h, std::size_t at, int32_t v) { SegHeader::put(h.two.data(), at, v); }

void set_properties(SegHeader& h, const VADVLMProperties& p) {
  put(h, kVTimeout, p.timeout);
  put(h, kVRepeats, p.repeats);
  std::memset(h.two.data() + kVComments, 0, kVCommentsLen);
  std::memcpy(h.two.data() + kVComments, p.comments, ::strnlen(p.comments, sizeof p.comments));
}

int16_t read_vlm(const VlmNames& n, SegHeader& h) { return read_header(n.db, n.name, h, kVlmKind); }
int16_t write_vlm(const VlmNames& n, const SegHeader& h, int32_t flags = kVlmHdrWrite) {
  return write_header(n.db, n.name, flags, h, kVlmKind);
}

// Deletes the statement record (a missing one is no error).
int32_t delete_statements(const VlmNames& n, int step, int32_t no_db, const Trace& tr) {
  tr.event("Deleting record", 0);
  const int16_t rc =
      PutRecDA(session(), n.db.c_str(), n.key().c_str(), kSegKeyLen, DBIFC_PUT_DELETE, 0, nullptr);
  return rc == DBIFC_RC_NOT_FOUND ? 0 : db_code(tr, rc, step, VAD_RC_NOT_FOUND, no_db);
}

// The target's header: 0 to go on, 443 when it exists and is kept, or a code.
int32_t vlm_target(const VlmNames& to, bool replace, const Trace& tr) {
  SegHeader h;
  const int16_t rc = read_vlm(to, h);
  if (rc == DBIFC_RC_NOT_FOUND) {
    tr.detail("Target does not exist.");
    return 0;
  }
  if (rc != 0) return db_code(tr, rc, 1);
  tr.detail("Target exists.");
  return replace ? 0 : VAD_RC_EXISTS;
}

// The source's statement record under the target's key, when it has one.
int32_t copy_statements(const VlmNames& from, const VlmNames& to, bool replace, std::size_t size,
                        const Trace& tr) {
  std::vector<uint8_t> buf;
  try {
    buf.resize(std::max<std::size_t>(size, 1));
  } catch (const std::bad_alloc&) {
    return VAD_RC_NO_MEMORY;
  }
  if (const int32_t rc = delete_statements(to, 4, VAD_RC_NO_TARGET_DB, tr); rc != 0) return rc;
  tr.event("Getting record", 0);
  int16_t len = 0;
  int16_t rc = GetRecDA(session(), from.db.c_str(), "==", from.key().c_str(), kSegKeyLen, 0,
                        static_cast<int>(buf.size()), &len, buf.data());
  if (rc == DBIFC_RC_NOT_FOUND) {
    tr.detail("Source Statements Record Not Found");
    return 0;
  }
  if (rc != 0) return db_code(tr, rc, 6);
  tr.event("Putting record", 0);
  rc = PutRecDA(session(), to.db.c_str(), to.key().c_str(), kSegKeyLen,
                replace ? DBIFC_PUT_REPLACE : DBIFC_PUT_ADD, len, buf.data());
  return db_code(tr, rc, 5, VAD_RC_NOT_FOUND, VAD_RC_NO_TARGET_DB);
}

Reply copy_vlm(const Call& c) {
  const auto rq = c.take<VADRqObjCopy>();
  const VlmNames from = vlm_names_of(rq.source), to = vlm_names_of(rq.target);
  const bool replace = rq.options == VAD_COPY_REPLACE;
  c.tr.detail("Copying(%d) <%s><%s> to <%s><%s>", rq.options, from.db.c_str(), from.name.c_str(),
              to.db.c_str(), to.name.c_str());
  if (const int32_t rc = need_lock(c, from.db, from.name); rc != 0) return {rc};
  if (const int32_t rc = need_target_lock(c, to.db, to.name); rc != 0) return {rc};
  if (const int32_t rc = vlm_target(to, replace, c.tr); rc != 0) return {rc};
  SegHeader source;
  if (const int16_t rc = read_vlm(from, source); rc != 0) return {db_code(c.tr, rc, 2)};
  uint8_t stats[DBIFC_STATS_SIZE] = {};
  if (const int16_t rc = GetStats(session(), from.db.c_str(), stats); rc != 0)
    return {db_code(c.tr, rc, 3)};
  int16_t record_len = 0;
  std::memcpy(&record_len, stats + DBIFC_ST_RECORD_LEN, sizeof record_len);
  if (const int32_t rc = copy_statements(
          from, to, replace, static_cast<std::size_t>(std::max<int16_t>(record_len, 0)), c.tr);
      rc != 0)
    return {rc};
  c.tr.event("Updating properties", 0);
  return {db_code(c.tr, write_vlm(to, source), 7)};
}

Reply create_vlm_props(const Call& c) {
  const auto rq = c.take<VADRqVLMProps>();
  const VlmNames n = vlm_names_of(rq.obj);
  SegHeader h;
  if (const int32_t rc = new_object(c, n.db, n.name, kVlmKind, 0, h); rc != 0) return {rc};
  set_properties(h, rq.props);
  return {db_code(c.tr, write_vlm(n, h), 2)};
}

Reply delete_vlm(const Call& c) {
  const VlmNames n = vlm_names_of(c.take<VADObjKey>());
  if (const int32_t rc = need_lock(c, n.db, n.name); rc != 0) return {rc};
  SegHeader h;
  if (const int16_t rc = read_vlm(n, h); rc != 0) return {db_code(c.tr, rc, 1)};
  if (const int32_t rc = delete_statements(n, 2, VAD_RC_NO_DB, c.tr); rc != 0) return {rc};
  const int16_t rc = DelDBHdrDA(session(), n.db.c_str(), n.key().c_str(), kVlmKind.hdr_type);
  if (rc != 0) return {db_code(c.tr, rc, 3)};
  return {locks().release(n.db, n.name, c.owner, c.tr)};
}

Reply delete_vlm_stmts(const Call& c) {
  const VlmNames n = vlm_names_of(c.take<VADObjKey>());
  if (const int32_t rc = need_lock(c, n.db, n.name); rc != 0) return {rc};
  SegHeader h;
  if (const int16_t rc = read_vlm(n, h); rc != 0) return {db_code(c.tr, rc, 1)};
  if (const int32_t rc = delete_statements(n, 2, VAD_RC_NO_DB, c.tr); rc != 0) return {rc};
  h.set_modified(now_local());
  put(h, kVRecordLen, 0);
  put(h, kVCount, 0);
  put(h, kVComplete, 0);
  return {db_code(c.tr, write_vlm(n, h, kHdrWriteEmptied), 3)};
}

Reply query_vlm_props(const Call& c) {
  const auto rq = c.take<VADRqObjAccess>();
  const VlmNames n = vlm_names_of(rq.obj);
  if (const int32_t rc = locks().get(n.db, n.name, rq.access, true, c.owner, c.tr); rc != 0)
    return {rc};
  SegHeader h;
  Reply r{db_code(c.tr, read_vlm(n, h), 1)};
  if (r.rc == 0 && !fits(c, sizeof(VADRpVLM))) r.rc = VAD_RC_TOO_MUCH;
  if (r.rc == 0) {
    VADRpVLM out{};
    std::memcpy(&out.changed, h.one.data() + kH1Modified, sizeof out.changed);
    out.state = get(h, kVComplete) == 1 ? 0 : 1;
    out.length = get(h, kVRecordLen);
    out.props.repeats = get(h, kVRepeats);
    out.props.timeout = get(h, kVTimeout);
    out.props.user_value = get(h, kVCount);
    std::memcpy(out.props.comments, h.two.data() + kVComments, sizeof out.props.comments - 1);
    std::memcpy(c.data(), &out, sizeof out);
    r.length = sizeof out;
  }
  return give_back(c, r, VAD_RC_NOT_FOUND, n.db, n.name);
}

Reply query_vlm_stmts(const Call& c) {
  const VlmNames n = vlm_names_of(c.take<VADObjKey>());
  c.tr.detail("Getting VLM Record");
  std::vector<uint8_t> rec(kVlmRecordMax);
  int16_t len = 0;
  const int16_t rc = GetRecDA(session(), n.db.c_str(), "==", n.key().c_str(), kSegKeyLen, 0,
                              static_cast<int>(rec.size()), &len, rec.data());
  if (rc != 0) return {db_code(c.tr, rc, 1)};
  if (!fits(c, sizeof(VADRpList))) return {VAD_RC_TOO_MUCH};
  const auto max = static_cast<int32_t>((c.room() - sizeof(VADRpList)) / sizeof(VADVLMStatement));
  std::vector<VADVLMStatement> stmts(static_cast<std::size_t>(std::max(max, 1)));
  bool more = false;
  const int32_t count =
      decode_statements(rec.data(), static_cast<std::size_t>(len), stmts.data(), max, &more);
  if (more) return {VAD_RC_TOO_MUCH};
  put_at(c, offsetof(VADRpList, max), count);
  put_at(c, offsetof(VADRpList, count), count);
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(VADVLMStatement);
  std::memcpy(c.data() + sizeof(VADRpList), stmts.data(), bytes);
  return {0, sizeof(VADRpList) + bytes};
}

Reply set_vlm_props(const Call& c) {
  const auto rq = c.take<VADRqVLMProps>();
  const VlmNames n = vlm_names_of(rq.obj);
  if (const int32_t rc = need_lock(c, n.db, n.name); rc != 0) return {rc};
  SegHeader h;
  if (const int16_t rc = read_vlm(n, h); rc != 0) return {db_code(c.tr, rc, 1)};
  h.set_modified(now_local());
  set_properties(h, rq.props);
  return {db_code(c.tr, write_vlm(n, h), 2)};
}

Reply set_vlm_stmts(const Call& c) {
  const auto rq = c.take<VADRqVLMStmts>();
  const VlmNames n = vlm_names_of(rq.obj);
  if (const int32_t rc = need_lock(c, n.db, n.name); rc != 0) return {rc};
  SegHeader h;
  if (const int16_t rc = read_vlm(n, h); rc != 0) return {db_code(c.tr, rc, 1)};
  std::vector<VADVLMStatement> stmts(static_cast<std::size_t>(rq.count));
  if (!stmts.empty())
    std::memcpy(stmts.data(), c.data() + sizeof rq, stmts.size() * sizeof(VADVLMStatement));
  VlmRecord rec;
  if (!encode_statements(stmts.data(), stmts.size(), rec)) return {VAD_RC_TOO_MUCH};
  const int16_t put_rc =
      PutRecDA(session(), n.db.c_str(), n.key().c_str(), kSegKeyLen, DBIFC_PUT_REPLACE,
               static_cast<int>(rec.bytes.size()), rec.bytes.data());
  if (put_rc != 0) return {db_code(c.tr, put_rc, 2)};
  h.set_modified(now_local());
  put(h, kVRecordLen, static_cast<int32_t>(rec.bytes.size()));
  put(h, kVCount, rq.count);
  put(h, kVComplete, rec.complete ? 1 : 0);
  set_properties(h, rq.props);
  return {db_code(c.tr, write_vlm(n, h), 3)};
}

Reply copy_vlmdb(const Call& c) { return copy_lang_db(c, kVlmKind); }
Reply create_vlmdb(const Call& c) { return create_lang_db(c, kVlmKind); }
Reply delete_vlmdb(const Call& c) { return delete_lang_db(c, kVlmKind); }
Reply query_vlmdb_props(const Call& c) { return query_lang_db_props(c, kVlmKind); }
Reply query_vlm_info(const Call& c) { return query_lang_info(c, kVlmKind); }

constexpr Field kVlmProps[] = {key_fields(0, false),
                               kLang(0),
                               key_fields(0, true),
                               {37, sizeof(VADVLMProperties::comments), Kind::text}};
constexpr Field kVlmStmts[] = {key_fields(0, false),
                               kLang(0),
                               key_fields(0, true),
                               {37, sizeof(VADVLMProperties::comments), Kind::text},
                               {offsetof(VADRqVLMStmts, count), 0, Kind::count, VAD_MAX_VLM_STMTS}};
constexpr Tail kVlmTail{offsetof(VADRqVLMStmts, count), sizeof(VADRqVLMStmts),
                        sizeof(VADVLMStatement)};

constexpr Operation kVlmOps[] = {
    {VAD_RQ_COPY_VLM, "CopyVLM", copy_vlm, {sizeof(VADRqObjCopy), kObjCopy}},
    {VAD_RQ_COPY_VLMDB, "CopyVLMDB", copy_vlmdb, {sizeof(VADRqDbCopy), kDbCopy}},
    {VAD_RQ_CREATE_VLMDB, "CreateVLMDB", create_vlmdb, {sizeof(VADDbKey), kDb}},
    {VAD_RQ_CREATE_VLM_PROPS,
     "CreateVLMProperties",
     create_vlm_props,
     {sizeof(VADRqVLMProps), kVlmProps}},
    {VAD_RQ_DELETE_VLM, "DeleteVLM", delete_vlm, {sizeof(VADObjKey), kObj}},
    {VAD_RQ_DELETE_VLMDB, "DeleteVLMDB", delete_vlmdb, {sizeof(VADDbKey), kDb}},
    {VAD_RQ_DELETE_VLM_STMTS, "DeleteVLMStatements", delete_vlm_stmts, {sizeof(VADObjKey), kObj}},
    {VAD_RQ_QUERY_VLMDB_PROPS,
     "QueryVLMDBProperties",
     query_vlmdb_props,
     {sizeof(VADRqDbAccess), kDb}},
    {VAD_RQ_QUERY_VLM_INFO, "QueryVLMInfo", query_vlm_info, {sizeof(VADRqDbStart), kDbInt}},
    {VAD_RQ_QUERY_VLM_PROPS, "QueryVLMProperties", query_vlm_props, {sizeof(VADRqObjAccess), kObj}},
    {VAD_RQ_QUERY_VLM_STMTS, "QueryVLMStatements", query_vlm_stmts, {sizeof(VADObjKey), kObj}},
    {VAD_RQ_SET_VLM_PROPS, "SetVLMProperties", set_vlm_props, {sizeof(VADRqVLMProps), kVlmProps}},
    {VAD_RQ_SET_VLM_STMTS,
     "SetVLMStatements",
     set_vlm_stmts,
     {sizeof(VADRqVLMStmts), kVlmStmts, &kVlmTail}},
};

}  // namespace

std::span<const Operation> vlm_operations() { return kVlmOps; }

}  // namespace appstor
