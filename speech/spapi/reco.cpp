// Recognition connections, recognitions over the caller's audio stream and
// the walk of their cached results.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kqslot.h"
#include "kqtrace.h"
#include "phapi.h"
#include "replies.h"
#include "session.h"
#include "spapi.h"

namespace spapi {
namespace {

constexpr std::int32_t kMaxWait = 300000;

void trace_line(int h, const char* format, auto... args) {
  char l[256];
  std::snprintf(l, sizeof l, format, args...);
  trace_text(h, l);
}

// A context name of the caller's array, read within its width.
std::string context_name(const char* contexts, std::int32_t i) {
  return kq::cut_text(reinterpret_cast<const std::uint8_t*>(contexts) + i * KQ_CONTEXT_NAME,
                      KQ_CONTEXT_NAME);
}

void trace_begin_args(std::int16_t h, std::int32_t connection, std::int32_t count,
                      const char* contexts, std::int32_t flags, std::int32_t max_matches,
                      std::int32_t result_flags, const char* params, std::int32_t mode,
                      const char* app_info) {
  trace_line(h, "KQrecoBeginE conn=%d contexts=%d flags=%d matches=%d results=%d mode=%d",
             connection, count, flags, max_matches, result_flags, mode);
  for (std::int32_t i = 0; contexts != nullptr && i < std::min(count, KQ_MAX_CONTEXTS); ++i)
    trace_string(h, "  context", context_name(contexts, i).c_str());
  trace_string(h, "  params", params);
  trace_string(h, "  app info", app_info);
}

// The argument checks of a begin, each refusal traced: true when all pass.
bool begin_args_valid(std::int16_t h, std::int32_t count, const char* contexts, std::int32_t flags,
                      std::int32_t max_matches, const char* params, const char* app_info) {
  const bool beep = (flags & KQ_RECO_BEEP) != 0;
  return accepted(h, {{beep && (flags & KQ_RECO_CUTTHRU) != 0,
                       "KQrecoBegin - cannot have beep and cutthru together"},
                      {beep && (flags & KQ_RECO_BARGEIN) != 0,
                       "KQrecoBegin - cannot have beep and bargein together"},
                      {count < 1 || count > KQ_MAX_CONTEXTS || contexts == nullptr,
                       "KQrecoBegin - invalid number of contexts"},
                      {max_matches < 1 || max_matches > 3, "KQrecoBegin - invalid max matches"},
                      {text_length(app_info) > 60, "KQrecoBegin - app info too long"},
                      {text_length(params) > 999, "KQrecoBegin - reco params too long"}});
}

void tidy_stream(std::int16_t h, std::int16_t tel) {
  const std::int16_t r = VAoutEnd(tel);
  trace_line(h, "VAoutEnd tidy up rc %d %d", r, va_srverrF());
}

constexpr auto& kBeginL = kq::kBeginRecoReq;
constexpr gskit::Field context_field(std::uint8_t i) {
  return {static_cast<std::uint8_t>(1 + i), gskit::Put::text,
          static_cast<std::uint16_t>(kBeginL.off("contexts", i)), KQ_CONTEXT_NAME};
}
constexpr gskit::Field kBeginF[] = {i32_field(0, kBeginL, "connection"),
                                    context_field(0),
                                    context_field(1),
                                    context_field(2),
                                    context_field(3),
                                    context_field(4),
                                    context_field(5),
                                    context_field(6),
                                    context_field(7),
                                    context_field(8),
                                    context_field(9),
                                    i32_field(11, kBeginL, "max_matches"),
                                    i32_field(12, kBeginL, "bargein"),
                                    bytes_field(13, kBeginL, "stream"),
                                    text_field(14, kBeginL, "app_info"),
                                    i32_field(15, kBeginL, "record"),
                                    text_field(16, kBeginL, "params"),
                                    i32_field(17, kBeginL, "begin_mode")};
constexpr gskit::Row kBegin = request_row("", kBeginL, kBeginF);
static_assert(KQ_MAX_CONTEXTS == 10 && kBeginL["contexts"].count == KQ_MAX_CONTEXTS);

constexpr gskit::Field kEndRecoF[] = {i32_field(0, kq::kEndRecoReq, "connection")};
constexpr gskit::Row kEnd = request_row("", kq::kEndRecoReq, kEndRecoF);
constexpr gskit::Field kResultsF[] = {i32_field(0, kq::kGetResultsReq, "wait")};
constexpr gskit::Row kResults = request_row("", kq::kGetResultsReq, kResultsF);
constexpr auto& kConnectL = kq::kConnectRecoReq;
constexpr gskit::Field kConnectF[] = {
    text_field(0, kConnectL, "engine"),     i32_field(1, kConnectL, "default"),
    i32_field(2, kConnectL, "has_profile"), text_field(3, kConnectL, "profile"),
    text_field(4, kConnectL, "reference"),  i32_field(5, kConnectL, "flags"),
    i32_field(6, kConnectL, "mode")};
constexpr gskit::Row kConnect = request_row("connect ", kConnectL, kConnectF);

// Sends Begin Recognition with the stream's ticket; the API result.
Outcome send_begin(const Session& s, std::int32_t connection, std::int32_t count,
                   const char* contexts, std::int32_t flags, std::int32_t max_matches,
                   const char* params, std::int32_t mode, const char* app_info, const void* ticket,
                   std::uint32_t ticket_length) {
  std::string names[KQ_MAX_CONTEXTS];
  for (std::int32_t i = 0; i < count; ++i) names[i] = context_name(contexts, i);
  const std::int32_t bargein = (flags & KQ_RECO_BARGEIN) != 0 ? 2 : (flags & KQ_RECO_CUTTHRU) != 0;
  return request(s, kBegin,
                 {connection,
                  names[0].c_str(),
                  names[1].c_str(),
                  names[2].c_str(),
                  names[3].c_str(),
                  names[4].c_str(),
                  names[5].c_str(),
                  names[6].c_str(),
                  names[7].c_str(),
                  names[8].c_str(),
                  names[9].c_str(),
                  max_matches,
                  bargein,
                  {ticket, static_cast<std::int32_t>(ticket_length)},
                  text_or_empty(app_info).data(),
                  (flags & KQ_RECO_RECORD) != 0 ? 1 : 0,
                  text_or_empty(params).data(),
                  mode},
                 4, 4);
}

// End Recognition of the session's recognition; the answer's API result
// (a non-zero result code only traced, 5 as 19).
std::int16_t send_end(const Session& s) {
  const Outcome o = request(s, kEnd, {s.client->reco_connection}, 4, 4);
  if (!o.answered) return o.api;
  if (o.result == 5) return 19;
  if (o.result != 0) trace_text(s.handle, "  unexpected end reco result");
  return 0;
}

// Sets the stream up and begins; steps 7 on of KQrecoBeginE.
std::int16_t begin_recognition(const Session& s, std::int32_t connection, std::int32_t count,
                               const char* contexts, std::int32_t flags, std::int32_t max_matches,
                               const char* params, std::int32_t mode, const char* app_info) {
  ClientRecord& c = *s.client;
  if ((flags & (KQ_RECO_CUTTHRU | KQ_RECO_BARGEIN)) != 0 && !c.ec_attached) return KQ_RC_NO_EC;
  c.clear_cache();
  c.max_matches = max_matches;
  c.reco_connection = connection;
  const std::uint32_t stream_flags = 4 | ((flags & KQ_RECO_BEEP) != 0 ? 2 : 0) |
                                     ((flags & (KQ_RECO_CUTTHRU | KQ_RECO_BARGEIN)) != 0 ? 1 : 0);
  void* ticket = nullptr;
  if (VAoutInit(c.tel_session, stream_flags, &ticket, 8000, 8, 2) != 0) {
    trace_value(s.handle, "  VAoutInit failed", va_srverrF());
    return 199;
  }
  const std::uint32_t ticket_length = kq::get_u32(ticket, 0);
  if (ticket_length > 80) {
    trace_value(s.handle, "  stream information too long", static_cast<int>(ticket_length));
    tidy_stream(s.handle, c.tel_session);
    return 199;
  }
  const Outcome o = send_begin(s, connection, count, contexts, flags, max_matches, params, mode,
                               app_info, ticket, ticket_length);
  if (!o.answered || o.result != 0) {
    tidy_stream(s.handle, c.tel_session);
    return o.api;
  }
  c.reco_active = true;
  if (VAoutStart(c.tel_session, 2000) == 0) return 0;
  trace_text(s.handle, "Tidy up KQrecoEnd req");
  send_end(s);
  c.reco_active = false;
  tidy_stream(s.handle, c.tel_session);
  return 199;
}

// The session of a call on the cache: 19 without a recognition, 17
// without a current match (`need_current`) or cached matches.
std::int16_t cache_state(std::int16_t h, const char* function, Session* s, bool need_current) {
  if (!begin_call(h, function, s)) return 7;
  const ClientRecord& c = *s->client;
  if (!c.reco_active) return 19;
  const std::int32_t n = static_cast<std::int32_t>(c.matches.size());
  if (n == 0 || (need_current && (c.current < 1 || c.current > n))) return 17;
  return 0;
}

// A text of the current match into the caller's buffer.
std::int16_t get_text(std::int16_t h, const char* function, std::string Match::*field,
                      std::int32_t* length, char* buffer, std::int32_t size) {
  if (length != nullptr) *length = 0;
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  Session s;
  std::int16_t rc = cache_state(h, function, &s, true);
  if (rc == 7) return 7;
  if (rc == 0 && (buffer == nullptr || size < 0)) rc = 6;
  if (rc != 0) return finish(h, function, rc);
  const std::string& t = s.client->matches[s.client->current - 1].*field;
  const std::size_t room = static_cast<std::size_t>(size);
  const std::size_t n = std::min(t.size(), room);
  std::memcpy(buffer, t.data(), n);
  if (t.size() < room) buffer[n] = '\0';
  if (length != nullptr) *length = static_cast<std::int32_t>(n);
  return finish(h, function, t.size() < room ? 0 : 18);
}

std::int16_t get_number(std::int16_t h, const char* function, std::int32_t Match::*field,
                        std::int32_t* value) {
  if (value != nullptr) *value = 0;
  Session s;
  std::int16_t rc = cache_state(h, function, &s, true);
  if (rc == 7) return 7;
  if (rc == 0 && value == nullptr) rc = 6;
  if (rc == 0) *value = s.client->matches[s.client->current - 1].*field;
  return finish(h, function, rc);
}

// Step 4 of KQrecognizeE: the wait for the stream's end; 0 when the
// result is there to be read.
std::int16_t wait_stream_end(std::int16_t h, std::int32_t seconds) {
  Session s;
  if (!find_session(h, &s)) return 7;
  std::uint32_t events = 0;
  const std::int16_t r =
      VAwaitEvent(s.client->tel_session, VA_WAIT_STREAMSTOP, seconds * 1000, &events);
  trace_line(h, "  VAwaitEvent rc %d events %X", r, events);
  if (r == 2) return 12;
  if (r == 3) return 9;
  if (r == 24 && (events & VA_EVENT_HANGUP) != 0) return 12;
  if (r == 24 && (events & VA_EVENT_STREAMSTOP) != 0) return 0;
  return 199;
}

// Step 5 of KQrecognizeE: the matches into the caller's result buffer.
std::int16_t collect(std::int16_t h, std::int32_t matches, char* results) {
  std::int32_t count = 0;
  const std::int16_t got = KQgetResult(h, 0, &count, nullptr);
  if (got >= 10 && got <= 12) return got;
  if (got != 0 && got != 1) return 199;
  Session s;
  if (!find_session(h, &s)) return 199;
  const std::int32_t walk =
      std::min({count, static_cast<std::int32_t>(s.client->matches.size()), std::max(matches, 0)});
  for (std::int32_t i = 0; i < walk; ++i) {
    char* words = results + i * 2 * KQ_RESULT_TEXT;
    char* annotation = words + KQ_RESULT_TEXT;
    const std::int16_t next = KQnextMatch(h);
    if (next != 0 && next != 15) return 199;
    using Getter = std::int16_t (*)(std::int16_t, std::int32_t*, char*, std::int32_t);
    const std::pair<Getter, char*> texts[] = {{KQgetWords, words}, {KQgetAnnot, annotation}};
    for (const auto& [getter, to] : texts) {
      const std::int16_t r = getter(h, nullptr, to, KQ_RESULT_TEXT - 1);
      if (r != 0 && r != 18) return 199;
      to[KQ_RESULT_TEXT - 1] = '\0';
    }
  }
  return got;
}

}  // namespace
}  // namespace spapi

