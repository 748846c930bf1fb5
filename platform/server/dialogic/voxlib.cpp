// The exported calls of the voice library.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "device.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"
#include "wave.h"

using voxsim::Channel;
using voxsim::Cond;
using voxsim::Lib;
using voxsim::Op;

namespace {

using HandleP = std::shared_ptr<Lib::Handle>;
using Guard = std::lock_guard<vsbase::FutexLock>;

enum class Need { any, channel, board };

// The handle of dev for a call of fn, or null with the error set (also a
// scripted failure).
HandleP resolve(int dev, const char* fn, Need need) {
  HandleP h = Lib::get().handle(dev);
  if (!h) {
    Lib::set_srl_error(EDX_BADDEV);
    return nullptr;
  }
  if ((need == Need::channel && h->chan == nullptr) ||
      (need == Need::board && h->board == nullptr)) {
    h->lasterr.store(EDX_BADDEV);
    return nullptr;
  }
  if (Lib::get().scripted_failure(*h, fn)) return nullptr;
  return h;
}

int fail(const HandleP& h, long err) {
  h->lasterr.store(err);
  return -1;
}

long attr_fail(int dev) {
  HandleP h = Lib::get().handle(dev);
  if (h)
    h->lasterr.store(EDX_BADDEV);
  else
    Lib::set_srl_error(EDX_BADDEV);
  return AT_FAILURE;
}

// Reads an attribute of a channel under its lock.
template <typename F>
long chan_attr(int dev, F f) {
  HandleP h = Lib::get().handle(dev);
  if (!h || h->chan == nullptr) return attr_fail(dev);
  Guard g(h->chan->lock);
  return f(*h->chan);
}

bool parse_tpt(const DV_TPT* t, std::vector<Cond>* out) {
  for (int n = 0; t != nullptr; ++n) {
    if (n >= 256) return false;
    switch (t->tp_termno) {
      case DX_MAXDTMF:
      case DX_MAXSIL:
      case DX_MAXNOSIL:
      case DX_LCOFF:
      case DX_IDDTIME:
      case DX_MAXTIME:
      case DX_DIGMASK:
      case DX_PMOFF:
      case DX_PMON:
      case DX_DIGTYPE:
        break;
      case DX_TONE:
        if (t->tp_data != DX_TONEON && t->tp_data != DX_TONEOFF) return false;
        break;
      default:
        return false;
    }
    out->push_back({t->tp_termno, t->tp_length, t->tp_flags, t->tp_data});
    switch (t->tp_type) {
      case IO_CONT:
        ++t;
        break;
      case IO_LINK:
        t = t->tp_nextp;
        break;
      case IO_EOT:
        t = nullptr;
        break;
      default:
        return false;
    }
  }
  return true;
}

// Copies a transfer table; for_play says which callback user I/O needs.
bool parse_iott(const DX_IOTT* t, bool for_play, const DX_UIO& uio, bool have_uio,
                std::vector<DX_IOTT>* out) {
  if (t == nullptr) return false;
  for (int n = 0; t != nullptr; ++n) {
    if (n >= 256) return false;
    switch (t->io_type & (IO_MEM | IO_UIO | 0x18)) {
      case IO_DEV:
        if (t->io_fhandle < 0) return false;
        break;
      case IO_MEM:
        if (t->io_bufp == nullptr || t->io_length < 0) return false;
        break;
      case IO_UIO:
        if (!have_uio || (for_play ? uio.u_read == nullptr : uio.u_write == nullptr)) return false;
        break;
      default:
        return false;
    }
    out->push_back(*t);
    switch (t->io_type & 0x07) {
      case IO_CONT:
        ++t;
        break;
      case IO_LINK:
        t = t->io_nextp;
        break;
      case IO_EOT:
      case 0:
        t = nullptr;
        break;
      default:
        return false;
    }
  }
  return true;
}

bool coding_of(unsigned short mode, voxsim::Coding* c) {
  if ((mode & PM_SR6) != 0 && (mode & PM_SR8) != 0) return false;
  c->rate = (mode & PM_SR8) != 0 ? 8000 : 6000;
  if ((mode & MD_PCM) != 0)
    c->fmt = (mode & PM_ALAW) != 0 ? voxsim::Format::alaw : voxsim::Format::mulaw;
  else
    c->fmt = voxsim::Format::adpcm;
  return true;
}

// Runs an audio function: the transfer table (or an opened file), the
// termination table and the coding.
int run_audio(const HandleP& h, bool play, const DX_IOTT* iott, const DV_TPT* tpt,
              unsigned short mode, voxsim::Coding coding, vsbase::UniqueFd file) {
  Channel& ch = *h->chan;
  if ((mode & EV_ASYNC) != 0) return fail(h, EDX_NOSUPPORT);
  auto o = std::make_unique<Op>();
  o->kind = play ? Op::kPlay : Op::kRecord;
  if (!parse_tpt(tpt, &o->conds)) return fail(h, EDX_BADTPT);
  DX_UIO uio{};
  bool have_uio;
  {
    Guard g(ch.lock);
    o->xfer = ch.xfer_bytes;
    have_uio = ch.has_devuio;
    uio = ch.devuio;
  }
  if (!have_uio) {
    Guard g(Lib::get().uio_lock);
    have_uio = Lib::get().has_uio;
    uio = Lib::get().uio;
  }
  std::vector<DX_IOTT> entries;
  if (!parse_iott(iott, play, uio, have_uio, &entries)) return fail(h, EDX_BADIOTT);
  o->coding = coding;
  o->io = std::make_unique<voxsim::IoCursor>(std::move(entries), uio, &ch);
  o->file = std::move(file);
  o->dec = std::make_unique<voxsim::Decoder>(coding);
  o->enc = std::make_unique<voxsim::Encoder>(coding);
  o->state = play ? CS_PLAY : CS_RECD;
  o->beep = !play && (mode & RM_TONE) != 0;
  long err = EDX_NOERROR;
  if (!ch.run_op(std::move(o), &err)) return fail(h, err);
  return 0;
}

// The I/O transfer table of one open file.
DX_IOTT file_iott(int fd, unsigned long offset, long length) {
  DX_IOTT t{};
  t.io_type = IO_DEV | IO_EOT;
  t.io_fhandle = fd;
  t.io_offset = offset;
  t.io_length = length;
  return t;
}

struct ErrorText {
  long code;
  const char* text;
};
constexpr ErrorText kErrors[] = {
    {EDX_NOERROR, "No error"},
    {EDX_SYSTEM, "System error"},
    {EDX_FWERROR, "Firmware error"},
    {EDX_TIMEOUT, "Function timed out"},
    {EDX_BADIOTT, "Invalid entry in the I/O transfer table"},
    {EDX_BADTPT, "Invalid entry in the termination parameter table"},
    {EDX_BADPARM, "Invalid parameter"},
    {EDX_BADDEV, "Invalid device descriptor"},
    {EDX_BADPROD, "Function not supported on this board"},
    {EDX_BUSY, "Device busy"},
    {EDX_IDLE, "Device idle"},
    {EDX_STOPRINGS, "Stop waiting for rings"},
    {EDX_BADWAVEFILE, "Bad or unsupported WAVE file"},
    {EDX_XPBPARM, "Bad play or record parameters"},
    {EDX_NOSUPPORT, "Mode not supported"},
    {EDX_NOTIMP, "Function not implemented"},
    {EDX_TONEID, "Invalid tone id"},
    {EDX_MAXTMPLT, "Too many tone templates"},
    {EDX_INVSUBCMD, "Invalid sub-command"},
    {EDX_CHANNUM, "Invalid channel number"},
    {EDX_FREQDET, "Invalid frequency"},
    {EDX_CADENCE, "Invalid cadence"},
    {EDX_ASCII, "Invalid ASCII value in tone template"},
    {EDX_DIGTYPE, "Invalid digit type"},
    {EDX_MSGSTATUS, "Invalid message status"},
    {EDX_SVADJBLKS, "Invalid speed and volume adjustment"},
    {EDX_SPDVOL, "Invalid speed or volume"},
    {EDX_SVMTSIZE, "Invalid speed and volume table size"},
    {EDX_SVMTRANGE, "Speed and volume table entry out of range"},
    {EDX_NONZEROSIZE, "Size must be zero"},
    {EDX_FLAGGEN, "Invalid flag generation"},
    {EDX_FREQGEN, "Invalid frequency generation"},
    {EDX_AMPLGEN, "Invalid amplitude generation"},
    {EDX_SH_CMDBLOCK, "Switch command would block"},
    {EDX_SH_BADCMD, "Command not supported by the board"},
    {EDX_SH_LIBBSY, "Switch library busy"},
    {EDX_SH_BADINDX, "Invalid switch index"},
    {EDX_SH_LIBNOTINIT, "Switch library not initialised"},
    {EDX_SH_NOCLK, "No bus clock"},
    {EDX_SH_MISSING, "Switch device missing"},
    {EDX_SH_BADMODE, "Invalid bus mode"},
    {EDX_OPENFAIL, "Device could not be opened"},
    {EDX_SH_BADLCLTS, "Invalid local timeslot"},
    {EDX_SH_BADTYPE, "Invalid local timeslot type"},
    {EDX_SH_BADEXTTS, "Invalid bus timeslot"},
    {EDX_SH_LCLTSCNCT, "Local timeslot already connected"},
    {EDX_SH_LCLDSCNCT, "Local timeslot not connected"},
    {EDX_CLIDINFO, "Caller identification not available"},
    {EDX_CLIDBLK, "Caller identification blocked"},
    {EDX_CLIDOOA, "Caller identification out of area"},
    {EDX_BADREGVALUE, "Invalid registry value"},
    {EDX_BADTSFFILE, "Invalid tone set file"},
    {EDX_BADTSFDATA, "Invalid tone set data"},
    {EDX_FEATUREDISABLED, "Feature disabled"},
};

const char* error_text(long code) {
  for (const ErrorText& e : kErrors)
    if (e.code == code) return e.text;
  return "Unknown error";
}

bool valid_tid(unsigned tid) { return tid >= 1 && tid <= 249; }
bool valid_freq(unsigned f) { return f >= 1 && f <= 3999; }

int srl_fail(long err) {
  Lib::set_srl_error(err);
  return -1;
}

}  // namespace

