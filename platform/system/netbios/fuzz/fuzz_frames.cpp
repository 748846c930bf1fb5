// The NetBIOS engine's frames as a hostile peer sends them: the call
// greeting and the session messages after it, taken in through the
// engine's own commands (LISTEN, RECEIVE, HANG UP). Input: a flag byte
// (bit 0: the input's first 40 bytes as the greeting instead of a
// well-formed one), a receive buffer length byte, then frames, each a
// length byte and that many bytes.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_seeds.h"
#include "nbengine.h"
#include "ncb.h"
#include "vsbase/names.h"

namespace {

const char kServer[] = "FUZZSRV";
const char kPeer[] = "FUZZPEER";

void set_name(uint8_t* field, const char* name) {
  std::memset(field, ' ', NCBNAMSZ);
  std::memcpy(field, name, std::strlen(name));
}

NCB command(uint8_t cmd) {
  NCB n{};
  n.ncb_command = cmd;
  set_name(n.ncb_name, kServer);
  return n;
}

// The engine's address of a unique name on the local emulation.
std::string address_of(const char* name) {
  uint8_t n[NCBNAMSZ];
  set_name(n, name);
  static const char* d = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : n) {
    hex += d[b >> 4];
    hex += d[b & 15];
  }
  return "vs." + vsbase::install_namespace() + ".nb.L." + hex;
}

// A well-formed greeting of a call from kPeer to kServer.
std::vector<uint8_t> greeting() {
  std::vector<uint8_t> h(40, 0);
  std::memcpy(h.data(), "VSNB", 4);
  h[4] = 1;  // call
  set_name(h.data() + 8, kServer);
  set_name(h.data() + 8 + NCBNAMSZ, kPeer);
  return h;
}

int connect_to_server() {
  const std::string a = address_of(kServer);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path + 1, a.data(), a.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + a.size());
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    fuzzseeds::Bytes data = {0, 64, 6, 'D', 'h', 'e', 'l', 'l', 'o', 1, 'D', 2, 'H', 'x'};
    add(data);
    fuzzseeds::Bytes big = {0, 8, 200, 'D'};
    big.resize(big.size() + 199, 'b');
    add(big);
    fuzzseeds::Bytes bad = {1};
    const auto g = greeting();
    bad.insert(bad.end(), g.begin(), g.end());
    bad[1 + 4] = 3;  // a reply where a call belongs
    add(bad);
    add({0, 0, 0, 0, 1, 'Z', 1, 'H'});
  });
  NCB add = command(NCBADDNAME);
  nbe_submit(&add, NBE_EMULATION);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool own_greeting = (data[0] & 1) != 0;
  const uint16_t buffer_len = data[1];
  size_t pos = 2;
  std::vector<uint8_t> hello = greeting();
  if (own_greeting) {
    if (size - pos < hello.size()) return 0;
    std::memcpy(hello.data(), data + pos, hello.size());
    pos += hello.size();
  }

  NCB listen = command(NCBLISTEN);
  set_name(listen.ncb_callname, "*");
  listen.ncb_rto = 1;
  listen.ncb_sto = 1;
  std::atomic<bool> listened{false};
  std::thread listener([&listen, &listened] {
    nbe_submit(&listen, NBE_EMULATION);
    listened = true;
  });
  const int fd = connect_to_server();
  bool accepted = false;
  if (fd >= 0 &&
      ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size())) {
    uint8_t reply[64];
    const ssize_t r = ::recv(fd, reply, sizeof reply, 0);
    accepted = r == 40 && std::memcmp(reply, "VSNB", 4) == 0 && reply[4] == 3 && reply[5] == 0;
  }
  if (accepted) {
    while (pos < size) {
      const size_t n = data[pos++];
      const size_t take = n < size - pos ? n : size - pos;
      // A full socket means the engine has stopped reading this session:
      // the rest of the input goes nowhere.
      if (::send(fd, data + pos, take, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
      pos += take;
    }
  }
  if (fd >= 0) ::close(fd);
  // A listen nobody called ends by cancel (once it is pending).
  while (!accepted && !listened) {
    NCB cancel = command(NCBCANCEL);
    cancel.ncb_buffer = reinterpret_cast<unsigned char*>(&listen);
    nbe_submit(&cancel, NBE_EMULATION);
    std::this_thread::yield();
  }
  listener.join();
  if (listen.ncb_retcode != NRC_GOODRET) return 0;

  std::vector<unsigned char> buf(buffer_len == 0 ? 1 : buffer_len);
  for (int i = 0; i < 300; ++i) {
    NCB recv = command(NCBRECV);
    ncb_set_session_word(&recv, ncb_get_session_word(&listen));
    recv.ncb_buffer = buf.data();
    recv.ncb_length = buffer_len;
    const uint8_t rc = nbe_submit(&recv, NBE_EMULATION);
    if (recv.ncb_length > buffer_len) __builtin_trap();
    if (rc != NRC_GOODRET && rc != NRC_INCOMP) break;
  }
  NCB hang = command(NCBHANGUP);
  ncb_set_session_word(&hang, ncb_get_session_word(&listen));
  nbe_submit(&hang, NBE_EMULATION);
  return 0;
}
