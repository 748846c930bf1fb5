// A scripted back-end on the GS fake node for the client library's tests:
// binds are answered 0, every other request by the script (by default the
// return code 0 alone), and the requests are kept. While it lives the
// library's sessions go through GSLIB without a reply time-out.
//
//   apscltest::Backend b;
//   apscltest::Session s(b);
//   b.script([](const gsfake::Request& r) { return apscltest::reply(444); });
//   EXPECT_EQ(VADQueryApplicationInfo(s.h, &out), 444);
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "apscl.h"
#include "apscl_int.h"
#include "gsfakenode.h"
#include "gslib.h"
#include "gsseam.h"

namespace apscltest {

inline constexpr char kNode[] = "APNODE";

// A reply of the server: the return code, then `rest`.
inline gsfake::Reply reply(int32_t rc, const std::string& rest = {}) {
  gsfake::Reply r;
  r.data.resize(4);
  std::memcpy(r.data.data(), &rc, 4);
  r.data.insert(r.data.end(), rest.begin(), rest.end());
  return r;
}

template <typename T>
std::string raw(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
inline std::string i32(int32_t v) { return raw(v); }

using Script = std::function<gsfake::Reply(const gsfake::Request&)>;

// GSLIB as the library calls it, but with no limit on the wait for a
// reply: on a loaded machine the fake node may answer a bind later than
// the library's own limit, which no test here is about.
inline int16_t patient_open(int32_t adapter, const char* node, const char* client, int32_t,
                            int32_t count, int32_t type, void** buffer, uint32_t size,
                            int16_t* session) {
  return gsseam::own().open(adapter, node, client, 0, count, type, buffer, size, session);
}
inline constexpr GSLIB_CALLS kPatient{patient_open, nullptr, nullptr, nullptr};

class Backend {
 public:
  Backend() : node_(kNode, [this](const gsfake::Request& r) { return respond(r); }) {
    node_.publish();
    gslib_seam_set(&kPatient);
  }
  ~Backend() { gslib_seam_set(nullptr); }
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  void script(Script s) {
    std::lock_guard g(mu_);
    script_ = std::move(s);
  }
  // Requests other than binds and unbinds, in order.
  std::vector<gsfake::Request> requests() const {
    std::vector<gsfake::Request> out;
    for (gsfake::Request& r : node_.received())
      if (r.hdr.sFunc > 0) out.push_back(std::move(r));
    return out;
  }
  std::size_t sent() const { return requests().size(); }
  int binds() const {
    int n = 0;
    for (const gsfake::Request& r : node_.received()) n += r.hdr.sFunc == -1;
    return n;
  }
  gsfake::FakeNode& node() { return node_; }

 private:
  gsfake::Reply respond(const gsfake::Request& r) {
    if (r.hdr.sFunc < 0) return gsfake::Reply::answer(0);
    std::lock_guard g(mu_);
    return script_ ? script_(r) : reply(0);
  }

  std::mutex mu_;
  Script script_;  // guarded by mu_
  gsfake::FakeNode node_;
};

// A session open on the back-end for the life of the object.
struct Session {
  explicit Session(Backend&) { rc = OpnSesVAD(&h, kNode); }
  ~Session() {
    if (rc == 0) CloSesVAD(h);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  int16_t h = 0;
  int16_t rc = -1;
};

}  // namespace apscltest
