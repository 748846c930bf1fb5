// The support process in-process on the engine stand-in: the attribute
// scanner and the parameter merge, the connection table, context profiles,
// the request filter and the recognition connection requests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "casedir.h"
#include "kqslot.h"
#include "recofix.h"
#include "recohost.h"
#include "testenv.h"
#include "utf16file.h"

namespace {

using recofix::Begin;
using recofix::begin_rec;
using recofix::conid_rec;
using recofix::define_rec;
using recofix::RecoFixture;
using rh::Proc;

// ---- Attribute strings and parameters ----------------------------------------

TEST(RecoAttrib, ScannerPairsAndErrors) {
  struct Case {
    std::u16string in;
    std::vector<std::u16string> pairs;  // "NAME=value" or "NAME"
    int end;
  };
  const Case cases[] = {
      {u"a=1 b:2,c+d", {u"A=1", u"B=2", u"C", u"D"}, 3},
      {u"prefix='a,b' x", {u"PREFIX=a,b", u"X"}, 3},
      {u"p=\"q r\"", {u"P=q r"}, 3},
      {u"v=a\\,b", {u"V=a,b"}, 3},
      {u"p='ab", {}, 4},
      {u"p='a'b", {}, 4},
      {u"v=ab\\", {}, 4},
      {u"  ,+ ", {}, 3},
  };
  for (const Case& c : cases) {
    std::u16string s = c.in;
    rh::AttribState st;
    rh::attribstring_init(st, s.data());
    std::vector<std::u16string> got;
    int rc = 0;
    for (;;) {
      char16_t *n = nullptr, *v = nullptr;
      rc = rh::attribstring_next(st, &n, &v);
      if (rc != 0) break;
      got.push_back(std::u16string(n) + (v ? u"=" + std::u16string(v) : u""));
    }
    EXPECT_EQ(rc, c.end) << rh::u16_to_utf8(c.in);
    if (c.end == 3) {
      EXPECT_EQ(got, c.pairs) << rh::u16_to_utf8(c.in);
    }
  }
}

TEST(RecoAttrib, RecoParamValues) {
  struct Case {
    std::u16string in;
    int rc;
    int index;
    std::int32_t value;
  };
  const Case cases[] = {
      {u"INITIALSILENCE=30", 0, rh::kInitSil, 3000},
      {u"initialsilence:30", 0, rh::kInitSil, 3000},
      {u"REJECT_THRESHOLD=-5", 0, rh::kRejectThresh, -5},
      {u"RECORD", 0, rh::kRecord, 1},
      {u"RECORD=1", 4, 0, 0},
      {u"INITIALSILENCE=-3", 4, 0, 0},
      {u"MINSILENCE=42949672", 0, rh::kMinSil, static_cast<std::int32_t>(4294967200u)},
      {u"MINSILENCE=42949673", 4, 0, 0},
      {u"BOGUS=1", 4, 0, 0},
      {u"MINSPEECH=1 MINSPEECH=2", 0, rh::kMinSpeech, 200},
  };
  for (const Case& c : cases) {
    rh::RecoParam r;
    EXPECT_EQ(rh::attribstring_recoparam(c.in, &r), c.rc) << rh::u16_to_utf8(c.in);
    if (c.rc == 0) {
      EXPECT_EQ(r.p[c.index].set, 1);
      EXPECT_EQ(r.p[c.index].value, c.value) << rh::u16_to_utf8(c.in);
    }
  }
}

TEST(RecoAttrib, MergeKeepsTimeoutsInOrder) {
  rh::RecoParam call, conn, ctx;
  ASSERT_EQ(
      rh::attribstring_recoparam(u"COMPLETE_TIMEOUT=20 INCOMPLETE_TIMEOUT=10 MINSILENCE=5", &call),
      0);
  rh::RecoParam a = rh::recoparam_active(call, conn, ctx);
  EXPECT_EQ(a.p[rh::kCompleteTo].value, 2000);
  EXPECT_EQ(a.p[rh::kIncompleteTo].value, 2000);
  EXPECT_EQ(a.p[rh::kMinSil].value, 2000);

  a = rh::recoparam_active(rh::RecoParam{}, rh::RecoParam{}, rh::RecoParam{});
  EXPECT_EQ(a.p[rh::kMinSil].value, 700);
  EXPECT_EQ(a.p[rh::kCompleteTo].value, 700);
  EXPECT_EQ(a.p[rh::kIncompleteTo].value, 700);

  ASSERT_EQ(rh::attribstring_recoparam(u"INITIAL_TIMEOUT=5 INITIALSILENCE=9", &call), 0);
  a = rh::recoparam_active(call, conn, ctx);
  EXPECT_EQ(a.p[rh::kInitSil].value, 600000);
  EXPECT_EQ(a.p[rh::kCtInitSil].value, 600000);
}

TEST(RecoAttrib, TtsKeywords) {
  struct Case {
    std::u16string in;
    int rc;
    std::int32_t codepage, textformat;
    std::u16string prefix;
  };
  const Case cases[] = {
      {u"CODE_PAGE=1252", 0, 1252, 0, u""},
      {u"CODE_PAGE=11000", 4, 0, 0, u""},
      {u"CODE_PAGE=utf8", 0, 65001, 0, u""},
      {u"CODE_PAGE=UTF8", 4, 0, 0, u""},
      {u"CODE_PAGE=1 CODE_PAGE=2", 4, 1, 0, u""},
      {u"TEXT_FORMAT=eci", 0, 0, 1, u""},
      {u"TEXT_FORMAT=ECI", 4, 0, 0, u""},
      {u"PREFIX='a,b'", 0, 0, 0, u"a,b"},
      {u"PREFIX=" + std::u16string(31, u'p') + u" BOGUS", 4, 0, 0, u""},
  };
  for (const Case& c : cases) {
    rh::TtsConfig cfg;
    bool allocated = false;
    EXPECT_EQ(rh::attribstring_ttsparam(c.in, cfg, &allocated), c.rc) << rh::u16_to_utf8(c.in);
    EXPECT_EQ(cfg.codepage, c.codepage) << rh::u16_to_utf8(c.in);
    EXPECT_EQ(cfg.textformat, c.textformat) << rh::u16_to_utf8(c.in);
    EXPECT_EQ(cfg.prefix, c.prefix) << rh::u16_to_utf8(c.in);
  }
  rh::TtsConfig cfg;
  bool allocated = false;
  ASSERT_EQ(rh::attribstring_ttsparam(u"PREFIX=" + std::u16string(31, u'p'), cfg, &allocated), 0);
  EXPECT_TRUE(allocated);
  EXPECT_EQ(cfg.mallocprefix, 1);
  ASSERT_EQ(rh::attribstring_ttsparam(u"PREFIX=short", cfg, &allocated), 0);
  EXPECT_EQ(cfg.mallocprefix, 0);
  EXPECT_EQ(cfg.prefix, u"short");
}

TEST(RecoAttrib, TruthValues) {
  for (auto [in, rc, v] : std::vector<std::tuple<const char16_t*, int, int>>{
           {u"YES", 0, 1}, {u"", 0, 1}, {u"f", 0, 0}, {u"No", 0, 0}, {u"maybe", 4, 0}}) {
    std::int32_t out = -1;
    EXPECT_EQ(rh::attribstring_TFvalue(in, &out), rc);
    if (rc == 0) {
      EXPECT_EQ(out, v);
    }
  }
}

// ---- Connections ------------------------------------------------------------------

TEST_F(RecoFixture, TableGrowsOnceAndKeepsIds) {
  std::vector<rh::Connection*> got;
  for (int i = 0; i < 4; ++i) {
    rh::Connection* c = nullptr;
    ASSERT_EQ(rh::connection_findfree(p, rh::kRecoCon, &c), 0);
    ASSERT_EQ(rh::connection_recoinit(p, *c, u"eng", u"", 2, 2), 0);
    got.push_back(c);
  }
  EXPECT_EQ(p.table.size(), 20u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.table[static_cast<std::size_t>(i)].conid, i);
  EXPECT_EQ(p.table[3].type, rh::kRecoCon);
  for (int i = 4; i < 10; ++i) {
    rh::Connection* c = nullptr;
    ASSERT_EQ(rh::connection_findfree(p, rh::kRecoCon, &c), 0);
    ASSERT_EQ(rh::connection_recoinit(p, *c, u"eng", u"", 2, 2), 0);
  }
  rh::Connection* c = nullptr;
  EXPECT_EQ(rh::connection_findfree(p, rh::kRecoCon, &c), rh::kLimit);
  EXPECT_EQ(rh::connection_findfree(p, rh::kTtsCon, &c), 0);
  EXPECT_EQ(kq::get_i32(slot.data(), kq::slot::num_recoattached), 10);
  EXPECT_EQ(p.waithandles.size(), 10u);
}

TEST_F(RecoFixture, RefusedOpenChangesNoCount) {
  control("refuse kqtTsmOpenChannel\n");
  rh::Connection* c = nullptr;
  ASSERT_EQ(rh::connection_findfree(p, rh::kRecoCon, &c), 0);
  EXPECT_EQ(rh::connection_recoinit(p, *c, u"eng", u"", 2, 2), rh::kEngineRefused);
  EXPECT_EQ(p.numreco, 0);
  EXPECT_EQ(c->type, rh::kFreeCon);
  EXPECT_EQ(kq::get_i32(slot.data(), kq::slot::tot_recoattaches), 0);
}

TEST_F(RecoFixture, EngineControlFileRefusesUnknownWords) {
  control("sometimes refuse everything\nrefuse kqtTsmOpenChannel 1\n");
  EXPECT_EQ(kqtTsmOpenChannel(KQT_CHANNEL_ASR, 0, 0), KQT_OPEN_REFUSED);
  EXPECT_GE(kqtTsmOpenChannel(KQT_CHANNEL_TTS, 0, 0), 0);  // the refusal names kind 1 only
  const std::string log = vstest::read_file(vstest::work_dir() + "/kqt/kqtcontrol.log");
  EXPECT_NE(log.find("refused: sometimes refuse everything"), std::string::npos) << log;
  // The engine needs its defaults file.
  kqtFinalize();
  ::unlink((vstest::work_dir() + "/kqt/cfg/kqtdefaults").c_str());
  EXPECT_NE(uniKqtInitialize(u"rcho", 1, 0, 0), 0);
  vstest::write_file(vstest::work_dir() + "/kqt/cfg/kqtdefaults", "x\n");
  ASSERT_EQ(uniKqtInitialize(u"rcho", 1, 0, 0), 0);
}

TEST_F(RecoFixture, ContextsByExactName) {
  rh::Connection c;
  rh::Context *a = nullptr, *b = nullptr, *again = nullptr;
  ASSERT_EQ(rh::context_process(c, u"ab", rh::kAdd, &a), 0);
  ASSERT_EQ(rh::context_process(c, u"ba", rh::kAdd, &b), 0);
  EXPECT_NE(a, b);  // same code-unit sum, other name
  ASSERT_EQ(rh::context_process(c, u"ab", rh::kAdd, &again), 0);
  EXPECT_EQ(again, a);
  EXPECT_EQ(c.contexts.size(), 2u);
  EXPECT_EQ(rh::context_process(c, u"AB", rh::kFind, &again), rh::kNotFound);
  EXPECT_EQ(rh::context_process(c, u"ab", rh::kDelete, &again), 0);
  EXPECT_EQ(rh::context_process(c, u"ab", rh::kDelete, &again), rh::kNotFound);
  rh::recoobj_add(*b, 3, std::u16string(40, u'x'), 0);
  rh::recoobj_add(*b, 3, std::u16string(41, u'x'), 0);
  EXPECT_EQ(b->objects.front().malloced, 0);
  EXPECT_EQ(b->objects.back().malloced, 1);
}

TEST_F(RecoFixture, ChannelConfigurationOrder) {
  rh::Connection* c = nullptr;
  ASSERT_EQ(rh::connection_findfree(p, rh::kRecoCon, &c), 0);
  ASSERT_EQ(rh::connection_recoinit(p, *c, u"eng", u"", 2, 2), 0);
  rh::RecoParam a = rh::recoparam_active(rh::RecoParam{}, rh::RecoParam{}, rh::RecoParam{});
  ::unlink((vstest::work_dir() + "/kqt/kqtcalls.log").c_str());
  EXPECT_EQ(rh::recoparam_set(p, *c, a), 0);
  EXPECT_EQ(calls(),
            "kqtAudioConfigure ch=1 param=5 value=4000\n"
            "kqtAudioConfigure ch=1 param=6 value=700\n"
            "kqtAudioConfigure ch=1 param=7 value=50\n"
            "kqtTsmAsrConfigure ch=1 param=10 value=700\n"
            "kqtTsmAsrConfigure ch=1 param=9 value=700\n"
            "kqtTsmAsrConfigure ch=1 param=19 value=65535\n"
            "kqtTsmAsrConfigure ch=1 param=20 value=65535\n"
            "kqtTsmAsrConfigure ch=1 param=22 text=ZPH00100\n");
  // A refused step is reported; only 20 and 22 fail the call.
  control("refuse kqtAudioConfigure 6\n");
  EXPECT_EQ(rh::recoparam_set(p, *c, a), 0);
  EXPECT_EQ(nlog(), 3);
  control("refuse kqtTsmAsrConfigure 20\n");
  EXPECT_EQ(rh::recoparam_set(p, *c, a), rh::kEngineRefused);
}

// ---- Context profiles ------------------------------------------------------------

TEST_F(RecoFixture, ProfileStatements) {
  struct Case {
    const char* text;
    int result;
    int msg;  // first log message, 0 none
  };
  const Case cases[] = {
      {"TYPE=CONTEXT FILE=a.lst;", 13, 5370},
      {"TYPE=CONTEXT NAME=x FILE=a QUEST_THRESHOLD=1 QUEST_THRESHOLD=2;", 13, 5372},
      {"TYPE=CONTEXT NAME=x;", 13, 5370},
      {"TYPE=OTHER NAME=x;", 13, 5374},
      {"TYPE=CONTEXT NAME=x FILE=\"a;", 13, 0},
      {"TYPE=CONTEXT NAME=x LANGUAGE_MODEL=1;", 0, 0},
  };
  for (const Case& c : cases) {
    vstest::write_file("prof.kqc", c.text);
    rh::Connection con;
    kq::put_i32(slot.data(), kq::slot::numlogmsg, 0);
    EXPECT_EQ(rh::profile_read(p, con, u"prof"), c.result) << c.text;
    if (c.msg != 0) {
      EXPECT_EQ(logmsg(0), c.msg) << c.text;
    }
    if (c.result != 0) {
      EXPECT_TRUE(con.contexts.empty()) << c.text;
    }
  }
}

TEST_F(RecoFixture, ProfileValuesAndLimits) {
  vstest::write_file("p.kqc",
                     "TYPE=CONTEXT NAME=one FILE=a.lst MINSPEECH_10MS=25 REJECT_THRESHOLD=0 "
                     "INITIALSILENCE=0;\n");
  rh::Connection con;
  ASSERT_EQ(rh::profile_read(p, con, u"p"), 0);
  ASSERT_EQ(con.contexts.size(), 1u);
  const rh::Context& ctx = con.contexts.front();
  EXPECT_EQ(ctx.param.p[rh::kMinSpeech].value, 250);
  EXPECT_EQ(ctx.param.p[rh::kRejectThresh].set, 1);
  EXPECT_EQ(ctx.param.p[rh::kInitSil].set, 0);
  ASSERT_EQ(rh::profile_read(p, con, u"p"), 0);
  EXPECT_EQ(con.contexts.front().objects.size(), 2u);

  std::string many;
  for (int i = 0; i < 201; ++i) many += "TYPE=CONTEXT NAME=c" + std::to_string(i) + " FILE=f;\n";
  vstest::write_file("many.kqc", many);
  rh::Connection big;
  EXPECT_EQ(rh::profile_read(p, big, u"many"), 14);
  EXPECT_EQ(big.contexts.size(), 200u);

  for (const char16_t* bad : {u"..\\x", u"/etc/p", u"sub/../p", u"missing"}) {
    rh::Connection none;
    EXPECT_EQ(rh::profile_read(p, none, bad), 12) << rh::u16_to_utf8(bad);
  }
}

TEST_F(RecoFixture, ParserTraceFollowsItsSwitch) {
  vstest::write_file("t.kqc", "TYPE=CONTEXT NAME=x FILE=f;");
  char name[32];
  std::snprintf(name, sizeof name, "kqps%04d.out", static_cast<int>(::getpid() % 10000));
  for (const char* v : {"n", "Yes"}) {
    ::setenv("PARSE_TRACE", v, 1);
    rh::Connection c;
    EXPECT_EQ(rh::profile_read(p, c, u"t"), 0);
  }
  ::unsetenv("PARSE_TRACE");
  const std::string trace = vstest::read_file(name);
  EXPECT_EQ(trace.find("enter CFG_Open\n"), 0u) << trace;  // nothing of the first read
  EXPECT_NE(trace.find("exit CFG_GetStmt, rec 0\n"), std::string::npos) << trace;
}

// ---- Frame and requests -------------------------------------------------------------

TEST_F(RecoFixture, FilterWhileRecognitionActive) {
  p.activereco = 0;
  for (int code : {100, 111, 112, 114, 116, 119, 120, 135, 212}) {
    serve(static_cast<std::int16_t>(code), conid_rec(0));
    EXPECT_EQ(rc(), 6) << code;
    EXPECT_EQ(logmsg(0), 5389) << code;
  }
  for (int active : {0, -1}) {
    p.activereco = active;
    for (int code : {140, 141, 142}) {
      serve(static_cast<std::int16_t>(code), conid_rec(0));
      EXPECT_EQ(rc(), 2) << code;
      EXPECT_EQ(logmsg(0), 5375) << code;
    }
  }
  serve(999, conid_rec(0));
  EXPECT_EQ(rc(), 2);
  EXPECT_EQ(logmsg(0), 5375);
  serve(160, std::vector<std::uint8_t>(22));
  EXPECT_EQ(rc(), 0);
  // A second signal of an answered request answers nothing.
  p.responseready = 0;
  kq::put_i16(slot.data(), kq::slot::retcode, -1);
  rh::handle_request(p);
  EXPECT_EQ(p.responseready, 0);
  EXPECT_EQ(rc(), -1);
  p.activereco = -1;
}

// A Get Results whose deadline passes is answered with result 11; a
// deadline without one waiting answers nothing.
TEST_F(RecoFixture, GetResultsDeadline) {
  p.activereco = 0;
  p.table[0].activecmd = 118;
  p.recocompwaitend = 1;
  kq::put_i16(slot.data(), kq::slot::retcode, -1);
  rh::handle_timeout(p, true);
  EXPECT_EQ(p.responseready, 1);
  EXPECT_EQ(result(), 11);
  EXPECT_EQ(rc(), 0);
  EXPECT_EQ(kq::get_u32(slot.data(), kq::slot::responselength), kq::kResultsAnswer.size);
  EXPECT_EQ(p.table[0].activecmd, 0);
  EXPECT_EQ(p.recocompwaitend, 0u);
  p.responseready = 0;
  rh::handle_timeout(p, false);
  EXPECT_EQ(p.responseready, 0);
  p.activereco = -1;
}

TEST_F(RecoFixture, ConnectRequests) {
  serve(112, connect("eng", 1, ""));
  ASSERT_EQ(rc(), 0);
  EXPECT_EQ(result(), 0);
  EXPECT_EQ(result(4), 0);
  serve(112, connect("eng", 1, ""));
  EXPECT_EQ(result(), 16);
  serve(112, connect("eng", 0, "", 3));
  EXPECT_EQ(result(), 2);  // attach type
  serve(112, connect("eng", 0, "", 2, 7));
  EXPECT_EQ(result(), 2);  // mode
  vstest::write_file("bad.kqc", "TYPE=CONTEXT FILE=x;");
  serve(112, connect("eng", 0, "bad"));
  EXPECT_EQ(result(), 13);
  EXPECT_EQ(p.numreco, 1);

  serve(131, conid_rec(0));
  EXPECT_EQ(rc(), 4);  // Disconnect TTS of a recognition connection
  serve(120,
        configure(0, "COMPLETE_TIMEOUT=20",
                  "POOL_PATH=" + std::string(151, 'p') + " APP_PATH=apps TEXT_CODE_PAGE=1252"));
  EXPECT_EQ(rc(), 0);
  EXPECT_EQ(result(), 2);
  EXPECT_EQ(p.table[0].apppath, u"apps");
  EXPECT_EQ(p.table[0].codepage, 1252);
  EXPECT_EQ(p.table[0].param.p[rh::kCompleteTo].value, 2000);
  serve(120, configure(0, "", "POOL_PATH=../out"));
  EXPECT_EQ(result(), 99);
  serve(120, configure(5, "", ""));
  EXPECT_EQ(rc(), 4);
  serve(120, configure(-1, "RECORD=1", ""));
  EXPECT_EQ(result(), 2);

  p.table[0].hadfailure = 1;
  serve(120, configure(0, "", ""));
  EXPECT_EQ(rc(), 7);
  serve(111, conid_rec(-1));
  EXPECT_EQ(rc(), 0);
  serve(111, conid_rec(-1));
  EXPECT_EQ(rc(), 5);
}

// Request records as outside input: a text without its NUL, a record cut
// short; nothing is read past what arrived and no connection is left.
TEST_F(RecoFixture, BadRequestRecords) {
  std::vector<std::uint8_t> unterminated = connect("eng", 0, "");
  std::fill_n(unterminated.begin(), 31, 'e');
  std::vector<std::uint8_t> cut = connect("eng", 0, "");
  cut.resize(20);
  for (const auto& rec : {unterminated, cut}) {
    serve(112, rec);
    EXPECT_EQ(rc(), 0);
    EXPECT_EQ(result(), 2);
    EXPECT_EQ(result(4), -1);
    EXPECT_EQ(p.numreco, 0);
  }
  serve(112, connect("eng", 1, ""));
  ASSERT_EQ(result(), 0);
  std::vector<std::uint8_t> conf = configure(0, "", "");
  std::fill_n(conf.begin() + 4, 1001, 'x');
  serve(120, conf);
  EXPECT_EQ(result(), 2);
  EXPECT_EQ(p.table[0].param.p[rh::kMinSil].set, 0);
  // The UTF-16 twin: its texts at two bytes a character.
  std::vector<std::uint8_t> wide(kq::kConnectRecoReqW.size);
  kq::RecordWriter w(wide.data(), kq::kConnectRecoReqW);
  w.text(kq::kConnectRecoReqW["engine"], std::u16string(u"wide"));
  w.i32(kq::kConnectRecoReqW["flags"], 4);
  w.i32(kq::kConnectRecoReqW["mode"], 2);
  serve(212, wide);
  EXPECT_EQ(result(), 0);
  EXPECT_EQ(result(4), 1);
  EXPECT_EQ(p.table[1].engine, u"wide");
  EXPECT_EQ(p.table[1].attach, 3);
}

TEST_F(RecoFixture, PermanentConnectAnsweredAtEvent) {
  struct Case {
    const char* control;
    std::int16_t rc;
    int result;
    int conid;
  };
  const Case cases[] = {
      {"", 0, 0, 0},
      {"error uniKqtTsmAsrStart 1\n", 0, 3, -1},
      {"error uniKqtTsmAsrStart 5\n", 0, 4, -1},
      {"fail uniKqtTsmAsrStart\n", 2, 0, -1},
  };
  for (const Case& c : cases) {
    control(c.control);
    serve(112, connect("eng", 0, "", 1, 1));
    ASSERT_EQ(p.responseready, 0) << c.control;  // waits for the engine
    ASSERT_EQ(p.waithandles.size(), 1u);
    rh::handle_kqtevent(p, p.table[static_cast<std::size_t>(p.waitmap[0])]);
    EXPECT_EQ(p.responseready, 1);
    EXPECT_EQ(rc(), c.rc) << c.control;
    if (c.rc == 0) {
      EXPECT_EQ(result(), c.result) << c.control;
      EXPECT_EQ(result(4), c.conid) << c.control;
    }
    rh::session_free(p);
  }
}

}  // namespace

