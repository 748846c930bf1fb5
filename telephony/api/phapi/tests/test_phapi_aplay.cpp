// ADSI play with its parameter list, asynchronous play with its status and
// end, the voice cache listing and the audio streams, through libphapi.so
// and scripted Telephony Servers; two sessions at once on two threads.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fakets.h"
#include "phapi.h"
#include "phline.h"

namespace phapi_aplay_test {

namespace {

using namespace phline::names;
using fakets::Bytes;

constexpr int16_t kIV = 4;
constexpr int16_t kVR = 7;
constexpr int16_t kADS = 10;
constexpr int16_t kASY = 12;
constexpr int16_t kSTI = 15;
constexpr int16_t kSTO = 16;

Element seg(uint16_t type) { return phline::segment("NODE1", "ADSI.DB", "K1", type); }
Step iv(int function, std::vector<Element> elements, fakets::Answer answer) {
  return fakets::step(kIV, function, std::move(elements), std::move(answer));
}
Element play_rep(uint16_t reason) { return el(162, B().u16(reason).u32(0).i32(0).u16(0)); }
Element adsi_parm(uint16_t index, const std::string& text) {
  return el(901, B().u16(index).u16(static_cast<uint16_t>(text.size())).text(text));
}
void one_segment(int16_t s) {
  ASSERT_EQ(VAinitFL(s), 0);
  ASSERT_EQ(VAaddFL(s, "NODE1", "ADSI.DB", "K1"), 0);
}

// ---- ADSI ----------------------------------------------------------------------

TEST(AdsiPlay, ParametersAndFunctionName) {
  const std::string sixty(60, 'p');
  Line l({fakets::attach(kADS, 0),
          iv(5,
             {el(160, B().i16(-1).i16(1).i16(7).i32(0)), el(165, B().text("MENU")),
              el(904, B().i16(51)), seg(7), adsi_parm(1, "first"), adsi_parm(2, "second"),
              adsi_parm(3, sixty.substr(0, 40))},
             fakets::reply({ret(0), play_rep(2)})),
          fakets::detach(kADS), fakets::attach(kADS, 0),
          iv(5, {el(160, B().i16(-1).i16(1).i16(1).i32(0)), el(904, B().i16(50)), seg(7)},
             fakets::reply({ret(0), play_rep(4)})),
          fakets::detach(kADS)});
  one_segment(l.s);
  EXPECT_EQ(VAaddParm(l.s, "first"), -1);  // no list yet
  EXPECT_EQ(va_srverrF(), 12);
  EXPECT_EQ(VAinitParm(l.s), 0);
  EXPECT_EQ(VAaddParm(l.s, "first"), 0);
  EXPECT_EQ(VAaddParm(l.s, "second"), 0);
  EXPECT_EQ(VAaddParm(l.s, sixty.c_str()), 0);  // 40 characters kept
  EXPECT_EQ(VAplayADSI(l.s, "MENU", 1), 0);
  EXPECT_EQ(VAinitParm(l.s), 0);
  EXPECT_EQ(VAplayADSI(l.s, "", 0), 2);        // no name: from the start
  EXPECT_EQ(VAplayADSI(l.s, nullptr, 2), -1);  // no element value for data mode 2
  EXPECT_EQ(va_srverrF(), 12);
  for (int i = 0; i < VA_ADSI_PARMS_MAX; ++i) ASSERT_EQ(VAaddParm(l.s, "x"), 0) << i;
  EXPECT_EQ(VAaddParm(l.s, "x"), -1);  // the 256th
  EXPECT_EQ(va_srverrF(), 18);
  l.close();
  EXPECT_EQ(l.ts.verify(), "");
}

TEST(AdsiPlay, ReplyMapping) {
  struct Row {
    int16_t funrc;
    uint16_t reason;
    int16_t missing;  // reason of IVD_MISSSEG; -1 none
    int16_t result, srverr, apierr;
  };
  const Row rows[] = {
      {0, 2, -1, 0, 0, 0},     {0, 1, 1, -1, 16, 0},   {0, 1, 2, -1, 17, 0},
      {0, 1, 3, -1, 4, 0},     {0, 1, 4, -1, 25, 0},   {0, 1, 9, -1, 1, 0},
      {0, 4, -1, 2, 0, 0},     {0, 12, -1, 19, 0, 0},  {0, 16, -1, -1, 26, 0},
      {0, 17, -1, -1, 28, 0},  {0, 18, -1, -1, 27, 0}, {0, 5, -1, -1, 49, 205},
      {-100, 0, -1, 2, 0, 0},  {2, 0, -1, -1, 12, 0},  {-5, 0, -1, -1, 12, 0},
      {33, 0, 4, -1, 25, 0},   {-6, 0, -1, -1, 44, 0}, {7, 0, -1, -1, 49, 200},
      {0, 1, -1, -1, 49, 201},  // the missing segment is not named
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.funrc << "/" << r.reason << "/" << r.missing);
    std::vector<Element> rep{ret(r.funrc), play_rep(r.reason)};
    if (r.missing >= 0)
      rep.push_back(el(163, B().zeros(44).u16(7).u16(static_cast<uint16_t>(r.missing))));
    // Attached by the application: the play's attach finds it attached and
    // nothing is detached.
    Line l({fakets::attach(kADS, 0), fakets::attach(kADS, 0, {}, "", true),
            iv(5, {el(160, B().i16(-1).i16(1).i16(1).i32(0)), el(904, B().i16(50)), seg(7)},
               fakets::reply(rep))});
    one_segment(l.s);
    ASSERT_EQ(VAattach(l.s, VA_RES_ADS, nullptr), 0);
    EXPECT_EQ(VAplayADSI(l.s, nullptr, 0), r.result);
    EXPECT_EQ(va_srverrF(), r.srverr);
    EXPECT_EQ(va_apierrF(), r.apierr);
    l.close();
    EXPECT_EQ(l.ts.verify(), "");
  }
}

// ---- Asynchronous play ------------------------------------------------------------

Step begin_step(int16_t dtmf_term, int16_t cont, int16_t vocab, int32_t repeat, int32_t first,
                fakets::Answer answer) {
  std::vector<Element> e{el(160, B().i16(-1).i16(2).i16(1).i32(0)),
                         el(121, B().u16(dtmf_term != 0 ? 2 : 3).zeros(32))};
  if (cont != 0) e.push_back(el(123, B().u16(static_cast<uint16_t>(cont)).i16(vocab)));
  e.push_back(seg(3));
  e.push_back(el(166, B().i32(repeat).i32(first)));
  return iv(16, e, std::move(answer));
}
fakets::Answer begun(int16_t started, uint16_t reason = 0) {
  return fakets::reply({ret(0), el(167, B().i16(started).u16(reason))});
}
Step status_step(int function, int16_t when, std::vector<Element> reply, int16_t funrc = 0) {
  std::vector<Element> e{el(1100, B().i16(4).i16(16))};
  if (function == 2) e.push_back(el(1101, B().i32(when == 1 ? 2 : 1).i32(1).i32(0)));
  reply.insert(reply.begin(), ret(funrc));
  return fakets::step(kASY, function, e, fakets::reply(reply));
}
Element asy_status(int32_t state, int32_t active, int32_t flags = 0) {
  return el(1110, B().i32(state).i32(active).i32(flags));
}

TEST(AsyncPlay, RecognitionStaysAttachedForTheRunningPlayOnly) {
  Line l({fakets::attach(kVR, 0, {fakets::device("vstop")}), begin_step(1, 1, 5, 3, 1, begun(1)),
          status_step(1, 0, {asy_status(1, 1500)}),
          status_step(1, 0, {asy_status(2, 3000), play_rep(2)}), fakets::detach(kVR),
          status_step(1, 0, {asy_status(2, 3000), play_rep(2)}),
          // a play that does not start gives recognition back at once
          fakets::attach(kVR, 0, {fakets::device("cutthru")}),
          begin_step(0, 2, 0, 0, 0, begun(0, 1)), fakets::detach(kVR)});
  one_segment(l.s);
  EXPECT_EQ(VAaplayBegin(l.s, 1, 3, 1, 5, 1), 0);
  int32_t active = -1;
  char word = 'X';
  EXPECT_EQ(VAaplayStatus(l.s, &active, &word), 0);  // still playing: recognition stays
  EXPECT_EQ(active, 1500);
  EXPECT_EQ(word, '\0');
  EXPECT_EQ(VAaplayStatus(l.s, &active, nullptr), 24);  // ended: recognition goes
  EXPECT_EQ(active, 3000);
  EXPECT_EQ(VAaplayStatus(l.s, nullptr, nullptr), 24);  // and only once
  EXPECT_EQ(VAaplayBegin(l.s, 0, 0, 0, 0, 2), 1);
  EXPECT_EQ(VAaplayBegin(l.s, 0, 0, 0, 0, 3), -1);
  EXPECT_EQ(va_srverrF(), 12);
  EXPECT_EQ(va_apierrF(), VA_APIERR_FUNRC);
  l.close();
  EXPECT_EQ(l.ts.verify(), "");
}

TEST(AsyncPlay, BeginMapping) {
  struct Row {
    int16_t funrc;
    int16_t started;
    uint16_t reason;
    int16_t result, srverr, apierr;
  };
  const Row rows[] = {{0, 1, 0, 0, 0, 0},     {0, 0, 1, 1, 0, 0},    {0, 0, 2, 2, 0, 0},
                      {0, 0, 7, -1, 49, 205}, {-100, 0, 0, 2, 0, 0}, {33, 0, 0, -1, 34, 0},
                      {34, 0, 0, -1, 12, 0},  {-5, 0, 0, -1, 12, 0}, {35, 0, 0, -1, 14, 0},
                      {-6, 0, 0, -1, 44, 0},  {8, 0, 0, -1, 49, 200}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.funrc << "/" << r.started << "/" << r.reason);
    fakets::Answer a = begun(r.started, r.reason);
    a.elements[0] = ret(r.funrc);
    Line l({begin_step(0, 0, 0, 0, 2, a)});
    one_segment(l.s);
    EXPECT_EQ(VAaplayBegin(l.s, 0, 0, 2, 0, 0), r.result);
    EXPECT_EQ(va_srverrF(), r.srverr);
    EXPECT_EQ(va_apierrF(), r.apierr);
    l.close();
    EXPECT_EQ(l.ts.verify(), "");
  }
}

