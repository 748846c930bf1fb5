// The natives in a real JVM (-Xcheck:jni) against a scripted back-end on
// the GS fake node: the Java cases (tests/java/apsjnitest/Cases.java) call
// them, the back-end answers each request code from its script and keeps
// the requests, and the test checks both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "apscl.h"
#include "casedir.h"
#include "gsfakenode.h"
#include "javakit.h"
#include "testenv.h"
#include "vadreq.h"

namespace {
namespace apsjni_jvm_test {

constexpr char kJar[] = "apsjni_cases.jar";
constexpr char kCases[] = "apsjnitest.Cases";

std::string i32(int32_t v) { return vadreq::raw(v); }

// A reply: the return code, then `rest`.
std::string reply(int32_t rc, const std::string& rest = {}) { return i32(rc) + rest; }

// A fixed-width text field.
std::string field(const std::string& s, std::size_t width) {
  std::string f = s.substr(0, width);
  f.resize(width, '\0');
  return f;
}

// The fake node "JNINODE": binds answer 0; a request answers the next reply
// scripted for its code, else the return code 0 alone.
class Backend {
 public:
  Backend() : node_("JNINODE", [this](const gsfake::Request& r) { return respond(r); }) {
    node_.publish();
  }
  void script(int16_t code, std::vector<std::string> replies) {
    std::lock_guard g(mu_);
    for (std::string& r : replies) script_[code].push_back(std::move(r));
  }
  void otherwise(int16_t code, std::string r) {
    std::lock_guard g(mu_);
    otherwise_[code] = std::move(r);
  }
  // Requests of `code` answer what `fn` makes of them (when nothing is
  // scripted for it).
  void answer(int16_t code, std::function<std::string(const gsfake::Request&)> fn) {
    std::lock_guard g(mu_);
    answer_[code] = std::move(fn);
  }
  // Requests of `code` (every code for 0), in order.
  std::vector<gsfake::Request> requests(int16_t code = 0) const {
    std::vector<gsfake::Request> out;
    for (gsfake::Request& r : node_.received())
      if (r.hdr.sFunc > 0 && (code == 0 || r.hdr.sFunc == code)) out.push_back(std::move(r));
    return out;
  }

 private:
  gsfake::Reply respond(const gsfake::Request& r) {
    if (r.hdr.sFunc < 0) return gsfake::Reply::answer(0);
    std::lock_guard g(mu_);
    std::string data = reply(0);
    auto& queue = script_[r.hdr.sFunc];
    if (!queue.empty()) {
      data = std::move(queue.front());
      queue.pop_front();
    } else if (auto o = otherwise_.find(r.hdr.sFunc); o != otherwise_.end()) {
      data = o->second;
    } else if (auto a = answer_.find(r.hdr.sFunc); a != answer_.end()) {
      data = a->second(r);
    }
    gsfake::Reply out;
    out.data.assign(data.begin(), data.end());
    return out;
  }

