// The telephony steps that the speech client API's calls make on a
// scripted Telephony Server (fakets.h), and the scripted speech server's
// records (kqfake.h): for the tests of the speech client API and of its
// users.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fakets.h"
#include "kqfake.h"
#include "kqslot.h"
#include "phapi.h"

namespace kqsteps {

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

// A record as the client builds it from its layout.
template <std::size_t N, typename Fill>
Bytes record(const kq::Layout<N>& l, Fill&& fill) {
  Bytes b(l.size);
  kq::RecordWriter w(b.data(), l);
  fill(w);
  return b;
}

// A Get Results reply: result, need-confirm, hypotheses, matches and
// their texts, the recording's name.
struct Phrase {
  std::string words, annotation, vocabulary;
  std::int32_t score;
};
inline kqfake::Answer results(std::int32_t result, std::int32_t confirm,
                              const std::vector<Phrase>& phrases, const std::string& recording) {
  const auto& l = kq::kResultsAnswer;
  kqfake::Answer a;
  a.data = record(l, [&](kq::RecordWriter& w) {
    w.i32(l["result"], result);
    w.i32(l["need_confirm"], confirm);
    w.i32(l["hypotheses"], static_cast<std::int32_t>(phrases.size()));
    w.i32(l["matches"], static_cast<std::int32_t>(phrases.size()));
    for (std::uint32_t i = 0; i < phrases.size() && i < 3; ++i) {
      const Phrase& p = phrases[i];
      for (const auto& [name, text] : {std::pair{"words", &p.words},
                                       {"annotation", &p.annotation},
                                       {"vocabulary", &p.vocabulary}}) {
        w.i32(l[name], static_cast<std::int32_t>(text->size()), i);
        const kq::Field& f = l[name];
        kq::Field body = f;
        body.offset += 4;
        w.bytes(body, text->data(), static_cast<std::uint32_t>(text->size()), i);
      }
      w.i32(l["score"], p.score, i);
      w.i32(l["start"], 10 * static_cast<std::int32_t>(i), i);
      w.i32(l["end"], 10 * static_cast<std::int32_t>(i) + 5, i);
    }
    w.text(l["recording"], std::string_view(recording));
  });
  return a;
}

}  // namespace kqsteps
