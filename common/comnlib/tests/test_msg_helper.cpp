// Helper process of the message tests: the writer's first use, its prints
// and its waits happen in a process of their own.
//
//   test_msg_helper msg ui|std TYPE NUMBER LANGUAGE [INSERT1]
//       one message; prints "rc=N" and, for buffer types, "text=[...]"
//   test_msg_helper langs LETTERS
//       message 2126 (type 2, interactive) in each language; "L rc=N" each
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "msgcat.h"

int main(int argc, char** argv) {
  if (argc >= 6 && std::strcmp(argv[1], "msg") == 0) {
    const bool ui = std::strcmp(argv[2], "ui") == 0;
    const int32_t type = std::atoi(argv[3]);
    const int32_t number = std::atoi(argv[4]);
    const char* ins1 = argc > 6 ? argv[6] : nullptr;
    char buf[1024] = "";
    const int32_t rc = ui ? rur_com_msg_ui(0, number, type, buf, ins1, nullptr, argv[5])
                          : rur_com_msg(0, number, type, buf, ins1, nullptr, argv[5]);
    std::printf("rc=%d\n", rc);
    const int base = type % 256;
    if (base == 2 || base == 7 || base == 11 || base == 12) std::printf("text=[%s]\n", buf);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "langs") == 0) {
    for (const char* l = argv[2]; *l != '\0'; ++l) {
      char buf[256];
      const char lang[2] = {*l, '\0'};
      std::printf("%c rc=%d\n", *l, rur_com_msg_ui(0, 2126, 2, buf, nullptr, nullptr, lang));
    }
    return 0;
  }
  std::fprintf(
      stderr, "usage: test_msg_helper msg ui|std TYPE NUMBER LANGUAGE [INSERT1] | langs LETTERS\n");
  return 2;
}
