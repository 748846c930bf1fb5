// A node that does not keep to the protocol: gets that announce one size
// and send more or less, blocks larger than a block, links planted under
// the names a get uses, response records that claim more bytes than
// arrived, and a clock at either end of its range.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "nodap_test_util.h"
#include "reqnode.h"
#include "vsbase/oscall.h"

using namespace reqtest;
using ntest::read_bytes;
using ntest::write_bytes;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

int count(const std::vector<gsfake::Request>& reqs, int16_t function) {
  int n = 0;
  for (const auto& r : reqs) n += r.hdr.sFunc == function;
  return n;
}

// Answers the file information of a get with `size` (-1: one byte more
// than the room the get offered) and every data request with `block` bytes.
void lying_node(ScriptNode& node, int64_t size, std::size_t block) {
  node.state().files["f"] = Bytes(16, 'f');
  auto offered = std::make_shared<uint32_t>(0);
  node.set_handler([=](const gsfake::Request& r) -> std::optional<gsfake::Reply> {
    if (r.hdr.sFunc == -1042) *offered = static_cast<uint32_t>(get32(payload(r), 24));
    if (r.hdr.sFunc == -1040) {
      Bytes d(8, 0);
      put32(d, 0, 1600000000);
      put32(d, 4, static_cast<int32_t>(size < 0 ? int64_t{*offered} + 1 : size));
      return reply(0, d);
    }
    if (r.hdr.sFunc == -1038) return reply(0, Bytes(block, 'x'));
    return std::nullopt;
  });
}

// A get from the lying node into "dest" ends with `rc` after
// `data_requests` data requests, without an end request, and leaves
// neither work file nor destination.
void expect_refused_get(ScriptNode& node, int16_t h, int64_t size, std::size_t block, int32_t rc,
                        int data_requests) {
  fs::remove_all("dest");
  fs::create_directory("dest");
  lying_node(node, size, block);
  const std::size_t before = node.requests().size();
  EXPECT_EQ(GetFileFromNode(h, "NODE1", "f", "dest\\got.bin", NODAP_XFER_REPLACE, nullptr), rc);
  const auto reqs = node.requests();
  const std::vector<gsfake::Request> mine(reqs.begin() + static_cast<std::ptrdiff_t>(before),
                                          reqs.end());
  EXPECT_EQ(count(mine, -1038), data_requests);
  EXPECT_EQ(count(mine, -1043), 0);
  EXPECT_TRUE(entries("dest").empty()) << "no work file, no destination";
}

TEST(HostileNode, GetThatSendsMoreThanItAnnouncedFails) {
  struct Case {
    const char* what;
    int64_t size;
    std::size_t block;
    int32_t rc;
    int data_requests;
  } cases[] = {
      {"ten bytes announced, full blocks sent", 10, 4096, NODAP_RC_XFER_DATA, 1},
      {"ten bytes announced, eleven sent", 10, 11, NODAP_RC_XFER_DATA, 1},
      {"a block larger than a block", 100000, 4097, NODAP_RC_XFER_DATA, 1},
      {"a block as large as a reply can be", 100000, NODAP_MAX_REPLY, NODAP_RC_XFER_DATA, 1},
      {"more than the room offered", -1, 10, NODAP_RC_XFER_WORK_WRITE, 0},
  };
  // The room a get offers: no more than one file may grow to.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  ScriptNode node;
  const int16_t h = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_refused_get(node, h, c.size, c.block, c.rc, c.data_requests);
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
}

TEST(HostileNode, GetThatEndsBeforeItsAnnouncedSizeFails) {
  struct Case {
    const char* what;
    int64_t size;
    std::size_t block;
    int data_requests;
  } cases[] = {
      {"ten thousand bytes announced, a short block of a hundred", 10000, 100, 1},
      {"a full block announced, nothing sent", 4096, 0, 1},
      {"one byte announced, nothing sent", 1, 0, 1},
  };
  ScriptNode node;
  const int16_t h = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_refused_get(node, h, c.size, c.block, NODAP_RC_XFER_DATA, c.data_requests);
  }
}

