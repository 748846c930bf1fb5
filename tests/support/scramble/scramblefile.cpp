#include "scramblefile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <system_error>

#include "child.h"
#include "testenv.h"

namespace vstest {

namespace {

namespace fs = std::filesystem;

// The tool's output of a text is kept beside the test runs of the build,
// keyed by the text and by the tool's build (its file's identity and
// time): the test processes of a build run the tool once per distinct
// text. An entry holds the text's size, the text and the output.
fs::path entry_of(const std::string& text) {
  static const std::string tool = [] {
    struct stat st {};
    if (::stat(bin("scramble").c_str(), &st) != 0) return std::string("none");
    return std::to_string(st.st_ino) + "." + std::to_string(st.st_size) + "." +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }();
  return fs::path(run_root()) / ".scramble" /
         (std::to_string(std::hash<std::string>{}(text)) + "." + tool);
}

bool from_cache(const std::string& text, const std::string& name) {
  std::error_code ec;
  const fs::path e = entry_of(text);
  if (!fs::exists(e, ec)) return false;
  const std::string all = read_file(e.string());
  const std::string head = std::to_string(text.size()) + "\n";
  if (all.compare(0, head.size() + text.size(), head + text) != 0) return false;
  write_file(name, all.substr(head.size() + text.size()));
  return true;
}

// Written aside and renamed: a reader finds a whole entry or none.
void to_cache(const std::string& text, const std::string& name) {
  static std::atomic<int> n{0};
  const fs::path e = entry_of(text);
  const std::string tmp = e.string() + "." + std::to_string(::getpid()) + "." + std::to_string(++n);
  std::error_code ec;
  fs::create_directories(e.parent_path(), ec);
  write_file(tmp, std::to_string(text.size()) + "\n" + text + read_file(name));
  fs::rename(tmp, e, ec);
}

}  // namespace

testing::AssertionResult scramble_file(const std::string& text, const std::string& name) {
  write_file(name + ".txt", text);
  if (from_cache(text, name)) return testing::AssertionSuccess();
  const Run r = run({bin("scramble"), name + ".txt", name}, Options().merge_stderr());
  if (r.exit.code == 0) {
    to_cache(text, name);
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "scramble " << name << ".txt " << name << ": status " << r.exit.status() << "\n"
         << r.out;
}

}  // namespace vstest
