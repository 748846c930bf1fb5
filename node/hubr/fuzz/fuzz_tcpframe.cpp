// The node's request framing reader (receive_TCPIP and the requester
// loop's answer to a record that is too large) on any byte stream a client
// or a server may send, in any pieces, with any waits timing out. The
// transport is a stand-in for IPTRANS that serves the input; the path's
// buffer is exactly "MAXIMUM=" + 16 bytes of the heap, so a read past it
// is caught. Every record taken in must keep within the buffer and be
// whole; every answer sent must lie inside the buffer.
// Input: MAXIMUM= seed (2 bytes), flags (bit 0: replies of a server, bits
// 1 to 7: the path's time-out), piece-size seed (1 byte), then the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_gs.h"
#include "fuzz_seeds.h"
#include "gsconv.h"
#include "node.h"
#include "tcpip.h"

namespace {

struct Stream : fuzzgs::Pieces {
  const uint8_t* buffer = nullptr;  // the path's buffer
  size_t capacity = 0;
};
Stream g_stream;

int32_t fake_tcpip(IPT_BLOCK* b) {
  Stream& s = g_stream;
  switch (b->op) {
    case IPT_RECEIVE: {
      if ((b->flags & IPT_NOWAIT) != 0 && (s.done() || s.next() % 8 == 0))
        return b->result = IPT_RC_TIMEOUT;
      if (s.done()) return b->result = IPT_RC_CLOSED;
      const auto* into = static_cast<const uint8_t*>(b->buffer);
      // The reader never asks for bytes outside its buffer.
      if (into < s.buffer || into + b->length > s.buffer + s.capacity) std::abort();
      b->value = static_cast<int32_t>(s.take(b->buffer, static_cast<size_t>(b->length)));
      return b->result = IPT_RC_OK;
    }
    case IPT_WAIT:
      if (s.done() || s.next() % 16 == 0) return b->result = IPT_RC_TIMEOUT;
      return b->result = IPT_RC_OK;
    case IPT_SEND: {
      const auto* from = static_cast<const uint8_t*>(b->buffer);
      if (b->length < GS_HDR_SIZE || from != s.buffer ||
          static_cast<size_t>(b->length) > s.capacity)
        std::abort();
      return b->result = IPT_RC_OK;
    }
    default:
      return b->result = IPT_RC_OK;
  }
}

std::vector<uint8_t> request(const char* server, int16_t function, uint16_t declared,
                             size_t actual) {
  fuzzseeds::Bytes r = fuzzgs::record(server, function, fuzzseeds::Bytes(actual, 'd'), 1000);
  std::memcpy(r.data() + GS_OFF_DATALEN, &declared, 2);
  return r;
}

fuzzseeds::Bytes seed(uint16_t maximum_seed, uint8_t flags,
                      const std::vector<std::vector<uint8_t>>& records) {
  fuzzseeds::Bytes out(4);
  std::memcpy(out.data(), &maximum_seed, 2);
  out[2] = flags;
  out[3] = 7;
  for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    add(seed(0, 0, {request("ECHO", 1, 5, 5), request("ECHO", 1, 0, 0)}));
    add(seed(0, 0, {request("ECHO", 1, 5000, 5000), request("ECHO", 1, 3, 3)}));
    add(seed(100, 4, {request("ECHO", 1, 100, 10)}));
    add(seed(2000, 1, {request("ECHO", 0, 0, 700)}));
    add(seed(0, 0, {request("NODE1", -127, 9, 9)}));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint16_t maximum_seed;
  std::memcpy(&maximum_seed, data, 2);
  const bool replies = (data[2] & 1) != 0;
  const int32_t maximum = 1008 + maximum_seed % (65519 - 1008 + 1);
  const size_t capacity = static_cast<size_t>(maximum) + GS_HDR_SIZE;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);
  std::memset(buffer.get(), 0, capacity);

  static hubr::Node* node = [] {
    auto* n = new hubr::Node;
    n->set_output(std::make_unique<hubr::NodeOutput>(hubr::OutputSettings{}));
    n->tcpip = fake_tcpip;
    return n;
  }();
  PATH_ENTRY path{};
  path.path_kind = PE_KIND_TCPIP;
  path.server_flag = replies ? 1 : 0;
  path.maximum = maximum;
  path.buffer_size = static_cast<uint16_t>(capacity);
  path.timeout = static_cast<uint8_t>(data[2] >> 1);
  path.path_buff_ptr = reinterpret_cast<GS_HDR*>(buffer.get());
  path.u.tcpip.socket = 7;
  // The router's mark keeps failures from being reported as messages.
  path.router_sending = 1;

  g_stream = Stream{};
  g_stream.data = data + 4;
  g_stream.size = size - 4;
  g_stream.rng = data[3] + 1u;
  g_stream.buffer = buffer.get();
  g_stream.capacity = capacity;
  const int direction = replies ? hubr::kResponse : hubr::kRequest;
  for (int records = 0; records < 64; ++records) {
    const int32_t rc = hubr::receive_TCPIP(*node, direction, &path);
    if (rc == GS_RC_TOO_LARGE && !replies) {
      const uint8_t zero[4] = {};
      hubr::node_reply(path.path_buff_ptr, GS_RC_TOO_LARGE, zero);
      hubr::send_TCPIP(*node, hubr::kResponse, &path, 0);
      continue;
    }
    if (rc != 0) break;
    const GS_HDR* h = path.path_buff_ptr;
    const size_t announced = replies ? h->usMaxReply : h->usDataLen;
    if (GS_HDR_SIZE + announced > capacity) std::abort();
    if (!replies && announced > static_cast<size_t>(maximum)) std::abort();
    // Answered with whatever reply length the record says: never beyond
    // the buffer.
    hubr::send_TCPIP(*node, hubr::kResponse, &path, h->usMaxReply);
  }
  return 0;
}