// The routines of a request write their Enter and Exit lines when switches
// 1 and 2 are on, nested by the footprints (an Exit line keeps the indent of
// what it leaves).
TEST_F(RecoFixture, RoutinesTraceTheirEntryAndExit) {
  const char levels[10] = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  p.trace.init(p.index, levels);
  serve(112, connect("eng", 1, ""));
  ASSERT_EQ(rc(), 0);
  p.trace.flush();
  std::vector<std::string> flow;
  const std::string text = utf16_file("KQTR0001.OUT");
  for (std::size_t at = 0, nl; (nl = text.find("\r\n", at)) != std::string::npos; at = nl + 2)
    flow.push_back(text.substr(at + 18, nl - at - 18));
  const std::vector<std::string> want = {
      " Enter handle_request",          "   Enter dorecoconnect",
      "     Enter connection_recoinit", "       Exit connection_recoinit",
      "     Exit dorecoconnect",        "   Exit handle_request"};
  EXPECT_EQ(flow, want);
  p.trace.stop();
}

namespace {

// Define Context, Unload Context and Load Context Profile on a connection,
// and a kept result taken by each in place of its work.
TEST_F(RecoFixture, ContextRequests) {
  serve(112, connect("eng", 1, ""));
  ASSERT_EQ(result(), 0);
  auto define = [&](const std::string& name, const std::string& type, const std::string& params) {
    std::vector<std::uint8_t> r(kq::kDefineContextReq.size);
    kq::RecordWriter w(r.data(), kq::kDefineContextReq);
    w.i32(kq::kDefineContextReq["connection"], 0);
    w.i32(kq::kDefineContextReq["weight"], 7);
    w.text(kq::kDefineContextReq["name"], name);
    w.text(kq::kDefineContextReq["type"], type);
    w.text(kq::kDefineContextReq["data"], "yes please");
    w.text(kq::kDefineContextReq["params"], params);
    serve(119, r);
    EXPECT_EQ(rc(), 0);
    return result();
  };
  auto unload = [&](const std::string& name) {
    std::vector<std::uint8_t> r(kq::kUnloadContextReq.size);
    kq::RecordWriter w(r.data(), kq::kUnloadContextReq);
    w.text(kq::kUnloadContextReq["context"], name);
    serve(115, r);
    return result();
  };
  EXPECT_EQ(define("greet", "GRAM", "REJECT_THRESHOLD=5"), 0);
  EXPECT_EQ(define("greet", "Text", ""), 0);
  EXPECT_EQ(define("greet", "grammar", ""), 2);
  EXPECT_EQ(define("greet", "lst", "NOSUCH=1"), 99);
  rh::Connection& c = p.table[0];
  ASSERT_EQ(c.contexts.size(), 1u);
  const rh::Context& ctx = c.contexts.front();
  ASSERT_EQ(ctx.objects.size(), 2u);
  EXPECT_EQ(ctx.objects.front().type, 1);
  EXPECT_EQ(ctx.objects.back().type, 16);
  EXPECT_EQ(ctx.objects.back().weight, 7);
  EXPECT_EQ(ctx.objects.back().data, u"yes please");
  EXPECT_EQ(ctx.param.p[rh::kRejectThresh].value, 5);

  c.pendingres = 9;
  EXPECT_EQ(define("other", "gram", ""), 9);
  EXPECT_EQ(c.contexts.size(), 1u);
  c.pendingres = 10;
  EXPECT_EQ(unload("greet"), 10);
  EXPECT_EQ(c.pendingres, -1);
  EXPECT_EQ(unload("greet"), 0);
  EXPECT_EQ(unload("greet"), 15);

  vstest::write_file("menu.kqc", "TYPE=CONTEXT NAME=menu FILE=menu.lst;\n");
  std::vector<std::uint8_t> r(kq::kLoadProfileReqW.size);
  kq::RecordWriter w(r.data(), kq::kLoadProfileReqW);
  w.i32(kq::kLoadProfileReqW["connection"], 0);
  w.text(kq::kLoadProfileReqW["profile"], std::u16string(u"menu"));
  serve(214, r);
  EXPECT_EQ(result(), 0);
  ASSERT_EQ(c.contexts.size(), 1u);
  EXPECT_EQ(c.contexts.front().name, u"menu");
  EXPECT_EQ(c.contexts.front().objects.front().type, 3);
  c.hadfailure = 1;
  serve(214, r);
  EXPECT_EQ(rc(), 7);
}

TEST(RecoResults, EngineErrorsAndTypes) {
  const std::pair<int, int> errors[] = {{1, 3},   {2, 4},   {4, 4},  {5, 2},  {6, 18}, {8, 18},
                                        {10, 18}, {11, 18}, {3, 99}, {0, 99}, {12, 99}};
  for (const auto& [error, result] : errors)
    EXPECT_EQ(rh::reco_errorresult(error), result) << error;
  EXPECT_EQ(rh::reco_typevalue(u"gram"), 1);
  EXPECT_EQ(rh::reco_typevalue(u"LST"), 3);
  EXPECT_EQ(rh::reco_typevalue(u"PlugIn"), 19);
  EXPECT_EQ(rh::reco_typevalue(u"gramm"), 0);
  EXPECT_EQ(rh::reco_typevalue(u""), 0);
}

// The n-best packing: at most three matches, texts that do not fit, the
// need for confirmation and entries past those returned left alone.
TEST(RecoResults, PackedAnswer) {
  std::vector<KqtWord> words = {{u"yes", u"", u"", u"", 80, 120, 160},
                                {u"please", u"", u"", u"", 80, 170, 260}};
  const std::u16string longtext(2000, u'a');
  std::vector<KqtPhrase> phrases;
  for (int i = 0; i < 5; ++i)
    phrases.push_back({i == 1 ? longtext.c_str() : u"yes please", u"{yes}", u"", u"voc", 80.9 - i,
                       2, words.data()});
  KqtAsrResult r{};
  r.phraseCount = 5;
  r.phrases = phrases.data();
  rh::Proc p;
  p.recordfile = u"00100007.PCM";
  const auto& l = kq::kResultsAnswer;
  struct Case {
    int quest;  // 0: not set
    int count;
    int confirm;
  };
  for (const Case& c : {Case{0, 5, 0}, Case{81, 5, 1}, Case{80, 5, 0}, Case{81, 0, 0}}) {
    std::vector<std::uint8_t> out(l.size, 0x5a);
    p.active.p[rh::kQuestThresh] = {c.quest != 0 ? 1 : 0, c.quest};
    r.phraseCount = c.count;
    rh::setrecoresults(p, r, out.data());
    EXPECT_EQ(kq::get_i32(out.data(), l.off("need_confirm")), c.confirm) << c.quest;
    EXPECT_EQ(kq::get_i32(out.data(), l.off("hypotheses")), c.count);
    EXPECT_EQ(kq::get_i32(out.data(), l.off("matches")), c.count == 0 ? 0 : 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(out.data() + l.off("recording")), "00100007.PCM");
    if (c.count == 0) continue;
    for (std::uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(kq::get_i32(out.data(), l.off("score", i)), 80 - static_cast<int>(i));
      EXPECT_EQ(kq::get_i32(out.data(), l.off("start", i)), 120);
      EXPECT_EQ(kq::get_i32(out.data(), l.off("end", i)), 260);
      EXPECT_EQ(kq::get_i32(out.data(), l.off("words", i)), i == 1 ? -1 : 10);
      EXPECT_EQ(kq::get_i32(out.data(), l.off("annotation", i)), 5);
      EXPECT_EQ(kq::get_i32(out.data(), l.off("vocabulary", i)), 3);
    }
    EXPECT_STREQ(reinterpret_cast<const char*>(out.data() + l.off("words", 2) + 4), "yes please");
  }
  // A spelling of 1,999 bytes fits with its terminator.
  const std::u16string fits(1999, u'b');
  phrases[0].spelling = fits.c_str();
  r.phraseCount = 1;
  std::vector<std::uint8_t> out(l.size, 0x5a);
  rh::setrecoresults(p, r, out.data());
  EXPECT_EQ(kq::get_i32(out.data(), l.off("words", 0)), 1999);
  EXPECT_EQ(out[l.off("score", 1)], 0x5a);
}

}  // namespace

