// TEXTPARS as its users take it: loaded by name, its entries bound through
// the module binder, then the node list statement read through them.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>

#include "modbind.h"
#include "sysk.h"
#include "textpars.h"

namespace {

struct Parser {
  GCFG_OPEN_FN open;
  GCFG_GETSTMT_FN stmt;
  GCFG_GETSUBSTMT_FN sub;
  GCFG_GETSTRING_FN str;
  GCFG_GETULNUM_FN ulnum;
  GCFG_CLOSE_FN close;
};
constexpr std::array kParser{
    VS_ENTRY(&Parser::open, GCFG_Open),      VS_ENTRY(&Parser::stmt, GCFG_GetStmt),
    VS_ENTRY(&Parser::sub, GCFG_GetSubStmt), VS_ENTRY(&Parser::str, GCFG_GetString),
    VS_ENTRY(&Parser::ulnum, GCFG_GetULNum), VS_ENTRY(&Parser::close, GCFG_Close)};

TEST(Textpars, LoadedByNameReadsTheNodeList) {
  {
    std::ofstream f("NODE1.NDL");
    f << "* nodes of this network\n"
         "TYPE=NODELIST\n"
         "  NODE_NAME=N1 DESCRIPTION=\"First node\" HOST_NAME=host1\n"
         "    PROTOCOL=tcp/ip TIMEOUT=30 MANAGED :\n"
         "  NODE_NAME=N2 HOST_NAME=host2 :\n"
         ";\n";
  }
  const vs::Plugin<Parser> textpars("TEXTPARS", kParser);
  ASSERT_TRUE(textpars) << textpars.error().text();
  const auto [open, stmt, sub, str, ulnum, close] = *textpars;
  // The parser core stays inside the module.
  EXPECT_EQ(textpars.module().entry("CFG_GetStmt"), nullptr);

  CFG_WORKAREA* w = nullptr;
  ASSERT_EQ(open(nullptr, &w), 0);
  CFG_STMT st{};
  ASSERT_EQ(stmt(w, "NODE1.NDL", "TYPE=", "NODELIST", 1, &st), 0);
  CFG_SUBSTMT node{};
  ASSERT_EQ(sub(w, st.pszStmt, "NODE_NAME=", ":", 1, &node), 0);
  EXPECT_EQ(node.lNum, 2);
  CFG_VALUE v{};
  ASSERT_EQ(str(w, node.pszSubStmt, "DESCRIPTION=", 0, &v), 0);
  EXPECT_STREQ(v.pszValue, "First node");
  ASSERT_EQ(str(w, node.pszSubStmt, "TIMEOUT=", 0, &v), 0);
  uint32_t timeout = 0;
  ASSERT_EQ(ulnum(w, v.pszValue, &timeout), 0);
  EXPECT_EQ(timeout, 30u);
  EXPECT_EQ(str(w, node.pszSubStmt, "MANAGED", 0, &v), 0);
  ASSERT_EQ(sub(w, st.pszStmt, "NODE_NAME=", ":", 0, &node), 0);
  EXPECT_STREQ(node.pszSubStmt, "NODE_NAME=N2 HOST_NAME=host2 ");
  EXPECT_EQ(str(w, node.pszSubStmt, "MANAGED", 0, &v), 104);
  EXPECT_EQ(sub(w, st.pszStmt, "NODE_NAME=", ":", 0, &node), 131);
  EXPECT_EQ(close(w), 0);
}

}  // namespace
