// State-table programs (APPL + ".st" in the data directory): copied,
// deleted, described, and converted into the REXX program APPL + ".trx" of
// the installation directory.
#include "dbfiles.h"
#include "dbifc.h"
#include "files.h"
#include "segdb.h"
#include "server.h"
#include "stconv.h"
#include "sttab.h"

namespace appstor {

namespace {

constexpr std::size_t kStepBytes = ST_MAX_STEPS * ST_STEP_SIZE;
constexpr int kRecordMax = 5100;
constexpr const char* kActionDbs[] = {"USERACT.TBE", "SYSACT.TBE"};

KeptFile st_file(const char (&appl)[VAD_VPE_LEN]) {
  const std::string file = text_of(appl) + ST_FILE_SUFFIX;
  return {kept_path(Server::get().config()->data_dir, file), file, {}, false};
}

Reply copy_vpe(const Call& c) {
  const auto rq = c.take<VADRqVPECopy>();
  return {copy_kept(c, st_file(rq.name), st_file(rq.target), rq.options)};
}

Reply delete_vpe(const Call& c) { return {delete_kept(c, st_file(c.take<VADRqVPE>().name))}; }

Reply query_vpe_props(const Call& c) {
  const auto rq = c.take<VADRqVPEValue>();
  return describe_kept(c, st_file(rq.name), rq.value,
                       [&](int64_t, const VADDateTime& changed) { return time_reply(c, changed); });
}

// The table's records "0", "1", ... up to the first missing key: 0, 447
// without the database, 456 beyond 1,000 steps, or the database's code.
int32_t read_table(const Call& c, const std::string& db, std::string& steps) {
  std::vector<char> record(kRecordMax);
  for (int index = 0;; ++index) {
    const std::string key = std::to_string(index);
    c.tr.event("Attempting to read record with key ", index);
    int16_t length = 0;
    const int16_t rc =
        GetRecDA(Server::get().session(), db.c_str(), "==", key.c_str(),
                 static_cast<int>(key.size()), 0, kRecordMax, &length, record.data());
    if (rc == DBIFC_RC_NOT_FOUND) break;
    if (rc == DBIFC_RC_NO_FILE) return VAD_RC_NO_DB;
    if (rc != 0) {
      c.tr.event("Database Error Reading Record, rc", rc);
      return rc;
    }
    steps.append(record.data(), static_cast<std::size_t>(std::max<int16_t>(length, 0)));
    if (steps.size() > kStepBytes) return VAD_RC_TOO_MUCH;
  }
  c.tr.event("Size of state table", static_cast<int32_t>(steps.size()));
  return 0;
}

int16_t read_action(const Call& c, std::string_view key, ActionInfo& out) {
  ACTREC r;
  const std::string k(key);
  int16_t rc = DBIFC_RC_NOT_FOUND;
  for (const char* db : kActionDbs) {
    int16_t length = 0;
    rc = GetRecDA(Server::get().session(), db, "==", k.data(), ACT_KEY_LEN, 0, ACT_RECORD_SIZE,
                  &length, &r);
    if (rc == DBIFC_RC_NO_FILE) rc = DBIFC_RC_NOT_FOUND;
    if (rc != DBIFC_RC_NOT_FOUND) {
      if (rc != 0) c.tr.detail("Error reading %s, GetRecDA rc=%d", db, rc);
      break;
    }
  }
  if (rc != 0) return rc;
  out.name.assign(r.name, ::strnlen(r.name, ACT_NAME_LEN));
  for (std::size_t i = 0; i < ACT_EDGES; ++i)
    out.labels[i].assign(r.label[i], ::strnlen(r.label[i], sizeof r.label[i]));
  return 0;
}

Reply convert_vpe2trx(const Call& c) {
  c.tr.detail("ConvertVPE2TRX");
  const auto rq = c.take<VADRqVPEValue>();
  const std::string appl = text_of(rq.name);
  const KeptFile table = st_file(rq.name);
  auto& locks = Server::get().locks();
  if (const int32_t rc = locks.check(table.entry, {}, VAD_ACCESS_SHARED, c.owner, c.tr); rc != 0)
    return {rc};
  std::string steps;
  if (const int32_t rc = read_table(c, table.entry, steps); rc != 0) return {rc};
  const KeptFile out{kept_path("", appl + ".trx"), appl + ".trx", {}, false};
  int64_t size = 0;
  VADDateTime changed{};
  if (rq.value == 0 && file_stats(out.path, &size, &changed) && size > 0) return {VAD_RC_DB_EXISTS};
  if (const int32_t rc = need_target_lock(c, out.entry, {}); rc != 0) return {rc};
  std::string program;
  const auto lookup = [&c](std::string_view key, ActionInfo& a) { return read_action(c, key, a); };
  if (const int32_t rc =
          convert_steps(steps, appl, conversion_stamp(std::time(nullptr)), lookup, program);
      rc != 0)
    return {rc};
  const int32_t rc = replace_file(out.path, program, c.tr);
  if (rc == VAD_RC_OUTPUT_OPEN) {
    c.tr.detail("Unable to open output file %s", out.path.c_str());
    return {VAD_RC_OUTPUT_WRITE};
  }
  return {rc == 0 ? 0 : VAD_RC_MALFORMED};
}

constexpr Field kVpeCopy[] = {
    {0, VAD_VPE_LEN, Kind::name}, {6, VAD_VPE_LEN, Kind::name}, {12, 0, Kind::index, 1}};
constexpr Field kVpe[] = {{0, VAD_VPE_LEN, Kind::name}};
constexpr Field kVpeReplace[] = {{0, VAD_VPE_LEN, Kind::name}, {6, 0, Kind::index, 1}};

constexpr Operation kStateTableOps[] = {
    {VAD_RQ_COPY_VPE, "CopyVPE", copy_vpe, {sizeof(VADRqVPECopy), kVpeCopy}},
    {VAD_RQ_DELETE_VPE, "DeleteVPE", delete_vpe, {sizeof(VADRqVPE), kVpe}},
    {VAD_RQ_QUERY_VPE_PROPS, "QueryVPEProperties", query_vpe_props, {sizeof(VADRqVPEValue), kVpe}},
    {VAD_RQ_CONVERT_VPE2TRX,
     "ConvertVPE2TRX",
     convert_vpe2trx,
     {sizeof(VADRqVPEValue), kVpeReplace}},
};

}  // namespace

std::span<const Operation> state_table_operations() { return kStateTableOps; }

}  // namespace appstor
