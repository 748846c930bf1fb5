// The sample installation's files as the build places them (install.cmake,
// the step scripts/run.sh's build runs each time): what the system and the
// user wrote into an installation stays, whatever the build makes anew.
// And scripts/run.sh beside a node that runs in its installation changes
// nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "appwrite.h"
#include "child.h"
#include "dbifc.h"
#include "samplenode.h"
#include "testenv.h"
#include "treepaths.h"

namespace {

namespace fs = std::filesystem;

// Places the staged files of `stage` into `dest`: the step's output.
std::string place(const std::string& stage, const std::string& dest) {
  const vstest::Run r = vstest::run(
      {VS_CMAKE, "-DSTAGE=" + fs::absolute(stage).string(), "-DDEST=" + fs::absolute(dest).string(),
       "-P", vstest::source_path("sample/install.cmake")},
      vstest::Options().merge_stderr());
  EXPECT_EQ(r.exit.code, 0) << r.out;
  return r.out;
}

// The staged files of `stage`, by their paths there, with their contents.
std::map<std::string, std::string> staged(const std::string& stage) {
  std::map<std::string, std::string> out;
  std::istringstream list(vstest::read_file(stage + "/SAMPLE.LST"));
  for (std::string f; std::getline(list, f);)
    if (!f.empty()) out[f] = vstest::read_file(stage + "/" + f);
  return out;
}

// Every file below `dir`, by its path there, with its contents.
std::map<std::string, std::string> contents(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      out[fs::relative(e.path(), dir).string()] = vstest::read_file(e.path().string());
  return out;
}

// A DBIFC session on the databases of `dir`'s VOICEDB (node VSNODE).
class Db {
 public:
  explicit Db(const std::string& dir) {
    vstest::write_file("VSGBL.CFG", "db_path \"" + dir + "/VOICEDB\"\n");
    vstest::write_file("DBNODES.CFG", "VSNODE " + dir + "/VOICEDB\n");
    unsigned char data[DBIFC_SESSION_DATA_SIZE] = {};
    EXPECT_EQ(OpnSesDAE(&h_, "INSTTEST", "VSNODE", 1, 0, 0, 1, 64, data, 0), 0);
  }
  ~Db() { CloSesDA(h_); }
  int16_t h() const { return h_; }
  // A recorded message's first record, as the record engine keys it.
  void record(const std::string& file, const std::string& data) {
    const std::string key = "MESSAGE1        000";
    ASSERT_EQ(PutRecDA(h_, file.c_str(), key.data(), 19, DBIFC_PUT_REPLACE,
                       static_cast<int>(data.size()), data.data()),
              0);
    ClsFilDA(h_, file.c_str());
  }
  std::string recorded(const std::string& file) {
    const std::string key = "MESSAGE1        000";
    char buf[4096] = {};
    int16_t len = 0;
    if (GetRecDA(h_, file.c_str(), "==", key.data(), 19, DBIFC_LOCK_NONE, sizeof buf, &len, buf) !=
        0)
      return "(none)";
    return std::string(buf, static_cast<std::size_t>(len));
  }

 private:
  int16_t h_ = 0;
};

}  // namespace

// The build's step twice around what an installation's users do: callers'
// recordings in both voice databases, an action, a module and a changed
// DEMO, an edited configuration file, a removed startup file. The second
// run, after a build that made every file anew, keeps each of them as the
// users left it, restores the removed file and takes the new version of the
// files nobody changed; a third run changes nothing.
TEST(SampleInstall, TheBuildKeepsWhatTheInstallationWrote) {
  fs::copy(VS_STAGE, "stage", fs::copy_options::recursive);
  place("stage", "inst");
  const auto first = staged("stage");
  ASSERT_GT(first.size(), 20u);
  for (const auto& [f, data] : first) EXPECT_EQ(vstest::read_file("inst/" + f), data) << f;

  const std::string message = "the caller's message";
  {
    Db db("inst");
    db.record("PROMPTS", message);
    db.record("SYSTM_US.SEG", message);
    ASSERT_EQ(appwrite::actions(db.h(), "SYSACT.TBe",
                                {appwrite::action("/99", "Mine", "VERBS", "Play_Voice")}),
              0);
    ClsFilDA(db.h(), "SYSACT.TBe");
    ASSERT_EQ(appwrite::module(db.h(), "SYSTM_US.VLM", "MINE", 1, 5,
                               appwrite::record(appwrite::voice("GOODBYE"))),
              0);
    ASSERT_EQ(appwrite::table(db.h(), "DEMO", {{1, "/09", {}, {{0, 1}}}}), 0);
    ClsFilDA(db.h(), "DEMO.st");
  }
  vstest::write_file("inst/SSGSI.CFG", vstest::read_file("inst/SSGSI.CFG") + "* mine\n");
  fs::remove("inst/LINE2.CTL");
  const auto used = contents("inst");

  // A build that made everything anew.
  for (const auto& [f, data] : first) vstest::write_file("stage/" + f, data + "\n");
  const std::string out = place("stage", "inst");

  const std::vector<std::string> users = {"VOICEDB/PROMPTS",    "VOICEDB/SYSTM_US.SEG",
                                          "VOICEDB/SYSACT.TBe", "VOICEDB/SYSTM_US.VLM",
                                          "VOICEDB/DEMO.st",    "SSGSI.CFG"};
  for (const std::string& f : users) {
    EXPECT_EQ(vstest::read_file("inst/" + f), used.at(f)) << f;
    EXPECT_NE(out.find("Kept " + f + " "), std::string::npos) << f << out;
  }
  {
    Db db("inst");
    EXPECT_EQ(db.recorded("PROMPTS"), message);
    EXPECT_EQ(db.recorded("SYSTM_US.SEG"), message);
  }
  for (const char* f : {"LINE2.CTL", "SESMON.CFG", "VSTS.CFG", "prompts/GREETING.WAV"})
    EXPECT_EQ(vstest::read_file(std::string("inst/") + f), first.at(f) + "\n") << f;

  const auto second = contents("inst");
  place("stage", "inst");
  EXPECT_EQ(contents("inst"), second);
}

// scripts/run.sh with the node running in its installation: it says so and
// ends before it configures, builds or places anything.
TEST(SampleInstall, RunBesideARunningNodeChangesNothing) {
  fs::create_directories("build-run/bin");
  const std::string build = fs::absolute("build-run").string();
  fs::current_path("build-run/bin");
  samplenode::Node node;
  ASSERT_TRUE(node.started()) << node.output();
  // What the node itself writes meanwhile are its logs.
  auto files = [] {
    std::map<std::string, std::pair<ino_t, std::string>> out;
    for (const auto& e : fs::recursive_directory_iterator("."))
      if (e.is_regular_file() && e.path().extension() != ".LOG") {
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        out[e.path().string()] = {st.st_ino, vstest::read_file(e.path().string())};
      }
    return out;
  };
  const auto before = files();
  const vstest::Run r =
      vstest::run({"bash", vstest::source_path("scripts/run.sh")},
                  vstest::Options().merge_stderr().env({"VS_RUN_BUILD=" + build}));
  EXPECT_EQ(r.exit.code, 1) << r.out;
  EXPECT_NE(r.out.find("A node already runs in " + build + "/bin"), std::string::npos) << r.out;
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(fs::exists(build + "/CMakeCache.txt"));
  EXPECT_EQ(node.stop(), 16) << node.output();
}
