// The simulated host: terminals held by the serving (test) process, the
// providers' EHLLAPI calls carried to it over the simulators' control
// socket (owner-only, peer checked; one connection per client thread).
// A call is one packet {u8 op 1, u8 connected letter, i32 function, i32
// length, i32 rc, u32 data length, data}; its answer {i32 rc, i32 length,
// u32 data length, data}. A malformed packet is answered with rc -1.
#include "hostsim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ctlsock.h"
#include "hostlink.h"
#include "vsbase/forever.h"

namespace {

constexpr std::size_t kCallHeader = 18;
constexpr std::size_t kAnswerHeader = 12;
constexpr std::size_t kMaxPacket = kCallHeader + EHL_DATA_LEN;
constexpr int kMaxCells = 100000;

struct Terminal {
  char type = 'D';
  int rows = 24, columns = 80;
  std::string screen;
  int cursor = 0;
  std::string oia = std::string(EHL_OIA_LEN, ' ');
  std::map<std::string, std::string> after_key;
  std::string typed;
};

struct Injected {
  std::int32_t rc;
  int left;  // -1 for ever
};

struct Host {
  std::mutex lock;
  std::map<char, Terminal> terminals;
  std::map<std::pair<char, std::int32_t>, Injected> inject;  // (letter or '*', function)
  std::vector<std::pair<char, std::string>> calls;           // (letter or '-', call)
  bool serving = false;
};

Host& host() {
  static vsbase::Forever<Host> h;
  return *h;
}

void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::int32_t get32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<std::int32_t>(v);
}

// ---- the host's answers ----------------------------------------------------

struct Call {
  char connected;
  std::int32_t func, len, rc;
  std::string data;
};

std::string printable(const std::string& d) {
  std::string s = d.substr(0, std::min<std::size_t>(d.find('\0'), 64));
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32) c = '.';
  return s;
}

void send_key(Terminal& t, const std::string& text) {
  const int cells = t.rows * t.columns;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '@' && i + 1 < text.size() && text[i + 1] != '@') {
      const std::string key = text.substr(i, 2);
      ++i;
      auto k = t.after_key.find(key);
      if (k != t.after_key.end()) {
        t.screen.assign(static_cast<std::size_t>(cells), ' ');
        t.screen.replace(0, std::min<std::size_t>(k->second.size(), t.screen.size()),
                         k->second.substr(0, t.screen.size()));
      }
      continue;
    }
    if (text[i] == '@') ++i;  // "@@" types one '@'
    t.typed += text[i];
    if (t.cursor < cells) t.screen[static_cast<std::size_t>(t.cursor++)] = text[i];
  }
}

void query_status(const Terminal& t, char letter, Call& c) {
  c.data.assign(EHL_STATUS_LEN, '\0');
  c.data[0] = letter;
  std::memcpy(&c.data[1], "LT      ", 8);
  c.data[3] = letter;
  c.data[EHL_STATUS_TYPE] = t.type;
  const std::uint16_t rows = static_cast<std::uint16_t>(t.rows);
  const std::uint16_t cols = static_cast<std::uint16_t>(t.columns);
  std::memcpy(&c.data[EHL_STATUS_ROWS], &rows, 2);
  std::memcpy(&c.data[EHL_STATUS_COLS], &cols, 2);
  c.len = EHL_STATUS_LEN;
}

// Functions on the connected terminal.
void on_terminal(Terminal& t, Call& c) {
  const int cells = t.rows * t.columns;
  switch (c.func) {
    case EHL_SENDKEY:
      send_key(t, c.data.substr(0, static_cast<std::size_t>(std::max(c.len, 0))));
      break;
    case EHL_QUERY_CURSOR:
      c.len = t.cursor + 1;
      break;
    case EHL_SET_CURSOR:
      if (c.rc < 1 || c.rc > cells) {
        c.rc = 7;
        return;
      }
      t.cursor = c.rc - 1;
      break;
    case EHL_COPY_PS: {
      if (c.rc < 1 || c.rc > cells || c.len < 0) {
        c.rc = 7;
        return;
      }
      const std::size_t at = static_cast<std::size_t>(c.rc - 1);
      const std::size_t n = std::min<std::size_t>(
          {static_cast<std::size_t>(c.len), t.screen.size() - at, EHL_DATA_LEN});
      c.data = t.screen.substr(at, n);
      break;
    }
    case EHL_COPY_OIA:
      c.data = t.oia;
      c.len = EHL_OIA_LEN;
      break;
    default:
      break;
  }
  c.rc = 0;
}

