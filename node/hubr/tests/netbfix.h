// Path entries for the node's NetBIOS tests: a requester or server path
// with its control block area, buffer, extension and bound-table row, and a
// router stand-in that answers binds, unbinds and echoes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gsrec.h"
#include "nodeenv.h"
#include "pathent.h"

namespace netbfix {

// Waits for a condition of real state (another thread's progress) against
// a deadline.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void pad(char* out, const char* text, size_t n) {
  std::memset(out, ' ', n);
  std::memcpy(out, text, std::min(std::strlen(text), n));
}

// One path with everything it owns.
struct Path {
  PATH_ENTRY e{};
  PATH_EXT ext{};
  BOUND_ROW row{};
  alignas(16) uint8_t ncb[PE_NCB_AREA_SIZE] = {};
  std::vector<uint8_t> buf;

  Path(uint8_t kind, bool server, const char* own, const char* partner, int index,
       uint16_t maximum = 4096)
      : buf(maximum + GS_HDR_SIZE) {
    e.path_kind = kind;
    e.server_flag = server ? 1 : 0;
    e.table_index = e.path_number = index;
    e.ext = &ext;
    e.maximum = maximum;
    e.buffer_size = static_cast<uint16_t>(maximum + GS_HDR_SIZE);
    e.path_buff_ptr = reinterpret_cast<GS_HDR*>(buf.data());
    e.u.netb.ncb_area = reinterpret_cast<NCB*>(ncb);
    pad(e.u.netb.own_name, own, PE_NETBNAME_LEN);
    pad(e.u.netb.call_name, partner, PE_NETBNAME_LEN);
    pad(e.name, "", PE_NAME_LEN);
  }
  GS_HDR* hdr() { return e.path_buff_ptr; }
  std::string data(size_t n) { return std::string(reinterpret_cast<char*>(buf.data()) + 16, n); }
};

// The router stand-in: binds fill the requester's row, unbinds clear it,
// function 7 answers 7 after the record is copied to `held` (and waits for
// `release`), any other request is echoed.
struct Router {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> log;
  bool release = true;

  static uint16_t route(hubr::NodeEnv& env, PATH_ENTRY* p, bool forced);
  static Router*& current() {
    static Router* r = nullptr;
    return r;
  }
  void note(const std::string& s) {
    std::lock_guard lk(mu);
    log.push_back(s);
    cv.notify_all();
  }
  bool wait_for(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return log.size() >= n; });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lk(mu);
    return log;
  }
};

inline BOUND_ROW*& row_of(PATH_ENTRY* p) { return p->bound.row; }

inline uint16_t Router::route(hubr::NodeEnv&, PATH_ENTRY* p, bool) {
  Router* r = current();
  GS_HDR* h = p->path_buff_ptr;
  const std::string name(h->achServer, GS_NAME_LEN);
  if (h->sFunc == GS_FN_BIND) {
    BOUND_ROW* row = row_of(p);
    for (auto& s : row->slot)
      if (s.server[0] == '\0') {
        std::memcpy(s.server, h->achServer, GS_NAME_LEN);
        s.bind_count = 1;
        break;
      }
    r->note("bind " + name);
    h->sFunc = 0;
    h->usMaxReply = 0;
    return 0;
  }
  if (h->sFunc == GS_FN_UNBIND) {
    r->note("unbind " + name);
    h->sFunc = 0;
    h->usMaxReply = 0;
    return 0;
  }
  if (h->sFunc == 7) {
    r->note("hold " + name);
    std::unique_lock lk(r->mu);
    r->cv.wait(lk, [&] { return r->release; });
  } else {
    r->note("echo " + name);
  }
  h->sFunc = 0;
  h->usMaxReply = h->usDataLen;
  return h->usMaxReply;
}

}  // namespace netbfix
