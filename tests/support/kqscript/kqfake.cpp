#include "kqfake.h"

#include <atomic>

#include "kqslot.h"

namespace kqfake {

Answer result(std::int32_t result, std::size_t size) {
  Answer a;
  a.data.assign(size < 4 ? 4 : size, 0);
  kq::put_i32(a.data.data(), 0, result);
  a.data.resize(size);
  return a;
}

Answer connected(std::int32_t r, std::int32_t connection) {
  Answer a = result(r, 8);
  kq::put_i32(a.data.data(), 4, connection);
  return a;
}

Answer refused(std::int16_t code) {
  Answer a;
  a.code = code;
  return a;
}

Server::Server() {
  static std::atomic<int> nodes{0};
  node_ = std::make_unique<gsfake::FakeNode>(
      "KQNODE" + std::to_string(nodes++), [this](const gsfake::Request& r) { return respond(r); });
  node_->publish();
}

Server::~Server() { node_->stop(); }

const std::string& Server::node() const { return node_->node(); }

void Server::answer(std::int16_t code, Answer a) {
  std::lock_guard<std::mutex> g(lock_);
  table_[code] = std::move(a);
}

std::vector<Bytes> Server::received(std::int16_t code) const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<Bytes> out;
  for (const auto& [c, data] : seen_)
    if (c == code) out.push_back(data);
  return out;
}

std::vector<std::int16_t> Server::codes() const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<std::int16_t> out;
  for (const auto& s : seen_) out.push_back(s.first);
  return out;
}

gsfake::Reply Server::respond(const gsfake::Request& r) {
  const std::int16_t code = r.hdr.sFunc;
  Answer a;
  {
    std::lock_guard<std::mutex> g(lock_);
    seen_.emplace_back(code, r.data);
    if (code < 0) return gsfake::node_like(r);
    const auto row = table_.find(code);
    if (row != table_.end()) {
      a = row->second;
    } else {
      const kq::RequestInfo* info = kq::request_info(code);
      a = result(0, info != nullptr ? info->response : 4);
    }
  }
  if (a.hang_up) return gsfake::Reply::hang_up();
  gsfake::Reply reply = gsfake::Reply::answer(a.code);
  reply.data = std::move(a.data);
  if (reply.data.size() > r.hdr.usMaxReply) reply.data.resize(r.hdr.usMaxReply);
  return reply;
}

}  // namespace kqfake
