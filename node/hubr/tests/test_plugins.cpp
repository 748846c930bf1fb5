// The local server plug-in contract on test plug-ins that record every
// entry call: loading from the installation directory only, binding,
// init and InitUI with the server UI block, start and term around the
// node, the cancel notice, freeing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "gparm.h"
#include "locsrv.h"
#include "nmresp.h"
#include "nodeout.h"
#include "plugins.h"
#include "scramble.h"
#include "testenv.h"
#include "tstcalls.h"

using vstest::read_file;
using vstest::write_file;

namespace {

class Installation : public ::testing::Environment {
 public:
  void SetUp() override {
    write_file("EMSG.MFL", read_file(vstest::bin("EMSG.MFL")));
    FILE* f = slf_open(SYSDATA_FILE, "w");
    ASSERT_NE(f, nullptr);
    slf_putline(f, "MsgPrefix[HUB]");
    slf_close(f);
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Installation);

int32_t get32(const void* base, size_t off) {
  int32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + off, sizeof v);
  return v;
}
// The text a field of the UI block refers to.
std::string ui_text(const void* block, size_t field) {
  return static_cast<const char*>(block) + get32(block, field);
}

std::vector<tstcalls::Call> calls_of(const std::string& entry) {
  std::vector<tstcalls::Call> out;
  for (const auto& c : tstcalls::calls())
    if (c.entry == entry) out.push_back(c);
  return out;
}

// A server table as the reader leaves it: the node path, then the groups.
struct Table {
  std::vector<PATH_ENTRY> serv;
  std::vector<PATH_EXT> ext;
  explicit Table(size_t n) : serv(n), ext(n) {
    for (size_t i = 0; i < n; ++i) {
      std::memset(&serv[i], 0, sizeof serv[i]);
      std::memset(&ext[i], 0, sizeof ext[i]);
      serv[i].table_index = static_cast<int32_t>(i);
      serv[i].ext = &ext[i];
    }
  }
  PATH_ENTRY* node() { return &serv[0]; }
  // A group of q paths of `module` from entry `at`, bound and replicated.
  void group(size_t at, const char* server, const char* module, int q, bool extended,
             const hubr::NodeOutput& out) {
    PATH_ENTRY& e = serv[at];
    std::memset(e.name, ' ', PE_NAME_LEN);
    std::memcpy(e.name, server, std::strlen(server));
    std::memset(e.u.local.module_name, ' ', PE_NAME_LEN);
    std::memcpy(e.u.local.module_name, module, std::strlen(module));
    e.path_kind = PE_KIND_LOCAL;
    e.server_flag = 1;
    e.quantity = q;
    e.u.local.extended = extended ? 1 : 0;
    e.trace_levels[0] = 1;
    e.trace_levels[3] = 'T';
    vs::Module m = hubr::load_installed(module);
    ASSERT_TRUE(m) << module;
    if (extended)
      ASSERT_TRUE(hubr::bind_extended(&e, m, out, node()));
    else
      ASSERT_TRUE(hubr::bind_simple(&e, m, "SIMPLE_ENTRY", out, node()));
    e.u.local.module = m.release();
    e.group_position = q == 1 ? PE_POS_ONLY : PE_POS_FIRST;
    for (int i = 1; i < q; ++i) {
      PATH_ENTRY& c = serv[at + static_cast<size_t>(i)];
      PATH_EXT* x = c.ext;
      c = e;
      c.ext = x;
      c.table_index = static_cast<int32_t>(at) + i;
      c.instance = c.u.local.instance = i;
      c.group_position = i == q - 1 ? PE_POS_LAST : PE_POS_MIDDLE;
    }
  }
  ~Table() {
    for (auto& e : serv)
      if (e.group_position == PE_POS_FIRST || e.group_position == PE_POS_ONLY)
        std::free(e.u.local.server_ui);
    hubr::free_local_modules(serv.data(), static_cast<int32_t>(serv.size()));
  }
};

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override { tstcalls::clear(); }
  hubr::NodeOutput out_{[] {
    hubr::OutputSettings s;
    s.prefix = true;
    return s;
  }()};
};

}  // namespace

