// The code pages 1252 and 1254 of the Java natives (wincp.h), both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wincp.h"

namespace {
namespace apsjni_codepage_test {

std::string to_page(const std::u16string& text) {
  std::string out(text.size() + 1, '\x7F');
  unicode_to_codepage(reinterpret_cast<const uint16_t*>(text.data()),
                      static_cast<int32_t>(text.size()), out.data());
  EXPECT_EQ(out.back(), '\0');
  out.pop_back();
  return out;
}

std::u16string from_page(uint32_t page, const std::string& bytes) {
  std::u16string out(bytes.size() + 1, u'\x7F');
  wincp_to_unicode(page, bytes.data(), static_cast<int32_t>(bytes.size()),
                   reinterpret_cast<uint16_t*>(out.data()));
  EXPECT_EQ(out.back(), u'\0');
  out.pop_back();
  return out;
}

TEST(ApsjniCodePage, TextsGoOutAsOneByteEachWhicheverPage) {
  struct Case {
    std::u16string text;
    std::string bytes;
  };
  for (const Case& c : {Case{u"\u20AC", "\x80"}, Case{u"\u011E", "\xD0"}, Case{u"\u00D0", "\xD0"},
                        Case{u"A\u0416B\u0100", "A B "}, Case{u"\u0080\u00FF", "\x80\xFF"},
                        Case{u"\u2122\u02DC\u0178\u0131", "\x99\x98\x9F\xFD"},
                        Case{u"\u2123\u02FF\u3042", "   "}, Case{u"", ""}}) {
    EXPECT_EQ(to_page(c.text), c.bytes);
  }
  for (char16_t c : {u'\u20AC', u'\u011E', u'\u00D0', u'\u0000', u'\u2122'})
    EXPECT_EQ(wincp_has(c), 1);
  for (char16_t c : {u'\u0416', u'\u0100', u'\u2123', u'\uFFFF'}) EXPECT_EQ(wincp_has(c), 0);
}

TEST(ApsjniCodePage, BytesComeBackThroughThePageTable) {
  struct Case {
    uint32_t page;
    std::string bytes;
    std::u16string text;
  };
  for (const Case& c :
       {Case{1254, "\xD0\x80", u"\u011E\u20AC"}, Case{1252, "\xD0\x80", u"\u00D0\u20AC"},
        Case{1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
        Case{1254, "\x81\x8E\x9E", u"\u0081\u008E\u009E"}, Case{1252, "\x8E\x9E", u"\u017D\u017E"},
        Case{1254, "\xDD\xDE\xF0\xFD\xFE", u"\u0130\u015E\u011F\u0131\u015F"},
        Case{1252, std::string("a\0b", 3), std::u16string(u"a\0b", 3)}}) {
    EXPECT_EQ(from_page(c.page, c.bytes), c.text) << c.page;
  }
}

TEST(ApsjniCodePage, TheReverseTableHoldsThe33CharactersAboveLatin1OfEitherPage) {
  int entries = 0;
  for (int row = 0; row < 4; ++row)
    for (int b = 0; b < 256; ++b) entries += wincp_reverse_row(row)[b] != WINCP_SPACE;
  EXPECT_EQ(entries, 33);
  EXPECT_EQ(wincp_reverse_row(4), nullptr);
  // Each entry leads back to its character through the page that has it.
  for (uint32_t page : {1252u, 1254u}) {
    for (int b = 0x80; b < 256; ++b) {
      const uint16_t c = wincp_table(page)[b];
      if (c > 0xFF) {
        EXPECT_EQ(to_page({static_cast<char16_t>(c)}), std::string(1, static_cast<char>(b)));
      }
    }
  }
}

TEST(ApsjniCodePage, TheChosenPageIs1252WhereTheSystemListsAnotherFirst) {
  EXPECT_EQ(wincp_chosen(), 1252u);
  std::u16string out(2, u'\0');
  codepage_to_unicode("\xD0", 1, reinterpret_cast<uint16_t*>(out.data()));
  EXPECT_EQ(out[0], u'\u00D0');
}

}  // namespace apsjni_codepage_test
}  // namespace
