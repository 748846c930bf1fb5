// The password store through system calls that fail (the base library's
// system-call table): a password command gives the code of the failure and
// leaves the store, the passwords and the password state as they were; a
// store that cannot be read stops the start with its code.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "gsrec.h"
#include "mgmt.h"
#include "mgmtint.h"
#include "node.h"
#include "nodetoken.h"
#include "vsbase/oscall.h"

namespace {

constexpr const char* kStore = "PWSTORE.EXE";
constexpr const char* kBlanks = "        ";
constexpr const char* kWrite = "SECRET1 ";
constexpr const char* kRead = "READPW1 ";
constexpr uint8_t kParam = 0x5A;

// The store's bytes; none when there is no store.
std::optional<std::string> store_bytes() {
  std::ifstream f(kStore, std::ios::binary);
  if (!f) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The node's password service in this process, without an audit log.
class PwNode {
 public:
  PwNode() : buf_(GS_HDR_SIZE + 4096) {
    for (auto& e : n_.logs.entry) {
      log_entry_set_size(&e, -1);
      log_entry_set_handle(&e, -1);
    }
    n_.nb.start_time = 1700000000;
    std::memset(&np_, 0, sizeof np_);
    std::memcpy(np_.name, "NODE1   ", 8);
  }

  // Reads the store as the node's start does: 0 or the store's code.
  int32_t start() {
    int16_t state = 0;
    const int32_t rc = hubr::read_node_passwords(n_, &state);
    time_param_ = time_param();
    return rc;
  }

  // Password command `code` carrying `pw`, sealed with `key` (the write
  // password in force); a first write password through the node's key
  // unless `plain`.
  int16_t command(int16_t code, const char* key, const char* pw, bool plain = false) {
    GS_HDR* h = record(code, 274);
    uint8_t* d = data();
    std::memcpy(d, "OPER", 4);
    d[17] = kParam;
    if (code == -313 && !plain)
      EXPECT_EQ(nodetoken_area_seal_kx(node_key_, time_param_, kParam, code, pw, d + 18), 0);
    else
      EXPECT_EQ(nodetoken_area_seal(key, time_param_, kParam, code, pw, d + 18), 0);
    hubr::mgmt::Request r(h, static_cast<uint32_t>(buf_.size()));
    return hubr::mgmt::password_command(n_, &np_, r);
  }

 private:
  GS_HDR* record(int16_t code, uint16_t length) {
    std::fill(buf_.begin(), buf_.end(), 0);
    GS_HDR* h = reinterpret_cast<GS_HDR*>(buf_.data());
    h->sFunc = code;
    h->usDataLen = length;
    h->usMaxReply = 4000;
    return h;
  }
  uint8_t* data() { return buf_.data() + GS_HDR_SIZE; }

  // The time parameter as a client derives it from the password-state answer.
  uint32_t time_param() {
    hubr::mgmt::Request r(record(-262, 0), static_cast<uint32_t>(buf_.size()));
    uint32_t len = 0;
    EXPECT_EQ(hubr::mgmt::password_state(n_, &np_, r, &len), 0);
    EXPECT_GE(len, static_cast<uint32_t>(NODETOKEN_STATE_KEYED_SIZE));
    std::memcpy(node_key_, data() + NODETOKEN_STATE_KEY, sizeof node_key_);
    int32_t tm[9];
    std::memcpy(tm, data() + 4, sizeof tm);
    return nodetoken_time_param(tm);
  }

  hubr::Node n_;
  PATH_ENTRY np_;
  std::vector<uint8_t> buf_;
  uint32_t time_param_ = 0;
  uint8_t node_key_[NODETOKEN_KX_SIZE] = {};
};

// Replacements that misbehave on their first call only, so that putting
// the previous block back works.
std::atomic<int> g_calls{0};
ssize_t short_pwrite(int fd, const void* b, size_t n, off_t at) {
  return ::pwrite(fd, b, g_calls++ == 0 ? n / 2 : n, at);
}
int failing_close(int fd) {  // Linux closes the descriptor all the same
  const int rc = ::close(fd);
  if (g_calls++ != 0) return rc;
  errno = EIO;
  return -1;
}

struct Fault {
  const char* call;  // entry of the system-call table
  int err;           // errno of a planned failure; 0: `fn` replaces the entry
  int skip = 0;
  vs_syscall_ptr fn = nullptr;
};

struct Case {
  const char* what;
  std::vector<Fault> faults;
  int16_t want;
};

void plan(const Fault& f) {
  if (f.err != 0) {
    ASSERT_EQ(vs_syscall_fail(f.call, f.err, f.skip, 1), 0);
  } else {
    g_calls = 0;
    ASSERT_EQ(vs_syscall_set(f.call, f.fn), 0);
  }
}

// The fault was reached.
void reached(const Fault& f) {
  if (f.err != 0)
    EXPECT_EQ(vs_syscall_failed(f.call), 1) << f.call;
  else
    EXPECT_GE(g_calls.load(), 1) << f.call;
}

const auto kShortPwrite = reinterpret_cast<vs_syscall_ptr>(&short_pwrite);
const auto kFailingClose = reinterpret_cast<vs_syscall_ptr>(&failing_close);

// The faults of writing the block into a store, new or not.
std::vector<Case> write_cases(bool fresh) {
  std::vector<Case> c = {
      {"status", {{"fstat", EIO}}, GS_RC_PWSTORE_STATUS},
      {"owner-only", {{"fchmod", EPERM}}, GS_RC_PWSTORE_OPEN},
      {"write", {{"pwrite", ENOSPC}}, GS_RC_PWSTORE_POSITION},
      {"short write", {{"pwrite", 0, 0, kShortPwrite}}, GS_RC_PWSTORE_WRITE},
      {"sync", {{"fsync", EIO}}, GS_RC_PWSTORE_CLOSE},
      {"times", {{"futimens", EPERM}}, GS_RC_PWSTORE_TIMES},
      {"close", {{"close", 0, 0, kFailingClose}}, GS_RC_PWSTORE_CLOSE},
  };
  if (fresh) {
    // The first open finds no store.
    c.push_back({"create", {{"open", EACCES, 1}}, GS_RC_PWSTORE_OPEN});
    c.push_back({"size", {{"ftruncate", ENOSPC}}, GS_RC_PWSTORE_POSITION});
  } else {
    c.push_back({"open", {{"open", EACCES}}, GS_RC_PWSTORE_OPEN});
    c.push_back({"open and status", {{"open", EACCES}, {"stat", EIO}}, GS_RC_PWSTORE_STATUS});
  }
  return c;
}

class PasswordStoreFailure : public ::testing::Test {
 protected:
  void TearDown() override { vs_syscall_restore(); }

  // Runs `cmd` under each case's faults: it gives the case's code and
  // leaves the store and the state as they were, also for the next start;
  // without the faults the same command then succeeds.
  template <typename Setup, typename Cmd>
  void each(const std::vector<Case>& cases, Setup setup, Cmd cmd, int16_t after) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ::unlink(kStore);
      PwNode node;
      ASSERT_EQ(node.start(), 0);
      setup(node);
      const int16_t state = hubr::mgmt::pw_state();
      const std::optional<std::string> before = store_bytes();
      for (const Fault& f : c.faults) plan(f);
      EXPECT_EQ(cmd(node), c.want);
      for (const Fault& f : c.faults) reached(f);
      vs_syscall_restore();
      EXPECT_EQ(hubr::mgmt::pw_state(), state);
      EXPECT_TRUE(store_bytes() == before) << "the store changed";
      ASSERT_EQ(node.start(), 0);
      EXPECT_EQ(hubr::mgmt::pw_state(), state);
      EXPECT_EQ(cmd(node), 0);
      EXPECT_EQ(hubr::mgmt::pw_state(), after);
      struct stat st {};
      ASSERT_EQ(::stat(kStore, &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(st.st_size, 3460);
    }
  }
};

TEST_F(PasswordStoreFailure, FirstPasswordLeavesNoStoreBehind) {
  each(
      write_cases(true), [](PwNode&) {}, [](PwNode& n) { return n.command(-313, kBlanks, kWrite); },
      10);
}

TEST_F(PasswordStoreFailure, NewPasswordLeavesTheStoredOnes) {
  each(
      write_cases(false), [](PwNode& n) { ASSERT_EQ(n.command(-313, kBlanks, kWrite), 0); },
      [](PwNode& n) { return n.command(-312, kWrite, kRead); }, 15);
}

TEST_F(PasswordStoreFailure, UnreadableStoreStopsTheStart) {
  const Case cases[] = {
      {"open", {{"open", EACCES}}, GS_RC_PWSTORE_OPEN},
      {"read", {{"pread", EIO}}, GS_RC_PWSTORE_POSITION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(kStore);
    PwNode node;
    ASSERT_EQ(node.start(), 0);
    ASSERT_EQ(node.command(-313, kBlanks, kWrite), 0);
    for (const Fault& f : c.faults) plan(f);
    EXPECT_EQ(node.start(), c.want);
    for (const Fault& f : c.faults) reached(f);
    vs_syscall_restore();
    EXPECT_EQ(node.start(), 0);
    EXPECT_EQ(hubr::mgmt::pw_state(), 10);
  }
}

// A first write password keyed with the blanks crossed the wire readable:
// refused (846, no store made) unless "VSGBL.CFG" sets "nm_plain_first_pw"
// to "yes"; through the node's key it is taken either way.
TEST(FirstWritePassword, KeyedWithBlanksOnlyWhenTheInstallationTakesIt) {
  struct Case {
    const char* what;
    const char* settings;  // VSGBL.CFG; null: none
    bool plain;
    int16_t want;
  } cases[] = {
      {"keyed with blanks, no settings", nullptr, true, GS_RC_NOT_SUPPORTED},
      {"keyed with blanks, set to no", "nm_plain_first_pw \"no\"\n", true, GS_RC_NOT_SUPPORTED},
      {"keyed with blanks, set to yes", "nm_plain_first_pw \"yes\"\n", true, 0},
      {"through the node's key", nullptr, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(kStore);
    ::unlink("VSGBL.CFG");
    if (c.settings != nullptr) std::ofstream("VSGBL.CFG") << c.settings;
    PwNode node;
    ASSERT_EQ(node.start(), 0);
    EXPECT_EQ(node.command(-313, kBlanks, kWrite, c.plain), c.want);
    EXPECT_EQ(store_bytes().has_value(), c.want == 0);
    EXPECT_EQ(hubr::mgmt::pw_state(), c.want == 0 ? 10 : 0);
    ::unlink("VSGBL.CFG");
  }
}

}  // namespace
