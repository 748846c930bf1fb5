// The segment transfer requests of a client (import and export by file,
// set-up and data through a stream) as one instance decodes them, several
// in a row on one session. The input is a run of requests: u8 code, u8
// element count, then elements {u16 type, u16 length, data}. After every
// request: the streams are consistent, a transfer in progress lies inside
// its chain and the record layout, nothing is written outside the import
// and export directory and no work file is left there.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "dbifc.h"
#include "fuzz_seeds.h"
#include "impexp.h"
#include "phmsgs.h"
#include "requests.h"
#include "segstore.h"
#include "tsdefs.h"
#include "vfsess.h"

namespace {

vfunc::Diag g_diag;
std::unique_ptr<vfunc::VfCache> g_cache;
std::unique_ptr<vfunc::SegStore> g_store;
const std::string g_no_dir;
std::set<std::string> g_top;  // the working directory's names at the start

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::set<std::string> names(const char* dir) {
  std::set<std::string> out;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      // The fuzzer's own files.
      if (n.rfind("fuzz-", 0) == 0 || n.rfind("crash-", 0) == 0 || n.rfind("leak-", 0) == 0)
        continue;
      out.insert(n);
    }
    closedir(d);
  }
  return out;
}

vfunc::SegDesc desc(const char* key, uint16_t type = 3) {
  vfunc::SegDesc d;
  std::memset(&d, ' ', sizeof d);
  std::memcpy(d.db, "VOICE.DB", 8);
  std::memcpy(d.key, key, std::strlen(key));
  d.type = type;
  d.encoding = 1;
  return d;
}

using fuzzseeds::Bytes;

template <typename T>
Bytes raw(const T& v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

struct Req {
  uint8_t code;
  std::vector<std::pair<uint16_t, Bytes>> elements;
};

Bytes encode(const std::vector<Req>& reqs) {
  Bytes b;
  for (const Req& r : reqs) {
    b.push_back(r.code);
    b.push_back(static_cast<uint8_t>(r.elements.size()));
    for (const auto& [type, data] : r.elements) {
      const uint16_t len = static_cast<uint16_t>(data.size());
      b.insert(b.end(), {static_cast<uint8_t>(type & 0xFF), static_cast<uint8_t>(type >> 8),
                         static_cast<uint8_t>(len & 0xFF), static_cast<uint8_t>(len >> 8)});
      b.insert(b.end(), data.begin(), data.end());
    }
  }
  return b;
}

Bytes defn(const std::string& name) {
  Bytes d(6, 0);
  d[4] = static_cast<uint8_t>(name.size());
  d.insert(d.end(), name.begin(), name.end());
  return d;
}

void seeds(const fuzzseeds::Add& add) {
  using namespace vfunc;
  const int16_t imp[2] = {-1, 1}, put_more[2] = {1, 0}, put_last[2] = {1, 1};
  const int32_t voice[4] = {0, 2, 8000, 8};
  const Bytes put_setup = [] {
    Bytes c(8, 0);
    c[0] = 1;
    c[2] = c[3] = c[4] = c[5] = 0xFF;
    c[6] = 1;
    return c;
  }();
  add(encode({
      {kReqExport,
       {{IVD_EXPORTCMD, raw(IvExportCmd{-1, 1, 1, 1, 0})},
        {IVD_SEGMENT, raw(desc("A"))},
        {IVD_FILEDEFN, defn("F")}}},
      {kReqImport,
       {{IVD_IMPORTCMD, raw(imp)},
        {IVD_SEGMENT, raw(desc("B"))},
        {IVD_FILEDEFN, defn("F")},
        {IVD_VOICEPROP, raw(voice)},
        {IVD_COMTEXT, Bytes{'h', 'i'}}}},
  }));
  add(encode({
      {kReqOpen, {{IVD_OPENCMD, raw(int16_t{1})}, {IVD_SEGMENT, raw(desc("A"))}}},
      {kReqGetSetup, {{IVD_GETSETUPCMD, raw(int16_t{1})}}},
      {kReqGetData, {{IVD_GETCMDDATA, raw(int16_t{1})}}},
      {kReqGetData, {{IVD_GETCMDDATA, raw(int16_t{1})}}},
      {kReqGetData, {{IVD_GETCMDDATA, raw(int16_t{1})}}},
  }));
  add(encode({
      {kReqOpen, {{IVD_OPENCMD, raw(int16_t{2})}, {IVD_SEGMENT, raw(desc("C"))}}},
      {kReqPutSetup, {{IVD_PUTSETUPCMD, put_setup}}},
      {kReqPutData, {{IVD_PUTDATACMD, raw(put_more)}, {IVD_SEGDATA, Bytes(4096, 7)}}},
      {kReqPutData,
       {{IVD_PUTDATACMD, raw(put_last)},
        {IVD_SEGDATA, Bytes(100, 8)},
        {IVD_VOICEPROP, raw(voice)}}},
  }));
}

}  // namespace