using namespace spapi;

extern "C" int16_t KQattachRecoE(int16_t handle, const char* engine, const char* profile,
                                 const char* reference, int32_t is_default, int32_t flags,
                                 int32_t mode, const char* attributes, int32_t* connection) {
  constexpr const char* kName = "KQattachRecoE";
  Attach a;
  if (const std::int16_t rc = begin_attach(handle, kName, engine, "  invalid attribute",
                                           "  duplicate attribute", connection, &a))
    return rc;
  trace_string(handle, "  attributes", attributes);
  if (text_length(profile) > 150) {
    trace_text(handle, "  parameter error - profile");
    return finish(handle, kName, 6);
  }
  if (a.route.empty())
    trace_text(handle, "  engine - no route");
  else
    trace_line(handle, "  engine %s route %s", a.engine.c_str(), a.route.c_str());
  if (a.s.client->reco_active) return finish(handle, kName, 14);
  const Outcome o =
      request(a.s, kConnect,
              {a.engine.c_str(), is_default, text_length(profile) != 0 ? 1 : 0,
               text_or_empty(profile).data(), text_or_empty(reference).data(), flags, mode},
              8, 8);
  return finish_attach(handle, kName, o, a);
}

extern "C" int16_t KQattachReco(int16_t handle, const char* engine, const char* profile,
                                const char* reference, int32_t is_default, int32_t* connection) {
  const std::int16_t rc = KQattachRecoE(handle, engine, profile, reference, is_default, 0x1000001,
                                        1, nullptr, connection);
  return finish(handle, "KQattachReco", rc == 21 ? 2 : rc);
}

