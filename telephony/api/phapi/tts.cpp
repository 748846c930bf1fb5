// Text-to-speech (component 8): the play list spoken as text segments
// through the voice functions, and one text string said by the
// text-to-speech component itself. Each call attaches the component for its
// own duration when the application has not.
#include <algorithm>
#include <climits>
#include <cstring>

#include "phapi_int.h"

namespace phapi {
namespace {

constexpr uint16_t kSayText = 1;
constexpr uint16_t kSayTextCmd = 100;
constexpr uint16_t kSayTextStr = 101;
constexpr uint16_t kSayTextRep = 102;  // TTSD_SAYTEXTREP

void say(Call& call, int16_t dtmf_term, const char* text) {
  uint8_t cmd[12] = {};
  put16(cmd + 8, 0x8000);
  put16(cmd + 10, dtmf_term != 0 ? 0x10 : 0);
  static constexpr gskit::Field kSayE[] = {kFunction, element(1, kSayTextCmd, sizeof cmd),
                                           element(2, kSayTextStr)};
  static constexpr Request kSayReq = request("say text string", kCompTTS, kSayText, kSayE);
  const std::size_t n = std::min<std::size_t>(std::strlen(text), INT32_MAX);
  if (!call.send(kSayReq, {cmd, {text, static_cast<int32_t>(n)}}, {.req = "tts append text"}))
    return;
  static constexpr Outcome kAnswers[] = {{-100, 2}, failing(11, 40)};
  static constexpr Outcome kReasons[] = {{52, 1}, {53}, {54, 2}, {55, 26}};
  if (call.funrc() != 0) {
    if (!outcome(call, kAnswers, call.funrc())) call.unexpected("say text string");
    return;
  }
  const uint8_t* rep = call.need(kSayTextRep, 2, "find TTSD_SAYTEXTREP");
  if (rep == nullptr) return;
  if (const uint16_t reason = get16(rep); !outcome(call, kReasons, reason))
    call.unknown_value("say text str term bad=%d\n", reason);
}

}  // namespace
}  // namespace phapi

using namespace phapi;

extern "C" {

int16_t VAplayT(int16_t session, int16_t dtmf_term) {
  return play_borrowed(session, "VAplayT", kCompTTS, kSegText, dtmf_term);
}

int16_t VAplayS(int16_t session, int16_t dtmf_term, const char* text) {
  Call call(session, "VAplayS");
  trace_string(session, "VAplayS", dtmf_term, text);
  if (!call.begin()) return call.finish();
  bool attacher = false;
  if (text != nullptr && *text != '\0') {
    if (!borrow(call, kCompTTS, nullptr, false, attacher)) return call.finish();
    say(call, dtmf_term, text);
    call.close_reply();
  }
  if (dtmf_term == 0 && call.result() == 0) count_tones(call);
  if (attacher) give_back(call, kCompTTS);
  return call.finish();
}

}  // extern "C"
