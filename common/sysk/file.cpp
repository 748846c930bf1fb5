// Files: copy, directory search, attributes, free space, path search.
//
// Attributes on Linux: read-only is "no owner write permission"; hidden and
// system are the extended attributes "user.vs.hidden" and "user.vs.system"
// (a file system without user attributes has neither); directory is the
// file type.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "calltrace.h"
#include "file_names.h"
#include "internal.h"
#include "sysk_file.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"

namespace {

using sysk::trace::Call;

constexpr const char* kHiddenAttr = "user.vs.hidden";
constexpr const char* kSystemAttr = "user.vs.system";

// A file name as the validation rules want it: readable, non-empty, at most
// 260 characters.
bool good_name(const char* name) {
  if (!sysk::readable(name, 1) || name[0] == '\0') return false;
  for (std::size_t i = 0; i <= CS_MAX_FILENAME; ++i) {
    if (!sysk::readable(name + i, 1)) return false;
    if (name[i] == '\0') return true;
  }
  return false;
}

// The CS return code of errno e met while using path.
CS_RC path_rc(int e, const std::string& path) {
  if (uint32_t w = sysk::path_error(e, path)) return sysk::map_nt_error(w);
  return sysk::map_errno(e);
}

bool has_flag_attr(const std::string& path, const char* attr) {
  char v[4];
  return getxattr(path.c_str(), attr, v, sizeof v) > 0 && v[0] == '1';
}

bool read_only(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// ---- copy ----

using vsbase::UniqueFd;

int copy_bytes(int in, int out) {
  for (;;) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 20, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    break;  // fall back to plain reads and writes
  }
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = vsbase::read_full(in, buf.data(), buf.size());
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (!vsbase::write_full(out, buf.data(), static_cast<std::size_t>(n))) return errno;
  }
}

// Puts the finished temporary file in place; without overwrite an existing
// target is never replaced. 0 or errno.
int publish(const std::string& tmp, const std::string& target, bool overwrite) {
  namespace os = vsbase::os;
  if (overwrite) return os::rename(tmp.c_str(), target.c_str()) == 0 ? 0 : errno;
  if (os::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (os::link(tmp.c_str(), target.c_str()) != 0) return errno;
  os::unlink(tmp.c_str());
  return 0;
}

// ---- searches ----

struct Search {
  std::vector<std::string> names;
  std::size_t next = 0;
};

struct Searches {
  std::mutex lock;
  std::map<CS_FINDHANDLE, Search> open;
  CS_FINDHANDLE last = 0;
};
Searches& searches() {
  static Searches s;
  return s;
}

void give_name(const std::string& n, char* out, uint32_t length) {
  std::size_t k = std::min<std::size_t>(n.size(), length - 1);
  std::memcpy(out, n.data(), k);
  out[k] = '\0';
}

bool name_buffer_ok(char* name, uint32_t length) {
  return length >= CS_MAX_FILENAME && sysk::writable(name, length);
}

bool name_order(const std::string& a, const std::string& b) {
  std::string la = sysk::lower(a), lb = sysk::lower(b);
  return la != lb ? la < lb : a < b;
}

}  // namespace

