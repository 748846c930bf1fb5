// GSLIB's reader of a node's replies, against a node that sends any byte
// stream: a session to it makes up to four requests, each through the
// parameter form (SrqRrsGSP, its reply area exactly the size the caller
// gives) or the record form (SrqRrsGS, the record at an offset in the
// session buffer). Each result is what the stream makes of it: the reply
// whole within the room, a reply larger than the room read and dropped
// (888) with the stream still in step, a stream that ends too soon a
// closed session (310) for this and every later request; never a byte
// written past the reply.
// Input: piece seed (1 byte), forms (1 byte: bit i the record form for
// request i; bits 4-5 the requests less one), reply room (2 bytes),
// record offset (2 bytes), data length of the record form (2 bytes), then
// the node's stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_gs.h"
#include "fuzz_seeds.h"
#include "gslib.h"
#include "gsrec.h"

namespace {

using fuzzseeds::Bytes;

constexpr uint32_t kSessionBuffer = 1024;
constexpr size_t kControl = 8;
constexpr uint8_t kCanary = 0xA5;

struct Control {
  uint8_t seed = 0;
  uint8_t forms = 0;
  uint16_t room = 0;
  uint16_t offset = 0;
  uint16_t data_len = 0;
  int requests() const { return 1 + ((forms >> 4) & 3); }
  bool record_form(int i) const { return (forms >> i) & 1; }
};

// What the stream at `at` makes of one exchange with `cap` bytes of room.
struct Expect {
  int16_t rc = GS_RC_NB_CLOSED;
  GS_HDR hdr{};
  size_t next = 0;     // where the stream is afterwards
  size_t reach = 0;    // reply bytes the client may have written
  bool whole = false;  // the reply arrived and fits the room
  bool closed = true;  // the stream ended inside the reply: the session is closed
};

Expect expect(const Bytes& s, size_t at, size_t cap) {
  Expect e;
  e.next = s.size();
  if (s.size() - at < GS_HDR_SIZE) return e;
  std::memcpy(&e.hdr, s.data() + at, GS_HDR_SIZE);
  const size_t n = e.hdr.usMaxReply;
  if (n <= cap) e.reach = n;
  if (s.size() - at - GS_HDR_SIZE < n) return e;
  e.next = at + GS_HDR_SIZE + n;
  e.closed = false;
  e.whole = n <= cap;
  e.rc = e.whole ? e.hdr.sFunc : static_cast<int16_t>(GS_RC_TOO_LARGE);
  return e;
}

void check(bool ok) {
  if (!ok) std::abort();
}

// What a closed session answers: nothing read.
Expect refused(size_t at) {
  Expect e;
  e.next = at;
  return e;
}

// One request through the parameter form: whether the session is closed now.
bool parameter_form(int16_t session, const Control& c, bool broken, const Bytes& s, size_t at) {
  auto& node = fuzzgs::HostileNode::the();
  const Bytes request(c.data_len % 64, 'q');
  auto reply = std::make_unique<uint8_t[]>(c.room + 1u);
  std::memset(reply.get(), kCanary, c.room);
  uint16_t length = 1;
  int16_t server_rc = 1;
  uint32_t detail = 1;
  const int16_t rc =
      SrqRrsGSP(session, "SERVER", 7, request.data(), static_cast<uint16_t>(request.size()),
                reply.get(), c.room, &length, &server_rc, &detail);
  const Expect e = broken ? refused(at) : expect(s, at, c.room);
  check(rc == e.rc && node.consumed() == e.next);
  const size_t n = e.whole ? e.hdr.usMaxReply : 0;
  check(length == n);
  if (e.whole) {
    uint32_t d;
    std::memcpy(&d, s.data() + at + GS_OFF_DATALEN, 4);
    check(server_rc == e.hdr.sFunc && detail == d);
    check(std::memcmp(reply.get(), s.data() + at + GS_HDR_SIZE, n) == 0);
  }
  for (size_t i = e.reach; i < c.room; ++i) check(reply[i] == kCanary);
  return e.closed;
}

// One request through the record form, the record in the session buffer
// (its data the buffer's bytes): whether the session is closed now.
bool record_form(int16_t session, uint8_t* buffer, const Control& c, bool broken, const Bytes& s,
                 size_t at) {
  auto& node = fuzzgs::HostileNode::the();
  const size_t offset = c.offset % (kSessionBuffer - GS_HDR_SIZE + 1);
  uint8_t* rec = buffer + offset;
  const size_t room = kSessionBuffer - offset;
  GS_HDR out{};
  std::memcpy(out.achServer, "SERVER  ", GS_NAME_LEN);
  out.sFunc = 7;
  out.usDataLen = c.data_len & 0x3FF;
  out.usMaxReply = c.room;
  std::memset(buffer, kCanary, kSessionBuffer);
  std::memcpy(rec, &out, GS_HDR_SIZE);
  const int16_t rc = SrqRrsGS(session, rec);
  if (GS_HDR_SIZE + size_t{out.usDataLen} > room) {
    check(rc == GS_RC_TOO_LARGE && node.consumed() == at);
    return broken;
  }
  const size_t cap = std::min<size_t>(c.room, room - GS_HDR_SIZE);
  Expect e = broken ? refused(at) : expect(s, at, cap);
  if (e.whole) e.rc = GS_RC_OK;
  check(rc == e.rc && node.consumed() == e.next);
  if (e.whole) check(std::memcmp(rec, s.data() + at, GS_HDR_SIZE + e.reach) == 0);
  // Around the reply the buffer is as it was.
  for (size_t i = 0; i < offset; ++i) check(buffer[i] == kCanary);
  for (size_t i = offset + GS_HDR_SIZE + e.reach; i < kSessionBuffer; ++i)
    check(buffer[i] == kCanary);
  return e.closed;
}

Bytes seed(uint8_t forms, uint16_t room, uint16_t offset, uint16_t data_len,
           const std::vector<Bytes>& replies) {
  Bytes b{7, forms};
  for (uint16_t v : {room, offset, data_len}) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  for (const auto& r : replies) b.insert(b.end(), r.begin(), r.end());
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    const Bytes text = fuzzseeds::bytes("reply text of the server");
    const Bytes big(600, 'b');
    using fuzzgs::reply;
    add(seed(0x00, 100, 0, 10, {reply("SERVER", 0, text)}));
    add(seed(0x30, 100, 0, 10,
             {reply("SERVER", 0, text), reply("SERVER", 858, {}, 7), reply("SERVER", 0, big),
              reply("SERVER", 0, {})}));
    add(seed(0x3F, 200, 512, 20,
             {reply("SERVER", 0, text), reply("SERVER", 0, big), reply("SERVER", 0, text),
              reply("SERVER", GS_RC_BUSY, {})}));
    add(seed(0x13, 4000, 1000, 0, {reply("SERVER", 0, big), reply("SERVER", 0, big)}));
    add(seed(0x10, 100, 0, 0, {Bytes(10, 0)}));
  });
  // The node's stand-in and the port of its service.
  fuzzgs::HostileNode::name("HOSTILE");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kControl) return 0;
  Control c;
  c.seed = data[0];
  c.forms = data[1];
  std::memcpy(&c.room, data + 2, 2);
  std::memcpy(&c.offset, data + 4, 2);
  std::memcpy(&c.data_len, data + 6, 2);
  auto& node = fuzzgs::HostileNode::the();
  node.serve(data + kControl, size - kControl, c.seed, false);
  int16_t session = 0;
  void* buffer = nullptr;
  check(OpnSesGSE(0, "HOSTILE", "CLIENT", 0, 1, 64, &buffer, kSessionBuffer, &session) == GS_RC_OK);
  bool broken = false;
  for (int i = 0; i < c.requests(); ++i) {
    const size_t at = node.consumed();
    broken = c.record_form(i)
                 ? record_form(session, static_cast<uint8_t*>(buffer), c, broken, node.stream(), at)
                 : parameter_form(session, c, broken, node.stream(), at);
  }
  check(CloSesGS(session) == GS_RC_OK);
  return 0;
}
