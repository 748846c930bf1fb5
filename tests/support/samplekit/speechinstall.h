// The sample installation's speech server made live for a node test: the
// "KQSERVER" statement with `quantity` sessions and the support process
// `exe`, KQT_HOME's defaults and the scripted support process's script.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "testenv.h"

namespace samplenode {

inline std::function<void()> speech_install(int quantity, const std::string& exe,
                                            const std::string& script_text = "") {
  return [=] {
    std::string cfg = vstest::read_file("SSGSI.CFG");
    cfg = std::regex_replace(cfg, std::regex(R"(\*(TYPE=SERV_LOC SERVER_NAME=KQSERVER[^\n]*)\n\*)"),
                             "$1\n");
    cfg = std::regex_replace(cfg, std::regex("QUANTITY=3\n   DESCRIPTION=\"Speech"),
                             "QUANTITY=" + std::to_string(quantity) + "\n   DESCRIPTION=\"Speech");
    vstest::write_file("SSGSI.CFG", cfg);
    vstest::write_file("VSKQ.CFG", "TYPE=PROCESS EXE=" + exe + ";\n");
    ::mkdir("kqt", 0700);
    ::mkdir("kqt/cfg", 0700);
    vstest::write_file("kqt/cfg/kqtdefaults", "x\n");
    vstest::write_file("script", script_text);
  };
}

// The node's environment for the scripted support processes (time sped up
// twentyfold).
inline std::vector<std::string> speech_env() {
  return {"KQT_HOME=" + vstest::work_dir() + "/kqt", "KQSCRIPT_DIR=" + vstest::work_dir(),
          "VS_TEST_TIME_SCALE=20"};
}

}  // namespace samplenode
