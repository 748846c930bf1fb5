// Passwords against a scripted node: the password rules, the password the
// session presents, and the add, change, delete and verify requests with
// and without a token; the password area carries the password keyed with the
// password in force.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "freeport.h"
#include "nodetoken.h"
#include "reqnode.h"

using namespace reqtest;

namespace {

// The password the request's area carries, as the node reads it with the
// password in force.
std::string area_password(const gsfake::Request& r, uint32_t time_param, const char* key) {
  const Bytes p = payload(r);
  EXPECT_EQ(p.size(), 274u);
  char pw[8];
  EXPECT_EQ(
      nodetoken_area_open(padded(key).data(), time_param, p[17], r.hdr.sFunc, p.data() + 18, pw),
      0);
  return std::string(pw, 8);
}

// A node that keeps its password state as the password commands change it.
void keep_state(ScriptNode& node) {
  NodeState* st = &node.state();
  node.set_handler([st](const gsfake::Request& r) -> std::optional<gsfake::Reply> {
    switch (r.hdr.sFunc) {
      case -313:
        st->pw_state = 10;
        return reply(0);
      case -312:
        st->pw_state = 15;
        return reply(0);
      case -314:
        st->pw_state = 0;
        return reply(0);
      case -315:
        st->pw_state -= 5;
        return reply(0);
      case -316:
        st->pw_state = 0;
        return reply(0);
      default:
        return std::nullopt;
    }
  });
}

// A password request and the function and password area it must send,
// keyed with `key`.
struct Step {
  const char* what;
  std::function<int32_t()> call;
  int16_t function;
  std::string area;
  const char* key;
};

// Runs each step and checks its request; with `token_password`, also the
// token made from it.
void run_steps(ScriptNode& node, const std::vector<Step>& steps, uint32_t time_param,
               const char* token_password) {
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(s.call(), 0);
    const gsfake::Request r = node.seen().back();
    EXPECT_EQ(r.hdr.sFunc, s.function);
    EXPECT_EQ(area_password(r, time_param, s.key), s.area);
    if (token_password != nullptr) {
      EXPECT_EQ(r.data.size(), 274u + 9u);
      EXPECT_EQ(verify_token(r, time_param, token_password), 0);
    }
  }
}

TEST(PwPasswords, RulesOfPresentedPasswords) {
  copy_catalogue();
  {
    std::ofstream cfg("GSPORTS.CFG");
    cfg << "vsi_DOWN " << vstest::free_port() << " 127.0.0.1\n";
  }
  int16_t h = 0;
  ASSERT_EQ(OpnSesNM(&h, "OPER", "DOWN", nullptr, 1, 64, 2), 0);
  struct Case {
    const char* pw;
    int32_t rc;
  };
  const Case cases[] = {
      {"abc def", 771},   {"abcdef ", 0},  {"abc#def", 772}, {"abcde", 770},
      {"abcdefghi", 770}, {"abcdefgh", 0}, {"ABC123", 0},    {" abcdef", 771},
  };
  // ChangeOperPwd accepts a session whose node is down.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pw);
    EXPECT_EQ(ChangeOperPwd(h, "DOWN", c.pw), c.rc);
  }
  for (const char ch : std::string("!@#$%^&*()_-+={}[]|\\/<>~")) {
    std::string pw = "abc";
    pw += ch;
    pw += "def";
    SCOPED_TRACE(pw);
    EXPECT_EQ(ChangeOperPwd(h, "DOWN", pw.c_str()), 772);
  }
  // The other password requests need the node.
  EXPECT_NE(ChangeWritePwd(h, "DOWN", "abcdefg"), 0);
  EXPECT_EQ(CloSesNM(h), 0);
}

TEST(PwPasswords, FirstWritePasswordIsKeyedThroughTheNodesKey) {
  ScriptNode node;
  keep_state(node);
  uint8_t secret[NODETOKEN_KX_SIZE];
  Bytes pub(NODETOKEN_KX_SIZE);
  ASSERT_EQ(nodetoken_kx_keypair(secret, pub.data()), 0);
  node.state().kx_public = pub;
  const int16_t h = open();
  const uint32_t tp = node.time_param();
  ASSERT_EQ(AddWritePwd(h, "NODE1", "wpass01"), 0);
  const gsfake::Request add_w = node.seen().back();
  ASSERT_EQ(add_w.hdr.sFunc, -313);
  const Bytes p = payload(add_w);
  ASSERT_EQ(p.size(), 274u);
  // The blanks in force no longer open it; the node's key does, and only
  // the node's.
  EXPECT_NE(area_password(add_w, tp, ""), "wpass01 ");
  char pw[8];
  ASSERT_EQ(nodetoken_area_open_kx(secret, pub.data(), tp, p[17], -313, p.data() + 18, pw), 0);
  EXPECT_EQ(std::string(pw, 8), "wpass01 ");
  uint8_t other_secret[NODETOKEN_KX_SIZE], other_pub[NODETOKEN_KX_SIZE];
  ASSERT_EQ(nodetoken_kx_keypair(other_secret, other_pub), 0);
  ASSERT_EQ(nodetoken_area_open_kx(other_secret, other_pub, tp, p[17], -313, p.data() + 18, pw), 0);
  EXPECT_NE(std::string(pw, 8), "wpass01 ");
  // A later password command is keyed with the write password in force.
  ASSERT_EQ(ChangeOperPwd(h, "NODE1", "wpass01"), 0);
  ASSERT_EQ(ChangeWritePwd(h, "NODE1", "wpass02"), 0);
  EXPECT_EQ(area_password(node.seen().back(), tp, "wpass01"), "wpass02 ");
  EXPECT_EQ(CloSesNM(h), 0);
}