namespace {

// Begin Recognition up to the engine's start and its first event, with
// the stream-out open failing (the ticket names no stream): the contexts
// gathered, the refusals with their messages, injected engine events, and
// a failed begin leaving the connection idle and counted.
TEST_F(RecoFixture, BeginRecognition) {
  serve(112, connect("eng", 1, ""));        // conid 0, attached per recognition
  serve(112, connect("utt", 0, "", 4, 2));  // conid 1, per utterance
  for (const char* n : {"a", "b", "c"}) serve(119, define_rec(0, n, "yes please"));
  for (int i = 0; i < 99; ++i) serve(119, define_rec(0, "big", "x"));
  serve(119, define_rec(1, "u", "yes"));
  struct Case {
    const char* name;
    int conid;
    Begin begin;
    std::string control;
    int result;  // -1: waits for the engine
    int msg;     // first log message, 0 none
    const char* call;
  };
  const Case cases[] = {
      {"third name empty", 0, {{"a", "b", "", "c"}}, "", -1, 0, "objects=2"},
      {"100 objects", 0, {{"a", "big"}}, "", -1, 0, "objects=100"},
      {"101 objects", 0, {{"a", "b", "big"}}, "", 1, 5401, nullptr},
      {"unknown context", 0, {{"a", "nosuch"}}, "", 1, 0, nullptr},
      {"no context", 0, {{}}, "", 1, 5361, nullptr},
      {"bad begin mode", 0, {{"a"}, 3}, "", 2, 0, nullptr},
      {"utterance in mode 1", 1, {{"u"}, 1}, "", 2, 5404, nullptr},
      {"utterance in mode 2", 1, {{"u"}, 2}, "", 99, 0, nullptr},
      {"bargein 2 untimed", 0, {{"a"}, 1, 2}, "", 2, 5407, nullptr},
      {"bad parameters", 0, {{"a"}, 1, 0, "NOSUCH"}, "", 2, 0, nullptr},
      {"stream-out open fails", 0, {{"a"}, 2}, "", 99, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control(c.control);
    const int failed = kq::get_i32(slot.data(), kq::slot::failed_reco);
    serve(116, begin_rec(c.conid, c.begin));
    ASSERT_EQ(p.responseready, c.result == -1 ? 0 : 1);
    EXPECT_EQ(rc(), 0);
    if (c.result != -1) {
      EXPECT_EQ(result(), c.result);
    }
    if (c.msg != 0) {
      EXPECT_EQ(logmsg(0), c.msg);
    }
    if (c.call != nullptr) {
      EXPECT_NE(calls().find(c.call), std::string::npos);
      EXPECT_EQ(p.activereco, c.conid);
      EXPECT_EQ(kq::get_i32(slot.data(), kq::slot::status) & kq::kRecoActive, kq::kRecoActive);
      // The loaded event answers the begin; the stream-out open fails.
      rh::handle_kqtevent(p, p.table[static_cast<std::size_t>(c.conid)]);
      EXPECT_EQ(p.responseready, 1);
      EXPECT_EQ(result(), 99);
      EXPECT_EQ(kq::get_i32(slot.data(), kq::slot::failed_reco), failed + 1);
      rh::handle_kqtevent(p, p.table[static_cast<std::size_t>(c.conid)]);  // the stop's event
      EXPECT_EQ(p.table[static_cast<std::size_t>(c.conid)].hadfailure, 0);
    }
    const rh::Connection& con = p.table[static_cast<std::size_t>(c.conid)];
    EXPECT_EQ(con.recostate, 0);
    EXPECT_EQ(con.activecmd, 0);
    EXPECT_EQ(p.activereco, -1);
    EXPECT_EQ(kq::get_i32(slot.data(), kq::slot::status) & kq::kRecoActive, 0);
  }
}

// Engine errors and failures injected at the start answer a waiting begin
// through the error map.
TEST_F(RecoFixture, BeginAnsweredByEngineErrors) {
  serve(112, connect("eng", 1, ""));
  serve(119, define_rec(0, "a", "yes please"));
  const std::pair<std::string, int> cases[] = {
      {"error uniKqtTsmAsrStart 1\n", 3},  {"error uniKqtTsmAsrStart 2\n", 4},
      {"error uniKqtTsmAsrStart 4\n", 4},  {"error uniKqtTsmAsrStart 5\n", 2},
      {"error uniKqtTsmAsrStart 6\n", 18}, {"error uniKqtTsmAsrStart 11\n", 18},
      {"error uniKqtTsmAsrStart 9\n", 99}, {"fail uniKqtTsmAsrStart\n", 98},
  };
  for (const auto& [ctl, expected] : cases) {
    SCOPED_TRACE(ctl);
    control(ctl);
    serve(116, begin_rec(0, Begin({"a"})));
    ASSERT_EQ(p.responseready, 0);
    rh::handle_kqtevent(p, p.table[0]);
    EXPECT_EQ(p.responseready, 1);
    EXPECT_EQ(result(), expected);
    EXPECT_EQ(p.activereco, -1);
    EXPECT_EQ(p.table[0].recostate, 0);
    p.table[0].hadfailure = 0;
  }
}

}  // namespace

namespace {

std::string mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "none";
  return std::to_string(st.st_mode & 0777);
}

// Recording files: owner-only, numbered on from the last, an existing name
// passed over, the number wrapping after 99999; a begin with the record
// flag opens one and a failed begin closes it.
TEST_F(RecoFixture, UtteranceRecordingFiles) {
  ::mkdir("SRVOICE", 0700);
  vstest::write_file("SRVOICE/00100001.PCM", "taken");
  ASSERT_EQ(rh::disk_initrecorecord(p), 1);
  EXPECT_EQ(p.recordfile, u"00100002.PCM");
  EXPECT_EQ(mode_of("SRVOICE/00100002.PCM"), std::to_string(0600));
  EXPECT_EQ(mode_of("SRVOICE"), std::to_string(0700));
  p.record.last = 99998;
  for (const char16_t* name : {u"00199999.PCM", u"00100000.PCM", u"00100003.PCM"}) {
    if (p.record.last == 0) p.record.last = 2;
    ASSERT_EQ(rh::disk_initrecorecord(p), 1);
    EXPECT_EQ(p.recordfile, name);
  }
  rh::disk_closerecord(p);
  EXPECT_TRUE(p.recordfile.empty());
  EXPECT_LT(p.record.file.get(), 0);

  serve(112, connect("eng", 1, ""));
  serve(119, define_rec(0, "a", "yes please"));
  Begin b({"a"});
  std::vector<std::uint8_t> rec = begin_rec(0, b);
  kq::put_i32(rec.data(), kq::kBeginRecoReq.off("record"), 1);
  serve(116, rec);
  ASSERT_EQ(p.responseready, 0);
  EXPECT_EQ(p.recordfile, u"00100004.PCM");
  EXPECT_GE(p.record.file.get(), 0);
  rh::handle_kqtevent(p, p.table[0]);  // loaded; the stream-out open fails
  EXPECT_EQ(result(), 99);
  EXPECT_TRUE(p.recordfile.empty());
  EXPECT_LT(p.record.file.get(), 0);
}

}  // namespace

