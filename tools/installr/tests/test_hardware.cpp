// The hardware files of the model: HARDWARE.LST, the HEADER statements of
// scrambled card parameter files and TSHARD.CFG, read and written with real
// files in a directory per case.
#include <string>
#include <vector>

#include "insttest.h"

using namespace insttest;

namespace {

HW_ITEM* add_card(SETUP_STATUS* s, const char* name, int32_t type, int32_t channels,
                  const char* def = "D41ESC.PRM") {
  auto* c = static_cast<HW_ITEM*>(std::calloc(1, sizeof(HW_ITEM)));
  init_hardware_item(c);
  std::snprintf(c->name, sizeof c->name, "%s", name);
  std::snprintf(c->def_file, sizeof c->def_file, "%s", def);
  std::snprintf(c->device, sizeof c->device, "dxxxB%d", type);
  c->type = type;
  c->channels = c->original_channels = c->trunk_size = channels;
  s->card_list = reinterpret_cast<HW_ITEM*>(
      s_add_dbl_item(reinterpret_cast<DBL_ITEM*>(s->card_list), reinterpret_cast<DBL_ITEM*>(c)));
  return c;
}

int count(const void* list) {
  return s_sizeof_dbl_list(static_cast<DBL_ITEM*>(const_cast<void*>(list)));
}

const char* kVoiceHeader =
    "TYPE=HEADER VERSION=3 VENDOR=Dialogic DLL=DLGVOICE PARAMS=BOTH GEN_NAME=DLGV\n"
    " CARD=\"Dialogic D/41ESC\" SNAME=D/41ESC TECH=PCI RSC=FIXED CON=SC NET=VP:\n"
    " CARD=\"Dialogic D/240SC-T1\" SNAME=D/240SC-T1 TECH=PCI RSC=SHARED CON=PEBSC NET=NIFVP"
    " EXT_NAME=EXT24:\n"
    ";\n";

TEST(HardwareList, WrittenAndReadBack) {
  Dir d;
  Model m;
  HW_ITEM* nifvp = add_card(m.get(), "D/240SC", CARD_NIFVP, 24);
  HW_ITEM* vp = add_card(m.get(), "D/41ESC", CARD_VP, 4);
  vp->echo_cancel = 1;
  vp->board_id = 31;
  vp->slot_id = 205;
  HW_ITEM* nif = add_card(m.get(), "LD/240SC", CARD_NIF, 24, "D240SC.PRM");
  nif->board_id = 7;
  nif->start = 1;
  nif->end = 24;
  HW_ITEM* ext = add_card(m.get(), "EXT24", CARD_EXT, 6, "EXT.PRM");
  ext->linked[0] = nif;
  ext->link_count = 1;
  ext->enabled = 0;
  add_card(m.get(), "GONE", CARD_VP, 4)->excluded = 1;
  nifvp->instance = 1;
  put("TSHARD.CFG", "old\n");
  ASSERT_EQ(write_tshard_config(m.get()), 0);
  EXPECT_EQ(m->hardware_changed, 1);
  EXPECT_EQ(get("TSHARD.BAK"), "old\n");
  EXPECT_EQ(get("TSHARD.CFG"),
            "TYPE=VP\n"
            "  CARD=\"D/240SC\" DEF_FILE=D41ESC.PRM TECH=0 DEV_NAME=dxxxB2 INSTANCE=1\n"
            "  ENABLED=1 LINES=24 CARD_ID=0 SLOT_ID=0 START=0 END=0:\n"
            "  CARD=\"D/41ESC\" DEF_FILE=D41ESC.PRM TECH=0 DEV_NAME=dxxxB3 INSTANCE=0\n"
            "  ENABLED=1 LINES=4 ECHOCANCEL CARD_ID=31 SLOT_ID=205 START=0 END=0:\n"
            ";\n"
            "TYPE=NIF\n"
            "  CARD=\"LD/240SC\" DEF_FILE=D240SC.PRM TECH=0 DEV_NAME=dxxxB1 INSTANCE=0\n"
            "  ENABLED=1 LINES=24 CARD_ID=7 SLOT_ID=0 START=1 END=24:\n"
            ";\n"
            "TYPE=EXT\n"
            "  CARD=\"EXT24\" DEF_FILE=EXT.PRM TECH=0 DEV_NAME=dxxxB8 INSTANCE=0\n"
            "  ENABLED=0 LINES=6 CARD_ID=0 SLOT_ID=0 LINK_TO=7 START=1 END=24:\n"
            ";\n");

  ASSERT_EQ(read_tshard(m.get()), 0);
  EXPECT_EQ(m->no_ext_entries, 0);
  EXPECT_EQ(m->new_hardware, 1);  // END=0 of the VP cards
  std::string got;
  for (const TSHARD_ENTRY* e = m->tshard_list; e != nullptr; e = e->next)
    got += std::string(e->name) + "|" + e->def_file + "|" + e->device + "|" +
           std::to_string(e->type) + "|" + std::to_string(e->lines) + "|" +
           std::to_string(e->echo_cancel) + "|" + std::to_string(e->board_id) + "|" +
           std::to_string(e->slot_id) + "|" + std::to_string(e->link_to) + "|" +
           std::to_string(e->start) + "-" + std::to_string(e->end) + "|" +
           std::to_string(e->enabled) + "\n";
  EXPECT_EQ(got,
            "D/240SC|D41ESC.PRM|dxxxB2|3|24|0|0|0|0|0-0|1\n"
            "D/41ESC|D41ESC.PRM|dxxxB3|3|4|1|31|205|0|0-0|1\n"
            "LD/240SC|D240SC.PRM|dxxxB1|1|24|0|7|0|0|1-24|1\n"
            "EXT24|EXT.PRM|dxxxB8|8|6|0|0|0|7|1-24|0\n");

  // Every card excluded: the file goes, its backup keeps the last one.
  const std::string last = get("TSHARD.CFG");
  for (HW_ITEM* c = m->card_list; c != nullptr; c = c->next) c->excluded = 1;
  ASSERT_EQ(write_tshard_config(m.get()), 0);
  EXPECT_FALSE(present("TSHARD.CFG"));
  EXPECT_EQ(get("TSHARD.BAK"), last);
}

TEST(HardwareList, ReadingStopsAsTheFileSays) {
  const std::string card =
      "  CARD=\"D/41ESC\" DEF_FILE=D41ESC.PRM TECH=2 DEV_NAME=dxxxB1 INSTANCE=1\n"
      "  ENABLED=1 LINES=4 START=1 END=4:\n";
  const struct {
    const char* what;
    std::string text;
    int32_t rc;
    int entries;
    int32_t no_ext;
    int32_t level;
  } cases[] = {
      {"first card in the old format",
       "TYPE=VP\n  CARD=\"D/41ESC\" DEF_FILE=X TECH=2 INSTANCE=1 ENABLED=1 LINES=4 START=1 "
       "END=4:\n;\n",
       0, 0, 1, 0},
      {"old format after a card", "TYPE=VP\n" + card + "  CARD=\"X\" LINES=4:\n;\n", 0, 1, 1, 0},
      {"no statement", "* nothing here\n", INST_RC_NO_VALID, 0, 1, 2},
      {"a card without LINES=",
       "TYPE=EXT\n" + card + "  CARD=\"X\" DEF_FILE=X TECH=2 DEV_NAME=1 INSTANCE=1 ENABLED=1:\n;\n",
       CFG_RC_NO_KEYWORD, 1, 0, 2},
      {"a statement without cards", "TYPE=VP\n" + card + ";\nTYPE=NIF\n;\n", CFG_RC_NO_SUBSTMT, 1,
       1, 2},
      {"numbers that are no numbers",
       "TYPE=VP\n  CARD=\"A\" DEF_FILE=X TECH=x DEV_NAME=d INSTANCE=? ENABLED=1 LINES=4 "
       "CARD_ID=zz START=1 END=4:\n;\n",
       0, 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Dir d;
    Model m;
    put("TSHARD.CFG", c.text);
    EXPECT_EQ(read_tshard(m.get()), c.rc);
    EXPECT_EQ(count(m->tshard_list), c.entries);
    EXPECT_EQ(m->no_ext_entries, c.no_ext);
    EXPECT_EQ(m->error_level, c.level);
    if (c.level == 2) {
      EXPECT_STREQ(m->error_text, "TSHARD.CFG");
    }
  }
}

TEST(CrossReference, ReadAndLookedUp) {
  Dir d;
  Model m;
  put("HARDWARE.LST",
      "TYPE=D/41ESC CARD_TYPE=3 DEF_FILE=D41ESC.PRM;\n"
      "* a comment\n"
      "TYPE=\"E1CL60\" CARD_TYPE=1 DEF_FILE=ACU.PRM;\n"
      "OTHER=statement;\n");
  ASSERT_EQ(read_xref(m.get()), 0);
  EXPECT_EQ(count(m->xref_list), 2);
  HW_ITEM* a = add_card(m.get(), "e1cl60", 0, 60, "");
  HW_ITEM* b = add_card(m.get(), "D/999", 3, 4, "");
  EXPECT_EQ(find_xref(m.get(), a), 0);
  EXPECT_EQ(a->type, 1);
  EXPECT_STREQ(a->def_file, "ACU.PRM");
  EXPECT_EQ(find_xref(m.get(), b), 1);
  EXPECT_EQ(b->excluded, 1);

  // A name wider than the model's field is cut with a warning naming it.
  put("HARDWARE.LST", "TYPE=" + std::string(40, 'N') + " CARD_TYPE=3 DEF_FILE=A.PRM;\n");
  ASSERT_EQ(read_xref(m.get()), 0);
  EXPECT_EQ(std::string(m->xref_list->name), std::string(31, 'N'));
  EXPECT_EQ(m->error_level, 1);
  EXPECT_STREQ(m->error_text, "HARDWARE.LST TYPE=");

  const struct {
    const char* text;
    int32_t rc;
    int entries;
  } bad[] = {
      {"* empty\n", INST_RC_NO_VALID, 0},
      {"TYPE=A CARD_TYPE=3 DEF_FILE=A.PRM;\nTYPE=B DEF_FILE=B.PRM;\n", CFG_RC_NO_KEYWORD, 1},
      {"TYPE=A CARD_TYPE=x DEF_FILE=A.PRM;\n", CFG_RC_NOT_NUMERIC, 0},
      {"TYPE=A CARD_TYPE=3;\n", CFG_RC_NO_KEYWORD, 0},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    put("HARDWARE.LST", c.text);
    EXPECT_EQ(read_xref(m.get()), c.rc);
    EXPECT_EQ(count(m->xref_list), c.entries);
    EXPECT_EQ(m->error_level, 2);
    EXPECT_STREQ(m->error_text, "HARDWARE.LST");
  }
}

TEST(CardHeaders, LoadedOnceAndMatched) {
  Dir d;
  Model m;
  put_scrambled("D41ESC.PRM", kVoiceHeader);
  HW_ITEM* a = add_card(m.get(), "D/41ESC", CARD_VP, 4);
  HW_ITEM* b = add_card(m.get(), "d/41esc", CARD_VP, 4, "d41esc.prm");
  HW_ITEM* combined = add_card(m.get(), "D/240SC-T1", CARD_NIFVP, 24);
  std::snprintf(combined->net_device, sizeof combined->net_device, "dtiB1");
  HW_ITEM* unknown = add_card(m.get(), "D/999", CARD_VP, 4);
  for (HW_ITEM* c : {a, b, combined, unknown}) EXPECT_EQ(get_header(m.get(), c, nullptr, 0), 0);
  EXPECT_EQ(count(m->loaded_headers), 1);
  EXPECT_EQ(count(m->header_list), 2);
  EXPECT_STREQ(a->full_name, "Dialogic D/41ESC");
  EXPECT_STREQ(a->vendor, "Dialogic");
  EXPECT_EQ(a->sharable, 0);
  EXPECT_EQ(a->tech, 2);
  EXPECT_EQ(a->bus_capability, 2);
  EXPECT_EQ(b->header_applied, 1);
  // The combined card gets its network card, linked both ways, on the
  // digital board's network device.
  EXPECT_EQ(combined->ext_capable, 1);
  EXPECT_EQ(combined->visible, 0);
  ASSERT_EQ(combined->link_count, 1);
  const HW_ITEM* l = combined->linked[0];
  EXPECT_STREQ(l->name, "L/240SC-T1");
  EXPECT_EQ(l->type, CARD_NIF);
  EXPECT_EQ(l->channels, 24);
  EXPECT_STREQ(l->device, "dtiB1");
  EXPECT_EQ(l->linked[0], combined);
  // A card without header entry is written nowhere.
  EXPECT_STREQ(unknown->full_name, "**UNKNOWN**");
  EXPECT_EQ(unknown->excluded, 1);
  ASSERT_EQ(write_tshard_config(m.get()), 0);
  EXPECT_EQ(get("TSHARD.CFG").find("D/999"), std::string::npos);

  // The entry form: a wrong version, a file without HEADER.
  put_scrambled("OLD.PRM",
                "TYPE=HEADER VERSION=2 VENDOR=X DLL=Y PARAMS=BOARD\n"
                " CARD=\"X\" SNAME=X TECH=ISA RSC=FIXED CON=PEB:\n;\n");
  put_scrambled("NONE.PRM", "TYPE=OTHER A=1;\n");
  TSHARD_ENTRY e{};
  std::snprintf(e.def_file, sizeof e.def_file, "OLD.PRM");
  e.type = CARD_VP;
  EXPECT_EQ(get_header(m.get(), nullptr, &e, 1), INST_RC_PARM_VERSION);
  EXPECT_STREQ(m->error_text, "OLD.PRM");
  EXPECT_EQ(count(m->header_list), 2);
  std::snprintf(e.def_file, sizeof e.def_file, "NONE.PRM");
  EXPECT_EQ(get_header(m.get(), nullptr, &e, 1), INST_RC_NO_VALID);
  EXPECT_EQ(is_header_loaded(m.get(), "none.prm"), 0);
  EXPECT_EQ(is_header_loaded(m.get(), "old.prm"), 1);
}

}  // namespace
