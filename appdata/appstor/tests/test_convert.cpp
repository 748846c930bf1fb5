// State-table programs through the plug-in: the REXX program a small table
// converts to (every kind of step the converter writes on its own), the
// rules for an existing output, locks, texts of the table that must not
// become code, and the table's size limit.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "actions.h"
#include "dbifc.h"
#include "filereq.h"
#include "harness.h"
#include "sttab.h"
#include "testenv.h"
#include "vsbase/oscall.h"

namespace {
namespace convert_test {

using vadreq::raw;

struct P {
  char type;
  std::string value;
};

STEP step(int16_t number, const std::string& key, const std::vector<P>& parms,
          const std::map<int, int16_t>& edges, const std::string& comment = {}) {
  STEP s{};
  s.number = number;
  std::strncpy(s.key, key.c_str(), ACT_KEY_LEN);
  for (std::size_t k = 0; k < parms.size(); ++k) {
    s.parm[k].type = parms[k].type;
    std::strncpy(s.parm[k].value, parms[k].value.c_str(), ST_VALUE_LEN - 1);
  }
  for (const auto& [i, v] : edges) s.edge[i] = v;
  std::strncpy(s.comment, (comment.empty() ? "step " + std::to_string(number) : comment).c_str(),
               ST_COMMENT_LEN - 1);
  return s;
}

ACTREC action(const std::string& key, const std::string& name,
              const std::map<int, std::string>& labels = {}) {
  ACTREC r{};
  std::strncpy(r.name, name.c_str(), ACT_NAME_LEN - 1);
  std::strncpy(r.key, key.c_str(), ACT_KEY_LEN);
  for (const auto& [i, l] : labels) std::strncpy(r.label[i], l.c_str(), 20);
  return r;
}

std::string vpe(const std::string& appl, int32_t value) {
  VADRqVPEValue r;
  vadreq::text(r.name, appl);
  r.value = value;
  return raw(r);
}

// The program with its conversion time left out.
std::string undated(const std::string& program) {
  static const std::regex stamp(
      "Converted to RXRUN: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}");
  return std::regex_replace(program, stamp, "Converted to RXRUN: <date>                  ");
}

class Convert : public apptest::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    ASSERT_EQ(OpnFPSDA(&db_, "TEST", 1, nullptr, nullptr), 0);
  }
  void TearDown() override { CloSesDA(db_); }
  void put(const std::string& file, const std::string& key, const void* data, int length,
           int size) {
    CreateDA(db_, file.c_str(), ACT_KEY_LEN, size, 0);
    ASSERT_EQ(PutRecDA(db_, file.c_str(), key.c_str(), static_cast<int>(key.size()),
                       DBIFC_PUT_REPLACE, length, data),
              0);
    ClsFilDA(db_, file.c_str());
  }
  // A table's ".hd" and its steps in records of 30.
  void table(const std::string& appl, const std::vector<STEP>& steps) {
    STHDREC h{};
    put(appl + ".st", ST_HEADER_KEY, &h, sizeof h, ST_BLOCK_SIZE);
    for (std::size_t n = 0, b = 0; n < steps.size(); ++b) {
      const std::size_t take = std::min<std::size_t>(ST_STEPS_PER_BLOCK, steps.size() - n);
      put(appl + ".st", std::to_string(b), steps.data() + n, static_cast<int>(take * ST_STEP_SIZE),
          ST_BLOCK_SIZE);
      n += take;
    }
  }
  void actions(const char* file, const std::vector<ACTREC>& records) {
    for (const ACTREC& r : records)
      put(file, std::string(r.key, ::strnlen(r.key, ACT_KEY_LEN)), &r, sizeof r, ACT_RECORD_SIZE);
  }
  // Client 0 holds the reader lock on the table and the exclusive lock on
  // the program.
  void lock(const std::string& appl) {
    const int32_t st = rc(0, VAD_RQ_QUERY_VPE_PROPS, vpe(appl, 1));
    ASSERT_TRUE(st == 0 || st == VAD_RC_NO_DB) << st;
    const int32_t trx = rc(0, VAD_RQ_QUERY_TRX_PROPS, filereq::file(appl) + raw(int32_t{2}));
    ASSERT_TRUE(trx == 0 || trx == VAD_RC_NO_DB) << trx;
  }
  int32_t convert(const std::string& appl, int32_t replace = 0) {
    return rc(0, VAD_RQ_CONVERT_VPE2TRX, vpe(appl, replace));
  }
  int16_t db_ = 0;
};

