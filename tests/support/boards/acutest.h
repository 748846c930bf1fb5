// Test helpers of the trunk board: parameter blocks and a fixture that puts
// the board and the voice board back to their defaults around each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "acuapi.h"
#include "acusim.h"
#include "voxlib.h"
#include "voxsim.h"

namespace acutest {

// A parameter block of the size a call takes, with a guard zone behind it
// that no call may touch.
class Block {
 public:
  static constexpr std::size_t kGuard = 64;
  explicit Block(std::size_t size) : size_(size), b_(size + kGuard, 0xA5) {
    std::memset(b_.data(), 0, size);
  }
  unsigned char* p() { return b_.data(); }
  std::int32_t get(std::size_t off) const { return acu_get32(b_.data(), off); }
  Block& put(std::size_t off, std::int32_t v) {
    acu_put32(b_.data(), off, v);
    return *this;
  }
  Block& text(std::size_t off, const std::string& s) {
    std::memcpy(b_.data() + off, s.c_str(), s.size() + 1);
    return *this;
  }
  std::string str(std::size_t off, std::size_t n) const {
    const char* s = reinterpret_cast<const char*>(b_.data() + off);
    return std::string(s, strnlen(s, n));
  }
  unsigned char byte(std::size_t off) const { return b_[off]; }
  // The guard zone is as it was.
  bool guard_intact() const {
    for (std::size_t i = size_; i < b_.size(); ++i)
      if (b_[i] != 0xA5) return false;
    return true;
  }

 private:
  std::size_t size_;
  std::vector<unsigned char> b_;
};

inline int openin(int port, int ts) {
  Block b(ACU_OPENIN_SIZE);
  b.put(ACU_OPENIN_NET, port).put(ACU_OPENIN_TS, ts).put(ACU_OPENIN_CNF, ACU_CNF_EVENTS);
  const int r = call_openin(b.p());
  EXPECT_TRUE(b.guard_intact());
  return r == 0 ? b.get(ACU_OPENIN_HANDLE) : r;
}

// call_event: the state (or the failure), the time waited in *waited.
inline long event(int handle, int timeout_ms, int* waited = nullptr) {
  Block b(ACU_EVENT_SIZE);
  b.put(ACU_EVENT_HANDLE, handle).put(ACU_EVENT_TIMEOUT, timeout_ms);
  const int r = call_event(b.p());
  EXPECT_TRUE(b.guard_intact());
  if (waited != nullptr) *waited = b.get(ACU_EVENT_TIMEOUT);
  return r == 0 ? b.get(ACU_EVENT_STATE) : r;
}

// Polls call_event (each wait up to a minute of media time) until the call
// is in `state` or in one of the states that end a call.
inline long event_until(int handle, long state) {
  long s = -1;
  for (int i = 0; i < 20; ++i) {
    s = event(handle, 60000);
    if (s == state || s < 0 || s == ACUL_CS_IDLE || s == ACUL_CS_REMOTE_DISCONNECT) break;
  }
  return s;
}

inline int cause_call(int (*fn)(void*), int handle, int cause = 0, int* out = nullptr) {
  Block b(ACU_CAUSE_SIZE);
  b.put(ACU_CAUSE_HANDLE, handle).put(ACU_CAUSE_CAUSE, cause);
  const int r = fn(b.p());
  EXPECT_TRUE(b.guard_intact());
  if (out != nullptr) *out = b.get(ACU_CAUSE_CAUSE);
  return r;
}

inline int openout(int port, int ts, const std::string& dest, const std::string& orig = "4000",
                   int* result = nullptr, bool dpnss = false) {
  Block b(dpnss ? ACU_DPNS_OPENOUT_SIZE : ACU_OPENOUT_SIZE);
  b.put(ACU_OPENOUT_NET, port).put(ACU_OPENOUT_TS, ts).put(ACU_OPENOUT_CNF, ACU_CNF_EVENTS);
  b.put(ACU_OPENOUT_COMP, 1).text(ACU_OPENOUT_DEST, dest).text(ACU_OPENOUT_ORIG, orig);
  const int r = dpnss ? dpns_openout(b.p()) : call_openout(b.p());
  EXPECT_TRUE(b.guard_intact());
  if (result != nullptr) *result = r;
  return r == 0 ? b.get(ACU_OPENOUT_HANDLE) : r;
}

inline int sw(int drv, int ost, int ots, int mode, int ist, int its, int pattern = 0) {
  Block b(ACU_SWOUT_SIZE);
  b.put(ACU_SWOUT_OSTREAM, ost).put(ACU_SWOUT_OTS, ots).put(ACU_SWOUT_MODE, mode);
  b.put(ACU_SWOUT_ISTREAM, ist).put(ACU_SWOUT_ITS, its).put(ACU_SWOUT_PATTERN, pattern);
  return sw_set_output(drv, b.p());
}

inline ACUSIM_NUMBERS numbers(const std::string& calling, const std::string& called) {
  ACUSIM_NUMBERS n{};
  std::snprintf(n.calling, sizeof n.calling, "%s", calling.c_str());
  std::snprintf(n.called, sizeof n.called, "%s", called.c_str());
  return n;
}

class Board : public ::testing::Test {
 protected:
  explicit Board(double scale = 100.0) : scale_(scale) {}
  void SetUp() override {
    vsim_reset();
    acusim_reset();
    ASSERT_EQ(vsim_set_clock_scale(scale_), 0);
  }
  void TearDown() override {
    acusim_reset();
    vsim_reset();
  }
  double scale_;
};

}  // namespace acutest
