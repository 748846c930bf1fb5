// A real node process for tests: writes an installation into the test's
// working directory (the path configuration, "VSGBL.CFG", "TMSDEF.CFG",
// "GSPORTS.CFG" with a free loopback port, the catalogue) and starts `hubr`
// there through the test harness. Its output lines are read as they come.
//
//   hubrfix::Node node("NODE1", "TYPE=REQ_TCPIP QUANTITY=2 MAXIMUM=1008;\n"
//                               "TYPE=SERV_LOC SERVER_NAME=ECHO PROGRAM=TSTECHO "
//                               "EXTENDED_INTERFACE QUANTITY=2;\n");
//   ASSERT_TRUE(node.started()) << node.output();
//   ... OpnSesGSE(255, "NODE1", ...) ...
//   node.child().kill(SIGTERM);
//   EXPECT_EQ(node.child().wait().code, 16);
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "freeport.h"
#include "testenv.h"

namespace hubrfix {

struct Options {
  std::string node_statement_extra = "RESTART_CYCLE_SECONDS=1";  // on the GS_NODE statement
  std::vector<std::string> env;                                  // for the node process
  bool publish = true;  // write "vsi_<node>" into GSPORTS.CFG
  std::string vsgbl;    // "VSGBL.CFG" instead of the node's name
  uint16_t port = 0;    // the node's port (0: a free one)
  std::string ports;    // more lines of GSPORTS.CFG
  // An installation in this subdirectory, with a named-object namespace of
  // its own (for a second node of the test).
  std::string dir;
  std::string tmsdef =
      "msg_log_name \"NODEMSG.LOG\"\nmsg_log_size \"65536\"\n"
      "stats_log_name \"NODESTAT.LOG\"\nstats_log_size \"65536\"\n";
};

class Node {
 public:
  Node(std::string name, const std::string& statements, Options o = {})
      : name_(std::move(name)), port_(o.port != 0 ? o.port : vstest::free_port()) {
    const std::string at = o.dir.empty() ? std::string() : o.dir + "/";
    if (!o.dir.empty()) std::filesystem::create_directories(o.dir);
    vstest::write_file(at + "EMSG.MFL", vstest::read_file(vstest::bin("EMSG.MFL")));
    vstest::write_file(at + "SSGSI.CFG", "TYPE=GS_NODE NODE_NAME=" + name_ + " " +
                                             o.node_statement_extra + ";\n" + statements);
    vstest::write_file(at + "VSGBL.CFG",
                       o.vsgbl.empty() ? "zoz_name \"" + name_ + "\"\n" : o.vsgbl);
    vstest::write_file(at + "TMSDEF.CFG", o.tmsdef);
    std::string ports = o.ports;
    if (o.publish) ports += "vsi_" + name_ + " " + std::to_string(port_) + " 127.0.0.1\n";
    if (!ports.empty()) vstest::write_file(at + "GSPORTS.CFG", ports);
    vstest::Options co = vstest::Options().env(o.env).merge_stderr();
    if (!o.dir.empty()) {
      co.dir(o.dir);
      const char* ns = std::getenv("VS_NAMESPACE");
      co.env({"VS_NAMESPACE=" + std::string(ns != nullptr ? ns : "t") + "_" + name_});
    }
    child_ = std::make_unique<vstest::Child>(std::vector<std::string>{vstest::bin("hubr")},
                                             std::move(co));
  }

  // Reads the node's output until a line containing `text`; false at the
  // end of its output (the node ended) or after the harness's deadline.
  bool wait_for(const std::string& text) {
    for (;;) {
      std::string l = child_->line();
      if (l.empty()) return false;  // the node prints no empty lines
      if (l.back() == '\r') l.pop_back();
      lines_.push_back(l);
      if (l.find(text) != std::string::npos) return true;
    }
  }
  bool started() { return wait_for("Node " + name_); }
  // Every line read so far, and the rest once the node has ended.
  std::string output() const {
    std::string s;
    for (const auto& l : lines_) s += l + "\n";
    return s;
  }
  // The rest of its output (after it ended).
  std::string rest() {
    std::string r = child_->output();
    for (size_t at = 0; at < r.size();) {
      const size_t nl = r.find('\n', at);
      std::string l = r.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines_.push_back(l);
      at = nl == std::string::npos ? r.size() : nl + 1;
    }
    return r;
  }

  vstest::Child& child() { return *child_; }
  uint16_t port() const { return port_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  uint16_t port_;
  std::unique_ptr<vstest::Child> child_;
  std::vector<std::string> lines_;
};

}  // namespace hubrfix
