#include "lusock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vsbase/fd.h"
#include "vsbase/names.h"
#include "vsbase/oscall.h"

namespace hostsim {
namespace {

bool address(sockaddr_un* a, socklen_t* len) {
  const std::string name = lu_socket_name();
  *a = sockaddr_un{};
  a->sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof a->sun_path) return false;
  std::memcpy(a->sun_path + 1, name.data(), name.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

}  // namespace

std::string lu_socket_name() { return "vs." + vsbase::install_namespace() + ".hostlu"; }

bool lu_same_user(int fd) {
  ucred cr{};
  socklen_t l = sizeof cr;
  return vsbase::os::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &l) == 0 && cr.uid == ::getuid();
}

int lu_listen() {
  sockaddr_un a;
  socklen_t len;
  if (!address(&a, &len)) return -1;
  vsbase::UniqueFd fd(vsbase::os::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd || vsbase::os::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), len) != 0 ||
      vsbase::os::listen(fd.get(), 64) != 0)
    return -1;
  return fd.release();
}

int lu_dial() {
  sockaddr_un a;
  socklen_t len;
  if (!address(&a, &len)) return -1;
  vsbase::UniqueFd fd(vsbase::os::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) return -1;
  int r;
  do {
    r = vsbase::os::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), len);
  } while (r != 0 && errno == EINTR);
  if (r != 0 || !lu_same_user(fd.get())) return -1;
  return fd.release();
}

bool lu_send(int fd, const std::vector<std::uint8_t>& packet) {
  return vsbase::os::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(packet.size());
}

bool lu_recv(int fd, std::vector<std::uint8_t>* packet) {
  packet->resize(kMaxPacket);
  ssize_t n;
  do {
    n = vsbase::os::recv(fd, packet->data(), packet->size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  packet->resize(static_cast<std::size_t>(n));
  return true;
}

}  // namespace hostsim
