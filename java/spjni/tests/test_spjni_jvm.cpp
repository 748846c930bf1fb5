// The speech natives in a real JVM (-Xcheck:jni) against a scripted speech
// server on the GS fake node: the Java cases (tests/java/spjnitest) call
// them and check what comes back and what they traced (the context lists
// they built among it); the test checks what reached the server.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "javakit.h"
#include "kqfake.h"
#include "kqslot.h"
#include "kqsteps.h"
#include "testenv.h"

namespace {

constexpr char kJar[] = "spjni_cases.jar";
constexpr char kCases[] = "spjnitest.Cases";

vstest::JavaRun run_case(const kqfake::Server& kq, const std::string& name) {
  return vstest::run_java(kJar, kCases, {name}, vstest::Options().env({"KQ_NODE=" + kq.node()}));
}

std::string text_at(const kqfake::Bytes& record, std::uint32_t offset) {
  if (offset >= record.size()) return {};
  return kq::cut_text(record.data() + offset, static_cast<std::uint32_t>(record.size() - offset));
}

TEST(SpjniJvm, OpenWritesTheHandleBackAndTracesThroughTheObject) {
  kqfake::Server kq;
  const vstest::JavaRun r = run_case(kq, "openClose");
  ASSERT_TRUE(r.ok()) << r.out;
  const auto init = kq.received(kq::kInitSessionReq.code);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(text_at(init[0], kq::kInitSessionReq.off("applic")), "SPJNI");
}

TEST(SpjniJvm, RecognitionFlagsAndContextListsFollowTheirTables) {
  kqfake::Server kq;
  const vstest::JavaRun r = vstest::run_java(kJar, kCases, {"flagTables", "contextList"},
                                             vstest::Options().env({"KQ_NODE=" + kq.node()}));
  EXPECT_TRUE(r.ok()) << r.out;
}

TEST(SpjniJvm, NamesCrossInCodePage1252AndOthersAreRefused) {
  kqfake::Server kq;
  const vstest::JavaRun r = run_case(kq, "codePage");
  ASSERT_TRUE(r.ok()) << r.out;
  const auto loads = kq.received(kq::kLoadProfileReq.code);
  ASSERT_EQ(loads.size(), 1u) << "the refused names sent nothing";
  EXPECT_EQ(text_at(loads[0], kq::kLoadProfileReq.off("profile")), "p\x80x");
  EXPECT_TRUE(kq.received(kq::kUnloadContextReq.code).empty());
  EXPECT_TRUE(kq.received(kq::kConnectRecoReq.code).empty());
  EXPECT_NE(r.out.find("spjni.dll: KQloadInt: Unable to convert convert context profile name"),
            std::string::npos)
      << r.out;
}

TEST(SpjniJvm, EmptyTextsSendNothingAndFailuresLeaveTheFields) {
  kqfake::Server kq;
  const vstest::JavaRun r = run_case(kq, "sayAndFailures");
  ASSERT_TRUE(r.ok()) << r.out;
  EXPECT_EQ(r.value("done"), "yes");
  EXPECT_TRUE(kq.received(kq::kSynthTextReq.code).empty());
}

TEST(SpjniJvm, RecognitionResultsAndConnectionBesideATelephonySession) {
  using fakets::B;
  using fakets::el;
  using fakets::ret;
  kqfake::Server kq;
  kq.answer(kq::kConnectRecoReq.code, kqfake::connected(0, 7));
  kq.answer(118, kqsteps::results(
                     6, 1, {{"one two", "ann1", "voc1", 90}, {"three", "ann2", "voc2", 80}}, "r"));
  fakets::Server ts(fakets::open_steps(1, 0, "5551234"));
  const auto info = el(260, B().text("dxxxB1C1").zeros(12).i32(1).zeros(70));
  ts.expect({fakets::step(5, 17, {}, fakets::reply({ret(0), info})),
             kqsteps::out_init(4, kqsteps::ticket(38)), kqsteps::out_start(),
             kqsteps::wait_event(7000, 4), kqsteps::out_end(),
             kqsteps::out_init(4, kqsteps::ticket(38)), kqsteps::out_start(), kqsteps::out_end(),
             kqsteps::out_end()});
  ts.expect(fakets::close_steps());
  vstest::write_file("VSGBL.CFG", "zoz_name \"" + ts.node() + "\"\n");
  const vstest::JavaRun r = run_case(kq, "recognition");
  EXPECT_TRUE(r.ok()) << r.out;
  EXPECT_EQ(ts.verify(), "");
}

TEST(SpjniJvm, ExportsExactlyTheNativesTheClassDeclares) {
  const std::set<std::string> names = vstest::exported_names("libspjni.so");
  const std::set<std::string> natives = {
      "nativeKQopenInt",       "nativeKQcloseInt",     "nativeKQloadInt",
      "nativeKQloadEInt",      "nativeKQunloadInt",    "nativeKQunloadEInt",
      "nativeKQattachRecoInt", "nativeKQfreeRecoInt",  "nativeKQlinkCTInt",
      "nativeKQunlinkCTInt",   "nativeKQrecoBeginInt", "nativeKQrecoEndInt",
      "nativeKQgetResultInt",  "nativeKQnextMatchInt", "nativeKQgetWordsInt",
      "nativeKQgetAnnotInt",   "nativeKQgetVocabInt",  "nativeKQgetScoresInt",
      "nativeKQrecognizeInt",  "nativeKQattachTTSInt", "nativeKQfreeTTSInt",
      "nativeKQsayTTSInt",     "nativeVAaplayBegin",   "nativeVAaplayEnd"};
  std::set<std::string> expected;
  for (const std::string& n : natives)
    expected.insert("Java_com_vantrel_telephony_calbrix_KQapi_" + n);
  EXPECT_EQ(names, expected);
}

}  // namespace
