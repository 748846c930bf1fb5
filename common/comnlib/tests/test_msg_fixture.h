// Fixture files of the message, configuration and system data tests, built
// in the test's own working directory with the real tools.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "testenv.h"

namespace c1test {

using vstest::read_file;
using vstest::write_file;

// Runs a shell command; the exit code, or -1 when it did not exit.
inline int run(const std::string& cmd) {
  const int st = std::system(cmd.c_str());
  return (st != -1 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
}

// Runs a command and gives its standard output; *code gets the exit code.
inline std::string capture(const std::string& cmd, int* code = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (code != nullptr) *code = (st != -1 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
  return out;
}

// Compiles a catalogue source with msgc; the exit code.
inline int msgc(const std::string& source_text, const std::string& out,
                std::string* errors = nullptr) {
  write_file(out + ".txt", source_text);
  const int rc = run(vstest::bin("msgc") + " " + out + ".txt " + out + " 2> " + out + ".err");
  if (errors != nullptr) *errors = read_file(out + ".err");
  return rc;
}

// Writes a scrambled line file with the scramble tool; the exit code.
inline int scramble(const std::vector<std::string>& lines, const std::string& out) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  write_file(out + ".txt", text);
  return run(vstest::bin("scramble") + " " + out + ".txt " + out + " 2> " + out + ".err");
}

}  // namespace c1test
