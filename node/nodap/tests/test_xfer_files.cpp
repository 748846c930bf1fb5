// File transfer against a scripted node that keeps its files in memory:
// get and put of files of 0, 4096 and 10000 bytes, the requests and their
// sequence numbers, progress, and transfers that fail on the way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "casedir.h"
#include "nodap_test_util.h"
#include "reqnode.h"

using namespace reqtest;
using ntest::read_bytes;
using ntest::write_bytes;
namespace fs = std::filesystem;

namespace {

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
  return b;
}

// Work files left in a directory.
int work_files(const std::string& dir = ".") {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    n += e.path().filename().string().rfind("NDX_", 0) == 0;
  return n;
}

struct Seen {
  int32_t total;
  int32_t done;
  int32_t ratio;
  std::string total_text;
  std::string done_text;
  std::string ratio_text;
  std::string source;
  std::string dest;
};
std::vector<Seen> g_progress;

void on_progress(int16_t, NODAP_PROGRESS* p) {
  g_progress.push_back({p->lTotal, p->lDone, p->lRatio, p->pszTotal, p->pszDone, p->pszRatio,
                        p->pszSource, p->pszDest});
}

std::vector<gsfake::Request> file_requests(ScriptNode& node) {
  std::vector<gsfake::Request> out;
  for (auto& r : node.requests())
    if (r.hdr.sFunc <= -1036 && r.hdr.sFunc >= -1043) out.push_back(r);
  return out;
}

std::string name_at(const Bytes& p, std::size_t off) {
  return reinterpret_cast<const char*>(p.data() + off);
}

// Each case in a directory of its own: the files it makes have fixed names.
class XferFiles : public ::testing::TestWithParam<std::size_t> {
  vstest::CaseDir dir_;
};

TEST_P(XferFiles, GetOfAFile) {
  const std::size_t size = GetParam();
  ScriptNode node;
  const std::string remote = "C:\\data\\f.bin";
  node.state().files[remote] = pattern(size);
  const int16_t h = open();
  g_progress.clear();
  ASSERT_EQ(GetFileFromNode(h, "NODE1", remote.c_str(), "got.bin", NODAP_XFER_NEW, on_progress), 0);
  EXPECT_EQ(read_bytes("got.bin"), pattern(size));
  struct stat st {};
  ASSERT_EQ(::stat("got.bin", &st), 0);
  EXPECT_EQ(st.st_mtime, 1600000000);  // the node's time
  EXPECT_EQ(work_files(), 0);

  const auto reqs = file_requests(node);
  const std::size_t blocks = size / 4096 + 1;  // a short (maybe empty) block ends it
  ASSERT_EQ(reqs.size(), 3 + blocks);
  const Bytes start = payload(reqs[0]);
  EXPECT_EQ(reqs[0].hdr.sFunc, -1042);
  EXPECT_EQ(reqs[0].data.size(), 61 + remote.size() + 9);  // with token
  EXPECT_EQ(get32(start, 16), 1);
  EXPECT_EQ(get32(start, 20), -1038);
  EXPECT_NE(get32(start, 24), 0);  // free space
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(start.data() + 44), 4), "OPER");
  EXPECT_EQ(name_at(start, 60), remote);
  EXPECT_EQ(reqs[1].hdr.sFunc, -1040);
  int32_t seq = 14001;
  for (std::size_t i = 1; i < reqs.size() - 1; ++i) {
    SCOPED_TRACE(i);
    if (i > 1) {
      EXPECT_EQ(reqs[i].hdr.sFunc, -1038);
    }
    EXPECT_EQ(reqs[i].data.size(), 16u);
    EXPECT_EQ(get32(reqs[i].data, 0), 1);
    EXPECT_EQ(get32(reqs[i].data, 4), seq++);
  }
  EXPECT_EQ(reqs.back().hdr.sFunc, -1043);
  EXPECT_EQ(reqs.back().data.size(), 24u);
  EXPECT_EQ(get32(reqs.back().data, 16), seq);
  EXPECT_EQ(get32(reqs.back().data, 20), 1);

  ASSERT_EQ(g_progress.size(), 1 + blocks);
  EXPECT_EQ(g_progress.front().done, 0);
  EXPECT_EQ(g_progress.back().done, static_cast<int32_t>(size));
  EXPECT_EQ(g_progress.back().total, static_cast<int32_t>(size));
  EXPECT_EQ(g_progress.back().ratio, size == 0 ? 0 : 1);
  EXPECT_EQ(g_progress.back().ratio_text, size == 0 ? "00" : "01");
  EXPECT_EQ(g_progress.back().done_text, g_progress.back().total_text);
  EXPECT_EQ(g_progress.back().source, remote);
  EXPECT_EQ(g_progress.back().dest, "got.bin");
}

