// A second process on the caller's side: connects to the process that
// serves the board and runs the commands of its arguments, one line of
// output each:
//   arm TS              -> "armed R" (keeps the digits of TS from now on)
//   feed TS             -> "fed same|different", two pieces of audio, the
//                          second right behind the first, read back; "fed
//                          late|apart|unread" when a step fails
//   digits TS DIGITS    -> "digits R" (DTMF, 50 ms apart)
//   heard TS COUNT MS   -> "heard N DIGITS"
//   stage S RESET       -> "stage S R CALLBACKS ordered|not" (the callbacks
//                          read 7 before the call)
//   raw HEX             -> "raw R LEN" (the reply's result and data length)
//   huge                -> "huge N R", a command over the longest, on a
//                          socket of its own (the reply's length and result)
//   now                 -> "now read|lost"
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ctlcommand.h"
#include "voxlib.h"
#include "voxsim.h"

namespace {

const char* feed(long ts) {
  std::vector<unsigned char> a(1600), b(800), got(2400);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<unsigned char>(i * 7 % 251);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 11 % 253);
  const int64_t at = vsim_ts_feed(ts, -1, a.data(), a.size());
  if (at < vsim_bus_index() - 8000) return "late";
  if (vsim_ts_feed(ts, -1, b.data(), b.size()) != at + 1600) return "apart";
  if (vsim_ts_read(ts, at, got.data(), 2400) != 2400) return "unread";
  a.insert(a.end(), b.begin(), b.end());
  return got == a ? "same" : "different";
}

// Over the longest command: sent on a socket of its own with room for it.
void huge() {
  std::vector<unsigned char> cmd(70000, 0x41);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string name = "vs." + std::string(std::getenv("VS_NAMESPACE")) + ".voxsim";
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  const socklen_t alen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&a), alen) != 0) {
    std::printf("huge unconnected\n");
    return;
  }
  int sz = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz);
  unsigned char rep[64]{};
  ssize_t n = -1;
  if (send(fd, cmd.data(), cmd.size(), 0) == static_cast<ssize_t>(cmd.size()))
    n = recv(fd, rep, sizeof rep, 0);
  const std::int32_t result = static_cast<std::int32_t>(rep[4] | rep[5] << 8 | rep[6] << 16 |
                                                        static_cast<unsigned>(rep[7]) << 24);
  std::printf("huge %zd %d\n", n, result);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (vsim_connect() != 0) {
    std::printf("connect -1\n");
    return 1;
  }
  for (int i = 1; i < argc;) {
    const std::string cmd = argv[i++];
    auto num = [&] { return i < argc ? std::atol(argv[i++]) : -1L; };
    auto str = [&] { return i < argc ? std::string(argv[i++]) : std::string(); };
    if (cmd == "arm") {
      const long ts = num();
      std::printf("armed %d\n", vsim_ts_heard(ts, nullptr, 0, 0, 0));
    } else if (cmd == "feed") {
      std::printf("fed %s\n", feed(num()));
    } else if (cmd == "digits") {
      const long ts = num();
      std::printf("digits %d\n", vsim_ts_digits(ts, str().c_str(), DG_DTMF, 0, 50));
    } else if (cmd == "heard") {
      const long ts = num(), count = num(), ms = num();
      char heard[16] = "";
      const int n = vsim_ts_heard(ts, heard, sizeof heard, static_cast<int>(count), ms);
      std::printf("heard %d %s\n", n, heard);
    } else if (cmd == "stage") {
      const long stage = num(), reset = num();
      VSIM_LATENESS l{};
      l.callbacks = 7;
      const int r = vsim_stage_lateness(static_cast<int>(stage), &l, static_cast<int>(reset));
      std::printf("stage %ld %d %llu %s\n", stage, r, static_cast<unsigned long long>(l.callbacks),
                  l.p50_us <= l.p99_us && l.p99_us <= l.max_us ? "ordered" : "not");
    } else if (cmd == "raw") {
      const std::vector<unsigned char> req = ctltest::unhex(str());
      size_t len = 99;
      const int r = vsim_raw(req.data(), req.size(), nullptr, 0, &len);
      std::printf("raw %d %zu\n", r, len);
    } else if (cmd == "huge") {
      huge();
    } else if (cmd == "now") {
      std::printf("now %s\n", vsim_bus_index() > 0 ? "read" : "lost");
    } else {
      std::printf("? %s\n", cmd.c_str());
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
