// Element streams: building, growth, header forms, walking, malformed
// streams that come from outside, the dump, and what TAGSRV exports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "modbind.h"
#include "strutil.h"
#include "tagsrv.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint16_t word(const void* p, size_t at) {
  uint16_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + at, 2);
  return v;
}

// A stream written by hand: {type, length, data...}.
Bytes elements(std::initializer_list<std::pair<uint16_t, std::string>> list, size_t offset = 0) {
  Bytes b(offset, 0);
  for (const auto& [type, data] : list) {
    b.push_back(type & 0xFF);
    b.push_back(type >> 8);
    b.push_back(data.size() & 0xFF);
    b.push_back(data.size() >> 8);
    b.insert(b.end(), data.begin(), data.end());
  }
  return b;
}

struct Stream {
  HTLDS h = nullptr;
  ~Stream() {
    if (h == nullptr) return;
    const bool own =
        (h->ulFlags & (TLDS_WRITE | TLDS_OWN_BUFFER)) == (TLDS_WRITE | TLDS_OWN_BUFFER);
    void* buf = nullptr;
    TLDS_Close(nullptr, h, nullptr, &buf);
    if (own) TLDS_Free(nullptr, buf);
  }
};

TEST(Tlds, LibraryBufferGrowsInOneStepBeyondTheNeed) {
  Stream s;
  ASSERT_EQ(TLDS_Open(nullptr, &s.h, 0, nullptr, TLDS_WRITE), TLDS_OK);
  EXPECT_EQ(s.h->usMagic, TLDS_MAGIC);
  EXPECT_EQ(s.h->usSize, 1024);
  EXPECT_EQ(s.h->ulFlags, TLDS_WRITE | TLDS_OWN_BUFFER);
  std::string big(1096, 'x');
  ASSERT_EQ(TLDS_Append(nullptr, s.h, 7, 1096, big.data()), TLDS_OK);
  EXPECT_EQ(s.h->usSize, 5100);
  EXPECT_EQ(s.h->usPos, 1100);

  uint16_t len = 0;
  void* buf = nullptr;
  HTLDS h = s.h;
  s.h = nullptr;
  ASSERT_EQ(TLDS_Close(nullptr, h, &len, &buf), TLDS_OK);
  EXPECT_EQ(len, 1100);
  EXPECT_EQ(word(buf, 0), 7);
  EXPECT_EQ(word(buf, 2), 1096);
  EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(buf) + 4, big.data(), 1096), 0);
  EXPECT_EQ(TLDS_Free(nullptr, buf), TLDS_OK);
}

TEST(Tlds, StreamsStopAtTheSixteenBitCap) {
  Stream s;
  ASSERT_EQ(TLDS_Open(nullptr, &s.h, 0, nullptr, TLDS_WRITE), TLDS_OK);
  // 57501 bytes in a buffer of 61501; an element ending at 61505 needs more.
  std::string fill(57501 - 4, 'a');
  ASSERT_EQ(TLDS_Append(nullptr, s.h, 1, static_cast<uint16_t>(fill.size()), fill.data()), 0);
  ASSERT_EQ(s.h->usSize, 61501);
  std::string more(4000, 'b');
  ASSERT_EQ(TLDS_Append(nullptr, s.h, 2, 4000, more.data()), TLDS_OK);
  EXPECT_EQ(s.h->usPos, 61505);
  EXPECT_EQ(s.h->usSize, TLDS_MAX_SIZE);

  // Up to 65504 bytes exactly; one more is refused and changes nothing.
  const uint16_t last = static_cast<uint16_t>(TLDS_MAX_SIZE - 61505 - 4);
  Bytes before(s.h->pBuffer, s.h->pBuffer + s.h->usPos);
  EXPECT_EQ(TLDS_Append(nullptr, s.h, 3, last + 1, nullptr), TLDS_RC_TOO_LONG);
  EXPECT_EQ(s.h->usPos, 61505);
  EXPECT_EQ(Bytes(s.h->pBuffer, s.h->pBuffer + s.h->usPos), before);
  std::string tail(last, 'z');
  EXPECT_EQ(TLDS_Append(nullptr, s.h, 3, last, tail.data()), TLDS_OK);
  EXPECT_EQ(s.h->usPos, TLDS_MAX_SIZE);
}

