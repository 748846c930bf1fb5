// The call trace of SYSK: slots, cs_trace_set, cs_trace and the set-up
// from CS_TRACE when the library loads.
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "calltrace.h"
#include "cstrace.h"
#include "internal.h"

namespace sysk::trace {
constinit std::atomic<bool> g_call_trace_on{false};
}  // namespace sysk::trace

namespace {

using sysk::trace::g_call_trace_on;

constexpr int kSlots = 256;  // slot 0 process-wide, 1 to 255 per thread
constexpr int kCategories = 10;
constexpr size_t kMaxOpName = 30;  // longer operation names count as category 9

enum SlotState : int { kFree = 0, kSetUp = 1, kActive = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<uint32_t> tid{0};
  std::atomic<int32_t> nesting{0};    // outer-call nesting count
  std::atomic<int32_t> category{-1};  // category of the current outer call
  std::atomic<int32_t> flags[kCategories]{};
  TRACE_BLOCK block{};   // written only while the slot is not active
  bool cs_file = false;  // block.file is the "CS<pid>.OUT" of this process
};

struct CallTrace {
  std::mutex lock;  // the trace lock: cs_trace_set
  Slot slots[kSlots];
  std::atomic<bool> per_thread{false};
  bool was_on = false;  // switched off after being on
};

// Never destroyed: lines may come until the very end of the process.
constinit CallTrace g_ct;

// As cs_thread_id; not cached, so a forked child sees its own id.
uint32_t my_tid() { return static_cast<uint32_t>(gettid()); }

int category_of(const char* op) {
  if (op == nullptr || strnlen(op, kMaxOpName + 1) > kMaxOpName) return 9;
  if (std::strncmp(op, "cs_shmem", 8) == 0) return 1;
  if (std::strncmp(op, "cs_mutexsem", 11) == 0 || std::strncmp(op, "cs_eventsem", 11) == 0)
    return 2;
  return 9;
}

Slot* slot_of_caller() {
  if (g_ct.per_thread.load(std::memory_order_acquire)) {
    const uint32_t tid = my_tid();
    for (int i = 1; i < kSlots; ++i) {
      Slot& s = g_ct.slots[i];
      if (s.state.load(std::memory_order_acquire) == kActive &&
          s.tid.load(std::memory_order_relaxed) == tid)
        return &s;
    }
  }
  Slot& s0 = g_ct.slots[0];
  return s0.state.load(std::memory_order_acquire) == kActive ? &s0 : nullptr;
}

// Category text: null or "A..." all, else digits only. False for a bad text.
bool parse_categories(const char* text, int32_t (&flags)[kCategories]) {
  for (auto& f : flags) f = 0;
  if (text == nullptr || text[0] == 'A' || text[0] == 'a') {
    for (auto& f : flags) f = 1;
    return true;
  }
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    flags[*p - '0'] = 1;
  }
  return true;
}

void set_flags(Slot& s, const int32_t (&flags)[kCategories]) {
  for (int i = 0; i < kCategories; ++i) s.flags[i].store(flags[i], std::memory_order_relaxed);
}

bool level_start_ok(char c) {
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '0' && c <= '9');
}

// A new slot for the call trace. Called under the trace lock.
CS_RC set_up(const char* level, const int32_t (&flags)[kCategories], bool cats_ok, int32_t type,
             uint32_t thread_id, FILE* file) {
  Slot* s = nullptr;
  if (type == 0) {
    if (g_ct.slots[0].state.load() == kFree) s = &g_ct.slots[0];
  } else {
    for (int i = 1; i < kSlots && s == nullptr; ++i)
      if (g_ct.slots[i].state.load() == kFree) s = &g_ct.slots[i];
  }
  if (s == nullptr) return CS_RC_NO_MEMORY;

  s->state.store(kSetUp);
  s->tid.store(thread_id);
  s->nesting.store(0);
  s->category.store(-1);
  for (auto& f : s->flags) f.store(0);
  if (!cats_ok) {
    s->state.store(kFree);
    return CS_RC_INVALID_PARAMETER;
  }
  set_flags(*s, flags);

  TRACE_BLOCK b{};
  bool cs_file = false;
  if (file != nullptr) {
    if (trace_block_init(nullptr, level, &b) != TRACE_INIT_OK) {
      s->state.store(kFree);
      return CS_RC_INVALID_PARAMETER;
    }
    b.file = file;
  } else {
    char path[64];
    std::snprintf(path, sizeof path, "%s%d%s", "CS", static_cast<int>(getpid()), ".OUT");
    // A second slot without a file of its own shares the open file: opening
    // it again would truncate it and write over the first slot's lines.
    FILE* open = nullptr;
    for (auto& o : g_ct.slots)
      if (&o != s && o.state.load() == kActive && o.cs_file) open = o.block.file;
    int32_t rc =
        open != nullptr ? trace_block_init(nullptr, level, &b) : trace_block_init(path, level, &b);
    if (rc != TRACE_INIT_OK) {
      std::printf("***** Cannot open CS trace file %s - no more CS trace\n", path);
      std::fflush(stdout);
      s->state.store(kFree);
      return CS_RC_SYSTEM;
    }
    if (open != nullptr) b.file = open;
    cs_file = true;
  }
  s->block = b;
  s->cs_file = cs_file;
  s->state.store(kActive, std::memory_order_release);
  if (type == 1) g_ct.per_thread.store(true, std::memory_order_release);
  g_ct.was_on = false;
  g_call_trace_on.store(true);
  return CS_RC_OK;
}

