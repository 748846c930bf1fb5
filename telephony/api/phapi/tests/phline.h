// A session of the telephony client API on a scripted Telephony Server, for
// the call tests: the open on line 3, the steps of the test, the close.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fakets.h"
#include "phapi.h"

namespace phline {

struct Words {
  int16_t srverr, neterr, apierr, apirc, funresp;
  int32_t funaux;
};
inline Words words() {
  return {va_srverrF(), va_neterrF(), va_apierrF(), va_apircF(), va_funrespF(), va_funauxF()};
}

// The open, then `steps`, then the unbind of the close (unless the steps
// break the connection).
struct Line {
  explicit Line(std::vector<fakets::Step> steps, bool closes = true)
      : ts(fakets::open_steps(3, 2, "5551234")) {
    ts.expect(std::move(steps));
    if (closes) ts.expect(fakets::close_steps());
    int16_t line = 3;
    char number[VA_NUMBERS_SIZE];
    rc = VAopenE(&s, "CLIENT", ts.node().c_str(), &line, number, 0, 20, 1, 64, nullptr, 0);
  }
  ~Line() { close(); }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  void close() {
    if (s > 0) VAclose(s);
    s = -1;
  }
  fakets::Server ts;
  int16_t s = -1;
  int16_t rc = -99;
};

// IVD_SEGMENT of a play-list entry: node 16, database 12, key 16 characters,
// blank-padded; segment type and format.
inline fakets::Element segment(const std::string& node, const std::string& db,
                               const std::string& key, uint16_t type, uint16_t format = 1) {
  auto pad = [](std::string t, std::size_t w) {
    t.resize(w, ' ');
    return t;
  };
  return fakets::el(
      122,
      fakets::B().text(pad(node, 16)).text(pad(db, 12)).text(pad(key, 16)).u16(type).u16(format));
}

// The error words after a call.
inline void expect_words(int16_t srverr, int16_t apierr, int16_t apirc = 0) {
  const Words w = words();
  EXPECT_EQ(w.srverr, srverr);
  EXPECT_EQ(w.apierr, apierr);
  EXPECT_EQ(w.apirc, apirc);
}

// A row of a reply-mapping table: the reply's funrc and the code its reply
// element carries (-1: no reply element); the call's result and words.
struct Mapping {
  int16_t funrc;
  int code;
  int16_t result, srverr, apierr, apirc;
};
inline std::string label(const Mapping& row) {
  return std::to_string(row.funrc) + "/" + std::to_string(row.code);
}

// The result and the error words a row names.
template <class Row>
void expect_outcome(int16_t result, const Row& row) {
  EXPECT_EQ(result, row.result);
  expect_words(row.srverr, row.apierr, row.apirc);
}

// One case on a line: the session opened with `steps`, `run` on it (the
// call and its checks), the close and the script verified.
// `closes` false: the steps break the connection (no unbind expected).
template <class Run>
void on_line(std::vector<fakets::Step> steps, bool closes, Run run) {
  Line l(std::move(steps), closes);
  ASSERT_EQ(l.rc, 0);
  run(l.s);
  l.close();
  EXPECT_EQ(l.ts.verify(), "");
}
template <class Run>
void on_line(std::vector<fakets::Step> steps, Run run) {
  on_line(std::move(steps), true, std::move(run));
}

// Requests of the open and the close.
constexpr std::size_t kOpenClose = 8;

// The names every call test uses.
namespace names {
using fakets::B;
using fakets::el;
using fakets::Element;
using fakets::ret;
using fakets::Step;
using phline::expect_outcome;
using phline::expect_words;
using phline::Line;
using phline::on_line;
}  // namespace names

}  // namespace phline
