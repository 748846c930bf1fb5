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

}  // namespace

extern "C" {

int32_t vsstat_read(const uint8_t* record, size_t size, char* line) {
  if (size < GS_HDR_SIZE) return VSSTAT_RC_SHORT;
  const uint16_t length = le16(record + GS_OFF_DATALEN);
  if (length > size - GS_HDR_SIZE || length > VSSTAT_TEXT_MAX) return VSSTAT_RC_LENGTH;
  if (static_cast<int16_t>(le16(record + GS_OFF_FUNC)) != VSSTAT_FUNCTION)
    return VSSTAT_RC_FUNCTION;
  const bool ebcdic = record[GS_OFF_FORMAT] == GS_FMT_EBCDIC;
  for (uint16_t i = 0; i < length; ++i) {
    const uint8_t c = record[GS_OFF_DATA + i];
    line[i] = ebcdic ? to_ascii(c) : static_cast<char>(c);
  }
  for (uint16_t i = 0; i < length; ++i)
    if (line[i] == '\n' || line[i] == '\r' || line[i] == '\0') line[i] = ' ';
  line[length] = '\0';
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
    GS_HDR* record = c.rec;
    record->usMaxReply = 0;
    if (record->sFunc < 0) {  // the node's own binds, unbinds and notices
      record->sFunc = locframe::kOk;
      return;
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(record);
    char line[VSSTAT_TEXT_MAX + 1];
    int32_t rc = vsstat_read(bytes, c.entry->buffer_size, line);
    if (rc == 0) rc = script().next();
    if (rc == 0) rc = append(line);
    record->sFunc = static_cast<int16_t>(rc);
  }
};

}  // namespace

LOCFRAME_EXPORTS(Plugin, init, term)
