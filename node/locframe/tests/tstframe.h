// The frame's fixture server (TSTFRAME): what a test reads of it and
// steers it by, through tstframe_probe().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Request codes of the fixture's catalogue.
enum : int16_t {
  kTfName = 10,     // 12-byte file name; replies its length
  kTfShort = 11,    // 12-byte short file name
  kTfMember = 12,   // 12-byte member name
  kTfItems = 13,    // i32 count (at most 4), then count 2-byte items and 1 byte
  kTfPick = 14,     // i32 index (at most 3), i32 even
  kTfTaken = 15,    // two i32 read zero-filled; replies their sum
  kTfReply = 16,    // i32 length, i32 value: replies `length` bytes, the value first
                    // (its reply form: 4 bytes, an index of 0 to 9); a negative
                    // value answers kTfOdd and no data
  kTfRange = 40,    // 40 to 49: a range row; replies the code
  kTfInRange = 45,  // an exact row inside the range
  kTfHold = 20,     // held until released
  kTfNet = 30,      // netmgr only
};
// The refusals of the fixture.
inline constexpr int32_t kTfMalformed = 41;
inline constexpr int32_t kTfTooMuch = 42;
inline constexpr int32_t kTfOdd = 43;
// The fixture's failure answer, to a reply that broke its form.
inline constexpr int32_t kTfFailed = 44;

struct TstFrameProbe {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> log;  // the handlers and steps run, in order
  int held = 0;                  // handlers of kTfHold inside
  bool release = false;          // lets them go
  int drain_ms = 0;              // term drains for so long
  int init_quantity = -1;
  std::string init_parm;

  void note(const std::string& what) {
    std::lock_guard<std::mutex> g(m);
    log.push_back(what);
    cv.notify_all();
  }
};

using TSTFRAME_PROBE_FN = TstFrameProbe* (*)();
using TSTFRAME_WAITING_FN = int (*)();
