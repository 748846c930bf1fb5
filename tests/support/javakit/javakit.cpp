#include "javakit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "testenv.h"

namespace vstest {

std::vector<std::string> java_command(const std::string& jar, const std::string& cls,
                                      const std::vector<std::string>& cases,
                                      const std::string& library_dir) {
  const std::string dir = vstest::bin("java");
  std::vector<std::string> argv{
      VS_JAVA,
      "-Xcheck:jni",
      "-Xmx64m",
      "-XX:+UseSerialGC",
      "-XX:-UsePerfData",
      "-XX:TieredStopAtLevel=1",
      "-Djava.library.path=" + (library_dir.empty() ? bin_dir() : library_dir),
      "-cp",
      dir + "/vsjavakit.jar:" + dir + "/" + jar,
      "vstest.Runner",
      cls};
  argv.insert(argv.end(), cases.begin(), cases.end());
  return argv;
}

Options java_options(Options o) {
  const std::string preload = VS_JAVA_PRELOAD;
  if (!preload.empty()) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The JVM's own faults and its heap are no findings of the natives.
    o.env({"LD_PRELOAD=" + preload, "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                                        ":detect_leaks=0:handle_segv=0:allow_user_segv_handler=1"});
  }
  return o.merge_stderr();
}

namespace {

// The run of `argv` in a JVM, with the runner's closing line read.
JavaRun run_jvm(const std::vector<std::string>& argv, Options o) {
  Run r = run(argv, java_options(std::move(o)));
  JavaRun j;
  j.exit = r.exit;
  j.out = std::move(r.out);
  std::istringstream lines(j.out);
  std::string line;
  while (std::getline(lines, line)) {
    int passed = 0;
    int failed = 0;
    if (std::sscanf(line.c_str(), "JAVA CASES: %d passed, %d failed", &passed, &failed) == 2) {
      j.passed = passed;
      j.failed = failed;
    }
  }
  return j;
}

}  // namespace

JavaRun run_java(const std::string& jar, const std::string& cls,
                 const std::vector<std::string>& cases, Options o, const std::string& library_dir) {
  return run_jvm(java_command(jar, cls, cases, library_dir), std::move(o));
}

JavaRun run_java_first(const std::string& jar, const std::string& cls,
                       const std::vector<std::string>& cases, Options o) {
  std::vector<std::string> argv = java_command(jar, cls, cases);
  const auto cp = std::find(argv.begin(), argv.end(), "-cp");
  if (cp != argv.end() && cp + 1 != argv.end())
    *(cp + 1) = vstest::bin("java") + "/" + jar + ":" + *(cp + 1);
  return run_jvm(argv, std::move(o));
}

bool JavaRun::ok() const {
  return exit.code == 0 && passed > 0 && failed == 0 && out.find("WARNING") == std::string::npos &&
         out.find("handler modified") == std::string::npos;
}

std::vector<std::string> JavaRun::values(const std::string& name) const {
  std::vector<std::string> found;
  const std::string head = "value " + name + " ";
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
    if (line.compare(0, head.size(), head) == 0) found.push_back(line.substr(head.size()));
  return found;
}

std::string JavaRun::value(const std::string& name) const {
  const std::vector<std::string> v = values(name);
  return v.empty() ? std::string() : v.front();
}

std::set<std::string> exported_names(const std::string& library) {
  const Run nm = run({"nm", "-D", "--defined-only", bin(library)});
  std::set<std::string> names;
  if (nm.exit.code != 0) return names;
  std::istringstream lines(nm.out);
  std::string addr, kind, name;
  while (lines >> addr >> kind >> name) names.insert(name);
  return names;
}

}  // namespace vstest
