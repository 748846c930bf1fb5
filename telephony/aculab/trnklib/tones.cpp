// Tone definitions: the one check of the tone tables, the hang-up and user
// tones built on a voice channel, the standard call-progress tones
// replaced, and the printed tables.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "dxtrace.h"
#include "linetrace.h"
#include "nametbl.h"
#include "phglobal.h"
#include "phmem.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "tonedef.h"
#include "trckit.h"
#include "trnklib.h"
#include "voxlib.h"

namespace {

using trnk::trace;
using trnk::tracing;

constexpr int kMaxUser = 10;
constexpr uint16_t kInvalidId = 9999;

struct Table {
  HNT* table;
  const char* cls;    // class text in messages
  const char* title;  // title in prints
};
// In class order.
const Table kTables[TONE_CLASSES] = {
    {&hntQXHangUp, "Hangup", "Hangup"}, {&hntQXDTone, "Dial", "Dial"},
    {&hntQXBusy, "Busy", "Busy"},       {&hntQXRingBack, "RingBack", "RingBack"},
    {&hntQXFAX, "FAX/MODEM", "Fax"},    {&hntQXUser, "User Term", "User"},
};

uint16_t type_of(const TONEDEF* d) { return tonedef_get(&d->usType); }
uint16_t id_of(const TONEDEF* d) { return tonedef_get(&d->usToneId); }

// The name over all 10 characters, case ignored ("BUSY1" stands padded).
bool named(const TONEDEF* d, const char* name) {
  char want[TONE_ID_LEN];
  std::memset(want, ' ', sizeof want);
  std::memcpy(want, name, std::strlen(name));
  for (int i = 0; i < TONE_ID_LEN; ++i)
    if (std::toupper(static_cast<unsigned char>(d->achId[i])) !=
        std::toupper(static_cast<unsigned char>(want[i])))
      return false;
  return true;
}
bool named_any(const TONEDEF* d, const char* a, const char* b, const char* c = nullptr) {
  return named(d, a) || named(d, b) || (c != nullptr && named(d, c));
}

bool freq_type(uint16_t t) { return t == TONE_SINGLE_FREQUENCY || t == TONE_DUAL_FREQUENCY; }
bool cadence_type(uint16_t t) { return t == TONE_SINGLE_CADENCE || t == TONE_DUAL_CADENCE; }
bool duration_type(uint16_t t) { return t == TONE_SINGLE_DURATION || t == TONE_DUAL_DURATION; }

void toneerror(PIB* pib, const TONEDEF* d, int16_t msgno) {
  char name[TONE_ID_LEN + 1];
  std::memcpy(name, d->achId, TONE_ID_LEN);
  name[TONE_ID_LEN] = 0;
  for (int i = TONE_ID_LEN - 1; i >= 1 && name[i] == ' '; --i) name[i] = 0;
  TSMsgSystem(msgno, pib, TSMSG_KIND_16, kTables[d->usClass - 1].cls, name);
}

// Deviation rule: within 270..3100 around, below the value.
bool freq_dev_ok(int f, int dev) { return f - dev >= 270 && f + dev <= 3100 && dev < f; }
bool time_dev_ok(int t, int dev) { return t - dev >= 3 && t + dev <= 10000 && dev < t; }

int checkfreq(PIB* pib, const TONEDEF* d) {
  int bad = 0;
  const int f1 = d->usFreq1, d1 = d->usFreqDev1, f2 = d->usFreq2, d2 = d->usFreqDev2;
  if (f1 < 300 || f1 > 3000) {
    toneerror(pib, d, 3783);
    bad = 1;
  } else if (!freq_dev_ok(f1, d1)) {
    toneerror(pib, d, 3784);
    bad = 1;
  }
  const uint16_t t = type_of(d);
  if (t == TONE_DUAL_EDGE || t == TONE_DUAL_DURATION || t == TONE_DUAL_CADENCE) {
    if (f2 < 300 || f2 > 3000) {
      toneerror(pib, d, 3785);
      bad = 1;
    } else if (!freq_dev_ok(f2, d2)) {
      toneerror(pib, d, 3786);
      bad = 1;
    } else if (bad == 0) {
      const bool first_lo = f1 < f2;  // equal: the first is hi
      const int lo = first_lo ? f1 : f2, dlo = first_lo ? d1 : d2;
      const int hi = first_lo ? f2 : f1, dhi = first_lo ? d2 : d1;
      if (!(lo + dlo < hi + dhi && lo - dlo < hi - dhi)) {
        toneerror(pib, d, 3833);
        bad = 1;
      }
    }
  }
  return bad;
}

int checkdur(PIB* pib, const TONEDEF* d) {
  const uint16_t t = type_of(d);
  if (t < TONE_SINGLE_DURATION || t > TONE_DUAL_CADENCE) return 0;
  int bad = 0;
  if (d->usOnTime < 3 || d->usOnTime > 10000) {
    toneerror(pib, d, 3787);
    bad = 1;
  } else if (!time_dev_ok(d->usOnTime, d->usOnTimeDev)) {
    toneerror(pib, d, 3788);
    bad = 1;
  }
  if (cadence_type(t)) {
    if (d->usOffTime < 3 || d->usOffTime > 10000) {
      toneerror(pib, d, 3789);
      bad = 1;
    } else if (!time_dev_ok(d->usOffTime, d->usOffTimeDev)) {
      toneerror(pib, d, 3790);
      bad = 1;
    }
  }
  return bad;
}

int checkrep(PIB* pib, const TONEDEF* d) {
  if (!cadence_type(type_of(d))) return 0;
  if (d->usRepetitions == 0 || d->usRepetitions > 1000) {
    toneerror(pib, d, 3791);
    return 1;
  }
  return 0;
}

int checkvalues(PIB* pib, const TONEDEF* d) {
  const int a = checkfreq(pib, d);
  const int b = checkdur(pib, d);
  const int c = checkrep(pib, d);
  return a | b | c;
}

// Whether the definition of class `cls` is valid (messages for what is not).
bool check_one(PIB* pib, int cls, const TONEDEF* d) {
  const uint16_t t = type_of(d);
  auto fail = [&](int16_t msg) {
    toneerror(pib, d, msg);
    return false;
  };
  switch (cls) {
    case TONE_CLASS_HANGUP:
      if (freq_type(t)) return fail(3782);
      break;
    case TONE_CLASS_DTONE:
      if (!freq_type(t)) {
        trace(pib, "dial tone bad type", t);
        return fail(3792);
      }
      if (!named_any(d, "DTONEL", "DTONEI", "DTONEX")) return fail(3793);
      break;
    case TONE_CLASS_BUSY:
      if (named_any(d, "BUSY1", "BUSY2")) return cadence_type(t) ? true : fail(3794);
      if (freq_type(t)) return fail(3795);
      break;
    case TONE_CLASS_RINGBACK:
      if (named_any(d, "RINGBACK1", "RINGBACK2")) {
        if (!cadence_type(t)) return fail(3796);
      } else if (freq_type(t)) {
        return fail(3797);
      }
      break;
    case TONE_CLASS_FAX:
      if (named_any(d, "FAX1", "FAX2")) {
        if (!duration_type(t)) return fail(3798);
      } else if (freq_type(t)) {
        return fail(3799);
      }
      break;
    default: {
      const int c0 = std::tolower(static_cast<unsigned char>(d->achId[0]));
      if (c0 < 'e' || c0 > 'n' || d->achId[1] != ' ') return fail(3793);
      break;
    }
  }
  return checkvalues(pib, d) == 0;
}

std::mutex g_check_lock;
bool g_checked = false;  // under g_check_lock
std::atomic<bool> g_limit_logged{false};

std::mutex g_hup_lock;
unsigned char* g_hup_list = nullptr;  // under g_hup_lock; never freed

const char* const kNtName[TONE_CLASSES] = {"HUP", "Dial", "Busy", "RingBack", "FAX", "UserTerm"};

int16_t check_tables(PIB* pib) {
  uint16_t next = 1;
  for (int c = 0; c < TONE_CLASSES; ++c) {
    int16_t n = 0;
    int16_t rc = NT_Size(pib, *kTables[c].table, &n);
    if (rc != 0) {
      trace(pib, "NT_Size HUP error", rc);
      ts_loginterr(pib, 1, "nu_checktones NT_Size (%s) error %d", kNtName[c], rc);
      return 1;
    }
    if (c == TONE_CLASS_USER - 1 && n > kMaxUser) {
      trace(pib, "Number of defined tones exceeds maximum limit", n);
      if (!g_limit_logged.exchange(true))
        ts_loginterr(pib, 0, "Number of user defined tones exceeds limit of %d", kMaxUser);
      n = kMaxUser;
    }
    for (uint16_t i = 0; i < static_cast<uint16_t>(n); ++i) {
      char* name = nullptr;
      void* data = nullptr;
      rc = NT_GetData(pib, *kTables[c].table, i, &name, &data);
      if (rc != 0 || data == nullptr) {
        trace(pib, "NT_GetData error", rc);
        ts_loginterr(pib, 1, "nu_checktone NT_GetData %s index %u, error %d", kNtName[c], i, rc);
        return 1;
      }
      auto* d = static_cast<TONEDEF*>(data);
      if (check_one(pib, c + 1, d)) {
        tonedef_put(&d->usToneId, next++);
      } else {
        tonedef_put(&d->usType, TONE_TYPE_INVALID);
        tonedef_put(&d->usToneId, kInvalidId);
      }
    }
  }
  return 0;
}

// One tone built and added to the channel: 0 or 1.
int buildtone(PIB* pib, const TONEDEF* d, int16_t chan, unsigned char digtype) {
  const unsigned t = type_of(d), id = id_of(d);
  trace(pib, "tone type", static_cast<int>(t));
  trace(pib, "tone id", static_cast<int>(id));
  const unsigned f1 = d->usFreq1, f1d = d->usFreqDev1, f2 = d->usFreq2, f2d = d->usFreqDev2;
  const unsigned on = d->usOnTime, ond = d->usOnTimeDev, off = d->usOffTime, offd = d->usOffTimeDev,
                 rep = d->usRepetitions;
  const unsigned edge = d->usEdge == TONE_EDGE_LEADING ? TN_LEADING : TN_TRAILING;
  const unsigned h = on / 2, mh = (65536u - h) & 0xFFFFu;
  int rc;
  const char* fn;
  switch (t) {
    case TONE_SINGLE_EDGE:
      fn = "dx_bldst";
      DxTraceCall(pib, 0, fn, "buildtone", chan, nullptr, nullptr, "id=%u f1=%u f1d=%u e=%u", id,
                  f1, f1d, edge);
      rc = dx_bldst(id, f1, f1d, edge);
      break;
    case TONE_DUAL_EDGE:
      fn = "dx_blddt";
      DxTraceCall(pib, 0, fn, "buildtone", chan, nullptr, nullptr,
                  "id=%u f1=%u f1d=%u f2=%u f2d=%u e=%u", id, f1, f1d, f2, f2d, edge);
      rc = dx_blddt(id, f1, f1d, f2, f2d, edge);
      break;
    case TONE_SINGLE_DURATION:
      fn = "dx_bldstcad";
      DxTraceCall(pib, 0, fn, "buildtone", chan, nullptr, nullptr,
                  "id=%u f1=%u f1d=%u ont=%u ontd=%u offt=0 offtd=0 r=0", id, f1, f1d, h, mh);
      rc = dx_bldstcad(id, f1, f1d, h, mh, 0, 0, 0);
      break;
    case TONE_DUAL_DURATION:
      fn = "dx_blddtcad";
      DxTraceCall(pib, 0, fn, "buildtone", chan, nullptr, nullptr,
                  "id=%u f1=%u f1d=%u f2=%u f2d=%u ont=%u ontd=%u offt=0 offtd=0 r=0", id, f1, f1d,
                  f2, f2d, h, mh);
      rc = dx_blddtcad(id, f1, f1d, f2, f2d, h, mh, 0, 0, 0);
      break;
    case TONE_SINGLE_CADENCE:
      fn = "dx_bldstcad";
      DxTraceCall(pib, 0, fn, "buildtone", chan, nullptr, nullptr,
                  "id=%u f1=%u f1d=%u ont=%u ontd=%u offt=%u offtd=%u r=%u", id, f1, f1d, on, ond,
                  off, offd, rep);
      rc = dx_bldstcad(id, f1, f1d, on, ond, off, offd, rep);
      break;
    case TONE_DUAL_CADENCE:
      fn = "dx_blddtcad";
      DxTraceCall(pib, 0, fn, "buildtone", chan, nullptr, nullptr,
                  "id=%u f1=%u f1d=%u f2=%u f2d=%u ont=%u ontd=%u offt=%u offtd=%u r=%u", id, f1,
                  f1d, f2, f2d, on, ond, off, offd, rep);
      rc = dx_blddtcad(id, f1, f1d, f2, f2d, on, ond, off, offd, rep);
      break;
    default:
      trace(pib, "buildng tone bad type", static_cast<int>(t));
      ts_loginterr(pib, 1, "buildtone - unexpected type %d for tone %d", static_cast<int>(t),
                   static_cast<int>(id));
      return 1;
  }
  DxTraceResult(pib, "dx_bld..", "buildtone", static_cast<int16_t>(rc), chan, 0, 0);
  if (rc != 0) {
    const long err = ATDV_LASTERR(chan);
    trace(pib, "Dialogic error building tone", static_cast<int>(err));
    ts_loginterr(pib, 1, "buildtone - dx_bld... Error %ld  tone %u", err, id);
    return 1;
  }
  if (digtype == 8) {
    const auto digit =
        static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(d->achId[0])));
    DxTraceCall(pib, 0, "dx_addtone", "buildtone", chan, nullptr, nullptr,
                "digit=%c (%u) digtype=%u", digit, digit, 8u);
    rc = dx_addtone(chan, digit, 8);
  } else {
    DxTraceCall(pib, 0, "dx_addtone", "buildtone", chan, nullptr, nullptr, "digit=%u digtype=%u",
                0u, static_cast<unsigned>(digtype));
    rc = dx_addtone(chan, 0, digtype);
  }
  DxTraceResult(pib, "dx_addtone", "buildtone", static_cast<int16_t>(rc), chan, 0, 0);
  if (rc != 0) {
    const long err = ATDV_LASTERR(chan);
    trace(pib, "Dialogic error adding tone", static_cast<int>(err));
    ts_loginterr(pib, 1, "buildtone - error %ld adding tone %u on chan %d", err, id, chan);
    return 1;
  }
  return 0;
}

