// EHLLAPI sessions: the service block each session shares with its
// `emuhooks` process, and the server's calls through it.
#include <algorithm>
#include <cstring>

#include "hostlink_int.h"
#include "vsbase/testclock.h"

namespace hostlink {
namespace {

constexpr std::int32_t kMaxKeys = 4095;

CS_HANDLE proc_handle(const Session& ss) {
  return reinterpret_cast<CS_HANDLE>(static_cast<std::uintptr_t>(ss.Proc.handle));
}

// The service process is gone: the session stops and the operator is told
// (under the table lock, which this thread may hold already).
void process_gone(Server& s, Session& ss) {
  TableLock lock(s);
  ss.Status.store(kStopped);
  ss.LastChange = std::time(nullptr);
  ss.ChangeReason = kFailed;
  report_status_change(s, ss);
}

struct Reply {
  std::int32_t rc = 0, len = 0;
};

// Posts the request and waits for the finish event or the end of the
// process, at most a minute; the step number prefixes EHLInit's traces.
std::int32_t call(Server& s, Session& ss, std::int32_t func, std::int32_t len, std::int32_t rc,
                  const void* data, std::size_t data_len, Reply& out, const char* step = "") {
  std::int32_t r = check_service_process(s, ss);
  if (r != 0) return r;
  EHL_BLOCK* b = ss.EhlBlock;
  b->func = func;
  b->len = len;
  b->rc = rc;
  if (data != nullptr) std::memcpy(b->data, data, std::min<std::size_t>(data_len, EHL_DATA_LEN));
  CS_RC crc = cs_eventsem_post(ss.StartEvent);
  if (crc != CS_RC_OK) {
    session_trace(ss, "%sError %d in cs_eventsem_post to start sem", step, static_cast<int>(crc));
    return 1;
  }
  const CS_HANDLE waits[2] = {ss.FinishEvent, proc_handle(ss)};
  std::int32_t index = -1;
  crc = cs_sem_multiwait(2, waits, &index,
                         static_cast<std::int32_t>(vsbase::scaled_ms(kFinishLimitMs)));
  if (crc != CS_RC_OK || index != 0) {
    session_trace(ss, "%sError %d in cs_eventsem_wait on finish sem", step, static_cast<int>(crc));
    if (index != 0) {
      cs_process_kill(ss.Proc);
      process_gone(s, ss);
    }
    return 1;
  }
  cs_eventsem_reset(ss.FinishEvent);
  out.rc = b->rc;
  out.len = b->len;
  return 0;
}

std::int32_t call_empty(Server& s, Session& ss, std::int32_t func, Reply& out,
                        const char* step = "") {
  const char nul = '\0';
  return call(s, ss, func, 0, 0, &nul, 1, out, step);
}

char type_letter(std::int32_t type) {
  return type == kEhl3270 ? 'D' : type == kEhl5250 ? 'F' : 'H';
}

std::int32_t query_status(Server& s, Session& ss, Reply& r, const char* step) {
  char data[EHL_STATUS_LEN] = {};
  data[0] = ss.ShortName;
  return call(s, ss, EHL_QUERY_STATUS, EHL_STATUS_LEN, 0, data, sizeof data, r, step);
}

}  // namespace

std::int32_t init_ehl(Server& s, Session& ss) {
  void* mem = nullptr;
  CS_RC rc = cs_shmem_create(&mem, EHL_MEM_NAME, static_cast<std::uint32_t>(ss.ID), EHL_BLOCK_SIZE);
  if (rc != CS_RC_OK) {
    server_trace(s, "Error %d creating shared memory", static_cast<int>(rc));
    return 17;
  }
  ss.EhlBlock = static_cast<EHL_BLOCK*>(mem);
  rc = cs_eventsem_create(&ss.StartEvent, EHL_START_EVENT, static_cast<std::uint32_t>(ss.ID),
                          CS_EVENT_RESET);
  if (rc == CS_RC_OK)
    rc = cs_eventsem_create(&ss.FinishEvent, EHL_FINISH_EVENT, static_cast<std::uint32_t>(ss.ID),
                            CS_EVENT_RESET);
  if (rc != CS_RC_OK) {
    server_trace(s, "Error %d creating semaphore", static_cast<int>(rc));
    return 1;
  }
  ss.EhlBlock->start_handle =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ss.StartEvent));
  ss.EhlBlock->finish_handle =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ss.FinishEvent));
  return 0;
}

