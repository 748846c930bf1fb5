// What the tests of the spoken dialogs share: a line on the scripted
// server with a scripted caller, the engine's clock held still, and a
// prompt callback that records what the engine asks for.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fakevr.h"
#include "online.h"
#include "vrdialog.h"

namespace vrtest {

// The engine's clock: milliseconds the test sets.
inline int64_t& clock_ms() {
  static int64_t ms = 1000000;
  return ms;
}
inline int64_t test_clock() { return clock_ms(); }

// The prompts asked for ("0/2", "2/5", "2/4:7") and the results to give
// (0 once the list runs out).
struct Prompts {
  std::vector<std::string> asked;
  std::vector<int16_t> results;
};
inline Prompts& prompts() {
  static Prompts p;
  return p;
}
inline int16_t recording_callback(uint32_t, int32_t kind, const char* label, int32_t index) {
  Prompts& p = prompts();
  std::string s = std::to_string(kind) + "/" + std::to_string(index);
  if (label != nullptr) s += std::string(":") + label;
  p.asked.push_back(s);
  if (p.results.empty()) return 0;
  const int16_t r = p.results.front();
  p.results.erase(p.results.begin());
  return r;
}
inline std::string asked() {
  std::string out;
  for (const std::string& s : prompts().asked) out += (out.empty() ? "" : " ") + s;
  prompts().asked.clear();
  return out;
}

class Line : public online::OnLine {
 protected:
  void SetUp() override {
    online::OnLine::SetUp();
    vr_set_clock(test_clock);
    prompts() = {};
  }
  void TearDown() override {
    vr_set_clock(nullptr);
    caller_.reset();
    online::OnLine::TearDown();
  }
  fakevr::Caller& caller(std::vector<fakevr::Say> says, fakevr::Info info = {},
                         fakevr::Attach attach = fakevr::Attach::kAttached) {
    caller_.emplace(*ts_, std::move(says), info, attach);
    return *caller_;
  }
  std::optional<fakevr::Caller> caller_;
};

}  // namespace vrtest
