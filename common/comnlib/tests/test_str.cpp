// String, number, language and file-name routines of COMNLIB.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "child.h"
#include "gparm.h"
#include "pathent.h"
#include "scramble.h"
#include "strutil.h"
#include "testenv.h"

namespace {

TEST(Lang, TwoLetterToOneLetter) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"US", "E"}, {"fi", "9"}, {"Ko", "Z"}, {"LX", "0"},  {"TK", "6"}, {"MA", "7"},
               {"DA", "H"}, {"XX", "E"}, {"", "E"},   {"USA", "E"}, {"U", "E"}};
  for (const auto& c : cases) EXPECT_STREQ(NewLang2Old(c.in), c.out) << c.in;
  EXPECT_STREQ(NewLang2Old(nullptr), "E");
}

TEST(Lang, OneLetterToTwoLetter) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"q", "AF"},  {"E", "US"}, {"9", "FI"}, {"z", "KO"},
               {"X9", "US"}, {"1", "US"}, {"", "US"}};
  for (const auto& c : cases) EXPECT_STREQ(OldLang2New(c.in), c.out) << c.in;
}

TEST(Lang, EveryCodeRoundTrips) {
  const char* two[] = {"US", "UK", "GE", "CF", "JP", "FR", "TC", "BP", "DU", "IT",
                       "MS", "SF", "SG", "SI", "PO", "AF", "CN", "CS", "DA", "NO",
                       "CA", "AR", "SW", "FL", "BF", "KO", "LX", "TK", "MA", "FI"};
  for (const char* t : two) EXPECT_STREQ(OldLang2New(NewLang2Old(t)), t);
}

TEST(Numbers, Getdiglz) {
  char out[16];
  EXPECT_EQ(getdiglz(7, 3, out), 0);
  EXPECT_STREQ(out, "007");
  EXPECT_EQ(getdiglz(12345, 5, out), 0);
  EXPECT_STREQ(out, "12345");
  EXPECT_EQ(getdiglz(0, 1, out), 0);
  EXPECT_STREQ(out, "0");
  std::strcpy(out, "junk");
  EXPECT_EQ(getdiglz(1000, 3, out), 2);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(getdiglz(100000, 5, out), 2);
  EXPECT_EQ(getdiglz(-1, 2, out), 2);
  EXPECT_EQ(getdiglz(5, 0, out), 1);
  EXPECT_EQ(getdiglz(5, 6, out), 1);
  EXPECT_STREQ(out, "");
}

TEST(Numbers, ItosXtoiPtr2Hex) {
  char out[80];
  EXPECT_STREQ(itos(255, 2, out), "11111111");
  EXPECT_STREQ(itos(-42, 10, out), "-42");
  EXPECT_STREQ(itos(42, 16, out), "42");  // other bases mean 10
  EXPECT_STREQ(itos(INT32_MIN, 10, out), "-2147483648");
  EXPECT_STREQ(itos(0, 8, out), "0");

  EXPECT_EQ(xtoi("1aF"), 431);
  EXPECT_EQ(xtoi("1G"), -1);
  EXPECT_EQ(xtoi(""), 0);
  EXPECT_EQ(xtoi(" 1"), -1);
  EXPECT_EQ(xtoi("7fffffff"), 0x7fffffff);

  EXPECT_STREQ(Ptr2Hex(reinterpret_cast<const void*>(uintptr_t{0xAB12}), out, 0), "AB12");
  EXPECT_STREQ(Ptr2Hex(nullptr, out, 0), "0");
  EXPECT_STREQ(Ptr2Hex(reinterpret_cast<const void*>(uintptr_t{0xAB12}), out, 1),
               "000000000000AB12");
}

TEST(Strings, CopyAndCut) {
  char buf[32];
  std::memset(buf, 'x', sizeof buf);
  cpybf(buf, "AB", 6);
  EXPECT_EQ(std::string(buf, 7), "AB    x");  // no terminator added
  cpybf(buf, "ABCDEFGH", 4);
  EXPECT_EQ(std::string(buf, 4), "ABCD");

  std::strcpy(buf, "NODE1   rest");
  EXPECT_EQ(nullend(buf, 8), 5);
  EXPECT_STREQ(buf, "NODE1");
  std::strcpy(buf, "ABCDEFGHIJ");
  EXPECT_EQ(nullend(buf, 4), 4);
  EXPECT_STREQ(buf, "ABCD");
  std::strcpy(buf, "AB");
  EXPECT_EQ(nullend(buf, 8), 2);
  EXPECT_STREQ(buf, "AB");
}