TEST(PwPasswords, AddWriteWithoutTokenThenReadWithToken) {
  ScriptNode node;
  keep_state(node);
  const int16_t h = open();
  const uint32_t tp = node.time_param();

  ASSERT_EQ(AddWritePwd(h, "NODE1", "wpass01"), 0);
  auto reqs = node.seen();
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[reqs.size() - 2].hdr.sFunc, -262);  // always a fresh state
  const gsfake::Request& add_w = reqs.back();
  EXPECT_EQ(add_w.hdr.sFunc, -313);
  EXPECT_EQ(add_w.data.size(), 274u);  // no token
  EXPECT_EQ(Bytes(add_w.data.begin(), add_w.data.begin() + 17), oper_field());
  EXPECT_EQ(area_password(add_w, tp, ""), "wpass01 ");              // no password in force yet
  EXPECT_NE(std::memcmp(add_w.data.data() + 18, "wpass01", 7), 0);  // not in clear

  // The session now presents the write password; adding the read password
  // carries a token made from it.
  ASSERT_EQ(ChangeOperPwd(h, "NODE1", "wpass01"), 0);
  ASSERT_EQ(AddReadPwd(h, "NODE1", "rpass01"), 0);
  const gsfake::Request add_r = node.seen().back();
  EXPECT_EQ(add_r.hdr.sFunc, -312);
  EXPECT_EQ(add_r.data.size(), 274u + 9u);
  EXPECT_EQ(verify_token(add_r, tp, "wpass01"), 0);
  EXPECT_NE(verify_token(add_r, tp, "rpass01"), 0);
  EXPECT_EQ(area_password(add_r, tp, "wpass01"), "rpass01 ");
  EXPECT_EQ(node.pw_state(), 15);
}

TEST(PwPasswords, ChangeDeleteAndVerify) {
  ScriptNode node;
  node.set_pw_state(15);
  keep_state(node);
  const int16_t h = open("NODE1", "wpass01");
  const uint32_t tp = node.time_param();
  run_steps(
      node,
      {
          {"change write", [&] { return ChangeWritePwd(h, "NODE1", "newwr01"); }, -311, "newwr01 ",
           "wpass01"},
          {"change read", [&] { return ChangeReadPwd(h, "NODE1", "newrd1 "); }, -310, "newrd1  ",
           "wpass01"},
          {"delete read", [&] { return DeleteReadPwd(h, "NODE1"); }, -315, "        ", "wpass01"},
          {"delete write", [&] { return DeleteWritePwd(h, "NODE1"); }, -314, "        ", "wpass01"},
      },
      tp, "wpass01");
  // No write password in force any more: the area is keyed with blanks.
  run_steps(node,
            {{"delete both", [&] { return DeleteBothPwd(h, "NODE1"); }, -316, "        ", ""}}, tp,
            "wpass01");

  node.set_handler([](const gsfake::Request& r) -> std::optional<gsfake::Reply> {
    if (r.hdr.sFunc != -4345) return std::nullopt;
    return reply(
        0, sealed(NMR_PWD_VERIFY, 44, [](std::uint8_t* rec) { nmr_put32(rec, NMR_PV_RESULT, 4); }));
  });
  void* out = nullptr;
  ASSERT_EQ(VerifyPwd(h, "NODE1", "rdpass1", &out), 0);
  const gsfake::Request v = node.seen().back();
  EXPECT_EQ(v.hdr.sFunc, -4345);
  EXPECT_EQ(v.data.size(), 274u);                          // no token
  EXPECT_EQ(area_password(v, tp, "rdpass1"), "rdpass1 ");  // keyed with itself
  EXPECT_EQ(nmr_get32(out, NMR_OFF_TYPE), NMR_PWD_VERIFY);
  EXPECT_EQ(nmr_get32(out, NMR_PV_RESULT), 4);
}

