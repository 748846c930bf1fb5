// The text of the path configuration file: statements, tokens, keywords,
// numbers and the sizing of the path tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfgtext.h"

using namespace hubrcfp;

namespace {

std::vector<std::string> statements(const std::string& content,
                                    std::vector<int32_t>* lines = nullptr,
                                    std::vector<bool>* longs = nullptr) {
  std::vector<std::string> out;
  StatementReader r(content);
  Statement st;
  while (r.next(&st)) {
    out.push_back(st.text);
    if (lines != nullptr) lines->push_back(st.line);
    if (longs != nullptr) longs->push_back(st.overlong);
  }
  return out;
}

}  // namespace

// Comments, empty lines, continuation lines, quotes, commas, ";" inside
// quotes, text after ";", a statement open at the end of the file.
TEST(Statements, Assembly) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> want;
    std::vector<int32_t> lines;
  } cases[] = {
      {"one line", "TYPE=GS_NODE NODE_NAME=N1;\n", {"TYPE=GS_NODE NODE_NAME=N1"}, {1}},
      {"comments and empty lines", "* comment\n\r\n\nTYPE=A;\n* TYPE=B;\n", {"TYPE=A"}, {4}},
      {"over lines, leading blanks lost", "TYPE=A\n    X=1\n\tY=2;\n", {"TYPE=A X=1 Y=2"}, {3}},
      {"runs of blanks and commas", "TYPE=A ,,  X=1,Y=2 ;", {"TYPE=A X=1 Y=2"}, {1}},
      {"quotes keep blanks and commas", "TYPE=A D=\"a,  b\";", {"TYPE=A D=\"a,  b\""}, {1}},
      {"quote carries to the next line", "TYPE=A D=\"a\n  b\";", {"TYPE=A D=\"a   b\""}, {2}},
      {"; inside quotes ends", "TYPE=A D=\"x;y\" Z;\ny\" Z;", {"TYPE=A D=\"x", "y\" Z"}, {1, 2}},
      {"text after ; ignored", "TYPE=A; TYPE=B\nTYPE=C;", {"TYPE=A", "TYPE=C"}, {1, 2}},
      {"open at the end", "TYPE=A;\nTYPE=B X=1", {"TYPE=A", "TYPE=B X=1"}, {1, 2}},
      {"CR LF", "TYPE=A\r\n X=1;\r\n", {"TYPE=A X=1"}, {2}},
      {"empty statements", ";;  ;\nTYPE=A;", {"TYPE=A"}, {2}},
      {"a star after the start is text", "TYPE=A X=*;", {"TYPE=A X=*"}, {1}},
      {"a NUL is a blank", std::string("TYPE=A\0X=1;", 11), {"TYPE=A X=1"}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> lines;
    EXPECT_EQ(statements(c.content, &lines), c.want);
    EXPECT_EQ(lines, c.lines);
  }
}

// A line is read in pieces of 926 characters, each counted as a line; a
// statement keeps 800 characters and says it was longer.
TEST(Statements, LineAndStatementLimits) {
  std::vector<int32_t> lines;
  std::vector<bool> longs;
  // 926 characters fill the first piece; the rest of the line is a piece
  // of its own, here a comment.
  auto got = statements("TYPE=A X=1" + std::string(916, ' ') + "*B=2;\nY=3;\n", &lines, &longs);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "TYPE=A X=1 Y=3");
  EXPECT_EQ(lines[0], 3);

  const std::string tokens800 = "TYPE=A V=" + std::string(791, 'v');
  got = statements(tokens800 + ";", &lines, &longs);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), kStatementMax);
  EXPECT_FALSE(longs.back());
  longs.clear();
  got = statements(tokens800 + "w;", &lines, &longs);
  EXPECT_EQ(got[0].size(), kStatementMax);
  EXPECT_TRUE(longs.back());
}

TEST(Statements, Tokens) {
  EXPECT_EQ(tokens("TYPE=A X=1 D=\"a b\" Y"),
            (std::vector<std::string_view>{"TYPE=A", "X=1", "D=\"a b\"", "Y"}));
  EXPECT_EQ(tokens(""), std::vector<std::string_view>{});
  EXPECT_EQ(tokens("P=\"open end"), std::vector<std::string_view>{"P=\"open end"});
}

