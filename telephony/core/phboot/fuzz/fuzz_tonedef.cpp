// The tone definitions of a configuration file: its first "TONE_DET"
// statement read into the six tone tables, as the initialiser reads it.
// Every tone that gets into a table is whole: the table of its class, a
// known type, an identifier blank-padded to ten characters and unique in
// the table, a value only in the fields of its type (an edge leading or
// trailing), no tone identifier yet; and no more tones than sub-statements.
// Input: the configuration file.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "confread.h"
#include "fuzz_seeds.h"
#include "nametbl.h"
#include "phglobal.h"
#include "tonedef.h"
#include "treepaths.h"

namespace {

HNT* const kTables[TONE_CLASSES] = {&hntQXHangUp,   &hntQXDTone, &hntQXBusy,
                                    &hntQXRingBack, &hntQXFAX,   &hntQXUser};
const char* const kClassWords[TONE_CLASSES] = {"HANGUP",   "DTONE", "BUSY",
                                               "RINGBACK", "FAX",   "USERTERM"};

// Each type's fields, as bits in the order of the record: frequency 1 and
// its deviation, frequency 2 and its deviation, on time and deviation, off
// time and deviation, edge, repetitions.
enum : uint16_t {
  kF1 = 1 << 0,
  kFD1 = 1 << 1,
  kF2 = 1 << 2,
  kFD2 = 1 << 3,
  kOn = 1 << 4,
  kOnD = 1 << 5,
  kOff = 1 << 6,
  kOffD = 1 << 7,
  kEdge = 1 << 8,
  kRep = 1 << 9,
};
struct Type {
  const char* word;
  uint16_t fields;
};
const Type kTypes[] = {
    {"SINGLE_EDGE", kF1 | kFD1 | kEdge},
    {"DUAL_EDGE", kF1 | kFD1 | kF2 | kFD2 | kEdge},
    {"SINGLE_DURATION", kF1 | kFD1 | kOn},
    {"DUAL_DURATION", kF1 | kFD1 | kOn | kF2 | kFD2},
    {"SINGLE_CADENCE", kF1 | kFD1 | kOn | kOnD | kOff | kOffD | kRep},
    {"DUAL_CADENCE", kF1 | kFD1 | kF2 | kFD2 | kOn | kOnD | kOff | kOffD | kRep},
    {"SINGLE_FREQUENCY", kF1 | kFD1},
    {"DUAL_FREQUENCY", kF1 | kFD1 | kF2 | kFD2},
};
const char* const kKeywords[] = {"FREQ_1",    "FREQ_DEV_1",  "FREQ_2",   "FREQ_DEV_2",
                                 "ON_TIME",   "ON_TIME_DEV", "OFF_TIME", "OFF_TIME_DEV",
                                 "TONE_EDGE", "REPETITIONS"};

void check(bool ok) {
  if (!ok) std::abort();
}

// A tone as a configuration writes it, every field of its type given.
std::string tone(int cls, const Type& t, const std::string& id, int seed) {
  std::ostringstream s;
  s << "  TONECLASS=" << kClassWords[cls] << "\n    TONETYPE=" << t.word << " ID=" << id << "\n";
  for (int f = 0; f < 10; ++f) {
    if ((t.fields & (1 << f)) == 0) continue;
    s << "    " << kKeywords[f] << '=';
    if (f == 8) {
      s << (seed % 2 ? "TRAILING" : "LEADING");
    } else {
      s << 25 * (seed + f + 1);
    }
    s << '\n';
  }
  s << "    :\n";
  return s.str();
}

std::string file_text(const char* name) {
  std::ifstream f(name, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The words of a record by field, in the order of the bits above.
std::vector<uint16_t> words(const TONEDEF& r) {
  return {r.usFreq1,     r.usFreqDev1, r.usFreq2,      r.usFreqDev2, r.usOnTime,
          r.usOnTimeDev, r.usOffTime,  r.usOffTimeDev, r.usEdge,     r.usRepetitions};
}

// Every tone of table `cls`: checked; their number.
int16_t check_table(int cls) {
  int16_t n = -1;
  check(NT_Size(nullptr, *kTables[cls], &n) == 0 && n >= 0);
  for (uint16_t i = 0; i < static_cast<uint16_t>(n); ++i) {
    char* name = nullptr;
    void* data = nullptr;
    check(NT_GetData(nullptr, *kTables[cls], i, &name, &data) == 0 && data != nullptr);
    TONEDEF r;
    std::memcpy(&r, data, sizeof r);
    check(r.usClass == cls + 1 && r.usType >= 1 && r.usType <= std::size(kTypes));
    check(std::strncmp(name, r.achId, TONE_ID_LEN) == 0 && std::strlen(name) == TONE_ID_LEN);
    check(std::memchr(r.achId, '\0', TONE_ID_LEN) == nullptr && r.usToneId == 0);
    const uint16_t fields = kTypes[r.usType - 1].fields;
    const std::vector<uint16_t> w = words(r);
    for (int f = 0; f < 10; ++f)
      if ((fields & (1 << f)) == 0) check(w[f] == 0);
    if (fields & kEdge) check(r.usEdge == TONE_EDGE_LEADING || r.usEdge == TONE_EDGE_TRAILING);
    // Unique, ignoring case, as the table finds them.
    for (uint16_t j = 0; j < i; ++j) {
      char* other = nullptr;
      check(NT_GetData(nullptr, *kTables[cls], j, &other, nullptr) == 0);
      check(strncasecmp(other, name, TONE_ID_LEN) != 0);
    }
  }
  return n;
}

// Occurrences of `what` in `s`, ignoring case.
size_t count(const char* s, const char* what) {
  size_t n = 0;
  for (const char* at = strcasestr(s, what); at != nullptr; at = strcasestr(at + 1, what)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    add(fuzzseeds::bytes(file_text(vstest::source_path(VS_SAMPLE "/VSTS.CFG").c_str())));
    std::string all = "TYPE=TONE_DET\n";
    for (size_t t = 0; t < std::size(kTypes); ++t) {
      const int cls = static_cast<int>(t % TONE_CLASSES);
      const std::string one = tone(cls, kTypes[t], "T" + std::to_string(t), static_cast<int>(t));
      add(fuzzseeds::bytes("TYPE=TONE_DET\n" + one + ";\n"));
      all += one;
    }
    add(fuzzseeds::bytes(all + tone(0, kTypes[0], "t0", 1) + ";\nTYPE=INF\n  TOTAL_NIF=1\n;\n"));
  });
  // Messages go to standard output; the harness does not need them.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen("VSTS.CFG", "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  PIB pib{};
  check(tone_create_tables(&pib) == 0);
  CFG_WORKAREA* w = nullptr;
  check(CFG_Open(&pib, &w) == CFG_OK);
  CFG_STMT st{};
  int16_t tones = 0;
  size_t subs = 0;
  if (CFG_GetStmt(&pib, w, "VSTS.CFG", nullptr, "TONE_DET", CFG_MODE_FIRST, &st) == CFG_OK) {
    const int16_t rc = tone_define(&pib, st.pszStmt);
    check(rc == 0 || rc == TONE_RC_DEFINITION || rc == TONE_RC_FAILURE);
    subs = count(st.pszStmt, "TONECLASS=");
  }
  CFG_Close(&pib, w);
  for (int c = 0; c < TONE_CLASSES; ++c) tones = static_cast<int16_t>(tones + check_table(c));
  check(static_cast<size_t>(tones) <= subs);
  for (HNT* t : kTables) {
    NT_Destroy(nullptr, *t);
    *t = nullptr;
  }
  return 0;
}
