// The session-table client: what the executor writes into its session
// block under "QX_TMEC.SEM", and the exits of the process.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "apm.h"
#include "msgcat.h"
#include "voxexec.h"
#include "vsbase/deadline.h"
#include "vsbase/futex.h"

namespace {

struct TracePath {
  std::mutex mu;
  std::string path;
};

TracePath& trace_path() {
  static TracePath t;
  return t;
}

// A text into a zeroed field of `width` bytes, cut to width - 1.
void put_text(char* field, std::size_t width, const char* text) {
  std::memcpy(field, text, strnlen(text, width - 1));
}

int32_t now32() { return static_cast<int32_t>(std::time(nullptr)); }

bool locked(CS_HANDLE mutex, int32_t ms) {
  return mutex != nullptr && mutex == htmecsem && apm_block_lock(ms) == 1;
}

void write_status_area(SESSBLK* b, int16_t state) {
  std::memset(b->voice_server, 0, SESSBLK_STATUS_AREA_LEN);
  sessblk_put16(b, SESSBLK_EXEC_STATE, state);
  put_text(b->voice_server, SESSBLK_VOICE_SERVER_LEN, vcb->voice_server);
  // Widths as the block has them: a longer number is cut.
  char text[24];
  std::snprintf(text, sizeof text, "%3.d", vcb->voice_line);
  put_text(b->voice_line, SESSBLK_VOICE_LINE_LEN, text);
  if (vcb->appl != nullptr) put_text(b->application, SESSBLK_APPLICATION_LEN, vcb->appl->name);
  std::snprintf(text, sizeof text, "%7.ld", static_cast<long>(vcb->calls));
  put_text(b->calls, SESSBLK_CALLS_LEN, text);
  sessblk_put32(b, SESSBLK_CHANGED, now32());
}

const char* reason_of(int signal) {
  switch (signal) {
    case SIGINT:
      return "(Control C)";
    case SIGTERM:
      return "(Control Break)";
    case SIGABRT:
      return "(Abort)";
    default:
      return "(Error)";
  }
}

sigset_t exit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGABRT);
  return set;
}

// The aligned 32-bit word that holds a polled field of the block: the
// session monitor wakes it when it posts the field.
std::uint32_t* word_of(SESSBLK* b, std::size_t at) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(b) + (at & ~std::size_t{3}));
}

// Waits while the monitor holds the start and asks no stop. Each look
// after the first comes when the monitor posts either field, or at the
// latest VOX_SYNC_HOLD_MS after the one before.
void wait_while_held(SESSBLK* b) {
  using vsbase::FutexScope;
  std::uint32_t* hold = word_of(b, SESSBLK_SYNC_HOLD);
  std::uint32_t* stop = word_of(b, SESSBLK_STOP_REQUEST);
  for (;;) {
    // The words first: a post after this look changes them, so the wait
    // below returns at once rather than miss it.
    const std::uint32_t h = __atomic_load_n(hold, __ATOMIC_ACQUIRE);
    const std::uint32_t s = __atomic_load_n(stop, __ATOMIC_ACQUIRE);
    if (sessblk_poll16(b, SESSBLK_SYNC_HOLD) != 1 || sessblk_poll16(b, SESSBLK_STOP_REQUEST) != 0)
      return;
    const futex_waitv w[2] = {vsbase::futex::waitv_of(hold, h, FutexScope::shared),
                              vsbase::futex::waitv_of(stop, s, FutexScope::shared)};
    const vsbase::Deadline end = vsbase::Deadline::after_ms(VOX_SYNC_HOLD_MS);
    if (vsbase::futex::wait_any(w, 2, end.abs()) == ENOSYS) cs_thread_sleep(VOX_SYNC_HOLD_MS);
  }
}

}  // namespace

