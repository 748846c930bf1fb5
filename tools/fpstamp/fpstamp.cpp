// fpstamp: appends the fingerprint trailer to built program files, or
// checks the fingerprints of files.
//
//   fpstamp TEXT FILE...       TEXT: message prefix and build identifier (16)
//   fpstamp -c NAME [PATH]...  one check per NAME (".EXE"/".DLL"), read at PATH
//                              when given as NAME=PATH
//
// Exit code 0, or 1 when a file could not be stamped or a check failed.
#include <cstdio>
#include <cstring>
#include <string>

#include "fingerprint.h"

namespace {

int check(const char* arg) {
  std::string name = arg;
  std::string path;
  if (const auto eq = name.find('='); eq != std::string::npos) {
    path = name.substr(eq + 1);
    name.resize(eq);
  }
  char text[FP_TEXT_LEN + 1] = {};
  const int rc = fp_read(name.c_str(), path.empty() ? nullptr : path.c_str(), text);
  if (rc == FP_OK) {
    std::printf("%s has fingerprint %s\n", name.c_str(), text);
    return 0;
  }
  char msg[512];
  fp_message(rc, name.c_str(), msg, sizeof msg);
  std::printf("%s", msg);
  std::printf("fingerprint could not be read for %s, rc = %d\n", name.c_str(), rc);
  return 1;
}

int stamp(const char* text, const char* path) {
  const int rc = fp_stamp(path, text);
  if (rc != 0) std::fprintf(stderr, "fpstamp: %s: %s\n", path, std::strerror(rc));
  return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fpstamp TEXT FILE...  |  fpstamp -c NAME[=PATH]...\n");
    return 1;
  }
  const bool checking = std::strcmp(argv[1], "-c") == 0;
  if (!checking && std::strlen(argv[1]) != FP_TEXT_LEN) {
    std::fprintf(stderr, "fpstamp: the text is %d characters\n", FP_TEXT_LEN);
    return 1;
  }
  int failed = 0;
  for (int i = 2; i < argc; ++i) failed |= checking ? check(argv[i]) : stamp(argv[1], argv[i]);
  return failed;
}
