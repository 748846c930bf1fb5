// File transfer through a real node: NODAP puts and gets of empty, one-block
// and many-block files, names that would leave the installation, a put
// broken off mid-way, and transfers bound to their connection.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gslib.h"
#include "hubrfix.h"
#include "nodap.h"
#include "nodetoken.h"
#include "testenv.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kXferPaths = "TYPE=REQ_TCPIP QUANTITY=4 MAXIMUM=16368;\n";

std::string pattern(size_t size, char seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
  return s;
}

struct Node {
  std::unique_ptr<hubrfix::Node> node;
  explicit Node(const std::string& vsgbl = "zoz_name \"NODE1\"\n") {
    ::unlink("PWSTORE.EXE");
    hubrfix::Options o;
    o.vsgbl = vsgbl;
    node = std::make_unique<hubrfix::Node>("NODE1", kXferPaths, o);
  }
  ~Node() {
    node->child().kill(SIGTERM);
    node->child().wait();
  }
};

int16_t xfer_session(const char* pw) {
  int16_t h = 0;
  EXPECT_EQ(OpnSesNM(&h, "OPER", "NODE1", pw, 1, 64, 20), 0);
  return h;
}

TEST(FileTransfer, PutAndGetRoundTrips) {
  Node n;
  ASSERT_TRUE(n.node->started()) << n.node->output();
  fs::create_directories("data");
  {
    // Without a write password nothing is transferred.
    const int16_t h = xfer_session(nullptr);
    vstest::write_file("small.bin", "abc");
    EXPECT_EQ(PutFileToNode(h, "NODE1", "small.bin", "data\\small.bin", NODAP_XFER_NEW, nullptr),
              886);
    ASSERT_EQ(AddWritePwd(h, "NODE1", "SECRET1"), 0);
    CloSesNM(h);
  }
  const int16_t h = xfer_session("SECRET1");
  for (const size_t size : {size_t{0}, size_t{4096}, size_t{100000}}) {
    SCOPED_TRACE(size);
    const std::string tag = std::to_string(size);
    const std::string content = pattern(size, static_cast<char>(size % 13));
    vstest::write_file("out" + tag, content);
    ASSERT_EQ(PutFileToNode(h, "NODE1", ("out" + tag).c_str(), ("data\\f" + tag).c_str(),
                            NODAP_XFER_NEW, nullptr),
              0);
    EXPECT_EQ(vstest::read_file("data/f" + tag), content);
    ASSERT_EQ(GetFileFromNode(h, "NODE1", ("data/f" + tag).c_str(), ("in" + tag).c_str(),
                              NODAP_XFER_NEW, nullptr),
              0);
    EXPECT_EQ(vstest::read_file("in" + tag), content);
  }
  // A new file does not replace; a replacing put does.
  vstest::write_file("other", "other content");
  EXPECT_EQ(PutFileToNode(h, "NODE1", "other", "data\\f4096", NODAP_XFER_NEW, nullptr), 859);
  EXPECT_EQ(vstest::read_file("data/f4096"), pattern(4096, 4096 % 13));
  ASSERT_EQ(PutFileToNode(h, "NODE1", "other", "data\\f4096", NODAP_XFER_REPLACE, nullptr), 0);
  EXPECT_EQ(vstest::read_file("data/f4096"), "other content");
  // Into a directory under the local file's name.
  ASSERT_EQ(PutFileToNode(h, "NODE1", "other", "data\\", NODAP_XFER_NEW, nullptr), 0);
  EXPECT_EQ(vstest::read_file("data/other"), "other content");
  EXPECT_EQ(GetFileFromNode(h, "NODE1", "data\\missing", "x", NODAP_XFER_NEW, nullptr), 858);
  CloSesNM(h);
  // No work file is left anywhere.
  for (const auto& e : fs::directory_iterator("data"))
    EXPECT_EQ(e.path().filename().string().find(".WRK"), std::string::npos) << e.path();
}

TEST(FileTransfer, NamesOutsideTheInstallationAreRefused) {
  Node n;
  ASSERT_TRUE(n.node->started()) << n.node->output();
  fs::create_directories("inside");
  vstest::write_file("inside/ok.txt", "inside");
  std::error_code ec;
  fs::remove("out_link", ec);
  fs::remove("in_link", ec);
  fs::create_directory_symlink("/etc", "out_link");
  fs::create_directory_symlink("inside", "in_link");
  const int16_t admin = xfer_session(nullptr);
  ASSERT_EQ(AddWritePwd(admin, "NODE1", "SECRET1"), 0);
  CloSesNM(admin);
  const int16_t h = xfer_session("SECRET1");
  vstest::write_file("payload", "payload");
  const char* const hostile[] = {
      "/etc/passwd",       "\\etc\\passwd",        "C:\\etc\\passwd",    "c:passwd",
      "..\\passwd",        "inside\\..\\..\\x",    "inside/../../x",     "out_link\\passwd",
      "out_link/hostname", "inside\\\x01name.txt", "inside\\a:b",        "..",
      "inside\\..\\..",    "./../inside/ok.txt",   "in_link\\..\\..\\x",
  };
  for (const char* name : hostile) {
    SCOPED_TRACE(name);
    std::remove("got");
    EXPECT_EQ(GetFileFromNode(h, "NODE1", name, "got", NODAP_XFER_NEW, nullptr), 858);
    EXPECT_EQ(PutFileToNode(h, "NODE1", "payload", name, NODAP_XFER_REPLACE, nullptr), 858);
  }
  // Names that stay inside, through a link that stays inside too.
  for (const char* name :
       {"inside\\ok.txt", "inside/./ok.txt", "inside\\sub\\..\\ok.txt", "in_link\\ok.txt"}) {
    SCOPED_TRACE(name);
    std::remove("got");
    EXPECT_EQ(GetFileFromNode(h, "NODE1", name, "got", NODAP_XFER_NEW, nullptr), 0);
    EXPECT_EQ(vstest::read_file("got"), "inside");
  }
  CloSesNM(h);
  EXPECT_NE(vstest::read_file("/etc/passwd").find("root"), std::string::npos);
}

