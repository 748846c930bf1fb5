// The frame's trace, reply, validator and code mapping.
#include "frame.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "cstrace.h"
#include "dbifc.h"
#include "strutil.h"

namespace appstor {

namespace {

// SrvTrace line types and kinds.
constexpr int32_t kFlow = 1;
constexpr int32_t kEnter = 0;
constexpr int32_t kExitValue = 3;
constexpr int32_t kEvent = 3;
constexpr int32_t kDetail = 9;

int32_t i32_at(const uint8_t* data, std::size_t offset) {
  int32_t v;
  std::memcpy(&v, data + offset, sizeof v);
  return v;
}

// 0, or the code for a text field that breaks its kind.
int32_t check_text(const Field& f, const uint8_t* data) {
  const char* t = reinterpret_cast<const char*>(data + f.offset);
  const std::size_t n = ::strnlen(t, f.width);
  if (n == f.width) return VAD_RC_MALFORMED;
  switch (f.kind) {
    case Kind::text:
      return 0;
    case Kind::name:
      return n > 0 && file_safe(t, n) ? 0 : VAD_RC_MALFORMED;
    case Kind::short_name:
      return valsfnam(t) == 0 && file_safe(t, n) ? 0 : VAD_RC_MALFORMED;
    default:  // member
      for (std::size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(t[i]) < 0x20 || t[i] == 0x7F) return VAD_RC_MALFORMED;
      return n > 0 ? 0 : VAD_RC_MALFORMED;
  }
}

int32_t check_field(const Field& f, const uint8_t* data) {
  if (f.kind != Kind::count && f.kind != Kind::index) return check_text(f, data);
  const int32_t v = i32_at(data, f.offset);
  if (v < 0) return VAD_RC_MALFORMED;
  if (v > f.limit) return f.kind == Kind::count ? VAD_RC_TOO_MUCH : VAD_RC_MALFORMED;
  return 0;
}

int32_t check_tail(const Tail& t, const uint8_t* data, std::size_t length) {
  const int32_t count = i32_at(data, t.count_offset);
  if (count < 0) return VAD_RC_MALFORMED;
  const std::size_t need = t.data_offset + static_cast<std::size_t>(count) * t.item_size + t.pad;
  return need <= length ? 0 : VAD_RC_TOO_MUCH;
}

}  // namespace

void Trace::enter(const char* what) const {
  if (on_) SrvTrace(entry_, kFlow, kEnter, what, 0);
}

void Trace::exit(const char* what, int32_t rc) const {
  if (on_) SrvTrace(entry_, kFlow, kExitValue, what, rc);
}

void Trace::event(const char* text, int32_t value) const {
  if (on_) SrvTrace(entry_, kEvent, 0, text, value);
}

void Trace::detail(const char* format, ...) const {
  if (!on_) return;
  char line[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  SrvTrace(entry_, kDetail, 0, line, 0);
}

void answer(const Call& c, int32_t rc, std::size_t length, bool data) {
  if (length > c.room()) {
    rc = VAD_RC_TOO_MUCH;
    data = false;
  }
  if (rc != 0 && !data) length = sizeof(int32_t);
  if (length > c.room()) length = 0;
  std::memset(c.rec, 0, GS_HDR_SIZE);
  if (length >= sizeof(int32_t)) put_at(c, 0, rc);
  c.rec->usMaxReply = static_cast<uint16_t>(length);
}

bool file_safe(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u < 0x20 || u == 0x7F || text[i] == '/' || text[i] == '\\' || text[i] == ':') return false;
    if (text[i] == '.' && i + 1 < length && text[i + 1] == '.') return false;
  }
  return true;
}

int32_t validate(const Form& form, const uint8_t* data, std::size_t length) {
  if (length < form.length) return VAD_RC_MALFORMED;
  for (const Field& f : form.fields)
    if (int32_t rc = check_field(f, data); rc != 0) return rc;
  if (form.tail != nullptr)
    if (int32_t rc = check_tail(*form.tail, data, length); rc != 0) return rc;
  return form.rule != nullptr ? form.rule(data) : 0;
}

int32_t db_code(const Trace& tr, int16_t rc, int step, int32_t missing, int32_t no_db) {
  switch (rc) {
    case DBIFC_RC_OK:
      return 0;
    case DBIFC_RC_NOT_FOUND:
      return missing;
    case DBIFC_RC_NO_FILE:
      return no_db;
    case DBIFC_RC_NOT_AVAILABLE:
      return VAD_RC_DB_UNAVAILABLE;
    case DBIFC_RC_FILE_EXISTS:
      return VAD_RC_DB_EXISTS;
    case DBIFC_RC_EXISTS:
      return VAD_RC_EXISTS;
    case DBIFC_RC_DISK_FULL:
      return VAD_RC_DISK_FULL;
    default:
      break;
  }
  if (step == 0) {
    tr.event("Database Error", rc);
  } else {
    char text[32];
    std::snprintf(text, sizeof text, "Database Error @%d", step);
    tr.event(text, rc);
  }
  return rc;
}

namespace {
thread_local int16_t t_commit_failed = 0;
}  // namespace

void begin_writes() {
  t_commit_failed = 0;
  dbifc_batch_begin();
}

void commit_writes() {
  const int16_t rc = dbifc_batch_end();
  if (rc == DBIFC_RC_INVALID) return;  // no request's batch
  if (rc != 0 && t_commit_failed == 0) t_commit_failed = rc;
  dbifc_batch_begin();
}

int16_t end_writes() {
  const int16_t rc = dbifc_batch_end();
  const int16_t first = t_commit_failed != 0 ? t_commit_failed : rc == DBIFC_RC_INVALID ? 0 : rc;
  t_commit_failed = 0;
  return first;
}

VADDateTime local_time_of(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  VADDateTime d;
  d.hour = static_cast<int16_t>(tm.tm_hour);
  d.minute = static_cast<int16_t>(tm.tm_min);
  d.second = static_cast<int16_t>(tm.tm_sec);
  d.day = static_cast<int16_t>(tm.tm_mday);
  d.month = static_cast<int16_t>(tm.tm_mon + 1);
  d.year = static_cast<int16_t>(tm.tm_year + 1900);
  return d;
}

VADDateTime now_local() { return local_time_of(static_cast<int64_t>(std::time(nullptr))); }

}  // namespace appstor