TEST(AsyncPlay, StatusAndEndMapping) {
  struct Row {
    const char* name;
    int function;
    int16_t when;
    int16_t funrc;
    std::vector<Element> reply;
    int16_t result, srverr, apierr;
    char word;
  };
  const std::vector<Row> rows = {
      {"status, playing", 1, 0, 0, {asy_status(1, 10)}, 0, 0, 0, 0},
      {"end now, playing", 2, 1, 0, {asy_status(1, 10)}, 3, 0, 0, 0},
      {"end later, playing", 2, 2, 0, {asy_status(1, 10)}, 3, 0, 0, 0},
      {"ended normally", 1, 0, 0, {asy_status(2, 10), play_rep(2)}, 24, 0, 0, 0},
      {"ended by a tone", 1, 0, 0, {asy_status(2, 10), play_rep(3)}, 1, 0, 0, 0},
      {"caller hung up", 1, 0, 0, {asy_status(2, 10), play_rep(4)}, 2, 0, 0, 0},
      {"stopped, status", 1, 0, 0, {asy_status(2, 10), play_rep(12)}, 24, 0, 0, 0},
      {"stopped, end", 2, 1, 0, {asy_status(2, 10), play_rep(12)}, 0, 0, 0, 0},
      {"speech", 1, 0, 0, {asy_status(2, 10), play_rep(13)}, 20, 0, 0, 0},
      {"word",
       1,
       0,
       0,
       {asy_status(2, 10), play_rep(14), el(164, B().u16(0).text("Y"))},
       21,
       0,
       0,
       'Y'},
      {"tone, flags 1", 1, 0, 0, {asy_status(2, 10, 1), play_rep(3)}, 2, 0, 0, 0},
      {"normal, flags 2", 1, 0, 0, {asy_status(2, 10, 2), play_rep(2)}, 1, 0, 0, 0},
      {"unknown reason", 1, 0, 0, {asy_status(2, 10), play_rep(77)}, -1, 49, 200, 0},
      {"unknown state", 1, 0, 0, {asy_status(5, 10)}, -1, 49, 200, 0},
      {"no status", 1, 0, 0, {}, -1, 49, 201, 0},
      {"no play", 1, 0, 2, {}, -1, 36, 0, 0},
      {"refused", 1, 0, 32, {}, -1, 35, 0, 0},
      {"-6", 2, 2, -6, {}, -1, 44, 0, 0},
      {"other", 1, 0, 9, {}, -1, 49, 200, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Line l({status_step(r.function, r.when, r.reply, r.funrc)});
    int32_t active = -1;
    char word = 'X';
    const int16_t rc = r.function == 1 ? VAaplayStatus(l.s, &active, &word)
                                       : VAaplayEnd(l.s, r.when, &active, &word);
    EXPECT_EQ(rc, r.result);
    EXPECT_EQ(va_srverrF(), r.srverr);
    EXPECT_EQ(va_apierrF(), r.apierr);
    EXPECT_EQ(word, r.word);
    EXPECT_EQ(active, r.reply.empty() ? 0 : 10);
    l.close();
    EXPECT_EQ(l.ts.verify(), "");
  }
  Line l({});
  EXPECT_EQ(VAaplayEnd(l.s, 3, nullptr, nullptr), -1);
  EXPECT_EQ(va_srverrF(), 12);
  EXPECT_EQ(va_apierrF(), VA_APIERR_FUNRC);
  EXPECT_EQ(l.ts.requests(), phline::kOpenClose - 1);
}

// ADSI play and asynchronous play with its status and end on two sessions:
// each session's parameters, replies and recognition are its own.
struct Played {
  std::vector<Step> steps;
  std::vector<std::string> parms;
  int16_t cont;
};
Played script(const std::string& tag, int16_t cont) {
  Played p{{}, {tag + "-1", tag + "-2"}, cont};
  p.steps = {fakets::attach(kADS, 0),
             iv(5,
                {el(160, B().i16(-1).i16(1).i16(7).i32(0)), el(165, B().text("F" + tag)),
                 el(904, B().i16(50)), seg(7), adsi_parm(1, p.parms[0]), adsi_parm(2, p.parms[1])},
                fakets::reply({ret(0), play_rep(2)})),
             fakets::detach(kADS)};
  if (cont != 0) p.steps.push_back(fakets::attach(kVR, 0, {fakets::device("vstop")}));
  p.steps.push_back(begin_step(0, cont, 0, 0, 1, begun(1)));
  p.steps.push_back(status_step(1, 0, {asy_status(1, 5)}));
  p.steps.push_back(status_step(2, 1, {asy_status(2, 6), play_rep(12)}));
  if (cont != 0) p.steps.push_back(fakets::detach(kVR));
  return p;
}

void play_all(int16_t s, const Played& p, const std::string& tag) {
  one_segment(s);
  EXPECT_EQ(VAinitParm(s), 0);
  for (const std::string& t : p.parms) EXPECT_EQ(VAaddParm(s, t.c_str()), 0);
  EXPECT_EQ(VAplayADSI(s, ("F" + tag).c_str(), 0), 0);
  EXPECT_EQ(VAaplayBegin(s, 0, 0, 1, 0, p.cont), 0);
  int32_t active = 0;
  EXPECT_EQ(VAaplayStatus(s, &active, nullptr), 0);
  EXPECT_EQ(active, 5);
  EXPECT_EQ(VAaplayEnd(s, 1, &active, nullptr), 0);
  EXPECT_EQ(active, 6);
}

TEST(AsyncPlay, TwoSessionsWithoutCrosstalk) {
  {  // in turn: the end of B's play does not give back A's recognition
    const Played a = script("A", 1);
    const Played b = script("B", 0);
    Line la(a.steps);
    Line lb(b.steps);
    for (auto [s, p, tag] : {std::tuple{la.s, &a, "A"}, std::tuple{lb.s, &b, "B"}}) {
      one_segment(s);
      EXPECT_EQ(VAinitParm(s), 0);
      for (const std::string& t : p->parms) EXPECT_EQ(VAaddParm(s, t.c_str()), 0);
      EXPECT_EQ(VAplayADSI(s, (std::string("F") + tag).c_str(), 0), 0);
    }
    EXPECT_EQ(VAaplayBegin(la.s, 0, 0, 1, 0, 1), 0);
    EXPECT_EQ(VAaplayBegin(lb.s, 0, 0, 1, 0, 0), 0);
    EXPECT_EQ(VAaplayStatus(lb.s, nullptr, nullptr), 0);
    EXPECT_EQ(VAaplayEnd(lb.s, 1, nullptr, nullptr), 0);
    EXPECT_EQ(VAaplayStatus(la.s, nullptr, nullptr), 0);
    EXPECT_EQ(VAaplayEnd(la.s, 1, nullptr, nullptr), 0);
    la.close();
    lb.close();
    EXPECT_EQ(la.ts.verify(), "");
    EXPECT_EQ(lb.ts.verify(), "");
  }
  {  // at once, on two threads
    const Played a = script("C", 1);
    const Played b = script("D", 2);
    Played b_vr = b;
    b_vr.steps[3] = fakets::attach(kVR, 0, {fakets::device("cutthru")});
    Line la(a.steps);
    Line lb(b_vr.steps);
    std::latch start(2);
    auto run = [&start](int16_t s, const Played& p, const std::string& tag) {
      start.arrive_and_wait();
      play_all(s, p, tag);
      EXPECT_EQ(va_srverrF(), 0);
    };
    std::thread ta(run, la.s, std::cref(a), "C");
    std::thread tb(run, lb.s, std::cref(b_vr), "D");
    ta.join();
    tb.join();
    la.close();
    lb.close();
    EXPECT_EQ(la.ts.verify(), "");
    EXPECT_EQ(lb.ts.verify(), "");
  }
}

// ---- Cache listing ------------------------------------------------------------------

TEST(ListCache, RequestAndReply) {
  struct Row {
    int16_t funrc;
    int32_t result_word;
    int16_t result, srverr;
  };
  for (const Row& r : {Row{0, 0, 0, 0}, Row{0, 5, -1, 1}, Row{-6, 0, -1, 44}, Row{9, 0, -1, 1}}) {
    SCOPED_TRACE(testing::Message() << r.funrc << "/" << r.result_word);
    Line l({iv(17, {el(320, B().i32(3).i32(1).text("cache.lst"))},
               fakets::reply({ret(r.funrc), el(321, B().i32(r.result_word))}))});
    EXPECT_EQ(VAlistCache(l.s, nullptr, 3, 1), -1);
    EXPECT_EQ(VAlistCache(l.s, "", 3, 1), -1);
    EXPECT_EQ(va_srverrF(), 12);
    EXPECT_EQ(VAlistCache(l.s, "cache.lst", 3, 1), r.result);
    EXPECT_EQ(va_srverrF(), r.srverr);
    l.close();
    EXPECT_EQ(l.ts.verify(), "");
  }
}

// ---- Audio streams ------------------------------------------------------------------

Bytes ticket(uint32_t length, uint32_t instance) {
  B t;
  t.u32(length)
      .u32(instance)
      .u32(1)
      .u32(0)
      .u16(0)
      .u32(length - 18)
      .u32(100)
      .u32(8000)
      .u32(8)
      .u32(2);
  if (length == 42) t.u32(4096);
  return t;
}

TEST(Streams, InitReturnsTheTicketInTheSessionBuffer) {
  const Bytes out = ticket(38, 3);
  const Bytes in = ticket(42, 5);
  Line l({fakets::step(kSTO, 1, {el(100, B().u32(4).u32(8000).u32(8).u32(2))},
                       fakets::reply({ret(0), el(101, out)})),
          fakets::step(kSTI, 1, {el(100, B().u32(8).u32(6000).u32(4).u32(3).u32(2))},
                       fakets::reply({ret(0), el(101, in)})),
          fakets::step(kSTI, 2, {el(102, B().u32(2500))}, fakets::reply({ret(0)})),
          fakets::step(kSTO, 1, {el(100, B().u32(4).u32(8000).u32(8).u32(2))},
                       fakets::reply({ret(0), el(101, out)}))});
  void* t = nullptr;
  EXPECT_EQ(VAoutInit(l.s, 4, nullptr, 8000, 8, 2), -1);
  EXPECT_EQ(va_srverrF(), 12);
  EXPECT_EQ(va_apierrF(), VA_APIERR_ARG);
  EXPECT_EQ(VAoutInit(l.s, 4, &t, 8000, 8, 2), 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(t), static_cast<uint8_t*>(t) + 38), out);
  EXPECT_EQ(VAinInit(l.s, 8, &t, 6000, 4, 3, 2), 0);
  const Bytes kept(static_cast<uint8_t*>(t), static_cast<uint8_t*>(t) + 42);
  EXPECT_EQ(kept, in);
  EXPECT_EQ(VAinStart(l.s, 2500), 0);
  // Later requests reuse the session buffer: the ticket's place now holds
  // the next init's ticket.
  void* again = nullptr;
  EXPECT_EQ(VAoutInit(l.s, 4, &again, 8000, 8, 2), 0);
  EXPECT_EQ(again, t);
  EXPECT_NE(Bytes(static_cast<uint8_t*>(t), static_cast<uint8_t*>(t) + 42), in);
  l.close();
  EXPECT_EQ(l.ts.verify(), "");
}