  std::mutex mu_;
  std::map<int16_t, std::deque<std::string>> script_;                             // guarded by mu_
  std::map<int16_t, std::string> otherwise_;                                      // guarded by mu_
  std::map<int16_t, std::function<std::string(const gsfake::Request&)>> answer_;  // guarded by mu_
  gsfake::FakeNode node_;
};

template <typename T>
T record_at(const gsfake::Request& r, std::size_t offset) {
  T v{};
  EXPECT_LE(offset + sizeof v, r.data.size());
  if (offset + sizeof v <= r.data.size()) std::memcpy(&v, r.data.data() + offset, sizeof v);
  return v;
}

vstest::JavaRun run_case(const std::string& name, std::vector<std::string> env = {}) {
  return vstest::run_java(kJar, kCases, {name}, vstest::Options().env(std::move(env)));
}

std::set<std::string> exported_symbols() {
  const vstest::Run nm = vstest::run({"nm", "-D", "--defined-only", vstest::bin("libapsjni.so")});
  EXPECT_EQ(nm.exit.code, 0) << nm.out;
  std::set<std::string> names;
  std::istringstream lines(nm.out);
  std::string addr, kind, name;
  while (lines >> addr >> kind >> name) names.insert(name);
  return names;
}

// Each case in a directory of its own: the trace file has a fixed name.
class ApsjniJvm : public ::testing::Test {
  vstest::CaseDir dir_;
};

// A field the class lacks fails the native: its error reaches Java, and the
// native makes no JNI call after it (-Xcheck:jni would warn).
TEST_F(ApsjniJvm, AFieldTheClassLacksLeavesItsErrorForJava) {
  const vstest::JavaRun r =
      vstest::run_java_first("apsjni_bare.jar", "apsjnibare.BareCases", {"missingFields"});
  EXPECT_TRUE(r.ok()) << r.out;
}

TEST_F(ApsjniJvm, SessionsSetTheirFieldsAndTheTraceIsSetUpOnce) {
  Backend b;
  const vstest::JavaRun r = run_case("sessions", {"APSJNI_TRACE=1"});
  ASSERT_TRUE(r.ok()) << r.out;
  EXPECT_EQ(r.value("null_handle"), "0") << r.out;
  EXPECT_NE(r.value("null_rc"), "0") << r.out;
  EXPECT_EQ(r.value("trace_mode"), "rw-------") << r.out;
  EXPECT_TRUE(r.value("trace_first").find("Enter VADapi.OpnSesVAD") != std::string::npos) << r.out;
}

TEST_F(ApsjniJvm, RecordingChainsSkipNullDataAndSendTimeZero) {
  Backend b;
  const vstest::JavaRun r = run_case("recordingChains");
  ASSERT_TRUE(r.ok()) << r.out;
  const auto sets = b.requests(VAD_RQ_SET_SEG_REC);
  ASSERT_EQ(sets.size(), 1u) << "the null chain and the broken pieces sent nothing";
  const gsfake::Request& set = sets[0];
  EXPECT_EQ(record_at<int32_t>(set, offsetof(VADRqSEGPiece, n)), 5);
  EXPECT_EQ(set.data.size(), sizeof(VADRqSEGPiece) + 5);
  EXPECT_EQ(std::string(set.data.begin() + sizeof(VADRqSEGPiece), set.data.end()),
            std::string("\x01\x02\x03\x07\x08", 5));
  const auto props = record_at<VADSEGProperties>(set, offsetof(VADRqSEGPiece, props));
  EXPECT_STREQ(props.text, "spoken text");
  EXPECT_EQ(props.sample_rate, 8000);
  EXPECT_EQ(props.time, 0);
  const auto creates = b.requests(VAD_RQ_CREATE_SEG_PROPS);
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(record_at<VADSEGProperties>(creates[0], offsetof(VADRqSEGProps, props)).time, 0);
  EXPECT_EQ(b.requests().size(), 2u);
}

TEST_F(ApsjniJvm, QueriesAndAccessorsReadTheirRepliesWithinBounds) {
  Backend b;
  b.script(VAD_RQ_QUERY_SEG_INFO,
           {reply(0, i32(7) + i32(3) + field("S0", 16) + field("S1", 16) + field("S2", 16)),
            reply(444)});
  VADRpAppl detail{};
  for (int k = 0; k < VAD_APPL_KINDS; ++k) {
    detail.type[k] = 10 + k;
    detail.count[k] = 20 + k;
  }
  detail.changed[1] = {9, 30, 5, 15, 12, 2026};
  detail.languages = 99;
  vadreq::text(detail.lang[7], "L7");
  for (int l = 0; l < VAD_MAX_LANGS; ++l)
    for (int d = 0; d < VAD_LANG_DBS; ++d) detail.dbtype[l][d] = l * 4 + d;
  detail.dbstate[98][3] = 777;
  detail.dbchanged[98][3] = {3, 4, 5, 2, 1, 2026};
  static_assert(offsetof(VADRpAppl, dbstate) + (16 * 98) + 12 == 8325 + 16 * 98 + 12);
  b.script(VAD_RQ_QUERY_APPL_DETAIL, {reply(0, vadreq::raw(detail).substr(4))});
  b.otherwise(VAD_RQ_QUERY_APPL_DETAIL, reply(444));
  const vstest::JavaRun r =
      vstest::run_java(kJar, kCases, {"failedQueryKeepsReply", "applicationDetail"});
  EXPECT_TRUE(r.ok()) << r.out;
}

TEST_F(ApsjniJvm, DatabaseCallsReadTheirFieldsAndSendTheirKeys) {
  Backend b;
  VADRpDB db{0, 10, 20, 3, {8, 9, 10, 7, 6, 2025}, 4096, 8192};
  b.script(VAD_RQ_QUERY_SEGDB_PROPS, {vadreq::raw(db)});
  b.script(VAD_RQ_QUERY_VLMDB_PROPS, {reply(VAD_RC_DB_UNAVAILABLE)});
  const vstest::JavaRun r = run_case("databases");
  EXPECT_TRUE(r.ok()) << r.out;
  const auto props = b.requests(VAD_RQ_QUERY_SEGDB_PROPS);
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(record_at<int32_t>(props[0], sizeof(VADDbKey)), 1) << "access";
  const auto copy = b.requests(VAD_RQ_COPY_SEG);
  ASSERT_EQ(copy.size(), 1u);
  const auto c = record_at<VADRqObjCopy>(copy[0], 0);
  EXPECT_EQ(std::string(c.source.appl) + c.source.lang + c.source.name, "AENS");
  EXPECT_EQ(std::string(c.target.appl) + c.target.lang + c.target.name, "BFRT");
  EXPECT_EQ(c.options, 1);
  const auto dbcopy = b.requests(VAD_RQ_COPY_VLMDB);
  ASSERT_EQ(dbcopy.size(), 1u);
  const auto d = record_at<VADRqDbCopy>(dbcopy[0], 0);
  EXPECT_EQ(std::string(d.source.appl) + d.source.lang + d.target.appl + d.target.lang, "AENBFR");
  const auto release = b.requests(VAD_RQ_RELEASE_ACCESS);
  ASSERT_EQ(release.size(), 1u);
  EXPECT_STREQ(record_at<VADRqRelease>(release[0], 0).member, "") << "no segment name";
}

TEST_F(ApsjniJvm, TextSegmentsSendLengthZeroAndTheirTextWithinItsLength) {
  Backend b;
  b.script(VAD_RQ_QUERY_TXS_INFO, {reply(0, i32(9) + i32(2) + field("T0", 16) + field("T1", 16))});
  VADRpTXS txs{0, {7, 8, 9, 30, 11, 2026}, {42, {}}};
  vadreq::text(txs.props.abstrct, "about \x80");
  b.script(VAD_RQ_QUERY_TXS_PROPS, {vadreq::raw(txs), reply(VAD_RC_NOT_FOUND)});
  b.script(VAD_RQ_QUERY_TXS_DATA, {reply(0, i32(3) + "\x80"
                                                     "abc"),
                                   reply(VAD_RC_NOT_FOUND)});
  b.script(VAD_RQ_QUERY_ADSIDB_PROPS, {vadreq::raw(VADRpDB{0, 1, 2, 12, {}, 3, 4})});
  const vstest::JavaRun r = run_case("textSegments");
  EXPECT_TRUE(r.ok()) << r.out;

  const auto creates = b.requests(VAD_RQ_CREATE_TXS_PROPS);
  ASSERT_EQ(creates.size(), 2u);
  for (const gsfake::Request& c : creates) {
    const auto rec = record_at<VADTXSProperties>(c, offsetof(VADRqTXSProps, props));
    EXPECT_EQ(rec.length, 0);
    EXPECT_STREQ(rec.abstrct, "") << "create reads nothing of its properties";
  }
  const auto sets = b.requests(VAD_RQ_SET_TXS_PROPS);
  ASSERT_EQ(sets.size(), 1u) << "an abstract too long sent nothing";
  const auto set = record_at<VADTXSProperties>(sets[0], offsetof(VADRqTXSProps, props));
  EXPECT_EQ(set.length, 0);
  EXPECT_STREQ(set.abstrct, "abs");

  struct Text {
    int32_t n;
    std::string bytes;
  };
  const auto data = b.requests(VAD_RQ_SET_TXS_DATA);
  ASSERT_EQ(data.size(), 2u) << "null properties sent nothing";
  const Text texts[] = {{4, "\x80xyz"}, {2, "ab"}};  // clamped to the text; a shorter length kept
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(record_at<int32_t>(data[i], offsetof(VADRqTXSData, n)), texts[i].n) << i;
    EXPECT_EQ(std::string(data[i].data.begin() + sizeof(VADRqTXSData),
                          data[i].data.begin() + sizeof(VADRqTXSData) + texts[i].n),
              texts[i].bytes)
        << i;
    const auto props = record_at<VADTXSProperties>(data[i], offsetof(VADRqTXSData, props));
    EXPECT_EQ(props.length, 0);
    EXPECT_STREQ(props.abstrct, "set abstract");
  }

