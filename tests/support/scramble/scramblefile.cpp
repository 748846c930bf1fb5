#include "scramblefile.h"

#include "child.h"
#include "testenv.h"

namespace vstest {

testing::AssertionResult scramble_file(const std::string& text, const std::string& name) {
  write_file(name + ".txt", text);
  const Run r = run({bin("scramble"), name + ".txt", name}, Options().merge_stderr());
  if (r.exit.code == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "scramble " << name << ".txt " << name << ": status " << r.exit.status() << "\n"
         << r.out;
}

}  // namespace vstest
