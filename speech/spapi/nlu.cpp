// Understanding connections and commands, and the two local helpers over
// the name/value texts of an understanding exchange.
#include <cstring>
#include <string_view>

#include "kqslot.h"
#include "kqtrace.h"
#include "replies.h"
#include "session.h"
#include "spapi.h"

using namespace spapi;

extern "C" int16_t KQattachNLU(int16_t handle, const char* engine, const char* reference,
                               int32_t is_default, int32_t* connection) {
  constexpr const char* kName = "KQattachNLU";
  Attach a;
  if (const std::int16_t rc = begin_attach(handle, kName, engine, "  invalid attribute",
                                           "  duplicate attribute", connection, &a))
    return rc;
  static constexpr auto& l = kq::kConnectNluReq;
  static constexpr gskit::Field kFields[] = {text_field(0, l, "engine"), text_field(1, l, "route"),
                                             i32_field(2, l, "default"),
                                             text_field(3, l, "reference")};
  static constexpr gskit::Row kConnect = request_row("connect nlu ", l, kFields);
  const Outcome o = request(
      a.s, kConnect,
      {a.engine.c_str(), a.route.c_str(), is_default, text_or_empty(reference).data()}, 8, 8);
  if (!o.answered) return finish(handle, kName, o.api);
  switch (o.result) {
    case 0:
      return finish_attach(handle, kName, o, a);
    case 4:
      return finish(handle, kName, 2);
    case 16:
      return finish(handle, kName, 13);
    default:
      trace_text(handle, "  connect engine unknown result");
      return finish(handle, kName, 199);
  }
}

extern "C" int16_t KQfreeNLU(int16_t handle, int32_t connection) {
  return free_connection(handle, "KQfreeNLU", kq::kDisconnectNlu, connection,
                         "  unexpected free nlu result");
}

extern "C" int16_t KQdoNLU(int16_t handle, int32_t connection, const char* completed_action,
                           const char* results, char* next_action, char* next_params) {
  constexpr const char* kName = "KQdoNLU";
  Session s;
  if (!begin_call(handle, kName, &s)) return 7;
  if (!accepted(handle, {{completed_action == nullptr, "  completed action NULL invalid"},
                         {completed_action != nullptr && !length_within(completed_action, 1, 15),
                          "  completed action invalid len"},
                         {results == nullptr, "  results NULL invalid"},
                         {text_length(results) > 15000, "  results len invalid"},
                         {next_action == nullptr, "  next_action NULL invalid"},
                         {next_params == nullptr, "  next_params NULL invalid"}}))
    return finish(handle, kName, 6);
  static constexpr auto& l = kq::kNluCommandReq;
  static constexpr gskit::Field kFields[] = {i32_field(0, l, "connection"),
                                             text_field(1, l, "action"), text_field(2, l, "text")};
  static constexpr gskit::Row kCommand = request_row("", l, kFields);
  const auto whole = static_cast<std::uint16_t>(kq::kNluAnswer.size);
  const Outcome o = request(s, kCommand, {connection, completed_action, results}, whole, whole);
  if (!o.answered) return finish(handle, kName, o.api);
  std::string action, params;
  if (o.result == 0 && read_nlu_answer(o.reply.data, o.reply.length, &action, &params)) {
    std::memcpy(next_action, action.c_str(), action.size() + 1);
    std::memcpy(next_params, params.c_str(), params.size() + 1);
    return finish(handle, kName, 0);
  }
  if (o.result == 17) {
    trace_text(handle, "  invalid command sent");
    return finish(handle, kName, 6);
  }
  trace_value(handle, "  nlu command result", o.result);
  return finish(handle, kName, 0);
}

extern "C" int16_t KQ_NLUgetvalue(const char* text, const char* name, char* buffer, int32_t size) {
  trace_string(kNoSession, "KQ_NLUgetvalue name", name);
  return finish(kNoSession, "KQ_NLUgetvalue", nlu_value(text, name, buffer, size));
}

extern "C" int16_t KQ_NLUsetvalue(const char* name, const char* value, char* text, int32_t size) {
  trace_string(kNoSession, "KQ_NLUsetvalue name", name);
  return finish(kNoSession, "KQ_NLUsetvalue", nlu_append(name, value, text, size));
}
