// The trace line writer: one line format for every trace file of the
// system, the hexadecimal dump line and the in-memory rings.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cstrace.h"
#include "ebcdic.h"
#include "trace_dump.h"
#include "vsbase/fd.h"
#include "vsbase/forever.h"
#include "vsbase/oscall.h"
#include "vsbase/stream.h"

namespace {

constexpr int kMaxIndent = 40;
constexpr size_t kMaxText = 240;  // longer texts are cut ...
constexpr size_t kCutText = 239;  // ... to this many characters
constexpr int kMaxRings = 256;
constexpr int kDefaultRingK = 4;
constexpr size_t kRingHeader = 20;  // bytes of the ring's own header

constexpr const char* kNullFlow = "!!!! NULL Module Name Pointer !!!!";
constexpr const char* kNullEvent = "!!!! NULL Event Pointer !!!!";
constexpr const char* kNullMemory = "!!!! NULL Memory Pointer !!!!";
constexpr const char* kNullLock = "!!!! NULL Lock Pointer !!!!";

constexpr const char* kDumpHeaders[] = {
    "Data from APPC",
    "Data to APPC",
    "Data from NetBIOS",
    "Data to NetBIOS",
    "COMM control block",
    "Data to I/O",
    "Data from I/O",
    "     <---------- Data to SNA ---------->",
    "     <--------- Data from SNA --------->",
    "Special test data",
    "Data to TCP/IP",
    "Data from TCP/IP",
    "Data to Disk",
    "Data from Disk",
    "Data to Local",
    "Data from Local",
    "Data to Appl",
    "Data from Appl",
};

// A line under construction; never allocates.
class LineBuf {
 public:
  void add(std::string_view s) {
    size_t n = std::min(s.size(), sizeof buf_ - 1 - len_);
    std::memcpy(buf_ + len_, s.data(), n);
    len_ += n;
    buf_[len_] = '\0';
  }
  void blanks(int n) {
    while (n-- > 0) add(" ");
  }
  [[gnu::format(printf, 2, 3)]] void addf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf_ + len_, sizeof buf_ - len_, fmt, ap);
    va_end(ap);
    if (n > 0) len_ = std::min(len_ + static_cast<size_t>(n), sizeof buf_ - 1);
  }
  // A text argument: a stand-in when missing, cut when too long.
  void text(const char* t, const char* when_null) {
    if (t == nullptr) {
      add(when_null);
      return;
    }
    size_t n = strnlen(t, kMaxText + 1);
    add(std::string_view(t, n > kMaxText ? kCutText : n));
  }
  void truncate(size_t n) {
    len_ = std::min(n, len_);
    buf_[len_] = '\0';
  }
  size_t size() const { return len_; }
  const char* data() const { return buf_; }

 private:
  char buf_[512];
  size_t len_ = 0;
};

// ---------------------------------------------------------------- rings

enum class Reason { BadEvent, FlushMem, Termination };

// A ring remembers the open file it belongs to (descriptor, device and
// inode), so that a file its owner has closed is never written through a
// dangling stream, and a new stream at the address of a closed one does not
// inherit the old lines.
struct Ring {
  FILE* file = nullptr;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<char> text;  // the text area
  size_t pos = 0;          // write position
  uint32_t wraps = 0;      // wraps since the last write-out
  size_t leftover = 0;     // bytes unused at the end at the last wrap
};

// Ring size in K; 0 when in-memory mode is off. Fixed at load.
std::atomic<int> g_ring_k{0};
// Set once the rings have been written out at unload.
std::atomic<bool> g_rings_done{false};

class Rings {
 public:
  Rings() = default;
  // Unload: each ring whose file is still open gets a line feed and is
  // written out. The streams stay open (their owners may have closed them
  // already); the end of the process closes them.
  ~Rings() {
    std::lock_guard lock(mu_);
    for (auto& r : rings_) {
      struct stat st {};
      if (vsbase::os::fstat(r->fd, &st) != 0 || st.st_dev != r->dev || st.st_ino != r->ino)
        continue;
      add(*r, "\n", 1);
      const std::string out = take(*r, Reason::Termination);
      vsbase::write_full(r->fd, out.data(), out.size());
    }
    rings_.clear();
    g_rings_done.store(true);
  }
  Rings(const Rings&) = delete;
  Rings& operator=(const Rings&) = delete;

