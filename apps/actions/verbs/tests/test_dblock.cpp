// Two executors on one record, each a voxrunr process of its own under a
// session block: one reads the record with a lock and holds it until the
// test lets it close the file; the other updates the record, refused at
// once without db_record_wait and, with it, waiting until the holder
// closes and then writing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "dbifc.h"
#include "stfix.h"
#include "sysk_proc.h"
#include "vsbase/deadline.h"

namespace {
namespace dblock_test {

using stfix::Step;

constexpr char kFile[] = "CALLERS.DAT";
constexpr char kControl[] = "CONTROL.DAT";

bool eventually(const std::function<bool()>& done) {
  const vsbase::Deadline end = vsbase::Deadline::after_ms(60000);
  while (!done()) {
    if (end.expired()) return false;
    cs_thread_sleep(10);
  }
  return true;
}

std::string log() { return vstest::read_file("TESTACT.LOG"); }
bool logged(const std::string& line) { return log().find(line + "\n") != std::string::npos; }

// The holder: locks record 0002, says so, waits for the record "GO" of
// the control file, closes the file and says how.
std::vector<Step> holder() {
  return {
      {1, "/13", {{'C', stfix::kNode}, {'C', kFile}, {'C', "0002"}, {'C', "held"}}, {}},
      {2, "/01", {{'C', "0"}, {'V', "held"}}, {}},
      {3, "/13", {{'C', stfix::kNode}, {'C', kControl}, {'C', "GO"}, {'C', "go"}}, {{0, 5}}},
      {4, "/02", {{'C', "20"}}, {{0, 3}}},
      {5, "/17", {{'C', stfix::kNode}, {'C', kFile}}, {{1, 7}}},
      {6, "/01", {{'C', "17"}, {'C', "closed"}}, {}},
      {7, "/01", {{'C', "17"}, {'C', "closed, still locked"}}, {}},
  };
}

// The writer: says it starts, updates record 0002 and says with what result.
std::vector<Step> writer() {
  return {
      {1, "/01", {{'C', "0"}, {'C', "before"}}, {}},
      {2,
       "/18",
       {{'C', stfix::kNode}, {'C', kFile}, {'C', "0002"}, {'C', "new"}},
       {{0, 3}, {1, 5}, {2, 5}, {3, 4}, {15, 5}}},
      {3, "/01", {{'C', "17"}, {'C', "updated"}}, {}},
      {4, "/01", {{'C', "17"}, {'C', "refused"}}, {}},
      {5, "/01", {{'C', "17"}, {'C', "failed"}}, {}},
  };
}

// An executor of application `appl` under a session block of its own.
class Executor {
 public:
  Executor(const char* session, const std::string& appl, const std::string& wait)
      : monitor_(session, std::string(session) + ".SU") {
    stfix::startup(std::string(session) + ".SU", {{"initial_appl", appl},
                                                  {"state_server", stfix::kNode},
                                                  {"voice_line", "-1"},
                                                  {"db_record_lock", "Y"},
                                                  {"db_record_wait", wait}});
  }
  vstest::Child start() {
    return vstest::Child({vstest::bin("voxrunr"), "SESSION_MONITOR", monitor_.name()},
                         vstest::Options().merge_stderr().env({"VOXRUNR_OPEN_PAUSE_MS=1"}));
  }

 private:
  stfix::Monitor monitor_;
};

TEST(RecordLock, AnUpdateIsRefusedOrWaitsForTheExecutorThatHoldsTheRecord) {
  if (!std::filesystem::exists("SYSDATA.SYS"))
    std::filesystem::copy_file(vstest::bin("SYSDATA.SYS"), "SYSDATA.SYS");
  std::filesystem::remove("TESTACT.LOG");
  stfix::Store store;
  auto actions = stfix::system_actions(20);
  actions[1] = stfix::action("/02", "Sleep", "TESTACT", "Test_Sleep");
  for (const char* v : {"/13Get_Record", "/17Close_Database", "/18Update_Record"})
    actions[std::stoi(std::string(v + 1, 2)) - 1] =
        stfix::action(std::string(v, 3), v + 3, "VERBS", v + 3);
  for (ACTREC& a : actions) a.optional = 4;
  store.actions("SYSACT.TBe", actions);
  store.table("HOLD", holder());
  store.table("WRITE", writer());
  const int16_t h = store.session();
  ASSERT_EQ(CreateDA(h, kFile, 4, 64, 0), 0);
  ASSERT_EQ(CreateDA(h, kControl, 4, 16, 0), 0);
  for (const char* k : {"0001", "0002", "0003"})
    ASSERT_EQ(PutRecDA(h, kFile, k, 4, DBIFC_PUT_ADD, 3, "old"), 0);
  auto stored = [&] {
    char data[64] = {};
    int16_t length = 0;
    if (GetRecDA(h, kFile, "==", "0002", 4, DBIFC_LOCK_NONE, sizeof data, &length, data) != 0)
      return std::string("(none)");
    return std::string(data, static_cast<std::size_t>(length));
  };

  Executor holding("S1", "hold", "N");
  vstest::Child held = holding.start();
  ASSERT_TRUE(eventually([] { return logged("HOLD 2 Test_Script 2 [0] [old]"); })) << log();

  // Without db_record_wait the update is refused at once.
  Executor refused("S2", "write", "N");
  vstest::Child first = refused.start();
  EXPECT_EQ(first.wait().code, 0) << first.output();
  EXPECT_TRUE(logged("WRITE 4 Test_Script 2 [17] [refused]")) << log();
  EXPECT_EQ(stored(), "old");

  // With it the update waits while the holder holds the record, and
  // writes once the holder has closed the file.
  Executor waiting("S3", "write", "Y");
  vstest::Child second = waiting.start();
  ASSERT_TRUE(eventually([] {
    const std::string l = log();
    const std::string before = "WRITE 1 Test_Script 2 [0] [before]\n";
    const auto at = l.find(before);
    return at != std::string::npos && l.find(before, at + 1) != std::string::npos;
  })) << log();
  EXPECT_EQ(stored(), "old");
  ASSERT_EQ(PutRecDA(h, kControl, "GO", 2, DBIFC_PUT_ADD, 1, "y"), 0);
  EXPECT_EQ(held.wait().code, 0) << held.output();
  EXPECT_EQ(second.wait().code, 0) << second.output();
  EXPECT_TRUE(logged("WRITE 3 Test_Script 2 [17] [updated]")) << log();
  EXPECT_EQ(stored(), "new");
}

}  // namespace dblock_test
}  // namespace
