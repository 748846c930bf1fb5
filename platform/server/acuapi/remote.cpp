#include "remote.h"

#include "acusim.h"
#include "ctlsock.h"
#include "vsbase/forever.h"
#include "wire.h"

namespace acusim::remote {
namespace {

std::vector<std::uint8_t> serve_one(const std::uint8_t* req, std::size_t len) {
  return wire::serve(req, len);
}

voxsim::ctl::Socket& sock() {
  static vsbase::Forever<voxsim::ctl::Socket> s("acusim", wire::kMaxRequest,
                                                wire::kHeader + wire::kMaxPayload + 64, &serve_one,
                                                wire::reply(ACUSIM_REFUSED, wire::Writer()));
  return *s;
}

}  // namespace

std::string socket_name() { return sock().name(); }
int serve() { return sock().serve(); }
int connect() { return sock().connect(); }
void disconnect() { sock().disconnect(); }
bool active() { return sock().active(); }
bool exchange(const std::vector<std::uint8_t>& req, std::vector<std::uint8_t>* rep) {
  return sock().exchange(req, rep);
}

}  // namespace acusim::remote

extern "C" {
int acusim_serve(void) { return acusim::remote::serve(); }
int acusim_connect(void) { return acusim::remote::connect(); }
void acusim_disconnect(void) { acusim::remote::disconnect(); }
}
