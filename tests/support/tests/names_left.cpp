// A test program that leaves named objects behind, for the check that a
// test program's names go when it ends (test_names.cpp): an event whose
// holder was killed (its name stays until it is created or opened again)
// and names of namespaces made from the program's (its own, "p" and a
// helper's number; its own and "_NODE1").
// The case prints the namespace. NamesLeft.NamesAtStart prints the
// namespace and its names (and those of namespaces that start with it)
// that the program finds at its start, for the check that the dead ones
// went.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "child.h"
#include "sysk_pevent.h"
#include "vsbase/names.h"

namespace {

TEST(NamesLeft, AnEventOfAKilledHolderAndAHelpersName) {
  const std::string ns = vsbase::install_namespace();
  std::printf("namespace %s\n", ns.c_str());
  std::fflush(stdout);
  // Any process may sweep dead names meanwhile (a node's start does): a
  // round whose name went before it was looked at leaves nothing, and
  // another is run.
  bool left = false;
  for (int round = 0; round < 20 && !left; ++round) {
    vstest::Child holder = vstest::Child::fork([] {
      CS_PEVENT ev = -1;
      if (cs_pevent_create(&ev, "vsleft000") != CS_RC_OK) return 1;
      std::printf("held\n");
      std::fflush(stdout);
      char c;
      while (read(0, &c, 1) > 0) {
      }
      return 0;
    });
    ASSERT_EQ(holder.line(), "held");
    holder.kill(SIGKILL);
    EXPECT_EQ(holder.wait().signal, SIGKILL);
    left = std::filesystem::exists("/dev/shm/vs." + ns + ".vsleft000");
  }
  EXPECT_TRUE(left);
  for (const std::string& helper : {ns + "p" + std::to_string(getpid()), ns + "_NODE1"}) {
    const int fd =
        open(("/dev/shm/vs." + helper + ".VSLEFT").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }
}

TEST(NamesLeft, NamesAtStart) {
  std::printf("namespace %s\n", vsbase::install_namespace().c_str());
  const std::string prefix = "vs." + vsbase::install_namespace();
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0) std::printf("found %s\n", name.substr(3).c_str());
  }
}

}  // namespace