constexpr const char* kUser = "USERACT.TBe";
constexpr const char* kSystem = "SYSACT.TBe";

const char kGolden[] =
    R"(/*****************************************************************************/
/*                                                                           */
/*  Application Name:   GOLD                                                 */
/*                                                                           */
/*  Converted to RXRUN: <date>                                               */
/*                                                                           */
/*****************************************************************************/
/*  Step    Action Name         Comment                           Incomplete */
/*  Number                                                        Step?      */
/*  ------  ------------------  --------------------------------  ---------- */
/*  S0010   Goto                start                                        */
/*  S0020   Set_Var             step 20                                      */
/*  S0030   Concat              step 30                                      */
/*  S0040   Substring           step 40                                      */
/*  S0050   Str_Length          step 50                                      */
/*  S0060   Call_Program        step 60                                      */
/*  S0070   Call_Program        step 70                                      */
/*  S0080   Call_Program        step 80                                      */
/*  S0090   Drop_Var            step 90                                      */
/*  S0100   Set_Timeout         step 100                                     */
/*  S0110   Play_Prompt         step 110                            (YES)    */
/*  S0120                       lost                                         */
/*  S0130   Add_To_Var          step 130                                     */
/*  S0140   Return_To_Caller    step 140                                     */
/*  S0150   Goto                again                                        */
/*****************************************************************************/

Signal On Error Name Error

/* If a parameter is specified, then jump to the step specified              */

Arg InitialStep .
If  InitialStep <> "" then Signal Value InitialStep

S0010:  /* start */
        
S0020:  COUNT = 'it''s' /* step 20 */
        Signal S0040 

S0030:  A = B || 'x' /* step 30 */
        
S0040:  S = Substr(A,'2','3') /* step 40 */
        
S0050:  L = Length(S) /* step 50 */
        
S0060:  /* step 60 */
        Call SUB.trx
        Select
          When RESULT = RXRUN_RC0  Then NOP          /*                      */
          When RESULT = RXRUN_RC1  Then NOP          /*                      */
          Otherwise Do; RC=RESULT; STEPNUMBER = S0060; Signal Error; End;
        End

S0070:  /* step 70 */
        PROG = PROG'.trx'

/* NOTE: The jump to the initial step (in the call below) will only work if  */
/*       the called program has been converted using the same process.       */

        if START <> 0 then Call (PROG) 'S'right(START,4,'0')
        else Call (PROG)
        PROG = changestr('.trx',PROG,'')
        Select
          When RESULT = RXRUN_RC0  Then NOP          /*                      */
          Otherwise Do; RC=RESULT; STEPNUMBER = S0070; Signal Error; End;
        End

S0080:  /* step 80 */

/* NOTE: The jump to the initial step (in the call below) will only work if  */
/*       the called program has been converted using the same process.       */

        Call SUB.trx 'S0020'
        Select
          When RESULT = RXRUN_RC0  Then Signal S0010 /*                      */
          Otherwise Do; RC=RESULT; STEPNUMBER = S0080; Signal Error; End;
        End

S0090:  Drop A /* step 90 */
        
S0100:  timeout_value = '5' /* step 100 */
        
S0110:  RC = RXRUN(Play_Prompt,'hello',X) /* step 110 */
        Select
          When RC = RXRUN_RC0  Then Signal S0100 /* Played               */
          When RC = RXRUN_RC1  Then NOP          /* Not played           */
          When RC = RXRUN_HUP  Then Signal S0130 /* Hung up              */
          Otherwise Do; STEPNUMBER = S0110; Signal Error; End;
        End

