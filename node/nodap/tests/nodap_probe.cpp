// nodap_probe: a process that loads NODAP in its current directory, for the
// tests of what the library does when it loads.
//   nodap_probe list NODE...   one line per node: host|protocol|timeout|description
//   nodap_probe trace          library calls from the main thread and two others;
//                              prints the process id
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nodap.h"

namespace {

std::string description(const char* node) {
  std::vector<uint8_t> rec(512);
  nmr_put32(rec.data(), NMR_OFF_TYPE, NMR_RC_ONLY);
  if (PrepStrBld(rec.data(), 512) != 0) return "<prep>";
  if (AddDescStr(nmr_block(rec.data()), rec.data() + NMR_RC_TEXT, node) != 0) return "<add>";
  const char* t = nmr_text(rec.data(), NMR_RC_TEXT);
  return t != nullptr ? t : "<null>";
}

void some_calls() {
  std::vector<uint8_t> rec(NMR_AREA_SIZE);
  PutLIBegin(rec.data(), 2, "title");
  PutLIRow(rec.data(), "line");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "list") == 0) {
    for (int i = 2; i < argc; ++i) {
      char* host = nullptr;
      uint8_t protocol = 99;
      int32_t timeout = -1;
      GetConnHostName(argv[i], &host);
      GetConnProtocol(argv[i], &protocol);
      GetConnTimeout(argv[i], &timeout);
      std::printf("%s|%u|%d|%s\n", host, static_cast<unsigned>(protocol), static_cast<int>(timeout),
                  description(argv[i]).c_str());
    }
    return 0;
  }
  if (std::strcmp(argv[1], "trace") == 0) {
    some_calls();
    std::thread(some_calls).join();
    std::thread(some_calls).join();
    some_calls();
    std::printf("%d\n", static_cast<int>(getpid()));
    return 0;
  }
  return 2;
}
