// The message writer: numbered catalogue messages with typed inserts,
// prefix and time stamp, to a file handle or the caller's buffer.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gparm.h"
#include "msgcat.h"
#include "msgfmt.h"
#include "msgread.h"
#include "sysk_sem.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"

namespace {

constexpr const char* kLockName = "VS_MSGFILE";
constexpr const char* kEntryLockName = "VS_EACHFILE";  // + process id

struct Language {
  char letter = 0;
  int fd = -1;
  CS_HANDLE lock = nullptr;  // the entry's own mutex
  std::array<std::string, 7> days;
  std::array<std::string, 12> months;
};

struct Catalogues {
  std::once_flag once;
  CS_HANDLE file_lock = nullptr;  // VS_MSGFILE, system-wide
  std::string prefix;
  std::array<CS_HANDLE, MSG_LANGUAGES> entry_locks{};
  std::mutex table_lock;  // this process's table, also without VS_MSGFILE
  std::array<Language, MSG_LANGUAGES> table;
  int used = 0;
};

Catalogues& cats() {
  static Catalogues c;
  return c;
}

std::atomic<bool> g_debug{false};

// Diagnostic lines go to standard output.
class Diag {
 public:
  explicit Diag(bool on) : on_(on) {}
  bool on() const { return on_; }
  void line(const char* text) const {
    if (on_) std::fputs(text, stdout);
  }
  void echo(const std::string& text) const {
    if (on_) std::printf("     ->%s<-\n", text.c_str());
  }
  void enter(int32_t h, int32_t n, int32_t t, const void* b, const void* i1, const void* i2) const {
    if (on_)
      std::printf("msg() handle=%ld msgno=%ld type=%ld retstr=%p ins1=%p ins2=%p\n", long(h),
                  long(n), long(t), b, i1, i2);
  }
  void num(const char* fmt_ld, long v) const {
    if (!on_) return;
    // fmt_ld is one of the fixed diagnostic lines with a single %ld.
    std::string s = fmt_ld;
    const auto pos = s.find("%ld");
    std::fputs((s.substr(0, pos) + std::to_string(v) + s.substr(pos + 3)).c_str(), stdout);
  }
  void text(const char* head, const std::string& t) const {
    if (!on_) return;
    std::fputs(head, stdout);
    std::fputs(t.c_str(), stdout);
    std::fputs("\n", stdout);
  }

 private:
  bool on_;
};

struct Mutex {
  explicit Mutex(CS_HANDLE h) : h_(h) {
    if (h_ != nullptr) {
      const CS_RC rc = cs_mutexsem_request(h_, CS_WAIT_FOREVER);
      if (rc != CS_RC_OK && rc != CS_RC_OWNER_DIED) h_ = nullptr;
    }
  }
  ~Mutex() {
    if (h_ != nullptr) cs_mutexsem_release(h_);
  }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

