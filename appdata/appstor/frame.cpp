// The frame's trace, reply and code mapping.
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
