// The outside tools the collector runs, a fixed table: the installation's
// own scripts by absolute path when present, system tools through PATH.
// Nothing read from a file, the registry or the environment becomes a
// command or an argument.

#include "run.h"
#include "vsbase/fd.h"
#include "vsbase/path.h"

namespace diags {
namespace {

// Announces and runs one tool; a tool that is missing or hangs is logged
// and passed over. Its exit code, or -1 / -2 as run_tool.
int announced(const Run& run, const char* about, const char* running, const Tool& tool) {
  run.log(about);
  run.screen(running);
  const int rc = run_tool(tool);
  const char* name = tool.argv[0].c_str();
  if (rc == -1) run.log(fmt("%s not found - passed over\n", name));
  if (rc == -2) run.log(fmt("%s did not end within 60 seconds - stopped\n", name));
  return rc;
}

// An installation script, by absolute path, when it is there.
std::optional<std::string> script(const Run& run, const char* name) {
  const fs::path p = vsbase::existing_path((run.inst / name).string());
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(p, ec))) return std::nullopt;
  return p.string();
}

void system_information(const Run& run) {
  run.log("About to run WINMSD\n");
  announced(run, "About to run pstat\n", "Running PSTAT\n",
            {{"ps", "-ef"}, run.temp / "PSTAT.OUT"});
  const fs::path out = run.temp / "WINMSD.OUT";
  announced(run, "About to run winmsd\n", "Running WINMSD\n", {{"uname", "-a"}, out});
  if (std::string release; vsbase::read_file("/etc/os-release", release))
    vsbase::append_file(out.c_str(), "\n" + release, 0666);
}

}  // namespace

void outside_commands(Run& run) {
  const fs::path& t = run.temp;
  const std::string relquery = script(run, "relquery").value_or((run.inst / "relquery").string());
  announced(run, "About to run relstate\n", "Running RELQUERY\n", {{relquery}, t / "RELSTATE.OUT"});
  const int dump = announced(run, "About to run dumplog\n", "Running DUMPLOG\n",
                             {{"journalctl", "--no-pager", "-b"}, t / "sysevent.log"});
  if (dump > 0) run.log(fmt(" Dumplog Return code = %d.\n", dump));
  announced(run, "About to run java -version\n", "Running java -version\n",
            {{"java", "-version"}, t / "JavaVer.out", true});
  if (auto qxjver = script(run, "qxjver")) {
    announced(run, "About to run qxjver\n", "Running QXJVER\n",
              {{*qxjver}, run.beans.value_or(t) / "QXJVER.OUT"});
  }
  if (auto vsver = script(run, "vsver")) {
    announced(run, "About to run vsver\n", "Running VSVER\n", {{*vsver}, t / "VSVER.OUT"});
  }
  announced(run, "About to run ipconfig /all\n", "Running ipconfig /all\n",
            {{"ip", "address", "show"}, t / "IPCONFIG.OUT"});
  system_information(run);
}

}  // namespace diags
