// A scripted fake node for tests: listens on a loopback TCP port, reads GS
// request records as the node's TCP/IP transport carries them (16-byte
// header, then the data length bytes) and answers each through a
// responder. Link the static library `vstest_fakenode` and publish the node's
// port in the mapping file (GSLIB_PORT_FILE) so that OpnSesGSE finds it.
//
//   gsfake::FakeNode node("NODE1", [](const gsfake::Request& r) {
//     if (r.hdr.sFunc == 5) return gsfake::Reply::answer(0, "hello");
//     return gsfake::node_like(r);
//   });
//   node.publish();          // "vsi_NODE1 <port> 127.0.0.1" into GSPORTS.CFG
//   ... OpnSesGSE(150, "NODE1", ...) ...
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gsrec.h"

namespace gsfake {

struct Request {
  GS_HDR hdr{};
  std::vector<std::uint8_t> data;
  int connection = 0;  // 1 for the first connection accepted, 2 for the next ...
  std::string server() const { return std::string(hdr.achServer, GS_NAME_LEN); }
  std::string text() const { return std::string(data.begin(), data.end()); }
};

struct Reply {
  enum class Action {
    Answer,  // send the reply record
    HangUp,  // close the connection instead of answering
    Stall,   // never answer (the connection stays open until the node stops)
  };
  Action action = Action::Answer;
  std::int16_t code = 0;           // reply code (offset 8)
  std::vector<std::uint8_t> data;  // reply data
  std::uint32_t detail = 0;        // offsets 10 to 13
  std::uint8_t format = GS_FMT_ASCII;
  // Extra data bytes beyond the request's maximum reply length (the reply
  // is padded with zeros); > 0 makes an oversize reply.
  std::uint32_t oversize = 0;

  static Reply answer(std::int16_t code, const std::string& text = {});
  static Reply hang_up();
  static Reply stall();
};

using Responder = std::function<Reply(const Request&)>;

// What the node does without a script: binds (-1, -11) and unbinds (-2)
// answered with 0 and no data; any other request echoed back with reply
// code 0, cut to the maximum reply length.
Reply node_like(const Request& r);

class FakeNode {
 public:
  // Starts listening on 127.0.0.1 (port 0: any free port).
  explicit FakeNode(std::string node, Responder responder = node_like, std::uint16_t port = 0);
  ~FakeNode();
  FakeNode(const FakeNode&) = delete;
  FakeNode& operator=(const FakeNode&) = delete;

  std::uint16_t port() const;
  const std::string& node() const;
  // Puts "vsi_<node> <port> 127.0.0.1" in the mapping file in `dir`, in
  // place of an earlier line of the node.
  void publish(const std::string& dir = ".") const;
  // Requests received so far, in order.
  std::vector<Request> received() const;
  // Connections accepted so far.
  int connections() const;
  // Stops listening and closes every connection (the destructor does it too).
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The same node over NetBIOS: listens on its name (blank-padded to 16) on
// the local emulation (adapter GSLIB_ADAPTER_LOCAL) or on real adapter
// 150..153, one caller at a time, and answers through the responder.
class FakeNetbiosNode {
 public:
  FakeNetbiosNode(std::string node, Responder responder = node_like, int adapter = 255);
  ~FakeNetbiosNode();
  FakeNetbiosNode(const FakeNetbiosNode&) = delete;
  FakeNetbiosNode& operator=(const FakeNetbiosNode&) = delete;

  std::vector<Request> received() const;
  int connections() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gsfake
