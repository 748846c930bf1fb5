// Node-manager logs: the audit, statistics and application logs of the
// process, time-stamped lines for any wrap log, and the node message-log
// hand-over used by rur_msg_file.

#include "nmlog.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "nmlog_stamp.h"
#include "sysk.h"

namespace nmlog {

const Country& country() {
  static const Country c = [] {
    Country r;
    char buf[20] = {};
    uint32_t len = 2;
    if (cs_getcountryinfo(CS_COUNTRY_DATESEP, buf, &len) == CS_RC_OK && buf[0] != '\0')
      r.date_sep = buf[0];
    std::memset(buf, 0, sizeof buf);
    len = 2;
    if (cs_getcountryinfo(CS_COUNTRY_TIMESEP, buf, &len) == CS_RC_OK && buf[0] != '\0')
      r.time_sep = buf[0];
    std::memset(buf, 0, sizeof buf);
    len = sizeof buf;
    if (cs_getcountryinfo(CS_COUNTRY_DATEORDER, buf, &len) == CS_RC_OK) {
      if (std::strcmp(buf, CSDATE_FORMAT_2) == 0) r.order = DateOrder::day_first;
      if (std::strcmp(buf, CSDATE_FORMAT_3) == 0) r.order = DateOrder::year_first;
    }
    return r;
  }();
  return c;
}

std::string stamp(std::time_t t, const Country& c) {
  if (t == 0 || t == -1) t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  const int year = tm.tm_year + 1900, month = tm.tm_mon + 1, day = tm.tm_mday;
  int a = month, b = day, y = year;
  if (c.order == DateOrder::day_first) std::swap(a, b);
  char out[64];
  if (c.order == DateOrder::year_first)
    std::snprintf(out, sizeof out, "%04d%c%02d%c%02d %02d%c%02d%c%02d ", y, c.date_sep, month,
                  c.date_sep, day, tm.tm_hour, c.time_sep, tm.tm_min, c.time_sep, tm.tm_sec);
  else
    std::snprintf(out, sizeof out, "%02d%c%02d%c%04d %02d%c%02d%c%02d ", a, c.date_sep, b,
                  c.date_sep, y, tm.tm_hour, c.time_sep, tm.tm_min, c.time_sep, tm.tm_sec);
  return std::string(out, NMLOG_STAMP_LEN);
}

}  // namespace nmlog

namespace {

enum Named { kAudit, kStats, kAppl, kNamedCount };

struct NamedLog {
  int32_t handle = -1;
  int32_t opens = 0;
};

class NamedLogs {
 public:
  int32_t open(Named which, int32_t type, uint32_t size, const char* path) {
    int32_t h = -1;
    const int32_t rc = OpnWrapSess(&h, type, size, path);
    std::lock_guard lock(mu_);
    NamedLog& log = logs_[which];
    if (rc == WRAP_RC_OK) {
      log.handle = h;
      ++log.opens;
    } else {
      log.handle = -1;
      log.opens = 0;
    }
    return rc;
  }

  int32_t handle(Named which) {
    std::lock_guard lock(mu_);
    return logs_[which].handle;
  }

  // Every open raised the wrap log's use count, so every close lowers it:
  // the log stays open until the last close, which frees its entry.
  int32_t close(Named which) {
    int32_t h = -1;
    {
      std::lock_guard lock(mu_);
      NamedLog& log = logs_[which];
      if (log.handle == -1 || log.opens <= 0) return WRAP_RC_BAD_HANDLE;
      h = log.handle;
      if (--log.opens == 0) log.handle = -1;
    }
    ClsWrapSess(h);
    return WRAP_RC_OK;
  }

 private:
  std::mutex mu_;
  NamedLog logs_[kNamedCount];
};

NamedLogs& named() {
  static NamedLogs logs;
  return logs;
}

int32_t get_handle(Named which, int32_t* out) {
  if (out == nullptr) return WRAP_RC_NULL_PARM;
  *out = named().handle(which);
  return *out == -1 ? WRAP_RC_BAD_HANDLE : WRAP_RC_OK;
}

std::string_view text_of(const char* text) { return text != nullptr ? text : WRAP_NULL_TEXT; }

// A CR or LF among the last four characters ends the text.
std::string_view cut_line_end(std::string_view s) {
  const size_t from = s.size() > 4 ? s.size() - 4 : 0;
  const size_t at = s.find_first_of("\r\n", from);
  return at == std::string_view::npos ? s : s.substr(0, at);
}

int32_t put_stamped(int32_t handle, std::string_view middle, std::string_view text) {
  std::string line;
  line.reserve(NMLOG_STAMP_LEN + middle.size() + text.size());
  line.append(nmlog::stamp(0, nmlog::country())).append(middle).append(text);
  return PutWrapSess(handle, line.c_str());
}

#ifndef NMLOG_NODAP_COPY
std::atomic<int16_t*> g_msg_log_handle{nullptr};
#endif

}  // namespace

