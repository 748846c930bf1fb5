#include "session.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "gskit.h"
#include "kqslot.h"
#include "kqtrace.h"
#include "phapi.h"
#include "replies.h"
#include "spapi.h"
#include "vsbase/futex.h"

namespace spapi {
namespace {

constexpr const char* kServer = "KQSERVER";

using gskit::End;
using gskit::kHigh;
using gskit::kLow;

// What a request that failed or came back short gives: the server's codes
// of its own, codes from 200 passed on, any other 199.
constexpr gskit::Outcome kOutcomes[] = {
    {End::refused, 2, 2, 199, "  system error"},
    {End::refused, 3, 3, 198, "  process death detected"},
    {End::refused, 4, 4, 6, "  invalid connection id"},
    {End::refused, 5, 5, 13, "  bad default connection id"},
    {End::refused, 6, 6, 14, "  reco active"},
    {End::refused, 7, 7, 199, "  connection has failed"},
    {End::refused, 200, kHigh},
    {End::transport, 200, kHigh},
    {End::cut_short, kLow, kHigh, 199, "  reply cut short"},
};

struct Entry {
  std::uint8_t* buffer = nullptr;
  std::uint16_t length = 0;  // 0: not open
  std::unique_ptr<ClientRecord> client;
};

// The handle tables; opening and closing change them under the lock.
class Tables {
 public:
  static Tables& get() {
    static Tables t;
    return t;
  }
  bool find(std::int16_t h, Session* out) {
    std::lock_guard<vsbase::FutexLock> g(lock_);
    if (h < 0 || h > KQ_MAX_HANDLE || entries_[h].length == 0) return false;
    const Entry& e = entries_[h];
    *out = {h, e.buffer, e.length, e.client.get()};
    return true;
  }
  // Records an opened session and resets its client record.
  Session open(std::int16_t h, std::uint8_t* buffer, std::uint16_t length, std::int16_t tel) {
    std::lock_guard<vsbase::FutexLock> g(lock_);
    Entry& e = entries_[h];
    e.buffer = buffer;
    e.length = length;
    if (!e.client) e.client = std::make_unique<ClientRecord>();
    *e.client = ClientRecord{};
    e.client->tel_session = tel;
    return {h, buffer, length, e.client.get()};
  }
  void clear_buffer(std::int16_t h) {
    std::lock_guard<vsbase::FutexLock> g(lock_);
    entries_[h].buffer = nullptr;
  }
  void close(std::int16_t h) {
    std::lock_guard<vsbase::FutexLock> g(lock_);
    entries_[h].length = 0;
  }

