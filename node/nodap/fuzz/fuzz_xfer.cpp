// NODAP's file transfers against a node that sends any byte stream: a get
// into a directory of its own (with the destination there before or not,
// replaced or not) or a put of a local file. Whatever the node answers,
// nothing but the destination ever stays in the directory (no work file
// left, no other name made), an existing destination is never touched
// without the replace mode, a get that succeeds leaves exactly the bytes
// its progress reported, progress never passes the total, and the source
// of a put is never changed.
// Input: piece seed (1 byte), flags (1 byte: bit 0 a put, bit 1 replace,
// bit 2 the destination exists), then the node's stream.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_gs.h"
#include "fuzz_seeds.h"
#include "gsrec.h"
#include "nodap.h"
#include "nodetoken.h"

namespace {

using fuzzseeds::Bytes;

constexpr const char* kNode = "HOSTILE";
constexpr const char* kNodeFile = "C:\\VS\\DATA.DAT";
constexpr const char* kGetDir = "get";
constexpr const char* kDest = "get\\FILE.DAT";
constexpr const char* kDestNative = "get/FILE.DAT";
constexpr const char* kSource = "PUT.SRC";
constexpr size_t kSourceSize = 9000;
const Bytes kOld = fuzzseeds::bytes("the destination as it was");

void check(bool ok) {
  if (!ok) std::abort();
}

Bytes read_file(const char* name) {
  Bytes b;
  if (FILE* f = std::fopen(name, "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
  }
  return b;
}

void write_file(const char* name, const Bytes& b) {
  FILE* f = std::fopen(name, "wb");
  check(f != nullptr);
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

// The names in the get directory.
std::vector<std::string> entries() {
  std::vector<std::string> names;
  DIR* d = ::opendir(kGetDir);
  check(d != nullptr);
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  return names;
}

struct Progress {
  bool seen = false;
  uint32_t done = 0;
};
Progress g_progress;

void on_progress(int16_t, NODAP_PROGRESS* p) {
  check(static_cast<uint32_t>(p->lDone) <= static_cast<uint32_t>(p->lTotal));
  check(std::strlen(p->pszTotal) + std::strlen(p->pszDone) + std::strlen(p->pszRatio) +
            std::strlen(p->pszSource) + std::strlen(p->pszDest) !=
        0);
  g_progress.seen = true;
  g_progress.done = static_cast<uint32_t>(p->lDone);
}

void get(bool replace, bool exists) {
  std::remove(kDestNative);
  check(entries().empty());
  if (exists) write_file(kDestNative, kOld);
  int16_t h = 0;
  check(OpnSesNM(&h, "OPER", kNode, "secret1", 1, NODAP_SESSION_TYPE, 0) == 0);
  const int32_t rc = GetFileFromNode(h, kNode, kNodeFile, kDest,
                                     replace ? NODAP_XFER_REPLACE : NODAP_XFER_NEW, on_progress);
  check(CloSesNM(h) == 0);
  const std::vector<std::string> names = entries();
  check(names.empty() || (names.size() == 1 && names[0] == "FILE.DAT"));
  if (exists && !replace) {
    check(rc == NODAP_RC_XFER_EXISTS && fuzzgs::HostileNode::the().requests() == 0);
    check(read_file(kDestNative) == kOld);
  }
  if (rc == 0) {
    struct stat st {};
    check(::stat(kDestNative, &st) == 0 && S_ISREG(st.st_mode));
    check(g_progress.seen && static_cast<uint64_t>(st.st_size) == g_progress.done);
  }
}

void put(bool replace) {
  int16_t h = 0;
  check(OpnSesNM(&h, "OPER", kNode, "secret1", 1, NODAP_SESSION_TYPE, 0) == 0);
  PutFileToNode(h, kNode, kSource, kNodeFile, replace ? NODAP_XFER_REPLACE : NODAP_XFER_NEW,
                on_progress);
  check(CloSesNM(h) == 0);
}

Bytes source_bytes() {
  Bytes b(kSourceSize);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
  return b;
}

// ---- The node's replies, as it makes them -------------------------------------

Bytes ok(const Bytes& data = {}) { return fuzzgs::reply(kNode, 0, data); }

Bytes ints(std::initializer_list<int32_t> v) {
  Bytes b;
  for (int32_t x : v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&x);
    b.insert(b.end(), p, p + 4);
  }
  return b;
}

// The password state: start time, time fields, level, state, node name,
// the node's clock.
Bytes password_state(int32_t state) {
  Bytes d(NODETOKEN_STATE_SIZE, 0);
  const Bytes head = ints({1700000000, 0, 0, 12, 15, 6, 126, 2, 165, 0, 210, state});
  std::copy(head.begin(), head.end(), d.begin());
  std::memcpy(d.data() + 48, "HOSTILE ", 8);
  const int64_t now = nodetoken_clock_us();
  std::memcpy(d.data() + NODETOKEN_STATE_CLOCK, &now, 8);
  return ok(d);
}

Bytes conversation(uint8_t flags, const std::vector<Bytes>& replies) {
  Bytes b{3, flags};
  for (const auto& r : replies) b.insert(b.end(), r.begin(), r.end());
  return b;
}

// A get of `size` bytes in blocks, as the node answers it.
Bytes get_seed(uint8_t flags, uint32_t size, int32_t state = 0) {
  std::vector<Bytes> r{password_state(state), ok(ints({14000, 1})),
                       ok(ints({1600000000, static_cast<int32_t>(size)}))};
  uint32_t left = size;
  do {
    const uint32_t n = std::min<uint32_t>(left, NODAP_XFER_BLOCK);
    r.push_back(ok(Bytes(n, static_cast<uint8_t>('a' + r.size()))));
    left -= n;
    if (n < NODAP_XFER_BLOCK) break;
  } while (true);
  r.push_back(ok());
  return conversation(flags, r);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    add(get_seed(0, 5000));
    add(get_seed(2, 0));
    add(get_seed(6, NODAP_XFER_BLOCK, 10));
    add(get_seed(4, 100));
    add(conversation(0, {password_state(0), fuzzgs::reply(kNode, 858, {})}));
    add(conversation(
        0, {password_state(15), fuzzgs::reply(kNode, GS_RC_WRITE_PASSWORD, {}), password_state(15),
            ok(ints({14000, 1})), ok(ints({1600000000, 10})), ok(Bytes(20, 'x'))}));
    add(conversation(1, {password_state(0), ok(ints({14000, 1})), ok(), ok(), ok(), ok(), ok()}));
    add(conversation(3, {password_state(10), ok(ints({14000, 1})), ok(), ok(),
                         fuzzgs::reply(kNode, GS_RC_SUSPENDED, {}), ok()}));
    add(conversation(1, {password_state(0), fuzzgs::reply(kNode, 808, {})}));
  });
  fuzzgs::HostileNode::name(kNode);
  ::mkdir(kGetDir, 0700);
  write_file(kSource, source_bytes());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[1];
  fuzzgs::HostileNode::the().serve(data + 2, size - 2, data[0], true);
  g_progress = Progress{};
  if (flags & 1) {
    put(flags & 2);
    check(read_file(kSource) == source_bytes());
  } else {
    get(flags & 2, flags & 4);
  }
  return 0;
}