TEST(HostileNode, ClockAtEitherEndOfItsRangeStillLetsRequestsGo) {
  // The password-state answer may carry any clock: the offset to it and
  // the stamps taken from it hold at the ends of the range, and the
  // request goes out with its token.
  ScriptNode node;
  node.set_pw_state(15);
  auto clock = std::make_shared<int64_t>(0);
  node.set_handler([&node, clock](const gsfake::Request& r) -> std::optional<gsfake::Reply> {
    if (r.hdr.sFunc != -262) return std::nullopt;
    gsfake::Reply a = password_state(node.state());
    std::memcpy(a.data.data() + NODETOKEN_STATE_CLOCK, clock.get(), sizeof *clock);
    return a;
  });
  for (const int64_t c : {INT64_MIN, INT64_MAX}) {
    SCOPED_TRACE(c);
    *clock = c;
    const std::size_t before = node.requests().size();
    const int16_t h = open("NODE1", "wpass01");
    EXPECT_EQ(StopNode(h, "NODE1"), 0);
    const auto reqs = node.requests();
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_GT(reqs.back().data.size(), std::size_t{NODETOKEN_SIZE});
    EXPECT_EQ(CloSesNM(h), 0);
  }
}

TEST(HostileNode, PlantedLinksLeaveTheirTargetsAlone) {
  const Bytes precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
  write_bytes("target.txt", precious);
  const std::string target = fs::absolute("target.txt").string();
  fs::remove_all("shared");
  fs::create_directory("shared");
  // The work file's name as the process would have it, and other names a
  // planter may guess, all pointing at the target.
  char work[32];
  std::snprintf(work, sizeof work, "NDX_%04d.WRK", static_cast<int>(::getpid()));
  for (const std::string& n :
       {std::string(work), std::string("NDX_0000.WRK"), std::string("x.lnk")})
    fs::create_symlink(target, "shared/" + n);

  ScriptNode node;
  const Bytes data(5000, 'n');
  node.state().files["f.txt"] = data;
  // While the blocks arrive, every file the get holds open in the directory
  // is the owner's alone.
  std::atomic<int> checked{0};
  std::atomic<int> open_modes{0};
  const std::string dir = fs::absolute("shared").string();
  node.set_handler([&](const gsfake::Request& r) -> std::optional<gsfake::Reply> {
    if (r.hdr.sFunc != -1038) return std::nullopt;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string to = fs::read_symlink(e.path(), ec).string();
      if (ec || to.rfind(dir + "/", 0) != 0) continue;
      struct stat st {};
      if (::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ++checked;
        open_modes |= static_cast<int>(st.st_mode & 0777);
      }
    }
    return std::nullopt;
  });
  const int16_t h = open();
  ASSERT_EQ(GetFileFromNode(h, "NODE1", "f.txt", "shared", NODAP_XFER_NEW, nullptr), 0);
  EXPECT_EQ(read_bytes("shared/f.txt"), data);
  EXPECT_GT(checked.load(), 0);
  EXPECT_EQ(open_modes.load(), 0600);
  // Placed with the usual permissions of a new file.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::lstat("shared/f.txt", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // A link in place of the destination is replaced as a link, never
  // written through.
  ASSERT_EQ(GetFileFromNode(h, "NODE1", "f.txt", "shared\\x.lnk", NODAP_XFER_REPLACE, nullptr), 0);
  ASSERT_EQ(::lstat("shared/x.lnk", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_bytes("shared/x.lnk"), data);
  // Without replacing, a link (even a dangling one) counts as the file.
  fs::create_symlink("nowhere", "shared/dangling");
  EXPECT_EQ(GetFileFromNode(h, "NODE1", "f.txt", "shared\\dangling", NODAP_XFER_NEW, nullptr),
            NODAP_RC_XFER_EXISTS);

  EXPECT_EQ(read_bytes("target.txt"), precious);
  EXPECT_TRUE(fs::is_symlink("shared/" + std::string(work)));
  std::vector<std::string> left = {work, "NDX_0000.WRK", "dangling", "f.txt", "x.lnk"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(entries("shared"), left);
}

TEST(HostileNode, PutOfAFileTooLargeForTheSizeFieldIsRefused) {
  ScriptNode node;
  {
    const int fd = ::open("huge.bin", O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(UINT32_MAX) + 1), 0);  // sparse
    ::close(fd);
  }
  const int16_t h = open();
  EXPECT_EQ(PutFileToNode(h, "NODE1", "huge.bin", "C:\\huge.bin", NODAP_XFER_NEW, nullptr),
            NODAP_RC_XFER_SOURCE);
  EXPECT_EQ(count(node.requests(), -1042), 0);
  fs::remove("huge.bin");
}

