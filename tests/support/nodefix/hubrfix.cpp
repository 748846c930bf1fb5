#include "hubrfix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "freeport.h"
#include "testenv.h"

namespace hubrfix {

Process::Process(vstest::Options o) : child_({vstest::bin("hubr")}, std::move(o.merge_stderr())) {}

void Process::keep(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  lines_.push_back(std::move(line));
}

bool Process::wait_for(const std::string& text) {
  for (;;) {
    std::string l = child_.line();
    if (l.empty()) return false;  // the node prints no empty lines
    keep(std::move(l));
    if (lines_.back().find(text) != std::string::npos) return true;
  }
}

std::string Process::output() const {
  std::string s;
  for (const auto& l : lines_) s += l + "\n";
  return s;
}

std::string Process::rest() {
  std::string r = child_.output();
  for (size_t at = 0; at < r.size();) {
    const size_t nl = r.find('\n', at);
    keep(r.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    at = nl == std::string::npos ? r.size() : nl + 1;
  }
  return r;
}

namespace {

// The installation's files in `dir` ("" or ending in '/').
void install(const std::string& name, uint16_t port, const std::string& statements,
             const Options& o, const std::string& at) {
  if (!o.dir.empty()) std::filesystem::create_directories(o.dir);
  vstest::write_file(at + "EMSG.MFL", vstest::read_file(vstest::bin("EMSG.MFL")));
  vstest::write_file(at + "SSGSI.CFG", "TYPE=GS_NODE NODE_NAME=" + name + " " +
                                           o.node_statement_extra + ";\n" + statements);
  vstest::write_file(at + "VSGBL.CFG", o.vsgbl.empty() ? "zoz_name \"" + name + "\"\n" : o.vsgbl);
  if (o.log_settings) vstest::write_file(at + "TMSDEF.CFG", o.tmsdef);
  std::string ports = o.ports;
  if (o.publish) ports += "vsi_" + name + " " + std::to_string(port) + " 127.0.0.1\n";
  if (!ports.empty()) vstest::write_file(at + "GSPORTS.CFG", ports);
  if (o.write_password) {
    vstest::Options po = vstest::Options().merge_stderr();
    if (!o.dir.empty()) po.dir(o.dir);
    vstest::Child pw({vstest::bin("nodepw")}, po);
    const std::string said = pw.output();
    EXPECT_EQ(pw.wait().code, 0) << said;
  }
}

// The files written, how the node is started: in its subdirectory with a
// namespace of its own, when it has one.
vstest::Options installed(const std::string& name, uint16_t port, const std::string& statements,
                          const Options& o) {
  install(name, port, statements, o, o.dir.empty() ? std::string() : o.dir + "/");
  vstest::Options co = vstest::Options().env(o.env);
  if (!o.dir.empty()) {
    co.dir(o.dir);
    const char* ns = std::getenv("VS_NAMESPACE");
    co.env({"VS_NAMESPACE=" + std::string(ns != nullptr ? ns : "t") + "_" + name});
  }
  return co;
}

}  // namespace

Node::Node(std::string name, const std::string& statements, Options o)
    : Node(std::move(name), o.port != 0 ? o.port : vstest::free_port(), statements, o) {}

Node::Node(std::string name, uint16_t port, const std::string& statements, const Options& o)
    : Process(installed(name, port, statements, o)),
      name_(std::move(name)),
      port_(port),
      at_(o.dir.empty() ? std::string() : o.dir + "/") {}

std::string Node::password() const {
  std::error_code ec;
  if (!std::filesystem::exists(at_ + "WRITEPW.TXT", ec)) return {};
  return vstest::read_file(at_ + "WRITEPW.TXT").substr(0, 8);
}

}  // namespace hubrfix
