// The UTF-16 trace file "KQTR%04d.OUT": three buffers written with pwrite,
// an in-memory mode, and archiving to a time-stamped name past 1,400,000
// bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "recohost.h"
#include "vsbase/oscall.h"

namespace rh {
namespace {

std::u16string widen(std::string_view s) { return utf8_to_u16(s); }

std::string stamp() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm t{};
  localtime_r(&tv.tv_sec, &t);
  return format("%02d-%02d %02d:%02d:%02d.%03d", t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec, static_cast<int>(tv.tv_usec / 1000));
}

std::string value_text(int kind, std::int64_t v) {
  const auto s = static_cast<std::int32_t>(v);
  const auto u = static_cast<std::uint32_t>(v);
  if (kind == kSigned && s >= -999 && s <= 999) return format("%4d (%08X)", s, u);
  if (kind == kUnsigned && u <= 999) return format("%4u (%08X)", u, u);
  if (kind == kPointer) return format("%08llX", static_cast<unsigned long long>(v));
  return format("%08X", u);
}

bool exists(const std::string& n) {
  struct stat st {};
  return vsbase::os::stat(n.c_str(), &st) == 0;
}

}  // namespace

bool Trace::on(int level) const {
  return state_ == 1 && sw_[0] != 0 && level >= 1 && level <= 9 && sw_[level] != 0;
}

void Trace::init(int index, const char* switches) {
  {
    std::lock_guard<std::mutex> g(lock_);
    state_ = 0;
    flags_ = 0;
    name_ = format("KQTR%04d.OUT", index);
    indent_spaces_ = 1;
    struct stat st {};
    if (vsbase::os::stat(name_.c_str(), &st) == 0 && st.st_size > 2) move_aside();
  }
  change(switches, false);
}

void Trace::open_file() {
  fd_ = vsbase::os::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  filepos_ = 0;
  if (fd_ < 0) state_ = -1;
}

void Trace::change(const char* sw, bool in_memory) {
  std::lock_guard<std::mutex> g(lock_);
  const bool was_on = sw_[0] != 0;
  if (sw[0] != 0 && state_ == 0) {
    open_file();
    if (state_ == 0) {
      for (Buffer& b : bufs_) b = Buffer{};
      current_ = 0;
      state_ = 1;
    }
    if (state_ == -1) errlog(-1, "Unable to open trace file %s reason %d", name_.c_str(), errno);
  }
  if (state_ == 1) {
    if (sw[9] != 0 || in_memory) {
      if (was_on && (flags_ & 1) == 0) write_buffer(bufs_[current_]);
      flags_ |= 1;
    }
    immediate_ = sw[0] == 'I';
    for (int i = 0; i < 10; ++i) sw_[i] = sw[i];
    if (sw_[1] != 0 || sw_[2] != 0) sw_[1] = sw_[2] = 1;
  }
  if (sw[0] == 0) {
    if (was_on && state_ == 1) {
      if ((flags_ & 1) == 0) write_buffer(bufs_[current_]);
      bufs_[current_].utf16_avail = 0;
      next_buffer();
    }
    sw_.fill(0);
  }
}

void Trace::put(std::u16string_view s) {
  Buffer& b = bufs_[current_];
  const std::size_t room = b.text.size() - b.used;
  const std::size_t n = s.size() < room ? s.size() : room;
  std::memcpy(b.text.data() + b.used, s.data(), n * 2);
  b.used += n;
}

void Trace::line(int level, int kind, std::string_view text, std::int64_t value,
                 std::u16string_view tv, char marker) {
  std::lock_guard<std::mutex> g(lock_);
  if (!on(level)) return;
  std::u16string l = widen(stamp());
  if (marker != 0) {
    l += u'<';
    l += static_cast<char16_t>(marker);
    l += u'>';
  } else {
    l.append(static_cast<std::size_t>(indent_spaces_), u' ');
  }
  std::u16string body;
  if (level == 1) {
    body = u"Enter " + widen(text);
    if (indent_ <= 15) {
      ++indent_;
      indent_spaces_ += 2;
    }
  } else if (level == 2) {
    body = u"Exit " + widen(text);
    if (indent_ <= 16 && indent_ > 0) indent_spaces_ -= 2;
    if (indent_ > 0) --indent_;
  } else if (level == 6) {
    body = u"Dump buffer";
  } else {
    body = widen(text);
  }
  if (body.size() > 110) {
    body.resize(110);
    body[109] = u'?';
  }
  l += body;
  if (kind != kNone) {
    l += u" = ";
    std::u16string v =
        kind == kText16 || kind == kAnsi ? std::u16string(tv) : widen(value_text(kind, value));
    if (l.size() + v.size() > 145) v.resize(l.size() < 145 ? 145 - l.size() : 0);
    l += v;
  }
  l += u"\r\n";
  put(l);
  after_line(level);
}

