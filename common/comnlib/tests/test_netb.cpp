// The NetBIOS engine through both of its transports (NETBIOS3 of COMNLIB
// over the local emulation, and real_netb of NBTRNS), between processes and
// between threads of one process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "strutil.h"
#include "testenv.h"

namespace {

// One transport: how commands are submitted and where the session travels.
struct Transport {
  bool real;
  const char* arg;
  unsigned char submit(NCB& n) const {
    if (real) return real_netb(&n);
    return static_cast<unsigned char>(NETBIOS3(&n));
  }
};
const Transport kEmul{false, "emul"};
const Transport kReal{true, "real"};

// Names unique to this test process.
std::string uname(const std::string& base) { return base + std::to_string(getpid() % 100000); }

void set_name(uint8_t* field, const std::string& s) {
  std::memset(field, ' ', NCBNAMSZ);
  std::memcpy(field, s.data(), std::min<size_t>(s.size(), NCBNAMSZ));
}

NCB make(uint8_t cmd, const std::string& name = "", const std::string& callname = "") {
  NCB n{};
  n.ncb_command = cmd;
  if (!name.empty()) set_name(n.ncb_name, name);
  if (!callname.empty()) set_name(n.ncb_callname, callname);
  return n;
}

struct Session {
  uint8_t lsn = 0;
  uint16_t word = 0;
  void put(NCB& n) const {
    n.ncb_lsn = lsn;
    ncb_set_session_word(&n, word);
  }
};

Session session_of(const NCB& n) { return {n.ncb_lsn, ncb_get_session_word(&n)}; }

unsigned char send_rec(const Transport& t, const Session& s, std::vector<unsigned char>& data) {
  NCB n = make(NCBSEND);
  s.put(n);
  n.ncb_buffer = data.data();
  n.ncb_length = static_cast<uint16_t>(data.size());
  return t.submit(n);
}

unsigned char recv_rec(const Transport& t, const Session& s, std::vector<unsigned char>& data,
                       uint16_t room) {
  data.assign(room, 0);
  NCB n = make(NCBRECV);
  s.put(n);
  n.ncb_buffer = data.data();
  n.ncb_length = room;
  unsigned char rc = t.submit(n);
  data.resize(n.ncb_length);
  return rc;
}

unsigned char hangup(const Transport& t, const Session& s) {
  NCB n = make(NCBHANGUP);
  s.put(n);
  return t.submit(n);
}

// A peer process (netb_child) with its standard input and output.
vstest::Child peer(const std::string& mode, const Transport& t, const std::string& name) {
  return vstest::Child({vstest::bin("netb_child"), mode, t.arg, name});
}

class NetbiosBoth : public testing::TestWithParam<const Transport*> {};

std::vector<unsigned char> pattern(size_t n, unsigned seed) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 131 + seed) & 0xFF);
  return v;
}

// Two processes: add names, call and listen, exchange records of the sizes
// the node and its clients use, hang up.
TEST_P(NetbiosBoth, TwoProcessesExchangeRecords) {
  const Transport& t = *GetParam();
  const std::string server = uname("SRV"), client = uname("CLI");
  vstest::Child child = peer("echo", t, server);
  ASSERT_EQ(child.line(), "READY");

  NCB add = make(NCBADDNAME, client);
  ASSERT_EQ(t.submit(add), NRC_GOODRET);
  EXPECT_EQ(add.ncb_retcode, NRC_GOODRET);

  NCB call = make(NCBCALL, client, server);
  call.ncb_rto = call.ncb_sto = 20;
  ASSERT_EQ(t.submit(call), NRC_GOODRET);
  EXPECT_EQ(call.ncb_cmd_cplt, NRC_GOODRET);
  const Session s = session_of(call);
  if (t.real) {
    EXPECT_NE(s.lsn, 0);
  } else {
    EXPECT_EQ(s.lsn, 0);  // the emulation keeps the session in its word
    EXPECT_NE(s.word, 0);
  }
  std::string caller = child.line();
  EXPECT_EQ(caller, "CALLER " + client + std::string(16 - client.size(), ' '));

  for (size_t size : {16u, 116u, 8300u, 16384u, 40000u, 65535u, 0u}) {
    auto out = pattern(size, static_cast<unsigned>(size));
    ASSERT_EQ(send_rec(t, s, out), NRC_GOODRET) << size;
    std::vector<unsigned char> in;
    ASSERT_EQ(recv_rec(t, s, in, 65535), NRC_GOODRET) << size;
    EXPECT_EQ(in, out) << size;
  }
  EXPECT_EQ(hangup(t, s), NRC_GOODRET);
  EXPECT_EQ(child.line(), "CLOSED 10");
  EXPECT_EQ(child.wait().status(), 0);
  EXPECT_EQ(hangup(t, s), NRC_SNUMOUT);  // gone

  NCB del = make(NCBDELNAME, client);
  EXPECT_EQ(t.submit(del), NRC_GOODRET);
}

