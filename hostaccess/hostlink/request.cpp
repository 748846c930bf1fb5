// The request dispatcher and the requests that claim, find, release and
// watch sessions. A request's data is read only as far as its data length
// goes, into a zeroed record whose texts are then cut at their fields'
// ends; a reply is written only as far as the caller's maximum reply
// length allows.
#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "hostlink_int.h"
#include "vsbase/testclock.h"

namespace hostlink {
namespace {

template <std::size_t N>
void terminate(char (&field)[N]) {
  field[N - 1] = '\0';
}

Session* by_id(Server& s, std::int32_t handle) {
  for (auto& ss : s.sessions)
    if (ss->ID == handle) return ss.get();
  return nullptr;
}

// Ends a held session for its client (table lock held).
void release(Server& s, Session& ss, std::int32_t* result) {
  const std::int32_t st = ss.Status.load();
  if (st == kOpening || st == kInUse) {
    const std::int32_t r = end_session(s, ss);
    if (result != nullptr) *result = r;
    ss.Appl[0] = '\0';
    ss.LastChange = std::time(nullptr);
    // A service process found gone leaves the session stopped.
    std::int32_t was = st;
    if (!ss.Status.compare_exchange_strong(was, kFree)) return;
    ss.ChangeReason = kClosed;
    report_status_change(s, ss);
  } else if (st == kStopAsked || st == kStopped) {
    ss.Appl[0] = '\0';
    ss.LastChange = std::time(nullptr);
    if (result != nullptr) *result = HL_RC_HANDLE;
  }
}

// ---- OpenSession -------------------------------------------------------------

struct Claim {
  Session* ss = nullptr;
  bool group_seen = false;
};

void claim(Server& s, const HL_OPEN_REQ& q, std::int32_t instance, Claim& c) {
  for (auto& p : s.sessions) {
    Session& ss = *p;
    if (strcasecmp(ss.Group, q.group) != 0) continue;
    c.group_seen = true;
    if (ss.Status.load() != kFree) continue;
    reset_session(ss);
    ss.Status.store(kOpening);
    ss.Instance = static_cast<std::int16_t>(instance);
    std::snprintf(ss.Appl, sizeof ss.Appl, "%s", q.appl);
    ++ss.OpenCount;
    ss.LastChange = std::time(nullptr);
    c.ss = &ss;
    return;
  }
}

// One start attempt of the claimed session: true when done.
bool start_claimed(Server& s, Session& ss, std::int32_t* result) {
  if (ss.eType == kLua) {
    if (s.rui == nullptr) {
      log_session_msg(s, ss, 3427);
      *result = HL_RC_FAILED;
      return true;
    }
    session_trace(
        ss, "Initialising LUA session:%s in group:%s for appl:%s Trace=(Levels=%s,Groups=%.8X)",
        ss.Name, ss.Group, ss.Appl, ss.TraceLevels, ss.TraceGroups.load());
    *result = rui_init(s, ss);
    if (*result == 0) log_session_msg(s, ss, 3423, ss.Name, ss.Group);
    return *result == 0 || *result == HL_RC_TIMEOUT;
  }
  if (ss.eType <= kAscii) {
    if (!s.ehl_module) {
      log_session_msg(s, ss, 3431);
      *result = HL_RC_FAILED;
      return true;
    }
    session_trace(ss, "Initialising EHLLAPI session:%s in group:%s Trace=(Levels=%s,Groups=%.8X)",
                  ss.Name, ss.Group, ss.TraceLevels, ss.TraceGroups.load());
    *result = ehl_init(s, ss);
    if (*result == 0) ss.Status.store(kInUse);
    return *result == 0 || *result == HL_RC_TIMEOUT;
  }
  server_trace(s, "Unsupported emulation type = %d", ss.eType);
  *result = HL_RC_FAILED;
  return true;
}

// A start that failed for good leaves the record free again.
void give_up(Server& s, Session& ss) {
  TableLock lock(s);
  reset_session(ss);
  std::int32_t opening = kOpening;
  if (ss.Status.compare_exchange_strong(opening, kFree)) ss.Appl[0] = '\0';
  --ss.OpenCount;
  ss.LastChange = std::time(nullptr);
}

void open_session(Server& s, GS_HDR* rec, std::int32_t instance) {
  HL_OPEN_REQ q = load<HL_OPEN_REQ>(rec);
  terminate(q.group);
  terminate(q.appl);
  const std::time_t deadline = std::time(nullptr) + (q.seconds == 0 ? 1 : q.seconds);
  Claim c;
  std::int32_t result = 0;
  bool done = false;
  while (!done && std::time(nullptr) <= deadline) {
    {
      TableLock lock(s);
      if (!lock.ok()) {
        result = HL_RC_FAILED;
        c.ss = nullptr;
        break;
      }
      if (c.ss == nullptr) claim(s, q, instance, c);
    }
    if (c.ss == nullptr) {
      result = c.group_seen ? HL_RC_UNAVAILABLE : HL_RC_NO_GROUP;
      done = !c.group_seen;
    } else {
      done = start_claimed(s, *c.ss, &result);
    }
    // The retry interval; an answer known now goes at once.
    if (!done) cs_thread_sleep(static_cast<std::uint32_t>(vsbase::scaled_ms(1000)));
  }
  if (result == 999) {
    if (c.ss != nullptr) log_session_msg(s, *c.ss, 3428);
    result = HL_RC_UNAVAILABLE;
  }
  if (result != 0 && c.ss != nullptr) give_up(s, *c.ss);
  HL_OPEN_REQ r = q;
  r.handle = result == 0 && c.ss != nullptr ? c.ss->ID : 0;
  r.result = static_cast<std::int16_t>(result);
  server_trace(s, "OpenSession RC=%d", result);
  answer(rec, &r, HL_LEN_OPEN);
}

// ---- the other requests ----------------------------------------------------------

void close_session(Server& s, GS_HDR* rec, std::int32_t instance) {
  HL_HANDLE_REQ q = load<HL_HANDLE_REQ>(rec);
  std::int32_t result = HL_RC_HANDLE;
  {
    TableLock lock(s);
    Session* ss = lock.ok() ? by_id(s, q.handle) : nullptr;
    if (ss != nullptr && ss->Instance == instance) release(s, *ss, &result);
  }
  server_trace(s, "CloseSession RC=%d", result);
  q.result = static_cast<std::int16_t>(result);
  answer(rec, &q, HL_LEN_HANDLE);
}

void application_ended(Server& s, GS_HDR*, std::int32_t instance) {
  TableLock lock(s);
  if (!lock.ok()) return;
  for (auto& ss : s.sessions) {
    if (ss->Instance != instance) continue;
    session_trace(*ss, "Application ended. Freeing session %d", ss->ID);
    release(s, *ss, nullptr);
    ss->Instance = -1;
  }
}

void check_handle(Server& s, GS_HDR* rec, std::int32_t instance) {
  HL_HANDLE_REQ q = load<HL_HANDLE_REQ>(rec);
  Session* ss = nullptr;
  q.result = static_cast<std::int16_t>(find_session(s, q.handle, instance, &ss));
  server_trace(s, "CheckHandle RC=%d", q.result);
  answer(rec, &q, HL_LEN_HANDLE);
}

void get_handle(Server& s, GS_HDR* rec, std::int32_t) {
  HL_GETHANDLE_REQ q = load<HL_GETHANDLE_REQ>(rec);
  terminate(q.name);
  q.handle = 0;
  q.result = HL_RC_NOT_FOUND;
  {
    TableLock lock(s);
    if (!lock.ok()) q.result = HL_RC_FAILED;
    for (auto& ss : s.sessions) {
      if (!lock.ok() || std::strcmp(ss->Name, q.name) != 0) continue;
      q.handle = ss->ID;
      q.result = HL_RC_OK;
      break;
    }
  }
  server_trace(s, "GetHandle RC=%d", q.result);
  answer(rec, &q, HL_LEN_GETHANDLE);
}

void get_sessions(Server& s, GS_HDR* rec, std::int32_t) {
  std::vector<char> out(sizeof(HL_SESSIONS_REPLY), 0);
  HL_SESSIONS_REPLY h{};
  {
    TableLock lock(s);
    if (!lock.ok()) {
      h.result = HL_RC_FAILED;
    } else {
      const std::size_t room = rec->usMaxReply >= HL_LEN_SESSIONS_BASE
                                   ? (rec->usMaxReply - HL_LEN_SESSIONS_BASE) / HL_NAME_LEN
                                   : 0;
      for (auto& ss : s.sessions) {
        if (static_cast<std::size_t>(h.count) == room) break;
        out.insert(out.end(), ss->Name, ss->Name + HL_NAME_LEN);
        ++h.count;
      }
    }
  }
  out.resize(HL_LEN_SESSIONS_BASE + HL_NAME_LEN * static_cast<std::size_t>(h.count), 0);
  std::memcpy(out.data(), &h, sizeof h);
  server_trace(s, "GetSessions RC=%d", h.result);
  answer(rec, out.data(), out.size());
}

void wait_refresh(Server& s, GS_HDR* rec, std::int32_t instance) {
  HL_REFRESH_REQ q = load<HL_REFRESH_REQ>(rec);
  Session* ss = nullptr;
  std::int32_t result = find_session(s, q.handle, instance, &ss);
  if (result == 0) {
    const CS_RC rc = cs_eventsem_wait(ss->RefreshEvent, q.milliseconds);
    if (rc == CS_RC_OK) cs_eventsem_reset(ss->RefreshEvent);
    result = rc == CS_RC_OK        ? 0
             : rc == CS_RC_TIMEOUT ? HL_RC_TIMEOUT
                                   : static_cast<std::int32_t>(rc);
  }
  server_trace(s, "WaitRefresh RC=%d", result);
  q.result = static_cast<std::int16_t>(result);
  answer(rec, &q, HL_LEN_REFRESH);
}

void set_trace(Server& s, GS_HDR* rec, std::int32_t instance) {
  HL_SETTRACE_REQ q = load<HL_SETTRACE_REQ>(rec);
  terminate(q.names);
  terminate(q.setting);
  const std::string setting = q.setting;
  const std::size_t semi = setting.find(';');
  const std::string levels = setting.substr(0, semi);
  const std::string groups = semi == std::string::npos ? "" : setting.substr(semi + 1);
  {
    TableLock lock(s);
    q.result =
        lock.ok()
            ? static_cast<std::int16_t>(setup_trace(s, q.names, levels.empty() ? nullptr : &levels,
                                                    groups.empty() ? nullptr : &groups, instance))
            : std::int16_t{HL_RC_FAILED};
  }
  answer(rec, &q, HL_LEN_SETTRACE);
}

void send_alert(Server& s, GS_HDR* rec, std::int32_t) {
  HL_ALERT_REQ q = load<HL_ALERT_REQ>(rec);
  terminate(q.type);
  terminate(q.resource);
  terminate(q.detail);
  terminate(q.text);
  q.result = static_cast<std::int16_t>(
      server_send_alert(s, q.type, q.resource, q.detail, q.a, q.b, q.c, q.text));
  server_trace(s, "SendAlert RC=%d", q.result);
  answer(rec, &q, HL_LEN_ALERT);
}

// GetSessions: the count at 2, then its names from 6 and 9 bytes more.
constexpr locframe::Tail kSessionNames{offsetof(HL_SESSIONS_REPLY, count),
                                       sizeof(HL_SESSIONS_REPLY), HL_NAME_LEN, HL_NAME_LEN};

// Requests read their record as far as its data goes (the rest zero).
constexpr Request kSessionRequests[] = {
    {HL_FN_OPEN, "OpenSession", open_session, locframe::taken(HL_LEN_OPEN), {HL_LEN_OPEN}},
    {HL_FN_CLOSE, "CloseSession", close_session, locframe::taken(HL_LEN_HANDLE), {HL_LEN_HANDLE}},
    {HL_FN_CHECK, "CheckHandle", check_handle, locframe::taken(HL_LEN_HANDLE), {HL_LEN_HANDLE}},
    {HL_FN_HANDLE, "GetHandle", get_handle, locframe::taken(HL_LEN_GETHANDLE), {HL_LEN_GETHANDLE}},
    {HL_FN_SESSIONS,
     "GetSessions",
     get_sessions,
     locframe::taken(0),
     {HL_LEN_SESSIONS_BASE, {}, &kSessionNames}},
    {HL_FN_REFRESH, "WaitRefresh", wait_refresh, locframe::taken(HL_LEN_REFRESH), {HL_LEN_REFRESH}},
    {HL_FN_SETTRACE, "SetTrace", set_trace, locframe::taken(HL_LEN_SETTRACE), {HL_LEN_SETTRACE}},
    {HL_FN_ALERT, "SendAlert", send_alert, locframe::taken(HL_LEN_ALERT), {HL_LEN_ALERT}},
    {HL_FN_UNBIND, "ApplicationEnded", application_ended, locframe::taken(0)},
};

}  // namespace

std::span<const Request> session_requests() { return kSessionRequests; }

void answer(GS_HDR* rec, const void* data, std::size_t length) {
  const std::size_t n = std::min<std::size_t>(length, rec->usMaxReply);
  std::memset(rec, 0, GS_HDR_SIZE);
  std::memcpy(reinterpret_cast<std::uint8_t*>(rec) + GS_HDR_SIZE, data, n);
  rec->usMaxReply = static_cast<std::uint16_t>(n);
}

std::int32_t find_session(Server& s, std::int32_t handle, std::int32_t instance, Session** out) {
  TableLock lock(s);
  if (!lock.ok()) return HL_RC_FAILED;
  Session* ss = by_id(s, handle);
  *out = ss;
  if (ss == nullptr || ss->Status.load() != kInUse || ss->Instance != instance) return HL_RC_HANDLE;
  const bool usable = ss->eType == kLua ? ss->RuiActive == 1 : ss->eType <= kAscii;
  return usable ? HL_RC_OK : HL_RC_HANDLE;
}

std::int32_t end_session(Server& s, Session& ss) {
  if (ss.eType == kLua) {
    const std::int32_t r = rui_term(s, ss);
    join_reader(ss);
    return r;
  }
  if (ss.eType <= kAscii) return ehl_term(s, ss);
  return HL_RC_FAILED;
}

namespace {

// How the frame's checks are answered: a reply that broke its form as a
// failure of the request (result 1, the rest of its reply zero).
struct Answers : locframe::Answers {
  Server& s;
  std::int32_t instance;

  void run(const Request& r, const locframe::Call& c) const { r.run(s, c.rec, instance); }
  void broken(const locframe::Call& c, const Request& r) const {
    std::vector<std::uint8_t> out(r.reply.length, 0);
    // SendAlert and GetSessions carry their result first.
    const std::size_t at = r.code == HL_FN_ALERT || r.code == HL_FN_SESSIONS ? 0 : 4;
    const std::int16_t failed = HL_RC_FAILED;
    if (out.size() >= at + sizeof failed) std::memcpy(out.data() + at, &failed, sizeof failed);
    answer(c.rec, out.data(), out.size());
  }
};

}  // namespace

void serve(Server& s, GS_HDR* rec, std::int32_t instance) {
  static const locframe::Catalogue<Handler> requests{session_requests(), screen_requests()};
  requests.serve({rec, instance, nullptr, nullptr}, {HL_RC_FAILED, HL_RC_FAILED},
                 Answers{{}, s, instance});
}

}  // namespace hostlink
