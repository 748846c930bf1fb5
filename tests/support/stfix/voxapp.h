// A voice application on the sample installation for end-to-end calls:
// servers of the path configuration switched on, SESMON running session S1
// with an executor, system actions of VERBS among test actions, prompts
// imported into a voice segment file of node VSNODE, and a wait on real
// state with a deadline.
#pragma once

#include <fstream>
#include <functional>
#include <initializer_list>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "child.h"
#include "stfix.h"
#include "vsbase/deadline.h"

namespace voxapp {

// Uncomments the SERV_LOC lines of the servers in SSGSI.CFG.
inline void enable(std::initializer_list<const char*> servers) {
  std::string cfg = vstest::read_file("SSGSI.CFG");
  for (const char* server : servers)
    cfg = std::regex_replace(
        cfg,
        std::regex(std::string(R"(\*(TYPE=SERV_LOC SERVER_NAME=)") + server + R"([^\n]*)\n\*)"),
        "$1\n");
  vstest::write_file("SSGSI.CFG", cfg);
}

// SESMON starts session S1 from S1.SU with the executor program.
inline void sesmon(const std::string& executor) {
  vstest::write_file("SESMON.CFG", "TYPE=EXECUTOR_PROGRAM PATH=\"" + vstest::bin(executor) +
                                       "\";\nTYPE=EXECUTOR_START NAME=S1 STARTUP_FILE=S1.SU;\n");
}

// The system action table "SYSACT.TBe": n test actions, the VERBS actions
// given by key ("/08") and name in their places.
inline void actions(stfix::Store& store, int n,
                    const std::vector<std::pair<std::string, std::string>>& verbs) {
  auto acts = stfix::system_actions(n);
  for (const auto& [key, name] : verbs)
    acts[static_cast<std::size_t>(std::stoi(key.substr(1)) - 1)] =
        stfix::action(key, name, "VERBS", name);
  for (ACTREC& a : acts) a.optional = 4;
  store.actions("SYSACT.TBe", acts);
}

// The installation's prompts of the keys in the voice segment file of
// node VSNODE (the node table names its directory VOICEDB).
inline void import(const std::string& file, std::initializer_list<const char*> keys) {
  std::ofstream(DBIFC_NODE_FILE, std::ios::app) << "VSNODE VOICEDB\n";
  std::vector<std::string> args = {vstest::bin("voicedb"), "VSNODE", file};
  for (const char* key : keys) {
    args.push_back(key);
    args.push_back(vstest::bin(std::string("prompts/") + key + ".WAV"));
  }
  vstest::Child voicedb(args, vstest::Options().merge_stderr());
  EXPECT_EQ(voicedb.wait().code, 0) << voicedb.output();
}

inline bool eventually(const std::function<bool()>& done, int64_t ms = 120000) {
  const vsbase::Deadline end = vsbase::Deadline::after_ms(ms);
  while (!done()) {
    if (end.expired()) return false;
    cs_thread_sleep(10);
  }
  return true;
}

}  // namespace voxapp
