// The request token: a truncated HMAC-SHA-256 keyed with the operator
// password over the whole request and a stamp on the node's clock; the
// node's guard against tokens presented twice; the password area keyed with
// the password in force.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "gsrec.h"
#include "nodetoken.h"

namespace {

constexpr char kTokenDomain[] = "VSNMTOK2";
constexpr char kAreaDomain[] = "VSNMPWA1";

void le32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

void le64(uint8_t* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t data_length(const uint8_t* record) {
  uint16_t v;
  std::memcpy(&v, record + GS_OFF_DATALEN, sizeof v);
  return v;
}

// HMAC-SHA-256 keyed with an eight-byte password over the parts in order.
class Mac {
 public:
  explicit Mac(const char password[NODETOKEN_PWD_SIZE]) : password_(password) {}
  Mac& add(const void* p, std::size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    if (n != 0) message_.insert(message_.end(), b, b + n);
    return *this;
  }
  bool finish(uint8_t out[EVP_MAX_MD_SIZE]) {
    unsigned int len = 0;
    return HMAC(EVP_sha256(), password_, NODETOKEN_PWD_SIZE, message_.data(), message_.size(), out,
                &len) != nullptr &&
           len >= NODETOKEN_PWD_SIZE;
  }

 private:
  const char* password_;
  std::vector<uint8_t> message_;
};

// The MAC of a request whose data begin with a token slot.
bool token_mac(uint32_t time_param, uint8_t param_byte, int64_t stamp, const char password[8],
               const uint8_t* record, uint8_t out[EVP_MAX_MD_SIZE]) {
  uint8_t head[sizeof kTokenDomain - 1 + 4 + 1 + 8];
  std::memcpy(head, kTokenDomain, sizeof kTokenDomain - 1);
  le32(head + 8, time_param);
  head[12] = param_byte;
  le64(head + 13, static_cast<uint64_t>(stamp));
  const uint16_t len = data_length(record);
  return Mac(password)
      .add(head, sizeof head)
      .add(record, GS_HDR_SIZE)
      .add(record + GS_OFF_DATA + NODETOKEN_SIZE, len - NODETOKEN_SIZE)
      .finish(out);
}

uint32_t stamp_bits(const uint8_t* record) {
  const uint8_t* t = record + GS_OFF_DATA + NODETOKEN_OFF_STAMP;
  return static_cast<uint32_t>(t[0]) | static_cast<uint32_t>(t[1]) << 8 |
         static_cast<uint32_t>(t[2]) << 16 | static_cast<uint32_t>(t[3]) << 24;
}

// How far the token's stamp lies from the node's clock: its low 32 bits
// read as the value nearest to the clock.
int32_t stamp_offset(const uint8_t* record, int64_t now_us) {
  return static_cast<int32_t>(stamp_bits(record) - static_cast<uint32_t>(now_us));
}

// The full stamp (any clock value, the sum wraps rather than overflows).
int64_t full_stamp(int64_t now_us, int32_t offset) {
  return static_cast<int64_t>(static_cast<uint64_t>(now_us) +
                              static_cast<uint64_t>(int64_t{offset}));
}

bool fresh(int32_t offset) {
  return offset >= -NODETOKEN_WINDOW_US && offset <= NODETOKEN_WINDOW_US;
}

bool usable(const void* record) {
  return record != nullptr && data_length(static_cast<const uint8_t*>(record)) >= NODETOKEN_SIZE;
}

// The keystream of a password area.
bool area_key(const char key[8], uint32_t time_param, uint8_t param_byte, int16_t function,
              const uint8_t* nonce, uint8_t out[EVP_MAX_MD_SIZE]) {
  uint8_t head[sizeof kAreaDomain - 1 + 4 + 1 + 2];
  std::memcpy(head, kAreaDomain, sizeof kAreaDomain - 1);
  le32(head + 8, time_param);
  head[12] = param_byte;
  head[13] = static_cast<uint8_t>(function);
  head[14] = static_cast<uint8_t>(static_cast<uint16_t>(function) >> 8);
  return Mac(key).add(head, sizeof head).add(nonce, NODETOKEN_AREA_NONCE_SIZE).finish(out);
}

constexpr char kKxMark[] = "VSNMPWX1";

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The eight-byte key in force of a first write password: HMAC-SHA-256
// keyed with the X25519 secret of `secret` and `peer` over the mark and both
// public keys (the client's first).
bool kx_key(const uint8_t secret[NODETOKEN_KX_SIZE], const uint8_t peer[NODETOKEN_KX_SIZE],
            const uint8_t client_public[NODETOKEN_KX_SIZE],
            const uint8_t node_public[NODETOKEN_KX_SIZE], char key[NODETOKEN_PWD_SIZE]) {
  Pkey mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret, NODETOKEN_KX_SIZE));
  Pkey other(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer, NODETOKEN_KX_SIZE));
  if (!mine || !other) return false;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> c(EVP_PKEY_CTX_new(mine.get(), nullptr));
  uint8_t shared[NODETOKEN_KX_SIZE];
  size_t n = sizeof shared;
  if (!c || EVP_PKEY_derive_init(c.get()) != 1 ||
      EVP_PKEY_derive_set_peer(c.get(), other.get()) != 1 ||
      EVP_PKEY_derive(c.get(), shared, &n) != 1 || n != sizeof shared)
    return false;
  uint8_t message[8 + 2 * NODETOKEN_KX_SIZE];
  std::memcpy(message, kKxMark, 8);
  std::memcpy(message + 8, client_public, NODETOKEN_KX_SIZE);
  std::memcpy(message + 8 + NODETOKEN_KX_SIZE, node_public, NODETOKEN_KX_SIZE);
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const bool ok =
      HMAC(EVP_sha256(), shared, sizeof shared, message, sizeof message, out, &len) != nullptr &&
      len >= NODETOKEN_PWD_SIZE;
  OPENSSL_cleanse(shared, sizeof shared);
  if (ok) std::memcpy(key, out, NODETOKEN_PWD_SIZE);
  return ok;
}

}  // namespace

