// The message log: catalogue messages and user lines go to the session's
// log ring under the session monitor, else to the log file of the voice
// control block, else to standard output.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "apm.h"
#include "apm_log.h"
#include "gparm.h"
#include "msgcat.h"
#include "sysk_sem.h"
#include "vsbase/stream.h"

namespace {

constexpr int32_t kPlainText = 3270;  // a text that is no message identifier
constexpr int32_t kVmsBase = 3000;
// 3000 + N of these executor identifiers is a status text of the node or
// of the speech server; the executor's own texts stand at 3900 + N.
constexpr int32_t kVmsOwnBase = 3900;
constexpr int32_t kVmsShared[] = {26, 27, 28, 29, 30, 31, 32, 38};

std::atomic<int32_t> g_ring_wait_ms{APM_RING_WAIT_MS};

// The catalogue number of "vms" + N or "gerr" + N; -1 for any other text.
int32_t catalogue_number(const char* id) {
  int32_t base = -1;
  const char* digits = nullptr;
  if (std::strncmp(id, "vms", 3) == 0) {
    base = kVmsBase;
    digits = id + 3;
  } else if (std::strncmp(id, "gerr", 4) == 0) {
    base = 0;
    digits = id + 4;
  }
  if (digits == nullptr || *digits == '\0' || std::strlen(digits) > 4) return -1;
  int32_t n = 0;
  for (const char* p = digits; *p != '\0'; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return -1;
    n = n * 10 + (*p - '0');
  }
  if (base == kVmsBase &&
      std::find(std::begin(kVmsShared), std::end(kVmsShared), n) != std::end(kVmsShared))
    return kVmsOwnBase + n;
  return base + n;
}

void write_file_or_stdout(const std::string& line) {
  const char* path = vcb != nullptr ? vcb->log_file : "";
  if (path[0] != '\0') {
    std::unique_ptr<FILE, int (*)(FILE*)> f(vsbase::open_stream(path, "a"), &std::fclose);
    if (f && std::fputs(line.c_str(), f.get()) >= 0) return;
  }
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// While the node is stopping, it refuses the application's requests: what
// the application meets then is the stop, not a failure of its own. The
// first message after the stop began is replaced by one that says so, the
// later ones are not written.
enum class NodeStop { running, begun, noted };

NodeStop node_stop() {
  static std::atomic<bool> noted{false};
  if (apm_node_ending() == 0) {
    noted.store(false, std::memory_order_release);
    return NodeStop::running;
  }
  return noted.exchange(true, std::memory_order_acq_rel) ? NodeStop::noted : NodeStop::begun;
}

}  // namespace

bool apm_prefix_on() {
  const char* p = dll_getenv("VS_MSG_PREFIX");
  return p != nullptr && (p[0] == 'Y' || p[0] == 'y');
}

std::string apm_log_stamp() {
  CS_LOCALTIME t{};
  cs_getlocaltime(&t);
  char s[96];
  std::snprintf(s, sizeof s, "%02d/%02d %02d:%02d:%02d.%02d", t.month, t.day, t.hour, t.minute,
                t.second, t.hundredths);
  return s;
}

std::string apm_log_location() {
  const APPLREC* a = vcb != nullptr ? vcb->appl : nullptr;
  if (a == nullptr || a->current_step == APPL_NO_STEP) return std::string(11, ' ');
  int32_t step = a->current_step;
  if (a->steps != nullptr && step >= 0 && step < a->step_count) step = a->steps[step];
  char s[40];
  std::snprintf(s, sizeof s, "%-5.5s(%04d)", a->name, static_cast<int>(step));
  return s;
}

void apm_log_write(const std::string& line) {
  if (vcb != nullptr && vcb->monitor_mode != 0 && ptmec != nullptr) {
    if (apm_block_lock(g_ring_wait_ms.load())) {
      apm_ring_append(ptmec, line.c_str());
      apm_block_unlock();
    }
    return;
  }
  write_file_or_stdout(line);
}

extern "C" {

int32_t apm_test_set_ring_wait(int32_t ms) { return g_ring_wait_ms.exchange(ms); }

int32_t vmsmlog_prod(const char* id, const char* insert) {
  if (id == nullptr || (vmsmgetvcb()->mode & VCB_MODE_NO_LOG) != 0) return 0;
  switch (node_stop()) {
    case NodeStop::noted:
      return 0;
    case NodeStop::begun:
      id = "vms0933";
      insert = nullptr;
      break;
    case NodeStop::running:
      break;
  }
  int32_t number = catalogue_number(id);
  if (number < 0) {
    number = kPlainText;
    insert = id;
  }
  const char language[2] = {
      static_cast<char>(std::toupper(static_cast<unsigned char>(vcb->language))), '\0'};
  char text[MSG_FORMATTED_MAX + MSG_INSERT_MAX + 64] = {};
  rur_com_msg(0, number, MSG_TO_BUFFER + (apm_prefix_on() ? MSG_PREFIX : 0), text, insert, nullptr,
              language);
  apm_log_write(apm_log_stamp() + " " + apm_log_location() + " " + text + "\n");
  return 0;
}

void apm_stamp(char* out, int32_t size) {
  if (out != nullptr && size > 0)
    std::snprintf(out, static_cast<size_t>(size), "%s", apm_log_stamp().c_str());
}

}  // extern "C"
