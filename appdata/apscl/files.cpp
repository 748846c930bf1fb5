// Control and setup files written in statement batches, and REXX sources
// moved line by line between the server and local files under "TEMP/".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "apscl_int.h"
#include "vsbase/oscall.h"

namespace apscl {
namespace {

constexpr Check kSetCtlC[] = {{0, Ck::appl, 492}, {1, Ck::file8, 493}, {2, Ck::given, 494}};
constexpr Op kSetCtl{"VADSetCTL", VAD_RQ_SET_CTL, 0, kSetCtlC, {}};
constexpr Check kSetSuC[] = {{0, Ck::file8, 492}, {1, Ck::given, 493}};
constexpr Op kSetSu{"VADSetSU", VAD_RQ_SET_SU, 0, kSetSuC, {}};
constexpr Check kQueryTrxC[] = {{0, Ck::file8, 492}, {1, Ck::given, 493}};
constexpr Op kQueryTrx{"VADQueryTRX", VAD_RQ_QUERY_TRX, 0, kQueryTrxC, {}};
constexpr Check kSetTrxC[] = {{0, Ck::file8, 492}, {1, Ck::path, 493}};
constexpr Op kSetTrx{"VADSetTRX", VAD_RQ_SET_TRX, 0, kSetTrxC, {}};

constexpr char kTempDir[] = "TEMP";
constexpr std::size_t kLineBuffer = 1024;   // a longer line travels as several entries
constexpr std::size_t kLineEntryRoom = 27;  // what a batch keeps free besides a line's text

// ---- Statement batches -----------------------------------------------------------

// The header of one batch and where its entries go.
struct Batch {
  int16_t code;
  std::size_t head;   // bytes before the entries
  std::size_t first;  // offset of the first field
  std::size_t limit;  // entry bytes of one batch
};
constexpr Batch kCtlBatch{VAD_RQ_SET_CTL, sizeof(VADRqCTLSet), offsetof(VADRqCTLSet, first),
                          VAD_CTL_BATCH};
constexpr Batch kSuBatch{VAD_RQ_SET_SU, sizeof(VADRqFileSet), offsetof(VADRqFileSet, first),
                         VAD_SU_BATCH};

std::size_t value_length(const VADCTLStmtNode* n) {
  return n->value != nullptr ? std::strlen(n->value) : 0;
}
std::size_t entry_size(const VADCTLStmtNode* n) { return VAD_CTL_STMT_SIZE(value_length(n)); }

std::size_t put_entry(uint8_t* at, const VADCTLStmtNode* n) {
  const std::size_t len = value_length(n);
  put_text(at, offsetof(VADCTLStatement, name), sizeof n->name, n->name);
  put_i32(at, offsetof(VADCTLStatement, n), static_cast<int32_t>(len));
  if (len > 0) std::memcpy(at + sizeof(VADCTLStatement), n->value, len);
  return VAD_CTL_STMT_SIZE(len);
}

// Sends the list in batches; `head` writes the names of the header.
template <typename Head>
int16_t send_statements(Session& s, const Batch& b, const VADCTLStmtNode* list, Head head) {
  for (const VADCTLStmtNode* n = list; n != nullptr; n = n->next)
    if (entry_size(n) > b.limit) return VAD_RC_TOO_MUCH;  // fits no batch: nothing is sent
  int32_t first = 0;
  for (const VADCTLStmtNode* n = list; n != nullptr;) {
    uint8_t* area = begin(s);
    head(area);
    std::size_t bytes = 0;
    int32_t count = 0;
    for (; n != nullptr && bytes + entry_size(n) <= b.limit; n = n->next, ++count)
      bytes += put_entry(area + b.head + bytes, n);
    put_i32(area, b.first, first);
    put_i32(area, b.first + 4, count);
    if (const int16_t rc = send(s, b.code, b.head + bytes); rc != 0) return rc;
    first += count;
  }
  return 0;
}

int16_t set_ctl(Session& s, const Arg* a) {
  return send_statements(s, kCtlBatch, static_cast<const VADCTLStmtNode*>(a[2].p),
                         [a](uint8_t* area) {
                           put_text(area, offsetof(VADRqCTLSet, appl), VAD_APPL_LEN, a[0].s);
                           put_text(area, offsetof(VADRqCTLSet, name), VAD_FILE_LEN, a[1].s);
                         });
}

int16_t set_su(Session& s, const Arg* a) {
  return send_statements(s, kSuBatch, static_cast<const VADCTLStmtNode*>(a[1].p),
                         [a](uint8_t* area) { put_text(area, 0, VAD_FILE_LEN, a[0].s); });
}

// ---- REXX sources --------------------------------------------------------------------

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opens a local file without following a link at its end.
File open_local(const std::string& path, int flags, const char* mode) {
  const int fd = vsbase::os::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, mode);
  if (f == nullptr) vsbase::os::close(fd);
  return File(f);
}

// Writes the lines of one reply: 0, 445 for a reply that breaks its
// bounds, 257 or 458 for a write failure.
int16_t write_lines(const Session& s, FILE* out, int32_t& count) {
  const uint8_t* r = s.area();
  const std::size_t end = s.reply_length;
  if (end < sizeof(VADRpLines)) return kBadReply;
  count = i32_at(r, offsetof(VADRpLines, count));
  if (count < 0) return kBadReply;
  std::size_t at = sizeof(VADRpLines);
  for (int32_t i = 0; i < count; ++i) {
    if (at + 4 > end) return kBadReply;
    const int32_t n = i32_at(r, at);
    if (n < 0 || at + 4 + static_cast<std::size_t>(n) + 1 > end) return kBadReply;
    if (std::fwrite(r + at + 4, 1, static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n))
      return errno == ENOSPC ? VAD_RC_DISK_FULL : VAD_RC_OUTPUT_WRITE;
    at += 4 + static_cast<std::size_t>(n) + 1;
  }
  return 0;
}

int16_t download_lines(Session& s, const char* name, FILE* out) {
  for (int32_t lines = 0;;) {
    uint8_t* area = begin(s);
    put_text(area, 0, VAD_FILE_LEN, name);
    put_i32(area, offsetof(VADRqFileValue, value), lines);
    if (const int16_t rc = send(s, VAD_RQ_QUERY_TRX, sizeof(VADRqFileValue)); rc != 0) return rc;
    int32_t count = 0;
    if (const int16_t rc = write_lines(s, out, count); rc != 0) return rc;
    if (i32_at(s.area(), offsetof(VADRpLines, more)) == 0) break;
    if (count == 0) return kBadReply;  // more to come, yet nothing came
    lines += count;
  }
  if (std::fflush(out) != 0) return errno == ENOSPC ? VAD_RC_DISK_FULL : VAD_RC_OUTPUT_WRITE;
  return 0;
}

int16_t query_trx(Session& s, const Arg* a) {
  const std::string path = std::string(kTempDir) + "/" + a[0].s + ".trx";
  vsbase::os::mkdir(kTempDir, 0755);
  File out = open_local(path, O_WRONLY | O_CREAT | O_TRUNC, "w");
  if (!out) return errno == EACCES ? VAD_RC_OUTPUT_OPEN : int16_t{492};
  const int16_t rc = download_lines(s, a[0].s, out.get());
  if (rc == 0) {
    char* caller = const_cast<char*>(static_cast<const char*>(a[1].p));
    std::memcpy(caller, path.c_str(), path.size() + 1);
  }
  return rc;
}

// Whether the file lies in the work directory "TEMP" of the current one.
bool in_temp_dir(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code e1, e2;
  const fs::path dir = fs::canonical(fs::absolute(fs::path(path), e1).parent_path(), e1);
  const fs::path temp = fs::canonical(kTempDir, e2);
  return !e1 && !e2 && dir == temp;
}

int16_t upload_lines(Session& s, const char* name, FILE* in) {
  char line[kLineBuffer];
  bool have = std::fgets(line, sizeof line, in) != nullptr;
  for (int32_t first = 0; have;) {
    uint8_t* area = begin(s);
    put_text(area, 0, VAD_FILE_LEN, name);
    std::size_t bytes = 0;
    int32_t count = 0;
    for (; have && bytes + std::strlen(line) + kLineEntryRoom < kArea; ++count) {
      const std::size_t n = std::strlen(line);
      uint8_t* at = area + sizeof(VADRqFileSet) + bytes;
      put_i32(at, 0, static_cast<int32_t>(n));
      std::memcpy(at + 4, line, n + 1);
      bytes += 4 + n + 1;
      have = std::fgets(line, sizeof line, in) != nullptr;
    }
    put_i32(area, offsetof(VADRqFileSet, first), first);
    put_i32(area, offsetof(VADRqFileSet, count), count);
    // The data length keeps the five spare bytes the request has always had.
    if (const int16_t rc = send(s, VAD_RQ_SET_TRX, sizeof(VADRqFileSet) + 5 + bytes); rc != 0)
      return rc;
    first += count;
  }
  return 0;
}

int16_t set_trx(Session& s, const Arg* a) {
  File in = open_local(a[1].s, O_RDONLY, "r");
  if (!in) return VAD_RC_INPUT_OPEN;
  const int16_t rc = upload_lines(s, a[0].s, in.get());
  in.reset();
  if (rc == 0 && in_temp_dir(a[1].s)) vsbase::os::unlink(a[1].s);
  return rc;
}

}  // namespace
}  // namespace apscl

using namespace apscl;

extern "C" {

int16_t VADSetCTL(int32_t h, const char* appl, const char* name, const VADCTLStmtNode* list) {
  return run_with(kSetCtl, h, {appl, name, list}, set_ctl);
}

int16_t VADSetSU(int32_t h, const char* name, const VADCTLStmtNode* list) {
  return run_with(kSetSu, h, {name, list}, set_su);
}

int16_t VADQueryTRX(int32_t h, const char* name, char* path) {
  if (path != nullptr) path[0] = '\0';
  return run_with(kQueryTrx, h, {name, static_cast<const void*>(path)}, query_trx);
}

int16_t VADSetTRX(int32_t h, const char* name, const char* path) {
  return run_with(kSetTrx, h, {name, path}, set_trx);
}

}  // extern "C"
