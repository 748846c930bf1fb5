// The message-system test scripts: the reader that turns a script's text
// into the control buffer, the actions' names and the vocabulary of "MSG_"
// words. Script text is outside input: the reader never reads beyond it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace msgscript {

constexpr int kMaxSteps = 500;
constexpr int kMaxLabels = 100;
constexpr int kParams = 5;
constexpr int kResults = 5;
// The longest script file read.
constexpr size_t kMaxText = 1 << 20;

// Actions.
enum Action : uint16_t {
  kPutMov = 11,
  kPutLoc = 12,
  kGetLoc = 31,
  kGetMov = 32,
  kGetMovFrom = 33,
  kGetMovSig = 34,
  kGetLocSig = 35,
  kGetLocDisp = 36,
  kGetMovFromL = 37,
  kPause = 51,
  kClearQ = 52,
  kClearSig = 53,
  kSetSig = 54,
  kExit = 55,
  kLoop = 56,
  kOnError = 57,
  kSetId = 58,
  kSetVar = 59,
  kTestVar = 60,
  kSync = 61,
  kDump = 62,
};

// On-error settings.
constexpr int32_t kEnd = 1;
constexpr int32_t kTrap = 2;
constexpr int32_t kIgnore = 3;
constexpr int32_t kEndDump = 17;
constexpr int32_t kIgnoreDump = 19;

struct Step {
  char party = 'A';  // A both, D driver, R responder
  uint16_t action = 0;
  std::array<int32_t, kParams> p{};
  int32_t rc = 0;
  std::array<int32_t, kResults> r{};
  std::array<bool, kParams> has_p{};
  bool has_rc = false;
  std::array<bool, kResults> has_r{};
};

struct Script {
  std::vector<Step> steps;
  std::array<int32_t, kMaxLabels + 1> labels;  // step of label 1..100, -1 undefined
  int32_t onerror = kIgnore;
  Script() { labels.fill(-1); }
};

// Reads the script `text` of file `name`: true with the control buffer, or
// false with the message that ends the test.
bool read(const char* text, size_t length, const char* name, Script* out, std::string* error);

// The action's name ("PUTMOV"), or null.
const char* action_name(uint16_t action);

// The value of a "MSG_" word (any case); false when it names nothing.
bool word_value(const std::string& word, int32_t* value);

}  // namespace msgscript