TEST(HostileNode, RecordSealedLongerThanWhatArrivedIsRefused) {
  ScriptNode node;
  std::atomic<bool> cut{true};
  node.set_handler([&cut](const gsfake::Request& r) -> std::optional<gsfake::Reply> {
    if (r.hdr.sFunc != -4301) return std::nullopt;
    Bytes rec = sealed(NMR_NODE_DETAIL, 0, [](std::uint8_t* p) {
      AddString(nmr_block(p), std::string(300, 't').c_str(), p + 4);
    });
    // The entries end where the reply ends: five bytes short of the
    // record's own length.
    if (cut) rec.resize(rec.size() - 5);
    return reply(0, rec);
  });
  const int16_t h = open();
  void* resp = nullptr;
  EXPECT_EQ(QueryNodeDetail(h, "NODE1", &resp), NMR_RC_NO_SIZE);
  cut = false;
  ASSERT_EQ(QueryNodeDetail(h, "NODE1", &resp), 0);
  EXPECT_EQ(std::string(nmr_text(resp, 4)), std::string(300, 't'));
}

}  // namespace

// Where the file system has no unnamed files the work file gets a fresh
// random name; whatever fails while it is placed, nothing is left behind.
TEST(HostileNode, WorkFileOfEitherKindLeavesNothingWhenItCannotBePlaced) {
  ScriptNode node;
  const Bytes data(5000, 'n');
  node.state().files["f.txt"] = data;
  const int16_t h = open();
  std::atomic<int> named{0};
  node.set_handler([&named](const gsfake::Request& r) -> std::optional<gsfake::Reply> {
    if (r.hdr.sFunc != -1038) return std::nullopt;
    for (const auto& e : fs::directory_iterator("place")) {
      struct stat st {};
      const std::string n = e.path().filename().string();
      if (n.rfind("NDX_", 0) == 0 && ::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          (st.st_mode & 0777) == 0600)
        ++named;
    }
    return std::nullopt;
  });
  struct Case {
    const char* what;
    const char* call;  // the system call that fails, after `skip` calls
    int err;
    int skip;
    int32_t mode;
    int32_t rc;
    int32_t named_rc;  // a named work file replaces by rename alone
  } cases[] = {
      {"placed", nullptr, 0, 0, NODAP_XFER_NEW, 0, 0},
      {"data not on disk", "fsync", EIO, 0, NODAP_XFER_NEW, NODAP_RC_XFER_WORK_WRITE,
       NODAP_RC_XFER_WORK_WRITE},
      {"block not written", "write", ENOSPC, 0, NODAP_XFER_NEW, NODAP_RC_XFER_WORK_WRITE,
       NODAP_RC_XFER_WORK_WRITE},
      {"block not written, replacing", "write", ENOSPC, 0, NODAP_XFER_REPLACE,
       NODAP_RC_XFER_WORK_WRITE, NODAP_RC_XFER_WORK_WRITE},
      {"no link", "linkat", EIO, 0, NODAP_XFER_NEW, NODAP_RC_XFER_RENAME, NODAP_RC_XFER_RENAME},
      {"no link, replacing", "linkat", EACCES, 0, NODAP_XFER_REPLACE, NODAP_RC_XFER_RENAME, 0},
      {"no rename, replacing", "renameat2", EIO, 0, NODAP_XFER_REPLACE, NODAP_RC_XFER_RENAME,
       NODAP_RC_XFER_RENAME},
  };
  const Bytes old = {'o', 'l', 'd'};
  for (const bool unnamed : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (unnamed ? ", unnamed" : ", named"));
      fs::remove_all("place");
      fs::create_directory("place");
      if (c.mode == NODAP_XFER_REPLACE) write_bytes("place/f.txt", old);
      named = 0;
      // The first openat is the unnamed work file's.
      if (!unnamed) {
        ASSERT_EQ(vs_syscall_fail("openat", EOPNOTSUPP, 0, 1), 0);
      }
      if (c.call != nullptr) {
        ASSERT_EQ(vs_syscall_fail(c.call, c.err, c.skip, -1), 0);
      }
      const int32_t rc = unnamed ? c.rc : c.named_rc;
      EXPECT_EQ(GetFileFromNode(h, "NODE1", "f.txt", "place", c.mode, nullptr), rc);
      vs_syscall_restore();
      EXPECT_EQ(named.load() > 0, !unnamed);
      if (rc == 0) {
        EXPECT_EQ(read_bytes("place/f.txt"), data);
      } else if (c.mode == NODAP_XFER_REPLACE) {
        EXPECT_EQ(read_bytes("place/f.txt"), old);
      }
      const std::vector<std::string> left = rc == 0 || c.mode == NODAP_XFER_REPLACE
                                                ? std::vector<std::string>{"f.txt"}
                                                : std::vector<std::string>{};
      EXPECT_EQ(entries("place"), left);
    }
  }
}