 private:
  CS_HANDLE h_;
};

CS_HANDLE create_or_open(const char* name, uint32_t instance) {
  CS_HANDLE h = nullptr;
  CS_RC rc = cs_mutexsem_create(&h, name, instance, CS_MUTEX_FREE);
  if (rc == CS_RC_ALREADY_EXISTS) rc = cs_mutexsem_open(&h, name, instance);
  return rc == CS_RC_OK ? h : nullptr;
}

void first_use(Catalogues& c) {
  c.file_lock = create_or_open(kLockName, 0);
  char value[SYSDATA_OUT_SIZE];
  if (GetSysData("MsgPrefix", value) == SYSDATA_FOUND) c.prefix = value;
  const std::string each = kEntryLockName + std::to_string(getpid());
  for (uint32_t i = 0; i < MSG_LANGUAGES; ++i) c.entry_locks[i] = create_or_open(each.c_str(), i);
}

using msgread::read_all;
using msgread::Record;

// Reads the record of message n; false when it does not exist.
bool get_msg(int fd, int32_t n, Record& rec, const Diag& d) {
  d.num("     Enter get_msg() msg number=%ld\n", n);
  bool too_long = false;
  const bool ok = msgread::get(fd, n, rec, &too_long);
  if (too_long) d.line("     ERROR - Message too LONG to fit in internal buffer\n");
  d.num("     Exit get_msg() rc=%ld\n", ok ? 0 : 1);
  return ok;
}

std::string cut_name(const std::string& s) {
  return s.size() > MSG_NAME_MAX ? s.substr(0, MSG_NAME_MAX) : s;
}

// Opens the catalogue of `letter` into a free entry. Result 0 or a failure.
int open_language(Catalogues& c, char letter, const Diag& d, bool quiet, int* slot) {
  if (c.used >= MSG_LANGUAGES) {
    if (!quiet) std::printf("Excedded maximum of %d open message language files\n", MSG_LANGUAGES);
    return MSG_RC_TOO_MANY;
  }
  const std::string name = std::string(1, letter) + MSG_FILE_SUFFIX;
  d.text("     Open message file ", name);
  vsbase::UniqueFd file(vsbase::os::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    if (!quiet) std::printf("Open failed for message file %s errno=%d\n", name.c_str(), errno);
    return MSG_RC_NO_FILE;
  }
  const int fd = file.get();
  unsigned char magic[4];
  size_t got = 0;
  bool good = read_all(fd, magic, 4, 0, &got) && (magic[0] | (magic[1] << 8) | (magic[2] << 16) |
                                                  (uint32_t(magic[3]) << 24)) == MSG_FILE_MAGIC;
  Record last;
  if (good) {
    if (!get_msg(fd, MSG_COMPLETE, last, d)) {
      if (d.on()) std::printf("     Max message number %d not in file\n", MSG_COMPLETE);
      good = false;
    } else if (last.type != '0') {
      if (d.on()) std::printf("     Max message number %d not type '0'\n", MSG_COMPLETE);
      good = false;
    }
  }
  if (!good) {
    if (!quiet) std::printf("Message file %s is damaged\n", name.c_str());
    return MSG_RC_DAMAGED;
  }
  Language& e = c.table[c.used];
  e.letter = letter;
  e.fd = file.release();
  e.lock = c.entry_locks[c.used];
  Record r;
  for (int i = 0; i < 7; ++i)
    e.days[i] = get_msg(fd, MSG_DAY_FIRST + i, r, d) ? cut_name(r.text) : std::string();
  for (int i = 0; i < 12; ++i)
    e.months[i] = get_msg(fd, MSG_MONTH_FIRST + i, r, d) ? cut_name(r.text) : std::string();
  *slot = c.used++;
  return 0;
}

std::string time_text(const Language& e, time_t when) {
  struct tm tm {};
  localtime_r(&when, &tm);
  char clock[32];
  std::snprintf(clock, sizeof clock, "%d %04d %02d:%02d:%02d", tm.tm_mday, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return e.days[static_cast<size_t>(tm.tm_wday) % 7] + " " +
         e.months[static_cast<size_t>(tm.tm_mon) % 12] + " " + clock;
}

msgfmt::Insert string_insert(const void* p) {
  if (p == nullptr) return {msgfmt::Kind::Str, " ", 0};
  const char* s = static_cast<const char*>(p);
  return {msgfmt::Kind::Str, std::string(s, strnlen(s, MSG_INSERT_MAX)), 0};
}

msgfmt::Insert number_insert(msgfmt::Kind k, const void* p) {
  uint32_t v = 0;
  if (p != nullptr) {
    if (k == msgfmt::Kind::U16) {
      uint16_t u;
      std::memcpy(&u, p, sizeof u);
      v = u;
    } else {
      int32_t i;
      std::memcpy(&i, p, sizeof i);
      v = static_cast<uint32_t>(i);
    }
  }
  return {k, {}, v};
}

std::string insert_name(char type) { return std::string(1, type); }

void write_out(int32_t handle, const std::string& text) {
  if (handle == 0) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return;
  }
  vsbase::write_full(handle, text.data(), text.size());
}

bool known_type(int32_t base) {
  switch (base) {
    case MSG_TO_BUFFER:
    case MSG_TO_HANDLE:
    case MSG_TIME_TO_BUFFER:
    case MSG_TIME_TO_HANDLE:
    case MSG_OWN_TIME_HANDLE:
    case MSG_OWN_TO_HANDLE:
    case MSG_GIVEN_TIME:
    case MSG_RAW_TO_BUFFER:
    case MSG_CR_TO_HANDLE:
      return true;
    default:
      return false;
  }
}

// The open catalogue of `letter` in *slot, opened on its first use. Result
// 0 or the open's failure.
int find_language(Catalogues& c, char letter, Diag& d, bool interactive, int* slot) {
  Mutex file_lock(c.file_lock);
  std::lock_guard<std::mutex> lock(c.table_lock);
  for (int i = 0; i < c.used; ++i)
    if (c.table[i].letter == letter) *slot = i;
  if (*slot >= 0) return 0;
  const char* dbg = std::getenv("TMSMSG_DEBUG");
  if (dbg != nullptr && (dbg[0] == 'Y' || dbg[0] == 'y')) {
    g_debug = true;
    d = Diag(true);
  }
  d.line("     Requested message language file not open\n");
  return open_language(c, letter, d, interactive, slot);
}

// The time stamp of a timed message: now, or the time the caller gives.
std::string stamp_of(const Language& e, int32_t base, const char* buffer, const Diag& d) {
  if (base != MSG_TIME_TO_BUFFER && base != MSG_TIME_TO_HANDLE && base != MSG_OWN_TIME_HANDLE &&
      base != MSG_GIVEN_TIME)
    return {};
  time_t when = std::time(nullptr);
  if (base == MSG_GIVEN_TIME && buffer != nullptr) {
    int32_t given;
    std::memcpy(&given, buffer, sizeof given);
    when = given;
  }
  std::string stamp = time_text(e, when);
  d.text("     Time for message=", stamp);
  return stamp;
}

// The record's text with its inserts.
std::string with_inserts(const Record& r, const void* ins1, const void* ins2, const Diag& d) {
  std::vector<msgfmt::Kind> kinds;
  if (!msgfmt::kinds_of(r.type, kinds)) return {};
  if (r.type == '0') return r.text;
  if (d.on())
    std::printf("     Do insert type=%s ptr1=%p ptr2=%p\n", insert_name(r.type).c_str(), ins1,
                ins2);
  std::vector<msgfmt::Insert> ins;
  const void* ptrs[2] = {ins1, ins2};
  for (size_t i = 0; i < kinds.size(); ++i)
    ins.push_back(kinds[i] == msgfmt::Kind::Str ? string_insert(ptrs[i])
                                                : number_insert(kinds[i], ptrs[i]));
  std::string text = msgfmt::format(r.text, ins, MSG_FORMATTED_MAX);
  d.text("     Inserts complete message now=", text);
  return text;
}

// The catalogue's text of message `number`; a number out of range or
// missing gets the catalogue's text for that and its result code.
int32_t catalogue_text(const Language& e, int32_t number, int32_t base, const void* ins1,
                       const void* ins2, const Diag& d, std::string* text) {
  Mutex entry_lock(e.lock);
  const std::vector<msgfmt::Insert> with_number = {
      {msgfmt::Kind::I32, {}, static_cast<uint32_t>(number)}};
  Record r;
  if (number < MSG_NUMBER_MIN || number > MSG_NUMBER_MAX) {
    d.num("     ERROR - Message number %ld out of range\n", number);
    if (get_msg(e.fd, MSG_OUT_OF_RANGE, r, d))
      *text = msgfmt::format(r.text, with_number, MSG_FORMATTED_MAX);
    return MSG_RC_RANGE;
  }
  if (!get_msg(e.fd, number, r, d)) {
    d.num("     ERROR - Message number %ld missing\n", number);
    if (get_msg(e.fd, MSG_MISSING, r, d))
      *text = msgfmt::format(r.text, with_number, MSG_FORMATTED_MAX);
    return MSG_RC_MISSING;
  }
  if (r.number_flag) {
    *text = msgfmt::format(r.text, with_number, MSG_FORMATTED_MAX);
  } else if (base == MSG_RAW_TO_BUFFER) {
    d.text("     Raw message text requested=", r.text);
    *text = r.text;
  } else {
    *text = with_inserts(r, ins1, ins2, d);
  }
  return 0;
}

// The message to the caller's buffer or written to the handle, with the
// line end its type asks for.
void deliver(int32_t handle, int32_t base, char* buffer, std::string& out, const Diag& d) {
  if (base == MSG_TO_HANDLE || base == MSG_TIME_TO_HANDLE || base == MSG_OWN_TIME_HANDLE ||
      base == MSG_OWN_TO_HANDLE)
    out += "\r\n";
  else if (base == MSG_CR_TO_HANDLE)
    out += "\r";
  if (base == MSG_TO_BUFFER || base == MSG_TIME_TO_BUFFER || base == MSG_GIVEN_TIME ||
      base == MSG_RAW_TO_BUFFER) {
    if (d.on())
      std::printf("     Move message to callers area at=%p\n", static_cast<void*>(buffer));
    if (buffer != nullptr) std::memcpy(buffer, out.c_str(), out.size() + 1);
    return;
  }
  if (d.on()) std::printf("     Write to file handle=%ld message=\n", static_cast<long>(handle));
  d.echo(out);
  write_out(handle, out);
}

int32_t message(int32_t handle, int32_t number, int32_t type, char* buffer, const void* ins1,
                const void* ins2, const char* language, bool interactive) {
  Diag d(g_debug.load() || type >= 2049);
  d.enter(handle, number, type, buffer, ins1, ins2);
  int32_t base = type;
  if (base >= 2049) base -= MSG_DIAGNOSE;
  const bool prefix = base >= MSG_PREFIX;
  if (prefix) base -= MSG_PREFIX;
  if (!known_type(base)) {
    d.num("     Return %ld\n", MSG_RC_BAD_TYPE);
    return MSG_RC_BAD_TYPE;
  }
  if (prefix) d.line("     Message requested with prefix\n");

  Catalogues& c = cats();
  std::call_once(c.once, [&c] { first_use(c); });
  const char letter =
      (language == nullptr || language[0] == '\0' || language[0] == ' ') ? 'E' : language[0];
  int slot = -1;
  if (const int rc = find_language(c, letter, d, interactive, &slot); rc != 0) {
    // Told on standard output; the pause keeps a process that logs in a
    // loop without a catalogue from spinning. No lock is held meanwhile.
    if (!interactive) {
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::seconds(10));
    }
    d.num("     Return %ld\n", rc);
    return rc;
  }
  const Language& e = c.table[slot];
  const std::string stamp = stamp_of(e, base, buffer, d);
  std::string out;
  if (prefix && number != 0) {
    char num[24];
    std::snprintf(num, sizeof num, "%04ld ", static_cast<long>(number));
    out = c.prefix + num;
  }
  int32_t result = 0;
  if (base == MSG_OWN_TIME_HANDLE || base == MSG_OWN_TO_HANDLE) {
    const std::string own = buffer != nullptr ? buffer : "";
    d.text("     Caller supplied message=", own);
    out += own;
  } else {
    std::string text;
    result = catalogue_text(e, number, base, ins1, ins2, d, &text);
    out += text;
  }
  d.echo(out);
  if (result == 0 && !stamp.empty()) {
    d.line("     Time stamp message\n");
    out += " " + stamp;
  }
  deliver(handle, base, buffer, out, d);
  if (result == 0) result = static_cast<int32_t>(out.size());
  d.num("     Return %ld\n", result);
  return result;
}

}  // namespace

extern "C" {

int32_t rur_com_msg(int32_t handle, int32_t number, int32_t type, char* buffer, const void* insert1,
                    const void* insert2, const char* language) {
  return message(handle, number, type, buffer, insert1, insert2, language, false);
}

int32_t rur_com_msg_ui(int32_t handle, int32_t number, int32_t type, char* buffer,
                       const void* insert1, const void* insert2, const char* language) {
  return message(handle, number, type, buffer, insert1, insert2, language, true);
}

}  // extern "C"
