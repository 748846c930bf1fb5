// Board detection against the stand-ins a test seeds: the configuration
// manager's fixture (libncmapi.so copied into the installation directory),
// the registry store and the Aculab card list.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "insttest.h"
#include "modbind.h"
#include "ncmapi.h"
#include "treepaths.h"
#include "vsreg.h"

using namespace insttest;
namespace fs = std::filesystem;

namespace {

void with_manager(const std::string& fixture) {
  fs::copy_file(vstest::build_dir() + "/" VS_NCMAPI_LIB, "libncmapi.so",
                fs::copy_options::overwrite_existing);
  put(NCMAPI_FILE, fixture);
}

// DLCFGPATH set while the object lives.
struct DialogicPath {
  explicit DialogicPath(bool set) {
    if (set)
      ::setenv("DLCFGPATH", "C:\\dialogic\\cfg", 1);
    else
      ::unsetenv("DLCFGPATH");
  }
  ~DialogicPath() { ::unsetenv("DLCFGPATH"); }
};

std::string cards(const SETUP_STATUS* s) {
  std::string out;
  for (const HW_ITEM* c = s->card_list; c != nullptr; c = c->next)
    out += std::string(c->name) + " t" + std::to_string(c->type) + " id" +
           std::to_string(c->board_id) + " s" + std::to_string(c->slot_id) + " ch" +
           std::to_string(c->channels) + " " + c->device + (c->net_device[0] ? "/" : "") +
           c->net_device + (c->visible ? "" : " hidden") + (c->sharable ? "" : " fixed") +
           (c->echo_cancel ? " ec" : "") + "\n";
  return out;
}

constexpr const char* kPing = "[SOFTWARE\\Dialogic\\Installed Boards\\";

TEST(DialogicDetection, BoardsBecomeCards) {
  const struct {
    const char* what;
    std::string manager;
    std::string registry;
    std::string cards;
  } cases[] = {
      {"a PCI board by id and slot",
       "family=D/x1E-PCI\nboard=D/41ESC #1F slot 2/5\nenabled=1\nvalue=Misc|EC_Resource|ON\n",
       std::string(kPing) +
           "D/x1E-PCI\\D/41ESC #1F slot 2/5]\nVirtualBoardsToPing=multi:dtiB9|dxxxB1|dxxxB2\n",
       "D/41ESC t0 id31 s205 ch4 dxxxB1/dtiB9 ec\n"},
      {"a network board without voice device",
       "family=D/x1E-PCI\nboard=D/240SC-T1 #2 slot 1/1\nenabled=1\n",
       std::string(kPing) + "D/x1E-PCI\\D/240SC-T1 #2 slot 1/1]\nVirtualBoardsToPing=multi:dtiB1\n",
       ""},
      {"a VFX board sharing its fax part",
       "family=VFX-PCI\nboard=VFX/PCI #3 slot 1\nenabled=1\nvalue=Telephony Bus|D41E_Resource|ON\n",
       std::string(kPing) + "VFX-PCI\\VFX/PCI #3 slot 1]\nVirtualBoardsToPing=multi:dxxxB3\n",
       "FAX/40PCI t0 id3 s100 ch4 dxxxB3\n"},
      {"a VFX board with a voice card of its own",
       "family=VFX-PCI\nboard=VFX/PCI #3 slot 1/2\nenabled=1\nvalue=Telephony "
       "Bus|D41E_Resource|OFF\n",
       std::string(kPing) + "VFX-PCI\\VFX/PCI #3 slot 1/2]\nVirtualBoardsToPing=multi:dxxxB3\n",
       "DFX/40PCI t2 id3 s0 ch4 dxxxB3\nVFX/40PCI t0 id3 s102 ch4 dxxxB3 hidden fixed\n"},
      {"an Antares board",
       "family=Antares PCI\nboard=Antares 2000\nenabled=1\nvalue=Board|Antares_Board|1\n"
       "value=Board|Antares_Enablement|2\nvalue=Board|Antares_Channels|16\n",
       "", "ANTVCSVR t4 id520 s0 ch16 antB1\n"},
      {"an ISA board by id; names twice, disabled, unknown and unlisted boards",
       "family=D/x1E\nboard=D/160SC at ID 0A\nenabled=1\nboard=D/160SC at ID 0A\nenabled=1\n"
       "board=D/41ESC at ID 1\nenabled=0\nboard=D/41ESC at ID 2\nfamily=d/x1e\n"
       "board=D/41ESC at ID 3\nenabled=1\nfamily=Other\nboard=X #1\nenabled=1\n",
       std::string(kPing) + "D/x1E\\D/160SC at ID 0A]\nVirtualBoardsToPing=multi:dxxxB5\n" + kPing +
           "D/x1E\\D/41ESC at ID 1]\nVirtualBoardsToPing=multi:dxxxB7\n" + kPing +
           "D/x1E\\D/41ESC at ID 2]\nVirtualBoardsToPing=multi:dxxxB8\n" + kPing +
           "D/x1E\\D/41ESC at ID 3]\nVirtualBoardsToPing=dxxxB9\n",
       "D/160SC t0 id10 s0 ch16 dxxxB5\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Dir d;
    DialogicPath path(true);
    with_manager(c.manager);
    registry(c.registry);
    Model m;
    vs::Module ncm("NCMAPI");
    ASSERT_TRUE(ncm);
    EXPECT_EQ(read_dialogic_config(m.get()), 0);
    EXPECT_EQ(cards(m.get()), c.cards);
    auto outstanding = reinterpret_cast<NCM_OUTSTANDING_FN>(ncm.entry("NCM_TestOutstanding"));
    ASSERT_NE(outstanding, nullptr);
    EXPECT_EQ(outstanding(), 0);
  }
}

TEST(DialogicDetection, NamesIdsAndChannels) {
  const struct {
    const char* board;
    int32_t family;
    const char* name;
    int32_t id, slot;
  } names[] = {
      {"D/41ESC #1F slot 2/5", 2, "D/41ESC", 31, 205},
      {"D/41ESC #a slot 3", 9, "D/41ESC", 10, 300},
      {"D/41ESC #7", 4, "D/41ESC", 7, 0},
      {"D/160SC at ID 0C", 1, "D/160SC", 12, 0},
      {"D/160SC #0C", 1, "", 0, 0},
      {"no marker", 2, "", 0, 0},
  };
  for (const auto& n : names) {
    char name[HW_NAME] = "x";
    int32_t id = -1, slot = -1;
    split_card_name(n.board, n.family, name, &id, &slot);
    EXPECT_STREQ(name, n.name) << n.board;
    EXPECT_EQ(id, n.id) << n.board;
    EXPECT_EQ(slot, n.slot) << n.board;
  }
  EXPECT_EQ(channels_from_name("D/41ESC"), 4);
  EXPECT_EQ(channels_from_name("D/240SC-T1"), 24);
  EXPECT_EQ(channels_from_name("VFX/4"), 0);
  EXPECT_EQ(channels_from_name("DIALOG/HD"), 0);
  EXPECT_EQ(hex_to_int("1Fz"), 31);
  EXPECT_EQ(hex_to_int("g"), 0);

  // A voice card name without digits: no channels and a warning naming it.
  Dir d;
  DialogicPath path(true);
  with_manager("family=DIALOG/HD-PCI\nboard=DIALOG/HD #4 slot 1/1\nenabled=1\n");
  put("VSACULAB.CFG", "CARD=A TYPE=E1 QUANTITY=30;\n");
  registry(std::string(kPing) +
           "DIALOG/HD-PCI\\DIALOG/HD #4 slot 1/1]\nVirtualBoardsToPing=multi:dxxxB4\n");
  Model m;
  EXPECT_EQ(read_dialogic_config(m.get()), 0);
  EXPECT_EQ(cards(m.get()), "DIALOG/HD t0 id4 s101 ch0 dxxxB4\n");
  EXPECT_EQ(m->error_level, 1);
  EXPECT_STREQ(m->error_text, "DIALOG/HD");
}

// ---- Aculab ----

constexpr const char* kList =
    "* Aculab cards\n"
    "CARD=DPNSS TYPE=E1 QUANTITY=30\n"
    "  FIRMWARE=e1_rbs QUAN=24 #\n"
    "  FIRMWARE=e1_other QUAN=15 #\n"
    "  PROTOCOL=DPNSS60 QUAN=60 :\n"
    "  PROTOCOL=ISDN TYPE=T1 QUAN=48 :\n"
    ";\n"
    "CARD=ZERO TYPE=Z0 QUANTITY=0\n"
    "  FIRMWARE=zfw QUAN=24 #\n"
    ";\n"
    "OTHER=statement;\n";

constexpr const char* kNewLayout =
    "[SOFTWARE\\Aculab\\Aculab Configuration Tool]\n"
    "[SOFTWARE\\Aculab\\acusetup\\Adapters\\0]\nPortCount=dword:1\n"
    "[SOFTWARE\\Aculab\\acusetup\\Adapters\\0\\Components\\1]\nDriver=ace1dpnss60.sys\n"
    "[SOFTWARE\\Aculab\\acusetup\\Adapters\\1]\nPortCount=dword:1\n"
    "[SOFTWARE\\Aculab\\acusetup\\Adapters\\1\\Components\\1]\nDriver=ACE1DPNSS60.SYS\n"
    "[SOFTWARE\\Aculab\\acusetup\\Firmware]\nCard0Port0=e1_rbs.ram\nCard1Port0=E1_RBS.RAM\n";

constexpr const char* kOldLayout =
    "[SOFTWARE\\Aculab\\Acusetup]\nPortCount=2\nLastDriver=AculabCall1\n"
    "[SYSTEM\\CurrentControlSet\\Services\\AculabCall0]\n"
    "ImagePath=\\SystemRoot\\System32\\drivers\\ace1dpnss60.sys\n"
    "[SYSTEM\\CurrentControlSet\\Services\\AculabCall1]\n"
    "ImagePath=\\SystemRoot\\System32\\drivers\\ace1dpnss60.sys\n"
    "[SOFTWARE\\Aculab\\Acusetup\\Firmware]\nCard0Port0=e1_rbs.ram\nCard1Port0=e1_rbs\n";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(AculabDetection, AdaptersInEitherLayout) {
  const std::string two = "ACCL48 t1 id0 s0 ch48 ACCL48\nACCL48 t1 id1 s0 ch48 ACCL48\n";
  const struct {
    const char* what;
    std::string registry;
    std::string cards;
  } cases[] = {
      {"the configuration tool's layout", kNewLayout, two},
      {"the older layout", kOldLayout, two},
      {"no PortCount for adapter 0", replaced(kNewLayout, "PortCount=dword:1\n", ""), ""},
      {"a driver of another type", replaced(kNewLayout, "Driver=ACE1DPNSS60.SYS", "Driver=dword:5"),
       "ACCL48 t1 id0 s0 ch48 ACCL48\n"},
      {"a firmware text past 512 bytes",
       replaced(kNewLayout, "Card1Port0=E1_RBS.RAM", "Card1Port0=" + std::string(600, 'f')),
       "ACCL48 t1 id0 s0 ch48 ACCL48\n"},
      {"a LastDriver of 10 characters", replaced(kOldLayout, "AculabCall1", "AculabCall"), ""},
      {"an image path without a folder",
       replaced(kOldLayout, "\\SystemRoot\\System32\\drivers\\ace1dpnss60.sys", "ace1dpnss60.sys"),
       "ACCL48 t1 id1 s0 ch48 ACCL48\n"},
      {"no store", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Dir d;
    DialogicPath path(true);
    put("VSACULAB.CFG", kList);
    if (!c.registry.empty()) registry(c.registry);
    Model m;
    EXPECT_EQ(read_dialogic_config(m.get()), 0);  // no manager: Aculab still runs
    EXPECT_EQ(cards(m.get()), c.cards);
    EXPECT_EQ(m->aculab_cards,
              static_cast<int32_t>(std::count(c.cards.begin(), c.cards.end(), '\n')));
  }
  // Without DLCFGPATH nothing is detected.
  Dir d;
  DialogicPath path(false);
  put("VSACULAB.CFG", kList);
  registry(kNewLayout);
  Model m;
  EXPECT_EQ(read_dialogic_config(m.get()), INST_RC_NO_DLCFGPATH);
  EXPECT_EQ(m->error_level, 1);
  EXPECT_EQ(m->card_list, nullptr);
}

TEST(AculabDetection, TheCardList) {
  Dir d;
  put("VSACULAB.CFG", kList);
  Model m;
  ASSERT_EQ(read_aculab_list(m.get()), 0);
  std::string got;
  for (const ACULAB_ENTRY* e = m->aculab_list; e != nullptr; e = e->next)
    got += std::string(e->type) + e->name + " " + std::to_string(e->quantity) + "/" +
           std::to_string(e->trunk_size) + " fw" +
           std::to_string(s_sizeof_dbl_list(reinterpret_cast<DBL_ITEM*>(e->overrides))) + "\n";
  EXPECT_EQ(got, "E1DPNSS 30/30 fw2\nE1DPNSS60 60/30 fw2\nT1ISDN 48/30 fw2\nZ0ZERO 0/0 fw1\n");
  EXPECT_EQ(m->aculab_list->overrides, m->aculab_list->next->overrides);  // shared, freed once
  int32_t trunk = -1;
  const ACULAB_ENTRY* e = get_card_from_aculab_list("e1dpnss60", "E1_RBS", &trunk, m->aculab_list);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "DPNSS60");
  EXPECT_EQ(trunk, 24);
  EXPECT_EQ(get_card_from_aculab_list("e1dpnss60", "none", &trunk, m->aculab_list), e);
  EXPECT_EQ(trunk, 0);
  EXPECT_EQ(get_card_from_aculab_list("t2isdn", "", &trunk, m->aculab_list), nullptr);
  // A second read replaces the list.
  ASSERT_EQ(read_aculab_list(m.get()), 0);
  EXPECT_EQ(s_sizeof_dbl_list(reinterpret_cast<DBL_ITEM*>(m->aculab_list)), 4);

  // QUANTITY=0 with an override: no channels, a warning, no division.
  DialogicPath path(true);
  registry(
      "[SOFTWARE\\Aculab\\Aculab Configuration Tool]\n"
      "[SOFTWARE\\Aculab\\acusetup\\Adapters\\0]\nPortCount=1\n"
      "[SOFTWARE\\Aculab\\acusetup\\Adapters\\0\\Components\\1]\nDriver=acz0zero.sys\n"
      "[SOFTWARE\\Aculab\\acusetup\\Firmware]\nCard0Port0=zfw.ram\n");
  Model z;
  EXPECT_EQ(read_dialogic_config(z.get()), 0);
  EXPECT_EQ(cards(z.get()), "ACCL0 t1 id0 s0 ch0 ACCL0\n");
  EXPECT_EQ(z->error_level, 1);
  EXPECT_STREQ(z->error_text, "Z0ZERO");

  const struct {
    const char* text;
    int32_t rc;
  } bad[] = {
      {"* nothing\n", INST_RC_NO_VALID},
      {"CARD=A TYPE=E1;\n", CFG_RC_NO_KEYWORD},
      {"CARD=A TYPE=E1 QUANTITY=x;\n", CFG_RC_NOT_NUMERIC},
      {"CARD=A TYPE=E1 QUANTITY=30\n  FIRMWARE=f #\n;\n", CFG_RC_NO_KEYWORD},
      {"CARD=A TYPE=E1 QUANTITY=30\n  PROTOCOL=P QUAN=x :\n;\n", CFG_RC_NOT_NUMERIC},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    put("VSACULAB.CFG", c.text);
    EXPECT_EQ(read_aculab_list(m.get()), c.rc);
    EXPECT_EQ(m->error_level, 2);
    EXPECT_STREQ(m->error_text, "VSACULAB.CFG");
  }
}

}  // namespace