TEST_P(XferFiles, PutOfAFile) {
  const std::size_t size = GetParam();
  ScriptNode node;
  write_bytes("up.bin", pattern(size));
  const std::string remote = "C:\\in\\";
  const int16_t h = open();
  g_progress.clear();
  ASSERT_EQ(PutFileToNode(h, "NODE1", "up.bin", remote.c_str(), NODAP_XFER_REPLACE, on_progress),
            0);
  EXPECT_EQ(node.state().files[remote], pattern(size));

  const auto reqs = file_requests(node);
  const std::size_t blocks = size / 4096 + 1;
  ASSERT_EQ(reqs.size(), 3 + blocks);
  const Bytes start = payload(reqs[0]);
  EXPECT_EQ(reqs[0].hdr.sFunc, -1042);
  // Different names: kind 4 with the source's file name behind the node's.
  EXPECT_EQ(start.size(), 61 + remote.size() + std::string("up.bin").size() + 1);
  EXPECT_EQ(get32(start, 16), 4);
  EXPECT_EQ(get32(start, 20), -1037);
  EXPECT_EQ(get32(start, 24), static_cast<int32_t>(size));
  EXPECT_EQ(name_at(start, 60), remote);
  EXPECT_EQ(name_at(start, 61 + remote.size()), "up.bin");
  struct stat st {};
  ASSERT_EQ(::stat("up.bin", &st), 0);
  EXPECT_EQ(reqs[1].hdr.sFunc, -1039);
  EXPECT_EQ(reqs[1].data.size(), 24u);
  EXPECT_EQ(get32(reqs[1].data, 16), static_cast<int32_t>(st.st_mtime));
  EXPECT_EQ(get32(reqs[1].data, 20), static_cast<int32_t>(size));
  int32_t seq = 14001;
  std::size_t sent = 0;
  for (std::size_t i = 1; i < reqs.size() - 1; ++i) {
    EXPECT_EQ(get32(reqs[i].data, 0), 1);
    EXPECT_EQ(get32(reqs[i].data, 4), seq++);
    if (i > 1) {
      EXPECT_EQ(reqs[i].hdr.sFunc, -1036);
      sent += reqs[i].data.size() - 24;
      EXPECT_LE(reqs[i].data.size() - 24, 4096u);
    }
  }
  EXPECT_EQ(sent, size);
  EXPECT_EQ(reqs.back().hdr.sFunc, -1043);
  EXPECT_EQ(get32(reqs.back().data, 16), seq);

  ASSERT_EQ(g_progress.size(), 1 + blocks);
  EXPECT_EQ(g_progress.back().done, static_cast<int32_t>(size));
  EXPECT_EQ(g_progress.back().dest, "up.bin");  // a directory on the node shows the file's name
}

INSTANTIATE_TEST_SUITE_P(Sizes, XferFiles, ::testing::Values(0u, 4096u, 10000u));

class XferFailures : public ::testing::Test {
  vstest::CaseDir dir_;
};

TEST_F(XferFailures, BrokenGetLeavesTheOldFileAndNoPartialFile) {
  std::atomic<int> data_requests{0};
  ScriptNode node;
  node.state().files["big"] = pattern(10000);
  node.set_handler([&data_requests](const gsfake::Request& r) -> std::optional<gsfake::Reply> {
    if (r.hdr.sFunc == -1038 && ++data_requests == 2) return gsfake::Reply::hang_up();
    return std::nullopt;
  });
  const Bytes old = {'o', 'l', 'd'};
  write_bytes("keep.bin", old);
  int16_t h = open();
  EXPECT_EQ(GetFileFromNode(h, "NODE1", "big", "keep.bin", NODAP_XFER_REPLACE, nullptr),
            NODAP_RC_XFER_DATA);
  EXPECT_EQ(read_bytes("keep.bin"), old);
  EXPECT_EQ(work_files(), 0);

  // A new destination is not created at all.
  CloSesNM(h);
  h = open();
  data_requests = 0;
  EXPECT_EQ(GetFileFromNode(h, "NODE1", "big", "fresh.bin", NODAP_XFER_NEW, nullptr),
            NODAP_RC_XFER_DATA);
  EXPECT_FALSE(fs::exists("fresh.bin"));
  EXPECT_EQ(work_files(), 0);
}

