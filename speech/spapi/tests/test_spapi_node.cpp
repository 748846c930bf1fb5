// Speech sessions over the real speech server in the sample node, whose
// scripted support processes (kqscript) record every request as it
// arrived.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gslib.h"
#include "kqslot.h"
#include "samplenode.h"
#include "spapi.h"
#include "spcall.h"
#include "speechinstall.h"
#include "testenv.h"

namespace {

std::string hex(const std::vector<std::uint8_t>& b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// The line kqscript writes for a request record.
std::string rec_line(std::int16_t code, const std::vector<std::uint8_t>& record) {
  return std::to_string(code) + " " + std::to_string(record.size()) + " " + hex(record) + "\n";
}

std::vector<std::uint8_t> init_record(const std::string& name) {
  std::vector<std::uint8_t> r(kq::kInitSessionReq.size);
  kq::RecordWriter w(r.data(), kq::kInitSessionReq);
  w.text(kq::kInitSessionReq["applic"], std::string_view(name));
  return r;
}

std::int16_t open_session(std::int16_t* h, const char* applic, const char* client = "SPCLIENT",
                          std::int16_t type = 64, void* buffer = nullptr,
                          std::uint16_t length = 0) {
  return KQopen(h, nullptr, 0, nullptr, applic, -1, client, "VSNODE", GSLIB_ADAPTER_LOCAL, 40, 1,
                type, buffer, length);
}

class SpeechSessions : public ::testing::Test {
 protected:
  // Every test runs in a process of its own: the API trace set up by its
  // first call is on.
  void start(const std::string& script = "") {
    ::setenv("KQAPI_TRACE", "yes", 1);
    node_ = std::make_unique<samplenode::Node>(samplenode::speech_install(2, "kqscript", script),
                                               samplenode::speech_env());
    ASSERT_TRUE(node_->started()) << node_->output();
  }
  std::unique_ptr<samplenode::Node> node_;
};

// Open with the client name standing in for an empty application name, a
// trace request with switches "13", close; the support process saw each
// record byte for byte. The handle is closed afterwards.
TEST_F(SpeechSessions, OpenTraceCloseReachTheSupportProcess) {
  start();
  std::int16_t h = -1;
  void* gsbuf = nullptr;
  ASSERT_EQ(KQopen(&h, "", 0, nullptr, "", -1, "SPCLIENT", "VSNODE", GSLIB_ADAPTER_LOCAL, 40, 1, 64,
                   &gsbuf, 10),
            0);
  EXPECT_GE(h, 0);
  EXPECT_NE(gsbuf, nullptr);
  EXPECT_EQ(KQtrace(h, 1, 1, 0, "x13"), 0);
  std::vector<std::uint8_t> trace(kq::kTraceReq.size);
  kq::put_i32(trace.data(), 0, 1);
  kq::put_i32(trace.data(), 4, 1);
  trace[12] = trace[13] = trace[15] = 1;
  EXPECT_EQ(vstest::read_file("kq000.rec"),
            rec_line(kq::kInitSession, init_record("SPCLIENT")) + rec_line(kq::kTrace, trace));
  EXPECT_EQ(KQclose(h), 0);
  EXPECT_EQ(KQclose(h), 7);
  EXPECT_EQ(KQtrace(h, 0, 0, 0, ""), 7);
  // The API trace: owner-only, each call's lines under
  // its session field.
  char field[16];
  std::snprintf(field, sizeof field, "[%04d] ", h);
  char own[16];
  std::snprintf(own, sizeof own, "KQAP%04u.OUT", static_cast<unsigned>(::getpid()) % 10000u);
  struct stat st {};
  ASSERT_EQ(::stat(own, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string lines = vstest::read_file(own);
  for (const std::string& line :
       {std::string("\nMurmex API trace started - "), std::string("[9999] KQopen engine= ec=0"),
        std::string(field) + "KQopen exit res=    0 (00000000)\n",
        std::string(field) + "   response sr=0, prirc=0, resplen = 4\n",
        std::string(field) + "KQclose exit res=    7 (00000007)\n",
        std::string(field) + "  session not open\n"})
    EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
  // The application name when one is given; the instance is free again.
  ASSERT_EQ(open_session(&h, "APPNAME"), 0);
  EXPECT_NE(vstest::read_file("kq000.rec").find(rec_line(100, init_record("APPNAME"))),
            std::string::npos);
  EXPECT_EQ(KQclose(h), 0);
}

// A caller's buffer without room for Initialize Session: 6, the record
// never sent, the session closed again.
TEST_F(SpeechSessions, CallerBufferTooSmallSendsNothing) {
  start();
  std::vector<std::uint8_t> buf(16 + kq::kInitSessionReq.size - 1);
  std::int16_t h = -1;
  EXPECT_EQ(open_session(&h, "APP", "SPCLIENT", 64 | KQ_TYPE_OWN_BUFFER, buf.data(),
                         static_cast<std::uint16_t>(buf.size())),
            6);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(vstest::read_file("kq000.rec").find("100 "), std::string::npos);
  // A buffer of the record's size works.
  buf.resize(buf.size() + 1);
  ASSERT_EQ(open_session(&h, "APP", "SPCLIENT", 64 | KQ_TYPE_OWN_BUFFER, buf.data(),
                         static_cast<std::uint16_t>(buf.size())),
            0);
  EXPECT_EQ(KQclose(h), 0);
}

// Answers of Initialize Session: a non-zero reply word or return code is
// 199, the support process dying is 198; each leaves nothing open, and the
// next open after the process's restart works.
TEST_F(SpeechSessions, RefusedInitializeClosesTheSession) {
  struct Case {
    const char* script;
    std::int16_t api;
  };
  const Case cases[] = {{"100 rc=0 len=4 byte=1\n", 199},
                        {"100 rc=2\n", 199},
                        {"100 rc=7\n", 199},
                        {"100 rc=0 len=2\n", 199},
                        {"100 die\n", 198}};
  start();
  for (const Case& c : cases) {
    vstest::write_file("script", c.script);
    std::int16_t h = -1;
    EXPECT_EQ(open_session(&h, "APP"), c.api) << c.script;
    EXPECT_EQ(h, -1);
    vstest::write_file("script", "");
    ASSERT_EQ(open_session(&h, "APP"), 0) << c.script;
    EXPECT_EQ(KQclose(h), 0);
  }
}

// The support process dying during a request of an open session: 198
// and the session closed; an open after the restart works.
TEST_F(SpeechSessions, ProcessDeathClosesTheSession) {
  start("160 die\n");
  std::int16_t h = -1;
  ASSERT_EQ(open_session(&h, "APP"), 0);
  EXPECT_EQ(KQtrace(h, 0, 1, 0, "2"), 198);
  EXPECT_EQ(KQclose(h), 7);
  vstest::write_file("script", "");
  ASSERT_EQ(open_session(&h, "APP"), 0);
  EXPECT_EQ(KQtrace(h, 0, 1, 0, "2"), 0);
  EXPECT_EQ(KQclose(h), 0);
}

// A speech session of a call: the telephony session on a scripted
// Telephony Server, the speech server of the sample node with the scripted
// support process, whose record of every request matches the records as
// the layouts build them.
TEST_F(SpeechSessions, RecognitionAndSpeechReachTheSupportProcessByteForByte) {
  using namespace spcall;
  const auto& res = kq::kResultsAnswer;
  const std::string script =
      "112 len=8 i32=4:7\n"
      "118 len=" +
      std::to_string(res.size) +
      " i32=0:6 i32=8:1 i32=12:1 i32=" + std::to_string(res.off("words")) +
      ":5 text=" + std::to_string(res.off("words") + 4) +
      ":hello i32=" + std::to_string(res.off("score")) +
      ":77 text=" + std::to_string(res.off("recording")) + ":utt.wav\n";
  start(script);
  const Bytes out = ticket(38), in = ticket(42);
  Tel tel(
      {out_init(4, out), out_start(), in_init(in), in_start(), play_in(1, 0), in_end(), out_end()});
  ASSERT_EQ(tel.rc, 0);
  std::int16_t h = -1;
  ASSERT_EQ(KQopen(&h, nullptr, 0, nullptr, "APP", tel.s, "SPCLIENT", "VSNODE", GSLIB_ADAPTER_LOCAL,
                   40, 1, 64, nullptr, 0),
            0);
  std::int32_t conn = 0;
  ASSERT_EQ(KQattachRecoE(h, "ENGINE route=r", "PROF", "REF", 1, 0x1000001, 1, "a=b", &conn), 0);
  EXPECT_EQ(conn, 7);
  EXPECT_EQ(KQloadE(h, conn, "DIGITS"), 0);
  char contexts[2 * KQ_CONTEXT_NAME] = "YESNO";
  std::strcpy(contexts + KQ_CONTEXT_NAME, "DIGITS");
  ASSERT_EQ(KQrecoBeginE(h, conn, 2, contexts, KQ_RECO_RECORD, 2, 7, "p=1", 1, "INFO"), 0);
  std::int32_t n = 0;
  char file[KQ_RECORDING_NAME];
  ASSERT_EQ(KQgetResult(h, 5000, &n, file), 0);
  EXPECT_EQ(n, 1);
  EXPECT_STREQ(file, "utt.wav");
  EXPECT_EQ(KQnextMatch(h), 15);
  char words[16];
  std::int32_t len = 0, score = 0;
  EXPECT_EQ(KQgetWords(h, &len, words, sizeof words), 0);
  EXPECT_STREQ(words, "hello");
  EXPECT_EQ(KQgetScore(h, &score), 0);
  EXPECT_EQ(score, 77);
  EXPECT_EQ(KQsayTTSE(h, 2, "good bye", 1, "", 0, 0), 0);
  EXPECT_EQ(KQTTSConfig(h, 2, "rate=5"), 0);
  EXPECT_EQ(KQclose(h), 0);
  EXPECT_EQ(tel.done(), "");

  std::string expected = rec_line(kq::kInitSession, init_record("APP"));
  const auto add = [&](const auto& l, std::int16_t code, auto&& fill) {
    std::vector<std::uint8_t> r = record(l, fill);
    expected += rec_line(code, r);
  };
  const auto& c = kq::kConnectRecoReq;
  add(c, kq::kConnectReco, [&](kq::RecordWriter& w) {
    w.text(c["engine"], std::string_view("ENGINE"));
    w.i32(c["default"], 1);
    w.i32(c["has_profile"], 1);
    w.text(c["profile"], std::string_view("PROF"));
    w.text(c["reference"], std::string_view("REF"));
    w.i32(c["flags"], 0x1000001);
    w.i32(c["mode"], 1);
  });
  const auto& p = kq::kLoadProfileReq;
  add(p, kq::kLoadProfile, [&](kq::RecordWriter& w) {
    w.i32(p["connection"], 7);
    w.text(p["profile"], std::string_view("DIGITS"));
  });
  const auto& b = kq::kBeginRecoReq;
  add(b, kq::kBeginReco, [&](kq::RecordWriter& w) {
    w.i32(b["connection"], 7);
    w.text(b["contexts"], std::string_view("YESNO"), 0);
    w.text(b["contexts"], std::string_view("DIGITS"), 1);
    w.i32(b["max_matches"], 2);
    w.bytes(b["stream"], out.data(), static_cast<std::uint32_t>(out.size()));
    w.text(b["app_info"], std::string_view("INFO"));
    w.i32(b["record"], 1);
    w.text(b["params"], std::string_view("p=1"));
    w.i32(b["begin_mode"], 1);
  });
  const auto& g = kq::kGetResultsReq;
  add(g, kq::kGetResults, [&](kq::RecordWriter& w) { w.i32(g["wait"], 5000); });
  const auto& t = kq::kSynthTextReq;
  add(t, kq::kSynthText, [&](kq::RecordWriter& w) {
    w.i32(t["connection"], 2);
    w.bytes(t["stream"], in.data(), static_cast<std::uint32_t>(in.size()));
    w.i32(t["length"], 8);
    w.text(t["text"], std::string_view("good bye"));
  });
  const auto& e = kq::kEndSynthReq;
  add(e, kq::kEndSynth, [&](kq::RecordWriter& w) { w.i32(e["connection"], 2); });
  const auto& f = kq::kConfigureTtsReq;
  add(f, kq::kConfigureTts, [&](kq::RecordWriter& w) {
    w.i32(f["connection"], 2);
    w.text(f["attributes"], std::string_view("rate=5"));
  });
  EXPECT_EQ(vstest::read_file("kq000.rec").substr(0, expected.size()), expected);
}

}  // namespace
