// A GS client of the application data server on a node: one session, the
// bind, and one request at a time with the reply read back.
//
//   vadcli::Client c("VSNODE");
//   ASSERT_EQ(c.bind(), 0);
//   vadreq::Reply r = c.call(VAD_RQ_QUERY_SEG_INFO, vadreq::with_i32(db, 0));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gslib.h"
#include "gsrec.h"
#include "vadreq.h"

namespace vadcli {

class Client {
 public:
  explicit Client(const std::string& node, const char* name = "APCLIENT") {
    open_ = OpnSesGSE(GSLIB_ADAPTER_LOCAL, node.c_str(), name, 60, 1, 64, nullptr, 0, &s_);
  }
  ~Client() {
    if (open_ == 0) CloSesGS(s_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int16_t open_rc() const { return open_; }
  int16_t bind() { return call(GS_FN_BIND).func; }
  int16_t unbind() { return call(GS_FN_UNBIND).func; }

  // A request: the GS reply code (or a transport code) and the reply data.
  vadreq::Reply call(int16_t function, const std::string& data = {},
                     uint16_t max_reply = VAD_MAX_REPLY) {
    vadreq::Reply r;
    reply_.resize(VAD_MAX_REPLY);
    uint16_t len = 0;
    int16_t server_rc = 0;
    const uint16_t room = function < 0 ? uint16_t{0} : max_reply;
    r.func =
        SrqRrsGSP(s_, VAD_SERVER_NAME, function, data.data(), static_cast<uint16_t>(data.size()),
                  reply_.data(), room, &len, &server_rc, nullptr);
    r.data.assign(reply_.data(), len);
    return r;
  }
  int32_t rc(int16_t function, const std::string& data = {}) {
    const vadreq::Reply r = call(function, data);
    return r.func != 0 ? r.func : r.rc();
  }

 private:
  int16_t s_ = 0;
  int16_t open_ = -1;
  std::vector<char> reply_;
};

}  // namespace vadcli
