// Speech context profiles through the plug-in: contexts of both field sets
// written as statements and read back, the reply's limits, statements the
// reader leaves out or stops at, and names that must stay inside the
// installation directory and inside their statement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "filereq.h"
#include "harness.h"
#include "testenv.h"

namespace {
namespace profiles_test {

using filereq::context;
using vadreq::raw;

std::string cp(const std::string& name) {
  VADRqCP r;
  vadreq::text(r.name, name);
  return raw(r);
}

template <typename C>
std::string set_rq(const std::string& name, const std::vector<C>& contexts) {
  std::string out = cp(name) + raw(static_cast<int32_t>(contexts.size()));
  for (const C& c : contexts) out += raw(c);
  return out;
}

template <typename C>
std::vector<C> contexts_of(const vadreq::Reply& r) {
  std::vector<C> out;
  const auto count = r.at<int32_t>(offsetof(VADRpList, count));
  EXPECT_EQ(r.at<int32_t>(offsetof(VADRpList, max)), count);
  for (int32_t i = 0; i < count; ++i)
    out.push_back(r.at<C>(sizeof(VADRpList) + static_cast<std::size_t>(i) * sizeof(C)));
  return out;
}

std::string statements(int n, const std::string& extra = {}) {
  std::string text;
  for (int i = 0; i < n; ++i)
    text += "TYPE=CONTEXT NAME=\"C" + std::to_string(i) + "\" FILE=\"g.grm\"" + extra + ";\n";
  return text;
}

class Profiles : public apptest::PluginTest {
 protected:
  // Client 0 holds the exclusive lock on an existing profile.
  void own(const std::string& name, const std::string& text = {}) {
    std::string path = name + ".kqc";
    std::replace(path.begin(), path.end(), '\\', '/');
    vstest::write_file(path, text);
    ASSERT_EQ(rc(0, VAD_RQ_QUERY_CP_PROPS, cp(name) + raw(int32_t{2})), 0);
  }
};

TEST_F(Profiles, TheSecondSetRoundTripsByteForByte) {
  own("BANK");
  VADCPContext2 a = context("digits", "digits.grm,yesno.grm");
  a.base.init_silence = 300;
  a.base.record = 1;
  a.initial_timeout = 5000;
  a.language_model = 0;
  a.reject_threshold = 0;
  VADCPContext2 b = context("menu", "menu.grm");
  b.base.cut_silence = -7;
  b.base.min_silence = 80;
  b.base.min_speech = 12;
  b.complete_timeout = 700;
  b.incomplete_timeout = 900;
  b.language_model = 2;
  b.reject_threshold = 40;
  b.quest_threshold = 0;
  ASSERT_EQ(rc(0, VAD_RQ_SET_CP_CONTEXTS2, set_rq<VADCPContext2>("BANK", {a, b})), 0);
  EXPECT_EQ(vstest::read_file("BANK.kqc"),
            "TYPE=CONTEXT\n  NAME=\"digits\"\n  FILE=\"digits.grm,yesno.grm\"\n"
            "  INITIALSILENCE=300\n  RECORD\n  INITIAL_TIMEOUT=5000\n  LANGUAGE_MODEL=0\n;\n"
            "TYPE=CONTEXT\n  NAME=\"menu\"\n  FILE=\"menu.grm\"\n  CT_INITIALSILENCE=-7\n"
            "  MINSILENCE=80\n  MINSPEECH_10MS=12\n  COMPLETE_TIMEOUT=700\n"
            "  INCOMPLETE_TIMEOUT=900\n  LANGUAGE_MODEL=2\n  REJECT_THRESHOLD=40\n"
            "  QUEST_THRESHOLD=0\n;\n");
  vadreq::Reply r = h.send(1, VAD_RQ_QUERY_CP_CONTEXTS2, cp("BANK"));
  ASSERT_EQ(r.rc(), 0);
  const auto two = contexts_of<VADCPContext2>(r);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(raw(two[0]), raw(a));
  EXPECT_EQ(raw(two[1]), raw(b));
  r = h.send(1, VAD_RQ_QUERY_CP_CONTEXTS, cp("BANK"));
  const auto one = contexts_of<VADCPContext>(r);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(raw(one[1]), raw(b.base));
  r = h.send(1, VAD_RQ_QUERY_CP_PROPS, cp("BANK") + raw(int32_t{0}));
  ASSERT_EQ(r.rc(), 0);
  EXPECT_EQ(r.at<int32_t>(offsetof(VADRpCPP, contexts)), 2);
  // The first set writes none of the second's keywords.
  VADCPContext first = a.base;
  ASSERT_EQ(rc(0, VAD_RQ_SET_CP_CONTEXTS, set_rq<VADCPContext>("BANK", {first})), 0);
  EXPECT_EQ(vstest::read_file("BANK.kqc"),
            "TYPE=CONTEXT\n  NAME=\"digits\"\n  FILE=\"digits.grm,yesno.grm\"\n"
            "  INITIALSILENCE=300\n  RECORD\n;\n");
}

TEST_F(Profiles, ReadsStopAtTheReplysLimitAndAtABadNumber) {
  struct Case {
    const char* what;
    std::string text;
    int16_t query;
    int32_t rc;
    std::size_t count;
  } cases[] = {
      {"81 statements, first set", statements(81), VAD_RQ_QUERY_CP_CONTEXTS, VAD_RC_TOO_MUCH, 80},
      {"80 statements, first set", statements(80), VAD_RQ_QUERY_CP_CONTEXTS, 0, 80},
      {"73 statements, second set", statements(73), VAD_RQ_QUERY_CP_CONTEXTS2, VAD_RC_TOO_MUCH, 72},
      {"statements without FILE= pass",
       statements(2) + "TYPE=CONTEXT NAME=\"nofile\";\nTYPE=CONTEXT FILE=\"x\";\n" + statements(1),
       VAD_RQ_QUERY_CP_CONTEXTS, 0, 3},
      {"a number that is none",
       statements(2) +
           "TYPE=CONTEXT NAME=\"bad\" FILE=\"f\" INITIALSILENCE=5 MINSILENCE=abc "
           "MINSPEECH_10MS=9;\n" +
           statements(2),
       VAD_RQ_QUERY_CP_CONTEXTS, VAD_RC_UNUSABLE, 3},
      {"empty profile", "", VAD_RQ_QUERY_CP_CONTEXTS, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vstest::write_file("READ.kqc", c.text);
    const vadreq::Reply r = h.send(0, c.query, cp("READ"));
    EXPECT_EQ(r.rc(), c.rc);
    EXPECT_EQ(static_cast<std::size_t>(r.at<int32_t>(offsetof(VADRpList, count))), c.count);
  }
  vstest::write_file("READ.kqc", cases[4].text);
  const auto bad = contexts_of<VADCPContext>(h.send(0, VAD_RQ_QUERY_CP_CONTEXTS, cp("READ")));
  ASSERT_EQ(bad.size(), 3u);
  EXPECT_STREQ(bad[2].name, "bad");
  EXPECT_EQ(bad[2].init_silence, 5);
  EXPECT_EQ(bad[2].min_speech, 0);
  vstest::write_file("READ.kqc", cases[3].text);
  const vadreq::Reply p = h.send(0, VAD_RQ_QUERY_CP_PROPS, cp("READ") + raw(int32_t{0}));
  EXPECT_EQ(p.at<int32_t>(offsetof(VADRpCPP, contexts)), 3);
  const vadreq::Reply gone = h.send(0, VAD_RQ_QUERY_CP_CONTEXTS, cp("GONE"));
  EXPECT_EQ(gone.rc(), VAD_RC_NO_DB);
  EXPECT_EQ(gone.at<int32_t>(offsetof(VADRpList, count)), 0);
}

TEST_F(Profiles, NamesStayInsideTheDirectoryAndTheirStatement) {
  std::filesystem::create_directories("apps");
  own("apps\\menu");
  ASSERT_TRUE(std::filesystem::exists("apps/menu.kqc"));
  ASSERT_EQ(
      rc(0, VAD_RQ_SET_CP_CONTEXTS2, set_rq<VADCPContext2>("apps\\menu", {context("m", "m.grm")})),
      0);
  const std::string before = vstest::read_file("apps/menu.kqc");
  for (const char* name : {"../menu", "apps\\..\\..\\x", "/tmp/x", "\\x", "c:x", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(rc(0, VAD_RQ_QUERY_CP_CONTEXTS, cp(name)), VAD_RC_MALFORMED);
    EXPECT_EQ(rc(0, VAD_RQ_CREATE_CP, cp(name)), VAD_RC_MALFORMED);
    EXPECT_EQ(rc(0, VAD_RQ_COPY_CP, cp("apps\\menu") + cp(name) + raw(int32_t{1})),
              VAD_RC_MALFORMED);
  }
  for (const auto& [name, files] :
       std::vector<std::pair<std::string, std::string>>{{"a\"b", "g.grm"},
                                                        {"a;b", "g.grm"},
                                                        {"a", "g.grm\" RECORD"},
                                                        {"a", "g;TYPE=CONTEXT"},
                                                        {"a", "g\nx"},
                                                        {"a\r", "g"}}) {
    SCOPED_TRACE(name + " " + files);
    EXPECT_EQ(
        rc(0, VAD_RQ_SET_CP_CONTEXTS2, set_rq<VADCPContext2>("apps\\menu", {context(name, files)})),
        VAD_RC_MALFORMED);
    EXPECT_EQ(vstest::read_file("apps/menu.kqc"), before);
  }
  // Counts beyond the contexts that arrived.
  std::string beyond = cp("apps\\menu") + raw(int32_t{2}) + raw(context("m", "m.grm"));
  EXPECT_EQ(rc(0, VAD_RQ_SET_CP_CONTEXTS2, beyond), VAD_RC_TOO_MUCH);
  EXPECT_EQ(rc(0, VAD_RQ_SET_CP_CONTEXTS, beyond.substr(0, beyond.size() - 30)), VAD_RC_TOO_MUCH);
  EXPECT_EQ(vstest::read_file("apps/menu.kqc"), before);
}

TEST_F(Profiles, WholeProfilesAreKeptUnderTheirLocks) {
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().extension() == ".kqc") std::filesystem::remove(e.path());
  EXPECT_EQ(rc(0, VAD_RQ_QUERY_CP_PROPS, cp("P1") + raw(int32_t{2})), VAD_RC_NO_DB);
  ASSERT_EQ(rc(0, VAD_RQ_CREATE_CP, cp("P1")), 0);
  EXPECT_EQ(rc(0, VAD_RQ_CREATE_CP, cp("P1")), VAD_RC_DB_EXISTS);
  ASSERT_EQ(rc(0, VAD_RQ_SET_CP_CONTEXTS2, set_rq<VADCPContext2>("P1", {context("a", "a.grm")})),
            0);
  EXPECT_EQ(rc(0, VAD_RQ_COPY_CP, cp("P1") + cp("P2") + raw(int32_t{0})), VAD_RC_TARGET_LOCK);
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_CP_PROPS, cp("P2") + raw(int32_t{2})), VAD_RC_NO_DB);
  ASSERT_EQ(rc(0, VAD_RQ_COPY_CP, cp("P1") + cp("P2") + raw(int32_t{0})), 0);
  EXPECT_EQ(vstest::read_file("P2.kqc"), vstest::read_file("P1.kqc"));
  EXPECT_EQ(rc(0, VAD_RQ_COPY_CP, cp("P1") + cp("P2") + raw(int32_t{0})), VAD_RC_DB_EXISTS);
  vadreq::Reply r = h.send(1, VAD_RQ_QUERY_CP_INFO, raw(VADRqStart{0}));
  ASSERT_EQ(r.rc(), 0);
  EXPECT_EQ(r.names(VAD_CP_NAME_W), (std::vector<std::string>{"P1", "P2"}));
  r = h.send(1, VAD_RQ_QUERY_CP_INFO, raw(VADRqStart{1}));
  EXPECT_EQ(r.names(VAD_CP_NAME_W), std::vector<std::string>{"P2"});
  EXPECT_EQ(r.at<int32_t>(offsetof(VADRpNames, total)), 2);
  EXPECT_EQ(rc(1, VAD_RQ_DELETE_CP_CONTEXTS, cp("P2")), VAD_RC_NEED_EXCLUSIVE);
  ASSERT_EQ(rc(0, VAD_RQ_DELETE_CP_CONTEXTS, cp("P2")), 0);
  EXPECT_EQ(vstest::read_file("P2.kqc"), "");
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_CP_PROPS, cp("P2") + raw(int32_t{1})), VAD_RC_LOCKED);
  ASSERT_EQ(rc(0, VAD_RQ_DELETE_CP, cp("P2")), 0);
  EXPECT_FALSE(std::filesystem::exists("P2.kqc"));
  EXPECT_EQ(rc(1, VAD_RQ_QUERY_CP_PROPS, cp("P2") + raw(int32_t{1})), VAD_RC_NO_DB);
}

}  // namespace profiles_test
}  // namespace
