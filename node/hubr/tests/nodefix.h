// A node in the test's own process: path tables laid out as the path
// configuration reader leaves them (the node path, server groups of the
// test plug-in TSTECHO, requester groups downwards), a bound table and
// buffers, for tests that drive the router and the fast path directly.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fastpath.h"
#include "gsconv.h"
#include "node.h"
#include "plugins.h"
#include "sysk_sem.h"

namespace nodefix {

struct ServerGroup {
  std::string name;
  int quantity = 1;
  bool extended = true;
  bool convert = false;
};
struct RequesterGroup {
  uint8_t kind = PE_KIND_TCPIP;
  int quantity = 1;
  int32_t maximum = 1008;
};

class TestNode {
 public:
  TestNode(const std::vector<ServerGroup>& servers, const std::vector<RequesterGroup>& requesters,
           const char* node_name = "NODE1") {
    size_t ns = 1, nr = 0;
    for (const auto& g : servers) ns += static_cast<size_t>(g.quantity);
    for (const auto& g : requesters) nr += static_cast<size_t>(g.quantity);
    serv_.resize(ns);
    sext_.resize(ns);
    req_.resize(nr);
    rext_.resize(nr);
    bound_.resize(nr + 1);
    for (auto* v : {&serv_, &req_}) std::memset(v->data(), 0, v->size() * sizeof(PATH_ENTRY));
    std::memset(sext_.data(), 0, sext_.size() * sizeof(PATH_EXT));
    std::memset(rext_.data(), 0, rext_.size() * sizeof(PATH_EXT));
    std::memset(bound_.data(), 0, bound_.size() * sizeof(BOUND_ROW));

    hubr::OutputSettings os;
    os.node = &n.nb;
    n.set_output(std::make_unique<hubr::NodeOutput>(os));
    module_ = hubr::load_installed("TSTECHO");

    PATH_ENTRY& np = serv_[0];
    set_name(np.name, node_name);
    np.server_flag = 1;
    np.path_kind = PE_KIND_LOCAL;
    np.state = PE_STATE_AVAILABLE;
    np.group_position = PE_POS_ONLY;
    np.zoz_node = 1;
    np.quantity = 1;
    np.ext = &sext_[0];
    std::snprintf(n.nb.node_id, sizeof n.nb.node_id, "%s", node_name);

    size_t at = 1;
    for (const auto& g : servers) {
      for (int i = 0; i < g.quantity; ++i, ++at) {
        PATH_ENTRY& e = serv_[at];
        e.table_index = e.path_number = static_cast<int32_t>(at);
        e.ext = &sext_[at];
        set_name(e.name, g.name.c_str());
        set_name(e.u.local.module_name, "TSTECHO");
        e.server_flag = 1;
        e.path_kind = PE_KIND_LOCAL;
        e.state = PE_STATE_AVAILABLE;
        e.quantity = g.quantity;
        e.instance = i;
        e.u.local.instance = i;
        e.convert_data = g.convert ? 1 : 0;
        e.group_position = g.quantity == 1       ? PE_POS_ONLY
                           : i == 0              ? PE_POS_FIRST
                           : i == g.quantity - 1 ? PE_POS_LAST
                                                 : PE_POS_MIDDLE;
        e.u.local.extended = g.extended ? 1 : 0;
        e.u.local.module = module_.get();
        if (g.name == "DEFAULT" && i == 0) {
          n.nb.default_server = 1;
          n.nb.default_path = &e;
        }
        if (g.extended)
          hubr::bind_extended(&e, module_, *n.out, nullptr);
        else
          hubr::bind_simple(&e, module_, "SIMPLE", *n.out, nullptr);
      }
    }
    // Requester groups lie downwards: the first instance has the highest index.
    size_t row = 0;
    for (const auto& g : requesters) {
      for (int i = 0; i < g.quantity; ++i, ++row) {
        const int instance = g.quantity - 1 - i;  // instance of the entry at this row
        PATH_ENTRY& e = req_[row];
        e.table_index = e.path_number = static_cast<int32_t>(ns + row);
        e.ext = &rext_[row];
        std::memset(e.name, ' ', PE_NAME_LEN);
        e.path_kind = g.kind;
        e.state = g.kind == PE_KIND_FASTPATH ? PE_STATE_AVAILABLE : PE_STATE_BUSY;
        e.maximum = g.maximum;
        e.buffer_size = static_cast<uint16_t>(g.maximum + GS_HDR_SIZE);
        e.quantity = g.quantity;
        e.instance = instance;
        e.group_position = g.quantity == 1              ? PE_POS_ONLY
                           : instance == 0              ? PE_POS_FIRST
                           : instance == g.quantity - 1 ? PE_POS_LAST
                                                        : PE_POS_MIDDLE;
        buffers_.emplace_back(static_cast<size_t>(e.buffer_size), 0);
        e.path_buff_ptr = reinterpret_cast<GS_HDR*>(buffers_.back().data());
        if (g.kind == PE_KIND_FASTPATH) {
          e.u.fast.node_path = &serv_[0];
          std::memset(e.u.fast.partner_name, ' ', PE_NETBNAME_LEN);
        }
      }
    }
    // fp_last: the lowest row of the fast-path group.
    for (size_t i = 0; i < nr; ++i)
      if (req_[i].path_kind == PE_KIND_FASTPATH) {
        np.u.node.fp_last = &req_[i];
        break;
      }
    cs_mutexsem_create(&np.u.node.fp_get, "VS_FPGET", 0, CS_MUTEX_FREE);
    cs_mutexsem_create(&n.reent_sem, "VS_REENT", 0, CS_MUTEX_FREE);
    cs_eventsem_create(&np.u.node.node_start, "VS_NODESTART", 0, CS_EVENT_RESET);
    cs_eventsem_create(&np.u.node.node_stop, "VS_NODESTOP", 0, CS_EVENT_POSTED);

    n.pc.serv_path_tab_ptr = serv_.data();
    n.pc.serv_path_cnt = static_cast<int32_t>(ns);
    n.pc.req_path_tab_ptr = nr != 0 ? req_.data() : nullptr;
    n.pc.req_path_cnt = static_cast<int32_t>(nr);
    n.pc.bound_tab_ptr = bound_.data();
    n.adopt_tables();
    np.u.node.fp_service = reinterpret_cast<PE_ENTRY>(&hubr::fp_server);
    hubr::set_the_node(&n);
  }

