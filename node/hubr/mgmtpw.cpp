// Node passwords: the stored block in "PWSTORE.EXE", the request token
// check with its replay guard, the failure limit per client, the password
// commands, the verification and the password-state answer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>

#include "gparm.h"
#include "mgmt.h"
#include "mgmtint.h"
#include "msgcat.h"
#include "nmresp.h"
#include "nodap.h"
#include "nodeout.h"
#include "nodetoken.h"
#include "router.h"
#include "vsbase/fd.h"
#include "vsbase/forever.h"
#include "vsbase/oscall.h"

namespace hubr {
namespace mgmt {
namespace {

constexpr const char* kStore = "PWSTORE.EXE";
constexpr off_t kPwBlockAt = 2944;
constexpr size_t kPwBlock = 516;
constexpr size_t kStoreSize = 3460;
constexpr uint32_t kPwdData = 274;
const char kBlanks[9] = "        ";

// Failures of one client before it is slowed, and the longest wait.
constexpr int kFreeFailures = 3;
constexpr int64_t kMaxWaitUs = 30'000'000;
// A burst ends after this long without a failure.
constexpr int64_t kBurstUs = 60'000'000;
constexpr size_t kMaxClients = 1024;
// Failures of the whole node within a minute before each further failing
// answer is held back on its connection's thread, and for how long.
constexpr int32_t kNodeFreeFailures = 30;
constexpr int64_t kNodeWindowUs = 60'000'000;
constexpr int64_t kHoldMs = 2000;
// Refusal lines of the message log within a minute, for the whole node.
constexpr int32_t kRefusalLines = 5;

struct Client {
  int32_t failures = 0;
  int64_t last_failure = 0;
  int64_t wait_until = 0;
  bool hold = false;  // the answer to the last failure waits kHoldMs
};

struct State {
  std::mutex lock;
  char write[8];
  char read[8];
  int16_t state = 0;
  uint8_t block[kPwBlock] = {};
  bool have_file = false;
  uint32_t time_param = 0;
  int32_t start_time = 0;
  int32_t tm[9] = {};
  bool open_node = false;
  NODETOKEN_GUARD* guard = nullptr;
  std::map<std::string, Client> clients;
  int32_t node_failures = 0;  // in the window that began at node_window
  int64_t node_window = 0;
  int32_t refusal_lines = 0;  // in the window that began at refusal_window
  int64_t refusal_window = 0;
  Node* node = nullptr;  // whose message log records refusals
  // The key pair of this run for the first write password (see nodetoken.h).
  uint8_t kx_secret[NODETOKEN_KX_SIZE] = {};
  uint8_t kx_public[NODETOKEN_KX_SIZE] = {};
  bool kx = false;
  // "nm_plain_first_pw": a first write password keyed with the blanks
  // (readable on the wire) is taken too; off unless set to "yes".
  bool plain_first = false;
  State() {
    std::memcpy(write, kBlanks, 8);
    std::memcpy(read, kBlanks, 8);
  }
};

State& st8() {
  static vsbase::Forever<State> s;
  return *s;
}

// Constant time: every byte is looked at whatever the first difference.
bool equal8(const char* a, const char* b) {
  volatile uint8_t diff = 0;
  for (int i = 0; i < 8; ++i) diff = diff | static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}
bool blank8(const char* p) { return equal8(p, kBlanks); }
int16_t state_of(const char* write, const char* read) {
  return static_cast<int16_t>((blank8(write) ? 0 : 10) + (blank8(read) ? 0 : 5));
}

// The client of a requester path: its connection (never the peer address,
// which every local client shares), else the path.
std::string client_key(Node& n, const PATH_ENTRY* rq) {
  if (const uint64_t conn = connection_of(n, rq); conn != 0)
    return "connection " + std::to_string(conn);
  return "path " + std::to_string(rq->path_number);
}

// The client a request to the node came from.
std::string client_of(Node& n, PATH_ENTRY* np) {
  const int32_t number = np->partner_path;
  // A path that is its own client (the suspended-node responder's).
  PATH_ENTRY* rq = number > 0 ? n.path(number) : np;
  return rq != nullptr ? client_key(n, rq) : "path " + std::to_string(number);
}

// True when the client must wait before its next try is looked at.
bool slowed(State& s, const std::string& who, int64_t now) {
  auto it = s.clients.find(who);
  return it != s.clients.end() && now < it->second.wait_until;
}

// Counts a failure; true when it begins a burst (the one audit line; while
// the node as a whole is over its limit, only the failure that took it
// there writes one).
bool count_failure(State& s, const std::string& who, int64_t now) {
  if (s.clients.size() >= kMaxClients && s.clients.count(who) == 0) {
    for (auto it = s.clients.begin(); it != s.clients.end();)
      it = now - it->second.last_failure > kBurstUs ? s.clients.erase(it) : std::next(it);
    if (s.clients.size() >= kMaxClients) s.clients.erase(s.clients.begin());
  }
  Client& c = s.clients[who];
  if (now - s.node_window > kNodeWindowUs) {
    s.node_window = now;
    s.node_failures = 0;
  }
  c.hold = ++s.node_failures > kNodeFreeFailures;
  const bool first = c.failures == 0 || now - c.last_failure > kBurstUs;
  if (first) c.failures = 0;
  ++c.failures;
  c.last_failure = now;
  if (c.failures >= kFreeFailures) {
    const int shift = std::min(c.failures - kFreeFailures, 5);
    c.wait_until = now + std::min<int64_t>(1'000'000LL << shift, kMaxWaitUs);
  }
  return first && s.node_failures <= kNodeFreeFailures + 1;
}

void count_success(State& s, const std::string& who) { s.clients.erase(who); }

// Whether a failure writes its line to the message log: one that began its
// client's burst, while the node has written fewer than kRefusalLines such
// lines this minute (a flood of failures writes no more).
bool log_refusal(State& s, bool first, int64_t now) {
  if (!first || s.node == nullptr) return false;
  if (now - s.refusal_window > kNodeWindowUs) {
    s.refusal_window = now;
    s.refusal_lines = 0;
  }
  return ++s.refusal_lines <= kRefusalLines;
}

// The message log's line of a refused password or token: what it was shown
// for, and the client of the requester path `number`.
void write_refusal(Node& n, const std::string& what, int32_t number) {
  const PATH_ENTRY* rq = number > 0 ? n.path(number) : nullptr;
  std::string client = rq != nullptr ? client_text(n, rq) : std::string();
  if (client.empty()) client = "path " + std::to_string(number);
  if (n.out != nullptr)
    n.out->message(kMsgPasswordRefused, MSG_TO_HANDLE, what.c_str(), client.c_str());
}

namespace os = vsbase::os;

int32_t read_block(uint8_t* block) {
  vsbase::UniqueFd fd(os::open(kStore, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return GS_RC_PWSTORE_OPEN;
  const ssize_t got = os::pread(fd.get(), block, kPwBlock, kPwBlockAt);
  if (got != static_cast<ssize_t>(kPwBlock)) return GS_RC_PWSTORE_POSITION;
  return 0;
}

// Opens the store for writing; without one, makes one of the store's size,
// owner-only (*made).
int32_t open_store(vsbase::UniqueFd& fd, bool* made) {
  fd = vsbase::UniqueFd(os::open(kStore, O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (fd) return 0;
  if (errno != ENOENT) {
    struct stat st {};
    return os::stat(kStore, &st) != 0 ? GS_RC_PWSTORE_STATUS : GS_RC_PWSTORE_OPEN;
  }
  fd = vsbase::UniqueFd(
      os::open(kStore, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
  if (!fd) return GS_RC_PWSTORE_OPEN;
  *made = true;
  if (os::ftruncate(fd.get(), kStoreSize) != 0) return GS_RC_PWSTORE_POSITION;
  return 0;
}

// Writes the block into the open store (made owner-only, its times kept)
// and closes it; *written once the store may have changed.
int32_t put_block(vsbase::UniqueFd& fd, const uint8_t* block, bool* written) {
  struct stat before {};
  if (os::fstat(fd.get(), &before) != 0) return GS_RC_PWSTORE_STATUS;
  if (!S_ISREG(before.st_mode)) return GS_RC_PWSTORE_OPEN;
  if (os::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) return GS_RC_PWSTORE_OPEN;
  *written = true;
  const ssize_t put = os::pwrite(fd.get(), block, kPwBlock, kPwBlockAt);
  if (put < 0) return GS_RC_PWSTORE_POSITION;
  if (put != static_cast<ssize_t>(kPwBlock)) return GS_RC_PWSTORE_WRITE;
  if (os::fsync(fd.get()) != 0) return GS_RC_PWSTORE_CLOSE;
  const timespec times[2] = {before.st_mtim, before.st_mtim};
  if (os::futimens(fd.get(), times) != 0) return GS_RC_PWSTORE_TIMES;
  if (os::close(fd.release()) != 0) return GS_RC_PWSTORE_CLOSE;
  return 0;
}

// Saves the block. A failed save leaves the store as it was: one it made
// is removed, one it may have changed gets the previous block back.
int32_t write_block(const uint8_t* block, const uint8_t* previous) {
  vsbase::UniqueFd fd;
  bool made = false, written = false;
  int32_t rc = open_store(fd, &made);
  if (rc == 0) rc = put_block(fd, block, &written);
  if (rc == 0) return 0;
  fd.reset();
  if (made) {
    os::unlink(kStore);
  } else if (written) {
    vsbase::UniqueFd again(os::open(kStore, O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    bool ignored = false;
    if (again) put_block(again, previous, &ignored);
  }
  return rc;
}

// Stores `pw` in the block's write (true) or read area, scrambled with the
// low byte of the time parameter and the client's parameter byte.
void store(uint8_t* block, bool write, uint32_t time_param, uint8_t param, const char* pw) {
  uint8_t area[NODAP_PWD_AREA];
  ScramblePassword(time_param & 0xFFu, param, pw, area);
  if (write) {
    block[515] = static_cast<uint8_t>(time_param & 0xFFu);
    block[257] = param;
    std::memcpy(block + 259, area, 8);
  } else {
    block[0] = static_cast<uint8_t>(time_param & 0xFFu);
    block[258] = param;
    std::memcpy(block + 1, area, 8);
  }
}

int16_t code_of(const GS_HDR* h) { return h->sFunc; }

// Write authority for a server plug-in: a token of the write password made
// for the plug-in's request (checked, failures counted and slowed as the
// node's own), or without a token on a node without a write password that
// "nm_open_node" opens.
int32_t plugin_write_check(const void* record, void* path) {
  State& s = st8();
  std::unique_lock<std::mutex> g(s.lock);
  const bool has_write = s.state == 10 || s.state == 15;
  if (!has_write) return s.open_node ? NODETOKEN_OK : NODETOKEN_BAD;
  if (record == nullptr || path == nullptr) return NODETOKEN_BAD;
  const auto* rec = static_cast<const GS_HDR*>(record);
  if (rec->usDataLen < NODETOKEN_SIZE) return NODETOKEN_BAD;
  const int64_t now = nodetoken_clock_us();
  // The client of the requester path the plug-in serves (its connection).
  auto* sp = static_cast<PATH_ENTRY*>(path);
  const std::string who =
      s.node != nullptr ? client_of(*s.node, sp) : "path " + std::to_string(ld(sp->partner_path));
  if (slowed(s, who, now)) return NODETOKEN_BAD;
  int32_t rc = nodetoken_verify(s.time_param, s.write, record, now);
  if (rc == NODETOKEN_OK) rc = nodetoken_guard_check(s.guard, record, now);
  if (rc == NODETOKEN_OK) {
    count_success(s, who);
    return rc;
  }
  const bool line = log_refusal(s, count_failure(s, who, now), now);
  Node* n = s.node;
  g.unlock();
  if (line) {
    const std::string server(sp->name, ::strnlen(sp->name, GS_NAME_LEN));
    write_refusal(*n, "server " + server.substr(0, server.find_last_not_of(' ') + 1),
                  ld(sp->partner_path));
  }
  return rc;
}

}  // namespace

Access access_of(int16_t c) {
  switch (c) {
    case -8:
    case -262:
    case -313:
    case -1036:
    case -1038:
    case -1039:
    case -1040:
    case -1041:
    case -1043:
    case -4300:
    case -4301:
    case -4320:
    case -4339:
    case -4345:
      return Access::kExempt;
    default:
      break;
  }
  if (c == -12080 || c == -4370 || c == -4344 || (c >= -4338 && c <= -4331) ||
      (c >= -4328 && c <= -4326) || c == -4322 || c == -4319 || c == -4318 || c == -4315 ||
      c == -4313 || c == -4312 || c == -4310 || c == -4308 || c == -1042 ||
      (c >= -1029 && c <= -1027) || c == -350 || (c >= -328 && c <= -326) ||
      (c >= -324 && c <= -322) || (c >= -316 && c <= -314) || (c >= -312 && c <= -310) ||
      c == -303 || c == -263 || c == -142 || c == -140 || c == -137 || (c >= -132 && c <= -130))
    return Access::kWrite;
  if ((c >= -4343 && c <= -4340) || c == -4329 || (c >= -4325 && c <= -4323) || c == -4321 ||
      c == -4314 || c == -4307 || (c >= -4304 && c <= -4302) || c == -352 || c == -261)
    return Access::kRead;
  return Access::kNone;
}

int16_t pw_state() {
  State& s = st8();
  std::lock_guard<std::mutex> g(s.lock);
  return s.state;
}

bool open_node() {
  State& s = st8();
  std::lock_guard<std::mutex> g(s.lock);
  return s.open_node;
}

int16_t check_access(Node& n, PATH_ENTRY* np, Request& r, bool* write_authority) {
  const int16_t code = code_of(r.rec);
  const Access a = access_of(code);
  *write_authority = true;
  if (a == Access::kNone) return GS_RC_UNKNOWN_REQUEST;
  State& s = st8();
  std::unique_lock<std::mutex> g(s.lock);
  const int16_t state = s.state;
  const bool has_write = state == 10 || state == 15;
  // Which passwords the token is checked against.
  const bool check_write = has_write;
  const bool check_read = a == Access::kRead && state == 15;
  const bool must = (a == Access::kWrite && has_write) || check_read;
  if (!check_write && !check_read) {
    // Nothing to verify; the token goes all the same.
    *write_authority = !has_write;
  } else {
    const int64_t now = nodetoken_clock_us();
    const std::string who = client_of(n, np);
    // A slowed client's token is not looked at.
    if (must && slowed(s, who, now))
      return a == Access::kWrite ? GS_RC_WRITE_PASSWORD : GS_RC_READ_PASSWORD;
    bool write_ok = false, read_ok = false;
    if (r.length >= NODETOKEN_SIZE) {
      write_ok = nodetoken_verify(s.time_param, s.write, r.rec, now) == NODETOKEN_OK;
      if (!write_ok && check_read)
        read_ok = nodetoken_verify(s.time_param, s.read, r.rec, now) == NODETOKEN_OK;
    }
    // A token accepted once is never accepted again while it is fresh.
    if ((write_ok || read_ok) && nodetoken_guard_check(s.guard, r.rec, now) != NODETOKEN_OK)
      write_ok = read_ok = false;
    *write_authority = write_ok;
    const bool ok = a == Access::kWrite ? write_ok : (!check_read || write_ok || read_ok);
    if (must && !ok) {
      const bool first = count_failure(s, who, now);
      const bool line = log_refusal(s, first, now);
      g.unlock();
      if (line) write_refusal(n, "request " + std::to_string(code), np->partner_path);
      const int16_t rc = a == Access::kWrite ? GS_RC_WRITE_PASSWORD : GS_RC_READ_PASSWORD;
      if (first && audit_on(n)) {
        // The operator name behind the token, when the request has one.
        std::string name;
        if (r.length >= NODETOKEN_SIZE + 16) {
          Request inner = r;
          inner.data += NODETOKEN_SIZE;
          inner.length -= NODETOKEN_SIZE;
          name = inner.oper();
        }
        if (a == Access::kWrite) write_refused(n, code, name);
      }
      return rc;
    }
    if (must) count_success(s, who);
  }
  g.unlock();
  if (r.length < NODETOKEN_SIZE) return GS_RC_NOT_SUPPORTED;
  // Strip the token.
  std::memmove(r.data, r.data + NODETOKEN_SIZE, r.length - NODETOKEN_SIZE);
  r.length -= NODETOKEN_SIZE;
  r.rec->usDataLen = static_cast<uint16_t>(r.length);
  return 0;
}

int16_t password_state(Node& n, PATH_ENTRY* np, Request& r, uint32_t* len) {
  if (r.room < NODETOKEN_STATE_SIZE) return GS_RC_TOO_LARGE;
  State& s = st8();
  std::lock_guard<std::mutex> g(s.lock);
  uint8_t* d = r.data;
  const bool keyed = s.kx && r.room >= NODETOKEN_STATE_KEYED_SIZE;
  std::memset(d, 0, keyed ? NODETOKEN_STATE_KEYED_SIZE : NODETOKEN_STATE_SIZE);
  std::memcpy(d, &s.start_time, 4);
  std::memcpy(d + 4, s.tm, sizeof s.tm);
  const int32_t level = 210;
  std::memcpy(d + 40, &level, 4);
  const int32_t state = s.state;
  std::memcpy(d + 44, &state, 4);
  std::memcpy(d + 48, np->name, 8);
  const int64_t now = nodetoken_clock_us();
  std::memcpy(d + NODETOKEN_STATE_CLOCK, &now, 8);
  (void)n;
  *len = NODETOKEN_STATE_SIZE;
  if (keyed) {
    std::memcpy(d + NODETOKEN_STATE_KEY, s.kx_public, NODETOKEN_KX_SIZE);
    *len = NODETOKEN_STATE_KEYED_SIZE;
  }
  return 0;
}

int16_t password_command(Node& n, PATH_ENTRY* np, Request& r) {
  const int16_t code = code_of(r.rec);
  const std::string oper = r.oper();
  if (audit_on(n)) write_audit(n, code, oper, " ", 0, false);
  if (r.length < kPwdData) return GS_RC_NOT_SUPPORTED;
  State& s = st8();
  std::unique_lock<std::mutex> g(s.lock);
  const int16_t state = s.state;
  bool allowed = false;
  switch (code) {
    case -313:
      allowed = state == 0;
      break;
    case -312:
      allowed = state == 10;
      break;
    case -311:
      allowed = state == 10 || state == 15;
      break;
    case -310:
      allowed = state == 5 || state == 15;
      break;
    case -314:
      allowed = state == 10;
      break;
    case -315:
      allowed = state == 5 || state == 15;
      break;
    case -316:
      allowed = state == 5 || state == 15;
      break;
    default:
      return GS_RC_UNKNOWN_REQUEST;
  }
  int16_t rc = allowed ? 0 : GS_RC_NOT_SUPPORTED;
  const uint8_t param = r.data[17];
  char pw[8];
  // The first write password comes keyed through the key exchange (a
  // client that does not know it keys it with the blanks in force).
  const bool first = code == -313 && state == 0 && s.kx &&
                     nodetoken_area_open_kx(s.kx_secret, s.kx_public, s.time_param, param, code,
                                            r.data + 18, pw) == 0;
  // Keyed with the blanks, it crossed the wire readable: refused unless
  // the installation takes it.
  if (!first && code == -313 && state == 0 && !s.plain_first) return GS_RC_NOT_SUPPORTED;
  if (!first) nodetoken_area_open(s.write, s.time_param, param, code, r.data + 18, pw);
  const bool new_write = code == -313 || code == -311 || code == -314 || code == -316;
  const bool is_delete = code == -314 || code == -315 || code == -316;
  // Adds and changes carry a password, deletes eight blanks.
  if (is_delete != blank8(pw)) rc = GS_RC_NOT_SUPPORTED;
  const char* other = new_write ? s.read : s.write;
  if (!blank8(pw) && equal8(pw, other)) return GS_RC_PASSWORD_RULE;
  if (rc != 0) return rc;
  char write[8], read[8];
  std::memcpy(write, s.write, 8);
  std::memcpy(read, s.read, 8);
  uint8_t block[kPwBlock];
  std::memcpy(block, s.block, kPwBlock);
  if (new_write) {
    std::memcpy(write, pw, 8);
    store(block, true, s.time_param, param, pw);
  } else {
    std::memcpy(read, pw, 8);
    store(block, false, s.time_param, param, pw);
  }
  if (code == -316) {
    std::memcpy(read, kBlanks, 8);
    store(block, false, s.time_param, param, kBlanks);
  }
  // A store without the other area yet gets blanks there.
  if (!s.have_file) {
    if (new_write && code != -316) store(block, false, s.time_param, param, read);
    if (!new_write) store(block, true, s.time_param, param, write);
  }
  if (const int32_t w = write_block(block, s.block); w != 0) return static_cast<int16_t>(w);
  // Saved: memory follows.
  std::memcpy(s.write, write, 8);
  std::memcpy(s.read, read, 8);
  std::memcpy(s.block, block, kPwBlock);
  s.have_file = true;
  s.state = state_of(write, read);
  st(np->pw_state, s.state);
  st(n.pw_state, s.state);
  return 0;
}

int16_t verify_password(Node& n, PATH_ENTRY* np, Request& r, uint32_t* len) {
  State& s = st8();
  std::unique_lock<std::mutex> g(s.lock);
  const int16_t state = s.state;
  if (state != 10 && state != 15) return GS_RC_NOT_SUPPORTED;
  if (r.length < kPwdData) return GS_RC_NOT_SUPPORTED;
  const int64_t now = nodetoken_clock_us();
  const std::string who = client_of(n, np);
  if (slowed(s, who, now)) return GS_RC_BUSY;
  const uint8_t param = r.data[17];
  char pw[8];
  int32_t result;
  nodetoken_area_open(s.read, s.time_param, param, -4345, r.data + 18, pw);
  const bool read_ok = state == 15 && equal8(pw, s.read);
  nodetoken_area_open(s.write, s.time_param, param, -4345, r.data + 18, pw);
  const bool write_ok = equal8(pw, s.write);
  if (read_ok)
    result = 4;
  else if (write_ok)
    result = 3;
  else
    result = state == 10 ? 1 : 2;
  bool first = false;
  if (result <= 2)
    first = count_failure(s, who, now);
  else
    count_success(s, who);
  const bool line = log_refusal(s, first, now);
  g.unlock();
  if (line) write_refusal(n, "password verification", np->partner_path);
  if (first && audit_on(n)) write_audit(n, result == 1 ? -350 : -352, r.oper(), " ", 0, true);
  uint8_t* rec = r.data;
  if (r.room < 64) return GS_RC_TOO_LARGE;
  std::memset(rec, 0, 64);
  nmr_put32(rec, NMR_OFF_TYPE, NMR_PWD_VERIFY);
  if (const int32_t rc = PrepStrBld(rec, static_cast<int32_t>(r.room)); rc != 0)
    return static_cast<int16_t>(rc);
  nmr_put32(rec, NMR_PV_RESULT, result);
  return seal(r, rec, len);
}

}  // namespace mgmt

int32_t read_node_passwords(Node& n, int16_t* pw_state) {
  mgmt::State& s = mgmt::st8();
  std::lock_guard<std::mutex> g(s.lock);
  s.start_time = n.nb.start_time != 0 ? n.nb.start_time : now_seconds();
  const time_t t = s.start_time;
  std::tm lt{};
  localtime_r(&t, &lt);
  const int32_t tm[9] = {lt.tm_sec,  lt.tm_min,  lt.tm_hour, lt.tm_mday, lt.tm_mon,
                         lt.tm_year, lt.tm_wday, lt.tm_yday, lt.tm_isdst};
  std::memcpy(s.tm, tm, sizeof tm);
  s.time_param = nodetoken_time_param(tm);
  s.node = &n;
  if (s.guard == nullptr) s.guard = nodetoken_guard_create(65536);
  if (!s.kx) s.kx = nodetoken_kx_keypair(s.kx_secret, s.kx_public) == 0;
  nodetoken_set_node_check(mgmt::plugin_write_check);
  char open[8] = {};
  getgparm(GPARM_GLOBAL_FILE, "nm_open_node", open, 7);
  s.open_node = strcasecmp(open, "yes") == 0;
  char plain[8] = {};
  getgparm(GPARM_GLOBAL_FILE, "nm_plain_first_pw", plain, 7);
  s.plain_first = strcasecmp(plain, "yes") == 0;
  std::memcpy(s.write, mgmt::kBlanks, 8);
  std::memcpy(s.read, mgmt::kBlanks, 8);
  s.have_file = false;
  s.state = 0;
  *pw_state = 0;
  if (vsbase::os::access(mgmt::kStore, F_OK) != 0 && errno == ENOENT) return 0;  // no passwords yet
  if (const int32_t rc = mgmt::read_block(s.block); rc != 0) return rc;
  s.have_file = true;
  unscramble_password(s.block[515], s.block[257], s.block + 259, s.write);
  unscramble_password(s.block[0], s.block[258], s.block + 1, s.read);
  s.state = mgmt::state_of(s.write, s.read);
  *pw_state = s.state;
  return 0;
}

int32_t create_password_store(const char write[8], uint32_t time_param, uint8_t param) {
  if (vsbase::os::access(mgmt::kStore, F_OK) == 0 || errno != ENOENT) return GS_RC_PWSTORE_OPEN;
  uint8_t block[mgmt::kPwBlock] = {};
  mgmt::store(block, true, time_param, param, write);
  mgmt::store(block, false, time_param, param, mgmt::kBlanks);
  return mgmt::write_block(block, block);
}

bool open_node_commands() { return mgmt::open_node(); }

void hold_failure(Node& n, PATH_ENTRY* rq) {
  mgmt::State& s = mgmt::st8();
  {
    std::lock_guard<std::mutex> g(s.lock);
    const auto it = s.clients.find(mgmt::client_key(n, rq));
    if (it == s.clients.end() || !it->second.hold) return;
    it->second.hold = false;
  }
  nap_unless_stopping(n, mgmt::kHoldMs);
}

void audit_command_refused(Node& n, int16_t code) { mgmt::write_refused(n, code, ""); }

int16_t check_indirect_token(Node& n, PATH_ENTRY* rq) {
  GS_HDR* rec = rq->path_buff_ptr;
  if (rec->usDataLen < NODETOKEN_SIZE + 10) return GS_RC_NOT_SUPPORTED;
  uint8_t* d = reinterpret_cast<uint8_t*>(rec) + GS_HDR_SIZE;
  int16_t inner;
  std::memcpy(&inner, d + 17, 2);
  mgmt::State& s = mgmt::st8();
  std::unique_lock<std::mutex> g(s.lock);
  const int16_t state = s.state;
  const int64_t now = nodetoken_clock_us();
  const bool write_ok = (state == 10 || state == 15) &&
                        nodetoken_verify(s.time_param, s.write, rec, now) == NODETOKEN_OK;
  const bool read_ok =
      !write_ok && state == 15 && nodetoken_verify(s.time_param, s.read, rec, now) == NODETOKEN_OK;
  bool fresh = (write_ok || read_ok) && nodetoken_guard_check(s.guard, rec, now) == NODETOKEN_OK;
  g.unlock();
  int16_t rc = 0;
  switch (inner) {
    case -1032:
    case -1031:
    case -1030:
    case GS_FN_COMMAND:
    case GS_FN_COMMAND_AT16:
    case GS_FN_COMMAND_256:
      if (!(write_ok && fresh)) rc = GS_RC_WRITE_PASSWORD;
      break;
    case -4304:
    case -4303:
    case -4302:
    case -1035:
    case -1033: {
      if (state == 15 && !fresh) rc = GS_RC_READ_PASSWORD;
      const int16_t as = write_ok && fresh ? -4305 : -4306;
      if (rc == 0 && inner == -4304) std::memcpy(d + 17, &as, 2);
      break;
    }
    default:
      rc = GS_RC_UNKNOWN_REQUEST;
  }
  if (rc == GS_RC_WRITE_PASSWORD && mgmt::audit_on(n)) {
    std::string name;
    if (inner == GS_FN_COMMAND_AT16 && rec->usDataLen >= NODETOKEN_SIZE + 26) {
      const char* at = reinterpret_cast<const char*>(d) + NODETOKEN_SIZE + 10;
      name = mgmt::Request::clean(std::string(at, strnlen(at, 16)));
    }
    mgmt::write_refused(n, inner, name);
  }
  if (rc != 0) return rc;
  std::memmove(d, d + NODETOKEN_SIZE, rec->usDataLen - NODETOKEN_SIZE);
  rec->usDataLen = static_cast<uint16_t>(rec->usDataLen - NODETOKEN_SIZE);
  return 0;
}

}  // namespace hubr
