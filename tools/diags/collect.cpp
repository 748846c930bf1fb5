// What the collector gathers: the installation's own files, the files of
// other products and boards, the speech client's and the outputs of the
// outside tools. A file named by a configuration file is copied only from
// inside the installation directory.
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "run.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"
#include "vsbase/path.h"

namespace diags {
namespace {

// A directory or file under `dir` whose name may differ in case.
fs::path under(const fs::path& dir, const std::string& rel) {
  return vsbase::existing_path((dir / rel).string());
}

// A configured name (Windows form allowed), relative to the installation.
fs::path configured(const Run& run, const std::string& value) {
  fs::path p = vsbase::native_path(value);
  return p.is_absolute() ? p : run.inst / p;
}

void copy_reported(const Run& run, const fs::path& dir, const std::string& name) {
  run.log(fmt("Copying %s\n", name.c_str()));
  const int rc = copy_checked(run, dir, name, run.temp);
  run.log(rc != 0 ? fmt("Getting copy of %s failed, return code=%d\n", name.c_str(), rc)
                  : fmt("%s copied OK\n", name.c_str()));
}

void message_log(const Run& run) {
  std::string name;
  if (const int rc = read_file(run.inst / "TMSDEF.CFG", "msg_log_name", name); rc != 0) {
    run.log(fmt("%s could not read, %s\n", "TMSDEF.CFG", read_file_error(rc)));
    return;
  }
  run.log("Copying the ZOZ Log\n");
  run.screen(fmt("Copying %s\n", name.c_str()));
  const int rc = copy_one(configured(run, name), run.inst, run.temp);
  if (rc != 0) run.both(fmt("Can't copy %s\n", name.c_str()));
  run.log(rc != 0 ? fmt("Getting copy of %s failed, return code = %d\n", name.c_str(), rc)
                  : fmt("%s copied OK\n", name.c_str()));
}

void user_actions(const Run& run) {
  std::string db;
  if (const int rc = read_file(run.inst / "VSGBL.CFG", "db_path", db); rc != 0) {
    run.log(fmt("%s could not read, %s\n", "VSGBL.CFG", read_file_error(rc)));
    return;
  }
  const fs::path table = under(configured(run, db), "USERACT.TBE");
  run.screen(fmt("Copying %s\n", table.string().c_str()));
  copy_one(table, run.inst, run.temp);
}

// The PSPIntel entry of default.cff names a file to copy.
void pspintel(const Run& run) {
  std::string text;
  if (!vsbase::read_file(vsbase::existing_path((run.inst / "default.cff").string()).c_str(),
                         text)) {
    run.log("Cannot open default.cff for reading.\n");
    return;
  }
  std::istringstream in(text);
  bool entry = false;
  for (std::string line; std::getline(in, line);) {
    line.erase(0, line.find_first_not_of(" \t"));
    line.erase(line.find_last_not_of(" \t\r\n") + 1);
    if (line.rfind("RecoService=PSPIntel", 0) == 0) entry = true;
    if (!entry) continue;
    if (line.rfind(';', 0) == 0) {
      run.log("Missing InitTechnologyString entry in PSPIntel entry in default.cff\n");
      run.screen("Invalid PSPIntel default.cff configuration\n");
      return;
    }
    constexpr std::string_view kInit = "InitTechnologyString=";
    if (line.rfind(kInit, 0) != 0) continue;
    const std::string file = line.substr(kInit.size());
    run.log("PSPIntel InitTechnologyString found.\n");
    run.log(fmt("Copying %s\n", file.c_str()));
    if (const int rc = copy_one(configured(run, file), run.inst, run.temp); rc != 0) {
      run.log(fmt("Getting copy of %s failed, return code=%d.\n", file.c_str(), rc));
      run.screen("Invalid PSPIntel default.cff configuration\n");
    }
    return;
  }
  if (in.bad()) run.log("default.cff read error.\n");
}

void java_beans(const Run& run) {
  const fs::path qxbe = under(run.inst, "qxbe");
  if (!run.beans) {
    run.log("QX Beans not installed.\n");
    return;
  }
  const fs::path& b = *run.beans;
  run.log("QX Beans installed.\n");
  for (const char* name : {"DEFAULT.CFF", "CONFIG.CFD", "QXJENV.BAT"}) {
    if (const int rc = copy_checked(run, run.inst, name, b); rc != 0) {
      run.log(fmt("Getting copy of %s failed, return code=%d.\n", name, rc));
    }
  }
  run.log(fmt("Collecting QX Beans directory listing of %s\n", qxbe.string().c_str()));
  write_listing(qxbe, b, "QXBeans");
  run.log("Copying QXJ.INI\n");
  if (const int rc = copy_checked(run, qxbe, "QXJ.INI", b); rc != 0) {
    run.log(fmt("Getting copy of QXJ.INI failed, return code=%d.\n", rc));
  }
  run.log("Copying QXJ_Logs\\*.*\n");
  if (const int rc = copy_checked(run, under(qxbe, "QXJ_Logs"), "*.*", b); rc != 0) {
    run.log(fmt("Getting copy of QXJ_Logs\\*.* failed, return code=%d.\n", rc));
  }
  pspintel(run);
}

void copy_stream(const fs::path& from, const fs::path& to) {
  std::string text;  // a file that cannot be read leaves an empty copy
  vsbase::read_file(from.c_str(), text);
  vsbase::write_file(to.c_str(), text, 0666);
}

}  // namespace

void misc_files(Run& run) {
  write_listing(run.inst, run.temp, "CALBX", run.temp);
  run.screen("Collecting miscellaneous files\n");
  for (const char* name : {"RUNGSI.CMD", "VSINIT.CMD", "T_SYSTEM.SPL"}) {
    copy_reported(run, run.inst, name);
  }
  message_log(run);
  for (const char* pattern :
       {"*.CFG", "*.CMD", "*.DTA", "*.LOG", "*.OUT", "*.TRC", "*.CTL", "*.DMP", "*.SNP", "*.SU"}) {
    run.log(fmt("Copying %s\n", pattern));
    copy_silent(run, run.inst, pattern);
  }
  user_actions(run);
  run.log("Copying *.KQC\n");
  copy_silent(run, run.inst, "*.KQC");
  java_beans(run);
  run.screen("Collecting drivers directory listing\n");
  run.log("Collecting system32\\drivers directory listing\n");
  copy_stream("/proc/modules", run.temp / "drivers.LST");
}

// ---- other products and boards ---------------------------------------------

namespace {

const char* const kVantrel = "SOFTWARE\\Vantrel\\";

void product_files(const Run& run, const char* key, std::initializer_list<const char*> patterns,
                   const char* missing) {
  const std::optional<std::string> dir = reg_value(run, std::string(kVantrel) + key, "");
  if (!dir) {
    run.log(missing);
    return;
  }
  const fs::path priv = under(vsbase::native_path(*dir), "private");
  for (const char* p : patterns) copy_checked(run, priv, p, run.temp);
}

void firmware(const Run& run, const fs::path& dialogic) {
  run.screen("Collecting Dialogic Firmware Version Information\n");
  const fs::path data = under(dialogic, "DATA");
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name_matches("*.fwl", name) && !it->is_directory(ec)) names.push_back(name);
  }
  if (ec) {
    run.log("Getting Dialogic Firmware Version Information failed\n");
    return;
  }
  std::sort(names.begin(), names.end());
  const fs::path out_name = run.temp / "DIALFIRM.OUT";
  if (!vsbase::write_file(out_name.c_str(), "Dialogic Firmware File Information\n\n")) {
    run.log(fmt("Opening output file %s failed - not getting Dialogic Firmware info\n",
                out_name.string().c_str()));
    return;
  }
  for (const std::string& name : names) {
    vsbase::UniqueFd fw;
    if (const auto real = inside(data / name, data))
      fw.reset(vsbase::os::open(real->c_str(), O_RDONLY | O_CLOEXEC));
    if (!fw) {
      run.log(fmt("Opening Dialogic Firmware file %s failed\n", name.c_str()));
      continue;
    }
    unsigned char head[15] = {};
    vsbase::read_full(fw.get(), head, sizeof head);
    vsbase::append_file(out_name.c_str(), firmware_line(name, head));
  }
}

