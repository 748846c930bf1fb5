// The file transfer service: two operation slots, each bound to the
// connection that started it. File names resolve inside the installation
// directory only. A put is written to an unnamed work file in the
// destination's directory and takes the destination's name in one step at
// its end, so a broken transfer leaves the old file as it was and nothing
// behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "mgmt.h"
#include "mgmtint.h"
#include "msgcat.h"
#include "nodap.h"
#include "vsbase/fd.h"
#include "vsbase/forever.h"
#include "vsbase/oscall.h"
#include "vsbase/path.h"

namespace hubr {
namespace mgmt {
namespace {

constexpr int16_t kStart = -1042, kEnd = -1043, kGetInfo = -1040, kPutInfo = -1039;
constexpr int16_t kGet = -1038, kPutReplace = -1037, kPut = -1036;
constexpr uint32_t kBlock = 4096;
constexpr uint32_t kNameField = 128;
constexpr int32_t kMsgGet = 2373, kMsgPut = 2374, kMsgAbandoned = 2375;

struct Slot {
  bool used = false;
  int32_t counter = 0;  // the sequence counter, never reset
  std::string requester;
  const PATH_ENTRY* path = nullptr;  // the connection that started it
  uint64_t conn = 0;
  int32_t mode = 0;
  int32_t function = 0;
  std::string name;  // as shown: the resolved name inside the installation
  std::string after_period;
  uint8_t extra = 0;
  vsbase::UniqueFd file;  // the file fetched
  vsbase::UniqueFd dir;   // a put: the destination's directory
  vsbase::UniqueFd work;  // a put: the unnamed work file
  std::string leaf;       // a put: the destination's name in its directory
  uint64_t announced = 0, written = 0;
  int32_t time = 0;

  void clean() {
    file.reset();
    work.reset();  // unnamed: gone with its descriptor
    dir.reset();
    used = false;
    requester.clear();
    path = nullptr;
    conn = 0;
    name.clear();
    after_period.clear();
    leaf.clear();
    announced = written = 0;
    time = 0;
  }
};

struct Slots {
  std::mutex lock;  // the responder serves several listeners at once
  Slot slot[2];
  Slots() {
    slot[0].counter = 7000;
    slot[1].counter = 14000;
  }
};

Slots& slots() {
  static vsbase::Forever<Slots> s;
  return *s;
}

bool split(const std::string& rel, std::string* dir, std::string* leaf) {
  const size_t slash = rel.rfind('/');
  *dir = slash == std::string::npos ? "." : rel.substr(0, slash);
  *leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
  return !leaf->empty();
}

bool alive(Node& n, const Slot& s) { return connection_alive(n, s.path, s.conn); }

}  // namespace

int32_t resolve_name(const std::string& name, std::string* rel) {
  // "\" and "/" separate; a drive letter, a leading separator (absolute),
  // control characters or a ".." that climbs out are refused.
  if (name.empty() || name.size() >= kNameField) return GS_RC_XFER_NOT_FOUND;
  if (name.size() >= 2 && name[1] == ':') return GS_RC_XFER_NOT_FOUND;
  if (name[0] == '\\' || name[0] == '/') return GS_RC_XFER_NOT_FOUND;
  std::string out;
  int depth = 0;
  size_t at = 0;
  while (at <= name.size()) {
    size_t end = name.find_first_of("\\/", at);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(at, end - at);
    at = end + 1;
    for (const char c : part)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ':')
        return GS_RC_XFER_NOT_FOUND;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (depth == 0) return GS_RC_XFER_NOT_FOUND;
      --depth;
      out.erase(out.rfind('/') == std::string::npos ? 0 : out.rfind('/'));
      continue;
    }
    ++depth;
    if (!out.empty()) out += '/';
    out += part;
  }
  if (out.empty()) return GS_RC_XFER_NOT_FOUND;
  *rel = out;
  return 0;
}

void reset_files() {
  Slots& s = slots();
  std::lock_guard<std::mutex> g(s.lock);
  for (Slot& sl : s.slot) sl.clean();
}

