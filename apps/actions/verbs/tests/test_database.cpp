// The database actions on real DBIFC files of a node of the node table:
// argument faults and their messages, a record's way through add, read,
// update and delete, the walk in key order, record locks held by another
// session, hostile names, and the record-size cache.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "actrun.h"
#include "apmfix.h"
#include "casedir.h"
#include "dbifc.h"
#include "stfix.h"
#include "verbs.h"
#include "vsbase/deadline.h"

namespace {
namespace database_test {

using actrun::Arg;
using actrun::run;

constexpr char kFile[] = "CALLERS.DAT";
constexpr int kKeyLen = 4;

std::vector<Arg> where(const std::string& file, const std::string& key) {
  return {{'C', stfix::kNode}, {'C', file}, {'C', key}};
}
std::vector<Arg> with(std::vector<Arg> a, const Arg& last) {
  a.push_back(last);
  return a;
}

std::optional<std::string> var(const char* name) {
  const char* v = vmsvgvar(name);
  return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

// The message numbers and inserts of the log since the last call, one
// "NNNN insert" a line.
std::string messages() {
  std::string out;
  const std::string log = stfix::logged();
  for (std::size_t at = log.find("VSN"); at != std::string::npos; at = log.find("VSN", at + 1))
    out += log.substr(at + 3, 4) + "\n";
  return out;
}

class Database : public apmfix::Apm {
 protected:
  void SetUp() override {
    apmfix::Apm::SetUp();
    stfix::log_to_file();
    std::strcpy(vcb->client, "VERBS");
    CreateDA(store_.session(), kFile, kKeyLen, 64, 0);
    appl_.emplace("APP");
  }
  void TearDown() override {
    appl_.reset();
    for (SRVSESS& s : vcb->servers)
      if (s.name[0] != '\0') vmsfclos(static_cast<int16_t>(s.handle));
    apmfix::Apm::TearDown();
  }
  // The record as the store reads it, nullopt when there is none.
  std::optional<std::string> stored(const std::string& key) {
    char data[128] = {};
    int16_t length = 0;
    if (GetRecDA(store_.session(), kFile, "==", key.c_str(), kKeyLen, DBIFC_LOCK_NONE, 128, &length,
                 data) != 0)
      return std::nullopt;
    return std::string(data, static_cast<std::size_t>(length));
  }
  vstest::CaseDir dir_;  // its own databases
  stfix::Store store_;
  std::optional<apmfix::Appl> appl_;
};

TEST_F(Database, ArgumentFaultsAreLoggedAndGiveTwo) {
  const std::string longkey(50, 'k');
  const std::string name17(17, 'v');
  struct Case {
    const char* name;
    ACTION_FN action;
    std::vector<Arg> args;
    std::string logged;  // numbers of the messages, in order
  };
  create_put_var("longkey", std::string(60, 'k').c_str(), 4);
  const std::vector<Case> cases = {
      {"Get_Record: three arguments", Get_Record, where(kFile, "1"), "3245\n"},
      {"Get_Record: every fault",
       Get_Record,
       {{'C', "S"}, {'C', "F"}, {'C', "1"}, {'C', name17}},
       "3245\n3245\n3245\n"},
      {"Get_Record: a missing value",
       Get_Record,
       {{'C', stfix::kNode}, {'C', kFile}, {'V', "nosuch"}, {'C', "data"}},
       "3245\n"},
      {"Get_Next_Record: a bad key variable name",
       Get_Next_Record,
       {{'C', stfix::kNode}, {'C', kFile}, {'C', name17}, {'C', "data"}},
       "3289\n"},
      {"Get_Next_Record: a key of 60 characters",
       Get_Next_Record,
       {{'C', stfix::kNode}, {'C', kFile}, {'C', "longkey"}, {'C', "data"}},
       "3290\n"},
      {"Add_Record: three arguments", Add_Record, where(kFile, "1234"), "3282\n"},
      {"Add_Record: the first fault only",
       Add_Record,
       {{'C', stfix::kNode}, {'C', "THIRTEENCHARS"}, {'C', longkey}, {'C', "x"}},
       "3282\n"},
      {"Add_Record: a key of 50 characters", Add_Record, with(where(kFile, longkey), {'C', "x"}),
       "3290\n"},
      {"Add_Record: data of a missing variable", Add_Record,
       with(where(kFile, "1234"), {'V', "nosuch"}), "3282\n"},
      {"Add_Record: a key shorter than the file's", Add_Record,
       with(where(kFile, "123"), {'C', "x"}), "3287\n"},
      {"Add_Record: a key longer than the file's", Add_Record,
       with(where(kFile, "12345"), {'C', "x"}), "3246\n"},
      {"Add_Record: data longer than the record", Add_Record,
       with(where(kFile, "1234"), {'C', std::string(65, 'd')}), "3288\n"},
      {"Update_Record: two arguments",
       Update_Record,
       {{'C', stfix::kNode}, {'C', kFile}},
       "3285\n"},
      {"Delete_Record: a key shorter than the file's", Delete_Record, where(kFile, "12"), "3287\n"},
      {"Close_Database: every fault", Close_Database, {{'C', "S"}, {'C', "F"}}, "3245\n3245\n"},
      {"Close_Database: one argument", Close_Database, {{'C', stfix::kNode}}, "3245\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.action, c.args), 2);
    EXPECT_EQ(messages(), c.logged);
  }
  EXPECT_EQ(stored("1234"), std::nullopt);
}

TEST_F(Database, ArgumentNumbersAreTheInserts) {
  run(Get_Record, {{'C', "S"}, {'C', kFile}, {'C', "1"}, {'C', std::string(17, 'v')}});
  const std::string log = stfix::logged();
  EXPECT_NE(log.find("argument 1 "), std::string::npos) << log;
  EXPECT_NE(log.find("argument 4 "), std::string::npos) << log;
  EXPECT_EQ(log.find("argument 2 "), std::string::npos) << log;
}

TEST_F(Database, ARecordIsAddedReadUpdatedAndDeleted) {
  create_put_var("digits", "1234#", 4);
  EXPECT_EQ(run(Add_Record, with(where(kFile, "1234"), {'V', "digits"})), 0);
  EXPECT_EQ(run(Add_Record, with(where(kFile, "1234"), {'C', "again"})), 1);
  EXPECT_EQ(stored("1234"), "1234#");
  EXPECT_EQ(run(Get_Record, with(where(kFile, "1234"), {'C', "data"})), 0);
  EXPECT_EQ(var("data"), "1234#");
  EXPECT_EQ(run(Update_Record, with(where(kFile, "1234"), {'C', "changed"})), 0);
  EXPECT_EQ(stored("1234"), "changed");
  EXPECT_EQ(run(Update_Record, with(where(kFile, "9999"), {'C', "x"})), 1);
  EXPECT_EQ(run(Delete_Record, where(kFile, "1234")), 0);
  EXPECT_EQ(run(Get_Record, with(where(kFile, "1234"), {'C', "data"})), 1);
  EXPECT_EQ(run(Delete_Record, where(kFile, "1234")), 1);
  // A key shorter than the file's reads the blank-padded record.
  EXPECT_EQ(run(Add_Record, with(where(kFile, "12  "), {'C', "short"})), 0);
  EXPECT_EQ(run(Get_Record, with(where(kFile, "12"), {'C', "data"})), 0);
  EXPECT_EQ(var("data"), "short");
  EXPECT_EQ(run(Close_Database, {{'C', stfix::kNode}, {'C', kFile}}), 0);
  EXPECT_EQ(messages(), "");
}

TEST_F(Database, DbCloseClosesTheFileAfterAWrite) {
  create_put_var("db_close", "yes", 4);
  create_put_var("db_record_lock", "Y", 4);
  EXPECT_EQ(run(Add_Record, with(where(kFile, "0001"), {'C', "a"})), 0);
  EXPECT_EQ(run(Update_Record, with(where(kFile, "0001"), {'C', "b"})), 0);
  // The update's lock ended with the close: another session locks it.
  char data[64];
  int16_t length = 0;
  EXPECT_EQ(GetRecDA(store_.session(), kFile, "==", "0001", kKeyLen, DBIFC_LOCK_NOWAIT, 64, &length,
                     data),
            0);
}

TEST_F(Database, GetNextRecordWalksTheFileInKeyOrder) {
  for (const char* k : {"0300", "0100", "0200"})
    ASSERT_EQ(run(Add_Record, with(where(kFile, k), {'C', std::string("data") + k})), 0);
  for (const char* lock : {"N", "Y"}) {
    SCOPED_TRACE(lock);
    create_put_var("db_record_lock", lock, 4);
    create_put_var("key", "!", 4);
    std::vector<std::string> walked;
    const std::vector<Arg> next = {{'C', stfix::kNode}, {'C', kFile}, {'C', "key"}, {'C', "data"}};
    while (run(Get_Next_Record, next) == 0) walked.push_back(*var("key") + "=" + *var("data"));
    EXPECT_EQ(walked,
              (std::vector<std::string>{"0100=data0100", "0200=data0200", "0300=data0300"}));
    EXPECT_EQ(var("key"), "");
    EXPECT_EQ(var("data"), "");
  }
  EXPECT_EQ(messages(), "");
}

// Another session holds the lock of record "0002".
TEST_F(Database, ARecordLockedByAnotherSessionGivesThree) {
  for (const char* k : {"0001", "0002", "0003"})
    ASSERT_EQ(run(Add_Record, with(where(kFile, k), {'C', "old"})), 0);
  char data[64];
  int16_t length = 0;
  ASSERT_EQ(GetRecDA(store_.session(), kFile, "==", "0002", kKeyLen, DBIFC_LOCK_NOWAIT, 64, &length,
                     data),
            0);
  create_put_var("db_record_wait", "N", 4);
  EXPECT_EQ(run(Update_Record, with(where(kFile, "0002"), {'C', "new"})), 3);
  EXPECT_EQ(run(Delete_Record, where(kFile, "0002")), 3);
  EXPECT_EQ(stored("0002"), "old");
  // Closing the file tells that the record stays locked.
  EXPECT_EQ(run(Close_Database, {{'C', stfix::kNode}, {'C', kFile}}), 1);
  // Without a lock the record is read; with one it is refused.
  EXPECT_EQ(run(Get_Record, with(where(kFile, "0002"), {'C', "data"})), 0);
  create_put_var("db_record_lock", "Y", 4);
  EXPECT_EQ(run(Get_Record, with(where(kFile, "0002"), {'C', "data"})), 3);
  create_put_var("key", "0001", 1);
  create_put_var("data", "before", 1);
  EXPECT_EQ(run(Get_Next_Record, {{'C', stfix::kNode}, {'C', kFile}, {'C', "key"}, {'C', "data"}}),
            3);
  EXPECT_EQ(var("key"), "0001");
  EXPECT_EQ(var("data"), "before");

  // Waiting: the update goes through once the holder closes the file.
  create_put_var("db_record_wait", "Y", 4);
  const long conflicts = dbifc_test_lock_conflicts();
  std::atomic<int> result{-1};
  std::thread writer([&] {
    result = run(Update_Record, with(where(kFile, "0002"), {'C', "new"}));
  });
  const vsbase::Deadline end = vsbase::Deadline::after_ms(60000);
  while (dbifc_test_lock_conflicts() == conflicts && !end.expired()) std::this_thread::yield();
  EXPECT_EQ(result, -1);
  // 214 when the writer's session has the record already.
  const int16_t closed = ClsFilDA(store_.session(), kFile);
  EXPECT_TRUE(closed == 0 || closed == DBIFC_RC_LOCKED) << closed;
  writer.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(stored("0002"), "new");
}

TEST_F(Database, HostileNamesOpenNothingOutsideTheDataDirectory) {
  for (const std::string file : {"../x", "/etc/passwd", "..", "a/../../b"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(run(Add_Record, with(where(file, "1234"), {'C', "x"})), 2);
    EXPECT_EQ(run(Get_Record, with(where(file, "1234"), {'C', "data"})), 2);
    EXPECT_EQ(messages(), "0207\n0207\n");
  }
  EXPECT_FALSE(std::filesystem::exists("../x"));
  EXPECT_EQ(run(Get_Record, with(where(std::string(200, 'f'), "1"), {'C', "data"})), 2);
  EXPECT_EQ(messages(), "3245\n");
  // A server that is no node of the table.
  EXPECT_EQ(run(Get_Record, {{'C', "../etc"}, {'C', kFile}, {'C', "1"}, {'C', "data"}}), 2);
  EXPECT_NE(messages(), "");
}

TEST_F(Database, TheSeventySecondFileReplacesTheLeastUsedEntry) {
  auto file = [](int i) { return "F" + std::to_string(i) + ".DAT"; };
  for (int i = 0; i < 72; ++i) CreateDA(store_.session(), file(i).c_str(), kKeyLen, 64, 0);
  const auto get = [&](int i) {
    return run(Get_Record, with(where(file(i), "0001"), {'C', "data"}));
  };
  verbs_test_clear_cache();
  const int32_t before = verbs_test_cache_misses();
  for (int i = 0; i < 71; ++i) EXPECT_EQ(get(i), 1);
  for (int i = 1; i < 71; ++i) EXPECT_EQ(get(i), 1);
  EXPECT_EQ(verbs_test_cache_misses() - before, 71);
  EXPECT_EQ(get(71), 1);  // F0, used least, leaves the cache
  EXPECT_EQ(get(1), 1);
  EXPECT_EQ(verbs_test_cache_misses() - before, 72);
  EXPECT_EQ(get(0), 1);
  EXPECT_EQ(verbs_test_cache_misses() - before, 73);
}

}  // namespace database_test
}  // namespace