extern "C" int16_t KQattachRecoUni(int16_t handle, const uint16_t*, const uint16_t*,
                                   const uint16_t*, int32_t, int32_t, int32_t, const uint16_t*,
                                   int32_t*) {
  trace_text(handle, "KQattachRecoUni");
  return finish(handle, "KQattachRecoUni", 199);
}

extern "C" int16_t KQfreeReco(int16_t handle, int32_t connection) {
  return free_connection(handle, "KQfreeReco", kq::kDisconnectReco, connection,
                         "  unexpected end reco result");
}

extern "C" int16_t KQrecoBeginE(int16_t handle, int32_t connection, int32_t count,
                                const char* contexts, int32_t flags, int32_t max_matches,
                                int32_t result_flags, const char* params, int32_t begin_mode,
                                const char* app_info) {
  constexpr const char* kName = "KQrecoBeginE";
  trace_begin_args(handle, connection, count, contexts, flags, max_matches, result_flags, params,
                   begin_mode, app_info);
  Session s;
  if (!begin_call(handle, kName, &s)) return 7;
  const bool valid =
      begin_args_valid(handle, count, contexts, flags, max_matches, params, app_info);
  if (s.client->reco_active) return finish(handle, kName, 14);
  if (!valid) return finish(handle, kName, 6);
  return finish(handle, kName,
                begin_recognition(s, connection, count, contexts, flags, max_matches, params,
                                  begin_mode, app_info));
}