  ~TestNode() {
    stop_main();
    hubr::set_the_node(nullptr);
    PATH_ENTRY& np = serv_[0];
    cs_mutexsem_close(np.u.node.fp_get);
    cs_mutexsem_close(n.reent_sem);
    cs_eventsem_close(np.u.node.node_start);
    cs_eventsem_close(np.u.node.node_stop);
    for (auto& e : serv_) e.u.local.module = nullptr;
  }

  // A thread that serves requests handed to the main thread as the node's
  // main loop does, with `serve` for negative codes.
  void run_main(std::function<void(GS_HDR*)> serve) {
    main_ = std::thread([this, serve] {
      PATH_ENTRY* np = n.node_path();
      for (;;) {
        cs_eventsem_wait(np->u.node.node_start, CS_WAIT_FOREVER);
        cs_eventsem_reset(np->u.node.node_start);
        if (quit_) return;
        GS_HDR* rec = np->path_buff_ptr;
        if (rec->sFunc < 0) {
          serve(rec);
        } else {
          const uint8_t zero[4] = {};
          hubr::node_reply(rec, GS_RC_NOT_SUPPORTED, zero);
        }
        cs_eventsem_post(np->u.node.node_stop);
      }
    });
  }
  void stop_main() {
    if (!main_.joinable()) return;
    quit_ = true;
    cs_eventsem_post(n.node_path()->u.node.node_start);
    main_.join();
  }

  PATH_ENTRY* server(size_t index) { return &serv_[index]; }
  PATH_ENTRY* requester(size_t row) { return &req_[row]; }
  BOUND_ROW* row(size_t r) { return &bound_[r]; }

  hubr::Node n;

 private:
  static void set_name(char* dst, const char* name) {
    std::memset(dst, ' ', PE_NAME_LEN);
    std::memcpy(dst, name, std::min<size_t>(std::strlen(name), PE_NAME_LEN));
  }

  std::vector<PATH_ENTRY> serv_, req_;
  std::vector<PATH_EXT> sext_, rext_;
  std::vector<BOUND_ROW> bound_;
  std::vector<std::vector<uint8_t>> buffers_;
  vs::Module module_;
  std::thread main_;
  std::atomic<bool> quit_{false};
};

// Fills the requester's buffer with a request and routes it; the reply is
// in the buffer.
inline GS_HDR* request(hubr::Node&, PATH_ENTRY* rq, const char* server, int16_t function,
                       const std::string& data = {}, uint16_t max_reply = 1008) {
  GS_HDR* rec = rq->path_buff_ptr;
  std::memset(rec, 0, GS_HDR_SIZE);
  std::memset(rec->achServer, ' ', GS_NAME_LEN);
  std::memcpy(rec->achServer, server, std::min<size_t>(std::strlen(server), GS_NAME_LEN));
  rec->sFunc = function;
  rec->usDataLen = static_cast<uint16_t>(data.size());
  rec->usMaxReply = max_reply;
  std::memcpy(reinterpret_cast<uint8_t*>(rec) + GS_HDR_SIZE, data.data(),
              std::min<size_t>(data.size(), rq->buffer_size - GS_HDR_SIZE));
  return rec;
}

inline std::string reply_data(const GS_HDR* rec) {
  return std::string(reinterpret_cast<const char*>(rec) + GS_HDR_SIZE, rec->usMaxReply);
}
inline uint8_t detail(const GS_HDR* rec, int i) {
  return reinterpret_cast<const uint8_t*>(rec)[GS_OFF_DATALEN + i];
}

}  // namespace nodefix
