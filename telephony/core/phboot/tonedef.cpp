// Tone detection definitions: the six tone tables of PHGLOBAL and the
// reader of the configuration's "TONE_DET" statement.
#include "tonedef.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "confread.h"
#include "nametbl.h"
#include "phglobal.h"
#include "phmsgs.h"

namespace {

constexpr int16_t kKind = TSMSG_KIND_16;
constexpr int16_t kMsgNoWorkArea = 2911;
constexpr int16_t kMsgFailure = 3645;
constexpr int16_t kMsgClass = 3646;
constexpr int16_t kMsgType = 3647;
constexpr int16_t kMsgAbsent = 3648;
constexpr int16_t kMsgValue = 3649;
constexpr int16_t kMsgTwice = 3650;
constexpr int16_t kMsgMissing = 3651;

constexpr uint16_t kTableSlots = 4;

struct ToneClass {
  const char* word;
  HNT* table;
  const char* create;  // what failed, in message 3645
};

const ToneClass kClasses[TONE_CLASSES] = {
    {"HANGUP", &hntQXHangUp, "NT_Create hntQXHangUp"},
    {"DTONE", &hntQXDTone, "NT_Create hntQXDTone"},
    {"BUSY", &hntQXBusy, "NT_Create hntQXBusy"},
    {"RINGBACK", &hntQXRingBack, "NT_Create hntQXRingBack"},
    {"FAX", &hntQXFAX, "NT_Create hntQXFAX"},
    {"USERTERM", &hntQXUser, "NT_Create hntQXUser"},
};

// Keywords of the numeric fields (and the edge), by field.
enum Field { F1, FD1, F2, FD2, ON, OND, OFF, OFFD, EDGE, REP };

struct FieldDef {
  const char* keyword;
  uint16_t TONEDEF::*member;
};

const FieldDef kFields[] = {
    {"FREQ_1=", &TONEDEF::usFreq1},     {"FREQ_DEV_1=", &TONEDEF::usFreqDev1},
    {"FREQ_2=", &TONEDEF::usFreq2},     {"FREQ_DEV_2=", &TONEDEF::usFreqDev2},
    {"ON_TIME=", &TONEDEF::usOnTime},   {"ON_TIME_DEV=", &TONEDEF::usOnTimeDev},
    {"OFF_TIME=", &TONEDEF::usOffTime}, {"OFF_TIME_DEV=", &TONEDEF::usOffTimeDev},
    {"TONE_EDGE=", &TONEDEF::usEdge},   {"REPETITIONS=", &TONEDEF::usRepetitions},
};

struct ToneType {
  const char* word;
  std::initializer_list<Field> fields;  // in the order they are read
};

const ToneType kTypes[] = {
    {"SINGLE_EDGE", {F1, FD1, EDGE}},
    {"DUAL_EDGE", {F1, FD1, F2, FD2, EDGE}},
    {"SINGLE_DURATION", {F1, FD1, ON}},
    {"DUAL_DURATION", {F1, FD1, ON, F2, FD2}},
    {"SINGLE_CADENCE", {F1, FD1, ON, OND, OFF, OFFD, REP}},
    {"DUAL_CADENCE", {F1, FD1, F2, FD2, ON, OND, OFF, OFFD, REP}},
    {"SINGLE_FREQUENCY", {F1, FD1}},
    {"DUAL_FREQUENCY", {F1, FD1, F2, FD2}},
};

// Message 3645 with a text and a code.
void failure(PIB* pib, const std::string& what, int32_t code) {
  TSMsgSystem(kMsgFailure, pib, kKind, what.c_str(), &code);
}

// Reads one value of the tone; 0, or a failure already reported.
int16_t read_field(PIB* pib, CFG_WORKAREA* w, const std::string& sub, const FieldDef& f,
                   TONEDEF& rec) {
  CFG_VALUE v{};
  const uint16_t rc = CFG_GetString(pib, w, sub.c_str(), f.keyword, 1, &v);
  if (rc == CFG_RC_NO_KEYWORD) {
    TSMsgSystem(kMsgAbsent, pib, kKind, f.keyword, nullptr);
    return TONE_RC_DEFINITION;
  }
  if (rc != CFG_OK) {
    failure(pib, std::string("CFG_GetString ") + f.keyword, rc);
    return TONE_RC_DEFINITION;
  }
  if (f.member == &TONEDEF::usEdge) {
    if (strcasecmp(v.pszValue, "LEADING") == 0) {
      rec.usEdge = TONE_EDGE_LEADING;
    } else if (strcasecmp(v.pszValue, "TRAILING") == 0) {
      rec.usEdge = TONE_EDGE_TRAILING;
    } else {
      TSMsgSystem(kMsgValue, pib, kKind, f.keyword, v.pszValue);
      return TONE_RC_DEFINITION;
    }
    return 0;
  }
  uint16_t n = 0;
  if (CFG_GetUSNum(pib, w, v.pszValue, &n) != CFG_OK) {
    TSMsgSystem(kMsgValue, pib, kKind, f.keyword, v.pszValue);
    return TONE_RC_DEFINITION;
  }
  rec.*f.member = n;
  return 0;
}

// One "TONECLASS=" sub-statement: 0, TONE_RC_DEFINITION or TONE_RC_FAILURE.
int16_t define_one(PIB* pib, CFG_WORKAREA* w, const std::string& sub) {
  CFG_VALUE v{};
  uint16_t rc = CFG_GetString(pib, w, sub.c_str(), "TONECLASS=", 1, &v);
  if (rc != CFG_OK) {
    failure(pib, "CFG_GetString TONECLASS=", rc);
    return TONE_RC_FAILURE;
  }
  const ToneClass* cls = nullptr;
  uint16_t class_no = 0;
  for (uint16_t i = 0; i < TONE_CLASSES && cls == nullptr; ++i)
    if (strcasecmp(v.pszValue, kClasses[i].word) == 0) {
      cls = &kClasses[i];
      class_no = static_cast<uint16_t>(i + 1);
    }
  if (cls == nullptr) {
    TSMsgSystem(kMsgClass, pib, kKind, v.pszValue, nullptr);
    return TONE_RC_DEFINITION;
  }

  rc = CFG_GetString(pib, w, sub.c_str(), "TONETYPE=", 1, &v);
  if (rc != CFG_OK) {
    TSMsgSystem(kMsgMissing, pib, kKind, "TONETYPE=", nullptr);
    return TONE_RC_DEFINITION;
  }
  const ToneType* type = nullptr;
  uint16_t type_no = 0;
  for (uint16_t i = 0; i < std::size(kTypes) && type == nullptr; ++i)
    if (strcasecmp(v.pszValue, kTypes[i].word) == 0) {
      type = &kTypes[i];
      type_no = static_cast<uint16_t>(i + 1);
    }
  if (type == nullptr) {
    TSMsgSystem(kMsgType, pib, kKind, v.pszValue, nullptr);
    return TONE_RC_DEFINITION;
  }

  TONEDEF rec{};
  rec.usType = type_no;
  int16_t result = 0;
  for (Field f : type->fields)
    if (read_field(pib, w, sub, kFields[f], rec) != 0) result = TONE_RC_DEFINITION;

  rc = CFG_GetString(pib, w, sub.c_str(), "ID=", 1, &v);
  if (rc == CFG_RC_NO_KEYWORD) {
    TSMsgSystem(kMsgAbsent, pib, kKind, "ID=", nullptr);
    result = TONE_RC_DEFINITION;
  } else if (rc != CFG_OK) {
    failure(pib, "CFG_GetString ID=", rc);
    result = TONE_RC_DEFINITION;
  } else if (std::strlen(v.pszValue) > TONE_ID_LEN) {
    TSMsgSystem(kMsgValue, pib, kKind, "ID=", v.pszValue);
    result = TONE_RC_DEFINITION;
  } else {
    std::memset(rec.achId, ' ', TONE_ID_LEN);
    std::memcpy(rec.achId, v.pszValue, std::strlen(v.pszValue));
  }
  if (result != 0) return result;

  rec.usClass = class_no;
  const std::string key(rec.achId, TONE_ID_LEN);
  void* data = nullptr;
  const int16_t nt = NT_Find(pib, *cls->table, key.c_str(), 0, 1, sizeof rec, nullptr, &data);
  if (nt == NT_RC_FOUND) {
    TSMsgSystem(kMsgTwice, pib, kKind, key.c_str(), nullptr);
    return TONE_RC_DEFINITION;
  }
  if (nt != NT_RC_ADDED) {
    failure(pib, std::string("NT_Find ") + cls->word, nt);
    return TONE_RC_FAILURE;
  }
  std::memcpy(data, &rec, sizeof rec);
  return 0;
}

}  // namespace

