// The scripted Telephony Server's answers to the requests the actions make,
// and what the server saw, told shortly: "4/5 GREETING INTRO" is a play
// (component 4, function 5) of two segments, "8/1 'hello'" a text string
// said. The answers follow the order of the requests; which requests came
// is checked on what the server saw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fakets.h"

namespace tsreq {

using fakets::B;
using fakets::el;
using fakets::ret;
using fakets::Step;

constexpr int16_t kIV = 4;
constexpr int16_t kNIF = 5;
constexpr int16_t kVP = 6;
constexpr int16_t kVR = 7;
constexpr int16_t kTTS = 8;

inline Step answer(int16_t component, int function, std::vector<fakets::Element> reply) {
  return fakets::step(component, function, {}, fakets::reply(std::move(reply)));
}

// The existence check: present, or missing for reason 1 (the segment), 2
// (the file), 3 (the server).
inline Step check(int reason = 0) {
  if (reason == 0) return answer(kIV, 9, {ret(0), el(241, B().i16(0))});
  return answer(
      kIV, 9,
      {ret(0), el(241, B().i16(1)),
       el(163, B().text(std::string(44, ' ')).u16(0).u16(static_cast<uint16_t>(reason)))});
}
// A play ended for `reason` (2 done, 3 tone, 4 hang-up, 13, 14 a spoken
// reply `word`, 19), or refused with `funrc` (34: busy, detail 14).
inline Step play(uint16_t reason = 2, char word = 0) {
  std::vector<fakets::Element> r{ret(0), el(162, B().u16(reason).u32(0).i32(0))};
  if (reason == 14) r.push_back(el(164, B().u8(0).u8(0).u8(static_cast<uint8_t>(word))));
  return answer(kIV, 5, r);
}
inline Step play_refused(int16_t funrc) { return answer(kIV, 5, {ret(funrc)}); }
// The tone count after a play that tones do not end.
inline Step count(uint16_t n) { return answer(kVP, 8, {ret(0), el(181, B().u16(n))}); }
inline Step attach(int16_t component) { return fakets::attach(component, 1); }
inline Step detach(int16_t component) { return fakets::detach(component); }
// A text string said: 53 done, 52 a tone, 54 hang-up; or refused.
inline Step say(uint16_t reason = 53) {
  return answer(kTTS, 1, {ret(0), el(102, B().u16(reason))});
}
inline Step say_refused(int16_t funrc) { return answer(kTTS, 1, {ret(funrc)}); }
// Tones: reason 1 the most, 2 a stop character, 0 time-out, 0x10 hang-up;
// each tone typed 2 (a keypad tone).
inline Step tones(uint16_t reason, const std::string& digits) {
  return answer(
      kVP, 7,
      {ret(0), el(161, B().u16(reason).u16(static_cast<uint16_t>(digits.size())).text(digits)),
       el(162, B().text(std::string(digits.size(), '\x02')))});
}
inline Step tones_refused(int16_t funrc) { return answer(kVP, 7, {ret(funrc)}); }
// A make-call outcome code (1 connected, 4 busy, ...).
inline Step call(uint16_t code) { return answer(kNIF, 4, {ret(0), el(141, B().u16(code))}); }
// A line state set (hang-up, hook).
inline Step state(int16_t funrc = 0) { return answer(kNIF, 8, {ret(funrc)}); }
// A recording ended for `reason` (1 done, 3 tone, 4 hang-up, 5 time-out,
// 15 the database is full) after `tenths` of seconds.
inline Step record(uint16_t reason, uint32_t tenths = 0) {
  return answer(kIV, 6, {ret(0), el(182, B().u16(reason).u32(tenths).u32(tenths * 800))});
}
inline Step deleted() { return answer(kIV, 7, {ret(0)}); }
inline Step put_tones() { return answer(kVP, 6, {ret(0)}); }
inline Step clear_tones() { return answer(kVP, 5, {ret(0)}); }

// What the server saw after the open, one request a word group.
inline std::string told(const std::vector<fakets::Seen>& seen, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < seen.size(); ++i) {
    const fakets::Seen& s = seen[i];
    if (!out.empty()) out += " | ";
    out += std::to_string(s.component) + "/" + std::to_string(s.function);
    for (const fakets::Element& e : s.elements) {
      if (e.type == 122 && e.data.size() >= 48) {
        std::string key(e.data.begin() + 28, e.data.begin() + 44);
        key.erase(key.find_last_not_of(' ') + 1);
        out += " " + key;
        if (s.function == 6) out += "@" + std::to_string(e.data[46] | e.data[47] << 8);
      } else if (s.component == kVP && e.type == 160 && e.data.size() >= 16) {
        const auto u16 = [&](std::size_t at) { return e.data[at] | e.data[at + 1] << 8; };
        const long tenths = u16(10) | static_cast<long>(u16(12)) << 16;
        out += " max=" + std::to_string(u16(0)) + " tenths=" + std::to_string(tenths) + " stop='" +
               std::string(e.data.begin() + 16, e.data.end()) + "'";
      } else if (e.type == 101 || e.type == 140) {
        std::string text;
        for (const uint8_t c : e.data)
          if (c >= 0x20 && c < 0x7f) text += static_cast<char>(c);
        out += " '" + text + "'";
      }
    }
  }
  return out;
}

}  // namespace tsreq
