// A test program's named objects, and those of its helpers' namespaces,
// go when it ends; another live process's stay.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child.h"
#include "testenv.h"
#include "vsbase/names.h"

namespace {

// The /dev/shm names of namespace `ns` and of the namespaces made from it.
std::vector<std::string> names_of(const std::string& ns) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
    const std::string name = e.path().filename().string();
    if (name.rfind("vs." + ns + ".", 0) == 0 || name.rfind("vs." + ns + "p", 0) == 0 ||
        name.rfind("vs." + ns + "_", 0) == 0)
      out.push_back(name);
  }
  return out;
}

TEST(TestNames, ATestProgramTakesItsNamesAwayWhenItEnds) {
  // A name of this process's namespace, which the other program must keep.
  const std::string mine = "/dev/shm/vs." + vsbase::install_namespace() + ".VSKEPT";
  const int fd = open(mine.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  // The program takes a namespace of its own (none is given to it).
  vstest::Child c({vstest::bin("names_left")}, vstest::Options().env({"VS_NAMESPACE"}));
  ASSERT_TRUE(c.started()) << c.error();
  const std::string out = c.output();
  ASSERT_EQ(c.wait().code, 0) << out;
  ASSERT_NE(out.find("\nnamespace t" + std::to_string(c.pid()) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  EXPECT_EQ(names_of("t" + std::to_string(c.pid())), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::exists(mine));
  // More than the one when an ended process of this pid left names behind.
  EXPECT_GE(vstest::remove_names(vsbase::install_namespace()), 1);
  EXPECT_FALSE(std::filesystem::exists(mine));
  EXPECT_EQ(names_of(vsbase::install_namespace()), std::vector<std::string>{});
}

}  // namespace