void dialogic(const Run& run) {
  const std::optional<std::string> dir =
      reg_value(run, "SOFTWARE\\Dialogic\\Installation\\System", "DIALOGICDIR");
  if (!dir) {
    run.screen("Can't find Dialogic Directory\n");
    return;
  }
  const fs::path d = vsbase::native_path(*dir);
  run.screen("Collecting Dialogic directory listing\n");
  write_listing(d, run.temp, "DIALOGIC");
  const fs::path cfg = under(d, "cfg");
  for (const char* name : {"Dialogic.inf", "dticfg", "veclist", "voxcfg", "sctscfg.sav"}) {
    const std::string shown = std::string("cfg\\") + name;
    run.log(fmt("Copying %s\n", shown.c_str()));
    const int rc = copy_checked(run, cfg, name, run.temp);
    run.log(rc != 0 ? fmt("Getting copy of %s failed, return code=%d\n", shown.c_str(), rc)
                    : fmt("%s copied OK\n", shown.c_str()));
  }
  firmware(run, d);
}

void listing_of(const Run& run, const std::optional<std::string>& dir, const char* name,
                const char* collecting, const char* missing) {
  if (!dir) {
    run.log(missing);
    return;
  }
  run.screen(collecting);
  write_listing(vsbase::native_path(*dir), run.temp, name);
}

