// A speech session on a scripted "KQSERVER" (kqfake.h) and a telephony
// session on a scripted Telephony Server (fakets.h), through the real
// PHAPI and GSLIB; the telephony steps the speech calls make.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fakets.h"
#include "kqfake.h"
#include "kqslot.h"
#include "phapi.h"
#include "spapi.h"

namespace spcall {

using fakets::B;
using fakets::Bytes;
using fakets::el;
using fakets::ret;
using fakets::Step;

constexpr std::int16_t kVP = 6;
constexpr std::int16_t kEC = 14;
constexpr std::int16_t kSTI = 15;
constexpr std::int16_t kSTO = 16;

// A stream ticket of `length` bytes: its length, then a pattern.
inline Bytes ticket(std::uint32_t length) {
  B t;
  t.u32(length);
  for (std::uint32_t i = 4; i < length; ++i) t.u8(static_cast<std::uint8_t>(i * 7));
  return t;
}
inline Step ok(std::int16_t component, int function, std::vector<fakets::Element> e = {},
               std::int16_t funrc = 0) {
  return fakets::step(component, function, std::move(e), fakets::reply({ret(funrc)}));
}
inline Step out_init(std::uint32_t flags, const Bytes& t) {
  return fakets::step(kSTO, 1, {el(100, B().u32(flags).u32(8000).u32(8).u32(2))},
                      fakets::reply({ret(0), el(101, t)}));
}
inline Step out_start(std::int16_t funrc = 0) {
  return ok(kSTO, 2, {el(102, B().u32(2000))}, funrc);
}
inline Step out_end() { return ok(kSTO, 4); }
inline Step in_init(const Bytes& t) {
  return fakets::step(kSTI, 1, {el(100, B().u32(4).u32(8000).u32(8).u32(2).u32(3))},
                      fakets::reply({ret(0), el(101, t)}));
}
inline Step in_start(std::int16_t funrc = 0) {
  return ok(kSTI, 2, {el(102, B().u32(10000))}, funrc);
}
inline Step in_end() { return ok(kSTI, 4); }
// The play-in answer's bits: 0 played, 1 tone, 2 hang-up, 4 stopped by
// the stream, 8 stopped.
inline Step play_in(std::int32_t dtmf, std::uint8_t bits) {
  return fakets::step(kVP, 11, {el(240, B().i32(dtmf).i32(7000))},
                      fakets::reply({ret(0), el(241, B().u8(bits).u8(0xFF))}));
}
// The event wait's answer bits: 2 hang-up, 4 stream stop, 8 time-out.
inline Step wait_event(std::int32_t timeout, std::uint32_t bits) {
  return fakets::step(kVP, 10, {el(220, B().u32(VA_WAIT_STREAMSTOP).i32(timeout))},
                      fakets::reply({ret(0), el(221, B().u32(bits))}));
}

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

// A record as the client builds it from its layout.
template <std::size_t N, typename Fill>
Bytes record(const kq::Layout<N>& l, Fill&& fill) {
  Bytes b(l.size);
  kq::RecordWriter w(b.data(), l);
  fill(w);
  return b;
}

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