// CS_TRACE: "levels[;categories]", read once when the library loads.
// A set-up that fails keeps the library from loading.
[[gnu::constructor]] void load_call_trace() {
  const char* v = std::getenv("CS_TRACE");
  if (v == nullptr) return;
  std::string_view all(v);
  size_t semi = all.find(';');
  std::string_view lv = all.substr(0, semi);
  if (lv.empty() || lv[0] == 'N' || lv[0] == 'n' || !level_start_ok(lv[0])) return;

  std::string level;
  if (lv[0] == 'Y' || lv[0] == 'y') {
    level = "YES";
  } else {
    for (char c : lv)
      if ((c == 'T' || c == 't' || (c >= '0' && c <= '9')) && level.size() < 20) level += c;
  }
  std::string cats;
  std::string_view cv = semi == std::string_view::npos ? std::string_view() : all.substr(semi + 1);
  if (cv.empty() || cv[0] == 'A' || cv[0] == 'a') {
    cats = "ALL";
  } else {
    for (char c : cv)
      if (c >= '0' && c <= '9' && cats.size() < 20) cats += c;
  }
  if (cs_trace_set(level.c_str(), cats.c_str(), 0, my_tid(), nullptr) != CS_RC_OK) {
    // The library refuses to load: the process cannot start.
    std::fflush(stdout);
    _exit(127);
  }
}

}  // namespace

extern "C" CS_RC cs_trace_set(const char* level, const char* category, int32_t type,
                              uint32_t thread_id, FILE* file) {
  static constexpr const char* kOp = "cs_trace_set";
  std::lock_guard guard(g_ct.lock);
  if (sysk::validating()) {
    bool bad = false;
    if (type != 0 && type != 1) bad = (sysk::vlog(kOp, "Invalid type"), true);
    if (level == nullptr) bad = (sysk::vlog(kOp, "Invalid level"), true);
    if (bad) return CS_RC_INVALID_PARAMETER;
  }
  if (level == nullptr || level[0] == '\0' ||
      (level[0] != 'N' && level[0] != 'n' && !level_start_ok(level[0])))
    return sysk::invalid(kOp, "Invalid level");

  // Switching off needs no slot: the type does not matter.
  if (level[0] == 'N' || level[0] == 'n') {
    if (g_call_trace_on.exchange(false)) g_ct.was_on = true;
    return CS_RC_OK;
  }
  if (type != 0 && type != 1) return CS_RC_INVALID_PARAMETER;

  int32_t flags[kCategories];
  const bool cats_ok = parse_categories(category, flags);

  if (g_ct.was_on) {
    // Switched on again: the slot of before keeps its levels and file.
    Slot* s = nullptr;
    if (type == 0) {
      if (g_ct.slots[0].state.load() == kActive) s = &g_ct.slots[0];
    } else {
      const uint32_t tid = my_tid();
      for (int i = 1; i < kSlots && s == nullptr; ++i)
        if (g_ct.slots[i].state.load() == kActive && g_ct.slots[i].tid.load() == tid)
          s = &g_ct.slots[i];
    }
    if (s != nullptr) {
      if (!cats_ok) return CS_RC_INVALID_PARAMETER;
      set_flags(*s, flags);
      if (type == 1) g_ct.per_thread.store(true, std::memory_order_release);
      g_ct.was_on = false;
      g_call_trace_on.store(true);
      return CS_RC_OK;
    }
  }
  return set_up(level, flags, cats_ok, type, thread_id, file);
}

extern "C" CS_RC cs_trace(int32_t type, int32_t kind, const char* text, int32_t value) {
  sysk::trace::line(type, kind, text, value);
  return CS_RC_OK;
}

namespace sysk::trace {

void line(int32_t type, int32_t kind, const char* text, int32_t value) noexcept {
  if (!on()) return;
  Slot* s = slot_of_caller();
  if (s == nullptr) return;
  const bool enter = type == TRACE_FLOW && kind == TRACE_ENTER;
  const bool exit = type == TRACE_FLOW &&
                    (kind == TRACE_EXIT || kind == TRACE_EXIT_RC || kind == TRACE_EXIT_NORC);
  if (enter && s->nesting.fetch_add(1) == 0) s->category.store(category_of(text));

  const int32_t cat = s->category.load();
  if (cat < 0 || s->flags[cat].load(std::memory_order_relaxed) != 0)
    trace_block_write(type, kind, text, value, &s->block);

  if (exit) {
    int32_t n = s->nesting.load();
    while (n > 0 && !s->nesting.compare_exchange_weak(n, n - 1)) {
    }
    if (n <= 1) s->category.store(-1);
  }
}

void parm_signed(const char* name, long long v) noexcept {
  char b[300];
  std::snprintf(b, sizeof b, "%s=%lld", name != nullptr ? name : "", v);
  line(TRACE_FLOW, TRACE_PARM, b, 0);
}

void parm_unsigned(const char* name, unsigned long long v) noexcept {
  char b[300];
  std::snprintf(b, sizeof b, "%s=%llu", name != nullptr ? name : "", v);
  line(TRACE_FLOW, TRACE_PARM, b, 0);
}

void parm_text(const char* name, const char* s) noexcept {
  char b[300];
  std::snprintf(b, sizeof b, "%s=%.260s", name != nullptr ? name : "", s != nullptr ? s : "(null)");
  line(TRACE_FLOW, TRACE_PARM, b, 0);
}

void parm_ptr(const char* name, const void* p) noexcept {
  char b[300];
  std::snprintf(b, sizeof b, "%s=%" PRIXPTR, name != nullptr ? name : "",
                reinterpret_cast<uintptr_t>(p));
  line(TRACE_FLOW, TRACE_PARM, b, 0);
}

}  // namespace sysk::trace
