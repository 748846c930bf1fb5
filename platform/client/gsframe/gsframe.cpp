// Service ports and the stream transfer of GS request records.
#include "gsframe.h"

#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "vsbase/fd.h"
#include "vsbase/oscall.h"
#include "vsbase/path.h"

namespace gsframe {

bool parse_port(const std::string& text, std::uint16_t& port) {
  std::string t = text;
  const std::size_t slash = t.find('/');
  if (slash != std::string::npos) {
    if (t.compare(slash, std::string::npos, "/tcp") != 0) return false;
    t.resize(slash);
  }
  if (t.empty() || t.size() > 5 ||
      !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const long v = std::strtol(t.c_str(), nullptr, 10);
  if (v < 1 || v > 65535) return false;
  port = static_cast<std::uint16_t>(v);
  return true;
}

std::string service_of(const std::string& node) {
  return kServicePrefix + node.substr(0, node.find(' '));
}

namespace {

// The directory of the module that carries this code: GSLIB's or IPTRANS's
// in the installation, or the program's when it is linked in.
std::string own_dir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&own_dir), &info) != 0 && info.dli_fname != nullptr) {
    std::string file = info.dli_fname;
    const std::size_t slash = file.rfind('/');
    if (slash != std::string::npos && file[0] == '/') return file.substr(0, slash == 0 ? 1 : slash);
  }
  return vsbase::program_dir();
}

std::optional<Endpoint> from_file(const std::string& file, const std::string& service) {
  std::string text;  // a missing file names no service
  vsbase::read_file(file.c_str(), text);
  std::istringstream f(text);
  std::string line;
  while (f && std::getline(f, line)) {
    std::istringstream in(line);
    std::string name, port, host;
    if (!(in >> name) || name[0] == '*' || name[0] == '#' || name != service) continue;
    Endpoint e;
    if (!(in >> port) || !parse_port(port, e.port)) continue;
    if (in >> host) e.host = host;
    return e;
  }
  return std::nullopt;
}

std::optional<Endpoint> from_environment(const std::string& service) {
  const char* v = std::getenv(service.c_str());
  if (v == nullptr || *v == '\0') return std::nullopt;
  Endpoint e;
  std::string t = v;
  const std::size_t colon = t.rfind(':');
  if (colon != std::string::npos) {
    e.host = t.substr(0, colon);
    t = t.substr(colon + 1);
  }
  if (e.host.empty() || !parse_port(t, e.port)) return std::nullopt;
  return e;
}

std::optional<Endpoint> from_services(const std::string& service) {
  servent se{};
  servent* res = nullptr;
  std::array<char, 1024> buf{};
  if (getservbyname_r(service.c_str(), "tcp", &se, buf.data(), buf.size(), &res) != 0 ||
      res == nullptr)
    return std::nullopt;
  Endpoint e;
  e.port = ntohs(static_cast<std::uint16_t>(res->s_port));
  return e;
}

}  // namespace

std::vector<std::string> port_files() {
  std::vector<std::string> files{kPortFile};
  const std::string dir = own_dir();
  char cwd[4096];
  if (!dir.empty() && (::getcwd(cwd, sizeof cwd) == nullptr || dir != cwd))
    files.push_back(dir + (dir == "/" ? "" : "/") + kPortFile);
  return files;
}

std::optional<Endpoint> resolve_service(const std::string& service, std::string* source) {
  std::string from;
  std::optional<Endpoint> e;
  for (const std::string& file : port_files()) {
    if ((e = from_file(file, service))) {
      from = file;
      break;
    }
  }
  if (!e && (e = from_environment(service))) from = "the environment variable " + service;
  if (!e && (e = from_services(service))) from = "the services database";
  if (source != nullptr) *source = from;
  return e;
}

std::size_t missing(const void* rec, std::size_t have, Kind k) {
  if (have < GS_HDR_SIZE) return GS_HDR_SIZE - have;
  GS_HDR h;
  std::memcpy(&h, rec, GS_HDR_SIZE);
  const std::size_t total = GS_HDR_SIZE + announced(h, k);
  return have >= total ? 0 : total - have;
}

namespace {

// Waits until the socket is ready for `events`: 0, ETIMEDOUT or errno.
int wait_ready(int fd, short events, const vsbase::Deadline& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = vsbase::os::poll(&p, 1, deadline.ms_left());
    if (n > 0) return 0;
    if (n == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

int send_all(int fd, const iovec* iov, int count) {
  std::array<iovec, 8> v{};
  if (count < 0 || count > static_cast<int>(v.size())) return EINVAL;
  std::copy(iov, iov + count, v.begin());
  msghdr m{};
  m.msg_iov = v.data();
  m.msg_iovlen = static_cast<std::size_t>(count);
  while (m.msg_iovlen != 0 && m.msg_iov[0].iov_len == 0) {
    ++m.msg_iov;
    --m.msg_iovlen;
  }
  while (m.msg_iovlen != 0) {
    const ssize_t r = vsbase::os::sendmsg(fd, &m, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (const int e = wait_ready(fd, POLLOUT, vsbase::Deadline::never()); e != 0) return e;
        continue;
      }
      return errno;
    }
    std::size_t done = static_cast<std::size_t>(r);
    while (m.msg_iovlen != 0 && done >= m.msg_iov[0].iov_len) {
      done -= m.msg_iov[0].iov_len;
      ++m.msg_iov;
      --m.msg_iovlen;
    }
    if (m.msg_iovlen != 0) {
      m.msg_iov[0].iov_base = static_cast<char*>(m.msg_iov[0].iov_base) + done;
      m.msg_iov[0].iov_len -= done;
    }
  }
  return 0;
}

int recv_all(int fd, void* p, std::size_t n, const vsbase::Deadline& deadline) {
  auto* at = static_cast<std::uint8_t*>(p);
  while (n != 0) {
    if (!deadline.is_never())
      if (const int e = wait_ready(fd, POLLIN, deadline); e != 0) return e;
    const ssize_t r = vsbase::os::recv(fd, at, n, 0);
    if (r == 0) return kClosed;
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (const int e = wait_ready(fd, POLLIN, deadline); e != 0) return e;
        continue;
      }
      return errno;
    }
    at += r;
    n -= static_cast<std::size_t>(r);
  }
  return 0;
}

}  // namespace gsframe
