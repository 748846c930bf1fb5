// The configuration the library writes, run by a real node: from a
// hardware list naming the simulated boards' devices the library builds
// the default configuration, divides the voice card's channels, writes a
// card-level and a channel-level parameter and the phone numbers, and
// writes VSTS.CFG; the node VSNODE with the Telephony Server host starts
// on it, a client opens line 1, and the parameter library answers the
// values written.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nodap.h"
#include "parmlib.h"
#include "phapi.h"
#include "phtest.h"
#include "samplenode.h"
#include "treepaths.h"

using namespace phtest;

namespace {

// HARDWARE.LST, TSHARD.CFG and the definition files of the installation:
// the sample's line, voice and voice-function parameters behind HEADER
// statements naming the simulated trunk (acu0) and voice (dxxxB1) boards.
void hardware() {
  put("HARDWARE.LST",
      "TYPE=ACUE1 CARD_TYPE=1 DEF_FILE=LINEDEF.DEF;\n"
      "TYPE=D41 CARD_TYPE=3 DEF_FILE=VPDEF.DEF;\n"
      "TYPE=IV CARD_TYPE=7 DEF_FILE=IVDEF.DEF;\n"
      "TYPE=ASY CARD_TYPE=11 DEF_FILE=ASYDEF.DEF;\n"
      "TYPE=STI CARD_TYPE=14 DEF_FILE=STIDEF.DEF;\n"
      "TYPE=STO CARD_TYPE=15 DEF_FILE=STODEF.DEF;\n");
  put("TSHARD.CFG",
      "TYPE=NIF\n"
      "  CARD=\"ACUE1\" DEF_FILE=LINEDEF.DEF TECH=0 DEV_NAME=acu0 INSTANCE=1\n"
      "  ENABLED=1 LINES=8 CARD_ID=0 SLOT_ID=0 START=1 END=8:\n"
      ";\n"
      "TYPE=VP\n"
      "  CARD=\"D41\" DEF_FILE=VPDEF.DEF TECH=0 DEV_NAME=dxxxB1 INSTANCE=1\n"
      "  ENABLED=1 LINES=8 CARD_ID=0 SLOT_ID=0 START=1 END=8:\n"
      ";\n");
  std::string vp = sample("VPDEF.TXT");
  // TITM a channel parameter; the class carries over to the statements
  // after it until TTMO says otherwise.
  vp.replace(vp.find("VALUE=30 ;"), 10, "VALUE=30 CLASS=CH ;");
  vp.replace(vp.find("VALUE=100 ;"), 11, "VALUE=100 CLASS=CARD ;");
  std::string iv = sample("IVDEF.TXT");
  iv.erase(0, iv.find(";\n") + 2);  // its own HEADER
  const struct {
    const char* file;
    const char* driver;
    const char* name;
    std::string body;
  } defs[] = {{"LINEDEF.DEF", "ACUTRNK", "ACUE1", sample("LINEDEF.TXT")},
              {"VPDEF.DEF", "DLGVOICE", "D41", vp},
              {"IVDEF.DEF", "VFUNC", "IV", iv},
              {"ASYDEF.DEF", "TSTASY", "ASY", ""},
              {"STIDEF.DEF", "RECDS", "STI", ""},
              {"STODEF.DEF", "EMITS", "STO", ""}};
  for (const auto& d : defs)
    put_def({d.file, d.driver, std::string("SIM") + d.name, "BOTH", "SHARED", card_line(d.name),
             d.body});
}

OPTION_ITEM* find_item(TSCFG_STATUS* s, const std::string& text, int32_t chan_lower = 0) {
  for (OPTION_ITEM* o = s->options; o != nullptr; o = o->next)
    if (o->text == text && o->chan_lower == chan_lower) return o;
  return nullptr;
}

void set_own(TSCFG_STATUS* s, const char* id, const char* value) {
  for (PARM_ENTRY* p = s->parms; p != nullptr; p = p->next)
    if (std::string(p->id) == id) std::snprintf(p->own, sizeof p->own, "%s", value);
}

// The configuration tool's part, in the installation directory.
void configure() {
  std::filesystem::remove("VSTS.CFG");  // the default configuration
  hardware();
  Config cfg;
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  int n = 0;
  for (PHONE_ENTRY* p = cfg->phones; p != nullptr; p = p->next)
    std::snprintf(p->number, sizeof p->number, "555 02%02d", ++n);
  ASSERT_EQ(create_nifvp_options(cfg.get(), CARD_VP), 0);
  OPTION_ITEM* card = find_item(cfg.get(), "Card D41 Card");
  OPTION_ITEM* whole = find_item(cfg.get(), "Card D41 Channels", 1);
  ASSERT_NE(card, nullptr);
  ASSERT_NE(whole, nullptr);
  ASSERT_EQ(divide_channels(cfg.get(), whole, 3), 0);
  ASSERT_EQ(create_nifvp_options(cfg.get(), CARD_VP), 0);
  OPTION_ITEM* first = find_item(cfg.get(), "Card D41 Channels", 1);
  OPTION_ITEM* second = find_item(cfg.get(), "Card D41 Channels", 5);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  second->pchan->nif_lower = 5;
  second->pchan->nif_upper = 8;
  card = find_item(cfg.get(), "Card D41 Card");
  ASSERT_EQ(read_nifvp_parms(cfg.get(), card, 1), 0);
  set_own(cfg.get(), "RSIL", "6");
  ASSERT_EQ(write_parameters(cfg.get(), card, cfg->parms), 0);
  set_own(cfg.get(), "RSIL", "");
  set_own(cfg.get(), "TITM", "31");
  ASSERT_EQ(write_parameters(cfg.get(), first, cfg->parms), 0);
  ASSERT_EQ(write_vsts(cfg.get()), 0);
}

// The lines of the node's dump after the title of a resource table, up to
// the next title.
std::vector<std::string> table(const std::string& dump, const std::string& title) {
  std::vector<std::string> rows;
  const std::size_t at = dump.find(title);
  if (at == std::string::npos) return rows;
  std::istringstream in(dump.substr(at));
  std::string line;
  std::getline(in, line);  // the title
  std::getline(in, line);  // the column heads
  while (std::getline(in, line) && line.find("TABLE") == std::string::npos) rows.push_back(line);
  return rows;
}

// "Chan St-Chan End" of each row.
std::string ranges(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& r : rows) {
    std::istringstream w(r);
    std::string f[10];
    for (auto& x : f) w >> x;
    out += (out.empty() ? "" : " ") + f[8] + "-" + f[9];
  }
  return out;
}