// The process ends first, so the names it holds go with the server's.
void free_ehl(Session& ss) {
  if (ss.HaveProc) {
    cs_process_kill(ss.Proc);
    cs_process_wait(&ss.Proc, 5000);
    cs_process_close(ss.Proc);
    ss.HaveProc = false;
  }
  if (ss.StartEvent != 0) cs_eventsem_destroy(ss.StartEvent);
  if (ss.FinishEvent != 0) cs_eventsem_destroy(ss.FinishEvent);
  ss.StartEvent = ss.FinishEvent = 0;
  if (ss.EhlBlock != nullptr) cs_shmem_destroy(ss.EhlBlock);
  ss.EhlBlock = nullptr;
}

std::int32_t check_service_process(Server& s, Session& ss) {
  std::uint32_t running = 0;
  const CS_RC rc = ss.HaveProc ? cs_process_child_query(ss.Proc, &running) : CS_RC_INVALID_HANDLE;
  if (rc != CS_RC_OK || running == 0) {
    session_trace(ss, "Service Process not active. csRc=%d Pid=%d Active=%d", static_cast<int>(rc),
                  static_cast<int>(ss.Proc.pid), static_cast<int>(running));
    if (ss.Status.load() != kStopped) process_gone(s, ss);
    return 1;
  }
  const EHL_BLOCK* b = ss.EhlBlock;
  if (b->proc_status != EHL_PROC_IDLE) {
    session_trace(ss, "Service Process not ready. State=%d RC=%d csRc=%d", b->proc_status, b->rc,
                  b->cs_rc);
    return 1;
  }
  return 0;
}

std::int32_t ehl_init(Server& s, Session& ss) {
  Reply r;
  if (call_empty(s, ss, EHL_RESET, r, "1:") != 0) return 1;
  if (r.rc != 0) {
    session_trace(ss, "1:HLLAPI call failed RC=%d", r.rc);
    return r.rc;
  }
  if (query_status(s, ss, r, "2:") != 0) return 1;
  if (r.rc != 0) {
    session_trace(ss, "2:HLLAPI call failed RC=%d", r.rc);
    return r.rc == 1 ? HL_RC_UNAVAILABLE : r.rc;
  }
  const char found = ss.EhlBlock->data[EHL_STATUS_TYPE];
  if (found != type_letter(ss.eType)) {
    session_trace(ss, "Session type mismatch: sess:%c is:%c eType=%d", ss.ShortName, found,
                  ss.eType);
    return 1;
  }
  const char name[2] = {ss.ShortName, '\0'};
  if (call(s, ss, EHL_CONNECT, 1, 0, name, 2, r, "3:") != 0) return 1;
  if (r.rc != 0 && r.rc != 4 && r.rc != 5) {
    session_trace(ss, "3:HLLAPI call failed RC=%d", r.rc);
    return r.rc;
  }
  return ehl_set_parm(s, ss, "NWAIT NORETRY AUTORESET");
}

std::int32_t ehl_term(Server& s, Session& ss) {
  Reply r;
  if (call_empty(s, ss, EHL_DISCONNECT, r) != 0) return 1;
  if (r.rc != 0) session_trace(ss, "HLLAPI call failed RC=%d", r.rc);
  return r.rc;
}

std::string ehl_build(std::int32_t type, const char* text, std::int32_t length, bool double_at) {
  static const char kDigitKeys[] = "uvwxyz";  // ^3 to ^8
  std::string out;
  for (std::int32_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (type == kAscii && c == '^' && i + 1 < length) {
      const char k = text[++i];
      if (k == '2')
        out += "@M@ ";
      else if (k >= '3' && k <= '8')
        out += std::string("@M@") + kDigitKeys[k - '3'];
      else if (k >= 'A' && k <= 'Z')
        out += std::string("@M@") + k;
      else
        out += k;
      continue;
    }
    out += c;
    if (c == '@' && double_at) out += '@';
  }
  return out;
}

std::int32_t ehl_send(Server& s, Session& ss, const char* text, std::int32_t length,
                      bool double_at) {
  const bool noreset = (ss.ReqFlags & 2) != 0;
  if (noreset) {
    const std::int32_t r = ehl_set_parm(s, ss, "NORESET");
    if (r != 0) return r;
  }
  const std::string built = ehl_build(ss.eType, text, length, double_at);
  std::int32_t result = 1;
  if (built.size() > kMaxKeys) {
    session_trace(ss, "Error. SendKeys string too long (%d)", static_cast<int>(built.size()));
  } else {
    session_dump(ss, "SendKeys", built.data(), static_cast<std::int32_t>(built.size()));
    Reply r;
    if (call(s, ss, EHL_SENDKEY, static_cast<std::int32_t>(built.size()), 0, built.c_str(),
             built.size() + 1, r) == 0) {
      if (r.rc == 0)
        result = 0;
      else if (r.rc == 4 || r.rc == 5 || (r.rc == 9 && ss.eType == kEhl5250))
        result = 11;
      else
        session_trace(ss, "HLLAPI call failed RC=%d", r.rc);
    }
  }
  if (noreset) ehl_set_parm(s, ss, "AUTORESET");
  return result;
}

