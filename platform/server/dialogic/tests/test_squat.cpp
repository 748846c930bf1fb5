// Another user who binds the simulated boards' control sockets before the
// sample node starts: the node says so on its console and does not start
// those far ends (a caller of this user reaches no board); the trunk
// board's far end says the same.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "acusim.h"
#include "child.h"
#include "samplenode.h"
#include "voxsim.h"
#include "vsbase/fd.h"
#include "vsbase/names.h"

namespace {

// Binds the abstract socket "vs.<namespace>.<suffix>" as the board would.
vsbase::UniqueFd squat(const std::string& suffix) {
  vsbase::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  const std::string name = "vs." + vsbase::install_namespace() + "." + suffix;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), len) != 0 ||
      ::listen(fd.get(), 4) != 0)
    fd.reset();
  return fd;
}

TEST(BoardSquatting, NodeSaysSoAndLeavesTheFarEndsUnstarted) {
  if (::getuid() != 0) GTEST_SKIP() << "another user needs root to become";
  // The squatter: user "nobody", holding both names until the test ends.
  vstest::Child squatter = vstest::Child::fork([] {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return 3;
    vsbase::UniqueFd vox = squat("voxsim"), acu = squat("acusim");
    if (!vox || !acu) return 4;
    std::printf("bound\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
  });
  ASSERT_EQ(squatter.line(), "bound");
  samplenode::Node node({}, {"VS_VOXSIM_SERVE=1", "VS_ACUSIM_SERVE=1"});
  ASSERT_TRUE(node.started()) << node.output();
  // A caller of this user does not take the other user's socket for the
  // board.
  EXPECT_NE(vsim_connect(), 0);
  EXPECT_EQ(node.stop(), 16);
  const std::string out = node.output();
  EXPECT_NE(out.find(".voxsim is taken by process"), std::string::npos) << out;
  EXPECT_NE(out.find("of another user (user 65534): its far end is not started"), std::string::npos)
      << out;
  // The trunk board's far end, which a process starts when it first uses
  // the board, says the same and is not served.
  vstest::Child trunk = vstest::Child::fork([] {
    ::dup2(1, 2);
    std::printf("rc %d\n", acusim_serve());
    std::fflush(stdout);
    return 0;
  });
  const std::string said = trunk.output();
  EXPECT_EQ(trunk.wait().code, 0);
  EXPECT_NE(said.find(".acusim is taken by process"), std::string::npos) << said;
  EXPECT_NE(said.find("rc -1"), std::string::npos) << said;
  squatter.kill(SIGTERM);
  squatter.wait();
}

}  // namespace
