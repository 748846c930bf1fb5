// Segment import and export through the voice functions (component 4):
// VAexport and VAimport, which let the server move the file itself when it
// runs on the node the session reaches (local) and otherwise carry the
// data in the requests of a stream (remote), and VAimportMem, which streams
// the caller's memory over one or more calls.
#include "segio.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "gparm.h"
#include "gskit.h"
#include "phapi_int.h"
#include "segprops.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"
#include "vsbase/path.h"

namespace phapi {
namespace {

// IV functions.
constexpr uint16_t kOpen = 1;
constexpr uint16_t kClose = 8;
constexpr uint16_t kImport = 10;
constexpr uint16_t kExport = 11;
constexpr uint16_t kGetData = 12;
constexpr uint16_t kPutData = 13;
constexpr uint16_t kGetSetup = 14;
constexpr uint16_t kPutSetup = 15;

// IV elements.
constexpr uint16_t kOpenCmd = 100;
constexpr uint16_t kOpenRep = 102;  // IVD_OPENREP
constexpr uint16_t kCloseCmd = 220;
constexpr uint16_t kExportCmd = 260;
constexpr uint16_t kFileDefn = 261;
constexpr uint16_t kExportRep = 262;  // IVD_EXPORTREP
constexpr uint16_t kImportCmd = 280;
constexpr uint16_t kImportRep = 281;  // IVD_IMPORTREP
constexpr uint16_t kGetCmdData = 300;
constexpr uint16_t kGetDataResp = 301;  // IVD_GETDATARESP
constexpr uint16_t kPutDataCmd = 302;
constexpr uint16_t kPutDataResp = 303;  // IVD_PUTDATARESP
constexpr uint16_t kGetSetupCmd = 304;
constexpr uint16_t kGetSetupResp = 305;  // IVD_GETSETUPRESP
constexpr uint16_t kPutSetupCmd = 306;
constexpr uint16_t kPutSetupResp = 307;  // IVD_PUTSETUPRESP
constexpr uint16_t kSegData = 310;

constexpr gskit::Field kCloseE[] = {kFunction, element(1, kCloseCmd, 2)};
constexpr gskit::Field kGetDataE[] = {kFunction, element(1, kGetCmdData, 2)};
constexpr gskit::Field kGetSetupE[] = {kFunction, element(1, kGetSetupCmd, 2)};
constexpr gskit::Field kPutSetupE[] = {kFunction, element(1, kPutSetupCmd, 8)};
constexpr gskit::Field kOpenE[] = {kFunction, element(1, kOpenCmd, 2), list(2)};
constexpr gskit::Field kPutDataE[] = {kFunction, element(1, kPutDataCmd, 4), list(2)};
constexpr Request kOpenReq = request("exp open strm", kCompIV, kOpen, kOpenE);
constexpr Request kGetDataReq = request("exp getdata", kCompIV, kGetData, kGetDataE);
constexpr Request kGetSetupReq = request("exp getsetup", kCompIV, kGetSetup, kGetSetupE);
constexpr Request kPutSetupReq = request("imp putsetup", kCompIV, kPutSetup, kPutSetupE);

constexpr int16_t kDirExport = 1;  // IVD_OPENCMD directions
constexpr int16_t kDirImport = 2;
constexpr uint16_t kDefaultBlock = VA_IMPMEM_RECORD;
constexpr double kExportMargin = 100000;

// The server's name of this node, asked of GSLIB.
constexpr int16_t kNodeNameFunction = -8;
constexpr char kNodeNameServer[] = "*";
constexpr std::size_t kNodeName = 8;

double system_free_space(const char* dir) {
  struct statvfs v {};
  if (vsbase::os::statvfs(dir, &v) != 0) return 0;
  return static_cast<double>(v.f_bavail) * static_cast<double>(v.f_frsize);
}
std::atomic<FreeSpaceFn> g_free_space{system_free_space};

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Local when the node the session reaches is the one "zoz_name" of the
// global variables names (no name configured: always local). A node name
// that cannot be had means remote.
bool is_local(int16_t session) {
  char reply[kNodeName + 1] = {};
  const gskit::Link l{session, kNodeNameServer, reinterpret_cast<uint8_t*>(reply)};
  const gskit::Answer a = gskit::send(l, kNodeNameFunction, 0, sizeof reply);
  const uint16_t length = a.length;
  if (a.rc != 0) {
    trace(session, "Node name query err %d\n", a.rc);
    return false;
  }
  char zoz[kNodeName + 1] = {};
  getgparm(GPARM_GLOBAL_FILE, "zoz_name", zoz, static_cast<int>(kNodeName));
  std::string node(reply, strnlen(reply, std::min<std::size_t>(length, sizeof reply)));
  node = node.substr(0, node.find(' '));
  const std::string configured(zoz);
  return configured.empty() || equal_ignoring_case(node, configured);
}

// The path a local transfer sends: relative paths are made absolute.
std::string server_path(const char* file) {
  const std::string f = file;
  if (f[0] == '/' || f[0] == '\\' || (f.size() > 1 && f[1] == ':')) return f;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return f;
  return std::string(cwd) + "/" + f;
}

bool exists(const std::string& path) {
  struct stat st {};
  return vsbase::os::stat(path.c_str(), &st) == 0;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file of a remote export while it is written: a fresh file beside the
// destination that takes the destination's name only when the export is
// complete, so a failure leaves the old file as it was.
class WorkFile {
 public:
  WorkFile() = default;
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  ~WorkFile() {
    if (!name_.empty()) vsbase::os::unlink(name_.c_str());
  }

  bool create(const std::string& dest) {
    const std::string dir = directory_of(dest);
    for (int tries = 0; tries < 8; ++tries) {
      uint64_t r = 0;
      if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
        r ^= static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull + tries;
      char name[64];
      std::snprintf(name, sizeof name, "/PHX_%d_%016llX.WRK", static_cast<int>(::getpid()),
                    static_cast<unsigned long long>(r));
      const std::string path = dir + name;
      fd_.reset(vsbase::os::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 0666));
      if (fd_) {
        name_ = path;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  bool write(const void* data, std::size_t n) {
    if (!vsbase::pwrite_full(fd_.get(), data, n, at_)) return false;
    at_ += static_cast<off_t>(n);
    return true;
  }

  // Gives the work file the destination's name: 0, or the errno.
  int place(const std::string& dest, bool replace) {
    if (vsbase::os::fsync(fd_.get()) != 0 && errno != EINVAL && errno != EROFS) return errno;
    fd_.reset();
    int rc = 0;
    if (replace) {
      rc = vsbase::os::rename(name_.c_str(), dest.c_str()) == 0 ? 0 : errno;
    } else {
      rc = vsbase::os::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, dest.c_str(),
                                 RENAME_NOREPLACE) == 0
               ? 0
               : errno;
      if (rc == EINVAL || rc == ENOSYS) {
        // A file system without that rename: a link never replaces.
        rc = vsbase::os::link(name_.c_str(), dest.c_str()) == 0 ? 0 : errno;
        if (rc == 0) vsbase::os::unlink(name_.c_str());
      }
    }
    if (rc == 0) name_.clear();
    return rc;
  }

 private:
  vsbase::UniqueFd fd_;
  std::string name_;
  off_t at_ = 0;
};

// Opens an IV stream of the play list's segments in `direction`: its
// number, or -1 (the call's result set).
int16_t open_stream(Call& call, int16_t direction, uint16_t segment_type) {
  uint8_t cmd[2];
  put16(cmd, static_cast<uint16_t>(direction));
  ElementList listed;
  if (!segments(call, segment_type, 1, listed) ||
      !call.send(kOpenReq, {cmd, listed.arg()},
                 {.req = "append open cmd", .find_ret = "find open TSD_RET"}))
    return -1;
  int16_t stream = -1;
  if (call.funrc() != 0) {
    call.fail(49);
  } else if (const uint8_t* rep = call.need(kOpenRep, 2, "find IVD_OPENREP")) {
    stream = geti16(rep);
  }
  call.close_reply();
  return stream;
}

// Closes the stream. A failure before it stays the call's failure.
void close_stream(Call& call, int16_t stream, const char* label) {
  const int16_t before = call.result();
  const int16_t before_srverr = srverr();
  uint8_t cmd[2];
  put16(cmd, static_cast<uint16_t>(stream));
  if (call.send(request(label, kCompIV, kClose, kCloseE), {cmd},
                {.req = "append close cmd", .open_resp = "open close resp"}) &&
      call.funrc() == -6)
    call.fail(44);
  call.close_reply();
  if (before < 0) {
    call.set_result(before);
    set_srverr(before_srverr);
  }
}

// The put set-up of an import stream: the block size, or 0 (the call's
// result set).
uint16_t put_setup(Call& call, int16_t stream, int32_t total, int16_t overwrite) {
  uint8_t cmd[8];
  put16(cmd, static_cast<uint16_t>(stream));
  put32(cmd + 2, static_cast<uint32_t>(total));
  put16(cmd + 6, static_cast<uint16_t>(overwrite));
  if (!call.send(kPutSetupReq, {cmd}, {.req = "append putsetup cmd"})) return 0;
  uint16_t block = 0;
  static constexpr Outcome kAnswers[] = {failing(60, 24), failing(80, 18), failing(81, 18),
                                         failing(82, 4)};
  if (call.funrc() == 0) {
    if (const uint8_t* rep = call.need(kPutSetupResp, 2, "find IVD_PUTSETUPRESP")) {
      block = get16(rep);
      // A block of no bytes would never end the data.
      if (block == 0) call.tlds(TLDS_RC_MALFORMED, "find IVD_PUTSETUPRESP");
    }
  } else if (!outcome(call, kAnswers, call.funrc())) {
    call.fail(49);
  }
  call.close_reply();
  return call.failed() ? 0 : block;
}

// One put-data request; false ends the data (a -6 answer does not).
bool put_data(Call& call, int16_t stream, const uint8_t* data, std::size_t n, bool last,
              uint16_t objtype, const void* extras, const char* label) {
  uint8_t cmd[4];
  put16(cmd, static_cast<uint16_t>(stream));
  put16(cmd + 2, last ? 1 : 0);
  ElementList listed;
  if (n != 0) listed.add(kSegData, data, static_cast<uint16_t>(n));
  if (last) list_import_props(objtype, extras, listed);
  bool sent = call.send(request(label, kCompIV, kPutData, kPutDataE), {cmd, listed.arg()},
                        {.req = "append imp data", .open_resp = "putdata resp"});
  if (sent) {
    if (call.funrc() == -6) {
      call.fail(44);
    } else if (call.funrc() != 0) {
      call.fail(call.funrc() == 82 ? 4 : 49);
      sent = false;
    } else {
      sent = call.need(kPutDataResp, 0, "find IVD_PUTDATARESP") != nullptr;
    }
  }
  call.close_reply();
  return sent;
}

// The request of a local transfer up to its properties: the command, the
// play list's segments of the object's type and the server's path
// (IVD_FILEDEFN).
bool local_request(Call& call, uint16_t objtype, const std::string& path, ElementList& out) {
  std::vector<uint8_t> defn(6);
  put16(defn.data(), 0);
  put16(defn.data() + 2, 1);
  put16(defn.data() + 4, static_cast<uint16_t>(path.size()));
  defn.insert(defn.end(), path.begin(), path.end());
  if (!segments(call, static_cast<uint16_t>(objtype_segment_type(objtype)), 1, out)) return false;
  if (defn.size() > TLDS_MAX_SIZE) return call.tlds(TLDS_RC_TOO_LONG, "append defn");
  out.add(kFileDefn, defn.data(), static_cast<uint16_t>(defn.size()));
  return true;
}

void local_export(Call& call, const std::string& path, int16_t overwrite, uint16_t objtype,
                  void* extras) {
  uint8_t cmd[12];
  put16(cmd, 0xFFFF);
  put16(cmd + 2, static_cast<uint16_t>(overwrite));
  put16(cmd + 4, 1);
  put16(cmd + 6, 1);
  put32(cmd + 8, 0);
  static constexpr gskit::Field kExportE[] = {kFunction, element(1, kExportCmd, sizeof cmd),
                                              list(2)};
  static constexpr Request kExportReq = request("export", kCompIV, kExport, kExportE);
  ElementList listed;
  if (!local_request(call, objtype, path, listed) || !call.send(kExportReq, {cmd, listed.arg()}))
    return;
  static constexpr Outcome kReasons[] = {failing(1, 4), failing(9, 18), failing(10, 23)};
  static constexpr Outcome kAnswers[] = {failing(70, 24), failing(71, 23), failing(72, 26),
                                         failing(73, 4)};
  if (call.funrc() == 0) {
    const uint8_t* rep = call.need(kExportRep, 6, "find IVD_EXPORTREP");
    if (rep == nullptr) return;
    const uint16_t reason = get16(rep);
    if (reason == 2)
      fill_export_props(call, objtype, extras, static_cast<int32_t>(get32(rep + 2)));
    else if (!outcome(call, kReasons, reason))
      call.unknown_value("export resp err reason %d\n", reason);
  } else if (!outcome(call, kAnswers, call.funrc())) {
    call.unexpected_trace("export seg err %d, aux %ld\n");
  }
}

// The data blocks of an opened export stream into the work file.
void export_data(Call& call, int16_t stream, WorkFile& work, int32_t size, uint16_t objtype,
                 void* extras) {
  uint8_t cmd[2];
  put16(cmd, static_cast<uint16_t>(stream));
  int64_t written = 0;
  for (;;) {
    if (!call.send(kGetDataReq, {cmd}, {.req = "append getdata cmd", .open_resp = "getdata resp"}))
      return;
    if (call.funrc() != 0) {
      call.fail(call.funrc() == 90 ? 4 : 49);
      return;
    }
    const uint8_t* rep = call.need(kGetDataResp, 4, "find IVD_GETDATARESP");
    if (rep == nullptr) return;
    uint16_t len = 0;
    if (const uint8_t* data = call.optional(kSegData, 0, &len)) {
      // Never more than the size the server announced and the space
      // check allowed for.
      if (written + len > std::max<int32_t>(size, 0) || !work.write(data, len)) {
        call.fail(18);
        return;
      }
      written += len;
    }
    take_export_comment(call, objtype, extras);
    const bool last = geti16(rep + 2) != 0;
    if (!call.close_reply() || last) return;
  }
}

void remote_export(Call& call, const char* file, int16_t overwrite, uint16_t objtype,
                   void* extras) {
  const int16_t stream =
      open_stream(call, kDirExport, static_cast<uint16_t>(objtype_segment_type(objtype)));
  if (stream < 0 && call.failed()) return;
  const std::string dest = vsbase::native_path(file);
  WorkFile work;
  uint8_t cmd[2];
  put16(cmd, static_cast<uint16_t>(stream));
  bool ready = false;
  int32_t size = 0;
  if (call.send(kGetSetupReq, {cmd},
                {.req = "append getsetup cmd", .find_ret = "find getsetup TSD_RET"})) {
    static constexpr Outcome kAnswers[] = {failing(72, 26), failing(73, 4), failing(-6, 44)};
    switch (call.funrc()) {
      case 0: {
        const uint8_t* rep = call.need(kGetSetupResp, 6, "find IVD_GETSETUPRESP");
        if (rep == nullptr) break;
        size = static_cast<int32_t>(get32(rep + 2));
        // The old file stays until the new one is complete: the new one
        // needs the whole room.
        const double free_bytes = g_free_space.load()(directory_of(dest).c_str());
        if (static_cast<double>(size) + kExportMargin > free_bytes) {
          call.fail(18);
        } else if (!work.create(dest)) {
          call.fail(23);
        } else {
          fill_export_props(call, objtype, extras, size);
          ready = true;
        }
        break;
      }
      default:
        if (!outcome(call, kAnswers, call.funrc())) call.fail(101);
        break;
    }
  }
  call.close_reply();
  if (ready) export_data(call, stream, work, size, objtype, extras);
  close_stream(call, stream, "exp close");
  if (ready && !call.failed()) {
    const int rc = work.place(dest, overwrite != 0);
    if (rc != 0) call.fail(rc == EEXIST ? 24 : 23);
  }
}

void local_import(Call& call, const std::string& path, int16_t overwrite, uint16_t objtype,
                  const void* extras) {
  uint8_t cmd[4];
  put16(cmd, 0xFFFF);
  put16(cmd + 2, static_cast<uint16_t>(overwrite));
  static constexpr gskit::Field kImportE[] = {kFunction, element(1, kImportCmd, sizeof cmd),
                                              list(2)};
  static constexpr Request kImportReq = request("import", kCompIV, kImport, kImportE);
  ElementList listed;
  if (!local_request(call, objtype, path, listed)) return;
  list_import_props(objtype, extras, listed);
  if (!call.send(kImportReq, {cmd, listed.arg()})) return;
  static constexpr Outcome kReasons[] = {failing(1, 4), failing(8, 18), failing(9, 18)};
  static constexpr Outcome kAnswers[] = {failing(60, 24), failing(61, 23), failing(62, 26),
                                         failing(-6, 44)};
  if (call.funrc() == 0) {
    const uint8_t* rep = call.need(kImportRep, 2, "find IVD_IMPORTREP");
    if (rep == nullptr) return;
    const uint16_t reason = get16(rep);
    if (reason != 2 && !outcome(call, kReasons, reason))
      call.unknown_value("import resp err reason %d\n", reason);
  } else if (!outcome(call, kAnswers, call.funrc())) {
    call.unexpected_trace("import seg err %d, aux %ld\n");
  }
}

void remote_import(Call& call, const char* file, int16_t overwrite, uint16_t objtype,
                   const void* extras) {
  vsbase::UniqueFd fd(vsbase::os::open(vsbase::native_path(file).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || vsbase::os::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    call.fail(23);
    return;
  }
  const int32_t length = static_cast<int32_t>(std::min<off_t>(st.st_size, INT32_MAX));
  const int16_t stream =
      open_stream(call, kDirImport, static_cast<uint16_t>(objtype_segment_type(objtype)));
  if (stream < 0 && call.failed()) return;
  const uint16_t block = put_setup(call, stream, length, overwrite);
  if (block != 0) {
    std::vector<uint8_t> buffer(block);
    for (bool last = false; !last;) {
      const ssize_t n = vsbase::read_full(fd.get(), buffer.data(), block);
      if (n < 0) {
        call.fail(23);
        break;
      }
      last = n < block;
      if (!put_data(call, stream, buffer.data(), static_cast<std::size_t>(n), last, objtype, extras,
                    "imp putdata"))
        break;
    }
  }
  close_stream(call, stream, "exp close");
}

// The file of VAexport and VAimport: a name, else -1, srverr 12, apierr 202.
bool file_named(Call& call, const char* file) {
  if (file != nullptr && file[0] != '\0') return true;
  call.fail(12, VA_APIERR_ARG);
  return false;
}

// Whether a transfer is local, traced "Local <what>" or "Remote <what>".
bool local_transfer(int16_t session, const char* what) {
  const bool local = is_local(session);
  trace(session, "%s %s\n", local ? "Local" : "Remote", what);
  return local;
}

}  // namespace

void set_free_space(FreeSpaceFn fn) { g_free_space.store(fn != nullptr ? fn : system_free_space); }

}  // namespace phapi

using namespace phapi;

extern "C" {

int16_t VAexport(int16_t session, const char* file, int16_t overwrite, uint16_t objtype,
                 void* extras) {
  Call call(session, "VAexport");
  trace(session, "VAexport file=%s, overwrite=%d, objtype=%d\n", file, overwrite, objtype);
  if (!call.begin() || !check_seg_objtype(call, objtype)) return call.finish();
  clear_export_props(objtype, extras);
  if (!file_named(call, file)) return call.finish();
  // A relative path names the same file for a local transfer, made
  // absolute: the check needs no request.
  if (overwrite == 0 && exists(vsbase::native_path(file))) {
    call.fail(24);
    return call.finish();
  }
  if (local_transfer(session, "export"))
    local_export(call, server_path(file), overwrite, objtype, extras);
  else
    remote_export(call, file, overwrite, objtype, extras);
  return call.finish();
}

int16_t VAimport(int16_t session, const char* file, int16_t overwrite, uint16_t objtype,
                 const void* extras) {
  Call call(session, "VAimport");
  trace(session, "VAimport file=%s, overwrite=%d, objtype=%d extras=%p\n", file, overwrite, objtype,
        extras);
  if (!call.begin() || !check_seg_objtype(call, objtype) ||
      !check_import_props(call, objtype, extras))
    return call.finish();
  if (!file_named(call, file)) return call.finish();
  if (local_transfer(session, "import"))
    local_import(call, server_path(file), overwrite, objtype, extras);
  else
    remote_import(call, file, overwrite, objtype, extras);
  return call.finish();
}

int16_t VAimportMem(int16_t session, const VA_MEMBLOCK* blocks, int16_t num_blocks, uint16_t flags,
                    uint16_t objtype, const void* extras) {
  Call call(session, "VAimportMem");
  trace(session, "VAimportMem blocks=%p, num_blocks=%d, flags=%X, objtype=%d extras=%p\n",
        static_cast<const void*>(blocks), num_blocks, unsigned(flags & VA_IMPMEM_OVERWRITE),
        objtype, extras);
  if (!call.begin() || !check_seg_objtype(call, objtype) ||
      !check_import_props(call, objtype, extras))
    return call.finish();
  Session& s = *call.entry();
  const bool first = (flags & VA_IMPMEM_FIRST) != 0;
  const bool last = (flags & VA_IMPMEM_LAST) != 0;
  bool ok = true;
  if (first && s.import_stream != -1) {
    trace(session, "VAimportMem - already have active stream\n");
    ok = false;
  } else if (!first && s.import_stream == -1) {
    trace(session, "VAimportMem - no active stream\n");
    ok = false;
  } else if (num_blocks != 1) {
    trace(session, "VAimportMem - Must be exactly one memory block - %d used\n", num_blocks);
    ok = false;
  }
  if (!ok) call.fail(12, VA_APIERR_FUNRC);
  if (ok && (blocks == nullptr || (blocks->data == nullptr && blocks->length != 0))) {
    call.fail(12, VA_APIERR_ARG);
    ok = false;
  }
  if (ok) {
    const uint32_t length = blocks->length;
    trace(session, "Import buffer %p, length %d\n", blocks->data, static_cast<int>(length));
    if (!last && length % VA_IMPMEM_RECORD != 0) {
      trace(session, "VAimportMem - data length %d is not an exact number of records\n",
            static_cast<int>(length));
      ok = false;
    } else if (length == 0 && !first && !last) {
      trace(session, "VAimportMem - data length 0 is invalid\n");
      ok = false;
    } else if (length > VA_IMPMEM_MAX) {
      trace(session, "VAimportMem - data length %d is invalid (must be less than %d\n",
            static_cast<int>(length), VA_IMPMEM_MAX);
      ok = false;
    }
    if (!ok) call.fail(12, VA_APIERR_FUNRC);
  }
  uint16_t block = kDefaultBlock;
  if (ok && first) {
    const int16_t stream =
        open_stream(call, kDirImport, static_cast<uint16_t>(objtype_segment_type(objtype)));
    if (stream < 0 && call.failed()) {
      ok = false;
    } else {
      s.import_stream = stream;
      block = put_setup(call, stream, -1, flags & VA_IMPMEM_OVERWRITE);
      ok = block != 0;
    }
  }
  if (ok) {
    const auto* data = static_cast<const uint8_t*>(blocks->data);
    std::size_t remaining = blocks->length;
    if (remaining != 0 || last) {
      do {
        const std::size_t n = std::min<std::size_t>(remaining, block);
        remaining -= n;
        trace(session, " next block %p, length %d, remaining %d\n", static_cast<const void*>(data),
              static_cast<int>(n), static_cast<int>(remaining));
        if (!put_data(call, s.import_stream, data, n, last && remaining == 0, objtype, extras,
                      "impmem putdata"))
          break;
        data += n;
      } while (remaining != 0);
    }
  }
  if (last && s.import_stream != -1) {
    close_stream(call, s.import_stream, "impmem close");
    s.import_stream = -1;
  }
  return call.finish();
}

}  // extern "C"
