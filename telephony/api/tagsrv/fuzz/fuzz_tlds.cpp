// Element streams from outside: any bytes read as a stream (plain or behind
// either header, with or without a size), walked element by element and by
// type, dumped, and copied element by element into a stream being built in
// a caller's buffer and in a growing one; the copies must read back alike.
// Input: a flag byte (bits 0-1 the header form, bit 2 size given, bit 3
// the copy's caller buffer), a type byte to search for, then the stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_seeds.h"
#include "tagsrv.h"

namespace {

struct Element {
  uint16_t type;
  std::vector<uint8_t> data;
};

// A stream built with the library, as a reply or a request carries it.
fuzzseeds::Bytes build(uint32_t form, const std::vector<Element>& list) {
  HTLDS h = nullptr;
  if (TLDS_Open(nullptr, &h, 0, nullptr, TLDS_WRITE | form) != TLDS_OK) return {};
  for (const Element& e : list)
    TLDS_Append(nullptr, h, e.type, static_cast<uint16_t>(e.data.size()), e.data.data());
  uint16_t len = 0;
  void* buf = nullptr;
  TLDS_Close(nullptr, h, &len, &buf);
  fuzzseeds::Bytes out(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
  TLDS_Free(nullptr, buf);
  return out;
}

// Every element from the first on, until the walk ends.
std::vector<Element> walk(HTLDS h) {
  std::vector<Element> out;
  uint16_t mode = TLDS_FIRST;
  for (;;) {
    uint16_t type = 0, len = 0;
    void* data = nullptr;
    if (TLDS_Find(nullptr, h, 0, mode, &type, &len, &data) != TLDS_OK) break;
    const auto* p = static_cast<const uint8_t*>(data);
    out.push_back({type, std::vector<uint8_t>(p, p + len)});
    mode = TLDS_NEXT;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    const std::vector<Element> request = {{1, {1, 0}},
                                          {100, {5, 0, 1, 0, 1, 0, 1, 0}},
                                          {101, {2, 0, 0, 0, 3, 0}},
                                          {104, {'C', 'O', 'D', 'E', 'C', ' ', '=', ' ', 'A'}}};
    const std::vector<Element> reply = {{2, std::vector<uint8_t>(16, 0)},
                                        {102, {1, 0, 0xFF, 0xFF, 0, 1, 0, 0, 0, 0}},
                                        {103, {'5', '5', '5'}}};
    for (uint8_t flags : {0, 4, 8, 12}) {
      for (const auto* list : {&request, &reply}) {
        fuzzseeds::Bytes s = {flags, 100};
        fuzzseeds::Bytes b = build(0, *list);
        s.insert(s.end(), b.begin(), b.end());
        add(s);
      }
      for (uint32_t form : {TLDS_REQUEST_HDR, TLDS_REPLY_HDR}) {
        fuzzseeds::Bytes s = {static_cast<uint8_t>(flags | (form >> 8)), 2};
        fuzzseeds::Bytes b = build(form, reply);
        s.insert(s.end(), b.begin(), b.end());
        add(s);
      }
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size - 2 > 0xFFFF) return 0;
  const uint8_t flags = data[0];
  const uint16_t wanted = data[1];
  const size_t n = size - 2;
  // An exact-size copy, so a read past the stream is seen.
  std::unique_ptr<uint8_t[]> stream(new uint8_t[n == 0 ? 1 : n]);
  std::memcpy(stream.get(), data + 2, n);
  const uint32_t form = static_cast<uint32_t>(flags & 3) << 8;
  // Without a size (or with size 0) a header form trusts its length word:
  // only a buffer that holds what the word claims may be opened that way.
  uint16_t given = static_cast<uint16_t>(n);
  if (form != 0 && ((flags & 4) == 0 || n == 0)) {
    if (n < TLDS_LENGTH_BASE) return 0;
    uint16_t at10, at14;
    std::memcpy(&at10, stream.get() + TLDS_REQUEST_LENGTH, 2);
    std::memcpy(&at14, stream.get() + TLDS_REPLY_LENGTH, 2);
    const uint32_t claim = uint32_t{(form & TLDS_REPLY_HDR) ? at14 : at10} + TLDS_LENGTH_BASE;
    if (claim > n) return 0;
    given = 0;
  }

  HTLDS in = nullptr;
  if (TLDS_Open(nullptr, &in, given, stream.get(), TLDS_READ | form) != TLDS_OK) return 0;
  const std::vector<Element> all = walk(in);

  // Searches by type from the start and onwards.
  uint16_t mode = TLDS_FIRST;
  while (TLDS_Find(nullptr, in, wanted, mode, nullptr, nullptr, nullptr) == TLDS_OK)
    mode = TLDS_NEXT;
  if (FILE* devnull = std::fopen("/dev/null", "w")) {
    TLDS_Output(nullptr, in, devnull, 4);
    std::fclose(devnull);
  }
  TLDS_Close(nullptr, in, nullptr, nullptr);

  // The copy: into a caller's buffer of exactly the input's size, or a
  // growing one; whatever fits reads back the same.
  const bool callers = (flags & 8) != 0;
  std::unique_ptr<uint8_t[]> area(new uint8_t[n + TLDS_HEADER + 1]);
  HTLDS out = nullptr;
  if (TLDS_Open(nullptr, &out, callers ? static_cast<uint16_t>(n) : 0,
                callers ? area.get() : nullptr, TLDS_WRITE) != TLDS_OK)
    return 0;
  size_t copied = 0;
  for (const Element& e : all) {
    if (TLDS_Append(nullptr, out, e.type, static_cast<uint16_t>(e.data.size()), e.data.data()) !=
        TLDS_OK)
      break;
    ++copied;
  }
  uint16_t len = 0;
  void* buf = nullptr;
  TLDS_Close(nullptr, out, &len, &buf);

  HTLDS back = nullptr;
  if (TLDS_Open(nullptr, &back, len, buf, TLDS_READ) == TLDS_OK) {
    const std::vector<Element> again = walk(back);
    if (again.size() != copied) std::abort();
    for (size_t i = 0; i < copied; ++i)
      if (again[i].type != all[i].type || again[i].data != all[i].data) std::abort();
    TLDS_Close(nullptr, back, nullptr, nullptr);
  }
  if (!callers) TLDS_Free(nullptr, buf);
  return 0;
}
