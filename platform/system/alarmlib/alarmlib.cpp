// ALARMLIB stand-in: writes every alert as one line of "ALERTS.LOG" in the
// current directory, appended with one write so that processes can share it.

#include "alarmlib.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "vsbase/oscall.h"

namespace {

// What every alert answers without being written; 0 writes it.
std::atomic<int32_t> g_answer{0};

void append_field(std::string& line, const char* text) {
  line.push_back('|');
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p)
    line.push_back(*p == '\r' || *p == '\n' || *p == '|' ? ' ' : *p);
}

}  // namespace

extern "C" int32_t rur_send_alert(const char* node, const char* origin, const char* product,
                                  uint16_t code1, uint16_t code2, uint16_t code3,
                                  const char* text) {
  if (const int32_t answer = g_answer.load(); answer != 0) return answer;
  try {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char head[32];
    std::strftime(head, sizeof head, "%Y-%m-%d %H:%M:%S", &tm);
    std::string line(head);
    append_field(line, node);
    append_field(line, origin);
    append_field(line, product);
    char codes[32];
    std::snprintf(codes, sizeof codes, "|%04X|%04X|%04X", code1, code2, code3);
    line += codes;
    append_field(line, text);
    line.push_back('\n');

    const int fd = vsbase::os::open(ALARMLIB_LOG, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    ssize_t n;
    do n = vsbase::os::write(fd, line.data(), line.size());
    while (n < 0 && errno == EINTR);
    const bool ok = n == static_cast<ssize_t>(line.size());
    return vsbase::os::close(fd) == 0 && ok ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

extern "C" int32_t alarmlib_test_set_answer(int32_t answer) { return g_answer.exchange(answer); }
