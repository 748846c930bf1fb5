// The client kit as a user takes it: `cmake --install` into a fresh prefix,
// a client project that only says find_package(voicesys) configured and
// built against it, then run from a directory of its own against the
// sample installation's node, which it finds through a bare port.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "child.h"
#include "samplenode.h"
#include "testenv.h"
#include "treepaths.h"

namespace {

namespace fs = std::filesystem;

vstest::Run step(std::vector<std::string> argv) {
  return vstest::run(std::move(argv), vstest::Options().merge_stderr());
}

// The node's port from the installation's mapping file.
std::string node_port() {
  std::ifstream f("GSPORTS.CFG");
  std::string service, port;
  f >> service >> port;
  return port;
}

// The kit installed into a fresh prefix; the installation's directory.
std::string install_kit() {
  const std::string prefix = fs::absolute("prefix").string();
  if (fs::exists(prefix)) return prefix;
  const vstest::Run r = step({VS_KIT_CMAKE, "--install", vstest::build_dir(), "--prefix", prefix,
                              "--component", "client"});
  EXPECT_EQ(r.exit.code, 0) << r.out;
  return prefix;
}

// Configures and builds the client project `source` against the kit at
// `prefix` into `build`: "" or what failed.
std::string build_client(const std::string& source, const std::string& prefix,
                         const std::string& build) {
  vstest::Run r = step({VS_KIT_CMAKE, "-S", source, "-B", build, "-G", "Ninja",
                        "-DCMAKE_MAKE_PROGRAM=" VS_KIT_MAKE, "-DCMAKE_C_COMPILER=" VS_KIT_CC,
                        "-DCMAKE_PREFIX_PATH=" + prefix});
  if (r.exit.code == 0) r = step({VS_KIT_CMAKE, "--build", build});
  return r.exit.code == 0 ? "" : r.out;
}

TEST(ClientKit, InstalledKitBuildsAClientThatReachesTheNode) {
  const std::string prefix = install_kit();
  for (const char* f : {"include/voicesys/phapi.h", "include/voicesys/nodap.h",
                        "lib/cmake/voicesys/voicesys-config.cmake", "lib/libphapi.so"})
    EXPECT_TRUE(fs::exists(prefix + "/" + f)) << f;
  const std::string build = fs::absolute("kitbuild").string();
  ASSERT_EQ(build_client(vstest::source_path(VS_KIT_CLIENT), prefix, build), "");

  samplenode::Node node;
  ASSERT_TRUE(node.started()) << node.output();
  fs::create_directories("elsewhere");
  const vstest::Run r = vstest::run(
      {build + "/kitclient"},
      vstest::Options().dir("elsewhere").merge_stderr().env({"vsi_VSNODE=" + node_port()}));
  EXPECT_EQ(r.out, "VAopenE 0 line 1 VAclose 0 OpnSesNM 0 QueryServerPathInfo 0\n");
  EXPECT_EQ(node.stop(), 16) << node.output();
}

// The example client of the sample installation builds alone against the
// installed kit, as its README line says.
TEST(ClientKit, SampleClientBuildsAloneAgainstTheKit) {
  const std::string prefix = install_kit();
  const std::string build = fs::absolute("samplebuild").string();
  ASSERT_EQ(build_client(vstest::source_path(VS_KIT_SAMPLE_CLIENT), prefix, build), "");
  EXPECT_TRUE(fs::exists(build + "/sampleclient"));
}

}  // namespace