TEST_P(NetbiosBoth, CallToUnknownName) {
  const Transport& t = *GetParam();
  const std::string me = uname("ME");
  NCB add = make(NCBADDNAME, me);
  ASSERT_EQ(t.submit(add), NRC_GOODRET);
  NCB call = make(NCBCALL, me, uname("NOBODY"));
  EXPECT_EQ(t.submit(call), NRC_NOCALL);
  EXPECT_EQ(call.ncb_retcode, NRC_NOCALL);
  // Calling from a name that was never added, or calling "*", is refused.
  NCB bad = make(NCBCALL, uname("NOTMINE"), me);
  EXPECT_EQ(t.submit(bad), NRC_NOWILD);
  NCB wild = make(NCBCALL, me, "*");
  EXPECT_EQ(t.submit(wild), NRC_NOWILD);
  NCB del = make(NCBDELNAME, me);
  EXPECT_EQ(t.submit(del), NRC_GOODRET);
  EXPECT_EQ(t.submit(del), NRC_NOWILD);
}

TEST_P(NetbiosBoth, NamesAreUniqueAcrossProcesses) {
  const Transport& t = *GetParam();
  const std::string held = uname("HELD"), grp = uname("GRP");
  vstest::Child child = peer("hold", t, held);
  ASSERT_EQ(child.line(), "READY");
  NCB u = make(NCBADDNAME, held);
  EXPECT_EQ(t.submit(u), NRC_INUSE);  // unique elsewhere
  NCB g = make(NCBADDGRNAME, held);
  EXPECT_EQ(t.submit(g), NRC_INUSE);

  NCB g1 = make(NCBADDGRNAME, grp);
  EXPECT_EQ(t.submit(g1), NRC_GOODRET);
  EXPECT_EQ(t.submit(g1), NRC_DUPNAME);  // already in our own table
  NCB u1 = make(NCBADDNAME, grp);
  EXPECT_EQ(t.submit(u1), NRC_DUPNAME);
  NCB star = make(NCBADDNAME, "*");
  EXPECT_EQ(t.submit(star), NRC_NOWILD);

  child.close_stdin();
  EXPECT_EQ(child.wait().status(), 0);
  // Its holder ended: the name is free again.
  NCB again = make(NCBADDNAME, held);
  EXPECT_EQ(t.submit(again), NRC_GOODRET);
  for (const auto& n : {held, grp}) {
    NCB d = make(NCBDELNAME, n);
    EXPECT_EQ(t.submit(d), NRC_GOODRET);
  }
}

// A peer that dies in a session: the survivor's receive ends abnormally.
TEST_P(NetbiosBoth, PeerEndingAbruptly) {
  const Transport& t = *GetParam();
  const std::string server = uname("CRS"), client = uname("CRC");
  vstest::Child child = peer("crash", t, server);
  ASSERT_EQ(child.line(), "READY");
  NCB add = make(NCBADDNAME, client);
  ASSERT_EQ(t.submit(add), NRC_GOODRET);
  NCB call = make(NCBCALL, client, server);
  ASSERT_EQ(t.submit(call), NRC_GOODRET);
  const Session s = session_of(call);
  auto out = pattern(100, 1);
  ASSERT_EQ(send_rec(t, s, out), NRC_GOODRET);
  EXPECT_EQ(child.wait().status(), 7);
  std::vector<unsigned char> in;
  EXPECT_EQ(recv_rec(t, s, in, 1000), NRC_SABORT);
  EXPECT_EQ(send_rec(t, s, out), NRC_SABORT);
  EXPECT_EQ(hangup(t, s), NRC_SABORT);
  NCB del = make(NCBDELNAME, client);
  EXPECT_EQ(t.submit(del), NRC_GOODRET);
}

