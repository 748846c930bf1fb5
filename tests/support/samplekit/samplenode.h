// The sample installation's node, VSNODE, as a real process: its files
// copied from the output directory into the current directory (with
// "GSPORTS.CFG" naming a free loopback port), `hubr` started there; by
// default with the test stand-ins for the line, voice-function and
// asynchronous-play sub-servers (tests/fixtures/standin), or as the sample
// is. And a
// GSLIB client that sends Telephony Server requests to "PHSERVER": the TS
// header and an element stream built with the element-stream library.
#pragma once

#include <signal.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gslib.h"
#include "gsrec.h"
#include "hubrfix.h"
#include "lctl.h"
#include "phmsgs.h"
#include "tagsrv.h"
#include "testenv.h"
#include "tsdefs.h"

namespace samplenode {

// The Telephony Server the node runs.
enum class Config {
  standin,  // TSTLINE lines (line n hears its caller on bus timeslot 99 + n),
            // TSTIV and TSTASY, DLGVOICE, ECHOKILL and AUXDEVS
  sample,   // the sample's VSTS.CFG, its voice database and parameter files
  // The sample installation whole: as `sample`, and the servers its
  // SSGSI.CFG runs besides (the session monitor with the sample's sessions
  // and applications, the speech server, the host access server with the
  // sample's host sessions, APPSTOR, DBSERV; KQT_HOME set).
  // The other configurations leave those servers out (comments, as tests
  // that run one of them make it live).
  whole,
};

class Node {
 public:
  // `prepare` runs once the files are in place, before the node starts;
  // `env` adds to the node's environment.
  explicit Node(const std::function<void()>& prepare = {}, std::vector<std::string> env = {},
                Config config = Config::standin);
  // Reads the output until the node says it started; false when it ended.
  // Once seen, the start is remembered: a later call reads nothing (the
  // node says it once, so a second look would wait for the node's end).
  bool started() {
    if (!started_) started_ = node_.wait_for("Node VSNODE");
    return started_;
  }
  // Stops the node with `signal` (SIGINT: as Ctrl-C): its exit code (16
  // after a stop signal).
  int stop(int signal = SIGTERM);
  std::string output() const { return node_.output(); }
  // The node's process id.
  pid_t pid() { return node_.child().pid(); }
  vstest::Child& child() { return node_.child(); }

 private:
  hubrfix::Process node_;
  bool started_ = false;
};

// The first word of a failure ("fail", "error", "not started", "out of
// memory") in the node's output from its stop on; "" when it has none,
// "(no stop)" when the output shows no stop.
std::string failure_after_stop(const std::string& output);

// The build's own copy of a file of the sample installation (its staging
// directory): as the build made it, whatever an installation directory
// (bin) kept of an earlier one or had changed by its use.
std::string staged(const std::string& name);

// Writes the sample installation's line parameters with a default wait for
// a call of `seconds`: the cycle after which a line's wait for a call
// answers "no call yet", and so when an executor waiting for a call sees a
// stop request (the sample waits 30 s). For `prepare`.
void call_wait_cycle(int seconds);

using Bytes = std::vector<uint8_t>;
template <typename T>
Bytes bytes_of(const T& v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// A reply: the GS reply code, and for code 0 the TSD_RET and elements.
struct Reply {
  int16_t rc = -1;
  TSD_RET_DATA ret{};
  std::vector<std::pair<uint16_t, Bytes>> elements;
  const Bytes* find(uint16_t type) const {
    for (const auto& e : elements)
      if (e.first == type) return &e.second;
    return nullptr;
  }
};

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  int16_t open_rc() const { return open_; }

  int16_t bind() { return raw(GS_FN_BIND); }
  int16_t unbind() { return raw(GS_FN_UNBIND); }
  int16_t raw(int16_t function);

  // A request of `function` with `elements` to component `comp`.
  Reply ask(int16_t comp, uint16_t function,
            const std::vector<std::pair<uint16_t, Bytes>>& elements = {});
  Reply attach(int16_t device);
  // The attachment table: rows of 17 instances per session.
  std::vector<std::vector<int16_t>> table();
  // The number of device instances (components 4 to 16) attached anywhere.
  int attached();

 private:
  int16_t s_ = 0;
  int16_t open_ = -1;
};

}  // namespace samplenode
