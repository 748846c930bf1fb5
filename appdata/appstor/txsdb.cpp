// Text segment databases: application + "_" + language + ".txs", kept as
// voice segments are (a type-84 header and records of 4,096 bytes) with a
// part 2 of 116 bytes: the text's length, record count and abstract.
#include <vector>

#include "dbifc.h"
#include "langforms.h"
#include "segdb.h"
#include "server.h"

namespace appstor {

namespace {

using namespace forms;

constexpr int32_t kTxsSegType = 2;
constexpr std::size_t kTxsVendor = 60;
constexpr std::size_t kTxsAbstract = 64;
constexpr std::size_t kTxsAbstractLen = 52;
// Text bytes a SetTXSData request can carry.
constexpr int32_t kTxsMaxText = VAD_MAX_REPLY - sizeof(VADRqTXSData);

struct TxsNames {
  std::string db;
  std::string name;
};
TxsNames txs_names_of(const VADObjKey& k) {
  return {database_name(k.appl, k.lang, kTxsKind.ext), text_of(k.name)};
}

void set_abstract(SegHeader& h, const VADTXSProperties& p) {
  std::memset(h.two.data() + kTxsAbstract, 0, kTxsAbstractLen);
  std::memcpy(h.two.data() + kTxsAbstract, p.abstrct, ::strnlen(p.abstrct, sizeof p.abstrct));
}

int32_t write_txs_header(const TxsNames& n, const SegHeader& h, int step, const Trace& tr) {
  return db_code(tr, write_header(n.db, n.name, kHdrWriteFull, h, kTxsKind), step);
}

// The old text's records "000", "001", ... until one is missing.
int32_t delete_text(const TxsNames& n, const Trace& tr) {
  for (int32_t rec = 0; rec < VAD_MAX_RECORDS; ++rec) {
    tr.event("Deleting record", rec);
    const int16_t rc = PutRecDA(session(), n.db.c_str(), record_key(n.name, rec).c_str(),
                                kSegKeyLen, DBIFC_PUT_DELETE, 0, nullptr);
    if (rc == DBIFC_RC_NOT_FOUND) return 0;
    if (rc != 0) return db_code(tr, rc, 2);
  }
  return 0;
}

// The text in records of 4,096 bytes from record 0: the records written.
int32_t put_text(const TxsNames& n, const uint8_t* text, int32_t length, int32_t* records,
                 const Trace& tr) {
  *records = 0;
  for (int32_t off = 0; off < length; off += kSegRecSize, ++*records) {
    tr.event("Putting record", *records);
    const int16_t rc =
        PutRecDA(session(), n.db.c_str(), record_key(n.name, *records).c_str(), kSegKeyLen,
                 DBIFC_PUT_REPLACE, std::min(kSegRecSize, length - off), text + off);
    if (rc != 0) return db_code(tr, rc, 3, VAD_RC_NOT_FOUND, VAD_RC_NO_TARGET_DB);
  }
  return 0;
}

// Reads the text's records into the reply, at most as much as it holds.
int32_t read_text(const Call& c, const TxsNames& n, int32_t records, int32_t* bytes) {
  *bytes = 0;
  const int32_t room = static_cast<int32_t>(c.room()) - static_cast<int32_t>(sizeof(VADRpText) + 1);
  std::vector<uint8_t> buf(kSegRecSize);
  for (int32_t rec = 0; rec < records && rec < VAD_MAX_RECORDS && *bytes < room; ++rec) {
    c.tr.event("Getting record", rec);
    int16_t len = 0;
    const int16_t rc = GetRecDA(session(), n.db.c_str(), "==", record_key(n.name, rec).c_str(),
                                kSegKeyLen, 0, kSegRecSize, &len, buf.data());
    if (rc != 0) return db_code(c.tr, rc, 2);
    const int32_t take = std::min<int32_t>(len, room - *bytes);
    std::memcpy(c.data() + sizeof(VADRpText) + *bytes, buf.data(), static_cast<std::size_t>(take));
    *bytes += take;
  }
  return 0;
}

Reply copy_txs(const Call& c) { return copy_object(c, kTxsKind); }
Reply copy_txsdb(const Call& c) { return copy_lang_db(c, kTxsKind); }
Reply create_txsdb(const Call& c) { return create_lang_db(c, kTxsKind); }
Reply delete_txs(const Call& c) { return delete_object(c, kTxsKind); }
Reply delete_txsdb(const Call& c) { return delete_lang_db(c, kTxsKind); }
Reply query_txsdb_props(const Call& c) { return query_lang_db_props(c, kTxsKind); }
Reply query_txs_info(const Call& c) { return query_lang_info(c, kTxsKind); }

Reply create_txs_props(const Call& c) {
  const auto rq = c.take<VADRqTXSProps>();
  const TxsNames n = txs_names_of(rq.obj);
  SegHeader h;
  if (const int32_t rc = new_object(c, n.db, n.name, kTxsKind, kTxsSegType, h); rc != 0)
    return {rc};
  SegHeader::put(h.two.data(), kH2Length, rq.props.length);
  SegHeader::put(h.two.data(), kH2RecSize, kSegRecSize);
  SegHeader::put(h.two.data(), kTxsVendor, 1);
  set_abstract(h, rq.props);
  return {write_txs_header(n, h, 2, c.tr)};
}

Reply query_txs_data(const Call& c) {
  const TxsNames n = txs_names_of(c.take<VADObjKey>());
  SegHeader h;
  if (const int16_t rc = read_header(n.db, n.name, h, kTxsKind); rc != 0)
    return {db_code(c.tr, rc, 1)};
  if (!fits(c, sizeof(VADRpText) + 1)) return {VAD_RC_TOO_MUCH};
  int32_t bytes = 0;
  if (const int32_t rc = read_text(c, n, h.records(), &bytes); rc != 0) return {rc};
  put_at(c, offsetof(VADRpText, n), bytes);
  c.data()[sizeof(VADRpText) + static_cast<std::size_t>(bytes)] = 0;
  return {0, sizeof(VADRpText) + 1 + static_cast<std::size_t>(bytes)};
}

Reply query_txs_props(const Call& c) {
  const auto rq = c.take<VADRqObjAccess>();
  const TxsNames n = txs_names_of(rq.obj);
  if (const int32_t rc = Server::get().locks().get(n.db, n.name, rq.access, true, c.owner, c.tr);
      rc != 0)
    return {rc};
  SegHeader h;
  Reply r{db_code(c.tr, read_header(n.db, n.name, h, kTxsKind), 1)};
  if (r.rc == 0 && !fits(c, sizeof(VADRpTXS))) r.rc = VAD_RC_TOO_MUCH;
  if (r.rc == 0) {
    VADRpTXS out{};
    std::memcpy(&out.changed, h.one.data() + kH1Modified, sizeof out.changed);
    out.props.length = h.length();
    std::memcpy(out.props.abstrct, h.two.data() + kTxsAbstract, sizeof out.props.abstrct - 1);
    std::memcpy(c.data(), &out, sizeof out);
    r.length = sizeof out;
  }
  return give_back(c, r, VAD_RC_NOT_FOUND, n.db, n.name);
}

Reply set_txs_data(const Call& c) {
  const auto rq = c.take<VADRqTXSData>();
  const TxsNames n = txs_names_of(rq.obj);
  if (const int32_t rc = need_lock(c, n.db, n.name); rc != 0) return {rc};
  SegHeader h;
  if (const int16_t rc = read_header(n.db, n.name, h, kTxsKind); rc != 0)
    return {db_code(c.tr, rc, 1)};
  if (const int32_t rc = delete_text(n, c.tr); rc != 0) return {rc};
  int32_t records = 0;
  if (const int32_t rc = put_text(n, c.data() + sizeof rq, rq.n, &records, c.tr); rc != 0)
    return {rc};
  h.set_modified(now_local());
  SegHeader::put(h.two.data(), kH2Length, rq.n);
  SegHeader::put(h.two.data(), kH2Records, records);
  set_abstract(h, rq.props);
  c.tr.event("Length will be", rq.n);
  if (const int32_t rc = write_txs_header(n, h, 4, c.tr); rc != 0) return {rc};
  c.tr.event("Length set to", rq.n);
  return {0};
}

Reply set_txs_props(const Call& c) {
  const auto rq = c.take<VADRqTXSProps>();
  const TxsNames n = txs_names_of(rq.obj);
  if (const int32_t rc = need_lock(c, n.db, n.name); rc != 0) return {rc};
  SegHeader h;
  if (const int16_t rc = read_header(n.db, n.name, h, kTxsKind); rc != 0)
    return {db_code(c.tr, rc, 1)};
  h.set_modified(now_local());
  set_abstract(h, rq.props);
  return {write_txs_header(n, h, 2, c.tr)};
}

constexpr Field kTxsProps[] = {key_fields(0, false),
                               kLang(0),
                               key_fields(0, true),
                               {29, sizeof(VADTXSProperties::abstrct), Kind::text}};
constexpr Field kTxsData[] = {key_fields(0, false),
                              kLang(0),
                              key_fields(0, true),
                              {29, sizeof(VADTXSProperties::abstrct), Kind::text},
                              {offsetof(VADRqTXSData, n), 0, Kind::count, kTxsMaxText}};
constexpr Tail kTxsTail{offsetof(VADRqTXSData, n), sizeof(VADRqTXSData), 1, 0};

constexpr Operation kTxsOps[] = {
    {VAD_RQ_COPY_TXS, "CopyTXS", copy_txs, {sizeof(VADRqObjCopy), kObjCopy}},
    {VAD_RQ_COPY_TXSDB, "CopyTXSDB", copy_txsdb, {sizeof(VADRqDbCopy), kDbCopy}},
    {VAD_RQ_CREATE_TXSDB, "CreateTXSDB", create_txsdb, {sizeof(VADDbKey), kDb}},
    {VAD_RQ_CREATE_TXS_PROPS,
     "CreateTXSProperties",
     create_txs_props,
     {sizeof(VADRqTXSProps), kTxsProps}},
    {VAD_RQ_DELETE_TXS, "DeleteTXS", delete_txs, {sizeof(VADObjKey), kObj}},
    {VAD_RQ_DELETE_TXSDB, "DeleteTXSDB", delete_txsdb, {sizeof(VADDbKey), kDb}},
    {VAD_RQ_QUERY_TXS_DATA, "QueryTXSData", query_txs_data, {sizeof(VADObjKey), kObj}},
    {VAD_RQ_QUERY_TXSDB_PROPS,
     "QueryTXSDBProperties",
     query_txsdb_props,
     {sizeof(VADRqDbAccess), kDb}},
    {VAD_RQ_QUERY_TXS_INFO, "QueryTXSInfo", query_txs_info, {sizeof(VADRqDbStart), kDbInt}},
    {VAD_RQ_QUERY_TXS_PROPS, "QueryTXSProperties", query_txs_props, {sizeof(VADRqObjAccess), kObj}},
    {VAD_RQ_SET_TXS_DATA, "SetTXSData", set_txs_data, {sizeof(VADRqTXSData), kTxsData, &kTxsTail}},
    {VAD_RQ_SET_TXS_PROPS, "SetTXSProperties", set_txs_props, {sizeof(VADRqTXSProps), kTxsProps}},
};

}  // namespace

std::span<const Operation> text_operations() { return kTxsOps; }

}  // namespace appstor
