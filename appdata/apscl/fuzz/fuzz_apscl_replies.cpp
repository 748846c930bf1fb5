// The client library's outside input: the replies of the server to the
// calls that read more than a return code (a recording download, a REXX
// source download, text segment data, a configuration answer), served from
// the input in place of GSLIB. The session buffer and the caller's buffer
// are exactly as large as they are said to be, so a read or write past
// either is found.
//
// Input: byte 0 picks the call, byte 1 the caller's buffer (x 1,024 bytes
// for a recording), then the replies, each a uint16 length and its bytes;
// when they run out the transport fails (310).
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "apscl_int.h"
#include "fuzz_seeds.h"
#include "gsseam.h"
#include "textpars.h"
#include "vadreq.h"

namespace {

using fuzzseeds::Bytes;

constexpr int16_t kClosed = 310;

struct Feed {
  const uint8_t* at = nullptr;
  std::size_t left = 0;
};
Feed g_feed;
std::vector<uint8_t>* g_buffer = nullptr;
int16_t g_handle = 0;

int16_t open(int32_t, const char*, const char*, int32_t, int32_t, int32_t, void** buffer, uint32_t,
             int16_t* session) {
  *buffer = g_buffer->data();
  *session = 1;
  return 0;
}

int16_t request(int16_t, const char*, int16_t function, const void*, uint16_t, void* reply,
                uint16_t room, uint16_t* length, int16_t* server_rc, uint32_t*) {
  *length = 0;
  *server_rc = 0;
  auto* area = static_cast<uint8_t*>(reply);
  if (function < 0) return 0;
  if (g_feed.left < 2) return kClosed;
  uint16_t n;
  std::memcpy(&n, g_feed.at, 2);
  g_feed.at += 2;
  g_feed.left -= 2;
  n = static_cast<uint16_t>(std::min<std::size_t>({n, g_feed.left, room}));
  std::memcpy(area, g_feed.at, n);
  g_feed.at += n;
  g_feed.left -= n;
  *length = n;
  return 0;
}

int16_t close(int16_t) { return 0; }

const GSLIB_CALLS kFeed{open, nullptr, request, close};

// ---- Seeds ---------------------------------------------------------------------

void add_reply(Bytes& b, const std::string& reply) {
  const auto n = static_cast<uint16_t>(reply.size());
  b.push_back(static_cast<uint8_t>(n & 0xFF));
  b.push_back(static_cast<uint8_t>(n >> 8));
  b.insert(b.end(), reply.begin(), reply.end());
}

std::string rc0(const std::string& rest) { return std::string(4, '\0') + rest; }

void seeds(const fuzzseeds::Add& add) {
  Bytes rec = {0, 40};
  const std::string data(30000, 'r');
  for (int32_t index = 0; index < 9; index += 3) {
    const std::string piece = data.substr(static_cast<std::size_t>(index) * 4096, 12288);
    const int32_t next = index == 6 ? -1 : index + 3;
    add_reply(rec,
              rc0(vadreq::raw(next) + vadreq::raw(static_cast<int32_t>(piece.size())) + piece));
  }
  add(rec);
  Bytes trx = {1, 0};
  auto line = [](const std::string& t) {
    return vadreq::raw(static_cast<int32_t>(t.size())) + t + std::string(1, '\0');
  };
  add_reply(trx,
            rc0(vadreq::raw(int32_t{1}) + vadreq::raw(int32_t{2}) + line("a\n") + line("b\n")));
  add_reply(trx, rc0(vadreq::raw(int32_t{0}) + vadreq::raw(int32_t{1}) + line("c\n")));
  add(trx);
  Bytes txs = {2, 0};
  add_reply(txs, rc0(vadreq::raw(int32_t{5}) + "hello"));
  add(txs);
  Bytes cfg = {3, 0};
  add_reply(cfg, rc0("YNY"));
  add(cfg);
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

// The statement parser that NODAP loads and lets go while it starts stays
// loaded as this program's own dependency: unloaded, its coverage counters
// went with it and the fuzzer wrote into unmapped memory.
[[maybe_unused]] const volatile auto kParserKept = &GCFG_Open;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  static std::vector<uint8_t> buffer(VAD_SESSION_BUFFER);
  g_buffer = &buffer;
  gslib_seam_set(&kFeed);
  check(OpnSesVAD(&g_handle, "FUZZ") == 0);
  ::mkdir("TEMP", 0755);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  g_feed = {data + 2, size - 2};
  switch (data[0] % 4) {
    case 0: {
      std::vector<uint8_t> out(static_cast<std::size_t>(data[1]) * 1024);
      const int16_t rc = VADQuerySEGRecording(g_handle, "APPL", "EN", "FUZZ", out.data(),
                                              static_cast<int32_t>(out.size()));
      check(rc != 0 || g_feed.left <= size);
      break;
    }
    case 1: {
      char path[VAD_TRX_PATH_SIZE];
      const int16_t rc = VADQueryTRX(g_handle, "FUZZ", path);
      check(rc == 0 ? std::strcmp(path, "TEMP/FUZZ.trx") == 0 : path[0] == '\0');
      break;
    }
    case 2: {
      VADReply r = nullptr;
      VADQueryTXSData(g_handle, "APPL", "EN", "FUZZ", &r);
      break;
    }
    default: {
      std::vector<char> answer(VAD_CONFIG_ANSWER_SIZE);
      answer.back() = '\x7F';
      if (VADQueryConfigInfo(g_handle, "A B C", answer.data()) != kClosed)
        check(std::strlen(answer.data()) < VAD_CONFIG_ANSWER_SIZE);
      break;
    }
  }
  return 0;
}