namespace {

using recofix::synth_rec;
using recofix::ttsconnect_rec;

// Init Session over a session whose connections are still attached (a
// client that begins again without Close Session) frees them first: their
// engine channels are closed, not left open for the process's life.
TEST_F(RecoFixture, InitSessionAgainFreesTheConnections) {
  serve(130, ttsconnect_rec("tts", 1));
  ASSERT_EQ(result(), 0);
  serve(112, connect("eng1", 1, ""));
  ASSERT_EQ(result(), 0);
  ASSERT_EQ(calls().find("kqtTsmCloseChannel"), std::string::npos) << calls();
  std::vector<std::uint8_t> init(kq::kInitSessionReq.size);
  kq::RecordWriter(init.data(), kq::kInitSessionReq).text(kq::kInitSessionReq["applic"], "again");
  serve(100, init);
  EXPECT_EQ(result(), 0);
  const std::string log = calls();
  EXPECT_NE(log.find("kqtTsmCloseChannel ch=1"), std::string::npos) << log;
  EXPECT_NE(log.find("kqtTsmCloseChannel ch=2"), std::string::npos) << log;
  EXPECT_EQ(p.numreco + p.numtts, 0);
  // The session serves on.
  serve(130, ttsconnect_rec("tts", 1));
  EXPECT_EQ(result(), 0);
}

// Text-to-speech requests refused before any stream is opened: connects,
// file names and lengths, code pages, End Synthesis without a synthesis.
// Nothing outside the text-to-speech directory is read.
TEST_F(RecoFixture, SynthesisRefusals) {
  serve(130, ttsconnect_rec("tts", 1));
  ASSERT_EQ(result(), 0);
  const int conid = result(4);
  serve(130, ttsconnect_rec("tts", 1));
  EXPECT_EQ(result(), 16);  // a second default
  serve(130, ttsconnect_rec("tts", 0, 2));
  EXPECT_EQ(result(), 2);  // reco attach flags
  ASSERT_EQ(::mkdir(rh::kTtsDir, 0700), 0);
  const std::string dir = std::string(rh::kTtsDir) + "/";
  vstest::write_file(dir + "empty.txt", "");
  vstest::write_file(dir + "big.txt", std::string(100001, 'a'));
  vstest::write_file(dir + "latin.txt", "caf\xE9");
  struct Case {
    const char* name;
    bool file;
    std::string text, attributes;
    int result;
    int msg;
  };
  const Case cases[] = {
      {"parent", true, "../x", "", 12, 5402},
      {"absolute", true, "/etc/passwd", "", 12, 5402},
      {"missing", true, "nosuch.txt", "", 12, 5402},
      {"empty", true, "empty.txt", "", 2, 5403},
      {"100,001 bytes", true, "big.txt", "", 2, 5403},
      {"unknown code page, file", true, "latin.txt", "CODE_PAGE=9999", 2, 5406},
      {"unknown code page, text", false, "hello", "CODE_PAGE=9999", 2, 5405},
      {"bad attribute", false, "hello", "NOSUCH=1", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.file ? 134 : 132, synth_rec(conid, c.text, c.attributes, c.file));
    EXPECT_EQ(p.responseready, 1);
    EXPECT_EQ(rc(), 0);
    EXPECT_EQ(result(), c.result);
    EXPECT_EQ(nlog() > 0 ? logmsg(0) : 0, c.msg);
    EXPECT_EQ(kq::get_i32(slot.data(), kq::slot::status) & kq::kTtsActive, 0);
    EXPECT_EQ(p.tts.active, -1);
  }
  EXPECT_EQ(calls().find("uniKqtTsmTtsStart ch=2 engine"), std::string::npos) << calls();
  serve(133, conid_rec(conid));
  EXPECT_EQ(result(), 99);
  EXPECT_EQ(logmsg(0), 5394);
  // Configure TTS changes the connection's own settings.
  for (const auto& [attributes, expected] :
       {std::pair<std::string, int>{"CODE_PAGE=850 PREFIX=ab", 0}, {"TEXT_FORMAT=xml", 2}}) {
    std::vector<std::uint8_t> r(kq::kConfigureTtsReq.size);
    kq::RecordWriter w(r.data(), kq::kConfigureTtsReq);
    w.i32(kq::kConfigureTtsReq["connection"], conid);
    w.text(kq::kConfigureTtsReq["attributes"], attributes);
    serve(135, r);
    EXPECT_EQ(result(), expected) << attributes;
  }
  EXPECT_EQ(p.table[static_cast<std::size_t>(conid)].tts.codepage, 850);
  EXPECT_EQ(p.table[static_cast<std::size_t>(conid)].tts.prefix, u"ab");
}

}  // namespace