TEST(Strings, Pieces) {
  char out[64];
  EXPECT_STREQ(strmid("abcdef", 2, 3, out), "cde");
  EXPECT_STREQ(strmid("abcdef", 4, 10, out), "ef");
  EXPECT_STREQ(strmid("abcdef", 6, 1, out), "");
  EXPECT_STREQ(strmid("abcdef", 9, 1, out), "");
  EXPECT_STREQ(strword("one two\tthree", 4, out), "two");
  EXPECT_STREQ(strword("one two", 3, out), "");  // a blank at the start gives an empty word
  EXPECT_STREQ(strword("a\nb", 0, out), "a");
  EXPECT_STREQ(strstring(3, '*', out), "***");
  EXPECT_STREQ(strstring(-2, '*', out), "");
  std::strcpy(out, "old");
  EXPECT_STREQ(strcatn(3, out, "a", "bc", "d"), "abcd");
  EXPECT_STREQ(strcatn(0, out), "");
  char r[] = "abc";
  EXPECT_STREQ(reverse(r), "cba");
}

TEST(Strings, Blanks) {
  char t[32];
  std::strcpy(t, "   ab c  ");
  EXPECT_STREQ(left_adjust(t), "ab c  ");
  std::strcpy(t, "  ab c  ");
  EXPECT_EQ(imbed_blk(t), 1);
  EXPECT_STREQ(t, "ab c");
  std::strcpy(t, "  abc  ");
  EXPECT_EQ(imbed_blk(t), 0);
  EXPECT_STREQ(t, "abc");
  EXPECT_EQ(check_nb("   "), 0);
  EXPECT_EQ(check_nb(""), 0);
  EXPECT_EQ(check_nb("  x"), 1);
}

TEST(Strings, RightAdjust) {
  struct Case {
    const char* in;
    int width;
    int sep;
    const char* out;
  } cases[] = {
      {"1234567", 10, 1, " 1,234,567"},
      {"1234567", 10, 0, "   1234567"},
      {"123", 6, 1, "   123"},
      {"1234", 6, 1, " 1,234"},
      {"-1234567", 11, 1, " -1,234,567"},
      {"12 junk", 5, 1, "   12"},
      {"123456789", 4, 0, "1234"},
  };
  for (const auto& c : cases) {
    char buf[32];
    std::strcpy(buf, c.in);
    EXPECT_STREQ(right_adjust(',', buf, c.width, c.sep), c.out) << c.in;
  }
}

TEST(Strings, ReplaceLeadingTrailing) {
  char t[32];
  std::strcpy(t, "00120");
  EXPECT_STREQ(replace_leading_incl(t, "0", ' '), "  120");
  std::strcpy(t, "ab12");
  EXPECT_STREQ(replace_leading_excl(t, "0123456789", '-'), "--12");
  std::strcpy(t, "name___");
  EXPECT_STREQ(replace_trailing_incl(t, "_", 0), "name");
  std::strcpy(t, "12ab");
  EXPECT_STREQ(replace_trailing_excl(t, "0123456789", '.'), "12..");
  std::strcpy(t, "aaa");
  EXPECT_STREQ(replace_trailing_incl(t, "a", 0), "");
  std::strcpy(t, "xyz");
  EXPECT_STREQ(replace_leading_incl(t, "", '#'), "xyz");
}