INSTANTIATE_TEST_SUITE_P(Transports, NetbiosBoth, testing::Values(&kEmul, &kReal),
                         [](const auto& info) { return std::string(info.param->arg); });

// Two threads of this process in one session over the emulation.
class InProcess : public testing::Test {
 protected:
  void SetUp() override {
    a_ = uname("TA");
    b_ = uname("TB");
    NCB x = make(NCBADDNAME, a_), y = make(NCBADDGRNAME, b_);
    ASSERT_EQ(t_.submit(x), NRC_GOODRET);
    ASSERT_EQ(t_.submit(y), NRC_GOODRET);
    NCB listen = make(NCBLISTEN, b_, "*");
    listen.ncb_rto = 1;  // 500 ms receive time-out on B's side
    std::thread l([&] { t_.submit(listen); });
    NCB call = make(NCBCALL, a_, b_);
    ASSERT_EQ(t_.submit(call), NRC_GOODRET);
    l.join();
    ASSERT_EQ(listen.ncb_retcode, NRC_GOODRET);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(listen.ncb_callname), a_.size()), a_);
    sa_ = session_of(call);
    sb_ = session_of(listen);
    EXPECT_NE(sa_.word, sb_.word);
  }
  void TearDown() override {
    hangup(t_, sa_);
    hangup(t_, sb_);
    NCB x = make(NCBDELNAME, a_), y = make(NCBDELNAME, b_);
    t_.submit(x);
    t_.submit(y);
  }
  const Transport& t_ = kEmul;
  std::string a_, b_;
  Session sa_, sb_;
};

TEST_F(InProcess, PendingReceiveIsCancelledFromAnotherThread) {
  std::vector<unsigned char> buf(100);
  NCB r = make(NCBRECV);
  sa_.put(r);  // A's session has no receive time-out
  r.ncb_buffer = buf.data();
  r.ncb_length = 100;
  std::atomic<int> rc{-1};
  std::thread th([&] { rc = t_.submit(r); });
  // Cancel until the receive is seen pending (it may not have started yet).
  NCB c = make(NCBCANCEL);
  c.ncb_buffer = reinterpret_cast<unsigned char*>(&r);
  unsigned char crc;
  while ((crc = t_.submit(c)) == NRC_CANOCCR && rc.load() == -1) std::this_thread::yield();
  th.join();
  EXPECT_EQ(crc, NRC_GOODRET);
  EXPECT_EQ(rc.load(), NRC_CMDCAN);
  EXPECT_EQ(r.ncb_retcode, NRC_CMDCAN);
  // The session goes on.
  auto out = pattern(300, 3);
  ASSERT_EQ(send_rec(t_, sb_, out), NRC_GOODRET);
  std::vector<unsigned char> in;
  ASSERT_EQ(recv_rec(t_, sa_, in, 1000), NRC_GOODRET);
  EXPECT_EQ(in, out);
  // Cancelling what is not pending.
  EXPECT_EQ(t_.submit(c), NRC_CANOCCR);
}

TEST_F(InProcess, PendingListenIsCancelled) {
  NCB l = make(NCBLISTEN, a_, "*");
  std::atomic<int> rc{-1};
  std::thread th([&] { rc = t_.submit(l); });
  NCB c = make(NCBCANCEL);
  c.ncb_buffer = reinterpret_cast<unsigned char*>(&l);
  while (t_.submit(c) == NRC_CANOCCR && rc.load() == -1) std::this_thread::yield();
  th.join();
  EXPECT_EQ(rc.load(), NRC_CMDCAN);
  NCB add = make(NCBADDNAME, uname("TC"));
  c.ncb_buffer = reinterpret_cast<unsigned char*>(&add);
  EXPECT_EQ(t_.submit(c), NRC_CANOCCR);
}

