// Helper program of the trace tests: runs one scenario of the call trace or
// of the in-memory rings in a process of its own (both are fixed when the
// library loads) and prints its results as "key=value" lines.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../calltrace.h"
#include "sysk.h"

namespace {

using sysk::trace::Call;

const uint8_t kAll[TRACE_LEVEL_FLAGS_SIZE] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

long file_size(const char* path) {
  struct stat st{};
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
  std::printf("category=%d\n", cs_trace_set("1", "1a", 0, 0, nullptr));
  std::printf("nofile=%d\n", cs_trace_set("t", nullptr, 0, 0, nullptr));
  std::printf("good=%d\n", cs_trace_set("1", "12", 0, 0, nullptr));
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
  if (mode == "busy") return busy(n1, n2);
  if (mode == "inmem-badevent") return inmem_badevent();
  if (mode == "inmem-wrap") return inmem_wrap(n1);
  if (mode == "inmem-two") return inmem_two();
  if (mode == "inmem-closed") return inmem_closed();
  return 2;
}
