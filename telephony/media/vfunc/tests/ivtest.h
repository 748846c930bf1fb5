// Test support of the voice function requests: a host with VFUNC (and,
// when asked, the voice sub-server on the simulated boards), segments put
// into the voice database before the host starts, and requests sent as
// element streams in place of the client.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "boothost.h"
#include "dbifc.h"
#include "ivdefs.h"
#include "memdir.h"
#include "segstore.h"

namespace ivtest {

using boothost::Bytes;
using boothost::Reply;
using Elements = std::vector<std::pair<uint16_t, Bytes>>;

constexpr const char* kDb = "VOICE.DB";

// A local segment (the test host's node name is blank).
inline vfunc::SegDesc desc(const std::string& key, uint16_t type = 3) {
  vfunc::SegDesc d;
  std::memset(&d, ' ', sizeof d);
  std::memcpy(d.db, kDb, std::strlen(kDb));
  std::memcpy(d.key, key.data(), key.size());
  d.type = type;
  d.encoding = 1;
  return d;
}
inline Bytes seg(const std::string& key, uint16_t type = 3) {
  return boothost::bytes_of(desc(key, type));
}

inline Bytes pattern(std::size_t n, int seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + seed) & 0xFF);
  return b;
}

// Voice properties {duration, law, rate, size}: mu-law 8 kHz 8 bits.
inline std::vector<unsigned char> voice_props(int32_t law = 2, int32_t rate = 8000,
                                              int32_t size = 8) {
  std::vector<unsigned char> p(vfunc::kVoiceProps, 0);
  const int32_t v[4] = {0, law, rate, size};
  std::memcpy(p.data(), v, sizeof v);
  return p;
}

// The voice database of the data directory, written before the host runs.
class Db {
 public:
  Db() {
    // Every record written is flushed: in memory that costs nothing.
    mem_.place("data");
    vstest::write_file("VSGBL.CFG", "db_path \"data\"\n");
    store_.set_node("", "");
    store_.size_local(1);
    EXPECT_EQ(store_.open_local(0, nullptr), 0);
    own_ = store_.local_entry(0);
    EXPECT_EQ(CreateDA(static_cast<int16_t>(own_->handle), kDb, 19, 4096, 0), 0);
  }
  ~Db() {
    for (auto& e : store_.local())
      if (e.handle != -1) CloSesDA(static_cast<int16_t>(e.handle));
  }
  // A voice segment of `data`, stored in 61,440-byte blocks as a recording
  // would be.
  void voice(const std::string& key, const Bytes& data,
             const std::vector<unsigned char>& props = voice_props()) {
    int32_t stored = 0;
    do {
      const int32_t n = std::min<int32_t>(61440, static_cast<int32_t>(data.size()) - stored);
      const bool last = stored + n == static_cast<int32_t>(data.size());
      ASSERT_EQ(store_.store_seg(own_, desc(key), data.data() + stored, n, stored, last, 1, 0,
                                 nullptr, props.data()),
                0);
      stored += n;
    } while (stored < static_cast<int32_t>(data.size()));
  }
  // A text (4) or TDD (6) segment.
  void text(const std::string& key, const std::string& t, uint16_t type = 4) {
    std::vector<unsigned char> props(vfunc::kTextProps, 0);
    ASSERT_EQ(store_.store_seg(own_, desc(key, type), t.data(), static_cast<int32_t>(t.size()), 0,
                               true, 2, 0, nullptr, props.data()),
              0);
  }
  // An ADSI segment of `kind` (1 script functions, 2 download data).
  void adsi(const std::string& key, const Bytes& data, int16_t kind) {
    std::vector<unsigned char> props(vfunc::kAdsiProps, 0);
    std::memcpy(props.data() + 32, &kind, 2);
    ASSERT_EQ(store_.store_seg(own_, desc(key, 7), data.data(), static_cast<int32_t>(data.size()),
                               0, true, 3, 0, nullptr, props.data()),
              0);
  }

 private:
  vstest::MemoryDir mem_;  // first made, last removed
  vfunc::Diag diag_;
  vfunc::VfCache cache_{16, 0, diag_};
  vfunc::SegStore store_{cache_, diag_};
  vfunc::DbSess* own_ = nullptr;
};

// A requester block speaking to voice function instances.
class Client {
 public:
  explicit Client(PIB* me) : me_(me) {}
  int send(int16_t iv, uint16_t function, const Elements& elements = {}) {
    const Bytes req = boothost::request(function, elements);
    return TSMsgPut(MSG_ADDR(COMP_IV, iv), me_, MSG_PRIORITY_MED, static_cast<uint16_t>(req.size()),
                    req.data());
  }
  // The next reply of the instance (rc 912 when none came in `wait` ms).
  Reply reply(int16_t iv, int32_t wait = boothost::kAnswerWait) {
    std::vector<uint8_t> buf(65535);
    uint16_t len = 0;
    Reply r;
    r.rc = TSMsgGetFrom(me_, MSG_ADDR(COMP_IV, iv), buf.data(), static_cast<uint16_t>(buf.size()),
                        wait, &len);
    if (r.rc != MSG_OK) return r;
    r = boothost::decode(buf.data(), len);
    r.rc = MSG_OK;
    return r;
  }
  Reply ask(int16_t iv, uint16_t function, const Elements& elements = {}) {
    Reply r;
    r.rc = send(iv, function, elements);
    if (r.rc != MSG_OK) return r;
    return reply(iv);
  }
  PIB* pib() { return me_; }