extern "C" {

void SetTabRunning(SESSBLK* b, CS_HANDLE mutex) {
  if (b == nullptr) return;
  if (locked(mutex, CS_WAIT_FOREVER)) {
    sessblk_post16(b, SESSBLK_STATUS, SESSBLK_RUNNING);
    apm_block_unlock();
  }
  wait_while_held(b);
}

void SetTabStep(SESSBLK* b, CS_HANDLE mutex, int16_t step) {
  if (b == nullptr || !locked(mutex, VOX_WAIT_STEP_MS)) return;
  sessblk_put16(b, SESSBLK_SAVED_STEP, step);
  apm_block_unlock();
}

void SetTabExit(SESSBLK* b, CS_HANDLE mutex) {
  if (b == nullptr) return;
  const bool got = locked(mutex, VOX_WAIT_STEP_MS);
  sessblk_post16(b, SESSBLK_STATUS, SESSBLK_STOPPED);
  if (got) {
    sessblk_put32(b, SESSBLK_CHANGED, now32());
    apm_block_unlock();
  }
  apm_block_detach();
}

void SetTabStatus(int16_t state, int32_t long_wait) {
  SESSBLK* b = ptmec;
  if (b == nullptr || vcb == nullptr) return;
  if (!locked(htmecsem, long_wait != 0 ? VOX_WAIT_LONG_MS : VOX_WAIT_SHORT_MS)) {
    sessblk_put16(b, SESSBLK_EXEC_STATE, state);
    return;
  }
  write_status_area(b, state);
  apm_block_unlock();
}

void SaveStep(SESSBLK* b, CS_HANDLE mutex) {
  const STEP* s = apm_current_step();
  SetTabStep(b, mutex, s != nullptr ? s->number : int16_t{-1});
}

void vox_set_trace_path(const char* path) {
  TracePath& t = trace_path();
  std::lock_guard g(t.mu);
  t.path = path != nullptr ? path : "";
}

void vox_trace_open(void) {
  TracePath& t = trace_path();
  std::lock_guard g(t.mu);
  appl_trace = 0;
  const int fd = open(t.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  vmstrace = fdopen(fd, "w");
  if (vmstrace == nullptr) {
    close(fd);
    return;
  }
  std::setvbuf(vmstrace, nullptr, _IONBF, 0);
  appl_trace = 1;
}

void vox_trace_close(void) {
  if (vmstrace != nullptr) std::fclose(vmstrace);
  vmstrace = nullptr;
  appl_trace = 0;
}

int32_t ProcTab(SESSBLK* b, CS_HANDLE /*mutex*/) {
  if (b == nullptr) return 1;
  vmsvgvar("stop_application");
  const char* term = vmsvgvar("term_application");
  const int16_t trace = sessblk_get16(b, SESSBLK_TRACE);
  if (trace == 1 && appl_trace == 0)
    vox_trace_open();
  else if (trace == 0 && appl_trace == 1)
    vox_trace_close();
  return term != nullptr && (term[0] == 'Y' || term[0] == 'y') ? 0 : 1;
}

void ZozMsg(int32_t number, const char* insert) {
  char language[2] = {vcb != nullptr ? vcb->language : 'e', '\0'};
  rur_com_msg(0, number, 3, nullptr, insert, nullptr, language);
}

void amendvariables(int32_t result, int32_t step) {
  static std::string previous = "0";  // the executor's one thread
  create_put_var("previous_step2", previous.c_str(), 3);
  previous = std::to_string(step);
  create_put_var("previous_step", previous.c_str(), 3);
  create_put_var("previous_rc", std::to_string(result).c_str(), 3);
}

void ExitProc(void) {
  apm_block_unlock();
  SetTabExit(ptmec, htmecsem);
}

void SignalProc(int signal) {
  // The main thread goes on meanwhile: the trace is flushed, not closed.
  if (vmstrace != nullptr) std::fflush(vmstrace);
  appl_trace = 0;
  vmsmlog("vms0276", reason_of(signal));
  vox_signal_end();
}

void vox_signal_end(void) {
  apm_block_unlock();  // "not owner" from this thread does no harm
  // The main thread goes on meanwhile: the block stays attached, and its
  // mutex held from here to the exit, so that the main thread, which sees
  // the status STOPPED, neither writes to the block nor ends the process
  // first.
  SESSBLK* b = ptmec;
  const bool got = b != nullptr && locked(htmecsem, VOX_WAIT_STEP_MS);
  if (got) sessblk_put16(b, SESSBLK_SAVED_STEP, -1);
  cs_seterrormode(3);
  if (b != nullptr) {
    sessblk_post16(b, SESSBLK_STATUS, SESSBLK_STOPPED);
    if (got) sessblk_put32(b, SESSBLK_CHANGED, now32());
  }
  std::fflush(nullptr);
  cs_objects_withdraw();
  _exit(16);
}

void errorExit(int /*code*/) {
  apm_block_unlock();
  cs_seterrormode(3);
  ExitProc();
  std::fflush(nullptr);
  cs_objects_withdraw();
  _exit(16);
}

void vox_signals(int32_t handle) {
  if (handle != 0) {
    vox_signals_to(SignalProc);
    return;
  }
  const sigset_t set = exit_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void vox_signals_to(void (*handler)(int signal)) {
  const sigset_t set = exit_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, handler] {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    handler(signal);
  }).detach();
}

int32_t vox_block_attach(const char* program, const char* name) {
  void* addr = nullptr;
  const CS_RC rc = cs_shmem_attach(&addr, name, 0);
  if (rc != CS_RC_OK) {
    ZozMsg(2750, program);
    std::printf("Error: %s - cannot access shared table memory, rc %d\n", program,
                static_cast<int>(rc));
    return 1;
  }
  cs_shmem_detach(addr);
  const CS_RC mrc = apm_block_attach(name);
  if (mrc != CS_RC_OK) {
    ZozMsg(2751, program);
    std::printf("Error: %s - cannot access shared table semaphore, rc %d\n", program,
                static_cast<int>(mrc));
    return 1;
  }
  return 0;
}

}  // extern "C"
