// The telephony client API through libphapi.so, GSLIB and a scripted
// Telephony Server: every call's request elements, its outcomes, the error
// words and what is not sent.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fakets.h"
#include "gsrec.h"
#include "phapi.h"
#include "phline.h"

namespace phapi_test {

namespace {

using namespace phline::names;

constexpr int16_t kNIF = 5;

using phline::words;
using phline::Words;

// No number in the GS range of this process is usable (no session open).
void expect_no_session_usable() {
  for (int16_t n = 1; n <= 16; ++n) {
    EXPECT_EQ(VAhang(n), -2) << n;
    EXPECT_EQ(va_neterrF(), 202);
  }
}

Step line_step(int function, std::vector<Element> elements, fakets::Answer answer) {
  return fakets::step(kNIF, function, std::move(elements), std::move(answer));
}

// ---- Sessions ------------------------------------------------------------------

TEST(Sessions, OpenOnLineThreeAttachesTheStandardComponentsAndCloseUnbinds) {
  fakets::Server ts(fakets::open_steps(3, 2, "5551234"));
  ts.expect(fakets::close_steps());
  int16_t s = 0, line = 3;
  char number[VA_NUMBERS_SIZE] = "junk";
  ASSERT_EQ(VAopenE(&s, "CLIENT", ts.node().c_str(), &line, number, 0, 20, 1, 64, nullptr, 0), 0);
  EXPECT_GT(s, 0);
  EXPECT_EQ(line, 3);
  EXPECT_STREQ(number, "5551234");
  EXPECT_EQ(VAclose(s), 0);
  EXPECT_EQ(ts.verify(), "");
  // The attach of the line asked for instance 2 only.
  const auto seen = ts.seen();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(fakets::describe(seen[1].elements),
            fakets::describe({el(100, B().u16(5).u16(1).u16(1).u16(1)), fakets::range(2)}));
  EXPECT_EQ(VAclose(s), -2);
  EXPECT_EQ(va_neterrF(), 202);
}

TEST(Sessions, AnyLineAndNoLine) {
  {  // line 0: the server chooses instance 6, line 7
    fakets::Server ts(fakets::open_steps(0, 6, "0201234567"));
    ts.expect(fakets::close_steps());
    int16_t s = 0, line = 0;
    char number[VA_NUMBERS_SIZE];
    ASSERT_EQ(VAopenE(&s, "CLIENT", ts.node().c_str(), &line, number, 0, 20, 1, 64, nullptr, 0), 0);
    EXPECT_EQ(line, 7);
    EXPECT_STREQ(number, "0201234567");
    EXPECT_EQ(VAclose(s), 0);
    EXPECT_EQ(ts.verify(), "");
  }
  {  // line 4095: the voice functions only, line 1, no number
    fakets::Server ts(fakets::open_steps(4095, 0, ""));
    ts.expect(fakets::close_steps());
    int16_t s = 0, line = 4095;
    char number[VA_NUMBERS_SIZE] = "junk";
    ASSERT_EQ(VAopenE(&s, "CLIENT", ts.node().c_str(), &line, number, 0, 20, 1, 64, nullptr, 0), 0);
    EXPECT_EQ(line, 1);
    EXPECT_STREQ(number, "");
    EXPECT_EQ(VAclose(s), 0);
    EXPECT_EQ(ts.verify(), "");
  }
}

TEST(Sessions, LongTelephoneNumberIsCutToTheDocumentedSize) {
  const std::string number(300, '7');
  fakets::Server ts(fakets::open_steps(3, 2, number));
  ts.expect(fakets::close_steps());
  int16_t s = 0, line = 3;
  char out[VA_NUMBERS_SIZE + 8];
  std::memset(out, 'X', sizeof out);
  ASSERT_EQ(VAopenE(&s, "CLIENT", ts.node().c_str(), &line, out, 0, 20, 1, 64, nullptr, 0), 0);
  EXPECT_EQ(std::string(out), number.substr(0, VA_NUMBERS_SIZE - 1));
  EXPECT_EQ(out[VA_NUMBERS_SIZE], 'X');
  EXPECT_EQ(VAclose(s), 0);
}

// A refused attach undoes what was done: unbind, close, the number unusable.
TEST(Sessions, RefusedAttachUndoesTheOpen) {
  struct Row {
    const char* name;
    int refused;  // index of the refused attach step in open_steps(3, ...)
    int16_t component;
  };
  for (const Row& row : {Row{"NIF", 1, 5}, Row{"VP", 2, 6}, Row{"IV", 3, 4}, Row{"ASY", 4, 12}}) {
    SCOPED_TRACE(row.name);
    std::vector<Step> steps = fakets::open_steps(3, 2, "5551234");
    steps.resize(static_cast<std::size_t>(row.refused));
    steps.push_back(fakets::attach_refused(
        row.component, 11, 77,
        row.component == 5 ? std::vector<Element>{fakets::range(2)} : std::vector<Element>{}));
    steps.push_back(fakets::unbind());
    fakets::Server ts(steps);
    int16_t s = 0, line = 3;
    char number[VA_NUMBERS_SIZE];
    EXPECT_EQ(VAopenE(&s, "CLIENT", ts.node().c_str(), &line, number, 0, 20, 1, 64, nullptr, 0),
              -1);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(va_srverrF(), 13);
    EXPECT_EQ(va_funrespF(), 11);
    EXPECT_EQ(va_funauxF(), 77);
    EXPECT_EQ(ts.verify(), "");
    expect_no_session_usable();
  }
}

TEST(Sessions, StreamComponentsNeedNotBeConfigured) {
  std::vector<Step> steps = fakets::open_steps(3, 2, "5551234");
  steps[5] = fakets::attach_refused(15, 11);
  steps[6] = fakets::attach_refused(16, 11);
  fakets::Server ts(steps);
  ts.expect(fakets::close_steps());
  int16_t s = 0, line = 3;
  char number[VA_NUMBERS_SIZE];
  EXPECT_EQ(VAopenE(&s, "CLIENT", ts.node().c_str(), &line, number, 0, 20, 1, 64, nullptr, 0), 0);
  EXPECT_EQ(VAclose(s), 0);
  EXPECT_EQ(ts.verify(), "");
}

TEST(Sessions, OpenFailuresOfTheTransportAndTheBind) {
  {  // nobody answers the node's name: a transport code, -2
    int16_t s = 0, line = 3;
    EXPECT_EQ(VAopenE(&s, "CLIENT", "NOSUCHND", &line, nullptr, 255, 1, 1, 64, nullptr, 0), -2);
    EXPECT_GE(va_neterrF(), 300);
    EXPECT_EQ(s, -1);
  }
  {  // the node refuses the bind with 860: -2, neterr 860, nothing attached
    fakets::Server ts({fakets::bind(fakets::refuse(860))});
    int16_t s = 0, line = 3;
    EXPECT_EQ(VAopenE(&s, "CLIENT", ts.node().c_str(), &line, nullptr, 0, 20, 1, 64, nullptr, 0),
              -2);
    EXPECT_EQ(va_neterrF(), 860);
    EXPECT_EQ(ts.verify(), "");
  }
  {  // a code below 300 is returned as it is
    fakets::Server ts({fakets::bind(fakets::refuse(7))});
    int16_t s = 0, line = 3;
    EXPECT_EQ(VAopenE(&s, "CLIENT", ts.node().c_str(), &line, nullptr, 0, 20, 1, 64, nullptr, 0),
              7);
    EXPECT_EQ(ts.verify(), "");
  }
  {  // the attach request refused by the host with 33: -1, srverr 44, unbound
    std::vector<Step> steps = fakets::open_steps(3, 2, "");
    steps.resize(1);
    steps.push_back(fakets::step(1, 1, {el(100, B().u16(5).u16(1).u16(1).u16(1)), fakets::range(2)},
                                 fakets::refuse(33)));
    steps.push_back(fakets::unbind());
    fakets::Server ts(steps);
    int16_t s = 0, line = 3;
    EXPECT_EQ(VAopenE(&s, "CLIENT", ts.node().c_str(), &line, nullptr, 0, 20, 1, 64, nullptr, 0),
              -1);
    EXPECT_EQ(va_srverrF(), 44);
    EXPECT_EQ(ts.verify(), "");
  }
  expect_no_session_usable();
}

TEST(Sessions, CallerSuppliedBuffer) {
  {  // the requests are built in the caller's buffer
    fakets::Server ts(fakets::open_steps(3, 2, "5551234"));
    ts.expect({line_step(8, {el(200, B().u16(4))}, fakets::reply({ret(0)}))});
    ts.expect(fakets::close_steps());
    std::vector<uint8_t> buffer(2048, 0xEE);
    int16_t s = 0, line = 3;
    ASSERT_EQ(VAopenE(&s, "CLIENT", ts.node().c_str(), &line, nullptr, 0, 20, 1,
                      64 | VA_TYPE_OWN_BUFFER, buffer.data(), 2048),
              0);
    EXPECT_EQ(VAhang(s), 0);
    // The reply's TSD_RET in the caller's buffer.
    EXPECT_EQ(buffer[24], 2);
    EXPECT_EQ(buffer[0], 0xEE);  // GSLIB wrote nothing through the argument
    EXPECT_EQ(VAclose(s), 0);
    EXPECT_EQ(ts.verify(), "");
  }
  {  // a buffer of 10 bytes is passed on as it is: no request fits
    std::vector<Step> steps = fakets::open_steps(3, 2, "");
    steps.resize(1);
    steps.push_back(fakets::unbind());
    fakets::Server ts(steps);
    std::vector<uint8_t> buffer(10);
    int16_t s = 0, line = 3;
    EXPECT_EQ(VAopenE(&s, "CLIENT", ts.node().c_str(), &line, nullptr, 0, 20, 1,
                      64 | VA_TYPE_OWN_BUFFER, buffer.data(), 10),
              -1);
    EXPECT_EQ(va_srverrF(), 49);
    EXPECT_EQ(va_apierrF(), VA_APIERR_TLDS);
    EXPECT_EQ(va_apircF(), 10);
    EXPECT_EQ(ts.verify(), "");
  }
  {  // without the type bit a short length becomes 16384: a long request fits
    std::vector<Step> steps = fakets::open_steps(3, 2, "");
    const std::string text(16000, 'a');
    steps.push_back(line_step(16385,
                              {el(10, B().u32(VA_PARM_TEXT | 5).u32(0)), el(12, B().text(text))},
                              fakets::reply({ret(0), el(11, B().u32(0))})));
    steps.push_back(fakets::unbind());
    fakets::Server ts(steps);
    int16_t s = 0, line = 3;
    ASSERT_EQ(VAopenE(&s, "CLIENT", ts.node().c_str(), &line, nullptr, 0, 20, 1, 64, nullptr, 10),
              0);
    VA_PARM p{6, VA_PARM_TEXT | 5, 0, {}};
    p.value.text = text.c_str();
    EXPECT_EQ(VAsetparm(s, &p), 0);
    EXPECT_EQ(VAclose(s), 0);
    EXPECT_EQ(ts.verify(), "");
  }
}

TEST(Sessions, AttachAndDetachOptionalComponents) {
  on_line({fakets::attach(8, 1, {fakets::device("vstop"), fakets::device("cutthru")}),
           fakets::attach(8, 1, {}, "", true), fakets::detach(8), fakets::attach_refused(7, 11),
           fakets::attach_refused(7, 7),
           fakets::step(1, 1, {el(100, B().u16(14).u16(1).u16(1).u16(1))}, fakets::refuse(32)),
           fakets::attach(13, 0), fakets::detach(13, 5)},
          [&](int16_t s) {
            EXPECT_EQ(VAattach(s, VA_RES_TTS, "  vstop +  cutthru  "), 0);
            EXPECT_EQ(VAattach(s, VA_RES_TTS, nullptr), -1);
            EXPECT_EQ(va_srverrF(), 21);
            EXPECT_EQ(VAdetach(s, VA_RES_TTS), 0);
            EXPECT_EQ(VAattach(s, VA_RES_VR, nullptr), -1);
            EXPECT_EQ(va_srverrF(), 14);  // 11: no free instance
            EXPECT_EQ(VAattach(s, VA_RES_VR, nullptr), -1);
            EXPECT_EQ(va_srverrF(), 1);
            EXPECT_EQ(VAattach(s, VA_RES_EC, nullptr), -1);
            EXPECT_EQ(va_srverrF(), 35);
            EXPECT_EQ(VAattach(s, VA_RES_FAX, nullptr), 0);
            EXPECT_EQ(VAdetach(s, VA_RES_FAX), -1);
            EXPECT_EQ(va_srverrF(), 1);
          });
}

TEST(Sessions, AttachAndDetachRefusedBeforeSending) {
  const std::string long_req(120, 'r');
  struct Row {
    const char* name;
    int16_t resource;
    const char* requirements;
    int16_t srverr;
  };
  Line l({});
  ASSERT_EQ(l.rc, 0);
  for (const Row& row : {Row{"type 5", 5, nullptr, 12}, Row{"type 6", 6, nullptr, 12},
                         Row{"leading plus", VA_RES_TTS, "+vstop", 12},
                         Row{"double plus", VA_RES_TTS, "vstop++cutthru", 12},
                         Row{"120 characters", VA_RES_TTS, long_req.c_str(), 12}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(VAattach(l.s, row.resource, row.requirements), -1);
    EXPECT_EQ(va_srverrF(), row.srverr);
    if (row.resource == VA_RES_TTS) {
      EXPECT_EQ(va_funrespF(), -5);
      EXPECT_EQ(va_funauxF(), 104);
    }
  }
  EXPECT_EQ(VAdetach(l.s, 5), -1);
  EXPECT_EQ(va_srverrF(), 12);
  EXPECT_EQ(VAdetach(l.s, VA_RES_TTS), -1);  // never attached
  EXPECT_EQ(va_srverrF(), 14);
  l.close();
  EXPECT_EQ(l.ts.verify(), "");
  EXPECT_EQ(l.ts.requests(), 8u);  // the open and the close only
}

TEST(Sessions, CloseForgetsTheAttachedComponents) {
  on_line({fakets::attach(8, 1)},
          [&](int16_t s) { EXPECT_EQ(VAattach(s, VA_RES_TTS, nullptr), 0); });
  Line again({});
  ASSERT_EQ(again.rc, 0);
  EXPECT_EQ(VAdetach(again.s, VA_RES_TTS), -1);
  EXPECT_EQ(va_srverrF(), 14);
}

TEST(Sessions, StopFlag) {
  EXPECT_EQ(VAstop(7), 7);
  EXPECT_EQ(VAstop(0), 0);
}

// ---- Exchange ---------------------------------------------------------------------

TEST(Exchange, OutcomeTable) {
  struct Row {
    const char* name;
    fakets::Answer answer;
    bool closes;
    int16_t result, srverr, neterr, apierr, apirc;
  };
  const std::vector<Row> rows = {
      {"host refuses 32", fakets::refuse(32), true, -1, 35, 0, 204, 32},
      {"host refuses 33", fakets::refuse(33), true, -1, 44, 0, 204, 33},
      {"host refuses 7", fakets::refuse(7, 0x04000201), true, -1, 49, 0, 204, 7},
      {"component refuses -6", fakets::reply({ret(-6)}), true, -1, 44, 0, 0, 0},
      {"component refuses 3", fakets::reply({ret(3, 9)}), true, -1, 1, 0, 0, 0},
      {"transport failure", fakets::hang_up(), false, -2, 0, -1, 0, 0},
      {"no TSD_RET", fakets::reply({el(200, B().u16(1))}), true, -1, 49, 0, 201, 7},
      {"broken stream", fakets::raw(B().zeros(8).u16(0).u16(0)), true, -1, 49, 0, 201, 8},
      {"element beyond the reply", fakets::raw(B().zeros(8).u16(2).u16(40).zeros(4)), true, -1, 49,
       0, 201, 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    on_line({line_step(8, {el(200, B().u16(4))}, row.answer)}, row.closes, [&](int16_t s) {
      EXPECT_EQ(VAhang(s), row.result);
      const Words w = words();
      EXPECT_EQ(w.srverr, row.srverr);
      if (row.neterr >= 0) {
        EXPECT_EQ(w.neterr, row.neterr == 0 ? w.neterr : row.neterr);
      } else {
        EXPECT_GE(w.neterr, 300);
      }
      EXPECT_EQ(w.apierr, row.apierr);
      EXPECT_EQ(w.apirc, row.apirc);
      if (row.apirc == 7 && row.apierr == 204) {
        const unsigned char* sec = va_apisecF();
        EXPECT_EQ(std::vector<int>(sec, sec + 4), (std::vector<int>{1, 2, 0, 4}));
      }
    });
  }
}

TEST(Exchange, InvalidSessionsSendNothing) {
  Line l({});
  ASSERT_EQ(l.rc, 0);
  const int16_t closed = l.s;
  l.close();
  for (int16_t s : {int16_t{0}, int16_t{-3}, int16_t{2048}, int16_t{2047}, closed}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(VAhang(s), -2);
    EXPECT_EQ(va_neterrF(), 202);
    EXPECT_EQ(VAcall(s, "123"), -2);
    EXPECT_EQ(VAwaitC(s, 1, nullptr), -2);
    EXPECT_EQ(VAsetparm(s, nullptr), -2);
    EXPECT_EQ(VAinfo(s, 1, nullptr), -2);
    EXPECT_EQ(VAattach(s, VA_RES_TTS, nullptr), -2);
  }
  EXPECT_EQ(l.ts.verify(), "");
  EXPECT_EQ(l.ts.requests(), 8u);
}

TEST(Exchange, ErrorWordsArePerThread) {
  Line l({line_step(8, {el(200, B().u16(4))}, fakets::refuse(33))});
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(VAhang(0), -2);
  ASSERT_EQ(va_neterrF(), 202);
  ASSERT_EQ(va_srverrF(), 0);
  std::thread other([&] {
    EXPECT_EQ(VAhang(l.s), -1);
    EXPECT_EQ(va_srverrF(), 44);
    EXPECT_EQ(va_neterrF(), 0);
  });
  other.join();
  EXPECT_EQ(va_srverrF(), 0);
  EXPECT_EQ(va_neterrF(), 202);
  EXPECT_EQ(va_apircF(), 33);  // process-wide
}

// ---- Call control --------------------------------------------------------------------

Element wait_call(int16_t rings) {
  return el(160, B().u16(3).u32(0).u16(static_cast<uint16_t>(rings)));
}

TEST(CallControl, WaitForCallNumbers) {
  struct Row {
    const char* name;
    std::vector<Element> reply;
    std::string numbers;
  };
  const std::string long_number(100, '9');
  const std::vector<Row> rows = {
      {"calling and called", {el(161, B().text("1234")), el(162, B().text("567"))}, "1234:567"},
      {"diverted, no called",
       {el(161, B().text("1234")), el(163, B().u16(2).text("999"))},
       "1234::DB999"},
      {"all three",
       {el(161, B().text("1")), el(162, B().text("2")), el(163, B().u16(1).text("3"))},
       "1:2:DI3"},
      {"unknown kind", {el(163, B().u16(7).text("3")), el(161, B().text("1"))}, "1::??3"},
      {"kind 3",
       {el(161, B().text("1")), el(162, B().text("2")), el(163, B().u16(3).text("4"))},
       "1:2:DN4"},
      {"no numbers", {}, ""},
      {"cut to the documented size",
       {el(161, B().text(long_number)), el(162, B().text(long_number))},
       (long_number + ":" + long_number).substr(0, VA_NUMBERS_SIZE - 1)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Element> reply{ret(0)};
    reply.insert(reply.end(), row.reply.begin(), row.reply.end());
    on_line({line_step(5, {wait_call(2)}, fakets::reply(reply))}, [&](int16_t s) {
      char numbers[VA_NUMBERS_SIZE + 8];
      std::memset(numbers, 'X', sizeof numbers);
      EXPECT_EQ(VAwaitC(s, 2, numbers), 0);
      EXPECT_EQ(std::string(numbers), row.numbers);
      EXPECT_EQ(numbers[VA_NUMBERS_SIZE], 'X');
    });
  }
}

TEST(CallControl, WaitForCallRepeatsUntilACallOrTheStopFlag) {
  {  // "no call yet" three times, then a call: four requests, at once
    const Step none = line_step(5, {wait_call(1)}, fakets::reply({ret(50)}));
    on_line({none, none, none,
             line_step(5, {wait_call(1)}, fakets::reply({ret(0), el(161, B().text("42"))}))},
            [&](int16_t s) {
              char numbers[VA_NUMBERS_SIZE];
              EXPECT_EQ(VAwaitC(s, 1, numbers), 0);
              EXPECT_STREQ(numbers, "42");
            });
  }
  {  // the stop flag set while the first request waits: 3 after one request
    fakets::Answer none = fakets::reply({ret(50)});
    none.before = [] { VAstop(1); };
    on_line({line_step(5, {wait_call(1)}, none),
             line_step(5, {wait_call(1)}, fakets::reply({ret(50)}))},
            [&](int16_t s) {
              char numbers[VA_NUMBERS_SIZE];
              EXPECT_EQ(VAwaitC(s, 1, numbers), 3);
              EXPECT_STREQ(numbers, "");
              // Still set: the next wait also ends after one request.
              EXPECT_EQ(VAwaitC(s, 1, numbers), 3);
              VAstop(0);
            });
  }
  for (int16_t stop : {0, 1}) {  // -6 is a failure, stop flag or not
    SCOPED_TRACE(stop);
    on_line({line_step(5, {wait_call(1)}, fakets::reply({ret(-6)})),
             line_step(5, {wait_call(1)}, fakets::reply({ret(9, 3)}))},
            [&](int16_t s) {
              VAstop(stop);
              EXPECT_EQ(VAwaitC(s, 1, nullptr), -1);
              EXPECT_EQ(va_srverrF(), 44);
              EXPECT_EQ(VAwaitC(s, 1, nullptr), -1);
              EXPECT_EQ(va_srverrF(), 1);
              VAstop(0);
            });
  }
  {  // a transport failure ends the wait with -2
    Line l({line_step(5, {wait_call(1)}, fakets::hang_up())}, false);
    ASSERT_EQ(l.rc, 0);
    EXPECT_EQ(VAwaitC(l.s, 1, nullptr), -2);
    EXPECT_GE(va_neterrF(), 300);
  }
}

TEST(CallControl, MakeCallOutcomes) {
  using Row = phline::Mapping;  // code -1: no NIFD_MKCALLREP
  const std::vector<Row> rows = {
      {0, 1, 0, 0, 1, 0},       {0, 10, 0, 0, 10, 0},   {0, 8, 22, 0, 8, 0},
      {0, 9, 22, 0, 9, 0},      {0, 2, 13, 0, 0, 0},    {0, 3, 9, 0, 0, 0},
      {0, 4, 6, 0, 0, 0},       {0, 5, 7, 0, 0, 0},     {0, 6, 8, 0, 0, 0},
      {0, 7, 2, 0, 0, 0},       {0, 0, -1, 1, 0, 0},    {0, 11, -1, 49, 200, 11},
      {0, -1, -1, 49, 201, 7},  {40, -1, -1, 19, 0, 0}, {43, -1, -1, 1, 0, 0},
      {44, -1, 18, 0, 0, 0},    {47, -1, 2, 0, 0, 0},   {-6, -1, -1, 44, 0, 0},
      {99, -1, -1, 49, 200, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(phline::label(row));
    std::vector<Element> reply{ret(row.funrc)};
    if (row.code >= 0) reply.push_back(el(141, B().u16(static_cast<uint16_t>(row.code)).zeros(6)));
    on_line({line_step(4, {el(140, B().u16(100).u16(1).u16(0).u16(7).text("5551234"))},
                       fakets::reply(reply))},
            [&](int16_t s) {
              expect_outcome(VAcall(s, "5551234"), row);
              const phline::Words w = phline::words();
              EXPECT_EQ(w.funresp, row.funrc);
            });
  }
  Line l({});
  ASSERT_EQ(l.rc, 0);
  for (const char* number : {"", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(VAcall(l.s, number), -1);
    EXPECT_EQ(va_srverrF(), 12);
    EXPECT_EQ(va_apierrF(), 202);
  }
  l.close();
  EXPECT_EQ(l.ts.requests(), 8u);
}

Element wait_hang() { return el(220, B().u16(1).u16(3).u32(0)); }

TEST(CallControl, WaitForHangUp) {
  {
    const Step later = line_step(9, {wait_hang()}, fakets::reply({ret(71)}));
    on_line({later, later, line_step(9, {wait_hang()}, fakets::reply({ret(0)})),
             line_step(9, {wait_hang()}, fakets::reply({ret(-6)})),
             line_step(9, {wait_hang()}, fakets::reply({ret(5)}))},
            [&](int16_t s) {
              EXPECT_EQ(VAwaitH(s), 0);
              EXPECT_EQ(VAwaitH(s), -1);
              EXPECT_EQ(va_srverrF(), 44);
              EXPECT_EQ(VAwaitH(s), -1);
              EXPECT_EQ(va_srverrF(), 1);
            });
  }
  {  // with the stop flag: 3 after one request that timed out, and after one that failed
    Line l({line_step(9, {wait_hang()}, fakets::reply({ret(71)})),
            line_step(9, {wait_hang()}, fakets::reply({ret(5)})),
            line_step(9, {wait_hang()}, fakets::reply({ret(0)}))});
    ASSERT_EQ(l.rc, 0);
    VAstop(1);
    EXPECT_EQ(VAwaitH(l.s), 3);
    EXPECT_EQ(VAwaitH(l.s), 3);
    EXPECT_EQ(va_srverrF(), 1);  // the failure's detail stays
    EXPECT_EQ(VAwaitH(l.s), 0);  // a hang-up seen wins over the flag
    VAstop(0);
    l.close();
    EXPECT_EQ(l.ts.verify(), "");
  }
}

TEST(CallControl, WaitForHangUpExtended) {
  using Row = phline::Mapping;  // code -1: no NIFD_WSTCHGREP
  const std::vector<Row> rows = {
      {0, 1, 2, 0, 0, 0},      {0, 18, 12, 0, 0, 0}, {0, 31, 0, 0, 0, 0},    {0, 5, -1, 49, 200, 5},
      {0, -1, -1, 49, 201, 7}, {71, -1, 3, 0, 0, 0}, {70, -1, -1, 29, 0, 0}, {-1, -1, -1, 48, 0, 0},
      {-6, -1, -1, 44, 0, 0},  {9, -1, -1, 1, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(phline::label(row));
    std::vector<Element> reply{ret(row.funrc)};
    if (row.code >= 0) reply.push_back(el(221, B().u16(static_cast<uint16_t>(row.code))));
    on_line({line_step(9, {el(220, B().u16(1).u16(1).u32(300))}, fakets::reply(reply))},
            [&](int16_t s) { expect_outcome(VAwaitHE(s, 30), row); });
  }
}

TEST(CallControl, HangAndHook) {
  auto state = [](uint16_t s, fakets::Answer a) { return line_step(8, {el(200, B().u16(s))}, a); };
  on_line({state(4, fakets::reply({ret(0)})), state(2, fakets::reply({ret(0)})),
           state(8, fakets::reply({ret(0)})), state(8, fakets::reply({ret(0)})),
           state(4, fakets::reply({ret(-6)})), state(2, fakets::reply({ret(3)}))},
          [&](int16_t s) {
            EXPECT_EQ(VAhang(s), 0);
            EXPECT_EQ(VAhook(s, 0), 0);
            EXPECT_EQ(VAhook(s, 1), 0);
            EXPECT_EQ(VAhook(s, 0x101), 0);  // the low byte counts
            EXPECT_EQ(VAhook(s, 2), -1);     // nothing sent
            EXPECT_EQ(va_srverrF(), 12);
            EXPECT_EQ(va_apierrF(), 202);
            EXPECT_EQ(VAhang(s), -1);
            EXPECT_EQ(va_srverrF(), 44);
            EXPECT_EQ(VAhook(s, 0), -1);
            EXPECT_EQ(va_srverrF(), 1);
          });
}

// ---- Extended calls ------------------------------------------------------------------

bool all_invalid(const VA_XSTATUS& st) {
  const auto* p = reinterpret_cast<const VA_XPAIR*>(&st);
  for (int i = 0; i < 13; ++i)
    if (p[i].valid != 0) return false;
  return true;
}

VA_XSTATUS stale_status() {
  VA_XSTATUS st;
  auto* p = reinterpret_cast<VA_XPAIR*>(&st);
  for (int i = 0; i < 13; ++i) p[i] = {1, 555};
  return st;
}

TEST(ExtendedCalls, InitArgumentsAreCheckedBeforeSending) {
  struct Row {
    const char* name;
    const char* number;
    int16_t screen, final_state;
    uint16_t mask;
  };
  Line l({});
  ASSERT_EQ(l.rc, 0);
  for (const Row& row : {Row{"screen 25", "100", 25, 1, 0}, Row{"final state 0", "100", 10, 0, 0},
                         Row{"final state 4", "100", 10, 4, 0}, Row{"mask 8", "100", 10, 1, 8},
                         Row{"empty number", "", 10, 1, 0}, Row{"no number", nullptr, 10, 1, 0}}) {
    SCOPED_TRACE(row.name);
    VA_XSTATUS st = stale_status();
    EXPECT_EQ(VAcallXinit(l.s, row.number, row.screen, row.final_state, row.mask, &st), -1);
    EXPECT_EQ(va_srverrF(), 12);
    EXPECT_EQ(va_apierrF(), 202);
    EXPECT_TRUE(all_invalid(st));
    EXPECT_EQ(st.contype.value, 555);  // values stay
  }
  l.close();
  EXPECT_EQ(l.ts.requests(), 8u);
}

TEST(ExtendedCalls, InitOutcomes) {
  struct Row {
    int16_t funrc;
    int callres, second;  // callres -1: no NIFD_EXTINITREP
    int16_t result, srverr, apierr;
    int contype;  // -2: status record left invalid
  };
  const std::vector<Row> rows = {
      {0, 1, 1, 0, 0, 0, 1},      {0, 1, 2, 0, 0, 0, 4},      {0, 1, 4, 0, 0, 0, 2},
      {0, 1, 8, 0, 0, 0, 3},      {0, 1, 5, 0, 0, 0, 5},      {0, 2, 0, 6, 0, 0, -1},
      {0, 3, 0, 7, 0, 0, -1},     {0, 4, 0, 8, 0, 0, -1},     {0, 5, 0, 18, 0, 0, -1},
      {0, 7, 0, 12, 0, 0, -1},    {0, 6, 2, 9, 0, 0, -1},     {0, 6, 4, 13, 0, 0, -1},
      {0, 6, 8, 22, 0, 0, -1},    {0, 6, 5, -1, 49, 200, -2}, {0, 9, 0, -1, 49, 200, -2},
      {80, -1, 0, 2, 0, 0, -1},   {82, -1, 0, -1, 29, 0, -1}, {84, -1, 0, -1, 14, 0, -1},
      {85, -1, 0, -1, 30, 0, -1}, {86, -1, 0, -1, 31, 0, -1}, {87, -1, 0, -1, 32, 0, -1},
      {-6, -1, 0, -1, 44, 0, -1}, {-1, -1, 0, -1, 48, 0, -2}, {99, -1, 0, -1, 49, 200, -2},
  };
  const Element cmd = el(240, B().u16(100).u16(0).u16(20).u16(2).u16(15).u16(4).text("2001"));
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.funrc) + "/" + std::to_string(row.callres) + "/" +
                 std::to_string(row.second));
    std::vector<Element> reply{ret(row.funrc)};
    if (row.callres >= 0)
      reply.push_back(el(
          241, B().u16(static_cast<uint16_t>(row.callres)).u16(static_cast<uint16_t>(row.second))));
    reply.push_back(el(244, B().u16(0).u16(7).u16(9).zeros(4)));
    on_line({line_step(11, {cmd}, fakets::reply(reply))}, [&](int16_t s) {
      VA_XSTATUS st = stale_status();
      EXPECT_EQ(VAcallXinit(s, "2001", 20, 2, 7, &st), row.result);
      EXPECT_EQ(va_srverrF(), row.srverr);
      EXPECT_EQ(va_apierrF(), row.apierr);
      if (row.contype == -2) {
        EXPECT_TRUE(all_invalid(st));
      } else {
        EXPECT_EQ(st.contype.valid, 1);
        EXPECT_EQ(st.contype.value, row.contype);
        EXPECT_EQ(st.exttrunk.valid, 1);
        EXPECT_EQ(st.exttrunk.value, 7);
        EXPECT_EQ(st.extts.value, 9);
        EXPECT_EQ(st.numlines.valid, 0);
      }
    });
  }
}

TEST(ExtendedCalls, StatusFill) {
  on_line({line_step(12, {},
                     fakets::reply({ret(0), el(242, B().u32(1).u32(0).u32(5)),
                                    el(243, B().u32(0).u32(9).u32(0)),
                                    el(245, B().u16(2).u16(7).u32(0x11))})),
           line_step(13, {},
                     fakets::reply({ret(0), el(245, B().u16(1).u16(0).u32(0x10)),
                                    el(244, B().u16(0).u16(3).u16(4))}))},
          [&](int16_t s) {
            VA_XSTATUS st = stale_status();
            EXPECT_EQ(VAcallXtran(s, &st), 0);
            EXPECT_EQ((std::vector<int>{st.hearc.value, st.playtoc.value, st.monhupc.value}),
                      (std::vector<int>{1, 0, 1}));
            EXPECT_EQ((std::vector<int>{st.heara.value, st.playtoa.value, st.monhupa.value}),
                      (std::vector<int>{0, 1, 0}));
            EXPECT_EQ(st.numlines.value, 2);
            EXPECT_EQ(st.wheresw.valid, 1);
            EXPECT_EQ(st.wheresw.value, 9999);
            EXPECT_EQ(st.tranpos.value, 1);
            EXPECT_EQ(st.refpos.value, 1);
            EXPECT_EQ(st.exttrunk.valid, 0);
            EXPECT_EQ(st.contype.valid, 1);
            EXPECT_EQ(st.contype.value, -1);

            st = stale_status();
            EXPECT_EQ(VAcallXref(s, &st), 0);
            EXPECT_EQ(st.contype.valid, 0);  // the referral leaves contype alone
            EXPECT_EQ(st.wheresw.value, -1);
            EXPECT_EQ(st.tranpos.value, 0);
            EXPECT_EQ(st.refpos.value, 1);
            EXPECT_EQ(st.exttrunk.value, 3);
            EXPECT_EQ(st.extts.value, 4);
            EXPECT_EQ(st.hearc.valid, 0);
          });
}

TEST(ExtendedCalls, TransferReferralReleaseOutcomes) {
  struct Row {
    int16_t funrc;
    int16_t result, srverr, apierr;
    bool filled;
  };
  const std::vector<Row> rows = {
      {0, 0, 0, 0, true},    {80, 2, 0, 0, true},   {81, 12, 0, 0, true},   {82, -1, 29, 0, true},
      {83, -1, 31, 0, true}, {-6, -1, 44, 0, true}, {-1, -1, 48, 0, false}, {90, -1, 49, 200, true},
  };
  using Fn = int16_t (*)(int16_t, VA_XSTATUS*);
  struct Family {
    const char* name;
    Fn fn;
    int function;
  };
  for (const Family& f : {Family{"tran", VAcallXtran, 12}, Family{"ref", VAcallXref, 13},
                          Family{"release", VAcallXrelease, 14}}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(row.funrc));
      on_line({line_step(f.function, {},
                         fakets::reply({ret(row.funrc), el(244, B().u16(0).u16(1).u16(2))}))},
              [&](int16_t s) {
                VA_XSTATUS st = stale_status();
                EXPECT_EQ(f.fn(s, &st), row.result);
                EXPECT_EQ(va_srverrF(), row.srverr);
                EXPECT_EQ(va_apierrF(), row.apierr);
                EXPECT_EQ(st.exttrunk.valid, row.filled ? 1 : 0);
              });
    }
  }
}

TEST(ExtendedCalls, Configuration) {
  auto config = [](uint16_t sw) {
    B b;
    b.u16(2).u16(1).u16(3).u16(sw).u8(0x03).zeros(3).u16(40);  // num ext .. min scr at 12
    // whc 14, wptc 18, 22, wha 26, wpta 30, 34, rhc 38, rptc 42, 46, rha 50, rpta 54, 58
    for (uint32_t v : {1u, 0u, 0u, 7u, 0u, 0u, 1u, 1u, 0u, 0u, 1u, 0u}) b.u32(v);
    return el(231, b);
  };
  on_line({line_step(10, {}, fakets::reply({ret(0), config(0)})),
           line_step(10, {}, fakets::reply({ret(0), config(5)})),
           line_step(10, {}, fakets::reply({ret(84)})), line_step(10, {}, fakets::reply({ret(-6)})),
           line_step(10, {}, fakets::reply({ret(-1)})), line_step(10, {}, fakets::reply({ret(90)})),
           line_step(10, {}, fakets::reply({ret(0), el(231, B().zeros(20))}))},
          [&](int16_t s) {
            VA_XCONFIG c;
            std::memset(&c, 0x11, sizeof c);
            EXPECT_EQ(VAcallXconfig(s, &c), 0);
            EXPECT_EQ((std::vector<int>{c.num_ext, c.tran, c.ref, c.sw, c.tran_pos, c.min_scr}),
                      (std::vector<int>{2, 1, 3, -1, 1, 40}));
            EXPECT_EQ(
                (std::vector<int>{c.wpta, c.wha, c.wptc, c.whc, c.rpta, c.rha, c.rptc, c.rhc}),
                (std::vector<int>{0, 1, 0, 1, 1, 0, 1, 1}));
            c.sw = 77;
            EXPECT_EQ(VAcallXconfig(s, &c), 0);
            EXPECT_EQ(c.sw, 77);  // sw 5: untouched
            for (int16_t srverr : {14, 44, 48}) {
              EXPECT_EQ(VAcallXconfig(s, &c), -1);
              EXPECT_EQ(va_srverrF(), srverr);
            }
            std::memset(&c, 0x11, sizeof c);
            EXPECT_EQ(VAcallXconfig(s, &c), -1);  // an unknown code is a failure
            EXPECT_EQ(va_srverrF(), 49);
            EXPECT_EQ(va_apierrF(), 200);
            EXPECT_EQ(c.num_ext, 0x1111);
            EXPECT_EQ(VAcallXconfig(s, &c), -1);  // a short element
            EXPECT_EQ(va_apierrF(), 201);
            EXPECT_EQ(va_apircF(), 8);
            EXPECT_EQ(VAcallXconfig(s, nullptr), -1);
            EXPECT_EQ(va_srverrF(), 12);
            EXPECT_EQ(va_apierrF(), 202);
          });
}

TEST(ExtendedCalls, ListenAndUnlisten) {
  on_line({line_step(15, {el(250, B().i32(-77))}, fakets::reply({ret(0)})),
           line_step(15, {el(250, B().i32(12))}, fakets::reply({ret(-6)})),
           line_step(16, {}, fakets::reply({ret(0)})), line_step(16, {}, fakets::reply({ret(4)}))},
          [&](int16_t s) {
            EXPECT_EQ(VAlisten(s, -77), 0);
            EXPECT_EQ(VAlisten(s, 12), -1);
            EXPECT_EQ(va_srverrF(), 44);
            EXPECT_EQ(VAunlisten(s), 0);
            EXPECT_EQ(VAunlisten(s), -1);
            EXPECT_EQ(va_srverrF(), 1);
          });
}

TEST(ExtendedCalls, LineDetails) {
  const std::string name(20, 'N');  // no terminator in the element
  const std::string text(50, 'T');
  on_line({line_step(17, {},
                     fakets::reply({ret(0), el(260, B().text("dxxxB1C1")
                                                        .zeros(12)
                                                        .i32(3)
                                                        .i32(2)
                                                        .i32(1)
                                                        .i32(40)
                                                        .i32(41)
                                                        .i32(1)
                                                        .zeros(50))})),
           line_step(17, {}, fakets::reply({ret(0), el(260, B().text(name).zeros(24).text(text))})),
           line_step(17, {}, fakets::reply({ret(-6)})), line_step(17, {}, fakets::reply({ret(5)}))},
          [&](int16_t s) {
            VA_LINEINFO info;
            std::memset(&info, 'X', sizeof info);
            EXPECT_EQ(VAinfo(s, 1, &info), 0);
            EXPECT_STREQ(info.name, "dxxxB1C1");
            EXPECT_EQ((std::vector<int>{info.type, info.bus, info.sample, info.net_ts,
                                        info.voice_ts, info.extra}),
                      (std::vector<int>{3, 2, 1, 40, 41, 1}));
            EXPECT_STREQ(info.text, "");
            EXPECT_EQ(VAinfo(s, 1, &info), 0);  // texts cut to their fields
            EXPECT_EQ(std::string(info.name), name.substr(0, 19));
            EXPECT_EQ(std::string(info.text), text.substr(0, 49));
            EXPECT_EQ(VAinfo(s, 2, &info), -1);  // nothing sent
            EXPECT_EQ(va_srverrF(), 12);
            EXPECT_EQ(VAinfo(s, 1, &info), -1);
            EXPECT_EQ(va_srverrF(), 44);
            EXPECT_EQ(VAinfo(s, 1, &info), -1);
            EXPECT_EQ(va_srverrF(), 1);
          });
}

// ---- Resource parameters ---------------------------------------------------------------

TEST(Parameters, RequestElements) {
  struct Row {
    const char* name;
    int32_t res;
    uint32_t parm;
    int32_t usedef;
    uint32_t number;
    const char* text;
    int16_t component;
    std::vector<Element> elements;
  };
  const std::vector<Row> rows = {
      {"numeric",
       5,
       0x40000123,
       0,
       7,
       nullptr,
       6,
       {el(10, B().u32(0x40000123).u32(0)), el(13, B().u32(7))}},
      {"numeric default", 6, 0x40000123, 1, 7, nullptr, 5, {el(10, B().u32(0x40000123).u32(1))}},
      {"text",
       1,
       0x20000009,
       0,
       0,
       "voice=kate",
       8,
       {el(10, B().u32(0x20000009).u32(0)), el(12, B().text("voice=kate"))}},
      {"empty text", 10, 0x20000009, 0, 0, "", 16, {el(10, B().u32(0x20000009).u32(0)), el(12)}},
      {"both bits: numeric",
       2,
       0x60000001,
       0,
       3,
       nullptr,
       7,
       {el(10, B().u32(0x60000001).u32(0)), el(13, B().u32(3))}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    on_line({fakets::step(row.component, 16385, row.elements,
                          fakets::reply({ret(0), el(11, B().u32(0))}))},
            [&](int16_t s) {
              VA_PARM p{row.res, row.parm, row.usedef, {}};
              if (row.text != nullptr)
                p.value.text = row.text;
              else
                p.value.number = row.number;
              EXPECT_EQ(VAsetparm(s, &p), 0);
            });
  }
}

TEST(Parameters, Outcomes) {
  struct Row {
    const char* name;
    fakets::Answer answer;
    int16_t result, srverr, apierr;
  };
  const auto outcome = [](uint32_t v) { return fakets::reply({ret(0), el(11, B().u32(v))}); };
  const std::vector<Row> rows = {
      {"outcome 0", outcome(0), 0, 0, 0},
      {"outcome 1", outcome(1), -1, 12, 200},
      {"outcome 2", outcome(2), -1, 30, 200},
      {"outcome 3", outcome(3), -1, 12, 200},
      {"outcome 4", outcome(4), -1, 1, 200},
      {"outcome 5", outcome(5), -1, 49, 200},
      {"no TSD_SETPREP", fakets::reply({ret(0)}), -1, 49, 201},
      {"funrc -5", fakets::reply({ret(-5)}), -1, 12, 200},
      {"funrc -1", fakets::reply({ret(-1)}), -1, 12, 200},
      {"funrc 7", fakets::reply({ret(7)}), -1, 49, 200},
      {"not attached: 20", fakets::refuse(20), -1, 14, 204},
      {"not attached: 29", fakets::refuse(29), -1, 14, 204},
      {"refused 33", fakets::refuse(33), -1, 44, 204},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    on_line({fakets::step(7, 16385, {el(10, B().u32(0x40000001).u32(1))}, row.answer)},
            [&](int16_t s) {
              VA_PARM p{2, 0x40000001, 1, {}};
              EXPECT_EQ(VAsetparm(s, &p), row.result);
              EXPECT_EQ(va_srverrF(), row.srverr);
              EXPECT_EQ(va_apierrF(), row.apierr);
            });
  }
}

TEST(Parameters, RefusedBeforeSendingAndPlaceholders) {
  Line l({});
  ASSERT_EQ(l.rc, 0);
  for (const VA_PARM& p : {VA_PARM{11, 0x40000123, 0, {}}, VA_PARM{0, 0x40000123, 0, {}},
                           VA_PARM{5, 0x00000123, 0, {}}}) {
    EXPECT_EQ(VAsetparm(l.s, &p), -1);
    EXPECT_EQ(va_srverrF(), 12);
    EXPECT_EQ(va_apierrF(), 202);
  }
  for (int16_t s : {l.s, int16_t{0}, int16_t{3000}}) {
    EXPECT_EQ(VAgetS(s, nullptr), 9999);
    EXPECT_EQ(VAgetLS(s, nullptr), 9999);
    EXPECT_EQ(VAgetI(s, nullptr), 9999);
    EXPECT_EQ(VAquery(s, nullptr), 9999);
  }
  l.close();
  EXPECT_EQ(l.ts.requests(), 8u);
}

// ---- Exports --------------------------------------------------------------------------

TEST(Exports, CallsAndErrorWordsOnlyNotTheElementStreams) {
  void* h = dlopen("libphapi.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  for (const char* name :
       {"VAopenE",    "VAclose",    "VAsetparm",  "VAwaitC",  "VAcallXinit", "VAinfo",
        "va_srverrF", "va_apisecF", "va_funauxF", "VAinitFL", "VAaddFL",     "VAplayVER",
        "VArecVE",    "VAgetF",     "VAgetQX",    "VAplayF",  "VAwaitEvent", "VAplayIn",
        "VAplayS",    "VAplayT",    "VAtddRX",    "VAtddSeg", "VArecgC",     "VArecgInf"})
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  for (const char* name : {"TLDS_Open", "TLDS_Close", "TLDS_Find", "TLDS_Append", "TLDS_Free",
                           "IV_Play", "IV_AppendSegments"})
    EXPECT_EQ(dlsym(h, name), nullptr) << name;
  dlclose(h);
}

}  // namespace

}  // namespace phapi_test
