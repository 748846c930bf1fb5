// Trace helper of the client library's tests: prints its process id, then
// makes one call with a bad handle on its main thread and one on a second
// thread, so the trace shows both threads.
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
  return rc == VAD_RC_BAD_HANDLE ? 0 : 2;
}
