// server: one GS request of a session handed to its support process
// through the slot, the answer copied back; the unbind.
#include <chrono>
#include <cstring>
#include <string>

#include "locframe.h"
#include "speechmg.h"
#include "vsbase/testclock.h"

namespace speechmg {
namespace {

using kq::get_i32;
using kq::put_i32;

constexpr std::int64_t kAnswerWaitMs = 305000;

using locframe::reply;

// Forwards the answer's log messages: each is read within its room (at
// most seven, inserts within their 61 bytes), then 5306 when some were
// lost and 5301.
void log_process_msgs(const Session& ss, const char* request) {
  const std::int32_t count = kq::log_count(ss.slot);
  for (std::int32_t i = 0; i < count; ++i) {
    const kq::LogMsg m = kq::read_log_msg(ss.slot, i);
    char a[kq::kLogInsert + 3] = {}, b[kq::kLogInsert + 3] = {};
    std::memcpy(a, m.insert1.data(), m.insert1.size());
    std::memcpy(b, m.insert2.data(), m.insert2.size());
    message(m.number, a, b);
  }
  if (kq::log_lost(ss.slot)) message(5306);
  char applic[kq::kApplicName + 1] = {};
  std::memcpy(applic, ss.slot + kq::slot::applic, kq::kApplicName);
  message(5301, applic, request);
}

// The answer into the record: the return code, and the response cut to
// the slot's area, the client's maximum reply and the record's room.
void copy_answer(const Session& ss, GS_HDR* rec, std::uint32_t max_reply, std::uint32_t room) {
  const std::uint32_t len = kq::answer_length(ss.slot, max_reply, room);
  rec->usDataLen = 0;
  rec->bFormat = 0;
  rec->bSpare = 0;
  std::memcpy(reinterpret_cast<std::uint8_t*>(rec) + GS_OFF_DATA, ss.slot + kq::slot::response,
              len);
  reply(rec, kq::get_i16(ss.slot, kq::slot::retcode), static_cast<std::uint16_t>(len));
}

// Kills the process after a failure and restarts it when that worked.
void recover(Server& s, Session& ss, PATH_ENTRY* e, Trace& t) {
  footprint(ss, 137);
  if (kill_process(s, ss, e, t) == 1) restart_process(s, ss, e, t);
}

// The request in the slot handed over and its answer awaited.
void hand_over(Server& s, Session& ss, GS_HDR* rec, std::uint32_t max_reply, PATH_ENTRY* e,
               Trace& t) {
  const char* name = kq::request_name(kq::get_i16(ss.slot, kq::slot::function));
  footprint(ss, 125);
  if (get_i32_locked(ss, kq::slot::procexist) == 0) {
    t.detail("process is already dead");
    reply(rec, kq::kRcDead, rec->usMaxReply);
    return;
  }
  set_i32(ss, kq::slot::numlogmsg, 0);
  set_i32(ss, kq::slot::msgoverflow, 0);
  footprint(ss, 108);
  if (process_ended(ss)) {
    footprint(ss, 126);
    message(5315);
    about_slot(ss);
    recover(s, ss, e, t);
    reply(rec, kq::kRcDead, rec->usMaxReply);
    return;
  }
  footprint(ss, 128);
  if (cs_pevent_set(ss.request) != CS_RC_OK) {
    footprint(ss, 129);
    nt_error(t, 7047, "SetEvent - process run", "event " + std::to_string(ss.request), 0);
    reply(rec, kq::kRcInvalid, rec->usMaxReply);
    return;
  }
  footprint(ss, 130);
  const CS_WAITITEM items[2] = {{CS_WAIT_PEVENT, ss.answer},
                                {CS_WAIT_PROCESS, static_cast<std::int32_t>(ss.proc.handle)}};
  std::int32_t index = -1;
  const CS_RC rc =
      cs_wait_any(2, items, &index, static_cast<std::int32_t>(vsbase::scaled_ms(kAnswerWaitMs)));
  footprint(ss, 131);
  if (rc == CS_RC_OK && index == 0) {
    footprint(ss, 132);
    if (get_i32(ss.slot, kq::slot::numlogmsg) != 0 || get_i32(ss.slot, kq::slot::msgoverflow) != 0)
      log_process_msgs(ss, name);
    if (get_i32(ss.slot, kq::slot::cmdprocessed) == 0) {
      footprint(ss, 133);
      message(5319);
      about_slot(ss);
    }
    const std::uint32_t room =
        e != nullptr && e->buffer_size > GS_HDR_SIZE ? e->buffer_size - GS_HDR_SIZE : kq::kMaxData;
    copy_answer(ss, rec, max_reply, room);
    footprint(ss, 107);
    return;
  }
  if (rc == CS_RC_OK) {
    footprint(ss, 135);
    message(5317, name);
  } else if (rc == CS_RC_TIMEOUT) {
    footprint(ss, 134);
    message(5318, name);
  } else {
    footprint(ss, 136);
    message(5335, name);
  }
  about_slot(ss);
  recover(s, ss, e, t);
  reply(rec, kq::kRcDead, rec->usMaxReply);
}

void request(Server& s, Session& ss, GS_HDR* rec, std::uint8_t* flags, PATH_ENTRY* e, Trace& t) {
  footprint(ss, 106);
  const std::uint32_t len = rec->usDataLen;
  const std::uint32_t max_reply = rec->usMaxReply;
  set_i32(ss, kq::slot::cmdprocessed, 0);
  set_i16(ss, kq::slot::function, rec->sFunc);
  set_i16(ss, kq::slot::retcode, -1);
  if (flags != nullptr) set_bytes(ss, kq::slot::trace_flags, flags, kq::kTraceFlags);
  set_i32(ss, kq::slot::requestlength, static_cast<std::int32_t>(len));
  std::memcpy(ss.slot + kq::slot::request, reinterpret_cast<std::uint8_t*>(rec) + GS_OFF_DATA, len);
  set_i32(ss, kq::slot::responselength, max_reply);
  ss.path.store(e);
  set_i32(ss, kq::slot::server_path, e != nullptr ? e->table_index : 0);
  footprint(ss, 122);
  hand_over(s, ss, rec, max_reply, e, t);
  footprint(ss, 123);
}

void unbind(Server& s, Session& ss, GS_HDR* rec, std::uint8_t* flags, PATH_ENTRY* e, Trace& t) {
  footprint(ss, 105);
  set_i16(ss, kq::slot::function, kq::kUnbind);
  footprint(ss, 116);
  set_i32(ss, kq::slot::cmdprocessed, 0);
  set_i16(ss, kq::slot::retcode, -1);
  set_i32(ss, kq::slot::requestlength, 0);
  set_i32(ss, kq::slot::responselength, 0);
  if (flags != nullptr) set_bytes(ss, kq::slot::trace_flags, flags, kq::kTraceFlags);
  ss.path.store(e);
  hand_over(s, ss, rec, 0, e, t);
  {
    std::lock_guard<vsbase::FutexLock> g(ss.lock);
    if (get_i32(ss.slot, kq::slot::status) != kq::kStopped)
      put_i32(ss.slot, kq::slot::status, kq::kFree);
    clear_user(ss.slot);
  }
  rec->usDataLen = 0;
  footprint(ss, 121);
}

// A function code below 100 but the unbind.
void invalid(Server&, Session& ss, GS_HDR* rec, std::uint8_t*, PATH_ENTRY*, Trace&) {
  footprint(ss, 124);
  message_i(5314, rec->sFunc);
  about_slot(ss);
  rec->usDataLen = 0;
  reply(rec, kq::kRcInvalid, 0);
}
// A function code of 0 or below but the unbind.
void bad(Server&, Session& ss, GS_HDR* rec, std::uint8_t*, PATH_ENTRY*, Trace&) {
  footprint(ss, 150);
  message_i(5313, rec->sFunc);
  about_slot(ss);
  reply(rec, kq::kRcInvalid, 0);
}

// Every function code has a row: the codes from 100 go to the support
// process; each request fits the slot's request area.
using Handler = void (*)(Server&, Session&, GS_HDR*, std::uint8_t*, PATH_ENTRY*, Trace&);
using Row = locframe::Row<Handler>;
constexpr locframe::Form kFits = locframe::up_to(kq::kMaxData);
constexpr Row kRequests[] = {
    {GS_FN_UNBIND, "Unbind", unbind, kFits},
    locframe::range<Handler>(INT16_MIN, 0, "Bad", bad, kFits),
    locframe::range<Handler>(1, 99, "Invalid", invalid, kFits),
    locframe::range<Handler>(100, INT16_MAX, "Request", request, kFits),
};

// The request, of a session in range, through the catalogue: a request
// too long for the slot is refused; the others reach their row when the
// server has started.
struct Served : locframe::Answers {
  Server& s;
  std::uint8_t* flags;
  PATH_ENTRY* e;
  Trace& t;
  Session*& ss;

