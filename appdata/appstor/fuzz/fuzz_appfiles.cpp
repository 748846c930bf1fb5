// libFuzzer harness of the application data server's reading of the files
// users put in its directories: a control file, a setup file, a REXX
// source or a context profile of any bytes, read through the requests
// that page through them, list them and describe them. The reply never
// reaches past the room; every request answers with a return code.
// Input: the kind (first byte: 0 control, 1 setup, 2 REXX, 3 profile), the
// first entry asked for (second byte), then the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/filereq.h"
#include "fuzz_seeds.h"
#include "fuzz_server.h"
#include "server.h"
#include "vadreq.h"

namespace {

int g_path;  // the client's path entry stands for the client

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Serves one request with `max_reply` bytes of room and checks the reply.
void serve(int16_t function, const std::string& data, uint16_t max_reply) {
  std::vector<uint8_t> rec(GS_HDR_SIZE + std::max<std::size_t>(data.size(), max_reply));
  auto* h = reinterpret_cast<GS_HDR*>(rec.data());
  std::memcpy(h->achServer, "APPSTOR ", GS_NAME_LEN);
  h->sFunc = function;
  h->usDataLen = static_cast<uint16_t>(data.size());
  h->usMaxReply = max_reply;
  std::memcpy(rec.data() + GS_HDR_SIZE, data.data(), data.size());
  appstor::dispatch(h, {&g_path, 1}, appstor::Trace(nullptr, nullptr));
  check(h->sFunc == 0);
  check(h->usMaxReply <= max_reply);
  if (max_reply >= 4) check(h->usMaxReply >= 4);
}

void seeds(const fuzzseeds::Add& add) {
  auto file = [&](char kind, const std::string& text) {
    add(fuzzseeds::bytes(std::string(1, kind) + '\1' + text));
  };
  file(0, "a                \"1\"\nname_of_sixteen_ \"x y\"\r\n  b \"\"\nbroken \"no end\n");
  file(1, "k \"v\"\n" + std::string(5000, 'z') + "\n");
  file(2, "/* rexx */\r\nsay 'hello'\r\n" + std::string(600, 'l') + "\nexit\n");
  file(3,
       "TYPE=CONTEXT NAME=digits FILE=d.grm RECORD;\n"
       "TYPE=CONTEXT NAME=menu FILE=m.grm QUEST_THRESHOLD=-10 REJECT_THRESHOLD=5;\n");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  fuzzserver::start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 200000) return 0;
  const int kind = data[0] % 4;
  const std::string first = vadreq::raw(int32_t{data[1]});
  const std::string fz = filereq::file("FZ");
  const char* names[] = {"FZ.ctl", "FZ.su", "FZ.trx", "FZ.kqc"};
  fuzzseeds::write_input(names[kind], data + 2, size - 2);
  VADRqCP cp;
  vadreq::text(cp.name, "FZ");
  for (uint16_t room : {uint16_t{VAD_MAX_REPLY}, uint16_t{40}}) {
    switch (kind) {
      case 0:
        serve(VAD_RQ_QUERY_CTL, filereq::ctl("FZAPP", "FZ") + first, room);
        serve(VAD_RQ_QUERY_CTL_INFO, std::string("FZAPP\0", 6) + vadreq::raw(int32_t{0}), room);
        break;
      case 1:
        serve(VAD_RQ_QUERY_SU, fz + first, room);
        break;
      case 2:
        serve(VAD_RQ_QUERY_TRX, fz + first, room);
        serve(VAD_RQ_QUERY_TRX_PROPS, fz + vadreq::raw(int32_t{0}), room);
        break;
      default:
        serve(VAD_RQ_QUERY_CP_CONTEXTS, vadreq::raw(cp), room);
        serve(VAD_RQ_QUERY_CP_CONTEXTS2, vadreq::raw(cp), room);
        serve(VAD_RQ_QUERY_CP_INFO, vadreq::raw(int32_t{0}), room);
        break;
    }
  }
  std::remove(names[kind]);
  return 0;
}