namespace {

// Synthesise File reads only the text-to-speech directory ("TTS", or
// "kq_tts_dir" of VSGBL.CFG): never the installation's own files beside
// it, nothing by an absolute name or "..", nor through a symbolic link
// that leads out; a link that stays inside is followed.
TEST(TtsFiles, OnlyTheTextToSpeechDirectoryIsRead) {
  vstest::CaseDir dir;
  vstest::write_file("WRITEPW.TXT", "secret");
  for (const char* d : {"TTS", "TTS/sub", "speak"}) ASSERT_EQ(::mkdir(d, 0700), 0);
  vstest::write_file("TTS/hello.txt", "hello");
  vstest::write_file("TTS/sub/deep.txt", "deep");
  vstest::write_file("speak/other.txt", "other");
  ASSERT_EQ(::symlink("../WRITEPW.TXT", "TTS/out.txt"), 0);
  ASSERT_EQ(::symlink(dir.path().c_str(), "TTS/root"), 0);
  ASSERT_EQ(::symlink("sub/deep.txt", "TTS/in.txt"), 0);
  const std::string absolute = (dir.path() / "TTS" / "hello.txt").string();
  struct Case {
    const char* settings;  // VSGBL.CFG; null: none
    std::u16string name;
    const char* text;  // null: refused
    int error;
  } cases[] = {
      {nullptr, u"hello.txt", "hello", 0},
      {nullptr, u"sub\\deep.txt", "deep", 0},
      {nullptr, u"in.txt", "deep", 0},
      {nullptr, u"WRITEPW.TXT", nullptr, ENOENT},
      {nullptr, u"../WRITEPW.TXT", nullptr, EACCES},
      {nullptr, u"sub/../hello.txt", nullptr, EACCES},
      {nullptr, rh::utf8_to_u16(absolute), nullptr, EACCES},
      {nullptr, u"out.txt", nullptr, EACCES},
      {nullptr, u"root/WRITEPW.TXT", nullptr, EACCES},
      {"kq_tts_dir \"speak\"\n", u"other.txt", "other", 0},
      {"kq_tts_dir \"speak\"\n", u"hello.txt", nullptr, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rh::u16_to_utf8(c.name) + (c.settings != nullptr ? " with settings" : ""));
    ::unlink("VSGBL.CFG");
    if (c.settings != nullptr) vstest::write_file("VSGBL.CFG", c.settings);
    errno = 0;
    const int fd = rh::open_tts_file(c.name);
    if (c.text == nullptr) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error);
      continue;
    }
    ASSERT_GE(fd, 0);
    char buf[16] = {};
    EXPECT_EQ(::read(fd, buf, sizeof buf - 1), static_cast<ssize_t>(std::strlen(c.text)));
    ::close(fd);
    EXPECT_STREQ(buf, c.text);
  }
}

// End Recognition of a recognition still running waits for the engine's
// stop: the loaded event before it answers nothing.
TEST_F(RecoFixture, EndRecognitionWaitsForTheStop) {
  serve(112, connect("eng", 1, ""));
  serve(119, define_rec(0, "a", "yes please"));
  serve(116, begin_rec(0, Begin({"a"})));
  ASSERT_EQ(p.responseready, 0);  // waits for the loaded event
  serve(117, conid_rec(0));
  EXPECT_EQ(p.responseready, 0);
  EXPECT_EQ(p.table[0].activecmd, 117);
  rh::handle_kqtevent(p, p.table[0]);  // 104
  EXPECT_EQ(p.responseready, 0);
  rh::handle_kqtevent(p, p.table[0]);  // 7, the stop
  EXPECT_EQ(p.responseready, 1);
  EXPECT_EQ(result(), 0);
  EXPECT_EQ(p.activereco, -1);
  EXPECT_EQ(p.table[0].recostate, 0);
  EXPECT_EQ(kq::get_i32(slot.data(), kq::slot::stopped_reco), 1);
}

}  // namespace