// The node's snapshot dump, once the node has written it whole.
std::string node_dump() {
  int16_t h = 0;
  EXPECT_EQ(OpnSesNM(&h, "OPER", "VSNODE", nullptr, 1, 64, 20), 0);
  EXPECT_EQ(SnapDumpNode(h, "VSNODE"), 0);
  CloSesNM(h);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string dump;
  while ((dump = get("VSNODE.SNP")).find("SUB-SERVER NAME NAME TABLE") == std::string::npos &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  return dump;
}

// A parameter look-up of the VP statement of VSTS.CFG: channel (1 up) or,
// for channel 0, the card.
std::string lookup(CFG_WORKAREA* w, int channel, const char* id) {
  CFG_STMT st{};
  if (GCFG_GetStmt(w, "VSTS.CFG", "TYPE=", "VP", CFG_MODE_FIRST, &st) != 0) return "<no stmt>";
  PIB pib{};
  PRM_CFG cfg{};
  if (prmcfginit(&pib, 8, st.pszStmt, 1, &cfg) != 0) return "<no context>";
  const char* value = nullptr;
  const int16_t rc = channel > 0 ? prmgetchanvalue(&pib, &cfg, channel, id, PRM_MODE_QUIET, &value)
                                 : prmgetcardvalue(&pib, &cfg, id, PRM_MODE_QUIET, &value);
  const std::string out = rc == 0 && value != nullptr ? value : "<none>";
  prmcfgend(&pib, &cfg);
  return out;
}

TEST(ConfiguredNode, StartsOnTheWrittenConfiguration) {
  samplenode::Node node([] { configure(); }, {}, samplenode::Config::sample);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  ASSERT_TRUE(node.started()) << node.output() << get("VSTS.CFG");

  // The configuration pass: the component counts, the voice channels'
  // NIF ranges (the second group's own, else the card's) and the numbers.
  const std::string dump = node_dump();
  for (const char* title :
       {"NETWORK INTERFACE RESOURCE TABLE - 8 instances",
        "VOICE PROCESSING FUNCTIONS RESOURCE TABLE - 8 instances",
        "INTEGRATED VOICE FUNCTIONS RESOURCE TABLE - 8 instances",
        "ASYNCHRONOUS CONTROL RESOURCE TABLE - 8 instances",
        "STI CONTROL RESOURCE TABLE - 8 instances", "STO CONTROL RESOURCE TABLE - 8 instances",
        "EC  CONTROL RESOURCE TABLE - 0 instances"})
    EXPECT_NE(dump.find(title), std::string::npos) << title;
  EXPECT_EQ(ranges(table(dump, "VOICE PROCESSING FUNCTIONS RESOURCE TABLE")),
            "0-7 0-7 0-7 0-7 4-7 4-7 4-7 4-7");
  EXPECT_EQ(ranges(table(dump, "ASYNCHRONOUS CONTROL RESOURCE TABLE")),
            "0-7 0-7 0-7 0-7 0-7 0-7 0-7 0-7");
  EXPECT_NE(dump.find("555 0208"), std::string::npos);

  // A client opens line 1 and gets its number.
  int16_t session = 0, line = 1;
  char number[VA_NUMBERS_SIZE] = {};
  void* buffer = nullptr;
  ASSERT_EQ(VAopenE(&session, "CFGAPP", "VSNODE", &line, number, GSLIB_ADAPTER_LOCAL, 20, 1, 0,
                    &buffer, 0),
            0)
      << va_srverrF() << " " << va_neterrF() << " " << va_funrespF();
  EXPECT_EQ(line, 1);
  EXPECT_STREQ(number, "555 0201");
  EXPECT_EQ(VAclose(session), 0);

  // The values written: a channel of the first group, a channel of the
  // second (the default), the card and the default of the card.
  CFG_WORKAREA* w = nullptr;
  ASSERT_EQ(GCFG_Open(nullptr, &w), 0);
  EXPECT_EQ(lookup(w, 2, "TITM"), "31");
  EXPECT_EQ(lookup(w, 6, "TITM"), "30");
  EXPECT_EQ(lookup(w, 0, "RSIL"), "6");
  EXPECT_EQ(lookup(w, 0, "RECF"), "64");
  GCFG_Close(w);
  EXPECT_EQ(node.stop(), 16) << node.output();
}

}  // namespace