namespace {

// Start (-1042); *len 8 on success.
int16_t start(Node& n, PATH_ENTRY* np, Request& r, const PATH_ENTRY* asker, uint64_t conn,
              uint32_t* len) {
  Slots& ss = slots();
  const std::string requester = Request::clean(r.text(44, 16));
  n.oper = requester;
  trace(n, np, "Start File Op from");
  int own = -1, empty = -1;
  for (int i = 0; i < 2; ++i) {
    Slot& s = ss.slot[i];
    if (s.used && !alive(n, s)) s.clean();  // its connection has gone
    if (s.used && s.requester == requester && s.path == asker && s.conn == conn) own = i;
    if (!s.used) empty = i;  // the higher one when both are empty
  }
  if (own >= 0) {
    n.out->message(kMsgAbandoned, MSG_TO_HANDLE, requester.c_str());
    ss.slot[own].clean();
  }
  const int h = own >= 0 ? own : empty;
  if (h < 0) return GS_RC_XFER_BUSY;
  Slot& s = ss.slot[h];
  auto fail = [&](int16_t rc) {
    s.clean();
    return rc;
  };
  s.used = true;
  s.requester = requester;
  s.path = asker;
  s.conn = conn;
  s.mode = r.i32(16);
  s.function = r.i32(20);
  uint32_t size = 0;
  if (r.length >= 28) std::memcpy(&size, r.data + 24, 4);
  s.announced = size;
  s.extra = r.byte(188);
  std::string name = r.text(60, kNameField);
  if (s.function != kGet && s.function != kPutReplace && s.function != kPut) {
    trace(n, np, "Start has bad function", s.function);
    return fail(GS_RC_UNKNOWN_REQUEST);
  }
  std::string bare;
  if (s.mode == 3) {
    const size_t dot = name.find('.');
    if (dot == std::string::npos) return fail(GS_RC_XFER_NO_PERIOD);
    s.after_period = name.substr(dot + 1);
    name.resize(dot);
  } else if (s.mode == 4) {
    const uint32_t after = 60 + static_cast<uint32_t>(name.size()) + 1;
    bare = r.text(after, kNameField);
    if (name.size() + 1 + bare.size() + 1 > 35) bare.clear();
    trace(n, np, "Resource potential directory");
  }
  std::string rel;
  if (s.function == kGet) {
    if (resolve_name(name, &rel) != 0) return fail(GS_RC_XFER_NOT_FOUND);
    s.file.reset(vsbase::open_beneath(AT_FDCWD, rel, O_RDONLY | O_NOCTTY));
    struct stat st {};
    if (!s.file || vsbase::os::fstat(s.file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      trace(n, np, "fopen() failed");
      return fail(GS_RC_XFER_NOT_FOUND);
    }
    if (static_cast<uint64_t>(st.st_size) > size) return fail(GS_RC_XFER_NO_ROOM);
    s.name = rel;
  } else {
    // The destination; a bare name goes into it when it ends with a
    // separator or is a directory.
    const bool to_dir = !name.empty() && (name.back() == '\\' || name.back() == '/');
    if (resolve_name(to_dir ? name + bare : name, &rel) != 0) return fail(GS_RC_XFER_NOT_FOUND);
    if (!to_dir && !bare.empty()) {
      vsbase::UniqueFd d(vsbase::open_beneath(AT_FDCWD, rel, O_RDONLY | O_DIRECTORY));
      std::string inner;
      if (d && resolve_name(name + "\\" + bare, &inner) == 0) rel = inner;
    }
    trace(n, np, "Final dest file name");
    std::string dir;
    if (!split(rel, &dir, &s.leaf)) return fail(GS_RC_XFER_NOT_FOUND);
    s.dir.reset(vsbase::open_beneath(AT_FDCWD, dir, O_RDONLY | O_DIRECTORY));
    if (!s.dir) return fail(GS_RC_XFER_NOT_FOUND);
    const int16_t exists_rc = s.function == kPut ? GS_RC_XFER_EXISTS : GS_RC_XFER_CREATE;
    struct stat st {};
    if (::fstatat(s.dir.get(), s.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (s.function == kPut) {
        trace(n, np, "file already exists");
        return fail(exists_rc);
      }
      // Replaced only when it is a plain file the node may write.
      if (!S_ISREG(st.st_mode) || ::faccessat(s.dir.get(), s.leaf.c_str(), W_OK, 0) != 0)
        return fail(exists_rc);
    } else if (errno != ENOENT) {
      return fail(exists_rc);
    }
    struct statvfs vfs {};
    if (::fstatvfs(s.dir.get(), &vfs) == 0 &&
        static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < size)
      return fail(GS_RC_XFER_NO_ROOM);
    s.work.reset(vsbase::os::openat(s.dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!s.work) {
      trace(n, np, "Fail open work file");
      return fail(GS_RC_XFER_WORK_FILE);
    }
    trace(n, np, "Open work file handle");
    s.name = rel;
  }
  if (r.room < 8) return fail(GS_RC_TOO_LARGE);
  const int32_t answer[2] = {s.counter, h};
  std::memcpy(r.data, answer, sizeof answer);
  *len = 8;
  write_audit(n, static_cast<int16_t>(s.function), requester, s.name, 0, false);
  n.out->message(s.function == kGet ? kMsgGet : kMsgPut, MSG_TO_HANDLE, requester.c_str(),
                 s.name.c_str());
  return 0;
}

// The slot a block or end request names: 0, 813 or 806.
int16_t slot_of(Node& n, PATH_ENTRY* np, int32_t h, int32_t seq, const PATH_ENTRY* asker,
                uint64_t conn, Slot** out) {
  if (h != 0 && h != 1) {
    trace(n, np, "Bad op handle", h);
    return GS_RC_XFER_HANDLE;
  }
  Slot& s = slots().slot[h];
  if (!s.used || s.path != asker || s.conn != conn) {
    trace(n, np, "Bad op handle", h);
    return GS_RC_XFER_HANDLE;
  }
  if (seq != s.counter + 1) {
    trace(n, np, "Bad sequence num", seq);
    return GS_RC_XFER_SEQUENCE;
  }
  s.counter = seq;
  *out = &s;
  return 0;
}

// Places the complete work file at the destination: 0 or 821.
int16_t place(Slot& s) {
  if (s.time != 0) {
    const timespec t[2] = {{s.time, 0}, {s.time, 0}};
    vsbase::os::futimens(s.work.get(), t);
  }
  vsbase::os::fchmod(s.work.get(), 0644);
  if (vsbase::os::fsync(s.work.get()) != 0 && errno != EINVAL && errno != EROFS) return 821;
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", s.work.get());
  if (s.function == kPut)
    return vsbase::os::linkat(AT_FDCWD, proc, s.dir.get(), s.leaf.c_str(), AT_SYMLINK_FOLLOW) == 0
               ? 0
               : GS_RC_XFER_RENAME;
  // Replacing: linked under a fresh name, then renamed over the old file.
  for (int tries = 0; tries < 8; ++tries) {
    char tmp[64];
    std::snprintf(tmp, sizeof tmp, "ZOZ_%04d_%08lX.WRK", static_cast<int>(::getpid()),
                  static_cast<unsigned long>(::random()));
    if (vsbase::os::linkat(AT_FDCWD, proc, s.dir.get(), tmp, AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return GS_RC_XFER_RENAME;
    }
    if (vsbase::os::renameat2(s.dir.get(), tmp, s.dir.get(), s.leaf.c_str(), 0) == 0) return 0;
    ::unlinkat(s.dir.get(), tmp, 0);
    return GS_RC_XFER_RENAME;
  }
  return GS_RC_XFER_RENAME;
}

}  // namespace

int16_t zoz_file(Node& n, PATH_ENTRY* np, Request& r, int16_t code, const PATH_ENTRY* asker,
                 uint64_t conn, uint32_t* len) {
  Progress pc(np, 76);
  trace_enter(n, np, "zoz_file()");
  Slots& ss = slots();
  std::lock_guard<std::mutex> g(ss.lock);
  int16_t rc = 0;
  Slot* s = nullptr;
  switch (code) {
    case kStart:
      rc = start(n, np, r, asker, conn, len);
      break;
    case kEnd:
      rc = slot_of(n, np, r.i32(20), r.i32(16), asker, conn, &s);
      if (rc != 0) break;
      trace(n, np, "End File Op");
      if (s->function == kGet) {
        s->file.reset();
      } else if (s->function == kPut || s->function == kPutReplace) {
        trace(n, np, "End file PUT set time/date");
        if (s->time == 0) trace(n, np, "Time or Date zero, none set");
        rc = place(*s);
        if (rc != 0) trace(n, np, "Error renaming workfile");
      } else {
        rc = GS_RC_UNKNOWN_REQUEST;
      }
      s->clean();
      break;
    case kGetInfo:
    case kPutInfo:
    case kGet:
    case kPut:
      rc = slot_of(n, np, r.i32(0), r.i32(4), asker, conn, &s);
      if (rc != 0) break;
      if (code == kPutInfo) {
        trace(n, np, "Put File Info");
        s->time = r.i32(16);
        break;
      }
      if (code == kGetInfo) {
        trace(n, np, "Get File Info");
        struct stat st {};
        if (r.max_reply < 8 || r.room < 8)
          rc = GS_RC_TOO_LARGE;
        else if (!s->file)
          rc = GS_RC_XFER_NOT_FOUND;
        else if (vsbase::os::fstat(s->file.get(), &st) != 0)
          rc = GS_RC_XFER_STATUS;
        if (rc == 0) {
          const int32_t info[2] = {static_cast<int32_t>(st.st_mtime),
                                   static_cast<int32_t>(st.st_size)};
          std::memcpy(r.data, info, sizeof info);
          *len = 8;
        }
      } else if (code == kGet) {
        if (r.max_reply < kBlock || r.room < kBlock) {
          rc = GS_RC_TOO_LARGE;
        } else if (s->file) {
          const ssize_t got = vsbase::read_full(s->file.get(), r.data, kBlock);
          if (got < 0)
            rc = GS_RC_XFER_STATUS;
          else
            *len = static_cast<uint32_t>(got);
          trace(n, np, "Read file data lng", static_cast<int32_t>(*len));
        }
      } else {
        const uint32_t size = r.length > 24 ? r.length - 24 : 0;
        if (!s->work) {
          rc = GS_RC_XFER_WRITE;
        } else if (s->written + size > s->announced) {
          // Never more than the room that was checked at the start.
          rc = GS_RC_XFER_NO_ROOM;
        } else if (size != 0 && !vsbase::write_full(s->work.get(), r.data + 24, size)) {
          trace(n, np, "Cannot write work file");
          rc = GS_RC_XFER_WRITE;
        } else {
          s->written += size;
          if (size < kBlock) trace(n, np, "Last block - short");
        }
      }
      if (rc != 0) s->clean();
      break;
    default:
      trace(n, np, "Unknown file manage request", code);
      rc = GS_RC_UNKNOWN_REQUEST;
  }
  if (rc != 0) *len = 0;
  trace_exit(n, np, "zoz_file()", rc);
  return rc;
}

}  // namespace mgmt

void reset_file_transfer() { mgmt::reset_files(); }

}  // namespace hubr