struct NODETOKEN_GUARD {
  using Token = std::array<uint8_t, NODETOKEN_SIZE>;
  std::mutex lock;
  uint32_t capacity = 0;
  std::set<std::pair<int64_t, Token>> accepted;  // by stamp
};

extern "C" {

int64_t nodetoken_clock_us(void) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

uint32_t nodetoken_time_param(const int32_t tm[9]) {
  if (tm == nullptr) return 0;
  uint64_t v = static_cast<uint32_t>(tm[5]);
  v = v * 12 + static_cast<uint32_t>(tm[4]);
  v = v * 31 + static_cast<uint32_t>(tm[3]);
  v = v * 24 + static_cast<uint32_t>(tm[2]);
  v = v * 60 + static_cast<uint32_t>(tm[1]);
  v = v * 60 + static_cast<uint32_t>(tm[0]);
  return static_cast<uint32_t>(v);
}

int32_t nodetoken_param_byte(int64_t local_time) {
  const int64_t day_seconds = ((local_time % 86400) + 86400) % 86400;
  return static_cast<int32_t>(day_seconds ^ (day_seconds >> 8));
}

int32_t nodetoken_build(uint32_t time_param, uint8_t param_byte, const char password[8],
                        int64_t stamp_us, void* record) {
  if (password == nullptr || !usable(record)) return -1;
  auto* r = static_cast<uint8_t*>(record);
  uint8_t* token = r + GS_OFF_DATA;
  le32(token + NODETOKEN_OFF_STAMP, static_cast<uint32_t>(stamp_us));
  token[NODETOKEN_OFF_PARAM] = param_byte;
  uint8_t out[EVP_MAX_MD_SIZE];
  if (!token_mac(time_param, param_byte, stamp_us, password, r, out)) return -1;
  std::memcpy(token + NODETOKEN_OFF_MAC, out, NODETOKEN_MAC_SIZE);
  return 0;
}

int32_t nodetoken_verify(uint32_t time_param, const char password[8], const void* record,
                         int64_t now_us) {
  if (password == nullptr || !usable(record)) return -1;
  const auto* r = static_cast<const uint8_t*>(record);
  const uint8_t* token = r + GS_OFF_DATA;
  const int32_t offset = stamp_offset(r, now_us);
  uint8_t out[EVP_MAX_MD_SIZE];
  if (!token_mac(time_param, token[NODETOKEN_OFF_PARAM], full_stamp(now_us, offset), password, r,
                 out))
    return -1;
  if (CRYPTO_memcmp(out, token + NODETOKEN_OFF_MAC, NODETOKEN_MAC_SIZE) != 0) return NODETOKEN_BAD;
  return fresh(offset) ? NODETOKEN_OK : NODETOKEN_STALE;
}

NODETOKEN_GUARD* nodetoken_guard_create(uint32_t capacity) {
  auto g = std::make_unique<NODETOKEN_GUARD>();
  g->capacity = capacity == 0 ? 1 : capacity;
  return g.release();
}

int32_t nodetoken_guard_check(NODETOKEN_GUARD* guard, const void* record, int64_t now_us) {
  if (guard == nullptr || !usable(record)) return -1;
  const auto* r = static_cast<const uint8_t*>(record);
  const int32_t offset = stamp_offset(r, now_us);
  if (!fresh(offset)) return NODETOKEN_STALE;
  std::pair<int64_t, NODETOKEN_GUARD::Token> key;
  key.first = full_stamp(now_us, offset);
  std::memcpy(key.second.data(), r + GS_OFF_DATA, NODETOKEN_SIZE);
  std::lock_guard<std::mutex> l(guard->lock);
  // What is stale can never be accepted again: forget it.
  auto& a = guard->accepted;
  const int64_t oldest =
      now_us < INT64_MIN + NODETOKEN_WINDOW_US ? INT64_MIN : now_us - NODETOKEN_WINDOW_US;
  while (!a.empty() && a.begin()->first < oldest) a.erase(a.begin());
  if (a.count(key) != 0) return NODETOKEN_SEEN;
  if (a.size() >= guard->capacity) return NODETOKEN_FULL;
  a.insert(key);
  return NODETOKEN_OK;
}

void nodetoken_guard_destroy(NODETOKEN_GUARD* guard) {
  std::unique_ptr<NODETOKEN_GUARD> owned(guard);
}

int32_t nodetoken_area_seal(const char key[8], uint32_t time_param, uint8_t param_byte,
                            int16_t function, const char password[8],
                            uint8_t area[NODETOKEN_AREA_SIZE]) {
  if (key == nullptr || password == nullptr || area == nullptr) return -1;
  if (RAND_bytes(area, NODETOKEN_AREA_SIZE) != 1) return -1;
  uint8_t ks[EVP_MAX_MD_SIZE];
  if (!area_key(key, time_param, param_byte, function, area + NODETOKEN_AREA_NONCE, ks)) return -1;
  for (int i = 0; i < NODETOKEN_PWD_SIZE; ++i)
    area[i] = static_cast<uint8_t>(static_cast<uint8_t>(password[i]) ^ ks[i]);
  return 0;
}

int32_t nodetoken_area_open(const char key[8], uint32_t time_param, uint8_t param_byte,
                            int16_t function, const uint8_t area[NODETOKEN_AREA_SIZE],
                            char password[8]) {
  if (key == nullptr || password == nullptr || area == nullptr) return -1;
  uint8_t ks[EVP_MAX_MD_SIZE];
  if (!area_key(key, time_param, param_byte, function, area + NODETOKEN_AREA_NONCE, ks)) return -1;
  for (int i = 0; i < NODETOKEN_PWD_SIZE; ++i) password[i] = static_cast<char>(area[i] ^ ks[i]);
  return 0;
}

int32_t nodetoken_kx_keypair(uint8_t secret[NODETOKEN_KX_SIZE],
                             uint8_t public_key[NODETOKEN_KX_SIZE]) {
  if (secret == nullptr || public_key == nullptr) return -1;
  Pkey k(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  size_t ls = NODETOKEN_KX_SIZE, lp = NODETOKEN_KX_SIZE;
  if (!k || EVP_PKEY_get_raw_private_key(k.get(), secret, &ls) != 1 ||
      EVP_PKEY_get_raw_public_key(k.get(), public_key, &lp) != 1 || ls != NODETOKEN_KX_SIZE ||
      lp != NODETOKEN_KX_SIZE)
    return -1;
  return 0;
}

int32_t nodetoken_area_seal_kx(const uint8_t node_public[NODETOKEN_KX_SIZE], uint32_t time_param,
                               uint8_t param_byte, int16_t function, const char password[8],
                               uint8_t area[NODETOKEN_AREA_SIZE]) {
  if (node_public == nullptr || password == nullptr || area == nullptr) return -1;
  uint8_t secret[NODETOKEN_KX_SIZE], mine[NODETOKEN_KX_SIZE];
  char key[NODETOKEN_PWD_SIZE];
  const bool ok = nodetoken_kx_keypair(secret, mine) == 0 &&
                  kx_key(secret, node_public, mine, node_public, key) &&
                  nodetoken_area_seal(key, time_param, param_byte, function, password, area) == 0;
  OPENSSL_cleanse(secret, sizeof secret);
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return -1;
  std::memcpy(area + NODETOKEN_AREA_PEER, mine, NODETOKEN_KX_SIZE);
  std::memcpy(area + NODETOKEN_AREA_MARK, kKxMark, 8);
  return 0;
}

int32_t nodetoken_area_open_kx(const uint8_t node_secret[NODETOKEN_KX_SIZE],
                               const uint8_t node_public[NODETOKEN_KX_SIZE], uint32_t time_param,
                               uint8_t param_byte, int16_t function,
                               const uint8_t area[NODETOKEN_AREA_SIZE], char password[8]) {
  if (node_secret == nullptr || node_public == nullptr || area == nullptr || password == nullptr ||
      std::memcmp(area + NODETOKEN_AREA_MARK, kKxMark, 8) != 0)
    return -1;
  char key[NODETOKEN_PWD_SIZE];
  if (!kx_key(node_secret, area + NODETOKEN_AREA_PEER, area + NODETOKEN_AREA_PEER, node_public,
              key))
    return -1;
  const int32_t rc = nodetoken_area_open(key, time_param, param_byte, function, area, password);
  OPENSSL_cleanse(key, sizeof key);
  return rc;
}

}  // extern "C"
