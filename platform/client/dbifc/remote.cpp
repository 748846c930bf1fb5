#include "remote.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "dbifc.h"
#include "gskit.h"
#include "gslib.h"
#include "gsrec.h"
#include "modbind.h"
#include "nodetoken.h"
#include "vsbase/forever.h"

namespace dbifc {

namespace {

using dbwire::DbOp;
using dbwire::Reader;
using dbwire::Writer;

// A record's data and its reply: at most what a requester path of the
// usual "MAXIMUM=" carries (a node answers 888 to more).
constexpr size_t kData = GSLIB_DEFAULT_BUFFER - GS_HDR_SIZE;
constexpr size_t kRecord = GS_HDR_SIZE + kData;
constexpr int32_t kReplyWait = 20;  // 10 s, in GSLIB's 500 ms units

void set_server(GS_HDR* h) {
  std::memset(h->achServer, ' ', GS_NAME_LEN);
  std::memcpy(h->achServer, dbwire::DBSERV_SERVER, std::strlen(dbwire::DBSERV_SERVER));
}

std::string_view key_bytes(const char* key, int key_len) {
  if (key == nullptr || key_len <= 0) return {};
  return {key, strnlen(key, static_cast<size_t>(key_len))};
}
std::string_view text(const char* s) { return s == nullptr ? std::string_view() : s; }

// Copies what of a reply field fits `room` bytes: the bytes copied (a
// field a failed read gave is empty, without bytes behind it).
size_t copy_bytes(void* to, std::string_view f, size_t room) {
  const size_t n = std::min(f.size(), room);
  if (n > 0) std::memcpy(to, f.data(), n);
  return n;
}

// Copies a reply field into a buffer of `size` bytes, zeros after it.
void copy_field(std::string_view f, void* buf, int size) {
  if (buf == nullptr || size <= 0) return;
  const size_t n = copy_bytes(buf, f, static_cast<size_t>(size));
  std::memset(static_cast<char*>(buf) + n, 0, static_cast<size_t>(size) - n);
}

// NODAP's client side of the write authority, bound when a remote session
// first needs it (a process of local sessions never loads NODAP).
struct Token {
  decltype(&nodetoken_own_password) own_password;
  decltype(&nodetoken_show_password) show_password;
};
constexpr std::array kTokenEntries{VS_ENTRY(&Token::own_password, nodetoken_own_password),
                                   VS_ENTRY(&Token::show_password, nodetoken_show_password)};

const vs::Plugin<Token>& token() {
  static vsbase::Forever<vs::Plugin<Token>> p("NODAP", kTokenEntries);
  return *p;
}

}  // namespace

int16_t RemoteLink::open(const std::string& node, int adapter, std::shared_ptr<RemoteLink>& out) {
  std::shared_ptr<RemoteLink> l(new RemoteLink());
  l->record_.assign(kRecord, 0);
  const int32_t a = adapter == GSLIB_ADAPTER_LOCAL ||
                            (adapter >= GSLIB_ADAPTER_FIRST && adapter <= GSLIB_ADAPTER_FIRST + 3)
                        ? adapter
                        : GSLIB_ADAPTER_LOCAL;
  const gskit::Open o{a, node.c_str(), "DBIFC", kReplyWait, 1, 64, kRecord};
  if (gskit::open(o, nullptr, &l->gs_) != 0) {
    l->gs_ = 0;
    return DBIFC_RC_SESSION_LOST;
  }
  auto* h = reinterpret_cast<GS_HDR*>(l->record_.data());
  set_server(h);
  h->sFunc = GS_FN_BIND;
  h->usDataLen = 0;
  h->usMaxReply = 0;
  if (gskit::send_record(l->gs_, h) != 0 || h->sFunc != 0) return DBIFC_RC_SESSION_LOST;
  l->node_ = node;
  // The installation's own node: its tools write with its password.
  if (char pw[8]; token() && token()->own_password(node.c_str(), pw) == 0) l->show_password(pw);
  out = std::move(l);
  return 0;
}

int16_t RemoteLink::show_password(const char password[8]) {
  std::lock_guard g(mu_);
  if (lost_.load()) return DBIFC_RC_SESSION_LOST;
  if (!token()) return DBIFC_RC_WRITE_PASSWORD;
  uint8_t* rec = record_.data();
  const int32_t rc =
      token()->show_password(gskit::record_sender(), gs_, node_.c_str(), dbwire::DBSERV_SERVER,
                             static_cast<int16_t>(DbOp::authority), 8, password, rec);
  if (rc > 0) {
    lost_.store(true);
    return DBIFC_RC_SESSION_LOST;
  }
  const auto* h = reinterpret_cast<const GS_HDR*>(rec);
  if (rc != 0 || h->sFunc != 0) return DBIFC_RC_WRITE_PASSWORD;
  Reader r(rec + GS_HDR_SIZE, std::min<size_t>(h->usMaxReply, kData));
  const int32_t code = r.i32();
  return r.ok() && code == 0 ? 0 : DBIFC_RC_WRITE_PASSWORD;
}

RemoteLink::~RemoteLink() {
  if (gs_ == 0) return;
  if (!lost_.load()) {
    auto* h = reinterpret_cast<GS_HDR*>(record_.data());
    set_server(h);
    h->sFunc = GS_FN_UNBIND;
    h->usDataLen = 0;
    h->usMaxReply = 0;
    gskit::send_record(gs_, h);
  }
  gskit::close(gs_);
}

int16_t RemoteLink::call(DbOp op, const Writer& in, std::vector<uint8_t>& reply) {
  std::lock_guard g(mu_);
  if (lost_.load()) return DBIFC_RC_SESSION_LOST;
  if (in.data().size() > kData) return DBIFC_RC_INVALID;
  auto* h = reinterpret_cast<GS_HDR*>(record_.data());
  set_server(h);
  h->sFunc = static_cast<int16_t>(op);
  h->usDataLen = static_cast<uint16_t>(in.data().size());
  h->usMaxReply = static_cast<uint16_t>(kData);
  h->bFormat = 0;
  if (!in.data().empty())
    std::memcpy(record_.data() + GS_HDR_SIZE, in.data().data(), in.data().size());
  if (gskit::send_record(gs_, h) != 0 || h->sFunc != 0) {
    lost_.store(true);
    return DBIFC_RC_SESSION_LOST;
  }
  Reader r(record_.data() + GS_HDR_SIZE, std::min<size_t>(h->usMaxReply, kData));
  const int32_t rc = r.i32();
  if (!r.ok()) {
    lost_.store(true);
    return DBIFC_RC_SESSION_LOST;
  }
  const uint8_t* rest = record_.data() + GS_HDR_SIZE + 8;
  reply.assign(rest, rest + (h->usMaxReply - 8));
  return static_cast<int16_t>(rc);
}

namespace reply {

int16_t space(int16_t rc, const std::vector<uint8_t>& fields, double* free_bytes) {
  Reader r(fields.data(), fields.size());
  const std::string_view f = r.bytes();
  if (rc == 0 && f.size() == sizeof(double)) std::memcpy(free_bytes, f.data(), sizeof(double));
  return rc;
}

int16_t stats(int16_t rc, const std::vector<uint8_t>& fields, void* stats) {
  Reader r(fields.data(), fields.size());
  const std::string_view f = r.bytes();
  if (rc == 0) copy_field(f, stats, DBIFC_STATS_SIZE);
  return rc;
}

int16_t record(int16_t rc, const std::vector<uint8_t>& fields, int buffer_size, int16_t* length,
               void* buffer, char* key_out, int key_len) {
  Reader r(fields.data(), fields.size());
  const int32_t len = r.i32();
  const std::string_view k = r.bytes(), data = r.bytes();
  if (rc != 0 && rc != DBIFC_RC_SHORT_BUFFER) return rc;
  // The length given must be what came: a caller reads that much of its buffer.
  if (!r.whole() || buffer_size < 0 || data.size() > static_cast<size_t>(buffer_size) ||
      len != static_cast<int32_t>(data.size()))
    return kBad;
  copy_bytes(buffer, data, data.size());
  *length = static_cast<int16_t>(len);
  if (key_out != nullptr && key_len > 0) copy_bytes(key_out, k, static_cast<size_t>(key_len));
  return rc;
}

int16_t key(int16_t rc, const std::vector<uint8_t>& fields, char* key, int key_len) {
  Reader r(fields.data(), fields.size());
  const std::string_view k = r.bytes();
  if (rc == 0 && key != nullptr && key_len > 0) copy_bytes(key, k, static_cast<size_t>(key_len));
  return rc;
}

int16_t headers(int16_t rc, const std::vector<uint8_t>& fields, void* common, int common_size,
                void* type_hdr, int type_size) {
  Reader r(fields.data(), fields.size());
  const std::string_view c = r.bytes(), t = r.bytes();
  if (rc != 0) return rc;
  copy_field(c, common, common_size);
  copy_field(t, type_hdr, type_size);
  return 0;
}

int16_t watch(int16_t rc, const std::vector<uint8_t>& fields, int32_t* unchanged,
              int32_t* new_change) {
  Reader r(fields.data(), fields.size());
  const int32_t u = r.i32(), n = r.i32();
  if (rc != 0) return rc;
  *unchanged = u;
  if (new_change != nullptr) *new_change = n;
  return 0;
}

}  // namespace reply

namespace remote {

namespace {
// A call whose reply is the code alone.
int16_t plain(RemoteLink& l, DbOp op, const Writer& w) {
  std::vector<uint8_t> reply;
  return l.call(op, w, reply);
}

// The code of a reply read; one that does not hold together loses the link.
int16_t checked(RemoteLink& l, int16_t rc) {
  if (rc != reply::kBad) return rc;
  l.lose();
  return DBIFC_RC_SESSION_LOST;
}
}  // namespace

int16_t GetSpace(RemoteLink& l, double* free_bytes) {
  std::vector<uint8_t> reply;
  const int16_t rc = l.call(DbOp::space, Writer(), reply);
  return reply::space(rc, reply, free_bytes);
}

int16_t CreateDA(RemoteLink& l, const char* file, int key_len, int record_size, int value) {
  return plain(l, DbOp::create, Writer().text(text(file)).i32(key_len).i32(record_size).i32(value));
}

int16_t ClsFilDA(RemoteLink& l, const char* file) {
  return plain(l, DbOp::close, Writer().text(text(file)));
}

int16_t GetStats(RemoteLink& l, const char* file, void* stats) {
  std::vector<uint8_t> reply;
  const int16_t rc = l.call(DbOp::stats, Writer().text(text(file)), reply);
  return reply::stats(rc, reply, stats);
}

int16_t GetRec(RemoteLink& l, const char* file, const char* op, const char* key, int key_len,
               int lock_mode, int buffer_size, int16_t* length, void* buffer, char* key_out) {
  std::vector<uint8_t> reply;
  Writer w;
  w.text(text(file))
      .text(text(op))
      .text(key_bytes(key, key_len))
      .i32(key_len)
      .i32(lock_mode)
      .i32(buffer_size);
  const int16_t rc = l.call(key_out != nullptr ? DbOp::get_key : DbOp::get_rec, w, reply);
  return checked(l, reply::record(rc, reply, buffer_size, length, buffer, key_out, key_len));
}

int16_t GetKeyND(RemoteLink& l, const char* file, const char* op, char* key, int key_len) {
  std::vector<uint8_t> reply;
  const int16_t rc = l.call(
      DbOp::key_nd,
      Writer().text(text(file)).text(text(op)).text(key_bytes(key, key_len)).i32(key_len), reply);
  return reply::key(rc, reply, key, key_len);
}

int16_t PutRecDA(RemoteLink& l, const char* file, const char* key, int key_len, int mode,
                 int length, const void* data) {
  Writer w;
  w.text(text(file))
      .text(key_bytes(key, key_len))
      .i32(key_len)
      .i32(mode)
      .bytes(data, mode == DBIFC_PUT_DELETE || data == nullptr ? 0 : static_cast<size_t>(length));
  return plain(l, DbOp::put_rec, w);
}

int16_t GetDBHdrDA(RemoteLink& l, const char* file, const char* key, int type, void* common,
                   int common_size, void* type_hdr, int type_size) {
  std::vector<uint8_t> reply;
  Writer w;
  w.text(text(file))
      .text(text(key))
      .i32(type)
      .i32(common == nullptr ? -1 : common_size)
      .i32(type_hdr == nullptr ? -1 : type_size);
  const int16_t rc = l.call(DbOp::get_hdr, w, reply);
  return reply::headers(rc, reply, common, common_size, type_hdr, type_size);
}

int16_t AddUpdDBHdrDA(RemoteLink& l, const char* file, const char* key, int type, int32_t flags,
                      const void* common, const void* type_hdr, int type_len) {
  Writer w;
  w.text(text(file)).text(text(key)).i32(type).i32(flags).i32(common != nullptr ? 1 : 0);
  w.bytes(common, common != nullptr ? DBIFC_COMMON_HDR_SIZE : 0).i32(type_hdr != nullptr ? 1 : 0);
  w.bytes(type_hdr, type_hdr != nullptr ? static_cast<size_t>(type_len) : 0);
  return plain(l, DbOp::put_hdr, w);
}

int16_t DelDBHdrDA(RemoteLink& l, const char* file, const char* key, int type) {
  return plain(l, DbOp::del_hdr, Writer().text(text(file)).text(text(key)).i32(type));
}

int16_t DogDBHdrDA(RemoteLink& l, const char* file, const char* key, int type, int32_t change,
                   int32_t* unchanged, int32_t* new_change) {
  std::vector<uint8_t> reply;
  const int16_t rc =
      l.call(DbOp::dog_hdr, Writer().text(text(file)).text(text(key)).i32(type).i32(change), reply);
  return reply::watch(rc, reply, unchanged, new_change);
}

int16_t GetLokDA(RemoteLink& l, const char* name, int option) {
  return plain(l, DbOp::get_lock, Writer().text(text(name)).i32(option));
}

int16_t RelLokDA(RemoteLink& l, const char* name) {
  return plain(l, DbOp::rel_lock, Writer().text(text(name)));
}

}  // namespace remote
}  // namespace dbifc
