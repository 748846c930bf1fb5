// voicedb: imports WAVE files into a voice database of this node as voice
// segments, through the voice functions' segment store (as an import by
// file stores them), replacing a segment of the same key. Run in the
// installation directory: the database is in "db_path" of "VSGBL.CFG",
// created when missing.
//
//   voicedb NODE DATABASE KEY FILE [KEY FILE ...]
//   voicedb --export NODE DATABASE KEY FILE
//     NODE      this node's name (segments name it)
//     DATABASE  the database file (1 to 12 characters)
//     KEY FILE  a segment key (1 to 16 characters) and its audio: a WAVE
//               file of 8-bit A-law or mu-law
//     --export  writes the voice segment KEY (a recording, say) into the
//               WAVE file FILE instead, in its own law and rate, for any
//               player
//
// It prints one line per segment ("KEY: <bytes> bytes, <ms> ms").
// Exit codes: 0, 1 usage, 2 the database cannot be opened or written, 3 a
// file cannot be read or written or is not A-law or mu-law, 4 no such
// segment.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "dbifc.h"
#include "segstore.h"
#include "vsbase/fd.h"
#include "wave.h"

namespace {

constexpr int32_t kChunk = 61440;  // bytes a store call, as a recording gives them
constexpr int16_t kKeyLen = 19;    // segment key and record number

struct Audio {
  int law = voxsim::kLawA;
  int rate = 8000;
  std::vector<unsigned char> data;
};

// The samples of a G.711 WAVE file: false with a message when it is none.
bool read_wave(const std::string& path, Audio* out) {
  std::string text;
  const bool read = vsbase::read_file(path.c_str(), text);
  const std::vector<std::uint8_t> file(text.begin(), text.end());
  voxsim::WaveInfo info;
  if (!read || voxsim::parse_wave(file.data(), file.size(), &info) != voxsim::WaveError::ok) {
    std::fprintf(stderr, "voicedb: %s: not a readable WAVE file\n", path.c_str());
    return false;
  }
  if (info.coding.fmt != voxsim::Format::alaw && info.coding.fmt != voxsim::Format::mulaw) {
    std::fprintf(stderr, "voicedb: %s: not 8-bit A-law or mu-law\n", path.c_str());
    return false;
  }
  out->law = info.coding.fmt == voxsim::Format::alaw ? voxsim::kLawA : voxsim::kLawMu;
  out->rate = info.coding.rate;
  const auto at = file.begin() + static_cast<std::ptrdiff_t>(info.data_offset);
  out->data.assign(at, at + static_cast<std::ptrdiff_t>(info.data_size));
  return true;
}

vfunc::SegDesc descriptor(const std::string& node, const std::string& db, const std::string& key,
                          int law) {
  vfunc::SegDesc d;
  std::memset(&d, ' ', sizeof d);
  std::memcpy(d.node, node.data(), std::min(node.size(), sizeof d.node));
  std::memcpy(d.db, db.data(), db.size());
  std::memcpy(d.key, key.data(), key.size());
  d.type = 3;  // voice
  d.encoding = law == voxsim::kLawA ? 1 : 2;
  return d;
}

// Stores the audio as the segment `d`, in the pieces a recording stores:
// 0 or the store's code.
int store(vfunc::SegStore& s, vfunc::DbSess* own, const vfunc::SegDesc& d, const Audio& a) {
  std::vector<unsigned char> props(vfunc::kVoiceProps, 0);
  const int32_t size = static_cast<int32_t>(a.data.size());
  // Duration (ms), law (1 A-law, 2 mu-law), samples a second, bits.
  const int32_t v[4] = {static_cast<int32_t>(int64_t{size} * 1000 / a.rate),
                        a.law == voxsim::kLawA ? 1 : 2, a.rate, 8};
  std::memcpy(props.data(), v, sizeof v);
  int32_t stored = 0;
  do {
    const int32_t n = std::min(kChunk, size - stored);
    const int rc = s.store_seg(own, d, a.data.data() + stored, n, stored, stored + n == size, 1, 0,
                               nullptr, props.data());
    if (rc != 0) return rc;
    stored += n;
  } while (stored < size);
  return 0;
}

constexpr char kUsage[] =
    "usage: voicedb NODE DATABASE KEY FILE [KEY FILE ...]\n"
    "       voicedb --export NODE DATABASE KEY FILE\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 1;
}

int help() {
  std::fputs(kUsage, stdout);
  std::fputs(
      "Run in the installation directory (the databases are in db_path of VSGBL.CFG).\n"
      "  NODE      this node's name\n"
      "  DATABASE  the voice database file (1 to 12 characters), created when missing\n"
      "  KEY FILE  a segment key (1 to 16 characters) and a WAVE file of 8-bit A-law\n"
      "            or mu-law to store as it, replacing a segment of that key\n"
      "  --export  write the voice segment KEY into the WAVE file FILE (A-law or\n"
      "            mu-law, as stored) instead\n"
      "Exit codes: 0, 1 usage, 2 the database cannot be opened or written, 3 a file\n"
      "cannot be read or written or is not A-law or mu-law, 4 no such segment.\n",
      stdout);
  return 0;
}

