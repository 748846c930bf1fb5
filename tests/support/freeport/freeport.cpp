#include "freeport.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <random>

#include "vsbase/fd.h"

namespace vstest {

namespace {

// Whether nothing is bound to 127.0.0.1:port (nor waits there in
// TIME_WAIT); port 0 takes any and gives it in `*port`.
bool bindable(uint16_t* port) {
  const vsbase::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(*port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return false;
  *port = ntohs(a.sin_port);
  return true;
}

// The lowest port the kernel gives connections that choose none.
int first_ephemeral() {
  std::ifstream f("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return f >> low && low > 2048 ? low : 32768;
}

}  // namespace

uint16_t free_port() {
  // Below the ports the kernel gives clients: a connection that some test
  // makes meanwhile never takes it before the test's server listens there.
  const int high = first_ephemeral() - 1;
  std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> among(high / 2, high);
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint16_t port = static_cast<uint16_t>(among(pick));
    if (bindable(&port)) return port;
  }
  uint16_t any = 0;
  return bindable(&any) ? any : 0;
}

}  // namespace vstest
