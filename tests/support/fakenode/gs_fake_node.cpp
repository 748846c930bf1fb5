// gs_fake_node <node> [script]: a fake node process for tests.
//
// Script lines ("#" starts a comment; the first line whose function matches
// wins; "*" matches any function; without a match the node answers like a
// node: binds and unbinds with 0, anything else echoed):
//   <function> reply <code> [text]
//   <function> echo
//   <function> hangup
//   <function> stall
//   <function> oversize <bytes>
// Publishes its port in the mapping file of the current directory, writes
// "READY <port>" on standard output and serves until standard input ends.
// Then it writes every request it received to "<node>.LOG", one line each:
//   conn=<n> func=<f> server=<8 chars> len=<data length> max=<max reply> data=<text>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "gsfakenode.h"

namespace {

struct Rule {
  std::string function;  // "*" or a number
  std::string action;
  long arg = 0;
  std::string text;
};

std::vector<Rule> read_script(const char* path) {
  std::vector<Rule> rules;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    Rule r;
    if (!(in >> r.function) || r.function[0] == '#' || !(in >> r.action)) continue;
    if (r.action == "reply" || r.action == "oversize") in >> r.arg;
    std::getline(in >> std::ws, r.text);
    rules.push_back(r);
  }
  return rules;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gs_fake_node <node> [script]\n");
    return 2;
  }
  const std::vector<Rule> rules = argc > 2 ? read_script(argv[2]) : std::vector<Rule>{};
  gsfake::FakeNode node(argv[1], [&rules](const gsfake::Request& req) {
    for (const Rule& r : rules) {
      if (r.function != "*" && r.function != std::to_string(req.hdr.sFunc)) continue;
      if (r.action == "reply")
        return gsfake::Reply::answer(static_cast<std::int16_t>(r.arg), r.text);
      if (r.action == "hangup") return gsfake::Reply::hang_up();
      if (r.action == "stall") return gsfake::Reply::stall();
      if (r.action == "oversize") {
        gsfake::Reply o;
        o.oversize = static_cast<std::uint32_t>(r.arg);
        return o;
      }
      break;  // echo
    }
    return gsfake::node_like(req);
  });
  node.publish();
  std::printf("READY %u\n", static_cast<unsigned>(node.port()));
  std::fflush(stdout);
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  node.stop();
  std::ofstream log(std::string(argv[1]) + ".LOG");
  for (const auto& r : node.received())
    log << "conn=" << r.connection << " func=" << r.hdr.sFunc << " server=" << r.server()
        << " len=" << r.hdr.usDataLen << " max=" << r.hdr.usMaxReply << " data=" << r.text()
        << "\n";
  return 0;
}