std::int32_t ehl_get(Server& s, Session& ss, char* out, std::int32_t position,
                     std::int32_t length) {
  length = std::clamp<std::int32_t>(length, 0, EHL_DATA_LEN);
  Reply r;
  if (call(s, ss, EHL_COPY_PS, length, position, nullptr, 0, r) != 0) return 1;
  if (r.rc != 0 && r.rc != 4 && r.rc != 5) {
    session_trace(ss, "HLLAPI call failed RC=%d", r.rc);
    return 1;
  }
  std::memcpy(out, ss.EhlBlock->data, static_cast<std::size_t>(length));
  return 0;
}

std::int32_t ehl_get_cursor(Server& s, Session& ss) {
  Reply r;
  if (call_empty(s, ss, EHL_QUERY_CURSOR, r) != 0 || r.rc != 0) return 1;
  const std::int32_t p = std::max<std::int32_t>(r.len, 1);
  ss.CursorRow = static_cast<std::uint16_t>((p - 1) / ss.Columns + 1);
  ss.CursorCol = static_cast<std::uint16_t>((p - 1) % ss.Columns + 1);
  session_trace(ss, "Cursor is at %d x %d = %d", ss.CursorRow, ss.CursorCol, p);
  return 0;
}

std::int32_t ehl_get_screen_size(Server& s, Session& ss) {
  Reply r;
  if (query_status(s, ss, r, "") != 0 || r.rc != 0) return 1;
  std::uint16_t rows = 0, cols = 0;
  std::memcpy(&rows, ss.EhlBlock->data + EHL_STATUS_ROWS, 2);
  std::memcpy(&cols, ss.EhlBlock->data + EHL_STATUS_COLS, 2);
  // Clamped to the presentation space before anything is copied.
  cols = static_cast<std::uint16_t>(std::clamp<int>(cols, 1, kScreenCells));
  rows = static_cast<std::uint16_t>(std::clamp<int>(rows, 1, kScreenCells / cols));
  ss.Rows = rows;
  ss.Columns = cols;
  ss.ScreenSize = rows * cols;
  session_trace(ss, "Screen is %d x %d = %d", rows, cols, ss.ScreenSize);
  return 0;
}

std::int32_t ehl_set_cursor(Server& s, Session& ss) {
  const std::int32_t pos = ss.Columns * (ss.CursorRow - 1) + ss.CursorCol;
  session_trace(ss, "Positioning cursor at: %d = %d + ((%d - 1) * %d)", pos, ss.CursorCol,
                ss.CursorRow, ss.Columns);
  Reply r;
  if (call(s, ss, EHL_SET_CURSOR, 0, pos, nullptr, 0, r) != 0) return 1;
  return r.rc == 0 ? 0 : r.rc == 4 ? 11 : 1;
}

std::int32_t ehl_set_parm(Server& s, Session& ss, const char* text) {
  Reply r;
  const std::size_t n = std::strlen(text);
  if (call(s, ss, EHL_SET_PARMS, static_cast<std::int32_t>(n), 0, text, n + 1, r) != 0) return 1;
  return r.rc == 0 ? 0 : 1;
}

std::int32_t ehl_wait(Server& s, Session& ss) {
  Reply r;
  if (call_empty(s, ss, EHL_WAIT, r) != 0) return 1;
  if (r.rc == 0) return 0;
  if (r.rc == 4 || r.rc == 5) return HL_RC_BUSY;
  session_trace(ss, "HLLAPI call failed RC=%d", r.rc);
  return 1;
}

std::int32_t ehl_get_oia(Server& s, Session& ss, char* out) {
  Reply r;
  const char nul = '\0';
  if (call(s, ss, EHL_COPY_OIA, EHL_OIA_LEN, 0, &nul, 1, r) != 0) return 1;
  if (r.rc != 0 && r.rc != 4 && r.rc != 5) return 1;
  std::memcpy(out, ss.EhlBlock->data, EHL_OIA_LEN);
  return 0;
}

}  // namespace hostlink
