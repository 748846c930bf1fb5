// The node's routing of any record a client sends (goto_server): the
// indirect forms -127, -126 and -125 unwrapped, binds and unbinds kept in
// the bound table, local servers in a group, a simple one, one with EBCDIC
// data and a remote TCP/IP server with EBCDIC header and data whose reply
// is any byte stream. The requester's buffer is exactly its "MAXIMUM=" +
// 16 bytes of the heap, so a read or write past it is caught; every reply
// must stay within the maximum and the node's name comes back after an
// indirect request. Every bind is released at the end of the input.
// Input: flags (1 byte: bit 0 the second requester, bit 1 a node with
// passwords), MAXIMUM= seed (2 bytes), reply length of the local servers
// (2 bytes), length of the remote server's reply stream (2 bytes), that
// stream, then records, each a 2-byte length and the record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_gs.h"
#include "fuzz_node.h"
#include "fuzz_seeds.h"
#include "gsconv.h"
#include "locsrv.h"
#include "node.h"
#include "router.h"
#include "tcpip.h"

namespace {

constexpr int kServers = 6;
constexpr int kRequesters = 2;

struct Stream : fuzzgs::Pieces {
  uint16_t local_reply = 0;  // what the local servers answer
};
Stream g_stream;

// The remote server: takes any request, answers with the stream.
int32_t fake_tcpip(IPT_BLOCK* b) {
  Stream& s = g_stream;
  switch (b->op) {
    case IPT_RECEIVE:
      return s.receive(b);
    case IPT_WAIT:
      return b->result = s.done() ? IPT_RC_TIMEOUT : IPT_RC_OK;
    default:
      return b->result = IPT_RC_OK;
  }
}

// A local server answers with any reply length its request allows.
void local_server(GS_HDR* rec, int32_t, uint8_t*, PATH_ENTRY* sp) {
  rec->sFunc = 0;
  rec->usMaxReply = std::min<uint16_t>(g_stream.local_reply, rec->usMaxReply);
  if (GS_HDR_SIZE + rec->usMaxReply > sp->buffer_size) rec->usMaxReply = 0;
  std::memset(reinterpret_cast<uint8_t*>(rec) + GS_HDR_SIZE, 'r', rec->usMaxReply);
}

void simple_server(GS_HDR* rec, PATH_ENTRY* sp) { local_server(rec, 0, nullptr, sp); }

struct World {
  hubr::Node n;
  std::vector<PATH_ENTRY> serv = std::vector<PATH_ENTRY>(kServers);
  std::vector<PATH_ENTRY> req = std::vector<PATH_ENTRY>(kRequesters);
  std::vector<PATH_EXT> ext = std::vector<PATH_EXT>(kServers + kRequesters);
  std::vector<BOUND_ROW> bound = std::vector<BOUND_ROW>(kRequesters + 1);

  World() {
    fuzznode::quiet(n);
    std::memcpy(n.node_name, "NODE1   ", 9);
    std::memcpy(n.nb.node_id, "NODE1", 6);
    n.tcpip = fake_tcpip;
    n.pc.serv_path_tab_ptr = serv.data();
    n.pc.serv_path_cnt = kServers;
    n.pc.req_path_tab_ptr = req.data();
    n.pc.req_path_cnt = kRequesters;
    n.pc.bound_tab_ptr = bound.data();
    n.adopt_tables();
    reset();
  }

  void server(int i, const char* name, uint8_t kind, uint8_t position) {
    PATH_ENTRY& e = serv[static_cast<size_t>(i)];
    std::memset(e.name, ' ', PE_NAME_LEN);
    std::memcpy(e.name, name, std::strlen(name));
    e.server_flag = 1;
    e.path_kind = kind;
    e.state = PE_STATE_AVAILABLE;
    e.group_position = position;
    e.path_number = e.table_index = i;
    e.ext = &ext[static_cast<size_t>(i)];
    e.quantity = 1;
    if (kind == PE_KIND_LOCAL && i != 0) {
      e.u.local.extended = 1;
      e.u.local.entries_bound = PE_ENTRIES_BOUND;
      e.u.local.server = reinterpret_cast<PE_ENTRY>(&local_server);
      e.u.local.netmgr = reinterpret_cast<PE_ENTRY>(&local_server);
    }
  }