TEST_F(InProcess, ReceiveTimesOutAndTheSessionStays) {
  std::vector<unsigned char> in;
  EXPECT_EQ(recv_rec(t_, sb_, in, 100), NRC_CMDTMO);
  auto out = pattern(10, 9);
  ASSERT_EQ(send_rec(t_, sa_, out), NRC_GOODRET);
  ASSERT_EQ(recv_rec(t_, sb_, in, 100), NRC_GOODRET);
  EXPECT_EQ(in, out);
}

TEST_F(InProcess, LongRecordIsReceivedInPieces) {
  auto out = pattern(8300, 5);
  ASSERT_EQ(send_rec(t_, sa_, out), NRC_GOODRET);
  std::vector<unsigned char> all, part;
  unsigned char rc = recv_rec(t_, sb_, part, 8000);
  EXPECT_EQ(rc, NRC_INCOMP);
  EXPECT_EQ(part.size(), 8000u);
  all = part;
  while (rc == NRC_INCOMP) {
    rc = recv_rec(t_, sb_, part, 128);
    all.insert(all.end(), part.begin(), part.end());
  }
  EXPECT_EQ(rc, NRC_GOODRET);
  EXPECT_EQ(all, out);
}

TEST_F(InProcess, HangUpIsSeenByThePeer) {
  EXPECT_EQ(hangup(t_, sa_), NRC_GOODRET);
  std::vector<unsigned char> in;
  EXPECT_EQ(recv_rec(t_, sb_, in, 100), NRC_SCLOSED);
  auto out = pattern(10, 1);
  EXPECT_EQ(send_rec(t_, sb_, out), NRC_SCLOSED);
  EXPECT_EQ(hangup(t_, sb_), NRC_SCLOSED);
  EXPECT_EQ(hangup(t_, sb_), NRC_SNUMOUT);
}

TEST_F(InProcess, AdapterStatusListsTheNames) {
  std::vector<unsigned char> buf(1000);
  NCB st = make(NCBASTAT, "", "*");
  st.ncb_buffer = buf.data();
  st.ncb_length = 1000;
  ASSERT_EQ(t_.submit(st), NRC_GOODRET);
  NCB_ADAPTER_STATUS as;
  std::memcpy(&as, buf.data(), sizeof as);
  EXPECT_GE(as.name_count, 2);
  ASSERT_EQ(st.ncb_length, sizeof as + as.name_count * sizeof(NCB_NAME_BUFFER));
  bool seen_group = false;
  for (int i = 0; i < as.name_count; ++i) {
    NCB_NAME_BUFFER nb;
    std::memcpy(&nb, buf.data() + sizeof as + i * sizeof nb, sizeof nb);
    if (std::string(reinterpret_cast<char*>(nb.name), b_.size()) == b_)
      seen_group = (nb.name_flags & NCB_GROUP_NAME) != 0;
  }
  EXPECT_TRUE(seen_group);
  st.ncb_length = 10;
  EXPECT_EQ(t_.submit(st), NRC_INCOMP);
}

TEST_F(InProcess, ResetDropsNamesAndSessions) {
  NCB r = make(NCBRESET);
  ASSERT_EQ(t_.submit(r), NRC_GOODRET);
  std::vector<unsigned char> in;
  EXPECT_EQ(recv_rec(t_, sa_, in, 10), NRC_SNUMOUT);
  NCB l = make(NCBLISTEN, a_, "*");
  EXPECT_EQ(t_.submit(l), NRC_NOWILD);
  // The emulation's adapter number does not matter; reset with limits.
  NCB r2 = make(NCBRESET);
  r2.ncb_lana_num = 255;
  r2.ncb_callname[0] = 1;  // one session
  r2.ncb_callname[2] = 1;  // one name
  ASSERT_EQ(t_.submit(r2), NRC_GOODRET);
  NCB x = make(NCBADDNAME, a_), y = make(NCBADDNAME, b_);
  EXPECT_EQ(t_.submit(x), NRC_GOODRET);
  EXPECT_EQ(t_.submit(y), NRC_NAMTFUL);
  NCB free_all = make(NCBRESET);
  ncb_set_session_word(&free_all, 1);
  EXPECT_EQ(t_.submit(free_all), NRC_GOODRET);
}