TEST(FileNames, Valsfnam) {
  struct Case {
    const char* name;
    int rc;
  } cases[] = {
      {"ABC.TXT", 0},       {"A-B.TXT", 0},   {"ABCDEFGH.XYZ", 0}, {"ABC", 0},     {"ABC   ", 0},
      {nullptr, 1},         {"", 1},          {" ABC", 1},         {".ABC", 1},    {"AB C.TXT", 1},
      {"ABC.TXTX", 2},      {"A.B.C", 2},     {"A*B", 2},          {"A?B.TXT", 2}, {"AB.T|X", 2},
      {"ABCDEFGHI.TXT", 3}, {"ABCDEFGHI", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(valsfnam(c.name), c.rc) << (c.name ? c.name : "(null)");
}

TEST(ComnlibSystem, GetTams) {
  int adapter = 0, sessions = 0;
  unsetenv("VS_LAN_SESS");
  EXPECT_EQ(get_tams(&adapter, &sessions), 3);
  EXPECT_EQ(adapter, 255);
  EXPECT_EQ(sessions, 3);
  {
    std::ofstream f("VSGBL.CFG");
    f << "tr_adapter \"151\"\n";
  }
  setenv("VS_LAN_SESS", "12", 1);
  EXPECT_EQ(get_tams(&adapter, &sessions), 12);
  EXPECT_EQ(adapter, 151);
  unsetenv("VS_LAN_SESS");
  std::remove("VSGBL.CFG");
}

TEST(ComnlibSystem, ProductNameRightAdjusted) {
  auto sysdata = [](const std::vector<std::string>& lines) {
    FILE* f = slf_open(SYSDATA_FILE, "w");
    ASSERT_NE(f, nullptr);
    for (const auto& l : lines) ASSERT_EQ(slf_putline(f, l.c_str()), 0);
    ASSERT_EQ(slf_close(f), 0);
  };
  char out[20];
  // No system data file: its "value" is a single blank.
  std::remove(SYSDATA_FILE);
  GetRiteAdjustProdName(out, 20);
  EXPECT_EQ(std::string(out), std::string(19, ' '));
  // A file without the key: the fall-back name.
  sysdata({"Company[Maker]"});
  GetRiteAdjustProdName(out, 20);
  EXPECT_EQ(std::string(out), std::string(6, ' ') + " no_prod_name");  // right-aligned in 19
  GetRiteAdjustProdName(out, 6);
  EXPECT_STREQ(out, " no_p");
  sysdata({"ProdName[Voice]"});
  GetRiteAdjustProdName(out, 8);
  EXPECT_STREQ(out, "  Voice");
  std::remove(SYSDATA_FILE);
}

TEST(ComnlibSystem, SpaceRemain) {
  EXPECT_GT(space_remain(0), 0.0);
  EXPECT_GT(space_remain('c'), 0.0);
  EXPECT_EQ(space_remain('#'), 0.0);
}

// Names read from the node's tables of path entries: the server table
// holds the node path first, each entry knowing its table index; the
// requester table is a separate block.
class PathEntryNames : public testing::Test {
 protected:
  void SetUp() override {
    for (int32_t i = 0; i < 3; ++i) {
      servers_[i].server_flag = 1;
      servers_[i].path_kind = PE_KIND_LOCAL;
      servers_[i].table_index = i;
      std::memset(servers_[i].name, ' ', PE_NAME_LEN);
    }
    put(servers_[0].name, "NODE1");
    put(servers_[0].u.node.netb_name, "NODE1NB", PE_NETBNAME_LEN);
    put(servers_[2].name, "SRV2");
    for (int32_t i = 0; i < 2; ++i) {
      requesters_[i].table_index = 3 + i;
      std::memset(requesters_[i].name, ' ', PE_NAME_LEN);
    }
  }
  static void put(char* field, const char* s, size_t n = PE_NAME_LEN) {
    std::memset(field, ' ', n);
    std::memcpy(field, s, std::strlen(s));
  }
  PATH_ENTRY servers_[3] = {};
  PATH_ENTRY requesters_[2] = {};
};

TEST_F(PathEntryNames, NodeAndServerNamesFromAServerPath) {
  char out[20];
  EXPECT_EQ(getndnGS(&servers_[2], out), 0);
  EXPECT_STREQ(out, "NODE1");
  EXPECT_EQ(getntnGS(&servers_[2], out), 8);
  EXPECT_STREQ(out, "NODE1NB");
  EXPECT_EQ(getsrnGS(&servers_[2], out), 5);
  EXPECT_STREQ(out, "SRV2");
  put(servers_[2].name, "ABCDEFGH");
  EXPECT_EQ(getsrnGS(&servers_[2], out), 9);
  EXPECT_STREQ(out, "ABCDEFGH");
  // From the node path itself; a full 16-character NetBIOS name.
  put(servers_[0].u.node.netb_name, "NODE1NETBIOSNAME", PE_NETBNAME_LEN);
  EXPECT_EQ(getndnGS(&servers_[0], out), 0);
  EXPECT_STREQ(out, "NODE1");
  EXPECT_EQ(getntnGS(&servers_[0], out), 17);
  EXPECT_STREQ(out, "NODE1NETBIOSNAME");
  EXPECT_EQ(getsrnGS(&servers_[0], out), 6);
  EXPECT_STREQ(out, "NODE1");
}

// A requester path is not in the server table: a fast-path requester finds
// the node through its node path pointer, others find no node.
TEST_F(PathEntryNames, RequesterPaths) {
  char out[20] = "junk";
  requesters_[1].path_kind = PE_KIND_TCPIP;
  EXPECT_EQ(getndnGS(&requesters_[1], out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(getntnGS(&requesters_[1], out), 1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(getsrnGS(&requesters_[1], out), 1);  // idle: blanks
  EXPECT_STREQ(out, "");
  requesters_[0].path_kind = PE_KIND_FASTPATH;
  requesters_[0].u.fast.node_path = &servers_[0];
  put(requesters_[0].name, "SRV2");
  EXPECT_EQ(getndnGS(&requesters_[0], out), 0);
  EXPECT_STREQ(out, "NODE1");
  EXPECT_EQ(getntnGS(&requesters_[0], out), 8);
  EXPECT_STREQ(out, "NODE1NB");
  EXPECT_EQ(getsrnGS(&requesters_[0], out), 5);
  EXPECT_STREQ(out, "SRV2");
  requesters_[0].u.fast.node_path = nullptr;
  EXPECT_EQ(getntnGS(&requesters_[0], out), 1);
}

// Entries that do not lead to a node path, and missing arguments.
TEST_F(PathEntryNames, BrokenTablesAndNullArguments) {
  char out[20] = "junk";
  servers_[2].table_index = 1;  // lands on an entry that is not the node path
  EXPECT_EQ(getndnGS(&servers_[2], out), 0);
  EXPECT_STREQ(out, "");
  servers_[2].table_index = -1;
  EXPECT_EQ(getntnGS(&servers_[2], out), 1);
  EXPECT_STREQ(out, "");
  std::strcpy(out, "junk");
  EXPECT_EQ(getndnGS(nullptr, out), 0);
  EXPECT_STREQ(out, "");
  std::strcpy(out, "junk");
  EXPECT_EQ(getntnGS(nullptr, out), 1);
  EXPECT_STREQ(out, "");
  std::strcpy(out, "junk");
  EXPECT_EQ(getsrnGS(nullptr, out), 1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(getndnGS(&servers_[0], nullptr), 0);
  EXPECT_EQ(getntnGS(&servers_[0], nullptr), 0);
  EXPECT_EQ(getsrnGS(&servers_[0], nullptr), 0);
}

// The lock belongs to a directory and a name, across processes.
TEST(ComnlibSystem, SingleInstanceLock) {
  EXPECT_EQ(tmssxlk("LOCKA"), 0);
  EXPECT_EQ(tmssxlk("LOCKA"), 255);  // held (by ourselves)
  vstest::Child other = vstest::Child::fork([] {
    int held = tmssxlk("LOCKA");
    int other = tmssxlk("LOCKB");
    return held == 255 && other == 0 ? 0 : 1;
  });
  ASSERT_TRUE(other.started()) << other.error();
  const vstest::Exit e = other.wait();
  ASSERT_TRUE(e.exited());
  EXPECT_EQ(e.code, 0);
  // LOCKB ended with its holder.
  EXPECT_EQ(tmssxlk("LOCKB"), 0);
}

// A holder that is killed leaves the lock free; the same name in another
// directory is another lock.
TEST(ComnlibSystem, SingleInstanceLockOfAKilledHolder) {
  ASSERT_EQ(mkdir("other", 0700), 0);
  vstest::Child holder = vstest::Child::fork([] {
    const char* got = tmssxlk("LOCKK") == 0 ? "Y\n" : "N\n";
    if (write(1, got, 2) != 2) return 1;
    for (;;) pause();
  });
  ASSERT_TRUE(holder.started()) << holder.error();
  EXPECT_EQ(holder.line(), "Y");
  EXPECT_EQ(tmssxlk("LOCKK"), 255);
  ASSERT_EQ(chdir("other"), 0);
  EXPECT_EQ(tmssxlk("LOCKK"), 0);
  ASSERT_EQ(chdir(".."), 0);

  holder.kill(SIGKILL);
  ASSERT_NE(holder.wait().signal, 0);
  EXPECT_EQ(tmssxlk("LOCKK"), 0);  // free again, now ours
  EXPECT_EQ(tmssxlk("LOCKK"), 255);
}

}  // namespace
