// A fixture installation for diags in the test's working directory: files,
// scripts, stamped program files, the registry store, fake tools on PATH.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "child.h"
#include "fingerprint.h"
#include "gtest/gtest.h"
#include "testenv.h"

namespace diagsfix {

namespace fs = std::filesystem;

inline const std::string kCurrent = "0301B20261215";  // build identifiers
inline const std::string kBase = "0300B19990412";

inline std::string here() { return vstest::work_dir(); }

inline void file(const std::string& rel, const std::string& text,
                 fs::perms mode = fs::perms(0644)) {
  const fs::path p = fs::path(here()) / rel;
  fs::create_directories(p.parent_path());
  vstest::write_file(p.string(), text);
  fs::permissions(p, mode);
}

// An executable script that writes `out` on standard output.
inline void script(const std::string& rel, const std::string& out) {
  file(rel, "#!/bin/sh\necho '" + out + "'\n", fs::perms(0755));
}

// A program file of `size` bytes stamped with prefix and `id` (unstamped
// when `id` is empty).
inline void program(const std::string& rel, const std::string& id, std::size_t size = 1300) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 37 + 11) % 251);
  file(rel, body);
  if (!id.empty()) {
    EXPECT_EQ(fp_stamp((fs::path(here()) / rel).c_str(), ("VSN" + id).c_str()), 0) << rel;
  }
}

// The registry store: "[key]" and "name=value" lines.
inline void registry(const std::string& text) { file("VSREG.CFG", text, fs::perms(0600)); }

struct Result {
  vstest::Exit exit;
  std::string out;
};

// diags run in `dir` (the installation by default) with PATH set to `path`
// and the further environment changes.
inline Result diags(std::vector<std::string> args, const std::string& path,
                    std::vector<std::string> env = {}, const std::string& dir = here()) {
  args.insert(args.begin(), vstest::bin("diags"));
  env.push_back("PATH=" + path);
  vstest::Run r = vstest::run(args, vstest::Options().env(env).dir(dir).merge_stderr());
  return {r.exit, r.out};
}

// The lines of a text.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// The temporary directories diags left in the installation.
inline std::vector<fs::path> temp_dirs() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(here())) {
    if (e.path().filename().string().rfind("DIAGS.", 0) == 0 && e.is_directory()) {
      out.push_back(e.path());
    }
  }
  return out;
}

// Every member of a zip archive with its contents, read by Python's
// zipfile (which checks every entry's CRC first).
inline std::map<std::string, std::string> unzip(const std::string& zip) {
  vstest::Run r =
      vstest::run({"python3", "-c",
                   "import sys, zipfile\n"
                   "z = zipfile.ZipFile(sys.argv[1])\n"
                   "assert z.testzip() is None\n"
                   "for n in z.namelist():\n"
                   "    d = z.read(n)\n"
                   "    sys.stdout.buffer.write(b'%s\\n%d\\n' % (n.encode(), len(d)) + d)\n",
                   zip});
  if (r.exit.code != 0) return {{"(unreadable)", r.out}};
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < r.out.size()) {
    const std::size_t nl = r.out.find('\n', at);
    const std::size_t nl2 = r.out.find('\n', nl + 1);
    if (nl == std::string::npos || nl2 == std::string::npos) break;
    const std::size_t len = std::stoul(r.out.substr(nl + 1, nl2 - nl - 1));
    out[r.out.substr(at, nl - at)] = r.out.substr(nl2 + 1, len);
    at = nl2 + 1 + len;
  }
  return out;
}

inline std::set<std::string> names_of(const std::map<std::string, std::string>& zip) {
  std::set<std::string> out;
  for (const auto& [name, data] : zip) out.insert(name);
  return out;
}

}  // namespace diagsfix
