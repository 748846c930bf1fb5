// The DBIFC calls with names, keys, buffer sizes and record lengths from
// the input, on real files of a data directory below the run directory.
// Input: a series of calls, each a call byte, then its arguments: a name
// selector (0 to 5 pick a name of the set below; else that many bytes
// follow as the name), a key length byte (signed: past the file's key
// length, or negative) and that many key bytes, a 16-bit buffer size or
// record length (bit 15: negative), a mode byte.
// Checks: every code is one of the interface's; a read returns no more
// than the buffer and writes nothing beyond it (the buffers are exactly
// the sizes given, so the address sanitizer sees any byte past them);
// data longer than the record size is never taken; no name creates or
// touches anything outside the data directory.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dbifc.h"
#include "fuzz_seeds.h"

namespace {

const char* const kNames[] = {"A.seg", "T.TBL", "S.DB", "a.SEG", "data/A.seg", "../A.seg"};
constexpr int kFiles = 3;
const int kKeyLen[kFiles] = {19, 8, 3};
const int kRecord[kFiles] = {4096, 642, 10};

int16_t g_local = 0;
int16_t g_remote = 0;

struct Reader {
  const uint8_t* p;
  size_t n;
  bool more() const { return n > 0; }
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  int size16() {
    const int lo = byte(), hi = byte();
    const int v = ((hi & 0x7F) << 8) | lo;
    return (hi & 0x80) != 0 ? -v : v;
  }
  std::string bytes(size_t k) {
    k = std::min(k, n);
    std::string s(reinterpret_cast<const char*>(p), k);
    p += k;
    n -= k;
    return s;
  }
  std::string name() {
    const uint8_t sel = byte();
    if (sel < sizeof kNames / sizeof kNames[0]) return kNames[sel];
    return bytes(sel & 0x3F);
  }
  // A key of a signed length: its bytes, or a null key for a negative one.
  std::vector<char> key(int& len) {
    len = static_cast<int8_t>(byte());
    if (len < 0) return {};
    const std::string s = bytes(static_cast<size_t>(len));
    std::vector<char> k(s.begin(), s.end());
    k.resize(static_cast<size_t>(len), ' ');
    return k;
  }
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void check_code(int16_t rc) {
  static const std::set<int16_t> known = {0,   1,   4,   207, 210, 214, 222,
                                          230, 240, 257, 301, 302, 303, 310};
  check(known.count(rc) == 1);
}

std::set<std::string> listing(const char* dir) {
  std::set<std::string> s;
  if (DIR* d = ::opendir(dir)) {
    while (const dirent* e = ::readdir(d)) s.insert(e->d_name);
    ::closedir(d);
  }
  return s;
}

std::set<std::string> g_run_dir;

void run_call(Reader& in) {
  const uint8_t call = in.byte();
  const int16_t h = (call & 0x80) != 0 ? g_remote : g_local;
  const std::string name = in.name();
  const char* file = name.c_str();
  int16_t rc = 0;
  switch (call & 0x0F) {
    case 0: {  // read, with a buffer of exactly the size given
      int klen = 0;
      std::vector<char> key = in.key(klen);
      const int size = in.size16();
      const int lock = in.byte() % 4;
      static const char* const kOps[] = {"==", ">", ">=", "<", "<=", "=<", ""};
      const char* op = kOps[in.byte() % 7];
      std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 0);
      int16_t len = -1;
      if ((call & 0x40) != 0) {
        rc = GetKeyDA(h, file, op, key.empty() ? nullptr : key.data(), klen, lock, size, &len,
                      buf.empty() ? nullptr : buf.data());
      } else {
        rc = GetRecDA(h, file, op, key.empty() ? nullptr : key.data(), klen, lock, size, &len,
                      buf.empty() ? nullptr : buf.data());
      }
      if (rc == 0 || rc == DBIFC_RC_SHORT_BUFFER) check(len >= 0 && len <= size);
      break;
    }
    case 1: {  // walk keys
      int klen = 0;
      std::vector<char> key = in.key(klen);
      static const char* const kWalks[] = {"==", ">", "<=", "<", ">="};
      const char* op = kWalks[in.byte() % 5];
      rc = GetKeyND(h, file, op, key.empty() ? nullptr : key.data(), klen);
      break;
    }
    case 2: {  // write, with a record length from the input
      int klen = 0;
      std::vector<char> key = in.key(klen);
      const int length = in.size16();
      const int mode = in.byte() % 4;
      std::vector<char> data(length > 0 ? static_cast<size_t>(length) : 0, 'd');
      rc = PutRecDA(h, file, key.empty() ? nullptr : key.data(), klen, mode, length,
                    data.empty() ? nullptr : data.data());
      if (rc == 0 && mode != DBIFC_PUT_DELETE)
        for (int f = 0; f < kFiles; ++f)
          if (name == kNames[f]) check(length <= kRecord[f]);
      break;
    }
    case 3: {  // header write
      const std::string key = in.bytes(in.byte() % 24);
      const int type = in.byte() == 0 ? 300 : 84;
      int32_t flags = in.byte();
      if ((flags & 0x80) != 0) flags |= DBIFC_HDR_FULL;
      const int len = in.size16();
      std::vector<char> common(DBIFC_COMMON_HDR_SIZE, 'c');
      std::vector<char> type_hdr(len > 0 ? static_cast<size_t>(len) : 0, 't');
      rc = AddUpdDBHdrDA(h, file, key.c_str(), type, flags, common.data(),
                         type_hdr.empty() ? nullptr : type_hdr.data(), len);
      break;
    }
    case 4: {  // header read, with buffers of exactly the sizes given
      const std::string key = in.bytes(in.byte() % 24);
      const int csize = in.size16(), tsize = in.size16();
      std::vector<char> c(csize > 0 ? static_cast<size_t>(csize) : 0),
          t(tsize > 0 ? static_cast<size_t>(tsize) : 0);
      rc = GetDBHdrDA(h, file, key.c_str(), 84, 0, c.empty() ? nullptr : c.data(), csize,
                      t.empty() ? nullptr : t.data(), tsize);
      break;
    }
    case 5: {
      const std::string key = in.bytes(in.byte() % 24);
      int32_t unchanged = 0, value = 0;
      rc = DogDBHdrDA(h, file, key.c_str(), 84, static_cast<int32_t>(in.size16()), &unchanged,
                      &value);
      if (rc == 0) check(value != 0);
      break;
    }
    case 6: {
      const std::string key = in.bytes(in.byte() % 24);
      rc = DelDBHdrDA(h, file, key.c_str(), 84);
      break;
    }
    case 7: {
      const int klen = static_cast<int8_t>(in.byte()), rec = in.size16();
      rc = CreateDA(h, file, klen, rec, 32);
      break;
    }
    case 8: {
      unsigned char stats[DBIFC_STATS_SIZE];
      rc = GetStats(h, file, stats);
      break;
    }
    case 9:
      rc = GetLokDA(h, file, "fuzz", 4, 1);
      break;
    case 10:
      rc = RelLokDA(h, file);
      break;
    case 11:
      rc = ClsFilDA(h, file);
      break;
    case 12: {  // another node by name
      int16_t s = 0;
      unsigned char sd[DBIFC_SESSION_DATA_SIZE];
      rc = OpnSesDAE(&s, "FUZZ", file, 1, 0, 40, 8, 96, sd, 0);
      if (rc == 0) check(CloSesDA(s) == 0);
      break;
    }
    default: {
      double space = 0;
      rc = GetSpace(h, &space);
      break;
    }
  }
  check_code(rc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    using fuzzseeds::bytes;
    const std::string key = "HELLO           000";
    add(bytes(std::string("\x02\x00\x13") + key + "\x10\x00\x02"));            // write
    add(bytes(std::string("\x00\x00\x13") + key + "\x00\x10\x00\x00"));        // read
    add(bytes(std::string("\x00\x00\x19") + key + "ZZZZZZ\x00\x10\x00\x00"));  // long key
    add(bytes(std::string("\x02\x01\x08KEY12345\x83\x02\x02")));               // too long
    add(bytes(std::string("\x03\x00\x05HELLO\x01\x90\x20\x08")));              // header
    add(bytes(std::string("\x04\x00\x05HELLO\x00\x01\x20\x08")));
    add(bytes(std::string("\x01\x00\x02\x05T\x01")));     // walk
    add(bytes(std::string("\x07\x05\x40\x13\x00\x10")));  // create "../A.seg"
    add(bytes(std::string("\x07\x09sub/x.seg\x13\x00\x10")));
    add(bytes(std::string("\x8c\x05NODEB")));
  });
  ::mkdir("data", 0700);
  ::mkdir("nodeb", 0700);
  if (FILE* f = std::fopen("VSGBL.CFG", "w")) {
    std::fputs("db_path \"data\"\n", f);
    std::fclose(f);
  }
  if (FILE* f = std::fopen(DBIFC_NODE_FILE, "w")) {
    std::fputs("NODEB nodeb\n", f);
    std::fclose(f);
  }
  int work = 0;
  if (OpnFPSDA(&g_local, "FUZZ", 1, &work, nullptr) != 0) __builtin_trap();
  if (OpnSesDAE(&g_remote, "FUZZ", "NODEB", 1, 0, 40, 8, 96, nullptr, 0) != 0) __builtin_trap();
  dbifc_test_set_lock_wait(0);
  for (int16_t h : {g_local, g_remote})
    for (int f = 0; f < kFiles; ++f) CreateDA(h, kNames[f], kKeyLen[f], kRecord[f], 32);
  g_run_dir = listing(".");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  for (int i = 0; i < 16 && in.more(); ++i) run_call(in);
  // Nothing appears beside the data directories.
  check(listing(".") == g_run_dir);
  check(listing("data/..") == g_run_dir);
  // Files a name created inside them go again, so the set stays small.
  for (const char* dir : {"data", "nodeb"})
    for (const std::string& n : listing(dir)) {
      if (n == "." || n == ".." || n == ".dbifc.lock") continue;
      bool base = false;
      for (int f = 0; f < kFiles; ++f) base = base || n == kNames[f];
      if (!base) ::unlink((std::string(dir) + "/" + n).c_str());
    }
  return 0;
}