extern "C" {

int32_t OpnNodeMgrAudLog(uint32_t size, const char* path) {
  return named().open(kAudit, WRAP_TYPE_SHORT, size, path);
}
int32_t OpnNodeMgrStatsLog(uint32_t size, const char* path) {
  return named().open(kStats, WRAP_TYPE_SHORT, size, path);
}
int32_t OpnNodeMgrApplLog(uint32_t size, const char* path) {
  return named().open(kAppl, WRAP_TYPE_LONG, size, path);
}

int32_t NodeMgrAudLogHndl(int32_t* handle) { return get_handle(kAudit, handle); }
int32_t NodeMgrStatsLogHndl(int32_t* handle) { return get_handle(kStats, handle); }
int32_t NodeMgrApplLogHndl(int32_t* handle) { return get_handle(kAppl, handle); }

int32_t ClsNodeMgrAudLog(void) { return named().close(kAudit); }
int32_t ClsNodeMgrStatsLog(void) { return named().close(kStats); }
int32_t ClsNodeMgrApplLog(void) { return named().close(kAppl); }

int32_t PutNodeMgrAudLog(const char* oper, const char* text) {
  const int32_t h = named().handle(kAudit);
  if (h == -1) return WRAP_RC_BAD_HANDLE;
  try {
    char name[NMLOG_OPER_LEN + 2];
    std::memset(name, ' ', sizeof name);
    name[sizeof name - 1] = '\0';
    if (oper != nullptr) std::memcpy(name, oper, strnlen(oper, NMLOG_OPER_LEN));
    std::string_view body = text_of(text);
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == '_'))
      body.remove_suffix(1);
    return put_stamped(h, std::string_view(name, NMLOG_OPER_LEN + 1), body);
  } catch (const std::bad_alloc&) {
    return NMLOG_RC_NO_MEMORY;
  }
}

int32_t PutNodeMgrStatsLog(const char* text) {
  const int32_t h = named().handle(kStats);
  if (h == -1) return WRAP_RC_BAD_HANDLE;
  try {
    std::string_view body = text_of(text);
    body = cut_line_end(body.substr(0, std::min<size_t>(body.size(), NMLOG_STATS_MAX)));
    return put_stamped(h, {}, body);
  } catch (const std::bad_alloc&) {
    return NMLOG_RC_NO_MEMORY;
  }
}

int32_t PutNodeMgrApplLog(const char* text) {
  const int32_t h = named().handle(kAppl);
  if (h == -1) return WRAP_RC_BAD_HANDLE;
  try {
    return put_stamped(h, {}, cut_line_end(text_of(text)));
  } catch (const std::bad_alloc&) {
    return WRAP_RC_NO_MEMORY;
  }
}

int32_t OpnNodeMgrLog(int32_t* handle, int32_t type, uint32_t size, const char* path) {
  return OpnWrapSess(handle, type, size, path);
}

int32_t ClsNodeMgrLog(int32_t handle) {
  if (handle == -1) return WRAP_RC_BAD_HANDLE;
  return ClsWrapSess(handle);
}

int32_t PutNodeMgrLog(int32_t handle, const char* text) {
  if (handle == -1) return WRAP_RC_BAD_HANDLE;
  try {
    return put_stamped(handle, {}, text_of(text));
  } catch (const std::bad_alloc&) {
    return NMLOG_RC_NO_MEMORY;
  }
}

#ifdef NMLOG_NODAP_COPY
// NODAP's copy of the named logs also exports their time stamp.
void LogDateTime(std::time_t t, char* out) {
  if (out == nullptr) return;
  const std::string s = nmlog::stamp(t, nmlog::country());
  std::memcpy(out, s.data(), NMLOG_STAMP_LEN);
  out[NMLOG_STAMP_LEN] = 0;
}
#else
int32_t rur_init(int16_t* msg_log_handle) {
  g_msg_log_handle.store(msg_log_handle, std::memory_order_release);
  return 0;
}

int32_t rur_msg_file(const char* text, int32_t length) {
  const int16_t* where = g_msg_log_handle.load(std::memory_order_acquire);
  if (where == nullptr) return 0;
  int16_t h;
  std::memcpy(&h, where, sizeof h);
  if (h == -1) return 0;
  if (text == nullptr) return PutNodeMgrLog(h, nullptr);
  const size_t n =
      strnlen(text, static_cast<size_t>(std::clamp<int32_t>(length, 0, NMLOG_MSGFILE_MAX)));
  std::string_view s(text, n);
  const auto line_end = [](char c) { return c == '\r' || c == '\n'; };
  if (s.size() >= 2 && line_end(s[s.size() - 2]))
    s.remove_suffix(2);
  else if (!s.empty() && line_end(s.back()))
    s.remove_suffix(1);
  try {
    return PutNodeMgrLog(h, std::string(s).c_str());
  } catch (const std::bad_alloc&) {
    return NMLOG_RC_NO_MEMORY;
  }
}

#endif

}  // extern "C"