 private:
  vsbase::FutexLock lock_;
  std::array<Entry, KQ_MAX_HANDLE + 1> entries_{};
};

bool names_valid(const char* client, const char* applic, const char* node) {
  const char* name = text_length(applic) == 0 ? client : applic;
  return length_within(client, 1, 16) && length_within(name, 1, 16) && length_within(node, 1, 8);
}

std::int16_t bind_call(std::int16_t h, std::int16_t function) {
  return gskit::bind(h, kServer, function);
}

void trace_reply(std::int16_t h, const char* what, std::int16_t rc, std::int16_t server_rc,
                 std::uint16_t len) {
  char l[96];
  std::snprintf(l, sizeof l, "   %sresponse sr=%d, prirc=%d, resplen = %d", what, rc, server_rc,
                len);
  trace_text(h, l);
}

// Initialize Session: the application (or client) name.
std::int16_t init_session(const Session& s, const char* name) {
  static constexpr gskit::Field kFields[] = {text_field(0, kq::kInitSessionReq, "applic")};
  static constexpr gskit::Row kInit = request_row("initsess ", kq::kInitSessionReq, kFields);
  gskit::Answer a;
  if (!pack_request(s, kInit, {name}, 4) ||
      !exchange(s, kInit.code, kInit.length, 4, &a, kInit.name))
    return 6;
  if (a.rc == kq::kRcDead) return 198;
  if (a.rc != 0) return a.rc >= 200 ? a.rc : 199;
  if (a.length < 4 || kq::get_i32(a.data, 0) != 0) return 199;
  return 0;
}

// The steps of KQopen once the GSLIB session is open: bind, the echo
// canceller, Initialize Session and the default recognition connection.
std::int16_t bind_and_init(const Session& s, std::int32_t echo_cancel, const char* name,
                           const char* engine, const char* profile) {
  std::int16_t rc = bind_call(s.handle, GS_FN_BIND);
  if (rc != 0) {
    trace_value(s.handle, "  bind failed", rc);
    return rc;
  }
  if (echo_cancel != 0 && (rc = KQlinkCT(s.handle)) != 0) return rc;
  if ((rc = init_session(s, name)) != 0 || text_length(engine) == 0) return rc;
  std::int32_t connection = -1;
  return KQattachReco(s.handle, engine, profile, nullptr, 1, &connection);
}

// Attaches the echo canceller to the client's telephony session.
std::int16_t link_ec(std::int16_t h, ClientRecord& c) {
  if (c.ec_attached) {
    trace_text(h, "  ec already attached");
    return 0;
  }
  const std::int16_t r = VAattach(c.tel_session, VA_RES_EC, nullptr);
  const std::int16_t err = r == -1 ? va_srverrF() : 0;
  trace_value(h, "  VAattach", r);
  if (r == 0 || err == 21) {  // 21: attached, by another owner
    c.ec_attached = true;
    c.ec_ours = r == 0;
    return 0;
  }
  trace_value(h, "  telephony error", err);
  return err == 14 ? KQ_RC_NO_EC : 199;
}

// Detaches the echo canceller only when this session attached it.
void unlink_ec(std::int16_t h, ClientRecord& c) {
  if (c.ec_ours)
    trace_value(h, "  VAdetach", VAdetach(c.tel_session, VA_RES_EC));
  else
    trace_text(h, "  no ec attached");
  c.ec_attached = false;
  c.ec_ours = false;
}

void trace_open_args(const char* engine, std::int32_t ec, const char* profile, const char* applic,
                     std::int16_t tel, const char* client, const char* node) {
  char l[512];
  std::snprintf(l, sizeof l, "KQopen engine=%s ec=%d profile=%s applic=%s",
                engine != nullptr ? engine : "(null)", ec, profile != nullptr ? profile : "(null)",
                applic != nullptr ? applic : "(null)");
  trace_text(kNoSession, l);
  std::snprintf(l, sizeof l, "  telsess=%d client=%s node=%s", tel,
                client != nullptr ? client : "(null)", node != nullptr ? node : "(null)");
  trace_text(kNoSession, l);
}

}  // namespace

std::size_t text_length(const char* s) {
  return s == nullptr ? 0 : std::char_traits<char>::length(s);
}
bool length_within(const char* s, std::size_t min, std::size_t max) {
  const std::size_t n = text_length(s);
  return n >= min && n <= max;
}

bool accepted(int session, std::initializer_list<Refusal> checks) {
  bool ok = true;
  for (const Refusal& c : checks)
    if (c.refused) {
      trace_text(session, c.text);
      ok = false;
    }
  return ok;
}

std::int16_t finish(std::int16_t handle, const char* function, std::int16_t rc) {
  trace_exit(handle, function, rc);
  return rc;
}

bool find_session(std::int16_t handle, Session* out) {
  if (Tables::get().find(handle, out)) return true;
  trace_text(handle, "  session not open");
  return false;
}

bool begin_call(std::int16_t handle, const char* function, Session* out) {
  trace_text(handle, function);
  if (find_session(handle, out)) return true;
  trace_exit(handle, function, 7);
  return false;
}

std::int16_t map_server_code(std::int16_t handle, std::int16_t rc, End end) {
  const gskit::Outcome* o = gskit::outcome(kOutcomes, end, rc);
  if (o != nullptr && o->text != nullptr) {
    trace_text(handle, o->text);
    if (rc == kq::kRcDead) KQclose(handle);
  } else {
    trace_value(handle, "  failure rc", rc);
  }
  return gskit::result(kOutcomes, end, rc, 199);
}

std::int16_t map_result(std::int16_t handle, std::int16_t code, std::int32_t result) {
  static constexpr std::int16_t kApi[] = {0,  8,  6, 21, 2,  19, 0,  11, 9, 12,
                                          10, 14, 4, 5,  -1, 8,  13, 6,  8};
  std::int16_t api = 199;
  if (result == 14)
    api = (code == 112 || code == 114 || code == 212 || code == 214) ? 5 : 20;
  else if (result >= 0 && result < static_cast<std::int32_t>(std::size(kApi)))
    api = kApi[result];
  char l[64];
  std::snprintf(l, sizeof l, "  function (%d) result=%d", code, result);
  trace_text(handle, l);
  return api;
}

bool fits(const Session& s, std::uint32_t length, std::uint32_t max_reply) {
  if (16u + length <= s.length && 16u + max_reply <= s.length) return true;
  trace_value(s.handle, "  request larger than the session buffer", static_cast<int>(length));
  return false;
}

bool exchange(const Session& s, std::int16_t code, std::uint16_t length, std::uint16_t max_reply,
              gskit::Answer* answer, const char* what) {
  if (!fits(s, length, max_reply)) return false;
  *answer = gskit::send({s.handle, kServer, s.buffer + 16}, code, length, max_reply);
  trace_reply(s.handle, what, answer->rc, answer->end == End::refused ? answer->rc : 0,
              answer->length);
  return true;
}

Outcome send_request(const Session& s, std::int16_t code, std::uint16_t length,
                     std::uint16_t max_reply, std::uint16_t whole, const char* what) {
  Outcome o;
  gskit::Answer a;
  if (!exchange(s, code, length, max_reply, &a, what)) {
    o.api = 6;
    return o;
  }
  o.reply = {a.data, a.length};
  if (a.end == End::transport || a.end == End::refused) {
    o.api = map_server_code(s.handle, a.rc, a.end);
    o.closed = a.rc == kq::kRcDead;
  } else if (a.length < whole) {
    const gskit::Outcome* row = gskit::outcome(kOutcomes, End::cut_short, a.length);
    trace_value(s.handle, row->text, a.length);
    o.api = row->api;
  } else {
    o.answered = true;
    o.result = kq::get_i32(o.reply.data, 0);
    o.api = map_result(s.handle, code, o.result);
  }
  return o;
}

bool pack_request(const Session& s, const gskit::Row& row, std::initializer_list<gskit::Arg> args,
                  std::uint16_t max_reply) {
  if (!fits(s, row.length, max_reply)) return false;
  std::memset(s.buffer + 16, 0, row.length);
  gskit::pack(row, args.begin(), s.buffer + 16);
  return true;
}

Outcome request(const Session& s, const gskit::Row& row, std::initializer_list<gskit::Arg> args,
                std::uint16_t max_reply, std::uint16_t whole) {
  if (!pack_request(s, row, args, max_reply)) {
    Outcome refused;
    refused.api = 6;
    return refused;
  }
  return send_request(s, row.code, row.length, max_reply, whole, row.name);
}

std::int16_t one_request(std::int16_t h, const char* function,
                         std::initializer_list<Refusal> checks, const gskit::Row& row,
                         std::initializer_list<gskit::Arg> args) {
  Session s;
  if (!begin_call(h, function, &s)) return 7;
  if (!accepted(h, checks)) return finish(h, function, 6);
  return finish(h, function, request(s, row, args, 4, 4).api);
}

std::int16_t free_connection(std::int16_t h, const char* function, std::int16_t code,
                             std::int32_t connection, const char* unexpected) {
  Session s;
  if (!begin_call(h, function, &s)) return 7;
  static constexpr gskit::Field kFields[] = {i32_field(0, kq::kDisconnectReq, "connection")};
  const gskit::Row row{"", code, static_cast<std::uint16_t>(kq::kDisconnectReq.size), {}, kFields};
  const Outcome o = request(s, row, {connection}, 4, 4);
  if (o.answered && o.result != 0) trace_text(h, unexpected);
  if (code == kq::kDisconnectReco && !o.closed) s.client->reco_active = false;
  return finish(h, function, o.answered ? 0 : o.api);
}

std::int16_t begin_attach(std::int16_t h, const char* function, const char* engine,
                          const char* invalid, const char* duplicate, std::int32_t* connection,
                          Attach* a) {
  a->out = connection != nullptr ? connection : &a->unused;
  *a->out = -999;
  if (!begin_call(h, function, &a->s)) {
    trace_text(h, "  session invalid");
    return 7;
  }
  trace_string(h, "  engine", engine);
  if (!length_within(engine, 1, 79)) {
    trace_text(h, "  parameter error - engine name");
    return finish(h, function, 6);
  }
  EngineText e;
  if (parse_engine(h, engine, invalid, duplicate, &e) != 0) return finish(h, function, 6);
  a->engine = e.engine;
  a->route = e.route;
  return 0;
}

std::int16_t finish_attach(std::int16_t h, const char* function, const Outcome& o, Attach& a) {
  if (o.answered && o.result == 0)
    *a.out = kq::get_i32(o.reply.data, kq::kConnectAnswer.off("connection"));
  return finish(h, function, o.api);
}

}  // namespace spapi

