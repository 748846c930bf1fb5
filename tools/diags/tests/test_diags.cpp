// diags as a real process on a fixture installation in the test's working
// directory, with fake tools first on PATH: the archive, the run log, the
// fingerprint findings, the temporary directories, and the runs that end
// before collecting.
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <set>

#include "diagsfix.h"
#include "fingerprint.h"
#include "gtest/gtest.h"
#include "scramblefile.h"

namespace {

using namespace diagsfix;

// The first of `want` not found in `got` after the ones before it ("" when
// all are there in order).
std::string missing_in_order(const std::vector<std::string>& got,
                             const std::vector<std::string>& want) {
  auto at = got.begin();
  for (const std::string& w : want) {
    at = std::find(at, got.end(), w);
    if (at == got.end()) return w;
    ++at;
  }
  return "";
}

std::string pwned_file() {
  for (const auto& e : fs::recursive_directory_iterator(here())) {
    if (e.path().filename() == "pwned") return e.path().string();
  }
  return "";
}

// The installation every collecting test starts from.
void base_install() {
  const std::string dir = here();
  file("VSGBL.CFG", "* global settings\ninst_dir \"" + dir +
                        "\"\n"
                        "old_inst_dir \"/nowhere\"\n"
                        "db_path\t\"VOICEDB\"\nfeature1 \"Yes\"\nfeature3 \"NO\"\n");
  file("T_SYSTEM.SPL", "vsi_country \"44\"\n");
  file("TMSDEF.CFG", "msg_log_name \"ZOZ.LOG\"\n");
  file("ZOZ.LOG", "node log\n");
  file("RUNGSI.CMD", "start\n");
  file("A.OUT", "out\n");
  file("VOICEDB/USERACT.TBE", "actions\n");
  file("VSFILES.LST", "[FINGERPRINTS]\n3.0 " + kBase + "\n3.1\t" + kCurrent +
                          "\n[FILES]\n"
                          "RUNTIME\n"
                          "GOOD.EXE " +
                          kCurrent +
                          "\n"
                          "WRONG.DLL " +
                          kCurrent +
                          "\n"
                          "BARE.EXE " +
                          kCurrent +
                          "\n"
                          "OLD.DLL " +
                          kBase +
                          "\n"
                          "* a comment line\n"
                          "FEATURE3\n"
                          "SKIPPED.EXE " +
                          kCurrent + "\n");
  program("good", kCurrent);
  program("dir2/good", "0301B20260101");
  program("libwrong.so", "0301B20260101");
  program("bare", "");
  program("libold.so", kBase);
  registry(
      "[SOFTWARE\\Vantrel\\Tellaris]\nCurrentVersion=3.1\n"
      "[SOFTWARE\\Vantrel\\Tellaris\\3.0]\nFullInstall=1\n"
      "[SOFTWARE\\Dialogic\\Installation\\System]\nDIALOGICDIR=" +
      dir + "/dialogic\n");
  for (const char* tool : {"journalctl", "ps", "uname"}) {
    script(std::string("fakebin/") + tool, std::string("fake ") + tool);
  }
  file("fakebin/java", "#!/bin/sh\necho 'fake java' >&2\necho 'not this'\n", fs::perms(0755));
}

std::string fake_path() { return here() + "/fakebin:" + here() + "/dir2"; }

TEST(Diags, CollectsTheInstallationIntoOneArchive) {
  base_install();
  std::string fw(15, '\0');
  fw[12] = 0x21;
  fw[11] = 5;
  fw[10] = 3;
  fw[9] = 7;
  file("dialogic/DATA/b.fwl", fw);
  std::string fw0(15, '\0');
  fw0[12] = 0x02;
  fw0[11] = 0x10;
  file("dialogic/DATA/A.FWL", fw0);
  file("dialogic/cfg/Dialogic.inf", "inf\n");
  file("qxbe/QXJ.INI", "ini\n");
  file("qxbe/QXJ_Logs/q1.log", "q\n");
  file("DEFAULT.CFF", "  RecoService=PSPIntel\nInitTechnologyString=itech.dat  \n");
  file("itech.dat", "tech\n");
  file("kqt/CFG/kqt.cfg", "k\n");
  file("kqt/LOG/kqt.log", "l\n");
  script("relquery", "service level 7");
  script("vsver", "vs 3.1");
  script("qxjver", "qx 1.2");

  const Result r = diags({}, fake_path(), {"KQT_HOME=" + here() + "/kqt"});
  ASSERT_EQ(r.exit.code, 0) << r.out;

  std::map<std::string, std::string> zip = unzip("DIAGS.ZIP");
  EXPECT_EQ(
      names_of(zip),
      (std::set<std::string>{
          "A.OUT",        "CALBX.LST",        "DIAGS.LOG",        "DIALFIRM.OUT", "DIALOGIC.LST",
          "Dialogic.inf", "JavaVer.out",      "PSTAT.OUT",        "RELSTATE.OUT", "RUNGSI.CMD",
          "T_SYSTEM.SPL", "TMSDEF.CFG",       "USERACT.TBE",      "VSGBL.CFG",    "VSREG.CFG",
          "VSVER.OUT",    "WINMSD.OUT",       "ZOZ.LOG",          "drivers.LST",  "itech.dat",
          "sysevent.log", "qxbe/DEFAULT.CFF", "qxbe/QXBeans.LST", "qxbe/QXJ.INI", "qxbe/QXJVER.OUT",
          "qxbe/q1.log",  "ZKD/ZKDdir.LST",   "ZKD/kqt.cfg",      "ZKD/kqt.log"}));
  EXPECT_EQ(zip["DIALFIRM.OUT"],
            "Dialogic Firmware File Information\n\n"
            "A.FWL                     Ver 2.10\n"
            "b.fwl                     Ver 1.05 Alpha 3.07\n");
  EXPECT_EQ(zip["RELSTATE.OUT"], "service level 7\n");
  EXPECT_EQ(zip["JavaVer.out"], "fake java\n");
  EXPECT_EQ(zip["ZOZ.LOG"], "node log\n");

  const std::string d = here();
  const std::string stars(58, '*');
  const std::vector<std::string> log = lines(zip["DIAGS.LOG"]);
  EXPECT_EQ(missing_in_order(
                log, {"Current Version of Quaderon Tellaris for Windows: 3.1.",
                      "Searching registry for key SOFTWARE\\Vantrel\\Tellaris\\3.0\\FullInstall.",
                      "Full Install:1 entry found for version 3.0",
                      "After reading VSFILES.LST:",
                      " Base Product Install : 3.0    Fingerprint : " + kBase,
                      " Current Version      : 3.1    Fingerprint : " + kCurrent,
                      "Copying RUNGSI.CMD",
                      "RUNGSI.CMD copied OK",
                      "Copying VSINIT.CMD",
                      "Can't copy VSINIT.CMD",
                      "Getting copy of VSINIT.CMD failed, return code=1",
                      "Copying T_SYSTEM.SPL",
                      "T_SYSTEM.SPL copied OK",
                      "Copying the ZOZ Log",
                      "ZOZ.LOG copied OK",
                      "Copying *.CFG",
                      "Copying *.CMD",
                      "Copying *.DTA",
                      "Copying *.LOG",
                      "Copying *.OUT",
                      "Copying *.TRC",
                      "Copying *.CTL",
                      "Copying *.DMP",
                      "Copying *.SNP",
                      "Copying *.SU",
                      "Copying *.KQC",
                      "QX Beans installed.",
                      "Collecting QX Beans directory listing of " + d + "/qxbe",
                      "Copying QXJ.INI",
                      "Copying QXJ_Logs\\*.*",
                      "PSPIntel InitTechnologyString found.",
                      "Copying itech.dat",
                      "Collecting system32\\drivers directory listing",
                      "Can't find Trellink Directory",
                      "Can't find NT Client Trellink Directory",
                      "Can't find Termalon Directory",
                      "Copying cfg\\Dialogic.inf",
                      "cfg\\Dialogic.inf copied OK",
                      "Copying cfg\\dticfg",
                      "Getting copy of cfg\\dticfg failed, return code=1",
                      "Can't find VCS Directory",
                      "Can't find L&H TTS Directory",
                      "Aculab GUI Installer directory not found",
                      "Collecting ZKD Client information",
                      "Collecting ZKD Client directory listing of " + d + "/kqt",
                      "runtime files installed",
                      "feature 1 installed",
                      "PATH statement is " + fake_path(),
                      "entering readfilelist",
                      "checking runtime",
                      d + "/good has fingerprint VSN" + kCurrent,
                      stars,
                      d + "/dir2/good has fingerprint VSN0301B20260101, should be VSN" + kCurrent,
                      "ErrorFlag set",
                      "Duplicate file found. Please check",
                      stars,
                      stars,
                      d + "/libwrong.so has fingerprint VSN0301B20260101, should be VSN" + kCurrent,
                      "ErrorFlag set",
                      stars,
                      stars,
                      "File WRONG.DLL not found with correct fingerprint. Check install",
                      "ErrorFlag set",
                      stars,
                      stars,
                      d + "/bare has no fingerprint, should be VSN" + kCurrent,
                      "ErrorFlag set",
                      stars,
                      stars,
                      "File BARE.EXE not found with correct fingerprint. Check install",
                      "ErrorFlag set",
                      stars,
                      d + "/libold.so has fingerprint VSN" + kBase,
                      "About to run executable programs",
                      "About to run relstate",
                      "About to run dumplog",
                      "About to run java -version",
                      "About to run qxjver",
                      "About to run vsver",
                      "About to run ipconfig /all",
                      "ip not found - passed over",
                      "About to run WINMSD",
                      "About to run pstat",
                      "About to run winmsd"}),
            "");
  for (const char* absent : {"checking feature 3", "feature 3 installed"}) {
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string(absent)), 0) << absent;
  }
  for (const std::string& l : log) EXPECT_EQ(l.find("SKIPPED"), std::string::npos) << l;
  EXPECT_EQ(missing_in_order(
                lines(r.out),
                {d + "/dir2/good has fingerprint VSN0301B20260101, should be VSN" + kCurrent,
                 "Duplicate file found. Please check.",
                 "File BARE.EXE not found with correct fingerprint. Check install",
                 "DIAGS Execution Complete", "Please check with your voice system provider."}),
            "");

  struct stat st {};
  ASSERT_EQ(stat("DIAGS.ZIP", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(temp_dirs().empty()) << "T, B and S are removed";
}

TEST(Diags, ValuesFromOutsideRunNothingAndLinksStayInside) {
  base_install();
  const std::string dir = here();
  const std::string quote = "\"; touch pwned";
  file("TMSDEF.CFG", "msg_log_name \"$(touch pwned)\"\n");
  file("qxbe/QXJ.INI", "ini\n");
  file("DEFAULT.CFF", "RecoService=PSPIntel\nInitTechnologyString=/etc/passwd\n");
  file("$(touch pwned).CFG", "named\n");
  file(quote + ".LOG", "named\n");
  file("fakebin/IN.TXT", "inside\n");
  fs::create_symlink("/etc/passwd", "LINK.CFG");
  fs::create_symlink("ZOZ.LOG", "INSIDE.LOG");
  fs::create_symlink("/etc", "qxbe/QXJ_Logs");
  registry(
      "[SOFTWARE\\Vantrel\\Tellaris]\nCurrentVersion=3.1\n"
      "[SOFTWARE\\Vantrel\\Trellink\\CurrentVersion\\Installation Directory]\n@=$(touch pwned)\n"
      "[SOFTWARE\\Dialogic\\Installation\\System]\nDIALOGICDIR=" +
      quote + "\n");
  // A relative PATH entry holding a tool is never searched.
  script("rel/ps", "relative");
  file("rel/uname", "#!/bin/sh\ntouch pwned\n", fs::perms(0755));
  fs::remove("fakebin/uname");

  const Result r =
      diags({}, "rel:" + fake_path(), {"KQT_HOME=$(touch pwned)", "LHTTSDIR=" + quote});
  ASSERT_EQ(r.exit.code, 0) << r.out;
  EXPECT_EQ(pwned_file(), "");
  std::map<std::string, std::string> zip = unzip("DIAGS.ZIP");
  const std::set<std::string> names = names_of(zip);
  for (const std::string& n : {std::string("$(touch pwned).CFG"), quote + ".LOG",
                               std::string("INSIDE.LOG"), std::string("PSTAT.OUT")}) {
    EXPECT_EQ(names.count(n), 1u) << n;
  }
  for (const char* n : {"LINK.CFG", "passwd", "qxbe/passwd"}) {
    EXPECT_EQ(names.count(n), 0u) << n;
  }
  EXPECT_EQ(zip["PSTAT.OUT"], "fake ps\n");
  const std::string listing = zip["CALBX.LST"];
  EXPECT_NE(listing.find("LINK.CFG -> /etc/passwd"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("DIAGS."), std::string::npos) << "T is not listed";
  const std::vector<std::string> log = lines(zip["DIAGS.LOG"]);
  EXPECT_EQ(missing_in_order(log, {"PSPIntel InitTechnologyString found.",
                                   "Getting copy of /etc/passwd failed, return code=1.",
                                   "uname not found - passed over"}),
            "");
}

TEST(Diags, KeepLeavesTheTemporaryDirectories) {
  base_install();
  file("qxbe/QXJ.INI", "ini\n");
  file("kqt/CFG/kqt.cfg", "k\n");
  const Result r = diags({"KEEP"}, fake_path(), {"KQT_HOME=" + here() + "/kqt"});
  ASSERT_EQ(r.exit.code, 0) << r.out;
  const std::vector<fs::path> temps = temp_dirs();
  ASSERT_EQ(temps.size(), 1u);
  for (const char* kept : {"DIAGS.LOG", "DIAGS.ZIP", "qxbe/QXJ.INI", "ZKD/kqt.cfg"}) {
    EXPECT_TRUE(fs::exists(temps[0] / kept)) << kept;
  }
  EXPECT_EQ(r.out.find("Removing"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists("DIAGS.ZIP"));
}

TEST(Diags, EndsBeforeCollectingOutsideTheInstallation) {
  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  const std::string identity = "System Directory is /lib/modules/" + std::string(u.release) + "\n";
  const std::string defaults =
      "Unable to get message prefix, rc=-1\nUnable to get product name, rc=-1\n"
      "Unable to get company name, rc=-1\nUnable to get short product name, rc=-1\n"
      "Warning - Running with default product identity\n";
  const std::string support =
      "Please investigate or contact your Voice System support organisation.\n";
  struct Case {
    const char* what;
    std::string vsgbl;  // VSGBL.CFG of the directory run in ("": none)
    std::string tail;   // what follows the identity lines
  } cases[] = {
      {"another directory", "inst_dir \"" + here() + "\"\n",
       "Installation directory is " + here() + "\nComparing directories\n" +
           "This program is not being run from the Tellaris directory.\n" + support},
      {"a name only matching in part", "old_inst_dir \"" + here() + "\"\n",
       "There has been a problem determining the installation directory.\n" + support +
           "Extra service fixes may be installed, or the installation may be defective.\n"
           "Please check with your voice system provider.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path other = fs::path(here()) / "other";
    fs::remove_all(other);
    fs::create_directories(other);
    if (!c.vsgbl.empty()) file("other/VSGBL.CFG", c.vsgbl);
    const Result r = diags({}, fake_path(), {}, other.string());
    EXPECT_EQ(r.exit.code, 1);
    EXPECT_EQ(r.out, identity + "Current path is " + other.string() + "\n" + defaults + c.tail);
    EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()),
              c.vsgbl.empty() ? 0 : 1)
        << "nothing created";
    EXPECT_TRUE(temp_dirs().empty());
  }
}

// The base version from the registry's version keys, the expected
// identifiers from the installed-file list, and when each turns the check
// off; read from the run log of a kept run.
TEST(Diags, VersionsAndTheListDecideWhetherFilesAreChecked) {
  const std::string product = "[SOFTWARE\\Vantrel\\Tellaris]\nCurrentVersion=3.1\n";
  const std::string v30 = "[SOFTWARE\\Vantrel\\Tellaris\\3.0]\nInstalled=yes\n";
  const std::string v301 = "[SOFTWARE\\Vantrel\\Tellaris\\3.0.1]\nInstalled=yes\n";
  const std::string list = "[FINGERPRINTS]\n3.0 0300B19990412\n3.0.1 0301B19991103XYZ\n3.1 " +
                           kCurrent + "\n[FILES]\nRUNTIME\n";
  const std::string undetermined =
      "Unable to determine which version of Quaderon Tellaris for Windows was used for base "
      "install.";
  const std::string no_checks = "No fingerprint checks will be made.";
  struct Case {
    const char* what;
    std::string registry;
    std::string runtime;  // build identifier stamped on libcomnlib.so ("": unstamped)
    std::string files;    // VSFILES.LST
    std::vector<std::string> log;
    bool checked;  // the files of the list were checked
    bool error;    // the closing lines report findings
  } cases[] = {
      {"full install of 3.0.1",
       product + v30 + "[SOFTWARE\\Vantrel\\Tellaris\\3.0.1]\nFullInstall=1\n",
       "",
       list,
       {"Full Install:1 entry found for version 3.0.1",
        " Base Product Install : 3.0.1    Fingerprint : 0301B19991103"},
       true,
       false},
      {"only 3.0",
       product + v30,
       "",
       list,
       {"Unable to find FullInstall:1 entry in registry.",
        "According to the registry, base install version is 3.0.",
        " Base Product Install : 3.0    Fingerprint : 0300B19990412"},
       true,
       false},
      {"both, the runtime library says 3.0.1",
       product + v30 + v301,
       FP_BASE_ID_301,
       list,
       {"Entries for both version 3.0 and version 3.0.1 have been found in the registry.",
        "COMNLIB.DLL has fingerprint VSN0301B19991103.",
        "This implies that the base install version is 3.0.1"},
       true,
       false},
      {"both, the runtime library says neither",
       product + v30 + v301,
       kCurrent,
       list,
       {"COMNLIB.DLL has fingerprint VSN" + kCurrent + " - UNEXPECTED!", undetermined, no_checks},
       false,
       true},
      {"both, the runtime library unstamped",
       product + v30 + v301,
       "",
       list,
       {"Unable to read the fingerprint of COMNLIB.DLL, rc = 133", undetermined, no_checks},
       false,
       true},
      {"no base version",
       product,
       "",
       list,
       {"No entries for either version 3.0 or 3.0.1 were found in the registry.", undetermined,
        no_checks},
       false,
       true},
      {"no current version",
       "[SOFTWARE\\Vantrel\\Tellaris\\3.0]\nFullInstall=1\n",
       "",
       list,
       {"Unable to find SOFTWARE\\Vantrel\\Tellaris entry in Registry", no_checks},
       false,
       true},
      {"list without [FILES]",
       product + v30,
       "",
       list.substr(0, list.find("[FILES]")),
       {"entering readfilelist",
        "An invalid VSFILES.LST has been detected - unable to find [FILES] keyword.",
        "No fingerprint checking has been done."},
       true,
       true},
      {"list without [FINGERPRINTS]",
       product + v30,
       "",
       list.substr(list.find('\n') + 1),
       {"Invalid VSFILES.LST detected - missing [FINGERPRINTS] keyword.",
        "Unable to determine expected fingerprint for base installation version.",
        "Unable to determine expected fingerprint for current version.", no_checks},
       false,
       false},
  };
  file("VSGBL.CFG", "inst_dir \"" + here() + "\"\n");
  fs::create_directories("nobin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    registry(c.registry);
    program("libcomnlib.so", c.runtime);
    file("VSFILES.LST", c.files);
    const Result r = diags({"keep"}, here() + "/nobin");
    ASSERT_EQ(r.exit.code, 0) << r.out;
    const std::vector<fs::path> temps = temp_dirs();
    ASSERT_EQ(temps.size(), 1u);
    const std::vector<std::string> log =
        lines(vstest::read_file((temps[0] / "DIAGS.LOG").string()));
    fs::remove_all(temps[0]);
    EXPECT_EQ(missing_in_order(log, c.log), "");
    EXPECT_EQ(std::count(log.begin(), log.end(), "entering readfilelist"), c.checked ? 1 : 0);
    EXPECT_EQ(r.out.find("Please check with your voice system provider.") != std::string::npos,
              c.error)
        << r.out;
  }
}

// The product identity from the system data names the registry keys and
// the installation directory ("location" when no variable file gives it);
// a message prefix other than the kept one is replaced by the default.
TEST(Diags, ProductIdentityNamesTheRegistryKeys) {
  ASSERT_TRUE(vstest::scramble_file(
      "MsgPrefix[XYZ]\nProdName[Voice Lab]\nCompany[Acme]\nProdNameShort[Voxa]\n", "SYSDATA.SYS"));
  registry(
      "[SOFTWARE\\Acme\\Voxa]\nCurrentVersion=3.1\n[SOFTWARE\\Acme\\Voxa\\3.0]\nFullInstall=1\n"
      "[SOFTWARE\\Acme\\Voxa\\3.1]\nlocation=" +
      here() + "\n");
  file("T_SYSTEM.SPL", "vsi_country \"1\"\n");
  file("VSFILES.LST", "[FINGERPRINTS]\n3.0 " + kBase + "\n3.1 " + kCurrent +
                          "\n[FILES]\nRUNTIME\nGOOD.EXE " + kCurrent + "\n");
  program("good", "0301B20260101");
  fs::create_directories("nobin");
  const Result r = diags({"keep"}, here() + "/nobin");
  ASSERT_EQ(r.exit.code, 0) << r.out;
  EXPECT_EQ(r.out.find("Warning - Running with default product identity"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Installation directory is " + here() + "\n"), std::string::npos);
  const std::vector<fs::path> temps = temp_dirs();
  ASSERT_EQ(temps.size(), 1u);
  const std::vector<std::string> log = lines(vstest::read_file((temps[0] / "DIAGS.LOG").string()));
  EXPECT_EQ(
      missing_in_order(
          log, {"Current Version of Voice Lab: 3.1.", "Full Install:1 entry found for version 3.0",
                here() + "/good has fingerprint VSN0301B20260101, should be VSN" + kCurrent}),
      "");
}

// A tool that never ends is stopped at its limit (divided by the test time
// scale) and the run goes on with the next one. The limit (6 s) leaves the
// tool's shell time to start on a loaded machine before it is stopped.
TEST(Diags, AToolThatHangsIsStoppedAndPassedOver) {
  base_install();
  file("fakebin/journalctl",
       "#!/bin/sh\necho $$ > " + here() + "/sleeper.pid\nexec /bin/sleep 600\n", fs::perms(0755));
  const Result r = diags({"keep"}, fake_path(), {"VS_TEST_TIME_SCALE=10"});
  ASSERT_EQ(r.exit.code, 0) << r.out;
  const std::vector<fs::path> temps = temp_dirs();
  ASSERT_EQ(temps.size(), 1u);
  const std::vector<std::string> log = lines(vstest::read_file((temps[0] / "DIAGS.LOG").string()));
  EXPECT_EQ(missing_in_order(
                log, {"About to run dumplog", "journalctl did not end within 60 seconds - stopped",
                      "About to run java -version", "About to run winmsd"}),
            "");
  const int pid = std::atoi(vstest::read_file("sleeper.pid").c_str());
  ASSERT_GT(pid, 0);
  EXPECT_NE(kill(pid, 0), 0) << "the tool's process is gone";
}

}  // namespace
