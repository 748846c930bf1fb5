// Trace lines around the voice library's calls.
#include "dxtrace.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "trckit.h"

namespace {

struct Name {
  long value;
  const char* text;
};

template <size_t N>
const char* lookup(const Name (&table)[N], long value, const char* other) {
  for (const Name& n : table)
    if (n.value == value) return n.text;
  return other;
}

constexpr Name kErrors[] = {
    {0, "EDX_NOERROR"},
    {1, "EDX_SYSTEM"},
    {2, "EDX_FWERROR"},
    {3, "EDX_TIMEOUT"},
    {4, "EDX_BADIOTT"},
    {5, "EDX_BADTPT"},
    {6, "EDX_BADPARM"},
    {7, "EDX_BADDEV"},
    {8, "EDX_BADPROD"},
    {9, "EDX_BUSY"},
    {10, "EDX_IDLE"},
    {11, "EDX_STOPRINGS or EDX_WTRINGSTOP"},
    {12, "EDX_BADWAVEFILE"},
    {13, "EDX_XPBPARM"},
    {14, "EDX_NOSUPPORT"},
    {15, "EDX_NOTIMP"},
    {65, "EDX_TONEID"},
    {66, "EDX_MAXTMPLT"},
    {67, "EDX_INVSUBCMD"},
    {68, "EDX_CHANNUM"},
    {69, "EDX_FREQDET"},
    {70, "EDX_CADENCE"},
    {71, "EDX_ASCII"},
    {72, "EDX_DIGTYPE"},
    {73, "EDX_MSGSTATUS"},
    {74, "EDX_SVADJBLKS"},
    {75, "EDX_SPDVOL"},
    {76, "EDX_SVMTSIZE"},
    {77, "EDX_SVMTRANGE"},
    {78, "EDX_NONZEROSIZE"},
    {79, "EDX_FLAGGEN"},
    {80, "EDX_FREQGEN"},
    {81, "EDX_AMPLGEN"},
    {89, "EDX_SH_CMDBLOCK"},
    {96, "EDX_SH_BADCMD"},
    {97, "EDX_SH_LIBBSY"},
    {98, "EDX_SH_BADINDX"},
    {99, "EDX_SH_LIBNOTINIT"},
    {100, "EDX_SH_NOCLK"},
    {102, "EDX_SH_MISSING"},
    {106, "EDX_SH_BADMODE"},
    {111, "EDX_SH_BADLCLTS"},
    {112, "EDX_SH_BADTYPE"},
    {113, "EDX_SH_BADEXTTS"},
    {114, "EDX_SH_LCLTSCNCT"},
    {115, "EDX_SH_LCLDSCNCT"},
    {128, "EDX_CLIDINFO"},
    {129, "EDX_CLIDBLK"},
    {130, "EDX_CLIDOOA"},
    {144, "EDX_BADREGVALUE"},
    {145, "EDX_BADTSFFILE"},
    {146, "EDX_BADTSFDATA"},
    {147, "EDX_FEATUREDISABLED"},
    {256, "EFX_NOTIMP"},
    {257, "EFX_POLLED"},
    {258, "EFX_NOPOLL"},
    {259, "EFX_COMPAT"},
    {260, "EFX_BADTIF"},
    {261, "EFX_BADTAG"},
    {262, "EFX_NOPAGE"},
    {263, "EFX_DISCONNECT"},
    {264, "EFX_RETRYDCN"},
    {265, "EFX_BADIOTT"},
    {266, "EFX_BADPAGE"},
    {267, "EFX_NOSTATE"},
    {268, "EFX_BADSTATE"},
    {269, "EFX_MAXCHAN"},
    {270, "EFX_NOMEM"},
    {271, "EFX_INVALARG"},
    {272, "EFX_INVALFUNC"},
    {273, "EFX_NOFAX"},
    {274, "EFX_NOTIDLE"},
    {275, "EFX_BADPARM"},
    {276, "EFX_BADTFHDR"},
    {277, "EFX_UNSUPPORTED"},
    {278, "EFX_RDFWVER"},
    {280, "EFX_NSFBUFF"},
    {281, "EFX_NODATA"},
    {282, "EFX_NOTIMESLOT"},
    {283, "EFX_INVALID_FONT"},
    {507, "EFX_CMDDATA"},
    {508, "EFX_FWERROR"},
    {509, "EFX_BADPHASE"},
    {510, "EFX_DRVERROR"},
    {511, "EFX_LIBERROR"},
};

constexpr Name kTermNo[] = {
    {1, "DX_MAXDTMF  "}, {2, "DX_MAXSIL   "},  {3, "DX_MAXNOSIL "},  {4, "DX_LCOFF    "},
    {5, "DX_IDDTIME  "}, {6, "DX_MAXTIME  "},  {7, "DX_DIGMASK  "},  {8, "DX_PMOFF    "},
    {9, "DX_PMON     "}, {11, "DX_DIGTYPE  "}, {12, "DX_TONE     "},
};

constexpr Name kStates[] = {
    {1, "CS_IDLE "}, {2, "CS_PLAY "}, {3, "CS_RECD "},  {4, "CS_DIAL "},  {5, "CS_GTDIG"},
    {6, "CS_TONE "}, {7, "CS_STOPD"}, {11, "CS_HOOK "}, {12, "CS_WINK "}, {13, "CS_CALL "},
};

constexpr Name kCpTerm[] = {
    {7, "CR_BUSY      "},  {8, "CR_NOANS     "},  {9, "CR_NORB      "},
    {10, "CR_CNCT      "}, {11, "CR_CEPT      "}, {12, "CR_STOPD     "},
    {17, "CR_NODIALTONE"}, {18, "CR_FAXTONE   "}, {256, "CR_ERROR     "},
};

constexpr Name kConnType[] = {{1, "CON_CAD "}, {2, "CON_LPC "}, {3, "CON_PVD "}, {4, "CON_PAMD"}};

constexpr Name kCpError[] = {
    {1, "CR_MEMERR   "}, {2, "CR_TMOUTON  "}, {3, "CR_TMOUTOFF "}, {4, "CR_UNEXPTN  "},
    {5, "CR_MXFRQERR "}, {6, "CR_UPFRQERR "}, {7, "CR_LGTUERR  "}, {8, "CR_OVLRPERR "},
};

constexpr Name kDialTone[] = {
    {'L', "Local"}, {'I', "International"}, {'X', "special eXtra dial tone"}};

constexpr Name kToneIds[] = {
    {250, "TID_DIAL_LCL "}, {251, "TID_DIAL_INTL"}, {252, "TID_DIAL_XTRA"},
    {253, "TID_BUSY1    "}, {254, "TID_RNGBK1   "}, {255, "TID_BUSY2    "},
    {256, "TID_RNGBK2   "}, {258, "TID_FAX1     "}, {259, "TID_FAX2     "},
};

// Termination bits in the order they are listed.
constexpr Name kTermBits[] = {
    {0x80000, " TM_ERROR"}, {0x2000, " TM_TONE"},   {0x200, " TM_EOD"},    {0x100, " TM_USRSTOP"},
    {0x80, " TM_PATTERN"},  {0x40, " TM_DIGIT"},    {0x20, " TM_MAXTIME"}, {0x10, " TM_IDDTIME"},
    {0x08, " TM_LCOFF"},    {0x04, " TM_MAXNOSIL"}, {0x02, " TM_MAXSIL"},  {0x01, " TM_MAXDTMF"},
};

constexpr Name kLineBits[] = {
    {0x80, " RLS_SILENCE"}, {0x40, " RLS_DTMF"}, {0x20, " RLS_LCSENSE"},
    {0x10, " RLS_RING"},    {0x08, " RLS_HOOK"}, {0x04, " RLS_RINGBK"},
};

constexpr Name kFamily[] = {{2, "D/41E"}, {3, "Span Card"}, {4, "MSI"}};
constexpr Name kMode[] = {{0, "network"}, {1, "resource"}};
constexpr Name kNet[] = {{0, "none"}, {1, "T1"}, {2, "E1"}, {3, "Analog"}, {4, "MSI"}};
constexpr Name kBus[] = {{0, "PEB"}, {1, "SC"}, {6, "H100"}};
constexpr Name kEncoding[] = {{0, "MU-Law"}, {1, "A-Law"}};

// The most entries of a termination table that are traced (a table whose
// links run in a circle ends there).
constexpr int kMaxTptEntries = 64;

bool tracing(const PIB* pib) { return pib != nullptr && pib_trace_mode(pib) != 0; }

void put(PIB* pib, const std::string& line) { ts_comp_tr(pib, DXTRACE_TYPE, 0, line.c_str(), 0); }

void add(std::string& line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void add(std::string& line, const char* format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  line += buf;
}

void putf(PIB* pib, const char* format, ...) __attribute__((format(printf, 2, 3)));
void putf(PIB* pib, const char* format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  put(pib, buf);
}

void trace_tpt(PIB* pib, const DV_TPT* tpt) {
  std::string line;
  add(line, "TPT at %p", static_cast<const void*>(tpt));
  put(pib, line);
  const DV_TPT* e = tpt;
  for (int n = 0; e != nullptr && n < kMaxTptEntries; ++n) {
    std::string type;
    switch (e->tp_type) {
      case IO_CONT:
        type = "IO_CONT";
        break;
      case IO_LINK:
        type = "IO_LINK";
        break;
      case IO_EOT:
        type = "IO_EOT ";
        break;
      default:
        add(type, "unknown type %d ", e->tp_type);
    }
    std::string cond;
    if (const char* t = lookup(kTermNo, e->tp_termno, nullptr))
      cond = t;
    else
      add(cond, "unknown termno %d ", e->tp_termno);
    line.clear();
    add(line, "  %s len %08X flag %08X data %08X type %s", cond.c_str(), e->tp_length, e->tp_flags,
        e->tp_data, type.c_str());
    put(pib, line);
    if (e->tp_type == IO_CONT)
      ++e;
    else if (e->tp_type == IO_LINK)
      e = e->tp_nextp;
    else
      e = nullptr;
  }
}

void trace_cap(PIB* pib, const DX_CAP* c) {
  putf(pib, "CAP at %p", static_cast<const void*>(c));
  putf(pib, " nbrdna=%u stdely=%u cnosig=%u lcdly=%u lcdly1=%u hedge=%u cnosil=%u", c->ca_nbrdna,
       c->ca_stdely, c->ca_cnosig, c->ca_lcdly, c->ca_lcdly1, c->ca_hedge, c->ca_cnosil);
  putf(pib, " lo1tola=%u lo1tolb=%u lo2tola=%u lo2tolb=%u hi1tola=%u hi1tolb=%u", c->ca_lo1tola,
       c->ca_lo1tolb, c->ca_lo2tola, c->ca_lo2tolb, c->ca_hi1tola, c->ca_hi1tolb);
  putf(pib, " lo1bmax=%u lo2bmax=%u hi1bmax=%u nsbusy=%u logltch=%u higltch=%u", c->ca_lo1bmax,
       c->ca_lo2bmax, c->ca_hi1bmax, c->ca_nsbusy, c->ca_logltch, c->ca_higltch);
  putf(pib, " lo1rmax=%u lo2rmin=%u intflg=%u intfltr=%u", c->ca_lo1rmax, c->ca_lo2rmin,
       c->ca_intflg, c->ca_intfltr);
  putf(pib, " hisiz=%u alowmax=%u blowmax=%u nbrbeg=%u hi1ceil=%u lo1ceil=%u", c->ca_hisiz,
       c->ca_alowmax, c->ca_blowmax, c->ca_nbrbeg, c->ca_hi1ceil, c->ca_lo1ceil);
  putf(pib, " lowerfrq=%u upperfrq=%u timefrq=%u rejctfrq=%u maxansr=%u ansrdgl=%u", c->ca_lowerfrq,
       c->ca_upperfrq, c->ca_timefrq, c->ca_rejctfrq, c->ca_maxansr, c->ca_ansrdgl);
  putf(pib, " mxtimefrq=%u lower2frq=%u upper2frq=%u", c->ca_mxtimefrq, c->ca_lower2frq,
       c->ca_upper2frq);
  putf(pib, " time2frq=%u mxtime2frq=%u lower3frq=%u upper3frq=%u time3frq=%u", c->ca_time2frq,
       c->ca_mxtime2frq, c->ca_lower3frq, c->ca_upper3frq, c->ca_time3frq);
  putf(pib, " mxtime3frq=%u dtnpres=%u dtnnpres=%u dtndeboff=%u pamdfailtime=%u", c->ca_mxtime3frq,
       c->ca_dtn_pres, c->ca_dtn_npres, c->ca_dtn_deboff, c->ca_pamd_failtime);
  putf(pib, " pamdminring=%u pamdspdval=%u pamdqtemp=%u noanswer=%u maxintering=%u",
       c->ca_pamd_minring, static_cast<unsigned>(c->ca_pamd_spdval),
       static_cast<unsigned>(c->ca_pamd_qtemp), c->ca_noanswer, c->ca_maxintering);
}

// Traces the line when something was written into it, and empties it.
void flush(PIB* pib, std::string& line) {
  if (!line.empty()) put(pib, line);
  line.clear();
}

void trace_state(PIB* pib, int16_t dev) {
  std::string line;
  if (long st = ATDX_STATE(dev); st != AT_FAILURE)
    add(line, "Call state=%s", lookup(kStates, st, "unknown state!"));
  if (long hook = ATDX_HOOKST(dev); hook != AT_FAILURE)
    add(line, " Hook state=%s",
        hook == DX_ONHOOK    ? "DX_ONHOOK"
        : hook == DX_OFFHOOK ? "DX_OFFHOOK"
                             : "unknown hook state!");
  if (long ls = ATDX_LINEST(dev); ls != AT_FAILURE) {
    line += " Line state=";
    for (const Name& b : kLineBits)
      if ((ls & b.value) != 0) line += b.text;
  }
  flush(pib, line);

  if (long cp = ATDX_CPTERM(dev); cp != AT_FAILURE) {
    add(line, "Last Call Analysis termination=%s", lookup(kCpTerm, cp, "unknown!"));
    if (cp == CR_CNCT) {
      flush(pib, line);
      if (long ct = ATDX_CONNTYPE(dev); ct != AT_FAILURE)
        add(line, " Connection type=%s", lookup(kConnType, ct, "unknown!"));
      if (long as = ATDX_ANSRSIZ(dev); as != AT_FAILURE)
        add(line, " Answer duration=%lums", static_cast<unsigned long>(as) * 10);
    } else if (cp == CR_ERROR) {
      flush(pib, line);
      if (long ce = ATDX_CPERROR(dev); ce != AT_FAILURE)
        add(line, " Call Progress error=%s", lookup(kCpError, ce, "unknown!"));
    } else if (cp == CR_NODIALTONE) {
      flush(pib, line);
      if (long dt = ATDX_DTNFAIL(dev); dt != AT_FAILURE)
        add(line, " Dial tone type=%s", lookup(kDialTone, dt, "unknown"));
    }
    flush(pib, line);
  }

  if (long tid = ATDX_CRTNID(dev); tid != AT_FAILURE) {
    add(line, "Tone that caused termination=%s", lookup(kToneIds, tid, "unknown"));
    flush(pib, line);
  }

  if (long v = ATDX_LONGLOW(dev); v != AT_FAILURE)
    add(line, "Duration of longer silence=%lums", static_cast<unsigned long>(v) * 10);
  if (long v = ATDX_SHORTLOW(dev); v != AT_FAILURE)
    add(line, " Duration of shorter silence=%lums", static_cast<unsigned long>(v) * 10);
  flush(pib, line);
  if (long v = ATDX_SIZEHI(dev); v != AT_FAILURE) {
    add(line, "Non-silence duration=%lums", static_cast<unsigned long>(v) * 10);
    flush(pib, line);
  }

  if (long v = ATDX_FRQDUR(dev); v != AT_FAILURE)
    add(line, "1st frequency duration=%lums", static_cast<unsigned long>(v) * 10);
  if (long v = ATDX_FRQDUR2(dev); v != AT_FAILURE)
    add(line, " 2nd frequency duration=%lums", static_cast<unsigned long>(v) * 10);
  flush(pib, line);
  if (long v = ATDX_FRQDUR3(dev); v != AT_FAILURE)
    add(line, "3rd frequency duration=%lums", static_cast<unsigned long>(v) * 10);
  if (long v = ATDX_FRQOUT(dev); v != AT_FAILURE)
    add(line, " Percentage freq out of bounds=%lu", static_cast<unsigned long>(v));
  flush(pib, line);
}

void trace_term(PIB* pib, int16_t dev) {
  std::string line;
  if (long mask = ATDX_TERMMSK(dev); mask != AT_FAILURE) {
    add(line, "Termination conditions= %lu=", static_cast<unsigned long>(mask));
    if (mask == 0) {
      line += " TM_NORMTERM";
    } else {
      for (const Name& b : kTermBits)
        if ((mask & b.value) != 0) line += b.text;
    }
    if ((mask & TM_TONE) != 0)
      if (long tid = ATDX_TONEID(dev); tid != AT_FAILURE)
        add(line, " Terminating user defined tone ID=%lu", static_cast<unsigned long>(tid));
    flush(pib, line);
  }
  if (long n = ATDX_TRCOUNT(dev); n != AT_FAILURE) {
    add(line, "Number of bytes in last play or record=%lu", static_cast<unsigned long>(n));
    flush(pib, line);
  }
  if (long n = ATDX_BUFDIGS(dev); n != AT_FAILURE) {
    add(line, "Number of digits remaining in the buffer=%lu", static_cast<unsigned long>(n));
    flush(pib, line);
  }
}

struct DevInfoText {
  char line1[160];
  char line2[160];
};

DevInfoText devinfo_text(const CT_DEVINFO* d) {
  DevInfoText t{};
  std::snprintf(t.line1, sizeof t.line1, "prod id=%d, device family=%d (%s), device mode=%d (%s)",
                static_cast<int>(d->ct_prodid), d->ct_devfamily,
                lookup(kFamily, d->ct_devfamily, "?"), d->ct_devmode,
                lookup(kMode, d->ct_devmode, "?"));
  std::snprintf(t.line2, sizeof t.line2, "network=%d (%s), bus mode=%d (%s), bus encoding=%d (%s)",
                d->ct_nettype, lookup(kNet, d->ct_nettype, "?"), d->ct_busmode,
                lookup(kBus, d->ct_busmode, "?"), d->ct_busencoding,
                lookup(kEncoding, d->ct_busencoding, "?"));
  return t;
}

}  // namespace

extern "C" {

const char* DxErrorName(long error) { return lookup(kErrors, error, "unknown!!"); }

void DxTraceCall(PIB* pib, int, const char* function, const char* caller, int device,
                 const DV_TPT* tpt, const DX_CAP* cap, const char* format, ...) {
  if (!tracing(pib)) return;
  std::string line = function != nullptr ? function : "";
  if (caller != nullptr) {
    line += " call from ";
    line += caller;
  }
  add(line, " chan desc=%d", device);
  if (format != nullptr) {
    char buf[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    line += ' ';
    line += buf;
  }
  put(pib, line);
  if (tpt != nullptr) trace_tpt(pib, tpt);
  if (cap != nullptr) trace_cap(pib, cap);
}

void DxTraceResult(PIB* pib, const char* function, const char* caller, int16_t result,
                   int16_t device, int state_flag, int term_flag) {
  if (!tracing(pib)) return;
  std::string line = function != nullptr ? function : "";
  if (caller != nullptr) {
    line += " call from ";
    line += caller;
  }
  add(line, " results - RC=%d", result);
  if (result < 0) {
    const long err = ATDV_LASTERR(device);
    add(line, " ATDV_LASTERR=0x%04lX - %s", static_cast<unsigned long>(err), DxErrorName(err));
    put(pib, line);
    line = "Error Message Text=";
    line += ATDV_ERRMSGP(device);
  }
  put(pib, line);
  if (state_flag != 0) trace_state(pib, device);
  if (term_flag != 0) trace_term(pib, device);
}

void DxTraceDevInfo(PIB* pib, const CT_DEVINFO* info) {
  if (!tracing(pib) || info == nullptr) return;
  char head[64];
  std::snprintf(head, sizeof head, "Dialogic CT_DEVINFO at %p", static_cast<const void*>(info));
  put(pib, head);
  const DevInfoText t = devinfo_text(info);
  put(pib, t.line1);
  put(pib, t.line2);
}

void DxPrintDevInfo(FILE* file, const CT_DEVINFO* info) {
  if (file == nullptr || info == nullptr) return;
  const DevInfoText t = devinfo_text(info);
  std::fprintf(file, "    Dialogic CT_DEVINFO at %p\n      %s\n      %s\n",
               static_cast<const void*>(info), t.line1, t.line2);
}

}  // extern "C"
