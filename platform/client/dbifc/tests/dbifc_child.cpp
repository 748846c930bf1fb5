// Helper process of the DBIFC tests, on a session of this node (the data
// directory of "VSGBL.CFG" in its working directory).
//   dbifc_child count FILE N   N times under the named lock "COUNTER":
//                              read record "COUNT", add one, write it back;
//                              and add one record of its own. Prints "done".
//   dbifc_child hold NAME      takes the named lock NAME (no wait), prints
//                              "locked <code>", then waits for its input to end.
//   dbifc_child add FILE KEY   prints "ready" with its session open and,
//                              after a line of input, adds record KEY ("x");
//                              prints "waiting" once the add found the file
//                              held, then "added <code>".
//   dbifc_child batch FILE     writes records "A0" to "A9" ("a") in a batch
//                              and prints "committed <code>" at its end;
//                              then in a second batch "B0" to "B9" ("b")
//                              and "A0" again ("changed"), prints "written"
//                              and waits for its input to end, the second
//                              batch still open.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "dbifc.h"

namespace {

int fail(const char* what, int rc) {
  std::printf("%s %d\n", what, rc);
  std::fflush(stdout);
  return 1;
}

int count(int16_t h, const char* file, int n) {
  // Built by appending: g++ 12 at -O3 takes a prefix inserted before a string
  // for an overlapping copy (a false -Wrestrict).
  std::string own = "P";
  own += std::to_string(::getpid());
  own += '-';
  for (int i = 0; i < n; ++i) {
    int rc = GetLokDA(h, "COUNTER", "count", 5, 0);
    if (rc != 0) return fail("lock", rc);
    char buf[16] = {};
    int16_t len = 0;
    rc = GetRecDA(h, file, "==", "COUNT", 5, 0, sizeof buf - 1, &len, buf);
    if (rc != 0) return fail("read", rc);
    const std::string next = std::to_string(std::atoi(buf) + 1);
    rc = PutRecDA(h, file, "COUNT", 5, DBIFC_PUT_REPLACE, static_cast<int>(next.size()),
                  next.data());
    if (rc != 0) return fail("write", rc);
    rc = RelLokDA(h, "COUNTER");
    if (rc != 0) return fail("release", rc);
    const std::string key = own + std::to_string(i);
    rc = PutRecDA(h, file, key.c_str(), static_cast<int>(key.size()), DBIFC_PUT_ADD, 1, "x");
    if (rc != 0) return fail("add", rc);
  }
  std::printf("done\n");
  return 0;
}

int add(int16_t h, const char* file, const char* key) {
  std::printf("ready\n");
  std::fflush(stdout);
  char c = 0;
  while (::read(0, &c, 1) > 0 && c != '\n') {
  }
  const long conflicts = dbifc_test_lock_conflicts();
  int rc = -1;
  std::thread adding([&] {
    rc = PutRecDA(h, file, key, static_cast<int>(std::strlen(key)), DBIFC_PUT_ADD, 1, "x");
  });
  while (dbifc_test_lock_conflicts() == conflicts) std::this_thread::yield();
  std::printf("waiting\n");
  std::fflush(stdout);
  adding.join();
  std::printf("added %d\n", rc);
  return 0;
}

int batch(int16_t h, const char* file) {
  auto write = [&](char c, const char* data) {
    for (int i = 0; i < 10; ++i) {
      const char key[3] = {static_cast<char>(c), static_cast<char>('0' + i), 0};
      const int rc =
          PutRecDA(h, file, key, 2, DBIFC_PUT_REPLACE, static_cast<int>(std::strlen(data)), data);
      if (rc != 0) return rc;
    }
    return 0;
  };
  int rc = dbifc_batch_begin();
  if (rc == 0) rc = write('A', "a");
  const int end = dbifc_batch_end();
  std::printf("committed %d\n", rc != 0 ? rc : end);
  std::fflush(stdout);
  rc = dbifc_batch_begin();
  if (rc == 0) rc = write('B', "b");
  if (rc == 0) rc = PutRecDA(h, file, "A0", 2, DBIFC_PUT_REPLACE, 7, "changed");
  if (rc != 0) return fail("batch", rc);
  std::printf("written\n");
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int16_t h = 0;
  int work = 0;
  int rc = OpnFPSDA(&h, "CHILD", 1, &work, nullptr);
  if (rc != 0) return fail("open", rc);
  if (std::strcmp(argv[1], "count") == 0 && argc == 4) return count(h, argv[2], std::atoi(argv[3]));
  if (std::strcmp(argv[1], "add") == 0 && argc == 4) return add(h, argv[2], argv[3]);
  if (std::strcmp(argv[1], "batch") == 0) return batch(h, argv[2]);
  if (std::strcmp(argv[1], "hold") == 0 ||
      (std::strcmp(argv[1], "hold-record") == 0 && argc == 4)) {
    char buf[256];
    int16_t len = 0;
    std::printf("locked %d\n", argc == 4 ? GetRecDA(h, argv[2], "==", argv[3],
                                                    static_cast<int>(std::strlen(argv[3])),
                                                    DBIFC_LOCK_NOWAIT, sizeof buf, &len, buf)
                                         : GetLokDA(h, argv[2], "hold", 4, 1));
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
  }
  return 2;
}