TEST(Tlds, CallersBufferIsNeverWrittenBeyond) {
  // A guard zone behind the 16 bytes the caller offers.
  Bytes area(32, 0xEE);
  Stream s;
  ASSERT_EQ(TLDS_Open(nullptr, &s.h, 16, area.data(), TLDS_WRITE), TLDS_OK);
  EXPECT_EQ(s.h->ulFlags, TLDS_WRITE);
  EXPECT_EQ(TLDS_Append(nullptr, s.h, 5, 8, "abcdefgh"), TLDS_OK);
  EXPECT_EQ(TLDS_Append(nullptr, s.h, 6, 1, "x"), TLDS_RC_FULL);
  EXPECT_EQ(s.h->usPos, 12);
  uint16_t room = 99;
  void* at = nullptr;
  EXPECT_EQ(TLDS_Reserve(nullptr, s.h, 0, &room, &at), TLDS_OK);
  EXPECT_EQ(room, 0);
  EXPECT_EQ(at, area.data() + 16);
  EXPECT_EQ(TLDS_Reserve(nullptr, s.h, 1, &room, &at), TLDS_RC_FULL);
  for (size_t i = 12; i < area.size(); ++i) EXPECT_EQ(area[i], 0xEE) << i;
}

TEST(Tlds, ReserveThenAppendWithoutDataKeepsWhatWasWritten) {
  Stream s;
  ASSERT_EQ(TLDS_Open(nullptr, &s.h, 10, nullptr, TLDS_WRITE), TLDS_OK);
  uint16_t room = 0;
  void* at = nullptr;
  ASSERT_EQ(TLDS_Reserve(nullptr, s.h, 20, &room, &at), TLDS_OK);
  EXPECT_EQ(room, 4020);  // grown to 24 + 4000, less the head
  EXPECT_EQ(s.h->usPos, 0);
  std::memcpy(at, "twenty bytes of data", 20);
  ASSERT_EQ(TLDS_Append(nullptr, s.h, 9, 20, nullptr), TLDS_OK);
  uint16_t type = 0, len = 0;
  void* data = nullptr;
  ASSERT_EQ(TLDS_Seek(nullptr, s.h, TLDS_FIRST, nullptr), TLDS_OK);
  ASSERT_EQ(TLDS_Find(nullptr, s.h, 0, TLDS_NEXT, &type, &len, &data), TLDS_OK);
  EXPECT_EQ(type, 9);
  EXPECT_EQ(std::string(static_cast<char*>(data), len), "twenty bytes of data");
}

