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
    std::filesystem::remove_all("data");
    std::filesystem::create_directories("data");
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
