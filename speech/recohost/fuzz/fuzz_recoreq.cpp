// libFuzzer harness of the support process's request decoding, on the
// engine stand-in: a fresh session serves a run of requests as the speech
// server puts them into the slot; every request is answered within the
// slot's bounds. Input: selector byte; even: requests, each a code byte
// (an index into the process's codes), a length byte pair (little-endian)
// and that many record bytes; odd: the text-to-speech file "TTS/f.txt"
// (the rest of the input) spoken through a connection with a code page
// picked by the selector, after a code-page conversion of the same bytes.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_seeds.h"
#include "kqslot.h"
#include "recoengine.h"
#include "recohost.h"

namespace {

constexpr std::int16_t kCodes[] = {100, 111, 112, 212, 113, 120, 220, 160, 114, 214, 115,
                                   215, 119, 219, 116, 216, 117, 118, 218, 130, 230, 131,
                                   132, 232, 134, 234, 133, 233, 135, 235, 999};
constexpr std::int32_t kPages[] = {0, 1, 437, 850, 1252, 65000, 65001, -1, 932, 9999};

class Session {
 public:
  Session() {
    p_.slot = slot_.data();
    p_.index = 1;
    rh::session_init(p_);
  }
  ~Session() { rh::session_free(p_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Serves one request and checks its answer.
  void serve(std::int16_t code, const std::uint8_t* rec, std::size_t len) {
    std::uint8_t* s = slot_.data();
    kq::put_i16(s, kq::slot::function, code);
    kq::put_i16(s, kq::slot::retcode, -1);
    kq::put_i32(s, kq::slot::cmdprocessed, 0);
    kq::put_i32(s, kq::slot::numlogmsg, 0);
    kq::put_u32(s, kq::slot::requestlength, static_cast<std::uint32_t>(len));
    kq::put_u32(s, kq::slot::responselength, kq::kMaxData);
    std::fill(s + kq::slot::request, s + kq::slot::request + kq::kMaxData, 0);
    std::copy(rec, rec + std::min<std::size_t>(len, kq::kMaxData), s + kq::slot::request);
    p_.responseready = 0;
    rh::handle_request(p_);
    if (kq::get_i32(s, kq::slot::cmdprocessed) != 1) std::abort();
    if (kq::get_u32(s, kq::slot::responselength) > kq::kMaxData) std::abort();
    const std::int32_t logs = kq::get_i32(s, kq::slot::numlogmsg);
    if (logs < 0 || logs > kq::kMaxLogMsgs) std::abort();
  }
  std::int32_t result(std::uint32_t at = 0) const {
    return kq::get_i32(slot_.data() + kq::slot::response, at);
  }

 private:
  std::vector<std::uint8_t> slot_ = std::vector<std::uint8_t>(kq::kSlotSize);
  rh::Proc p_;
};

std::vector<std::uint8_t> tts_connect() {
  std::vector<std::uint8_t> r(kq::kConnectTtsReq.size);
  kq::RecordWriter w(r.data(), kq::kConnectTtsReq);
  w.text(kq::kConnectTtsReq["engine"], "tts");
  w.i32(kq::kConnectTtsReq["default"], 1);
  w.i32(kq::kConnectTtsReq["flags"], 4);
  w.i32(kq::kConnectTtsReq["mode"], 1);
  return r;
}

std::vector<std::uint8_t> synth_file(std::int32_t conid, std::int32_t page) {
  const auto& l = kq::kSynthFileReq;
  std::vector<std::uint8_t> r(l.size);
  kq::RecordWriter w(r.data(), l);
  w.i32(l["connection"], conid);
  w.text(l["file"], "f.txt");
  w.text(l["attributes"], "CODE_PAGE=" + std::to_string(page));
  return r;
}

// The process's open descriptors: a session leaves none behind.
int open_fds() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

void requests(const std::uint8_t* d, std::size_t n) {
  Session s;
  for (int count = 0; n >= 3 && count < 16; ++count) {
    const std::int16_t code = kCodes[d[0] % std::size(kCodes)];
    const std::size_t len = std::min<std::size_t>(d[1] | (d[2] << 8), n - 3);
    s.serve(code, d + 3, len);
    d += 3 + len;
    n -= 3 + len;
  }
}

void tts_file(std::int32_t page, const std::uint8_t* d, std::size_t n) {
  const std::string bytes(reinterpret_cast<const char*>(d), n);
  std::u16string text;
  if (page >= 0 && rh::codepage_to_u16(page, bytes, &text) == 0 && text.size() > 4 * n + 4)
    std::abort();
  fuzzseeds::write_input("TTS/f.txt", d, n);
  Session s;
  const std::vector<std::uint8_t> c = tts_connect();
  s.serve(130, c.data(), c.size());
  if (s.result() != 0) return;
  const std::vector<std::uint8_t> f = synth_file(s.result(4), page);
  s.serve(134, f.data(), f.size());
  s.serve(133, f.data(), 4);  // End Synthesis of that connection
}

void seeds(const fuzzseeds::Add& add) {
  auto request = [](fuzzseeds::Bytes& b, std::int16_t code, const std::vector<std::uint8_t>& r) {
    const auto at = std::find(std::begin(kCodes), std::end(kCodes), code) - std::begin(kCodes);
    b.push_back(static_cast<std::uint8_t>(at));
    b.push_back(static_cast<std::uint8_t>(r.size() & 0xFF));
    b.push_back(static_cast<std::uint8_t>(r.size() >> 8));
    b.insert(b.end(), r.begin(), r.end());
  };
  fuzzseeds::Bytes a{0};
  request(a, 130, tts_connect());
  std::vector<std::uint8_t> text(kq::kSynthTextReq.size);
  kq::RecordWriter w(text.data(), kq::kSynthTextReq);
  w.text(kq::kSynthTextReq["text"], "hello");
  w.text(kq::kSynthTextReq["attributes"], "PREFIX=ab CODE_PAGE=850");
  request(a, 132, text);
  request(a, 133, std::vector<std::uint8_t>(4));
  request(a, 135, std::vector<std::uint8_t>(kq::kConfigureTtsReq.size));
  add(a);
  std::vector<std::uint8_t> reco(kq::kConnectRecoReq.size);
  kq::RecordWriter rw(reco.data(), kq::kConnectRecoReq);
  rw.text(kq::kConnectRecoReq["engine"], "eng1");
  rw.i32(kq::kConnectRecoReq["default"], 1);
  rw.i32(kq::kConnectRecoReq["flags"], 2);
  rw.i32(kq::kConnectRecoReq["mode"], 1);
  fuzzseeds::Bytes b{2};
  request(b, 112, reco);
  request(b, 113, std::vector<std::uint8_t>(4));
  add(b);
  for (std::uint8_t page = 0; page < std::size(kPages); ++page)
    add(fuzzseeds::bytes(std::string(1, static_cast<char>(2 * page + 1)) + "caf\xE9 \xFF\xFEh"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::mkdir("kqt", 0700);
  ::mkdir("kqt/cfg", 0700);
  ::mkdir(rh::kTtsDir, 0700);
  fuzzseeds::write_input("kqt/cfg/kqtdefaults", reinterpret_cast<const std::uint8_t*>("d\n"), 2);
  fuzzseeds::write_input("kqt/cfg/kqtcontrol", reinterpret_cast<const std::uint8_t*>("\n"), 1);
  char* home = realpath("kqt", nullptr);
  ::setenv("KQT_HOME", home, 1);
  std::free(home);
  if (uniKqtInitialize(u"rcho", 1, 0, 0) != 0) std::abort();
  fuzzseeds::write_seeds(seeds);
  return 0;
}

void serve_input(const std::uint8_t* data, std::size_t size) {
  if ((data[0] & 1) == 0)
    requests(data + 1, size - 1);
  else
    tts_file(kPages[(data[0] >> 1) % std::size(kPages)], data + 1, size - 1);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 40000) return 0;
  const int before = open_fds();
  serve_input(data, size);
  // A file the process opens once for good may stay; served again, the
  // same requests leave no further descriptor behind.
  const int after = open_fds();
  if (after > before) {
    serve_input(data, size);
    if (open_fds() > after) std::abort();
  }
  return 0;
}