extern "C" int16_t KQrecoBegin(int16_t handle, int32_t connection, int32_t count,
                               const char* contexts, int32_t flags, int32_t max_matches,
                               int32_t result_flags, const char* app_info) {
  return KQrecoBeginE(handle, connection, count, contexts, flags, max_matches, result_flags,
                      nullptr, 1, app_info);
}

extern "C" int16_t KQrecoEnd(int16_t handle) {
  Session s;
  if (!begin_call(handle, "KQrecoEnd", &s)) return 7;
  std::int16_t rc = 19;
  if (s.client->reco_active) {
    rc = send_end(s);
    if (rc == 198) return finish(handle, "KQrecoEnd", rc);
    s.client->reco_active = false;
  }
  if (s.client->tel_session >= 0)
    trace_value(handle, "  VAoutEnd", VAoutEnd(s.client->tel_session));
  return finish(handle, "KQrecoEnd", rc);
}

extern "C" int16_t KQgetResult(int16_t handle, int32_t wait_ms, int32_t* matches, char* recording) {
  constexpr const char* kName = "KQgetResult";
  if (matches != nullptr) *matches = 0;
  if (recording != nullptr) recording[0] = '\0';
  Session s;
  if (!begin_call(handle, kName, &s)) return 7;
  if (wait_ms < 0 || wait_ms > kMaxWait) return finish(handle, kName, 6);
  if (!s.client->reco_active) return finish(handle, kName, 19);
  const auto whole = static_cast<std::uint16_t>(kq::kResultsAnswer.size);
  Outcome o = request(s, kResults, {wait_ms}, whole, whole);
  Results r;
  if (!o.answered || !read_results(o.reply.data, o.reply.length, s.client->max_matches, &r))
    return finish(handle, kName, o.api);
  ClientRecord& c = *s.client;
  if (r.result == 6) {
    c.matches = std::move(r.matches);
    c.hypotheses = r.hypotheses;
    c.current = 0;
    if (matches != nullptr) *matches = r.hypotheses;
    o.api = r.need_confirm != 0 ? 1 : 0;
  }
  if (o.api != 199 && recording != nullptr)
    std::memcpy(recording, r.recording.c_str(), r.recording.size() + 1);
  return finish(handle, kName, o.api);
}

