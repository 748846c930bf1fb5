// VSSTAT: the statistics server stand-in, a local server plug-in of the
// node. Each statistics request becomes one line of the statistics file.
#include "vsstat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "ebcdic.h"
#include "locframe.h"
#include "vsbase/futex.h"
#include "vsbase/oscall.h"

namespace {

// The codes of VSSTAT_CODES still to be answered, taken in turn.
class Script {
 public:
  Script() {
    const char* codes = std::getenv(VSSTAT_CODES_ENV);
    for (const char* p = codes; p != nullptr && *p != '\0';) {
      char* end = nullptr;
      const long code = std::strtol(p, &end, 10);
      if (end == p) break;
      codes_.push_back(static_cast<int16_t>(code));
      p = *end == ',' ? end + 1 : end;
    }
  }
  int16_t next() {
    std::lock_guard<vsbase::FutexLock> hold(lock_);
    if (codes_.empty()) return 0;
    const int16_t code = codes_.front();
    codes_.pop_front();
    return code;
  }

 private:
  vsbase::FutexLock lock_;
  std::deque<int16_t> codes_;
};

Script& script() {
  static Script s;
  return s;
}

// EBCDIC to ASCII as the voice applications' conversion has it: code page
// 1047 with EBCDIC new-line and carriage return exchanged.
char to_ascii(uint8_t c) {
  constexpr uint8_t kNewLine = 0x15, kReturn = 0x0D;
  const uint8_t swapped = c == kNewLine ? kReturn : (c == kReturn ? kNewLine : c);
  return static_cast<char>(sysk_ebcdic_to_pc[swapped]);
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Appends the line with one write, so that instances may share the file.
int16_t append(const char* text) {
  std::string line(text);
  line.push_back('\n');
  const int fd = vsbase::os::open(VSSTAT_FILE, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return VSSTAT_RC_WRITE;
  ssize_t n;
  do n = vsbase::os::write(fd, line.data(), line.size());
  while (n < 0 && errno == EINTR);
  const bool ok = n == static_cast<ssize_t>(line.size());
  return vsbase::os::close(fd) == 0 && ok ? 0 : VSSTAT_RC_WRITE;
}

// 0 when a record of `size` bytes holds its header and `length` bytes of
// data, else the refusal.
int32_t within(std::size_t size, uint16_t length) {
  if (size < GS_HDR_SIZE) return VSSTAT_RC_SHORT;
  return length > size - GS_HDR_SIZE ? VSSTAT_RC_LENGTH : 0;
}

// The line of the record's text: from EBCDIC for format 1; line ends and
// NULs become blanks.
void read_text(const uint8_t* record, uint16_t length, char* line) {
  const bool ebcdic = record[GS_OFF_FORMAT] == GS_FMT_EBCDIC;
  for (uint16_t i = 0; i < length; ++i) {
    const uint8_t c = record[GS_OFF_DATA + i];
    line[i] = ebcdic ? to_ascii(c) : static_cast<char>(c);
  }
  for (uint16_t i = 0; i < length; ++i)
    if (line[i] == '\n' || line[i] == '\r' || line[i] == '\0') line[i] = ' ';
  line[length] = '\0';
}

// The statistics request: a text that fits the record, one line of the
// file; the node's own binds, unbinds and notices are answered 0.
void statistics(const locframe::Call& c) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(c.rec);
  char line[VSSTAT_TEXT_MAX + 1];
  int32_t rc = within(c.entry->buffer_size, c.rec->usDataLen);
  if (rc == 0) {
    read_text(bytes, c.rec->usDataLen, line);
    rc = script().next();
  }
  if (rc == 0) rc = append(line);
  locframe::reply(c.rec, static_cast<int16_t>(rc));
}
void notice(const locframe::Call& c) { locframe::reply(c.rec, locframe::kOk); }

using Handler = void (*)(const locframe::Call& c);
using Row = locframe::Row<Handler>;
constexpr Row kStatistics{VSSTAT_FUNCTION, "Statistics", statistics,
                          locframe::up_to(VSSTAT_TEXT_MAX)};
constexpr Row kRequests[] = {
    kStatistics,
    locframe::range<Handler>(INT16_MIN, -1, "Notice", notice, locframe::taken(0)),
};
constexpr locframe::Refusals kRefusals{VSSTAT_RC_LENGTH, VSSTAT_RC_LENGTH};

// Refusals leave the record as it came but for the code and the reply
// length.
struct Answers : locframe::Answers {
  void unknown(const locframe::Call& c) const { locframe::reply(c.rec, VSSTAT_RC_FUNCTION); }
  void refused(const locframe::Call& c, const Row&, int32_t code) const {
    locframe::reply(c.rec, static_cast<int16_t>(code));
  }
  void run(const Row& r, const locframe::Call& c) const { r.run(c); }
};

}  // namespace

extern "C" {

int32_t vsstat_read(const uint8_t* record, size_t size, char* line) {
  if (size < GS_HDR_SIZE) return VSSTAT_RC_SHORT;
  const uint16_t length = le16(record + GS_OFF_DATALEN);
  if (int32_t rc = within(size, length); rc != 0) return rc;
  if (static_cast<int16_t>(le16(record + GS_OFF_FUNC)) != kStatistics.code)
    return VSSTAT_RC_FUNCTION;
  if (int32_t rc = locframe::check(kStatistics.request, record + GS_OFF_DATA, length, kRefusals);
      rc != 0)
    return rc;
  read_text(record, length, line);
  return 0;
}

}  // extern "C"

namespace {

class Plugin : public locframe::Plugin {
 protected:
  int32_t init(const locframe::Init&) override {
    script();
    return 0;
  }
  void serve(const locframe::Call& c) override {
    static const locframe::Catalogue<Handler> requests{kRequests};
    requests.serve(c, kRefusals, Answers{});
  }
};

}  // namespace

LOCFRAME_EXPORTS(Plugin, init, term)
