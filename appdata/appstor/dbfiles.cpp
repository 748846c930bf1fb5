// Database files in the data directory.
#include "dbfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "server.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"
#include "vsbase/path.h"

namespace appstor {

namespace {

constexpr std::size_t kCopyBlock = 8192;

// The directory part of a configured data directory, in Linux form ("."
// for the current directory).
std::string linux_dir(const std::string& dir) {
  std::string d = vsbase::native_path(dir);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d.empty() ? std::string(".") : d;
}

// Copies the open source into the open target: 0 or a write code.
int32_t copy_fd(int in, int out, const Trace& tr) {
  std::vector<char> block(kCopyBlock);
  for (;;) {
    const ssize_t n = vsbase::read_full(in, block.data(), block.size());
    if (n == 0) return 0;
    if (n < 0) {
      tr.event("Error opening input file @4. Errno", errno);
      return VAD_RC_NO_DB;
    }
    if (!vsbase::write_full(out, block.data(), static_cast<std::size_t>(n))) {
      tr.event("Error writing to output file @1. Errno", errno);
      return write_code(errno);
    }
  }
}

}  // namespace

std::string db_path(const std::string& dir, const std::string& db) {
  const std::string d = linux_dir(dir);
  const std::string exact = d + "/" + db;
  if (file_exists(exact)) return exact;
  std::unique_ptr<DIR, int (*)(DIR*)> h(::opendir(d.c_str()), ::closedir);
  std::string found;
  while (h != nullptr) {
    const dirent* e = ::readdir(h.get());
    if (e == nullptr) break;
    if (::strcasecmp(e->d_name, db.c_str()) == 0 && (found.empty() || found > e->d_name))
      found = e->d_name;
  }
  return found.empty() ? exact : d + "/" + found;
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return vsbase::os::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int32_t write_code(int err) { return err == ENOSPC ? VAD_RC_DISK_FULL : VAD_RC_OUTPUT_WRITE; }

int open_kept(const std::string& path, int flags, mode_t mode) {
  return vsbase::open_in_dir(path, flags, mode);
}

int32_t keep_within(const std::string& path, uint64_t now, uint64_t add) {
  const auto cfg = Server::get().config();
  if (!cfg) return 0;
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const DBIFC_LIMITS& lim = dir == linux_dir(cfg->data_dir) ? cfg->data_limits : cfg->kept_limits;
  return ChkLimDA(&lim, dir.c_str(), path.c_str(), now, add) != 0 ? VAD_RC_DISK_FULL : 0;
}

int32_t write_beside(const std::string& to, uint64_t size, const Trace& tr,
                     const std::function<int32_t(int out)>& fill) {
  if (const int32_t rc = keep_within(to, 0, size); rc != 0) return rc;
  const std::string part = to + ".copying";
  vsbase::UniqueFd out(open_kept(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out) {
    tr.event(errno == EACCES || errno == EROFS ? "Output file is read-only @2. Errno"
                                               : "Error opening output file @3. Errno",
             errno);
    return errno == ENOSPC ? VAD_RC_DISK_FULL : VAD_RC_OUTPUT_OPEN;
  }
  int32_t rc = fill(out.get());
  if (rc == 0 && vsbase::os::fsync(out.get()) != 0) rc = write_code(errno);
  if (rc == 0 && vsbase::os::rename(part.c_str(), to.c_str()) != 0) {
    tr.event("Error writing to output file @1. Errno", errno);
    rc = VAD_RC_OUTPUT_WRITE;
  }
  if (rc != 0) vsbase::os::unlink(part.c_str());
  return rc;
}

int32_t copy_db_file(const std::string& from, const std::string& to, const Trace& tr) {
  vsbase::UniqueFd in(open_kept(from, O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!in || vsbase::os::fstat(in.get(), &st) != 0) {
    tr.event("Error opening input file @4. Errno", errno);
    return VAD_RC_NO_DB;
  }
  return write_beside(to, static_cast<uint64_t>(st.st_size), tr,
                      [&](int out) { return copy_fd(in.get(), out, tr); });
}

bool file_stats(const std::string& path, int64_t* size, VADDateTime* changed) {
  struct stat st {};
  if (vsbase::os::stat(path.c_str(), &st) != 0) return false;
  *size = st.st_size;
  *changed = local_time_of(st.st_mtim.tv_sec);
  return true;
}

}  // namespace appstor
