// Trace helper of the client library's tests: prints its process id, then
// makes one call with a bad handle on its main thread and one on a second
// thread, so the trace shows both threads, then on the main thread the two
// calls that trace under another name.
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "apscl.h"

int main() {
  std::printf("%d\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  VADReply r = nullptr;
  if (VADQueryApplicationInfo(0, &r) != VAD_RC_BAD_HANDLE) return 1;
  int16_t rc = 0;
  std::thread t([&rc] {
    VADReply r2 = nullptr;
    rc = VADQueryApplicationInfo(0, &r2);
  });
  t.join();
  if (rc != VAD_RC_BAD_HANDLE) return 2;
  if (VADQueryNextTXSInfo(0, "A", "EN", &r, 0) != VAD_RC_BAD_HANDLE) return 3;
  return VADDeleteVLMStatements(0, "A", "EN", "V") == VAD_RC_BAD_HANDLE ? 0 : 4;
}