// Plug-ins come from the installation directory only: a module in the
// current directory or a name with a path is never loaded.
TEST_F(PluginTest, LoadedFromTheInstallationDirectoryOnly) {
  EXPECT_TRUE(hubr::load_installed("TSTSRVA"));
  EXPECT_TRUE(hubr::load_installed("tstsrva"));
  std::filesystem::copy_file(vstest::bin("libtstsrva.so"), "libcwdonly.so");
  EXPECT_TRUE(vs::Module("CWDONLY")) << "the plain loader finds it in the current directory";
  EXPECT_FALSE(hubr::load_installed("CWDONLY"));
  for (const char* name : {"", "../bin/TSTSRVA", "..\\TSTSRVA", "/tmp/X", ".TSTSRV", "TOOLONGNAME",
                           "A B", "TST\"SRV"}) {
    EXPECT_FALSE(hubr::valid_module_name(name)) << name;
    EXPECT_FALSE(hubr::load_installed(name)) << name;
  }
  for (const char* name : {"APPSTOR", "SESMON", "X.DLL", "A_1-$#@"})
    EXPECT_TRUE(hubr::valid_module_name(name)) << name;
}

// The extended interface needs `server`; the others are taken when there,
// and InitUI only with Manage. The simple interface binds its one entry.
TEST_F(PluginTest, Binding) {
  struct Case {
    const char* module;
    bool bound;
    bool ui;
    std::string screen;
  } cases[] = {
      {"TSTSRVA", true, true, ""},
      {"TSTNOMAN", true, false, ""},
      {"TSTNOSRV", false, false, "HUB2057 Server module TSTNOSRV has no server entry\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    Table t(2);
    PATH_ENTRY& e = t.serv[1];
    std::memset(e.u.local.module_name, ' ', PE_NAME_LEN);
    std::memcpy(e.u.local.module_name, c.module, std::strlen(c.module));
    vs::Module m = hubr::load_installed(c.module);
    ASSERT_TRUE(m);
    testing::internal::CaptureStdout();
    EXPECT_EQ(hubr::bind_extended(&e, m, out_, t.node()), c.bound);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.screen);
    EXPECT_EQ(e.u.local.entries_bound, c.bound ? PE_ENTRIES_BOUND : 0);
    EXPECT_EQ(e.u.local.server != nullptr, c.bound);
    EXPECT_EQ(e.u.local.InitUI != nullptr, c.ui);
    EXPECT_EQ(e.u.local.manage_found, c.ui ? 1 : 0);
    if (c.bound) {
      EXPECT_NE(e.u.local.init, nullptr);
      EXPECT_NE(e.u.local.start, nullptr);
      EXPECT_NE(e.u.local.term, nullptr);
      EXPECT_NE(e.u.local.netmgr, nullptr);
      EXPECT_NE(e.u.local.dump, nullptr);
    }
  }
  Table t(2);
  PATH_ENTRY& e = t.serv[1];
  std::memcpy(e.u.local.module_name, "TSTSRVA ", PE_NAME_LEN);
  vs::Module m = hubr::load_installed("TSTSRVA");
  EXPECT_TRUE(hubr::bind_simple(&e, m, "SIMPLE_ENTRY", out_, t.node()));
  EXPECT_NE(e.u.local.entry, nullptr);
  testing::internal::CaptureStdout();
  PATH_ENTRY other{};
  std::memcpy(other.u.local.module_name, "TSTSRVA ", PE_NAME_LEN);
  EXPECT_FALSE(hubr::bind_simple(&other, m, "NO_SUCH_ENTRY", out_, t.node()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "HUB2079 Server module TSTSRVA has no entry NO_SUCH_ENTRY\r\n");
  EXPECT_EQ(other.u.local.entries_bound, 0);
}

// init once with the group's quantity, the path's flags, the "PARM=" text
// and the first entry, tracing into the node's file; then InitUI with the
// language and the node path; the UI block and the extension follow.
TEST_F(PluginTest, InitAndInitUiOfAGroup) {
  Table t(4);
  FILE* node_trace = std::tmpfile();
  t.node()->trace_file = node_trace;
  t.group(1, "SESMON", "TSTSRVA", 3, true, out_);
  PATH_ENTRY* first = &t.serv[1];
  FILE* own = std::tmpfile();
  first->trace_file = own;
  const char* parm = "cols=3,menus=2,title=Session monitor";
  testing::internal::CaptureStdout();
  EXPECT_EQ(hubr::init_group(first, parm, "US", t.node(), out_), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "HUB2718 Initialising server SESMON  \r\nHUB2715 Server initialisation returned 0\r\n");
  const auto all = tstcalls::calls();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].entry, "init");
  EXPECT_EQ(all[0].plugin, "TSTSRVA");
  EXPECT_EQ(all[0].quantity, 3);
  EXPECT_EQ(all[0].parm, parm);
  EXPECT_EQ(all[0].flags, std::string("\x01\0\0T\0\0\0\0\0\0", 10));
  EXPECT_EQ(all[0].path, first);
  EXPECT_EQ(all[0].trace_file, node_trace);
  EXPECT_EQ(first->trace_file, own);
  EXPECT_EQ(all[1].entry, "InitUI");
  EXPECT_EQ(all[1].language, "US");
  EXPECT_EQ(all[1].path, t.node());

  EXPECT_EQ(first->u.local.parm_given, 1);
  EXPECT_STREQ(first->ext->x.parm, parm);
  EXPECT_STREQ(first->ext->title, "Session monitor");
  void* ui = first->u.local.server_ui;
  ASSERT_NE(ui, nullptr);
  const int32_t size = static_cast<int32_t>(std::strlen("Session monitor")) + SUI_BASE_SIZE +
                       (4 + 5) + (5 + 5) + (5 + 5) + (4 + 5) + (5 + 5);
  EXPECT_EQ(get32(ui, SUI_OFF_SIZE), size - 4);
  EXPECT_EQ(ui_text(ui, SUI_OFF_TITLE), "Session monitor");
  ASSERT_EQ(get32(ui, SUI_OFF_COLS), 3);
  const char* const cols[] = {"Name", "State", "Calls"};
  for (int i = 0; i < 3; ++i) {
    const size_t at = SUI_OFF_COL0 + static_cast<size_t>(i) * SUI_COL_SIZE;
    EXPECT_EQ(get32(ui, at + SUI_COL_FLAGS), LS_UICOL_TEXT);
    EXPECT_EQ(get32(ui, at + SUI_COL_VALUE), 100 + i);
    EXPECT_EQ(ui_text(ui, at + SUI_COL_TEXT), cols[i]);
  }
  ASSERT_EQ(get32(ui, SUI_OFF_MENUS), 3);
  EXPECT_EQ(ui_text(ui, SUI_OFF_MENU0 + SUI_MENU_TEXT), "Name");
  EXPECT_EQ(ui_text(ui, SUI_OFF_MENU0 + SUI_MENU_SIZE + SUI_MENU_TEXT), "State");
  EXPECT_EQ(get32(ui, SUI_OFF_MENU0 + 2 * SUI_MENU_SIZE + SUI_MENU_TYPE), 5);
  EXPECT_EQ(get32(ui, SUI_OFF_MENU0 + 2 * SUI_MENU_SIZE + SUI_MENU_TEXT), 0);
  const auto* blk = reinterpret_cast<const NM_STRBLK*>(static_cast<char*>(ui) + SUI_OFF_STRBLK);
  EXPECT_EQ(blk->lFree, 0) << "the block is sized for exactly its texts";
  EXPECT_EQ(blk->lCount, 6);
  std::fclose(own);
  std::fclose(node_trace);
}

