// A GS client of the application data server on a node: one session, the
// bind, and one request at a time with the reply read back (a user of
// show_password links nodap too).
//
//   vadcli::Client c("VSNODE");
//   ASSERT_EQ(c.bind(), 0);
//   vadreq::Reply r = c.call(VAD_RQ_QUERY_SEG_INFO, vadreq::with_i32(db, 0));
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gslib.h"
#include "gsrec.h"
#include "nodetoken.h"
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

  // The write authority request with the token of `password` (blank-padded
  // to eight) for the node `node`, whose password state is asked first:
  // the GS reply code, else the reply's return code. `replay` receives the
  // record as sent.
  int32_t show_password(const std::string& node, const std::string& password,
                        std::vector<uint8_t>* replay = nullptr) {
    std::vector<char> state(NODETOKEN_STATE_KEYED_SIZE);
    uint16_t len = 0;
    int16_t server_rc = 0;
    const int16_t rc = SrqRrsGSP(s_, node.c_str(), -262, nullptr, 0, state.data(),
                                 static_cast<uint16_t>(state.size()), &len, &server_rc, nullptr);
    if (rc != 0) return rc;
    char pw[8];
    std::memset(pw, ' ', sizeof pw);
    std::memcpy(pw, password.data(), std::min<std::size_t>(password.size(), sizeof pw));
    std::vector<uint8_t> rec(GS_HDR_SIZE + NODETOKEN_SIZE);
    GS_HDR h{};
    std::memset(h.achServer, ' ', GS_NAME_LEN);
    std::memcpy(h.achServer, VAD_SERVER_NAME, std::strlen(VAD_SERVER_NAME));
    h.sFunc = VAD_RQ_WRITE_AUTHORITY;
    h.usDataLen = NODETOKEN_SIZE;
    h.usMaxReply = sizeof(int32_t);
    std::memcpy(rec.data(), &h, sizeof h);
    if (nodetoken_sign_for_node(state.data(), len, pw, rec.data()) != 0) return -1;
    if (replay != nullptr) *replay = rec;
    return send_record(rec);
  }
  // Sends a whole record (header and data): the GS reply code, else the
  // reply's return code.
  int32_t send_record(std::vector<uint8_t> rec) {
    rec.resize(std::max<std::size_t>(rec.size(), GS_HDR_SIZE + sizeof(int32_t)));
    if (const int16_t rc = SrqRrsGS(s_, rec.data()); rc != 0) return rc;
    GS_HDR h;
    std::memcpy(&h, rec.data(), sizeof h);
    if (h.sFunc != 0) return h.sFunc;
    int32_t reply = -1;
    if (h.usMaxReply >= sizeof reply) std::memcpy(&reply, rec.data() + GS_HDR_SIZE, sizeof reply);
    return reply;
  }

 private:
  int16_t s_ = 0;
  int16_t open_ = -1;
  std::vector<char> reply_;
};

}  // namespace vadcli
