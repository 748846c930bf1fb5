// Call-progress set-up of a line's voice channel, its hang-up termination
// tables, the call-analysis parameter print and the qualification
// templates of "vststplt.cfg" written into each voice board.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "confread.h"
#include "dxtrace.h"
#include "linetrace.h"
#include "phmem.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "sysk_file.h"
#include "templates.h"
#include "trckit.h"
#include "trnklib.h"
#include "voxlib.h"

namespace {

using trnk::trace;
using trnk::tracing;

struct Key {
  const char* name;  // with its "="
  uint16_t offset;
  bool wide;  // a 32-bit field
};
struct Kind {
  const char* type;    // "TYPE=" value as printed
  const char* search;  // as searched
  int nkeys;
  Key keys[trnk::kMaxKeys];
  const char* get_name;  // traced names
  const char* set_name;
};
const Kind kKindTable[trnk::kKinds] = {
    {"GENTONE",
     "gentone",
     12,
     {{"NFRM=", DX_QT_NFRM, false},
      {"SNR0=", DX_QT_SNR0, false},
      {"SNR1=", DX_QT_SNR1, false},
      {"B0=", DX_QT_B0, false},
      {"B1=", DX_QT_B1, false},
      {"TRAT=", DX_QT_TRAT, false},
      {"QMAX=", DX_QT_QMAX, false},
      {"TNFRM=", DX_QT_TNFRM, false},
      {"TFLG=", DX_QT_TFLG, false},
      {"MINFRM=", DX_QT_MINFRM, false},
      {"ZIDFLG=", DX_QT_ZIDFLG, false},
      {"OLDPRM=", DX_QT_OLDPRM, false}},
     "dx_getqual",
     "dx_setqual"},
    {"PVD",
     "pvd",
     9,
     {{"QMINSNR=", DX_QT_QMINSNR, false},
      {"QMAXSNR=", DX_QT_QMAXSNR, true},
      {"MAXPK=", DX_QT_MAXPK, false},
      {"MAXRING=", DX_QT_MAXRING, false},
      {"RINGTHRES=", DX_QT_RINGTHRES, true},
      {"PVDWIN=", DX_QT_PVDWIN, false},
      {"PVDTHRESH=", DX_QT_PVDTHRESH, true},
      {"PVDRBLOW=", DX_QT_PVDRBLOW, false},
      {"PVDRBHIG=", DX_QT_PVDRBHIG, false}},
     "dx_getqual",
     "dx_setqual"},
    {"PAMD",
     "pamd",
     16,
     {{"MAXANSIZ=", DX_QT_MAXANSIZ, false},
      {"MAXANS2=", DX_QT_MAXANS2, false},
      {"MAXANS3=", DX_QT_MAXANS3, false},
      {"LOHISS=", DX_QT_LOHISS, false},
      {"HIHISS=", DX_QT_HIHISS, false},
      {"BHPARM=", DX_QT_BHPARM, false},
      {"CVTHR1=", DX_QT_CVTHR1, false},
      {"CVTHR2=", DX_QT_CVTHR2, false},
      {"MAXCVTH=", DX_QT_MAXCVTH, false},
      {"NMAXBROD=", DX_QT_NMAXBROD, false},
      {"NMAXERG=", DX_QT_NMAXERG, false},
      {"MAXSIL=", DX_QT_MAXSIL, false},
      {"VOICE_THRES=", DX_QT_VOICE_THRES, false},
      {"SIL_THRES=", DX_QT_SIL_THRES, false},
      {"BANDF_LOW=", DX_QT_BANDF_LOW, false},
      {"BANDF_HIGH=", DX_QT_BANDF_HIGH, false}},
     "dx_getqualtmplate",
     "dx_setqualtmplate"},
};

const char kTemplateFile[] = "vststplt.cfg";

std::mutex g_lock;
bool g_read = false;      // under g_lock
trnk::Templates g_lists;  // written once under g_lock, then read only

void msg(PIB* pib, int16_t no, const char* insert) {
  TSMsgSystem(no, pib, TSMSG_KIND_16, insert, nullptr);
}

void put16(unsigned char* b, size_t off, uint32_t v) {
  b[off] = static_cast<unsigned char>(v);
  b[off + 1] = static_cast<unsigned char>(v >> 8);
}
uint32_t get16(const unsigned char* b, size_t off) {
  return static_cast<uint32_t>(b[off]) | static_cast<uint32_t>(b[off + 1]) << 8;
}
uint32_t get32(const unsigned char* b, size_t off) {
  return get16(b, off) | get16(b, off + 2) << 16;
}

// One statement of the kind into the list: false when it holds an error
// that counts.
bool take_statement(PIB* pib, CFG_WORKAREA* w, const char* stmt, const Kind& kind,
                    std::vector<trnk::Template>& list) {
  CFG_VALUE v{};
  uint16_t rc = CFG_GetString(pib, w, stmt, "TEMPLATE=", 1, &v);
  if (rc != 0) {
    msg(pib, 3813, stmt);
    return false;
  }
  if (v.lCount > 1) {
    msg(pib, 3811, "TEMPLATE=");
    return true;
  }
  uint16_t number = 0;
  if (CFG_GetUSNum(pib, w, v.pszValue, &number) != 0) {
    msg(pib, 3812, "TEMPLATE=");
    return false;
  }
  trnk::Template* t = nullptr;
  for (auto& n : list)
    if (n.number == number) t = &n;
  if (t == nullptr) {
    list.emplace_back();
    t = &list.back();
    t->number = number;
  }
  bool ok = true;
  for (;;) {
    CFG_VALUE kv{};
    if (CFG_GetString(pib, w, stmt, nullptr, 0, &kv) != 0 || kv.pszKeyword == nullptr) break;
    const char* key = kv.pszKeyword;
    if (strcasecmp(key, "TEMPLATE=") == 0 || strcasecmp(key, "TYPE=") == 0) continue;
    int k = 0;
    while (k < kind.nkeys && strcasecmp(key, kind.keys[k].name) != 0) ++k;
    if (k == kind.nkeys) {
      msg(pib, 3814, key);
      continue;
    }
    uint16_t value = 0;
    const uint16_t nrc = CFG_GetUSNum(pib, w, kv.pszValue, &value);
    if (t->given[static_cast<size_t>(k)]) {
      msg(pib, 3811, kind.keys[k].name);
      ok = false;
    } else if (nrc != 0) {
      msg(pib, 3812, kind.keys[k].name);
      ok = false;
    } else {
      t->value[static_cast<size_t>(k)] = value;
      t->given[static_cast<size_t>(k)] = true;
    }
  }
  return ok;
}

uint32_t total_entries(const unsigned char* list) {
  if (list == nullptr) return 0;
  uint32_t n = 0;
  while (list[n] != 255) ++n;
  return n + 1;
}

}  // namespace

