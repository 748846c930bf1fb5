// read_vsts on real installations: the default configuration from the
// hardware list, then what "VSTS.CFG" overlays.
#include <string>

#include "phtest.h"

using namespace phtest;

namespace {

// Two trunk cards of 30 lines, a voice card of 60, a disabled voice card.
const std::vector<Card> kReadCards = {
    {"NIF", "TRUNKA", "TRUNK.DEF", "acu0", 30, 1, 1, 30},
    {"NIF", "TRUNKB", "TRUNK.DEF", "acu1", 30, 31, 31, 60},
    {"VP", "VOICE", "VOICE.DEF", "dxxxB1", 60, 1, 0, 0},
    {"VP", "SPARE", "VOICE.DEF", "dxxxB9", 4, 61, 1, 4, false},
};

TEST(Reader, WithoutFileTheDefaultConfiguration) {
  const struct {
    int tdd, ads;
    const char* want;
  } cases[] = {
      {0, 0,
       "1:30@1[0-0] 1:30@31[0-0] 3:60@1[1-0] 7:60@1[1-60] 11:60@1[1-60] 14:60@1[1-60] "
       "15:60@1[1-60]"},
      {1, 1,
       "1:30@1[0-0] 1:30@31[0-0] 3:60@1[1-0] 7:60@1[1-60] 11:60@1[1-60] 6:60@1[1-60] "
       "10:60@1[1-60] 14:60@1[1-60] 15:60@1[1-60]"},
  };
  for (const auto& c : cases) {
    Dir d;
    install(kReadCards);
    Config cfg;
    cfg.model()->feature[4] = c.tdd;
    cfg.model()->feature[5] = c.ads;
    ASSERT_EQ(read_vsts(cfg.get()), 0);
    EXPECT_EQ(entries(cfg.get()), c.want);
    EXPECT_EQ(cfg->severity, 0);
    EXPECT_EQ(count(cfg->phones), 60);
    EXPECT_STREQ(at(cfg->phones, 0)->number, "LINE_001");
    EXPECT_STREQ(at(cfg->phones, 59)->number, "LINE_060");
    EXPECT_EQ(cfg->tones, nullptr);
    EXPECT_EQ(cfg->groups, nullptr);
    // Read again: the virtual cards are not added a second time.
    ASSERT_EQ(read_vsts(cfg.get()), 0);
    EXPECT_EQ(entries(cfg.get()), c.want);
  }
}

TEST(Reader, EchoBoardsBecomeEchoCancellers) {
  Dir d;
  install({{"NIF", "TRUNKA", "TRUNK.DEF", "acu0", 60, 1, 1, 60},
           {"VP", "VA", "VOICE.DEF", "dxxxB1", 30, 1, 1, 30, true, true},
           {"VP", "VB", "VOICE.DEF", "dxxxB2", 30, 31, 31, 60, true, true}});
  Config cfg;
  EXPECT_EQ(get_num_echo(cfg.get(), cfg.model()), 0);
  EXPECT_EQ(cfg->echo_cancellers, 60);
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  EXPECT_EQ(entries(cfg.get()),
            "1:60@1[0-0] 13:30@1[1-60] 13:30@31[1-60] 7:60@1[1-60] 11:60@1[1-60] 14:60@1[1-60] "
            "15:60@1[1-60]");
  EXPECT_STREQ(cfg->vsts->next->hw->name, "VAEC");
  EXPECT_STREQ(cfg->vsts->next->hw->def_file, "DLEX.EC");
  ASSERT_EQ(read_vsts(cfg.get()), 0);  // converted once
  EXPECT_STREQ(cfg->vsts->next->next->hw->name, "VBEC");
  EXPECT_EQ(cfg->vsts->next->next->chan_start, 31);
}

TEST(Reader, MissingVirtualCardOrHeader) {
  Dir d;
  install(kReadCards);
  // No cross-reference entry for ASY: the others are still made.
  std::string xref = get("HARDWARE.LST");
  xref.erase(xref.find("TYPE=ASY"),
             xref.find(";\n", xref.find("TYPE=ASY")) + 2 - xref.find("TYPE=ASY"));
  put("HARDWARE.LST", xref);
  {
    Config cfg;
    ASSERT_EQ(read_vsts(cfg.get()), 0);  // the result is the last card's
    EXPECT_EQ(cfg->severity, 2);
    EXPECT_EQ(entries(cfg.get()).find("11:"), std::string::npos);
  }
  // A card whose definition file does not name it has no header entry.
  put_def({"TRUNK.DEF", "ACUTRNK", "GT", "BOTH", "SHARED", card_line("OTHER"), ""});
  Config cfg;
  EXPECT_EQ(read_vsts(cfg.get()), TSCFG_RC_MISSING);
  EXPECT_EQ(cfg->vsts, nullptr);
}

TEST(Reader, FileOverlaysTheDefaults) {
  Dir d;
  install(kReadCards);
  put("VSTS.CFG",
      "TYPE=TONE_DET\n"
      "  TONECLASS=HANGUP TONETYPE=DUAL ID=H1 FREQ_1=480 FREQ_DEV_1=30 ON_TIME=50 :\n"
      "  TONECLASS=BUSY TONETYPE=SINGLE ID=B1 FREQ_2=620 TONE_EDGE=TRAILING REPETITIONS=-1 :\n"
      "  TONECLASS=BAD TONETYPE=SINGLE FREQ_1=1 :\n"
      "  TONECLASS=LATE TONETYPE=SINGLE ID=L1 :\n"
      ";\n"
      "TYPE=INF TOTAL_NIF=99;\n"
      "TYPE=WHAT QUANTITY=1;\n"
      "TYPE=NIF QUANTITY=30 DEV_NAME=acu9 DEF_FILE=TRUNK.DEF CHAN_START=1 PHONE_NO_1=\"9\";\n"
      "TYPE=NIF QUANTITY=30 DEV_NAME=ACU1 DEF_FILE=trunk.def CHAN_START=31\n"
      "  ALL_CARD_FILE=PARM0001.DTA CARD_FILE=PARM0002.DTA TRACE=1t2\n"
      "  PHONE_NO_1=\"555 0131\" PHONE_NO_3=\"555 0133\"\n"
      "  CHAN=(1 TO 15) CHAN_FILE=PARM0003.DTA NIF_RANGE=(1 TO 99) :\n"
      "  CHAN=(16 TO 30) :\n"
      ";\n"
      "TYPE=VP QUANTITY=60 DEV_NAME=dxxxB9 DEF_FILE=VOICE.DEF CHAN_START=61 TRACE=9;\n"
      "TYPE=VP QUANTITY=60 DEV_NAME=dxxxB1 DEF_FILE=VOICE.DEF CHAN_START=1\n"
      "  ALL_CHAN_FILE=PARM0004.DTA NIF_RANGE=(5 TO 6) EXCEPTION_DICT=X FAX_NAME=Y;\n"
      "TYPE=ASY QUANTITY=60 DEF_FILE=ANY.DEF NIF_RANGE=(3 TO 4);\n"
      "TYPE=STI DEF_FILE=STI.DEF TRACE=1;\n"
      "TYPE=STO QUANTITY=60 DEF_FILE=STO.DEF TRACE=1;\n");
  Config cfg(50);
  EXPECT_EQ(read_vsts(cfg.get()), CFG_RC_NO_KEYWORD);  // STI without QUANTITY=
  EXPECT_EQ(cfg->severity, 2);
  // The tones up to the one without ID=, with their defaults.
  ASSERT_EQ(count(cfg->tones), 2);
  const TONE_DEF* t = cfg->tones;
  EXPECT_STREQ(t->tone_id, "H1");
  EXPECT_EQ(t->freq1, 480);
  EXPECT_EQ(t->freq1_dev, 30);
  EXPECT_EQ(t->freq2, 300);
  EXPECT_EQ(t->freq2_dev, 0);
  EXPECT_EQ(t->on_time, 50);
  EXPECT_EQ(t->off_time, 1);
  EXPECT_STREQ(t->tone_edge, "LEADING");
  EXPECT_EQ(t->repetitions, 1);
  EXPECT_STREQ(t->next->tone_edge, "TRAILING");
  EXPECT_EQ(t->next->repetitions, -1);
  EXPECT_EQ(t->next->freq1, 300);
  // The unmatched trunk statement set nothing; the second card's numbers
  // are those of its channels 1 and 3.
  const VSTS_ENTRY* a = cfg->vsts;
  const VSTS_ENTRY* b = a->next;
  EXPECT_STREQ(at(cfg->phones, 0)->number, "LINE_001");
  EXPECT_STREQ(at(cfg->phones, 30)->number, "555 0131");
  EXPECT_STREQ(at(cfg->phones, 31)->number, "LINE_032");
  EXPECT_STREQ(at(cfg->phones, 32)->number, "555 0133");
  EXPECT_STREQ(b->all_card_file, "PARM0001.DTA");
  EXPECT_STREQ(b->card_file, "PARM0002.DTA");
  EXPECT_STREQ(b->trace, "1t2");
  EXPECT_EQ(a->group_mark, nullptr);
  EXPECT_EQ(b->group_mark, cfg->groups);
  EXPECT_EQ(groups(cfg.get()), "1:31-45[1-50]PARM0003.DTA 1:46-60[0-0]");
  // The voice card: its NIF range from its quantity; the texts of other
  // kinds of card are not kept. The disabled card's statement is skipped.
  const VSTS_ENTRY* vp = b->next;
  EXPECT_STREQ(vp->all_chan_file, "PARM0004.DTA");
  EXPECT_EQ(vp->nif_upper, vp->nif_lower + 59);
  EXPECT_STREQ(vp->exception_dict, "");
  EXPECT_STREQ(vp->fax_name, "");
  EXPECT_STREQ(vp->trace, "");
  // A virtual card's range ends at the ports; the statement after the
  // failure is not read.
  const VSTS_ENTRY* asy = vp->next->next;
  EXPECT_EQ(asy->card_type, CARD_ASY);
  EXPECT_EQ(asy->nif_lower, 3);
  EXPECT_EQ(asy->nif_upper, 60);
  EXPECT_STREQ(asy->next->next->trace, "");
}

TEST(Reader, ThousandPortsHaveDistinctNumbers) {
  Dir d;
  install({{"NIF", "BIG", "TRUNK.DEF", "acu0", 1002, 1, 1, 1002}});
  Config cfg;
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  ASSERT_EQ(count(cfg->phones), 1002);
  EXPECT_STREQ(at(cfg->phones, 998)->number, "LINE_999");
  EXPECT_STREQ(at(cfg->phones, 999)->number, "LINE_1000");
  EXPECT_STREQ(at(cfg->phones, 1001)->number, "LINE_1002");
}

TEST(Reader, BadKeywordsEndTheReadWithSeverity) {
  const struct {
    const char* stmt;
    int32_t rc;
  } cases[] = {
      {"TYPE=NIF DEV_NAME=acu0 DEF_FILE=TRUNK.DEF;", CFG_RC_NO_KEYWORD},  // no QUANTITY=
      {"TYPE=NIF QUANTITY=30 DEV_NAME=acu0 DEF_FILE=TRUNK.DEF NIF_RANGE=(1 TO);", CFG_RC_RANGE_TO},
      {"TYPE=NIF QUANTITY=30 DEV_NAME=acu0 DEF_FILE=TRUNK.DEF CHAN=(x TO 2) :;",
       CFG_RC_NOT_NUMERIC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stmt);
    Dir d;
    install(kReadCards);
    put("VSTS.CFG", std::string(c.stmt) + "\n");
    Config cfg;
    EXPECT_EQ(read_vsts(cfg.get()), c.rc);
    EXPECT_EQ(cfg->severity, 2);
  }
}

}  // namespace

namespace {

TEST(Reader, TracesOnlyWhenAsked) {
  Dir d;
  install(kReadCards);
  put("VSTS.CFG", "TYPE=NIF DEV_NAME=acu0 DEF_FILE=TRUNK.DEF;\n");
  ::setenv("PHTEST_TRACE", "YES", 1);
  ASSERT_EQ(init_trace("PHTEST_TRACE", "PHTRACE.OUT"), 1);
  for (int32_t on : {0, 1}) {
    Config cfg;
    TSCFG_STATUS* traced = init_tscfg_status(on);  // sets the library's switch
    free_tscfg_status(traced);
    EXPECT_EQ(read_vsts(cfg.get()), CFG_RC_NO_KEYWORD);
  }
  ::setenv("PHTEST_TRACE", "NO", 1);
  init_trace("PHTEST_TRACE", nullptr);
  const std::string out = get("PHTRACE.OUT");
  EXPECT_NE(out.find("QUANTITY= not found (mandatory) rc"), std::string::npos) << out;
  // One read traced: a step's Enter and Exit lines, once.
  int lines = 0;
  for (std::size_t at = out.find("create_default_vsts"); at != std::string::npos;
       at = out.find("create_default_vsts", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2) << out;
}

}  // namespace
