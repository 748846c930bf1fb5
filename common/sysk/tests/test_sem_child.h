// Starts the helper program sysk_child with pipes on its standard input
// and output, so a test can follow and steer it line by line.
#pragma once

#include <string>
#include <vector>

#include "child.h"
#include "testenv.h"

class SyskChild : public vstest::Child {
 public:
  // extra_env: "NAME=value" entries added to (or replacing in) the
  // environment of the test process.
  explicit SyskChild(const std::vector<std::string>& args,
                     const std::vector<std::string>& extra_env = {})
      : vstest::Child(command(args), vstest::Options().env(extra_env)) {}

  // Lets a child waiting in "sync" go on.
  void go() { send("go\n"); }

 private:
  static std::vector<std::string> command(const std::vector<std::string>& args) {
    std::vector<std::string> argv{vstest::bin("sysk_child")};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
};
