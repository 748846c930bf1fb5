// Session monitor log: the session's log file (its name + ".LOG") beside
// the 32-line history in the session block. The caller holds the block's
// mutex for every call.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "alarmlib.h"
#include "gparm.h"
#include "msgcat.h"
#include "nmlog.h"
#include "sessblk.h"
#include "strutil.h"
#include "sysk.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"
#include "vsbase/path.h"

namespace {

class Block {
 public:
  explicit Block(void* p) : b_(static_cast<unsigned char*>(p)) {}

  std::string log_path() const {
    const char* name = reinterpret_cast<const char*>(b_ + SESSBLK_SESSION_NAME);
    return std::string(name, strnlen(name, SESSBLK_SESSION_NAME_LEN)) + SESSBLK_LOG_SUFFIX;
  }

  int16_t i16(size_t at) const {
    int16_t v;
    std::memcpy(&v, b_ + at, sizeof v);
    return v;
  }
  void set_i16(size_t at, int16_t v) { std::memcpy(b_ + at, &v, sizeof v); }
  int32_t i32(size_t at) const {
    int32_t v;
    std::memcpy(&v, b_ + at, sizeof v);
    return v;
  }

  char* line(int index) {
    return reinterpret_cast<char*>(b_ + SESSBLK_LOG_RING +
                                   static_cast<size_t>(index) * SESSBLK_LOG_LINE_LEN);
  }
  // The current line; an index outside the history reads line 0.
  std::string_view current_line() {
    int pos = i16(SESSBLK_LOG_POS);
    if (pos < 0 || pos >= SESSBLK_LOG_LINES) pos = 0;
    const char* l = line(pos);
    return {l, strnlen(l, SESSBLK_LOG_TEXT_MAX)};
  }
  void clear_history() {
    std::memset(b_ + SESSBLK_LOG_RING, 0, SESSBLK_LOG_LINES * SESSBLK_LOG_LINE_LEN);
  }

 private:
  unsigned char* b_;
};

bool write_all(int fd, std::string_view s) { return vsbase::write_full(fd, s.data(), s.size()); }

// Message 2299 on standard output and in the node message log, and the
// alert; once per block until its owner clears the flag.
void raise_alert(Block& b, const std::string& path) {
  if (b.i16(SESSBLK_LOG_ALERT) != 0) return;
  rur_com_msg(0, SESSLOG_MSG_NO_SPACE, MSG_TIME_TO_HANDLE + MSG_PREFIX, nullptr, path.c_str(),
              nullptr, nullptr);
  char text[512] = {};
  const int32_t n = rur_com_msg(0, SESSLOG_MSG_NO_SPACE, MSG_TO_BUFFER + MSG_PREFIX, text,
                                path.c_str(), nullptr, nullptr);
  if (n > 0) rur_msg_file(text, n);
  rur_send_alert("", "", " ", 0xB000, 0x5001, 0x3100, text);
  b.set_i16(SESSBLK_LOG_ALERT, 1);
}

int32_t reset_log(void* session_block, const char* path) {
  Block b(session_block);
  const std::string file = path != nullptr ? vsbase::native_path(path) : b.log_path();

  b.set_i16(SESSBLK_LOG_POS, 0);
  b.set_i16(SESSBLK_LOG_WRAPPED, 0);
  b.clear_history();

  char text[512] = {};
  rur_com_msg(0, SESSLOG_MSG_RESET, MSG_TO_BUFFER + MSG_PREFIX, text, nullptr, nullptr,
              dll_getenv("ZOZ_LANGUAGE"));
  text[sizeof text - 1] = '\0';
  CS_LOCALTIME lt{};
  cs_getlocaltime(&lt);
  char when[64];
  std::snprintf(when, sizeof when, "%02d/%02d %02d:%02d:%02d.%02d", lt.month, lt.day, lt.hour,
                lt.minute, lt.second, lt.hundredths);
  std::string line = std::string(when) + " *********** " + text + "\n";

  const std::string_view first(line.data(),
                               std::min<size_t>(line.find('\n'), SESSBLK_LOG_TEXT_MAX));
  std::memcpy(b.line(0), first.data(), first.size());
  b.set_i16(SESSBLK_LOG_POS, 1);

  const int fd = vsbase::os::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return WRAP_RC_OPEN_FAILED;
  const bool ok = write_all(fd, line);
  return vsbase::os::close(fd) == 0 && ok ? WRAP_RC_OK : WRAP_RC_OPEN_FAILED;
}

int32_t write_log(void* session_block) {
  Block b(session_block);
  const std::string path = b.log_path();

  const int32_t largest = b.i32(SESSBLK_LOG_MAX);
  struct stat st {};
  if (largest != -1 && vsbase::os::stat(path.c_str(), &st) == 0 && st.st_size > largest)
    reset_log(session_block, nullptr);

  if (space_remain(0) < SESSLOG_MIN_FREE) {
    raise_alert(b, path);
    reset_log(session_block, nullptr);
  }

  const int fd = vsbase::os::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return WRAP_RC_OPEN_FAILED;
  std::string line(b.current_line());
  line.push_back('\n');
  const bool written = write_all(fd, line);
  const bool closed = vsbase::os::close(fd) == 0;
  if (written && closed) return WRAP_RC_OK;
  raise_alert(b, path);
  reset_log(session_block, nullptr);
  return WRAP_RC_OPEN_FAILED;
}

}  // namespace

extern "C" int32_t SessMonResetLog(void* session_block, const char* path) {
  if (session_block == nullptr) return WRAP_RC_NULL_PARM;
  try {
    return reset_log(session_block, path);
  } catch (const std::bad_alloc&) {
    return NMLOG_RC_NO_MEMORY;
  }
}

extern "C" int32_t SessMonWriteLog(void* session_block) {
  if (session_block == nullptr) return WRAP_RC_NULL_PARM;
  try {
    return write_log(session_block);
  } catch (const std::bad_alloc&) {
    return NMLOG_RC_NO_MEMORY;
  }
}
