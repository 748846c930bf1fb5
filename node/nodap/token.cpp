// The request token: a truncated HMAC-SHA-256 keyed with the operator
// password over the request and a fresh nonce, and the node's guard
// against tokens presented twice.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "gsrec.h"
#include "nodetoken.h"

namespace {

constexpr char kDomain[] = "VSNMTOK1";

void le32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The MAC of the request: header fields and data (without token).
bool mac(uint32_t time_param, uint8_t param_byte, const uint8_t nonce[NODETOKEN_NONCE_SIZE],
         const char password[8], const uint8_t* header, const uint8_t* data, uint16_t data_len,
         uint8_t out[EVP_MAX_MD_SIZE]) {
  uint8_t prefix[sizeof kDomain - 1 + 4 + 1 + NODETOKEN_NONCE_SIZE + GS_NAME_LEN + 2 + 2];
  uint8_t* p = prefix;
  std::memcpy(p, kDomain, sizeof kDomain - 1);
  p += sizeof kDomain - 1;
  le32(p, time_param);
  p += 4;
  *p++ = param_byte;
  std::memcpy(p, nonce, NODETOKEN_NONCE_SIZE);
  p += NODETOKEN_NONCE_SIZE;
  std::memcpy(p, header + GS_OFF_SERVER, GS_NAME_LEN);
  p += GS_NAME_LEN;
  std::memcpy(p, header + GS_OFF_FUNC, 2);
  p += 2;
  *p++ = static_cast<uint8_t>(data_len);
  *p++ = static_cast<uint8_t>(data_len >> 8);
  std::vector<uint8_t> message(prefix, prefix + sizeof prefix);
  if (data_len != 0) message.insert(message.end(), data, data + data_len);
  unsigned int len = 0;
  const bool ok = HMAC(EVP_sha256(), password, NODETOKEN_PWD_SIZE, message.data(), message.size(),
                       out, &len) != nullptr &&
                  len >= NODETOKEN_MAC_SIZE;
  return ok;
}

uint16_t data_length(const uint8_t* record) {
  uint16_t v;
  std::memcpy(&v, record + GS_OFF_DATALEN, sizeof v);
  return v;
}

}  // namespace

struct NODETOKEN_GUARD {
  using Token = std::array<uint8_t, NODETOKEN_SIZE>;
  std::mutex lock;
  uint32_t capacity = 0;
  std::deque<Token> order;
  std::set<Token> seen;
};

extern "C" {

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
                        const void* record, uint8_t token[NODETOKEN_SIZE]) {
  if (password == nullptr || record == nullptr || token == nullptr) return -1;
  const auto* r = static_cast<const uint8_t*>(record);
  uint8_t nonce[NODETOKEN_NONCE_SIZE];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return -1;
  uint8_t out[EVP_MAX_MD_SIZE];
  if (!mac(time_param, param_byte, nonce, password, r, r + GS_OFF_DATA, data_length(r), out))
    return -1;
  std::memcpy(token + NODETOKEN_OFF_NONCE, nonce, NODETOKEN_NONCE_SIZE);
  std::memcpy(token + NODETOKEN_OFF_MAC, out, NODETOKEN_MAC_SIZE);
  token[NODETOKEN_OFF_PARAM] = param_byte;
  return 0;
}

int32_t nodetoken_verify(uint32_t time_param, const char password[8], const void* record) {
  if (password == nullptr || record == nullptr) return -1;
  const auto* r = static_cast<const uint8_t*>(record);
  const uint16_t len = data_length(r);
  if (len < NODETOKEN_SIZE) return -1;
  const uint8_t* token = r + GS_OFF_DATA;
  uint8_t out[EVP_MAX_MD_SIZE];
  if (!mac(time_param, token[NODETOKEN_OFF_PARAM], token + NODETOKEN_OFF_NONCE, password, r,
           token + NODETOKEN_SIZE, static_cast<uint16_t>(len - NODETOKEN_SIZE), out))
    return -1;
  return CRYPTO_memcmp(out, token + NODETOKEN_OFF_MAC, NODETOKEN_MAC_SIZE) == 0 ? 0 : 1;
}

NODETOKEN_GUARD* nodetoken_guard_create(uint32_t capacity) {
  auto g = std::make_unique<NODETOKEN_GUARD>();
  g->capacity = capacity == 0 ? 1 : capacity;
  return g.release();
}

int32_t nodetoken_guard_check(NODETOKEN_GUARD* guard, const void* record) {
  if (guard == nullptr || record == nullptr) return 1;
  const auto* r = static_cast<const uint8_t*>(record);
  if (data_length(r) < NODETOKEN_SIZE) return 1;
  NODETOKEN_GUARD::Token t;
  std::memcpy(t.data(), r + GS_OFF_DATA, NODETOKEN_SIZE);
  std::lock_guard<std::mutex> l(guard->lock);
  if (!guard->seen.insert(t).second) return 1;
  guard->order.push_back(t);
  if (guard->order.size() > guard->capacity) {
    guard->seen.erase(guard->order.front());
    guard->order.pop_front();
  }
  return 0;
}

void nodetoken_guard_destroy(NODETOKEN_GUARD* guard) {
  std::unique_ptr<NODETOKEN_GUARD> owned(guard);
}

}  // extern "C"
