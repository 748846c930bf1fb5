// The segment transfer requests of a client (import and export by file,
// set-up and data through a stream) as one instance decodes them, several
// in a row on one session. The input is a run of requests: u8 code, u8
// element count, then elements {u16 type, u16 length, data}. After every
// request: the streams are consistent, a transfer in progress lies inside
// its chain and the record layout, nothing is written outside the import
// and export directory and no work file is left there.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "impexp.h"
#include "ivfuzz.h"

namespace {

using ivfuzz::Bytes;
using ivfuzz::check;
using ivfuzz::desc;
using ivfuzz::raw;

std::set<std::string> g_top;  // the working directory's names at the start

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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  mkdir("impexp", 0700);
  std::vector<unsigned char> props(vfunc::kVoiceProps, 0);
  const int32_t v[4] = {0, 2, 8000, 8};
  std::memcpy(props.data(), v, sizeof v);
  ivfuzz::open_store(props.data(), 9000);
  g_top = names(".");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto s = std::make_unique<vfunc::SessData>();
  s->p_db_sess = vfunc::store().local_entry(0);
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
    if (!ivfuzz::dispatch(h, &pib, *s, code, [] {})) break;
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
