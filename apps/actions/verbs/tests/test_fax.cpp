// The fax actions through the real telephony client API on the scripted
// Telephony Server: what a send carries after the cover and body actions,
// the cover removed on its faults, hostile file names refused, and the
// send's answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgids.h"
#include "online.h"

namespace {
namespace fax_test {

using fakets::B;
using fakets::el;
using fakets::Element;
using fakets::ret;
using online::Arg;
using online::run;

constexpr int16_t kFAX = 13;

// The send's elements as the server sees them: the page code of an element
// carries the next element's page, 100 for 19 and 101 for 20; 102 marks
// the last.
Element text_e(int32_t page, const std::string& text) {
  return el(103, B().i32(-1).i32(page).text(text));
}
Element file_e(int32_t page, int32_t format, const std::string& name) {
  return el(102, B().i32(-1).i32(page).i32(format).text(name));
}
Element header(int32_t mode) { return el(101, B().i32(mode).zeros(58)); }

// A send of the elements with the fax component attached for it.
std::vector<fakets::Step> send(std::vector<Element> elements, uint16_t code = 60, int32_t mode = 0,
                               int16_t funrc = 0) {
  elements.insert(elements.begin(), {el(100, B().zeros(48)), header(mode)});
  elements.push_back(el(105, B().i32(1)));
  return {fakets::attach(kFAX, 0),
          fakets::step(kFAX, 80, std::move(elements),
                       fakets::reply({ret(funrc), el(106, B().u16(code))})),
          fakets::detach(kFAX)};
}

class Fax : public online::OnLine {
 protected:
  void lines(const std::vector<std::pair<std::string, std::string>>& l) {
    for (std::size_t i = 0; i < l.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      create_put_var(("cover_label_" + n).c_str(), l[i].first.c_str(), 4);
      create_put_var(("cover_value_" + n).c_str(), l[i].second.c_str(), 4);
    }
  }
  // Nothing is left to send: the server sees no request.
  void nothing_left() {
    const std::size_t before = ts_->requests();
    EXPECT_EQ(run(Fax_Send, {}), 2);
    EXPECT_EQ(msgids::logged(), "VSN3504");
    EXPECT_EQ(ts_->requests(), before);
  }
};

TEST_F(Fax, CoverAndBodyElementsInTheSend) {
  lines({{"Name:", "Ann"}, {"Fax:", "5550101"}});
  EXPECT_EQ(run(Fax_Add_Cover, {{'C', "2"}, {'C', "first.tif"}, {'C', "LAST.FTF"}}), 0);
  EXPECT_EQ(run(Fax_Add_File, {{'C', "x.raw"}}), 0);
  EXPECT_EQ(run(Fax_Add_File, {{'C', "x.TXT"}, {'C', "no"}}), 0);
  EXPECT_EQ(run(Fax_Add_Text, {{'C', "a\\nb\\\\c\\d"}, {'C', "Yes"}}), 0);
  EXPECT_EQ(run(Fax_Add_File, {{'C', "page.tif"}, {'C', "NO"}}), 0);
  EXPECT_EQ(msgids::logged(), "");
  script(send({file_e(101, 16, "first.tif"), text_e(101, "Name: Ann"), text_e(101, "Fax: 5550101"),
               file_e(100, 16, "LAST.FTF"), file_e(101, 17, "x.raw"), file_e(100, 18, "x.TXT"),
               text_e(101, "a\nb\\cd"), file_e(102, 16, "page.tif")}));
  EXPECT_EQ(run(Fax_Send, {}), 0);
  EXPECT_EQ(ts_->verify(), "");
  // A new cover replaces the old one; without files it is its lines.
  lines({{"To:", "Bob"}});
  EXPECT_EQ(run(Fax_Add_Cover, {{'C', "1"}}), 0);
  EXPECT_EQ(run(Fax_Add_Cover, {{'C', "1"}, {'C', ""}, {'C', "end.tif"}}), 0);
  EXPECT_EQ(run(Fax_Remove, {{'C', "body"}}), 0);
  script(send({text_e(101, "To: Bob"), file_e(102, 16, "end.tif")}, 60, 0x4000));
  EXPECT_EQ(run(Fax_Send, {{'C', "yes"}}), 0);
  EXPECT_EQ(ts_->verify(), "");
  EXPECT_EQ(msgids::logged(), "");
}

TEST_F(Fax, CoverFaultsRemoveTheCover) {
  // The second value missing: the first line was added, then removed.
  lines({{"Name:", "Ann"}});
  create_put_var("cover_label_2", "Fax:", 4);
  EXPECT_EQ(run(Fax_Add_Cover, {{'C', "2"}, {'C', "first.tif"}}), 3);
  EXPECT_EQ(msgids::logged(), "VSN3501");
  nothing_left();
  // An add that fails: a line longer than an element holds.
  lines({{std::string(3000, 'L'), std::string(3000, 'V')}});
  EXPECT_EQ(run(Fax_Add_Cover, {{'C', "1"}, {'C', "first.tif"}}), 15);
  EXPECT_NE(stfix::logged().find("VSN0638"), std::string::npos);
  nothing_left();
  // A cover that was there is removed before the arguments are looked at.
  lines({{"Name:", "Ann"}});
  EXPECT_EQ(run(Fax_Add_Cover, {{'C', "1"}}), 0);
  EXPECT_EQ(run(Fax_Add_Cover, {{'C', "0"}}), 1);
  EXPECT_EQ(msgids::logged(), "VSN3496");
  nothing_left();

  const struct {
    std::vector<Arg> args;
    int16_t rc;
    const char* logged;
  } faults[] = {
      {{}, 1, "VSN3272"},
      {{{'C', "100"}}, 1, "VSN3496"},
      {{{'V', "nosuch"}}, 1, "VSN3496"},
      {{{'C', "1"}, {'C', "cover.bmp"}}, 2, "VSN3497"},
      {{{'C', "1"}, {'V', "nosuch"}}, 2, "VSN3497"},
      {{{'C', "1"}, {'C', "a.tif"}, {'C', "../etc.tif"}}, 2, "VSN3497"},
      {{{'C', "1"}, {'C', "/tmp/a.tif"}}, 2, "VSN3497"},
      {{{'C', "1"}, {'C', "dir\\a.tif"}}, 2, "VSN3497"},
      {{{'C', "1"}, {'C', "C:a.tif"}}, 2, "VSN3497"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(testing::PrintToString(f.args));
    EXPECT_EQ(run(Fax_Add_Cover, f.args), f.rc);
    EXPECT_EQ(msgids::logged(), f.logged);
  }
  nothing_left();
}

TEST_F(Fax, BodyArgumentsAndRemoval) {
  const struct {
    ACTION_FN action;
    std::vector<Arg> args;
    int16_t rc;
    const char* logged;
  } faults[] = {
      {Fax_Add_File, {}, 1, "VSN3272"},
      {Fax_Add_File, {{'C', "a.tif"}, {'C', "NO"}, {'C', "x"}}, 1, "VSN3272"},
      {Fax_Add_File, {{'V', "nosuch"}}, 1, "VSN3272"},
      {Fax_Add_File, {{'C', "a.tif"}, {'C', "maybe"}}, 1, "VSN3498"},
      {Fax_Add_File, {{'C', "a.tif"}, {'V', "nosuch"}}, 1, "VSN3498"},
      {Fax_Add_File, {{'C', "../a.tif"}}, 1, "VSN3500"},
      {Fax_Add_File, {{'C', "/etc/passwd"}}, 1, "VSN3500"},
      {Fax_Add_File, {{'C', "d:a.tif"}}, 1, "VSN3500"},
      {Fax_Add_File, {{'C', "d\\a.tif"}}, 1, "VSN3500"},
      {Fax_Add_File, {{'C', ""}}, 1, "VSN3500"},
      {Fax_Add_Text, {}, 1, "VSN3272"},
      {Fax_Add_Text, {{'C', "t"}, {'C', "perhaps"}}, 2, "VSN3498"},
      {Fax_Remove, {}, 1, "VSN3272"},
      {Fax_Remove, {{'C', "cover"}, {'C', "body"}}, 1, "VSN3272"},
      {Fax_Remove, {{'C', "ALL"}}, 1, "VSN3502"},
      {Fax_Send, {{'C', "MAYBE"}}, 1, "VSN3503"},
      {Fax_Send, {{'V', "nosuch"}}, 1, "VSN3503"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(testing::PrintToString(f.args));
    EXPECT_EQ(run(f.action, f.args), f.rc);
    EXPECT_EQ(msgids::logged(), f.logged);
  }
  nothing_left();
  EXPECT_EQ(run(Fax_Remove, {{'C', "Both"}}), 2);
  EXPECT_EQ(run(Fax_Add_Text, {{'C', std::string(5001, 't')}}), 15);
  EXPECT_NE(stfix::logged().find("VSN0638"), std::string::npos);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(run(Fax_Add_Text, {{'C', "t"}}), 0);
  EXPECT_EQ(run(Fax_Add_Text, {{'C', "t"}}), 3);
  EXPECT_EQ(run(Fax_Add_File, {{'C', "a.tif"}}), 2);
  EXPECT_EQ(msgids::logged(), "VSN3499 VSN3499");
  EXPECT_EQ(run(Fax_Remove, {{'C', "BODY"}}), 0);
  EXPECT_EQ(run(Fax_Remove, {{'C', "cover"}}), 2);
  nothing_left();
}

TEST_F(Fax, SendAnswersAndTheCallStatistics) {
  const struct {
    std::vector<fakets::Step> steps;
    int16_t rc;
    const char* logged;
  } cases[] = {
      {send({file_e(102, 16, "a.tif")}, 64), 1, ""},
      {send({file_e(102, 16, "a.tif")}, 65), 4, "VSN3505"},
      {send({file_e(102, 16, "a.tif")}, 66), 6, ""},
      {send({file_e(102, 16, "a.tif")}, 67), 7, ""},
      {send({file_e(102, 16, "a.tif")}, 0, 0, 90), 3, "VSN3505"},
      {send({file_e(102, 16, "a.tif")}, 0, 0, -100), 14, ""},
      {send({file_e(102, 16, "a.tif")}, 68), 15, "VSN0601"},
      {{fakets::attach_refused(kFAX, 11)}, 5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rc);
    EXPECT_EQ(run(Fax_Add_File, {{'C', "a.tif"}}), 0);
    script(c.steps);
    EXPECT_EQ(run(Fax_Send, {{'C', "Config"}}), c.rc);
    EXPECT_EQ(ts_->verify(), "");
    const std::string ids = msgids::logged();
    EXPECT_EQ(ids.substr(0, std::string(c.logged).size()), c.logged);
    EXPECT_EQ(run(Fax_Remove, {{'C', "BODY"}}), 0);
  }
  EXPECT_EQ(var("cs_faxtime"), std::nullopt);
  // With the call statistics on, the send's time is kept.
  create_put_var("cs_record", "Y", 4);
  script({tsreq::call(1)});
  ASSERT_EQ(run(Place_a_Call, {{'C', "5550199"}}), 0);
  EXPECT_EQ(run(Fax_Add_File, {{'C', "a.tif"}}), 0);
  script(send({file_e(102, 16, "a.tif")}, 60, 0x8000));
  EXPECT_EQ(run(Fax_Send, {{'C', "No"}}), 0);
  EXPECT_EQ(ts_->requests() - from_, 3u);
  EXPECT_EQ(ts_->seen().end()[-2].component, kFAX);
  const auto t = var("cs_faxtime");
  ASSERT_TRUE(t.has_value());
  EXPECT_LE(std::stol(*t), 5);
}

}  // namespace fax_test
}  // namespace