TEST(Tlds, HeaderFormsSetAndReadTheirLengthWords) {
  struct Case {
    uint32_t form;
    uint16_t at10, at14;
  } cases[] = {
      {TLDS_REQUEST_HDR, 14, 0xAAAA},
      {TLDS_REPLY_HDR, 0xAAAA, 14},
      {TLDS_REQUEST_HDR | TLDS_REPLY_HDR, 14, 14},
  };
  for (const Case& c : cases) {
    Bytes buf(64, 0xAA);
    Stream s;
    ASSERT_EQ(TLDS_Open(nullptr, &s.h, 64, buf.data(), TLDS_WRITE | c.form), TLDS_OK);
    EXPECT_EQ(s.h->usPos, TLDS_HEADER);
    const uint16_t func = 5;
    ASSERT_EQ(TLDS_Append(nullptr, s.h, 1, 2, &func), TLDS_OK);
    uint16_t len = 0;
    HTLDS h = s.h;
    s.h = nullptr;
    ASSERT_EQ(TLDS_Close(nullptr, h, &len, nullptr), TLDS_OK);
    EXPECT_EQ(len, 30) << c.form;
    EXPECT_EQ(word(buf.data(), 10), c.at10) << c.form;
    EXPECT_EQ(word(buf.data(), 14), c.at14) << c.form;
    // The header bytes the caller owns are left alone.
    for (size_t i : {0, 9, 16, 23}) EXPECT_EQ(buf[i], 0xAA) << i;
  }

  // Read mode takes the length from offset 14 when both forms are given.
  Bytes msg = elements({{1, "ab"}, {2, "cdef"}}, TLDS_HEADER);
  // Offset 10 would end the stream behind the first element.
  const uint16_t request = 14, reply = 22;
  std::memcpy(msg.data() + 10, &request, 2);
  std::memcpy(msg.data() + 14, &reply, 2);
  Stream r;
  ASSERT_EQ(TLDS_Open(nullptr, &r.h, 0, msg.data(), TLDS_READ | TLDS_REQUEST_HDR | TLDS_REPLY_HDR),
            TLDS_OK);
  EXPECT_EQ(r.h->usSize, 38);
  uint16_t type = 0;
  EXPECT_EQ(TLDS_Find(nullptr, r.h, 2, TLDS_FIRST, &type, nullptr, nullptr), TLDS_OK);
  EXPECT_EQ(TLDS_Find(nullptr, r.h, 0, TLDS_NEXT, &type, nullptr, nullptr), TLDS_RC_END);
}

TEST(Tlds, HeaderLengthNeverReachesBeyondTheBufferNamed) {
  // The length word claims 60000 bytes; the caller names the 34 it has.
  Bytes msg = elements({{3, "xy"}, {4, "zzzz"}}, TLDS_HEADER);
  const uint16_t lie = 60000;
  std::memcpy(msg.data() + 10, &lie, 2);
  Stream s;
  ASSERT_EQ(TLDS_Open(nullptr, &s.h, static_cast<uint16_t>(msg.size()), msg.data(),
                      TLDS_READ | TLDS_REQUEST_HDR),
            TLDS_OK);
  EXPECT_EQ(s.h->usSize, msg.size());
  uint16_t type = 0;
  EXPECT_EQ(TLDS_Find(nullptr, s.h, 4, TLDS_FIRST, &type, nullptr, nullptr), TLDS_OK);
  EXPECT_EQ(TLDS_Find(nullptr, s.h, 0, TLDS_NEXT, &type, nullptr, nullptr), TLDS_RC_END);

  // A buffer too short for a header has no elements at all.
  Stream t;
  ASSERT_EQ(TLDS_Open(nullptr, &t.h, 12, msg.data(), TLDS_READ | TLDS_REPLY_HDR), TLDS_OK);
  EXPECT_EQ(TLDS_Find(nullptr, t.h, 0, TLDS_FIRST, &type, nullptr, nullptr), TLDS_RC_MALFORMED);

  // A caller's write buffer too short for the header is refused.
  HTLDS h = nullptr;
  Bytes small(20);
  EXPECT_EQ(TLDS_Open(nullptr, &h, 20, small.data(), TLDS_WRITE | TLDS_REPLY_HDR), TLDS_RC_FULL);
  EXPECT_EQ(h, nullptr);
}

