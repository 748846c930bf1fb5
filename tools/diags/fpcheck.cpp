// The installed-file check of the collector: the current and base versions
// from the registry, the expected build identifiers from "VSFILES.LST", and
// every listed file of the installed features found through PATH with its
// fingerprint.
#include <strings.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "fingerprint.h"
#include "run.h"
#include "vsbase/fd.h"
#include "vsbase/path.h"
#include "vsreg.h"

namespace diags {
namespace {

constexpr const char* kFileList = "VSFILES.LST";
constexpr const char* kStars = "**********************************************************\n";
constexpr const char* kNoChecks = "No fingerprint checks will be made.\n";

std::string product_key(const Run& run) {
  return "SOFTWARE\\" + run.id.company + "\\" + run.id.short_name;
}

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

void undetermined_base(Run& run) {
  run.both(fmt("Unable to determine which version of %s was used for base install.\n",
               run.id.product.c_str()));
  run.both(kNoChecks);
  run.error = true;
  run.checks = false;
}

// The Linux file of a listed name: "X.EXE" is `x`, "X.DLL" `libx.so`.
std::string linux_name(const std::string& listed) {
  std::string lower = listed;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".exe") == 0) {
    return lower.substr(0, lower.size() - 4);
  }
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".dll") == 0) {
    return "lib" + lower.substr(0, lower.size() - 4) + ".so";
  }
  return listed;
}

// Both base versions registered: the runtime library's fingerprint decides.
void base_from_runtime(Run& run) {
  run.log("Entries for both version 3.0 and version 3.0.1 have been found in the registry.\n");
  const fs::path lib = run.inst / linux_name(FP_RUNTIME_LIB);
  char text[FP_TEXT_LEN + 1] = {};
  const int rc = fp_read(FP_RUNTIME_LIB, lib.c_str(), text);
  if (rc != FP_OK) {
    run.log(fmt("Unable to read the fingerprint of %s, rc = %d\n", FP_RUNTIME_LIB, rc));
    undetermined_base(run);
    return;
  }
  const std::string build(text + 3);
  run.log(fmt("%s has fingerprint %s", FP_RUNTIME_LIB, text));
  if (build == FP_BASE_ID_30) {
    run.log(".\nThis implies that the base install version is 3.0.\n");
    run.base_version = "3.0";
  } else if (build == FP_BASE_ID_301) {
    run.log(".\nThis implies that the base install version is 3.0.1\n");
    run.base_version = "3.0.1";
  } else {
    run.log(" - UNEXPECTED!\n");
    undetermined_base(run);
  }
}

}  // namespace

void current_version(Run& run) {
  const std::string key = product_key(run);
  if (auto v = reg_value(run, key, "CurrentVersion")) {
    run.current_version = *v;
    run.log(fmt("Current Version of %s: %s.\n", run.id.product.c_str(), v->c_str()));
    return;
  }
  run.screen(fmt("Unable to read %s\\Current Version entry in Registry.\n", key.c_str()));
  run.log(fmt("Unable to find %s entry in Registry\n", key.c_str()));
  run.log(kNoChecks);
  run.error = true;
  run.checks = false;
}

void base_version(Run& run) {
  const std::string key = product_key(run);
  if (vsreg_key_exists(VSREG_LOCAL_MACHINE, key.c_str()) != VSREG_OK) {
    run.log(fmt("Can't open product key %s\n", key.c_str()));
    undetermined_base(run);
    return;
  }
  bool v30 = false;
  bool v301 = false;
  char name[256];
  for (std::uint32_t i = 0;; ++i) {
    const int rc = vsreg_enum_key(VSREG_LOCAL_MACHINE, key.c_str(), i, name, sizeof name);
    if (rc == VSREG_NO_MORE_ITEMS) break;
    if (rc != VSREG_OK) {
      run.log(fmt("RegEnumKeyEx() failed on key Tellaris, Return code = %d\n", rc));
      break;
    }
    const std::string version_key = key + "\\" + name;
    run.log(fmt("Searching registry for key %s\\FullInstall.\n", version_key.c_str()));
    char full[32] = "";
    if (vsreg_read(version_key.c_str(), "FullInstall", full, sizeof full) == VSREG_OK) {
      if (std::string_view(full) == "1") {
        run.log(fmt("Full Install:1 entry found for version %s\n", name));
        run.base_version = name;
      }
    } else {
      v30 = v30 || std::string_view(name) == "3.0";
      v301 = v301 || std::string_view(name) == "3.0.1";
    }
  }
  if (!run.base_version.empty()) return;
  run.log("Unable to find FullInstall:1 entry in registry.\n");
  if (v30 && v301) {
    base_from_runtime(run);
  } else if (v30 || v301) {
    run.base_version = v30 ? "3.0" : "3.0.1";
    run.log(
        fmt("According to the registry, base install version is %s.\n", run.base_version.c_str()));
  } else {
    run.log("No entries for either version 3.0 or 3.0.1 were found in the registry.\n");
    undetermined_base(run);
  }
}