extern "C" {

CS_RC cs_file_copy(const char* source, const char* target, uint32_t overwrite) {
  Call ct("cs_file_copy");
  ct.parm("source", source);
  ct.parm("target", target);
  ct.parm("overwrite", overwrite);
  if (sysk::validating()) {
    auto refused = [](const char* n) { return !good_name(n) || std::strpbrk(n, "*#") != nullptr; };
    bool bad = false;
    if (refused(source)) {
      sysk::vlog("cs_file_copy", "Invalid source file");
      bad = true;
    }
    if (refused(target)) {
      sysk::vlog("cs_file_copy", "Invalid target file");
      bad = true;
    }
    if (bad) return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (overwrite != 0 && overwrite != 1) return ct.ret(CS_RC_INVALID_PARAMETER);
  if (source == nullptr || target == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);

  const std::string src = sysk::native_path(source);
  const std::string dst = sysk::native_path(target);
  auto fail = [&](int e, const std::string& path) {
    ct.os_error("CopyFile RC", e);
    uint32_t w = sysk::path_error(e, path);
    // A missing path is reported as not found, like a missing file.
    if (w == sysk::kErrPathNotFound) w = sysk::kErrFileNotFound;
    return ct.ret(w != 0 ? sysk::map_nt_error(w) : sysk::map_errno(e));
  };
  auto fail_win = [&](uint32_t w) {
    ct.os_error("CopyFile RC", static_cast<int32_t>(w));
    return ct.ret(sysk::map_nt_error(w));
  };

  UniqueFd in(vsbase::os::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(errno, src);
  struct stat sst {};
  if (vsbase::os::fstat(in.get(), &sst) != 0) return fail(errno, src);
  if (S_ISDIR(sst.st_mode)) return fail_win(sysk::kErrAccessDenied);

  struct stat dstst {};
  if (vsbase::os::stat(dst.c_str(), &dstst) == 0) {
    if (!overwrite) return fail_win(sysk::kErrFileExists);
    // An existing directory, or a target that is read-only or hidden, is
    // not replaced.
    if (S_ISDIR(dstst.st_mode) || read_only(dstst) || has_flag_attr(dst, kHiddenAttr))
      return fail_win(sysk::kErrAccessDenied);
  } else if (errno != ENOENT) {
    return fail(errno, dst);
  }

  // Copy into a temporary file beside the target and put it in place at
  // the end: a failed copy never leaves a half-written target.
  std::string dir = sysk::dir_part(dst);
  std::string tmpl = (dir.empty() ? std::string() : dir + "/") + ".cscopy.XXXXXX";
  UniqueFd out(mkostemp(tmpl.data(), O_CLOEXEC));
  if (!out) return fail(errno, dst);
  auto discard = [&](int e) {
    vsbase::os::unlink(tmpl.c_str());
    return fail(e, dst);
  };
  if (int e = copy_bytes(in.get(), out.get())) return discard(e);
  if (vsbase::os::fchmod(out.get(), sst.st_mode & 07777) != 0) return discard(errno);
  timespec times[2] = {sst.st_atim, sst.st_mtim};
  vsbase::os::futimens(out.get(), times);
  if (vsbase::os::fsync(out.get()) != 0) return discard(errno);
  if (int e = publish(tmpl, dst, overwrite != 0)) {
    vsbase::os::unlink(tmpl.c_str());
    if (e == EEXIST) return fail_win(sysk::kErrFileExists);
    return fail(e, dst);
  }
  return ct.ret(CS_RC_OK);
}

CS_RC cs_file_findfirst(const char* pattern, CS_FINDHANDLE* handle, char* name, uint32_t length) {
  Call ct("cs_file_findfirst");
  ct.parm("pattern", pattern);
  ct.parm("length", length);
  if (sysk::validating()) {
    bool bad = false;
    if (!good_name(pattern)) {
      sysk::vlog("cs_file_findfirst", "Invalid parameter");
      bad = true;
    }
    if (!sysk::writable(handle, sizeof *handle)) {
      sysk::vlog("cs_file_findfirst", "Invalid parameter");
      bad = true;
    }
    if (!name_buffer_ok(name, length)) {
      sysk::vlog("cs_file_findfirst", "Invalid parameter");
      bad = true;
    }
    if (bad) return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (pattern == nullptr || handle == nullptr || name == nullptr || length == 0)
    return ct.ret(CS_RC_INVALID_PARAMETER);

  const std::string p = sysk::native_path(pattern);
  const std::string dir = p.find('/') == std::string::npos ? "." : sysk::dir_part(p);
  const std::string mask = sysk::file_part(p);
  if (dir.find_first_of("*?") != std::string::npos) {
    ct.os_error("FindFirstFile RC", static_cast<int32_t>(sysk::kErrInvalidName));
    return ct.ret(sysk::map_nt_error(sysk::kErrInvalidName));
  }
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    int e = errno;
    ct.os_error("FindFirstFile RC", e);
    if (e == ENOENT || e == ENOTDIR) return ct.ret(CS_RC_PATH_NOT_FOUND);
    return ct.ret(path_rc(e, dir));
  }
  Search s;
  while (dirent* ent = readdir(d)) {
    if (!mask.empty() && sysk::wild_match(mask.c_str(), ent->d_name))
      s.names.emplace_back(ent->d_name);
  }
  closedir(d);
  if (s.names.empty()) {
    ct.os_error("FindFirstFile RC", static_cast<int32_t>(sysk::kErrFileNotFound));
    return ct.ret(CS_RC_NO_MORE_FILES);
  }
  std::sort(s.names.begin(), s.names.end(), name_order);
  give_name(s.names[0], name, length);
  s.next = 1;
  auto& all = searches();
  std::lock_guard<std::mutex> g(all.lock);
  CS_FINDHANDLE h = ++all.last;
  all.open.emplace(h, std::move(s));
  *handle = h;
  ct.parm("handle", static_cast<uint64_t>(h));
  return ct.ret(CS_RC_OK);
}

CS_RC cs_file_findnext(CS_FINDHANDLE handle, char* name, uint32_t length) {
  Call ct("cs_file_findnext");
  ct.parm("handle", static_cast<uint64_t>(handle));
  if (sysk::validating() && !name_buffer_ok(name, length)) {
    sysk::vlog("cs_file_findnext", "Invalid parameter");
    return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (name == nullptr || length == 0) return ct.ret(CS_RC_INVALID_PARAMETER);
  auto& all = searches();
  std::lock_guard<std::mutex> g(all.lock);
  auto it = all.open.find(handle);
  if (it == all.open.end()) {
    ct.os_error("FindNextFile RC", static_cast<int32_t>(sysk::kErrInvalidHandle));
    return ct.ret(CS_RC_INVALID_HANDLE);
  }
  Search& s = it->second;
  if (s.next >= s.names.size()) {
    ct.os_error("FindNextFile RC", 18);
    return ct.ret(CS_RC_NO_MORE_FILES);
  }
  give_name(s.names[s.next++], name, length);
  return ct.ret(CS_RC_OK);
}

CS_RC cs_file_findclose(CS_FINDHANDLE handle) {
  Call ct("cs_file_findclose");
  ct.parm("handle", static_cast<uint64_t>(handle));
  auto& all = searches();
  std::lock_guard<std::mutex> g(all.lock);
  if (all.open.erase(handle) == 0) {
    ct.os_error("FindClose RC", static_cast<int32_t>(sysk::kErrInvalidHandle));
    return ct.ret(CS_RC_INVALID_HANDLE);
  }
  return ct.ret(CS_RC_OK);
}

CS_RC cs_file_getfreediskspace(uint32_t drive, double* freebytes) {
  Call ct("cs_file_getfreediskspace");
  ct.parm("drive", drive);
  if (sysk::validating()) {
    bool bad = false;
    if (drive > 26) {
      sysk::vlog("cs_file_getfreediskspace", "Invalid parameter");
      bad = true;
    }
    if (!sysk::writable(freebytes, sizeof *freebytes)) {
      sysk::vlog("cs_file_getfreediskspace", "Invalid parameter");
      bad = true;
    }
    if (bad) return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (freebytes == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  if (drive > 26) {
    ct.os_error("GetDiskFreeSpace RC", static_cast<int32_t>(sysk::kErrPathNotFound));
    return ct.ret(CS_RC_DRIVE_NOT_FOUND);
  }
  // Every drive letter names the file system of the current directory.
  struct statvfs vfs {};
  if (vsbase::os::statvfs(".", &vfs) != 0) {
    int e = errno;
    ct.os_error("GetDiskFreeSpace RC", e);
    if (e == ENOENT || e == ENOTDIR) return ct.ret(CS_RC_DRIVE_NOT_FOUND);
    return ct.ret(sysk::map_errno(e));
  }
  *freebytes = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
  return ct.ret(CS_RC_OK);
}

CS_RC cs_file_queryattr(const char* file, uint32_t attribute, uint32_t* flag) {
  Call ct("cs_file_queryattr");
  ct.parm("file", file);
  ct.parm("attribute", attribute);
  const bool known = attribute >= CS_ATTR_HIDDEN && attribute <= CS_ATTR_SYSTEM;
  if (sysk::validating()) {
    bool bad = false;
    if (!good_name(file)) {
      sysk::vlog("cs_file_queryattr", "Invalid filename");
      bad = true;
    }
    if (!known) {
      sysk::vlog("cs_file_queryattr", "Invalid attribute");
      bad = true;
    }
    if (!sysk::writable(flag, sizeof *flag)) {
      sysk::vlog("cs_file_queryattr", "Invalid parameter");
      bad = true;
    }
    if (bad) return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (file == nullptr || flag == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  const std::string path = sysk::native_path(file);
  struct stat st {};
  if (vsbase::os::stat(path.c_str(), &st) != 0) {
    int e = errno;
    ct.os_error("GetFileAttributes RC", e);
    return ct.ret(path_rc(e, path));
  }
  switch (attribute) {
    case CS_ATTR_HIDDEN:
      *flag = has_flag_attr(path, kHiddenAttr) ? 1 : 0;
      break;
    case CS_ATTR_DIRECTORY:
      *flag = S_ISDIR(st.st_mode) ? 1 : 0;
      break;
    case CS_ATTR_READONLY:
      *flag = read_only(st) ? 1 : 0;
      break;
    case CS_ATTR_SYSTEM:
      *flag = has_flag_attr(path, kSystemAttr) ? 1 : 0;
      break;
    default:
      return ct.ret(CS_RC_SYSTEM);
  }
  return ct.ret(CS_RC_OK);
}

CS_RC cs_file_setattr(const char* file, uint32_t attribute, uint32_t value) {
  Call ct("cs_file_setattr");
  ct.parm("file", file);
  ct.parm("attribute", attribute);
  ct.parm("value", value);
  const bool settable =
      attribute == CS_ATTR_HIDDEN || attribute == CS_ATTR_READONLY || attribute == CS_ATTR_SYSTEM;
  if (sysk::validating()) {
    bool bad = false;
    if (!good_name(file)) {
      sysk::vlog("cs_file_setattr", "Invalid filename");
      bad = true;
    }
    if (!settable) {
      sysk::vlog("cs_file_setattr", "Invalid attribute");
      bad = true;
    }
    if (value != 0 && value != 1) {
      sysk::vlog("cs_file_setattr", "Invalid attribute value");
      bad = true;
    }
    if (bad) return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (!settable || file == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  const bool set = value == 1;
  const std::string path = sysk::native_path(file);
  struct stat st {};
  if (vsbase::os::stat(path.c_str(), &st) != 0) {
    int e = errno;
    ct.os_error("GetFileAttributes RC", e);
    return ct.ret(path_rc(e, path));
  }
  if (attribute == CS_ATTR_READONLY) {
    mode_t mode = set ? (st.st_mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH))
                      : (st.st_mode | S_IWUSR);
    if ((mode & 07777) != (st.st_mode & 07777) &&
        vsbase::os::chmod(path.c_str(), mode & 07777) != 0) {
      int e = errno;
      ct.os_error("SetFileAttributes RC", e);
      return ct.ret(path_rc(e, path));
    }
    return ct.ret(CS_RC_OK);
  }
  const char* attr = attribute == CS_ATTR_HIDDEN ? kHiddenAttr : kSystemAttr;
  if (set) {
    if (setxattr(path.c_str(), attr, "1", 1, 0) != 0) {
      int e = errno;
      ct.os_error("SetFileAttributes RC", e);
      if (e == ENOTSUP) return ct.ret(sysk::map_nt_error(sysk::kErrNotSupported));
      return ct.ret(path_rc(e, path));
    }
  } else if (removexattr(path.c_str(), attr) != 0 && errno != ENODATA && errno != ENOTSUP) {
    int e = errno;
    ct.os_error("SetFileAttributes RC", e);
    return ct.ret(path_rc(e, path));
  }
  return ct.ret(CS_RC_OK);
}

CS_RC cs_file_searchpath(const char* path, const char* file, char* buffer, uint32_t length) {
  Call ct("cs_file_searchpath");
  ct.parm("path", path);
  ct.parm("file", file);
  ct.parm("length", length);
  if (sysk::validating()) {
    bool bad = false;
    if (path != nullptr && !good_name(path)) {
      sysk::vlog("cs_file_searchpath", "Invalid path");
      bad = true;
    }
    if (!good_name(file)) {
      sysk::vlog("cs_file_searchpath", "Invalid filename");
      bad = true;
    }
    if (!name_buffer_ok(buffer, length)) {
      sysk::vlog("cs_file_searchpath", "Invalid parameter");
      bad = true;
    }
    if (bad) return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (file == nullptr || file[0] == '\0' || buffer == nullptr || length == 0)
    return ct.ret(CS_RC_INVALID_PARAMETER);

  const std::string name = sysk::native_path(file);
  std::vector<std::string> dirs;
  if (name.find('/') != std::string::npos) {
    dirs.emplace_back();
  } else if (path != nullptr) {
    std::string list(path);
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      std::string d = sysk::native_path(list.substr(start, end - start).c_str());
      if (!d.empty()) dirs.push_back(d);
      start = end + 1;
    }
  } else {
    if (!sysk::program_dir().empty()) dirs.push_back(sysk::program_dir());
    dirs.emplace_back(".");
    if (const char* env = std::getenv("PATH")) {
      std::string list(env);
      std::size_t start = 0;
      while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        dirs.push_back(end > start ? list.substr(start, end - start) : ".");
        start = end + 1;
      }
    }
  }
  for (const auto& d : dirs) {
    std::string cand = d.empty() ? name : (d.back() == '/' ? d + name : d + "/" + name);
    struct stat st {};
    if (vsbase::os::stat(cand.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    std::error_code ec;
    std::string full = std::filesystem::absolute(cand, ec).lexically_normal().string();
    if (ec) continue;
    if (full.size() + 1 > length) return ct.ret(CS_RC_NO_MEMORY);
    std::memcpy(buffer, full.c_str(), full.size() + 1);
    return ct.ret(CS_RC_OK);
  }
  ct.os_error("SearchPath RC", static_cast<int32_t>(sysk::kErrFileNotFound));
  return ct.ret(CS_RC_NO_MORE_FILES);
}

CS_RC cs_file_setmaxfh(uint32_t count) {
  Call ct("cs_file_setmaxfh");
  ct.parm("count", count);
  return ct.ret(CS_RC_OK);
}

}  // extern "C"