S0120:  ********** ATTENTION!!! **********

        This action cannot be found. Please ensure the correct
        User Action Definition file is available.

        This is an intentional syntax error...

/* NOTE: The action below could be performed using the REXX language. It is  */
/*       recommended that you use the functionality of REXX to perform this  */
/*       operation in future programs. However, the action has been used     */
/*       here to ensure the code behaviour is identical to the VPE program.  */

S0130:  RC = RXRUN(Add_To_Var,'COUNT','1') /* step 130 */
        Select
          When RC = RXRUN_RC0  Then NOP          /* Done                 */
          Otherwise Do; STEPNUMBER = S0130; Signal Error; End;
        End

S0140:  Return 'done' /* step 140 */

S0150:  /* again */
        Signal S0010 

Return

Error:  Say 'Error Running Application GOLD:'
        Say '   Step Number        = 'STEPNUMBER
        Say '   Action Return Code = 'RC
        Say '   Source Code Line   = 'SIGL
        Return RXRUN_SYSERR
)";

TEST_F(Convert, ASmallTableBecomesTheGoldenProgram) {
  actions(kSystem,
          {action("/20", "Goto"), action("/22", "Set_Var"), action("/31", "Concat"),
           action("/32", "Substring"), action("/33", "Str_Length"), action("/39", "Call_Program"),
           action("/41", "Drop_Var"), action("/73", "Set_Timeout"),
           action("/08", "Play_Prompt", {{0, "Played"}, {1, "Not played"}, {14, "Hung up"}}),
           action("/25", "Add_To_Var", {{0, "Done"}}), action("/40", "Return_To_Caller")});
  actions(kUser, {action("0000042", "Unused")});
  std::vector<STEP> steps = {
      step(10, "/20", {}, {{0, 20}}, "start"),
      step(20, "/22", {{'V', "COUNT"}, {'C', "it's"}}, {{0, 40}}),
      step(30, "/31", {{'V', "A"}, {'V', "B"}, {'C', "x"}}, {{0, ST_EDGE_NEXT}}),
      step(40, "/32", {{'V', "S"}, {'V', "A"}, {'C', "2"}, {'C', "3"}}, {{0, 50}}),
      step(50, "/33", {{'V', "L"}, {'V', "S"}}, {{0, 60}}),
      step(60, "/39", {{'C', "SUB"}, {'C', "0"}}, {{0, 70}, {1, ST_EDGE_NEXT}}),
      step(70, "/39", {{'V', "PROG"}, {'V', "START"}}, {{0, 80}}),
      step(80, "/39", {{'C', "SUB"}, {'C', "20"}}, {{0, 10}}),
      step(90, "/41", {{'V', "A"}}, {{0, 100}}),
      step(100, "/73", {{'C', "5"}}, {{0, 110}}),
      step(110, "/08", {{'C', "hello"}, {'V', "X"}},
           {{0, ST_EDGE_SAVED}, {1, ST_EDGE_NEXT}, {14, 130}}),
      step(120, "USERX", {{'C', "a"}}, {{0, 130}}, "lost"),
      step(130, "/25", {{'V', "COUNT"}, {'C', "1"}}, {{0, 140}}),
      step(140, "/40", {{'C', "done"}}, {{0, 10}}),
      step(150, "/20", {}, {{0, 10}}, "again"),
  };
  steps[10].incomplete = 1;
  table("GOLD", steps);
  lock("GOLD");
  ASSERT_EQ(convert("GOLD"), 0);
  EXPECT_EQ(undated(vstest::read_file("GOLD.trx")), kGolden);
}

