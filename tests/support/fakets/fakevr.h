// The recogniser of the scripted Telephony Server (component 7): the
// request and reply elements of word, raw and continuous recognition, and
// a scripted caller that answers a spoken dialog from a table of what the
// caller says, playing every prompt and keeping a transcript.
//
//   fakevr::Caller caller(ts, {fakevr::word("1"), fakevr::silence()});
//   ... run the dialog ...
//   EXPECT_EQ(caller.transcript(), "vr_desc_pair | [3s] 1 | ...");
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakets.h"

namespace fakevr {

using fakets::B;
using fakets::el;
using fakets::Element;

constexpr std::int16_t kVR = 7;

// VRD_RECOCMD: the terminator text, or (raw, scores) length 0 and one byte.
// A tone before listening is sent as 3.
inline Element reco_cmd(std::int16_t max_words, std::int16_t mode, std::int16_t vocab,
                        std::uint16_t tone, std::int16_t max_time, const char* term) {
  B b;
  b.i16(max_words).i16(mode).i16(vocab).u16(tone).u16(92).u32(0);
  b.u16(max_time == 0 ? 92 : 91).u32(static_cast<std::uint32_t>(max_time * 10));
  if (term != nullptr)
    b.u16(static_cast<std::uint16_t>(std::strlen(term))).text(term);
  else
    b.u16(0).u8(0);
  return el(100, b);
}
// VRD_RECOREP of mode 1: one 26-byte entry per word, its character at 2.
inline Element words_rep(std::uint16_t reason, const std::string& words) {
  B b;
  b.u16(reason).u16(static_cast<std::uint16_t>(words.size()));
  for (char c : words) b.u16(0).u8(static_cast<std::uint8_t>(c)).zeros(23);
  return el(101, b);
}
// VRD_GETINFOREP: the engine's information words 0, 1 and 2 (a raw reply
// gives them as 2, 1, 0: threshold, separation, vocabularies).
inline Element info_rep(std::int16_t w0, std::int16_t w2, std::int16_t w4) {
  return el(121, B().i16(w0).i16(w2).i16(w4));
}
// VRD_RECOREP of a raw recognition: reason, status and candidates.
inline Element raw_rep(std::uint16_t reason, std::uint16_t status,
                       const std::vector<std::pair<char, std::int16_t>>& cands) {
  B b;
  b.u16(reason).u16(0).u16(status).u16(0).u16(static_cast<std::uint16_t>(cands.size()));
  for (const auto& [c, score] : cands) b.u8(static_cast<std::uint8_t>(c)).u8(0).i16(score);
  return el(101, b);
}
// VRD_CONTCMD and its replies.
inline Element cont_cmd(std::int16_t min, std::int16_t max, std::int16_t vocab, std::uint16_t tone,
                        std::int16_t time, std::int16_t options) {
  return el(141, B().i16(min)
                     .i16(max)
                     .i16(vocab)
                     .u16(tone)
                     .u16(time == 0 ? 92 : 91)
                     .i32(time)
                     .u16(93)
                     .u32(0)
                     .u16(93)
                     .u32(0)
                     .i16(options));
}
inline Element cont_rep(std::uint16_t reason, std::uint16_t count) {
  return el(142, B().u16(reason).u16(count));
}
inline Element str(std::int16_t value, const std::string& text) {
  return el(143, B().i16(value).u16(static_cast<std::uint16_t>(text.size())).text(text));
}

// ---- The scripted caller ----------------------------------------------------------

// What the caller does at one raw recognition.
struct Say {
  std::vector<std::pair<char, std::int16_t>> cands;  // best first
  std::uint16_t reason = 1;                          // 1 recognised, 3 silence, 5 hang-up
  std::uint16_t status = 0;  // a rejection: 3 spoke too early, 5 too quiet, 7 no match
  std::int16_t threshold = 50;
  std::int16_t separation = 20;
  std::string shown;                     // in the transcript
  std::optional<fakets::Answer> answer;  // answered as it is instead
};
// An answer as it is (a malformed reply, a refusal).
inline Say answered(fakets::Answer a, const char* shown) {
  Say s;
  s.answer = std::move(a);
  s.shown = shown;
  return s;
}
// A word said clearly: the best label well ahead of the others (labels
// not given are '~').
inline Say word(const std::string& labels) {
  Say s;
  const std::int16_t scores[] = {10, 40, 70};
  for (std::size_t i = 0; i < 3; ++i)
    s.cands.push_back({i < labels.size() ? labels[i] : '~', scores[i]});
  s.shown = labels.substr(0, 1);
  return s;
}
// A word the recogniser is unsure of: the second candidate close behind.
inline Say unsure(const std::string& labels) {
  Say s = word(labels);
  if (s.cands.size() > 1) s.cands[1].second = 15;
  s.shown = labels.substr(0, 1) + "?";
  return s;
}
inline Say rejected(std::uint16_t status, const char* shown) {
  Say s;
  s.status = status;
  s.shown = shown;
  return s;
}
inline Say nomatch() { return rejected(7, "(no match)"); }
inline Say early() { return rejected(3, "(early)"); }
inline Say quiet() { return rejected(5, "(quiet)"); }
inline Say silence() {
  Say s;
  s.reason = 3;
  s.shown = "(silence)";
  return s;
}
inline Say hang_up() {
  Say s;
  s.reason = 5;
  s.shown = "(hang-up)";
  return s;
}

// The recogniser's information: threshold, separation, vocabularies.
struct Info {
  std::int16_t threshold = 50;
  std::int16_t separation = 20;
  std::int16_t vocabularies = 4;
};

// How the server answers an attach of the recogniser.
enum class Attach { kAttached, kAlready, kNoneFree };

// Answers the recogniser, the plays, the segment checks and the tone
// count and clearing of a dialog; everything else goes to the server's
// script.
class Caller {
 public:
  Caller(fakets::Server& ts, std::vector<Say> says, Info info = {},
         Attach attach = Attach::kAttached)
      : state_(std::make_shared<State>()) {
    state_->says.assign(says.begin(), says.end());
    state_->info = info;
    state_->attach = attach;
    ts.respond([s = state_](const fakets::Seen& seen) { return s->answer(seen); });
  }
  // Plays ("vr_hello", "is_it 7": the keys of one play) and recognitions
  // ("[3s beep] 1": seconds, the tone, what the caller said), in order.
  std::string transcript() const {
    std::lock_guard<std::mutex> lock(state_->m);
    std::string out;
    for (const std::string& t : state_->transcript) out += (out.empty() ? "" : " | ") + t;
    return out;
  }
  // Plays only, each play one entry.
  std::vector<std::string> plays() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->plays;
  }
  std::size_t unsaid() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->says.size();
  }
  // Attaches that found the recogniser free, and detaches.
  int attaches() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->attaches;
  }
  int detaches() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->detaches;
  }
  // Requests to the recogniser beyond the table (answered as a hang-up).
  int beyond() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->beyond;
  }

 private:
  struct State {
    std::mutex m;
    std::deque<Say> says;
    Info info;
    Attach attach = Attach::kAttached;
    std::vector<std::string> transcript;
    std::vector<std::string> plays;
    bool attached = false;
    int attaches = 0;
    int detaches = 0;
    int beyond = 0;

    static fakets::Answer ok(std::vector<Element> more, std::int16_t funrc = 0,
                             std::uint16_t function = 0) {
      std::vector<Element> all{fakets::ret(funrc, 0, function)};
      all.insert(all.end(), more.begin(), more.end());
      return fakets::reply(std::move(all));
    }
    static std::uint16_t u16(const fakets::Bytes& d, std::size_t at) {
      return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8);
    }
    static std::string keys(const fakets::Seen& s) {
      std::string out;
      for (const Element& e : s.elements) {
        if (e.type != 122 || e.data.size() < 44) continue;
        std::string key(e.data.begin() + 28, e.data.begin() + 44);
        key.erase(key.find_last_not_of(' ') + 1);
        out += (out.empty() ? "" : " ") + key;
      }
      return out;
    }
    std::optional<fakets::Answer> control(const fakets::Seen& s) {
      if (s.elements.empty() || s.elements[0].data.size() < 2) return std::nullopt;
      if (static_cast<std::int16_t>(u16(s.elements[0].data, 0)) != kVR) return std::nullopt;
      if (s.function == 2) {
        ++detaches;
        attached = false;
        return ok({}, 0, 2);
      }
      if (attach == Attach::kNoneFree) return ok({}, 11, 1);
      // Attached already (by the caller's own attach or the server's
      // setting): the client's recognitions borrow it.
      const bool already = attached || attach == Attach::kAlready;
      if (!already) ++attaches;
      attached = true;
      return ok({el(102, B().i16(0).i16(-1).u32(0).u16(already ? 1 : 0))}, 0, 1);
    }
    fakets::Answer recognise(const fakets::Seen& s) {
      std::string heard = "[";
      if (!s.elements.empty() && s.elements[0].data.size() >= 20) {
        const fakets::Bytes& d = s.elements[0].data;
        const std::uint32_t tenths = u16(d, 16) | static_cast<std::uint32_t>(u16(d, 18)) << 16;
        heard += std::to_string(tenths / 10) + "s";
        if (u16(d, 6) != 0) heard += " beep";
      }
      heard += "] ";
      if (says.empty()) {
        ++beyond;
        transcript.push_back(heard + "(nothing left)");
        return ok({raw_rep(5, 0, {})});
      }
      const Say say = says.front();
      says.pop_front();
      transcript.push_back(heard + say.shown);
      if (say.answer) return *say.answer;
      return ok({raw_rep(say.reason, say.status, say.cands),
                 info_rep(info.vocabularies, say.separation, say.threshold)});
    }
    std::optional<fakets::Answer> answer(const fakets::Seen& s) {
      std::lock_guard<std::mutex> lock(m);
      if (s.component == 1 && (s.function == 1 || s.function == 2)) return control(s);
      if (s.component == kVR && s.function == 2)
        return ok({info_rep(info.vocabularies, info.separation, info.threshold)});
      if (s.component == kVR && s.function == 1) return recognise(s);
      if (s.component == 4 && s.function == 9) return ok({el(241, B().i16(0))});
      if (s.component == 4 && s.function == 5) {
        const std::string k = keys(s);
        transcript.push_back(k);
        plays.push_back(k);
        return ok({el(162, B().u16(2).u32(0).i32(0))});
      }
      if (s.component == 6 && s.function == 5) return ok({});
      // The tone count after a play that tones do not end: none.
      if (s.component == 6 && s.function == 8) return ok({el(181, B().u16(0))});
      return std::nullopt;
    }
  };
  std::shared_ptr<State> state_;
};

}  // namespace fakevr
