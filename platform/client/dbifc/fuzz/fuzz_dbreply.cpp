// The client's reading of the replies a node's database server sends: the
// input is the operation (1 byte), the reply code (2 bytes), the caller's
// two buffer sizes (2 bytes each) and the reply's fields. Every output goes
// into a heap block of exactly the size the caller gives, so a write past
// it is caught. Checks: a record read that answers 0 or 222 says no more
// than its buffer holds; a reply that does not hold together leaves the
// caller's length as it was.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dbifc.h"
#include "dbwire.h"
#include "fuzz_seeds.h"
#include "remote.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void read_record(int16_t rc, const std::vector<uint8_t>& fields, int size, int key_size) {
  std::vector<uint8_t> buf(static_cast<size_t>(size));
  std::vector<char> key(static_cast<size_t>(key_size));
  int16_t length = -7;
  const int16_t got =
      dbifc::reply::record(rc, fields, size, &length, size > 0 ? buf.data() : nullptr,
                           key_size > 0 ? key.data() : nullptr, key_size);
  if (got == 0 || got == DBIFC_RC_SHORT_BUFFER) check(length >= 0 && length <= size);
  if (got == dbifc::reply::kBad) check(length == -7);
}

void read_reply(int op, int16_t rc, const std::vector<uint8_t>& fields, int a, int b) {
  switch (op) {
    case 0: {
      double free = 0;
      dbifc::reply::space(rc, fields, &free);
      return;
    }
    case 1: {
      std::vector<uint8_t> st(DBIFC_STATS_SIZE);
      dbifc::reply::stats(rc, fields, st.data());
      return;
    }
    case 2:
      return read_record(rc, fields, a, b);
    case 3: {
      std::vector<char> key(static_cast<size_t>(b));
      dbifc::reply::key(rc, fields, b > 0 ? key.data() : nullptr, b);
      return;
    }
    case 4: {
      std::vector<uint8_t> common(static_cast<size_t>(a)), type(static_cast<size_t>(b));
      dbifc::reply::headers(rc, fields, a > 0 ? common.data() : nullptr, a,
                            b > 0 ? type.data() : nullptr, b);
      return;
    }
    default: {
      int32_t unchanged = 0, now = 0;
      dbifc::reply::watch(rc, fields, &unchanged, (b & 1) != 0 ? &now : nullptr);
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    auto seed = [&](uint8_t op, int16_t rc, uint16_t a, uint16_t b, const dbwire::Writer& w) {
      fuzzseeds::Bytes s = {op,
                            static_cast<uint8_t>(rc),
                            static_cast<uint8_t>(rc >> 8),
                            static_cast<uint8_t>(a),
                            static_cast<uint8_t>(a >> 8),
                            static_cast<uint8_t>(b),
                            static_cast<uint8_t>(b >> 8)};
      s.insert(s.end(), w.data().begin(), w.data().end());
      add(s);
    };
    const double free = 1e9;
    seed(0, 0, 0, 0, dbwire::Writer().bytes(&free, sizeof free));
    seed(1, 0, 0, 0, dbwire::Writer().bytes(std::vector<uint8_t>(64, 1).data(), 64));
    seed(2, 0, 100, 19, dbwire::Writer().i32(4).text("S001").text("data"));
    seed(2, DBIFC_RC_SHORT_BUFFER, 3, 19, dbwire::Writer().i32(3).text("S002").text("hel"));
    seed(3, 0, 0, 19, dbwire::Writer().text("S999"));
    seed(4, 0, 256, 8, dbwire::Writer().text(std::string(256, 'c')).text("type"));
    seed(5, 0, 0, 1, dbwire::Writer().i32(1).i32(12345));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const int op = data[0] % 6;
  const auto rc = static_cast<int16_t>(u16(data + 1));
  const int a = u16(data + 3) % 20000, b = u16(data + 5) % 2000;
  const std::vector<uint8_t> fields(data + 7, data + size);
  read_reply(op, rc, fields, a, b);
  return 0;
}
