// The simulated host's LU2 side: LUs by name, each with its connection
// from the RUI stand-in, the RUs the test sends it, scripted answers to
// the chains it sends, codes to inject and every inbound RU captured.
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "hostsim.h"
#include "lusock.h"
#include "vsbase/fd.h"
#include "vsbase/forever.h"
#include "vsbase/oscall.h"
#include "winrui.h"

namespace hostsim {
namespace {

struct Code {
  std::uint16_t prim;
  std::uint32_t sec;
  int left;  // -1 for ever
};

struct Script {
  int first;  // first data byte of the chain that starts it, -1 any
  std::vector<std::uint8_t> rus;
  int times;  // -1 for ever
};

struct Lu {
  int fd = -1;  // the connection, -1 when none
  std::mutex send_lock;
  std::deque<Code> init_codes, write_codes;
  std::vector<std::vector<std::uint8_t>> inbound;  // RU records
  std::vector<std::uint8_t> chain;                 // the inbound chain so far
  std::deque<Script> scripts;
};

struct LuHost {
  std::mutex lock;
  std::condition_variable changed;
  std::map<std::string, std::unique_ptr<Lu>> lus;
  bool serving = false;
};

LuHost& luhost() {
  static vsbase::Forever<LuHost> h;
  return *h;
}

Lu* find_lu(LuHost& h, const std::string& name) {
  auto it = h.lus.find(name);
  return it == h.lus.end() ? nullptr : it->second.get();
}

std::string lu_name(const std::uint8_t* p) {
  std::string n(reinterpret_cast<const char*>(p), 8);
  n.erase(n.find_last_not_of(' ') + 1);
  return n;
}

// A code to answer with, used up by the call (0 when none).
Code take(std::deque<Code>& q) {
  if (q.empty()) return {0, 0, 0};
  Code c = q.front();
  if (c.left > 0 && --q.front().left == 0) q.pop_front();
  return c;
}

std::vector<std::uint8_t> status(char op, const Code& c) {
  std::vector<std::uint8_t> p{static_cast<std::uint8_t>(op)};
  put16(p, c.prim);
  put32le(p, c.sec);
  return p;
}

// Sends RU records as separate 'R' packets: false when one is malformed.
bool push(Lu& lu, const std::uint8_t* rus, std::size_t length) {
  std::lock_guard<std::mutex> g(lu.send_lock);
  for (std::size_t at = 0; at < length;) {
    if (length - at < kRuHeader) return false;
    const std::size_t n = get16(rus + at + 11);
    if (n > kMaxRu || length - at - kRuHeader < n) return false;
    // Room first: g++ 12 at -O3 warns falsely (-Wstringop-overflow) on the
    // growth of a vector this small.
    std::vector<std::uint8_t> p;
    p.reserve(1 + kRuHeader + n);
    p.push_back('R');
    p.insert(p.end(), rus + at, rus + at + kRuHeader + n);
    if (lu.fd < 0 || !lu_send(lu.fd, p)) return false;
    at += kRuHeader + n;
  }
  return true;
}

// A WRITE from the LU: captured; a request chain's end may start a script.
Code on_write(LuHost& h, Lu& lu, const std::uint8_t* ru, std::size_t n, Script* start) {
  Code c;
  {
    std::lock_guard<std::mutex> g(h.lock);
    c = take(lu.write_codes);
    if (c.prim != 0) return c;
    lu.inbound.emplace_back(ru, ru + n);
    const std::uint8_t rh0 = ru[8];
    const bool request = (rh0 & 0x80) == 0;
    if ((rh0 & 0x02) != 0) lu.chain.clear();
    lu.chain.insert(lu.chain.end(), ru + kRuHeader, ru + n);
    if (request && (rh0 & 0x01) != 0) {
      const int first = lu.chain.empty() ? -2 : lu.chain[0];
      for (auto it = lu.scripts.begin(); it != lu.scripts.end(); ++it) {
        if (it->first != -1 && it->first != first) continue;
        *start = *it;
        if (it->times > 0 && --it->times == 0) lu.scripts.erase(it);
        break;
      }
    }
  }
  h.changed.notify_all();
  return c;
}

// Serves the LU's packets: true when it ended with TERM.
bool serve_lu(LuHost& h, Lu& lu, int fd) {
  std::vector<std::uint8_t> p;
  while (lu_recv(fd, &p)) {
    if (p[0] == 'T') return true;
    if (p[0] != 'W' || p.size() < 1 + kRuHeader) continue;
    Script script{-3, {}, 0};
    const Code c = on_write(h, lu, p.data() + 1, p.size() - 1, &script);
    {
      std::lock_guard<std::mutex> g(lu.send_lock);
      lu_send(fd, status('w', c));
    }
    if (script.first != -3) push(lu, script.rus.data(), script.rus.size());
  }
  return false;
}

void connection(int raw) {
  vsbase::UniqueFd fd(raw);
  LuHost& h = luhost();
  std::vector<std::uint8_t> p;
  if (!lu_recv(fd.get(), &p) || p.size() < 9 || p[0] != 'I') return;
  Lu* lu = nullptr;
  Code c{LUA_PRIM_PARM_CHECK, 0x0F000000u, 0};
  {
    std::lock_guard<std::mutex> g(h.lock);
    lu = find_lu(h, lu_name(p.data() + 1));
    if (lu != nullptr) c = lu->fd >= 0 ? Code{LUA_PRIM_STATE_CHECK, 0, 0} : take(lu->init_codes);
    if (lu != nullptr && c.prim == 0) {
      std::lock_guard<std::mutex> s(lu->send_lock);
      lu->fd = fd.get();
    }
  }
  if (!lu_send(fd.get(), status('i', c)) || c.prim != 0) {
    if (lu != nullptr && c.prim == 0) {
      std::lock_guard<std::mutex> g(h.lock);
      std::lock_guard<std::mutex> s(lu->send_lock);
      lu->fd = -1;
    }
    return;
  }
  h.changed.notify_all();
  const bool term = serve_lu(h, *lu, fd.get());
  {
    std::lock_guard<std::mutex> g1(h.lock);
    std::lock_guard<std::mutex> g2(lu->send_lock);
    lu->fd = -1;
  }
  h.changed.notify_all();
  // TERM is answered once the LU is free for the next INIT.
  if (term) lu_send(fd.get(), {'t'});
}

void accept_loop(int raw) {
  vsbase::UniqueFd listener(raw);
  for (;;) {
    const int c = vsbase::os::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    vsbase::UniqueFd fd(c);
    if (!lu_same_user(c)) continue;
    // The connection's thread owns the descriptor once it runs; one that
    // cannot start leaves it here, to be closed.
    try {
      std::thread(connection, fd.get()).detach();
      fd.release();
    } catch (...) {
    }
  }
}

template <typename F>
int with_lu(const char* name, F f) {
  if (name == nullptr) return -1;
  LuHost& h = luhost();
  std::lock_guard<std::mutex> g(h.lock);
  Lu* lu = find_lu(h, name);
  return lu == nullptr ? -1 : f(*lu);
}

}  // namespace
}  // namespace hostsim