// An injected code for the call, used up by it.
bool injected(Host& h, char letter, Call& c) {
  for (char key : {letter, '*'}) {
    auto it = h.inject.find({key, c.func});
    if (it == h.inject.end()) continue;
    c.rc = it->second.rc;
    if (it->second.left > 0 && --it->second.left == 0) h.inject.erase(it);
    return true;
  }
  return false;
}

void serve_call(Host& h, Call& c) {
  const char named = c.data.empty() ? '\0' : c.data[0];
  const bool by_name = c.func == EHL_CONNECT || c.func == EHL_QUERY_STATUS;
  const char letter = by_name ? named : c.connected;
  auto it = h.terminals.find(letter);
  const bool known = it != h.terminals.end();
  h.calls.emplace_back(known ? letter : '-', std::to_string(c.func) + " " + printable(c.data));
  if (!known) {
    const bool any = c.func == EHL_RESET || c.func == EHL_SET_PARMS || c.func == EHL_DISCONNECT;
    c.rc = any ? 0 : 1;
  } else if (c.func == EHL_QUERY_STATUS) {
    query_status(it->second, letter, c);
    c.rc = 0;
  } else if (c.func == EHL_CONNECT || c.func == EHL_RESET || c.func == EHL_SET_PARMS ||
             c.func == EHL_DISCONNECT || c.func == EHL_WAIT) {
    c.rc = 0;
  } else {
    on_terminal(it->second, c);
  }
  injected(h, known ? letter : '-', c);
}

std::vector<std::uint8_t> answer(const std::uint8_t* p, std::size_t n) {
  std::vector<std::uint8_t> out;
  if (p == nullptr || n < kCallHeader || p[0] != 1 ||
      static_cast<std::size_t>(get32(p + 14)) != n - kCallHeader) {
    put32(out, static_cast<std::uint32_t>(-1));
    put32(out, 0);
    put32(out, 0);
    return out;
  }
  Call c{static_cast<char>(p[1]), get32(p + 2), get32(p + 6), get32(p + 10),
         std::string(reinterpret_cast<const char*>(p + kCallHeader), n - kCallHeader)};
  {
    Host& h = host();
    std::lock_guard<std::mutex> g(h.lock);
    serve_call(h, c);
  }
  if (c.data.size() > EHL_DATA_LEN) c.data.resize(EHL_DATA_LEN);
  put32(out, static_cast<std::uint32_t>(c.rc));
  put32(out, static_cast<std::uint32_t>(c.len));
  put32(out, static_cast<std::uint32_t>(c.data.size()));
  out.insert(out.end(), c.data.begin(), c.data.end());
  return out;
}

Terminal* find(Host& h, char letter) {
  auto it = h.terminals.find(letter);
  return it == h.terminals.end() ? nullptr : &it->second;
}

int copy_out(const std::string& s, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return -1;
  const std::size_t n = std::min(s.size(), size - 1);
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
  return 0;
}

// The host's socket: served by the test process, dialled by providers.
voxsim::ctl::Socket& sock() {
  static vsbase::Forever<voxsim::ctl::Socket> s(
      "hostsim", kMaxPacket, kAnswerHeader + EHL_DATA_LEN, answer,
      std::vector<std::uint8_t>{0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0});
  return *s;
}

// The provider's connected terminal, one per process.
struct Provider {
  std::mutex lock;
  char connected = '\0';
};

Provider& provider() {
  static vsbase::Forever<Provider> p;
  return *p;
}

}  // namespace

