// Runs trace_helper in a child process with a chosen environment and
// collects what it leaves behind.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "testenv.h"

extern char** environ;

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
  static int n = 0;
  const std::string out_path = "helper" + std::to_string(++n) + ".stdout";
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string s = *e;
    if (s.rfind("CS_TRACE=", 0) == 0 || s.rfind("VS_TRACE_INMEM=", 0) == 0 ||
        s.rfind("CS_VALIDATE=", 0) == 0)
      continue;
    envs.push_back(s);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);

  const std::string prog = vstest::bin("trace_helper");
  std::vector<std::string> argv_s{prog};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Child c;
  if (posix_spawn(&c.pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return c;
  }
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  while (waitpid(c.pid, &st, 0) < 0) {
  }
  if (WIFEXITED(st)) c.exit_code = WEXITSTATUS(st);
  c.out = read_file(out_path);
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