  // Appends lines to the ring of the file; with a reason, writes it out.
  void put(FILE* file, const std::vector<std::string_view>& lines, const Reason* out) {
    std::lock_guard lock(mu_);
    Ring* r = find(file);
    if (r == nullptr) return;
    for (auto l : lines) add(*r, l.data(), l.size());
    if (out != nullptr) {
      const std::string text = take(*r, *out);
      std::fwrite(text.data(), 1, text.size(), file);
      std::fflush(file);
    }
  }

 private:
  Ring* find(FILE* file) {
    struct stat st {};
    const int fd = fileno(file);
    if (fd < 0 || vsbase::os::fstat(fd, &st) != 0) return nullptr;
    for (auto& r : rings_) {
      if (r->file != file) continue;
      if (r->fd != fd || r->dev != st.st_dev || r->ino != st.st_ino) {
        // The stream of this ring was closed; this is another one.
        *r = Ring{file, fd, st.st_dev, st.st_ino, std::move(r->text)};
      }
      return r.get();
    }
    if (rings_.size() >= static_cast<size_t>(kMaxRings)) return nullptr;
    try {
      auto r = std::make_unique<Ring>(Ring{file, fd, st.st_dev, st.st_ino, {}});
      r->text.resize(static_cast<size_t>(kb()) * 1024 - 1 - kRingHeader);
      rings_.push_back(std::move(r));
      return rings_.back().get();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  static void add(Ring& r, const char* p, size_t n) {
    const size_t end = r.text.size();
    if (n + 2 > end) return;  // can never fit: dropped
    if (r.pos + n + 2 > end) {
      r.leftover = end - r.pos;
      r.pos = 0;
      ++r.wraps;
    }
    std::memcpy(r.text.data() + r.pos, p, n);
    r.pos += n;
  }

  static int kb() { return g_ring_k.load(std::memory_order_relaxed); }

  // The text that writes the ring out, oldest first; empties the ring.
  static std::string take(Ring& r, Reason why) {
    static constexpr const char* kWhy[] = {"BADEVENT", "FLUSH_MEM", "termination"};
    std::string out = ">> Mem buffer flushed for ";
    out += kWhy[static_cast<int>(why)];
    out += "\n>> " + std::to_string(kb());
    if (r.wraps > 0) {
      out += " K Mem buffer has wrapped - times=" + std::to_string(r.wraps) + "\n";
      const size_t old_end = r.text.size() - r.leftover;
      if (r.pos < old_end) out.append(r.text.data() + r.pos, old_end - r.pos);
      r.wraps = 0;
    } else {
      out += " K Mem buffer has NOT wrapped\n";
    }
    out.append(r.text.data(), r.pos);
    r.pos = 0;
    r.leftover = 0;
    return out;
  }

  std::mutex mu_;
  std::vector<std::unique_ptr<Ring>> rings_;
};

// VS_TRACE_INMEM: a leading digit gives that many K (1 to 64, else 4),
// 'Y' or 'y' the default; anything else leaves in-memory mode off.
int read_inmem() {
  const char* v = std::getenv("VS_TRACE_INMEM");
  if (v == nullptr) return 0;
  if (*v >= '0' && *v <= '9') {
    long n = std::strtol(v, nullptr, 10);
    return (n >= 1 && n <= 64) ? static_cast<int>(n) : kDefaultRingK;
  }
  if (*v == 'Y' || *v == 'y') return kDefaultRingK;
  return 0;
}

Rings& rings() {
  static Rings r;
  return r;
}

// The mode is fixed when the library loads.
[[gnu::constructor]] void load_rings() {
  g_ring_k.store(read_inmem());
  if (g_ring_k.load() > 0) rings();
}

// In-memory mode and its rings still there.
bool inmem() { return g_ring_k.load(std::memory_order_relaxed) > 0; }
bool rings_usable() { return !g_rings_done.load(std::memory_order_acquire); }

// ---------------------------------------------------------------- bounds

// A trace file opened by RUROpenTraceFile, known by its stream and the open
// file behind it (as a ring is).
struct Bounded {
  FILE* file = nullptr;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
  uint64_t total = 0;
  uint64_t reserve = 0;
  uint64_t unchecked = 0;  // bytes written since free space was looked at
  bool low = false;        // free space below the reserve: lines dropped
};

// Free space is looked at again after this many bytes of one file.
constexpr uint64_t kSpaceCheckBytes = 64 * 1024;

class BoundedFiles {
 public:
  void add(FILE* file, const std::string& path) {
    uint64_t total = RUR_TRACE_TOTAL_DEFAULT, reserve = RUR_TRACE_RESERVE_DEFAULT;
    if (RUR_TRACE_BOUNDS_FN fn = from_.load()) fn(&total, &reserve);
    struct stat st {};
    const int fd = fileno(file);
    if (fd < 0 || vsbase::os::fstat(fd, &st) != 0) return;
    std::lock_guard lock(mu_);
    Bounded b{file, fd, st.st_dev, st.st_ino, path, total, reserve, kSpaceCheckBytes, false};
    for (auto& e : files_)
      if (e->file == file || !open(*e)) {
        *e = std::move(b);
        return;
      }
    files_.push_back(std::make_unique<Bounded>(std::move(b)));
  }
  // The file's bounds; null for a stream not opened here (or since closed).
  Bounded* find(FILE* file) {
    std::lock_guard lock(mu_);
    for (auto& e : files_)
      if (e->file == file) return open(*e) ? e.get() : nullptr;
    return nullptr;
  }
  void set_source(RUR_TRACE_BOUNDS_FN fn) { from_.store(fn); }

 private:
  static bool open(const Bounded& b) {
    struct stat st {};
    return fileno(b.file) == b.fd && vsbase::os::fstat(b.fd, &st) == 0 && st.st_dev == b.dev &&
           st.st_ino == b.ino;
  }

  std::mutex mu_;
  std::vector<std::unique_ptr<Bounded>> files_;
  std::atomic<RUR_TRACE_BOUNDS_FN> from_{nullptr};
};

BoundedFiles& bounded() {
  static vsbase::Forever<BoundedFiles> b;
  return *b;
}

// Whether lines may go to the file (its stream locked by the caller).
bool room_for(Bounded& b) {
  if (b.reserve == 0) return true;
  if (b.unchecked >= kSpaceCheckBytes) {
    struct statvfs v {};
    b.low = ::fstatvfs(b.fd, &v) == 0 && static_cast<uint64_t>(v.f_bavail) * v.f_frsize < b.reserve;
    b.unchecked = 0;
  }
  return !b.low;
}

// Past half the total: the file is renamed to its name and ".1" and the
// stream goes on in a new file of its name (its stream locked and flushed).
void rotate_if_grown(Bounded& b, FILE* file) {
  const off_t at = ftello(file);
  if (b.total == 0 || at < 0 || static_cast<uint64_t>(at) <= b.total / 2) return;
  const std::string aside = b.path + ".1";
  if (vsbase::os::rename(b.path.c_str(), aside.c_str()) != 0) return;
  vsbase::UniqueFd fresh(
      vsbase::os::open(b.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  struct stat st {};
  if (!fresh || vsbase::os::fstat(fresh.get(), &st) != 0 || ::dup2(fresh.get(), b.fd) < 0) return;
  b.dev = st.st_dev;
  b.ino = st.st_ino;
}

// ---------------------------------------------------------------- output

// Writes a group of lines (each complete with its line end) to the target
// of the file argument. Lines of one group stay together.
void emit(FILE* file, const std::vector<std::string_view>& lines, bool bad_event) {
  if (file == nullptr) return;
  if (file == TRACE_STDOUT) {
    file = stdout;
  } else if (inmem()) {
    // After the write-out at unload the files of the rings are closed.
    if (!rings_usable()) return;
    Reason r = Reason::BadEvent;
    rings().put(file, lines, bad_event ? &r : nullptr);
    return;
  }
  Bounded* b = file != stdout ? bounded().find(file) : nullptr;
  flockfile(file);
  if (b == nullptr || room_for(*b)) {
    for (auto l : lines) {
      fwrite_unlocked(l.data(), 1, l.size(), file);
      if (b != nullptr) b->unchecked += l.size();
    }
    fflush_unlocked(file);
    if (b != nullptr) rotate_if_grown(*b, file);
  }
  funlockfile(file);
}

void emit_one(FILE* file, const LineBuf& b, bool bad_event) {
  emit(file, {std::string_view(b.data(), b.size())}, bad_event);
}

int level_of(int32_t type) {
  switch (type) {
    case 2:
    case 12:
    case 22:
    case 26:
      return 2;
    case 3:
    case 13:
    case 23:
    case 24:
      return 3;
    default:
      return type;
  }
}

bool is_on(const uint8_t* levels, int n) { return levels != nullptr && levels[n] != 0; }

// The hexadecimal part of a value: " (X'1500')".
void hex_part(LineBuf& b, int32_t v) { b.addf(" (X'%X')", static_cast<uint32_t>(v)); }

void value_suffix(LineBuf& b, int32_t type, int32_t v) {
  switch (type) {
    case 2:
    case 3:
    case 99:
      if (v != 0) {
        b.addf("=%d", v);
        hex_part(b, v);
      }
      break;
    case 12:
    case 13:
      b.addf("=%u", static_cast<uint32_t>(v));
      hex_part(b, v);
      break;
    case 22:
    case 23:
      b.addf("=%d", v);
      hex_part(b, v);
      break;
    case 24:
    case 26:
      b.addf("=%X", static_cast<uint32_t>(v));
      break;
    default:
      break;
  }
}

void prefix(LineBuf& b, bool stamp, int32_t depth) {
  if (stamp) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    b.addf("%02d/%02d/%02d %02d:%02d:%02d ", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  b.blanks(std::clamp(depth, 0, kMaxIndent));
}

void dump(FILE* file, LineBuf& head, const char* data, int32_t length) {
  // Lines are written in groups so that a long dump needs no large buffer.
  constexpr int kGroup = 64;
  std::vector<std::string_view> lines;
  head.add("\r\n");
  lines.emplace_back(head.data(), head.size());
  if (data == nullptr) {
    lines.emplace_back("!!!! NULL Data Pointer !!!!\r\n");
    emit(file, lines, false);
    return;
  }
  if (length <= 0) {
    emit(file, lines, false);
    return;
  }
  constexpr size_t kStride = sysk::trace::kHexLineMax + 2;  // line, CR LF
  std::vector<char> text(kGroup * kStride);
  int32_t off = 0;
  while (off < length) {
    for (int i = 0; i < kGroup && off < length; ++i) {
      int32_t n = std::min<int32_t>(16, length - off);
      char* out = text.data() + i * kStride;
      sysk::trace::hex_line(data + off, out, off, n);
      size_t l = std::strlen(out);
      out[l++] = '\r';
      out[l++] = '\n';
      lines.emplace_back(out, l);
      off += n;
    }
    emit(file, lines, false);
    lines.clear();
  }
}

}  // namespace

// ---------------------------------------------------------------- exports

// One dump line; COMNLIB's hex_dump makes its lines here too.
void sysk::trace::hex_line(const void* data, char* out, int32_t offset, int32_t count) noexcept {
  if (out == nullptr) return;
  if (data == nullptr || count < 0) count = 0;
  if (count > 16) count = 16;
  const auto* p = static_cast<const unsigned char*>(data);
  char hex[40];
  char asc[17];
  char ebc[17];
  size_t h = 0;
  for (int i = 0; i < 16; ++i) {
    if (i < count) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      hex[h++] = kDigits[p[i] >> 4];
      hex[h++] = kDigits[p[i] & 0xF];
      asc[i] = (p[i] >= 0x20 && p[i] <= 0x7F) ? static_cast<char>(p[i]) : '.';
      unsigned char e = sysk_ebcdic_to_pc[p[i]];
      ebc[i] = (e >= 0x20 && e < 0x80) ? static_cast<char>(e) : '.';
    } else {
      hex[h++] = ' ';
      hex[h++] = ' ';
      asc[i] = ' ';
      ebc[i] = ' ';
    }
    if (i % 4 == 3) hex[h++] = ' ';
  }
  hex[h] = '\0';
  asc[16] = '\0';
  ebc[16] = '\0';
  std::snprintf(out, kHexLineMax, "%04X %s*%s* *%s*", static_cast<uint32_t>(offset), hex, asc, ebc);
}

extern "C" void RURTraceBoundsFrom(RUR_TRACE_BOUNDS_FN fn) { bounded().set_source(fn); }

extern "C" int32_t RUROpenTraceFile(const char* path, FILE** out) {
  if (out == nullptr) return 1;
  *out = (path != nullptr) ? vsbase::open_stream(path, "wb") : nullptr;
  if (*out != nullptr) bounded().add(*out, path);
  return *out != nullptr ? 0 : 1;
}

extern "C" void rur_com_trace(int32_t, FILE* file, const uint8_t* levels, int32_t* depth,
                              int32_t type, int32_t kind, const char* text, int32_t value,
                              int32_t stamp) {
  int32_t no_depth = 0;
  std::atomic_ref<int32_t> d(depth != nullptr ? *depth : no_depth);
  const int level = level_of(type);

  if (type == TRACE_FLUSH) {
    if (file == nullptr || file == TRACE_STDOUT || !inmem() || !rings_usable()) return;
    LineBuf b;
    b.text(text, kNullEvent);
    b.add("\n");
    Reason r = Reason::FlushMem;
    rings().put(file, {std::string_view(b.data(), b.size())}, &r);
    return;
  }

  bool written;
  switch (level) {
    case 1:
      written = is_on(levels, 1);
      break;
    case 2:
      written = is_on(levels, 2) || is_on(levels, 3);
      break;
    case 3:
      written = is_on(levels, 3);
      break;
    case 4:
      written = is_on(levels, 4);
      break;
    case 5:
      written = is_on(levels, 5);
      break;
    case 7:
      written = true;
      break;
    case 9:
      written = is_on(levels, 9);
      break;
    case 99:
      written = true;
      break;
    default:
      written = false;
      break;
  }
  if (!written) return;

  const bool stamped = stamp != 0 || (levels != nullptr &&
                                      (level == 1 || level == 2 || level == 3 || level == 4 ||
                                       level == 5 || level == 7 || level == 9) &&
                                      levels[level] == 'T');

  LineBuf b;
  if (level == 1) {
    int32_t at;
    if (kind == TRACE_ENTER) {
      at = d.fetch_add(1);
    } else if (kind == TRACE_EXIT || kind == TRACE_EXIT_RC) {
      at = d.load();
      while (!d.compare_exchange_weak(at, at > 0 ? at - 1 : 0)) {
      }
    } else {
      at = d.load();
    }
    prefix(b, stamped, at);
    switch (kind) {
      case TRACE_ENTER:
        b.add("Enter ");
        break;
      case TRACE_EXIT:
      case TRACE_EXIT_RC:
        b.add("Exit ");
        break;
      case TRACE_PARM:
        b.add("Parm ");
        break;
      default:
        break;
    }
    b.text(text, kNullFlow);
    if (kind == TRACE_EXIT_RC) {
      b.addf(" RC=%d", value);
      hex_part(b, value);
    }
  } else if (level == 2 || level == 3 || level == 99) {
    prefix(b, stamped, d.load());
    b.text(text, kNullEvent);
    value_suffix(b, type, value);
  } else if (level == 5) {
    prefix(b, stamped, d.load());
    b.add(kind == 0 ? "Alloc Memory " : "Free  Memory ");
    if (text == nullptr) {
      b.add(kNullMemory);
    } else {
      b.addf("addr=%" PRIXPTR, reinterpret_cast<uintptr_t>(text));
      if (kind == 0 || value != 0) b.addf(" size=%u", static_cast<uint32_t>(value));
    }
  } else if (level == 9) {
    prefix(b, stamped, d.load());
    b.add("Lock ");
    static constexpr const char* kWords[] = {"REQUEST ", "GET ", "FREE "};
    static constexpr const char* kChain[] = {"REQUEST chain lock ptr", "GET chain lock ptr",
                                             "FREE chain lock ptr"};
    const bool known = kind >= 0 && kind <= 2;
    if (text == nullptr) {
      b.add(known ? kWords[kind] : "UNKNOWN request ");
      b.add(kNullLock);
    } else if (value < 0) {
      // The text is the lock itself, not a name.
      b.add(known ? kChain[kind] : "UNKNOWN request chain lock ptr");
      b.addf("=%" PRIXPTR, reinterpret_cast<uintptr_t>(text));
    } else {
      b.add(known ? kWords[kind] : "UNKNOWN request ");
      b.text(text, kNullLock);
      if (value >= 1) b.addf("=%d", value);
    }
  } else {  // dumps, types 4 and 7
    prefix(b, stamped, d.load());
    if (type == TRACE_STORAGEDUMP)
      b.add("Storage Dump");
    else
      b.add(kind >= 0 && kind <= 17 ? kDumpHeaders[kind] : "Unknown dump request");
    dump(file, b, text, value);
    return;
  }
  b.add("\r\n");
  emit_one(file, b, level == 2);
}
