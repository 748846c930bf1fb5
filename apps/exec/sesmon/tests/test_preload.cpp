// The preload in-process: state tables of both formats copied into named
// blocks with their index, a read failure that frees the blocks and the
// lock, the failures as a table; REXX programs restored into the preload
// directory from the local files, or from another node, and released.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "preload.h"
#include "rxpreload.h"
#include "rxtokwrite.h"
#include "stfix.h"
#include "sysk_sem.h"

namespace {
namespace preload_test {

namespace fs = std::filesystem;
using sesmon::kOffAddresses;
using sesmon::kOffNumbers;
using sesmon::kPreloadBlockSize;

int32_t get32(const void* block, uint32_t off) {
  int32_t v = 0;
  std::memcpy(&v, static_cast<const char*>(block) + off, sizeof v);
  return v;
}
int16_t get16(const void* block, uint32_t off) {
  int16_t v = 0;
  std::memcpy(&v, static_cast<const char*>(block) + off, sizeof v);
  return v;
}

// `n` steps numbered 1..n of the test action /01.
std::vector<stfix::Step> steps(int n, int16_t old_action = 0) {
  std::vector<stfix::Step> out;
  for (int i = 1; i <= n; ++i)
    out.push_back({static_cast<int16_t>(i), "/01", {{'C', "17"}}, {}, old_action});
  return out;
}

// The step the index's entry `i` names, through the blocks.
const STEP* indexed(const sesmon::PreloadEntry& p, int i) {
  const auto offset = static_cast<uint32_t>(get32(p.blocks[0], kOffAddresses + 4 * i));
  const void* block = p.blocks.at(offset / kPreloadBlockSize);
  return reinterpret_cast<const STEP*>(static_cast<const char*>(block) +
                                       offset % kPreloadBlockSize);
}

bool block_exists(const char* name) {
  void* p = nullptr;
  if (cs_shmem_attach(&p, name, 0) != CS_RC_OK) return false;
  cs_shmem_detach(p);
  return true;
}

sesmon::PreloadEntry entry(const std::string& appl, int16_t type, const std::string& server) {
  sesmon::PreloadEntry p;
  p.appl = appl;
  p.type = type;
  p.server = server;
  return p;
}

TEST(Preload, StateTableIntoBlocksWithItsIndex) {
  stfix::Store store;
  store.table("APP", steps(12 * 30));  // twelve records after the header
  sesmon::PreloadEntry p = entry("APP", 0, stfix::kNode);
  std::string failure;
  ASSERT_EQ(sesmon::Preload(p, "VSNODE", &failure), 0) << failure;
  ASSERT_EQ(p.blocks.size(), 2u);
  EXPECT_EQ(get16(p.blocks[0], sesmon::kOffBlocks), 2);
  EXPECT_EQ(get16(p.blocks[0], sesmon::kOffSteps), 360);
  EXPECT_EQ(get16(p.blocks[0], sesmon::kOffHeader), 1);  // the header's marker
  for (int i : {0, 1, 329, 330, 359}) {
    EXPECT_EQ(get32(p.blocks[0], kOffNumbers + 4 * i), i + 1);
    EXPECT_EQ(indexed(p, i)->number, i + 1);
    EXPECT_STREQ(indexed(p, i)->key, "/01");
  }
  EXPECT_EQ(get32(p.blocks[0], kOffAddresses + 4 * 330), kPreloadBlockSize + sesmon::kOffRecords);
  EXPECT_TRUE(block_exists("APP001.ST"));
  sesmon::FreePreload(p);
  EXPECT_TRUE(p.blocks.empty());
  EXPECT_FALSE(block_exists("APP000.ST"));
  EXPECT_FALSE(block_exists("APP001.ST"));
}

TEST(Preload, OldFormatConvertedWithTheActionsOfLanguageE) {
  stfix::Store store;
  store.actions("SYSACT.TBe", {stfix::action("/07", "Seven", "TESTACT", "Test_Script", 107)});
  // Records of 4200 bytes: 30 old steps, then one.
  std::vector<OLDSTEP> old;
  for (const stfix::Step& s : steps(31, 107)) old.push_back(stfix::make_old_step(s));
  store.put("OLD.st", "0", old.data(), 30 * ST_OLD_STEP_SIZE, ST_OLD_BLOCK_SIZE);
  store.put("OLD.st", "1", old.data() + 30, ST_OLD_STEP_SIZE, ST_OLD_BLOCK_SIZE);
  sesmon::PreloadEntry p = entry("OLD", 0, stfix::kNode);
  std::string failure;
  ASSERT_EQ(sesmon::Preload(p, "VSNODE", &failure), 0) << failure;
  ASSERT_EQ(p.blocks.size(), 1u);
  EXPECT_EQ(get16(p.blocks[0], sesmon::kOffSteps), 31);
  EXPECT_EQ(get16(p.blocks[0], sesmon::kOffHeader), 1);  // made up
  EXPECT_EQ(indexed(p, 30)->number, 31);
  EXPECT_STREQ(indexed(p, 30)->key, "/07");
  sesmon::FreePreload(p);
}

TEST(Preload, AReadFailureFreesTheBlocksAndTheLock) {
  stfix::Store store;
  store.table("APP", steps(12 * 30));
  sesmon::PreloadEntry p = entry("APP", 0, stfix::kNode);
  std::string failure;
  const sesmon::RecordReader failing = [](int16_t session, const std::string& file,
                                          const std::string& key, int size, int16_t* length,
                                          void* buffer) -> int16_t {
    if (key == "11") return DBIFC_RC_LOCKED;
    return sesmon::plain_reader()(session, file, key, size, length, buffer);
  };
  EXPECT_EQ(sesmon::Preload(p, "VSNODE", &failure, failing), 4);
  EXPECT_EQ(failure, "APP (read)");
  EXPECT_TRUE(p.blocks.empty());
  EXPECT_FALSE(block_exists("APP000.ST"));
  EXPECT_FALSE(block_exists("APP001.ST"));
  EXPECT_EQ(GetLokDA(store.session(), "APPl&sst", "x", 1, 1), 0);  // at once
  RelLokDA(store.session(), "APPl&sst");
}

TEST(Preload, StateTableFailuresAsATable) {
  stfix::Store store;
  const STHDREC h{};
  store.put("HDR.st", ST_HEADER_KEY, &h, sizeof h);
  const struct {
    sesmon::PreloadEntry p;
    const char* failure;
  } cases[] = {
      {entry("APP", 0, "NOSUCHND"), "APP (open) "},
      {entry("NONE", 0, stfix::kNode), "NONE (fnf)"},
      {entry("HDR", 0, stfix::kNode), "HDR (no rec)"},
      {entry("APP", 3, stfix::kNode), "APP (bad type)"},
  };
  for (auto c : cases) {
    std::string failure;
    EXPECT_EQ(sesmon::Preload(c.p, "VSNODE", &failure), 4) << c.failure;
    EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
    EXPECT_TRUE(c.p.blocks.empty());
  }
}

// ---- REXX programs ----------------------------------------------------------

constexpr char kSource[] = "say 'preloaded'\n";

void work_files() {
  for (const char* f : {"SESMON.TBT", "SESMON.TRX", "SESMON.PLD"}) vstest::write_file(f, "x");
}

TEST(Preload, RexxProgramsRestoredIntoThePreloadDirectory) {
  const std::string preloaded = std::string(RX_PRELOAD_DIR) + "/ABC.trx";
  const struct {
    const char* name;
    bool tbt, trx;
    std::string server;
    int32_t rc;
    std::string text;  // the preloaded file
  } cases[] = {
      {"the local tokenised program", true, true, "vsnode", 0, std::string("/**/\r\n") + kSource},
      {"the local source", false, true, "VSNODE", 0, kSource},
      {"neither program file", false, false, "VSNODE", 7, ""},
      {"another node that cannot be reached", true, true, "OTHERND", 7, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(RX_PRELOAD_DIR);
    fs::remove("ABC.tbt");
    fs::remove("ABC.trx");
    if (c.tbt) {
      ASSERT_TRUE(rxtok::write("ABC.tbt", kSource, 1));
    }
    if (c.trx) vstest::write_file("ABC.trx", kSource);
    work_files();
    sesmon::PreloadEntry p = entry("ABC", 1, c.server);
    std::string failure;
    EXPECT_EQ(sesmon::Preload(p, "VSNODE", &failure), c.rc);
    for (const char* f : {"SESMON.TBT", "SESMON.TRX", "SESMON.PLD"}) {
      EXPECT_FALSE(fs::exists(f)) << f;
    }
    if (c.rc != 0) {
      EXPECT_EQ(failure, "ABC (RX-RUN rc=7)");
      EXPECT_FALSE(fs::exists(preloaded));
      continue;
    }
    EXPECT_EQ(vstest::read_file(preloaded), c.text);
    struct stat st {};
    ASSERT_EQ(stat(preloaded.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    sesmon::FreePreload(p);
    EXPECT_FALSE(fs::exists(preloaded));
  }
}

TEST(Preload, ADamagedTokenisedProgramIsNotPreloaded) {
  rxtok::Record bad;
  bad.type = 3;
  bad.mode = 7;
  const auto bytes = rxtok::file({bad});
  vstest::write_file("BAD.tbt", std::string(bytes.begin(), bytes.end()));
  sesmon::PreloadEntry p = entry("BAD", 1, "VSNODE");
  std::string failure;
  EXPECT_EQ(sesmon::Preload(p, "VSNODE", &failure), -1);
  EXPECT_EQ(failure, "BAD (RX-RUN rc=-1)");
  EXPECT_FALSE(fs::exists(std::string(RX_PRELOAD_DIR) + "/BAD.trx"));
  EXPECT_FALSE(fs::exists("SESMON.PLD"));
}

}  // namespace preload_test
}  // namespace
