// Diagnostic call recording: one line's voice channel, taken out of
// service, records the far end of another line into numbered files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dxtrace.h"
#include "linemsg.h"
#include "linetrace.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "trckit.h"
#include "trnklib.h"
#include "voxlib.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"

namespace {

using trnk::trace;
using trnk::tracing;

constexpr uint16_t kMaxRecordings = 1295;  // "01" to "zz"

enum State : uint16_t {
  kStarting = 1,
  kWaiting = 2,
  kDelaying = 3,
  kRecording = 4,
  kEnded = 6,
  kConnecting = 7
};

// The recorder control block; every field under `lock`.
struct Recorder {
  std::mutex lock;
  std::condition_variable changed;
  uint16_t rec_line = 0;
  char chan_name[16] = {};  // "dxxxB%uC%u" (room for any board number)
  char board_name[16] = {};
  int16_t board = -1;
  int16_t chan_num = 0;
  char base[16] = {};
  int16_t cpa_line = 0;
  uint16_t delay = 0;
  uint16_t bus_type = 0, bus_law = 0;
  int16_t peb = 0;
  uint32_t sc_ts = 0;
  int16_t inst = -1;
  uint16_t state = kStarting;
  int16_t chdev = -1;
  char file[24] = {};
  uint16_t recs = 0;
  int16_t last_res = 0, last_err = 0;
  int32_t active = 0;
  uint64_t starts = 0;     // starts posted
  uint64_t taken = 0;      // starts the thread took
  bool cancelled = false;  // the last start ended in its delay
  std::string dir;         // where the files go
};

// Published once set up completely; lives for the process (its thread
// never ends).
std::atomic<Recorder*> g_rec{nullptr};
std::mutex g_init_lock;

char base36(unsigned v) { return static_cast<char>(v < 10 ? '0' + v : 'a' + (v - 10)); }

// The directory of the recordings, owner-only: VS_DIAGREC_DIR, else
// "diagrec" in the installation (current) directory.
bool make_dir(PIB* pib, std::string& dir) {
  const char* env = std::getenv("VS_DIAGREC_DIR");
  dir = env != nullptr && *env != '\0' ? env : "diagrec";
  if (vsbase::os::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    ts_loginterr(pib, 1, "nu_initrecord directory %s error %d", dir.c_str(), errno);
    return false;
  }
  struct stat st {};
  if (vsbase::os::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      vsbase::os::chmod(dir.c_str(), 0700) != 0) {
    ts_loginterr(pib, 1, "nu_initrecord directory %s is not the owner's", dir.c_str());
    return false;
  }
  return true;
}

void recorder_thread(Recorder* r) {
  std::unique_lock<std::mutex> l(r->lock);
  for (;;) {
    r->state = kWaiting;
    r->changed.notify_all();
    r->changed.wait(l, [&] { return r->taken != r->starts; });
    r->taken = r->starts;
    const uint64_t mine = r->taken;
    r->state = kConnecting;
    long ts = static_cast<long>(r->sc_ts);
    const uint16_t law = r->bus_law;
    l.unlock();
    SC_TSINFO info{1, &ts};
    dx_listen(r->chdev, &info);
    l.lock();
    ++r->recs;
    r->file[std::strlen(r->base) + 2] = base36(r->recs / 36);
    r->file[std::strlen(r->base) + 3] = base36(r->recs % 36);
    r->state = kDelaying;
    r->changed.notify_all();
    // A stop during the delay cancels the recording: nothing is made.
    r->changed.wait_for(l, std::chrono::milliseconds(r->delay),
                        [&] { return r->active == 0 || r->starts != mine; });
    if (r->active == 0 || r->starts != mine) {
      --r->recs;
      r->cancelled = true;
      continue;
    }
    r->cancelled = false;
    const std::string path = r->dir + "/" + r->file;
    const int fd =
        vsbase::os::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      vsbase::os::fchmod(fd, 0600);
      vsbase::os::close(fd);
    }
    r->state = kRecording;
    r->changed.notify_all();
    const int chdev = r->chdev;
    l.unlock();
    const int rc = fd >= 0 ? dx_recf(chdev, path.c_str(), nullptr, law == 0 ? 0x5120 : 0x5100) : -1;
    const long err = ATDV_LASTERR(chdev);
    l.lock();
    r->last_res = static_cast<int16_t>(rc);
    r->state = kEnded;
    r->last_err = static_cast<int16_t>(err);
  }
}