constexpr int kNoDevice = 999;

void chgfreq(PIB* pib, int tone, const TONEDEF* d, bool dual) {
  const unsigned t = type_of(d);
  if (dual) {
    DxTraceCall(pib, 0, "dx_chgfreq", "nu_settones", kNoDevice, nullptr, nullptr,
                "type=%u f1=%u f1d=%u f2=%u f2d=%u", t, d->usFreq1, d->usFreqDev1, d->usFreq2,
                d->usFreqDev2);
    dx_chgfreq(tone, d->usFreq1, d->usFreqDev1, d->usFreq2, d->usFreqDev2);
  } else {
    DxTraceCall(pib, 0, "dx_chgfreq", "nu_settones", kNoDevice, nullptr, nullptr,
                "type=%u f1=%u f1d=%u f2=0 f2d=0", t, d->usFreq1, d->usFreqDev1);
    dx_chgfreq(tone, d->usFreq1, d->usFreqDev1, 0, 0);
  }
}

void chgdur(PIB* pib, int tone, const TONEDEF* d, int on, int ond, int off, int offd) {
  DxTraceCall(pib, 0, "dx_chgdur", "nu_settones", kNoDevice, nullptr, nullptr,
              "type=%u ont=%u ontd=%u offt=%u offtd=%u", static_cast<unsigned>(type_of(d)),
              static_cast<unsigned>(on), static_cast<unsigned>(ond), static_cast<unsigned>(off),
              static_cast<unsigned>(offd));
  dx_chgdur(tone, on, ond, off, offd);
}

