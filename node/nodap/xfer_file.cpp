// File transfer to and from a node in blocks of 4096 bytes. A file fetched
// from a node is written to a work file beside its destination, which takes
// the destination's name only when the whole file has arrived.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "req_int.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"
#include "vsbase/path.h"
#include "vsbase/stream.h"

namespace nodap {

namespace {

constexpr int16_t kFnStart = -1042;
constexpr int16_t kFnEnd = -1043;
constexpr int16_t kFnGetInfo = -1040;
constexpr int16_t kFnPutInfo = -1039;
constexpr int16_t kFnGetData = -1038;
constexpr int16_t kFnPutReplace = -1037;
constexpr int16_t kFnPutData = -1036;

constexpr int kOffHandle = 0;
constexpr int kOffSeq = 4;
constexpr int kOffKind = 16;
constexpr int kOffOp = 20;
constexpr int kOffSize = 24;
constexpr int kOffTime = 16;
constexpr int kOffInfoSize = 20;
constexpr int kOffEndSeq = 16;
constexpr int kOffEndHandle = 20;
constexpr int kOffOperName = 44;
constexpr int kOffFileName = 60;
constexpr int kOffData = 24;

// ---- Names ----------------------------------------------------------------

bool has_drive(const std::string& n) {
  return n.size() >= 2 && n[1] == ':' &&
         ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z'));
}

// "\" and "/" separate; ":" only behind a drive letter.
bool sep_at(const std::string& n, std::size_t i) {
  return n[i] == '\\' || n[i] == '/' || (i == 1 && has_drive(n));
}

bool ends_in_sep(const std::string& n) { return !n.empty() && sep_at(n, n.size() - 1); }

// Length of the directory part: up to and including the last separator.
std::size_t dir_len(const std::string& n) {
  std::size_t i = n.size();
  while (i > 0 && !sep_at(n, i - 1)) --i;
  return i;
}

std::string bare_name(const std::string& n) { return n.substr(dir_len(n)); }
std::string dir_name(const std::string& n) { return n.substr(0, dir_len(n)); }

bool iequal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lc = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lc(a[i]) != lc(b[i])) return false;
  }
  return true;
}

bool is_directory(const std::string& native_name) {
  struct stat st {};
  return vsbase::os::stat(native_name.empty() ? "." : native_name.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

// ---- Local files ---------------------------------------------------------------

// The process's file-creation mask, without changing it (umask() would,
// for every thread).
mode_t creation_mask() {
  mode_t mask = 022;
  if (FILE* f = vsbase::open_stream("/proc/self/status", "re")) {
    char line[128];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::strncmp(line, "Umask:", 6) == 0) {
        mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8) & 0777);
        break;
      }
    }
    std::fclose(f);
  }
  return mask;
}

// A name for a work file that nobody can have prepared: the process id and
// random digits.
std::string random_work_name() {
  std::uint64_t r = 0;
  if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    r = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  char name[48];
  std::snprintf(name, sizeof name, "NDX_%04d_%016llX.WRK", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(r));
  return name;
}