// Writes the voice segment `key` of `db` into a WAVE file: the exit code.
int export_segment(int16_t h, const std::string& db, const std::string& key,
                   const std::string& path) {
  unsigned char common[vfunc::kCommonHdr] = {}, seg[vfunc::kSegHdrMax] = {};
  const int16_t rc = GetDBHdrDA(h, db.c_str(), key.c_str(), vfunc::kObjType, 0, common,
                                sizeof common, seg, sizeof seg);
  if (rc != 0) {
    std::fprintf(stderr, "voicedb: %s: no such segment in %s (code %d)\n", key.c_str(), db.c_str(),
                 rc);
    return rc == DBIFC_RC_NOT_FOUND || rc == DBIFC_RC_NO_FILE ? 4 : 2;
  }
  int32_t subtype = 0, length = 0, law = 0, rate = 0, bits = 0;
  std::memcpy(&subtype, common + 8, 4);
  std::memcpy(&length, seg + 8, 4);
  std::memcpy(&law, seg + 64, 4);
  std::memcpy(&rate, seg + 68, 4);
  std::memcpy(&bits, seg + 72, 4);
  if (subtype != 1 || (law != 1 && law != 2) || bits != 8 || rate <= 0) {
    std::fprintf(stderr, "voicedb: %s: not a voice segment of 8-bit A-law or mu-law\n",
                 key.c_str());
    return 3;
  }
  std::vector<std::uint8_t> data;
  for (int n = 0; static_cast<int32_t>(data.size()) < length && n < vfunc::kMaxRecords; ++n) {
    char k[kKeyLen + 1];
    std::snprintf(k, sizeof k, "%-16s%03d", key.c_str(), n);
    unsigned char buf[vfunc::kRecSize];
    int16_t len = 0;
    if (const int16_t r =
            GetRecDA(h, db.c_str(), "==", k, kKeyLen, DBIFC_LOCK_NONE, sizeof buf, &len, buf);
        r != 0) {
      std::fprintf(stderr, "voicedb: %s: record %d cannot be read (code %d)\n", key.c_str(), n, r);
      return 2;
    }
    data.insert(data.end(), buf, buf + len);
  }
  const std::vector<std::uint8_t> wave =
      voxsim::g711_wave(law == 1 ? voxsim::kLawA : voxsim::kLawMu, rate, data);
  if (!vsbase::write_file(path.c_str(),
                          std::string_view(reinterpret_cast<const char*>(wave.data()), wave.size()),
                          0666)) {
    std::fprintf(stderr, "voicedb: cannot write %s\n", path.c_str());
    return 3;
  }
  std::printf("%s: %zu bytes, %lld ms\n", key.c_str(), data.size(),
              static_cast<long long>(data.size()) * 1000 / rate);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0) return help();
  const bool exporting = argc > 1 && std::strcmp(argv[1], "--export") == 0;
  if (exporting) {
    --argc;
    ++argv;
    if (argc != 5) return usage();
  }
  if (argc < 5 || (argc - 3) % 2 != 0) return usage();
  const std::string node = argv[1], db = argv[2];
  if (db.empty() || db.size() > sizeof(vfunc::SegDesc::db)) return usage();
  for (int i = 3; i < argc; i += 2)
    if (std::strlen(argv[i]) == 0 || std::strlen(argv[i]) > sizeof(vfunc::SegDesc::key))
      return usage();
  vfunc::Diag diag;
  diag.log = [](const std::string& s) { std::fprintf(stderr, "voicedb: %s\n", s.c_str()); };
  vfunc::VfCache cache(4, 0, diag);
  vfunc::SegStore segs(cache, diag);
  segs.set_node(node, node);
  segs.size_local(1);
  if (const int rc = segs.open_local(0, nullptr); rc != 0) {
    std::fprintf(stderr, "voicedb: no database session (code %d)\n", rc);
    return 2;
  }
  vfunc::DbSess* own = segs.local_entry(0);
  const auto h = static_cast<int16_t>(own->handle);
  if (exporting) {
    const int code = export_segment(h, db, argv[3], argv[4]);
    CloSesDA(h);
    return code;
  }
  int code = 0;
  if (const int rc = CreateDA(h, db.c_str(), kKeyLen, vfunc::kRecSize, 0);
      rc != 0 && rc != DBIFC_RC_FILE_EXISTS) {
    std::fprintf(stderr, "voicedb: cannot create %s (code %d)\n", db.c_str(), rc);
    code = 2;
  }
  for (int i = 3; code == 0 && i < argc; i += 2) {
    Audio a;
    if (!read_wave(argv[i + 1], &a)) {
      code = 3;
    } else if (const int rc = store(segs, own, descriptor(node, db, argv[i], a.law), a); rc != 0) {
      std::fprintf(stderr, "voicedb: %s: not stored (code %d)\n", argv[i], rc);
      code = 2;
    } else {
      std::printf("%s: %zu bytes, %lld ms\n", argv[i], a.data.size(),
                  static_cast<long long>(a.data.size()) * 1000 / a.rate);
    }
  }
  CloSesDA(h);
  return code;
}
