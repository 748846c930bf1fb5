// The node's password store "PWSTORE.EXE" as any file, then the password
// check of an indirect request to the node against what was read: the
// store's state is one of 0, 5, 10 and 15 whenever it reads, and a
// command through an indirect request never passes without a token.
// Input: the store's password block (516 bytes, at its place in the
// file), then the indirect request's data (target name, token, function).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_node.h"
#include "fuzz_seeds.h"
#include "gsconv.h"
#include "mgmt.h"
#include "nodap.h"
#include "node.h"
#include "nodetoken.h"

namespace {

constexpr off_t kBlockAt = 2944;
constexpr size_t kBlock = 516;
constexpr size_t kStoreSize = 3460;
constexpr size_t kMax = 1024;

// A block as the node stores its write and read passwords.
fuzzseeds::Bytes block(const char* write, const char* read, uint8_t time, uint8_t param) {
  fuzzseeds::Bytes b(kBlock, 0);
  uint8_t area[NODAP_PWD_AREA];
  if (write != nullptr) {
    ScramblePassword(time, param, write, area);
    b[515] = time;
    b[257] = param;
    std::memcpy(b.data() + 259, area, 8);
  }
  if (read != nullptr) {
    ScramblePassword(time, param, read, area);
    b[0] = time;
    b[258] = param;
    std::memcpy(b.data() + 1, area, 8);
  }
  return b;
}

fuzzseeds::Bytes with_request(fuzzseeds::Bytes b, int16_t inner) {
  fuzzseeds::Bytes d(GS_NAME_LEN + NODETOKEN_SIZE + 2 + 16, ' ');
  std::memcpy(d.data() + 17, &inner, 2);
  b.insert(b.end(), d.begin(), d.end());
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    for (int16_t inner : {GS_FN_COMMAND_AT16, -4304, -1033, 5}) {
      add(with_request(block("WRITEPW ", "READPW  ", 7, 3), inner));
      add(with_request(block("WRITEPW ", nullptr, 200, 9), inner));
      add(with_request(block(nullptr, nullptr, 0, 0), inner));
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static hubr::Node* n = [] {
    auto* node = new hubr::Node;
    fuzznode::quiet(*node);
    return node;
  }();
  const size_t stored = std::min(size, kBlock);
  {
    const int fd = ::open("PWSTORE.EXE", O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    // A short input leaves the store short: the block cannot be read whole.
    const size_t length = stored == kBlock ? kStoreSize : kBlockAt + stored;
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0 ||
        ::pwrite(fd, data, stored, kBlockAt) != static_cast<ssize_t>(stored))
      std::abort();
    ::close(fd);
  }
  int16_t state = -1;
  const int32_t rc = hubr::read_node_passwords(*n, &state);
  if (rc == 0 && state != 0 && state != 5 && state != 10 && state != 15) std::abort();
  if (rc != 0 || size <= kBlock) return 0;

  // The indirect request, in a buffer of exactly its size.
  const size_t body = std::min(size - kBlock, kMax);
  auto buffer = std::make_unique<uint8_t[]>(GS_HDR_SIZE + body);
  auto* rec = reinterpret_cast<GS_HDR*>(buffer.get());
  std::memset(rec, 0, GS_HDR_SIZE);
  std::memcpy(rec->achServer, "NODE1   ", GS_NAME_LEN);
  rec->sFunc = GS_FN_INDIRECT;
  rec->usDataLen = static_cast<uint16_t>(body);
  std::memcpy(buffer.get() + GS_HDR_SIZE, data + kBlock, body);
  PATH_ENTRY rq{};
  rq.path_buff_ptr = rec;
  rq.buffer_size = static_cast<uint16_t>(GS_HDR_SIZE + body);
  int16_t inner = 0;
  if (body >= 19) std::memcpy(&inner, buffer.get() + GS_HDR_SIZE + 17, 2);
  n->pw_state = state;
  const int16_t verdict = hubr::check_indirect_token(*n, &rq);
  // A command needs the write password's token: blanks are no token.
  const bool command =
      inner == GS_FN_COMMAND || inner == GS_FN_COMMAND_AT16 || inner == GS_FN_COMMAND_256;
  const bool blank_token = body >= GS_NAME_LEN + NODETOKEN_SIZE &&
                           std::all_of(buffer.get() + GS_HDR_SIZE + GS_NAME_LEN,
                                       buffer.get() + GS_HDR_SIZE + GS_NAME_LEN + NODETOKEN_SIZE,
                                       [](uint8_t c) { return c == ' '; });
  if (state >= 10 && command && blank_token && verdict == 0) std::abort();
  return 0;
}
