// Text-to-speech connections and speaking into the call: the voice comes
// through an inbound audio stream of the telephony session.
#include <string_view>

#include "kqslot.h"
#include "kqtrace.h"
#include "phapi.h"
#include "replies.h"
#include "session.h"
#include "spapi.h"

namespace spapi {
namespace {

// What is spoken: a text (132) or a text file (134).
struct Speech {
  std::int16_t code;
  const char* what;  // the text or the file name
  const char* attributes;
};

std::int16_t play_result(std::int16_t r) {
  switch (r) {
    case 0:
      return 0;
    case 1:
      return KQ_RC_PLAY_TONE;
    case 2:
      return KQ_RC_PLAY_HANGUP;
    case 26:
      return KQ_RC_PLAY_STOPPED;
    default:
      return 199;
  }
}

constexpr auto& kTextL = kq::kSynthTextReq;
constexpr gskit::Field kSynthTextF[] = {
    i32_field(0, kTextL, "connection"), bytes_field(1, kTextL, "stream"),
    i32_field(2, kTextL, "length"), text_field(3, kTextL, "text"),
    text_field(4, kTextL, "attributes")};
constexpr gskit::Row kSynthText = request_row("", kTextL, kSynthTextF);
constexpr auto& kFileL = kq::kSynthFileReq;
constexpr gskit::Field kSynthFileF[] = {
    i32_field(0, kFileL, "connection"), bytes_field(1, kFileL, "stream"),
    text_field(2, kFileL, "file"), text_field(3, kFileL, "attributes")};
constexpr gskit::Row kSynthFile = request_row("", kFileL, kSynthFileF);
constexpr gskit::Field kEndSynthF[] = {i32_field(0, kq::kEndSynthReq, "connection")};
constexpr gskit::Row kEndSynth = request_row("", kq::kEndSynthReq, kEndSynthF);

Outcome send_synthesis(const Session& s, std::int32_t connection, const Speech& sp,
                       const void* ticket, std::uint32_t ticket_length) {
  const gskit::Arg stream{ticket, static_cast<std::int32_t>(ticket_length)};
  const char* attributes = text_or_empty(sp.attributes).data();
  if (sp.code == kq::kSynthText)
    return request(
        s, kSynthText,
        {connection, stream, static_cast<std::int32_t>(text_length(sp.what)), sp.what, attributes},
        4, 4);
  return request(s, kSynthFile, {connection, stream, sp.what, attributes}, 4, 4);
}

// Synthesis and play once the stream is set up (steps 3 to 8); the
// stream is ended, and an accepted synthesis ended, whatever happens.
std::int16_t synthesise_and_play(const Session& s, std::int32_t connection, const Speech& sp,
                                 std::int32_t dtmf_term, const void* ticket) {
  const std::int16_t tel = s.client->tel_session;
  const std::uint32_t ticket_length = kq::get_u32(ticket, 0);
  std::int16_t rc = 199;
  bool started = false;
  bool closed = false;
  if (ticket_length > 80) {
    trace_value(s.handle, "  stream information too long", static_cast<int>(ticket_length));
  } else {
    const Outcome o = send_synthesis(s, connection, sp, ticket, ticket_length);
    rc = o.api;
    closed = o.closed;
    started = o.answered && o.result == 0;
  }
  if (started) {
    if (VAinStart(tel, 10000) != 0) {
      trace_value(s.handle, "  VAinStart failed", va_srverrF());
      rc = 199;
    } else {
      const std::int16_t played = VAplayIn(tel, dtmf_term, 7000);
      trace_value(s.handle, "  VAplayIn", played);
      rc = play_result(played);
    }
  }
  if (VAinEnd(tel) != 0) {
    trace_value(s.handle, "  VAinEnd failed", va_srverrF());
    rc = 199;
  }
  if (!started || closed) return rc;
  const Outcome end = request(s, kEndSynth, {connection}, 4, 4);
  if (!end.answered) return end.api;
  return rc == 0 ? end.api : rc;
}

std::int16_t speak(std::int16_t h, const char* function, std::int32_t connection, const Speech& sp,
                   std::int32_t dtmf_term) {
  Session s;
  if (!begin_call(h, function, &s)) return 7;
  const bool text = sp.code == kq::kSynthText;
  const std::size_t max = text ? 7000 : 150;
  if (!accepted(h, {{sp.what == nullptr, text ? "  text NULL invalid" : "  file NULL invalid"},
                    {sp.what != nullptr && !length_within(sp.what, 1, max),
                     text ? "  invalid text len" : "  invalid filename len"},
                    {text_length(sp.attributes) > 500, "  attribute length invalid"}}))
    return finish(h, function, 6);
  void* ticket = nullptr;
  if (VAinInit(s.client->tel_session, 4, &ticket, 8000, 8, 2, 3) != 0) {
    trace_value(h, "  VAinInit failed", va_srverrF());
    return finish(h, function, 199);
  }
  return finish(h, function, synthesise_and_play(s, connection, sp, dtmf_term, ticket));
}

}  // namespace
}  // namespace spapi