  const auto releases = b.requests(VAD_RQ_RELEASE_ACCESS);
  ASSERT_EQ(releases.size(), 3u);
  EXPECT_STREQ(record_at<VADRqRelease>(releases[0], 0).member, "") << "no segment name";
  EXPECT_STREQ(record_at<VADRqRelease>(releases[1], 0).member, "T1");
  const auto adsi = record_at<VADRqRelease>(releases[2], 0);
  EXPECT_STREQ(adsi.entry, "APP_US.ads");
  EXPECT_STREQ(adsi.member, "");
  const auto dbcopy = b.requests(VAD_RQ_COPY_ADSIDB);
  ASSERT_EQ(dbcopy.size(), 1u);
  const auto d = record_at<VADRqDbCopy>(dbcopy[0], 0);
  EXPECT_EQ(std::string(d.source.appl) + d.source.lang + d.target.appl + d.target.lang, "AENBFR");
  EXPECT_EQ(d.options, 1);
}

TEST_F(ApsjniJvm, GlobalSettingsBecomeStatementsWithinTheReply) {
  Backend b;
  const auto entry = [](const std::string& name, const std::string& value, int32_t n) {
    return field(name, 17) + i32(n) + value + std::string(1, '\0');
  };
  b.script(VAD_RQ_QUERY_GLOBAL_INFO,
           {reply(0, i32(0)),
            reply(0, i32(2) + entry("db_path", std::string("a\0b", 3), 3) +
                         entry("zoz_name", "NODE", 4)),
            reply(0, i32(2) + entry("db_path", "x", 1) + entry("big", "", 5000))});
  const vstest::JavaRun r = run_case("globals");
  EXPECT_TRUE(r.ok()) << r.out;
}

TEST_F(ApsjniJvm, ConfigurationWordsAreCutAndTheVersionZeroedOnFailure) {
  Backend b;
  b.script(VAD_RQ_QUERY_CONFIG_INFO,
           {reply(0, field("YNYN", 129)), reply(0, field("Y", 129)), reply(444)});
  b.script(VAD_RQ_QUERY_FULL_VERSION, {reply(0, i32(4) + i32(3) + i32(2) + i32(1)), reply(444)});
  const vstest::JavaRun r = run_case("configAndVersion");
  EXPECT_TRUE(r.ok()) << r.out;
  const auto asked = b.requests(VAD_RQ_QUERY_CONFIG_INFO);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_STREQ(record_at<VADRqConfig>(asked[0], 0).words, "a b c d");
  EXPECT_EQ(std::string(record_at<VADRqConfig>(asked[1], 0).words), std::string(100, 'x'));
}

TEST_F(ApsjniJvm, StatementsGoAndComeAsTheirConditionTypeSays) {
  Backend b;
  VADVLMStatement s0{};
  s0.op_type = 0xFF;
  vadreq::text(s0.opparm, "op");
  vadreq::text(s0.ifparm_1, "junk");
  s0.ifparm_1_type = 4;
  VADVLMStatement s1{};
  s1.if_type = 1;
  vadreq::text(s1.ifparm_1, "c1");
  s1.ifparm_2_type = 0x80;
  b.script(VAD_RQ_QUERY_VLM_STMTS, {reply(0, i32(2) + i32(2) + vadreq::raw(s0) + vadreq::raw(s1))});
  VADVLMProperties props{3, 1500, 42, {}};
  vadreq::text(props.comments, "comment");
  VADRpVLM vlm{};
  vlm.state = 2;
  vlm.length = 130;
  vlm.props = props;
  b.script(VAD_RQ_QUERY_VLM_PROPS, {vadreq::raw(vlm)});
  const vstest::JavaRun r = run_case("vlmStatements");
  EXPECT_TRUE(r.ok()) << r.out;

  const auto sets = b.requests(VAD_RQ_SET_VLM_STMTS);
  ASSERT_EQ(sets.size(), 2u) << "249 statements, an empty chain and a long text sent nothing";
  EXPECT_EQ(record_at<int32_t>(sets[0], offsetof(VADRqVLMStmts, count)), 2);
  const auto sent = record_at<VADRqVLMStmts>(sets[0], 0);
  EXPECT_EQ(sent.props.repeats, 3);
  EXPECT_EQ(sent.props.user_value, 0);
  const auto first = record_at<VADVLMStatement>(sets[0], sizeof(VADRqVLMStmts));
  EXPECT_EQ(first.op_type, 7);
  EXPECT_STREQ(first.opparm, "first");
  EXPECT_EQ(first.if_type, 0);
  EXPECT_EQ(first.ifparm_1_type, 0);
  EXPECT_EQ(first.ifparm_2_type, 0);
  EXPECT_EQ(first.ifparm_1[0], '\0');
  EXPECT_EQ(first.ifparm_2[0], '\0');
  const auto second =
      record_at<VADVLMStatement>(sets[0], sizeof(VADRqVLMStmts) + sizeof(VADVLMStatement));
  EXPECT_EQ(second.if_type, 1);
  EXPECT_EQ(second.ifparm_2_type, 3);
  EXPECT_STREQ(second.ifparm_2, "p2");
  EXPECT_EQ(record_at<int32_t>(sets[1], offsetof(VADRqVLMStmts, count)), 248);
}

TEST_F(ApsjniJvm, NamesOutsideBothCodePagesAreRefusedUnsent) {
  Backend b;
  const vstest::JavaRun r = run_case("names");
  EXPECT_TRUE(r.ok()) << r.out;
  ASSERT_EQ(b.requests().size(), 2u);
  const auto del = b.requests(VAD_RQ_DELETE_SEG);
  ASSERT_EQ(del.size(), 1u);
  EXPECT_STREQ(record_at<VADObjKey>(del[0], 0).name, "\x80\xD0\xD0");
  const auto create = b.requests(VAD_RQ_CREATE_SEG_PROPS);
  ASSERT_EQ(create.size(), 1u);
  EXPECT_STREQ(record_at<VADSEGProperties>(create[0], offsetof(VADRqSEGProps, props)).text,
               "text  ");
}

TEST_F(ApsjniJvm, ReplyBytesComeBackThroughTheChosenCodePage) {
  struct Case {
    std::vector<std::string> env;
    const char* chars;
  };
  Backend b;
  for (const Case& c :
       {Case{{}, "00D0 20AC 0081"}, Case{{"VS_TEST_CODEPAGE_FIRST=1254"}, "011E 20AC 0081"},
        Case{{"VS_TEST_CODEPAGE_FIRST=437"}, "00D0 20AC 0081"}}) {
    b.script(VAD_RQ_QUERY_SEG_INFO, {reply(0, i32(1) + i32(1) + field("\xD0\x80\x81", 16))});
    const vstest::JavaRun r = run_case("replyPage", c.env);
    EXPECT_TRUE(r.ok()) << r.out;
    EXPECT_EQ(r.value("chars"), c.chars) << (c.env.empty() ? "" : c.env[0]);
  }
}

TEST_F(ApsjniJvm, RecordingReadsAreBoundedByTheJavaArray) {
  Backend b;
  b.otherwise(VAD_RQ_QUERY_SEG_REC, reply(0, i32(-1) + i32(3) + "\x01\x02\x03"));
  b.script(VAD_RQ_QUERY_SEG_PROPS, {reply(0)});
  b.otherwise(VAD_RQ_QUERY_SEG_PROPS, reply(VAD_RC_NOT_FOUND));
  const vstest::JavaRun r = run_case("recordingReads");
  EXPECT_TRUE(r.ok()) << r.out;
  EXPECT_FALSE(r.value("temp").empty()) << r.out;
  EXPECT_EQ(b.requests(VAD_RQ_QUERY_SEG_REC).size(), 2u) << "null and negative sent nothing";
}

// The back-end answers a properties query of the name last created or set
// with that record (after the name's `name` bytes), dated 5:06:07 on 4
// March 2026; any other name is not found.
// The NUL-terminated text that begins a request.
std::string leading_text(const gsfake::Request& r) {
  const char* p = reinterpret_cast<const char*>(r.data.data());
  return std::string(p, strnlen(p, r.data.size()));
}

void echo_properties(Backend& b, int16_t set, int16_t create, int16_t query, std::size_t name,
                     std::size_t size) {
  auto kept = std::make_shared<std::pair<std::string, std::string>>();
  const auto keep = [kept, name, size](const gsfake::Request& r) {
    if (r.data.size() < name + size) return reply(VAD_RC_MALFORMED);
    kept->first = leading_text(r);
    kept->second.assign(r.data.begin() + name, r.data.begin() + name + size);
    return reply(0);
  };
  b.answer(set, keep);
  b.answer(create, keep);
  b.answer(query, [kept](const gsfake::Request& r) {
    return kept->first != leading_text(r)
               ? reply(VAD_RC_NOT_FOUND)
               : reply(0, vadreq::raw(VADDateTime{5, 6, 7, 4, 3, 2026}) + kept->second);
  });
}

TEST_F(ApsjniJvm, ActionDefinitionsMapNullAndEmptyBothWaysAndRefuseShortArrays) {
  Backend b;
  echo_properties(b, VAD_RQ_SET_UAD_PROPS, VAD_RQ_CREATE_UAD_PROPS, VAD_RQ_QUERY_UAD_PROPS,
                  offsetof(VADRqUADProps, props), sizeof(VADUADProperties));
  echo_properties(b, VAD_RQ_SET_SAD_PROPS, VAD_RQ_CREATE_SAD_PROPS, VAD_RQ_QUERY_SAD_PROPS,
                  offsetof(VADRqSADProps, props), sizeof(VADSADProperties));
  b.script(VAD_RQ_QUERY_UAD_INFO,
           {reply(0, i32(5) + i32(2) + field("A", 17) + field("USERACTIONNAME16", 17))});
  b.script(VAD_RQ_QUERY_SAD_INFO, {reply(0, i32(1) + i32(1) + field("SYSTEM08", 9)), reply(444)});
  const vstest::JavaRun r = run_case("actions");
  EXPECT_TRUE(r.ok()) << r.out;

  const auto sets = b.requests(VAD_RQ_SET_UAD_PROPS);
  ASSERT_EQ(sets.size(), 1u) << "records that cannot be built sent nothing";
  EXPECT_TRUE(b.requests(VAD_RQ_CREATE_UAD_PROPS).empty());
  EXPECT_EQ(b.requests(VAD_RQ_SET_SAD_PROPS).size(), 0u);
  const auto u = record_at<VADRqUADProps>(sets[0], 0);
  EXPECT_STREQ(u.name, "USERACTION");
  EXPECT_STREQ(u.props.type, "TYPE");
  EXPECT_STREQ(u.props.dll, "MODULE");
  EXPECT_EQ(u.props.parms[1].parmstat, 0);
  EXPECT_STREQ(u.props.parms[1].parmdesc, "") << "an unused parameter sends no description";
  EXPECT_STREQ(u.props.parms[1].parmdefault, "");
  EXPECT_STREQ(u.props.parms[3].parmdefault, "v");
  EXPECT_STREQ(u.props.retcode[14], "E14");
  const auto s = record_at<VADRqSADProps>(b.requests(VAD_RQ_CREATE_SAD_PROPS).at(0), 0);
  EXPECT_STREQ(s.name, "SYSACT");
  EXPECT_STREQ(s.props.actName, "SYSACT");
  EXPECT_STREQ(s.props.parms[3].parmdesc, "d");
  const auto copies = b.requests(VAD_RQ_COPY_UAD);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_STREQ(record_at<VADRqUADCopy>(copies[0], 0).target, "TO");
  const auto sad_copies = b.requests(VAD_RQ_COPY_SAD);
  ASSERT_EQ(sad_copies.size(), 1u);
  EXPECT_STREQ(record_at<VADRqSADCopy>(sad_copies[0], 0).name, "SFROM");
  const auto release = b.requests(VAD_RQ_RELEASE_ACCESS);
  ASSERT_EQ(release.size(), 1u);
}

// A statement entry of a page or a statement batch: name, n, value and a NUL.
std::string statement(const std::string& name, const std::string& value, int32_t n) {
  return field(name, 17) + i32(n) + value + std::string(1, '\0');
}

TEST_F(ApsjniJvm, FilePagesOf449SetTheirFieldsAndUnbuildableStatementsSendNothing) {
  Backend b;
  b.script(VAD_RQ_QUERY_CTL,
           {reply(VAD_RC_UNUSABLE, i32(5) + i32(3) + statement("voice_line", "7", 1) +
                                       statement("v", std::string("x\0y", 3), 3) +
                                       statement("big", "", 5000)),
            reply(0, i32(0) + i32(1) + statement("last", "z", 1)), reply(444)});
  b.script(VAD_RQ_QUERY_SU,
           {reply(VAD_RC_UNUSABLE, i32(2) + i32(1) + statement("s1", "v1", 2)), reply(448)});
  b.script(VAD_RQ_QUERY_CTL_INFO, {reply(0, i32(4) + i32(1) + field("CTLFILE8", 9))});
  VADRpCTLP props{0, {10, 20, 30, 1, 2, 2026}, {7, {}, {}}};
  vadreq::text(props.props.voice_language, "EN");
  vadreq::text(props.props.initial_appl, "INITIAL");
  b.script(VAD_RQ_QUERY_CTL_PROPS, {vadreq::raw(props)});
  b.script(VAD_RQ_QUERY_SU_PROPS, {vadreq::raw(VADRpDT{0, {10, 20, 31, 1, 2, 2026}})});
  const vstest::JavaRun r = run_case("files");
  EXPECT_TRUE(r.ok()) << r.out;

  const auto pages = b.requests(VAD_RQ_QUERY_CTL);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(record_at<VADRqCTLValue>(pages[1], 0).value, 5) << "the restart index asked";
  const auto lists = b.requests(VAD_RQ_QUERY_CTL_LIST);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(record_at<VADRqApplValue>(lists[0], 0).value, 1) << "access";
  const auto sets = b.requests(VAD_RQ_SET_CTL);
  ASSERT_EQ(sets.size(), 1u) << "statements that cannot be built sent nothing";
  const auto head = record_at<VADRqCTLSet>(sets[0], 0);
  EXPECT_EQ(head.count, 2);
  EXPECT_EQ(
      std::string(sets[0].data.begin() + sizeof head, sets[0].data.end()).substr(0, 2 * 22 + 4),
      statement("one", "1", 1) + statement("three", "333", 3));
  const auto su_sets = b.requests(VAD_RQ_SET_SU);
  ASSERT_EQ(su_sets.size(), 1u);
  EXPECT_STREQ(record_at<VADRqFileSet>(su_sets[0], 0).name, "SETUP008") << "8 characters whole";
  const auto su_copy = b.requests(VAD_RQ_COPY_SU);
  ASSERT_EQ(su_copy.size(), 1u);
  EXPECT_STREQ(record_at<VADRqFileCopy>(su_copy[0], 0).target, "SETUP009");
  EXPECT_STREQ(record_at<VADRqFile>(b.requests(VAD_RQ_CREATE_SU).at(0), 0).name, "SETUP008");
  const auto releases = b.requests(VAD_RQ_RELEASE_ACCESS);
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_STREQ(record_at<VADRqRelease>(releases[0], 0).member, "") << "no control file";
  EXPECT_STREQ(record_at<VADRqRelease>(releases[1], 0).entry, "SETUP008.su");
}

TEST_F(ApsjniJvm, UserDatabaseRecordsAreBoundedByTheArrayAndTheReply) {
  Backend b;
  b.script(VAD_RQ_QUERY_DB_INFO,
           {reply(0, i32(6) + i32(2) + field("ORDERS", 13) + field("CUSTOMERS123", 13))});
  b.script(VAD_RQ_QUERY_DB_PROPS, {vadreq::raw(VADRpDB{0, 64, 8, 9, {}, 1024, 2048})});
  b.script(VAD_RQ_QUERY_DBREC_INFO, {reply(0, i32(10) + i32(3) + i32(4) + i32(2) +
                                                  field("key one", 50) + field("key two", 50)),
                                     reply(444)});
  VADRpRecord rec{0, "K1", 5};
  VADRpRecord big{0, "BIG", 1 << 20};
  b.script(VAD_RQ_QUERY_DBREC_PROPS,
           {vadreq::raw(rec) + "hello", reply(444), vadreq::raw(big) + std::string(100, 'b')});
  const vstest::JavaRun r = run_case("userDatabases");
  EXPECT_TRUE(r.ok()) << r.out;

  const auto keys = b.requests(VAD_RQ_QUERY_DBREC_INFO);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(record_at<VADRqDBKeys>(keys[0], 0).op, 3);
  EXPECT_EQ(record_at<VADRqDBKeys>(keys[0], 0).quantity, 2);
  EXPECT_EQ(record_at<VADRqDBRecProps>(b.requests(VAD_RQ_QUERY_DBREC_PROPS).at(0), 0).max_length,
            100);
  struct Sent {
    int16_t code;
    const char* key;
    std::string bytes;
  };
  const Sent sent[] = {{VAD_RQ_CREATE_DBREC_PROPS, "K0", ""},
                       {VAD_RQ_CREATE_DBREC_PROPS, "K2", std::string("\x01\x02", 2)},
                       {VAD_RQ_SET_DBREC_PROPS, "K2", ""}};
  const auto creates = b.requests(VAD_RQ_CREATE_DBREC_PROPS);
  const auto records_set = b.requests(VAD_RQ_SET_DBREC_PROPS);
  ASSERT_EQ(creates.size(), 2u) << "lengths beyond the array sent nothing";
  ASSERT_EQ(records_set.size(), 1u);
  const gsfake::Request* got[] = {&creates[0], &creates[1], &records_set[0]};
  for (std::size_t i = 0; i < std::size(sent); ++i) {
    const auto head = record_at<VADRqDBRec>(*got[i], 0);
    EXPECT_STREQ(head.key, sent[i].key) << i;
    EXPECT_EQ(head.n, static_cast<int32_t>(sent[i].bytes.size())) << i;
    EXPECT_EQ(std::string(got[i]->data.begin() + sizeof head,
                          got[i]->data.begin() + sizeof head + head.n),
              sent[i].bytes)
        << i;
  }
  const auto create = record_at<VADRqDBCreate>(b.requests(VAD_RQ_CREATE_DB).at(0), 0);
  EXPECT_EQ(create.key_length, 10);
  EXPECT_EQ(create.record_length, 100);
  const auto releases = b.requests(VAD_RQ_RELEASE_ACCESS);
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_STREQ(record_at<VADRqRelease>(releases[0], 0).member, "");
  EXPECT_STREQ(record_at<VADRqRelease>(releases[1], 0).member, "K2");
}

TEST_F(ApsjniJvm, ProgramsFetchIntoTheJavaArrayAndQueryTheirSizes) {
  Backend b;
  b.script(VAD_RQ_QUERY_TRX,
           {reply(0, i32(0) + i32(1) + i32(5) + "hello" + std::string(1, '\0')), reply(444)});
  b.otherwise(VAD_RQ_QUERY_TRX,
              reply(0, i32(0) + i32(1) + i32(5) + "hello" + std::string(1, '\0')));
  b.script(VAD_RQ_QUERY_TRX_PROPS,
           {vadreq::raw(VADRpFS{0, {9, 10, 11, 8, 7, 2026}, 1234}), reply(444)});
  b.script(VAD_RQ_QUERY_TBT_PROPS, {vadreq::raw(VADRpFS{0, {}, 99}), reply(444)});
  const vstest::JavaRun r = run_case("programs");
  EXPECT_TRUE(r.ok()) << r.out;

  const auto uploads = b.requests(VAD_RQ_SET_TRX);
  ASSERT_FALSE(uploads.empty());
  EXPECT_STREQ(record_at<VADRqFile>(uploads[0], 0).name, "UP");
  const auto convert = b.requests(VAD_RQ_CONVERT_VPE2TRX);
  ASSERT_EQ(convert.size(), 1u);
  EXPECT_STREQ(record_at<VADRqVPEValue>(convert[0], 0).name, "APPL");
  EXPECT_EQ(record_at<VADRqVPEValue>(convert[0], 0).value, 1) << "options";
  const auto vpe = b.requests(VAD_RQ_QUERY_VPE_PROPS);
  ASSERT_EQ(vpe.size(), 1u);
  EXPECT_EQ(record_at<VADRqVPEValue>(vpe[0], 0).value, 2) << "access";
  EXPECT_STREQ(record_at<VADRqFile>(b.requests(VAD_RQ_ENCODE_TBT).at(0), 0).name, "PROG");
  const auto copy = record_at<VADRqFileCopy>(b.requests(VAD_RQ_COPY_TBT).at(0), 0);
  EXPECT_STREQ(copy.target, "PROG3");
  EXPECT_EQ(copy.options, 0);
  EXPECT_EQ(b.requests(VAD_RQ_RELEASE_ACCESS).size(), 3u);
}

TEST_F(ApsjniJvm, ContextsOfBothFormsGoAsExactRecordsAndComeBack) {
  Backend b;
  // A contexts query of the profile last set answers the records of that
  // set; any other profile is not found.
  const auto echo = [&b](int16_t set, int16_t query, std::size_t size) {
    auto kept = std::make_shared<std::pair<std::string, std::string>>();
    b.answer(set, [kept](const gsfake::Request& r) {
      kept->first = leading_text(r);
      kept->second.assign(r.data.begin() + sizeof(VADRqCPValue), r.data.end());
      return reply(0);
    });
    b.answer(query, [kept, size](const gsfake::Request& r) {
      const auto n = static_cast<int32_t>(kept->second.size() / size);
      return kept->first != leading_text(r) ? reply(VAD_RC_NOT_FOUND)
                                            : reply(0, i32(n) + i32(n) + kept->second);
    });
  };
  echo(VAD_RQ_SET_CP_CONTEXTS2, VAD_RQ_QUERY_CP_CONTEXTS2, sizeof(VADCPContext2));
  echo(VAD_RQ_SET_CP_CONTEXTS, VAD_RQ_QUERY_CP_CONTEXTS, sizeof(VADCPContext));
  b.script(VAD_RQ_QUERY_CP_INFO, {reply(0, i32(3) + i32(1) + field(std::string(150, 'p'), 151)),
                                  reply(0, i32(3) + i32(0))});
  b.script(VAD_RQ_QUERY_CP_PROPS, {vadreq::raw(VADRpCPP{0, {}, 12}), reply(444)});
  const vstest::JavaRun r = run_case("contexts");
  EXPECT_TRUE(r.ok()) << r.out;

  const auto sets = b.requests(VAD_RQ_SET_CP_CONTEXTS2);
  ASSERT_EQ(sets.size(), 1u) << "contexts that cannot be built sent nothing";
  EXPECT_EQ(record_at<VADRqCPValue>(sets[0], 0).value, 2);
  ASSERT_EQ(sets[0].data.size(), sizeof(VADRqCPValue) + 2 * 226);
  const auto second = record_at<VADCPContext2>(sets[0], sizeof(VADRqCPValue) + 226);
  EXPECT_STREQ(second.base.name, "second");
  EXPECT_STREQ(second.base.filename, "/models/second.ctx");
  EXPECT_EQ(second.base.init_silence, 200);
  EXPECT_EQ(second.quest_threshold, 210);
  EXPECT_EQ(b.requests(VAD_RQ_SET_CP_CONTEXTS).size(), 1u) << "an empty chain sent nothing";
  const auto lists = b.requests(VAD_RQ_QUERY_CP_INFO);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(record_at<int32_t>(lists[1], 0), 7) << "the next index";
}

// Lines of the trace that hold `text`.
int lines_with(const std::string& trace, const std::string& text) {
  std::istringstream lines(trace);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) n += line.find(text) != std::string::npos;
  return n;
}

