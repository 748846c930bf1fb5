// VFUNC started by the Telephony Server initialiser in a test host, each
// start in a process of its own: the local session table, a failed local
// open, the instance's and the manager's messages, the dump.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "boothost.h"
#include "dbifc.h"
#include "lctl.h"
#include "modbind.h"
#include "scramblefile.h"
#include "vfunc.h"

namespace vfunc_test {

namespace {

using namespace boothost;
namespace fs = std::filesystem;

struct VfEntries {
  VFUNC_TEST_SESSION_FN session;
  VFUNC_TEST_STATE_FN state;
};
constexpr std::array kVfEntries{vs::entry<&VfEntries::session>("VFUNC_TestSession"),
                                vs::entry<&VfEntries::state>("VFUNC_TestState")};

std::string config(int vp = 0) {
  std::string c = "TYPE=INF TOTAL_VR=0 TOTAL_TTS=0 ;\nTYPE=IV QUANTITY=1 DLL=VFUNC ;\n";
  if (vp > 0) c += "TYPE=VP QUANTITY=" + std::to_string(vp) + " DLL=TSTVP ;\n";
  return c;
}

void data_dir() {
  fs::remove_all("data");
  fs::create_directories("data");
  vstest::write_file("VSGBL.CFG", "db_path \"data\"\n");
}

// TS_Start of every module; VFUNC's result.
int start_all(Host& h) {
  int vf_rc = -1;
  for (TS_DLLREC* r : h.modules()) {
    if (r->pfnStart == nullptr) continue;
    char name[64] = {};
    uint32_t type = 0;
    int16_t comp = 0;
    r->pfnIdentify(h.init(), name, sizeof name, &type, &comp);
    const int rc = r->pfnStart(h.init());
    if (comp == COMP_IV) vf_rc = rc;
  }
  return vf_rc;
}

VFUNC_TEST_STATE state(const vs::Plugin<VfEntries>& p, int16_t inst) {
  VFUNC_TEST_STATE s{};
  p->state(inst, &s);
  return s;
}

// A raw message to the manager and the next message back.
std::vector<uint16_t> to_manager(PIB* me, uint16_t instances, std::vector<uint16_t> words) {
  const uint32_t mgr = MSG_ADDR(COMP_IV, instances);
  EXPECT_EQ(
      TSMsgPut(mgr, me, MSG_PRIORITY_HIGH, static_cast<uint16_t>(words.size() * 2), words.data()),
      MSG_OK);
  return {};
}
std::vector<uint16_t> from_manager(PIB* me, uint16_t instances) {
  uint16_t buf[50] = {};
  uint16_t len = 0;
  if (TSMsgGetFrom(me, MSG_ADDR(COMP_IV, instances), buf, sizeof buf, kAnswerWait, &len) != MSG_OK)
    return {};
  return std::vector<uint16_t>(buf, buf + len / 2);
}

bool logged(const std::string& line) {
  for (const auto& l : log_lines())
    if (l.find(line) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(Vfunc, LocalSessionTableByInstanceCount) {
  struct Case {
    uint16_t instances;
    int entries;
    std::vector<std::pair<int16_t, int>> inst_entry;
  } cases[] = {
      {1, 2, {{0, 0}}},
      {9, 4, {{0, 0}, {3, 3}, {4, 0}, {8, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instances);
    in_child([&] {
      catalogue();
      data_dir();
      vstest::write_file("BOOT.CFG", config());
      Host h(c.instances, 1, "BOOT.CFG");
      ASSERT_EQ(h.boot(), 0) << join(log_lines());
      vs::Plugin<VfEntries> vf("VFUNC", kVfEntries);
      ASSERT_TRUE(vf);
      EXPECT_EQ(ausCompInstances[COMP_IV], c.instances);
      EXPECT_EQ(start_all(h), 0);
      const VFUNC_TEST_STATE s = state(vf, 0);
      EXPECT_EQ(s.local_entries, c.entries);
      EXPECT_EQ(s.started, c.instances);
      for (int e = 0; e < c.entries; ++e) {
        // Only instances below the entry count open one.
        if (e < c.instances)
          EXPECT_GT(s.handles[e], 0) << e;
        else
          EXPECT_EQ(s.handles[e], -1) << e;
      }
      for (const auto& [inst, entry] : c.inst_entry) EXPECT_EQ(state(vf, inst).entry, entry);
      h.stop();
    });
  }
}

TEST(Vfunc, FailedLocalOpenEndsEveryInstance) {
  in_child([] {
    catalogue();
    data_dir();
    vstest::write_file("BOOT.CFG", config());
    // Every session handle taken: the first instance's open fails.
    std::vector<int16_t> held;
    for (;;) {
      int16_t hd = -1;
      int work = 0;
      if (OpnFPSDA(&hd, "FILL", 1, &work, nullptr) != 0) break;
      held.push_back(hd);
    }
    ASSERT_EQ(held.size(), static_cast<std::size_t>(DBIFC_MAX_SESSIONS));
    Host h(3, 1, "BOOT.CFG");
    ASSERT_EQ(h.boot(), 0);
    EXPECT_EQ(start_all(h), DBIFC_RC_SESSIONS_FULL);
    EXPECT_TRUE(logged("ivf_thread() failed OpnFPSDA() rc=303"));
    // Control marks every instance inoperative.
    for (int i = 0; i < 3; ++i) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWait);
      while (ts_get16(ts_res_status(&IV_Table[i])) != RES_INOPERATIVE &&
             std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
      EXPECT_EQ(ts_get16(ts_res_status(&IV_Table[i])), RES_INOPERATIVE) << i;
    }
    for (int16_t hd : held) CloSesDA(hd);
    h.stop();
  });
}

TEST(Vfunc, InstanceAndManagerMessages) {
  in_child([] {
    catalogue();
    data_dir();
    // Two voice-function instances, one voice instance.
    vstest::write_file("BOOT.CFG", config(1));
    Host h(2, 1, "BOOT.CFG");
    ASSERT_EQ(h.boot(), 0);
    vs::Plugin<VfEntries> vf("VFUNC", kVfEntries);
    ASSERT_TRUE(vf);
    EXPECT_EQ(start_all(h), 0);
    PIB* me = h.session(0);

    // An unknown first element: -2, detail 1.
    {
      HTLDS s = nullptr;
      ASSERT_EQ(TLDS_Open(nullptr, &s, 0, nullptr, TLDS_WRITE), TLDS_OK);
      const uint16_t x = 7;
      TLDS_Append(nullptr, s, 999, 2, &x);
      uint16_t len = 0;
      void* buf = nullptr;
      TLDS_Close(nullptr, s, &len, &buf);
      ASSERT_EQ(TSMsgPut(MSG_ADDR(COMP_IV, 1), me, MSG_PRIORITY_MED, len, buf), MSG_OK);
      TLDS_Free(nullptr, buf);
      std::vector<uint8_t> in(4096);
      uint16_t got = 0;
      ASSERT_EQ(TSMsgGetFrom(me, MSG_ADDR(COMP_IV, 1), in.data(), 4096, kAnswerWait, &got), MSG_OK);
      const Reply r = decode(in.data(), got);
      const int16_t rc = r.ret.sFunRc;
      const int32_t aux = r.ret.lAux;
      EXPECT_EQ(rc, -2);
      EXPECT_EQ(aux, 1);
      EXPECT_TRUE(logged("ivf_thread() received invalid element type 999"));
    }

    // 41500 to the manager: 41501 with the request's identifier and 2.
    to_manager(me, 2, {41500, 2, 77});
    EXPECT_EQ(from_manager(me, 2), (std::vector<uint16_t>{41501, 4, 77, 2}));
    EXPECT_TRUE(logged("ivfmanager unexpected stop req from 0 0"));

    // Asynchronous stops; the voice instance's stop entry counts its calls.
    static std::atomic<int> calls{0};
    static std::atomic<int> last_vp{-1};
    ASSERT_NE(pszFuncTable[COMP_VP], nullptr);
    ASSERT_EQ(ausCompInstances[COMP_VP], 1);
    for (int i = 0; i < 1; ++i)
      pszFuncTable[COMP_VP][i].StopPlayReq = [](PIB*, int16_t vp) -> uint16_t {
        ++calls;
        last_vp = vp;
        return 0;
      };
    // The manager serves its queue in order: a stop request behind the
    // stop shows it was handled.
    auto stop = [&](std::vector<uint16_t> words) {
      to_manager(me, 2, std::move(words));
      to_manager(me, 2, {41500, 2, 1});
      EXPECT_EQ(from_manager(me, 2).size(), 4u);
    };
    ASSERT_EQ(vf->session(0, 0, 0), 0);
    stop({46002, 4, 0, 2});  // inactive: nothing
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(state(vf, 0).async_stopped, 0);

    // Voice instance 1: below the two voice-function instances, but beyond
    // the one voice instance whose row the call would index.
    ASSERT_EQ(vf->session(0, 1, 1), 0);
    stop({46002, 4, 0, 2});
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(logged("ivfmanager stop req invalid VP inst 1"));

    stop({46002, 4, 5, 2});
    EXPECT_TRUE(logged("ivfmanager stop req invalid inst 5"));

    ASSERT_EQ(vf->session(1, 0, 1), 0);
    stop({46002, 4, 1, 2});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last_vp, 0);
    EXPECT_EQ(state(vf, 1).async_stopped, 1);

    // The dump: the global data, both instances and the cache.
    const std::string dump = written([&](FILE* f) {
      for (TS_DLLREC* r : h.modules()) {
        int16_t comp = 0;
        uint32_t type = 0;
        char name[64];
        r->pfnIdentify(h.init(), name, sizeof name, &type, &comp);
        if (comp == COMP_IV) r->pfnDump(h.init(), f);
      }
    });
    EXPECT_NE(dump.find("\nIVF Dump\n"), std::string::npos);
    EXPECT_NE(dump.find("  small resp=16 cache min=3 cache max=36000 cache high=0\n"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("  thread instances=1 run=1 started=2 quantity=2\n"), std::string::npos);
    EXPECT_NE(dump.find("\n Local DB Sessions quantity=2\n"), std::string::npos);
    EXPECT_NE(dump.find("\n Remote DB Sessions quantity=8\n"), std::string::npos);
    EXPECT_NE(dump.find("\nIVF Cache Dump"), std::string::npos);
    EXPECT_NE(dump.find("  0 slots in use from pool of 3 slots\n"), std::string::npos);
    h.stop();
  });
}

// Card keys from the statement's parameter files: the cache clamped, the
// recording limits computed.
TEST(Vfunc, CardKeysSizeTheCache) {
  in_child([] {
    catalogue();
    data_dir();
    std::string def =
        "TYPE=HEADER VERSION=3 VENDOR=\"Test\" DLL=VFUNC PARAMS=5\n"
        "  CARD=\"Voice functions\" SNAME=IVF TECH=1 RSC=1 CON=1:\n;\n";
    for (const auto& [id, value] : std::vector<std::pair<std::string, std::string>>{
             {"VCHM", "100"}, {"VCHS", "700"}, {"SPMG", "y"}, {"SPTM", "3"}, {"SPWN", "2"}})
      def += "PARM_ID=" + id + "\n  NAME=\"" + id + "\" VALUE=" + value +
             " HELP=H1 PROTECT=N\n  TYPE=TEXT CLASS=CARD\n;\n";
    // Parameter files are read scrambled.
    ASSERT_TRUE(vstest::scramble_file(def, "IVF.DEF"));
    vstest::write_file(
        "BOOT.CFG",
        "TYPE=INF TOTAL_VR=0 TOTAL_TTS=0 ;\nTYPE=IV QUANTITY=1 DLL=VFUNC DEF_FILE=IVF.DEF ;\n");
    Host h(2, 1, "BOOT.CFG");
    ASSERT_EQ(h.boot(), 0) << join(log_lines());
    EXPECT_EQ(start_all(h), 0);
    const std::string dump = written([&](FILE* f) {
      for (TS_DLLREC* r : h.modules()) {
        int16_t comp = 0;
        uint32_t type = 0;
        char name[64];
        r->pfnIdentify(h.init(), name, sizeof name, &type, &comp);
        if (comp == COMP_IV) r->pfnDump(h.init(), f);
      }
    });
    EXPECT_NE(dump.find("  num db sess=2, min rec time=6 warn cush=2097152 fail cush=0\n"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("  small resp=16 cache min=600 cache max=102400 cache high=0\n"),
              std::string::npos);
    h.stop();
  });
}

}  // namespace vfunc_test