// The work file of one get, in the destination's directory (held open, so
// every name is taken relative to the same directory). It is made so that
// nothing that exists can be opened in its place: without a name
// (O_TMPFILE) where the file system allows, else under a fresh random name
// with O_EXCL | O_NOFOLLOW. Owner-only until placed; removed unless placed.
class WorkFile {
 public:
  // 0, or 898 when it cannot be made.
  int32_t create(const std::string& dir) {
    dir_.reset(
        vsbase::os::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_) return NODAP_RC_XFER_WORK_FILE;
    // An unnamed file is linked through /proc when it is placed.
    if (vsbase::os::access("/proc/self/fd", X_OK) == 0) {
      file_.reset(vsbase::os::openat(dir_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
      if (file_) return 0;
    }
    for (int tries = 0; tries < 8; ++tries) {
      std::string name = random_work_name();
      file_.reset(vsbase::os::openat(dir_.get(), name.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (file_) {
        name_ = std::move(name);
        return 0;
      }
      if (errno != EEXIST) break;
    }
    trace_event("Work file cannot be created", errno);
    return NODAP_RC_XFER_WORK_FILE;
  }

  int fd() const { return file_.get(); }

  // Gives the complete file the destination's name (relative to the work
  // directory), replacing an existing destination only when asked to: 0,
  // 859 when the destination exists, 851 when the file cannot be closed,
  // 821 when it cannot be placed.
  int32_t place(const std::string& dest, bool replace) {
    vsbase::os::fchmod(file_.get(), 0666 & ~creation_mask());
    if (vsbase::os::fsync(file_.get()) != 0 && errno != EINVAL && errno != EROFS) {
      trace_event("Cannot write to work file", errno);
      return NODAP_RC_XFER_WORK_WRITE;
    }
    const int32_t rc = name_.empty() ? place_unnamed(dest, replace) : place_named(dest, replace);
    if (rc == 0) {
      placed_ = true;
      file_.reset();
    }
    return rc;
  }

  ~WorkFile() {
    if (!name_.empty() && !placed_) ::unlinkat(dir_.get(), name_.c_str(), 0);
  }

 private:
  int32_t failed(int err) {
    if (err == EEXIST) return NODAP_RC_XFER_EXISTS;
    trace_event("rename() failed rc", err);
    return NODAP_RC_XFER_RENAME;
  }

  int32_t link_unnamed(const std::string& to) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", file_.get());
    return vsbase::os::linkat(AT_FDCWD, proc, dir_.get(), to.c_str(), AT_SYMLINK_FOLLOW) == 0
               ? 0
               : errno;
  }

  int32_t place_unnamed(const std::string& dest, bool replace) {
    if (!replace) {
      const int err = link_unnamed(dest);
      return err == 0 ? 0 : failed(err);
    }
    // Replacing: a name of its own first, then over the destination in one step.
    for (int tries = 0; tries < 8; ++tries) {
      const std::string name = random_work_name();
      const int err = link_unnamed(name);
      if (err == EEXIST) continue;
      if (err != 0) return failed(err);
      if (vsbase::os::renameat2(dir_.get(), name.c_str(), dir_.get(), dest.c_str(), 0) == 0)
        return 0;
      const int rerr = errno;
      ::unlinkat(dir_.get(), name.c_str(), 0);
      return failed(rerr);
    }
    return failed(EIO);
  }

  int32_t place_named(const std::string& dest, bool replace) {
    if (replace) {
      return vsbase::os::renameat2(dir_.get(), name_.c_str(), dir_.get(), dest.c_str(), 0) == 0
                 ? 0
                 : failed(errno);
    }
    // A link never replaces what exists.
    if (vsbase::os::linkat(dir_.get(), name_.c_str(), dir_.get(), dest.c_str(), 0) != 0)
      return failed(errno);
    ::unlinkat(dir_.get(), name_.c_str(), 0);
    return 0;
  }

  vsbase::UniqueFd dir_;
  vsbase::UniqueFd file_;
  std::string name_;  // empty: an unnamed file
  bool placed_ = false;
};

// ---- Progress ------------------------------------------------------------------

// Records in one heap block (freed with free(), as FreeResponsePM does).
class Progress {
 public:
  Progress(int16_t h, const ProgressSink& sink, std::string source, std::string dest)
      : h_(h), sink_(sink), source_(std::move(source)), dest_(std::move(dest)) {}

  bool wanted() const { return sink_.fn != nullptr || sink_.window != 0; }

  void set_total(std::uint64_t total) { total_ = total; }

  // 0, or 812 when no record could be made.
  int32_t report(std::uint64_t done) {
    if (!wanted()) return 0;
    Block rec = make(done);
    if (!rec) return NODAP_RC_NO_MEMORY;
    if (sink_.fn != nullptr) {
      sink_.fn(h_, static_cast<NODAP_PROGRESS*>(rec.get()));
      return 0;
    }
    const uintptr_t id = static_cast<uint32_t>(sink_.id) & 0xFFFFu;
    if (wm_post_message(sink_.window, NODAP_PM_RESULT, id, reinterpret_cast<intptr_t>(rec.get())) !=
        0) {
      (void)rec.release();  // the receiver frees it
    } else {
      trace_event("postEvent failed");
    }
    return 0;
  }

 private:
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  using Block = std::unique_ptr<void, Free>;

  // The record's numbers are 32 bits wide: larger sizes show modulo 2^32.
  Block make(std::uint64_t done) const {
    constexpr std::size_t kNum = 32;
    const std::size_t need = sizeof(NODAP_PROGRESS) + 3 * kNum + source_.size() + dest_.size() + 2;
    const std::size_t size = need < NODAP_PROGRESS_MIN ? NODAP_PROGRESS_MIN : need;
    Block b(std::calloc(1, size));
    if (!b) return b;
    auto* p = static_cast<NODAP_PROGRESS*>(b.get());
    char* t = reinterpret_cast<char*>(p + 1);
    p->pszTotal = t;
    p->pszDone = t + kNum;
    p->pszRatio = t + 2 * kNum;
    p->pszSource = t + 3 * kNum;
    p->pszDest = p->pszSource + source_.size() + 1;
    std::memcpy(p->pszSource, source_.c_str(), source_.size() + 1);
    std::memcpy(p->pszDest, dest_.c_str(), dest_.size() + 1);
    p->lTotal = static_cast<int32_t>(total_);
    p->lDone = static_cast<int32_t>(done);
    p->lRatio = total_ > 0 ? static_cast<int32_t>(done / total_) : 0;
    ShowULongWithSep(p->pszTotal, static_cast<uint32_t>(total_), thousands_separator(), 2);
    ShowULongWithSep(p->pszDone, static_cast<uint32_t>(done), thousands_separator(), 2);
    std::snprintf(p->pszRatio, kNum, "%02lu", static_cast<unsigned long>(p->lRatio));
    return b;
  }

  int16_t h_;
  ProgressSink sink_;
  std::string source_;
  std::string dest_;
  std::uint64_t total_ = 0;
};

// ---- Requests ------------------------------------------------------------------

// Start request common to get and put; *seq and *op_handle from the answer.
int32_t start_request(int16_t h, const char* node, int32_t kind, int32_t op, uint32_t size,
                      const std::string& node_file, const std::string& bare, int32_t* seq,
                      int32_t* op_handle) {
  std::uint8_t* d = request_data(h);
  if (d == nullptr) return NODAP_RC_NO_SESSION;
  std::size_t len = kOffFileName + node_file.size() + 1;
  if (kind == 4) len += bare.size() + 1;
  std::memset(d, 0, len);
  put32(d, kOffKind, kind);
  put32(d, kOffOp, op);
  std::memcpy(d + kOffSize, &size, sizeof size);
  const Session* s = slot(h);
  std::memcpy(d + kOffOperName, s->oper, NODAP_OPER_MAX);
  std::memcpy(d + kOffFileName, node_file.c_str(), node_file.size() + 1);
  if (kind == 4)
    std::memcpy(d + kOffFileName + node_file.size() + 1, bare.c_str(), bare.size() + 1);
  int32_t rc =
      SrqRrsGSInt(h, session_buffer(h), node, kFnStart, static_cast<uint16_t>(len), 8, nullptr);
  if (rc != 0) return rc;
  d = request_data(h);
  *seq = get32(d, 0);
  *op_handle = get32(d, 4);
  return 0;
}

// A block request: handle at 0, sequence number at 4, zeros to 16.
std::uint8_t* block_request(int16_t h, int32_t op_handle, int32_t seq, std::size_t len) {
  std::uint8_t* d = request_data(h);
  if (d == nullptr) return nullptr;
  std::memset(d, 0, len < 16 ? 16 : len);
  put32(d, kOffHandle, op_handle);
  put32(d, kOffSeq, seq);
  return d;
}

int32_t end_request(int16_t h, const char* node, int32_t op_handle, int32_t seq) {
  std::uint8_t* d = request_data(h);
  if (d == nullptr) return NODAP_RC_NO_SESSION;
  std::memset(d, 0, 24);
  put32(d, kOffEndSeq, seq);
  put32(d, kOffEndHandle, op_handle);
  return SrqRrsGSInt(h, session_buffer(h), node, kFnEnd, 24, 0, nullptr);
}

int32_t GetFileFromNodeInt(int16_t h, const char* node, const std::string& node_file,
                           const std::string& local, int32_t mode, const ProgressSink& sink) {
  // 1, 2: the destination, the source's file name added for a directory.
  std::string dest = local;
  if (!iequal(node_file, local) && (ends_in_sep(dest) || is_directory(vsbase::native_path(dest)))) {
    if (!ends_in_sep(dest)) dest += '\\';
    dest += bare_name(node_file);
  }
  const std::string native_dest = vsbase::native_path(dest);
  const std::string dest_name = vsbase::native_path(bare_name(dest));
  const std::string work_dir = vsbase::native_path(dir_name(dest));
  const std::string dir_or_dot = work_dir.empty() ? "." : work_dir;
  if (dest_name.empty()) return NODAP_RC_XFER_CREATE;

  // 3: the destination is only looked at (a link as the link); it is not
  // touched before the whole file has arrived.
  struct stat st {};
  if (vsbase::os::lstat(native_dest.c_str(), &st) == 0) {
    if (mode != NODAP_XFER_REPLACE) return NODAP_RC_XFER_EXISTS;
    if (S_ISDIR(st.st_mode) ||
        (S_ISREG(st.st_mode) && vsbase::os::access(native_dest.c_str(), W_OK) != 0))
      return NODAP_RC_XFER_CREATE;
  }
  if (vsbase::os::access(dir_or_dot.c_str(), W_OK | X_OK) != 0) return NODAP_RC_XFER_CREATE;

  // The room offered: the free space, no more than the process may write to
  // one file.
  struct statvfs vfs {};
  std::uint64_t free_bytes = 0;
  if (vsbase::os::statvfs(dir_or_dot.c_str(), &vfs) == 0)
    free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  struct rlimit fsize {};
  if (::getrlimit(RLIMIT_FSIZE, &fsize) == 0 && fsize.rlim_cur != RLIM_INFINITY)
    free_bytes = std::min<std::uint64_t>(free_bytes, fsize.rlim_cur);
  const auto room = static_cast<uint32_t>(std::min<std::uint64_t>(free_bytes, UINT32_MAX));

  // 4: start.
  int32_t seq = 0, op = 0;
  int32_t rc = start_request(h, node, 1, kFnGetData, room, node_file, std::string(), &seq, &op);
  if (rc != 0) return rc;

  // 5: the file's time and size. The size bounds what the node may send;
  // it may not pass the room offered.
  if (block_request(h, op, ++seq, 16) == nullptr) return NODAP_RC_NO_SESSION;
  rc = SrqRrsGSInt(h, session_buffer(h), node, kFnGetInfo, 16, 8, nullptr);
  if (rc != 0) return rc;
  const std::uint8_t* info = request_data(h);
  const int32_t mtime = get32(info, 0);
  const auto size = static_cast<uint32_t>(get32(info, 4));
  if (size > room) {
    trace_event("File larger than the room offered", get32(info, 4));
    return NODAP_RC_XFER_WORK_WRITE;
  }
  Progress progress(h, sink, node_file, dest);
  progress.set_total(size);
  if ((rc = progress.report(0)) != 0) return rc;

  // 6: the work file beside the destination.
  WorkFile work;
  if ((rc = work.create(work_dir)) != 0) return rc;

  // 7: the blocks; a short one is the last, and ends the file only at the
  // size the node gave.
  std::uint64_t done = 0;
  for (;;) {
    if (block_request(h, op, ++seq, 16) == nullptr) return NODAP_RC_NO_SESSION;
    uint16_t got = 0;
    rc = SrqRrsGSInt(h, session_buffer(h), node, kFnGetData, 16, 0, &got);
    if (rc != 0) {
      trace_event("Get file data failed", rc);
      return NODAP_RC_XFER_DATA;
    }
    if (got > NODAP_XFER_BLOCK || done + got > size) {
      trace_event(got > NODAP_XFER_BLOCK ? "Block larger than a block" : "Block past the file size",
                  got);
      return NODAP_RC_XFER_DATA;
    }
    if (!vsbase::write_full(work.fd(), request_data(h), got)) {
      trace_event("Cannot write to work file");
      return NODAP_RC_XFER_WORK_WRITE;
    }
    done += got;
    if ((rc = progress.report(done)) != 0) return rc;
    if (got < NODAP_XFER_BLOCK) break;
  }
  trace_event("Last block - short");
  if (done != size) {  // the last block came before the size the node gave
    trace_event("File shorter than its size", static_cast<int32_t>(done));
    return NODAP_RC_XFER_DATA;
  }
  const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  vsbase::os::futimens(work.fd(), times);
  rc = work.place(dest_name, mode == NODAP_XFER_REPLACE);
  if (rc != 0) return rc;
  return end_request(h, node, op, ++seq);
}

int32_t PutFileToNodeInt(int16_t h, const char* node, const std::string& local,
                         const std::string& node_file, int32_t mode, const ProgressSink& sink) {
  // 1: no floppy drives on the node.
  if (has_drive(node_file) &&
      (node_file[0] == 'A' || node_file[0] == 'a' || node_file[0] == 'B' || node_file[0] == 'b')) {
    return NODAP_RC_XFER_FLOPPY;
  }
  // 2: a different name sends the source's file name along.
  int32_t kind = 1;
  std::string bare;
  std::string shown = node_file;
  if (!iequal(local, node_file)) {
    kind = 4;
    bare = bare_name(local);
    if (node_file.back() == '\\' || node_file.back() == '/') shown = bare;
  }
  // 3: the local file.
  vsbase::UniqueFd src(vsbase::os::open(vsbase::native_path(local).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!src || vsbase::os::fstat(src.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    trace_event("Could not open local file");
    return NODAP_RC_XFER_SOURCE;
  }
  // Sizes travel as 32 unsigned bits.
  if (static_cast<std::uint64_t>(st.st_size) > UINT32_MAX) {
    trace_event("Local file too large");
    return NODAP_RC_XFER_SOURCE;
  }
  const auto size = static_cast<uint32_t>(st.st_size);
  const auto mtime = static_cast<int32_t>(st.st_mtime);

  // 4: start.
  int32_t seq = 0, op = 0;
  int32_t rc = start_request(h, node, kind, mode == NODAP_XFER_REPLACE ? kFnPutReplace : kFnPutData,
                             size, node_file, bare, &seq, &op);
  if (rc != 0) return rc;

  // 5: time and size.
  std::uint8_t* d = block_request(h, op, ++seq, 24);
  if (d == nullptr) return NODAP_RC_NO_SESSION;
  put32(d, kOffTime, mtime);
  put32(d, kOffInfoSize, static_cast<int32_t>(size));
  rc = SrqRrsGSInt(h, session_buffer(h), node, kFnPutInfo, 24, 0, nullptr);
  if (rc != 0) return rc;
  Progress progress(h, sink, local, shown);
  progress.set_total(size);
  if ((rc = progress.report(0)) != 0) return rc;

  // 6: the blocks; a short read is the last.
  std::uint64_t done = 0;
  for (;;) {
    d = block_request(h, op, ++seq, kOffData);
    if (d == nullptr) return NODAP_RC_NO_SESSION;
    const ssize_t n = vsbase::read_full(src.get(), d + kOffData, NODAP_XFER_BLOCK);
    if (n < 0) {
      trace_event("Could not read local file");
      return NODAP_RC_XFER_SOURCE;
    }
    rc = SrqRrsGSInt(h, session_buffer(h), node, kFnPutData, static_cast<uint16_t>(kOffData + n), 0,
                     nullptr);
    if (rc != 0) {
      trace_event("PUT_FILE_DATA failed", rc);
      return rc;
    }
    done += static_cast<std::uint64_t>(n);
    if ((rc = progress.report(done)) != 0) return rc;
    if (n < NODAP_XFER_BLOCK) {
      trace_event("Last block - short");
      break;
    }
  }
  // 7: end.
  rc = end_request(h, node, op, ++seq);
  src.reset();
  return rc;
}

}  // namespace

int32_t CopyNodeFile(int16_t h, const char* node, const char* source, const char* dest,
                     int32_t mode, bool get, const ProgressSink& sink) {
  if (!text_len_ok(source, 1, NODAP_FILE_MAX)) return NODAP_RC_ARG_BASE + 3;
  if (!text_len_ok(dest, 1, NODAP_FILE_MAX)) return NODAP_RC_ARG_BASE + 4;
  if (mode != NODAP_XFER_NEW && mode != NODAP_XFER_REPLACE) return NODAP_RC_ARG_BASE + 5;
  return get ? GetFileFromNodeInt(h, node, source, dest, mode, sink)
             : PutFileToNodeInt(h, node, source, dest, mode, sink);
}

}  // namespace nodap

using namespace nodap;

namespace {

// The checks of the synchronous exports in front of CopyNodeFile.
int32_t copy_export(const char* name, int16_t handle, const char* node, const char* source,
                    const char* dest, int32_t mode, bool get, NODAP_PROGRESSFN progress) {
  Flow f(name);
  if (int32_t rc = validate_session(handle, false); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(NODAP_RC_ARG_BASE + 2);
  ProgressSink sink;
  sink.fn = progress;
  return f.ret(CopyNodeFile(handle, node, source, dest, mode, get, sink));
}

}  // namespace

extern "C" {

int32_t GetFileFromNode(int16_t handle, const char* node, const char* node_file,
                        const char* local_file, int32_t mode, NODAP_PROGRESSFN progress) {
  return copy_export("GetFileFromNode", handle, node, node_file, local_file, mode, true, progress);
}

int32_t PutFileToNode(int16_t handle, const char* node, const char* local_file,
                      const char* node_file, int32_t mode, NODAP_PROGRESSFN progress) {
  return copy_export("PutFileToNode", handle, node, local_file, node_file, mode, false, progress);
}

}  // extern "C"
