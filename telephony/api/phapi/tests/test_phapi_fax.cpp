// Fax through libphapi.so and a scripted Telephony Server: the element
// list and its checks, page codes, the send in one or more requests with
// the fax component attached for the call, and the final answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fakets.h"
#include "phapi.h"
#include "phline.h"

namespace phapi_fax_test {

namespace {

using namespace phline::names;

constexpr int16_t kFAX = 13;

FAXELEMENT text_el(int32_t part, const std::string& text, int32_t page = VA_FAX_PAGE_SAME) {
  FAXELEMENT e{};
  e.fax_part = part;
  e.fax_string = text.c_str();
  e.fax_page = page;
  return e;
}
FAXELEMENT file_el(int32_t part, const char* name, int32_t format = 16,
                   int32_t page = VA_FAX_PAGE_SAME) {
  FAXELEMENT e{};
  e.fax_part = part;
  e.fax_string = name;
  e.fax_format = format;
  e.fax_page = page;
  return e;
}

Element no_attrib() { return el(100, B().zeros(48)); }
Element no_header() { return el(101, B().zeros(62)); }
Element text_e(int32_t page, const std::string& text) {
  return el(103, B().i32(-1).i32(page).text(text));
}
Element file_e(int32_t page, int32_t format, const std::string& name) {
  return el(102, B().i32(-1).i32(page).i32(format).text(name));
}
Element end_e() { return el(105, B().i32(1)); }
fakets::Answer final_code(uint16_t code, int16_t funrc = 0) {
  return fakets::reply({ret(funrc), el(106, B().u16(code))});
}
Step send(std::vector<Element> elements, fakets::Answer answer) {
  return fakets::step(kFAX, 80, std::move(elements), std::move(answer));
}
// A send with the fax component attached for the call.
std::vector<Step> attached(std::vector<Step> sends) {
  sends.insert(sends.begin(), fakets::attach(kFAX, 0));
  sends.push_back(fakets::detach(kFAX));
  return sends;
}

TEST(FaxElements, ChecksOfAnElement) {
  Line l({});
  ASSERT_EQ(l.rc, 0);
  struct Row {
    const char* name;
    FAXELEMENT e;
    bool file;
    int16_t srverr;  // 0: added
  };
  const std::string text = "some text";
  const std::vector<Row> rows = {
      {"plain file name", file_el(VA_FAX_BODY, "page1.tif"), true, 0},
      {"directory", file_el(VA_FAX_BODY, "dir/page1.tif"), true, 12},
      {"backslash", file_el(VA_FAX_BODY, "dir\\page1.tif"), true, 12},
      {"drive", file_el(VA_FAX_BODY, "C:page1.tif"), true, 12},
      {"parent", file_el(VA_FAX_BODY, ".."), true, 12},
      {"empty name", file_el(VA_FAX_BODY, ""), true, 12},
      {"no name", file_el(VA_FAX_BODY, nullptr), true, 12},
      {"format 19", file_el(VA_FAX_BODY, "a.tif", 19), true, 12},
      {"internal page code", file_el(VA_FAX_BODY, "a.tif", 16, 100), true, 12},
      {"part 3", file_el(3, "a.tif"), true, 12},
      {"text", text_el(VA_FAX_COVER, text), false, 0},
      {"text ignores the format",
       [&] {
         FAXELEMENT e = text_el(VA_FAX_COVER, text);
         e.fax_format = 99;
         return e;
       }(),
       false, 0},
      {"text page 21", text_el(VA_FAX_COVER, text, 21), false, 12},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const int16_t rc = r.file ? VAfaxAddFileElement(l.s, &r.e) : VAfaxAddTextElement(l.s, &r.e);
    EXPECT_EQ(rc, r.srverr == 0 ? 0 : -1);
    EXPECT_EQ(va_srverrF(), r.srverr);
  }
  EXPECT_EQ(VAfaxAddTextElement(l.s, nullptr), -1);
  EXPECT_EQ(va_srverrF(), 12);
  EXPECT_EQ(VAfaxAddTextElement(999, nullptr), -2);
  EXPECT_EQ(va_neterrF(), 202);
  EXPECT_EQ(l.ts.requests(), phline::kOpenClose - 1);
}

TEST(FaxElements, TextLengthAndPartLimits) {
  Line l({});
  const std::string max(VA_FAX_TEXT_MAX, 't');
  const std::string over(VA_FAX_TEXT_MAX + 1, 't');
  FAXELEMENT e = text_el(VA_FAX_BODY, over);
  EXPECT_EQ(VAfaxAddTextElement(l.s, &e), -1);
  EXPECT_EQ(va_srverrF(), 38);
  e = text_el(VA_FAX_BODY, max);
  EXPECT_EQ(VAfaxAddTextElement(l.s, &e), 0);
  for (int i = 1; i < VA_FAX_BODY_MAX; ++i) ASSERT_EQ(VAfaxAddTextElement(l.s, &e), 0) << i;
  EXPECT_EQ(VAfaxAddTextElement(l.s, &e), -1);  // the 1001st
  EXPECT_EQ(va_srverrF(), 37);
  FAXELEMENT c = file_el(VA_FAX_COVER, "c.tif");
  for (int i = 0; i < VA_FAX_COVER_MAX; ++i) ASSERT_EQ(VAfaxAddFileElement(l.s, &c), 0) << i;
  EXPECT_EQ(VAfaxAddFileElement(l.s, &c), -1);  // the 111th
  EXPECT_EQ(va_srverrF(), 37);
  EXPECT_EQ(VAfaxRemove(l.s, VA_FAX_BOTH), 0);
  EXPECT_EQ(VAfaxRemove(l.s, VA_FAX_BOTH), 25);
  EXPECT_EQ(VAfaxRemove(l.s, 4), -1);
  EXPECT_EQ(va_srverrF(), 12);
  EXPECT_EQ(l.ts.requests(), phline::kOpenClose - 1);
}

// Pages 20, 19, 20 on the cover give codes 100, 101, 102; while a body
// follows, the last cover element is sent with 100, and 102 comes back
// afterwards, also after a failed send.
TEST(FaxSend, PageCodesAndTheLastCoverElement) {
  std::vector<Step> steps =
      attached({send({no_attrib(), no_header(), text_e(100, "c1"), text_e(101, "c2"),
                      text_e(100, "c3"), file_e(102, 17, "b1.tif"), end_e()},
                     final_code(65))});
  const std::vector<Step> second = attached({send(
      {no_attrib(), no_header(), text_e(100, "c1"), text_e(101, "c2"), text_e(102, "c3"), end_e()},
      final_code(61))});
  steps.insert(steps.end(), second.begin(), second.end());
  Line l(steps);
  const std::string c1 = "c1", c2 = "c2", c3 = "c3";
  FAXELEMENT e1 = text_el(VA_FAX_COVER, c1, VA_FAX_PAGE_NEW);
  FAXELEMENT e2 = text_el(VA_FAX_COVER, c2, VA_FAX_PAGE_SAME);
  FAXELEMENT e3 = text_el(VA_FAX_COVER, c3, VA_FAX_PAGE_NEW);
  FAXELEMENT b1 = file_el(VA_FAX_BODY, "b1.tif", 17);
  for (const FAXELEMENT* e : {&e1, &e2, &e3}) ASSERT_EQ(VAfaxAddTextElement(l.s, e), 0);
  ASSERT_EQ(VAfaxAddFileElement(l.s, &b1), 0);
  EXPECT_EQ(VAfaxSend(l.s, nullptr, nullptr), -1);
  EXPECT_EQ(va_srverrF(), 23);
  EXPECT_EQ(VAfaxRemove(l.s, VA_FAX_BODY), 0);
  EXPECT_EQ(VAfaxRemove(l.s, VA_FAX_BODY), 25);
  EXPECT_EQ(VAfaxSend(l.s, nullptr, nullptr), 0);
  l.close();
  EXPECT_EQ(l.ts.verify(), "");
}

// Twelve body texts of 3000 characters: the running length passes 10999
// before the fifth and the ninth element, so three requests go, only the
// last with the end of the fax.
std::vector<Element> body_run(int first, int last, const std::string& text) {
  std::vector<Element> e;
  for (int i = first; i <= last; ++i) e.push_back(text_e(i == 12 ? 102 : 100, text));
  return e;
}

TEST(FaxSend, SplitIntoRequestsAndAFailingMiddlePartFailsTheCall) {
  const std::string text(3000, 'x');
  std::vector<Element> first{no_attrib(), no_header()};
  for (const Element& e : body_run(1, 4, text)) first.push_back(e);
  const std::vector<Element> second = body_run(5, 8, text);
  std::vector<Element> third = body_run(9, 12, text);
  third.push_back(end_e());
  {  // every part answered: the last reply gives the result
    Line l(attached(
        {send(first, final_code(60)), send(second, final_code(61)), send(third, final_code(62))}));
    FAXELEMENT e = text_el(VA_FAX_BODY, text);
    for (int i = 0; i < 12; ++i) ASSERT_EQ(VAfaxAddTextElement(l.s, &e), 0);
    EXPECT_EQ(VAfaxSend(l.s, nullptr, nullptr), 2);
    l.close();
    EXPECT_EQ(l.ts.verify(), "");
  }
  {  // the middle part fails: the third is never sent
    Line l(attached({send(first, final_code(60)), send(second, final_code(66))}));
    FAXELEMENT e = text_el(VA_FAX_BODY, text);
    for (int i = 0; i < 12; ++i) ASSERT_EQ(VAfaxAddTextElement(l.s, &e), 0);
    EXPECT_EQ(VAfaxSend(l.s, nullptr, nullptr), -1);
    EXPECT_EQ(va_srverrF(), 26);
    l.close();
    EXPECT_EQ(l.ts.verify(), "");
  }
}

TEST(FaxSend, ChecksOfTheSendArguments) {
  FAXSENDHEADER good{};
  good.fax_hdr = 0x0013;
  good.fax_set_name = 15;
  std::strcpy(good.fax_name, std::string(30, 'N').c_str());
  std::strcpy(good.fax_from, "FROM");
  FAXSENDATTRIB attrib{3, 5, 7, 10, 1, 2, 3, 4, 5, 6, 14};
  const Element attrib_e =
      el(100,
         B().i32(3).i32(5).i32(7).i32(10).i32(1).i32(2).i32(3).i32(4).i32(5).i32(6).i32(14).i32(0));
  const Element header_e =
      el(101, B().i32(0x13).i32(1).text(std::string(30, 'N')).i32(0).text("FROM").zeros(16));
  Line l(attached({send({attrib_e, header_e, file_e(102, 18, "p.tif"), end_e()}, final_code(60))}));
  EXPECT_EQ(VAfaxSend(l.s, nullptr, nullptr), -1);  // nothing to send
  EXPECT_EQ(va_srverrF(), 39);
  FAXELEMENT p = file_el(VA_FAX_BODY, "p.tif", 18);
  ASSERT_EQ(VAfaxAddFileElement(l.s, &p), 0);

  struct Bad {
    const char* name;
    FAXSENDATTRIB a;
    FAXSENDHEADER h;
  };
  std::vector<Bad> bad;
  auto with_attrib = [&](const char* name, auto change) {
    Bad b{name, attrib, good};
    change(b.a);
    bad.push_back(b);
  };
  auto with_header = [&](const char* name, auto change) {
    Bad b{name, attrib, good};
    change(b.h);
    bad.push_back(b);
  };
  with_attrib("width 4", [](FAXSENDATTRIB& a) { a.fax_width = 4; });
  with_attrib("vres 3", [](FAXSENDATTRIB& a) { a.fax_vres = 3; });
  with_attrib("initial 8", [](FAXSENDATTRIB& a) { a.fax_initial = 8; });
  with_attrib("units 11", [](FAXSENDATTRIB& a) { a.fax_units = 11; });
  with_attrib("spacing 15", [](FAXSENDATTRIB& a) { a.fax_spacing = 15; });
  with_header("hdr 0x33", [](FAXSENDHEADER& h) { h.fax_hdr = 0x33; });
  with_header("hdr 0x113", [](FAXSENDHEADER& h) { h.fax_hdr = 0x113; });
  with_header("hdr 0x17", [](FAXSENDHEADER& h) { h.fax_hdr = 0x17; });
  with_header("set_name 14", [](FAXSENDHEADER& h) { h.fax_set_name = 14; });
  with_header("set_from 1", [](FAXSENDHEADER& h) { h.fax_set_from = 1; });
  with_header("name of 31", [](FAXSENDHEADER& h) { std::memset(h.fax_name, 'n', 31); });
  with_header("from of 21", [](FAXSENDHEADER& h) { std::memset(h.fax_from, 'f', 21); });
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(VAfaxSend(l.s, &b.a, &b.h), -1);
    EXPECT_EQ(va_srverrF(), 12);
  }
  EXPECT_EQ(VAfaxSend(l.s, &attrib, &good), 0);
  l.close();
  EXPECT_EQ(l.ts.verify(), "");
}

TEST(FaxSend, AnswerMapping) {
  struct Row {
    int16_t funrc;
    uint16_t code;
    int16_t result, srverr, apierr;
  };
  const Row rows[] = {
      {0, 60, 0, 0, 0},     {0, 61, 0, 0, 0},   {0, 62, 2, 0, 0},    {0, 64, -1, 12, 0},
      {0, 65, -1, 23, 0},   {0, 66, -1, 26, 0}, {0, 67, -1, 41, 0},  {0, 68, -1, 1, 0},
      {0, 63, -1, 49, 205}, {-100, 0, 2, 0, 0}, {90, 0, -1, 40, 0},  {91, 0, -1, 23, 0},
      {-6, 0, -1, 44, 0},   {-3, 0, -1, 1, 0},  {7, 0, -1, 49, 200},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.funrc << "/" << r.code);
    // Attached by the application: the send neither attaches nor detaches.
    Line l({fakets::attach(kFAX, 0),
            send({no_attrib(), no_header(), file_e(102, 16, "a.tif"), end_e()},
                 final_code(r.code, r.funrc))});
    ASSERT_EQ(VAattach(l.s, VA_RES_FAX, nullptr), 0);
    FAXELEMENT a = file_el(VA_FAX_BODY, "a.tif");
    ASSERT_EQ(VAfaxAddFileElement(l.s, &a), 0);
    EXPECT_EQ(VAfaxSend(l.s, nullptr, nullptr), r.result);
    EXPECT_EQ(va_srverrF(), r.srverr);
    EXPECT_EQ(va_apierrF(), r.apierr);
    EXPECT_EQ(va_funrespF(), r.funrc);
    l.close();
    EXPECT_EQ(l.ts.verify(), "");
  }
  {  // the fax component cannot be attached: nothing is sent
    Line l({fakets::attach_refused(kFAX, 11)});
    FAXELEMENT a = file_el(VA_FAX_BODY, "a.tif");
    ASSERT_EQ(VAfaxAddFileElement(l.s, &a), 0);
    EXPECT_EQ(VAfaxSend(l.s, nullptr, nullptr), -1);
    EXPECT_EQ(va_srverrF(), 14);
    l.close();
    EXPECT_EQ(l.ts.verify(), "");
  }
}

}  // namespace

}  // namespace phapi_fax_test
