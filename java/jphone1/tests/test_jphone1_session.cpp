// The telephony session natives in a real JVM (-Xcheck:jni) against the
// scripted Telephony Server of the telephony client API tests: the global
// settings name its node as this node, the Java cases (SessionCases.java)
// drive the natives, and the server checks that exactly the scripted
// requests arrived.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fakets.h"
#include "javakit.h"
#include "testenv.h"

namespace {

using fakets::B;
using fakets::el;
using fakets::Element;
using fakets::ret;
using fakets::Step;

constexpr char kJar[] = "jphone1_cases.jar";
constexpr char kCases[] = "jphone1test.SessionCases";
constexpr int16_t kNIF = 5;
constexpr int16_t kVP = 6;
constexpr int16_t kVR = 7;
constexpr uint32_t kRingTime = 0x40000002;

Step nif(int function, std::vector<Element> elements, std::vector<Element> reply) {
  return fakets::step(kNIF, function, std::move(elements), fakets::reply(std::move(reply)));
}

// VAinfo: the line's type after its 20-character name.
Step info(int32_t type) {
  return nif(17, {},
             {ret(0), el(260, B().text("dxxxB1C1")
                                  .zeros(12)
                                  .i32(type)
                                  .i32(2)
                                  .i32(1)
                                  .i32(40)
                                  .i32(41)
                                  .i32(1)
                                  .zeros(50))});
}

// VAcallXconfig answered with `extensions`, or refused with `funrc`.
Step config(uint16_t extensions, int16_t funrc = 0) {
  B b;
  b.u16(extensions).u16(1).u16(3).u16(0).u8(0x03).zeros(3).u16(40);
  for (int i = 0; i < 12; ++i) b.u32(0);
  if (funrc != 0) return nif(10, {}, {ret(funrc)});
  return nif(10, {}, {ret(0), el(231, b)});
}

Step ring_time(bool reset, uint32_t hundredths = 0) {
  std::vector<Element> e{el(10, B().u32(kRingTime).u32(reset ? 1 : 0))};
  if (!reset) e.push_back(el(13, B().u32(hundredths)));
  return nif(16385, e, {ret(0), el(11, B().u32(0))});
}

// VAcall answered with the outcome code (1 connected, 2 a failure: 13).
Step call(const std::string& number, uint16_t code) {
  return nif(
      4,
      {el(140, B().u16(100).u16(1).u16(0).u16(static_cast<uint16_t>(number.size())).text(number))},
      {ret(0), el(141, B().u16(code).zeros(6))});
}

Step tones(const std::string& t) {
  return fakets::step(kVP, 6, {el(140, B().u16(100).u16(static_cast<uint16_t>(t.size())).text(t))},
                      fakets::reply({ret(0)}));
}

Step wait_call(std::vector<Element> reply) {
  return nif(5, {el(160, B().u16(3).u32(0).u16(1))}, std::move(reply));
}

// The open of line 1 (its number holds a ':'), and the line's type.
std::vector<Step> open(int32_t type) {
  std::vector<Step> s = fakets::open_steps(1, 0, "5551234:77");
  s.push_back(info(type));
  return s;
}

vstest::JavaRun run_case(fakets::Server& ts, const std::string& name) {
  vstest::write_file("VSGBL.CFG", "zoz_name \"" + ts.node() + "\"\n");
  return vstest::run_java(kJar, kCases, {name});
}

TEST(Jphone1Session, PlainLineRingTimeStopFlagAndRequestsWithoutCallExtension) {
  fakets::Server ts(open(1));
  ts.expect({wait_call({ret(50)}),
             wait_call({ret(0), el(161, B().text("1234")), el(162, B().text("567"))}),
             ring_time(false, 3000), call("5551234", 2), ring_time(true), call("5551234", 1),
             call("5551234", 1), nif(8, {el(200, B().u16(4))}, {ret(0)}), tones("#1"),
             tones("9123"), call("9123", 1)});
  ts.expect(fakets::close_steps());
  const vstest::JavaRun r = run_case(ts, "plainLine");
  EXPECT_TRUE(r.ok()) << r.out;
  EXPECT_EQ(r.value("node"), ts.node());
  EXPECT_EQ(ts.verify(), "");
}

TEST(Jphone1Session, CallExtensionFollowsTheLineTypeAndItsConfiguration) {
  struct Row {
    const char* what;
    std::vector<Step> probe;  // after the open
    bool extends;
  };
  const Row rows[] = {
      {"type 3 with extensions", {info(3), config(2)}, true},
      {"type 3 without extensions", {info(3), config(0)}, false},
      {"type 3, configuration refused", {info(3), config(0, 84)}, false},
      {"type 1: no configuration asked", {info(1)}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<Step> steps = fakets::open_steps(1, 0, "5551234");
    steps.insert(steps.end(), row.probe.begin(), row.probe.end());
    if (row.extends) steps.push_back(nif(12, {}, {ret(0), el(244, B().u16(0).u16(1).u16(2))}));
    fakets::Server ts(steps);
    ts.expect(fakets::close_steps());
    const vstest::JavaRun r = run_case(ts, "callXRow");
    EXPECT_TRUE(r.ok()) << r.out;
    EXPECT_EQ(r.value("callX"), row.extends ? "true" : "false");
    EXPECT_EQ(ts.verify(), "");
  }
}

// VRD_CONTCMD of a continuous recognition, between the attach and detach
// of the "cont" component.
std::vector<Step> continuous(int16_t options, std::vector<Element> reply) {
  const Element cmd =
      el(141,
         B().i16(2).i16(8).i16(5).u16(0).u16(91).i32(8).u16(93).u32(0).u16(93).u32(0).i16(options));
  reply.insert(reply.begin(), ret(0));
  return {fakets::attach(kVR, 0, {fakets::device("cont")}),
          fakets::step(kVR, 3, {cmd}, fakets::reply(std::move(reply))), fakets::detach(kVR)};
}

Element text(int16_t value, const std::string& t) {
  return el(143, B().i16(value).u16(static_cast<uint16_t>(t.size())).text(t));
}

TEST(Jphone1Session, ContinuousAlternativesAreHeldWithinOneToFive) {
  fakets::Server ts(open(1));
  ts.expect(continuous(5, {el(142, B().u16(51).u16(2)), text(11, "1234"), text(12, "5678")}));
  ts.expect(continuous(1, {el(142, B().u16(51).u16(1)), text(7, "9")}));
  ts.expect(fakets::close_steps());
  const vstest::JavaRun r = run_case(ts, "continuous");
  EXPECT_TRUE(r.ok()) << r.out;
  EXPECT_EQ(ts.verify(), "");
}

// VRD_RECOCMD of a discrete recognition of words and its answer (VRD_RECOREP:
// a 26-byte entry per word, its character at 2).
Element reco_cmd(int16_t max_words, int16_t vocab, int16_t max_time, const std::string& term) {
  return el(100, B().i16(max_words)
                     .i16(1)
                     .i16(vocab)
                     .u16(0)
                     .u16(92)
                     .u32(0)
                     .u16(91)
                     .u32(static_cast<uint32_t>(max_time * 10))
                     .u16(static_cast<uint16_t>(term.size()))
                     .text(term));
}
Element words(uint16_t reason, const std::string& w) {
  B b;
  b.u16(reason).u16(static_cast<uint16_t>(w.size()));
  for (char c : w) b.u16(0).u8(static_cast<uint8_t>(c)).zeros(23);
  return el(101, b);
}

TEST(Jphone1Session, TextToSpeechDiscreteWordsEventsAndToneCounts) {
  fakets::Server ts(open(1));
  ts.expect(
      {fakets::attach(8, 1, {fakets::device("voice=kate")}), fakets::detach(8),
       fakets::attach_refused(8, 11, 0, {fakets::device("voice=kate")}),
       fakets::attach(kVR, 0, {fakets::device("disc")}),
       fakets::step(kVR, 1, {reco_cmd(4, 2, 10, "#")}, fakets::reply({ret(0), words(2, "A#")})),
       fakets::detach(kVR)});
  const auto event = [](uint32_t bits) {
    return fakets::step(kVP, 10, {el(220, B().u32(6).i32(30000))},
                        fakets::reply({ret(0), el(221, B().u32(bits))}));
  };
  ts.expect({event(0x04), event(0x08),
             fakets::step(kVP, 8, {}, fakets::reply({ret(0), el(181, B().u16(7))})),
             fakets::step(kVP, 8, {}, fakets::reply({ret(-6)}))});
  ts.expect(fakets::close_steps());
  const vstest::JavaRun r = run_case(ts, "resources");
  EXPECT_TRUE(r.ok()) << r.out;
  EXPECT_EQ(ts.verify(), "");
}

// The bare classes' jar before the kit's on the class path.
vstest::JavaRun run_bare(fakets::Server& ts) {
  vstest::write_file("VSGBL.CFG", "zoz_name \"" + ts.node() + "\"\n");
  std::vector<std::string> argv =
      vstest::java_command("jphone1_bare.jar", "jphone1bare.BareCases", {"missingFields"});
  const auto cp = std::find(argv.begin(), argv.end(), "-cp");
  if (cp == argv.end() || cp + 1 == argv.end()) return {};
  const std::string bare = (cp + 1)->substr((cp + 1)->rfind(':') + 1);
  *(cp + 1) = bare + ":" + *(cp + 1);
  const vstest::Run run = vstest::run(argv, vstest::java_options());
  vstest::JavaRun r;
  r.exit = run.exit;
  r.out = run.out;
  if (r.out.find("JAVA CASES: 1 passed, 0 failed") != std::string::npos) {
    r.passed = 1;
    r.failed = 0;
  }
  return r;
}

TEST(Jphone1Session, MissingResultFieldsAreSkippedWithoutAnException) {
  std::vector<Step> steps = fakets::open_steps(1, 0, "5551234:77");
  steps.push_back(info(3));
  steps.push_back(config(2));
  fakets::Server ts(steps);
  ts.expect(
      {wait_call({ret(0), el(161, B().text("1234"))}), nif(8, {el(200, B().u16(4))}, {ret(0)})});
  ts.expect(continuous(5, {el(142, B().u16(51).u16(2)), text(11, "1234"), text(12, "5678")}));
  ts.expect(fakets::close_steps());
  const vstest::JavaRun r = run_bare(ts);
  EXPECT_TRUE(r.ok()) << r.out;
  EXPECT_EQ(ts.verify(), "");
}

}  // namespace
