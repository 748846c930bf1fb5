// The element walk over statement records whose lengths lie: it stops or
// drops the operand instead of reading past the record or the element.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vlmfix.h"
#include "vlmwalk.h"

namespace {
namespace vlmwalk_test {

// The elements walked, one "code:type:text|type:text" each.
std::vector<std::string> walked(const std::string& record) {
  std::vector<std::string> out;
  // A copy of exactly the record's size: ASan sees any read beyond it.
  const std::vector<unsigned char> bytes(record.begin(), record.end());
  vlm::walk(bytes.data(), bytes.size(), [&](const vlm::Element& e) {
    std::string s = std::to_string(e.code);
    for (const vlm::Operand* o : {&e.first, &e.second})
      s += o->present ? std::string(1, ':') + o->type + o->text : std::string(":-");
    out.push_back(s);
  });
  return out;
}

TEST(VlmWalk, LyingLengthsAreWalkedWithoutOverrun) {
  using vlmfix::condition;
  using vlmfix::voice;
  struct Case {
    const char* name;
    std::string record;
    std::vector<std::string> elements;
  };
  const std::string greet = voice("GREET");
  const std::vector<Case> cases = {
      {"a piece and a condition",
       condition(7, "a", "bc") + greet + std::string(2, '\0'),
       {"7:Ca:Cbc", "13:CGREET:-"}},
      {"a length of 0 ends the walk", std::string(1, '\0') + greet, {}},
      {"a length of 1 ends the walk", std::string("\x01\x0d", 2) + greet, {}},
      {"an element longer than the record",
       std::string("\x40\x0d\x08"
                   "Cabc",
                   7),
       {}},
      {"an operand longer than its element",
       std::string("\x06\x0d\x09"
                   "Cab",
                   6) +
           greet,
       {"13:-:-", "13:CGREET:-"}},
      {"an operand length below 3",
       std::string("\x05\x0d\x02"
                   "C\0",
                   5),
       {"13:-:-"}},
      {"a text without its NUL is cut at the operand",
       std::string("\x07\x0d\x05"
                   "CABCD",
                   7) +
           greet,
       {"13:CABC:-", "13:CGREET:-"}},
      {"a second operand past the element",
       std::string("\x08\x01\x04"
                   "Ca\0\x09V",
                   8),
       {"1:Ca:-"}},
      {"a record cut in its last element", greet.substr(0, greet.size() - 1), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(walked(c.record), c.elements) << c.name;
}

}  // namespace vlmwalk_test
}  // namespace