int changecad(PIB* pib, const TONEDEF* d, int tone) {
  trace(pib, "changing freq of tone id", id_of(d));
  trace(pib, "changing freq of tone", tone);
  const uint16_t t = type_of(d);
  if (t == TONE_SINGLE_CADENCE || t == TONE_DUAL_CADENCE) {
    chgfreq(pib, tone, d, t == TONE_DUAL_CADENCE);
  } else {
    trace(pib, "unexpected tone type", t);
    ts_loginterr(pib, 1, "changecad - unexpected tone type %d", t);
    return 1;
  }
  chgdur(pib, tone, d, d->usOnTime, d->usOnTimeDev, d->usOffTime, d->usOffTimeDev);
  DxTraceCall(pib, 0, "dx_chgrepcnt", "nu_settones", kNoDevice, nullptr, nullptr, "type=%u r=%u",
              static_cast<unsigned>(t), static_cast<unsigned>(d->usRepetitions));
  dx_chgrepcnt(tone, d->usRepetitions);
  return 0;
}

// Walks a table: f(definition) -> failure flag; table errors logged with
// the table's texts.
template <typename F>
int walk(PIB* pib, HNT table, const char* size_name, const char* data_name, int16_t chan, int limit,
         F f) {
  int16_t n = 0;
  int16_t rc = NT_Size(pib, table, &n);
  if (rc != 0) {
    ts_loginterr(pib, 1, "nu_settones NT_Size (%s) chan %d error %d", size_name, chan, rc);
    return 1;
  }
  if (limit > 0 && n > limit) n = static_cast<int16_t>(limit);
  for (uint16_t i = 0; i < static_cast<uint16_t>(n); ++i) {
    char* name = nullptr;
    void* data = nullptr;
    rc = NT_GetData(pib, table, i, &name, &data);
    if (rc != 0 || data == nullptr) {
      ts_loginterr(pib, 1, "nu_settones NT_GetData (%s) index %u, chan %d, error %d", data_name, i,
                   chan, rc);
      return 1;
    }
    const auto* d = static_cast<const TONEDEF*>(data);
    if (type_of(d) == TONE_TYPE_INVALID) continue;
    if (f(d) != 0) return 1;
  }
  return 0;
}