 private:
  PIB* me_;
};

template <typename T>
Bytes b(const T& v) {
  return boothost::bytes_of(v);
}
inline Bytes i16(int16_t v) { return b(v); }

}  // namespace ivtest

namespace ivtest {

// A message as a responder gets it: its sender and elements.
struct Msg {
  int rc = -1;
  uint32_t from = 0;
  Elements elements;
  uint16_t type() const { return elements.empty() ? 0 : elements.front().first; }
  const Bytes* find(uint16_t t) const {
    for (const auto& e : elements)
      if (e.first == t) return &e.second;
    return nullptr;
  }
  template <typename T>
  T get(uint16_t t) const {
    T v{};
    if (const Bytes* p = find(t); p != nullptr && p->size() >= sizeof v)
      std::memcpy(&v, p->data(), sizeof v);
    return v;
  }
};

inline Msg decode_msg(const uint8_t* data, uint16_t len) {
  Msg m;
  HTLDS h = nullptr;
  if (TLDS_Open(nullptr, &h, len, const_cast<uint8_t*>(data), TLDS_READ) != TLDS_OK) return m;
  for (uint16_t mode = TLDS_FIRST;; mode = TLDS_NEXT) {
    uint16_t type = 0, elen = 0;
    void* p = nullptr;
    if (TLDS_Find(nullptr, h, 0, mode, &type, &elen, &p) != TLDS_OK) break;
    const auto* b = static_cast<const uint8_t*>(p);
    m.elements.emplace_back(type, Bytes(b, b + elen));
  }
  TLDS_Close(nullptr, h, nullptr, nullptr);
  m.rc = 0;
  return m;
}

// A component without a server in the host, played by the test: it reads
// the queue of (component, instance) and answers in the components' formats.
class Responder {
 public:
  Responder(int16_t comp, int16_t inst) {
    std::memset(&pib_, 0, sizeof pib_);
    pib_.sSession = -1;
    pib_.sComp = comp;
    pib_.sInst = inst;
  }
  PIB* pib() { return &pib_; }
  int16_t inst() const { return pib_.sInst; }
  // The next message (rc 912 when none came in `wait` ms).
  Msg next(int32_t wait = boothost::kAnswerWait) {
    std::vector<uint8_t> buf(65535);
    uint16_t len = 0;
    uint32_t from = 0;
    Msg m;
    m.rc = TSMsgGet(&pib_, buf.data(), static_cast<uint16_t>(buf.size()), wait, &from, &len);
    if (m.rc != MSG_OK) return m;
    m = decode_msg(buf.data(), len);
    m.from = from;
    return m;
  }
  // One element on its own.
  int signal(uint32_t to, uint16_t type, const void* data, uint16_t len) {
    Bytes m(4u + len);
    std::memcpy(m.data(), &type, 2);
    std::memcpy(m.data() + 2, &len, 2);
    if (len != 0) std::memcpy(m.data() + 4, data, len);
    return TSMsgPut(to, &pib_, MSG_PRIORITY_MED, static_cast<uint16_t>(m.size()), m.data());
  }
  // TSD_RET of function 1 with the reply element 102 {reason, 0, word, bytes}.
  int answer(uint32_t to, int16_t rc, int32_t aux, int16_t reason, int32_t bytes = 0,
             int16_t word = 0, bool with_rep = true) {
    HTLDS h = nullptr;
    TLDS_Open(nullptr, &h, 0, nullptr, TLDS_WRITE);
    const TSD_RET_DATA ret{rc, aux, 1, pib_.sInst, 0, static_cast<uint32_t>(pib_.sComp)};
    TLDS_Append(nullptr, h, TSD_RET, sizeof ret, &ret);
#pragma pack(push, 1)
    struct {
      int16_t reason, tones, word;
      int32_t bytes;
    } rep{reason, 0, word, bytes};
#pragma pack(pop)
    if (with_rep) TLDS_Append(nullptr, h, 102, sizeof rep, &rep);
    uint16_t len = 0;
    void* buf = nullptr;
    TLDS_Close(nullptr, h, &len, &buf);
    const int r = TSMsgPut(to, &pib_, MSG_PRIORITY_MED, len, buf);
    TLDS_Free(nullptr, buf);
    return r;
  }

 private:
  PIB pib_;
};

}  // namespace ivtest
