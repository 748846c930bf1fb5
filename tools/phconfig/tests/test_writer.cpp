// write_vsts against golden files, and read, write, read again.
#include <cerrno>
#include <string>

#include "phtest.h"
#include "vsbase/oscall.h"

using namespace phtest;

namespace {

// Two trunk cards (4 lines, then 3 from port 5), a fax card, two voice
// cards (30 channels, then 20 from instance 31, each serving as many
// lines), on 7 ports.
const std::vector<Card> kCards = {
    {"NIF", "TA", "TRUNK.DEF", "acu0", 4, 1, 1, 4},
    {"NIF", "TB", "TRUNK.DEF", "acu1", 3, 5, 5, 7},
    {"FAX", "FX", "FAX.DEF", "fax0", 2, 1, 1, 7},
    {"VP", "VA", "VOICE.DEF", "dxxxB1", 30, 1, 1, 30},
    {"VP", "VB", "VOICE.DEF", "dxxxB2", 20, 31, 1, 20},
};

const char* kFile =
    "TYPE=NIF QUANTITY=3 DEV_NAME=acu1 DEF_FILE=TRUNK.DEF CHAN_START=5\n"
    "  PHONE_NO_1=\"555 0105\" PHONE_NO_2=\"555 0106\" PHONE_NO_3=\"555 0107\";\n"
    "TYPE=VP QUANTITY=30 DEV_NAME=dxxxB1 DEF_FILE=VOICE.DEF CHAN_START=1\n"
    "  CHAN=(1 TO 2) NIF_RANGE=(1 TO 2) :\n"
    ";\n"
    "TYPE=VP QUANTITY=20 DEV_NAME=dxxxB2 DEF_FILE=VOICE.DEF CHAN_START=31 CARD_FILE=PARM0009.DTA\n"
    "  CHAN=(5 TO 14) CHAN_FILE=PARM0001.DTA :\n"
    ";\n";

TEST(Writer, GoldenFile) {
  Dir d;
  install(kCards);
  put("VSTS.CFG", kFile);
  Config cfg;
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  ASSERT_EQ(write_vsts(cfg.get()), 0);
  EXPECT_EQ(get("VSTS.BAK"), kFile);
  EXPECT_EQ(get("VSTS.CFG"),
            "TYPE=INF\n"
            "  TOTAL_NIF=7\n  TOTAL_VP=50\n  TOTAL_VR=0\n  TOTAL_TTS=0\n  TOTAL_FAX=2\n"
            "  TOTAL_TDD=0\n  TOTAL_ADS=0\n  TOTAL_IV=7\n  TOTAL_ASY=7\n  TOTAL_EXT=0\n"
            "  TOTAL_EC=0\n  TOTAL_STI=7\n  TOTAL_STO=7\n"
            ";\n"
            "TYPE=NIF\n"
            "  QUANTITY=4 DEV_NAME=acu0 DLL=ACUTRNK CHAN_START=1\n"
            "  DEF_FILE=TRUNK.DEF\n"
            "  PHONE_NO_1=\"LINE_001\" PHONE_NO_2=\"LINE_002\"\n"
            "  PHONE_NO_3=\"LINE_003\" PHONE_NO_4=\"LINE_004\"\n"
            ";\n"
            "TYPE=NIF\n"
            "  QUANTITY=3 DEV_NAME=acu1 DLL=ACUTRNK CHAN_START=5\n"
            "  DEF_FILE=TRUNK.DEF\n"
            "  PHONE_NO_1=\"555 0105\" PHONE_NO_2=\"555 0106\"\n"
            "  PHONE_NO_3=\"555 0107\"\n"
            ";\n"
            "TYPE=FAX\n"
            "  QUANTITY=2 DEV_NAME=fax0 DLL=DRV CHAN_START=1\n"
            "  DEF_FILE=FAX.DEF\n"
            "  NIF_RANGE=(1 TO 7)\n"
            "  SHARED_RESOURCE=SHARED\n"
            ";\n"
            "TYPE=VP\n"
            "  QUANTITY=30 DEV_NAME=dxxxB1 DLL=DLGVOICE CHAN_START=1\n"
            "  DEF_FILE=VOICE.DEF\n"
            "  NIF_RANGE=(1 TO 30)\n"
            "  CHAN=(1 TO 2)\n"
            "    NIF_RANGE=(1 TO 2) :\n"
            ";\n"
            "TYPE=VP\n"
            "  QUANTITY=20 DEV_NAME=dxxxB2 DLL=DLGVOICE CHAN_START=31\n"
            "  DEF_FILE=VOICE.DEF\n"
            "  CARD_FILE=PARM0009.DTA\n"
            "  NIF_RANGE=(1 TO 20)\n"
            "  CHAN=(5 TO 14)\n"
            "    CHAN_FILE=PARM0001.DTA :\n"
            ";\n"
            "TYPE=IV\n"
            "  QUANTITY=7 DLL=VFUNC CHAN_START=1\n"
            "  DEF_FILE=IV.DEF\n"
            "  NIF_RANGE=(1 TO 7)\n"
            ";\n"
            "TYPE=ASY\n"
            "  QUANTITY=7 DLL=TSTASY CHAN_START=1\n"
            "  DEF_FILE=ASY.DEF\n"
            "  NIF_RANGE=(1 TO 7)\n"
            ";\n"
            "TYPE=STI\n"
            "  QUANTITY=7 DLL=RECDS CHAN_START=1\n"
            "  DEF_FILE=STI.DEF\n"
            "  NIF_RANGE=(1 TO 7)\n"
            ";\n"
            "TYPE=STO\n"
            "  QUANTITY=7 DLL=EMITS CHAN_START=1\n"
            "  DEF_FILE=STO.DEF\n"
            "  NIF_RANGE=(1 TO 7)\n"
            ";\n");
}

TEST(Writer, TonesTextsAndDisabledCards) {
  Dir d;
  install(kCards);
  Config cfg;
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  EXPECT_FALSE(present("VSTS.BAK"));
  ASSERT_EQ(write_vsts(cfg.get()), 0);
  EXPECT_FALSE(present("VSTS.BAK"));  // there was no file to keep
  EXPECT_EQ(get("VSTS.CFG").substr(0, 9), "TYPE=INF\n");

  put("VSTS.CFG",
      "TYPE=TONE_DET\n"
      "  TONECLASS=HANGUP TONETYPE=DUAL ID=H1 FREQ_1=480 FREQ_DEV_1=30 REPETITIONS=4 :\n"
      "  TONECLASS=BUSY TONETYPE=SINGLE ID=B1 TONE_EDGE=TRAILING REPETITIONS=-1 :\n"
      ";\n"
      "TYPE=FAX QUANTITY=2 DEV_NAME=fax0 DEF_FILE=FAX.DEF DEF_FAX_NAME=\"Our office\"\n"
      "  FAX_NUMBER=\"555 0199\";\n");
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  TONE_DEF* t = cfg->tones;
  t->freq2 = -1;
  t->on_time_dev = -1;
  t->off_time = -1;
  t->off_time_dev = -1;
  t->next->tone_edge[0] = '\0';
  cfg->vsts->hw->enabled = 0;  // the first trunk card, still counted
  ASSERT_EQ(write_vsts(cfg.get()), 0);
  const std::string out = get("VSTS.CFG");
  EXPECT_EQ(out.substr(0, out.find("TYPE=INF")),
            "TYPE=TONE_DET\n"
            "  TONECLASS=HANGUP\n"
            "    TONETYPE=DUAL ID=H1\n"
            "    FREQ_1=480 FREQ_DEV_1=30\n"
            "    FREQ_DEV_2=0\n"
            "    ON_TIME=1\n"
            "    TONE_EDGE=LEADING REPETITIONS=4\n"
            "    :\n"
            "  TONECLASS=BUSY\n"
            "    TONETYPE=SINGLE ID=B1\n"
            "    FREQ_1=300 FREQ_DEV_1=0\n"
            "    FREQ_2=300 FREQ_DEV_2=0\n"
            "    ON_TIME=1 ON_TIME_DEV=0\n"
            "    OFF_TIME=1 OFF_TIME_DEV=0\n"
            "    :\n"
            ";\n");
  EXPECT_NE(out.find("  TOTAL_NIF=7\n"), std::string::npos);
  EXPECT_EQ(out.find("DEV_NAME=acu0"), std::string::npos);
  EXPECT_NE(out.find("TYPE=FAX\n"
                     "  QUANTITY=2 DEV_NAME=fax0 DLL=DRV CHAN_START=1\n"
                     "  DEF_FILE=FAX.DEF\n"
                     "  NIF_RANGE=(1 TO 7)\n"
                     "  DEF_FAX_NAME=\"Our office\"\n"
                     "  FAX_NUMBER=\"555 0199\"\n"
                     "  SHARED_RESOURCE=SHARED\n"
                     ";\n"),
            std::string::npos)
      << out;
}

TEST(Writer, ReadWriteReadGivesTheSameModel) {
  Dir d;
  install(kCards);
  put("VSTS.CFG",
      std::string("TYPE=TONE_DET TONECLASS=DT TONETYPE=DUAL ID=D1 FREQ_2=440 :;\n") + kFile);
  std::string first, second;
  {
    Config cfg;
    ASSERT_EQ(read_vsts(cfg.get()), 0);
    first = entries(cfg.get()) + "|" + groups(cfg.get());
    ASSERT_EQ(write_vsts(cfg.get()), 0);
  }
  const std::string written = get("VSTS.CFG");
  Config cfg;
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  EXPECT_EQ(entries(cfg.get()) + "|" + groups(cfg.get()), first);
  EXPECT_STREQ(at(cfg->phones, 5)->number, "555 0106");
  EXPECT_STREQ(cfg->vsts->next->next->next->next->card_file, "PARM0009.DTA");
  EXPECT_EQ(cfg->tones->freq2, 440);
  ASSERT_EQ(write_vsts(cfg.get()), 0);
  EXPECT_EQ(get("VSTS.CFG"), written);
}

TEST(Writer, FailuresLeaveTheOldFile) {
  Dir d;
  install(kCards);
  put("VSTS.CFG", kFile);
  Config cfg;
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  for (const char* call : {"write", "fsync", "close", "rename"}) {
    SCOPED_TRACE(call);
    ASSERT_EQ(vs_syscall_fail(call, ENOSPC, 0, -1), 0);
    const int32_t rc = write_vsts(cfg.get());
    const int failed = vs_syscall_failed(call);
    vs_syscall_restore();
    EXPECT_EQ(rc, TSCFG_RC_WRITE);
    EXPECT_GE(failed, 1);  // the seam was reached
    EXPECT_EQ(get("VSTS.CFG"), kFile);
    EXPECT_FALSE(present("VSTS.CFG.new"));
  }
  // An entry without header card entry: nothing replaced.
  std::snprintf(cfg->vsts->hw->name, sizeof cfg->vsts->hw->name, "GONE");
  EXPECT_EQ(write_vsts(cfg.get()), TSCFG_RC_MISSING);
  EXPECT_EQ(get("VSTS.CFG"), kFile);
}

}  // namespace
