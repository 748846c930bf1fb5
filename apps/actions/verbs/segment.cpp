// The actions on one voice or text segment named by its location (data
// server, database file, key): play a text or voice segment, record one,
// delete one, and speak a text string.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string>

#include "verbs.h"
#include "verbs_int.h"

namespace {

constexpr int16_t kNoServer = 4;
constexpr int16_t kMissing = 16;
constexpr int16_t kNoFile = 17;
constexpr int16_t kFull = 20;
constexpr int16_t kBusy = 14;

using verbs::Location;

// The location's arguments: false after the action's message is logged.
bool location(int16_t count, const char* types, char** args, Location& at, int message) {
  const std::size_t highs[3] = {16, 12, 15};
  const char* v[3] = {};
  for (int16_t i = 0; i < 3; ++i) {
    v[i] = verbs::argument(count, types, args, i);
    if (!verbs::length_in(v[i], 1, highs[i])) {
      verbs::log_vms(message, std::to_string(i + 1).c_str());
      return false;
    }
  }
  at = {v[0], v[1], v[2]};
  return true;
}

void list_one(const Location& at) {
  VAinitFL(verbs::line());
  VAaddFL(verbs::line(), at.server, at.file, at.key);
}

// The results of the existence check by what the actions do with them.
struct Check {
  int16_t exists = -1;   // -1: the check failed (logged), the action gives 15
  bool missing = false;  // the segment is not in the file
  bool nowhere = false;  // server or file not found (logged)
};

Check check(const Location& at) {
  list_one(at);
  const int16_t rc = VAgetF(verbs::line());
  if (rc == 0) return {1};
  const int16_t detail = va_srverrF();
  if (rc == -1 && detail == kNoServer) {
    verbs::log_vms(236, at.server);
    return {0, false, true};
  }
  if (rc == -1 && detail == kNoFile) {
    verbs::log_vms(237, at.file);
    return {0, false, true};
  }
  if (rc == -1 && detail == kMissing) return {0, true, false};
  vmsmverr(rc, detail);
  return {};
}

// ---- Recording ------------------------------------------------------------

struct Format {
  const char* name;
  VA_VOICEATTR attr;
};

constexpr Format kFormats[] = {
    {"24", {3, 6000, 4}},   {"32", {3, 8000, 4}},  {"48Mu", {2, 6000, 8}}, {"48A", {1, 6000, 8}},
    {"64Mu", {2, 8000, 8}}, {"64A", {1, 8000, 8}}, {"48", {99, 6000, 8}},  {"64", {99, 8000, 8}},
};

// The format record that recording_format names, or none (the server's).
std::optional<VA_VOICEATTR> recording_format() {
  const char* v = vmsvgvar("recording_format");
  if (v == nullptr) return std::nullopt;
  for (const Format& f : kFormats)
    if (strcasecmp(v, f.name) == 0) return f.attr;
  const std::size_t n = std::strlen(v);
  if (n > 0 && (n > std::strlen("configured") || strncasecmp(v, "configured", n) != 0))
    verbs::log_vms(18, v);
  return std::nullopt;
}

// Argument 4: decimal digits only, the empty text 0; -1 a fault.
int record_seconds(const char* v) {
  if (v == nullptr) return -1;
  int seconds = 0;
  for (const char* c = v; *c != '\0'; ++c) {
    if (std::isdigit(static_cast<unsigned char>(*c)) == 0 || seconds > 3276) return -1;
    seconds = seconds * 10 + (*c - '0');
  }
  return seconds;
}

// The file is a voice database on a data server this process reaches:
// false after the cause is logged.
bool voice_database(const Location& at) {
  int16_t session = 0;
  if (const int16_t rc = vmsfopen(&session, at.server); rc != 0) {
    verbs::log_gerr(rc, at.server);
    return false;
  }
  int16_t key_len = 0;
  int16_t record_len = 0;
  if (const int16_t rc = verbs::record_sizes(session, at.file, at.server, &key_len, &record_len);
      rc != 0) {
    verbs::log_gerr(rc, at.file);
    return false;
  }
  if (key_len < 19 || record_len < 4096) {
    verbs::log_vms(145);
    return false;
  }
  return true;
}

// The database is full: the caller hears "pr_no_space" before the failure.
int16_t database_full(int16_t rc) {
  verbs::empty_play_list();
  if (APPLREC* a = vmsmgetvcb()->appl; a != nullptr) a->timeout_flag = 0;
  verbs::play_module("pr_no_space", verbs::Listen{});
  vmsmverr(rc, kFull);
  return 15;
}

int16_t record(const Location& at, int seconds) {
  list_one(at);
  create_put_var("recording_time", "0", 2);
  const std::optional<VA_VOICEATTR> format = recording_format();
  int16_t time = 0;
  int32_t length = 0;
  const int16_t rc = VArecVE(verbs::line(), static_cast<int16_t>(seconds), 1, 1,
                             format ? &*format : nullptr, &time, &length);
  const int16_t results[][2] = {{0, 0}, {1, 0}, {2, 14}, {3, 1}, {15, 3}, {23, 4}};
  for (const auto& r : results) {
    if (rc != r[0]) continue;
    vmsvpvar("recording_time", std::to_string(time).c_str());
    return r[1];
  }
  if (rc == -1 && va_srverrF() == kFull) return database_full(rc);
  vmsmverr(rc, va_srverrF());
  return 15;
}

// ---- Playing --------------------------------------------------------------

// The endings every segment play shares: -1 for another.
int16_t shared_result(int16_t rc) {
  const int16_t results[][2] = {{0, 0}, {1, 1}, {2, 14}, {26, 9}};
  for (const auto& r : results)
    if (rc == r[0]) return r[1];
  return -1;
}

// Play_Text's and Play_Text_String's results.
int16_t text_result(int16_t rc) {
  if (const int16_t r = shared_result(rc); r >= 0) return r;
  const int16_t detail = va_srverrF();
  if (rc == -1 && detail == kBusy) return 2;
  vmsmverr(rc, detail);
  return 15;
}

int16_t voice_result(int16_t rc, bool listened, char reply) {
  if (const int16_t r = shared_result(rc); r >= 0) return r;
  if (rc == 20) return 4;
  if (rc == 21) return verbs::spoken_reply(reply) ? 6 : 3;
  const int16_t detail = va_srverrF();
  if (rc == -1 && detail == kBusy && listened) return 5;
  vmsmverr(rc, detail);
  return 15;
}

// The argument count and the location: false after the action's message.
bool segment_arguments(int16_t count, const char* types, char** args, bool count_ok, int message,
                       Location& at) {
  if (!count_ok) {
    verbs::log_vms(message);
    return false;
  }
  return location(count, types, args, at, message);
}

}  // namespace

