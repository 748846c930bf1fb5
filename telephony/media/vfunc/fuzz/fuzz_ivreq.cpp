// The voice function sub-server's outside input: a client's request
// stream, decoded by the request dispatcher of one instance. The input is
// a request code and elements {u16 type, u8 length, data}. After every
// request the instance's streams are consistent: the open count matches,
// no transient stream stays open, and no element that a voice sub-server
// reads as an address waits to be passed on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ivfuzz.h"

namespace {

using ivfuzz::Bytes;
using ivfuzz::check;
using ivfuzz::desc;
using ivfuzz::raw;

void element(Bytes& b, uint16_t type, const Bytes& data) {
  b.push_back(static_cast<uint8_t>(type & 0xFF));
  b.push_back(static_cast<uint8_t>(type >> 8));
  b.push_back(static_cast<uint8_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  std::vector<unsigned char> props(vfunc::kVoiceProps, 0);
  ivfuzz::open_store(props.data(), 5000);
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
  PIB pib{};
  pib.sSession = -1;
  pib.sComp = COMP_IV;
  auto s = std::make_unique<vfunc::SessData>();
  s->p_db_sess = vfunc::store().local_entry(0);
  // A stream opened first, so that requests on stream 1 reach it.
  s->streams[1].open = true;
  s->streams[1].number = 1;
  s->streams_in_use = 2;
  const int open_before = 1;
  ivfuzz::dispatch(h, &pib, *s, code, [&] {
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
  });
  return 0;
}