namespace trnk {

int16_t read_templates(PIB* pib, const char* file, Templates& t) {
  CFG_WORKAREA* w = nullptr;
  const uint16_t orc = CFG_Open(pib, &w);
  if (orc != 0) {
    ts_loginterr(pib, 1, "inittemp - Can't open CFG session, rc=%d \n", orc);
    trace(pib, "Open CFG failed", orc);
    return 1;
  }
  bool error = false;
  for (int k = 0; k < kKinds; ++k) {
    for (uint32_t mode = 1;; mode = 0) {
      CFG_STMT st{};
      const uint16_t rc = CFG_GetStmt(pib, w, file, nullptr, kKindTable[k].search, mode, &st);
      if (rc == CFG_RC_NO_STMT) break;
      if (rc != 0) {
        char code[16];
        std::snprintf(code, sizeof code, "%u", rc);
        msg(pib, 3810, code);
        error = true;
        break;
      }
      if (!take_statement(pib, w, st.pszStmt, kKindTable[k], t[static_cast<size_t>(k)]))
        error = true;
    }
  }
  CFG_Close(pib, w);
  return error ? 1 : 0;
}

}  // namespace trnk

extern "C" {

int16_t nu_initCPA(PIB* pib, int16_t chan, uint16_t enhanced, FILE* log, DX_CAP* cap) {
  int16_t result = 0;
  if (log != nullptr) {
    CS_LOCALTIME now{};
    cs_getlocaltime(&now);
    std::fprintf(log, "Line %02u %02d:%02d:%02d ", static_cast<unsigned>(pib->sInst + 1), now.hour,
                 now.minute, now.second);
  }
  DxTraceCall(pib, 0, "dx_deltones", "nu_initCPA", chan, nullptr, nullptr, nullptr);
  int rc = dx_deltones(chan);
  DxTraceResult(pib, "dx_deltones", "nu_initCPA", static_cast<int16_t>(rc), chan, 0, 0);
  if (rc != 0) {
    const long err = ATDV_LASTERR(chan);
    result = 1;
    ts_loginterr(pib, 1, "InitCPA dx_deltones error %d %ld", rc, err);
    if (log != nullptr) std::fprintf(log, "Enhanced CPA Reset Error %04lX\n", err);
  }
  if (enhanced != 0) {
    result = nu_settones(pib, chan, 1, enhanced, nullptr);
    DxTraceCall(pib, 0, "dx_initcallp", "nu_initCPA", chan, nullptr, nullptr, nullptr);
    rc = dx_initcallp(chan);
    DxTraceResult(pib, "dx_initcallp", "nu_initCPA", static_cast<int16_t>(rc), chan, 0, 0);
    if (rc != 0) {
      const long err = ATDV_LASTERR(chan);
      result = 1;
      ts_loginterr(pib, 1, "InitCPA dx_initcallp error %d %ld", rc, err);
      if (log != nullptr) std::fprintf(log, "Enhanced CPA Initialisation Error %04lX\n", err);
    } else if (log != nullptr) {
      std::fprintf(log, "Enhanced CPA Initialised\n");
    }
  } else if (log != nullptr) {
    std::fprintf(log, "Standard CPA Initialised\n");
  }
  if (log != nullptr) nu_printCAP(pib, cap, log);
  return result;
}

void nu_initHUPTpt(PIB* pib, DV_TPT** full, DV_TPT** nosil, uint16_t silence, uint16_t nonsilence,
                   uint16_t lcoff, uint16_t pm1, uint16_t pm2, uint16_t pm3, uint16_t pm4,
                   uint16_t pm5, unsigned char* tones) {
  *full = nullptr;
  *nosil = nullptr;
  if (silence == 0 && nonsilence == 0 && lcoff == 0 && pm1 == 0 && pm2 == 0 && pm3 == 0 &&
      pm4 == 0 && pm5 == 0 && tones == nullptr)
    return;
  const size_t room = total_entries(tones) + 8;
  auto* t = static_cast<DV_TPT*>(ts_calloc(pib, room * sizeof(DV_TPT)));
  if (t == nullptr) {
    ts_loginterr(pib, 1, "%s unable to allocate memory", "nu_initHUPTpt");
    return;
  }
  size_t n = 0;
  auto add = [&](uint16_t cond, uint16_t len, uint16_t flags, uint16_t data) {
    if (n >= room) return;
    DV_TPT& e = t[n++];
    e.tp_type = IO_CONT;
    e.tp_termno = cond;
    e.tp_length = len;
    e.tp_flags = flags;
    e.tp_data = data;
  };
  if (silence != 0) {
    trace(pib, "set sil terms", silence);
    add(DX_MAXSIL, silence, 8, 0);
  }
  if (nonsilence != 0) {
    trace(pib, "set non sil terms", nonsilence);
    add(DX_MAXNOSIL, nonsilence, 8, 0);
  }
  if (lcoff != 0) {
    trace(pib, "set LCD terms", lcoff);
    add(DX_LCOFF, lcoff, 11, 0);
  }
  if (pm1 != 0 || pm2 != 0 || pm3 != 0 || pm4 != 0) {
    trace(pib, "set cadence terms");
    add(DX_PMOFF, pm5, pm3, pm4);
    add(DX_PMON, 0, pm1, pm2);
  }
  if (tones != nullptr) {
    for (size_t i = 0; tones[i] != 255; ++i) {
      trace(pib, "set tone terms", tones[i]);
      add(DX_TONE, tones[i], 11, 1);
    }
  }
  trace(pib, "num terms", static_cast<long>(n));
  if (n == 0) {
    ts_free(pib, t);
    return;
  }
  t[n - 1].tp_type = IO_EOT;
  *full = t;
  if (silence == 0)
    *nosil = t;
  else if (n > 1)
    *nosil = t + 1;
  trace(pib, "no sil ptpt", *nosil != nullptr ? static_cast<long>(*nosil - t) + 1 : 0);
}

int nu_printCAP(PIB* pib, const DX_CAP* c, FILE* f) {
  if (tracing(pib)) ts_comp_tr(pib, 1, 0, "nu_printCPA", 0);
  int rc = 0;
  if (c != nullptr && f != nullptr) {
    std::fprintf(f, "    Dialogic Call Analysis Parameters at %p\n", static_cast<const void*>(c));
    std::fprintf(f, "       ca_nbrdna=%d, ca_stdely=%d, ca_cnosig=%d, ca_lcdly=%d\n", c->ca_nbrdna,
                 c->ca_stdely, c->ca_cnosig, c->ca_lcdly);
    std::fprintf(f, "       ca_lcdly1=%d, ca_hedge=%d, ca_cnosil=%d, ca_lo1tola=%d\n", c->ca_lcdly1,
                 c->ca_hedge, c->ca_cnosil, c->ca_lo1tola);
    std::fprintf(f, "       ca_lo1tolb=%d, ca_lo2tola=%d, ca_lo2tolb=%d, ca_hi1tola=%d\n",
                 c->ca_lo1tolb, c->ca_lo2tola, c->ca_lo2tolb, c->ca_hi1tola);
    std::fprintf(f, "       ca_hi1tolb=%d, ca_lo1bmax=%d, ca_lo2bmax=%d, ca_hi1bmax=%d\n",
                 c->ca_hi1tolb, c->ca_lo1bmax, c->ca_lo2bmax, c->ca_hi1bmax);
    std::fprintf(f, "       ca_nsbusy=%d, ca_logltch=%d, ca_higltch=%d, ca_lo1rmax=%d\n",
                 c->ca_nsbusy, c->ca_logltch, c->ca_higltch, c->ca_lo1rmax);
    std::fprintf(f, "       ca_lo2rmin=%d, ca_intflg=%d, ca_intfltr=%d\n ", c->ca_lo2rmin,
                 c->ca_intflg, c->ca_intfltr);
    std::fprintf(f, "       ca_hisiz=%d\n", c->ca_hisiz);
    std::fprintf(f, "       ca_alowmax=%d, ca_blowmax=%d, ca_nbrbeg=%d, ca_hi1ceil=%d\n",
                 c->ca_alowmax, c->ca_blowmax, c->ca_nbrbeg, c->ca_hi1ceil);
    std::fprintf(f, "       ca_lo1ceil=%d, ca_lowerfrq=%d, ca_upperfrq=%d, ca_timefrq=%d\n",
                 c->ca_lo1ceil, c->ca_lowerfrq, c->ca_upperfrq, c->ca_timefrq);
    std::fprintf(f, "       ca_rejctfrq=%d, ca_maxansr=%d, ca_ansrdgl=%d\n ", c->ca_rejctfrq,
                 c->ca_maxansr, c->ca_ansrdgl);
    std::fprintf(f, "       ca_mxtimefrq=%d, ca_lower2frq=%d\n", c->ca_mxtimefrq, c->ca_lower2frq);
    std::fprintf(f, "       ca_upper2frq=%d, ca_time2frq=%d, ca_mxtime2frq=%d, ca_lower3frq=%d\n",
                 c->ca_upper2frq, c->ca_time2frq, c->ca_mxtime2frq, c->ca_lower3frq);
    std::fprintf(f, "       ca_upper3frq=%d, ca_time3frq=%d, ca_mxtime3frq=%d\n ", c->ca_upper3frq,
                 c->ca_time3frq, c->ca_mxtime3frq);
    rc = std::fprintf(f, "       ca_noanswer=%d, ca_maxintering=%d\n", c->ca_noanswer,
                      c->ca_maxintering);
  }
  if (tracing(pib)) ts_comp_tr(pib, 1, 1, "nu_printCPA", 0);
  return rc;
}

int16_t nu_inittemplates(PIB* pib) {
  std::lock_guard<std::mutex> l(g_lock);
  if (g_read) {
    trace(pib, "init twice");
    return 0;
  }
  g_read = true;
  if (access(kTemplateFile, R_OK) != 0) {
    trace(pib, "Template file not accessible");
    return 0;
  }
  return trnk::read_templates(pib, kTemplateFile, g_lists);
}

int16_t nu_settemplates(PIB* pib, int16_t board) {
  std::lock_guard<std::mutex> l(g_lock);
  int16_t result = 0;
  for (int k = 0; k < trnk::kKinds; ++k) {
    const Kind& kind = kKindTable[k];
    for (const trnk::Template& t : g_lists[static_cast<size_t>(k)]) {
      DX_QUALTMPLT q{};
      DxTraceCall(pib, 0, kind.get_name, "nu_settemplates", board, nullptr, nullptr, "template=%d",
                  t.number);
      int rc = dx_getqualtmplate(board, t.number, &q);
      DxTraceResult(pib, kind.get_name, "nu_settemplates", static_cast<int16_t>(rc), board, 0, 0);
      char text[96];
      if (rc != 0) {
        const long err = ATDV_LASTERR(board);
        ts_loginterr(pib, 1, "settemplate - Error getting template, rc=%d errno=%lx \n", rc, err);
        std::snprintf(text, sizeof text, "%s error, rc=%d errno=%lx", kind.get_name, rc, err);
        trace(pib, text);
        result = 1;
        continue;
      }
      for (int i = 0; i < kind.nkeys; ++i) {
        if (!t.given[static_cast<size_t>(i)]) continue;
        const Key& key = kind.keys[i];
        const std::string name(key.name, std::strlen(key.name) - 1);
        const uint32_t was = key.wide ? get32(q.qt_data, key.offset) : get16(q.qt_data, key.offset);
        const uint32_t now = t.value[static_cast<size_t>(i)];
        if (key.wide)
          std::snprintf(text, sizeof text, "Changing %s from %lu to %lu", name.c_str(),
                        static_cast<unsigned long>(was), static_cast<unsigned long>(now));
        else
          std::snprintf(text, sizeof text, "Changing %s from %u to %u", name.c_str(), was, now);
        trace(pib, text);
        put16(q.qt_data, key.offset, now);
        if (key.wide) put16(q.qt_data, key.offset + 2u, 0);
      }
      DxTraceCall(pib, 0, kind.set_name, "nu_settemplates", board, nullptr, nullptr, "template=%d",
                  t.number);
      rc = dx_setqualtmplate(board, t.number, &q);
      DxTraceResult(pib, kind.set_name, "nu_settemplates", static_cast<int16_t>(rc), board, 0, 0);
      if (rc != 0) {
        const long err = ATDV_LASTERR(board);
        ts_loginterr(pib, 1, "settemplate - Error setting template, rc=%d errno=%lx \n", rc, err);
        std::snprintf(text, sizeof text, "%s error, rc=%d errno=%lx", kind.set_name, rc, err);
        trace(pib, text);
        result = 1;
      }
    }
  }
  return result;
}

void nu_printtemplates(PIB*, FILE* f) {
  if (f == nullptr) return;
  std::lock_guard<std::mutex> l(g_lock);
  std::fprintf(f, "User defined templates\n");
  for (int k = 0; k < trnk::kKinds; ++k) {
    const Kind& kind = kKindTable[k];
    for (const trnk::Template& t : g_lists[static_cast<size_t>(k)]) {
      std::fprintf(f, "  TYPE=%s\n", kind.type);
      std::fprintf(f, "    TEMPLATE=%i\n", t.number);
      for (int i = 0; i < kind.nkeys; ++i)
        if (t.given[static_cast<size_t>(i)])
          std::fprintf(f, "    %s%i\n", kind.keys[i].name, t.value[static_cast<size_t>(i)]);
      std::fprintf(f, "  ;\n");
    }
  }
}

}  // extern "C"
