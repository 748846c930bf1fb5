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

#include <cstdint>
#include <string>
#include <vector>

#include "child.h"

namespace hubrfix {

// The node program running, its output kept line by line.
class Process {
 public:
  // Starts `hubr` with its standard error in its output.
  explicit Process(vstest::Options o);

  // Reads the node's output until a line containing `text`; false at the
  // end of its output (the node ended) or after the harness's deadline.
  bool wait_for(const std::string& text);
  // Every line read so far, and the rest once the node has ended.
  std::string output() const;
  // The rest of its output (after it ended).
  std::string rest();
  vstest::Child& child() { return child_; }

 private:
  void keep(std::string line);

  vstest::Child child_;
  std::vector<std::string> lines_;
};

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
  // Give the installation its write password ("nodepw": "PWSTORE.EXE" and
  // "WRITEPW.TXT") before the node starts.
  bool write_password = false;
  bool log_settings = true;  // write "TMSDEF.CFG" (below)
  std::string tmsdef =
      "msg_log_name \"NODEMSG.LOG\"\nmsg_log_size \"65536\"\n"
      "stats_log_name \"NODESTAT.LOG\"\nstats_log_size \"65536\"\n";
};

// A node of its own installation.
class Node : public Process {
 public:
  Node(std::string name, const std::string& statements, Options o = {});

  bool started() { return wait_for("Node " + name_); }
  uint16_t port() const { return port_; }
  const std::string& name() const { return name_; }
  // The installation's write password ("WRITEPW.TXT"; empty without one).
  std::string password() const;

 private:
  Node(std::string name, uint16_t port, const std::string& statements, const Options& o);

  std::string name_;
  uint16_t port_;
  std::string at_;  // the installation's directory ("" or ending in '/')
};

}  // namespace hubrfix