// NetBIOS and API messages from the product catalogue (language "E").
class NetbiosMessages : public testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    std::filesystem::copy_file(vstest::bin("EMSG.MFL"), "EMSG.MFL",
                               std::filesystem::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
  }
};

TEST_F(NetbiosMessages, ReturnCodeSelectsTheMessage) {
  struct Case {
    int rc;
    const char* text;
  } cases[] = {
      {5, "NetBIOS command for CLIENT1 timed out"},
      {308, "NetBIOS session with CLIENT1 is closed"},
      {10, "NetBIOS session with CLIENT1 is closed"},
      {311, "NetBIOS command for CLIENT1 was cancelled"},
      {14, "NetBIOS has no free name, session or command resources"},
      {317, "NetBIOS has no free name, session or command resources"},
      {356, "NetBIOS has no free name, session or command resources"},
      {320, "NetBIOS name CLIENT1 cannot be found or does not answer"},
      {21, "NetBIOS name CLIENT1 cannot be found or does not answer"},
      {322, "NetBIOS name CLIENT1 is in use on another adapter"},
      {324, "NetBIOS session with CLIENT1 ended abnormally"},
      {35, "NetBIOS adapter number is not valid"},
      {352, "NetBIOS environment is not defined"},
      {53, "NetBIOS command for CLIENT1 failed: operating-system resources are exhausted"},
      {313, "NetBIOS command for CLIENT1 failed with return code 313"},
      {99, "NetBIOS command for CLIENT1 failed with return code 99"},
  };
  for (const auto& c : cases) {
    char out[300] = "junk";
    intnbmsg(2, out, c.rc, "CLIENT1  rest", 0, "E");
    EXPECT_EQ(std::string(out), std::string(" ") + c.text) << c.rc;
  }
  // Without an output text the message still goes through the writer.
  EXPECT_GT(intnbmsg(2, nullptr, 5, "X", 0, "E"), 0);
}

TEST_F(NetbiosMessages, ApiErrorMessages) {
  struct Case {
    int number;
    const char* text;
  } cases[] = {
      {313, "NetBIOS name NAME13 is already in the local name table"},
      {318, "NetBIOS session with NAME18 was rejected: nobody is listening"},
      {322, "NetBIOS name NAME18 is in use on another adapter"},
      {2106, "NetBIOS session with   is closed"},  // other numbers: blanks
  };
  for (const auto& c : cases) {
    char buf[300] = {};
    ApiNetBErrMsg(c.number, 2, 0, buf, "NAME13", "NAME18", "Q", "E");
    EXPECT_STREQ(buf, c.text) << c.number;
  }
  char buf[300] = {};
  testing::internal::CaptureStdout();
  ApiNetBErrMsg(313, 3, 0, buf, "ON", "OFF", "E", "Q");
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_NE(shown.find("NetBIOS name ON is already in the local name table"), std::string::npos)
      << shown;
  EXPECT_STREQ(buf, "");
}

TEST(NetbiosCommands, BadCommandsAndAdapters) {
  NCB n = make(0x7F);
  EXPECT_EQ(kEmul.submit(n), NRC_ILLCMD);
  NCB a = make(NCBADDNAME | NCBASYNCH, uname("AS"));
  EXPECT_EQ(kEmul.submit(a), NRC_ILLCMD);
  NCB r = make(NCBADDNAME, uname("AD"));
  r.ncb_lana_num = 5;
  EXPECT_EQ(kReal.submit(r), NRC_BRIDGE);
  NCB s = make(NCBSEND);
  ncb_set_session_word(&s, 4242);
  EXPECT_EQ(kEmul.submit(s), NRC_SNUMOUT);
  EXPECT_EQ(NETBIOS3(nullptr), NRC_BUFLEN);
}

}  // namespace