TEST_F(XferFailures, LocalDestinationRules) {
  ScriptNode node;
  node.state().files["f.txt"] = pattern(100);
  const int16_t h = open();
  const Bytes old = {'x'};
  write_bytes("exists.txt", old);
  EXPECT_EQ(GetFileFromNode(h, "NODE1", "f.txt", "exists.txt", NODAP_XFER_NEW, nullptr),
            NODAP_RC_XFER_EXISTS);
  EXPECT_EQ(read_bytes("exists.txt"), old);
  EXPECT_TRUE(file_requests(node).empty());  // refused before the node is asked

  ASSERT_EQ(GetFileFromNode(h, "NODE1", "f.txt", "exists.txt", NODAP_XFER_REPLACE, nullptr), 0);
  EXPECT_EQ(read_bytes("exists.txt"), pattern(100));

  // Into a directory: the node file's name is added.
  fs::create_directory("sub");
  ASSERT_EQ(GetFileFromNode(h, "NODE1", "f.txt", "sub", NODAP_XFER_NEW, nullptr), 0);
  EXPECT_EQ(read_bytes("sub/f.txt"), pattern(100));
  EXPECT_EQ(work_files("sub"), 0);

  // A file the node does not have.
  EXPECT_EQ(GetFileFromNode(h, "NODE1", "none.txt", "n.txt", NODAP_XFER_NEW, nullptr),
            NODAP_RC_XFER_SOURCE);
  EXPECT_FALSE(fs::exists("n.txt"));
}

TEST_F(XferFailures, WorkFileOfAnotherTransferIsLeftAlone) {
  ScriptNode node;
  node.state().files["f.txt"] = pattern(5000);
  const int16_t h = open();
  // Another transfer of this process writes a work file under the
  // process's name in this directory.
  char name[32];
  std::snprintf(name, sizeof name, "NDX_%04d.WRK", static_cast<int>(::getpid()));
  const Bytes theirs = {'h', 'a', 'l', 'f'};
  write_bytes(name, theirs);
  ASSERT_EQ(GetFileFromNode(h, "NODE1", "f.txt", "mine.txt", NODAP_XFER_NEW, nullptr), 0);
  EXPECT_EQ(read_bytes("mine.txt"), pattern(5000));
  EXPECT_EQ(read_bytes(name), theirs);
  EXPECT_EQ(work_files(), 1);
}

TEST_F(XferFailures, DestinationThatAppearsMeanwhileIsNotReplaced) {
  const Bytes theirs = {'t', 'h', 'e', 'i', 'r', 's'};
  ScriptNode node;
  node.state().files["f.txt"] = pattern(5000);
  node.set_handler([&theirs](const gsfake::Request& r) -> std::optional<gsfake::Reply> {
    if (r.hdr.sFunc == -1038 && !fs::exists("race.txt")) write_bytes("race.txt", theirs);
    return std::nullopt;
  });
  const int16_t h = open();
  EXPECT_EQ(GetFileFromNode(h, "NODE1", "f.txt", "race.txt", NODAP_XFER_NEW, nullptr),
            NODAP_RC_XFER_EXISTS);
  EXPECT_EQ(read_bytes("race.txt"), theirs);
  EXPECT_EQ(work_files(), 0);
}

TEST_F(XferFailures, PutFailures) {
  ScriptNode node;
  const int16_t h = open();
  write_bytes("p.txt", pattern(9000));
  EXPECT_EQ(PutFileToNode(h, "NODE1", "p.txt", "A:\\p.txt", NODAP_XFER_NEW, nullptr),
            NODAP_RC_XFER_FLOPPY);
  EXPECT_EQ(PutFileToNode(h, "NODE1", "p.txt", "b:p.txt", NODAP_XFER_NEW, nullptr),
            NODAP_RC_XFER_FLOPPY);
  EXPECT_EQ(PutFileToNode(h, "NODE1", "missing.txt", "C:\\p.txt", NODAP_XFER_NEW, nullptr),
            NODAP_RC_XFER_SOURCE);
  EXPECT_TRUE(file_requests(node).empty());

  // Same names: kind 1, no file name behind.
  ASSERT_EQ(PutFileToNode(h, "NODE1", "p.txt", "P.TXT", NODAP_XFER_NEW, nullptr), 0);
  const Bytes start = payload(file_requests(node).front());
  EXPECT_EQ(get32(start, 16), 1);
  EXPECT_EQ(get32(start, 20), -1036);
  EXPECT_EQ(start.size(), 61u + 5u);

  // A data request that the node refuses ends the put with its code.
  node.set_handler([](const gsfake::Request& r) -> std::optional<gsfake::Reply> {
    if (r.hdr.sFunc == -1036) return reply(GS_RC_FT_WRITE);
    return std::nullopt;
  });
  EXPECT_EQ(PutFileToNode(h, "NODE1", "p.txt", "C:\\q.txt", NODAP_XFER_NEW, nullptr),
            GS_RC_FT_WRITE);
}

}  // namespace
