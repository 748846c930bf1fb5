// Test support of the voice sub-server: its parameter file and
// configuration, the line responder's entries, a requester block that
// talks to voice instances, and the trace and dump texts.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "boothost.h"
#include "linemsg.h"
#include "modbind.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "scramblefile.h"
#include "testenv.h"
#include "trckit.h"
#include "tsdefs.h"
#include "tsentry.h"
#include "tstline.h"
#include "voxlib.h"
#include "voxsim.h"
#include "vpmsgs.h"

namespace vptest {

using boothost::Bytes;

// Runs `body` in a copy of this process whose named objects live in a
// namespace of their own: a process that ended releases its objects a
// moment after it is reaped, so the next copy may not make them again.
void in_child(const std::function<void()>& body);

// Holds the simulated boards' media clock while it lives: nothing that
// waits on media time (silence, maximum times) comes to pass meanwhile.
class HeldClock {
 public:
  HeldClock() { EXPECT_EQ(vsim_hold_clock(1), 0); }
  ~HeldClock() { EXPECT_EQ(vsim_hold_clock(0), 0); }
  HeldClock(const HeldClock&) = delete;
  HeldClock& operator=(const HeldClock&) = delete;
};

// The channel parameters of every voice channel: 8000 Hz PCM records,
// inter-tone 3 s, get-tones 10 s, gain control, no dial pulses, 0.5 s end
// silence.
inline const char kParams[] =
    "PARM_ID=RECF VALUE=64 ;\n"
    "PARM_ID=TITM VALUE=30 ;\n"
    "PARM_ID=TTMO VALUE=100 ;\n"
    "PARM_ID=AGC VALUE=Yes ;\n"
    "PARM_ID=DPD VALUE=n ;\n"
    "PARM_ID=RSIL VALUE=5 ;\n";

// Writes `text` as the scrambled parameter file `name`.
inline void scramble(const std::string& text, const std::string& name) {
  ASSERT_TRUE(vstest::scramble_file(text, name));
}

// The files of a Telephony Server of four lines (the line responder's, or
// the statement `lines`) and four voice instances in two statements
// (instances 2 and 3 detect dial pulses), whose instances trace every line
// as it is written; `extra` is added to the first voice statement and
// `totals` to the installation's.
void install(const std::string& extra = "",
             const std::string& lines = "TYPE=NIF\n  QUANTITY=4 DLL=TSTLINE\n;\n",
             const std::string& totals = "");

// Boots and starts a host whose files are written: the boot's result.
int32_t boot(boothost::Host& host);

// ---- the line responder ---------------------------------------------------------

struct LineEntries {
  TSTLINE_CONFIGURE_FN configure;
  TSTLINE_CALL_FN call;
  TSTLINE_HANGUP_FN hangup;
  TSTLINE_ONHOOK_FN onhook;
  TSTLINE_CALLMSG_FN callmsg;
  TSTLINE_NIFSTOP_FN nifstop;
  TSTLINE_RELEASE_FN release;
  TSTLINE_CHAN_FN chan;
  TSTLINE_EVENTS_FN events;
  TSTLINE_WAIT_FN wait;
};
inline constexpr std::array kLineEntries{vs::entry<&LineEntries::configure>("TSTLINE_Configure"),
                                         vs::entry<&LineEntries::call>("TSTLINE_Call"),
                                         vs::entry<&LineEntries::hangup>("TSTLINE_Hangup"),
                                         vs::entry<&LineEntries::onhook>("TSTLINE_OnHook"),
                                         vs::entry<&LineEntries::callmsg>("TSTLINE_CallMsg"),
                                         vs::entry<&LineEntries::nifstop>("TSTLINE_NifStop"),
                                         vs::entry<&LineEntries::release>("TSTLINE_Release"),
                                         vs::entry<&LineEntries::chan>("TSTLINE_Chan"),
                                         vs::entry<&LineEntries::events>("TSTLINE_Events"),
                                         vs::entry<&LineEntries::wait>("TSTLINE_Wait")};

class Lines {
 public:
  Lines() : p_("TSTLINE", kLineEntries) {}
  explicit operator bool() const { return static_cast<bool>(p_); }
  const LineEntries* operator->() const { return p_.operator->(); }
  std::vector<std::string> events() const;
  uint32_t count() const { return p_->events(nullptr, 0); }
  // The events after the first `since`, once there are `n` more.
  std::vector<std::string> wait(uint32_t since, uint32_t n) const;

 private:
  vs::Plugin<LineEntries> p_;
};

// ---- a requester of the voice instances (a voice function instance) ---------

class Requester {
 public:
  explicit Requester(int16_t inst = 0);
  PIB* pib() { return &pib_; }

  // One element to the voice instance.
  int send(int16_t vp, uint16_t type, const void* data, uint16_t len,
           int16_t priority = MSG_PRIORITY_MED);
  // The next message from the voice instance (empty on time-out).
  Bytes from(int16_t vp, int32_t timeout = boothost::kAnswerWait);
  // The next message of any sender (empty on time-out).
  Bytes next(int32_t timeout = boothost::kAnswerWait, uint32_t* sender = nullptr);
  // A request and its reply.
  boothost::Reply ask(int16_t vp, uint16_t function,
                      const std::vector<std::pair<uint16_t, Bytes>>& elements = {});
  // The call status of a voice instance.
  VPID_STATUSREP_DATA status(int16_t vp);
  static uint16_t type_of(const Bytes& m) {
    uint16_t t = 0;
    if (m.size() >= 2) std::memcpy(&t, m.data(), 2);
    return t;
  }
  template <typename T>
  static T data_of(const Bytes& m) {
    T v{};
    if (m.size() >= 4 + sizeof v) std::memcpy(&v, m.data() + 4, sizeof v);
    return v;
  }

 private:
  PIB pib_;
};

// Attaches a voice instance to session `s` (of the range, when given) and
// waits until it has taken the line's channel data and served a request
// after it: its instance.
int16_t attach_voice(boothost::Host& host, Requester& req, int16_t s, int16_t low = -1,
                     int16_t high = -1);

// The dump of the voice sub-server.
std::string voice_dump(boothost::Host& host);

// ---- texts ---------------------------------------------------------------------------

// The lines of a trace file without time stamps and indentation.
std::vector<std::string> trace_lines(const std::string& file);

// Whether a line equals `want` (or, with a regex, matches it).
bool has_line(const std::vector<std::string>& lines, const std::string& want);
bool has_match(const std::vector<std::string>& lines, const std::string& pattern);

// Addresses replaced by "<p>", so dumps compare as text.
std::string no_addresses(const std::string& s);

bool logged(const std::string& text);

}  // namespace vptest
