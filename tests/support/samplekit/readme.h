// The commands of a README section as a user types them: the lines of the
// section's indented blocks that start with a program of the run build
// ("build-run/bin/<program>"), joined over their "\" continuations and
// split into words as the shell does for plain words and double quotes.
// The program becomes its path in this build's output directory.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "testenv.h"
#include "treepaths.h"

namespace samplenode {

inline std::vector<std::string> shell_words(const std::string& line) {
  std::vector<std::string> words;
  std::string w;
  bool in_word = false, quoted = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) words.push_back(w);
      w.clear();
      in_word = false;
    } else {
      w += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(w);
  return words;
}

// The commands of `program` in the README section whose heading is
// `heading` (e.g. "## The demonstration application").
inline std::vector<std::vector<std::string>> readme_commands(const std::string& heading,
                                                             const std::string& program) {
  std::istringstream in(vstest::read_file(vstest::source_path("README.md")));
  const std::string prefix = "build-run/bin/" + program + " ";
  std::vector<std::vector<std::string>> out;
  std::string line, command;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) inside = line == heading;
    if (!inside) continue;
    const std::string text = line.rfind("    ", 0) == 0 ? line.substr(4) : "";
    // The program alone, or with arguments.
    const bool starts = text.rfind(prefix, 0) == 0 || text + " " == prefix;
    if (command.empty() && !starts) continue;
    const bool more = !text.empty() && text.back() == '\\';
    command += more ? text.substr(0, text.size() - 1) : text;
    if (more) continue;
    std::vector<std::string> words = shell_words(command);
    words[0] = vstest::bin(program);
    out.push_back(words);
    command.clear();
  }
  return out;
}

}  // namespace samplenode
