// Library initialisation and the library trace: the first chunk of the
// session table, the country's separators, the trace file "NODA" + process
// id + ".OUT" set by NODAP_TRACE, the node list; the screen language and
// adapter number are read on the first OpnSesNM.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "gparm.h"
#include "nmtrace.h"
#include "nodap_int.h"
#include "strutil.h"
#include "sysk_file.h"
#include "sysk_proc.h"
#include "sysk_sem.h"
#include "vsbase/stream.h"

namespace nodap {
namespace {

constexpr char kTraceMutex[] = "VS_TRACE_NODAP";
constexpr int32_t kDefaultAdapter = 150;

nmtrace::State& tr() {
  static nmtrace::State t;
  return t;
}

std::atomic<char> g_date_sep{'/'};
std::atomic<char> g_thousands_sep{','};
std::atomic<char> g_time_sep{':'};

std::once_flag g_settings_once;
char g_language[2] = "E";
std::atomic<int32_t> g_adapter{kDefaultAdapter};

char country_char(uint32_t item, char fallback) {
  char buf[16] = "";
  uint32_t len = sizeof buf;
  if (cs_getcountryinfo(item, buf, &len) != 0 || buf[0] == '\0') return fallback;
  return buf[0];
}

}  // namespace

bool trace_on() { return tr().on.load(std::memory_order_acquire); }

void trace(int32_t type, int32_t kind, const char* text, int32_t value) {
  nmtrace::write(tr(), type, kind, text, value);
}

void init_trace() {
  nmtrace::State& t = tr();
  const char* setting = std::getenv("NODAP_TRACE");
  if (setting == nullptr) return;
  nmtrace::set_levels(t, setting);
  // The process id in four digits; a larger one (the rule on Linux) is
  // written whole, so that processes never share, and empty, one file.
  char digits[16] = "";
  const auto pid = static_cast<int32_t>(getpid());
  if (getdiglz(pid, 4, digits) != 0)
    std::snprintf(digits, sizeof digits, "%d", static_cast<int>(pid));
  const std::string name = std::string("NODA") + digits + ".OUT";
  FILE* file = vsbase::open_stream(name.c_str(), "wb+");
  if (file == nullptr) return;
  t.file = file;
  CS_RC rc = cs_mutexsem_create(&t.mutex, kTraceMutex, 0, CS_MUTEX_FREE);
  if (rc == CS_RC_ALREADY_EXISTS) rc = cs_mutexsem_open(&t.mutex, kTraceMutex, 0);
  t.have_mutex = rc == CS_RC_OK;
  t.last_thread = 0;
  t.on.store(true, std::memory_order_release);
}

void init_country() {
  g_date_sep = country_char(CS_COUNTRY_DATESEP, '/');
  g_thousands_sep = country_char(CS_COUNTRY_THOUSANDS, ',');
  g_time_sep = country_char(CS_COUNTRY_TIMESEP, ':');
}

char date_separator() { return g_date_sep.load(); }
char thousands_separator() { return g_thousands_sep.load(); }
char time_separator() { return g_time_sep.load(); }

void read_process_settings() {
  std::call_once(g_settings_once, [] {
    char lang[8] = "";
    getgparm(GPARM_GLOBAL_FILE, "screen_lang", lang, 1);
    g_language[0] = (lang[0] != '\0' && lang[0] != ' ') ? lang[0] : 'E';
    char adapter[16] = "";
    getgparm(GPARM_GLOBAL_FILE, "tr_adapter", adapter, 10);
    char* end = nullptr;
    const long v = std::strtol(adapter, &end, 10);
    g_adapter = (adapter[0] != '\0' && end != adapter) ? static_cast<int32_t>(v) : kDefaultAdapter;
  });
}

const char* screen_language() { return g_language; }
int32_t adapter_number() { return g_adapter.load(); }

void init_library() {
  tzset();
  init_sessions();
  init_country();
  init_trace();
  BuildNodeList();
}

namespace {
// Runs when the library loads, before any of its functions is called.
__attribute__((constructor)) void nodap_attach() { init_library(); }
}  // namespace

}  // namespace nodap