int build_hangup(PIB* pib, int16_t chan) {
  std::lock_guard<std::mutex> l(g_hup_lock);
  int16_t n = 0;
  const int16_t rc = NT_Size(pib, hntQXHangUp, &n);
  if (rc != 0) {
    ts_loginterr(pib, 1, "nu_settones NT_Size (HUP) chan %d error %d", chan, rc);
    return 1;
  }
  unsigned char* fill = nullptr;
  size_t at = 0;
  if (n > 0 && g_hup_list == nullptr) {
    fill = static_cast<unsigned char*>(ts_calloc(pib, static_cast<size_t>(n) + 2));
    g_hup_list = fill;
  }
  const int failed = walk(pib, hntQXHangUp, "HUP", "HUP", chan, 0, [&](const TONEDEF* d) {
    trace(pib, "Building HUP tone type", type_of(d));
    if (buildtone(pib, d, chan, 0) != 0) return 1;
    if (fill != nullptr) fill[at++] = static_cast<unsigned char>(id_of(d) & 0xFF);
    return 0;
  });
  if (fill != nullptr) fill[at] = 255;
  return failed;
}

}  // namespace

extern "C" {

int16_t nu_checktones(PIB* pib, int16_t, int16_t) {
  std::lock_guard<std::mutex> l(g_check_lock);
  if (g_checked) return 0;
  const int16_t rc = check_tables(pib);
  g_checked = rc == 0;
  return rc;
}

int16_t nu_settones(PIB* pib, int16_t chan, uint16_t flags, uint16_t enhanced,
                    unsigned char** hup_list) {
  int failed = 0;
  const bool change = (flags & 1) != 0, build = (flags & 2) != 0;
  if (build) {
    failed = build_hangup(pib, chan);
    if (failed == 0)
      failed = walk(pib, hntQXUser, "UserTerm", "UserTerm", chan, kMaxUser, [&](const TONEDEF* d) {
        trace(pib, "Building User Term tone type", type_of(d));
        return buildtone(pib, d, chan, 8);
      });
  }
  if (failed == 0 && enhanced == 0) {
    trace(pib, "Not enhanced CPA - no other tones set");
  } else if (failed == 0) {
    failed = walk(pib, hntQXDTone, "QX", "QX", chan, 0, [&](const TONEDEF* d) {
      const int tone = named(d, "DTONEL")   ? TID_DIAL_LCL
                       : named(d, "DTONEI") ? TID_DIAL_INTL
                       : named(d, "DTONEX") ? TID_DIAL_XTRA
                                            : 0;
      if (tone == 0 || !change) return 0;
      trace(pib, "changing freq of dial tone", tone);
      const uint16_t t = type_of(d);
      if (t == TONE_SINGLE_FREQUENCY || t == TONE_DUAL_FREQUENCY)
        chgfreq(pib, tone, d, t == TONE_DUAL_FREQUENCY);
      return 0;
    });
    auto cadence = [&](const char* a, int ta, const char* b, int tb, const char* what) {
      return [=](const TONEDEF* d) {
        const int tone = named(d, a) ? ta : named(d, b) ? tb : 0;
        if (tone == 0) {
          if (build) toneerror(pib, d, 3832);
          return 0;
        }
        if (!change) return 0;
        trace(pib, what, tone);
        return changecad(pib, d, tone);
      };
    };
    if (failed == 0)
      failed = walk(pib, hntQXBusy, "BUSY", "BUSY", chan, 0,
                    cadence("BUSY1", TID_BUSY1, "BUSY2", TID_BUSY2, "changing defn of busy tone"));
    if (failed == 0)
      failed = walk(
          pib, hntQXRingBack, "RINGBACK", "RNGB", chan, 0,
          cadence("RINGBACK1", TID_RNGBK1, "RINGBACK2", TID_RNGBK2, "changing defn of rngb tone"));
    if (failed == 0)
      failed = walk(pib, hntQXFAX, "FAX", "FAX", chan, 0, [&](const TONEDEF* d) {
        const int tone = named(d, "FAX1") ? TID_FAX1 : named(d, "FAX2") ? TID_FAX2 : 0;
        if (tone == 0) {
          if (build) toneerror(pib, d, 3832);
          return 0;
        }
        if (!change) return 0;
        trace(pib, "changing freq of FAX tone", tone);
        const uint16_t t = type_of(d);
        int bad = 0;
        if (t == TONE_SINGLE_DURATION || t == TONE_DUAL_DURATION) {
          chgfreq(pib, tone, d, t == TONE_DUAL_DURATION);
        } else {
          trace(pib, "fax tone type", t);
          ts_loginterr(pib, 1, "nu_settones - bad type %d for fax tone %d", t, id_of(d));
          bad = 1;
        }
        trace(pib, "changing dur of fax tone", tone);
        chgdur(pib, tone, d, d->usOnTime, d->usOnTimeDev, 0, 0);
        return bad;
      });
  }
  if (hup_list != nullptr) {
    std::lock_guard<std::mutex> l(g_hup_lock);
    *hup_list = g_hup_list;
  }
  return static_cast<int16_t>(failed);
}

void nu_printtones(PIB* pib, FILE* file) {
  static const char* const kTypes[] = {"sing-edg", "dual-edg", "sing-dur", "dual-dur",
                                       "sing-cad", "dual-cad", "sing-frq", "dual-frq"};
  if (file == nullptr) return;
  for (const Table& tb : kTables) {
    int16_t n = 0;
    const int16_t rc = NT_Size(pib, *tb.table, &n);
    if (rc != 0) {
      trace(pib, "NT_Size error", rc);
      ts_loginterr(pib, 1, "printtone NT_Size error %d for %s Tones", rc, tb.title);
      continue;
    }
    if (n == 0) {
      std::fprintf(file, "  %s Tones - none\n", tb.title);
    } else {
      std::fprintf(file, "  %s Tones - %u\n", tb.title, static_cast<unsigned>(n));
      for (uint16_t i = 0; i < static_cast<uint16_t>(n); ++i) {
        char* name = nullptr;
        void* data = nullptr;
        const int16_t r = NT_GetData(pib, *tb.table, i, &name, &data);
        if (r != 0 || data == nullptr) {
          ts_loginterr(pib, 1, "printtone NT_GetData index %u, error %d for %s Tone", i, r,
                       tb.title);
          break;
        }
        const auto* d = static_cast<const TONEDEF*>(data);
        const uint16_t t = type_of(d);
        const char* word = t >= 1 && t <= 8         ? kTypes[t - 1]
                           : t == TONE_TYPE_INVALID ? "INVALID "
                                                    : "UNRECOG ";
        std::fprintf(file, "    %-*.*s type %s f1=%4u f1dev=%4u f2=%4u f2dev=%4u\n", 10, 10,
                     d->achId, word, d->usFreq1, d->usFreqDev1, d->usFreq2, d->usFreqDev2);
        const char* edge = d->usEdge == 1 ? "lead" : d->usEdge == 2 ? "tral" : "none";
        std::fprintf(file,
                     "     ontime=%3u ondev=%3u offtime=%3u offdev=%3u edge=%s rep=%u val=%u\n",
                     d->usOnTime, d->usOnTimeDev, d->usOffTime, d->usOffTimeDev, edge,
                     d->usRepetitions, id_of(d));
      }
    }
    std::fflush(file);
  }
}

}  // extern "C"