// The program of a table without steps: the header, the prologue and the
// trailer.
std::string empty_program(const std::string& appl) {
  std::string golden = kGolden;
  const std::size_t steps = golden.find("/*  S0010");
  const std::size_t rule = golden.find("/****", steps);
  const std::size_t body = golden.find("S0010:  ");
  const std::size_t trailer = golden.find("Return\n\nError:");
  std::string out =
      golden.substr(0, steps) + golden.substr(rule, body - rule) + golden.substr(trailer);
  return std::regex_replace(out, std::regex("GOLD"), appl);
}

TEST_F(Convert, ATableWithoutRecordZeroGivesTheFrameOnly) {
  table("NONE", {});
  lock("NONE");
  ASSERT_EQ(convert("NONE"), 0);
  EXPECT_EQ(undated(vstest::read_file("NONE.trx")), empty_program("NONE"));
}

TEST_F(Convert, AnExistingProgramIsReplacedOnlyWhenEmptyOrAsked) {
  table("REP", {step(10, "/20", {}, {})});
  actions(kSystem, {action("/20", "Goto")});
  EXPECT_EQ(convert("REP"), VAD_RC_NEED_EXCLUSIVE);  // no reader lock on the table
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_VPE_PROPS, vpe("REP", 1)), 0);
  EXPECT_EQ(convert("REP"), VAD_RC_TARGET_LOCK);
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_TRX_PROPS, filereq::file("REP") + raw(int32_t{2})), VAD_RC_NO_DB);
  vstest::write_file("REP.trx", "");
  ASSERT_EQ(convert("REP"), 0);
  const std::string first = vstest::read_file("REP.trx");
  EXPECT_NE(first.find("S0010:  /* step 10 */\n"), std::string::npos);
  vstest::write_file("REP.trx", "say 'kept'\n");
  EXPECT_EQ(convert("REP"), VAD_RC_DB_EXISTS);
  EXPECT_EQ(vstest::read_file("REP.trx"), "say 'kept'\n");
  ASSERT_EQ(convert("REP", 1), 0);
  EXPECT_EQ(undated(vstest::read_file("REP.trx")), undated(first));
  // The exclusive lock on the table is not the reader lock the conversion asks.
  ASSERT_EQ(rc(0, VAD_RQ_RELEASE_ACCESS, vadreq::release("REP.st")), 0);
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_VPE_PROPS, vpe("REP", 2)), 0);
  EXPECT_EQ(convert("REP", 1), VAD_RC_NEED_EXCLUSIVE);
  lock("GONE");
  EXPECT_EQ(convert("GONE", 1), VAD_RC_NO_DB);
}

TEST_F(Convert, TextsOfTheTableNeverBecomeCode) {
  actions(kSystem, {action("/22", "Set_Var"), action("/08", "Play */ x", {{0, "a */ b /* c"}})});
  table("SAFE", {step(10, "/22", {{'V', "V1"}, {'C', "a'b"}}, {}, "ends */ here /* nest"),
                 step(20, "/08", {{'C', "x"}}, {{0, 10}})});
  lock("SAFE");
  EXPECT_EQ(convert("SAFE"), VAD_RC_MALFORMED);  // the action's name is no REXX symbol
  EXPECT_FALSE(std::filesystem::exists("SAFE.trx"));
  actions(kSystem, {action("/08", "Play", {{0, "a */ b /* c"}})});
  ASSERT_EQ(convert("SAFE"), 0);
  const std::string program = vstest::read_file("SAFE.trx");
  EXPECT_NE(program.find("V1 = 'a''b' /* ends * / here / * nest */\n"), std::string::npos);
  EXPECT_NE(program.find("/* a * / b / * c        */\n"), std::string::npos);
  EXPECT_NE(program.find("S0010   Set_Var             ends * / here / * nest"), std::string::npos);

  struct Case {
    const char* what;
    STEP s;
  } refused[] = {
      {"variable operand", step(10, "/22", {{'V', "V1"}, {'V', "a;b"}}, {})},
      {"assigned name", step(10, "/22", {{'C', "x='1';say"}, {'C', "1"}}, {})},
      {"dropped name", step(10, "/41", {{'C', "a b"}}, {})},
      {"action argument", step(10, "/08", {{'V', "a,b"}}, {})},
      {"called program", step(10, "/39", {{'C', "x;exit"}, {'C', "0"}}, {})},
      {"start step variable", step(10, "/39", {{'C', "SUB"}, {'V', "a)"}}, {})},
      {"returned value", step(10, "/40", {{'V', "1;exit"}}, {})},
  };
  actions(kSystem, {action("/41", "Drop_Var"), action("/39", "Call"), action("/40", "Ret")});
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    vstest::write_file("SAFE.trx", "");
    table("SAFE", {c.s});
    EXPECT_EQ(convert("SAFE"), VAD_RC_MALFORMED);
    EXPECT_EQ(vstest::read_file("SAFE.trx"), "");
  }
}

