// Modules: load by name, entry look-up, free, the running program's name
// and the link time of a program or library file.
//
// Module records are allocated here and remembered, so a record this
// library did not hand out (or already freed) is refused rather than used.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "calltrace.h"
#include "file_names.h"
#include "internal.h"
#include "sysk_proc.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"

namespace {

using sysk::trace::Call;

struct Registry {
  std::mutex lock;
  std::unordered_set<const CS_MODULE*> live;
};
Registry& registry() {
  static Registry r;
  return r;
}

bool is_live(const CS_MODULE* rec) {
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  return r.live.count(rec) != 0;
}

// A live record handed out by cs_module_load (looked up before anything is
// read from it) whose tag is still intact.
bool valid_record(const CS_MODULE* rec) {
  return is_live(rec) && sysk::check_tag(rec, CS_TAG_MODULE);
}

bool file_exists(const std::string& p) {
  struct stat st {};
  return vsbase::os::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool dir_exists(const std::string& p) {
  struct stat st {};
  return vsbase::os::stat(p.empty() ? "." : p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Files a module name may stand for, in search order: with a directory,
// its name forms there; else the program's directory, then the current
// directory. Only files that exist.
std::vector<std::string> module_candidates(const std::string& path) {
  std::vector<std::string> out;
  auto add_in = [&](const std::string& dir, const std::string& name) {
    for (const auto& f : sysk::module_file_names(name)) {
      std::string cand = dir.empty() ? f : (dir == "/" ? "/" + f : dir + "/" + f);
      if (file_exists(cand)) out.push_back(cand);
    }
  };
  if (path.find('/') != std::string::npos) {
    add_in(sysk::dir_part(path), sysk::file_part(path));
  } else {
    if (!sysk::program_dir().empty()) add_in(sysk::program_dir(), path);
    add_in(".", path);
  }
  return out;
}

// The Windows error a failed dlopen stands for.
uint32_t load_error(const char* msg) {
  std::string m = msg != nullptr ? msg : "";
  if (m.find("undefined symbol") != std::string::npos) return sysk::kErrProcNotFound;
  if (m.find("Permission denied") != std::string::npos) return sysk::kErrAccessDenied;
  if (m.find("cannot open shared object file") != std::string::npos ||
      m.find("No such file") != std::string::npos)
    return sysk::kErrModNotFound;
  return sysk::kErrBadExeFormat;
}

// "_name@N" → "name"; any other name unchanged.
std::string undecorate(const char* name) {
  std::string s(name);
  auto at = s.rfind('@');
  if (s.size() > 2 && s[0] == '_' && at != std::string::npos && at > 1 && at + 1 < s.size() &&
      s.find_first_not_of("0123456789", at + 1) == std::string::npos)
    return s.substr(1, at - 1);
  return s;
}

}  // namespace

extern "C" {

CS_RC cs_module_load(const char* name, CS_MODULE** rec) {
  Call ct("cs_module_load");
  ct.parm("name", name);
  if (sysk::validating()) {
    bool bad = false;
    if (!sysk::readable(name, 1) || name[0] == '\0') {
      sysk::vlog("cs_module_load", "The library name is invalid");
      bad = true;
    }
    if (!sysk::writable(rec, sizeof *rec)) {
      sysk::vlog("cs_module_load", "The pointer to the module handle is invalid");
      bad = true;
    }
    if (bad) return ct.ret(CS_RC_INVALID_PARAMETER);
    std::string p = sysk::native_path(name);
    if (p.find('/') != std::string::npos && !dir_exists(sysk::dir_part(p))) {
      sysk::vlog("cs_module_load", "Invalid or unknown path");
      return ct.ret(CS_RC_PATH_NOT_FOUND);
    }
  }
  if (name == nullptr || name[0] == '\0' || rec == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);

  const std::string path = sysk::native_path(name);
  void* handle = nullptr;
  uint32_t err = sysk::kErrModNotFound;
  const auto candidates = module_candidates(path);
  if (!candidates.empty()) {
    // The first file found is the module; its failure is the answer.
    handle = dlopen(candidates.front().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* msg = dlerror();
      err = load_error(msg);
      ct.detail(msg != nullptr ? msg : candidates.front().c_str());
    }
  } else if (path.find('/') == std::string::npos) {
    // The loader's own path.
    for (const auto& f : sysk::module_file_names(path)) {
      handle = dlopen(f.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle != nullptr) break;
      const char* msg = dlerror();
      uint32_t e = load_error(msg);
      if (e != sysk::kErrModNotFound) {
        err = e;
        ct.detail(msg);
        break;
      }
    }
  }
  if (handle == nullptr) {
    ct.os_error("LoadLibrary RC", static_cast<int32_t>(err));
    if (err == sysk::kErrModNotFound || err == sysk::kErrFileNotFound)
      return ct.ret(CS_RC_NO_MORE_FILES);
    return ct.ret(sysk::map_nt_error(err));
  }

  std::unique_ptr<CS_MODULE> m;
  try {
    m = std::make_unique<CS_MODULE>();
  } catch (const std::bad_alloc&) {
  }
  if (!m) {
    dlclose(handle);
    ct.event("Unable to alloc memory");
    return ct.ret(CS_RC_NO_MEMORY);
  }
  std::memcpy(m->tag, CS_TAG_MODULE, 4);
  m->handle = handle;
  {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.live.insert(m.get());
  }
  *rec = m.release();
  ct.parm("module", static_cast<const void*>(*rec));
  return ct.ret(CS_RC_OK);
}

CS_RC cs_module_free(CS_MODULE* rec) {
  Call ct("cs_module_free");
  ct.parm("module", static_cast<const void*>(rec));
  if (!valid_record(rec)) return ct.ret(CS_RC_INVALID_HANDLE);
  if (dlclose(rec->handle) != 0) {
    ct.event("Unable to free library");
    return ct.ret(sysk::map_nt_error(0));
  }
  {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.live.erase(rec);
  }
  std::memset(rec->tag, 0, sizeof rec->tag);
  std::unique_ptr<CS_MODULE> gone(rec);
  return ct.ret(CS_RC_OK);
}

CS_RC cs_module_getprocaddr(CS_MODULE* rec, const char* name, void** addr) {
  Call ct("cs_module_getprocaddr");
  ct.parm("module", static_cast<const void*>(rec));
  ct.parm("name", name);
  if (!valid_record(rec)) return ct.ret(CS_RC_INVALID_HANDLE);
  if (!sysk::readable(name, 1) || addr == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  std::string entry = undecorate(name);
  dlerror();
  void* p = dlsym(rec->handle, entry.c_str());
  if (p == nullptr) {
    ct.os_error("GetProcAddress RC", static_cast<int32_t>(sysk::kErrProcNotFound));
    return ct.ret(sysk::map_nt_error(sysk::kErrProcNotFound));
  }
  *addr = p;
  return ct.ret(CS_RC_OK);
}

CS_RC cs_module_getname(char* buffer, uint32_t length) {
  Call ct("cs_module_getname");
  ct.parm("length", length);
  // Checked whatever the validation switch says.
  if (length < CS_OBJNAME_BUF) {
    ct.event("Buffer length too short");
    return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (!sysk::writable(buffer, length)) {
    ct.event("Buffer is too short");
    return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  std::vector<char> path(4096);
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) {
    int e = errno;
    ct.os_error("GetModuleFileName RC", e);
    return ct.ret(sysk::map_errno(e));
  }
  if (static_cast<uint32_t>(n) + 1 > length) return ct.ret(CS_RC_NO_MEMORY);
  std::memcpy(buffer, path.data(), static_cast<std::size_t>(n));
  buffer[n] = '\0';
  return ct.ret(CS_RC_OK);
}

CS_RC cs_module_getlinktime(const char* file, char* out) {
  Call ct("cs_module_getlinktime");
  ct.parm("file", file);
  if (out == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  std::strcpy(out, "unavailable");
  if (file == nullptr || file[0] == '\0') return ct.ret(CS_RC_INVALID_PARAMETER);

  // The file as named; failing that, the module or program of that name.
  std::string path = sysk::native_path(file);
  int fd = vsbase::os::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int open_errno = errno;
  if (fd < 0 && open_errno == ENOENT) {
    std::vector<std::string> dirs;
    std::string name = sysk::file_part(path);
    if (path.find('/') != std::string::npos) {
      dirs.push_back(sysk::dir_part(path));
    } else {
      if (!sysk::program_dir().empty()) dirs.push_back(sysk::program_dir());
      dirs.push_back(".");
    }
    std::vector<std::string> names = sysk::module_file_names(name);
    for (const auto& p : sysk::program_file_names(name)) names.push_back(p);
    for (const auto& d : dirs) {
      for (const auto& n : names) {
        std::string cand = d + "/" + n;
        if (!file_exists(cand)) continue;
        fd = vsbase::os::open(cand.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) break;
      }
      if (fd >= 0) break;
    }
  }
  if (fd < 0) {
    std::strcpy(out, "file not found");
    uint32_t w = sysk::path_error(open_errno, path);
    ct.os_error("CreateFile RC", open_errno);
    return ct.ret(w != 0 ? sysk::map_nt_error(w) : sysk::map_errno(open_errno));
  }

  const vsbase::UniqueFd owned(fd);

  auto read_exact = [&](void* buf, std::size_t n) -> const char* {
    const ssize_t got = vsbase::read_full(fd, buf, n);
    if (got < 0) return "readbytes failed";
    if (static_cast<std::size_t>(got) != n) return "readbytes incorrect read";
    return nullptr;
  };
  auto fail = [&](const char* why) {
    ct.event(why);
    return ct.ret(CS_RC_INVALID_PARAMETER);
  };

  unsigned char head[64];
  if (const char* why = read_exact(head, sizeof head)) return fail(why);

  std::time_t stamp;
  if (head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
    // An ELF file records no link time: the time the linker wrote it.
    struct stat st {};
    if (vsbase::os::fstat(fd, &st) != 0) return fail("readbytes failed");
    stamp = st.st_mtime;
  } else {
    if (head[0] != 0x4D || head[1] != 0x5A) return fail("dos header signature bad");
    unsigned char skip[64];
    if (const char* why = read_exact(skip, sizeof skip)) return fail(why);
    uint32_t lfanew = static_cast<uint32_t>(head[60]) | static_cast<uint32_t>(head[61]) << 8 |
                      static_cast<uint32_t>(head[62]) << 16 | static_cast<uint32_t>(head[63]) << 24;
    if (vsbase::os::lseek(fd, static_cast<off_t>(lfanew), SEEK_SET) < 0)
      return fail("coff seek failed");
    unsigned char sig[4];
    if (const char* why = read_exact(sig, sizeof sig)) return fail(why);
    if (sig[0] != 0x50 || sig[1] != 0x45 || sig[2] != 0 || sig[3] != 0)
      return fail("NT signature bad");
    unsigned char fh[20];
    if (const char* why = read_exact(fh, sizeof fh)) return fail(why);
    stamp = static_cast<std::time_t>(
        static_cast<uint32_t>(fh[4]) | static_cast<uint32_t>(fh[5]) << 8 |
        static_cast<uint32_t>(fh[6]) << 16 | static_cast<uint32_t>(fh[7]) << 24);
  }
  std::tm tm{};
  if (gmtime_r(&stamp, &tm) == nullptr) return fail("readbytes failed");
  char text[64];
  std::snprintf(text, sizeof text, "%4d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::memcpy(out, text, 19);
  out[19] = '\0';
  return ct.ret(CS_RC_OK);
}

}  // extern "C"
