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
inline void in_child(const std::function<void()>& body) {
  boothost::in_child([&] {
    const char* base = std::getenv("VS_NAMESPACE");
    const std::string ns =
        std::string(base != nullptr ? base : "t") + "p" + std::to_string(getpid());
    setenv("VS_NAMESPACE", ns.c_str(), 1);
    body();
  });
}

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
inline void install(const std::string& extra = "",
                    const std::string& lines = "TYPE=NIF\n  QUANTITY=4 DLL=TSTLINE\n;\n",
                    const std::string& totals = "") {
  boothost::catalogue();
  scramble(kParams, "VPDEF.DTA");
  std::string dpd = kParams;
  dpd.replace(dpd.find("VALUE=n"), 7, "VALUE=Y");
  scramble(dpd, "VPDPD.DTA");
  vstest::write_file(
      "VPTEST.CFG",
      "TYPE=INF\n  TOTAL_NIF=4 TOTAL_VR=0 TOTAL_TTS=0 TOTAL_EC=0" + totals + "\n;\n" + lines +
          "TYPE=VP\n  QUANTITY=2 DLL=DLGVOICE DEF_FILE=VPDEF.DTA TRACE_INIT=1234567 " + extra +
          "\n;\n"
          "TYPE=VP\n  QUANTITY=2 DLL=dlgvoice.dll DEF_FILE=VPDPD.DTA "
          "TRACE_INIT=1234567\n;\n");
}

// Boots and starts a host whose files are written: the boot's result.
inline int32_t boot(boothost::Host& host) {
  boothost::settle();
  int32_t rc = -1;
  const auto started = boothost::messages([&] { rc = host.boot(); });
  EXPECT_EQ(rc, 0) << boothost::join(started);
  if (rc == 0) host.start();
  return rc;
}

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
  std::vector<std::string> events() const {
    std::vector<char> buf(1 << 16);
    p_->events(buf.data(), static_cast<uint32_t>(buf.size()));
    return boothost::lines_of(buf.data());
  }
  uint32_t count() const { return p_->events(nullptr, 0); }
  // The events after the first `since`, once there are `n` more.
  std::vector<std::string> wait(uint32_t since, uint32_t n) const {
    p_->wait(since + n, boothost::kAnswerWait);
    const auto all = events();
    return std::vector<std::string>(all.begin() + std::min<size_t>(since, all.size()), all.end());
  }

 private:
  vs::Plugin<LineEntries> p_;
};

// ---- a requester of the voice instances (a voice function instance) ---------

class Requester {
 public:
  explicit Requester(int16_t inst = 0) {
    std::memset(&pib_, 0, sizeof pib_);
    pib_.sSession = -1;
    pib_.sComp = COMP_IV;
    pib_.sInst = inst;
  }
  PIB* pib() { return &pib_; }

