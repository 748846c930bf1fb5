// Parameter definitions read from a real definition file and the
// parameter data files written for the levels of the option tree.
#include <filesystem>
#include <string>

#include "phtest.h"

using namespace phtest;

namespace {

const char* kBody =
    "PARM_ID=RNGC NAME=\"Rings\" VALUE=2 HELP=H1 PROTECT=N TYPE=NUM CLASS=CH\n"
    "  UNITS=rings MIN=0 MAX=9\n;\n"
    "PARM_ID=PROT NAME=\"Protocol\" VALUE=0 HELP=H2 PROTECT=Y TYPE=LIST CLASS=CARD\n"
    "  LIST=\"ETSI\": LIST=\"QSIG\": LIST=\"None\":\n;\n"
    "PARM_ID=TONE NAME=\"Tone\" VALUE=DTMF TYPE=ASCII CLASS=CH UNITS=text MIN=1 MAX=8\n;\n"
    "PARM_ID=CLKS NAME=\"Clock\" VALUE=SLAVE TYPE=LIST CLASS=CARD\n"
    "  LIST=\"Slave\" NUM=SLAVE: LIST=\"Master\" NUM=MASTER:\n;\n";

// Three trunk cards of one generic type on 24 ports.
void three_cards() {
  put_def({"TRUNK.DEF", "ACUTRNK", "GT", "BOTH", "SHARED",
           card_line("TA") + card_line("TB") + card_line("TC"), kBody});
  install({{"NIF", "TA", "TRUNK.DEF", "acu0", 8, 1, 1, 8},
           {"NIF", "TB", "TRUNK.DEF", "acu1", 8, 9, 9, 16},
           {"NIF", "TC", "TRUNK.DEF", "acu2", 8, 17, 17, 24}});
}

PARM_ENTRY* parm(TSCFG_STATUS* s, const char* id) {
  for (PARM_ENTRY* p = s->parms; p != nullptr; p = p->next)
    if (std::string(p->id) == id) return p;
  return nullptr;
}

OPTION_ITEM* item(TSCFG_STATUS* s, int index) { return at(s->options, index); }

std::string choices(const PARM_ENTRY* p) {
  std::string out;
  for (const CHOICE_ITEM* c = p->choices; c != nullptr; c = c->next)
    out += std::string(out.empty() ? "" : " ") + c->value + "=" + c->text;
  return out;
}

TEST(PhconfigParameters, DefinitionsOfTheKinds) {
  Dir d;
  three_cards();
  Config cfg;
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  ASSERT_EQ(create_nifvp_options(cfg.get(), CARD_NIF), 0);
  ASSERT_EQ(read_nifvp_parms(cfg.get(), item(cfg.get(), 0), 0), 0);
  EXPECT_STREQ(cfg->loaded_def, "TRUNK.DEF");
  ASSERT_EQ(count(cfg->parms), 4);
  const PARM_ENTRY* r = parm(cfg.get(), "RNGC");
  EXPECT_STREQ(r->name, "Rings");
  EXPECT_STREQ(r->default_value, "2");
  EXPECT_STREQ(r->current, "2");
  EXPECT_STREQ(r->units, "rings");
  EXPECT_STREQ(r->maximum, "9");
  EXPECT_EQ(r->kind, PARM_KIND_NUMBER);
  EXPECT_EQ(r->parm_class, PARM_CLASS_CHANNEL);
  EXPECT_EQ(r->protect, 0);
  const PARM_ENTRY* p = parm(cfg.get(), "PROT");
  EXPECT_EQ(p->kind, PARM_KIND_LIST);
  EXPECT_EQ(p->parm_class, PARM_CLASS_CARD);
  EXPECT_EQ(p->protect, 1);
  EXPECT_STREQ(p->units, "");
  EXPECT_EQ(choices(p), "0=ETSI 1=QSIG 2=None");
  // Keywords a statement lacks keep the preceding statement's values.
  const PARM_ENTRY* t = parm(cfg.get(), "TONE");
  EXPECT_EQ(t->kind, PARM_KIND_ASCII);
  EXPECT_EQ(t->protect, 1);
  EXPECT_STREQ(t->help, "H2");
  EXPECT_EQ(choices(parm(cfg.get(), "CLKS")), "SLAVE=Slave MASTER=Master");
  EXPECT_EQ(cfg->severity, 0);

  // The same definition file again: loaded once, a value read for the
  // first card stays.
  PARM_ENTRY* first = cfg->parms;
  std::snprintf(first->own, sizeof first->own, "7");
  ASSERT_EQ(read_nifvp_parms(cfg.get(), item(cfg.get(), 2), 1), 0);
  EXPECT_EQ(cfg->parms, first);
  EXPECT_STREQ(first->own, "7");

  // General items read nothing; an item without header card entry fails.
  OPTION_ITEM general = *item(cfg.get(), 0);
  general.general = 1;
  EXPECT_EQ(read_nifvp_parms(cfg.get(), &general, 0), 0);
  std::snprintf(cfg->vsts->hw->name, sizeof cfg->vsts->hw->name, "GONE");
  EXPECT_EQ(read_nifvp_parms(cfg.get(), item(cfg.get(), 1), 0), TSCFG_RC_MISSING);
}

TEST(PhconfigParameters, DataFilesOfTheLevels) {
  Dir d;
  three_cards();
  Config cfg;
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  ASSERT_EQ(create_nifvp_options(cfg.get(), CARD_NIF), 0);
  OPTION_ITEM* cards = item(cfg.get(), 0);
  ASSERT_EQ(read_nifvp_parms(cfg.get(), cards, 0), 0);

  // No general value: the field is cleared, no file written.
  std::snprintf(cfg->vsts->all_card_file, TSCFG_FILE, "PARM0042.DTA");
  ASSERT_EQ(write_parameters(cfg.get(), cards, cfg->parms), 0);
  EXPECT_STREQ(cfg->vsts->all_card_file, "");
  EXPECT_FALSE(present("PARM0001.DTA"));

  // A card-level value of all cards: the file, named in all three.
  std::snprintf(parm(cfg.get(), "PROT")->general, 10, "1");
  std::snprintf(parm(cfg.get(), "RNGC")->general, 10, "4");  // a channel parameter
  ASSERT_EQ(write_parameters(cfg.get(), cards, cfg->parms), 0);
  EXPECT_EQ(get_scrambled("PARM0001.DTA"), "PARM_ID=PROT\n  VALUE=1\n;\n");
  for (const VSTS_ENTRY* e = cfg->vsts; e != nullptr && e->card_type == CARD_NIF; e = e->next)
    EXPECT_STREQ(e->all_card_file, "PARM0001.DTA");

  // A channel item without group: a new file and a group of the card.
  OPTION_ITEM* chan = item(cfg.get(), 5);
  ASSERT_STREQ(chan->text, "Card TA Channels");
  ASSERT_EQ(chan->pchan, nullptr);
  std::snprintf(parm(cfg.get(), "RNGC")->own, 10, "5");
  ASSERT_EQ(write_parameters(cfg.get(), chan, cfg->parms), 0);
  EXPECT_EQ(get_scrambled("PARM0002.DTA"), "PARM_ID=RNGC\n  VALUE=5\n;\n");
  EXPECT_EQ(groups(cfg.get()), "1:1-8[0-0]PARM0002.DTA");
  EXPECT_EQ(chan->pchan, cfg->groups);
  EXPECT_EQ(cfg->vsts->group_mark, cfg->groups);

  // Read back: an own value with the inherit flag, else a general one.
  parm(cfg.get(), "RNGC")->own[0] = '\0';
  ASSERT_EQ(read_nifvp_parms(cfg.get(), chan, 1), 0);
  EXPECT_STREQ(parm(cfg.get(), "RNGC")->own, "5");
  ASSERT_EQ(read_nifvp_parms(cfg.get(), chan, 0), 0);
  EXPECT_STREQ(parm(cfg.get(), "RNGC")->general, "5");
  EXPECT_STREQ(parm(cfg.get(), "RNGC")->current, "5");

  // Both halves of a divided group name the file: writing one gives it a
  // new one.
  ASSERT_EQ(divide_channels(cfg.get(), chan, 3), 0);
  ASSERT_EQ(create_nifvp_options(cfg.get(), CARD_NIF), 0);
  OPTION_ITEM* half = item(cfg.get(), 6);
  ASSERT_EQ(half->chan_lower, 5);
  put_scrambled("PARM0003.DTA", "PARM_ID=X VALUE=1;\n");
  ASSERT_EQ(write_parameters(cfg.get(), half, cfg->parms), 0);
  EXPECT_EQ(groups(cfg.get()), "1:1-4[0-0]PARM0002.DTA 1:5-8[0-0]PARM0004.DTA");
  EXPECT_TRUE(present("PARM0004.DTA"));

  // No number left after PARM9999.DTA: nothing written, nothing changed.
  put_scrambled("parm9999.dta", "PARM_ID=X VALUE=1;\n");
  put("PARM12345.DTA", "not counted\n");
  OPTION_ITEM* tb = item(cfg.get(), 2);
  ASSERT_STREQ(tb->text, "Card TB Card");
  std::snprintf(parm(cfg.get(), "PROT")->own, 10, "2");
  EXPECT_EQ(write_parameters(cfg.get(), tb, cfg->parms), TSCFG_RC_WRITE);
  EXPECT_STREQ(tb->vstsptr->card_file, "");
  EXPECT_FALSE(present("PARM.DTA"));
}

TEST(PhconfigParameters, FilesReadFromTheInstallationDirectory) {
  Dir d;
  std::filesystem::create_directories("inst");
  std::filesystem::current_path("inst");
  three_cards();
  std::filesystem::current_path("..");
  for (const char* f : {"HARDWARE.LST", "TSHARD.CFG"})
    std::filesystem::rename(std::string("inst/") + f, f);
  Config cfg;
  ASSERT_EQ(store_var_list(&cfg.model()->global_vars, "inst_dir", "inst", 8, 4), 0);
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  ASSERT_EQ(configure_async(cfg.get()), 0);  // ASY.DEF: no parameters
  EXPECT_EQ(count(cfg->parms), 0);
  ASSERT_EQ(create_nifvp_options(cfg.get(), CARD_NIF), 0);
  ASSERT_EQ(read_nifvp_parms(cfg.get(), item(cfg.get(), 1), 0), 0);
  std::snprintf(parm(cfg.get(), "CLKS")->own, 10, "MASTER");
  std::snprintf(parm(cfg.get(), "PROT")->own, 10, "A B;C");  // kept whole in quotes
  ASSERT_EQ(write_parameters(cfg.get(), item(cfg.get(), 1), cfg->parms), 0);
  EXPECT_EQ(get_scrambled("inst/PARM0001.DTA"),
            "PARM_ID=PROT\n  VALUE=\"A B;C\"\n;\nPARM_ID=CLKS\n  VALUE=MASTER\n;\n");
  EXPECT_STREQ(cfg->vsts->card_file, "PARM0001.DTA");
  parm(cfg.get(), "PROT")->own[0] = '\0';
  ASSERT_EQ(read_nifvp_parms(cfg.get(), item(cfg.get(), 1), 1), 0);
  EXPECT_STREQ(parm(cfg.get(), "PROT")->own, "A B;C");

  // A data file that is missing: its parser code, severity 2.
  std::snprintf(cfg->vsts->card_file, TSCFG_FILE, "PARM0077.DTA");
  EXPECT_EQ(read_nifvp_parms(cfg.get(), item(cfg.get(), 1), 0), CFG_RC_OPEN);
  EXPECT_EQ(cfg->severity, 2);
}

TEST(PhconfigParameters, VoiceFunctionAndAsyncCards) {
  Dir d;
  install({{"NIF", "TA", "TRUNK.DEF", "acu0", 8, 1, 1, 8}});
  put_def({"IV.DEF", "VFUNC", "IV", "BOTH", "SHARED", card_line("IV"),
           "PARM_ID=CACHE VALUE=64 TYPE=NUM CLASS=CARD;\n"});
  put_scrambled("PARM0005.DTA", "PARM_ID=CACHE\n  VALUE=128\n;\n");
  put("VSTS.CFG", "TYPE=IV QUANTITY=8 DEF_FILE=IV.DEF ALL_CARD_FILE=PARM0005.DTA;\n");
  Config cfg;
  EXPECT_EQ(configure_voice_function(cfg.get()), TSCFG_RC_NO_CARD);  // no entries yet
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  ASSERT_EQ(configure_voice_function(cfg.get()), 0);
  ASSERT_EQ(count(cfg->parms), 1);
  EXPECT_STREQ(cfg->parms->default_value, "64");
  EXPECT_STREQ(cfg->parms->general, "128");
  EXPECT_STREQ(cfg->parms->current, "128");
  // Without an ASY card.
  for (VSTS_ENTRY* e = cfg->vsts; e != nullptr; e = e->next)
    if (e->card_type == CARD_ASY) e->card_type = CARD_STI;
  EXPECT_EQ(configure_async(cfg.get()), TSCFG_RC_NO_CARD);
}

}  // namespace