using namespace spapi;

extern "C" int16_t KQopen(int16_t* handle, const char* engine, int32_t echo_cancel,
                          const char* profile, const char* applic, int16_t tel_session,
                          const char* client, const char* node, int16_t adapter, int16_t timeout,
                          int16_t count, int16_t type, void* buffer, uint16_t length) {
  trace_open_args(engine, echo_cancel, profile, applic, tel_session, client, node);
  if (!names_valid(client, applic, node) || handle == nullptr) {
    trace_exit(kNoSession, "KQopen", 6);
    return 6;
  }
  const bool own = (type & KQ_TYPE_OWN_BUFFER) != 0;
  if (own && buffer == nullptr) return finish(kNoSession, "KQopen", 6);
  if (!own && length < 16) length = KQ_DEFAULT_BUFFER;
  void* gsbuf = own ? buffer : nullptr;
  std::int16_t h = -1;
  const gskit::Open o{adapter, node, client, timeout, count, type, length};
  std::int16_t rc = gskit::open(o, own ? static_cast<void**>(buffer) : &gsbuf, &h);
  if (rc != 0) {
    trace_exit(kNoSession, "KQopen", rc);
    return rc;
  }
  if (h < 0 || h > KQ_MAX_HANDLE) {
    trace_value(kNoSession, "  session number out of range", h);
    gskit::close(h);
    trace_exit(kNoSession, "KQopen", 199);
    return 199;
  }
  if (!own && buffer != nullptr) *static_cast<void**>(buffer) = gsbuf;
  const Session s = Tables::get().open(h, static_cast<std::uint8_t*>(gsbuf), length, tel_session);
  rc = bind_and_init(s, echo_cancel, text_length(applic) == 0 ? client : applic, engine, profile);
  if (rc != 0)
    KQclose(h);
  else
    *handle = h;
  trace_exit(h, "KQopen", rc);
  return rc;
}

