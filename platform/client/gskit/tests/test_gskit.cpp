// The GS client kit: a request through GSLIB to the fake node and through
// GSLIB's seam (a send that fails, a reply too long or too short), the
// outcome table, and a catalogue row's checks and packing.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "gsfakenode.h"
#include "gskit.h"
#include "gslib.h"
#include "gsseam.h"

namespace {

using gskit::End;

// ---- a request through GSLIB to the fake node ---------------------------------------

TEST(GsKit, ARequestReachesTheServerAndEachAnswerEndsAsItShould) {
  gsfake::FakeNode node("KITNODE", [](const gsfake::Request& r) {
    switch (r.hdr.sFunc) {
      case 7:  // refused, with a detail
      {
        gsfake::Reply refused = gsfake::Reply::answer(864);
        refused.detail = 0x01000304;  // byte 12 is the format
        return refused;
      }
      case 8:  // answered with fewer bytes than the whole reply
        return gsfake::Reply::answer(0, "ab");
      case 9:
        return gsfake::Reply::hang_up();
      default: {  // the data back, reversed
        const std::string t = r.text();
        return gsfake::Reply::answer(0, std::string(t.rbegin(), t.rend()));
      }
    }
  });
  node.publish();
  void* buffer = nullptr;
  int16_t session = 0;
  gskit::Open o;
  o.adapter = 150;
  o.node = "KITNODE";
  o.client = "KIT";
  ASSERT_EQ(gskit::open(o, &buffer, &session), 0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(gskit::bind(session, "KITSRV", GS_FN_BIND), 0);

  const gskit::Link l{session, "KITSRV", static_cast<uint8_t*>(buffer) + GS_HDR_SIZE};
  std::memcpy(l.area, "12345", 5);
  gskit::Answer a = gskit::send(l, 5, 5, 64, 5);
  EXPECT_EQ(a.end, End::answered);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data), a.length), "54321");
  const std::vector<gsfake::Request> got = node.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].server(), "KITSRV  ");
  EXPECT_EQ(got[1].hdr.sFunc, 5);
  EXPECT_EQ(got[1].hdr.usMaxReply, 64);
  EXPECT_EQ(got[1].text(), "12345");

  a = gskit::send(l, 7, 0, 64, 4);
  EXPECT_EQ(a.end, End::refused);
  EXPECT_EQ(a.rc, 864);
  EXPECT_EQ(a.detail, 0x01000304u);
  a = gskit::send(l, 8, 0, 64, 4);
  EXPECT_EQ(a.end, End::cut_short);
  EXPECT_EQ(a.length, 2);
  a = gskit::send(l, 9, 0, 64, 4);
  EXPECT_EQ(a.end, End::transport);
  EXPECT_TRUE(a.rc == GS_RC_NB_ABORTED || a.rc == GS_RC_NB_CLOSED) << a.rc;
  EXPECT_EQ(gskit::close(session), 0);
  EXPECT_EQ(gskit::close(session), GS_RC_NB_BADSESSION);
}

// ---- through GSLIB's seam ------------------------------------------------------------

// A stand-in server: the reply's length and code come from the test.
struct Scripted {
  int16_t rc = 0;
  int16_t server_rc = 0;
  uint16_t length = 0;  // reply length it reports
  int calls = 0;
};
Scripted g_script;

int16_t scripted(int16_t, const char*, int16_t, const void*, uint16_t, void* reply,
                 uint16_t reply_size, uint16_t* reply_length, int16_t* server_rc,
                 uint32_t* detail) {
  ++g_script.calls;
  std::memset(reply, 'r', reply_size);
  *reply_length = g_script.length;
  *server_rc = g_script.server_rc;
  *detail = 77;
  return g_script.rc;
}

TEST(GsKit, TheSeamStandsInForGslibAndTheAnswerIsBoundedByTheReplySize) {
  struct Case {
    const char* what;
    int16_t rc, server_rc;
    uint16_t length;
    End end;
    uint16_t taken;
  };
  const Case cases[] = {
      {"send fails", GS_RC_NB_NOCALL, 0, 0, End::transport, 0},
      {"server refuses", 33, 33, 0, End::refused, 0},
      {"reply short", 0, 0, 3, End::cut_short, 3},
      {"reply whole", 0, 0, 4, End::answered, 4},
      {"reply longer than asked", 0, 0, 900, End::answered, 16},
  };
  std::array<uint8_t, 32> area{};
  const gskit::Link l{42, "ANY", area.data()};
  {
    gsseam::Seam seam({nullptr, nullptr, scripted, nullptr});
    for (const Case& c : cases) {
      g_script = {c.rc, c.server_rc, c.length, 0};
      const gskit::Answer a = gskit::send(l, 1, 4, 16, 4);
      EXPECT_EQ(g_script.calls, 1) << c.what;
      EXPECT_EQ(a.end, c.end) << c.what;
      EXPECT_EQ(a.rc, c.rc) << c.what;
      EXPECT_EQ(a.length, c.taken) << c.what;
    }
    // The entries left null are GSLIB's own.
    EXPECT_EQ(gskit::close(42), GS_RC_NB_BADSESSION);
  }
  g_script = {};
  EXPECT_EQ(gskit::send(l, 1, 4, 16, 4).rc, GS_RC_NB_BADSESSION);  // the seam is gone
  EXPECT_EQ(g_script.calls, 0);
}

// ---- the outcome table ----------------------------------------------------------------