  // One element to the voice instance.
  int send(int16_t vp, uint16_t type, const void* data, uint16_t len,
           int16_t priority = MSG_PRIORITY_MED) {
    Bytes msg(4 + len);
    std::memcpy(msg.data(), &type, 2);
    std::memcpy(msg.data() + 2, &len, 2);
    if (len != 0) std::memcpy(msg.data() + 4, data, len);
    return TSMsgPut(MSG_ADDR(COMP_VP, vp), &pib_, priority, static_cast<uint16_t>(msg.size()),
                    msg.data());
  }
  // The next message from the voice instance (empty on time-out).
  Bytes from(int16_t vp, int32_t timeout = boothost::kAnswerWait) {
    Bytes buf(4096);
    uint16_t len = 0;
    if (TSMsgGetFrom(&pib_, MSG_ADDR(COMP_VP, vp), buf.data(), static_cast<uint16_t>(buf.size()),
                     timeout, &len) != MSG_OK)
      return {};
    buf.resize(len);
    return buf;
  }
  // The next message of any sender (empty on time-out).
  Bytes next(int32_t timeout = boothost::kAnswerWait, uint32_t* sender = nullptr) {
    Bytes buf(4096);
    uint16_t len = 0;
    uint32_t s = 0;
    if (TSMsgGet(&pib_, buf.data(), static_cast<uint16_t>(buf.size()), timeout, &s, &len) != MSG_OK)
      return {};
    if (sender != nullptr) *sender = s;
    buf.resize(len);
    return buf;
  }
  // A request and its reply.
  boothost::Reply ask(int16_t vp, uint16_t function,
                      const std::vector<std::pair<uint16_t, Bytes>>& elements = {}) {
    const Bytes req = boothost::request(function, elements);
    boothost::Reply r;
    r.rc = TSMsgPut(MSG_ADDR(COMP_VP, vp), &pib_, MSG_PRIORITY_MED,
                    static_cast<uint16_t>(req.size()), req.data());
    if (r.rc != MSG_OK) return r;
    const Bytes rep = from(vp);
    if (rep.empty()) {
      r.rc = MSG_NO_MSG_FOUND;
      return r;
    }
    r = boothost::decode(rep.data(), static_cast<uint16_t>(rep.size()));
    r.rc = MSG_OK;
    return r;
  }
  // The call status of a voice instance.
  VPID_STATUSREP_DATA status(int16_t vp) {
    const int16_t zero = 0;
    VPID_STATUSREP_DATA s{-1, -1, -1};
    EXPECT_EQ(send(vp, VPID_STATUS, &zero, 2), MSG_OK);
    const Bytes rep = from(vp);
    EXPECT_EQ(rep.size(), static_cast<size_t>(VPID_STATUSREP_LEN));
    if (rep.size() == VPID_STATUSREP_LEN && type_of(rep) == VPID_STATUSREP)
      std::memcpy(&s, rep.data() + 4, sizeof s);
    return s;
  }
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
inline int16_t attach_voice(boothost::Host& host, Requester& req, int16_t s, int16_t low = -1,
                            int16_t high = -1) {
  std::vector<std::pair<uint16_t, Bytes>> more;
  if (low >= 0) {
    Bytes need = boothost::bytes_of(uint16_t{ATCHREQ_INST});
    const Bytes range = boothost::bytes_of(std::array<int16_t, 2>{low, high});
    need.insert(need.end(), range.begin(), range.end());
    more.emplace_back(CSD_ATCHREQ, need);
  }
  const boothost::Reply r = host.attach(s, COMP_VP, more);
  EXPECT_EQ(r.ret.sFunRc, 0);
  const int16_t vp = r.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst;
  EXPECT_EQ(req.ask(vp, VPF_NOP4).ret.sFunRc, 0);
  return vp;
}

// The dump of the voice sub-server.
inline std::string voice_dump(boothost::Host& host) {
  return boothost::written([&](FILE* f) {
    for (TS_DLLREC* m : host.modules())
      if (m->usComp == 0 && m->pfnDump != nullptr) m->pfnDump(host.init(), f);
  });
}

// ---- texts ---------------------------------------------------------------------------

// The lines of a trace file without time stamps and indentation.
inline std::vector<std::string> trace_lines(const std::string& file) {
  std::vector<std::string> out;
  const std::string s = vstest::read_file(file);
  for (size_t at = 0, e; (e = s.find("\r\n", at)) != std::string::npos; at = e + 2) {
    std::string l = s.substr(at, e - at);
    l = l.size() >= 18 ? l.substr(18) : l;
    const size_t text = l.find_first_not_of(' ');
    out.push_back(text == std::string::npos ? "" : l.substr(text));
  }
  return out;
}

// Whether a line equals `want` (or, with a regex, matches it).
inline bool has_line(const std::vector<std::string>& lines, const std::string& want) {
  for (const auto& l : lines)
    if (l == want) return true;
  return false;
}
inline bool has_match(const std::vector<std::string>& lines, const std::string& pattern) {
  const std::regex re(pattern);
  for (const auto& l : lines)
    if (std::regex_match(l, re)) return true;
  return false;
}

// Addresses replaced by "<p>", so dumps compare as text.
inline std::string no_addresses(const std::string& s) {
  return std::regex_replace(s, std::regex("0x[0-9a-fA-F]+|\\(nil\\)"), "<p>");
}

inline bool logged(const std::string& text) {
  for (const auto& l : boothost::log_lines())
    if (l == text) return true;
  return false;
}

}  // namespace vptest
