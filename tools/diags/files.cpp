// Copies, listings and name patterns of the collector. Files are copied,
// never run; a symbolic link is followed only while it stays inside the
// directory it was found in, and listings show links as text.
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <system_error>

#include "run.h"
#include "vsbase/fd.h"

namespace diags {

bool name_matches(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*" || pattern == "*") return true;
  const std::string p(pattern);
  const std::string n(name);
  return fnmatch(p.c_str(), n.c_str(), FNM_CASEFOLD) == 0;
}

std::optional<fs::path> inside(const fs::path& p, const fs::path& root) {
  std::error_code ec;
  const fs::path real = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  auto r = real.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++r) {
    if (r == real.end() || *r != *b) return std::nullopt;
  }
  return real;
}

namespace {

bool copy_regular(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::is_regular_file(from, ec)) return false;
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
}

}  // namespace

int copy_one(const fs::path& file, const fs::path& root, const fs::path& to) {
  const std::optional<fs::path> real = inside(file, root);
  if (!real || file.filename().empty()) return 1;
  return copy_regular(*real, to / file.filename()) ? 0 : 1;
}

int copy_matching(const fs::path& dir, std::string_view pattern, const fs::path& to,
                  const fs::path& root) {
  std::error_code ec;
  int copied = 0;
  bool failed = false;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name_matches(pattern, name)) continue;
    if (it->is_directory(ec)) continue;
    if (copy_one(it->path(), root.empty() ? dir : root, to) == 0) {
      ++copied;
    } else {
      failed = true;
    }
  }
  return copied > 0 && !failed ? 0 : 1;
}

namespace {

std::string listing_line(const fs::directory_entry& e, const fs::path& rel) {
  struct stat st {};
  if (lstat(e.path().c_str(), &st) != 0) return {};
  char when[32] = "";
  struct tm tm {};
  if (localtime_r(&st.st_mtime, &tm) != nullptr) {
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  }
  std::string what;
  std::string name = rel.string();
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    what = "<LINK>";
    name += " -> " + fs::read_symlink(e.path(), ec).string();
  } else if (S_ISDIR(st.st_mode)) {
    what = "<DIR>";
  } else {
    what = std::to_string(static_cast<long long>(st.st_size));
  }
  return fmt("%-19s %14s  %s\n", when, what.c_str(), name.c_str());
}

}  // namespace

void write_listing(const fs::path& dir, const fs::path& to, const std::string& name,
                   const fs::path& skip) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::error_code ec;
  const auto opts = fs::directory_options::skip_permission_denied;
  for (fs::recursive_directory_iterator it(dir, opts, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!skip.empty() && it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    const fs::path rel = it->path().lexically_relative(dir);
    lines.emplace_back(rel.string(), listing_line(*it, rel));
  }
  std::sort(lines.begin(), lines.end());
  std::string out = "Directory of " + dir.string() + "\n\n";
  for (const auto& l : lines) out += l.second;
  vsbase::write_file((to / (name + ".LST")).c_str(), out, 0666);
}

namespace {

std::string shown(const Run& run, const fs::path& dir, std::string_view pattern) {
  return dir == run.inst ? std::string(pattern) : (dir / pattern).string();
}

// Links found under the installation directory stay inside it; under a
// directory of another product, inside that directory.
fs::path confinement(const Run& run, const fs::path& dir) {
  const fs::path rel = dir.lexically_relative(run.inst);
  const bool below = !rel.empty() && *rel.begin() != "..";
  return below ? run.inst : dir;
}

}  // namespace

void copy_silent(const Run& run, const fs::path& dir, std::string_view pattern) {
  run.screen(fmt("Copying %s\n", shown(run, dir, pattern).c_str()));
  copy_matching(dir, pattern, run.temp, confinement(run, dir));
}

int copy_checked(const Run& run, const fs::path& dir, std::string_view pattern,
                 const fs::path& to) {
  const std::string what = shown(run, dir, pattern);
  run.screen(fmt("Copying %s\n", what.c_str()));
  const int rc = copy_matching(dir, pattern, to, confinement(run, dir));
  if (rc != 0) run.both(fmt("Can't copy %s\n", what.c_str()));
  return rc;
}

}  // namespace diags