  void refused(const locframe::Call& c, const Row&, std::int32_t) const {
    message_ii(5312, c.rec->usDataLen, static_cast<std::int32_t>(kq::kMaxData));
    reply(c.rec, kq::kRcInvalid, 0);
  }
  void run(const Row& r, const locframe::Call& c) const {
    const auto index = static_cast<std::size_t>(c.instance);
    if (!s.running.load() || index >= s.sessions.size()) {
      t.error("server not started");
      return reply(c.rec, kq::kRcDead, 0);
    }
    ss = s.sessions[index].get();
    footprint(*ss, 101);
    r.run(s, *ss, c.rec, flags, e, t);
  }
};

}  // namespace

void serve(Server& s, GS_HDR* rec, std::int32_t index, std::uint8_t* flags, PATH_ENTRY* e) {
  static const locframe::Catalogue<Handler> requests{kRequests};
  Trace t(e, flags, "Murmex Server server");
  const auto began = std::chrono::steady_clock::now();
  t.detail("function %d len %d max %d session %d", rec->sFunc, rec->usDataLen, rec->usMaxReply,
           index);
  Session* ss = nullptr;
  if (index < 0 || index >= s.nsessions) {
    message_ii(5311, index, s.nsessions);
    reply(rec, kq::kRcInvalid, 0);
  } else {
    requests.serve({rec, index, flags, e}, {kq::kRcInvalid, kq::kRcInvalid},
                   Served{{}, s, flags, e, t, ss});
  }
  char name[GS_NAME_LEN];
  std::memset(name, ' ', sizeof name);
  std::memcpy(name, s.name.data(), s.name.size() < sizeof name ? s.name.size() : sizeof name);
  std::memcpy(rec->achServer, name, sizeof name);
  if (ss != nullptr) footprint(*ss, 171);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - began)
                      .count();
  t.detail("KQ function time %d", static_cast<int>(ms));
}

}  // namespace speechmg