int16_t startrecording(PIB* pib, uint16_t bus_type, int16_t peb, uint32_t sc_ts, uint16_t bus_law) {
  Recorder* r = g_rec.load(std::memory_order_acquire);
  if (r == nullptr) return 5;
  std::lock_guard<std::mutex> l(r->lock);
  if (r->active != 0) return r->inst == pib->sInst ? 6 : 3;
  if (r->recs >= kMaxRecordings) {
    ts_loginterr(pib, 1, "diagnostic recording: the %u file names are used up", kMaxRecordings);
    return 8;
  }
  r->active = 1;
  r->bus_type = bus_type;
  r->bus_law = bus_law;
  r->peb = peb;
  r->sc_ts = sc_ts;
  r->inst = pib->sInst;
  trace(pib, "clear record thread semaphore");
  ++r->starts;
  r->changed.notify_all();
  return 0;
}

}  // namespace

extern "C" {

int16_t nu_initrecord(PIB* pib, char* value) {
  std::lock_guard<std::mutex> init(g_init_lock);
  if (g_rec.load() != nullptr) return 0;
  const char* v = value != nullptr ? value : "";
  auto digits = [&](unsigned long& out) {
    out = 0;
    bool any = false;
    while (std::isdigit(static_cast<unsigned char>(*v))) {
      if (out < 100000) out = out * 10 + static_cast<unsigned long>(*v - '0');
      ++v;
      any = true;
    }
    return any;
  };
  unsigned long rec_line = 0, cpa = 0, delay = 0;
  bool has_cpa = false;
  digits(rec_line);
  if (*v != 0 && *v != ',') {
    TSMsgSystem(3802, pib, TSMSG_KIND_16, value, nullptr);
    trace(pib, "rec parms rec line term");
    return 2;
  }
  if (*v == ',') {
    ++v;
    has_cpa = digits(cpa);
    if (*v != 0 && *v != ',') {
      TSMsgSystem(3802, pib, TSMSG_KIND_16, value, nullptr);
      trace(pib, "rec parms call line term");
      return 2;
    }
    if (*v == ',') {
      ++v;
      digits(delay);
    }
  }
  int16_t rc = 0;
  char num[24];
  if (rec_line == 0 || rec_line > usInstalledLines) {
    std::snprintf(num, sizeof num, "%lu", rec_line);
    TSMsgSystem(3804, pib, TSMSG_KIND_16, num, nullptr);
    trace(pib, "rec line no.", static_cast<long>(rec_line));
    rc = 2;
  }
  if (has_cpa && (cpa == 0 || cpa > usInstalledLines)) {
    std::snprintf(num, sizeof num, "%lu", cpa);
    TSMsgSystem(3805, pib, TSMSG_KIND_16, num, nullptr);
    trace(pib, "CPA line no.", static_cast<long>(cpa));
    rc = 2;
  }
  if (rc == 0 && cpa == rec_line) {
    std::snprintf(num, sizeof num, "%lu", cpa);
    TSMsgSystem(3806, pib, TSMSG_KIND_16, num, nullptr);
    trace(pib, "CPA line equal to recorder");
    return 2;
  }
  if (rc != 0) return rc;

  auto r = std::make_unique<Recorder>();
  const unsigned brd = static_cast<unsigned>((rec_line - 1) / 4 + 1);
  std::snprintf(r->chan_name, sizeof r->chan_name, "dxxxB%uC%u", brd,
                static_cast<unsigned>((rec_line - 1) % 4 + 1));
  std::snprintf(r->board_name, sizeof r->board_name, "dxxxB%u", brd);
  r->rec_line = static_cast<uint16_t>(rec_line);
  r->chan_num = static_cast<int16_t>((rec_line - 1) % 4);
  r->cpa_line = static_cast<int16_t>(has_cpa ? cpa : 0);
  r->delay = static_cast<uint16_t>(delay > 65535 ? 65535 : delay);
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::snprintf(r->base, sizeof r->base, "R%1X%02u%02u%02u", static_cast<unsigned>(tm.tm_mon + 1),
                static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
                static_cast<unsigned>(tm.tm_min));
  std::snprintf(r->file, sizeof r->file, "%s.Vxx", r->base);
  // A failed open, directory or thread leaves no recorder: every request
  // answers "no recorder configured".
  DxTraceCall(pib, 0, "dx_open", "nu_initrecord", 0, nullptr, nullptr, "board name>%s<",
              r->board_name);
  r->board = static_cast<int16_t>(dx_open(r->board_name, 0));
  if (r->board < 0) {
    trace(pib, "Record open brd failed", r->board);
    ts_loginterr(pib, 1, "nu_initrecord open board %s error %d", r->board_name, r->board);
    return 1;
  }
  DxTraceCall(pib, 0, "dx_open", "nu_initrecord", 0, nullptr, nullptr, "chan name>%s<",
              r->chan_name);
  r->chdev = static_cast<int16_t>(dx_open(r->chan_name, 0));
  if (r->chdev < 0) {
    trace(pib, "Record open failed line", r->rec_line);
    ts_loginterr(pib, 1, "nu_initrecord open %s error %d", r->chan_name, r->chdev);
    dx_close(r->board);
    return 1;
  }
  if (!make_dir(pib, r->dir)) {
    dx_close(r->chdev);
    dx_close(r->board);
    return 1;
  }
  Recorder* rec = r.release();  // lives for the process with its thread
  try {
    std::thread(recorder_thread, rec).detach();
  } catch (...) {
    trace(pib, "beginthread failed line", rec->rec_line);
    ts_loginterr(pib, 1, "nu_initrecord beginthread error, line %u", rec->rec_line);
    dx_close(rec->chdev);
    dx_close(rec->board);
    return 1;  // the block stays with the process; nothing refers to it
  }
  {
    std::unique_lock<std::mutex> l(rec->lock);
    rec->changed.wait(l, [&] { return rec->state == kWaiting; });
  }
  g_rec.store(rec, std::memory_order_release);
  const uint16_t where[2] = {COMP_NIF, static_cast<uint16_t>(rec->rec_line - 1)};
  const int urc = ts_setunavail(pib, where, "NIF record init");
  if (urc != 0) {
    trace(pib, "set monitoring line unavail", urc);
    ts_loginterr(pib, 1, "nu_initrecord set monitoring line unavail, line %u, %d", rec->rec_line,
                 urc);
    rc = 1;
  }
  trace(pib, "record monitor initialised");
  char a[24], b[24];
  std::snprintf(a, sizeof a, "%d", rec->cpa_line);
  std::snprintf(b, sizeof b, "%u", rec->rec_line);
  if (rec->cpa_line != 0)
    TSMsgSystem(3801, pib, TSMSG_KIND_8, a, b);
  else
    TSMsgSystem(3803, pib, TSMSG_KIND_8, b, nullptr);
  return rc;
}

int16_t nu_startrecording(PIB* pib, int16_t line, uint16_t bus_type, int16_t peb, uint32_t sc_ts,
                          uint16_t bus_law) {
  Recorder* r = g_rec.load(std::memory_order_acquire);
  if (r == nullptr) return 5;
  {
    std::lock_guard<std::mutex> l(r->lock);
    if (r->cpa_line != 0) return 7;
  }
  const int16_t rc = startrecording(pib, bus_type, peb, sc_ts, bus_law);
  if (rc == 0) {
    char a[24], b[24];
    std::snprintf(a, sizeof a, "%d", line);
    std::snprintf(b, sizeof b, "%u", r->rec_line);
    TSMsgSystem(3807, pib, TSMSG_KIND_16, a, b);
  }
  return rc;
}

int16_t nu_startCPArecording(PIB* pib, uint16_t bus_type, int16_t peb, uint32_t sc_ts,
                             uint16_t bus_law) {
  Recorder* r = g_rec.load(std::memory_order_acquire);
  if (r == nullptr || r->cpa_line != pib->sInst + 1) return 0;
  return startrecording(pib, bus_type, peb, sc_ts, bus_law);
}

int16_t nu_stoprecording(PIB* pib, FILE* log) {
  Recorder* r = g_rec.load(std::memory_order_acquire);
  if (r == nullptr) return 5;
  std::unique_lock<std::mutex> l(r->lock);
  if (r->active == 0 || r->inst != pib->sInst) return 4;
  r->active = 0;
  r->changed.notify_all();
  bool error = false;
  // Until the thread has left the recording (or never began it).
  while (r->state == kDelaying || r->state == kRecording || r->state == kConnecting ||
         r->taken != r->starts) {
    if (r->state == kRecording) {
      const int chdev = r->chdev;
      l.unlock();
      DxTraceCall(pib, 0, "dx_stopch", "nu_stoprecording", chdev, nullptr, nullptr, nullptr);
      const int rc = dx_stopch(chdev, 0);
      DxTraceResult(pib, "dx_stopch", "nu_stoprecording", static_cast<int16_t>(rc),
                    static_cast<int16_t>(chdev), 0, 0);
      l.lock();
      if (rc != 0) {
        trace(pib, "Stop Record dx_stopch error", rc);
        ts_loginterr(pib, 1, "nu_stoprecording dx_stopch error %u %04lX", static_cast<unsigned>(rc),
                     ATDV_LASTERR(chdev));
        error = true;
        break;
      }
    }
    r->changed.wait_for(l, std::chrono::milliseconds(25));
  }
  const bool made = !r->cancelled;
  if (!error && made && log != nullptr) {
    // One line, written whole: the log is shared by the line threads.
    const long mask = ATDX_TERMMSK(r->chdev);
    char line[160];
    if ((mask & TM_USRSTOP) != 0)
      std::snprintf(line, sizeof line, "      Recording of line %d made to %s\n", r->inst + 1,
                    r->file);
    else
      std::snprintf(line, sizeof line,
                    "      Recording of line %d made to %s - unexpected termination %04lX\n",
                    r->inst + 1, r->file, mask);
    vsbase::write_locked(log, line);
  }
  TSMsgSystem(r->cpa_line != 0 ? 3808 : 3809, pib, TSMSG_KIND_16, r->file, nullptr);
  r->inst = -1;
  return error ? 1 : 0;
}

int16_t nu_stopCPArecording(PIB* pib, FILE* log) {
  Recorder* r = g_rec.load(std::memory_order_acquire);
  if (r == nullptr) return 5;
  if (r->cpa_line != pib->sInst + 1) return 4;
  return nu_stoprecording(pib, log);
}

int16_t nu_diagrecordcmd(PIB* pib, uint32_t sender, const void* request, uint16_t bus_type,
                         int16_t peb, uint32_t sc_ts, uint16_t bus_law) {
  uint16_t action = 0;
  std::memcpy(&action, request, 2);
  uint16_t code = 99;
  char name[12] = {};
  uint16_t namelen = 0;
  int16_t result = 0;
  if (action == 1) {
    const int16_t rc =
        nu_startrecording(pib, static_cast<int16_t>(pib->sInst + 1), bus_type, peb, sc_ts, bus_law);
    switch (rc) {
      case 0:
        code = 1;
        break;
      case 3:
        code = 4;
        break;
      case 5:
        code = 3;
        break;
      case 6:
        code = 5;
        break;
      case 7:
        code = 7;
        break;
      default:
        ts_loginterr(pib, 1, "NIF diagrec start res %d", rc);
        result = -3;
    }
  } else if (action == 2) {
    const int16_t rc = nu_stoprecording(pib, nullptr);
    switch (rc) {
      case 0: {
        code = 2;
        Recorder* r = g_rec.load(std::memory_order_acquire);
        std::lock_guard<std::mutex> l(r->lock);
        namelen = static_cast<uint16_t>(strnlen(r->file, sizeof name));
        std::memcpy(name, r->file, namelen);
        break;
      }
      case 4:
        code = 6;
        break;
      case 5:
        code = 3;
        break;
      default:
        ts_loginterr(pib, 1, "NIF diagrec stop res %d", rc);
        result = -3;
    }
  } else {
    trace(pib, "diag rec invalid req", action);
    ts_loginterr(pib, 1, "NIF diagrec action %d", action);
    result = -5;
  }
  trace(pib, "diagreccmd send resp", code);
  trace(pib, "diagreccmd namelen", namelen);
  unsigned char reply[20] = {};
  const uint16_t head[4] = {NIFID_DIAGRECREP, 16, code, namelen};
  std::memcpy(reply, head, sizeof head);
  std::memcpy(reply + 8, name, sizeof name);
  const int prc = TSMsgPut(sender, pib, MSG_PRIORITY_MED, sizeof reply, reply);
  if (prc != 0) {
    trace(pib, "diagrec put resp error", prc);
    ts_loginterr(pib, 1, "NIF diagrec put resp error %d", prc);
    return -3;
  }
  return result;
}

void nu_dumpgenrecord(FILE* f) { nu_dumprecord(f, g_rec.load(std::memory_order_acquire)); }

void nu_dumprecord(FILE* f, void* block) {
  auto* r = static_cast<Recorder*>(block);
  if (f == nullptr) return;
  std::fprintf(f, "\nRecord control block at %p\n", static_cast<void*>(r));
  if (r == nullptr) return;
  std::lock_guard<std::mutex> l(r->lock);
  std::fprintf(f, "  rec line=%2d chan name=%10s board name=%8s brd id=%d chan num=%u\n",
               r->rec_line, r->chan_name, r->board_name, r->board,
               static_cast<unsigned>(r->chan_num));
  std::fprintf(f, "  base file=%s CPA line=%d delay=%d\n", r->base, r->cpa_line, r->delay);
  std::fprintf(f, "  bus type=%d bus sample=%d mon PEB=%u SCbus=%u\n", r->bus_type, r->bus_law,
               static_cast<unsigned>(static_cast<uint16_t>(r->peb)), r->sc_ts);
  std::fprintf(f, "  recorded inst=%d pos=%u recchan-id=%d, num-recs=%u\n", r->inst, r->state,
               r->chdev, r->recs);
  std::fprintf(f, "  last record - file=%s res=%d error=%04X ", r->file, r->last_res,
               static_cast<unsigned>(static_cast<uint16_t>(r->last_err)));
  std::fprintf(f, "  active=%s\n\n", r->active != 0 ? "yes" : "no");
}

}  // extern "C"
