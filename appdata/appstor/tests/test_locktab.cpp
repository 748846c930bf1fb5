// The access lock table: its granting rules as one scenario table, the
// release of an ended client with its temporary segments, and when a
// database is closed.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "locktab.h"
#include "sysk_sem.h"

namespace {
namespace locktab_test {

using appstor::LockTable;
using appstor::Owner;

const appstor::Trace kNoTrace(nullptr, nullptr);
int g_paths[3];
Owner client(int n) { return {&g_paths[n], n}; }

struct Step {
  char op;  // g get, c check, r release
  int who;
  const char* entry;
  const char* member;
  int32_t mode;
  int32_t want;
};
struct Scenario {
  const char* name;
  std::vector<Step> steps;
  std::size_t entries_left;
};

// The table of a test, with the closes and deletions its hooks saw.
struct Table {
  LockTable t;
  std::vector<std::string> closed;
  std::vector<std::pair<std::string, std::string>> deleted;
  Table() {
    EXPECT_EQ(t.open("VS_AD_LOCK_TABLE"), CS_RC_OK);
    t.set_hooks({[this](const std::string& db) -> int16_t {
                   closed.push_back(db);
                   return 0;
                 },
                 [this](const std::string& db, const std::string& member) -> int32_t {
                   deleted.emplace_back(db, member);
                   return 0;
                 }});
  }
  int32_t run(const Step& s) {
    switch (s.op) {
      case 'g':
        return t.get(s.entry, s.member, s.mode, true, client(s.who), kNoTrace);
      case 'c':
        return t.check(s.entry, s.member, s.mode, client(s.who), kNoTrace);
      default:
        return t.release(s.entry, s.member, client(s.who), kNoTrace);
    }
  }
};

constexpr const char* D = "APPL_EN.seg";

TEST(LockTable, GrantsAndRefusesAsTheRulesSay) {
  const Scenario scenarios[] = {
      {"reader twice, released twice, then nothing to release",
       {{'g', 1, D, "S", 1, 0},
        {'g', 1, D, "S", 1, 0},
        {'r', 1, D, "S", 0, 0},
        {'c', 1, D, "S", 1, 0},
        {'r', 1, D, "S", 0, 0},
        {'c', 1, D, "S", 1, 451},
        {'r', 1, D, "S", 0, 450}},
       0},
      {"exclusive on S refuses others, counts its owner",
       {{'g', 1, D, "S", 2, 0},
        {'g', 2, D, "S", 1, 454},
        {'g', 2, D, "S", 2, 454},
        {'g', 1, D, "S", 2, 0},
        {'c', 2, D, "S", 2, 451},
        {'r', 2, D, "S", 0, 450},
        {'r', 1, D, "S", 0, 0},
        {'c', 1, D, "S", 2, 0},
        {'r', 1, D, "S", 0, 0},
        {'c', 1, D, "S", 2, 451}},
       0},
      {"own readers refuse the exclusive lock",
       {{'g', 1, D, "S", 1, 0}, {'g', 1, D, "S", 2, 454}, {'c', 1, D, "S", 2, 451}},
       1},
      {"exclusive database lock",
       {{'g', 1, D, "", 2, 0},
        {'g', 2, D, "S", 1, 454},
        {'g', 2, D, "S", 2, 454},
        {'g', 1, D, "S", 2, 0},
        {'g', 1, D, "T", 1, 454},
        {'c', 1, D, "", 2, 0}},
       2},
      {"a reader of the database lets an object be locked exclusively",
       {{'g', 2, D, "", 1, 0}, {'g', 1, D, "S", 2, 0}, {'c', 1, D, "S", 2, 0}},
       2},
      {"a reader of an object refuses the exclusive database lock",
       {{'g', 2, D, "S", 1, 0}, {'g', 1, D, "", 2, 454}},
       1},
      {"the database lock needs every entry to be the caller's own exclusive one",
       {{'g', 1, D, "S", 2, 0}, {'g', 1, D, "", 2, 0}, {'g', 2, "OTHER_EN.seg", "", 2, 0}},
       3},
      {"an empty member releases the database lock only",
       {{'g', 1, D, "", 1, 0},
        {'g', 1, D, "S", 2, 0},
        {'r', 1, D, "", 0, 0},
        {'c', 1, D, "", 1, 451},
        {'c', 1, D, "S", 2, 0}},
       1},
      {"entry names compare without regard to case, members byte for byte",
       {{'g', 1, "USERACT.TBe", "ACT", 2, 0},
        {'c', 1, "useract.tbe", "ACT", 2, 0},
        {'c', 1, "USERACT.TBE", "act", 2, 451},
        {'g', 2, "USERACT.TBE", "ACT", 1, 454},
        {'r', 1, "USERACT.TBE", "ACT", 0, 0}},
       0},
      {"access modes other than 0, 1 and 2",
       {{'g', 1, D, "S", 0, 0},
        {'c', 1, D, "S", 0, 0},
        {'g', 1, D, "S", 3, 490},
        {'g', 1, D, "S", -1, 490},
        {'c', 1, D, "S", 3, 490}},
       0},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    Table t;
    for (std::size_t i = 0; i < s.steps.size(); ++i)
      EXPECT_EQ(t.run(s.steps[i]), s.steps[i].want) << "step " << i + 1;
    EXPECT_EQ(t.t.entries(), s.entries_left);
  }
}

TEST(LockTable, ADatabaseClosesWhenItsLastEntryGoes) {
  Table t;
  ASSERT_EQ(t.t.get(D, "S1", 2, true, client(1), kNoTrace), 0);
  ASSERT_EQ(t.t.get("appl_en.SEG", "S2", 1, true, client(2), kNoTrace), 0);
  ASSERT_EQ(t.t.get("CTLFILE", "", 2, false, client(1), kNoTrace), 0);
  EXPECT_EQ(t.t.release(D, "S1", client(1), kNoTrace), 0);
  EXPECT_TRUE(t.closed.empty()) << "closed while another entry of the database remains";
  EXPECT_EQ(t.t.release(D, "S2", client(2), kNoTrace), 0);
  EXPECT_EQ(t.closed, std::vector<std::string>{"appl_en.SEG"});
  EXPECT_EQ(t.t.release("CTLFILE", "", client(1), kNoTrace), 0);
  EXPECT_EQ(t.closed.size(), 1u) << "a file entry closes no database";
}

TEST(LockTable, AnEndedClientLosesItsLocksAndTemporarySegments) {
  Table t;
  const char* temp = "TMP900001234-1";
  ASSERT_EQ(t.t.get(D, temp, 2, true, client(1), kNoTrace), 0);
  ASSERT_EQ(t.t.get(D, temp, 2, true, client(1), kNoTrace), 0);  // count 2: dropped whole
  ASSERT_EQ(t.t.get(D, "TMP900001234-", 2, true, client(1), kNoTrace), 0);  // 13 characters
  ASSERT_EQ(t.t.get(D, "TMP8000012345-1", 2, true, client(1), kNoTrace), 0);
  ASSERT_EQ(t.t.get(D, "READ", 1, true, client(1), kNoTrace), 0);
  ASSERT_EQ(t.t.get(D, "READ", 1, true, client(2), kNoTrace), 0);
  ASSERT_EQ(t.t.get("OTHER_EN.seg", "KEEP", 2, true, client(2), kNoTrace), 0);

  const LockTable::Dropped d = t.t.release_all(client(1), kNoTrace);
  EXPECT_EQ(d.locks, 4);
  EXPECT_EQ(d.temporary, 1);
  ASSERT_EQ(t.deleted.size(), 1u);
  EXPECT_EQ(t.deleted[0], std::make_pair(std::string(D), std::string(temp)));
  EXPECT_TRUE(t.closed.empty()) << "client 2 still reads in the database";
  EXPECT_EQ(t.t.entries(), 2u);
  EXPECT_EQ(t.t.check(D, "READ", 1, client(2), kNoTrace), 0);
  EXPECT_EQ(t.t.check(D, "READ", 1, client(1), kNoTrace), 451);

  EXPECT_EQ(t.t.release_all(client(2), kNoTrace).locks, 2);
  EXPECT_EQ(t.t.entries(), 0u);
  EXPECT_EQ(t.closed.size(), 2u);
}

TEST(LockTable, WithoutItsMutexEveryLockingCallFails) {
  LockTable t;
  EXPECT_EQ(t.get(D, "S", 2, true, client(1), kNoTrace), CS_RC_INVALID_HANDLE);
  EXPECT_EQ(t.check(D, "S", 2, client(1), kNoTrace), CS_RC_INVALID_HANDLE);
  EXPECT_EQ(t.check(D, "S", 0, client(1), kNoTrace), 0);
  EXPECT_EQ(t.get(D, "S", 0, true, client(1), kNoTrace), 0);
  // A mutex of that name made elsewhere: the table cannot have its own.
  LockTable first, second;
  ASSERT_EQ(first.open("VS_AD_LOCK_TABLE"), CS_RC_OK);
  EXPECT_EQ(second.open("VS_AD_LOCK_TABLE"), CS_RC_ALREADY_EXISTS);
}

}  // namespace locktab_test
}  // namespace