TEST_F(ApsjniJvm, TheTraceNamesEachNativeAndItsValues) {
  Backend b;
  b.script(VAD_RQ_QUERY_SEG_INFO, {reply(0, i32(7) + i32(1) + field("S0", 16))});
  const vstest::JavaRun r = run_case("traced", {"APSJNI_TRACE=YES"});
  ASSERT_TRUE(r.ok()) << r.out;
  const std::string trace = vstest::read_file("APSJNI.OUT");
  EXPECT_EQ(lines_with(trace, "Enter VADapi.OpnSesVAD"), 1) << trace;
  EXPECT_EQ(lines_with(trace, "Enter VADapi.VADSetSEGRecording"), 2) << trace;
  EXPECT_EQ(lines_with(trace, "Exit VADapi.VADSetSEGRecording"), 2) << trace;
  EXPECT_EQ(lines_with(trace, "byte data"), 4 + 10) << trace;
  EXPECT_EQ(lines_with(trace, "length of data"), 2) << trace;
  EXPECT_EQ(lines_with(trace, "max"), 1) << trace;
  EXPECT_EQ(lines_with(trace, "Exit VADapi.CloSesVAD"), 1) << trace;
}

TEST_F(ApsjniJvm, TheTraceShowsTheValuesOfDefinitionsPagesAndRecords) {
  Backend b;
  b.script(VAD_RQ_QUERY_CTL, {reply(VAD_RC_UNUSABLE, i32(5) + i32(1) + statement("a", "1", 1))});
  b.script(VAD_RQ_QUERY_DBREC_PROPS, {vadreq::raw(VADRpRecord{0, "K1", 5}) + "hello"});
  const vstest::JavaRun r = run_case("tracedNatives", {"APSJNI_TRACE=YES"});
  ASSERT_TRUE(r.ok()) << r.out;
  std::string trace = vstest::read_file("APSJNI.OUT");
  trace.erase(std::remove(trace.begin(), trace.end(), '\r'), trace.end());
  // Each native's lines, whole: the texts, the values and the exit code;
  // of a definition the used parameters' descriptions and the non-empty
  // return codes with their index.
  const char* blocks[] = {
      "Enter VADapi.VADSetUADProperties\n USERACTION\n TYPE\n MODULE\n function\n \n \n d\n"
      " OK=0 (X'0')\n E14=14 (X'E')\n Exit VADapi.VADSetUADProperties RC=0 (X'0')\n",
      "Enter VADapi.VADQueryCTL\n APPL\n CTLFILE\n start=1 (X'1')\n restart=5 (X'5')\n"
      " count=1 (X'1')\n Exit VADapi.VADQueryCTL RC=449 (X'1C1')\n",
      "Enter VADapi.VADQueryDBRECProperties\n CUSTOMER\n K1\n max_length=100 (X'64')\n"
      " access=2 (X'2')\n recLen=5 (X'5')\n Exit VADapi.VADQueryDBRECProperties RC=0 (X'0')\n"};
  for (const char* block : blocks)
    EXPECT_NE(trace.find(block), std::string::npos) << block << trace;
}