void expected_fingerprints(Run& run) {
  std::string text;
  const bool read =
      vsbase::read_file(vsbase::existing_path((run.inst / kFileList).string()).c_str(), text);
  std::istringstream in(text);
  if (!read) {
    run.log(
        fmt("Unable to open %s for reading, to determine what the expected fingerprints "
            "are.\n",
            kFileList));
  } else if (std::string first; !std::getline(in, first) || trimmed(first) != "[FINGERPRINTS]") {
    run.log(fmt("Invalid %s detected - missing [FINGERPRINTS] keyword.\n", kFileList));
  } else {
    for (std::string line; std::getline(in, line) && trimmed(line) != "[FILES]";) {
      const KeyLine kl = split_line(line);
      if (kl.key.empty()) continue;
      const std::string id = trimmed(kl.rest).substr(0, FP_ID_LEN);
      if (kl.key == run.current_version) run.current_id = id;
      if (kl.key == run.base_version) run.base_id = id;
    }
  }
  if (!run.current_id.empty() && !run.base_id.empty()) {
    run.log("After reading VSFILES.LST:\n");
    run.log(fmt(" Base Product Install : %s    Fingerprint : %s\n", run.base_version.c_str(),
                run.base_id.c_str()));
    run.log(fmt(" Current Version      : %s    Fingerprint : %s\n", run.current_version.c_str(),
                run.current_id.c_str()));
    return;
  }
  if (run.base_id.empty()) {
    run.log("Unable to determine expected fingerprint for base installation version.\n");
  }
  if (run.current_id.empty()) {
    run.log("Unable to determine expected fingerprint for current version.\n");
  }
  run.log(kNoChecks);
  run.screen(
      fmt("An invalid %s has been detected - no fingerprint checks will be made.\n", kFileList));
  run.checks = false;
}

namespace {

// Which sections of the list belong to installed features: 0 the runtime,
// 1 to 7 the features.
std::array<bool, 8> installed_features(const Run& run) {
  std::array<bool, 8> on{};
  std::string v;
  if (read_file(run.inst / "T_SYSTEM.SPL", "vsi_country", v) == 0 && !v.empty()) {
    on[0] = true;
    run.log("runtime files installed\n");
  }
  for (int n = 1; n <= 7; ++n) {
    v.clear();
    if (read_file(run.inst / "VSGBL.CFG", "feature" + std::to_string(n), v) == 0 &&
        iequal(v, "YES")) {
      on[static_cast<std::size_t>(n)] = true;
      run.log(fmt("feature %d installed\n", n));
    }
  }
  return on;
}

// The directories searched: PATH's entries, the installation directory in
// front when it is not one of them.
std::vector<std::string> search_path(const Run& run) {
  const char* env = std::getenv("PATH");
  const std::string path = env != nullptr ? env : "";
  run.log(fmt("PATH statement is %s\n", path.c_str()));
  std::vector<std::string> dirs;
  bool has_inst = false;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t colon = path.find(':', at);
    if (colon == std::string::npos) colon = path.size();
    std::string dir = path.substr(at, colon - at);
    at = colon + 1;
    if (dir.empty()) continue;
    std::string bare = dir;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    has_inst = has_inst || bare == run.inst.string();
    dirs.push_back(dir);
  }
  if (!has_inst) dirs.insert(dirs.begin(), run.inst.string());
  return dirs;
}

// One listed file checked against the search path, directory by directory.
class FileWalk {
 public:
  FileWalk(Run& run, std::string listed, std::string expected)
      : run_(run), listed_(std::move(listed)), expected_(std::move(expected)) {
    shown_ = expected_ == run_.current_id ? run_.current_id : run_.base_id;
  }
  void check(const std::string& dir);
  void finish();

 private:
  void fingerprint(const std::string& path, const char* text);
  void wrong(const std::string& path, const char* text, bool duplicate);
  void none(const std::string& path);
  void flag_lines(const std::string& line, bool duplicate);

  Run& run_;
  std::string listed_;
  std::string expected_;
  std::string shown_;  // the identifier a wrong copy should have
  bool correct_ = false;
  bool wrong_ = false;
};

