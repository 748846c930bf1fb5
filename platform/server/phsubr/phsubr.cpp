// PHSUBR stand-in: internal-error log, PIB dump and instance type names.
#include "phsubr.h"

#include <sys/time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "vsbase/relaxed.h"
#include "vsbase/stream.h"

namespace {
std::atomic<PHSUBR_LOG_HOOK> g_log_hook{nullptr};
std::mutex g_log_lock;

// The fields the instance's thread writes (its trace state, switches and
// position) as the dump reads them are loaded whole.
using vsbase::load_relaxed;

const char* const kCompNames[] = {"SESSION", "CS",  "TRD", "SS",  "IV",  "NIF", "VP",  "VR", "TTS",
                                  "TDD",     "ADS", "EXT", "ASY", "FAX", "EC",  "STI", "STO"};
}  // namespace

extern "C" {

void ts_loginterr(PIB* pib, int level, const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format != nullptr ? format : "(null)", ap);
  va_end(ap);

  if (PHSUBR_LOG_HOOK hook = g_log_hook.load(std::memory_order_acquire)) hook(pib, level, text);

  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm lt{};
  localtime_r(&tv.tv_sec, &lt);
  std::lock_guard<std::mutex> lock(g_log_lock);
  if (FILE* f = vsbase::open_stream("TSINTERR.LOG", "a")) {
    std::fprintf(f, "%02d-%02d %02d:%02d:%02d.%03d [%02d:%03d] %s %s\n", lt.tm_mon + 1, lt.tm_mday,
                 lt.tm_hour, lt.tm_min, lt.tm_sec, static_cast<int>(tv.tv_usec / 1000),
                 pib != nullptr ? pib->sComp : -1, pib != nullptr ? pib->sInst : -1,
                 level != 0 ? "ERROR" : "WARNING", text);
    std::fclose(f);
  }
}

void ts_printpib(PIB* pib, FILE* file) {
  if (file == nullptr) return;
  if (pib == nullptr) {
    std::fprintf(file, "PIB addr %p\n", static_cast<void*>(pib));
    return;
  }
  std::fprintf(file,
               "PIB addr %p: session %d, comp %d, inst %d, msg id %08X, req %d, progress %d\n",
               static_cast<void*>(pib), pib->sSession, pib->sComp, pib->sInst,
               static_cast<unsigned>(pib_msg_id(pib)), pib_req_type(pib), pib_progress(pib));
  std::fprintf(file, "  switches %02X:", load_relaxed(pib->bSw2Sum));
  for (uint8_t b : pib->abSw2) std::fprintf(file, " %02X", b);
  std::fprintf(file, "  trace %02X:", load_relaxed(pib->TraceSw.bMode));
  for (uint8_t& b : pib->TraceSw.abSw) std::fprintf(file, " %02X", load_relaxed(b));
  // The file name is written once, before the block is handed out.
  TRCCTL& t = pib->Trace;
  std::fprintf(
      file, "\n  trace state %d, flags %d, file %.16s, offset %u, depth %d, inst data %p\n",
      load_relaxed(t.lState), load_relaxed(t.lFlags), t.szFile,
      static_cast<unsigned>(load_relaxed(t.ulOffset)), load_relaxed(t.lDepth), pib->pvInstData);
}

const char* ts_servtype(PIB*, int16_t component, int16_t) {
  if (component < 0 || component >= static_cast<int16_t>(sizeof kCompNames / sizeof kCompNames[0]))
    return "UNKNOWN";
  return kCompNames[component];
}

void phsubr_set_log_hook(PHSUBR_LOG_HOOK hook) {
  g_log_hook.store(hook, std::memory_order_release);
}

}  // extern "C"