extern "C" int16_t KQclose(int16_t handle) {
  Session s;
  if (!begin_call(handle, "KQclose", &s)) return 7;
  Tables::get().clear_buffer(handle);
  const std::int16_t rc = bind_call(handle, GS_FN_UNBIND);
  gskit::close(handle);
  unlink_ec(handle, *s.client);
  if (s.client->tel_session >= 0) {
    const std::int16_t r = VAoutEnd(s.client->tel_session);
    trace_value(handle, "  VAoutEnd", r);
    if (r != 0) trace_value(handle, "  telephony error", va_srverrF());
  }
  Tables::get().close(handle);
  trace_exit(handle, "KQclose", rc);
  return rc;
}

extern "C" int16_t KQlinkCT(int16_t handle) {
  Session s;
  const std::int16_t api = begin_call(handle, "KQlinkCT", &s) ? link_ec(handle, *s.client) : 7;
  if (api != 7) trace_exit(handle, "KQlinkCT", api);
  return api;
}

extern "C" int16_t KQunlinkCT(int16_t handle) {
  Session s;
  if (!begin_call(handle, "KQunlinkCT", &s)) return 7;
  unlink_ec(handle, *s.client);
  trace_exit(handle, "KQunlinkCT", 0);
  return 0;
}

extern "C" int16_t KQtrace(int16_t handle, int32_t flush, int32_t set, int32_t in_memory,
                           const char* switches) {
  Session s;
  if (!begin_call(handle, "KQtrace", &s)) return 7;
  static constexpr auto& l = kq::kTraceReq;
  static constexpr gskit::Field kFields[] = {i32_field(0, l, "flush"), i32_field(1, l, "set"),
                                             i32_field(2, l, "in_memory"),
                                             bytes_field(3, l, "switches")};
  static constexpr gskit::Row kTrace = request_row("", l, kFields);
  std::uint8_t sw[kq::kTraceFlags] = {};
  for (const char* p = switches; p != nullptr && *p != '\0'; ++p)
    if (*p >= '0' && *p <= '9') sw[0] = sw[*p - '0'] = 1;
  gskit::Answer a;
  std::int16_t rc = 6;
  if (!pack_request(s, kTrace, {flush, set, in_memory, {sw, sizeof sw}}, 4) ||
      !exchange(s, kTrace.code, kTrace.length, 4, &a))
    rc = 6;
  else if ((rc = a.rc) != 0)
    rc = map_server_code(handle, rc, a.end);
  else if (a.length < 4 || kq::get_i32(a.data, 0) != 0)
    trace_text(handle, "  unexpected trace result");
  trace_exit(handle, "KQtrace", rc);
  return rc;
}
