// The node-management service on any request a client may send: the
// access check and token strip, the password commands and verification,
// and the handlers that read request data at fixed offsets (server, path,
// trace, log, status, suspend and resume time and file transfer requests).
// The record lies in a heap buffer of
// exactly the path's size, so a read or write past it is caught; every
// answer must stay inside the buffer and a refused request answers with
// reply length 0. Handlers that act on the world (path control, server
// attach, dumps, commands, node logs, node stop) are not driven.
// Input: data length seed (2 bytes), function (2 bytes), maximum reply
// length (2 bytes), then the request data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_node.h"
#include "fuzz_seeds.h"
#include "gsconv.h"
#include "mgmt.h"
#include "node.h"
#include "nodetoken.h"

namespace {

constexpr size_t kMax = 4080;

struct World {
  hubr::Node n;
  std::vector<PATH_ENTRY> serv = std::vector<PATH_ENTRY>(3);
  std::vector<PATH_ENTRY> req = std::vector<PATH_ENTRY>(2);
  std::vector<PATH_EXT> ext = std::vector<PATH_EXT>(5);
  World() {
    std::memset(serv.data(), 0, serv.size() * sizeof(PATH_ENTRY));
    std::memset(req.data(), 0, req.size() * sizeof(PATH_ENTRY));
    std::memset(ext.data(), 0, ext.size() * sizeof(PATH_EXT));
    fuzznode::quiet(n);
    std::memcpy(n.nb.node_id, "NODE1", 6);
    for (int i = 0; i < 3; ++i) {
      PATH_ENTRY& e = serv[static_cast<size_t>(i)];
      std::memcpy(e.name, i == 0 ? "NODE1   " : "SRV     ", 8);
      e.server_flag = 1;
      e.path_kind = PE_KIND_LOCAL;
      e.state = PE_STATE_AVAILABLE;
      e.group_position = i == 0 ? PE_POS_ONLY : i == 1 ? PE_POS_FIRST : PE_POS_LAST;
      e.path_number = e.table_index = i;
      e.ext = &ext[static_cast<size_t>(i)];
      e.quantity = i == 0 ? 1 : 2;
    }
    for (int i = 0; i < 2; ++i) {
      PATH_ENTRY& e = req[static_cast<size_t>(i)];
      std::memset(e.name, ' ', 8);
      e.path_kind = PE_KIND_TCPIP;
      e.state = PE_STATE_BUSY;
      e.group_position = i == 0 ? PE_POS_LAST : PE_POS_FIRST;
      e.path_number = e.table_index = 3 + i;
      e.ext = &ext[static_cast<size_t>(3 + i)];
      e.quantity = 2;
    }
    n.pc.serv_path_tab_ptr = serv.data();
    n.pc.serv_path_cnt = 3;
    n.pc.req_path_tab_ptr = req.data();
    n.pc.req_path_cnt = 2;
    n.adopt_tables();
    int16_t state = 0;
    hubr::read_node_passwords(n, &state);
  }
};

bool driven(int16_t f) {
  switch (f) {
    case -4308:
    case -4310:
    case -4318:
    case -4319:
    case -4336:
    case -4338:
    case -4344:
    case -4312:
    case -4322:
    case -4328:
    case -4370:
    case -303:
    case -310:
    case -311:
    case -312:
    case -313:
    case -314:
    case -315:
    case -316:
      return false;
    default:
      return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    for (int16_t f : {-8,    -262,  -4300, -4301, -4302, -4303, -4304, -4314, -4315,
                      -4320, -4321, -4325, -4327, -4329, -4339, -4340, -4341, -4342,
                      -4343, -4345, -352,  -1036, -1038, -1039, -1040, -1042, -1043}) {
      fuzzseeds::Bytes b(6 + 300, 0);
      const uint16_t len = 300, maxr = 4000;
      std::memcpy(b.data(), &len, 2);
      std::memcpy(b.data() + 2, &f, 2);
      std::memcpy(b.data() + 4, &maxr, 2);
      std::memcpy(b.data() + 6 + NODETOKEN_SIZE, "OPER", 4);
      add(b);
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* w = new World();
  if (size < 6) return 0;
  uint16_t len, maxr;
  int16_t f;
  std::memcpy(&len, data, 2);
  std::memcpy(&f, data + 2, 2);
  std::memcpy(&maxr, data + 4, 2);
  if (!driven(f) || f >= 0) return 0;
  const size_t body = std::min(size - 6, kMax);
  auto buf = std::make_unique<uint8_t[]>(kMax + GS_HDR_SIZE);
  std::memset(buf.get(), 0, kMax + GS_HDR_SIZE);
  GS_HDR* h = reinterpret_cast<GS_HDR*>(buf.get());
  std::memcpy(h->achServer, "NODE1   ", 8);
  h->sFunc = f;
  // The router never hands over more than the path's maximum.
  h->usDataLen = static_cast<uint16_t>(std::min<size_t>(len % (kMax + 1), kMax));
  h->usMaxReply = maxr;
  if (body != 0) std::memcpy(buf.get() + GS_HDR_SIZE, data + 6, body);
  PATH_ENTRY* np = w->n.node_path();
  np->path_buff_ptr = h;
  np->buffer_size = static_cast<uint16_t>(kMax + GS_HDR_SIZE);
  np->partner_path = 4;
  hubr::node_manage(w->n, np);
  if (h->usMaxReply > kMax || h->usMaxReply > maxr) std::abort();
  if (h->sFunc != 0 && h->usMaxReply != 0) std::abort();
  return 0;
}
