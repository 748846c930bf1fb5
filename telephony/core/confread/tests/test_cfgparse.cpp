// Statement parser: both faces (CONFREAD with a PIB, TEXTPARS without) run
// the same table of statement files, sub-statements, values, numbers,
// ranges, trace settings and error messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "confread.h"
#include "scramble.h"
#include "testenv.h"
#include "textpars.h"

namespace cfgparse_test {

namespace {

// ---- The two faces behind one set of entries --------------------------------

PIB g_pib{};

struct Face {
  const char* name;
  uint16_t (*open)(CFG_WORKAREA**);
  uint16_t (*close)(CFG_WORKAREA*);
  uint16_t (*stmt)(CFG_WORKAREA*, const char*, const char*, const char*, uint32_t, CFG_STMT*);
  uint16_t (*sub)(CFG_WORKAREA*, const char*, const char*, const char*, uint32_t, CFG_SUBSTMT*);
  uint16_t (*str)(CFG_WORKAREA*, const char*, const char*, uint32_t, CFG_VALUE*);
  uint16_t (*snum)(CFG_WORKAREA*, const char*, int16_t*);
  uint16_t (*usnum)(CFG_WORKAREA*, const char*, uint16_t*);
  uint16_t (*lnum)(CFG_WORKAREA*, const char*, int32_t*);
  uint16_t (*ulnum)(CFG_WORKAREA*, const char*, uint32_t*);
  uint16_t (*range)(CFG_WORKAREA*, const char*, CFG_SRANGE*);
  uint16_t (*trace)(CFG_WORKAREA*, const char*, CFG_TRACEREC*);
  uint16_t (*error)(CFG_WORKAREA*, int32_t, int32_t, CFG_ERRMSG*);
};

const Face kConfread{
    "CONFREAD",
    [](CFG_WORKAREA** w) { return CFG_Open(&g_pib, w); },
    [](CFG_WORKAREA* w) { return CFG_Close(&g_pib, w); },
    [](CFG_WORKAREA* w, const char* f, const char* k, const char* v, uint32_t fl, CFG_STMT* s) {
      return CFG_GetStmt(&g_pib, w, f, k, v, fl, s);
    },
    [](CFG_WORKAREA* w, const char* t, const char* s, const char* e, uint32_t m, CFG_SUBSTMT* o) {
      return CFG_GetSubStmt(&g_pib, w, t, s, e, m, o);
    },
    [](CFG_WORKAREA* w, const char* t, const char* k, uint32_t m, CFG_VALUE* o) {
      return CFG_GetString(&g_pib, w, t, k, m, o);
    },
    [](CFG_WORKAREA* w, const char* t, int16_t* o) { return CFG_GetSNum(&g_pib, w, t, o); },
    [](CFG_WORKAREA* w, const char* t, uint16_t* o) { return CFG_GetUSNum(&g_pib, w, t, o); },
    [](CFG_WORKAREA* w, const char* t, int32_t* o) { return CFG_GetLNum(&g_pib, w, t, o); },
    [](CFG_WORKAREA* w, const char* t, uint32_t* o) { return CFG_GetULNum(&g_pib, w, t, o); },
    [](CFG_WORKAREA* w, const char* t, CFG_SRANGE* o) { return CFG_GetSRange(&g_pib, w, t, o); },
    [](CFG_WORKAREA* w, const char* t, CFG_TRACEREC* o) { return CFG_GetTrace(&g_pib, w, t, o); },
    [](CFG_WORKAREA* w, int32_t c, int32_t m, CFG_ERRMSG* o) {
      return CFG_Error(&g_pib, w, c, m, o);
    },
};

const Face kTextpars{
    "TEXTPARS",      [](CFG_WORKAREA** w) { return GCFG_Open(nullptr, w); },
    GCFG_Close,      GCFG_GetStmt,
    GCFG_GetSubStmt, GCFG_GetString,
    GCFG_GetSNum,    GCFG_GetUSNum,
    GCFG_GetLNum,    GCFG_GetULNum,
    GCFG_GetSRange,  GCFG_GetTrace,
    GCFG_Error,
};

using vstest::write_file;

class Parser : public ::testing::TestWithParam<const Face*> {
 protected:
  void SetUp() override {
    api = GetParam();
    ASSERT_EQ(api->open(&w), 0);
    ASSERT_NE(w, nullptr);
  }
  void TearDown() override {
    if (w != nullptr) {
      EXPECT_EQ(api->close(w), 0);
    }
  }
  const Face* api = nullptr;
  CFG_WORKAREA* w = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Faces, Parser, ::testing::Values(&kConfread, &kTextpars),
                         [](const auto& info) { return std::string(info.param->name); });

// ---- Statement files --------------------------------------------------------------

struct Call {
  const char* keyword;
  const char* value;
  uint32_t flags;
  uint16_t rc;
  const char* text;  // expected statement (rc 0)
  int32_t num;       // statement number (rc 0) or error line (rc != 0; -1 don't care)
};

struct FileCase {
  const char* name;
  std::string content;
  std::vector<Call> calls;
};

const char kWide[] = "TYPE=VR QUANTITY=4 DLL=vrdll";

std::vector<FileCase> file_cases() {
  return {
      {"comments and continuation",
       "* header line\nTYPE=VR QUANTITY=4 * the count\n   DLL=vrdll;\n* trailer\n",
       {{nullptr, "VR", 0, 0, kWide, 1}, {nullptr, "VR", 0, 103, nullptr, -1}}},
      {"blanks, commas and tabs squeezed",
       "type = vr ,  A = ( 1 TO 4 ) ,\tB=\"x,  y\" C= 5 ;\n",
       {{nullptr, nullptr, 1, 0, "type=vr A=(1 TO 4) B=\"x,  y\" C=5 ", 1}}},
      {"star inside quotes cuts the line",
       "TYPE=A X=\"a*b\";\nTYPE=B;\n",
       {{nullptr, "", 0, 102, nullptr, 1}, {nullptr, "", 0, 0, "TYPE=B", 1}}},
      {"first-column comments only",
       "*c\nTYPE=A X=\"a*b\" Y=1*2;\n",
       {{nullptr, "A", CFG_FLAG_COL1_COMMENT, 0, "TYPE=A X=\"a*b\" Y=1*2", 1}}},
      {"text after the semicolon is dropped",
       "TYPE=A X=1; TYPE=B Y=2;\nTYPE=C;\n",
       {{nullptr, "", 0, 0, "TYPE=A X=1", 1},
        {nullptr, "", 0, 0, "TYPE=C", 2},
        {nullptr, "", 0, 103, nullptr, -1}}},
      {"value found anywhere after the keyword before a blank",
       "TYPE=VRX VR Z=1;\nTYPE=NIF;\n",
       {{nullptr, "VR", 1, 0, "TYPE=VRX VR Z=1", 1},
        {nullptr, "R", 1, 0, "TYPE=VRX VR Z=1", 1},
        {nullptr, "V", 1, 103, nullptr, -1},
        {nullptr, "nif", 1, 0, "TYPE=NIF", 1}}},
      {"quoted value keeps blanks and a multi-line statement",
       "TYPE=NIF\n  PHONE_NO_1=\"555 1234\"\n  QUANTITY=1\n;\n",
       {{nullptr, "NIF", 0, 0, "TYPE=NIF PHONE_NO_1=\"555 1234\" QUANTITY=1 ", 1}}},
      {"missing semicolon before the next statement",
       "TYPE=A X=1\nTYPE=B Y=2;\n",
       {{nullptr, "", 0, 105, nullptr, 1}, {nullptr, "", 0, 0, "TYPE=B Y=2", 1}}},
      {"missing semicolon at end of file",
       "TYPE=A X=1\n Y=2\n",
       {{nullptr, "", 0, 105, nullptr, 2}, {nullptr, "", 0, 103, nullptr, -1}}},
      {"brackets",
       "TYPE=A X=((1);\nTYPE=B X=1);\nTYPE=C X=(1\nY=2);\nTYPE=D;\n",
       {{nullptr, "", 0, 114, nullptr, 1},
        {nullptr, "", 0, 115, nullptr, 2},
        {nullptr, "", 0, 116, nullptr, 3},
        {nullptr, "", 0, 0, "TYPE=D", 1}}},
      {"statement of zero length", ";\nX;\n", {{"", nullptr, 0, 110, nullptr, 1}}},
      {"first, next and a new value",
       "TYPE=A N=1;\nTYPE=B;\nTYPE=A N=2;\nTYPE=A N=3;\n",
       {{nullptr, "A", 1, 0, "TYPE=A N=1", 1},
        {nullptr, "A", 0, 0, "TYPE=A N=2", 2},
        {nullptr, "A", 0, 0, "TYPE=A N=3", 3},
        {nullptr, "A", 0, 103, nullptr, -1},
        {nullptr, "B", 0, 0, "TYPE=B", 1},
        {nullptr, "A", 0, 0, "TYPE=A N=1", 1},
        {nullptr, "A", 0, 0, "TYPE=A N=2", 2}}},
      {"other statement keyword",
       "PARM_ID=P1 VALUE=\"a b\";\nPARM_ID=P2 VALUE=2;\n",
       {{"PARM_ID=", nullptr, 0, 0, "PARM_ID=P1 VALUE=\"a b\"", 1},
        {"parm_id=", nullptr, 0, 0, "PARM_ID=P2 VALUE=2", 2}}},
      {"CR LF line ends", "TYPE=A\r\n X=1;\r\n", {{nullptr, "A", 0, 0, "TYPE=A X=1", 1}}},
  };
}

TEST_P(Parser, StatementFileTable) {
  for (const FileCase& fc : file_cases()) {
    SCOPED_TRACE(fc.name);
    const std::string name = "case.cfg";
    write_file(name, fc.content);
    // A fresh work area per file, so a file of the same name is read anew.
    CFG_WORKAREA* wa = nullptr;
    ASSERT_EQ(api->open(&wa), 0);
    int i = 0;
    for (const Call& c : fc.calls) {
      SCOPED_TRACE("call " + std::to_string(++i));
      CFG_STMT s{};
      const uint16_t rc = api->stmt(wa, name.c_str(), c.keyword, c.value, c.flags, &s);
      EXPECT_EQ(rc, c.rc);
      ASSERT_NE(s.pszStmt, nullptr);
      if (rc == 0) {
        if (c.text != nullptr) {
          EXPECT_STREQ(s.pszStmt, c.text);
        }
        EXPECT_EQ(s.lStmtNum, c.num);
      } else {
        EXPECT_STREQ(s.pszStmt, "");
        if (c.num >= 0) {
          EXPECT_EQ(s.lErrLine, c.num);
        }
      }
    }
    EXPECT_EQ(api->close(wa), 0);
  }
}

TEST_P(Parser, LongLineIsReadInPiecesOf288) {
  // The 300-character line is two lines: the second piece starts a new
  // "line" but joins the first without a separator.
  const std::string body(300 - 12, 'x');
  write_file("long.cfg", "TYPE=LONG A=" + body + "B;\n");
  CFG_STMT s{};
  ASSERT_EQ(api->stmt(w, "long.cfg", nullptr, "LONG", 1, &s), 0);
  EXPECT_EQ(std::string(s.pszStmt), "TYPE=LONG A=" + body + "B");
}

TEST_P(Parser, ScrambledFile) {
  FILE* f = slf_open("parms.prm", "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(slf_putline(f, "* parameters\n"), 0);
  ASSERT_EQ(slf_putline(f, "PARM_ID=GAIN VALUE=\"-3 dB\";\n"), 0);
  ASSERT_EQ(slf_putline(f, "PARM_ID=MODE\n"), 0);
  ASSERT_EQ(slf_putline(f, "  VALUE=2;\n"), 0);
  ASSERT_EQ(slf_close(f), 0);

  CFG_STMT s{};
  ASSERT_EQ(api->stmt(w, "parms.prm", "PARM_ID=", nullptr, CFG_FLAG_SCRAMBLED, &s), 0);
  EXPECT_STREQ(s.pszStmt, "PARM_ID=GAIN VALUE=\"-3 dB\"");
  ASSERT_EQ(api->stmt(w, "parms.prm", "PARM_ID=", nullptr, CFG_FLAG_SCRAMBLED, &s), 0);
  EXPECT_STREQ(s.pszStmt, "PARM_ID=MODE VALUE=2");
  EXPECT_EQ(api->stmt(w, "parms.prm", "PARM_ID=", nullptr, CFG_FLAG_SCRAMBLED, &s), 103);

  // A plain file read as scrambled cannot be opened (bad lead byte).
  write_file("plain.prm", "PARM_ID=A VALUE=1;\n");
  EXPECT_EQ(api->stmt(w, "plain.prm", "PARM_ID=", nullptr, CFG_FLAG_SCRAMBLED | 1, &s), 100);
}

TEST_P(Parser, DamagedScrambledLineIsAReadError) {
  FILE* f = slf_open("bad.prm", "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(slf_putline(f, "PARM_ID=A VALUE=1;\n"), 0);
  ASSERT_EQ(slf_putline(f, "PARM_ID=B VALUE=2;\n"), 0);
  ASSERT_EQ(slf_close(f), 0);
  // Flip one stored byte of the second record.
  std::fstream io("bad.prm", std::ios::in | std::ios::out | std::ios::binary);
  // The low CRC byte of the second record.
  const std::streamoff second = 1 + (18 + 3) + 18 + 1;
  io.seekg(second);
  char b = 0;
  io.read(&b, 1);
  b = static_cast<char>(b ^ 0x01);
  io.seekp(second);
  io.write(&b, 1);
  io.close();

  CFG_STMT s{};
  ASSERT_EQ(api->stmt(w, "bad.prm", "PARM_ID=", nullptr, CFG_FLAG_SCRAMBLED, &s), 0);
  EXPECT_EQ(api->stmt(w, "bad.prm", "PARM_ID=", nullptr, CFG_FLAG_SCRAMBLED, &s), 101);
  EXPECT_EQ(s.lErrLine, 2);
}

TEST_P(Parser, ArgumentChecks) {
  CFG_STMT s{};
  EXPECT_EQ(api->stmt(nullptr, "a.cfg", nullptr, nullptr, 0, &s), 113);
  EXPECT_EQ(api->stmt(w, "a.cfg", nullptr, nullptr, 0, nullptr), 117);
  EXPECT_EQ(api->stmt(w, nullptr, nullptr, nullptr, 0, &s), 118);
  EXPECT_EQ(api->stmt(w, "", nullptr, nullptr, 0, &s), 118);
  EXPECT_EQ(api->stmt(w, "a.cfg", nullptr, nullptr, 2, &s), 119);
  EXPECT_EQ(api->stmt(w, "missing.cfg", nullptr, nullptr, 0, &s), 100);
  EXPECT_EQ(api->open(nullptr), 117);
  EXPECT_EQ(api->close(nullptr), 112);

  // A closed work area is refused without being touched.
  CFG_WORKAREA* other = nullptr;
  ASSERT_EQ(api->open(&other), 0);
  ASSERT_EQ(api->close(other), 0);
  EXPECT_EQ(api->close(other), 113);
  int16_t n = 0;
  EXPECT_EQ(api->snum(other, "1", &n), 113);
}

TEST_P(Parser, SwitchingFilesRestartsTheSearch) {
  write_file("one.cfg", "TYPE=A N=1;\nTYPE=A N=2;\n");
  write_file("two.cfg", "TYPE=A N=3;\n");
  CFG_STMT s{};
  ASSERT_EQ(api->stmt(w, "one.cfg", nullptr, "A", 0, &s), 0);
  // The same name ignoring case is the same open file: the search goes on.
  ASSERT_EQ(api->stmt(w, "ONE.cfg", nullptr, "A", 0, &s), 0);
  EXPECT_STREQ(s.pszStmt, "TYPE=A N=2");
  EXPECT_EQ(s.lStmtNum, 2);
  ASSERT_EQ(api->stmt(w, "two.cfg", nullptr, "A", 0, &s), 0);
  EXPECT_STREQ(s.pszStmt, "TYPE=A N=3");
  EXPECT_EQ(s.lStmtNum, 1);
  // Back to the first file: from its start.
  ASSERT_EQ(api->stmt(w, "one.cfg", nullptr, "A", 0, &s), 0);
  EXPECT_STREQ(s.pszStmt, "TYPE=A N=1");
  EXPECT_EQ(s.lStmtNum, 1);
}

// ---- Values -------------------------------------------------------------------------

struct ValueCall {
  const char* text;
  const char* keyword;
  uint32_t mode;
  uint16_t rc;
  const char* value;
  int32_t count;
  const char* pair_keyword;  // any-keyword search
};

TEST_P(Parser, ValueTable) {
  const char* s1 =
      "TYPE=VR A=1 B=\"two words\" NIF_RANGE=(3 TO 5) A=3 FIXED_ROUTING "
      "Q=\"x (y\" E= T=(\"a b\")";
  const char* s2 = "TYPE=X A=7 A=8";
  const std::vector<ValueCall> calls = {
      {s1, "A=", 1, 0, "1", 2, nullptr},
      {s1, "a=", 0, 0, "3", 2, nullptr},  // the next after the one returned
      {s1, "A=", 0, 104, "", 0, nullptr},
      {s1, "A=", CFG_FLAG_RESTART, 0, "1", 1, nullptr},
      {s2, "A=", 0, 0, "8", 2, nullptr},  // position kept by keyword, not by text
      {s2, "B=", 0, 104, "", 0, nullptr},
      {s2, "A=", 0, 0, "7", 1, nullptr},  // another keyword in between restarted
      {s1, "B=", 1, 0, "two words", 1, nullptr},
      {s1, "NIF_RANGE=", 1, 0, "3 TO 5", 1, nullptr},
      {s1, "TO", 1, 104, "", 0, nullptr},  // inside brackets: not a keyword
      {s1, "FIXED_ROUTING", 1, 0, "", 1, nullptr},
      {s1, "FIXED", 1, 104, "", 0, nullptr},
      {s1, "Q=", 1, 0, "x (y", 1, nullptr},
      {s1, "E=", 1, 0, "", 1, nullptr},
      {s1, "T=", 1, 0, "a b", 1, nullptr},
      {s1, "Z=", 1, 104, "", 0, nullptr},
      {s1, nullptr, 1, 0, "VR", 8, "TYPE="},
      {s1, nullptr, 0, 0, "1", 2, "A="},
      {s1, "", 0, 0, "two words", 3, "B="},
      {s1, nullptr, 0, 0, "3 TO 5", 4, "NIF_RANGE="},
      {s1, nullptr, 0, 0, "3", 5, "A="},
      {s1, nullptr, 0, 0, "x (y", 6, "Q="},
      {s1, nullptr, 0, 0, "", 7, "E="},
      {s1, nullptr, 0, 0, "a b", 8, "T="},
      {s1, nullptr, 0, 104, "", 0, nullptr},
      {"", "A=", 1, 121, "", 0, nullptr},
      {nullptr, "A=", 1, 121, "", 0, nullptr},
      {s1, "A=", 3, 119, "", 0, nullptr},
  };
  int i = 0;
  for (const ValueCall& c : calls) {
    SCOPED_TRACE("value call " + std::to_string(++i));
    CFG_VALUE v{};
    EXPECT_EQ(api->str(w, c.text, c.keyword, c.mode, &v), c.rc);
    ASSERT_NE(v.pszValue, nullptr);
    EXPECT_STREQ(v.pszValue, c.value);
    EXPECT_EQ(v.lCount, c.count);
    if (c.pair_keyword != nullptr) {
      ASSERT_NE(v.pszKeyword, nullptr);
      EXPECT_STREQ(v.pszKeyword, c.pair_keyword);
    } else {
      EXPECT_EQ(v.pszKeyword, nullptr);
    }
  }
  EXPECT_EQ(api->str(w, s1, "A=", 1, nullptr), 117);
}

TEST_P(Parser, ValueOfItsOwnOutputText) {
  CFG_VALUE v{};
  ASSERT_EQ(api->str(w, "TYPE=A X=\"Y=5 Z\"", "X=", 1, &v), 0);
  ASSERT_STREQ(v.pszValue, "Y=5 Z");
  const char* own = v.pszValue;
  ASSERT_EQ(api->str(w, own, "Y=", 1, &v), 0);
  EXPECT_STREQ(v.pszValue, "5");
}

// ---- Sub-statements -------------------------------------------------------------------

struct SubCall {
  const char* text;
  const char* start;
  const char* end;
  uint32_t mode;
  uint16_t rc;
  const char* sub;
  int32_t num;
};

TEST_P(Parser, SubStatementTable) {
  const char* nodes =
      "TYPE=NODELIST NODE_NAME=N1 DESCRIPTION=\"one : two\" : NODE_NAME=N2 MANAGED: "
      "NODE_NAME=N3 HOST_NAME=h:1 :";
  const char* chans = "TYPE=VR CHAN=1 X=1 END CHAN=2 TO 3 END";
  const std::vector<SubCall> calls = {
      {nodes, "NODE_NAME=", ":", 1, 0, "NODE_NAME=N1 DESCRIPTION=\"one : two\" ", 3},
      {nodes, "node_name=", nullptr, 0, 0, "NODE_NAME=N2 MANAGED", 2},
      {nodes, "NODE_NAME=", ":", 0, 0, "NODE_NAME=N3 HOST_NAME=h:1 ", 3},
      {nodes, "NODE_NAME=", ":", 0, 131, "", 0},
      {nodes, "NODE_NAME=", ":", CFG_FLAG_RESTART, 0, "NODE_NAME=N1 DESCRIPTION=\"one : two\" ", 1},
      {chans, "CHAN=", "END", 0, 0, "CHAN=1 X=1 ", 1},  // another keyword restarts
      {chans, "CHAN=", "END", 0, 0, "CHAN=2 TO 3 ", 2},
      {"TYPE=A X=1 : CHAN=1 :", "CHAN=", ":", 1, 130, "", 0},
      {"TYPE=A CHAN=1 CHAN=2 :", "CHAN=", ":", 1, 129, "", 0},
      {"TYPE=A CHAN=1 : CHAN=2", "CHAN=", ":", 1, 0, "CHAN=1 ", 1},
      {"TYPE=A CHAN=1 : CHAN=2", "CHAN=", ":", 0, 129, "", 0},
      {"CHAN=1 : CHAN=2 :", "CHAN=", ":", 1, 0, "CHAN=2 ", 1},  // not at the first character
      {"TYPE=A", "CHAN=", ":", 1, 131, "", 0},
      {"TYPE=A", "", ":", 1, 128, "", 0},
      {"TYPE=A", nullptr, ":", 1, 128, "", 0},
      {"", "CHAN=", ":", 1, 121, "", 0},
      {"TYPE=A", "CHAN=", ":", 2, 119, "", 0},
  };
  int i = 0;
  for (const SubCall& c : calls) {
    SCOPED_TRACE("sub call " + std::to_string(++i));
    CFG_SUBSTMT s{};
    EXPECT_EQ(api->sub(w, c.text, c.start, c.end, c.mode, &s), c.rc);
    ASSERT_NE(s.pszSubStmt, nullptr);
    EXPECT_STREQ(s.pszSubStmt, c.sub);
    EXPECT_EQ(s.lNum, c.num);
  }
}

TEST_P(Parser, NodeListWalk) {
  // The node list reader's calling order: first sub-statement with the
  // count, then its keywords in mode 0, then the next sub-statement.
  write_file("NODE1.NDL",
             "* node list\nTYPE=NODELIST\n  NODE_NAME=N1 DESCRIPTION=\"First node\"\n"
             "  HOST_NAME=host1 PROTOCOL=TCP/IP TIMEOUT=30 MANAGED :\n"
             "  NODE_NAME=N2 HOST_NAME=host2 :\n;\n");
  CFG_STMT st{};
  ASSERT_EQ(api->stmt(w, "NODE1.NDL", "TYPE=", "NODELIST", 1, &st), 0);
  CFG_SUBSTMT sub{};
  ASSERT_EQ(api->sub(w, st.pszStmt, "NODE_NAME=", ":", 1, &sub), 0);
  EXPECT_EQ(sub.lNum, 2);
  std::vector<std::string> seen;
  uint16_t rc = 0;
  do {
    for (const char* kw :
         {"NODE_NAME=", "DESCRIPTION=", "HOST_NAME=", "PROTOCOL=", "TIMEOUT=", "MANAGED"}) {
      CFG_VALUE v{};
      if (api->str(w, sub.pszSubStmt, kw, 0, &v) == 0) seen.push_back(std::string(kw) + v.pszValue);
    }
    rc = api->sub(w, st.pszStmt, "NODE_NAME=", ":", 0, &sub);
  } while (rc == 0);
  EXPECT_EQ(rc, 131);
  const std::vector<std::string> want = {
      "NODE_NAME=N1", "DESCRIPTION=First node", "HOST_NAME=host1", "PROTOCOL=TCP/IP", "TIMEOUT=30",
      "MANAGED",      "NODE_NAME=N2",           "HOST_NAME=host2"};
  EXPECT_EQ(seen, want);
}

// ---- Numbers, ranges, trace settings ----------------------------------------------------

TEST_P(Parser, NumberTable) {
  struct N {
    const char* text;
    uint16_t rs, rus, rl, rul;  // results of SNum, USNum, LNum, ULNum
    int64_t v;                  // value where the result is 0
  };
  const std::vector<N> table = {
      {"0", 0, 0, 0, 0, 0},
      {"00042", 0, 0, 0, 0, 42},
      {"-32768", 0, 127, 0, 127, -32768},
      {"-32769", 122, 127, 0, 127, -32769},
      {"32767", 0, 0, 0, 0, 32767},
      {"32768", 123, 0, 0, 0, 32768},
      {"65535", 123, 0, 0, 0, 65535},
      {"65536", 123, 123, 0, 0, 65536},
      {"000065536", 123, 123, 0, 0, 65536},
      {"2147483646", 123, 123, 0, 0, 2147483646},
      {"2147483647", 123, 123, 123, 0, 2147483647},
      {"-2147483647", 122, 127, 0, 127, -2147483647},
      {"-2147483648", 122, 127, 122, 127, 0},
      {"4294967295", 123, 123, 123, 0, 4294967295LL},
      {"4294967296", 123, 123, 123, 123, 0},
      {"12345678901", 123, 123, 123, 123, 0},
      {"", 107, 107, 107, 107, 0},
      {"-", 107, 127, 107, 127, 0},
      {"+5", 107, 107, 107, 107, 0},
      {"5a", 107, 107, 107, 107, 0},
      {" 5", 107, 107, 107, 107, 0},
  };
  for (const N& n : table) {
    SCOPED_TRACE(n.text);
    int16_t s = 99;
    uint16_t us = 99;
    int32_t l = 99;
    uint32_t ul = 99;
    EXPECT_EQ(api->snum(w, n.text, &s), n.rs);
    EXPECT_EQ(api->usnum(w, n.text, &us), n.rus);
    EXPECT_EQ(api->lnum(w, n.text, &l), n.rl);
    EXPECT_EQ(api->ulnum(w, n.text, &ul), n.rul);
    EXPECT_EQ(s, n.rs == 0 ? static_cast<int16_t>(n.v) : 0);
    EXPECT_EQ(us, n.rus == 0 ? static_cast<uint16_t>(n.v) : 0);
    EXPECT_EQ(l, n.rl == 0 ? static_cast<int32_t>(n.v) : 0);
    EXPECT_EQ(ul, n.rul == 0 ? static_cast<uint32_t>(n.v) : 0u);
  }
  int16_t s = 0;
  EXPECT_EQ(api->snum(w, nullptr, &s), 107);
  EXPECT_EQ(api->snum(w, "1", nullptr), 117);
}

TEST_P(Parser, RangeTable) {
  struct R {
    const char* text;
    uint16_t rc;
    int16_t lo, hi;
  };
  const std::vector<R> table = {
      {"7", 0, 7, 7},
      {"3 TO 5", 0, 3, 5},
      {"5 to 2", 0, 2, 5},
      {"-4 TOWARDS 4", 0, -4, 4},
      {"5 TO", 108, 0, 0},
      {"5 TO ", 108, 0, 0},
      {"5 X 2", 108, 0, 0},
      {"A TO 2", 107, 0, 0},
      {"1 TO 40000", 123, 0, 0},
      {"", 124, 0, 0},
      {nullptr, 124, 0, 0},
  };
  for (const R& r : table) {
    SCOPED_TRACE(r.text != nullptr ? r.text : "(null)");
    CFG_SRANGE out{9, 9};
    EXPECT_EQ(api->range(w, r.text, &out), r.rc);
    EXPECT_EQ(out.sLow, r.lo);
    EXPECT_EQ(out.sHigh, r.hi);
  }
}

TEST_P(Parser, RangeFromBracketedValue) {
  CFG_VALUE v{};
  ASSERT_EQ(api->str(w, "TYPE=VR NIF_RANGE=(3 TO 5)", "NIF_RANGE=", 1, &v), 0);
  CFG_SRANGE r{};
  ASSERT_EQ(api->range(w, v.pszValue, &r), 0);
  EXPECT_EQ(r.sLow, 3);
  EXPECT_EQ(r.sHigh, 5);
}

TEST_P(Parser, TraceTable) {
  struct T {
    const char* text;
    uint16_t rc;
    const char* sw;  // nine switches, '.' for 0
  };
  const std::vector<T> table = {
      {"t1", 0, "T........"},  {"123", 0, "111......"}, {"1T29", 0, "1T......1"},
      {"9T9", 0, "........1"}, {"T", 126, nullptr},     {"tt", 126, nullptr},
      {"1x", 126, nullptr},    {"10", 126, nullptr},    {"", 125, nullptr},
      {nullptr, 125, nullptr},
  };
  for (const T& t : table) {
    SCOPED_TRACE(t.text != nullptr ? t.text : "(null)");
    CFG_TRACEREC rec;
    std::memset(&rec, 0x55, sizeof rec);
    EXPECT_EQ(api->trace(w, t.text, &rec), t.rc);
    if (t.sw == nullptr) continue;
    EXPECT_EQ(rec.sw.bMode, '1');
    for (int k = 0; k < 9; ++k)
      EXPECT_EQ(rec.sw.abSw[k], t.sw[k] == '.' ? 0 : t.sw[k]) << "switch " << k + 1;
    EXPECT_EQ(rec.abSpare[0], 0);
    EXPECT_EQ(rec.abSpare[1], 0);
  }
}

// ---- Error messages -------------------------------------------------------------------------

// A small message catalogue: the parser's messages with inserts that show
// what was passed.
void write_catalogue() {
  std::map<int, std::pair<char, std::string>> m;
  m[5999] = {'0', "end"};
  m[2123] = {'7', "number %ld out of range"};
  m[2248] = {'7', "message %ld missing"};
  for (int d = 2126; d <= 2144; ++d) m[d] = {'0', "N" + std::to_string(d)};
  for (int code = 2900; code <= 2930; ++code) m[code] = {'0', "M" + std::to_string(code)};
  m[2903] = {'2', "no statement %s %s"};
  m[2904] = {'1', "no keyword %s"};
  m[2906] = {'1', "caller %s"};
  m[2930] = {'1', "no sub %s"};
  m[2938] = {'7', "code %ld"};
  for (int l = 2931; l <= 2937; ++l) m[l] = {'9', "L" + std::to_string(l) + " %s line %ld"};
  m[2935] = {'0', "L2935 no file"};

  std::vector<unsigned char> out(4 + 4 * 6000, 0);
  auto put32 = [&](std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(0, 6001);
  for (const auto& [n, r] : m) {
    put32(4 + 4 * static_cast<std::size_t>(n), static_cast<uint32_t>(out.size()));
    out.push_back(static_cast<unsigned char>(r.first));
    out.push_back(' ');
    out.insert(out.end(), r.second.begin(), r.second.end());
    out.push_back(0);
  }
  std::ofstream f("EMSG.MFL", std::ios::binary);
  f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

struct ErrCase {
  int32_t code;
  int32_t mode;
  const char* text1;
  const char* text2;  // null: none
};

TEST_P(Parser, ErrorMessages) {
  write_catalogue();
  // No file named yet: the location without file and line.
  CFG_ERRMSG m{};
  ASSERT_EQ(api->error(w, 107, 3, &m), 0);
  EXPECT_STREQ(m.pszText1, "L2935 no file");
  EXPECT_STREQ(m.pszText2, "M2907");

  std::filesystem::create_directory("sub");
  write_file("sub/dir_x.cfg", "* one\nTYPE=A X=1;\n\nTYPE=B\n X=2\nTYPE=C;\n");
  CFG_STMT s{};
  const char* name = "C:sub\\dir_x.cfg";
  ASSERT_EQ(api->stmt(w, name, nullptr, "A", 0, &s), 0);    // start line 2
  ASSERT_EQ(api->stmt(w, name, nullptr, "B", 0, &s), 105);  // error line 5
  CFG_VALUE v{};
  ASSERT_EQ(api->str(w, "TYPE=A", "Missing=", 1, &v), 104);
  CFG_SUBSTMT sub{};
  ASSERT_EQ(api->sub(w, "TYPE=A", "CHAN=", ":", 1, &sub), 131);

  const std::vector<ErrCase> table = {
      {105, 3, "L2933 DIR_X.CFG line 5", "M2905"},
      {105, 2, "L2934 DIR_X.CFG line 5", "M2905"},
      {100, 2, "L2932 DIR_X.CFG line 5", "M2900"},
      {114, 3, "L2931 DIR_X.CFG line 5", "M2914"},
      {109, 2, "L2931 DIR_X.CFG line 5", "M2909"},
      {121, 3, "L2931 DIR_X.CFG line 5", "M2920"},
      {124, 2, "L2936 DIR_X.CFG line 2", "M2923"},
      {104, 3, "L2936 DIR_X.CFG line 2", "no keyword MISSING="},
      {104, 2, "L2937 DIR_X.CFG line 2", "no keyword MISSING="},
      {131, 7, "L2936 DIR_X.CFG line 2", "no sub CHAN="},
      {103, 3, "L2933 DIR_X.CFG line 5", "no statement TYPE= B"},
      {106, 3, "L2933 DIR_X.CFG line 5", "caller TYPE="},
      {120, 3, "L2932 DIR_X.CFG line 5", "code 120"},
      {999, 2, "L2932 DIR_X.CFG line 5", "code 999"},
      {0, 3, "L2936 DIR_X.CFG line 2", nullptr},
  };
  for (const ErrCase& e : table) {
    SCOPED_TRACE("code " + std::to_string(e.code) + " mode " + std::to_string(e.mode));
    CFG_ERRMSG msg{};
    ASSERT_EQ(api->error(w, e.code, e.mode, &msg), 0);
    ASSERT_NE(msg.pszText1, nullptr);
    EXPECT_STREQ(msg.pszText1, e.text1);
    EXPECT_EQ(msg.lRc1, static_cast<int32_t>(std::strlen(e.text1)));
    if (e.text2 == nullptr) {
      EXPECT_EQ(msg.pszText2, nullptr);
    } else {
      ASSERT_NE(msg.pszText2, nullptr);
      EXPECT_STREQ(msg.pszText2, e.text2);
    }
  }
  EXPECT_EQ(api->error(w, 0, 3, nullptr), 117);
  EXPECT_EQ(api->error(nullptr, 0, 3, &m), 113);
}

}  // namespace

}  // namespace cfgparse_test
