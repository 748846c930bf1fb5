// Suspend, resume and node stop: the time files "SUSPENDN.TIM" and
// "RESUMEN.TIM", the stop, restart, suspend and reboot requests, the
// suspend and resume times and the two time queries. Kind 1 is the running
// node, kind 2 the suspended-node responder, which keeps its resume time
// where the node keeps its suspend time.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "gparm.h"
#include "mgmt.h"
#include "mgmtint.h"
#include "msgcat.h"
#include "nmresp.h"
#include "nodap.h"
#include "vsbase/fd.h"
#include "vsbase/forever.h"
#include "vsbase/oscall.h"

namespace hubr {
namespace mgmt {
namespace {

constexpr int32_t kMsgRestart = 2237;
constexpr int32_t kMsgSuspendAt = 2238;
constexpr int32_t kMsgTimeFile = 2239;
constexpr int32_t kMsgNoSuspend = 2339;
constexpr int32_t kMsgStop = 2105;
constexpr int32_t kMsgReboot = 2098;
constexpr int32_t kMsgSuspend = 2700;
constexpr int32_t kMsgRebootRefused = 2242;
constexpr int32_t kNoPendingYear = 2038;

// The pending time: the restart thread reads it while requests change it.
std::mutex& pending_lock() {
  static vsbase::Forever<std::mutex> m;
  return *m;
}

// Time value of a local time, seconds 0.
int32_t time_value(const int32_t t[5]) {
  std::tm tm{};
  tm.tm_year = t[0] - 1900;
  tm.tm_mon = t[1] - 1;
  tm.tm_mday = t[2];
  tm.tm_hour = t[3];
  tm.tm_min = t[4];
  tm.tm_isdst = -1;
  const time_t v = std::mktime(&tm);
  return v == static_cast<time_t>(-1) ? 0 : static_cast<int32_t>(v);
}

// The five fields of a date-time record; false when it is not given
// (month 0).
bool fields_of(const uint8_t* rec, int32_t out[5]) {
  NM_TIMEDATE td;
  std::memcpy(&td, rec, sizeof td);
  out[0] = td.sYear;
  out[1] = td.sMonth;
  out[2] = td.sDay;
  out[3] = td.sHour;
  out[4] = td.sMinute;
  return td.sMonth != 0;
}

// A time the time file can hold and the calendar knows.
bool valid(const int32_t t[5]) {
  return t[0] >= 1970 && t[0] <= 9999 && t[1] >= 1 && t[1] <= 12 && t[2] >= 1 && t[2] <= 31 &&
         t[3] >= 0 && t[3] <= 23 && t[4] >= 0 && t[4] <= 59;
}

NM_TIMEDATE record_of(const int32_t t[5]) {
  NM_TIMEDATE td{};
  TimeDate_I(t[0], t[1], t[2], t[3], t[4], 0, &td, 2);
  return td;
}

std::string month_name(Node& n, int32_t month) {
  const int32_t number = month >= 1 && month <= 12 ? 2132 + month : 2144;
  return message_text(n, number, nullptr);
}

void remove_file(const char* name) {
  if (vsbase::os::unlink(name) != 0 && errno != ENOENT) return;
}

bool exists(const char* name) { return vsbase::os::access(name, F_OK) == 0; }

}  // namespace

const char* time_file(int kind) {
  return kind == 1 ? kSuspendFile : kind == 2 ? kResumeFile : "INTERNAL.ERR";
}

int32_t parse_time_line(const char* text, size_t size, int32_t out[5]) {
  // Up to 40 characters: blanks end fields, CR or LF the line, which must
  // be exactly 16 characters of five decimal fields.
  size_t end = 0;
  while (end < size && end < 40 && text[end] != '\r' && text[end] != '\n' && text[end] != '\0')
    ++end;
  if (end != 16) return 833;
  static constexpr int kWidth[5] = {4, 2, 2, 2, 2};
  size_t at = 0;
  for (int f = 0; f < 5; ++f) {
    int32_t v = 0;
    for (int i = 0; i < kWidth[f]; ++i, ++at) {
      if (text[at] < '0' || text[at] > '9') return 833;
      v = v * 10 + (text[at] - '0');
    }
    if (f < 4 && text[at++] != ' ') return 833;
    out[f] = v;
  }
  return 0;
}

int32_t get_susp_res_file(int kind, int32_t out[5]) {
  for (int i = 0; i < 5; ++i) out[i] = 0;
  vsbase::UniqueFd fd(vsbase::os::open(time_file(kind), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return 898;
  char line[40];
  const ssize_t got = vsbase::read_full(fd.get(), line, sizeof line - 1);
  if (got <= 0) return 833;
  return parse_time_line(line, static_cast<size_t>(got), out);
}

int32_t put_susp_res_file(Node& n, int kind, const int32_t t[5]) {
  const char* name = time_file(kind);
  char line[32];
  std::snprintf(line, sizeof line, "%04d %02d %02d %02d %02d\r\n", t[0], t[1], t[2], t[3], t[4]);
  // Written whole under a work name and renamed: a reader never sees half
  // a line, and a failed write leaves the old file.
  const std::string work = std::string(name) + ".WRK";
  int err = 0;
  {
    vsbase::os::unlink(work.c_str());
    vsbase::UniqueFd fd(
        vsbase::os::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd || !vsbase::write_full(fd.get(), line, std::strlen(line)) ||
        vsbase::os::fsync(fd.get()) != 0)
      err = errno != 0 ? errno : EIO;
  }
  if (err == 0 && vsbase::os::rename(work.c_str(), name) != 0) err = errno;
  if (err != 0) {
    vsbase::os::unlink(work.c_str());
    const int32_t e = err;
    n.out->message(kMsgTimeFile, MSG_TO_HANDLE, name, &e);
    return 898;
  }
  return 0;
}

void pending_time(const Node& n, int32_t out[5]) {
  std::lock_guard<std::mutex> g(pending_lock());
  std::memcpy(out, n.nb.pending_time, sizeof n.nb.pending_time);
}

void set_pending_time(Node& n, PATH_ENTRY* np, const int32_t* t) {
  std::lock_guard<std::mutex> g(pending_lock());
  if (t == nullptr) {
    const int32_t none[5] = {kNoPendingYear, 0, 0, 0, 0};
    std::memcpy(n.nb.pending_time, none, sizeof none);
    st(np->suspend_time, 0);
  } else {
    std::memcpy(n.nb.pending_time, t, sizeof n.nb.pending_time);
    st(np->suspend_time, time_value(t));
  }
}

std::string resume_text(Node& n, const int32_t t[5], bool seconds) {
  char rest[48];
  if (seconds)
    std::snprintf(rest, sizeof rest, " %02d %04d %02d:%02d:00", t[2], t[0], t[3], t[4]);
  else
    std::snprintf(rest, sizeof rest, " %d %d %02d:%02d", t[2], t[0], t[3], t[4]);
  return month_name(n, t[1]) + rest;
}

int16_t do_node_stop(Node& n, PATH_ENTRY* np, Request& r, int16_t code) {
  const std::string oper = r.oper();
  write_audit(n, code, oper, " ", 0, false);
  if (code == -4328) {
    n.out->message(kMsgSuspend, MSG_TO_HANDLE, oper.c_str());
    if (!exists(kResumeFile)) {
      const int32_t never[5] = {2037, 12, 31, 23, 59};
      // Without the file nothing would answer for the node: it stays up.
      if (const int32_t rc = put_susp_res_file(n, 2, never); rc != 0)
        return static_cast<int16_t>(rc);
    }
  } else if (code == -4322) {
    remove_file(kResumeFile);
    n.out->message(kMsgRestart, MSG_TO_HANDLE, oper.c_str());
  } else {
    remove_file(kResumeFile);
    n.out->message(kMsgStop, MSG_TO_HANDLE, oper.c_str());
    n.stopped.store(true);
  }
  trace(n, np, "Node stop request", code);
  n.begin_stop();
  return 0;
}

bool reboot_allowed() {
  char v[8] = {};
  getgparm(GPARM_GLOBAL_FILE, "nm_allow_reboot", v, 7);
  return strcasecmp(v, "yes") == 0;
}

int16_t do_node_reboot(Node& n, PATH_ENTRY* np, Request& r) {
  const std::string oper = r.oper();
  write_audit(n, -4370, oper, " ", 0, false);
  remove_file(kResumeFile);
  n.out->message(kMsgReboot, MSG_TO_HANDLE, oper.c_str());
  // The machine restarts only where the installation allows it; otherwise
  // the node ends as after a restart request.
  if (reboot_allowed())
    n.reboot.store(true);
  else
    n.out->message(kMsgRebootRefused, MSG_TO_HANDLE, "nm_allow_reboot", "no");
  trace(n, np, "Node reboot request");
  n.begin_stop();
  return 0;
}

int16_t set_susp_resume(Node& n, PATH_ENTRY* np, Request& r, int kind) {
  const std::string oper = r.oper();
  write_audit(n, -4327, oper, " ", 0, false);
  int32_t susp[5], res[5];
  const bool susp_given = r.length >= 47 && fields_of(r.data + 17, susp);
  const bool res_given = r.length >= 77 && fields_of(r.data + 47, res);
  if ((susp_given && !valid(susp)) || (res_given && !valid(res))) return GS_RC_NOT_SUPPORTED;
  int16_t rc = 0;
  if (kind == 1) {
    if (susp_given) {
      set_pending_time(n, np, susp);
      const std::string text = resume_text(n, susp, false);
      n.out->message(kMsgSuspendAt, MSG_TO_HANDLE, text.c_str());
    } else {
      set_pending_time(n, np, nullptr);
      n.out->message(kMsgNoSuspend, MSG_TO_HANDLE);
    }
    if (res_given)
      rc = static_cast<int16_t>(put_susp_res_file(n, 2, res));
    else
      remove_file(kResumeFile);
  } else {
    if (susp_given)
      rc = static_cast<int16_t>(put_susp_res_file(n, 1, susp));
    else
      remove_file(kSuspendFile);
    set_pending_time(n, np, res_given ? res : nullptr);
  }
  return rc;
}

int16_t get_susp_resume(Node& n, PATH_ENTRY*, Request& r, int kind, uint32_t* len) {
  constexpr uint32_t kFixed = NMR_HDR_SIZE + 2 * NM_TIMEDATE_SIZE;
  if (r.room < kFixed + 64) return GS_RC_TOO_LARGE;
  std::memset(r.data, 0, kFixed);
  nmr_put32(r.data, NMR_OFF_TYPE, NMR_SUSP_RESUME);
  if (const int32_t rc = PrepStrBld(r.data, static_cast<int32_t>(r.room)); rc != 0)
    return static_cast<int16_t>(rc);
  int32_t mine[5];
  pending_time(n, mine);
  int32_t file[5];
  const bool from_file = get_susp_res_file(kind == 1 ? 2 : 1, file) == 0 && valid(file);
  const bool have_mine = mine[1] != 0 && mine[0] != kNoPendingYear;
  const uint32_t mine_at = kind == 1 ? NMR_SR_SUSPEND : NMR_SR_RESUME;
  const uint32_t file_at = kind == 1 ? NMR_SR_RESUME : NMR_SR_SUSPEND;
  if (have_mine) {
    const NM_TIMEDATE td = record_of(mine);
    std::memcpy(r.data + mine_at, &td, sizeof td);
  }
  if (from_file) {
    const NM_TIMEDATE td = record_of(file);
    std::memcpy(r.data + file_at, &td, sizeof td);
  }
  return seal(r, r.data, len);
}

int16_t get_time(Node&, Request& r, int32_t t, uint32_t* len) {
  constexpr uint32_t kFixed = NMR_HDR_SIZE + NM_TIMEDATE_SIZE;
  if (r.room < kFixed + 64) return GS_RC_TOO_LARGE;
  std::memset(r.data, 0, kFixed);
  nmr_put32(r.data, NMR_OFF_TYPE, NMR_NODE_TIME);
  if (const int32_t rc = PrepStrBld(r.data, static_cast<int32_t>(r.room)); rc != 0)
    return static_cast<int16_t>(rc);
  NM_TIMEDATE td{};
  TimeDate(t, &td, 2);
  std::memcpy(r.data + NMR_NT_TIME, &td, sizeof td);
  return seal(r, r.data, len);
}

}  // namespace mgmt

bool read_suspend_time(int32_t out[5]) {
  return mgmt::get_susp_res_file(1, out) == 0 && mgmt::valid(out);
}

void remove_suspend_time() { mgmt::remove_file(mgmt::kSuspendFile); }

}  // namespace hubr
