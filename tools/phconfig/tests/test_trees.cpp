// The option trees, the number list and the editing of channel groups on
// configurations read from real installations.
#include <string>

#include "phtest.h"

using namespace phtest;

namespace {

// "text|label|lines|channels" per item, children indented, "*" for an
// item with a channel group, "G" for a general one.
std::string tree(const TSCFG_STATUS* s) {
  std::string out;
  for (const OPTION_ITEM* o = s->options; o != nullptr; o = o->next)
    out += std::string(o->indent != 0 ? "  " : "") + o->text + "|" + o->label + "|" +
           std::to_string(o->nif_lower) + "-" + std::to_string(o->nif_upper) + "|" +
           std::to_string(o->chan_lower) + "-" + std::to_string(o->chan_upper) +
           (o->pchan != nullptr ? "*" : "") + (o->general != 0 ? "G" : "") + "\n";
  return out;
}

OPTION_ITEM* item_of(TSCFG_STATUS* s, const std::string& text, int indent = 1, int chan = 1) {
  for (OPTION_ITEM* o = s->options; o != nullptr; o = o->next)
    if (o->text == text && o->indent == indent && o->card_chan == chan && o->general == 0) return o;
  return nullptr;
}

const std::vector<Card> kVoice = {
    {"NIF", "TA", "TRUNK.DEF", "acu0", 50, 1, 1, 50},
    {"VP", "VA", "VOICE.DEF", "dxxxB1", 30, 1, 1, 30},
    {"VP", "VB", "VOICE.DEF", "dxxxB2", 30, 31, 31, 50},
};

TEST(Trees, VoiceCardsOfOneGenericType) {
  Dir d;
  install(kVoice);
  put("VSTS.CFG",
      "TYPE=VP QUANTITY=30 DEV_NAME=dxxxB1 DEF_FILE=VOICE.DEF CARD_FILE=PARM0002.DTA\n"
      "  CHAN=(1 TO 10) CHAN_FILE=PARM0001.DTA : CHAN=(11 TO 30) NIF_RANGE=(5 TO 6) :;\n");
  Config cfg;
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  ASSERT_EQ(create_nifvp_options(cfg.get(), CARD_VP), 0);
  EXPECT_EQ(tree(cfg.get()),
            "GVOICE.DEF Cards|Defaults|0-0|0-0\n"
            "  Card VA Card|User|1-30|0-0\n"
            "  Card VB Card|Inherited|31-50|0-0\n"
            "GVOICE.DEF Channels|Defaults|0-0|0-0\n"
            "  Card VA Channels|User|1-10|1-10*\n"
            "  Card VA Channels|Inherited|5-6|11-30*\n"
            "  Card VB Channels|Inherited|31-50|1-30\n");
  EXPECT_EQ(cfg->generic_count, 1);
  EXPECT_EQ(cfg->options->type_id, 1);
  EXPECT_EQ(cfg->options->vstsptr, cfg->vsts->next);

  // The network cards: its own tree; an EXT card joins whatever its kinds.
  ASSERT_EQ(create_nifvp_options(cfg.get(), CARD_NIF), 0);
  EXPECT_EQ(tree(cfg.get()),
            "GTRUNK.DEF Cards|Defaults|0-0|0-0\n"
            "  Card TA Card|Inherited|1-50|0-0\n"
            "GTRUNK.DEF Channels|Defaults|0-0|0-0\n"
            "  Card TA Channels|Inherited|1-50|1-50\n");
}

TEST(Trees, KindsDecideTheItems) {
  Dir d;
  put_def({"VOICE.DEF", "DLGVOICE", "GV", "", "SHARED", card_line("VA"), ""});
  put_def({"EXT.DEF", "AUXDEVS", "GX", "", "SHARED", card_line("XA"), ""});
  install({{"NIF", "TA", "TRUNK.DEF", "acu0", 8, 1, 1, 8},
           {"VP", "VA", "VOICE.DEF", "dxxxB1", 8, 1, 1, 8},
           {"EXT", "XA", "EXT.DEF", "31", 2, 1, 1, 8}});
  put_def({"TRUNK.DEF", "ACUTRNK", "GT", "BOARD", "SHARED", card_line("TA"), ""});
  Config cfg;
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  ASSERT_EQ(create_nifvp_options(cfg.get(), CARD_VP), 0);
  EXPECT_EQ(cfg->options, nullptr);
  ASSERT_EQ(create_nifvp_options(cfg.get(), CARD_NIF), 0);
  EXPECT_EQ(tree(cfg.get()),
            "GT Cards|Defaults|0-0|0-0\n"
            "  Card TA Card|Inherited|1-8|0-0\n"
            "GX Channels|Defaults|0-0|0-0\n"
            "  Card XA Channels|Inherited|1-8|1-2\n");
  EXPECT_EQ(cfg->generic_count, 2);
  EXPECT_EQ(cfg->options->next->next->type_id, 2);
}

TEST(Trees, FaxAndSpeechCardsWithTheirGeneralItems) {
  Dir d;
  install({{"NIF", "TA", "TRUNK.DEF", "acu0", 8, 1, 1, 8},
           {"FAX", "F1", "FAX.DEF", "fax0", 2, 1, 1, 4},
           {"FAX", "F2", "FAX.DEF", "fax1", 2, 3, 5, 8},
           {"TTS", "S1", "TTS.DEF", "tts0", 2, 1, 1, 8}});
  put_def({"TTS.DEF", "TTSDRV", "GS", "", "SHARED", card_line("S1"), ""});
  put("VSTS.CFG",
      "TYPE=FAX QUANTITY=2 DEV_NAME=fax1 DEF_FILE=FAX.DEF FAX_NAME=\"Desk\";\n"
      "TYPE=TTS QUANTITY=2 DEV_NAME=tts0 DEF_FILE=TTS.DEF DEF_DICT=D1;\n");
  Config cfg;
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  ASSERT_EQ(create_fax_options(cfg.get()), 0);
  EXPECT_EQ(tree(cfg.get()),
            "General GFAX.DEF Cards|Defaults|0-0|0-0G\n"
            "GFAX.DEF Cards|Defaults|0-0|0-0\n"
            "  Card F1 Card|Inherited|1-4|0-0G\n"
            "  Card F1 Card|Inherited|1-4|0-0\n"
            "  Card F2 Card|User|5-8|0-0G\n"
            "  Card F2 Card|Inherited|5-8|0-0\n"
            "GFAX.DEF Channels|Defaults|0-0|0-0\n"
            "  Card F1 Channels|Inherited|1-4|1-2\n"
            "  Card F2 Channels|Inherited|5-8|1-2\n");
  ASSERT_EQ(create_tts_options(cfg.get()), 0);
  EXPECT_EQ(tree(cfg.get()),
            "General GS Cards|User|0-0|0-0G\n"
            "  Card S1 Card|Inherited|1-8|0-0G\n"
            "GS Channels|-|0-0|0-0\n"
            "  Card S1 Channels|-|1-8|1-2\n");

  // The general texts go to every card of the generic type.
  ASSERT_EQ(update_all_fax(cfg.get(), "GFAX.DEF", "555 0100", 1), 0);
  ASSERT_EQ(update_all_fax(cfg.get(), "gfax.def", "Office", 0), 0);
  ASSERT_EQ(update_all_tts(cfg.get(), "GS", "RESET", 1), 0);
  int faxes = 0;
  for (const VSTS_ENTRY* e = cfg->vsts; e != nullptr; e = e->next) {
    if (e->card_type == CARD_FAX) {
      EXPECT_STREQ(e->def_fax_number, "555 0100");
      EXPECT_STREQ(e->def_fax_name, "Office");
      ++faxes;
    }
    if (e->card_type == CARD_TTS) {
      EXPECT_STREQ(e->def_reset, "RESET");
    }
  }
  EXPECT_EQ(faxes, 2);
}

TEST(Groups, DivideAndMerge) {
  Dir d;
  install({{"NIF", "TA", "TRUNK.DEF", "acu0", 60, 1, 1, 60},
           {"VP", "VA", "VOICE.DEF", "dxxxB1", 30, 1, 1, 30},
           {"VP", "VB", "VOICE.DEF", "dxxxB2", 30, 31, 31, 60}});
  put("VSTS.CFG",
      "TYPE=VP QUANTITY=30 DEV_NAME=dxxxB1 DEF_FILE=VOICE.DEF CHAN=(21 TO 30) :;\n"
      "TYPE=VP QUANTITY=30 DEV_NAME=dxxxB2 DEF_FILE=VOICE.DEF CHAN_START=31\n"
      "  CHAN=(1 TO 30) CHAN_FILE=PARM0003.DTA :;\n");
  Config cfg;
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  ASSERT_EQ(create_nifvp_options(cfg.get(), CARD_VP), 0);
  OPTION_ITEM* b = item_of(cfg.get(), "Card VB Channels");
  ASSERT_NE(b, nullptr);
  // An offset outside the group changes nothing.
  for (int32_t bad : {30, 31, -1})
    EXPECT_EQ(divide_channels(cfg.get(), b, bad), TSCFG_RC_MISSING) << bad;
  EXPECT_EQ(groups(cfg.get()), "3:21-30[0-0] 3:31-60[0-0]PARM0003.DTA");
  ASSERT_EQ(divide_channels(cfg.get(), b, 9), 0);
  EXPECT_EQ(groups(cfg.get()), "3:21-30[0-0] 3:31-40[0-0]PARM0003.DTA 3:41-60[0-0]PARM0003.DTA");
  EXPECT_EQ(b->pchan, nullptr);
  EXPECT_EQ(cfg->vsts->next->next->group_mark, cfg->groups);

  // The first group of VB merges into its successor: its predecessor is
  // VA's.
  ASSERT_EQ(create_nifvp_options(cfg.get(), CARD_VP), 0);
  OPTION_ITEM* first = item_of(cfg.get(), "Card VB Channels");
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->chan_lower, 1);
  ASSERT_EQ(delete_channels(cfg.get(), first), 0);
  EXPECT_EQ(groups(cfg.get()), "3:21-30[0-0] 3:31-60[0-0]PARM0003.DTA");
  EXPECT_EQ(first->pchan, nullptr);
  for (const OPTION_ITEM* o = cfg->options; o != nullptr; o = o->next)
    for (const CHAN_GROUP* g = cfg->groups;; g = g->next) {
      if (o->pchan == nullptr || o->pchan == g) break;
      ASSERT_NE(g, nullptr) << "an item names a freed group";
    }

