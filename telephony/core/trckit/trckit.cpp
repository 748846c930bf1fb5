// The Telephony Server trace facility: one trace file per PIB, lines
// formatted by hand into three buffers, optionally held in memory.
#include "trckit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "gparm.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "tsdefs.h"
#include "vsbase/fd.h"
#include "vsbase/futex.h"
#include "vsbase/oscall.h"
#include "vsbase/relaxed.h"

namespace {

constexpr int kThreshNormal = 3850;
constexpr int kThreshThrough = 2;
constexpr int kTextMax = 110;
constexpr int kTextMaxEntry = 104;
constexpr int kMaxDepthIndent = 15;
constexpr int kSemTimeout = 2000;

std::atomic<uint32_t> g_trace_sem_instance{0};

// The bounds of the trace files, read from "VSGBL.CFG" by each trace's
// start: the total of one component's files (the live files of its
// instances and the files rotated aside), and the free space that no
// trace write takes. 0 switches a bound off.
struct Bounds {
  std::atomic<uint64_t> total{GPARM_TRACE_TOTAL_DEFAULT};
  std::atomic<uint64_t> reserve{GPARM_FREE_RESERVE_DEFAULT};
  std::atomic<bool> told{false};  // the reserve's refusal was reported (once a process)
};

Bounds& bounds() noexcept {
  static Bounds b;
  return b;
}

void read_bounds() {
  Bounds& b = bounds();
  b.total.store(getgparm_bytes(GPARM_GLOBAL_FILE, GPARM_TRACE_TOTAL, GPARM_TRACE_TOTAL_DEFAULT));
  b.reserve.store(
      getgparm_bytes(GPARM_GLOBAL_FILE, GPARM_FREE_RESERVE, GPARM_FREE_RESERVE_DEFAULT));
}

// The size past which a file is rotated: at most a quarter of the total,
// so the live file and the newest rotated ones fit in it.
uint32_t rotate_size() noexcept {
  const uint64_t total = bounds().total.load(std::memory_order_relaxed);
  return total == 0 ? TRC_ROTATE_SIZE
                    : static_cast<uint32_t>(std::min<uint64_t>(TRC_ROTATE_SIZE, total / 4));
}

// Record of one buffer's write: offset and result of the last write.
struct WriteCtl {
  uint32_t offset;
  int32_t result;
};

TRCCTL& tc(PIB* pib) noexcept { return pib->Trace; }

// The state is read without the line lock (the quick gate of every trace
// call) while a stop or start on another thread writes it under the lock.
int32_t state(TRCCTL& t) noexcept {
  return std::atomic_ref<int32_t>(t.lState).load(std::memory_order_acquire);
}
void set_state(TRCCTL& t, int32_t v) noexcept {
  std::atomic_ref<int32_t>(t.lState).store(v, std::memory_order_release);
}

// The other fields a dump (ts_printpib) reads on its own thread while the
// instance traces (flags, offset, depth) are stored whole
// (vsbase::store_relaxed); so are the switches (pib_set_trace_sw), which
// the instance reads on its thread while a change comes from another.

void report(PIB* pib, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void report(PIB* pib, const char* fmt, ...) {
  char text[300];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  TSMsgSystem(TRC_MSG_REPORT, pib, TSMSG_KIND_8, text, nullptr);
}

// ---- the per-block line lock ---------------------------------------------------
// Recursive (a flush signal sent under it may trace again): the futex lock
// on the word of the trace control area, and its owner and nesting.

int32_t my_tid() noexcept {
  thread_local const int32_t tid = static_cast<int32_t>(gettid());
  return tid;
}

std::atomic_ref<int32_t> owner(TRCCTL& t) noexcept { return std::atomic_ref<int32_t>(t.lOwner); }

void line_lock(PIB* pib) noexcept {
  TRCCTL& t = tc(pib);
  const int32_t me = my_tid();
  if (owner(t).load(std::memory_order_relaxed) == me) {
    ++t.lRecurse;
    return;
  }
  vsbase::futex::lock(t.lLock);
  owner(t).store(me, std::memory_order_relaxed);
  t.lRecurse = 1;
}

void line_unlock(PIB* pib) noexcept {
  TRCCTL& t = tc(pib);
  if (--t.lRecurse > 0) return;
  owner(t).store(0, std::memory_order_relaxed);
  vsbase::futex::unlock(t.lLock);
}

// ---- time stamp ------------------------------------------------------------------

// "MM-DD hh:mm:ss.mmm", 18 characters; the part up to the seconds is kept
// per thread for the second it was made in.
void stamp(char* out) noexcept {
  thread_local time_t last = -1;
  thread_local char head[15];
  timeval tv{};
  gettimeofday(&tv, nullptr);
  if (tv.tv_sec != last) {
    tm lt{};
    localtime_r(&tv.tv_sec, &lt);
    const int f[5] = {lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec};
    const char sep[5] = {'-', ' ', ':', ':', '.'};
    for (int i = 0; i < 5; ++i) {
      head[i * 3] = static_cast<char>('0' + f[i] / 10 % 10);
      head[i * 3 + 1] = static_cast<char>('0' + f[i] % 10);
      head[i * 3 + 2] = sep[i];
    }
    last = tv.tv_sec;
  }
  std::memcpy(out, head, 15);
  const int ms = static_cast<int>(tv.tv_usec / 1000);
  out[15] = static_cast<char>('0' + ms / 100);
  out[16] = static_cast<char>('0' + ms / 10 % 10);
  out[17] = static_cast<char>('0' + ms % 10);
}

const char kHex[] = "0123456789ABCDEF";

char* put_hex(char* p, uint64_t v, int digits) noexcept {
  for (int i = digits - 1; i >= 0; --i) *p++ = kHex[(v >> (4 * i)) & 0xF];
  return p;
}

// " = " and the value: -999..999 as "%4d (%08X)", else "%08X".
char* put_value(char* p, int32_t v) noexcept {
  *p++ = ' ';
  *p++ = '=';
  *p++ = ' ';
  if (v >= -999 && v <= 999) {
    char d[4] = {' ', ' ', ' ', ' '};
    uint32_t a = static_cast<uint32_t>(v < 0 ? -v : v);
    int k = 3;
    do {
      d[k--] = static_cast<char>('0' + a % 10);
      a /= 10;
    } while (a != 0);
    if (v < 0) d[k] = '-';
    std::memcpy(p, d, 4);
    p += 4;
    *p++ = ' ';
    *p++ = '(';
    p = put_hex(p, static_cast<uint32_t>(v), 8);
    *p++ = ')';
  } else {
    p = put_hex(p, static_cast<uint32_t>(v), 8);
  }
  return p;
}

// ---- buffers and the file --------------------------------------------------------

bool in_memory(PIB* pib) noexcept { return (tc(pib).lFlags & TRC_FLAG_INMEM) != 0; }

TRCBUF& cur(PIB* pib) noexcept { return tc(pib).aBuf[tc(pib).lCurBuf]; }

int32_t filled(PIB* pib) noexcept { return static_cast<int32_t>(tc(pib).pPos - cur(pib).pBuf); }

void create_file(PIB* pib, int& err) noexcept {
  int fd =
      vsbase::os::open(tc(pib).szFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  err = fd < 0 ? errno : 0;
  tc(pib).hFile = fd;
}

// Whether `name` is a trace file of the component whose files start with
// `head` ("TScc"): its live file "TScciiii.OUT" (live set), or one rotated
// aside ("MMDDhhmmss.TScciiii.OUT", "MMDDhhmmss.d.TScciiii.OUT").
bool component_file(const std::string& name, const std::string& head, bool* live) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto digits = [&](std::size_t at, std::size_t n) {
    return name.size() >= at + n && std::all_of(name.begin() + static_cast<long>(at),
                                                name.begin() + static_cast<long>(at + n), digit);
  };
  const auto own = [&](std::size_t at) {
    return name.size() == at + 12 && name.compare(at, 4, head) == 0 && digits(at + 4, 4) &&
           name.compare(at + 8, 4, ".OUT") == 0;
  };
  *live = own(0);
  if (*live) return true;
  if (!digits(0, 10) || name.size() < 11 || name[10] != '.') return false;
  return own(11) || (digits(11, 1) && name.size() > 12 && name[12] == '.' && own(13));
}

// Removes the component's rotated files, oldest first, while its files
// take more than the total bound.
void prune(PIB* pib) {
  const uint64_t total = bounds().total.load(std::memory_order_relaxed);
  if (total == 0) return;
  const std::string head(tc(pib).szFile, 4);
  struct Old {
    timespec changed;
    std::string name;
    uint64_t size;
  };
  std::vector<Old> old;
  uint64_t sum = 0;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir("."), ::closedir);
  while (d != nullptr) {
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) break;
    bool live = false;
    struct stat st {};
    if (!component_file(e->d_name, head, &live) || vsbase::os::lstat(e->d_name, &st) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    sum += static_cast<uint64_t>(st.st_size);
    if (!live) old.push_back({st.st_mtim, e->d_name, static_cast<uint64_t>(st.st_size)});
  }
  std::sort(old.begin(), old.end(), [](const Old& a, const Old& b) {
    if (a.changed.tv_sec != b.changed.tv_sec) return a.changed.tv_sec < b.changed.tv_sec;
    if (a.changed.tv_nsec != b.changed.tv_nsec) return a.changed.tv_nsec < b.changed.tv_nsec;
    return a.name < b.name;
  });
  for (const Old& o : old) {
    if (sum <= total) break;
    if (vsbase::os::unlink(o.name.c_str()) == 0) sum -= o.size;
  }
}

// Whether free space has fallen below the reserve; reported once.
bool below_reserve(PIB* pib) {
  Bounds& b = bounds();
  const uint64_t reserve = b.reserve.load(std::memory_order_relaxed);
  struct statvfs v {};
  if (reserve == 0 || vsbase::os::statvfs(".", &v) != 0 ||
      static_cast<uint64_t>(v.f_bavail) * v.f_frsize >= reserve)
    return false;
  if (!b.told.exchange(true))
    report(pib, "[%d:%d] trace writes stopped: free space is below the reserve of %llu bytes",
           pib->sComp, pib->sInst, static_cast<unsigned long long>(reserve));
  return true;
}

// Renames a grown file aside with a date-and-time prefix and starts anew.
void rotate(PIB* pib) {
  TRCCTL& t = tc(pib);
  if (t.hFile >= 0 && vsbase::os::close(static_cast<int>(t.hFile)) != 0) {
    report(pib, "close file %s handle %p failed - reason %d!!", t.szFile,
           reinterpret_cast<void*>(t.hFile), errno);
    return;
  }
  t.hFile = -1;
  time_t now = time(nullptr);
  tm lt{};
  localtime_r(&now, &lt);
  char base[11];
  const int f[5] = {lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec};
  for (int i = 0; i < 5; ++i) {
    base[i * 2] = static_cast<char>('0' + f[i] / 10 % 10);
    base[i * 2 + 1] = static_cast<char>('0' + f[i] % 10);
  }
  base[10] = 0;
  char name[64];
  std::snprintf(name, sizeof name, "%s.%s", base, t.szFile);
  bool found = vsbase::os::access(name, F_OK) != 0;
  for (int d = 0; !found && d <= 9; ++d) {
    std::snprintf(name, sizeof name, "%s.%d.%s", base, d, t.szFile);
    found = vsbase::os::access(name, F_OK) != 0;
  }
  if (!found || vsbase::os::rename(t.szFile, name) != 0) {
    report(pib, "move file to %s failed!!", name);
    return;
  }
  int err = 0;
  create_file(pib, err);
  vsbase::store_relaxed(t.ulOffset, 0u);
  if (t.hFile < 0) {
    report(pib, "Unable to reopen trace file %s reason %d", t.szFile, err);
    set_state(t, TRC_FAILED);
  }
  prune(pib);
}

// Writes `len` bytes of buffer b at the running offset.
bool write_at(PIB* pib, TRCBUF& b, uint32_t len) noexcept {
  TRCCTL& t = tc(pib);
  auto* w = static_cast<WriteCtl*>(b.pWrite);
  w->offset = t.ulOffset;
  b.ulWritten = len;
  b.lPending = 1;
  bool ok = false;
  if (t.hFile >= 0)
    ok =
        vsbase::pwrite_full(static_cast<int>(t.hFile), b.pBuf, len, static_cast<off_t>(t.ulOffset));
  else
    errno = EBADF;
  // The write has completed (or failed) by now: nothing stays in flight.
  b.lPending = 0;
  w->result = ok ? 0 : errno;
  vsbase::store_relaxed(t.ulOffset, t.ulOffset + len);
  return w->result == 0;
}

void write_buffer(PIB* pib, TRCBUF& b, uint32_t len) {
  if (len == 0 || below_reserve(pib)) return;
  if (tc(pib).ulOffset > rotate_size()) rotate(pib);
  const uint32_t at = tc(pib).ulOffset;
  if (!write_at(pib, b, len))
    report(pib, "[%d:%d] write failed at file pos %d - reason %d", pib->sComp, pib->sInst,
           static_cast<int>(at), static_cast<WriteCtl*>(b.pWrite)->result);
}

void write_current(PIB* pib) { write_buffer(pib, cur(pib), static_cast<uint32_t>(filled(pib))); }

// Memory mode: the buffer before the current one, when it holds lines that
// were not written yet. Its first line (possibly overwritten in part) is
// starred out behind the time stamp.
void write_previous(PIB* pib) {
  TRCCTL& t = tc(pib);
  TRCBUF& b = t.aBuf[(t.lCurBuf + TRC_NBUF - 1) % TRC_NBUF];
  if (b.lPending != 0 || b.lMemLen <= 0 || below_reserve(pib)) return;
  for (int32_t i = 18; i < b.lMemLen && b.pBuf[i] != '\r'; ++i) b.pBuf[i] = '*';
  const uint32_t at = t.ulOffset;
  const uint32_t len = static_cast<uint32_t>(b.lMemLen);
  b.lMemLen = 0;
  if (!write_at(pib, b, len))
    report(pib, "[%d:%d] prev buf write failed at file pos %d - reason %d", pib->sComp, pib->sInst,
           static_cast<int>(at), static_cast<WriteCtl*>(b.pWrite)->result);
}

void advance(PIB* pib) {
  TRCCTL& t = tc(pib);
  t.lCurBuf = (t.lCurBuf + 1) % TRC_NBUF;
  TRCBUF& b = t.aBuf[t.lCurBuf];
  if (b.lPending != 0) {
    // Writes complete within write_at, so this is never met; counted
    // as a buffer that was still busy.
    ++t.lBusyCount;
    b.lPending = 0;
  }
  b.lMemLen = 0;
  t.pPos = b.pBuf;
  t.pThresh = b.pThresh;
}

// After a line: a buffer past its threshold is written (or, in memory, its
// length recorded) and the next one taken.
void after_line(PIB* pib) {
  TRCCTL& t = tc(pib);
  if (t.pPos <= t.pThresh) return;
  if (in_memory(pib))
    cur(pib).lMemLen = filled(pib);
  else
    write_current(pib);
  advance(pib);
}

// Sends the flush signal to every other instance attached to the session.
void flush_session(PIB* pib) {
  const int16_t s = pib->sSession;
  SESSRVROW* tbl = SesSrvTbl;
  if (tbl == nullptr || s < 0 || s >= static_cast<int16_t>(usNumSessions)) return;
  const uint16_t msg[3] = {TSID_FLUSHTRACE, 2, 0};
  for (int16_t k = 1; k < TS_NUM_COMPS; ++k) {
    if (k == pib->sComp || k == COMP_TRD) continue;
    const int16_t inst = tbl[s][k];
    if (inst < 0) continue;
    int rc = TSMsgPut(MSG_ADDR(k, inst), pib, MSG_PRIORITY_HIGH, sizeof msg, msg);
    if (rc != MSG_OK)
      report(pib, "[%d:%d] Error %d sending flush trace to %d:%d", pib->sComp, pib->sInst, rc, k,
             inst);
  }
}

// Formats one line at the write position.
void format_line(PIB* pib, int type, int subtype, const char* text, int value) {
  TRCCTL& t = tc(pib);
  const int low = type & 7;
  char* p = t.pPos;
  stamp(p);
  p += 18;
  const bool entry = low == 1 && subtype == 0;
  // An entry line stands at the caller's depth and indents what follows;
  // an exit line returns to the depth of its entry.
  int indent = t.lIndent;
  if (entry) {
    vsbase::store_relaxed(t.lDepth, t.lDepth + 1);
    if (t.lDepth <= kMaxDepthIndent) t.lIndent += 2;
  } else if (low == 1 && t.lDepth > 0) {
    vsbase::store_relaxed(t.lDepth, t.lDepth - 1);
    if (t.lDepth < kMaxDepthIndent) t.lIndent -= 2;
    indent = t.lIndent;
  }
  std::memset(p, ' ', static_cast<size_t>(indent));
  p += indent;
  if (low == 1) {
    const char* w = entry ? "Enter " : "Exit ";
    const size_t n = std::strlen(w);
    std::memcpy(p, w, n);
    p += n;
  }
  const char* s = text != nullptr ? text : "<null>";
  const int room = (low == 1 ? kTextMaxEntry : kTextMax) - indent;
  size_t len = std::strlen(s);
  if (room > 0 && len > static_cast<size_t>(room)) {
    len = static_cast<size_t>(room);
    p[-1] = '?';
  } else if (room <= 0) {
    len = 0;
  }
  std::memcpy(p, s, len);
  p += len;
  const bool no_value =
      entry || (low == 1 && subtype == 33) || low == 7 || (value == 0 && (type == 3 || type == 6));
  if (!no_value) p = put_value(p, value);
  *p++ = '\r';
  *p++ = '\n';
  t.pPos = p;
}

// Type 4: a header line, then the bytes 16 to a line.
void format_dump(PIB* pib, int subtype, const char* data, int value) {
  TRCCTL& t = tc(pib);
  {
    char* p = t.pPos;
    stamp(p);
    p += 18;
    std::memset(p, ' ', static_cast<size_t>(t.lIndent));
    p += t.lIndent;
    std::memcpy(p, "Dump buffer = ", 14);
    p += 14;
    p = put_hex(p, reinterpret_cast<uintptr_t>(data), 12);
    *p++ = '\r';
    *p++ = '\n';
    t.pPos = p;
    (void)subtype;
  }
  int len = value < 0 ? 0 : value > TRC_DUMP_MAX ? TRC_DUMP_MAX : value;
  if (data == nullptr) len = 0;
  for (int off = 0; off < len; off += 16) {
    after_line(pib);
    char* p = t.pPos;
    p = put_hex(p, static_cast<uint32_t>(off), 4);
    *p++ = ' ';
    const int n = len - off < 16 ? len - off : 16;
    for (int i = 0; i < 16; ++i) {
      if (i < n) {
        const auto c = static_cast<unsigned char>(data[off + i]);
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 0xF];
        *p++ = ' ';
      } else {
        *p++ = ' ';
        *p++ = ' ';
        *p++ = ' ';
      }
    }
    *p++ = ' ';
    for (int i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(data[off + i]);
      *p++ = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    *p++ = '\r';
    *p++ = '\n';
    t.pPos = p;
  }
}

// A type-3 line written whatever switch 3 says.
void forced_line(PIB* pib, const char* text) {
  const uint8_t keep = pib_trace_switch(pib, TRT_EVENT);
  vsbase::store_relaxed(pib->TraceSw.abSw[2], static_cast<uint8_t>(TRSW_TIMED));
  ts_comp_tr(pib, TRT_EVENT, 0, text, 0);
  vsbase::store_relaxed(pib->TraceSw.abSw[2], keep);
}

bool make_buffers(PIB* pib, bool through) {
  TRCCTL& t = tc(pib);
  for (TRCBUF& b : t.aBuf) {
    b.pBuf = static_cast<char*>(std::malloc(TRC_BUFSIZE));
    b.pWrite = std::calloc(1, sizeof(WriteCtl));
    if (b.pBuf == nullptr || b.pWrite == nullptr) return false;
    b.pThresh = b.pBuf + (through ? kThreshThrough : kThreshNormal);
    b.lPending = 0;
    b.ulWritten = 0;
    b.lMemLen = 0;
  }
  t.lCurBuf = 0;
  t.pPos = t.aBuf[0].pBuf;
  t.pThresh = t.aBuf[0].pThresh;
  return true;
}

}  // namespace

