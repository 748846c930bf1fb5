// Asynchronous play: Play_Mod_Begin hands a prompt of voice segments to the
// telephony server in one request and the application goes on;
// Play_Mod_Status and Play_Mod_End follow the play and end it. The
// application sees the play in async_active and async_time.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sessblk.h"
#include "sysk_proc.h"
#include "verbs.h"
#include "verbs_int.h"
#include "vsbase/deadline.h"
#include "vsbase/testclock.h"

namespace {

constexpr std::size_t kRepeatMax = 31;
constexpr uint32_t kAskPauseMs = 100;
constexpr int16_t kBusyDetail = 35;
constexpr int16_t kNoPlayDetail = 36;

// How the play begins: repeat count, first piece of the repeated part,
// tones and the spoken-reply vocabulary.
struct Begin {
  int32_t repeat = 0;
  int first_piece = 1;
  verbs::Listen listen{false, 0, 0};
};

// Argument 2 split at colons (empty pieces skipped): false after its
// message.
bool repeat_pieces(const char* value, Begin& b) {
  const std::string_view all = std::string_view(value).substr(0, kRepeatMax);
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at <= all.size();) {
    const std::size_t end = std::min(all.find(':', at), all.size());
    if (end > at) pieces.emplace_back(all.substr(at, end - at));
    at = end + 1;
  }
  if (!pieces.empty()) {
    b.repeat = std::atoi(pieces[0].c_str());
    if (b.repeat < 0) {
      verbs::log_vms(159);
      return false;
    }
  }
  if (pieces.size() > 1) {
    b.first_piece = std::atoi(pieces[1].c_str());
    if (b.first_piece <= 0) {
      verbs::log_vms(160);
      return false;
    }
  }
  return true;
}

// Arguments 2 to 4: false after a fault is logged.
bool begin_arguments(int16_t count, const char* types, char** args, Begin& b) {
  if (const char* r = verbs::argument(count, types, args, 1); r != nullptr)
    if (!repeat_pieces(r, b)) return false;
  if (const char* t = verbs::argument(count, types, args, 2); t != nullptr)
    b.listen.tones_end = t[0] == 'N' || t[0] == 'n';
  if (const char* v = verbs::argument(count, types, args, 3); v != nullptr)
    return verbs::vocabulary(v, b.listen, 161);
  return true;
}

void put_time(int32_t seconds) { vmsvpvar("async_time", std::to_string(seconds).c_str()); }

// Starts the composed play at the server: the action's result.
int16_t start(const verbs::AsyncComposition& c, const Begin& b) {
  const int16_t s = verbs::line();
  for (const auto& [server, file, key] : c.segments)
    VAaddFL(s, server.c_str(), file.c_str(), key.c_str());
  const bool none_repeated = c.start > c.segments.size();
  const int32_t repeat = none_repeated ? 1 : b.repeat;
  const int32_t first = none_repeated ? 0 : static_cast<int32_t>(c.start);
  const int16_t rc = VAaplayBegin(s, b.listen.tones_end ? 1 : 0, repeat, first, b.listen.vocabulary,
                                  b.listen.mode);
  const int16_t detail = rc != 0 ? va_srverrF() : 0;
  if (!(rc == -1 && detail == kBusyDetail)) create_put_var("async_time", "0", 2);
  if (rc != 0 && rc != -1 && detail == kBusyDetail) create_put_var("async_active", "no", 2);
  if (rc == 0) {
    create_put_var("async_active", "play_module", 2);
    return 0;
  }
  if (rc == 1) return 1;
  if (rc == 2) return 14;
  if (rc == -1 && detail == 14) return 2;
  vmsmverr(rc, detail);
  return 15;
}

// The answer of a status or end request once the play is over or stopped.
int16_t answer(int16_t rc, char reply) {
  switch (rc) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return 14;
    case 20:
      return 3;
    case 21:
      return verbs::spoken_reply(reply) ? 4 : 2;
    default:
      vmsmverr(rc, va_srverrF());
      return 15;
  }
}

// Play_Mod_End's arguments: false after a fault is logged.
bool end_arguments(int16_t count, const char* types, char** args, int16_t& mode, int32_t& wait) {
  if (const char* m = verbs::argument(count, types, args, 0); m != nullptr) {
    if (m[0] != '1' && m[0] != '2') {
      verbs::log_vms(162);
      return false;
    }
    mode = static_cast<int16_t>(m[0] - '0');
  }
  if (const char* w = verbs::argument(count, types, args, 1); w != nullptr) {
    wait = std::atoi(w);
    if (wait < 0) {
      verbs::log_vms(163);
      return false;
    }
  }
  return true;
}

// True when the session was asked to stop.
bool stopping() {
  return ptmec != nullptr && (sessblk_poll16(ptmec, SESSBLK_STOP_REQUEST) == 1 ||
                              sessblk_poll16(ptmec, SESSBLK_STATUS) == 0);
}

}  // namespace

extern "C" {

int16_t Play_Mod_Begin(int16_t count, const char* types, char** args) {
  const std::optional<std::string> module = verbs::module_argument(count, types, args);
  if (!module) return 15;
  Begin b;
  if (!begin_arguments(count, types, args, b)) return 15;
  verbs::AsyncComposition c;
  c.first_piece = b.first_piece;
  if (const int16_t r = verbs::compose_async(module->c_str(), c); r >= 0) return r;
  VAinitFL(verbs::line());
  if (c.segments.empty()) return 0;
  if (b.first_piece > c.pieces) {
    verbs::log_vms(160);
    return 15;
  }
  return start(c, b);
}

int16_t Play_Mod_Status(int16_t, const char*, char**) {
  int32_t active = 0;
  char reply = 0;
  const int16_t rc = VAaplayStatus(verbs::line(), &active, &reply);
  if (rc != 0) vmsvpvar("async_active", "no");
  if (rc == -1 && va_srverrF() == kNoPlayDetail) return 5;
  put_time(active);
  return rc == 24 ? 6 : answer(rc, reply);
}

int16_t Play_Mod_End(int16_t count, const char* types, char** args) {
  int16_t mode = 1;
  int32_t wait = 0;
  if (!end_arguments(count, types, args, mode, wait)) return 15;
  const vsbase::Deadline deadline =
      vsbase::Deadline::after_ms(vsbase::scaled_ms(int64_t{wait} * 1000));
  for (;;) {
    int32_t active = 0;
    char reply = 0;
    const int16_t rc = VAaplayEnd(verbs::line(), mode, &active, &reply);
    if (rc == -1 && va_srverrF() == kNoPlayDetail) {
      vmsvpvar("async_active", "no");
      return 5;
    }
    put_time(active);
    if (rc != 3) {
      vmsvpvar("async_active", "no");
      return rc == 24 ? 0 : answer(rc, reply);
    }
    if (wait > 0 && deadline.expired()) return 12;
    if (stopping()) return 15;
    cs_thread_sleep(static_cast<uint32_t>(vsbase::scaled_ms(kAskPauseMs)));
  }
}

}  // extern "C"

VS_PLUGIN_EXPORT(Play_Mod_Begin, ACTION_FN);
VS_PLUGIN_EXPORT(Play_Mod_Status, ACTION_FN);
VS_PLUGIN_EXPORT(Play_Mod_End, ACTION_FN);