  // A card without groups divided after its first channel.
  ASSERT_EQ(create_nifvp_options(cfg.get(), CARD_NIF), 0);
  OPTION_ITEM* t = item_of(cfg.get(), "Card TA Channels");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(divide_channels(cfg.get(), t, 0), 0);
  EXPECT_EQ(groups(cfg.get()), "1:1-1[0-0] 1:2-60[0-0] 3:21-30[0-0] 3:31-60[0-0]PARM0003.DTA");
  // A later group of the same card merges into its predecessor.
  ASSERT_EQ(create_nifvp_options(cfg.get(), CARD_NIF), 0);
  OPTION_ITEM* second = cfg->options->next->next->next->next;
  ASSERT_EQ(second->chan_lower, 2);
  ASSERT_EQ(delete_channels(cfg.get(), second), 0);
  EXPECT_EQ(groups(cfg.get()), "1:1-60[0-0] 3:21-30[0-0] 3:31-60[0-0]PARM0003.DTA");
}

TEST(Groups, StoredAndSorted) {
  Dir d;
  install({{"NIF", "TA", "TRUNK.DEF", "acu0", 8, 1, 1, 8}});
  Config cfg;
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  for (const auto& [type, lower] : {std::pair{3, 9}, {1, 5}, {3, 1}, {1, 1}, {12, 2}, {3, 4}})
    ASSERT_EQ(store_channel(cfg.get(), type, "", lower, lower, 0, 0), 0);
  ASSERT_EQ(sort_channels(cfg.get()), 0);
  EXPECT_EQ(groups(cfg.get()),
            "1:1-1[0-0] 1:5-5[0-0] 3:1-1[0-0] 3:4-4[0-0] 3:9-9[0-0] 12:2-2[0-0]");
  ASSERT_EQ(create_divide_list(cfg.get(), 3, 6), 0);
  std::string numbers;
  for (const DIVIDE_ITEM* i = cfg->divides; i != nullptr; i = i->next) numbers += i->number;
  EXPECT_EQ(numbers, "3456");
}

