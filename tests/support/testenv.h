// Test environment: every test process runs in a fresh working directory
// of its own and in a named-object namespace of its own, so parallel tests
// never share files or kernel objects.
#pragma once
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace vstest {
// Directory holding the built programs and modules.
const std::string& bin_dir();
// The fresh working directory the test process runs in (the directory a
// program started in when it entered none).
const std::string& work_dir();
// Full path of a built program or module in the output directory.
std::string bin(const std::string& name);
// The directory of the build's test runs: the working directories of the
// test processes are made there.
std::string run_root();
// Makes a fresh directory from the mkdtemp pattern (its parents made as
// needed), enters it and records it as work_dir(); false when it cannot.
bool enter_work_dir(const std::string& pattern);
// Removes the named objects (/dev/shm) of namespace `ns`, which ends in a
// digit ("t" and the pid), and of the namespaces its helpers make from it
// (`ns` and more than a digit: "p" and a number, say), once no process of
// them is left; how many it removed.
int remove_names(const std::string& ns);
// Removes the dead names (/dev/shm) of the same namespaces: those no live
// process holds, which a crashed or killed process of an earlier holder of
// the pid left; how many it removed.
int sweep_names(const std::string& ns);
// Whether a name of the same namespaces is left (a live process holds it).
bool names_left(const std::string& ns);

// Whole file contents (empty when it cannot be read), copied by the
// stream buffer at once rather than a character at a time.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  if (in) out << in.rdbuf();
  return out.str();
}

// Writes the file anew with exactly these bytes.
inline void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}
}  // namespace vstest