extern "C" {

int hsim_serve(void) {
  Host& h = host();
  std::lock_guard<std::mutex> g(h.lock);
  if (h.serving) return 0;
  if (sock().serve() != 0) return -1;
  h.serving = true;
  return 0;
}

void hsim_reset(void) {
  Host& h = host();
  std::lock_guard<std::mutex> g(h.lock);
  h.terminals.clear();
  h.inject.clear();
  h.calls.clear();
}

int hsim_terminal(char letter, char type, int rows, int columns) {
  if (rows <= 0 || columns <= 0 || rows * columns > kMaxCells) return -1;
  Host& h = host();
  std::lock_guard<std::mutex> g(h.lock);
  Terminal t;
  t.type = type;
  t.rows = rows;
  t.columns = columns;
  t.screen.assign(static_cast<std::size_t>(rows * columns), ' ');
  h.terminals[letter] = std::move(t);
  return 0;
}

int hsim_screen(char letter, const char* text, size_t length) {
  Host& h = host();
  std::lock_guard<std::mutex> g(h.lock);
  Terminal* t = find(h, letter);
  if (t == nullptr || text == nullptr) return -1;
  t->screen.replace(0, std::min(length, t->screen.size()), text,
                    std::min(length, t->screen.size()));
  return 0;
}

int hsim_cursor(char letter, int position) {
  Host& h = host();
  std::lock_guard<std::mutex> g(h.lock);
  Terminal* t = find(h, letter);
  if (t == nullptr || position < 0 || position >= t->rows * t->columns) return -1;
  t->cursor = position;
  return 0;
}

int hsim_oia(char letter, const void* status104) {
  Host& h = host();
  std::lock_guard<std::mutex> g(h.lock);
  Terminal* t = find(h, letter);
  if (t == nullptr || status104 == nullptr) return -1;
  t->oia.assign(static_cast<const char*>(status104), EHL_OIA_LEN);
  return 0;
}

int hsim_after_key(char letter, const char* key, const char* text, size_t length) {
  Host& h = host();
  std::lock_guard<std::mutex> g(h.lock);
  Terminal* t = find(h, letter);
  if (t == nullptr || key == nullptr || text == nullptr) return -1;
  t->after_key[key] = std::string(text, length);
  return 0;
}

int hsim_inject(char letter, int32_t function, int32_t rc, int count) {
  Host& h = host();
  std::lock_guard<std::mutex> g(h.lock);
  if ((letter != '*' && find(h, letter) == nullptr) || count == 0 || count < -1) return -1;
  h.inject[{letter, function}] = {rc, count};
  return 0;
}

int hsim_calls(char letter, char* out, size_t size) {
  Host& h = host();
  std::lock_guard<std::mutex> g(h.lock);
  std::string all;
  int n = 0;
  for (const auto& [l, c] : h.calls) {
    if (letter != '*' && l != letter) continue;
    all += letter == '*' ? std::string(1, l) + " " + c + "\n" : c + "\n";
    ++n;
  }
  copy_out(all, out, size);
  return n;
}

int hsim_typed(char letter, char* out, size_t size) {
  Host& h = host();
  std::lock_guard<std::mutex> g(h.lock);
  Terminal* t = find(h, letter);
  if (t == nullptr) return -1;
  return copy_out(t->typed, out, size);
}

void hsim_hllapi(int32_t* function, char* data, int32_t* length, int32_t* rc) {
  if (function == nullptr || data == nullptr || length == nullptr || rc == nullptr) return;
  Provider& p = provider();
  std::lock_guard<std::mutex> g(p.lock);
  const std::size_t n = std::clamp<std::int32_t>(*length, 0, EHL_DATA_LEN);
  // Functions that name a session carry its letter; the others send what
  // their length covers (a text function) or nothing.
  std::size_t send = n;
  if (*function == EHL_CONNECT || *function == EHL_QUERY_STATUS) send = std::max<std::size_t>(n, 1);
  if (*function == EHL_COPY_PS || *function == EHL_COPY_OIA) send = 0;
  std::vector<std::uint8_t> req{1, static_cast<std::uint8_t>(p.connected)};
  put32(req, static_cast<std::uint32_t>(*function));
  put32(req, static_cast<std::uint32_t>(*length));
  put32(req, static_cast<std::uint32_t>(*rc));
  put32(req, static_cast<std::uint32_t>(send));
  req.insert(req.end(), data, data + send);
  std::vector<std::uint8_t> rep;
  if (!sock().exchange(req, &rep) || rep.size() < kAnswerHeader) {
    *rc = 1;
    return;
  }
  *rc = get32(rep.data());
  *length = get32(rep.data() + 4);
  const std::size_t got = std::min<std::size_t>(static_cast<std::uint32_t>(get32(rep.data() + 8)),
                                                rep.size() - kAnswerHeader);
  std::memcpy(data, rep.data() + kAnswerHeader, std::min<std::size_t>(got, EHL_DATA_LEN));
  if (*function == EHL_CONNECT && (*rc == 0 || *rc == 4 || *rc == 5)) p.connected = data[0];
  if (*function == EHL_DISCONNECT && *rc == 0) p.connected = '\0';
}

}  // extern "C"