TEST(Numbers, LinesAndTheResourcesServingThem) {
  for (const char* resource : {"SHARED", "FIXED"}) {
    SCOPED_TRACE(resource);
    Dir d;
    put_def({"VR.DEF", "VRDRV", "GR", "BOTH", resource,
             std::string(" CARD=\"Reco\" SNAME=VR1 TECH=PCI RSC=") + resource + " CON=SC:\n", ""});
    install({{"NIF", "TA", "TRUNK.DEF", "acu0", 24, 1, 1, 24},
             {"VP", "VA", "VOICE.DEF", "dxxxB1", 12, 1, 1, 12},
             {"VR", "VR1", "VR.DEF", "vr0", 4, 1, 1, 24}});
    Config cfg(24);
    ASSERT_EQ(read_vsts(cfg.get()), 0);
    ASSERT_EQ(create_number_list(cfg.get()), 0);
    ASSERT_EQ(count(cfg->numbers), 24);
    const bool shared = std::string(resource) == "SHARED";
    for (const NUMBER_ENTRY* n = cfg->numbers; n != nullptr; n = n->next) {
      SCOPED_TRACE(n->line);
      EXPECT_EQ(n->vr_count, shared ? 4 : 1);
      EXPECT_EQ(n->vr_lines, shared ? 24 : 1);
      EXPECT_EQ(n->network, 1);
      EXPECT_EQ(n->voice, n->line <= 12 ? 1 : 0);
      EXPECT_EQ(n->in_range, 1);
      EXPECT_EQ(n->phone, at(cfg->phones, n->line - 1));
    }
  }
}

}  // namespace
