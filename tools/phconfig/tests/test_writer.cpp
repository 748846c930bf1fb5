// write_vsts against golden files, and read, write, read again.
#include <cerrno>
#include <string>

#include "parmlib.h"
#include "phtest.h"
#include "treepaths.h"
#include "vsbase/oscall.h"

using namespace phtest;

namespace {

// Two trunk cards (4 lines, then 3 from port 5), a fax card, two voice
// cards (30 channels, then 20 from instance 31, each serving as many
// lines), on 7 ports.
const std::vector<Card> kWrittenCards = {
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
  install(kWrittenCards);
  put("VSTS.CFG", kFile);
  Config cfg;
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  ASSERT_EQ(write_vsts(cfg.get()), 0);
  EXPECT_EQ(get("VSTS.BAK"), kFile);
  EXPECT_EQ(get("VSTS.ORG"), kFile);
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
  // A second write: the backup is the first write's file, the first
  // backup still the file before any write.
  const std::string first = get("VSTS.CFG");
  ASSERT_EQ(write_vsts(cfg.get()), 0);
  EXPECT_EQ(get("VSTS.BAK"), first);
  EXPECT_EQ(get("VSTS.ORG"), kFile);
}

TEST(Writer, TonesTextsAndDisabledCards) {
  Dir d;
  install(kWrittenCards);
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
  install(kWrittenCards);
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
  install(kWrittenCards);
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

// A text that would read back as something else (a '"' ending a phone
// number, a '*' starting a comment, a line end starting a statement) is
// refused, the old file and its backup untouched; a clean one is written.
TEST(Writer, TextsThatWouldNotReadBackAreRefused) {
  struct Case {
    const char* what;
    void (*set)(VSTS_ENTRY* trunk, PHONE_ENTRY* phone, VSTS_ENTRY* fax);
  } cases[] = {
      {"a quote in a phone number",
       [](VSTS_ENTRY*, PHONE_ENTRY* p, VSTS_ENTRY*) { std::snprintf(p->number, 20, "1\" X=\"2"); }},
      {"a line end in a fax name",
       [](VSTS_ENTRY*, PHONE_ENTRY*, VSTS_ENTRY* f) {
         std::snprintf(f->fax_name, 32, "A\nTYPE=IV;");
       }},
      {"a '*' in a card file", [](VSTS_ENTRY* t, PHONE_ENTRY*,
                                  VSTS_ENTRY*) { std::snprintf(t->card_file, 14, "P*1.DTA"); }},
      {"a blank in a trace",
       [](VSTS_ENTRY* t, PHONE_ENTRY*, VSTS_ENTRY*) { std::snprintf(t->trace, 24, "1 DLL=X"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dir d;
    install(kWrittenCards);
    put("VSTS.CFG", kFile);
    Config cfg;
    ASSERT_EQ(read_vsts(cfg.get()), 0);
    VSTS_ENTRY* fax = cfg->vsts;
    while (fax != nullptr && fax->card_type != 12) fax = fax->next;
    ASSERT_NE(fax, nullptr);
    c.set(cfg->vsts, cfg->phones, fax);
    EXPECT_EQ(write_vsts(cfg.get()), TSCFG_RC_BAD_TEXT);
    EXPECT_EQ(cfg->severity, TSCFG_SEVERITY_ERROR);
    EXPECT_EQ(get("VSTS.CFG"), kFile);
    EXPECT_FALSE(present("VSTS.BAK"));
  }
  Dir d;
  install(kWrittenCards);
  put("VSTS.CFG", kFile);
  Config cfg;
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  std::snprintf(cfg->phones->number, 20, "+44 (0)20; x7");
  ASSERT_EQ(write_vsts(cfg.get()), TSCFG_RC_BAD_TEXT);  // ';' ends a statement elsewhere
  std::snprintf(cfg->phones->number, 20, "+44 (0)20 7946 0");
  ASSERT_EQ(write_vsts(cfg.get()), 0);
  Config again;
  ASSERT_EQ(read_vsts(again.get()), 0);
  EXPECT_STREQ(again->phones->number, "+44 (0)20 7946 0");
}

}  // namespace

namespace {

// What the parameter library and the configuration pass take from the
// statement of `type` in `file`: per channel the values of `ids`, the NIF
// range (none: every line) and the channel file, the card's values, the
// first instance, phone numbers, device, trace and driver.
std::string meaning(const std::string& file, const char* type,
                    const std::vector<std::string>& ids) {
  CFG_WORKAREA* w = nullptr;
  if (GCFG_Open(nullptr, &w) != 0) return "<no parser>";
  CFG_STMT st{};
  std::string out;
  if (GCFG_GetStmt(w, file.c_str(), "TYPE=", type, CFG_MODE_FIRST, &st) != 0) {
    GCFG_Close(w);
    return "<no statement>";
  }
  const std::string stmt = st.pszStmt;
  for (const char* k :
       {"QUANTITY=", "DLL=", "CHAN_START=", "DEV_NAME=", "TRACE=", "PHONE_NO_1=", "PHONE_NO_8="}) {
    CFG_VALUE v{};
    const bool found = GCFG_GetString(w, stmt.c_str(), k, CFG_FLAG_RESTART, &v) == 0;
    out += std::string(k) +
           (found                             ? v.pszValue
            : std::string(k) == "CHAN_START=" ? "1"
                                              : "-") +
           " ";
  }
  GCFG_Close(w);
  PIB pib{};
  PRM_CFG cfg{};
  // Without parameters to look up, the channel structure alone.
  const int16_t load = ids.empty() ? 0 : 1;
  if (prmcfginit(&pib, 8, stmt.c_str(), load, &cfg) != 0) return out + "<no context>";
  const char* v = nullptr;
  for (uint16_t ch = 0; ch <= 8; ++ch) {
    out += "\n" + std::to_string(ch) + ":";
    for (const std::string& id : ids) {
      const int16_t rc = ch == 0 ? prmgetcardvalue(&pib, &cfg, id.c_str(), PRM_MODE_QUIET, &v)
                                 : prmgetchanvalue(&pib, &cfg, ch, id.c_str(), PRM_MODE_QUIET, &v);
      out += " " + id + "=" + (rc == 0 ? v : "-");
    }
    if (ch == 0) continue;
    const bool nif = prmgetcfgvalue(&pib, &cfg, ch, "NIF_RANGE=", PRM_MODE_QUIET, &v) == 0;
    out += std::string(" NIF_RANGE=") + (nif ? v : "1 TO 8");
    const bool file = prmgetcfgvalue(&pib, &cfg, ch, "CHAN_FILE=", PRM_MODE_QUIET, &v) == 0;
    out += std::string(" CHAN_FILE=") + (file ? v : "-");
  }
  prmcfgend(&pib, &cfg);
  return out;
}

// The ids of a parameter file's text.
std::vector<std::string> ids_of(const std::string& text) {
  std::vector<std::string> ids;
  for (std::size_t at = text.find("PARM_ID="); at != std::string::npos;
       at = text.find("PARM_ID=", at + 1))
    ids.push_back(text.substr(at + 8, text.find_first_of(" \n", at) - at - 8));
  return ids;
}

TEST(Writer, TestConfigurationKeepsItsMeaning) {
  Dir d;
  const std::string dir = vstest::source_path(VS_FIXTURES);
  for (const char* f : {"ACUE1.DEF", "PARM0001.DTA", "PARM0002.DTA", "PARM0003.DTA", "PARM0004.DTA",
                        "PARM0005.DTA"})
    put_scrambled(f, get(dir + "/" + f + ".txt"));
  // The driver of a statement is its card header's: this ASY card's is VFUNC.
  put_def({"ASY.DEF", "VFUNC", "ASY", "BOTH", "SHARED", card_line("ASY"), ""});
  install({{"NIF", "ACUE1", "ACUE1.DEF", "acu0", 8, 1, 1, 8},
           {"VP", "D41JCT", "D41JCT.DEF", "dxxxB1", 8, 1, 1, 8}});
  put("ORIG.CFG", get(dir + "/VSTS.CFG"));
  put("VSTS.CFG", get(dir + "/VSTS.CFG"));
  Config cfg;
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  EXPECT_EQ(cfg->severity, 0);
  EXPECT_EQ(count(cfg->tones), 8);
  ASSERT_EQ(write_vsts(cfg.get()), 0);
  const std::vector<std::string> ids = ids_of(get(dir + "/ACUE1.DEF.txt"));
  ASSERT_EQ(ids.size(), 6u);
  for (const char* type : {"NIF", "VP", "IV", "ASY", "STI", "STO"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(meaning("VSTS.CFG", type, ids), meaning("ORIG.CFG", type, ids));
  }
  // The tones keep every value the original states.
  const std::string out = get("VSTS.CFG");
  for (const char* line : {"TONETYPE=DUAL_CADENCE ID=HUP1", "FREQ_1=425 FREQ_DEV_1=25",
                           "ON_TIME=200 ON_TIME_DEV=40", "TONE_EDGE=TRAILING REPETITIONS=1"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
}

}  // namespace

namespace {

TEST(Writer, SampleConfigurationKeepsItsMeaning) {
  Dir d;
  // The sample's cards: its parameter files behind HEADER statements; no
  // device for the line and voice cards (the sample names none), echo
  // cancellation on board 3, the agent extensions on timeslots from 31.
  std::string iv = sample("IVDEF.TXT");
  iv.erase(0, iv.find(";\n") + 2);
  const struct {
    const char* file;
    const char* driver;
    const char* name;
    std::string body;
  } defs[] = {{"LINEDEF.DTA", "ACUTRNK", "ACU", sample("LINEDEF.TXT")},
              {"VPDEF.DTA", "DLGVOICE", "D41", sample("VPDEF.TXT")},
              {"DLEX.EC", "ECHOKILL", "D41B3EC", sample("ECDEF.TXT")},
              {"IV.DEF", "VFUNC", "IV", iv},
              {"TDD.DEF", "TTYSOFT", "TDD", sample("TDDDEF.TXT")},
              {"EXT.DEF", "AUXDEVS", "AUX", ""}};
  for (const auto& def : defs)
    put_def({def.file, def.driver, def.name, "BOTH", "SHARED", card_line(def.name), def.body});
  install({{"NIF", "ACU", "LINEDEF.DTA", "x", 8, 1, 1, 8},
           {"VP", "D41", "VPDEF.DTA", "x", 8, 1, 1, 8},
           {"VP", "D41B3", "VPDEF.DTA", "dxxxB3", 8, 1, 1, 8, true, true},
           {"EXT", "AUX", "EXT.DEF", "31", 2, 1, 1, 8}});
  // The parameter files the sample names where the cards' differ.
  for (const char* f : {"IVDEF", "ECDEF", "TDDDEF"})
    put_scrambled(std::string(f) + ".DTA", sample((std::string(f) + ".TXT").c_str()));
  put("ORIG.CFG", sample("VSTS.CFG"));
  put("VSTS.CFG", sample("VSTS.CFG"));
  Config cfg;
  cfg.model()->feature[4] = 1;  // the TDD modems
  for (TSHARD_ENTRY* e = cfg.model()->tshard_list; e != nullptr; e = e->next)
    if (std::string(e->device) == "x") e->device[0] = '\0';
  ASSERT_EQ(read_vsts(cfg.get()), 0);
  EXPECT_EQ(cfg->severity, 0);
  EXPECT_STREQ(at(cfg->phones, 7)->number, "5550108");
  ASSERT_EQ(write_vsts(cfg.get()), 0);
  const struct {
    const char* type;
    const char* params;
  } statements[] = {{"NIF", "LINEDEF.TXT"}, {"VP", "VPDEF.TXT"}, {"IV", "IVDEF.TXT"},
                    {"ASY", nullptr},       {"EC", "ECDEF.TXT"}, {"TDD", "TDDDEF.TXT"},
                    {"STO", nullptr},       {"STI", nullptr},    {"EXT", nullptr}};
  for (const auto& st : statements) {
    SCOPED_TRACE(st.type);
    const std::vector<std::string> ids =
        st.params != nullptr ? ids_of(sample(st.params)) : std::vector<std::string>{};
    EXPECT_EQ(meaning("VSTS.CFG", st.type, ids), meaning("ORIG.CFG", st.type, ids));
  }
  const std::string out = get("VSTS.CFG");
  for (const char* total :
       {"TOTAL_NIF=8", "TOTAL_VP=8", "TOTAL_TDD=8", "TOTAL_EXT=2", "TOTAL_EC=8", "TOTAL_STO=8"})
    EXPECT_NE(out.find(std::string("  ") + total + "\n"), std::string::npos) << total;
}

}  // namespace
