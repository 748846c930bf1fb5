// Java cases in a JVM, for the tests of Java natives: the build's JDK 17
// runs vstest.Runner (tests/java) with -Xcheck:jni, the output directory as
// its library path, and the kit's jar with the cases' jar as its class
// path. Under the sanitizers their runtimes are preloaded (the JVM is not
// built with them) and the JVM keeps its own SIGSEGV handling.
//
//   vstest::JavaRun r = vstest::run_java("apsjni_cases.jar", "ApsjniCases", {"testOpen"});
//   EXPECT_TRUE(r.ok()) << r.out;
//   EXPECT_EQ(r.value("handle"), "1");
#pragma once

#include <set>
#include <string>
#include <vector>

#include "child.h"

namespace vstest {

struct JavaRun {
  Exit exit;
  std::string out;  // standard output and error
  int passed = -1;  // from the runner's closing line; -1 when none came
  int failed = -1;
  // Ended with status 0 after its closing line: cases passed, none failed,
  // and the JNI checks warned of nothing (no JNI warning, no signal
  // handler found modified).
  bool ok() const;
  // The texts of the lines "value <name> <text>" that the cases printed
  // (vstest.Check.report), in order; value() the first, or "".
  std::vector<std::string> values(const std::string& name) const;
  std::string value(const std::string& name) const;
};

// The command line that runs `cases` (all "test..." cases when empty) of
// class `cls` in `jar` (a jar of the jar directory); natives come from
// `library_dir` (the output directory when empty).
std::vector<std::string> java_command(const std::string& jar, const std::string& cls,
                                      const std::vector<std::string>& cases,
                                      const std::string& library_dir = {});
// `o` with what the JVM needs in its environment.
Options java_options(Options o = {});
// Runs the cases to their end.
JavaRun run_java(const std::string& jar, const std::string& cls,
                 const std::vector<std::string>& cases, Options o = {},
                 const std::string& library_dir = {});

// run_java with `jar` before the kit's jar on the class path: its classes
// stand in for the kit's own of the same name (a class that lacks fields).
JavaRun run_java_first(const std::string& jar, const std::string& cls,
                       const std::vector<std::string>& cases, Options o = {});

// The names a built library of the output directory defines for dynamic
// linking (nm -D --defined-only); empty when nm fails.
std::set<std::string> exported_names(const std::string& library);

}  // namespace vstest
