// What APPSTOR answered as written is on disk: a node killed (SIGKILL) the
// moment its last answer arrives keeps every answered write, and a node
// started again on the same files serves them back whole.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "hubrfix.h"
#include "vadcli.h"

namespace {
namespace appstor_durable_test {

using vadreq::with_i32;

constexpr char kServer[] =
    "TYPE=REQ_TCPIP QUANTITY=3 MAXIMUM=16368;\n"
    "TYPE=SERV_LOC SERVER_NAME=APPSTOR PROGRAM=APPSTOR EXTENDED_INTERFACE QUANTITY=3;\n";

hubrfix::Options options() {
  hubrfix::Options o;
  o.vsgbl = "zoz_name \"NODE1\"\nscreen_lang \"E\"\nnm_open_node \"yes\"\n";
  return o;
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 13 + i / 251);
  return s;
}

// The whole recording of `k`, page by page; empty when a page fails.
std::string read_back(vadcli::Client& c, const VADObjKey& k) {
  std::string out;
  for (int32_t at = 0; at != -1;) {
    const vadreq::Reply r = c.call(VAD_RQ_QUERY_SEG_REC, with_i32(k, at));
    if (r.func != 0 || r.rc() != 0) return {};
    out += r.recording();
    const auto next = r.at<int32_t>(offsetof(VADRpRec, next));
    if (next != -1 && next <= at) return {};
    at = next;
  }
  return out;
}

// Several pieces (each a request, answered after its records were
// committed), the properties and a second segment's header: all survive a
// SIGKILL sent as soon as the last answer is in.
TEST(AppstorDurable, EveryAnsweredWriteSurvivesTheNodesKill) {
  const std::string recording = pattern(5 * VAD_PIECE_MAX + 777);
  const VADDbKey db = vadreq::db("APPL", "EN");
  const VADObjKey rec = vadreq::obj("APPL", "EN", "KEPT");
  const VADObjKey bare = vadreq::obj("APPL", "EN", "BARE");
  const VADSEGProperties props = vadreq::seg_props("kept", 8000, 1, 8);
  {
    hubrfix::Node node{"NODE1", kServer, options()};
    ASSERT_TRUE(node.started()) << node.output();
    vadcli::Client c("NODE1");
    ASSERT_EQ(c.open_rc(), 0);
    ASSERT_EQ(c.bind(), 0);
    EXPECT_EQ(c.rc(VAD_RQ_QUERY_SEGDB_PROPS, with_i32(db, 2)), VAD_RC_NO_DB);
    ASSERT_EQ(c.rc(VAD_RQ_CREATE_SEGDB, vadreq::raw(db)), 0);
    for (const VADObjKey& k : {rec, bare}) {
      EXPECT_EQ(c.rc(VAD_RQ_QUERY_SEG_PROPS, with_i32(k, 2)), VAD_RC_NOT_FOUND);
      ASSERT_EQ(c.rc(VAD_RQ_CREATE_SEG_PROPS, vadreq::seg_props_rq(k, props)), 0);
    }
    const auto pieces = vadreq::pieces(rec, props, recording);
    ASSERT_GT(pieces.size(), 5u);
    for (const std::string& piece : pieces) ASSERT_EQ(c.rc(VAD_RQ_SET_SEG_REC, piece), 0);
    node.child().kill(SIGKILL);
    EXPECT_EQ(node.child().wait().signal, SIGKILL);
  }
  hubrfix::Node again{"NODE1", kServer, options()};
  ASSERT_TRUE(again.started()) << again.output();
  vadcli::Client c("NODE1");
  ASSERT_EQ(c.bind(), 0);
  EXPECT_EQ(c.rc(VAD_RQ_QUERY_SEG_PROPS, with_i32(bare, 0)), 0);
  EXPECT_EQ(c.rc(VAD_RQ_QUERY_SEG_PROPS, with_i32(rec, 0)), 0);
  const std::string back = read_back(c, rec);
  EXPECT_EQ(back.size(), recording.size());
  EXPECT_TRUE(back == recording);
}

}  // namespace appstor_durable_test
}  // namespace
