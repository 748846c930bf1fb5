// diags: gathers a node installation's configuration, logs, traces, dumps,
// listings, tool outputs, firmware versions and the installed-file check
// into one archive, "DIAGS.ZIP", in the installation directory.
//
//   diags [keep]      (run in the installation directory; "keep", any
//                      case, keeps the temporary directory)
//
// Exit code 0 once the run has collected (its findings are in the report),
// 1 when it ends before collecting.
#include <fcntl.h>
#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "gparm.h"
#include "modbind.h"
#include "run.h"
#include "sysk_proc.h"
#include "vsbase/fd.h"
#include "vsbase/path.h"

namespace diags {
namespace {

using GetSysDataFn = int (*)(const char*, char*);

void start(Run& run) {
  if (const CS_RC rc = cs_thread_sched(CS_PRIORITY_LOWEST); rc != CS_RC_OK) {
    run.screen(fmt("Return code from thread_sched() was %d\n", static_cast<int>(rc)));
  }
  struct utsname u {};
  if (uname(&u) == 0) {
    run.system_dir = std::string("/lib/modules/") + u.release;
    run.screen(fmt("System Directory is %s\n", run.system_dir.c_str()));
  } else {
    run.screen(fmt("Return code from get_system_drive() was %d\n", errno));
    run.error = true;
  }
  std::error_code ec;
  run.screen(fmt("Current path is %s\n", fs::current_path(ec).string().c_str()));
}

// The product identity from the system data, else the built-in one.
void identity(Run& run) {
  vs::Module comnlib("comnlib");
  auto get = reinterpret_cast<GetSysDataFn>(comnlib ? comnlib.entry("GetSysData") : nullptr);
  bool failed = false;
  if (!comnlib) {
    run.screen("Unable to load comnlib.dll\n");
    failed = true;
  } else if (get == nullptr) {
    run.screen("Unable to locate GetSysData entry point\n");
    failed = true;
  }
  Identity id;
  struct Item {
    const char* key;
    std::string* into;
    const char* what;
  } items[] = {{"MsgPrefix", &id.prefix, "message prefix"},
               {"ProdName", &id.product, "product name"},
               {"Company", &id.company, "company name"},
               {"ProdNameShort", &id.short_name, "short product name"}};
  for (const Item& it : items) {
    if (get == nullptr) break;
    char value[SYSDATA_OUT_SIZE] = "";
    int rc = get(it.key, value);
    const std::string v = value;
    if (rc == SYSDATA_FOUND && v.find_first_not_of(' ') == std::string::npos)
      rc = SYSDATA_NOT_FOUND;
    if (rc != SYSDATA_FOUND) {
      run.screen(fmt("Unable to get %s, rc=%d\n", it.what, rc));
      failed = true;
    } else {
      *it.into = v;
    }
  }
  if (id.prefix != kKeptPrefix) id.prefix = Identity().prefix;
  if (failed) {
    id = Identity();
    run.screen("Warning - Running with default product identity\n");
  }
  run.id = id;
}

std::string installation_dir(const Run& run) {
  std::string dir;
  if (read_file("VSGBL.CFG", "inst_dir", dir) == 0 && !dir.empty()) return dir;
  dir.clear();
  if (read_file("T_SYSTEM.SPL", "inst_dir", dir) == 0 && !dir.empty()) return dir;
  const std::string key = "SOFTWARE\\" + run.id.company + "\\" + run.id.short_name + "\\3.1";
  return reg_value(run, key, "location").value_or("");
}

bool same_dir(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// Steps 3 to 5: the installation directory and the temporary directories.
bool prepare(Run& run) {
  const std::string dir = installation_dir(run);
  if (dir.empty()) {
    run.screen("There has been a problem determining the installation directory.\n");
    run.screen("Please investigate or contact your Voice System support organisation.\n");
    run.error = true;
    return false;
  }
  run.screen(fmt("Installation directory is %s\n", dir.c_str()));
  run.screen("Comparing directories\n");
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  if (ec || !same_dir(vsbase::native_path(dir), here)) {
    run.screen("This program is not being run from the Tellaris directory.\n");
    run.screen("Please investigate or contact your Voice System support organisation.\n");
    return false;
  }
  run.inst = fs::canonical(here, ec);
  std::string temp = (run.inst / "DIAGS.XXXXXX").string();
  if (mkdtemp(temp.data()) == nullptr) {
    run.screen(fmt("Unable to create temporary directory %s\n", temp.c_str()));
    return false;
  }
  run.temp = temp;
  run.screen(fmt("Creating temporary directory %s\n", temp.c_str()));
  run.open_log(run.temp / "DIAGS.LOG");
  const fs::path qxbe = vsbase::existing_path((run.inst / "qxbe").string());
  if (fs::is_directory(fs::symlink_status(qxbe, ec))) {
    run.screen("Beans are installed, creating temporary qxbe directory.\n");
    run.beans = run.temp / "qxbe";
    fs::create_directory(*run.beans, ec);
  }
  if (const char* kqt = std::getenv("KQT_HOME"); kqt != nullptr && *kqt != '\0') {
    run.screen("ZKD Client Installed, creating temporary ZKD directory.\n");
    run.speech = run.temp / "ZKD";
    fs::create_directory(*run.speech, ec);
  }
  return true;
}

void collect(Run& run) {
  run.screen("Collecting information\n");
  current_version(run);
  if (run.checks) base_version(run);
  if (run.checks) expected_fingerprints(run);
  misc_files(run);
  other_products(run);
  if (run.speech) {
    if (const int rc = speech_client(run); rc != 0) {
      run.log(fmt("Warning - ZKD Client Information not complete rc=%d\n", rc));
    }
  }
  if (run.checks) installation_check(run);
  run.log("About to run executable programs\n");
  outside_commands(run);
  run.close_log();
}

// Copies the archive into the installation directory, owner-only, in
// place of an earlier one.
int install_archive(const fs::path& zip, const fs::path& inst) {
  std::string tmp = (inst / "DIAGS.ZIP.XXXXXX").string();
  vsbase::UniqueFd out(mkostemp(tmp.data(), O_CLOEXEC));
  vsbase::UniqueFd in(open(zip.c_str(), O_RDONLY | O_CLOEXEC));
  if (!out || !in) return 1;
  char buf[1 << 16];
  ssize_t n = 0;
  bool ok = true;
  while (ok && (n = vsbase::read_full(in.get(), buf, sizeof buf)) > 0) {
    ok = vsbase::write_full(out.get(), buf, static_cast<std::size_t>(n));
  }
  ok = ok && n == 0 && fsync(out.get()) == 0 &&
       rename(tmp.c_str(), (inst / "DIAGS.ZIP").c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok ? 0 : 1;
}

void package(Run& run) {
  run.screen("Packaging files\n");
  const fs::path zip = run.temp / "DIAGS.ZIP";
  if (const int rc = write_zip(run.temp, zip); rc != 0) {
    run.screen(fmt("Packaging failed, rc=%d\n", rc));
    run.error = true;
    return;
  }
  run.screen(fmt("Copying %s\n", zip.string().c_str()));
  if (install_archive(zip, run.inst) != 0) {
    run.screen(fmt("Can't copy %s\n", zip.string().c_str()));
    run.error = true;
  }
}

void clean_up(const Run& run) {
  std::error_code ec;
  run.screen("Removing contents of temporary directory.\n");
  if (run.beans) {
    run.screen("Removing beans directory.\n");
    fs::remove_all(*run.beans, ec);
  }
  if (run.speech) {
    run.screen("Removing temporory ZKD directory.\n");
    fs::remove_all(*run.speech, ec);
  }
  run.screen("Removing temporary directory.\n");
  fs::remove_all(run.temp, ec);
}

void closing(const Run& run) {
  if (!run.error) return;
  run.screen("Extra service fixes may be installed, or the installation may be defective.\n");
  run.screen("Please check with your voice system provider.\n");
}

}  // namespace
}  // namespace diags

int main(int argc, char** argv) {
  bool keep = false;
  for (int i = 1; i < argc; ++i) keep = keep || strcasecmp(argv[i], "keep") == 0;
  diags::Run run;
  diags::start(run);
  diags::identity(run);
  if (!diags::prepare(run)) {
    diags::closing(run);
    return 1;
  }
  diags::collect(run);
  diags::package(run);
  if (!keep) diags::clean_up(run);
  run.screen("DIAGS Execution Complete\n");
  diags::closing(run);
  return 0;
}