int16_t verbs::playable(const Location& at, int16_t nowhere) {
  const Check c = check(at);
  if (c.exists < 0) return 15;
  if (c.missing) verbs::log_vms(238, at.key);
  if (c.exists == 0) return nowhere;
  list_one(at);
  return -1;
}

extern "C" {

int16_t Play_Text(int16_t count, const char* types, char** args) {
  Location at;
  if (!segment_arguments(count, types, args, count == 3, 80, at)) return 3;
  if (const int16_t r = verbs::playable(at, 3); r >= 0) return r;
  return text_result(VAplayT(verbs::line(), 1));
}

int16_t Play_Voice(int16_t count, const char* types, char** args) {
  Location at;
  verbs::Listen listen;
  if (!segment_arguments(count, types, args, count == 3 || count == 4, 81, at)) return 15;
  if (const char* v = verbs::argument(count, types, args, 3); v != nullptr)
    if (!verbs::vocabulary(v, listen, 140)) return 15;
  if (const int16_t r = verbs::playable(at, 2); r >= 0) return r;
  if (listen.vocabulary == 0) return voice_result(VAplayV(verbs::line(), 1), false, 0);
  char reply = 0;
  const int16_t rc = VAplayVR(verbs::line(), 1, listen.vocabulary, listen.mode, &reply);
  return voice_result(rc, true, reply);
}

int16_t Record_Voice(int16_t count, const char* types, char** args) {
  Location at;
  if (!segment_arguments(count, types, args, count == 4, 82, at)) return 15;
  const int seconds = record_seconds(verbs::argument(count, types, args, 3));
  if (seconds < 0) {
    verbs::log_vms(82, "4");
    return 15;
  }
  if (!voice_database(at)) return 3;
  const Check c = check(at);
  if (c.exists < 0) return 15;
  if (c.exists == 1) return 2;
  if (c.nowhere) return 3;
  verbs::empty_play_list();
  return record(at, seconds);
}

int16_t Delete_Voice(int16_t count, const char* types, char** args) {
  Location at;
  if (!segment_arguments(count, types, args, count == 3, 83, at)) return 15;
  const Check c = check(at);
  if (c.exists < 0) return 15;
  if (c.nowhere) return 1;
  if (c.missing) return 0;
  list_one(at);
  const int16_t rc = VAdelV(verbs::line());
  if (rc == 0) return 0;
  vmsmverr(rc, va_srverrF());
  return 15;
}

int16_t Play_Text_String(int16_t count, const char* types, char** args) {
  if (count != 1) {
    verbs::log_vms(87);
    return 15;
  }
  const char* text = verbs::argument(count, types, args, 0);
  if (text == nullptr) return 0;
  return text_result(VAplayS(verbs::line(), 1, text));
}

}  // extern "C"

VS_PLUGIN_EXPORT(Play_Text, ACTION_FN);
VS_PLUGIN_EXPORT(Play_Voice, ACTION_FN);
VS_PLUGIN_EXPORT(Record_Voice, ACTION_FN);
VS_PLUGIN_EXPORT(Delete_Voice, ACTION_FN);
VS_PLUGIN_EXPORT(Play_Text_String, ACTION_FN);
