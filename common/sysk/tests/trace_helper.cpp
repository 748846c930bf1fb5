// Helper program of the trace tests: runs one scenario of the call trace or
// of the in-memory rings in a process of its own (both are fixed when the
// library loads) and prints its results as "key=value" lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "calltrace.h"
#include "sysk.h"
#include "trap.h"

namespace {

using sysk::trace::Call;

const uint8_t kAll[TRACE_LEVEL_FLAGS_SIZE] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

long file_size(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// A shared-memory operation that calls another operation: every line of
// both follows the category of the outer one.
CS_RC fake_shmem_create() {
  Call ct("cs_shmem_create");
  ct.parm("size", 4096);
  {
    Call inner("cs_module_load");
    inner.parm("name", "CHRMAPS");
    inner.ret(CS_RC_NOT_FOUND);
  }
  ct.detail("detail line");
  ct.os_error("shm_open RC", 2);
  return ct.ret(CS_RC_OK);
}

CS_RC fake_mutex_request() {
  Call ct("cs_mutexsem_request");
  ct.parm("timeout", -1);
  ct.detail("waited");
  return ct.ret(CS_RC_OK);
}

void fake_op(const char* name) {
  Call ct(name);
  ct.ret(CS_RC_OK);
}

// The sequence of operations the call-trace tests look at.
int ops() {
  fake_shmem_create();
  cs_thread_sleep(0);
  fake_mutex_request();
  cs_trace(TRACE_EVENT, 0, "outside any operation", 7);
  return 0;
}

// Real operations of the library.
int realops() {
  void* addr = nullptr;
  CS_RC rc = cs_shmem_create(&addr, "TRACETEST", 0, 4096);
  std::printf("shm=%d\n", rc);
  if (rc == CS_RC_OK) cs_shmem_destroy(addr);
  CS_HANDLE h{};
  rc = cs_mutexsem_create(&h, "TRACETEST", 0, 2);
  std::printf("mutex=%d\n", rc);
  if (rc == CS_RC_OK) cs_mutexsem_destroy(h);
  cs_thread_sleep(0);
  return 0;
}

// Per-thread slots beside the process-wide slot.
int threads() {
  std::printf("rc0=%d\n", cs_trace_set("1", nullptr, 0, cs_thread_id(), nullptr));
  std::printf("rc0again=%d\n", cs_trace_set("1", nullptr, 0, cs_thread_id(), nullptr));
  fake_op("cs_main_first");
  std::thread a([] {
    FILE* f = nullptr;
    RUROpenTraceFile("A.OUT", &f);
    std::printf("rcA=%d\n", cs_trace_set("1", nullptr, 1, cs_thread_id(), f));
    fake_op("cs_a_op");
  });
  a.join();
  std::thread b([] { fake_op("cs_b_op"); });
  b.join();
  // A per-thread slot without a file of its own writes into the CS file.
  std::thread c([] {
    std::printf("rcC=%d\n", cs_trace_set("1", nullptr, 1, cs_thread_id(), nullptr));
    fake_op("cs_c_op");
  });
  c.join();
  fake_op("cs_main_last");
  std::fflush(stdout);
  return 0;
}

// Switched off and on again: the slot keeps its levels, the categories change.
int offon() {
  std::printf("on=%d\n", cs_trace_set("1", nullptr, 0, cs_thread_id(), nullptr));
  fake_op("cs_first");
  std::printf("off=%d\n", cs_trace_set("N", nullptr, 0, 0, nullptr));
  fake_op("cs_while_off");
  std::printf("again=%d\n", cs_trace_set("123", "2", 0, cs_thread_id(), nullptr));
  fake_op("cs_process_create");
  fake_mutex_request();
  return 0;
}

// Refused arguments.
int bad() {
  std::printf("level=%d\n", cs_trace_set("X1", nullptr, 0, 0, nullptr));
  std::printf("empty=%d\n", cs_trace_set("", nullptr, 0, 0, nullptr));
  std::printf("null=%d\n", cs_trace_set(nullptr, nullptr, 0, 0, nullptr));
  std::printf("type=%d\n", cs_trace_set("1", nullptr, 2, 0, nullptr));
  std::printf("offtype=%d\n", cs_trace_set("N", nullptr, 2, 0, nullptr));
  std::printf("category=%d\n", cs_trace_set("1", "1a", 0, 0, nullptr));
  std::printf("nofile=%d\n", cs_trace_set("t", nullptr, 0, 0, nullptr));
  std::printf("good=%d\n", cs_trace_set("1", "12", 0, 0, nullptr));
  return 0;
}

// Posted when a thread started by everyop() has ended.
std::binary_semaphore g_thread_gone{0};
struct Goodbye {
  ~Goodbye() { g_thread_gone.release(); }
};
thread_local Goodbye t_goodbye;

void ends_itself(void*) {
  (void)&t_goodbye;  // constructed here, destroyed when the thread ends
  cs_thread_end();
}

unsigned char submit(void*) { return 0; }
void on_trap(int) {}

// Every operation of the library once, with arguments that harm nothing
// (cs_osreboot excepted), so that each writes its lines; some fail on
// purpose to write the trace texts of their failures.
int everyop() {
  std::ofstream("text.txt") << std::string(100, 't') << "\n";  // longer than a header
  CS_HANDLE ev{}, mx{}, h{};
  int32_t index = 0;
  cs_eventsem_create(&ev, "EVERYOP", 0, CS_EVENT_POSTED);
  cs_eventsem_create(&h, "EVERYOP", 1, 3);
  cs_eventsem_open(&h, "EVERYOP", 0);
  cs_eventsem_close(h);
  cs_eventsem_wait(ev, 0);
  cs_sem_multiwait(1, &ev, &index, 0);
  cs_eventsem_reset(ev);
  cs_eventsem_wait(ev, 0);
  cs_eventsem_post(ev);
  cs_eventsem_destroy(ev);
  cs_mutexsem_create(&mx, "EVERYOP", 2, CS_MUTEX_FREE);
  cs_mutexsem_open(&h, "EVERYOP", 2);
  cs_mutexsem_close(h);
  cs_mutexsem_request(mx, -1);
  cs_mutexsem_release(mx);
  cs_mutexsem_destroy(mx);
  cs_critsec_enter();
  cs_critsec_exit();

  uint32_t tid = 0, pid = 0, running = 0;
  cs_thread_sleep(0);
  cs_thread_begin(ends_itself, 8192, nullptr, &tid);
  g_thread_gone.acquire();
  cs_thread_query(&tid);
  cs_thread_sched(CS_PRIORITY_NORMAL);
  CS_PROCESS rec{};
  cs_process_create("no_such_program_everyop", nullptr, CS_PROCESS_ASYNC, &rec);
  CS_PROCESS self{};
  self.pid = static_cast<uint32_t>(getpid());
  cs_process_open(&self);
  cs_process_query(self, &pid);
  cs_process_child_query(self, &running);
  cs_process_wait(&self, 0);
  cs_process_kill(CS_PROCESS{});  // no process: nothing is sent
  cs_process_close(self);

  void* view = nullptr;
  void* view2 = nullptr;
  int local = 0;
  cs_shmem_create(&view, "EVERYOP", 0, 64);
  cs_shmem_attach(&view2, "EVERYOP", 0);
  cs_shmem_detach(view2);
  cs_shmem_destroy(view);
  cs_shmem_detach(&local);
  cs_shmem_create(&view, nullptr, 0, 64);
  cs_locmem_free(std::malloc(8));

  CS_MODULE* mod = nullptr;
  void* entry = nullptr;
  char path[CS_OBJNAME_BUF];
  char stamp[20];
  cs_module_load("no_such_module_everyop", &mod);
  cs_module_load("SYSK", &mod);
  cs_module_getprocaddr(mod, "cs_beep", &entry);
  cs_module_free(mod);
  cs_module_getname(path, 10);
  cs_module_getname(path, sizeof path);
  cs_module_getlinktime("text.txt", stamp);

  CS_PIPEPAIR pair{};
  CS_PIPE* dup = nullptr;
  uint32_t n = 0;
  char buf[8];
  cs_pipe_create(&pair, 0);
  cs_pipe_write(pair.write, "ab", 2, &n);
  cs_pipe_read(pair.read, buf, sizeof buf, &n);
  cs_pipe_duphandle(pair.read, &dup);
  cs_pipe_setstdhandle(3, pair.read);
  std::fflush(stdout);
  const int saved[3] = {fcntl(0, F_DUPFD_CLOEXEC, 3), fcntl(1, F_DUPFD_CLOEXEC, 3),
                        fcntl(2, F_DUPFD_CLOEXEC, 3)};
  cs_pipe_setinput(&pair);
  cs_pipe_setoutput(&pair);
  for (int fd = 0; fd < 3; ++fd) {
    dup2(saved[fd], fd);
    close(saved[fd]);
  }
  cs_pipe_close(pair.write);
  cs_pipe_read(dup, buf, sizeof buf, &n);
  cs_pipe_close(dup);
  cs_pipe_close(pair.read);

  CS_FINDHANDLE find = 0;
  char name[CS_MAX_FILENAME];
  double space = 0;
  uint32_t flag = 0;
  cs_file_copy("text.txt", "copy.txt", 0);
  cs_file_copy("missing.txt", "copy2.txt", 0);
  cs_file_findfirst("*.txt", &find, name, sizeof name);
  cs_file_findnext(find, name, sizeof name);
  cs_file_findclose(find);
  cs_file_findclose(find);
  cs_file_getfreediskspace(0, &space);
  cs_file_queryattr("text.txt", CS_ATTR_READONLY, &flag);
  cs_file_queryattr("missing.txt", CS_ATTR_READONLY, &flag);
  cs_file_setattr("text.txt", CS_ATTR_READONLY, 0);
  cs_file_searchpath(".", "missing.txt", name, sizeof name);
  cs_file_setmaxfh(100);

  CS_LOCALTIME now{};
  uint32_t len = 0, count = 0, cp = 0, ms = 0;
  char drive[2];
  unsigned char ncb[64] = {};
  cs_getlocaltime(&now);
  cs_getsystemtime(&ms);
  cs_getcountryinfo(CS_COUNTRY_DATEORDER, name, &len);
  cs_getsystemdrive(drive);
  cs_getcodepage(&cp);
  cs_getcodepagelist(&count, nullptr);
  cs_seterrormode(3);
  cs_beep();
  cs_querylogodisplaytime(&ms);
  cs_netbios(ncb, submit);
  cs_signal_clearfocus();
  cs_exceptionhandler_set(on_trap);
  return 0;
}

// Many threads through the process-wide slot at once.
int busy(int nthreads, int calls) {
  std::vector<std::thread> ts;
  for (int t = 0; t < nthreads; ++t)
    ts.emplace_back([t, calls] {
      for (int i = 0; i < calls; ++i) {
        Call ct("cs_eventsem_post");
        ct.parm("thread", t);
        ct.parm("call", i);
        ct.ret(CS_RC_OK);
      }
    });
  for (auto& t : ts) t.join();
  return 0;
}

// In-memory ring: nothing reaches the file until a level-2 event.
int inmem_badevent() {
  FILE* f = nullptr;
  if (RUROpenTraceFile("ring.out", &f) != 0) return 2;
  int32_t depth = 0;
  rur_com_trace(0, f, kAll, &depth, TRACE_FLOW, TRACE_ENTER, "a", 0, 0);
  rur_com_trace(0, f, kAll, &depth, TRACE_FLOW, TRACE_PARM, "x=1", 0, 0);
  rur_com_trace(0, f, kAll, &depth, TRACE_DETAIL, 0, "detail", 0, 0);
  std::printf("before=%ld\n", file_size("ring.out"));
  rur_com_trace(0, f, kAll, &depth, TRACE_EVENT_RC, 0, "open RC", 2, 0);
  std::printf("after=%ld\n", file_size("ring.out"));
  rur_com_trace(0, f, kAll, &depth, TRACE_DETAIL, 0, "after", 0, 0);
  // Standard output never goes through a ring.
  rur_com_trace(0, TRACE_STDOUT, kAll, &depth, TRACE_DETAIL, 0, "to stdout", 0, 0);
  std::fflush(stdout);
  return 0;  // the ring is written out and the file closed at unload
}

// In-memory ring that wraps, then a flush request.
int inmem_wrap(int lines) {
  FILE* f = nullptr;
  if (RUROpenTraceFile("wrap.out", &f) != 0) return 2;
  int32_t depth = 0;
  char text[64];
  for (int i = 0; i < lines; ++i) {
    std::snprintf(text, sizeof text, "line %04d of the history", i);
    rur_com_trace(0, f, kAll, &depth, TRACE_DETAIL, 0, text, 0, 0);
  }
  rur_com_trace(0, f, kAll, &depth, TRACE_FLUSH, 0, "flush request", 0, 0);
  std::printf("flushed=%ld\n", file_size("wrap.out"));
  std::fflush(stdout);
  return 0;
}

// Two files: each has its ring; a bad event writes out only its own.
int inmem_two() {
  FILE* f1 = nullptr;
  FILE* f2 = nullptr;
  if (RUROpenTraceFile("one.out", &f1) != 0 || RUROpenTraceFile("two.out", &f2) != 0) return 2;
  int32_t d1 = 0, d2 = 0;
  rur_com_trace(0, f1, kAll, &d1, TRACE_DETAIL, 0, "one", 0, 0);
  rur_com_trace(0, f2, kAll, &d2, TRACE_DETAIL, 0, "two", 0, 0);
  rur_com_trace(0, f2, kAll, &d2, TRACE_EVENT, 0, "bad", 0, 0);
  std::printf("one=%ld\n", file_size("one.out"));
  std::fflush(stdout);
  return 0;
}

// A trace file closed by its owner while its ring holds lines; the next
// stream may well get the same address.
int inmem_closed() {
  FILE* a = nullptr;
  if (RUROpenTraceFile("closed_a.out", &a) != 0) return 2;
  int32_t depth = 0;
  rur_com_trace(0, a, kAll, &depth, TRACE_DETAIL, 0, "a line", 0, 0);
  const auto a_addr = reinterpret_cast<uintptr_t>(a);
  std::fclose(a);
  FILE* b = nullptr;
  if (RUROpenTraceFile("closed_b.out", &b) != 0) return 2;
  std::printf("same=%d\n", a_addr == reinterpret_cast<uintptr_t>(b) ? 1 : 0);
  rur_com_trace(0, b, kAll, &depth, TRACE_DETAIL, 0, "b line", 0, 0);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("main\n");
  std::fflush(stdout);
  if (argc < 2) return 2;
  std::string mode = argv[1];
  int n1 = argc > 2 ? std::atoi(argv[2]) : 0;
  int n2 = argc > 3 ? std::atoi(argv[3]) : 0;
  if (mode == "ops") return ops();
  if (mode == "realops") return realops();
  if (mode == "threads") return threads();
  if (mode == "offon") return offon();
  if (mode == "bad") return bad();
  if (mode == "everyop") return everyop();
  if (mode == "busy") return busy(n1, n2);
  if (mode == "inmem-badevent") return inmem_badevent();
  if (mode == "inmem-wrap") return inmem_wrap(n1);
  if (mode == "inmem-two") return inmem_two();
  if (mode == "inmem-closed") return inmem_closed();
  return 2;
}
