// A test program's named objects, and those of its helpers' namespaces,
// go when it ends; another live process's stay. The dead names that an
// earlier process of its pid left go at its start; held ones stay, and the
// program then takes another namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child.h"
#include "testenv.h"
#include "vsbase/fd.h"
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
  vstest::Child c({vstest::bin("names_left"), "--gtest_filter=NamesLeft.AnEvent*"},
                  vstest::Options().env({"VS_NAMESPACE"}));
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

TEST(TestNames, ATestProgramSweepsTheDeadNamesOfItsNamespaceAtItsStart) {
  // The copy becomes the test program once its names are in place: its
  // namespace ("t" and its pid) is known before it starts.
  const std::string program = vstest::bin("names_left");
  vstest::Child c = vstest::Child::fork([&program] {
    char go;
    if (read(0, &go, 1) != 1) return 1;
    unsetenv("VS_NAMESPACE");
    execl(program.c_str(), program.c_str(), "--gtest_filter=NamesLeft.NamesAtStart", nullptr);
    return 127;
  });
  ASSERT_TRUE(c.started()) << c.error();
  const std::string ns = "t" + std::to_string(c.pid());
  const std::string shm = "/dev/shm/vs.";
  // Left by ended processes: a plain name, an event nobody holds (its
  // FIFO), a helper namespace's name.
  const std::vector<std::string> dead = {ns + ".VSSTALE", ns + ".vsdead00", ns + "p7.VSSTALE"};
  // Held by this process, as every holder of an object holds its file;
  // and a name of another pid's namespace that starts with this one.
  const std::string held = ns + ".VSHELD";
  const std::string other = ns + "1.VSOTHER";
  ASSERT_EQ(mkfifo((shm + dead[1]).c_str(), 0600), 0);
  for (const std::string& n : {dead[0], dead[2], other}) {
    const int fd = open((shm + n).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  const vsbase::UniqueFd hold(open((shm + held).c_str(), O_CREAT | O_RDONLY | O_CLOEXEC, 0600));
  ASSERT_TRUE(hold);
  ASSERT_EQ(flock(hold.get(), LOCK_SH), 0);
  ASSERT_TRUE(c.send("g"));
  const std::string out = c.output();
  ASSERT_EQ(c.wait().code, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  for (const std::string& n : dead) EXPECT_FALSE(std::filesystem::exists(shm + n)) << n;
  // The held name stays, as does the other pid's: a live process (a node
  // whose test program was killed, say) holds names of the namespace, so
  // the program takes another, with the next letter, and finds none there.
  EXPECT_TRUE(std::filesystem::exists(shm + held));
  EXPECT_TRUE(std::filesystem::exists(shm + other));
  const std::string next = "u" + std::to_string(c.pid());
  EXPECT_NE(out.find("namespace " + next + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("found "), std::string::npos) << out;
  unlink((shm + held).c_str());
  unlink((shm + other).c_str());
}

}  // namespace