TEST(PwPasswords, PasswordAreaFollowsANodeRestart) {
  ScriptNode node;
  node.set_pw_state(15);
  const int16_t h = open("NODE1", "wpass01");
  ASSERT_EQ(StopNode(h, "NODE1"), 0);  // the node's password state is cached now
  {
    // The node starts again a second later: another time parameter.
    std::lock_guard<std::mutex> l(node.state().lock);
    node.state().tm[0] += 1;
  }
  void* out = nullptr;
  run_steps(
      node,
      {
          {"verify", [&] { return VerifyPwd(h, "NODE1", "rdpass1", &out); }, -4345, "rdpass1 ",
           "rdpass1"},
          {"change write", [&] { return ChangeWritePwd(h, "NODE1", "newwr01"); }, -311, "newwr01 ",
           "wpass01"},
          {"change read", [&] { return ChangeReadPwd(h, "NODE1", "newrd01"); }, -310, "newrd01 ",
           "wpass01"},
          {"add read", [&] { return AddReadPwd(h, "NODE1", "addrd01"); }, -312, "addrd01 ",
           "wpass01"},
          {"delete read", [&] { return DeleteReadPwd(h, "NODE1"); }, -315, "        ", "wpass01"},
      },
      node.time_param(), nullptr);
}

TEST(PwPasswords, RefusedPasswordIsAskedOnceMoreWithFreshState) {
  ScriptNode node;
  node.set_pw_state(10);
  node.set_handler([](const gsfake::Request& r) -> std::optional<gsfake::Reply> {
    if (r.hdr.sFunc == -311) return reply(886);
    return std::nullopt;
  });
  const int16_t h = open("NODE1", "wrong01");
  EXPECT_EQ(ChangeWritePwd(h, "NODE1", "newwr01"), 886);
  int sends = 0;
  for (const auto& r : node.seen()) sends += r.hdr.sFunc == -311;
  EXPECT_EQ(sends, 2);
}

TEST(PwPasswords, CapturedRequestRevealsNothingWithoutThePasswordInForce) {
  ScriptNode node;
  node.set_pw_state(10);
  const int16_t h = open("NODE1", "wpass01");
  ASSERT_EQ(ChangeWritePwd(h, "NODE1", "newwr01"), 0);
  ASSERT_EQ(ChangeWritePwd(h, "NODE1", "newwr01"), 0);
  const auto reqs = node.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Everything on the wire: the node's start time (so the time parameter),
  // the parameter byte, the function and the areas.
  const uint32_t tp = node.time_param();
  for (const gsfake::Request& r : reqs) {
    const Bytes p = payload(r);
    char out[8];
    // Neither the stored form's scramble of the public values ...
    unscramble_password(tp, p[17], p.data() + 18, out);
    EXPECT_NE(std::string(out, 8), "newwr01 ");
    // ... nor the area keyed with anything but the password in force.
    for (const char* guess : {"", "newwr01", "wpass02", "wpass0"})
      EXPECT_NE(area_password(r, tp, guess), "newwr01 ") << guess;
    EXPECT_EQ(area_password(r, tp, "wpass01"), "newwr01 ");
  }
  // The same password twice: the areas have nothing in common.
  const Bytes a = payload(reqs[0]);
  const Bytes b = payload(reqs[1]);
  EXPECT_NE(Bytes(a.begin() + 18, a.begin() + 26), Bytes(b.begin() + 18, b.begin() + 26));
  // An area is bound to its function: read as another request it carries
  // another password.
  gsfake::Request as_read = reqs[0];
  as_read.hdr.sFunc = -310;
  EXPECT_NE(area_password(as_read, tp, "wpass01"), "newwr01 ");
}

TEST(PwPasswords, ScrambleRoundTripUsesOnlyTheLowByteOfTheTimeParameter) {
  std::uint8_t a[NODAP_PWD_AREA];
  std::uint8_t b[NODAP_PWD_AREA];
  ScramblePassword(0x12345678u, 0x5A, "pass  01", a);
  ScramblePassword(0x00000078u, 0x5A, "pass  01", b);
  EXPECT_EQ(std::memcmp(a, b, 8), 0);
  char out[8];
  unscramble_password(0x78u, 0x5A, a, out);
  EXPECT_EQ(std::string(out, 8), "pass  01");
  unscramble_password(0x79u, 0x5A, a, out);
  EXPECT_NE(std::string(out, 8), "pass  01");
  unscramble_password(0x78u, 0x5B, a, out);
  EXPECT_NE(std::string(out, 8), "pass  01");
}

}  // namespace
