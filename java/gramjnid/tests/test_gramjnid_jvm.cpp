// The grammar natives in a real JVM (-Xcheck:jni). Each case runs the
// natives from an installation directory of its own (a copy of the
// library, with the compiler stand-in, its variant without
// KtConvertFilename, or none); the stand-in's log shows what the natives
// passed it and freed.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "javakit.h"
#include "testenv.h"

namespace {

namespace fs = std::filesystem;

constexpr char kJar[] = "gramjnid_cases.jar";
constexpr char kCases[] = "gramtest.Cases";

// An installation directory holding the natives and `compiler` (a built
// libgrmcmp31.so; none when empty).
std::string install(const std::string& name, const std::string& compiler) {
  const fs::path dir = fs::path(vstest::work_dir()) / name;
  fs::create_directories(dir);
  fs::copy_file(vstest::bin("libgramjnid.so"), dir / "libgramjnid.so");
  if (!compiler.empty()) fs::copy_file(compiler, dir / "libgrmcmp31.so");
  return dir.string();
}

vstest::JavaRun run_case(const std::string& name, const std::string& dir,
                         std::vector<std::string> env = {}) {
  env.push_back("LD_LIBRARY_PATH=" + vstest::bin_dir());
  return vstest::run_java(kJar, kCases, {name}, vstest::Options().env(std::move(env)), dir);
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(GramjnidJvm, WorkingPathFollowsTheEnvironment) {
  const std::string work = vstest::work_dir();
  fs::create_directories(work + "/a");
  fs::create_directories(work + "/b");
  // Existing directories whose path with "\\VXML" needs 512 bytes or more.
  std::string deep = work;
  while (deep.size() < 520) deep += "/" + std::string(50, 'x');
  fs::create_directories(deep);
  struct Row {
    std::vector<std::string> env;
    std::string path;  // "null" when refused
    bool created;
  };
  const Row rows[] = {
      {{}, "/calbx/VXML", false},
      {{"QXJ_DRIVE=E:", "QXJ_DIR=" + work + "/a"}, work + "/a/VXML", true},
      {{"QXJ_DIR=" + work + "\\b"}, work + "/b/VXML", true},
      {{"QXJ_DIR=" + deep}, "null", false},
  };
  const std::string dir = install("inst", "");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    const vstest::JavaRun run = run_case("cpPath", dir, r.env);
    ASSERT_TRUE(run.ok()) << run.out;
    EXPECT_EQ(run.value("path"), r.path);
    if (r.path != "null") {
      EXPECT_EQ(fs::is_directory(r.path), r.created);
    }
  }
  EXPECT_FALSE(fs::exists(deep + "/VXML")) << "nothing created";
}

TEST(GramjnidJvm, WithoutTheCompilerEveryCallFailsAndOneLineSaysWhy) {
  const vstest::JavaRun r = run_case("noCompiler", install("inst", ""));
  ASSERT_TRUE(r.ok()) << r.out;
  EXPECT_EQ(count(r.out, "ERROR: Reco plugin cannot open libgrmcmp31.so."), 1u) << r.out;
  EXPECT_NE(r.out.find("libgrmcmp31.so: cannot open shared object file"), std::string::npos)
      << r.out;
}

TEST(GramjnidJvm, CompilerGetsItsPairsAndFreesWhatItConverted) {
  struct Row {
    const char* name;
    std::string compiler;
    std::string grammar;
    std::string compiled;
    std::string converted;
    std::string pairs;
  };
  const std::string full = vstest::bin("libgrmcmp31.so");
  const std::string partial = vstest::bin("grmcmp-noconvert/libgrmcmp31.so");
  const Row rows[] = {
      {"full", full, "<a> = yes | no;\n", "true", "_my_rule_.fsg", "compile 4"},
      {"failing", full, "#fail\n", "false", "_my_rule_.fsg", "compile 4"},
      {"noconvert", partial, "<b> = stop;\n", "true", "same", "compile 3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dir = install(row.name, row.compiler);
    const std::string out = dir + "/out", bnf = dir + "/g.bnf", log = dir + "/log";
    fs::create_directories(out);
    vstest::write_file(bnf, row.grammar);
    const vstest::JavaRun r =
        run_case("compile", dir, {"GRAM_DIR=" + out, "GRAM_BNF=" + bnf, "GRMCMP_LOG=" + log});
    ASSERT_TRUE(r.ok()) << r.out;
    EXPECT_EQ(r.value("compiled"), row.compiled);
    EXPECT_EQ(r.value("converted"), row.converted);
    const std::string lines = vstest::read_file(log);
    const bool safe = row.pairs == "compile 4";
    EXPECT_EQ(count(lines, "compile "), 1u) << lines;
    EXPECT_NE(lines.find(row.pairs + " bnfFile=" + bnf + " fsgDirectory=" + out + " codePage=1252" +
                         (safe ? " safeFilenames=1\n" : "\n")),
              std::string::npos)
        << lines;
    EXPECT_EQ(count(lines, "convert "), count(lines, "delete ")) << lines;
    EXPECT_EQ(vstest::read_file(out + "/g.fsg"),
              row.compiled == "true"
                  ? "FSG codePage=1252 safe=" + std::to_string(safe) + "\n" + row.grammar
                  : "");
  }
}

TEST(GramjnidJvm, ExportsExactlyTheNativesTheClassDeclares) {
  const std::set<std::string> names = vstest::exported_names("libgramjnid.so");
  const std::string p = "Java_com_vantrel_telephony_calbrix_RecoKQ_";
  EXPECT_EQ(names, (std::set<std::string>{p + "getCpPath", p + "compileBNFToFSG",
                                          p + "ruleNameToFSGName"}));
}

}  // namespace
