// Segment import and export by file (requests 10 and 11), the check that a
// stream's segments fit into one file and the attribute elements that
// describe a segment. Files are plain names in the import and export
// directory (or absolute paths of files directly inside it); an export is
// written into a work file beside its target and renamed into place when
// complete.
#include "impexp.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "dbifc.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "tsdefs.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"
#include "xferutil.h"

namespace vfunc {
namespace {

constexpr int kImportBlock = 16384;
constexpr int16_t kMsgWarnCushion = 3980, kMsgNoSpace = 3981;

std::atomic<double> g_test_space{-1.0};

void log(PIB* pib, const char* text) { ts_loginterr(pib, 1, "%s", text); }

// Free bytes of the directory's file system.
double dir_space(int dir) {
  const double t = g_test_space.load();
  if (t >= 0) return t;
  struct statvfs v {};
  if (fstatvfs(dir, &v) != 0) return 0;
  return static_cast<double>(v.f_bavail) * static_cast<double>(v.f_frsize);
}

// Opens the import and export directory (created owner-only when missing).
vsbase::UniqueFd open_dir() {
  const std::string& d = impexp_dir();
  vsbase::os::mkdir(d.c_str(), 0700);
  return vsbase::UniqueFd(vsbase::os::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The file in the directory that a request names: a plain name as it is,
// or an absolute path of a file directly inside the directory (the local
// client's form) by its last component when no component is "." or ".."
// and the path up to it is the directory's real path; empty for any other.
std::string name_in_dir(const std::string& name) {
  if (plain_name(name)) return name;
  if (name.empty() || name.front() != '/') return {};
  const std::size_t last = name.rfind('/');
  const std::string base = name.substr(last + 1);
  if (!plain_name(base)) return {};
  for (std::size_t at = 0; at < last;) {
    const std::size_t end = name.find('/', at + 1);
    const std::string part = name.substr(at + 1, end - at - 1);
    if (part == "." || part == "..") return {};
    at = end;
  }
  std::error_code e1, e2;
  const auto parent = std::filesystem::canonical(last == 0 ? "/" : name.substr(0, last), e1);
  const auto dir = std::filesystem::canonical(impexp_dir(), e2);
  if (e1 || e2 || parent != dir) return {};
  return base;
}

// The work file of one export, in the directory: a fresh name nobody can
// have prepared; removed unless placed.
class WorkFile {
 public:
  explicit WorkFile(int dir) : dir_(dir) {}
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  ~WorkFile() {
    if (!name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
  }

  bool create() {
    for (int tries = 0; tries < 8; ++tries) {
      uint64_t r = 0;
      if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
        r = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      char name[48];
      std::snprintf(name, sizeof name, "IVX_%04d_%016llX.WRK", static_cast<int>(::getpid()),
                    static_cast<unsigned long long>(r));
      fd_.reset(vsbase::os::openat(dir_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                   0600));
      if (fd_) {
        name_ = name;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }
  int fd() const { return fd_.get(); }

  // Gives the complete file the target's name: 0, EEXIST when the target
  // exists and may not be replaced, or the error number.
  int place(const std::string& target, bool replace) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    vsbase::os::fchmod(fd_.get(), 0666 & ~mask);
    if (vsbase::os::fsync(fd_.get()) != 0 && errno != EINVAL && errno != EROFS) return errno;
    fd_.reset();
    if (replace) {
      if (vsbase::os::renameat2(dir_, name_.c_str(), dir_, target.c_str(), 0) != 0) return errno;
    } else {
      // A link never replaces what exists.
      if (vsbase::os::linkat(dir_, name_.c_str(), dir_, target.c_str(), 0) != 0) return errno;
      ::unlinkat(dir_, name_.c_str(), 0);
    }
    name_.clear();
    return 0;
  }

 private:
  int dir_;
  vsbase::UniqueFd fd_;
  std::string name_;
};

int32_t get32(const unsigned char* p, int at) {
  int32_t v;
  std::memcpy(&v, p + at, 4);
  return v;
}

std::string trimmed(const char* p, std::size_t n) {
  std::string s(p, strnlen(p, n));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

const char* law_text(int32_t law) {
  return law == 1 ? "ALAW-PCM" : law == 2 ? "MULAW-PCM" : "ADPCM";
}

std::string header_triple(const SegHeaders& h) {
  char b[64];
  std::snprintf(b, sizeof b, "%d*%d %s", get32(h.seg, 68), get32(h.seg, 72),
                law_text(get32(h.seg, 64)));
  return b;
}

std::string subtype_name(int st) {
  switch (st) {
    case 1:
      return "voice";
    case 2:
      return "text";
    case 3:
      return "ADSI";
    default: {
      // Built by appending: g++ 12 at -O3 takes a prefix inserted before a string
      // for an overlapping copy (a false -Wrestrict).
      std::string name = "[";
      name += std::to_string(st);
      return name + ")";
    }
  }
}

void report_msg(PIB* pib, int msg, const std::string& a = {}) {
  TSMsgSystem(static_cast<int16_t>(msg), pib, TSMSG_KIND_8, a.empty() ? nullptr : a.c_str(),
              nullptr);
}

// Both headers of a segment: 0, kChkNoSegs without a session, or the
// database's code.
int read_headers(PIB* pib, SessData& s, const SegDesc& d, SegHeaders* out) {
  Use u;
  const int r = store().sess_for(s.p_db_sess, d, &u);
  if (r != 0) {
    ts_loginterr(pib, 1, "%s - get db sess error %d", s.mod_name, r);
    return kChkNoSegs;
  }
  const std::string file = db_file(d);
  const std::string key(d.key, 16);
  const int rc = GetDBHdrDA(u.h, file.c_str(), key.c_str(), kObjType, 0, out->common, kCommonHdr,
                            out->seg, kSegHdrMax);
  if (rc != 0) store().check_lost(u, rc);
  return rc;
}

// Duration of an imported voice segment in hundredths of a second.
int32_t import_duration(uint16_t encoding, int32_t bytes) {
  switch (encoding) {
    case 11:
      return bytes / 30;
    case 12:
      return bytes / 40;
    case 13:
    case 15:
      return bytes / 60;
    case 14:
    case 16:
      return bytes / 80;
    default:
      return 0;
  }
}

int import_stream(PIB* pib, SessData& s, Stream& st, int16_t replace, const std::string& name,
                  const Attributes& a, IvImportRep* rep) {
  const char* fn = s.mod_name;
  const SegDesc& d = st.segs.front().desc;
  if (replace == 0 && store().check_seg_exists(s.p_db_sess, d) == 0) {
    trace(pib, "segment present - NOT allow repl");
    return kRcSegPresent;
  }
  vsbase::UniqueFd file = open_plain(open_dir().get(), name_in_dir(name), O_RDONLY);
  struct stat sb {};
  if (!file || vsbase::os::fstat(file.get(), &sb) != 0 || !S_ISREG(sb.st_mode)) {
    trace(pib, "import input file missing");
    ts_loginterr(pib, 1, "%s cannot open import file %s", fn, name.c_str());
    return kRcNoInput;
  }
  const int64_t length = sb.st_size;
  const double required = static_cast<double>(length + length / 20);
  double space = 0;
  const int grc =
      s.p_db_sess != nullptr ? GetSpace(static_cast<int16_t>(s.p_db_sess->handle), &space) : 3;
  if (grc != 0) {
    ts_loginterr(pib, 1, "%s GetSpace() failed rc=%d", fn, grc);
    return static_cast<int16_t>(grc);
  }
  const std::string key = trimmed(d.key, 16);
  if (space < required) {
    TSMsgSystem(kMsgNoSpace, pib, TSMSG_KIND_16, key.c_str(), " ");
    rep->reason = kXferNoSpace;
    return 0;
  }
  if (warn_cushion() > 0 && space < static_cast<double>(warn_cushion())) {
    TSMsgSystem(kMsgWarnCushion, pib, TSMSG_KIND_16, key.c_str(), " ");
    char line[64];
    std::snprintf(line, sizeof line, "into disk warning cushion of %ld", warn_cushion());
    trace(pib, line);
  }
  std::vector<unsigned char> buf(kImportBlock);
  const int subtype = subtype_of(d.type);
  int32_t stored = 0;
  for (;;) {
    const ssize_t n = vsbase::read_full(file.get(), buf.data(), buf.size());
    if (n < 0) {
      ts_loginterr(pib, 1, "%s import file read error %d", fn, errno);
      rep->reason = kXferFailed;
      return 0;
    }
    // The last block holds all that remained; a file shorter than its
    // length ends with what it gave.
    const bool last = n < static_cast<ssize_t>(buf.size()) || stored + n >= length;
    const int rc = store().store_seg(s.p_db_sess, d, buf.data(), static_cast<int32_t>(n), stored,
                                     last, subtype, a.flags, a.common, a.props);
    if (rc == kFileMissing || rc == kAccessFailed) {
      trace(pib, "store_seg failed, returning");
      rep->reason = kXferFailed;
      return 0;
    }
    if (rc != 0) return static_cast<int16_t>(rc);
    stored += static_cast<int32_t>(n);
    if (last) break;
  }
  rep->bytes = stored;
  rep->duration = subtype == 1 ? import_duration(d.encoding, stored) : 0;
  rep->reason = kXferDone;
  trace(pib, "import comlete OK");
  return 0;
}

int export_stream(PIB* pib, SessData& s, Stream& st, const IvExportCmd& cmd,
                  const std::string& given, IvExportRep* rep) {
  const char* fn = s.mod_name;
  vsbase::UniqueFd dir = open_dir();
  const std::string name = name_in_dir(given);
  if (!dir || name.empty()) {
    trace(pib, "cannot open output file");
    ts_loginterr(pib, 1, "%s cannot open export file %s", fn, given.c_str());
    return kRcNoOutput;
  }
  int64_t existing = 0;
  struct stat sb {};
  if (::fstatat(dir.get(), name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(sb.st_mode)) existing = sb.st_size;
    trace(pib, "export file already exists - size=", static_cast<int>(existing));
    if (cmd.replace == 0) {
      trace(pib, "file present - NOT allow repl");
      return kRcFilePresent;
    }
  }
  int64_t total = 0;
  SegHeaders first;
  const int chk = check_segs_compatible(pib, s, st, &total, &first);
  if (chk == kChkIncompatible) return kRcSegsIncompatible;
  if (chk != 0) {
    rep->reason = kXferFailed;
    rep->check_failed = 1;
    return kRcCheckFailed;
  }
  const double available = dir_space(dir.get()) + static_cast<double>(existing);
  const int64_t start = cmd.position;
  if (start < 0 || start >= total) {
    char line[80];
    std::snprintf(line, sizeof line, "strt addr=%ld GT seg size=%ld", static_cast<long>(start),
                  static_cast<long>(total));
    trace(pib, line);
    return kRcInvalid;
  }
  if (static_cast<double>(total - start) >= available) {
    trace(pib, "insufficient disk space for output");
    rep->reason = kXferNoSpace;
    return 0;
  }
  WorkFile work(dir.get());
  if (!work.create()) {
    trace(pib, "cannot open output file");
    return kRcNoOutput;
  }
  std::vector<unsigned char> buf(kRecSize);
  int64_t skip = start;
  int64_t written = 0;
  int rc = 0;
  for (const SegElem& e : st.segs) {
    Use u;
    const int r = store().sess_for(s.p_db_sess, e.desc, &u);
    if (r != 0) {
      ts_loginterr(pib, 1, "%s - get db sess error %d", fn, r);
      rc = kChkNoSegs;
      break;
    }
    const std::string file = db_file(e.desc);
    for (int n = 0; n < kMaxRecords && rc == 0; ++n) {
      const std::string key = rec_key(e.desc, n);
      int16_t len = 0;
      const int g =
          GetRecDA(u.h, file.c_str(), "==", key.data(), 19, 0, kRecSize, &len, buf.data());
      if (g == DBIFC_RC_NOT_FOUND) {
        trace(pib, "did not find rec");
        break;
      }
      if (g != 0) {
        ts_loginterr(pib, 1, "%s failed GetRecDA() rc=%d", fn, g);
        store().check_lost(u, g);
        rc = g;
        break;
      }
      const int64_t from = std::min<int64_t>(skip, len);
      skip -= from;
      if (len - from == 0) continue;
      if (!vsbase::write_full(work.fd(), buf.data() + from, static_cast<std::size_t>(len - from))) {
        rc = errno != 0 ? errno : EIO;
        ts_loginterr(pib, 1, "%s fwrite failed written=%d, error %d", fn, static_cast<int>(written),
                     rc);
        break;
      }
      written += len - from;
    }
    if (rc != 0) break;
  }
  if (rc == 0) {
    rc = work.place(name, cmd.replace != 0);
    if (rc == EEXIST && cmd.replace == 0) rc = kRcFilePresent;
    if (rc != 0)
      ts_loginterr(pib, 1, "%s cannot place export file %s error %d", fn, name.c_str(), rc);
  }
  trace(pib, "file closed, written ", static_cast<int>(written));
  if (rc != 0) return rc;
  if (written + start != total)
    ts_loginterr(pib, 1, "Actual written %d + startpt %d != segs size %d",
                 static_cast<int>(written), static_cast<int>(start), static_cast<int>(total));
  rc = add_attrib_data(pib, s, static_cast<int32_t>(written), first);
  rep->reason = kXferDone;
  rep->bytes = static_cast<int32_t>(written);
  rep->check_failed = 0;
  return rc;
}

}  // namespace

const std::string& impexp_dir() {
  static const std::string dir = [] {
    const char* env = std::getenv("VS_IMPEXP_DIR");
    return std::string(env != nullptr && *env != '\0' ? env : "impexp");
  }();
  return dir;
}

int subtype_of(uint16_t type) {
  switch (type) {
    case 3:
      return 1;
    case 4:
      return 2;
    case 7:
      return 3;
    default:
      return 0;
  }
}

bool Attributes::take(uint16_t type, const uint8_t* d, uint16_t len) {
  auto copy = [&](unsigned char* to, std::size_t room) {
    std::memcpy(to, d, std::min<std::size_t>(len, room));
  };
  switch (type) {
    case IVD_COMTEXT:
      std::memset(props + 16, 0, kVoiceProps - 16);
      copy(props + 16, 2000);
      return true;
    case IVD_CREATEDATE:
      copy(common + 20, 12);
      flags |= DBIFC_HDR_CREATED;
      return true;
    case IVD_MODIFYDATE:
      copy(common + 32, 12);
      flags |= DBIFC_HDR_MODIFIED;
      return true;
    case IVD_DESCRIPTION:
      std::memset(common + 52, 0, kCommonHdr - 52);
      copy(common + 52, 200);
      flags |= DBIFC_HDR_DESCRIPTION;
      return true;
    case IVD_VERSION:
      copy(common + 44, 8);
      flags |= DBIFC_HDR_VERSION;
      return true;
    case IVD_VOICEPROP:
      // The duration is the store's.
      if (len > 4) std::memcpy(props + 4, d + 4, std::min<std::size_t>(len - 4u, 12));
      return true;
    case IVD_TEXTPROP:
      copy(props, 55);
      return true;
    case IVD_ADSIPROP:
      copy(props, kAdsiProps);
      return true;
    default:
      return false;
  }
}

int check_segs_compatible(PIB* pib, SessData& s, Stream& st, int64_t* total, SegHeaders* first) {
  const char* fn = s.mod_name;
  if (st.segs.empty()) {
    ts_loginterr(pib, 1, "%s - no segments in stream", fn);
    return kChkNoSegs;
  }
  SegHeaders h0;
  SegDesc& d0 = st.segs.front().desc;
  if (read_headers(pib, s, d0, &h0) != 0) {
    trace(pib, "check_segs_compatible - get 1st hdr err");
    return kChkNoSegs;
  }
  if (first != nullptr) *first = h0;
  const int sub = get32(h0.common, 8);
  if (d0.type == 1) {
    d0.type = sub == 1 ? 3 : sub == 2 ? 4 : sub == 3 ? 7 : d0.type;
    trace(pib, "seg type forced to", d0.type);
  }
  int want = 0, msg = 0;
  switch (d0.type) {
    case 3:
      want = 1, msg = 3729;
      break;
    case 4:
    case 6:
      want = 2, msg = 3730;
      break;
    case 7:
      want = 3, msg = 3731;
      break;
    default:
      ts_loginterr(pib, 1, "%s - unexpected seg type %d", fn, d0.type);
      return kChkWrongKind;
  }
  if (sub != want) {
    report_msg(pib, msg, subtype_name(sub));
    report_msg(pib, 3733, segment_name(d0));
    return kChkWrongKind;
  }
  if (sub == 1) {
    char line[80];
    std::snprintf(line, sizeof line, "first seg encoding=%d sample size=%d sample rate=%d",
                  get32(h0.seg, 64), get32(h0.seg, 72), get32(h0.seg, 68));
    trace(pib, line);
  }
  int64_t sum = std::max(get32(h0.seg, 8), 0);
  for (std::size_t i = 1; i < st.segs.size(); ++i) {
    const SegDesc& d = st.segs[i].desc;
    SegHeaders h;
    const int r = read_headers(pib, s, d, &h);
    if (r == kChkNoSegs) return r;
    if (r != 0) {
      ts_loginterr(pib, 1, "%s - get hdr error %d", fn, r);
      return kChkNoSegs;
    }
    const bool same =
        get32(h.common, 8) == sub && (sub != 1 || std::memcmp(h.seg + 64, h0.seg + 64, 12) == 0);
    if (!same) {
      report_msg(pib, 3732);
      report_msg(pib, 3727, header_triple(h0));
      report_msg(pib, 3733, segment_name(d0));
      report_msg(pib, 3728, header_triple(h));
      report_msg(pib, 3733, segment_name(d));
      trace(pib, "export segs incompatible");
      return kChkIncompatible;
    }
    sum += std::max(get32(h.seg, 8), 0);
    if (sum > INT32_MAX) {
      ts_loginterr(pib, 1, "%s - segments longer than %d bytes", fn, INT32_MAX);
      return kChkNoSegs;
    }
  }
  trace(pib, "total len segments", static_cast<int>(sum));
  *total = sum;
  return 0;
}

int add_attrib_data(PIB* pib, SessData& s, int32_t length, const SegHeaders& h) {
  Pending& p = s.pend;
  add_extended(p, IVD_CREATEDATE, h.common + 20, 12);
  add_extended(p, IVD_MODIFYDATE, h.common + 32, 12);
  const auto* desc = reinterpret_cast<const char*>(h.common + 52);
  if (const std::size_t n = strnlen(desc, kCommonHdr - 52); n != 0)
    add_extended(p, IVD_DESCRIPTION, desc, static_cast<uint16_t>(n));
  add_extended(p, IVD_VERSION, h.common + 44, 8);
  const int sub = get32(h.common, 8);
  switch (sub) {
    case 1: {
      const int32_t rate = get32(h.seg, 68), size = get32(h.seg, 72);
      const int32_t v[4] = {std::max(voice_duration(length, rate, size), 0), get32(h.seg, 64), rate,
                            size};
      add_extended(p, IVD_VOICEPROP, v, sizeof v);
      const auto* comment = reinterpret_cast<const char*>(h.seg + 76);
      if (const std::size_t n = strnlen(comment, 2000); n != 0)
        add_extended(p, IVD_COMTEXT, comment, static_cast<uint16_t>(n));
      break;
    }
    case 2:
      add_extended(p, IVD_TEXTPROP, h.seg + 60, 55);
      break;
    case 3:
      add_extended(p, IVD_ADSIPROP, h.seg + 60, kAdsiProps);
      break;
    default:
      ts_loginterr(pib, 1, "%s return attribs unknown type %d", s.mod_name, sub);
      break;
  }
  return 0;
}

void ivf_import(PIB* pib, SessData& s, HTLDS h, uint32_t requester) {
  const char* fn = s.mod_name;
  int16_t rc = 0;
  int32_t detail = 0;
  Elem cmd;
  if (!find_elem(pib, h, IVD_IMPORTCMD, &cmd) || cmd.len < 4) {
    trace(pib, "missing IVD_IMPORTCMD");
    ts_loginterr(pib, 1, "%s missing command element %u", fn, IVD_IMPORTCMD);
    send_origin_resp(pib, s, kRcInvalid, requester, kReqImport, kReqImport);
    return;
  }
  IvImportRep rep{};
  set_response(s.pend, IVD_IMPORTREP, &rep, sizeof rep);
  int16_t number = get_at<int16_t>(cmd, 0);
  Stream* st = get_stream(pib, s, &number);
  if (st == nullptr) {
    ts_loginterr(pib, 1, "%s invalid stream handle=%d", fn, number);
    rc = kRcBadStream;
    detail = kReqImport;
  } else {
    std::memcpy(const_cast<uint8_t*>(cmd.d), &number, 2);
    Attributes a;
    std::string name;
    bool named = false;
    const bool whole = walk_elements(pib, h, [&](const Elem& e) {
      switch (e.type) {
        case TSD_REQ:
        case IVD_IMPORTCMD:
          return true;
        case IVD_SEGMENT:
          if (add_segment(pib, s, *st, e.d, e.len) == 0) return true;
          rc = kRcNoSegMemory;
          detail = IVD_SEGMENT;
          return false;
        case IVD_FILEDEFN:
          name = file_name(e);
          named = true;
          return true;
        default:
          if (a.take(e.type, e.d, e.len)) return true;
          ts_loginterr(pib, 1, "%s received invalid element type %u", fn, e.type);
          rc = kRcInvalid;
          detail = IVD_IMPORTCMD;
          return false;
      }
    });
    if (!whole) {
      log(pib, "ivf_import() damaged request");
      rc = kRcInvalid;
      detail = kReqImport;
    } else if (rc == 0) {
      if (st->segs.empty()) {
        trace(pib, "no segments to import");
        rc = kRcNoSegments;
        detail = kReqImport;
      } else if (!named) {
        trace(pib, "no file name");
        rc = kRcInvalid;
        detail = kReqImport;
      } else {
        rc = static_cast<int16_t>(
            import_stream(pib, s, *st, get_at<int16_t>(cmd, 2), name, a, &rep));
      }
    }
  }
  set_response(s.pend, IVD_IMPORTREP, &rep, sizeof rep);
  close_transient(s);
  send_origin_resp(pib, s, rc, requester, detail, kReqImport);
}

void ivf_export(PIB* pib, SessData& s, HTLDS h, uint32_t requester) {
  const char* fn = s.mod_name;
  int16_t rc = 0;
  int32_t detail = 0;
  Elem e;
  if (!find_elem(pib, h, IVD_EXPORTCMD, &e) || e.len < 2) {
    trace(pib, "missing IVD_EXPORTCMD");
    ts_loginterr(pib, 1, "%s missing command element %u", fn, IVD_EXPORTCMD);
    send_origin_resp(pib, s, kRcInvalid, requester, kReqExport, kReqExport);
    return;
  }
  IvExportCmd cmd{};
  std::memcpy(&cmd, e.d, std::min<std::size_t>(e.len, sizeof cmd));
  IvExportRep rep{};
  set_response(s.pend, IVD_EXPORTREP, &rep, sizeof rep);
  int16_t number = cmd.stream;
  Stream* st = get_stream(pib, s, &number);
  if (st == nullptr) {
    ts_loginterr(pib, 1, "%s invalid stream handle=%d", fn, number);
    rc = kRcBadStream;
    detail = kReqExport;
  } else {
    std::memcpy(const_cast<uint8_t*>(e.d), &number, 2);
    switch (cmd.playpos) {
      case kPosStart:
        st->targ_vox_pos = 0;
        break;
      case kPosContinue:
        st->targ_vox_pos = st->curr_vox_pos;
        break;
      case kPosAbsolute:
        st->targ_vox_pos = cmd.position;
        break;
      case kPosRelative:
        st->targ_vox_pos = st->curr_vox_pos + cmd.position;
        break;
      default:
        trace(pib, "Invalid IV_PLAYPOS");
        ts_loginterr(pib, 1, "%s recv unsupported IV_PLAYPOS %u", fn, cmd.playpos);
        rc = kRcInvalid;
        detail = kReqExport;
        break;
    }
    st->curr_vox_pos = 0;
    std::string name;
    bool named = false;
    bool whole = true;
    if (rc == 0) {
      whole = walk_elements(pib, h, [&](const Elem& x) {
        switch (x.type) {
          case TSD_REQ:
          case IVD_EXPORTCMD:
            return true;
          case IVD_SEGMENT:
            if (add_segment(pib, s, *st, x.d, x.len) == 0) return true;
            rc = kRcNoSegMemory;
            detail = IVD_SEGMENT;
            return false;
          case IVD_FILEDEFN:
            name = file_name(x);
            named = true;
            return true;
          default:
            ts_loginterr(pib, 1, "%s received invalid element type %u", fn, x.type);
            rc = kRcInvalid;
            detail = IVD_EXPORTCMD;
            return false;
        }
      });
    }
    if (!whole) {
      log(pib, "ivf_export() damaged request");
      rc = kRcInvalid;
      detail = kReqExport;
    } else if (rc == 0) {
      if (st->segs.empty()) {
        trace(pib, "no segments to export");
        rc = kRcNoSegments;
        detail = kReqExport;
      } else if (!named) {
        trace(pib, "no file name");
        rc = kRcInvalid;
        detail = kReqExport;
      } else {
        rc = static_cast<int16_t>(export_stream(pib, s, *st, cmd, name, &rep));
      }
    }
  }
  set_response(s.pend, IVD_EXPORTREP, &rep, sizeof rep);
  close_transient(s);
  send_origin_resp(pib, s, rc, requester, detail, kReqExport);
}

}  // namespace vfunc

extern "C" double VFUNC_TestExportSpace(double bytes) {
  return vfunc::g_test_space.exchange(bytes < 0 ? -1.0 : bytes);
}