TEST(Streams, InitMapping) {
  struct Row {
    int16_t component;
    int16_t funrc;
    Bytes ticket;
    int16_t result, srverr, apierr;
  };
  const std::vector<Row> rows = {
      {kSTO, -5, {}, -1, 12, 0},
      {kSTO, 1, {}, -1, 6, 0},
      {kSTO, 2, {}, -1, 14, 0},
      {kSTO, 9, {}, -1, 49, 200},
      {kSTI, 1, {}, -1, 6, 0},
      {kSTI, 2, {}, -1, 49, 200},
      {kSTI, -5, {}, -1, 12, 0},
      {kSTO, 0, {}, -1, 49, 201},                     // no ticket
      {kSTO, 0, B().u32(60).zeros(34), -1, 49, 201},  // longer than its element
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.component << "/" << r.funrc);
    std::vector<Element> rep{ret(r.funrc)};
    if (!r.ticket.empty()) rep.push_back(el(101, r.ticket));
    const bool out = r.component == kSTO;
    Line l({fakets::step(r.component, 1,
                         {el(100, out ? Bytes(B().u32(3).u32(8000).u32(8).u32(1))
                                      : Bytes(B().u32(3).u32(8000).u32(8).u32(1).u32(1)))},
                         fakets::reply(rep))});
    void* t = nullptr;
    EXPECT_EQ(out ? VAoutInit(l.s, 3, &t, 8000, 8, 1) : VAinInit(l.s, 3, &t, 8000, 8, 1, 1),
              r.result);
    EXPECT_EQ(va_srverrF(), r.srverr);
    EXPECT_EQ(va_apierrF(), r.apierr);
    EXPECT_EQ(t, nullptr);
    l.close();
    EXPECT_EQ(l.ts.verify(), "");
  }
}

