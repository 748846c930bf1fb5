// Parameter-file fixtures: the Telephony Server configuration "VSTS.CFG"
// and its parameter files, scrambled into the test's directory by the
// scramble tool, and the operator messages and internal-error log lines
// that the calls produce.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "confread.h"
#include "parmlib.h"
#include "phsubr.h"
#include "scramblefile.h"
#include "testenv.h"
#include "treepaths.h"

namespace parmfix {

namespace fs = std::filesystem;

// Parameter files of the fixture (text beside the configuration).
inline const char* const kParamFiles[] = {"ACUE1.DEF",    "PARM0001.DTA", "PARM0002.DTA",
                                          "PARM0003.DTA", "PARM0004.DTA", "PARM0005.DTA"};

// Writes `text` as the scrambled file `name` through the scramble tool.
inline void scramble(const std::string& text, const std::string& name) {
  ASSERT_TRUE(vstest::scramble_file(text, name));
  fs::remove(name + ".txt");
}

// Puts the configuration, the scrambled parameter files and the message
// catalogue into the current directory.
inline void install() {
  const fs::path src = vstest::source_path(VS_FIXTURES);
  fs::copy_file(src / "VSTS.CFG", "VSTS.CFG", fs::copy_options::overwrite_existing);
  for (const char* f : kParamFiles)
    scramble(vstest::read_file((src / (std::string(f) + ".txt")).string()), f);
  fs::copy_file(vstest::bin("EMSG.MFL"), "EMSG.MFL", fs::copy_options::overwrite_existing);
}

// The statement of "VSTS.CFG" whose "TYPE=" value is `type`.
inline std::string statement(const char* type, const char* file = "VSTS.CFG") {
  CFG_WORKAREA* w = nullptr;
  EXPECT_EQ(CFG_Open(nullptr, &w), 0);
  CFG_STMT st{};
  EXPECT_EQ(CFG_GetStmt(nullptr, w, file, "TYPE=", type, CFG_MODE_FIRST, &st), 0) << type;
  std::string s = st.pszStmt != nullptr ? st.pszStmt : "";
  CFG_Close(nullptr, w);
  return s;
}

// Internal-error log lines: "E " or "W " and the text.
inline std::mutex g_lock;
inline std::vector<std::string> g_log;
inline void log_hook(PIB*, int level, const char* text) {
  std::lock_guard<std::mutex> l(g_lock);
  g_log.push_back((level != 0 ? "E " : "W ") + std::string(text));
}
inline std::vector<std::string> take_log() {
  std::lock_guard<std::mutex> l(g_lock);
  std::vector<std::string> out;
  out.swap(g_log);
  return out;
}

// Operator messages written while `f` runs, one line each.
template <typename F>
std::vector<std::string> messages(F f) {
  testing::internal::CaptureStdout();
  f();
  const std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  for (size_t at = 0, e; (e = out.find("\r\n", at)) != std::string::npos; at = e + 2)
    lines.push_back(out.substr(at, e - at));
  return lines;
}

}  // namespace parmfix