using namespace spapi;

extern "C" int16_t KQattachTTSE(int16_t handle, const char* engine, const char* reference,
                                int32_t is_default, int32_t flags, int32_t mode,
                                const char* attributes, int32_t* connection) {
  constexpr const char* kName = "KQattachTTSE";
  Attach a;
  if (const std::int16_t rc = begin_attach(handle, kName, engine, "  invalid eng attribute",
                                           "  duplicate eng attribute", connection, &a))
    return rc;
  trace_string(handle, "  attributes", attributes);
  trace_string(handle, "  route", a.route.c_str());
  static constexpr auto& l = kq::kConnectTtsReq;
  static constexpr gskit::Field kFields[] = {text_field(0, l, "engine"), i32_field(1, l, "default"),
                                             text_field(2, l, "reference"),
                                             i32_field(3, l, "flags"), i32_field(4, l, "mode")};
  static constexpr gskit::Row kConnect = request_row("connect ", l, kFields);
  const Outcome o =
      request(a.s, kConnect,
              {a.engine.c_str(), is_default, text_or_empty(reference).data(), flags, mode}, 8, 8);
  return finish_attach(handle, kName, o, a);
}

extern "C" int16_t KQattachTTS(int16_t handle, const char* engine, const char* reference,
                               int32_t is_default, int32_t* connection) {
  const std::int16_t rc =
      KQattachTTSE(handle, engine, reference, is_default, 0x1000001, 1, nullptr, connection);
  return finish(handle, "KQattachTTS", rc == 21 ? 2 : rc);
}

extern "C" int16_t KQfreeTTS(int16_t handle, int32_t connection) {
  return free_connection(handle, "KQfreeTTS", 131, connection, "  unexpected free tts result");
}

extern "C" int16_t KQsayTTSE(int16_t handle, int32_t connection, const char* text,
                             int32_t dtmf_term, const char* attributes, int32_t, int32_t) {
  return speak(handle, "KQsayTTSE", connection, {kq::kSynthText, text, attributes}, dtmf_term);
}

extern "C" int16_t KQsayTTS(int16_t handle, int32_t connection, const char* text,
                            int32_t dtmf_term) {
  return KQsayTTSE(handle, connection, text, dtmf_term, nullptr, 0, 0);
}

extern "C" int16_t KQsayTTSFile(int16_t handle, int32_t connection, const char* file,
                                int32_t dtmf_term, const char* attributes, int32_t, int32_t) {
  return speak(handle, "KQsayTTSFile", connection, {kq::kSynthFile, file, attributes}, dtmf_term);
}

extern "C" int16_t KQTTSConfig(int16_t handle, int32_t connection, const char* attributes) {
  static constexpr gskit::Field kFields[] = {i32_field(0, kq::kConfigureTtsReq, "connection"),
                                             text_field(1, kq::kConfigureTtsReq, "attributes")};
  static constexpr gskit::Row kConfig = request_row("", kq::kConfigureTtsReq, kFields);
  return one_request(handle, "KQTTSConfig",
                     {{!length_within(attributes, 1, 500), "  attribute length invalid"}}, kConfig,
                     {connection, text_or_empty(attributes).data()});
}
