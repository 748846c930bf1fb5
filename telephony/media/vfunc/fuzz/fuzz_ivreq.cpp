// The voice function sub-server's outside input: a client's request
// stream, decoded by the request dispatcher of one instance. The input is
// a request code and elements {u16 type, u8 length, data}. After every
// request the instance's streams are consistent: the open count matches,
// no transient stream stays open, and no element that a voice sub-server
// reads as an address waits to be passed on.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dbifc.h"
#include "fuzz_seeds.h"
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

void check(bool ok) {
  if (!ok) __builtin_trap();
}

vfunc::SegDesc desc(const char* key) {
  vfunc::SegDesc d;
  std::memset(&d, ' ', sizeof d);
  std::memcpy(d.db, "VOICE.DB", 8);
  std::memcpy(d.key, key, std::strlen(key));
  d.type = 3;
  d.encoding = 1;
  return d;
}

using fuzzseeds::Bytes;

void element(Bytes& b, uint16_t type, const Bytes& data) {
  b.push_back(static_cast<uint8_t>(type & 0xFF));
  b.push_back(static_cast<uint8_t>(type >> 8));
  b.push_back(static_cast<uint8_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
}
template <typename T>
Bytes raw(const T& v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

void seeds(const fuzzseeds::Add& add) {
  const auto req = [](uint16_t code) { return Bytes{static_cast<uint8_t>(code), 0}; };
  const uint16_t tones[17] = {2};
  Bytes open = req(vfunc::kReqOpen);
  element(open, vfunc::IVD_OPENCMD, raw(int16_t{1}));
  element(open, vfunc::IVD_TONES, raw(tones));
  element(open, vfunc::IVD_SEGMENT, raw(desc("A")));
  add(open);
  Bytes play = req(vfunc::kReqPlay);
  element(play, vfunc::IVD_PLAYCMD, raw(vfunc::IvPlayCmd{-1, 2, 6, 100}));
  element(play, vfunc::IVD_SEGMENT, raw(desc("A")));
  element(play, vfunc::IVD_SEGMENT, raw(desc("NONE")));
  element(play, 103, Bytes(24, 1));
  add(play);
  Bytes del = req(vfunc::kReqDelete);
  element(del, vfunc::IVD_DELETECMD, raw(int16_t{-1}));
  element(del, vfunc::IVD_SEGMENT, raw(desc("NONE")));
  add(del);
  Bytes chk = req(vfunc::kReqCheck);
  element(chk, vfunc::IVD_CHECKCMD, raw(int16_t{-1}));
  element(chk, vfunc::IVD_SEGMENT, raw(desc("A")));
  add(chk);
  Bytes list = req(vfunc::kReqListCache);
  element(list, vfunc::IVD_LISTCACHECMD, Bytes{0, 0, 0, 0, 1, 0, 0, 0, '.', '.', '/', 'x'});
  add(list);
  Bytes parms = req(vfunc::kReqStreamParms);
  element(parms, vfunc::IVD_STREAMCMD, raw(int16_t{1}));
  element(parms, vfunc::IVD_SETVOICE, raw(int32_t{1}));
  add(parms);
  Bytes close = req(vfunc::kReqClose);
  element(close, vfunc::IVD_CLOSECMD, raw(int16_t{1}));
  add(close);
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
  // The internal-error log goes nowhere.
  unlink("TSINTERR.LOG");
  if (symlink("/dev/null", "TSINTERR.LOG") != 0) std::abort();
  mkdir("data", 0700);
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
  const std::string data(5000, 'x');
  g_store->store_seg(own, desc("A"), data.data(), static_cast<int32_t>(data.size()), 0, true, 1, 0,
                     nullptr, props.data());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint16_t code = 0;
  std::memcpy(&code, data, 2);
  HTLDS h = nullptr;
  if (TLDS_Open(nullptr, &h, 0, nullptr, TLDS_WRITE) != TLDS_OK) return 0;
  TLDS_Append(nullptr, h, TSD_REQ, 2, &code);
  for (size_t at = 2; at + 3 <= size;) {
    uint16_t type = 0;
    std::memcpy(&type, data + at, 2);
    const size_t len = std::min<size_t>(data[at + 2], size - at - 3);
    if (TLDS_Append(nullptr, h, type, static_cast<uint16_t>(len), data + at + 3) != TLDS_OK) break;
    at += 3 + len;
  }
  uint16_t len = 0;
  void* buf = nullptr;
  if (TLDS_Close(nullptr, h, &len, &buf) != TLDS_OK || buf == nullptr) return 0;
  HTLDS req = nullptr;
  if (TLDS_Open(nullptr, &req, len, buf, TLDS_READ) == TLDS_OK) {
    uint16_t t = 0, l = 0;
    void* p = nullptr;
    TLDS_Find(nullptr, req, 0, TLDS_FIRST, &t, &l, &p);
    PIB pib{};
    pib.sSession = -1;
    pib.sComp = COMP_IV;
    auto s = std::make_unique<vfunc::SessData>();
    s->p_db_sess = g_store->local_entry(0);
    // A stream opened first, so that requests on stream 1 reach it.
    s->streams[1].open = true;
    s->streams[1].number = 1;
    s->streams_in_use = 2;
    const int open_before = 1;
    vfunc::ivf_request(&pib, *s, req, MSG_ADDR(COMP_SESSIONS, 0), code);
    int open = 0;
    for (int i = 1; i <= vfunc::kMaxStreams; ++i) {
      const vfunc::Stream& st = s->streams[i];
      if (!st.open) continue;
      ++open;
      for (const auto& e : st.passon) check(!vfunc::carries_address(e.first));
    }
    check(s->streams_in_use == open + 1);
    // Only an open request leaves one more stream open.
    check(open == open_before || (code == vfunc::kReqOpen && open == open_before + 1) ||
          (code == vfunc::kReqClose && open == open_before - 1));
    // A play that started would wait for its renderer: none is attached.
    check(s->pend.orig_req_code == 0);
    vfunc::clear_session(&pib, *s);
    TLDS_Close(nullptr, req, nullptr, nullptr);
  }
  TLDS_Free(nullptr, buf);
  return 0;
}
