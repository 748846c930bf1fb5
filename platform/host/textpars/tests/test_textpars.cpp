// TEXTPARS as its users take it: loaded by name, entries bound by name,
// then the node list statement read through them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "sysk.h"
#include "textpars.h"

namespace {

template <class Fn>
Fn bind(CS_MODULE* m, const char* name) {
  void* p = nullptr;
  EXPECT_EQ(cs_module_getprocaddr(m, name, &p), CS_RC_OK) << name;
  return reinterpret_cast<Fn>(p);
}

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
  CS_MODULE* m = nullptr;
  ASSERT_EQ(cs_module_load("TEXTPARS", &m), CS_RC_OK);
  auto open = bind<GCFG_OPEN_FN>(m, "GCFG_Open");
  auto stmt = bind<GCFG_GETSTMT_FN>(m, "GCFG_GetStmt");
  auto sub = bind<GCFG_GETSUBSTMT_FN>(m, "GCFG_GetSubStmt");
  auto str = bind<GCFG_GETSTRING_FN>(m, "GCFG_GetString");
  auto ulnum = bind<GCFG_GETULNUM_FN>(m, "GCFG_GetULNum");
  auto close = bind<GCFG_CLOSE_FN>(m, "GCFG_Close");
  ASSERT_TRUE(open && stmt && sub && str && ulnum && close);
  // The parser core stays inside the module.
  void* p = nullptr;
  EXPECT_NE(cs_module_getprocaddr(m, "CFG_GetStmt", &p), CS_RC_OK);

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
  EXPECT_EQ(cs_module_free(m), CS_RC_OK);
}

}  // namespace
