// REXX source programs (NAME + ".trx") and tokenised programs (NAME +
// ".tbt") in the installation directory: copied, created, deleted, read
// and written line by line, described, and translated by BINXFRM.
#include "binxfrm.h"
#include "dirscan.h"
#include "files.h"
#include "segdb.h"
#include "server.h"

namespace appstor {

namespace {

constexpr std::size_t kTrxReadMax = 1023;     // characters of a line read
constexpr std::size_t kTrxLineBytes = 16367;  // entries + a line + 22 of one reply
constexpr std::size_t kTrxLineSlack = 22;
constexpr std::size_t kLineHead = sizeof(int32_t);

KeptFile program_file(const char (&name)[VAD_FILE_LEN], const char* ext) {
  const std::string file = text_of(name) + ext;
  return {kept_path("", file), file, {}, false};
}
KeptFile trx_file(const char (&name)[VAD_FILE_LEN]) { return program_file(name, ".trx"); }
KeptFile tbt_file(const char (&name)[VAD_FILE_LEN]) { return program_file(name, ".tbt"); }

Reply copy_trx(const Call& c) {
  const auto rq = c.take<VADRqFileCopy>();
  return {copy_kept(c, trx_file(rq.name), trx_file(rq.target), rq.options)};
}

Reply copy_tbt(const Call& c) {
  const auto rq = c.take<VADRqFileCopy>();
  return {copy_kept(c, tbt_file(rq.name), tbt_file(rq.target), rq.options)};
}

Reply create_trx(const Call& c) { return {create_kept(c, trx_file(c.take<VADRqFile>().name))}; }
Reply delete_trx(const Call& c) { return {delete_kept(c, trx_file(c.take<VADRqFile>().name))}; }
Reply delete_tbt(const Call& c) { return {delete_kept(c, tbt_file(c.take<VADRqFile>().name))}; }

// The program's lines from index `skip` (from 0), as many as the reply
// takes; `more` is the number (from 1) of the first line not sent.
Reply query_trx(const Call& c) {
  const auto rq = c.take<VADRqFileValue>();
  std::string text;
  if (!read_whole(trx_file(rq.name).path, text)) return {VAD_RC_NO_DB};
  std::size_t used = 0;
  int32_t count = 0, more = 0, index = 0;
  for (std::size_t at = 0; at < text.size(); ++index) {
    const std::string_view line = line_at(text, at, kTrxReadMax);
    at += line.size();
    if (index < rq.value) continue;
    const std::size_t size = kLineHead + line.size() + 1;
    if (used + line.size() + kTrxLineSlack > kTrxLineBytes ||
        sizeof(VADRpLines) + used + size > c.room()) {
      more = index + 1;
      break;
    }
    uint8_t* out = c.data() + sizeof(VADRpLines) + used;
    const auto n = static_cast<int32_t>(line.size());
    std::memcpy(out, &n, sizeof n);
    std::memcpy(out + kLineHead, line.data(), line.size());
    out[kLineHead + line.size()] = 0;
    used += size;
    ++count;
  }
  if (!fits(c, sizeof(VADRpLines))) return {VAD_RC_TOO_MUCH};
  put_at(c, offsetof(VADRpLines, more), more);
  put_at(c, offsetof(VADRpLines, count), count);
  return {0, sizeof(VADRpLines) + used};
}

Reply describe_program(const Call& c, const KeptFile& f, int32_t access) {
  return describe_kept(c, f, access, [&](int64_t size, const VADDateTime& changed) {
    return time_size_reply(c, size, changed);
  });
}

Reply query_trx_props(const Call& c) {
  const auto rq = c.take<VADRqFileValue>();
  return describe_program(c, trx_file(rq.name), rq.value);
}

Reply query_tbt_props(const Call& c) {
  const auto rq = c.take<VADRqFileValue>();
  return describe_program(c, tbt_file(rq.name), rq.value);
}

// The texts of `count` line entries at `at`: 0, 456 for entries beyond
// what arrived, 490 for a negative length.
int32_t line_texts(const Call& c, std::size_t at, int32_t count, std::string& text) {
  const std::size_t length = c.length();
  for (int32_t i = 0; i < count; ++i) {
    if (length < at || length - at < kLineHead + 1) return VAD_RC_TOO_MUCH;
    int32_t n = 0;
    std::memcpy(&n, c.data() + at, sizeof n);
    if (n < 0) return VAD_RC_MALFORMED;
    if (length - at - kLineHead - 1 < static_cast<std::size_t>(n)) return VAD_RC_TOO_MUCH;
    text.append(reinterpret_cast<const char*>(c.data()) + at + kLineHead,
                static_cast<std::size_t>(n));
    at += kLineHead + static_cast<std::size_t>(n) + 1;
  }
  return 0;
}

Reply set_trx(const Call& c) {
  const auto rq = c.take<VADRqFileSet>();
  std::string text;
  if (const int32_t rc = line_texts(c, sizeof rq, rq.count, text); rc != 0) return {rc};
  return {write_kept(c, trx_file(rq.name), rq.first != 0, text)};
}

Reply encode_tbt(const Call& c) {
  const auto rq = c.take<VADRqFile>();
  const KeptFile source = trx_file(rq.name), target = tbt_file(rq.name);
  if (const int32_t rc = need_lock(c, source.entry, source.member); rc != 0) return {rc};
  if (const int32_t rc = need_target_lock(c, target.entry, target.member); rc != 0) return {rc};
  switch (translate_file(source.path.c_str(), target.path.c_str(), 0, 0)) {
    case BINXFRM_OK:
      return {0};
    case BINXFRM_SOURCE:
      c.tr.event("Error with input file @1. Errno", errno);
      return {VAD_RC_NO_DB};
    case BINXFRM_TARGET:
      c.tr.event("Error with output file @2. Errno", errno);
      return {VAD_RC_OUTPUT_WRITE};
    default:
      c.tr.event("Error translating file @3. Errno", errno);
      return {VAD_RC_MALFORMED};
  }
}

constexpr Operation kRexxOps[] = {
    {VAD_RQ_COPY_TRX, "CopyTRX", copy_trx, {sizeof(VADRqFileCopy), kFileCopyFields}},
    {VAD_RQ_CREATE_TRX, "CreateTRX", create_trx, {sizeof(VADRqFile), kFileFields}},
    {VAD_RQ_DELETE_TRX, "DeleteTRX", delete_trx, {sizeof(VADRqFile), kFileFields}},
    {VAD_RQ_QUERY_TRX, "QueryTRX", query_trx, {sizeof(VADRqFileValue), kFileValueFields}},
    {VAD_RQ_QUERY_TRX_PROPS,
     "QueryTRXProperties",
     query_trx_props,
     {sizeof(VADRqFileValue), kFileFields}},
    {VAD_RQ_SET_TRX, "SetTRX", set_trx, {sizeof(VADRqFileSet), kFileSetFields}},
    {VAD_RQ_COPY_TBT, "CopyTBT", copy_tbt, {sizeof(VADRqFileCopy), kFileCopyFields}},
    {VAD_RQ_DELETE_TBT, "DeleteTBT", delete_tbt, {sizeof(VADRqFile), kFileFields}},
    {VAD_RQ_ENCODE_TBT, "EncodeTBT", encode_tbt, {sizeof(VADRqFile), kFileFields}},
    {VAD_RQ_QUERY_TBT_PROPS,
     "QueryTBTProperties",
     query_tbt_props,
     {sizeof(VADRqFileValue), kFileFields}},
};

}  // namespace

std::span<const Operation> rexx_operations() { return kRexxOps; }

}  // namespace appstor