  // Every path as configured, the bound table empty.
  void reset() {
    std::memset(serv.data(), 0, serv.size() * sizeof(PATH_ENTRY));
    std::memset(req.data(), 0, req.size() * sizeof(PATH_ENTRY));
    std::memset(ext.data(), 0, ext.size() * sizeof(PATH_EXT));
    std::memset(bound.data(), 0, bound.size() * sizeof(BOUND_ROW));
    server(0, "NODE1", PE_KIND_LOCAL, PE_POS_ONLY);
    server(1, "SRV", PE_KIND_LOCAL, PE_POS_FIRST);
    server(2, "SRV", PE_KIND_LOCAL, PE_POS_LAST);
    server(3, "SIMPLE", PE_KIND_LOCAL, PE_POS_ONLY);
    serv[3].u.local.extended = 0;
    serv[3].u.local.entry = reinterpret_cast<PE_ENTRY>(&simple_server);
    server(4, "EBCSRV", PE_KIND_LOCAL, PE_POS_ONLY);
    serv[4].convert_data = 1;
    serv[4].data_format = GS_FMT_EBCDIC;
    server(5, "REMOTE", PE_KIND_TCPIP, PE_POS_ONLY);
    serv[5].convert_data = 1;
    serv[5].data_format = GS_FMT_EBCDIC;
    serv[5].timeout = 1;
    serv[5].u.tcpip.socket = 7;
    serv[5].router_sending = 1;
    for (int i = 0; i < kRequesters; ++i) {
      PATH_ENTRY& e = req[static_cast<size_t>(i)];
      std::memset(e.name, ' ', PE_NAME_LEN);
      e.path_kind = PE_KIND_TCPIP;
      e.state = PE_STATE_BUSY;
      e.group_position = PE_POS_ONLY;
      e.path_number = e.table_index = kServers + i;
      e.ext = &ext[static_cast<size_t>(kServers + i)];
      e.quantity = 1;
    }
  }
};

fuzzseeds::Bytes record(const char* server, int16_t function, const fuzzseeds::Bytes& data,
                        uint16_t max_reply = 200) {
  return fuzzgs::record(server, function, data, max_reply);
}

// An indirect record's data: the target's name, its function, its data.
fuzzseeds::Bytes inner(const char* server, int16_t function, const char* text) {
  fuzzseeds::Bytes d(GS_NAME_LEN, ' ');
  std::memcpy(d.data(), server, std::strlen(server));
  d.resize(GS_NAME_LEN + 2);
  std::memcpy(d.data() + GS_NAME_LEN, &function, 2);
  d.insert(d.end(), text, text + std::strlen(text));
  return d;
}

fuzzseeds::Bytes seed(uint8_t flags, const fuzzseeds::Bytes& reply,
                      const std::vector<fuzzseeds::Bytes>& records) {
  fuzzseeds::Bytes out{flags, 0, 0, 100, 0};
  const auto n = static_cast<uint16_t>(reply.size());
  out.push_back(static_cast<uint8_t>(n));
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.insert(out.end(), reply.begin(), reply.end());
  for (const auto& r : records) {
    const auto len = static_cast<uint16_t>(r.size());
    out.push_back(static_cast<uint8_t>(len));
    out.push_back(static_cast<uint8_t>(len >> 8));
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    const fuzzseeds::Bytes text = fuzzseeds::bytes("hello server");
    const fuzzseeds::Bytes answer = record("REMOTE", 0, fuzzseeds::Bytes(20, 0xC1), 20);
    add(seed(0, {}, {record("SRV", 1, text), record("SIMPLE", 3, text)}));
    add(seed(0, {},
             {record("SRV", GS_FN_BIND, {}), record("SRV", 5, text), record("SRV", GS_FN_BIND, {}),
              record("SRV", GS_FN_UNBIND, {})}));
    add(seed(
        1, {},
        {record("NODE1", GS_FN_INDIRECT, inner("SRV", 4, "inner data")),
         record("NODE1", GS_FN_INDIRECT_BIND, inner("EBCSRV", 0, "")), record("EBCSRV", 9, text),
         record("NODE1", GS_FN_INDIRECT_UNBIND, inner("EBCSRV", 0, ""))}));
    add(seed(0, answer, {record("REMOTE", 2, text)}));
    add(seed(2, answer,
             {record("NODE1", GS_FN_INDIRECT, inner("REMOTE", 2, "abc")), record("*", -4300, {})}));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* w = new World();
  if (size < 7) return 0;
  const uint8_t flags = data[0];
  uint16_t maximum_seed, local_reply, stream;
  std::memcpy(&maximum_seed, data + 1, 2);
  std::memcpy(&local_reply, data + 3, 2);
  std::memcpy(&stream, data + 5, 2);
  data += 7;
  size -= 7;
  const size_t reply_size = std::min<size_t>(stream, size);
  g_stream = Stream{};
  g_stream.data = data;
  g_stream.size = reply_size;
  g_stream.rng = flags + 1u;
  g_stream.local_reply = local_reply;
  data += reply_size;
  size -= reply_size;

  const int32_t maximum = 1008 + maximum_seed % 8000;
  const size_t capacity = static_cast<size_t>(maximum) + GS_HDR_SIZE;
  auto buffer = std::make_unique<uint8_t[]>(capacity);
  hubr::Node& n = w->n;
  n.pw_state = (flags & 2) != 0 ? 10 : 0;
  PATH_ENTRY* rq = &w->req[flags & 1];
  rq->maximum = maximum;
  rq->buffer_size = static_cast<uint16_t>(capacity);
  rq->path_buff_ptr = reinterpret_cast<GS_HDR*>(buffer.get());
  auto* rec = rq->path_buff_ptr;
  for (int records = 0; records < 32 && size >= 2; ++records) {
    const size_t len = std::min<size_t>(data[0] | data[1] << 8, size - 2);
    std::memset(buffer.get(), 0, capacity);
    std::memcpy(buffer.get(), data + 2, std::min(len, capacity));
    data += 2 + len;
    size -= 2 + len;
    const bool indirect = rec->sFunc <= GS_FN_INDIRECT_UNBIND && rec->sFunc >= GS_FN_INDIRECT &&
                          std::memcmp(rec->achServer, n.node_name, GS_NAME_LEN) == 0;
    const uint16_t reply = hubr::goto_server(n, rq, false);
    if (reply != rec->usMaxReply || reply > maximum) std::abort();
    if (indirect && std::memcmp(rec->achServer, n.node_name, GS_NAME_LEN) != 0) std::abort();
  }
  hubr::release_binds(n, rq);
  w->reset();
  return 0;
}
