// Session logs: "<Name>.log" in the current directory and the record's ring
// of its 16 newest lines, both under the session's `io` lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

#include "hostlink_int.h"
#include "nmlog.h"
#include "strutil.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"

namespace hostlink {
namespace {

constexpr long kLoadWindow = 8192;

std::string log_file(const Session& ss) { return std::string(ss.Name) + ".log"; }

void ring_put(Session& ss, const std::string& line) {
  const std::string cut = line.substr(0, std::min(line.find('\n'), std::size_t{kLogLine}));
  std::snprintf(ss.LogRing[ss.LogNext], kLogLine + 1, "%s", cut.c_str());
  if (++ss.LogNext == kLogLines) {
    ss.LogNext = 0;
    ss.LogWrapped = 1;
  }
}

bool write_file(const std::string& path, const std::string& text, int flags) {
  const int fd = vsbase::os::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = vsbase::os::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return vsbase::os::close(fd) == 0 && done == text.size();
}

// The marker line: the ring and the file start again from it.
void empty_locked(Server& s, Session& ss) {
  std::memset(ss.LogRing, 0, sizeof ss.LogRing);
  ss.LogNext = 0;
  ss.LogWrapped = 0;
  const std::string line = log_stamp() + " *********** " + format_msg(s, SESSLOG_MSG_RESET);
  ring_put(ss, line);
  write_file(log_file(ss), line + "\n", O_TRUNC);
}

// Once per server run: the disk is short.
void tell_low_disk(Server& s, const std::string& file) {
  {
    std::lock_guard<std::mutex> g(s.low_disk_lock);
    if (s.low_disk_told) return;
    s.low_disk_told = true;
  }
  issue_msg(s, SESSLOG_MSG_NO_SPACE, file.c_str());
  issue_alert_msg(s, " ", -20480, 20481, 0x3100, SESSLOG_MSG_NO_SPACE, file.c_str());
}

}  // namespace

std::string log_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char b[32];
  std::snprintf(b, sizeof b, "%02d/%02d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return b;
}

void load_session_log(Server& s, Session& ss) {
  namespace os = vsbase::os;
  const std::string file = log_file(ss);
  struct stat st {};
  // No log yet (the session's first start): it begins as a log emptied
  // does, with its marker line.
  if (os::stat(file.c_str(), &st) != 0 && errno == ENOENT) return empty_session_log(s, ss);
  vsbase::UniqueFd fd(os::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd || os::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    log_session_msg(s, ss, 3426);
    return;
  }
  const bool tail = st.st_size > kLoadWindow;
  const off_t from = tail ? st.st_size - kLoadWindow : 0;
  std::string window(static_cast<std::size_t>(st.st_size - from), '\0');
  const ssize_t got = vsbase::pread_full(fd.get(), window.data(), window.size(), from);
  window.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  std::istringstream in(window);
  std::string line;
  if (tail) std::getline(in, line);  // the first line is partial
  std::lock_guard<std::mutex> g(ss.io);
  while (std::getline(in, line)) ring_put(ss, line.substr(0, 1024));
}

void empty_session_log(Server& s, Session& ss) {
  std::lock_guard<std::mutex> g(ss.io);
  empty_locked(s, ss);
}

void append_session_log(Server& s, Session& ss, const std::string& text) {
  const std::string file = log_file(ss);
  bool low = false;
  {
    std::lock_guard<std::mutex> g(ss.io);
    struct stat st {};
    if (ss.MaxLog != -1 && vsbase::os::stat(file.c_str(), &st) == 0 && st.st_size > ss.MaxLog)
      empty_locked(s, ss);
    ring_put(ss, text);
    low = space_remain(0) < SESSLOG_MIN_FREE;
    if (!low) write_file(file, text + "\n", O_APPEND);
  }
  if (!low) return;
  tell_low_disk(s, file);
  empty_session_log(s, ss);
}

}  // namespace hostlink