// The node file the progress call cuts to 5,000 bytes at the get's open
// (after the node told its size).
std::string g_cut;

void cut_at_open(int16_t, NODAP_PROGRESS* p) {
  if (p->lDone != 0 || g_cut.empty()) return;
  EXPECT_EQ(::truncate(g_cut.c_str(), 5000), 0);
  g_cut.clear();
}

TEST(FileTransfer, GetOfAFileCutShortOnTheNodeFails) {
  Node n;
  ASSERT_TRUE(n.node->started()) << n.node->output();
  fs::create_directories("data");
  const int16_t admin = xfer_session(nullptr);
  ASSERT_EQ(AddWritePwd(admin, "NODE1", "SECRET1"), 0);
  CloSesNM(admin);
  const int16_t h = xfer_session("SECRET1");
  // The node sends a block and a short one, 5,000 bytes of 12,000.
  vstest::write_file("data/cut.bin", pattern(12000, 3));
  std::remove("got.bin");
  g_cut = "data/cut.bin";
  EXPECT_EQ(GetFileFromNode(h, "NODE1", "data\\cut.bin", "got.bin", NODAP_XFER_NEW, cut_at_open),
            NODAP_RC_XFER_DATA);
  EXPECT_TRUE(g_cut.empty()) << "no progress call at the open";
  EXPECT_FALSE(fs::exists("got.bin"));
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().find(".WRK"), std::string::npos) << e.path();
  // The file as it is now comes whole.
  ASSERT_EQ(GetFileFromNode(h, "NODE1", "data\\cut.bin", "got.bin", NODAP_XFER_NEW, nullptr), 0);
  EXPECT_EQ(vstest::read_file("got.bin"), pattern(12000, 3).substr(0, 5000));
  CloSesNM(h);
}

// A raw client of the node: file transfer requests as the test builds them.
class XferRaw {
 public:
  XferRaw() { rc = OpnSesGSE(GSLIB_ADAPTER_LOCAL, "NODE1", "RAWX", 20, 1, 64, nullptr, 0, &s_); }
  ~XferRaw() { close(); }
  void close() {
    if (rc == 0) CloSesGS(s_);
    rc = -1;
  }
  int16_t ask(int16_t function, const std::vector<uint8_t>& data, std::vector<uint8_t>* reply,
              uint16_t max_reply = 0x4000 - GS_HDR_SIZE) {
    std::vector<uint8_t> buf(0x4000, 0);
    GS_HDR* h = reinterpret_cast<GS_HDR*>(buf.data());
    std::memcpy(h->achServer, "NODE1   ", 8);
    h->sFunc = function;
    h->usDataLen = static_cast<uint16_t>(data.size());
    h->usMaxReply = max_reply;
    std::copy(data.begin(), data.end(), buf.begin() + GS_HDR_SIZE);
    if (SrqRrsGS(s_, buf.data()) != 0) return -1;
    if (reply != nullptr)
      reply->assign(buf.begin() + GS_HDR_SIZE, buf.begin() + GS_HDR_SIZE + h->usMaxReply);
    return h->sFunc;
  }
  // A start (token of nine bytes, no password) of `function` for `name`:
  // 0 with the sequence counter and handle.
  int16_t start(int16_t function, const std::string& requester, const std::string& name,
                uint32_t size, int32_t* seq, int32_t* handle) {
    std::vector<uint8_t> d(NODETOKEN_SIZE + 189, 0);
    uint8_t* p = d.data() + NODETOKEN_SIZE;
    const int32_t mode = 1, fn = function;
    std::memcpy(p + 16, &mode, 4);
    std::memcpy(p + 20, &fn, 4);
    std::memcpy(p + 24, &size, 4);
    std::memcpy(p + 44, requester.data(), requester.size());
    std::memcpy(p + 60, name.data(), name.size());
    std::vector<uint8_t> r;
    const int16_t rc = ask(-1042, d, &r);
    if (rc == 0 && r.size() == 8) {
      std::memcpy(seq, r.data(), 4);
      std::memcpy(handle, r.data() + 4, 4);
    }
    return rc;
  }
  int16_t block(int16_t function, int32_t handle, int32_t seq, const std::string& data = "",
                std::vector<uint8_t>* reply = nullptr, uint16_t max_reply = 0x4000 - GS_HDR_SIZE) {
    std::vector<uint8_t> d(24 + data.size(), 0);
    std::memcpy(d.data(), &handle, 4);
    std::memcpy(d.data() + 4, &seq, 4);
    std::copy(data.begin(), data.end(), d.begin() + 24);
    return ask(function, d, reply, max_reply);
  }
  int16_t end(int32_t handle, int32_t seq) {
    std::vector<uint8_t> d(24, 0);
    std::memcpy(d.data() + 16, &seq, 4);
    std::memcpy(d.data() + 20, &handle, 4);
    return ask(-1043, d, nullptr);
  }
  int32_t rc = -1;