void aculab(const Run& run) {
  const fs::path drivers = under(under(run.system_dir, "drivers"), "aculab");
  std::error_code ec;
  const std::optional<std::string> dir =
      fs::is_directory(drivers, ec) ? std::optional<std::string>(drivers.string()) : std::nullopt;
  listing_of(run, dir, "ACULAB", "Collecting Aculab directory listing.\n",
             "Can't find Aculab Directory\n");
}

void text_to_speech(const Run& run) {
  const char* env = std::getenv("LHTTSDIR");
  const std::optional<std::string> dir =
      env != nullptr && *env != '\0' ? std::optional<std::string>(env) : std::nullopt;
  listing_of(run, dir, "LHSTTS", "Collecting L&H TTS directory listing.\n",
             "Can't find L&H TTS Directory\n");
  if (dir) copy_checked(run, under(vsbase::native_path(*dir), "cfg"), "*.cfg", run.temp);
}

void aculab_installer(const Run& run) {
  std::optional<std::string> dir = reg_value(run, "SOFTWARE\\Aculab\\acusetup", "BaseDirectory");
  if (!dir) dir = reg_value(run, "SOFTWARE\\Aculab\\Acusetup", "BaseDirectory");
  if (!dir) {
    run.log("Aculab GUI Installer directory not found\n");
    return;
  }
  copy_checked(run, vsbase::native_path(*dir), "GUI Installer.log", run.temp);
}

}  // namespace

std::string firmware_line(const std::string& name, const unsigned char head[15]) {
  const unsigned major = head[12] & 0x0f;
  const unsigned type = head[12] >> 4;
  const char* n = name.c_str();
  switch (type) {
    case 0:
      return fmt("%-25s Ver %X.%02X\n", n, major, head[11]);
    case 1:
      return fmt("%-25s Ver %X.%02X Beta %X\n", n, major, head[11], head[10]);
    case 2:
      return fmt("%-25s Ver %X.%02X Alpha %X.%02X\n", n, major, head[11], head[10], head[9]);
    case 3:
      return fmt("%-25s Ver %X.%02X Experimental %X.%02X\n", n, major, head[11], head[10], head[9]);
    case 4:
      return fmt("%-25s Ver %X.%02X Special %X.%02X\n", n, major, head[11], head[10], head[9]);
    default:
      return fmt("%-25s Ver %X.%02X Unknown Release Type\n", n, major, head[11]);
  }
}

void other_products(Run& run) {
  product_files(run, "Trellink\\CurrentVersion\\Installation Directory", {"*.acg"},
                "Can't find Trellink Directory\n");
  product_files(run, "Trellink\\NT Client\\Installation Directory", {"*.ini"},
                "Can't find NT Client Trellink Directory\n");
  product_files(run, "Termalon\\CurrentVersion\\Installation Directory", {"*.ini", "*.ws"},
                "Can't find Termalon Directory\n");
  dialogic(run);
  aculab(run);
  listing_of(
      run,
      reg_value(run, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\VRAPI-SW", "Path"),
      "VCS", "Collecting VCS Directory listing.\n", "Can't find VCS Directory\n");
  text_to_speech(run);
  aculab_installer(run);
}

int speech_client(Run& run) {
  run.both("Collecting ZKD Client information\n");
  const char* home = std::getenv("KQT_HOME");
  if (home == nullptr || !run.speech) return 16;
  const fs::path dir = vsbase::native_path(home);
  run.log(fmt("Collecting ZKD Client directory listing of %s\n", home));
  write_listing(dir, *run.speech, "ZKDdir");
  const int cfg = copy_checked(run, under(dir, "CFG"), "*.*", *run.speech);
  const int log = copy_checked(run, under(dir, "LOG"), "*.*", *run.speech);
  return cfg != 0 ? cfg : log;
}

}  // namespace diags
