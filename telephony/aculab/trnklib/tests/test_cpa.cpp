// Call-progress set-up on the simulated board, the hang-up termination
// tables, and the qualification templates of "vststplt.cfg" read, written
// into a board and printed. Cases that read the file run in a copy of the
// process: the file is read once per process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "memstream.h"
#include "phmem.h"
#include "templates.h"
#include "testenv.h"
#include "tonedef.h"
#include "trnklib.h"
#include "trnktest.h"
#include "tshost.h"
#include "voxlib.h"
#include "voxsim.h"

namespace {

namespace fs = std::filesystem;

using trnktest::in_child;
using trnktest::messages;

std::string printed(const std::function<void(FILE*)>& f) { return vstest::written(f); }

PIB* host() {
  fs::copy_file(vstest::bin("EMSG.MFL"), "EMSG.MFL", fs::copy_options::overwrite_existing);
  static PIB* h = tshost::start(2, 4);
  (void)h;
  return tshost::pib(COMP_NIF, 2);
}

// ---- hang-up termination tables ----------------------------------------------

struct Entry {
  unsigned short type, termno, length, flags, data;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> entries(const DV_TPT* t) {
  std::vector<Entry> out;
  for (; t != nullptr; ++t) {
    out.push_back({t->tp_type, t->tp_termno, t->tp_length, t->tp_flags, t->tp_data});
    if (t->tp_type == IO_EOT || out.size() > 20) break;
  }
  return out;
}

TEST(HangUpTables, EntriesAndTheTwoStarts) {
  PIB* p = tshost::pib(COMP_NIF, 0);
  unsigned char two[] = {1, 2, 255};
  unsigned char one[] = {7, 255};
  unsigned char none[] = {255};
  struct Case {
    const char* what;
    uint16_t sil, nosil, lc, pm1, pm2, pm3, pm4, pm5;
    unsigned char* tones;
    std::vector<Entry> full;
    int nosil_from;  // -1 null
  };
  const std::vector<Case> cases = {
      {"nothing", 0, 0, 0, 0, 0, 0, 0, 0, nullptr, {}, -1},
      {"silence and tones",
       300,
       0,
       0,
       0,
       0,
       0,
       0,
       0,
       two,
       {{IO_CONT, DX_MAXSIL, 300, 8, 0}, {IO_CONT, DX_TONE, 1, 11, 1}, {IO_EOT, DX_TONE, 2, 11, 1}},
       1},
      {"tones only", 0, 0, 0, 0, 0, 0, 0, 0, one, {{IO_EOT, DX_TONE, 7, 11, 1}}, 0},
      {"an empty tone list", 0, 0, 0, 0, 0, 0, 0, 0, none, {}, -1},
      {"silence only", 300, 0, 0, 0, 0, 0, 0, 0, nullptr, {{IO_EOT, DX_MAXSIL, 300, 8, 0}}, -1},
      {"pattern values 2 and 4",
       0,
       0,
       0,
       0,
       20,
       0,
       40,
       0,
       nullptr,
       {{IO_CONT, DX_PMOFF, 0, 0, 40}, {IO_EOT, DX_PMON, 0, 0, 20}},
       0},
      {"every value",
       100,
       200,
       30,
       1,
       2,
       3,
       4,
       5,
       one,
       {{IO_CONT, DX_MAXSIL, 100, 8, 0},
        {IO_CONT, DX_MAXNOSIL, 200, 8, 0},
        {IO_CONT, DX_LCOFF, 30, 11, 0},
        {IO_CONT, DX_PMOFF, 5, 3, 4},
        {IO_CONT, DX_PMON, 0, 1, 2},
        {IO_EOT, DX_TONE, 7, 11, 1}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DV_TPT* full = reinterpret_cast<DV_TPT*>(1);
    DV_TPT* nosil = reinterpret_cast<DV_TPT*>(1);
    nu_initHUPTpt(p, &full, &nosil, c.sil, c.nosil, c.lc, c.pm1, c.pm2, c.pm3, c.pm4, c.pm5,
                  c.tones);
    EXPECT_EQ(entries(full), c.full);
    if (c.nosil_from < 0)
      EXPECT_EQ(nosil, nullptr);
    else
      EXPECT_EQ(nosil, full + c.nosil_from);
    ts_free(p, full);  // the line's, for its life; the test's here
  }
}

// ---- call-progress set-up ------------------------------------------------------

TEST(Cpa, StandardAndEnhancedOnTheBoard) {
  in_child([] {
    PIB* p = host();
    ASSERT_EQ(tone_create_tables(p), 0);
    ASSERT_EQ(tone_define(p,
                          "TYPE=TONE_DET TONECLASS=FAX TONETYPE=SINGLE_DURATION FREQ_1=1300 "
                          "FREQ_DEV_1=50 ON_TIME=60 ID=FAX2 :"),
              0);
    ASSERT_EQ(nu_checktones(p, 0, 0), 0);
    vsim_reset();
    const int ch = dx_open("dxxxB1C1", 0);
    ASSERT_GT(ch, 0);
    ASSERT_EQ(dx_bldst(5, 1000, 50, TN_LEADING), 0);
    ASSERT_EQ(dx_addtone(ch, 0, 0), 0);
    DX_CAP cap{};
    dx_clrcap(&cap);
    cap.ca_noanswer = 3000;
    const std::string std_log =
        printed([&](FILE* f) { EXPECT_EQ(nu_initCPA(p, ch, 0, f, &cap), 0); });
    EXPECT_EQ(vsim_chan_tones(ch), 0);  // the channel's tones removed
    EXPECT_TRUE(std::regex_search(
        std_log, std::regex("^Line 03 \\d\\d:\\d\\d:\\d\\d Standard CPA Initialised\n"
                            "    Dialogic Call Analysis Parameters at ")))
        << std_log;
    EXPECT_NE(std_log.find("       ca_noanswer=3000, ca_maxintering="), std::string::npos);
    EXPECT_NE(std_log.find("ca_intfltr=" + std::to_string(cap.ca_intfltr) + "\n        ca_hisiz="),
              std::string::npos);
    VSIM_TONEDEF fax{};
    EXPECT_EQ(vsim_chan_std_tone(ch, TID_FAX2, &fax), -1);  // no analysis set up yet

    const std::string enh_log =
        printed([&](FILE* f) { EXPECT_EQ(nu_initCPA(p, ch, 1, f, &cap), 0); });
    EXPECT_NE(enh_log.find(" Enhanced CPA Initialised\n"), std::string::npos) << enh_log;
    ASSERT_EQ(vsim_chan_std_tone(ch, TID_FAX2, &fax), 0);
    EXPECT_EQ(fax.freq1, 1300);
    EXPECT_EQ(fax.ontime, 60);
    // A failing set-up is told in the log and the result.
    ASSERT_EQ(vsim_fail(ch, "dx_initcallp", EDX_SYSTEM, 1), 0);
    const std::string bad = printed([&](FILE* f) { EXPECT_EQ(nu_initCPA(p, ch, 1, f, &cap), 1); });
    EXPECT_NE(bad.find(" Enhanced CPA Initialisation Error 0001\n"), std::string::npos) << bad;
  });
}

// ---- templates -------------------------------------------------------------------

void write(const std::string& text) { std::ofstream("vststplt.cfg") << text; }

struct FileCase {
  const char* what;
  std::string file;
  int16_t rc;
  std::vector<std::string> messages;
  std::string printed;
};

TEST(Templates, FileCases) {
  const std::vector<FileCase> cases = {
      {"repeated keyword",
       "TYPE=PAMD\nTEMPLATE=1\nMAXSIL=400\n;\nTYPE=PAMD\nTEMPLATE=1\nMAXSIL=500\nBHPARM=3\n;\n",
       1,
       {"Template file vststplt.cfg: keyword MAXSIL= is given more than once"},
       "User defined templates\n  TYPE=PAMD\n    TEMPLATE=1\n    BHPARM=3\n    MAXSIL=400\n  ;\n"},
      {"no template",
       "TYPE=GENTONE NFRM=3;\nTYPE=PVD TEMPLATE=2 MAXPK=9;\n",
       1,
       {"Template file vststplt.cfg: statement without TEMPLATE=: TYPE=GENTONE NFRM=3"},
       "User defined templates\n  TYPE=PVD\n    TEMPLATE=2\n    MAXPK=9\n  ;\n"},
      {"unknown keyword",
       "TYPE=pvd TEMPLATE=2 FOO=1 MAXRING=4;\n",
       0,
       {"Template file vststplt.cfg: keyword FOO= is not known"},
       "User defined templates\n  TYPE=PVD\n    TEMPLATE=2\n    MAXRING=4\n  ;\n"},
      {"out of range",
       "TYPE=PVD TEMPLATE=2 QMAXSNR=70000 QMINSNR=65535;\n",
       1,
       {"Template file vststplt.cfg: the value of QMAXSNR= is not a number from 0 to 65535"},
       "User defined templates\n  TYPE=PVD\n    TEMPLATE=2\n    QMINSNR=65535\n  ;\n"},
      {"no file", "", 0, {}, "User defined templates\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    in_child([&] {
      PIB* p = host();
      if (c.file.empty())
        fs::remove("vststplt.cfg");
      else
        write(c.file);
      int16_t rc = -1;
      EXPECT_EQ(messages([&] { rc = nu_inittemplates(p); }), c.messages);
      EXPECT_EQ(rc, c.rc);
      EXPECT_EQ(printed([&](FILE* f) { nu_printtemplates(p, f); }), c.printed);
      EXPECT_EQ(nu_inittemplates(p), 0);  // read once
    });
  }
}

TEST(Templates, BoardTakesOnlyTheGivenFieldsAndThePrintReadsBack) {
  in_child([] {
    PIB* p = host();
    write(
        "* templates\nTYPE=GENTONE TEMPLATE=2 NFRM=5 OLDPRM=7;\n"
        "TYPE=PVD TEMPLATE=3 QMAXSNR=1000 PVDRBHIG=11;\n"
        "TYPE=PAMD TEMPLATE=1 MAXANSIZ=12 BANDF_HIGH=13;\nTYPE=PAMD TEMPLATE=4 MAXSIL=400;\n");
    ASSERT_EQ(nu_inittemplates(p), 0);
    vsim_reset();
    const int board = dx_open("dxxxB1", 0);
    ASSERT_GT(board, 0);
    // Every template byte set, so a field written whole shows.
    auto fill = [&](unsigned short n) {
      DX_QUALTMPLT q;
      std::memset(q.qt_data, 0xEE, sizeof q.qt_data);
      EXPECT_EQ(dx_setqualtmplate(board, n, &q), 0);
      return q;
    };
    DX_QUALTMPLT want[5];
    for (unsigned short n = 1; n <= 4; ++n) want[n] = fill(n);
    auto put = [](DX_QUALTMPLT& q, size_t off, unsigned v, size_t width) {
      for (size_t i = 0; i < width; ++i)
        q.qt_data[off + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put(want[2], DX_QT_NFRM, 5, 2);
    put(want[2], DX_QT_OLDPRM, 7, 2);
    put(want[3], DX_QT_QMAXSNR, 1000, 4);
    put(want[3], DX_QT_PVDRBHIG, 11, 2);
    put(want[1], DX_QT_MAXANSIZ, 12, 2);
    put(want[1], DX_QT_BANDF_HIGH, 13, 2);
    put(want[4], DX_QT_MAXSIL, 400, 2);
    EXPECT_EQ(nu_settemplates(p, static_cast<int16_t>(board)), 0);
    for (unsigned short n = 1; n <= 4; ++n) {
      DX_QUALTMPLT got{};
      ASSERT_EQ(dx_getqualtmplate(board, n, &got), 0);
      EXPECT_EQ(std::memcmp(got.qt_data, want[n].qt_data, sizeof got.qt_data), 0) << n;
    }
    // A board that cannot be read: each template alone, the result 1.
    ASSERT_EQ(vsim_fail(board, "dx_getqualtmplate", EDX_SYSTEM, 1), 0);
    EXPECT_EQ(nu_settemplates(p, static_cast<int16_t>(board)), 1);

    // The print is a template file of the same lists.
    const std::string text = printed([&](FILE* f) { nu_printtemplates(p, f); });
    fs::create_directory("again");
    std::ofstream("again/vststplt.cfg") << text;
    trnk::Templates first, second;
    ASSERT_EQ(trnk::read_templates(p, "vststplt.cfg", first), 0);
    ASSERT_EQ(trnk::read_templates(p, "again/vststplt.cfg", second), 0);
    for (int k = 0; k < trnk::kKinds; ++k) {
      ASSERT_EQ(first[k].size(), second[k].size()) << k;
      for (size_t i = 0; i < first[k].size(); ++i) {
        EXPECT_EQ(first[k][i].number, second[k][i].number);
        EXPECT_EQ(first[k][i].value, second[k][i].value);
        EXPECT_EQ(first[k][i].given, second[k][i].given);
      }
    }
  });
}

}  // namespace