extern "C" {

int16_t tone_create_tables(PIB* pib) {
  int16_t result = 0;
  for (const ToneClass& c : kClasses) {
    const int16_t rc = NT_Create(pib, kTableSlots, c.table);
    if (rc != 0) {
      failure(pib, c.create, rc);
      result = TONE_RC_FAILURE;
    }
  }
  return result;
}

int16_t tone_define(PIB* pib, const char* statement) {
  CFG_WORKAREA* w = nullptr;
  if (CFG_Open(pib, &w) != CFG_OK) {
    TSMsgSystem(kMsgNoWorkArea, pib, kKind, nullptr, nullptr);
    return TONE_RC_FAILURE;
  }
  int16_t result = 0;
  while (result == 0) {
    CFG_SUBSTMT sub{};
    const uint16_t rc = CFG_GetSubStmt(pib, w, statement, "TONECLASS=", ":", CFG_MODE_NEXT, &sub);
    if (rc == CFG_RC_NO_SUBSTMT) break;
    if (rc != CFG_OK) {
      failure(pib, "CFG_GetSubStmt TONECLASS=", rc);
      result = TONE_RC_FAILURE;
      break;
    }
    result = define_one(pib, w, sub.pszSubStmt);
  }
  CFG_Close(pib, w);
  return result;
}

}  // extern "C"