TEST(Streams, StartStopEndMapping) {
  struct Row {
    const char* name;
    int16_t component;
    int function;
    int16_t funrc;
    int16_t result, srverr, apierr;
  };
  const std::vector<Row> rows = {
      {"out start", kSTO, 2, 0, 0, 0, 0},
      {"out start, not initialised", kSTO, 2, 3, -1, 42, 0},
      {"out start, no client", kSTO, 2, 4, -1, 43, 0},
      {"out start, other", kSTO, 2, 2, -1, 49, 200},
      {"out stop", kSTO, 3, 3, -1, 42, 0},
      {"out stop, other", kSTO, 3, 4, -1, 49, 200},
      {"out end", kSTO, 4, 3, -1, 42, 0},
      {"in start, not initialised", kSTI, 2, 2, -1, 42, 0},
      {"in start, no client", kSTI, 2, 3, -1, 43, 0},
      {"in stop", kSTI, 3, 2, -1, 42, 0},
      {"in stop, other", kSTI, 3, 3, -1, 49, 200},
      {"in end", kSTI, 4, 2, -1, 42, 0},
      {"in end, done", kSTI, 4, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<Element> req;
    if (r.function == 2) req.push_back(el(102, B().u32(1000)));
    Line l({fakets::step(r.component, r.function, req, fakets::reply({ret(r.funrc)}))});
    int16_t rc = 0;
    const bool out = r.component == kSTO;
    switch (r.function) {
      case 2:
        rc = out ? VAoutStart(l.s, 1000) : VAinStart(l.s, 1000);
        break;
      case 3:
        rc = out ? VAoutStop(l.s) : VAinStop(l.s);
        break;
      default:
        rc = out ? VAoutEnd(l.s) : VAinEnd(l.s);
        break;
    }
    EXPECT_EQ(rc, r.result);
    EXPECT_EQ(va_srverrF(), r.srverr);
    EXPECT_EQ(va_apierrF(), r.apierr);
    l.close();
    EXPECT_EQ(l.ts.verify(), "");
  }
}

// ---- Exports ------------------------------------------------------------------------

TEST(Exports, SegmentTransferAdsiAsyncPlayFaxAndStreamCalls) {
  void* h = dlopen("libphapi.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  for (const char* name : {"VAexport",
                           "VAimport",
                           "VAimportMem",
                           "VAinitParm",
                           "VAaddParm",
                           "VAplayADSI",
                           "VAaplayBegin",
                           "VAaplayStatus",
                           "VAaplayEnd",
                           "VAlistCache",
                           "VAfaxAddFileElement",
                           "VAfaxAddTextElement",
                           "VAfaxRemove",
                           "VAfaxDump",
                           "VAfaxSend",
                           "VAoutInit",
                           "VAoutStart",
                           "VAoutStop",
                           "VAoutEnd",
                           "VAinInit",
                           "VAinStart",
                           "VAinStop",
                           "VAinEnd"})
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  for (const char* name : {"IV_PlayADSI", "CheckSegObjtype", "faxintAddElement"})
    EXPECT_EQ(dlsym(h, name), nullptr) << name;
  dlclose(h);
}

}  // namespace

}  // namespace phapi_aplay_test