TEST(Tlds, FindWalksAndReportsTheEndOrMalformedStreams) {
  const Bytes good = elements({{1, "ab"}, {100, "12345678"}, {101, ""}, {100, "second"}});
  struct Case {
    std::string name;
    Bytes stream;
    uint16_t type;
    int16_t rc;
  } cases[] = {
      {"empty", {}, 0, TLDS_RC_END},
      {"type zero", elements({{0, "ab"}}), 0, TLDS_RC_MALFORMED},
      {"length past the end", Bytes{5, 0, 9, 0, 'a', 'b'}, 0, TLDS_RC_MALFORMED},
      {"half a head", Bytes{5, 0, 9}, 0, TLDS_RC_MALFORMED},
      {"type absent", good, 77, TLDS_RC_END},
      {"malformed after others",
       [&] {
         Bytes b = good;
         b.insert(b.end(), {0, 0, 0, 0});
         return b;
       }(),
       77, TLDS_RC_MALFORMED},
  };
  for (Case& c : cases) {
    // An exact-size heap copy: ASan sees any read beyond it.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[c.stream.size() + 1]);
    if (!c.stream.empty()) std::memcpy(copy.get(), c.stream.data(), c.stream.size());
    Stream s;
    ASSERT_EQ(
        TLDS_Open(nullptr, &s.h, static_cast<uint16_t>(c.stream.size()), copy.get(), TLDS_READ),
        TLDS_OK);
    EXPECT_EQ(TLDS_Find(nullptr, s.h, c.type, TLDS_FIRST, nullptr, nullptr, nullptr), c.rc)
        << c.name;
  }

  Stream s;
  Bytes b = good;
  ASSERT_EQ(TLDS_Open(nullptr, &s.h, static_cast<uint16_t>(b.size()), b.data(), TLDS_READ), 0);
  uint16_t type = 0, len = 0;
  void* data = nullptr;
  ASSERT_EQ(TLDS_Find(nullptr, s.h, 0, TLDS_FIRST, &type, &len, &data), TLDS_OK);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(data, b.data() + 4);  // in place
  ASSERT_EQ(TLDS_Find(nullptr, s.h, 0, TLDS_NEXT, &type, &len, &data), TLDS_OK);
  EXPECT_EQ(type, 100);
  EXPECT_EQ(std::string(static_cast<char*>(data), len), "12345678");
  // A failed search leaves the position, so an optional element may be
  // looked for and the walk goes on where it was.
  const uint16_t pos = s.h->usPos;
  EXPECT_EQ(TLDS_Find(nullptr, s.h, 55, TLDS_NEXT, &type, &len, &data), TLDS_RC_END);
  EXPECT_EQ(s.h->usPos, pos);
  ASSERT_EQ(TLDS_Find(nullptr, s.h, 100, TLDS_NEXT, &type, &len, &data), TLDS_OK);
  EXPECT_EQ(std::string(static_cast<char*>(data), len), "second");
  // Outputs other than the data address are optional.
  ASSERT_EQ(TLDS_Find(nullptr, s.h, 101, TLDS_FIRST, nullptr, nullptr, &data), TLDS_OK);
  EXPECT_EQ(TLDS_Seek(nullptr, s.h, 2, nullptr), TLDS_RC_SEEK_MODE);
  EXPECT_EQ(TLDS_Seek(nullptr, s.h, TLDS_FIRST, nullptr), TLDS_OK);
  EXPECT_EQ(s.h->usPos, 0);
}

TEST(Tlds, CloseChecksItsHandle) {
  EXPECT_EQ(TLDS_Close(nullptr, nullptr, nullptr, nullptr), TLDS_RC_NO_HANDLE);
  TLDS fake{};
  fake.usMagic = 0x1234;
  uint16_t len = 77;
  void* buf = &fake;
  EXPECT_EQ(TLDS_Close(nullptr, &fake, &len, &buf), TLDS_RC_HANDLE);
  EXPECT_EQ(fake.usMagic, 0x1234);
  EXPECT_EQ(len, 77);
  EXPECT_EQ(buf, &fake);
  // The other operations refuse it too instead of following its pointer.
  EXPECT_EQ(TLDS_Find(nullptr, &fake, 0, 1, nullptr, nullptr, nullptr), TLDS_RC_HANDLE);
  EXPECT_EQ(TLDS_Append(nullptr, &fake, 1, 0, nullptr), TLDS_RC_HANDLE);
  EXPECT_EQ(TLDS_Append(nullptr, nullptr, 1, 0, nullptr), TLDS_RC_HANDLE);

  // Read mode hands nothing back.
  Bytes b = elements({{1, "x"}});
  HTLDS h = nullptr;
  ASSERT_EQ(TLDS_Open(nullptr, &h, 5, b.data(), TLDS_READ), TLDS_OK);
  EXPECT_EQ(TLDS_Close(nullptr, h, &len, &buf), TLDS_OK);
  EXPECT_EQ(len, 77);
  EXPECT_EQ(buf, &fake);
}