void Trace::after_line(int level) {
  Buffer& b = bufs_[current_];
  if (level == 3 && (flags_ & 1) != 0) {
    write_previous();
    write_buffer(b);
    next_buffer();
    return;
  }
  const std::size_t limit = immediate_ ? 2 : kHiWater;
  if (b.used <= limit) return;
  if ((flags_ & 1) != 0)
    b.utf16_avail = b.used;
  else
    write_buffer(b);
  next_buffer();
}

void Trace::write_buffer(Buffer& b) {
  if (fd_ < 0 || b.used == 0) return;
  if (filepos_ > kArchiveAt) archive();
  if (fd_ < 0) return;
  const ssize_t n = vsbase::os::pwrite(fd_, b.text.data(), b.used * 2, filepos_);
  if (n < 0) {
    errlog(-1, "Trace write failed at file pos %u - reason %d!!", filepos_, errno);
    return;
  }
  filepos_ += static_cast<std::uint32_t>(n);
  b.written = true;
}

void Trace::write_previous() {
  Buffer& b = bufs_[(current_ + 2) % 3];
  if (b.utf16_avail == 0 || fd_ < 0) return;
  for (std::size_t i = 18; i < b.utf16_avail && b.text[i] != u'\r'; ++i) b.text[i] = u'*';
  b.used = b.utf16_avail;
  write_buffer(b);
  b.utf16_avail = 0;
}

void Trace::next_buffer() {
  current_ = (current_ + 1) % 3;
  Buffer& b = bufs_[current_];
  if (b.written) {
    // pwrite has completed by now; a writer never waits for a buffer here.
    b.written = false;
  }
  b.used = 0;
  b.utf16_avail = 0;
}

bool Trace::move_aside() {
  const std::time_t now = clock_ ? clock_() : std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  const std::string head =
      format("%02d%02d%02d%02d%02d", t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string to = head + "." + name_;
  for (int d = 0; exists(to) && d <= 10; ++d) {
    if (d == 10) {
      errlog(-1, "move file to %s failed!!", to.c_str());
      return false;
    }
    to = head + "." + std::to_string(d) + "." + name_;
  }
  return vsbase::os::rename(name_.c_str(), to.c_str()) == 0;
}

void Trace::archive() {
  if (vsbase::os::close(fd_) != 0)
    errlog(-1, "close file handle %d failed - reason %d!!", fd_, errno);
  fd_ = -1;
  if (!move_aside()) {
    fd_ = vsbase::os::open(name_.c_str(), O_WRONLY | O_CLOEXEC);
    return;
  }
  open_file();
  if (state_ == -1) errlog(-1, "Unable to reopen trace file %s reason %d", name_.c_str(), errno);
}

void Trace::flush() {
  std::lock_guard<std::mutex> g(lock_);
  if (state_ != 1 || sw_[0] == 0) return;
  if ((flags_ & 1) != 0) write_previous();
  write_buffer(bufs_[current_]);
  next_buffer();
}

void Trace::stop() {
  std::lock_guard<std::mutex> g(lock_);
  stop_locked();
}

void Trace::stop_at_trap() {
  std::unique_lock<std::mutex> g(lock_, std::try_to_lock);
  if (g.owns_lock()) stop_locked();
}

namespace {
// The pause after each write of the stop (async-signal-safe: the trap
// report stops the trace too).
void stop_pause() {
  timespec ts{0, 7000000};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
}  // namespace

void Trace::stop_locked() {
  if (state_ != 1) return;
  if ((flags_ & 1) != 0 && bufs_[(current_ + 2) % 3].utf16_avail != 0) {
    write_previous();
    stop_pause();
  }
  if (bufs_[current_].used != 0) {
    write_buffer(bufs_[current_]);
    stop_pause();
  }
  bufs_[current_].used = 0;
  if (fd_ >= 0) vsbase::os::close(fd_);
  fd_ = -1;
  state_ = -2;
}

std::string Trace::describe() const {
  std::lock_guard<std::mutex> g(lock_);
  return format(
      " Trace Control\r\n  state=%d flags=%d tracefile=%s filepos=%u current=%d "
      "indent=%d indent_spaces=%d overflows=%d\r\n",
      state_, flags_, name_.c_str(), filepos_, current_, indent_, indent_spaces_, overflows_);
}

}  // namespace rh
