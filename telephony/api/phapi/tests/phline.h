// A session of the telephony client API on a scripted Telephony Server, for
// the call tests: the open on line 3, the steps of the test, the close.
#pragma once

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

// Requests of the open and the close.
constexpr std::size_t kOpenClose = 8;

}  // namespace phline
