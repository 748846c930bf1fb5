// A REXX executor session as the session monitor prepares it: the global
// configuration, the action tables of the test action module, a startup
// file and the session block; the program written as a ".trx" file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "child.h"
#include "rxtokwrite.h"
#include "stfix.h"
#include "vsbase/deadline.h"

namespace rxfix {

// Waits until `done` holds, looking again every few milliseconds.
inline bool eventually(const std::function<bool()>& done, int64_t ms = 60000) {
  const vsbase::Deadline end = vsbase::Deadline::after_ms(ms);
  while (!done()) {
    if (end.expired()) return false;
    cs_thread_sleep(5);
  }
  return true;
}

using Lines = std::vector<std::pair<std::string, std::string>>;

inline ACTREC act(const char* key, const char* name, const char* entry, int16_t required = 0,
                  int16_t optional = 4) {
  ACTREC r = stfix::action(key, name, "TESTACT", entry);
  r.required = required;
  r.optional = optional;
  return r;
}

// The actions every program can call, by the variables of their names.
inline std::vector<ACTREC> actions() {
  return {act("/01", "Action1", "Test_Script"),
          act("/02", "ScriptV", "Test_ScriptV"),
          act("/03", "Link_to_Appl", "Test_Script"),
          act("/04", "Play_Module", "Test_Saved"),
          act("/05", "Save", "Test_Save", 1, 1),
          act("/06", "Two", "Test_Script", 2, 2),
          act("/07", "Noop", "Test_Noop")};
}

class Session {
 public:
  explicit Session(const std::string& program, const Lines& extra = {}, const char* name = "LINE1",
                   const std::string& initial = "abc")
      : monitor_(name, std::string(name) + ".SU") {
    if (!std::filesystem::exists("SYSDATA.SYS"))
      std::filesystem::copy_file(vstest::bin("SYSDATA.SYS"), "SYSDATA.SYS");
    vstest::write_file("VSGBL.CFG", "zoz_name \"RXT\"\nscreen_lang \"E\"\n");
    store_.actions("SYSACT.TBE", actions());
    Lines lines = {{"initial_appl", initial}, {"state_server", stfix::kNode}, {"voice_line", "-1"}};
    for (const auto& l : extra) lines.push_back(l);
    stfix::startup(std::string(name) + ".SU", lines);
    std::filesystem::remove("abc.tbt");
    if (!program.empty()) vstest::write_file("abc.trx", program);
    std::filesystem::remove("TESTACT.LOG");
    sessblk_put16(monitor_.block(), SESSBLK_TRACE, 1);
  }
  vstest::Child start(std::vector<std::string> env = {}) {
    env.push_back("VS_MSG_PREFIX=Y");
    env.push_back("RXRUN_OPEN_PAUSE_MS=1");
    return vstest::Child({vstest::bin("rx-run"), "SESSION_MONITOR", monitor_.name()},
                         vstest::Options().env(env));
  }
  stfix::Monitor& monitor() { return monitor_; }
  stfix::Store& store() { return store_; }
  static std::string calls() { return vstest::read_file("TESTACT.LOG"); }

 private:
  stfix::Store store_;
  stfix::Monitor monitor_;
};

// The SAY lines of the ring (the texts of message 3056).
inline std::vector<std::string> said(const std::string& ring) {
  std::vector<std::string> out;
  const std::string tag = "VSN3056";
  for (std::size_t at = ring.find(tag); at != std::string::npos; at = ring.find(tag, at + 1)) {
    const std::size_t start = ring.find(' ', at) + 1;
    out.push_back(ring.substr(start, ring.find('\n', at) - start));
  }
  return out;
}

}  // namespace rxfix