using namespace hostsim;

extern "C" {

int hsim_lu_serve(void) {
  LuHost& h = luhost();
  std::lock_guard<std::mutex> g(h.lock);
  if (h.serving) return 0;
  const int fd = lu_listen();
  if (fd < 0) return -1;
  try {
    std::thread(accept_loop, fd).detach();
  } catch (...) {
    vsbase::UniqueFd close(fd);
    return -1;
  }
  h.serving = true;
  return 0;
}

int hsim_lu(const char* name) {
  if (name == nullptr || std::strlen(name) == 0 || std::strlen(name) > 8) return -1;
  LuHost& h = luhost();
  std::lock_guard<std::mutex> g(h.lock);
  auto& lu = h.lus[name];
  if (lu && lu->fd >= 0) return -1;
  lu = std::make_unique<Lu>();
  return 0;
}

int hsim_lu_inject(const char* name, int opcode, uint16_t prim, uint32_t sec, int count) {
  if (count == 0 || count < -1) return -1;
  if (opcode == LUA_OPCODE_RUI_READ) {
    std::vector<std::uint8_t> p = status('F', Code{prim, sec, 0});
    LuHost& h = luhost();
    std::lock_guard<std::mutex> g(h.lock);
    Lu* lu = find_lu(h, name != nullptr ? name : "");
    if (lu == nullptr) return -1;
    std::lock_guard<std::mutex> s(lu->send_lock);
    return lu->fd >= 0 && lu_send(lu->fd, p) ? 0 : -1;
  }
  return with_lu(name, [&](Lu& lu) {
    if (opcode == LUA_OPCODE_RUI_INIT)
      lu.init_codes.push_back({prim, sec, count});
    else if (opcode == LUA_OPCODE_RUI_WRITE)
      lu.write_codes.push_back({prim, sec, count});
    else
      return -1;
    return 0;
  });
}

int hsim_lu_send(const char* name, const void* rus, size_t length) {
  Lu* lu = nullptr;
  if (with_lu(name, [&](Lu& l) {
        lu = &l;
        return l.fd >= 0 ? 0 : -1;
      }) != 0)
    return -1;
  return push(*lu, static_cast<const std::uint8_t*>(rus), length) ? 0 : -1;
}

int hsim_lu_script(const char* name, int first, const void* rus, size_t length, int times) {
  if ((rus == nullptr && length != 0) || times == 0 || times < -1) return -1;
  const auto* b = static_cast<const std::uint8_t*>(rus);
  return with_lu(name, [&](Lu& lu) {
    lu.scripts.push_back({first, std::vector<std::uint8_t>(b, b + length), times});
    return 0;
  });
}

int hsim_lu_inbound(const char* name, void* out, size_t size) {
  return with_lu(name, [&](Lu& lu) {
    std::size_t at = 0;
    auto* o = static_cast<std::uint8_t*>(out);
    for (const auto& r : lu.inbound) {
      if (o == nullptr || at + r.size() > size) break;
      std::memcpy(o + at, r.data(), r.size());
      at += r.size();
    }
    return static_cast<int>(lu.inbound.size());
  });
}

void hsim_lu_clear(const char* name) {
  with_lu(name, [](Lu& lu) {
    lu.inbound.clear();
    lu.chain.clear();
    return 0;
  });
}

int hsim_lu_wait(const char* name, int inbound, int connected, int milliseconds) {
  LuHost& h = luhost();
  std::unique_lock<std::mutex> g(h.lock);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  const bool met = h.changed.wait_until(g, until, [&] {
    Lu* lu = find_lu(h, name != nullptr ? name : "");
    if (lu == nullptr) return false;
    const bool c = lu->fd >= 0;
    return static_cast<int>(lu->inbound.size()) >= inbound &&
           (connected < 0 || c == (connected == 1));
  });
  return met ? 0 : -1;
}

}  // extern "C"