extern "C" {

int tr_trace_init(PIB* pib) {
  if (pib == nullptr) return -1;
  TRCCTL& t = tc(pib);
  std::snprintf(t.szFile, sizeof t.szFile, "TS%02d%04d.OUT", pib->sComp % 100, pib->sInst % 10000);
  read_bounds();
  set_state(t, TRC_NOT_STARTED);
  t.lLock = 0;
  t.lOwner = 0;
  t.lRecurse = 0;
  t.hSem = nullptr;
  vsbase::store_relaxed(t.lFlags, 0);
  t.hFile = -1;
  vsbase::store_relaxed(t.ulOffset, 0u);
  t.lCurBuf = 0;
  t.pPos = nullptr;
  t.pThresh = nullptr;
  vsbase::store_relaxed(t.lDepth, 0);
  t.lIndent = 1;
  t.lBusyCount = 0;
  t.lWaiting = 0;
  std::memset(t.aBuf, 0, sizeof t.aBuf);
  if (pib->sComp == COMP_STI || pib->sComp == COMP_STO) {
    const uint32_t n = g_trace_sem_instance.fetch_add(1, std::memory_order_relaxed);
    CS_HANDLE h = nullptr;
    CS_RC rc = cs_mutexsem_create(&h, "VS_TS_TRACE", n, CS_MUTEX_FREE);
    if (rc != CS_RC_OK) {
      report(pib, "[%d:%d] Unable to open mutex %d reason %d!", pib->sComp, pib->sInst,
             static_cast<int>(n), static_cast<int>(rc));
      set_state(t, TRC_FAILED);
    } else {
      t.hSem = h;
    }
  }
  TRACESW own;
  pib_get_trace_sw(pib, &own);
  return tr_change_sw(pib, &own, own.bMode == TRSW_MEMORY);
}

int tr_change_sw(PIB* pib, const TRACESW* record, int in_mem) {
  if (pib == nullptr || record == nullptr) return -1;
  TRCCTL& t = tc(pib);
  line_lock(pib);
  if (record->bMode != TRSW_OFF) {
    if (state(t) == TRC_NOT_STARTED) {
      int err = 0;
      create_file(pib, err);
      if (t.hFile < 0) {
        report(pib, "[%d:%d] Unable to open file %s reason %d", pib->sComp, pib->sInst, t.szFile,
               err);
        set_state(t, TRC_FAILED);
      } else if (!make_buffers(pib, record->bMode == TRSW_THROUGH)) {
        set_state(t, TRC_FAILED);
      } else {
        set_state(t, TRC_ACTIVE);
      }
    }
    if (state(t) != TRC_ACTIVE) {
      line_unlock(pib);
      return state(t);
    }
    if (in_mem != 0) {
      if (pib_trace_mode(pib) != TRSW_OFF && !in_memory(pib) && filled(pib) > 0) {
        write_current(pib);
        cur(pib).lMemLen = 0;
        advance(pib);
      }
      vsbase::store_relaxed(t.lFlags, t.lFlags | TRC_FLAG_INMEM);
    }
    forced_line(pib,
                in_mem != 0 ? "In mem trace started or modified" : "Trace started or modified");
    pib_set_trace_sw(pib, record);
  } else {
    if (state(t) == TRC_ACTIVE && pib_trace_mode(pib) != TRSW_OFF) {
      forced_line(pib, "Trace stopped");
      if (!in_memory(pib) && filled(pib) > 0) {
        write_current(pib);
        cur(pib).lMemLen = 0;
        advance(pib);
      }
    }
    vsbase::store_relaxed(pib->TraceSw.bMode, static_cast<uint8_t>(TRSW_OFF));
  }
  line_unlock(pib);
  return state(t);
}

int tr_trace_flush(PIB* pib) {
  if (pib == nullptr) return -1;
  TRCCTL& t = tc(pib);
  if (state(t) != TRC_ACTIVE || pib_trace_mode(pib) == TRSW_OFF) return state(t);
  line_lock(pib);
  if (in_memory(pib)) write_previous(pib);
  write_current(pib);
  advance(pib);
  line_unlock(pib);
  return state(t);
}

void tr_trace_stop(PIB* pib) {
  if (pib == nullptr) return;
  TRCCTL& t = tc(pib);
  if (state(t) != TRC_ACTIVE) return;
  line_lock(pib);
  if (in_memory(pib)) write_previous(pib);
  if (filled(pib) > 0) {
    write_current(pib);
    advance(pib);
  }
  set_state(t, TRC_STOPPED);
  line_unlock(pib);
}

void ts_comp_tr(PIB* pib, int type, int subtype, const char* text, int value) {
  if (pib == nullptr) return;
  TRCCTL& t = tc(pib);
  const int low = type & 7;
  const uint8_t gate = low == 0 ? pib_trace_mode(pib) : pib_trace_switch(pib, low);
  if (state(t) != TRC_ACTIVE || gate == 0) return;
  bool sem = false;
  if (t.hSem != nullptr) {
    CS_RC rc = cs_mutexsem_request(t.hSem, kSemTimeout);
    sem = rc == CS_RC_OK || rc == CS_RC_OWNER_DIED;
    if (!sem)
      report(pib, "[%d:%d] Error %d getting semaphore", pib->sComp, pib->sInst,
             static_cast<int>(rc));
  }
  line_lock(pib);
  if (state(t) == TRC_ACTIVE) {
    if (low == TRT_DUMP)
      format_dump(pib, subtype, text, value);
    else
      format_line(pib, type, subtype, text, value);
    if (low == TRT_ERROR && in_memory(pib)) {
      write_previous(pib);
      write_current(pib);
      advance(pib);
      flush_session(pib);
    } else {
      after_line(pib);
    }
  }
  line_unlock(pib);
  if (sem) {
    CS_RC rc = cs_mutexsem_release(t.hSem);
    if (rc != CS_RC_OK)
      report(pib, "[%d:%d] Error %d releasing semaphore", pib->sComp, pib->sInst,
             static_cast<int>(rc));
  }
}

}  // extern "C"
