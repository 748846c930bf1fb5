// Name tables through their exports: growth with stable indices, look-up
// rules, limits, allocation failures, the dump, and adds beside readers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nametbl.h"
#include "phmem.h"
#include "strutil.h"

namespace {

// Refuses the allocation `g_fail_at` allocations from now (1 = the next).
std::atomic<int> g_fail_at{0};
int fail_hook(PIB*, size_t) { return g_fail_at.fetch_sub(1) == 1 ? 1 : 0; }

class FailNth {
 public:
  explicit FailNth(int n) {
    g_fail_at = n;
    phmem_set_fail_hook(fail_hook);
  }
  ~FailNth() { phmem_set_fail_hook(nullptr); }
};

// Owns a table for the test.
struct Table {
  HNT h = nullptr;
  explicit Table(uint16_t slots = 0) { EXPECT_EQ(NT_Create(nullptr, slots, &h), 0); }
  ~Table() {
    if (h != nullptr) NT_Destroy(nullptr, h);
  }
  int16_t add(const char* name, uint32_t size = 0, uint16_t* index = nullptr, void** data = nullptr,
              int16_t exact = 0) {
    return NT_Find(nullptr, h, name, exact, 1, size, index, data);
  }
  int16_t size() const {
    int16_t n = -1;
    EXPECT_EQ(NT_Size(nullptr, h, &n), 0);
    return n;
  }
};

std::string dump(HNT h, int16_t length) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  NT_Dump(nullptr, h, f, length);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// The dump lines of the first `count` bytes (the line maker is COMNLIB's).
std::string hex(const void* data, size_t count) {
  std::string out;
  char line[HEX_DUMP_LINE];
  for (size_t off = 0; off < count; off += 16) {
    hex_dump(static_cast<const char*>(data) + off, line, static_cast<int>(off),
             static_cast<int>(count - off < 16 ? count - off : 16));
    out += std::string(" ") + line + "\n";
  }
  return out;
}

std::string fmt(const char* format, const void* p) {
  char line[128];
  std::snprintf(line, sizeof line, format, p);
  return line;
}

TEST(NameTable, GrowsByTwentyAndKeepsEveryIndex) {
  Table t;
  EXPECT_EQ(t.h->usSlots, NT_DEFAULT_SLOTS);
  std::vector<void*> blocks;
  for (int i = 0; i < 41; ++i) {
    const std::string name = "name" + std::to_string(i);
    uint16_t index = 999;
    void* data = nullptr;
    ASSERT_EQ(t.add(name.c_str(), 8, &index, &data), NT_RC_ADDED) << i;
    EXPECT_EQ(index, i);
    ASSERT_NE(data, nullptr);
    std::memcpy(data, &i, sizeof i);
    blocks.push_back(data);
  }
  EXPECT_EQ(t.h->usSlots, 60);
  EXPECT_EQ(t.size(), 41);
  for (uint16_t i = 0; i < 41; ++i) {
    char* name = nullptr;
    void* data = nullptr;
    ASSERT_EQ(NT_GetData(nullptr, t.h, i, &name, &data), 0);
    EXPECT_EQ(std::string(name), "name" + std::to_string(i));
    EXPECT_EQ(data, blocks[i]);
    int v = -1;
    std::memcpy(&v, data, sizeof v);
    EXPECT_EQ(v, i);
  }
}

TEST(NameTable, FindRules) {
  Table t;
  uint16_t index = 0;
  void* data = nullptr;
  ASSERT_EQ(t.add("ALPHA", 4, &index, &data), NT_RC_ADDED);
  void* first = data;
  // Present already: 0, the existing block, the size ignored.
  EXPECT_EQ(t.add("ALPHA", 400, &index, &data), NT_RC_FOUND);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(data, first);
  // Case: ignored without the exact flag, kept with it.
  EXPECT_EQ(NT_Find(nullptr, t.h, "alpha", 0, 0, 0, &index, nullptr), NT_RC_FOUND);
  EXPECT_EQ(NT_Find(nullptr, t.h, "alpha", 1, 0, 0, &index, nullptr), NT_RC_NOT_FOUND);
  EXPECT_EQ(NT_Find(nullptr, t.h, "alpha", 1, 1, 0, &index, &data), NT_RC_ADDED);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(data, nullptr);  // no size, no block
  EXPECT_EQ(NT_Find(nullptr, t.h, "ALPHA", 1, 0, 0, &index, nullptr), NT_RC_FOUND);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(NT_Find(nullptr, t.h, "ALPH", 0, 0, 0, nullptr, nullptr), NT_RC_NOT_FOUND);
  EXPECT_EQ(NT_Find(nullptr, t.h, "ALPHAS", 0, 0, 0, nullptr, nullptr), NT_RC_NOT_FOUND);
  // Outputs may be null.
  EXPECT_EQ(NT_Find(nullptr, t.h, "beta", 0, 1, 2, nullptr, nullptr), NT_RC_ADDED);
  EXPECT_EQ(t.size(), 3);
  // A name given by length, not terminated: short and long.
  const char text[] = "ALPHAxxxx";
  EXPECT_EQ(NT_FindLen(nullptr, t.h, 5, text, 1, 0, 0, &index, nullptr), NT_RC_FOUND);
  EXPECT_EQ(index, 0);
  const std::string longer(60, 'L');
  const std::string buffer = longer + "tail";
  EXPECT_EQ(NT_FindLen(nullptr, t.h, 60, buffer.data(), 0, 1, 0, &index, nullptr), NT_RC_ADDED);
  EXPECT_EQ(NT_Find(nullptr, t.h, longer.c_str(), 0, 0, 0, nullptr, nullptr), NT_RC_FOUND);
  // Arguments that name nothing.
  EXPECT_EQ(NT_Find(nullptr, nullptr, "x", 0, 1, 0, nullptr, nullptr), NT_RC_BAD_ARG);
  EXPECT_EQ(NT_Find(nullptr, t.h, nullptr, 0, 1, 0, nullptr, nullptr), NT_RC_BAD_ARG);
}

TEST(NameTable, IndexLimitsAndSizes) {
  Table t;
  EXPECT_EQ(t.size(), 0);
  ASSERT_EQ(t.add("one"), NT_RC_ADDED);
  char* name = nullptr;
  EXPECT_EQ(NT_GetData(nullptr, t.h, 40, &name, nullptr), NT_RC_INDEX);
  EXPECT_EQ(NT_GetData(nullptr, t.h, 39, &name, nullptr), NT_RC_FREE_SLOT);
  EXPECT_EQ(NT_GetData(nullptr, t.h, 1, nullptr, nullptr), NT_RC_FREE_SLOT);
  EXPECT_EQ(NT_GetData(nullptr, t.h, 0, nullptr, nullptr), 0);

  Table full(4);
  for (const char* n : {"a", "b", "c", "d"}) ASSERT_EQ(full.add(n), NT_RC_ADDED);
  EXPECT_EQ(full.size(), 4);
  EXPECT_EQ(full.h->usSlots, 4);
  ASSERT_EQ(full.add("e"), NT_RC_ADDED);
  EXPECT_EQ(full.h->usSlots, 24);

  HNT h = nullptr;
  EXPECT_EQ(NT_Create(nullptr, NT_MAX_SLOTS + 1, &h), NT_RC_NO_SLOTS);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(NT_Create(nullptr, 1, nullptr), NT_RC_BAD_ARG);
}

TEST(NameTable, AllocationFailures) {
  HNT h = nullptr;
  {
    FailNth f(1);
    EXPECT_EQ(NT_Create(nullptr, 0, &h), NT_RC_NO_HANDLE);
  }
  {
    FailNth f(2);
    EXPECT_EQ(NT_Create(nullptr, 0, &h), NT_RC_NO_SLOTS);
    EXPECT_EQ(h, nullptr);
  }
  Table t(1);
  ASSERT_EQ(t.add("first"), NT_RC_ADDED);
  {
    FailNth f(1);  // the grown slot array
    EXPECT_EQ(t.add("second"), NT_RC_NO_GROW);
  }
  EXPECT_EQ(t.h->usSlots, 1);
  ASSERT_EQ(t.add("second"), NT_RC_ADDED);
  {
    FailNth f(1);  // the name copy
    EXPECT_EQ(t.add("third", 10), NT_RC_NO_NAME);
  }
  {
    FailNth f(2);  // the data block; the name copy goes again
    EXPECT_EQ(t.add("third", 10), NT_RC_NO_DATA);
  }
  EXPECT_EQ(t.size(), 2);
  const std::string longer(45, 'x');
  {
    FailNth f(1);  // the temporary buffer of a long name
    EXPECT_EQ(NT_FindLen(nullptr, t.h, 45, longer.data(), 0, 1, 0, nullptr, nullptr),
              NT_RC_NO_TEMP);
  }
  {
    FailNth f(1);  // a short name needs none: the name copy fails
    EXPECT_EQ(NT_FindLen(nullptr, t.h, 39, longer.data(), 0, 1, 0, nullptr, nullptr),
              NT_RC_NO_NAME);
  }
  EXPECT_EQ(t.add("third", 10), NT_RC_ADDED);
}

TEST(NameTable, DumpLayout) {
  Table t(3);
  void* text = nullptr;
  void* bytes = nullptr;
  ASSERT_EQ(t.add("TEXT", 24, nullptr, &text), NT_RC_ADDED);
  std::strcpy(static_cast<char*>(text), "value of twenty");  // 15 characters and a NUL
  ASSERT_EQ(t.add("NODATA"), NT_RC_ADDED);
  ASSERT_EQ(t.add("BYTES", 4, nullptr, &bytes), NT_RC_ADDED);
  std::memcpy(bytes, "\x01\x02\x03\x04", 4);

  const std::string head = fmt("Name table handle = %p\n", t.h);
  const std::string l0 = fmt("Index  0, Data address=%p, Name=TEXT\n", text);
  const std::string l1 = "Index  1, Data address=(nil), Name=NODATA\n";
  const std::string l2 = fmt("Index  2, Data address=%p, Name=BYTES\n", bytes);
  // Full table: no end line. Length 0: no data.
  EXPECT_EQ(dump(t.h, NT_DUMP_NONE), head + l0 + l1 + l2);
  // Text: the data up to and including its NUL.
  EXPECT_EQ(dump(t.h, NT_DUMP_TEXT), head + l0 + hex(text, 16) + l1 + l2 + hex(bytes, 4));
  // A byte count: that many, never beyond the block.
  EXPECT_EQ(dump(t.h, 2), head + l0 + hex(text, 2) + l1 + l2 + hex(bytes, 2));
  EXPECT_EQ(dump(t.h, 100), head + l0 + hex(text, 24) + l1 + l2 + hex(bytes, 4));

  // A table with room ends with its count line.
  Table open;
  ASSERT_EQ(open.add("ONE"), NT_RC_ADDED);
  EXPECT_EQ(dump(open.h, 36), fmt("Name table handle = %p\n", open.h) +
                                  "Index  0, Data address=(nil), Name=ONE\n"
                                  "TABLE END - Number records = 1; table size = 40\n");
  EXPECT_EQ(dump(nullptr, 0), "Name table handle = (nil)\n");
}

// Names are added while other threads look names up and read entries by
// index: readers always see a whole entry, and indices never change.
TEST(NameTable, AddsBesideReaders) {
  Table t(1);
  ASSERT_EQ(t.add("n0", 4), NT_RC_ADDED);
  constexpr int kNames = 400;
  std::atomic<bool> done{false};
  std::atomic<int> errors{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!done.load()) {
        int16_t n = 0;
        NT_Size(nullptr, t.h, &n);
        for (uint16_t i = 0; i < static_cast<uint16_t>(n); ++i) {
          char* name = nullptr;
          void* data = nullptr;
          if (NT_GetData(nullptr, t.h, i, &name, &data) != 0 ||
              std::string(name) != "n" + std::to_string(i) || data == nullptr)
            ++errors;
        }
        uint16_t index = 0;
        if (NT_Find(nullptr, t.h, "N0", 0, 0, 0, &index, nullptr) != 0 || index != 0) ++errors;
      }
    });
  for (int i = 1; i < kNames; ++i) {
    uint16_t index = 0;
    ASSERT_EQ(t.add(("n" + std::to_string(i)).c_str(), 4, &index), NT_RC_ADDED);
    ASSERT_EQ(index, i);
  }
  done = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(t.size(), kNames);
}

}  // namespace
