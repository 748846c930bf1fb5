// A scripted "KQSERVER" on the fake node (gsfakenode.h), for the tests of
// the speech client API and its users: it answers each request code by its
// row of a table (reply code and reply bytes), binds and unbinds with 0,
// and keeps every request as it arrived.
//
//   kqfake::Server kq;
//   kq.answer(112, kqfake::connected(0, 7));
//   KQopen(&h, ..., kq.node().c_str(), ...);
//   EXPECT_EQ(kq.received(112).size(), 1u);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gsfakenode.h"

namespace kqfake {

using Bytes = std::vector<std::uint8_t>;

struct Answer {
  std::int16_t code = 0;  // GS reply code: the server code of a refusal
  Bytes data;             // reply record (cut to the request's maximum)
  bool hang_up = false;   // the connection breaks instead
};
// A reply of `size` bytes whose first word is `result`.
Answer result(std::int32_t result, std::size_t size = 4);
// A connect's reply: the result and the connection id.
Answer connected(std::int32_t result, std::int32_t connection);
// A refusal with server code `code`, no data.
Answer refused(std::int16_t code);

class Server {
 public:
  // Listens as node "KQNODE<n>" and publishes it in the current directory.
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& node() const;
  // Answers every later request `code` so. Without a row: a reply of the
  // request's answer length from kqslot.h with result 0.
  void answer(std::int16_t code, Answer a);
  // The requests of `code` (the records' bytes) in order.
  std::vector<Bytes> received(std::int16_t code) const;
  // The request codes in order (bind -1 and unbind -2 included).
  std::vector<std::int16_t> codes() const;

 private:
  gsfake::Reply respond(const gsfake::Request& r);
  mutable std::mutex lock_;
  std::map<std::int16_t, Answer> table_;
  std::vector<std::pair<std::int16_t, Bytes>> seen_;
  std::unique_ptr<gsfake::FakeNode> node_;
};

}  // namespace kqfake