std::string output(HTLDS h, uint16_t lines) {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  EXPECT_EQ(TLDS_Output(nullptr, h, f, lines), TLDS_OK);
  std::fclose(f);
  std::string s(text, size);
  std::free(text);
  return s;
}

std::string format(const char* f, const void* a, const void* b, unsigned n, unsigned pos,
                   unsigned flags) {
  char line[200];
  std::snprintf(line, sizeof line, f, a, b, n, pos, flags);
  return line;
}

TEST(Tlds, OutputDumpsWhatWasWrittenAndKeepsThePosition) {
  Stream s;
  ASSERT_EQ(TLDS_Open(nullptr, &s.h, 0, nullptr, TLDS_WRITE), TLDS_OK);
  std::string data(20, '\0');
  for (int i = 0; i < 20; ++i) data[i] = static_cast<char>('A' + i);
  ASSERT_EQ(TLDS_Append(nullptr, s.h, 100, 20, data.data()), TLDS_OK);
  ASSERT_EQ(TLDS_Append(nullptr, s.h, 2, 0, nullptr), TLDS_OK);

  char l1[HEX_DUMP_LINE], l2[HEX_DUMP_LINE];
  hex_dump(s.h->pBuffer + 4, l1, 0, 16);
  hex_dump(s.h->pBuffer + 20, l2, 16, 4);
  char e1[120], e2[120];
  std::snprintf(e1, sizeof e1, "TLDS_Output - Element Type 100, Length 20, Address %p\n",
                static_cast<void*>(s.h->pBuffer + 4));
  std::snprintf(e2, sizeof e2, "TLDS_Output - Element Type 2, Length 0, Address %p\n",
                static_cast<void*>(s.h->pBuffer + 28));
  const std::string head = format("TLD Buffer %p, Data %p, Length %u, Current Pos %u, Flags %4X\n",
                                  s.h, s.h->pBuffer, 1024, 28, TLDS_WRITE | TLDS_OWN_BUFFER);
  EXPECT_EQ(output(s.h, 5), head + e1 + " " + l1 + "\n " + l2 + "\n" + e2 + "End of Message.\n");
  EXPECT_EQ(output(s.h, 1), head + e1 + " " + l1 + "\n" + e2 + "End of Message.\n");
  EXPECT_EQ(s.h->usPos, 28);

  // A malformed stream ends the dump with the find's code.
  Bytes bad = elements({{1, "a"}, {0, ""}});
  Stream r;
  ASSERT_EQ(TLDS_Open(nullptr, &r.h, static_cast<uint16_t>(bad.size()), bad.data(), TLDS_READ), 0);
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  EXPECT_EQ(TLDS_Output(nullptr, r.h, f, 0), TLDS_RC_OUTPUT);
  std::fclose(f);
  EXPECT_NE(std::string(text, size).find("TLDS_Output Find error return 8\n"), std::string::npos);
  std::free(text);
}

TEST(Tlds, TagsrvExportsExactlyTheFiveOperations) {
  vs::Module m("TAGSRV");
  ASSERT_TRUE(m) << m.rc();
  for (const char* e : {"TLDS_Open", "TLDS_Close", "TLDS_Find", "TLDS_Append", "TLDS_Free"})
    EXPECT_NE(m.entry(e), nullptr) << e;
  for (const char* e : {"TLDS_Reserve", "TLDS_Seek", "TLDS_Output"})
    EXPECT_EQ(m.entry(e), nullptr) << e;
}

}  // namespace
