// DBSERV: the node's database server plug-in. Clients of other nodes reach
// this node's voice databases through it (dbwire.h): each bound instance
// keeps one DBIFC session of this node for its client.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dbifc.h"
#include "dbwire.h"
#include "gparm.h"
#include "locframe.h"
#include "nodetoken.h"
#include "vsbase/forever.h"
#include "writeauth.h"

namespace {

using dbwire::DbOp;
using dbwire::Reader;
using dbwire::Writer;

// Named locks one client may hold unless "dbserv_client_locks" of
// "VSGBL.CFG" says otherwise (0: no bound).
constexpr unsigned long long kClientLocks = 4096;

// A bound client: its session and the named locks it holds (by the name
// as DBIFC resolves it, in upper case).
struct Instance {
  int16_t h = 0;
  const void* path = nullptr;
  std::set<std::string> named;
};

struct Server {
  std::mutex mu;
  std::map<int32_t, Instance> sessions;  // by instance, while its client is bound
  const PATH_ENTRY* entry = nullptr;
  DBIFC_LIMITS limits{};  // the installation's store bounds, read by init
  uint64_t client_locks = kClientLocks;
  // Named locks of what runs that a client with write authority is taking:
  // clients without it are refused them meanwhile.
  std::map<std::string, int> claims;
  writeauth::Holders authority;
};

Server& srv() {
  static vsbase::Forever<Server> s;
  return *s;
}

// The instance's session, opened at its client's first request (the node
// answers binds itself); 0 when it cannot be opened.
int16_t session_of(int32_t instance, const void* path) {
  Server& s = srv();
  std::lock_guard g(s.mu);
  Instance& i = s.sessions[instance];
  i.path = path;
  int16_t& h = i.h;
  if (h != 0) return h;
  if (OpnFPSDA(&h, "DBSERV", 0, nullptr, s.entry) != 0) return h = 0;
  // Its writes keep to the store bounds.
  if (SetLimDA(h, &s.limits) != 0) {
    CloSesDA(h);
    h = 0;
  }
  return h;
}

// Ends the instance's session with its client's unbind: its files and
// locks go.
void end_session(int32_t instance) {
  Server& s = srv();
  std::lock_guard g(s.mu);
  if (auto it = s.sessions.find(instance); it != s.sessions.end()) {
    if (it->second.h != 0) CloSesDA(it->second.h);
    s.sessions.erase(it);
  }
}

// Key lengths a request may give: a key written back must fit a reply.
constexpr int32_t kMaxKeyLen = 16384;

// A key of `len` bytes (at least one, zero-filled) from a field.
std::vector<char> key_buffer(std::string_view k, int32_t len) {
  std::vector<char> b(static_cast<size_t>(std::max<int32_t>(len, 0)) + 1, '\0');
  std::memcpy(b.data(), k.data(), std::min(k.size(), b.size() - 1));
  return b;
}

// Reads a record or a key; `room` is what the reply can carry.
void get_record(int16_t h, Reader& in, Writer& out, size_t room, bool keyed) {
  const std::string file = in.text(), op = in.text();
  const std::string_view key = in.bytes();
  const int32_t key_len = in.i32(), lock = in.i32();
  int32_t size = in.i32();
  if (!in.whole()) return;
  if (key_len > kMaxKeyLen) {
    out.i32(DBIFC_RC_INVALID).i32(0).bytes(nullptr, 0).bytes(nullptr, 0);
    return;
  }
  std::vector<char> k = key_buffer(key, key_len);
  const size_t overhead = 3 * 4 + 4 + k.size() + 4 + 4;
  size = std::clamp<int32_t>(size, 0, static_cast<int32_t>(room > overhead ? room - overhead : 0));
  std::vector<char> data(static_cast<size_t>(size));
  int16_t length = 0;
  const int16_t rc = keyed ? GetKeyDA(h, file.c_str(), op.c_str(), k.data(), key_len, lock, size,
                                      &length, data.data())
                           : GetRecDA(h, file.c_str(), op.c_str(), k.data(), key_len, lock, size,
                                      &length, data.data());
  const size_t copied =
      std::min<size_t>(static_cast<size_t>(std::max<int16_t>(length, 0)), data.size());
  out.i32(rc)
      .i32(length)
      .bytes(k.data(), k.size() - 1)
      .bytes(data.data(), rc == 0 || rc == DBIFC_RC_SHORT_BUFFER ? copied : 0);
}

void get_header(int16_t h, Reader& in, Writer& out) {
  const std::string file = in.text();
  const std::string key = in.text();
  const int32_t type = in.i32(), common_size = in.i32(), type_size = in.i32();
  if (!in.whole() || common_size > 0x10000 || type_size > DBIFC_MAX_TYPE_HDR) return;
  std::vector<char> common(static_cast<size_t>(std::max(common_size, 0)));
  std::vector<char> th(static_cast<size_t>(std::max(type_size, 0)));
  const int16_t rc = GetDBHdrDA(h, file.c_str(), key.c_str(), type, 0,
                                common_size < 0 ? nullptr : common.data(), std::max(common_size, 0),
                                type_size < 0 ? nullptr : th.data(), std::max(type_size, 0));
  out.i32(rc).bytes(common.data(), common.size()).bytes(th.data(), th.size());
}

void put_header(int16_t h, Reader& in, Writer& out) {
  const std::string file = in.text();
  const std::string key = in.text();
  const int32_t type = in.i32(), flags = in.i32(), has_common = in.i32();
  const std::string_view common = in.bytes();
  const int32_t has_type = in.i32();
  const std::string_view th = in.bytes();
  if (!in.whole() || (has_common != 0 && common.size() != DBIFC_COMMON_HDR_SIZE)) return;
  out.i32(AddUpdDBHdrDA(h, file.c_str(), key.c_str(), type, flags,
                        has_common != 0 ? common.data() : nullptr,
                        has_type != 0 ? th.data() : nullptr, static_cast<int>(th.size())));
}

// ---- the operations: each answers its reply fields, or none when the
// request does not parse whole ----------------------------------------------

void get_space(int16_t h, Reader& in, Writer& out, size_t) {
  double free = 0;
  if (!in.whole()) return;
  const int16_t rc = GetSpace(h, &free);
  out.i32(rc).bytes(&free, sizeof free);
}

void create_file(int16_t h, Reader& in, Writer& out, size_t) {
  const std::string file = in.text();
  const int32_t k = in.i32(), r = in.i32(), v = in.i32();
  if (in.whole()) out.i32(CreateDA(h, file.c_str(), k, r, v));
}

void close_file(int16_t h, Reader& in, Writer& out, size_t) {
  const std::string file = in.text();
  if (in.whole()) out.i32(ClsFilDA(h, file.c_str()));
}

void get_stats(int16_t h, Reader& in, Writer& out, size_t) {
  const std::string file = in.text();
  if (!in.whole()) return;
  unsigned char st[DBIFC_STATS_SIZE] = {};
  const int16_t rc = GetStats(h, file.c_str(), st);
  out.i32(rc).bytes(st, sizeof st);
}

void get_rec(int16_t h, Reader& in, Writer& out, size_t room) {
  get_record(h, in, out, room, false);
}

void get_key(int16_t h, Reader& in, Writer& out, size_t room) {
  get_record(h, in, out, room, true);
}

void key_nd(int16_t h, Reader& in, Writer& out, size_t) {
  const std::string file = in.text(), rel = in.text();
  const std::string_view key = in.bytes();
  const int32_t key_len = in.i32();
  if (!in.whole()) return;
  if (key_len > kMaxKeyLen) {
    out.i32(DBIFC_RC_INVALID).bytes(nullptr, 0);
    return;
  }
  std::vector<char> k = key_buffer(key, key_len);
  const int16_t rc = GetKeyND(h, file.c_str(), rel.c_str(), k.data(), key_len);
  out.i32(rc).bytes(k.data(), k.size() - 1);
}

void put_rec(int16_t h, Reader& in, Writer& out, size_t) {
  const std::string file = in.text();
  const std::string_view key = in.bytes();
  const int32_t key_len = in.i32(), mode = in.i32();
  const std::string_view data = in.bytes();
  if (!in.whole()) return;
  if (key_len > kMaxKeyLen) {
    out.i32(DBIFC_RC_INVALID);
    return;
  }
  const std::vector<char> k = key_buffer(key, key_len);
  out.i32(PutRecDA(h, file.c_str(), k.data(), key_len, mode, static_cast<int>(data.size()),
                   data.data()));
}

void get_hdr(int16_t h, Reader& in, Writer& out, size_t) { get_header(h, in, out); }

void put_hdr(int16_t h, Reader& in, Writer& out, size_t) { put_header(h, in, out); }

void del_hdr(int16_t h, Reader& in, Writer& out, size_t) {
  const std::string file = in.text(), key = in.text();
  const int32_t type = in.i32();
  if (in.whole()) out.i32(DelDBHdrDA(h, file.c_str(), key.c_str(), type));
}

void dog_hdr(int16_t h, Reader& in, Writer& out, size_t) {
  const std::string file = in.text(), key = in.text();
  const int32_t type = in.i32(), change = in.i32();
  if (!in.whole()) return;
  int32_t unchanged = 0, now = 0;
  const int16_t rc = DogDBHdrDA(h, file.c_str(), key.c_str(), type, change, &unchanged, &now);
  out.i32(rc).i32(unchanged).i32(now);
}

// Answered with the client's instance (named_lock).
void get_lock(int16_t, Reader&, Writer&, size_t) {}
void rel_lock(int16_t, Reader&, Writer&, size_t) {}

// Answered before a session is needed (write_authority).
void authority(int16_t, Reader&, Writer&, size_t) {}

// The catalogue. The request forms are the wire's fields (dbwire.h), read
// whole by each operation; `room` is what the reply can carry.
using Handler = void (*)(int16_t h, Reader& in, Writer& out, size_t room);
constexpr auto op = [](DbOp o) { return static_cast<int16_t>(o); };
constexpr locframe::Row<Handler> kOperations[] = {
    {op(DbOp::space), "GetSpace", get_space, {}},
    {op(DbOp::create), "CreateDA", create_file, {}},
    {op(DbOp::close), "ClsFilDA", close_file, {}},
    {op(DbOp::stats), "GetStats", get_stats, {}},
    {op(DbOp::get_rec), "GetRecDA", get_rec, {}},
    {op(DbOp::get_key), "GetKeyDA", get_key, {}},
    {op(DbOp::put_rec), "PutRecDA", put_rec, {}},
    {op(DbOp::get_hdr), "GetDBHdrDA", get_hdr, {}},
    {op(DbOp::put_hdr), "AddUpdDBHdrDA", put_hdr, {}},
    {op(DbOp::del_hdr), "DelDBHdrDA", del_hdr, {}},
    {op(DbOp::dog_hdr), "DogDBHdrDA", dog_hdr, {}},
    {op(DbOp::get_lock), "GetLokDA", get_lock, {}},
    {op(DbOp::rel_lock), "RelLokDA", rel_lock, {}},
    {op(DbOp::key_nd), "GetKeyND", key_nd, {}},
    {op(DbOp::authority), "WriteAuthority", authority, {}},
};

// True when the request writes a database that decides what code runs
// (its file is the first field of each of these operations).
bool writes_program(DbOp op, const uint8_t* data, size_t length) {
  switch (op) {
    case DbOp::create:
    case DbOp::put_rec:
    case DbOp::put_hdr:
    case DbOp::del_hdr: {
      Reader in(data, length);
      const std::string file = in.text();
      return writeauth::program_database(file);
    }
    default:
      return false;
  }
}

// True when the request is a locking read of a database that decides what
// code runs: such a record lock is only ever a writer's.
bool locks_program(DbOp op, const uint8_t* data, size_t length) {
  if (op != DbOp::get_rec && op != DbOp::get_key) return false;
  Reader in(data, length);
  const std::string file = in.text();
  in.text();
  in.bytes();
  in.i32();
  const int32_t lock = in.i32();
  return lock != DBIFC_LOCK_NONE && writeauth::program_database(file);
}

// ---- Named locks -------------------------------------------------------------
// A client's named locks are bounded. Those that guard what runs
// (writeauth::program_lock) any client may take, as a reader does to read
// a table whole; a client with write authority takes them over the
// clients without it, whose lock of the name is let go.

std::string lock_key(const std::string& name) {
  std::string k(writeauth::resolved_name(name));
  for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return k;
}

void note_lock(int32_t instance, const std::string& key, bool held) {
  Server& s = srv();
  std::lock_guard g(s.mu);
  auto it = s.sessions.find(instance);
  if (it == s.sessions.end()) return;
  if (held)
    it->second.named.insert(key);
  else
    it->second.named.erase(key);
}

bool within_bound(int32_t instance, const std::string& key) {
  Server& s = srv();
  std::lock_guard g(s.mu);
  const Instance& i = s.sessions[instance];
  return s.client_locks == 0 || i.named.size() < s.client_locks || i.named.count(key) != 0;
}

bool claimed(const std::string& key) {
  Server& s = srv();
  std::lock_guard g(s.mu);
  return s.claims.count(key) != 0;
}

// Lets go of the lock `name` of every other client without write authority.
void release_unauthorised(int32_t instance, const std::string& name, const std::string& key) {
  Server& s = srv();
  std::vector<std::tuple<int32_t, int16_t, const void*>> holders;
  {
    std::lock_guard g(s.mu);
    for (const auto& [n, i] : s.sessions)
      if (n != instance && i.named.count(key) != 0) holders.emplace_back(n, i.h, i.path);
  }
  std::erase_if(holders, [&](const auto& t) { return s.authority.holds(std::get<2>(t)); });
  // Under the lock, so that no session closes meanwhile (its handle could
  // be another's then).
  std::lock_guard g(s.mu);
  for (const auto& [n, h, path] : holders) {
    auto it = s.sessions.find(n);
    if (it == s.sessions.end() || it->second.h != h) continue;
    RelLokDA(h, name.c_str());
    it->second.named.erase(key);
  }
}

// A client with write authority takes a lock of what runs: the holders
// without authority let go of it first, and again should one of them have
// taken it in between.
int16_t take_over(int16_t h, int32_t instance, const std::string& name, const std::string& key,
                  int32_t option) {
  Server& s = srv();
  {
    std::lock_guard g(s.mu);
    ++s.claims[key];
  }
  int16_t rc = DBIFC_RC_LOCKED;
  for (int round = 0; round < 2 && rc == DBIFC_RC_LOCKED; ++round) {
    release_unauthorised(instance, name, key);
    rc = GetLokDA(h, name.c_str(), "", 0, round == 0 ? 1 : option);  // 1: at once
  }
  std::lock_guard g(s.mu);
  if (--s.claims[key] == 0) s.claims.erase(key);
  return rc;
}

// A client without write authority takes a lock of what runs unless a
// client with it is taking that lock.
int16_t take_unless_claimed(int16_t h, int32_t instance, const std::string& name,
                            const std::string& key, int32_t option) {
  if (claimed(key)) return DBIFC_RC_LOCKED;
  int16_t rc = GetLokDA(h, name.c_str(), "", 0, option);
  if (rc == 0 && claimed(key)) {
    RelLokDA(h, name.c_str());
    note_lock(instance, key, false);
    rc = DBIFC_RC_LOCKED;
  }
  return rc;
}

void named_lock(DbOp op, int16_t h, int32_t instance, const void* path, Reader& in, Writer& out) {
  const std::string name = in.text();
  const int32_t option = op == DbOp::get_lock ? in.i32() : 0;
  if (!in.whole()) return;
  const std::string key = lock_key(name);
  if (op == DbOp::rel_lock) {
    const int16_t rc = RelLokDA(h, name.c_str());
    if (rc == 0) note_lock(instance, key, false);
    out.i32(rc);
    return;
  }
  if (!within_bound(instance, key)) {
    out.i32(DBIFC_RC_LOCK_BOUND);
    return;
  }
  int16_t rc = 0;
  if (!writeauth::program_lock(name))
    rc = GetLokDA(h, name.c_str(), "", 0, option);
  else if (srv().authority.holds(path))
    rc = take_over(h, instance, name, key, option);
  else
    rc = take_unless_claimed(h, instance, name, key, option);
  if (rc == 0) note_lock(instance, key, true);
  out.i32(rc);
}

// The write authority request: the token is the request's whole data.
void write_authority(GS_HDR* record, PATH_ENTRY* path, Writer& out) {
  if (record->usDataLen != NODETOKEN_SIZE) return;
  out.i32(srv().authority.grant(record, path) == NODETOKEN_OK ? 0 : DBIFC_RC_WRITE_PASSWORD);
}

// The reply of one request of the catalogue into the record.
void answer(const locframe::Row<Handler>& row, GS_HDR* record, int32_t instance, PATH_ENTRY* path) {
  const auto* data = reinterpret_cast<const uint8_t*>(record) + GS_HDR_SIZE;
  const auto op = static_cast<DbOp>(record->sFunc);
  Reader in(data, record->usDataLen);
  Writer out;
  const auto unauthorised = [&] { return !srv().authority.holds(path); };
  if (op == DbOp::authority) {
    write_authority(record, path, out);
  } else if (const int16_t h = session_of(instance, path); h == 0) {
    out.i32(DBIFC_RC_NO_SESSION);
  } else if ((writes_program(op, data, record->usDataLen) ||
              locks_program(op, data, record->usDataLen)) &&
             unauthorised()) {
    out.i32(DBIFC_RC_REFUSED);
  } else if (op == DbOp::get_lock || op == DbOp::rel_lock) {
    named_lock(op, h, instance, path, in, out);
  } else {
    row.run(h, in, out, record->usMaxReply);
  }
  if (out.data().empty() || out.data().size() > record->usMaxReply)
    return locframe::reply(record, locframe::kNotSupported);
  std::memcpy(reinterpret_cast<uint8_t*>(record) + GS_HDR_SIZE, out.data().data(),
              out.data().size());
  locframe::reply(record, locframe::kOk, static_cast<uint16_t>(out.data().size()));
}

// The operations' forms are read by each operation (answer()); a code
// without a row is not supported.
constexpr locframe::Refusals kRefusals{locframe::kNotSupported, locframe::kNotSupported};
struct Served : locframe::Answers {
  void unknown(const locframe::Call& c) const { locframe::reply(c.rec, locframe::kNotSupported); }
  void run(const locframe::Row<Handler>& row, const locframe::Call& c) const {
    answer(row, c.rec, c.instance, c.entry);
  }
};

class Plugin : public locframe::Plugin {
 protected:
  int32_t init(const locframe::Init& i) override {
    Server& s = srv();
    std::lock_guard g(s.mu);
    s.sessions.clear();
    s.entry = i.entry;
    GetLimDA("DBSERV", nullptr, &s.limits);
    s.client_locks = getgparm_bytes(GPARM_GLOBAL_FILE, "dbserv_client_locks", kClientLocks);
    return 0;
  }
  void serve(const locframe::Call& c) override {
    GS_HDR* record = c.rec;
    try {
      if (record->sFunc == GS_FN_UNBIND) {
        end_session(c.instance);
        srv().authority.drop(c.entry);
        return locframe::reply(record, locframe::kOk);
      }
      static const locframe::Catalogue<Handler> operations{kOperations};
      operations.serve(c, kRefusals, Served{});
    } catch (...) {
      locframe::reply(record, locframe::kNotSupported);
    }
  }
  int32_t term(uint8_t*, PATH_ENTRY*) override {
    Server& s = srv();
    std::lock_guard g(s.mu);
    for (const auto& [instance, i] : s.sessions)
      if (i.h != 0) CloSesDA(i.h);
    s.sessions.clear();
    s.claims.clear();
    s.authority.clear();
    return 0;
  }
};

}  // namespace

LOCFRAME_EXPORTS(Plugin, init, term)
