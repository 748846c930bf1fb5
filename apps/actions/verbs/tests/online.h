// The fixture of the telephony actions' tests: a line opened through the
// real telephony client API on the scripted Telephony Server, an
// application at its step 10, and the voice logic module every
// Play_Module reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actrun.h"
#include "apmfix.h"
#include "fakets.h"
#include "phapi.h"
#include "stfix.h"
#include "tsreq.h"
#include "verbs.h"
#include "vlmfix.h"

namespace online {

using actrun::Arg;
using actrun::run;
using tsreq::Step;

// A line on the scripted server and an application at its step 10.
class OnLine : public apmfix::Apm {
 public:
  void SetUp() override {
    apmfix::Apm::SetUp();
    stfix::log_to_file();
    ts_ = std::make_unique<fakets::Server>(fakets::open_steps(3, 2, "5551234"));
    int16_t line = 3;
    char number[VA_NUMBERS_SIZE];
    int16_t s = 0;
    ASSERT_EQ(VAopenE(&s, "CLIENT", ts_->node().c_str(), &line, number, 0, 20, 1, 64, nullptr, 0),
              0);
    vcb->tel_session = s;
    appl_.emplace("APP", std::vector<int32_t>{10, 20});
    create_put_var("sys_segmt_srvr", "SYS", 4);
    for (const char* v : {"last_repeat", "timeout_flag", "timeout_value"}) vmsvcvar(v, 'G');
  }
  void TearDown() override {
    VAclose(vcb->tel_session);
    ts_.reset();
    appl_.reset();
    unsetenv("VSLNGUS_RC");
    apmfix::Apm::TearDown();
  }
  // The module every Play_Module reads.
  void module(const std::string& elements, int16_t repeat = 1, int16_t timeout = 5) {
    bytes_ = vlmfix::loaded(repeat, timeout, vlmfix::record(elements));
    override_ = {bytes_.data(), static_cast<int16_t>(bytes_.size())};
    vcb->vlm_override = &override_;
  }
  void script(std::vector<Step> steps) {
    from_ = ts_->requests();
    ts_->expect(std::move(steps));
  }
  std::string told() const { return tsreq::told(ts_->seen(), from_); }
  static int16_t prompt(std::vector<Arg> more = {}) {
    more.insert(more.begin(), {'C', "PROMPT"});
    return run(Play_Module, more);
  }
  static std::optional<std::string> var(const char* name) {
    const char* v = vmsvgvar(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  }
  std::unique_ptr<fakets::Server> ts_;
  std::optional<apmfix::Appl> appl_;
  std::string bytes_;
  VLMOVERRIDE override_{};
  std::size_t from_ = 0;
};

}  // namespace online