TEST_F(ApsjniJvm, SessionsOfSeveralThreadsKeepTheirOwnReplies) {
  Backend b;
  b.otherwise(VAD_RQ_QUERY_SEG_INFO,
              reply(0, i32(3) + i32(3) + field("S0", 16) + field("S1", 16) + field("S2", 16)));
  const vstest::JavaRun r = run_case("threads");
  EXPECT_TRUE(r.ok()) << r.out;
  EXPECT_EQ(b.requests(VAD_RQ_QUERY_SEG_INFO).size(), 160u);
}

TEST_F(ApsjniJvm, TheLibraryExportsExactlyTheNativesItImplements) {
  Backend b;
  const vstest::JavaRun r = run_case("badHandles");
  ASSERT_TRUE(r.ok()) << r.out;
  EXPECT_EQ(r.value("npe"), "caught");
  const std::vector<std::string> linked = r.values("linked");
  const std::set<std::string> exported = exported_symbols();
  EXPECT_EQ(std::set<std::string>(linked.begin(), linked.end()), exported);
  EXPECT_EQ(exported.size(), 168u);

  const vstest::JavaRun all = run_case("natives");
  ASSERT_TRUE(all.ok()) << all.out;
  const std::vector<std::string> declared = all.values("native");
  EXPECT_EQ(declared.size(), 168u);
  for (const std::string& name : exported)
    EXPECT_NE(std::find(declared.begin(), declared.end(), name), declared.end()) << name;
}

}  // namespace apsjni_jvm_test
}  // namespace
