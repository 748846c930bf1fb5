// Runs trace_helper in a child process with a chosen environment and
// collects what it leaves behind.
#pragma once

#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "testenv.h"

namespace tracetest {

struct Child {
  int exit_code = -1;  // -1 when it did not end normally
  pid_t pid = 0;
  std::string out;  // standard output

  // "value" of a "key=value" line of the output, or "" when missing.
  std::string get(const std::string& key) const {
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
  }
};

using vstest::read_file;

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// env: "NAME=value" entries set for the child; the trace variables of the
// test process itself never reach it.
inline Child run_helper(std::initializer_list<std::string> args,
                        std::initializer_list<std::string> env = {}) {
  std::vector<std::string> argv{vstest::bin("trace_helper")};
  argv.insert(argv.end(), args.begin(), args.end());
  vstest::Child helper(argv, vstest::Options()
                                 .env({"CS_TRACE", "VS_TRACE_INMEM", "CS_VALIDATE"})
                                 .env(std::vector<std::string>(env)));
  Child c;
  if (!helper.started()) return c;
  c.pid = helper.pid();
  helper.close_stdin();
  c.out = helper.output();
  const vstest::Exit e = helper.wait();
  c.exit_code = e.exited() ? e.code : -1;
  return c;
}

// Takes the time stamp "yy/mm/dd hh:mm:ss " off the front of a line; false
// when the line does not start with one.
inline bool strip_stamp(std::string& line) {
  const std::string form = "99/99/99 99:99:99 ";
  if (line.size() < form.size()) return false;
  for (size_t i = 0; i < form.size(); ++i) {
    const char c = line[i];
    if (form[i] == '9' ? (c < '0' || c > '9') : c != form[i]) return false;
  }
  const int mon = std::stoi(line.substr(3, 2)), day = std::stoi(line.substr(6, 2));
  const int h = std::stoi(line.substr(9, 2)), m = std::stoi(line.substr(12, 2));
  const int sec = std::stoi(line.substr(15, 2));
  if (mon < 1 || mon > 12 || day < 1 || day > 31 || h > 23 || m > 59 || sec > 60) return false;
  line.erase(0, form.size());
  return true;
}

inline std::string cs_file(const Child& c) { return "CS" + std::to_string(c.pid) + ".OUT"; }

}  // namespace tracetest