 private:
  int16_t s_ = 0;
};

TEST(FileTransfer, BrokenPutSlotsSequenceAndConnections) {
  // A node that transfers files without passwords, as its settings allow.
  Node n("zoz_name \"NODE1\"\nnm_open_node \"yes\"\n");
  ASSERT_TRUE(n.node->started()) << n.node->output();
  fs::create_directories("keep");
  vstest::write_file("keep/file.txt", "the old file");
  XferRaw a, b, c;
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  ASSERT_EQ(c.rc, 0);
  int32_t seq = 0, h = 0;
  // The first start after the node starts takes slot 1 and its counter.
  ASSERT_EQ(a.start(-1037, "CLIENTA", "keep\\file.txt", 100000, &seq, &h), 0);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(seq, 14000);
  EXPECT_EQ(a.block(-1039, h, seq + 1), 0);
  EXPECT_EQ(a.block(-1036, h, seq + 2, std::string(4096, 'x')), 0);
  // A repeated number is refused and the operation stays open.
  EXPECT_EQ(a.block(-1036, h, seq + 2, std::string(4096, 'y')), 806);
  // Another connection cannot use the operation, even with its numbers.
  EXPECT_EQ(b.block(-1036, h, seq + 3, std::string(4096, 'z')), 813);
  EXPECT_EQ(a.block(-1036, h, seq + 3, std::string(4096, 'x')), 0);
  // A second client gets the other slot; a third has to wait.
  int32_t seq_b = 0, h_b = 0, seq_c = 0, h_c = 0;
  vstest::write_file("keep/get.txt", std::string(5000, 'g'));
  ASSERT_EQ(b.start(-1038, "CLIENTB", "keep\\get.txt", 5000, &seq_b, &h_b), 0);
  EXPECT_EQ(h_b, 0);
  EXPECT_EQ(seq_b, 7000);
  EXPECT_EQ(c.start(-1038, "CLIENTC", "keep\\get.txt", 5000, &seq_c, &h_c), 808);
  // A get whose answer room is below a block ends the operation.
  std::vector<uint8_t> got;
  EXPECT_EQ(b.block(-1040, h_b, seq_b + 1, "", &got), 0);
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[4] | got[5] << 8, 5000);
  EXPECT_EQ(b.block(-1038, h_b, seq_b + 2, "", &got, 4095), 888);
  EXPECT_EQ(b.block(-1038, h_b, seq_b + 3, "", &got), 813);

  // The put's client goes away mid-way: the old file stays, and its slot
  // is free again for the next client.
  a.close();
  EXPECT_EQ(vstest::read_file("keep/file.txt"), "the old file");
  ASSERT_EQ(c.start(-1038, "CLIENTC", "keep\\get.txt", 4999, &seq_c, &h_c), 851);
  ASSERT_EQ(c.start(-1038, "CLIENTC", "keep\\get.txt", 5000, &seq_c, &h_c), 0);
  // A second start of the same client abandons its first: the same slot.
  const int32_t first_h = h_c;
  ASSERT_EQ(c.start(-1038, "CLIENTC", "keep\\get.txt", 5000, &seq_c, &h_c), 0);
  EXPECT_EQ(h_c, first_h);
  // Both slots are taken until the node has seen the first client go.
  int32_t seq_d = 0, h_d = 0;
  int16_t rc = 808;
  for (int i = 0; i < 500 && rc == 808; ++i) {
    rc = b.start(-1037, "CLIENTB", "keep\\file.txt", 3, &seq_d, &h_d);
    if (rc == 808) ::usleep(10000);
  }
  ASSERT_EQ(rc, 0);
  EXPECT_NE(h_d, h_c);
  EXPECT_EQ(b.block(-1036, h_d, seq_d + 1, "new"), 0);
  EXPECT_EQ(b.end(h_d, seq_d + 2), 0);
  EXPECT_EQ(vstest::read_file("keep/file.txt"), "new");
  for (const auto& e : fs::directory_iterator("keep"))
    EXPECT_EQ(e.path().filename().string().find(".WRK"), std::string::npos) << e.path();
}

}  // namespace
