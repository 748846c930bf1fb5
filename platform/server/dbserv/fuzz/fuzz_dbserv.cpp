// The database server's entry with records a hostile peer sends: the input
// is a series of records, each a function code (2 bytes), a data length
// (2 bytes), that many data bytes (as many as are left when fewer), and a
// maximum reply length (2 bytes), served by one of two instances on real
// files of a data directory below the run directory.
// Checks: the reply is 0 or 846, never longer than the maximum reply length
// nor the buffer; a reply of 0 begins with a 4-byte DBIFC code field; no
// record creates or touches anything outside the data directory.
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
#include "dbwire.h"
#include "fuzz_seeds.h"
#include "gsrec.h"
#include "locsrv.h"
#include "textpars.h"

extern "C" {
int32_t init(int32_t quantity, uint8_t* flags, const char* parm, PATH_ENTRY* entry);
void server(GS_HDR* record, int32_t instance, uint8_t* flags, PATH_ENTRY* entry);
}

namespace {

constexpr size_t kBuffer = 16384;
std::set<std::string> g_run_dir;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::set<std::string> listing(const char* dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir)) {
    while (dirent* e = ::readdir(d)) names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

uint16_t u16(const uint8_t*& p, size_t& n) {
  if (n < 2) {
    n = 0;
    return 0;
  }
  const uint16_t v = static_cast<uint16_t>(p[0] | p[1] << 8);
  p += 2;
  n -= 2;
  return v;
}

void serve_one(const uint8_t*& p, size_t& n, int32_t instance) {
  std::vector<uint8_t> buf(kBuffer, 0);
  auto* h = reinterpret_cast<GS_HDR*>(buf.data());
  std::memcpy(h->achServer, "DBSERV  ", 8);
  h->sFunc = static_cast<int16_t>(u16(p, n));
  size_t len = u16(p, n);
  len = std::min({len, n, kBuffer - GS_HDR_SIZE});
  std::memcpy(buf.data() + GS_HDR_SIZE, p, len);
  p += len;
  n -= len;
  h->usDataLen = static_cast<uint16_t>(len);
  const uint16_t max = static_cast<uint16_t>(std::min<size_t>(u16(p, n), kBuffer - GS_HDR_SIZE));
  h->usMaxReply = max;
  const int16_t fn = h->sFunc;
  server(h, instance, nullptr, nullptr);
  check(h->sFunc == 0 || h->sFunc == GS_RC_NOT_SUPPORTED);
  check(h->usMaxReply <= max);
  if (h->sFunc == 0 && fn > 0) {
    dbwire::Reader r(buf.data() + GS_HDR_SIZE, h->usMaxReply);
    r.i32();
    check(r.ok());
  }
}

}  // namespace

// The statement parser that NODAP (the server's write-authority check)
// loads and lets go while it starts stays loaded as this program's own
// dependency: unloaded, its coverage counters went with it and the fuzzer
// wrote into unmapped memory.
[[maybe_unused]] const volatile auto kParserKept = &GCFG_Open;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    auto rec = [&](dbwire::DbOp op, const dbwire::Writer& w, uint16_t max = 16000) {
      fuzzseeds::Bytes b;
      const uint16_t fn = static_cast<uint16_t>(op), len = static_cast<uint16_t>(w.data().size());
      b.insert(b.end(), {static_cast<uint8_t>(fn), static_cast<uint8_t>(fn >> 8),
                         static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8)});
      b.insert(b.end(), w.data().begin(), w.data().end());
      b.insert(b.end(), {static_cast<uint8_t>(max), static_cast<uint8_t>(max >> 8)});
      return b;
    };
    using dbwire::DbOp;
    using dbwire::Writer;
    add(rec(DbOp::create, Writer().text("A.DB").i32(8).i32(100).i32(0)));
    add(rec(DbOp::put_rec, Writer().text("A.DB").text("K").i32(8).i32(1).text("data")));
    add(rec(DbOp::get_rec, Writer().text("A.DB").text("==").text("K").i32(8).i32(0).i32(100)));
    add(rec(DbOp::get_key, Writer().text("A.DB").text(">").text("").i32(8).i32(0).i32(10), 30));
    add(rec(DbOp::key_nd, Writer().text("A.DB").text(">=").text("K").i32(8)));
    add(rec(DbOp::get_hdr, Writer().text("A.DB").text("K").i32(3).i32(256).i32(-1)));
    add(rec(DbOp::dog_hdr, Writer().text("A.DB").text("K").i32(3).i32(1)));
    add(rec(DbOp::get_lock, Writer().text("../L").i32(1)));
    add(rec(DbOp::stats, Writer().text("A.DB")));
    add(rec(DbOp::space, Writer()));
  });
  ::mkdir("data", 0700);
  if (FILE* f = std::fopen("VSGBL.CFG", "w")) {
    std::fputs("db_path \"data\"\n", f);
    std::fclose(f);
  }
  dbifc_test_set_lock_wait(0);
  init(2, nullptr, "", nullptr);
  g_run_dir = listing(".");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  size_t n = size;
  for (int i = 0; i < 16 && n > 0; ++i) serve_one(p, n, i & 1);
  check(listing(".") == g_run_dir);
  // Files a record created go again, so the set stays small; the unbind
  // ends the instances' sessions.
  for (int32_t instance : {0, 1}) {
    GS_HDR h{};
    h.sFunc = GS_FN_UNBIND;
    server(&h, instance, nullptr, nullptr);
  }
  for (const std::string& name : listing("data"))
    if (name != "." && name != ".." && name != ".dbifc.lock") ::unlink(("data/" + name).c_str());
  return 0;
}