void FileWalk::check(const std::string& dir) {
  if (listed_.find('/') != std::string::npos) return;  // a name, never a path
  std::string path = dir;
  if (path.back() != '/') path += '/';
  path += linux_name(listed_);
  char text[FP_TEXT_LEN + 1] = {};
  const int rc = fp_read(listed_.c_str(), path.c_str(), text);
  if (rc == FP_ERR_OPEN) return;
  if (rc == FP_OK) {
    fingerprint(path, text);
  } else if (rc == FP_ERR_NOMARK) {
    none(path);
  } else if (rc == FP_ERR_TIME) {
    run_.log(fmt("Incorrect signature for %s, rc = %d, %s\n", path.c_str(), rc, text));
  } else {
    char msg[1024];
    fp_message(rc, path.c_str(), msg, sizeof msg);
    run_.both(msg);
    run_.both(fmt("fingerprint could not be read for %s, rc = %d\n", path.c_str(), rc));
  }
}

void FileWalk::fingerprint(const std::string& path, const char* text) {
  const std::string build(text + 3);
  const bool base_copy = expected_ != run_.current_id && build == run_.base_id;
  if (build == expected_ || (base_copy && !wrong_)) {
    run_.log(fmt("%s has fingerprint %s\n", path.c_str(), text));
    correct_ = true;
    return;
  }
  wrong(path, text, correct_ || base_copy);  // a base copy after a wrong one: duplicate
}

void FileWalk::flag_lines(const std::string& line, bool duplicate) {
  run_.log(kStars);
  run_.log(line);
  run_.log("ErrorFlag set\n");
  if (duplicate) run_.log("Duplicate file found. Please check\n");
  run_.log(kStars);
  run_.screen(line);
  if (duplicate) run_.screen("Duplicate file found. Please check.\n");
  run_.error = true;
}

void FileWalk::wrong(const std::string& path, const char* text, bool duplicate) {
  flag_lines(fmt("%s has fingerprint %s, should be %s%s\n", path.c_str(), text,
                 run_.id.prefix.c_str(), shown_.c_str()),
             duplicate);
  wrong_ = true;
}

void FileWalk::none(const std::string& path) {
  if (correct_) {
    run_.both(fmt("Duplicate file %s has no fingerprint\n", path.c_str()));
    run_.error = true;
    return;
  }
  flag_lines(fmt("%s has no fingerprint, should be %s%s\n", path.c_str(), run_.id.prefix.c_str(),
                 shown_.c_str()),
             false);
}

void FileWalk::finish() {
  if (correct_) return;
  flag_lines(fmt("File %s not found with correct fingerprint. Check install\n", listed_.c_str()),
             false);
}

// The section a key opens: 0 runtime, 1 to 7 a feature, -1 none.
int section_of(const std::string& key) {
  if (key == "RUNTIME") return 0;
  if (key.size() == 8 && key.compare(0, 7, "FEATURE") == 0 && key[7] >= '1' && key[7] <= '7') {
    return key[7] - '0';
  }
  return -1;
}

}  // namespace

int installation_check(Run& run) {
  const std::array<bool, 8> installed = installed_features(run);
  const std::vector<std::string> dirs = search_path(run);
  run.log("entering readfilelist\n");
  run.screen("Checking installation... This may take a short time\n");
  std::string text;
  if (!vsbase::read_file(vsbase::existing_path((run.inst / kFileList).string()).c_str(), text)) {
    run.log(fmt("unable to open file %s for read\n", kFileList));
    return 1;
  }
  std::istringstream in(text);
  bool files = false;
  int section = -1;
  for (std::string line; std::getline(in, line);) {
    const KeyLine kl = split_line(line);
    if (kl.key.empty()) continue;
    if (!files) {
      files = kl.key == "[FILES]";
      continue;
    }
    if (const int s = section_of(kl.key); s >= 0 && kl.rest.empty()) {
      section = s;
      if (installed[static_cast<std::size_t>(s)]) {
        run.log(s == 0 ? std::string("checking runtime\n") : fmt("checking feature %d\n", s));
      }
      continue;
    }
    if (section < 0 || !installed[static_cast<std::size_t>(section)]) continue;
    FileWalk walk(run, kl.key, trimmed(kl.rest));
    for (const std::string& dir : dirs) walk.check(dir);
    walk.finish();
  }
  if (!files) {
    run.screen(fmt("An invalid %s has been detected.\n", kFileList));
    run.screen("No fingerprint checking has been done.\n");
    run.log(fmt("An invalid %s has been detected - unable to find [FILES] keyword.\n", kFileList));
    run.log("No fingerprint checking has been done.\n");
    run.error = true;
  }
  return 0;
}

}  // namespace diags