TEST_F(Convert, MoreThan1000StepsAreRefused) {
  actions(kSystem, {action("/20", "Goto")});
  std::vector<STEP> steps;
  for (int i = 1; i <= 1001; ++i) steps.push_back(step(static_cast<int16_t>(i), "/20", {}, {}));
  table("HUGE", steps);
  lock("HUGE");
  EXPECT_EQ(convert("HUGE"), VAD_RC_TOO_MUCH);
  EXPECT_FALSE(std::filesystem::exists("HUGE.trx"));
  steps.pop_back();
  table("FULL", steps);
  lock("FULL");
  ASSERT_EQ(convert("FULL"), 0);
  EXPECT_NE(vstest::read_file("FULL.trx").find("S1000:  /* step 1000 */\n"), std::string::npos);
}

TEST_F(Convert, AFailedWriteAnswers490AndLeavesNoFile) {
  actions(kSystem, {action("/20", "Goto")});
  table("DISK", {step(10, "/20", {}, {})});
  lock("DISK");
  vstest::write_file("DISK.trx", "");
  ASSERT_EQ(vs_syscall_fail("write", ENOSPC, 0, -1), 0);
  const int32_t code = convert("DISK");
  vs_syscall_restore();
  EXPECT_EQ(code, VAD_RC_MALFORMED);
  EXPECT_EQ(vstest::read_file("DISK.trx"), "");
  EXPECT_FALSE(std::filesystem::exists("DISK.trx.copying"));
}

TEST_F(Convert, StateTablesAreCopiedDeletedAndDescribed) {
  table("ORIG", {step(10, "/20", {}, {})});
  const std::string copy_rq =
      std::string("ORIG\0\0", 6) + std::string("DUP\0\0\0", 6) + raw(int32_t{0});
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_VPE_PROPS, vpe("ORIG", 2)), 0);
  EXPECT_EQ(rc(0, VAD_RQ_COPY_VPE, copy_rq), VAD_RC_TARGET_LOCK);
  ASSERT_EQ(rc(0, VAD_RQ_QUERY_VPE_PROPS, vpe("DUP", 2)), VAD_RC_NO_DB);
  ASSERT_EQ(rc(0, VAD_RQ_COPY_VPE, copy_rq), 0);
  EXPECT_EQ(vstest::read_file(apptest::data_file("DUP.st")),
            vstest::read_file(apptest::data_file("ORIG.st")));
  EXPECT_EQ(rc(0, VAD_RQ_COPY_VPE, copy_rq), VAD_RC_DB_EXISTS);
  const vadreq::Reply r = h.send(1, VAD_RQ_QUERY_VPE_PROPS, vpe("DUP", 0));
  ASSERT_EQ(r.rc(), 0);
  EXPECT_EQ(r.data.size(), sizeof(VADRpDT));
  EXPECT_EQ(rc(1, VAD_RQ_DELETE_VPE, std::string("DUP\0\0\0", 6)), VAD_RC_NEED_EXCLUSIVE);
  ASSERT_EQ(rc(0, VAD_RQ_DELETE_VPE, std::string("DUP\0\0\0", 6)), 0);
  EXPECT_FALSE(std::filesystem::exists(apptest::data_file("DUP.st")));
}

}  // namespace convert_test
}  // namespace
