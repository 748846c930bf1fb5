// Fixtures of the executors' and actions' tests: state tables (both
// formats), action tables and startup files written into a DBIFC store on
// a node of the node table, and the session block and its mutex as the
// session monitor creates them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "actions.h"
#include "adsitls.h"
#include "apm.h"
#include "appwrite.h"
#include "dbifc.h"
#include "sttab.h"
#include "sysk_guard.h"
#include "testenv.h"

namespace stfix {

constexpr char kNode[] = "STATESRV";

using appwrite::action;
using appwrite::make_step;
using appwrite::Parm;
using appwrite::Step;

inline OLDSTEP make_old_step(const Step& s) {
  const STEP n = make_step(s);
  OLDSTEP o{};
  o.number = n.number;
  o.old_action = s.old_action;
  std::memcpy(o.edge, n.edge, sizeof o.edge);
  std::memcpy(o.comment, n.comment, sizeof o.comment);
  std::memcpy(o.parm, n.parm, sizeof o.parm);
  return o;
}

// The system actions "/01" to "/<n>", each the test module's `entry`.
inline std::vector<ACTREC> system_actions(int n, const std::string& entry = "Test_Script") {
  std::vector<ACTREC> v;
  for (int i = 1; i <= n; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "/%02d", i);
    v.push_back(
        action(key, "Action" + std::to_string(i), "TESTACT", entry, static_cast<int16_t>(100 + i)));
  }
  return v;
}

// A DBIFC store on node kNode: the node table names the current directory
// (the test's, or a case's own).
class Store {
 public:
  Store() {
    vstest::write_file("DBNODES.CFG",
                       std::string(kNode) + " " + std::filesystem::current_path().string() + "\n");
    unsigned char data[DBIFC_SESSION_DATA_SIZE] = {};
    EXPECT_EQ(OpnSesDAE(&h_, "STFIX", kNode, 1, 0, 0, 1, 64, data, 0), 0);
  }
  ~Store() { CloSesDA(h_); }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  int16_t session() const { return h_; }

  // Writes a record, creating the file (key length 8, record `size`).
  void put(const std::string& file, const std::string& key, const void* data, int length,
           int size = ST_BLOCK_SIZE) {
    ASSERT_EQ(appwrite::put(h_, file, key, data, length, size), 0);
  }
  void put(const std::string& file, const std::string& key, const std::string& bytes) {
    put(file, key, bytes.data(), static_cast<int>(bytes.size()));
  }

  // An ADSI script database "<location>_<code>.ADS" (any case) holding the
  // script's parameter list text (adsitls.h).
  void adsi(const std::string& file, const std::string& script, const std::string& list) {
    CreateDA(h_, file.c_str(), ADSI_KEY_LEN, ADSI_RECORD_LEN, 32);
    char key[ADSI_KEY_LEN + 1];
    std::snprintf(key, sizeof key, "%-15.15sPARM", script.c_str());
    ASSERT_EQ(PutRecDA(h_, file.c_str(), key, ADSI_KEY_LEN, DBIFC_PUT_REPLACE,
                       static_cast<int>(list.size()), list.data()),
              0);
    ClsFilDA(h_, file.c_str());
  }

  // A table of the current format: ".hd" and blocks of 30 steps.
  void table(const std::string& appl, const std::vector<Step>& steps) {
    ASSERT_EQ(appwrite::table(h_, appl, steps), 0);
  }
  void table(const std::string& appl, const std::vector<STEP>& steps) {
    STHDREC h{};
    put(appl + ".st", ST_HEADER_KEY, &h, sizeof h);
    blocks(appl, steps);
  }
  // A table of the old format: no ".hd", blocks of 140-byte steps.
  void old_table(const std::string& appl, const std::vector<Step>& steps) {
    std::vector<OLDSTEP> all;
    for (const Step& s : steps) all.push_back(make_old_step(s));
    blocks(appl, all);
  }
  void actions(const std::string& file, const std::vector<ACTREC>& records) {
    ASSERT_EQ(appwrite::actions(h_, file, records), 0);
  }

 private:
  template <typename T>
  void blocks(const std::string& appl, const std::vector<T>& steps) {
    ASSERT_EQ(appwrite::blocks(h_, appl, steps), 0);
  }
  int16_t h_ = 0;
};

// A startup file of `name value` lines.
inline void startup(const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& lines) {
  std::string text;
  for (const auto& [k, v] : lines) text += k + " \"" + v + "\"\n";
  vstest::write_file(path, text);
}

// The monitor's side: "QX_TMEC.SEM" and one session block.
class Monitor {
 public:
  explicit Monitor(const char* session, const std::string& startup_file = "") {
    if (!std::filesystem::exists("EMSG.MFL"))
      std::filesystem::copy_file(vstest::bin("EMSG.MFL"), "EMSG.MFL");
    // The one mutex of all blocks: the first monitor creates it.
    const CS_RC made = cs_mutexsem_create(mutex_.out(), SESSBLK_MUTEX, 0, CS_MUTEX_FREE);
    if (made == CS_RC_ALREADY_EXISTS)
      EXPECT_EQ(cs_mutexsem_open(mutex_.out(), SESSBLK_MUTEX, 0), CS_RC_OK);
    else
      EXPECT_EQ(made, CS_RC_OK);
    SESSBLK* b = nullptr;
    EXPECT_EQ(apm_block_create(&b, name_), CS_RC_OK);
    *mem_.out() = b;
    if (b == nullptr) return;
    std::strcpy(b->session_name, session);
    std::strncpy(b->startup_file, startup_file.c_str(), SESSBLK_PATH_LEN - 1);
    b->language = 'e';
    sessblk_put32(b, SESSBLK_LOG_MAX, 100000);
    sessblk_post16(b, SESSBLK_STATUS, SESSBLK_STARTING);
  }
  SESSBLK* block() const { return mem_.as<SESSBLK>(); }
  const char* name() const { return name_; }
  int16_t status() const { return sessblk_poll16(block(), SESSBLK_STATUS); }
  int16_t exec_state() const { return sessblk_get16(block(), SESSBLK_EXEC_STATE); }
  int16_t saved_step() const { return sessblk_get16(block(), SESSBLK_SAVED_STEP); }
  std::string line(int i) const { return block()->log_ring[i]; }
  int16_t pos() const { return sessblk_get16(block(), SESSBLK_LOG_POS); }
  // The ring's lines in order.
  std::string ring() const {
    int32_t order[SESSBLK_LOG_LINES];
    std::string all;
    for (int32_t i = 0, n = apm_ring_order(block(), order); i < n; ++i)
      all += line(order[i]) + "\n";
    return all;
  }

 private:
  vstest::MutexGuard mutex_;
  vstest::ShmGuard mem_;
  char name_[SESSBLK_BLOCK_NAME_LEN] = {};
};

}  // namespace stfix

namespace stfix {

// Messages of this process go to "apm.log" with their numbers shown.
inline void log_to_file() {
  for (const char* f : {"EMSG.MFL", "SYSDATA.SYS"})
    if (!std::filesystem::exists(f)) std::filesystem::copy_file(vstest::bin(f), f);
  std::filesystem::remove("apm.log");
  std::strcpy(vmsmgetvcb()->log_file, "apm.log");
  setenv("VS_MSG_PREFIX", "Y", 1);
}

// What was logged since the last call.
inline std::string logged() {
  std::string all = vstest::read_file("apm.log");
  std::filesystem::remove("apm.log");
  return all;
}

}  // namespace stfix