// The descriptor lists end at their end marks or after 16 entries.
TEST_F(PluginTest, ServerUiBlockLimits) {
  struct Case {
    const char* name;
    std::vector<LS_UI_COLUMN> cols;
    std::vector<LS_UI_MENU> menus;
    int32_t ncols, nmenus;
  } cases[] = {
      {"end mark first",
       {{LS_UICOL_END | LS_UICOL_TEXT, 1, "x"}},
       {{LS_UIMENU_END, nullptr}},
       0,
       0},
      {"17 without end mark", std::vector<LS_UI_COLUMN>(17, {LS_UICOL_TEXT, 7, "Col"}),
       std::vector<LS_UI_MENU>(17, {LS_UIMENU_TEXT, "Item"}), 16, 16},
      {"entries without text",
       {{0, 9, "ignored"}, {LS_UICOL_END, 0, nullptr}},
       {{3, "ignored"}, {LS_UIMENU_END, nullptr}},
       1,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t rc = -1;
    void* ui = hubr::build_server_ui("T", c.cols.data(), c.menus.data(), &rc);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(get32(ui, SUI_OFF_COLS), c.ncols);
    EXPECT_EQ(get32(ui, SUI_OFF_MENUS), c.nmenus);
    if (c.ncols == 16) {
      EXPECT_EQ(ui_text(ui, SUI_OFF_COL0 + 15 * SUI_COL_SIZE + SUI_COL_TEXT), "Col");
      EXPECT_EQ(get32(ui, SUI_OFF_SIZE), 1 + SUI_BASE_SIZE + 16 * (3 + 5) + 16 * (4 + 5) - 4);
    }
    if (c.ncols == 1) {
      EXPECT_EQ(get32(ui, SUI_OFF_COL0 + SUI_COL_TEXT), 0);
    }
    std::free(ui);
  }
}

// A non-zero init or InitUI result is the group's result (16 bits), told
// signed by 2715 and 2063; without Manage there is no UI block.
TEST_F(PluginTest, InitFailuresAndNoUserInterface) {
  struct Case {
    const char* module;
    const char* parm;
    int32_t result;
    const char* told;
    std::vector<std::string> entries;
    bool ui;
  } cases[] = {
      {"TSTSRVA", "initrc=5", 5, "5", {"init"}, false},
      {"TSTSRVA", "uirc=70001", 70001 & 0xFFFF, "4465", {"init", "InitUI"}, false},
      {"TSTSRVA", "initrc=-10", 0xFFF6, "-10", {"init"}, false},
      {"TSTNOMAN", nullptr, 0, "0", {"init"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module + std::string(" ") + (c.parm ? c.parm : ""));
    tstcalls::clear();
    Table t(2);
    t.group(1, "SRV", c.module, 1, true, out_);
    testing::internal::CaptureStdout();
    EXPECT_EQ(hubr::init_group(&t.serv[1], c.parm, "US", t.node(), out_), c.result);
    const std::string screen = testing::internal::GetCapturedStdout();
    std::vector<std::string> got;
    for (const auto& call : tstcalls::calls()) got.push_back(call.entry);
    EXPECT_EQ(got, c.entries);
    EXPECT_EQ(t.serv[1].u.local.server_ui != nullptr, c.ui);
    EXPECT_EQ(t.serv[1].u.local.parm_given, c.parm ? 1 : 0);
    const std::string rc = c.told;
    if (c.result != 0) {
      EXPECT_EQ(screen,
                "HUB2718 Initialising server SRV     \r\n"
                "HUB2715 Server initialisation returned " +
                    rc +
                    "\r\n"
                    "HUB2063 Server initialisation failed with result " +
                    rc + ": " + c.module + "\r\n");
    }
  }
}

// start once per extended group with its first entry in configuration
// order; term once per group with its last entry from the last group to
// the first; both trace into the node's file; a failing term is told.
TEST_F(PluginTest, StartAndTermAroundTheNode) {
  Table t(6);
  FILE* node_trace = std::tmpfile();
  t.node()->trace_file = node_trace;
  t.node()->progress_code = PE_PROG_MAIN;
  t.group(1, "APPSTOR", "TSTSRVA", 3, true, out_);
  t.group(4, "SESMON", "TSTSRVB", 1, true, out_);
  t.group(5, "SIMPLE", "TSTSRVB", 1, false, out_);
  // TSTSRVB answers term with 3 (its settings come with init).
  tstcalls::clear();
  testing::internal::CaptureStdout();
  ASSERT_EQ(hubr::init_group(&t.serv[4], "termrc=3", "US", t.node(), out_), 0);
  testing::internal::GetCapturedStdout();
  tstcalls::clear();

  testing::internal::CaptureStdout();
  hubr::start_local_servers(t.serv.data(), 6, t.node(), out_);
  hubr::term_local_servers(t.serv.data(), 6, t.node(), out_);
  const std::string screen = testing::internal::GetCapturedStdout();
  const auto all = tstcalls::calls();
  ASSERT_EQ(all.size(), 4u);
  struct Want {
    const char* entry;
    const char* plugin;
    const PATH_ENTRY* path;
  } want[] = {{"start", "TSTSRVA", &t.serv[1]},
              {"start", "TSTSRVB", &t.serv[4]},
              {"term", "TSTSRVB", &t.serv[4]},
              {"term", "TSTSRVA", &t.serv[3]}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].entry, want[i].entry);
    EXPECT_EQ(all[i].plugin, want[i].plugin);
    EXPECT_EQ(all[i].path, want[i].path);
    EXPECT_EQ(all[i].trace_file, node_trace);
  }
  EXPECT_EQ(t.node()->progress_code, PE_PROG_MAIN);
  EXPECT_EQ(screen,
            "HUB2712 Starting local server APPSTOR \r\nHUB2713 Local server start returned 0\r\n"
            "HUB2712 Starting local server SESMON  \r\nHUB2713 Local server start returned 0\r\n"
            "HUB2716 Ending local server SESMON  \r\nHUB2717 Local server term returned 3\r\n"
            "HUB2064 Local server term ended with result 3: SESMON  \r\n"
            "HUB2716 Ending local server APPSTOR \r\nHUB2717 Local server term returned 0\r\n");
  std::fclose(node_trace);
}

