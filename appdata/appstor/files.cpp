// Files the server keeps whole.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "dbfiles.h"
#include "segdb.h"
#include "server.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"
#include "vsbase/path.h"

namespace appstor {

namespace {

int32_t open_failure(const Trace& tr, int err) {
  tr.event(err == EACCES || err == EROFS ? "Output file is read-only @2. Errno"
                                         : "Error opening output file @3. Errno",
           err);
  return err == ENOSPC ? VAD_RC_DISK_FULL : VAD_RC_OUTPUT_OPEN;
}

int32_t write_text(int fd, const std::string& text, const Trace& tr) {
  if (vsbase::write_full(fd, text.data(), text.size())) return 0;
  tr.event("Error writing to output file @3. Errno", errno);
  return write_code(errno);
}

// The lines of `text` through `rewrite`.
std::string rewritten(const std::string& text, const LineRewrite& rewrite) {
  std::string copy, line;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    const std::string_view l(text.data() + at, end - at);
    line.clear();
    copy += rewrite(l, line) ? std::string_view(line) : l;
    at = end;
  }
  return copy;
}

}  // namespace

std::string kept_path(const std::string& dir, const std::string& name) {
  return vsbase::existing_path(vsbase::native_path(dir + name));
}

bool read_whole(const std::string& path, std::string& out) {
  vsbase::UniqueFd in(open_kept(path, O_RDONLY | O_CLOEXEC));
  if (!in) return false;
  out.clear();
  for (char block[8192];;) {
    const ssize_t n = vsbase::read_full(in.get(), block, sizeof block);
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(block, static_cast<std::size_t>(n));
  }
}

int32_t copy_kept(const Call& c, const KeptFile& from, const KeptFile& to, int32_t replace,
                  const LineRewrite& rewrite) {
  c.tr.detail("Copying(%d) <%s> to <%s>", replace, from.path.c_str(), to.path.c_str());
  if (const int32_t rc = need_lock(c, from.entry, from.member); rc != 0) return rc;
  if (const int32_t rc = need_target_lock(c, to.entry, to.member); rc != 0) return rc;
  if (replace == 0 && file_exists(to.path)) return VAD_RC_DB_EXISTS;
  if (!rewrite) return copy_db_file(from.path, to.path, c.tr);
  std::string text;
  if (!read_whole(from.path, text)) {
    c.tr.event("Error opening input file @4. Errno", errno);
    return VAD_RC_NO_DB;
  }
  return replace_file(to.path, rewritten(text, rewrite), c.tr);
}

int32_t create_kept(const Call& c, const KeptFile& f) {
  if (const int32_t rc = need_lock(c, f.entry, f.member); rc != 0) return rc;
  if (file_exists(f.path)) return VAD_RC_DB_EXISTS;
  if (const int32_t rc = keep_within(f.path, 0, 0); rc != 0) return rc;
  vsbase::UniqueFd out(open_kept(f.path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!out) return errno == EEXIST ? VAD_RC_DB_EXISTS : open_failure(c.tr, errno);
  return 0;
}

int32_t delete_kept(const Call& c, const KeptFile& f) {
  if (const int32_t rc = need_lock(c, f.entry, f.member); rc != 0) return rc;
  if (!file_exists(f.path) || vsbase::os::unlink(f.path.c_str()) != 0) {
    c.tr.event("Error deleting file", errno);
    return VAD_RC_NO_DB;
  }
  return locks().release(f.entry, f.member, c.owner, c.tr);
}

Reply describe_kept(const Call& c, const KeptFile& f, int32_t access, const Describe& fill) {
  const int32_t got = f.shared_name ? locks().get_file(f.entry, f.member, access, c.owner, c.tr)
                                    : locks().get(f.entry, f.member, access, false, c.owner, c.tr);
  if (got != 0) return {got};
  int64_t size = 0;
  VADDateTime changed{};
  Reply r{VAD_RC_NO_DB};
  if (!file_exists(f.path) || !file_stats(f.path, &size, &changed)) {
    c.tr.event("Error @1 getting file stats", errno);
  } else {
    r = fill(size, changed);
  }
  return give_back(c, r, VAD_RC_NO_DB, f.entry, f.member);
}

Reply time_reply(const Call& c, const VADDateTime& changed) {
  if (!fits(c, sizeof(VADRpDT))) return {VAD_RC_TOO_MUCH};
  put_at(c, offsetof(VADRpDT, changed), changed);
  return {0, sizeof(VADRpDT)};
}

Reply time_size_reply(const Call& c, int64_t size, const VADDateTime& changed) {
  if (!fits(c, sizeof(VADRpFS))) return {VAD_RC_TOO_MUCH};
  put_at(c, offsetof(VADRpFS, changed), changed);
  put_at(c, offsetof(VADRpFS, fileSize), static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX)));
  return {0, sizeof(VADRpFS)};
}

int32_t write_kept(const Call& c, const KeptFile& f, bool append, const std::string& text) {
  if (const int32_t rc = need_lock(c, f.entry, f.member); rc != 0) return rc;
  if (!file_exists(f.path)) return VAD_RC_NO_DB;
  // Checked before the open, which empties the file when not appending.
  struct stat st {};
  const uint64_t now =
      append && vsbase::os::stat(f.path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (const int32_t rc = keep_within(f.path, now, text.size()); rc != 0) return rc;
  const int mode = append ? O_APPEND : O_TRUNC;
  vsbase::UniqueFd out(open_kept(f.path, O_WRONLY | mode | O_CLOEXEC));
  if (!out) return open_failure(c.tr, errno);
  return write_text(out.get(), text, c.tr);
}

int32_t replace_file(const std::string& path, const std::string& text, const Trace& tr) {
  return write_beside(path, text.size(), tr, [&](int out) { return write_text(out, text, tr); });
}

}  // namespace appstor
