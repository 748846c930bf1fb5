// DBSERV: the node's database server plug-in. Clients of other nodes reach
// this node's voice databases through it (dbwire.h): each bound instance
// keeps one DBIFC session of this node for its client.

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dbifc.h"
#include "dbwire.h"
#include "locframe.h"
#include "nodetoken.h"
#include "vsbase/forever.h"
#include "writeauth.h"

namespace {

using dbwire::DbOp;
using dbwire::Reader;
using dbwire::Writer;

struct Server {
  std::mutex mu;
  std::map<int32_t, int16_t> sessions;  // by instance, while its client is bound
  const PATH_ENTRY* entry = nullptr;
  DBIFC_LIMITS limits{};  // the installation's store bounds, read by init
  writeauth::Holders authority;
};

Server& srv() {
  static vsbase::Forever<Server> s;
  return *s;
}

// The instance's session, opened at its client's first request (the node
// answers binds itself); 0 when it cannot be opened.
int16_t session_of(int32_t instance) {
  Server& s = srv();
  std::lock_guard g(s.mu);
  int16_t& h = s.sessions[instance];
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
    if (it->second != 0) CloSesDA(it->second);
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

void get_lock(int16_t h, Reader& in, Writer& out, size_t) {
  const std::string name = in.text();
  const int32_t option = in.i32();
  if (in.whole()) out.i32(GetLokDA(h, name.c_str(), "", 0, option));
}

void rel_lock(int16_t h, Reader& in, Writer& out, size_t) {
  const std::string name = in.text();
  if (in.whole()) out.i32(RelLokDA(h, name.c_str()));
}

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
  if (op == DbOp::authority) {
    write_authority(record, path, out);
  } else if (const int16_t h = session_of(instance); h == 0) {
    out.i32(DBIFC_RC_NO_SESSION);
  } else if (writes_program(op, data, record->usDataLen) && !srv().authority.holds(path)) {
    out.i32(DBIFC_RC_REFUSED);
  } else {
    row.run(h, in, out, record->usMaxReply);
  }
  if (out.data().empty() || out.data().size() > record->usMaxReply)
    return locframe::reply(record, locframe::kNotSupported);
  std::memcpy(reinterpret_cast<uint8_t*>(record) + GS_HDR_SIZE, out.data().data(),
              out.data().size());
  locframe::reply(record, locframe::kOk, static_cast<uint16_t>(out.data().size()));
}

class Plugin : public locframe::Plugin {
 protected:
  int32_t init(const locframe::Init& i) override {
    Server& s = srv();
    std::lock_guard g(s.mu);
    s.sessions.clear();
    s.entry = i.entry;
    GetLimDA("DBSERV", nullptr, &s.limits);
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
      const auto* row = locframe::find<Handler>({kOperations}, record->sFunc);
      if (row == nullptr) return locframe::reply(record, locframe::kNotSupported);
      answer(*row, record, c.instance, c.entry);
    } catch (...) {
      locframe::reply(record, locframe::kNotSupported);
    }
  }
  int32_t term(uint8_t*, PATH_ENTRY*) override {
    Server& s = srv();
    std::lock_guard g(s.mu);
    for (const auto& [instance, h] : s.sessions)
      if (h != 0) CloSesDA(h);
    s.sessions.clear();
    s.authority.clear();
    return 0;
  }
};

}  // namespace

LOCFRAME_EXPORTS(Plugin, init, term)