namespace vfunc {
SegStore& store() { return *g_store; }
VfCache& cache() { return *g_cache; }
long warn_cushion() { return 0; }
int16_t manager_instance() { return 1; }
const std::string& listing_dir() { return g_no_dir; }
}  // namespace vfunc

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  unlink("TSINTERR.LOG");
  if (symlink("/dev/null", "TSINTERR.LOG") != 0) std::abort();
  mkdir("data", 0700);
  mkdir("impexp", 0700);
  if (FILE* f = std::fopen("VSGBL.CFG", "w")) {
    std::fputs("db_path \"data\"\n", f);
    std::fclose(f);
  }
  g_cache = std::make_unique<vfunc::VfCache>(8, 0, g_diag);
  g_store = std::make_unique<vfunc::SegStore>(*g_cache, g_diag);
  g_store->set_node("", "");
  g_store->size_local(1);
  if (g_store->open_local(0, nullptr) != 0) std::abort();
  vfunc::DbSess* own = g_store->local_entry(0);
  CreateDA(static_cast<int16_t>(own->handle), "VOICE.DB", 19, 4096, 0);
  std::vector<unsigned char> props(vfunc::kVoiceProps, 0);
  const int32_t v[4] = {0, 2, 8000, 8};
  std::memcpy(props.data(), v, sizeof v);
  const std::string data(9000, 'x');
  g_store->store_seg(own, desc("A"), data.data(), static_cast<int32_t>(data.size()), 0, true, 1, 0,
                     nullptr, props.data());
  g_top = names(".");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto s = std::make_unique<vfunc::SessData>();
  s->p_db_sess = g_store->local_entry(0);
  PIB pib{};
  pib.sSession = -1;
  pib.sComp = COMP_IV;
  size_t at = 0;
  for (int n = 0; n < 16 && at + 2 <= size; ++n) {
    const uint16_t code = data[at] % 18;
    const int count = data[at + 1];
    at += 2;
    HTLDS h = nullptr;
    if (TLDS_Open(nullptr, &h, 0, nullptr, TLDS_WRITE) != TLDS_OK) break;
    TLDS_Append(nullptr, h, TSD_REQ, 2, &code);
    for (int e = 0; e < count && at + 4 <= size; ++e) {
      uint16_t type = 0, len = 0;
      std::memcpy(&type, data + at, 2);
      std::memcpy(&len, data + at + 2, 2);
      len = static_cast<uint16_t>(std::min<size_t>(len, size - at - 4));
      if (TLDS_Append(nullptr, h, type, len, data + at + 4) != TLDS_OK) break;
      at += 4 + len;
    }
    uint16_t len = 0;
    void* buf = nullptr;
    if (TLDS_Close(nullptr, h, &len, &buf) != TLDS_OK || buf == nullptr) break;
    HTLDS req = nullptr;
    if (TLDS_Open(nullptr, &req, len, buf, TLDS_READ) == TLDS_OK) {
      uint16_t t = 0, l = 0;
      void* p = nullptr;
      TLDS_Find(nullptr, req, 0, TLDS_FIRST, &t, &l, &p);
      vfunc::ivf_request(&pib, *s, req, MSG_ADDR(COMP_SESSIONS, 0), code);
      TLDS_Close(nullptr, req, nullptr, nullptr);
    }
    TLDS_Free(nullptr, buf);
    // Plays wait for a renderer that is not there: the session is cleared.
    if (s->pend.orig_req_code != 0) vfunc::clear_session(&pib, *s);
    int open = 0;
    for (int i = 1; i <= vfunc::kMaxStreams; ++i) open += s->streams[i].open ? 1 : 0;
    check(s->streams_in_use == open + 1);
    const vfunc::Transfer& x = s->xfer;
    if (x.active) {
      check(x.cur < x.chain.size());
      check(x.currec >= 0 && x.currec <= vfunc::kMaxRecords);
      check(x.curdatalen >= 0 && x.curdatalen <= x.currec * vfunc::kRecSize);
    } else {
      check(x.chain.empty());
    }
    check(names(".") == g_top);
    for (const std::string& f : names("impexp")) check(f.find(".WRK") == std::string::npos);
  }
  vfunc::clear_session(&pib, *s);
  return 0;
}