// Keywords by prefix in table order, ignoring case; types by whole word.
TEST(Keywords, Matching) {
  struct Case {
    const char* token;
    int keyword;
  } cases[] = {
      {"QUANTITY=3", kQuantity},
      {"quantity=3", kQuantity},
      {"SERV_LOC_NETB", kServLoc},
      {"D=T3", kDebug},
      {"DESCRIPTION=\"x\"", kDescription},
      {"DATA=EBCDIC", kData},
      {"DEFAULT", kDefault},
      {"ID=5", kId},
      {"EXTENDED_INTERFACEX", kExtendedInterface},
      {"QUANTITY", -1},
      {"BOGUS=1", -1},
      {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(match_keyword(c.token), c.keyword) << c.token;
  EXPECT_EQ(type_word("serv_loc_netb"), kServLocNetb);
  EXPECT_EQ(type_word("SERV_LOC"), kServLoc);
  EXPECT_EQ(type_word("SERV_LOCX"), -1);
  EXPECT_EQ(std::string(keyword_text(kConnectTimeout)), "CONNECT_TIMEOUT=");
  EXPECT_EQ(kKeywordCount, 54);
}

TEST(Values, NumbersAndQuotedTexts) {
  EXPECT_EQ(parse_number("0"), 0);
  EXPECT_EQ(parse_number("65519"), 65519);
  for (const char* bad : {"", "-1", "+1", "1x", " 1", "1234567890123456789"})
    EXPECT_FALSE(parse_number(bad)) << bad;
  EXPECT_EQ(quoted_text("\"a b\""), "a b");
  EXPECT_EQ(quoted_text("\"\""), "");
  for (const char* bad : {"abc", "\"abc", "\"", "abc\"", "\"a\"b\""})
    EXPECT_FALSE(quoted_text(bad)) << bad;
}

// The sizing pass counts the node path, and for each server or requester
// statement its group (at least one, at most 4094); type words in
// descriptions or comments count nothing.
TEST(Sizing, CountsWhatTheStatementPassCanUse) {
  struct Case {
    const char* name;
    std::string content;
    int64_t servers, requesters;
  } cases[] = {
      {"node only", "TYPE=GS_NODE;", 1, 0},
      {"groups", "TYPE=GS_NODE;\nTYPE=SERV_LOC QUANTITY=3;\nTYPE=REQ_NETB QUANTITY=2;", 4, 2},
      {"later quantity stands", "TYPE=GS_NODE;\nTYPE=REQ_TCPIP QUANTITY=2 QUANTITY=5;", 1, 5},
      {"bad quantities count one",
       "TYPE=GS_NODE;\nTYPE=SERV_NETB QUANTITY=0;\nTYPE=REQ_NETB QUANTITY=x;\n"
       "TYPE=REQ_NETB QUANTITY=4095;\n",
       2, 2},
      {"requester without quantity counts one", "TYPE=GS_NODE;\nTYPE=REQ_LOC_NETB MAXIMUM=2000;", 1,
       1},
      {"type words in texts",
       "TYPE=GS_NODE DESCRIPTION=\"REQ_NETB SERV_LOC QUANTITY=9\";\n"
       "* TYPE=SERV_LOC QUANTITY=50;\n"
       "TYPE=SERV_LOC_NETB DESCRIPTION=\"REQ_TCPIP\" QUANTITY=2;",
       3, 0},
      {"unknown types; text after a ;",
       "TYPE=GS_NODE;\nTYPE=REQ_APPC QUANTITY=3;\nTYPE=X QUANTITY=2;\n"
       "QUANTITY=7;\nTYPE=SERV_LOC;\nTYPE=A; TYPE=SERV_LOC;",
       2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sizing z = size_tables(c.content);
    EXPECT_EQ(z.servers, c.servers);
    EXPECT_EQ(z.requesters, c.requesters);
  }
}
