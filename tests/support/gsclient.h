// A GS client of one server on a node: one session, the bind, and one
// request at a time with its reply code and data.
//
//   vstest::GsClient c("VSNODE", "HOSTLINK", "HLCLIENT");
//   ASSERT_TRUE(c.ok());
//   vstest::GsReply r = c.ask(5, request_bytes);
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "gslib.h"
#include "gsrec.h"

namespace vstest {

// A reply: its code and data, with the data's little-endian numbers.
struct GsReply {
  int16_t rc = -1;
  std::vector<uint8_t> data;
  int16_t i16(size_t at) const { return get<int16_t>(at); }
  int32_t i32(size_t at) const { return get<int32_t>(at); }

 private:
  template <typename T>
  T get(size_t at) const {
    T v{};
    if (at + sizeof v <= data.size()) std::memcpy(&v, data.data() + at, sizeof v);
    return v;
  }
};

class GsClient {
 public:
  GsClient(const char* node, const char* server, const char* name) : server_(server) {
    open_ = OpnSesGSE(GSLIB_ADAPTER_LOCAL, node, name, 40, 1, 64, nullptr, 0, &s_);
    if (open_ == 0) bind_ = ask(GS_FN_BIND, {}).rc;
  }
  ~GsClient() {
    if (s_ != 0) CloSesGS(s_);
  }
  GsClient(const GsClient&) = delete;
  GsClient& operator=(const GsClient&) = delete;
  bool ok() const { return open_ == 0 && bind_ == 0; }
  GsReply ask(int16_t function, const std::vector<uint8_t>& data, uint16_t max_reply = 4096) {
    std::vector<uint8_t> out(16384);
    uint16_t len = 0;
    int16_t server_rc = 0;
    GsReply r;
    r.rc = SrqRrsGSP(s_, server_, function, data.data(), static_cast<uint16_t>(data.size()),
                     out.data(), max_reply, &len, &server_rc, nullptr);
    r.data.assign(out.begin(), out.begin() + len);
    return r;
  }

 private:
  const char* server_;
  int16_t s_ = 0;
  int16_t open_ = -1, bind_ = -1;
};

}  // namespace vstest