TEST(GsKit, TheFirstOutcomeRowOfTheEndingAndCodeGivesTheResult) {
  static constexpr gskit::Outcome kTable[] = {
      {End::refused, 2, 2, 199, "system error"},
      {End::refused, 3, 3, 198, "dead"},
      {End::refused, 200, gskit::kHigh},  // passed on
      {End::refused, gskit::kLow, gskit::kHigh, 199},
      {End::transport},
      {End::cut_short, gskit::kLow, gskit::kHigh, 199},
  };
  struct Case {
    End end;
    int32_t code;
    int16_t api;
    const char* text;
  };
  const Case cases[] = {
      {End::refused, 2, 199, "system error"}, {End::refused, 3, 198, "dead"},
      {End::refused, 250, 250, nullptr},      {End::refused, 150, 199, nullptr},
      {End::transport, 320, 320, nullptr},    {End::cut_short, 0, 199, nullptr},
      {End::answered, 0, -7, nullptr},  // no row: the caller's fallback
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gskit::result(kTable, c.end, c.code, -7), c.api) << c.code;
    const gskit::Outcome* o = gskit::outcome(kTable, c.end, c.code);
    EXPECT_STREQ(o != nullptr ? o->text : nullptr, c.text) << c.code;
  }
}

// ---- a catalogue row -------------------------------------------------------------------

enum Kind : uint8_t { kShort, kPositive };
bool passes(uint8_t kind, const gskit::Arg& a) {
  return kind == kShort ? a.s != nullptr && std::strlen(a.s) <= 3 : a.i > 0;
}

TEST(GsKit, ARowChecksItsArgumentsAndPacksThemAtTheirOffsets) {
  static constexpr gskit::Check kChecks[] = {{0, kShort, 491}, {1, kPositive, 492}};
  static constexpr gskit::Field kFields[] = {
      {0, gskit::Put::text, 0, 4}, {1, gskit::Put::i32, 4, 4}, {2, gskit::Put::record, 8, 3}};
  gskit::Row row{"Call", 1, 11, kChecks, kFields};
  struct Case {
    const char* s;
    int32_t i;
    bool last_wins;
    int16_t rc;
  };
  const Case cases[] = {
      {"abc", 1, false, 0},    {"abcd", 1, false, 491}, {"abc", 0, false, 492},
      {"abcd", 0, false, 491}, {"abcd", 0, true, 492},  {nullptr, 1, false, 491},
  };
  for (const Case& c : cases) {
    row.last_wins = c.last_wins;
    const gskit::Arg args[] = {c.s, c.i, static_cast<const void*>("xyz")};
    EXPECT_EQ(gskit::check(row, args, passes), c.rc) << (c.s ? c.s : "(null)") << " " << c.i;
  }

  std::array<uint8_t, 16> area{};
  const gskit::Arg args[] = {"abcdef", int32_t{0x01020304}, static_cast<const void*>("xyz")};
  ASSERT_EQ(gskit::pack(row, args, area.data()), 11u);
  const uint8_t want[16] = {'a', 'b', 'c', 0, 4, 3, 2, 1, 'x', 'y', 'z'};
  EXPECT_EQ(std::memcmp(area.data(), want, sizeof want), 0);

  // A writer says the data and its length itself.
  row.writer = [](uint8_t* a, const gskit::Arg* in) -> std::size_t {
    a[0] = static_cast<uint8_t>(in[1].i);
    return 1;
  };
  area.fill(0);
  EXPECT_EQ(gskit::pack(row, args, area.data()), 1u);
  EXPECT_EQ(area[0], 4);
  EXPECT_EQ(area[1], 0);
}

// An element stream behind a fixed part: each element's type and length
// little-endian, then its data; a field at an offset still lands there.
TEST(GsKit, ARowOfElementsPacksThemOneBehindTheOther) {
  static constexpr gskit::Field kFields[] = {
      {0, gskit::Put::i32, 0, 4},       {1, gskit::Put::element, 0x0102, 2},
      {2, gskit::Put::element, 300, 0}, {3, gskit::Put::element, 7, 3},
      {4, gskit::Put::element, 9, 0},   {5, gskit::Put::bytes, 4, 2},
      {6, gskit::Put::elements, 0, 0},  {7, gskit::Put::elements, 0, 0}};
  const gskit::Row row{"Elements", 5, 7, {}, kFields};
  const uint8_t fn[] = {8, 0};
  const gskit::Piece pieces[] = {{5, "p", 1}, {0x0605, "qr", 0}};
  const gskit::Arg args[] = {int32_t{-2},  static_cast<const void*>(fn),
                             {nullptr, 0}, static_cast<const void*>("abc"),
                             {"12345", 2}, {"xyz", 3},
                             {pieces, 2},  {nullptr, 0}};
  // clang-format off
  const std::vector<uint8_t> want = {
      0xFE, 0xFF, 0xFF, 0xFF, 'x', 'y', 0,  // fixed part: the bytes cut at 2
      0x02, 0x01, 2, 0, 8, 0,               // type 0x0102, 2 bytes
      44, 1, 0, 0,                          // type 300, no data
      7, 0, 3, 0, 'a', 'b', 'c',            // type 7, 3 bytes
      9, 0, 2, 0, '1', '2',                 // its own count of bytes
      5, 0, 1, 0, 'p', 5, 6, 0, 0};         // two pieces of their own types, then none
  // clang-format on
  std::vector<uint8_t> area(want.size() + 8);
  EXPECT_EQ(gskit::packed_size(row, args), want.size());
  ASSERT_EQ(gskit::pack(row, args, area.data()), want.size());
  area.resize(want.size());
  EXPECT_EQ(area, want);
}

}  // namespace