extern "C" {

// ---- devices ----------------------------------------------------------------

int dx_open(const char* name, int) { return Lib::get().open(name); }

int dx_close(int dev) { return Lib::get().close(dev); }

long ATDV_LASTERR(int dev) {
  HandleP h = Lib::get().handle(dev);
  return h ? h->lasterr.load() : Lib::srl_error();
}

const char* ATDV_ERRMSGP(int dev) { return error_text(ATDV_LASTERR(dev)); }

const char* ATDV_NAMEP(int dev) {
  HandleP h = Lib::get().handle(dev);
  if (!h) return "";
  return h->chan != nullptr ? h->chan->name.c_str() : h->board->name.c_str();
}

long ATDV_SUBDEVS(int dev) {
  HandleP h = Lib::get().handle(dev);
  if (!h) return attr_fail(dev);
  return h->board != nullptr ? DX_CHANSPERBOARD : 0;
}

long ATDX_STATE(int dev) {
  return chan_attr(dev, [](Channel& c) { return c.state; });
}
long ATDX_TERMMSK(int dev) {
  return chan_attr(dev, [](Channel& c) { return c.termmsk; });
}
long ATDX_TRCOUNT(int dev) {
  return chan_attr(dev, [](Channel& c) { return c.trcount; });
}
long ATDX_BUFDIGS(int dev) {
  return chan_attr(dev, [](Channel& c) { return static_cast<long>(c.digits.size()); });
}
long ATDX_TONEID(int dev) {
  return chan_attr(dev, [](Channel& c) { return c.tone_id; });
}
long ATDX_HOOKST(int dev) {
  return chan_attr(dev, [](Channel& c) { return static_cast<long>(c.hook); });
}
long ATDX_LINEST(int dev) {
  return chan_attr(dev, [](Channel& c) {
    long st = c.hook == DX_OFFHOOK ? RLS_HOOK : 0;
    const long in = c.hears();
    if (in < 0 || voxsim::Bus::get().lc_off(static_cast<int>(in)) == 0) st |= RLS_LCSENSE;
    return st;
  });
}
long ATDX_XFERBUFSIZE(int dev) {
  return chan_attr(dev, [](Channel& c) { return static_cast<long>(c.xfer_bytes); });
}
long ATDX_CPTERM(int dev) {
  return chan_attr(dev, [](Channel& c) { return c.cp.cpterm; });
}
long ATDX_CPERROR(int dev) {
  return chan_attr(dev, [](Channel& c) { return c.cp.cperror; });
}
long ATDX_CONNTYPE(int dev) {
  return chan_attr(dev, [](Channel& c) { return c.cp.conntype; });
}
long ATDX_ANSRSIZ(int dev) {
  return chan_attr(dev, [](Channel& c) { return c.cp.ansrsize; });
}
long ATDX_DTNFAIL(int dev) {
  return chan_attr(dev, [](Channel& c) { return c.cp.dtnfail; });
}
long ATDX_CRTNID(int dev) {
  return chan_attr(dev, [](Channel& c) { return c.cp.crtnid; });
}
long ATDX_LONGLOW(int dev) {
  return chan_attr(dev, [](Channel& c) { return c.cpm.longlow; });
}
long ATDX_SHORTLOW(int dev) {
  return chan_attr(dev, [](Channel& c) { return c.cpm.shortlow; });
}
long ATDX_SIZEHI(int dev) {
  return chan_attr(dev, [](Channel& c) { return c.cpm_set ? c.cpm.sizehi : c.cp.ansrsize; });
}
long ATDX_FRQDUR(int dev) {
  return chan_attr(dev, [](Channel& c) { return c.cpm.frqdur; });
}
long ATDX_FRQDUR2(int dev) {
  return chan_attr(dev, [](Channel& c) { return c.cpm.frqdur2; });
}
long ATDX_FRQDUR3(int dev) {
  return chan_attr(dev, [](Channel& c) { return c.cpm.frqdur3; });
}
long ATDX_FRQOUT(int dev) {
  return chan_attr(dev, [](Channel& c) { return c.cpm.frqout; });
}
long ATDX_FRQHZ(int dev) {
  return chan_attr(dev, [](Channel& c) { return c.cpm.frqhz; });
}
long ATDX_FRQHZ2(int dev) {
  return chan_attr(dev, [](Channel& c) { return c.cpm.frqhz2; });
}
long ATDX_FRQHZ3(int dev) {
  return chan_attr(dev, [](Channel& c) { return c.cpm.frqhz3; });
}

int dx_sethook(int chdev, int hookstate, unsigned short) {
  HandleP h = resolve(chdev, "dx_sethook", Need::channel);
  if (!h) return -1;
  if (hookstate != DX_ONHOOK && hookstate != DX_OFFHOOK) return fail(h, EDX_BADPARM);
  {
    Guard g(h->chan->lock);
    h->chan->hook = hookstate;
  }
  h->chan->notify();
  return 0;
}

int dx_stopch(int chdev, unsigned short mode) {
  HandleP h = resolve(chdev, "dx_stopch", Need::channel);
  if (!h) return -1;
  Channel& ch = *h->chan;
  std::uint64_t seq;
  {
    Guard g(ch.lock);
    seq = ch.op ? ch.op->seq : 0;
  }
  if (!ch.request_stop()) return 0;
  if (mode != EV_SYNC || seq == 0 || voxsim::current_channel() == &ch) return 0;
  ch.wait([&] { return !ch.op || ch.op->seq != seq; }, vsbase::Deadline::never());
  return 0;
}

// ---- parameters --------------------------------------------------------------

int dx_setparm(int dev, unsigned long parm, void* valuep) {
  HandleP h = resolve(dev, "dx_setparm", Need::any);
  if (!h) return -1;
  if (valuep == nullptr) return fail(h, EDX_BADPARM);
  int v;
  std::memcpy(&v, valuep, sizeof(v));
  if (h->chan != nullptr) {
    if ((parm & 0xFFFF0000UL) != DXBD_CHANNEL_CLASS) return fail(h, EDX_BADPARM);
    Guard g(h->chan->lock);
    h->chan->params[parm] = v;
  } else {
    if ((parm & 0xFFFF0000UL) != DXBD_BOARD_CLASS) return fail(h, EDX_BADPARM);
    Guard g(h->board->lock);
    h->board->params[parm] = v;
  }
  return 0;
}

int dx_getparm(int dev, unsigned long parm, void* valuep) {
  HandleP h = resolve(dev, "dx_getparm", Need::any);
  if (!h) return -1;
  if (valuep == nullptr) return fail(h, EDX_BADPARM);
  int v = 0;
  if (h->chan != nullptr) {
    if ((parm & 0xFFFF0000UL) != DXBD_CHANNEL_CLASS) return fail(h, EDX_BADPARM);
    Guard g(h->chan->lock);
    auto it = h->chan->params.find(parm);
    if (it != h->chan->params.end()) v = it->second;
  } else {
    if ((parm & 0xFFFF0000UL) != DXBD_BOARD_CLASS) return fail(h, EDX_BADPARM);
    Guard g(h->board->lock);
    auto it = h->board->params.find(parm);
    if (it != h->board->params.end()) v = it->second;
  }
  std::memcpy(valuep, &v, sizeof(v));
  return 0;
}

int dx_setchxfercnt(int chdev, int code) {
  HandleP h = resolve(chdev, "dx_setchxfercnt", Need::channel);
  if (!h) return -1;
  static constexpr int kSizes[] = {4096, 8192, 16384, 32768, 2048, 1024, 1536};
  if (code < 0 || code > DX_XFER_1536) return fail(h, EDX_BADPARM);
  Guard g(h->chan->lock);
  h->chan->xfer_bytes = kSizes[code];
  return 0;
}

int dx_getctinfo(int chdev, CT_DEVINFO* info) {
  HandleP h = resolve(chdev, "dx_getctinfo", Need::channel);
  if (!h) return -1;
  if (info == nullptr) return fail(h, EDX_BADPARM);
  *info = CT_DEVINFO{};
  info->ct_prodid = VOXLIB_PRODID;
  info->ct_devfamily = CT_DFD41E;
  info->ct_devmode = CT_DMRESOURCE;
  info->ct_nettype = CT_NTNONE;
  info->ct_busmode = static_cast<unsigned char>(Lib::get().bus_mode.load());
  info->ct_busencoding = voxsim::Bus::get().law() == voxsim::kLawA ? CT_BEALAW : CT_BEULAW;
  return 0;
}

// ---- user I/O and media ---------------------------------------------------------

int dx_setuio(DX_UIO uio) {
  Guard g(Lib::get().uio_lock);
  Lib::get().uio = uio;
  Lib::get().has_uio = true;
  return 0;
}

int dx_setdevuio(int chdev, DX_UIO* devuio, DX_UIO** retuio) {
  HandleP h = resolve(chdev, "dx_setdevuio", Need::channel);
  if (!h) return -1;
  Channel& ch = *h->chan;
  DX_UIO before;
  {
    Guard g(Lib::get().uio_lock);
    before = Lib::get().uio;
  }
  Guard g(ch.lock);
  if (ch.has_devuio) before = ch.devuio;
  ch.uio_returned = before;
  if (retuio != nullptr) *retuio = &ch.uio_returned;
  ch.has_devuio = devuio != nullptr;
  ch.devuio = devuio != nullptr ? *devuio : DX_UIO{};
  return 0;
}

int dx_play(int chdev, DX_IOTT* iott, DV_TPT* tpt, unsigned short mode) {
  HandleP h = resolve(chdev, "dx_play", Need::channel);
  if (!h) return -1;
  voxsim::Coding c;
  if (!coding_of(mode, &c)) return fail(h, EDX_BADPARM);
  return run_audio(h, true, iott, tpt, mode, c, vsbase::UniqueFd());
}

int dx_rec(int chdev, DX_IOTT* iott, DV_TPT* tpt, unsigned short mode) {
  HandleP h = resolve(chdev, "dx_rec", Need::channel);
  if (!h) return -1;
  voxsim::Coding c;
  if (!coding_of(mode, &c)) return fail(h, EDX_BADPARM);
  return run_audio(h, false, iott, tpt, mode, c, vsbase::UniqueFd());
}

int dx_playf(int chdev, const char* filename, DV_TPT* tpt, unsigned short mode) {
  HandleP h = resolve(chdev, "dx_playf", Need::channel);
  if (!h) return -1;
  voxsim::Coding c;
  if (filename == nullptr || !coding_of(mode, &c)) return fail(h, EDX_BADPARM);
  vsbase::UniqueFd fd(vsbase::os::open(filename, O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(h, EDX_SYSTEM);
  DX_IOTT t = file_iott(fd.get(), 0, -1);
  return run_audio(h, true, &t, tpt, mode, c, std::move(fd));
}

int dx_recf(int chdev, const char* filename, DV_TPT* tpt, unsigned short mode) {
  HandleP h = resolve(chdev, "dx_recf", Need::channel);
  if (!h) return -1;
  voxsim::Coding c;
  if (filename == nullptr || !coding_of(mode, &c)) return fail(h, EDX_BADPARM);
  vsbase::UniqueFd fd(vsbase::os::open(filename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return fail(h, EDX_SYSTEM);
  DX_IOTT t = file_iott(fd.get(), 0, -1);
  return run_audio(h, false, &t, tpt, mode, c, std::move(fd));
}

int dx_playwav(int chdev, const char* filename, DV_TPT* tpt, unsigned short mode) {
  HandleP h = resolve(chdev, "dx_playwav", Need::channel);
  if (!h) return -1;
  if (filename == nullptr) return fail(h, EDX_BADPARM);
  vsbase::UniqueFd fd(vsbase::os::open(filename, O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(h, EDX_SYSTEM);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return fail(h, EDX_SYSTEM);
  voxsim::WaveInfo info;
  const int f = fd.get();
  const voxsim::WaveError e = voxsim::parse_wave(
      [f](std::uint64_t off, void* buf, std::size_t n) {
        return vsbase::pread_full(f, buf, n, static_cast<off_t>(off)) == static_cast<ssize_t>(n);
      },
      static_cast<std::uint64_t>(st.st_size), &info);
  if (e != voxsim::WaveError::ok) return fail(h, EDX_BADWAVEFILE);
  DX_IOTT t = file_iott(fd.get(), static_cast<unsigned long>(info.data_offset),
                        static_cast<long>(info.data_size));
  return run_audio(h, true, &t, tpt, mode & EV_ASYNC, info.coding, std::move(fd));
}

// ---- digits -------------------------------------------------------------------

int dx_setdigtyp(int chdev, unsigned short dmask) {
  HandleP h = resolve(chdev, "dx_setdigtyp", Need::channel);
  if (!h) return -1;
  if ((dmask & ~(D_DTMF | D_MF | D_DPD | D_DPDZ)) != 0) return fail(h, EDX_BADPARM);
  Guard g(h->chan->lock);
  h->chan->digmask = dmask;
  return 0;
}

int dx_getdig(int chdev, DV_TPT* tpt, DV_DIGIT* digitp, unsigned short mode) {
  HandleP h = resolve(chdev, "dx_getdig", Need::channel);
  if (!h) return -1;
  if (digitp == nullptr) return fail(h, EDX_BADPARM);
  if ((mode & EV_ASYNC) != 0) return fail(h, EDX_NOSUPPORT);
  auto o = std::make_unique<Op>();
  o->kind = Op::kGetdig;
  o->state = CS_GTDIG;
  if (!parse_tpt(tpt, &o->conds)) return fail(h, EDX_BADTPT);
  long err = EDX_NOERROR;
  std::unique_ptr<Op> r = h->chan->run_op(std::move(o), &err);
  if (!r) return fail(h, err);
  std::memset(digitp, 0, sizeof(*digitp));
  for (std::size_t i = 0; i < r->digits.size(); ++i) {
    digitp->dg_value[i] = r->digits[i].value;
    digitp->dg_type[i] = static_cast<char>('0' + r->digits[i].type);
  }
  return static_cast<int>(r->digits.size());
}

int dx_clrdigbuf(int chdev) {
  HandleP h = resolve(chdev, "dx_clrdigbuf", Need::channel);
  if (!h) return -1;
  {
    Guard g(h->chan->lock);
    h->chan->digits.clear();
  }
  h->chan->notify();
  return 0;
}

void dx_clrcap(DX_CAP* cap) {
  if (cap != nullptr) *cap = DX_CAP{};
}

int dx_dial(int chdev, const char* dialstr, DX_CAP* cap, unsigned short mode) {
  HandleP h = resolve(chdev, "dx_dial", Need::channel);
  if (!h) return -1;
  if (dialstr == nullptr) return fail(h, EDX_BADPARM);
  if ((mode & EV_ASYNC) != 0) return fail(h, EDX_NOSUPPORT);
  Channel& ch = *h->chan;
  auto o = std::make_unique<Op>();
  o->kind = Op::kDial;
  o->state = CS_DIAL;
  o->callp = (mode & DX_CALLP) != 0;
  if (cap != nullptr) {
    o->cap = *cap;
    o->has_cap = true;
  }
  char m;
  {
    Guard g(ch.lock);
    m = ch.dial_mode;
  }
  std::int64_t at = 0;
  const std::int64_t ms = voxsim::kNsPerMs;
  for (const char* p = dialstr; *p != '\0'; ++p) {
    const char c = *p;
    if (c == ' ') continue;
    int type = -1;
    std::int64_t len = 0;
    if (c == 'T' || c == 'P' || c == 'M') {
      m = c;
    } else if (c == ',') {
      len = 2000 * ms;
    } else if (c == '!') {
      len = 500 * ms;
    } else if (m == 'P') {
      if (c < '0' || c > '9') return fail(h, EDX_BADPARM);
      type = DG_DPD;
      len = ((c == '0' ? 10 : c - '0') * 100 + 600) * ms;
    } else if ((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'a' && c <= 'd') ||
               (c >= 'A' && c <= 'D')) {
      type = m == 'M' ? DG_MF : DG_DTMF;
      len = 100 * ms;
    } else {
      return fail(h, EDX_BADPARM);
    }
    o->dial.push_back({at, c, type});
    at += len;
  }
  o->dial_end = at;
  {
    Guard g(ch.lock);
    if (!ch.op) ch.dial_mode = m;
  }
  long err = EDX_NOERROR;
  if (!ch.run_op(std::move(o), &err)) return fail(h, err);
  return 0;
}

int dx_initcallp(int chdev) {
  HandleP h = resolve(chdev, "dx_initcallp", Need::channel);
  if (!h) return -1;
  std::map<int, VSIM_TONEDEF> tones;
  {
    Guard g(Lib::get().tones_lock);
    tones = Lib::get().std_tones;
  }
  Guard g(h->chan->lock);
  h->chan->callp_init = true;
  h->chan->std_tones = std::move(tones);
  return 0;
}

// ---- tones and events -------------------------------------------------------------

int dx_bldst(unsigned int tid, unsigned int freq, unsigned int fq_dev, unsigned int mode) {
  if (!valid_tid(tid)) return srl_fail(EDX_TONEID);
  if (!valid_freq(freq)) return srl_fail(EDX_FREQDET);
  voxsim::ToneDef d;
  d.tid = tid;
  d.f1 = freq;
  d.d1 = fq_dev;
  d.edge = mode;
  voxsim::last_built_tone() = d;
  voxsim::has_built_tone() = true;
  return 0;
}

int dx_blddt(unsigned int tid, unsigned int freq1, unsigned int fq1_dev, unsigned int freq2,
             unsigned int fq2_dev, unsigned int mode) {
  if (!valid_tid(tid)) return srl_fail(EDX_TONEID);
  if (!valid_freq(freq1) || !valid_freq(freq2)) return srl_fail(EDX_FREQDET);
  voxsim::ToneDef d;
  d.tid = tid;
  d.dual = true;
  d.f1 = freq1;
  d.d1 = fq1_dev;
  d.f2 = freq2;
  d.d2 = fq2_dev;
  d.edge = mode;
  voxsim::last_built_tone() = d;
  voxsim::has_built_tone() = true;
  return 0;
}

// The cadence of the tone just built.
static int add_cadence(unsigned int ontime, unsigned int ontdev, unsigned int offtime,
                       unsigned int offtdev, unsigned int repcnt) {
  voxsim::ToneDef& d = voxsim::last_built_tone();
  d.cadence = true;
  d.on = ontime;
  d.ond = ontdev;
  d.off = offtime;
  d.offd = offtdev;
  d.rep = repcnt;
  return 0;
}

int dx_bldstcad(unsigned int tid, unsigned int freq, unsigned int fq_dev, unsigned int ontime,
                unsigned int ontdev, unsigned int offtime, unsigned int offtdev,
                unsigned int repcnt) {
  if (dx_bldst(tid, freq, fq_dev, TN_LEADING) != 0) return -1;
  return add_cadence(ontime, ontdev, offtime, offtdev, repcnt);
}

int dx_blddtcad(unsigned int tid, unsigned int freq1, unsigned int fq1_dev, unsigned int freq2,
                unsigned int fq2_dev, unsigned int ontime, unsigned int ontdev,
                unsigned int offtime, unsigned int offtdev, unsigned int repcnt) {
  if (dx_blddt(tid, freq1, fq1_dev, freq2, fq2_dev, TN_LEADING) != 0) return -1;
  return add_cadence(ontime, ontdev, offtime, offtdev, repcnt);
}

int dx_addtone(int chdev, unsigned char digit, unsigned char digtype) {
  HandleP h = resolve(chdev, "dx_addtone", Need::channel);
  if (!h) return -1;
  if (!voxsim::has_built_tone()) return fail(h, EDX_TONEID);
  const voxsim::ToneDef& d = voxsim::last_built_tone();
  Guard g(h->chan->lock);
  auto& tones = h->chan->tones;
  for (const voxsim::ChanTone& t : tones)
    if (t.def.tid == d.tid) return fail(h, EDX_TONEID);
  if (tones.size() >= static_cast<std::size_t>(voxsim::kMaxTones)) return fail(h, EDX_MAXTMPLT);
  voxsim::ChanTone t;
  t.def = d;
  t.digit = digit;
  t.digtype = digtype;
  tones.push_back(t);
  return 0;
}

int dx_deltones(int chdev) {
  HandleP h = resolve(chdev, "dx_deltones", Need::channel);
  if (!h) return -1;
  Guard g(h->chan->lock);
  h->chan->tones.clear();
  return 0;
}

static int tone_events(int chdev, const char* fn, unsigned int tid, unsigned int mode, bool on) {
  HandleP h = resolve(chdev, fn, Need::channel);
  if (!h) return -1;
  if ((mode & ~(DM_TONEON | DM_TONEOFF)) != 0) return fail(h, EDX_BADPARM);
  Guard g(h->chan->lock);
  for (voxsim::ChanTone& t : h->chan->tones) {
    if (t.def.tid != tid) continue;
    if ((mode & DM_TONEON) != 0) t.on_events = on;
    if ((mode & DM_TONEOFF) != 0) t.off_events = on;
    return 0;
  }
  return fail(h, EDX_TONEID);
}

int dx_enbtone(int chdev, unsigned int tid, unsigned int mode) {
  return tone_events(chdev, "dx_enbtone", tid, mode, true);
}

int dx_distone(int chdev, unsigned int tid, unsigned int mode) {
  return tone_events(chdev, "dx_distone", tid, mode, false);
}

static int change_std_tone(int tonetype, void (*f)(VSIM_TONEDEF&, const int*), const int* v) {
  Lib& l = Lib::get();
  Guard g(l.tones_lock);
  auto it = l.std_tones.find(tonetype);
  if (it == l.std_tones.end()) return srl_fail(EDX_TONEID);
  f(it->second, v);
  return 0;
}

int dx_chgfreq(int tonetype, int freq1, int fq1dev, int freq2, int fq2dev) {
  const int v[] = {freq1, fq1dev, freq2, fq2dev};
  return change_std_tone(
      tonetype,
      [](VSIM_TONEDEF& t, const int* x) {
        t.freq1 = x[0];
        t.fq1dev = x[1];
        t.freq2 = x[2];
        t.fq2dev = x[3];
      },
      v);
}

int dx_chgdur(int tonetype, int ontime, int ontdev, int offtime, int offtdev) {
  const int v[] = {ontime, ontdev, offtime, offtdev};
  return change_std_tone(
      tonetype,
      [](VSIM_TONEDEF& t, const int* x) {
        t.ontime = x[0];
        t.ontdev = x[1];
        t.offtime = x[2];
        t.offtdev = x[3];
      },
      v);
}

int dx_chgrepcnt(int tonetype, int repcount) {
  const int v[] = {repcount};
  return change_std_tone(
      tonetype, [](VSIM_TONEDEF& t, const int* x) { t.repcnt = x[0]; }, v);
}

int dx_setevtmsk(int chdev, unsigned int mask) {
  HandleP h = resolve(chdev, "dx_setevtmsk", Need::channel);
  if (!h) return -1;
  if ((mask & ~0x1FFu) != 0) return fail(h, EDX_BADPARM);
  Guard g(h->chan->lock);
  h->chan->evtmask = mask;
  return 0;
}

int dx_getevt(int chdev, DX_EBLK* eblkp, int timeout) {
  HandleP h = resolve(chdev, "dx_getevt", Need::channel);
  if (!h) return -1;
  if (eblkp == nullptr || timeout < -1) return fail(h, EDX_BADPARM);
  Channel& ch = *h->chan;
  voxsim::MediaClock& clock = voxsim::MediaClock::get();
  const std::int64_t end = timeout < 0 ? voxsim::kNever : clock.now() + timeout * voxsim::kNsPerSec;
  bool got = false;
  const auto take = [&] {
    if (ch.events.empty()) return false;
    *eblkp = ch.events.front();
    ch.events.pop_front();
    got = true;
    return true;
  };
  if (timeout == 0) {
    ch.wait(take, vsbase::Deadline::after_ms(0));
  } else {
    // A held or paced clock answers a deadline it cannot yet tell: ask again.
    while (!ch.wait(take, clock.deadline_for(end)) && clock.now() < end) {
    }
  }
  return got ? 0 : fail(h, EDX_TIMEOUT);
}

// ---- qualification templates ----------------------------------------------------

int dx_getqualtmplate(int brdhdl, unsigned short tmplt, DX_QUALTMPLT* buf) {
  HandleP h = resolve(brdhdl, "dx_getqualtmplate", Need::board);
  if (!h) return -1;
  if (buf == nullptr) return fail(h, EDX_BADPARM);
  if (tmplt < 1 || tmplt > DX_MAXQUALTMPLT) return fail(h, EDX_MAXTMPLT);
  Guard g(h->board->lock);
  std::memcpy(buf->qt_data, h->board->templates[tmplt - 1].data(), sizeof(buf->qt_data));
  return 0;
}

int dx_setqualtmplate(int brdhdl, unsigned short tmplt, DX_QUALTMPLT* buf) {
  HandleP h = resolve(brdhdl, "dx_setqualtmplate", Need::board);
  if (!h) return -1;
  if (buf == nullptr) return fail(h, EDX_BADPARM);
  if (tmplt < 1 || tmplt > DX_MAXQUALTMPLT) return fail(h, EDX_MAXTMPLT);
  Guard g(h->board->lock);
  std::memcpy(h->board->templates[tmplt - 1].data(), buf->qt_data, sizeof(buf->qt_data));
  return 0;
}

// ---- the bus ---------------------------------------------------------------------

int dx_getxmitslot(int chdev, SC_TSINFO* tsinfo) {
  HandleP h = resolve(chdev, "dx_getxmitslot", Need::channel);
  if (!h) return -1;
  if (tsinfo == nullptr || tsinfo->sc_numts < 1 || tsinfo->sc_tsarrayp == nullptr)
    return fail(h, EDX_BADPARM);
  tsinfo->sc_tsarrayp[0] = h->chan->xmit_ts;
  tsinfo->sc_numts = 1;
  return 0;
}

int dx_listen(int chdev, SC_TSINFO* tsinfo) {
  HandleP h = resolve(chdev, "dx_listen", Need::channel);
  if (!h) return -1;
  if (tsinfo == nullptr || tsinfo->sc_numts != 1 || tsinfo->sc_tsarrayp == nullptr)
    return fail(h, EDX_BADPARM);
  const long ts = tsinfo->sc_tsarrayp[0];
  if (ts < 0 || ts >= SC_MAXTS) return fail(h, EDX_SH_BADEXTTS);
  Channel& ch = *h->chan;
  Guard g(ch.lock);
  if (ch.listen_ts >= 0) voxsim::Bus::get().unlisten(static_cast<int>(ch.listen_ts), &ch);
  ch.listen_ts = ts;
  voxsim::Bus::get().listen(static_cast<int>(ts), &ch);
  return 0;
}

int dx_unlisten(int chdev) {
  HandleP h = resolve(chdev, "dx_unlisten", Need::channel);
  if (!h) return -1;
  Channel& ch = *h->chan;
  Guard g(ch.lock);
  if (ch.listen_ts >= 0) voxsim::Bus::get().unlisten(static_cast<int>(ch.listen_ts), &ch);
  ch.listen_ts = -1;
  ch.ecr_ref = -1;
  return 0;
}

int dx_listenecrex(int chdev, SC_TSINFO* reftsinfo, void* ecr) {
  HandleP h = resolve(chdev, "dx_listenecrex", Need::channel);
  if (!h) return -1;
  if (reftsinfo == nullptr || reftsinfo->sc_numts != 1 || reftsinfo->sc_tsarrayp == nullptr)
    return fail(h, EDX_BADPARM);
  const long ts = reftsinfo->sc_tsarrayp[0];
  if (ts < 0 || ts >= SC_MAXTS) return fail(h, EDX_SH_BADEXTTS);
  DX_ECRCT ct{5, 0};
  if (ecr != nullptr) {
    std::memcpy(&ct, ecr, sizeof(ct));
    if (ct.ct_length < sizeof(DX_ECRCT)) return fail(h, EDX_BADPARM);
  }
  Guard g(h->chan->lock);
  h->chan->ecr_ref = ts;
  h->chan->ecr_nlp_off = ct.ct_NLPoff != 0;
  return 0;
}

int dx_unlistenecr(int chdev) {
  HandleP h = resolve(chdev, "dx_unlistenecr", Need::channel);
  if (!h) return -1;
  Guard g(h->chan->lock);
  h->chan->ecr_ref = -1;
  return 0;
}

int dx_route(int brdhdl, int chnum, int ts) {
  HandleP h = resolve(brdhdl, "dx_route", Need::board);
  if (!h) return -1;
  if (chnum < 1 || chnum > DX_CHANSPERBOARD) return fail(h, EDX_CHANNUM);
  if (ts < -1 || ts >= SC_PEBSLOTS) return fail(h, EDX_SH_BADEXTTS);
  Channel& ch = *Lib::get().channel(h->board->number, chnum);
  Guard g(ch.lock);
  if (ch.peb_ts >= 0) voxsim::Bus::get().unlisten(SC_PEBBASE + ch.peb_ts, &ch);
  ch.peb_ts = ts;
  if (ts >= 0) voxsim::Bus::get().listen(SC_PEBBASE + ts, &ch);
  return 0;
}

}  // extern "C"
