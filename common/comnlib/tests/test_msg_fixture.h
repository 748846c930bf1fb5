// Fixture files of the message, configuration and system data tests, built
// in the test's own working directory with the real tools.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "child.h"
#include "testenv.h"

namespace c1test {

using vstest::read_file;
using vstest::write_file;

// Makes a directory (and its parents); false when it cannot be had.
inline bool make_dir(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return !ec;
}

// Copies a file into a directory, replacing one of the same name.
inline bool copy_into(const std::string& file, const std::string& dir) {
  std::error_code ec;
  const std::filesystem::path from(file);
  std::filesystem::copy_file(from, std::filesystem::path(dir) / from.filename(),
                             std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

// Runs a built tool with its standard error into `err`; the exit code.
inline int tool(const std::string& name, const std::vector<std::string>& args,
                const std::string& err) {
  std::vector<std::string> argv{vstest::bin(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  return vstest::run(argv, vstest::Options().stderr_to(err)).exit.code;
}

// Compiles a catalogue source with msgc; the exit code.
inline int msgc(const std::string& source_text, const std::string& out,
                std::string* errors = nullptr) {
  write_file(out + ".txt", source_text);
  const int rc = tool("msgc", {out + ".txt", out}, out + ".err");
  if (errors != nullptr) *errors = read_file(out + ".err");
  return rc;
}

// Writes a scrambled line file with the scramble tool; the exit code.
inline int scramble(const std::vector<std::string>& lines, const std::string& out) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  write_file(out + ".txt", text);
  return tool("scramble", {out + ".txt", out}, out + ".err");
}

}  // namespace c1test