extern "C" int16_t KQnextMatch(int16_t handle) {
  Session s;
  std::int16_t rc = cache_state(handle, "KQnextMatch", &s, false);
  if (rc == 7) return 7;
  if (rc == 0) {
    ClientRecord& c = *s.client;
    const auto n = static_cast<std::int32_t>(c.matches.size());
    if (c.current < n) {
      ++c.current;
      rc = c.current < n ? 0 : 15;
    } else {
      c.current = n + 1;
      rc = 16;
    }
  }
  return finish(handle, "KQnextMatch", rc);
}

extern "C" int16_t KQgetWords(int16_t handle, int32_t* length, char* buffer, int32_t size) {
  return get_text(handle, "KQgetWords", &Match::words, length, buffer, size);
}
extern "C" int16_t KQgetAnnot(int16_t handle, int32_t* length, char* buffer, int32_t size) {
  return get_text(handle, "KQgetAnnot", &Match::annotation, length, buffer, size);
}
extern "C" int16_t KQgetVocab(int16_t handle, int32_t* length, char* buffer, int32_t size) {
  return get_text(handle, "KQgetVocab", &Match::vocabulary, length, buffer, size);
}

extern "C" int16_t KQgetSoundslike(int16_t handle, int32_t* length, char* buffer, int32_t size) {
  constexpr const char* kName = "KQgetSoundslike";
  if (length != nullptr) *length = 0;
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  Session s;
  std::int16_t rc = cache_state(handle, kName, &s, true);
  if (rc == 7) return 7;
  if (rc == 0 && buffer != nullptr && size > 0)
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", "not implemented");
  return finish(handle, kName, rc);
}

extern "C" int16_t KQgetScore(int16_t handle, int32_t* value) {
  return get_number(handle, "KQgetScore", &Match::score, value);
}
extern "C" int16_t KQgetStartTime(int16_t handle, int32_t* value) {
  return get_number(handle, "KQgetStartTime", &Match::start, value);
}
extern "C" int16_t KQgetEndTime(int16_t handle, int32_t* value) {
  return get_number(handle, "KQgetEndTime", &Match::end, value);
}

extern "C" int16_t KQrecognizeE(int16_t handle, int32_t connection, int32_t count,
                                const char* contexts, int32_t seconds, int32_t flags,
                                int32_t matches, char* results) {
  constexpr const char* kName = "KQrecognizeE";
  trace_line(handle, "KQrecognizeE conn=%d contexts=%d time=%d flags=%d matches=%d", connection,
             count, seconds, flags, matches);
  bool valid = true;
  if ((flags & KQ_RECO_CUTTHRU) != 0) {
    trace_text(handle, "Barge-in is not supported");
    valid = false;
  }
  if (seconds < 1 || seconds > 300 || (results == nullptr && matches > 0)) valid = false;
  for (std::int32_t i = 0; results != nullptr && i < std::clamp(matches, 0, 3); ++i)
    results[i * 2 * KQ_RESULT_TEXT] = results[i * 2 * KQ_RESULT_TEXT + KQ_RESULT_TEXT] = '\0';
  if (!valid) return finish(handle, kName, 6);
  std::int16_t rc = KQrecoBegin(handle, connection, count, contexts, flags, matches, 3, nullptr);
  if (rc != 0) return finish(handle, kName, rc == 14 ? 199 : rc);
  rc = wait_stream_end(handle, seconds);
  if (rc == 0) rc = collect(handle, matches, results);
  KQrecoEnd(handle);
  return finish(handle, kName, rc);
}

extern "C" int16_t KQrecognize(int16_t handle, int32_t count, const char* contexts, int32_t seconds,
                               int32_t flags, int32_t matches, char* results) {
  return KQrecognizeE(handle, -1, count, contexts, seconds, flags, matches, results);
}
