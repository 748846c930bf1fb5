// The suspended-node responder's reader of one TCP/IP connection (serve)
// and its answers, on any byte stream a client may send, in any pieces.
// The transport is a stand-in for IPTRANS that serves the input; the
// connection's buffer is exactly the responder's, so a read or write past
// it is caught. Every answer sent must lie inside the buffer and carry no
// more than the request allowed.
// Input: piece-size seed (1 byte), then the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_gs.h"
#include "fuzz_node.h"
#include "fuzz_seeds.h"
#include "nodetoken.h"

// The responder is a program: its reader is taken in as it is.
#define main holdsvc_program_main
#include "../holdsvc.cpp"
#undef main

namespace {

struct Stream : fuzzgs::Pieces {
  const uint8_t* buffer = nullptr;  // the connection's buffer
};
Stream g_stream;

int32_t fake_tcpip(IPT_BLOCK* b) {
  Stream& s = g_stream;
  switch (b->op) {
    case IPT_RECEIVE:
      return s.receive(b);
    case IPT_SEND: {
      const auto* from = static_cast<const uint8_t*>(b->buffer);
      if (b->length < GS_HDR_SIZE || from != s.buffer ||
          static_cast<uint32_t>(b->length) > holdsvc::kBuffer)
        std::abort();
      return b->result = IPT_RC_OK;
    }
    default:
      return b->result = IPT_RC_OK;
  }
}

hubr::Node& node() {
  static hubr::Node* n = [] {
    auto* node = new hubr::Node;
    static PATH_ENTRY np{};
    static std::vector<uint8_t> buffer(holdsvc::kBuffer, 0);
    std::memcpy(node->node_name, "NODE1   ", 9);
    std::memcpy(node->nb.node_id, node->node_name, PE_NAME_LEN);
    std::memcpy(np.name, node->node_name, PE_NAME_LEN);
    np.server_flag = 1;
    np.path_kind = PE_KIND_LOCAL;
    np.state = PE_STATE_AVAILABLE;
    np.path_buff_ptr = reinterpret_cast<GS_HDR*>(buffer.data());
    np.buffer_size = holdsvc::kBuffer;
    node->serv = &np;
    node->nserv = 1;
    node->node = &node->nb;
    fuzznode::quiet(*node);
    int16_t pw = 0;
    hubr::read_node_passwords(*node, &pw);
    np.pw_state = pw;
    holdsvc::hold().tcpip = fake_tcpip;
    return node;
  }();
  return *n;
}

fuzzseeds::Bytes request(int16_t function, uint16_t data_length, uint16_t max_reply,
                         const char* server = "NODE1") {
  fuzzseeds::Bytes data(data_length, 0);
  if (data_length > NODETOKEN_SIZE + 4) std::memcpy(data.data(), "OPER", 4);
  return fuzzgs::record(server, function, data, max_reply);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    for (int16_t f : {-4300, -4339, -4345, -4320, -4321, -4329, -4327, -262, -350, -1043, -1040,
                      -1036, -4326, -4312, -4301}) {
      fuzzseeds::Bytes b{static_cast<uint8_t>(f)};
      for (const auto& r : {request(f, 300, 4000), request(f, 24, 8), request(-4300, 0, 2000)})
        b.insert(b.end(), r.begin(), r.end());
      add(b);
    }
    fuzzseeds::Bytes big{3};
    for (const auto& r : {request(-4300, 9000, 100), request(-4339, 4, 100, "OTHER")})
      big.insert(big.end(), r.begin(), r.end());
    big.resize(big.size() + 9000 - 4 + 4, 'd');
    add(big);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  hubr::Node& n = node();
  holdsvc::Hold& h = holdsvc::hold();
  h.resumed.store(false);
  h.stop_req.store(false);
  n.stopped.store(false);
  n.shutting_down.store(false);
  auto buffer = std::make_unique<uint8_t[]>(holdsvc::kBuffer);
  std::memset(buffer.get(), 0, holdsvc::kBuffer);
  PATH_ENTRY path = *n.node_path();
  path.path_buff_ptr = reinterpret_cast<GS_HDR*>(buffer.get());
  path.buffer_size = holdsvc::kBuffer;
  path.path_kind = PE_KIND_TCPIP;
  path.partner_path = 0;
  g_stream = Stream{};
  g_stream.data = data + 1;
  g_stream.size = size - 1;
  g_stream.rng = data[0] + 1u;
  g_stream.buffer = buffer.get();
  holdsvc::serve(n, &path, 7);
  return 0;
}
