// A speech session on a scripted "KQSERVER" (kqfake.h) and a telephony
// session on a scripted Telephony Server (fakets.h), through the real
// PHAPI and GSLIB (the telephony steps the speech calls make: kqsteps.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fakets.h"
#include "kqfake.h"
#include "kqslot.h"
#include "kqsteps.h"
#include "phapi.h"
#include "spapi.h"

namespace spcall {

using fakets::B;
using fakets::Bytes;
using fakets::el;
using fakets::ret;
using fakets::Step;

using namespace kqsteps;

// A telephony session with `steps` between its open and its close.
struct Tel {
  explicit Tel(std::vector<Step> steps) : ts(fakets::open_steps(3, 2, "5551234")) {
    ts.expect(std::move(steps));
    ts.expect(fakets::close_steps());
    std::int16_t line = 3;
    rc = VAopenE(&s, "CLIENT", ts.node().c_str(), &line, nullptr, 0, 20, 1, 64, nullptr, 0);
  }
  ~Tel() {
    if (s > 0) VAclose(s);
  }
  Tel(const Tel&) = delete;
  Tel& operator=(const Tel&) = delete;
  // Closes the session: the script's differences.
  std::string done() {
    if (s > 0) VAclose(s);
    s = -1;
    return ts.verify();
  }
  fakets::Server ts;
  std::int16_t s = -1;
  std::int16_t rc = -99;
};

class SpeechCalls : public ::testing::Test {
 protected:
  // A telephony session with `steps`, and a speech session on it.
  void open(std::vector<Step> steps, std::int32_t ec = 0) {
    tel_ = std::make_unique<Tel>(std::move(steps));
    ASSERT_EQ(tel_->rc, 0);
    ASSERT_EQ(open_speech(ec), 0);
  }
  std::int16_t open_speech(std::int32_t ec = 0, const char* engine = nullptr) {
    h_ = -1;
    return KQopen(&h_, engine, ec, "PROFILE", "APP", tel_ ? tel_->s : -1, "CLIENT",
                  kq_.node().c_str(), 0, 20, 1, 64, nullptr, 0);
  }
  // Closes both sessions: the telephony script's differences.
  std::string close() {
    if (h_ >= 0) KQclose(h_);
    h_ = -1;
    return tel_ ? tel_->done() : "";
  }
  std::size_t sent(std::int16_t code) const { return kq_.received(code).size(); }

  kqfake::Server kq_;
  std::unique_ptr<Tel> tel_;
  std::int16_t h_ = -1;
};

}  // namespace spcall