// Two plug-ins exporting the same entry names each get their own calls.
TEST_F(PluginTest, SameEntryNamesSideBySide) {
  Table t(3);
  t.group(1, "A", "TSTSRVA", 1, true, out_);
  t.group(2, "B", "TSTSRVB", 1, true, out_);
  EXPECT_NE(t.serv[1].u.local.init, t.serv[2].u.local.init);
  testing::internal::CaptureStdout();
  hubr::init_group(&t.serv[2], "b", "US", t.node(), out_);
  hubr::init_group(&t.serv[1], "a", "US", t.node(), out_);
  testing::internal::GetCapturedStdout();
  const auto inits = calls_of("init");
  ASSERT_EQ(inits.size(), 2u);
  EXPECT_EQ(inits[0].plugin, "TSTSRVB");
  EXPECT_EQ(inits[0].parm, "b");
  EXPECT_EQ(inits[1].plugin, "TSTSRVA");
  EXPECT_EQ(inits[1].parm, "a");
}

// The cancel notice: a bare header with -132 to netmgr (the cancelling
// path's flags and entry), then to server (the server path's).
TEST_F(PluginTest, CancelNotice) {
  Table t(4);
  t.group(1, "APPSTOR", "TSTSRVA", 3, true, out_);
  PATH_ENTRY cancelling{};
  cancelling.trace_levels[0] = 1;
  cancelling.trace_levels[2] = 1;
  hubr::send_cancel_notice(&t.serv[2], &cancelling);
  const auto all = tstcalls::calls();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].entry, "netmgr");
  EXPECT_EQ(all[0].function, GS_FN_CANCEL_NOTICE);
  EXPECT_EQ(all[0].instance, 1);
  EXPECT_EQ(all[0].path, &cancelling);
  EXPECT_EQ(all[0].flags[2], 1);
  EXPECT_EQ(all[1].entry, "server");
  EXPECT_EQ(all[1].function, GS_FN_CANCEL_NOTICE);
  EXPECT_EQ(all[1].instance, 1);
  EXPECT_EQ(all[1].path, &t.serv[2]);
}
