// GS request records on the node: the header and data for an EBCDIC server
// path, indirect requests, and the node's own failure answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gsconv.h"
#include "gsrec.h"
#include "strutil.h"

namespace {

struct Record {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(GS_HDR_SIZE + 64, 0);
  GS_HDR* hdr() { return reinterpret_cast<GS_HDR*>(bytes.data()); }
  uint8_t* data() { return bytes.data() + GS_HDR_SIZE; }
};

Record make(const char* name, int16_t func, const std::string& data, uint16_t max_reply,
            uint8_t format = GS_FMT_ASCII) {
  Record r;
  std::memset(r.hdr()->achServer, ' ', GS_NAME_LEN);
  std::memcpy(r.hdr()->achServer, name, std::strlen(name));
  r.hdr()->sFunc = func;
  r.hdr()->usDataLen = static_cast<uint16_t>(data.size());
  r.hdr()->bFormat = format;
  r.hdr()->usMaxReply = max_reply;
  std::memcpy(r.data(), data.data(), data.size());
  return r;
}

std::string ebcdic(std::string s) {
  asctoebd(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(s.size()));
  return s;
}

}  // namespace

// The header leaves for an EBCDIC server with its numbers swapped and its
// name in EBCDIC; the reply comes back swapped again, offset 10 untouched.
TEST(GsRecord, EbcdicServerHeaderRoundTrip) {
  Record r = make("HOSTSRV", 5, "abc", 0x0102);
  hubr::header_to_ebcdic(r.hdr());
  const uint8_t* b = r.bytes.data();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), 8), ebcdic("HOSTSRV "));
  EXPECT_EQ(b[8], 0x00);  // function 5 in the other byte order
  EXPECT_EQ(b[9], 0x05);
  EXPECT_EQ(b[10], 0x00);  // data length 3
  EXPECT_EQ(b[11], 0x03);
  EXPECT_EQ(b[12], GS_FMT_ASCII);  // the format byte is not changed
  EXPECT_EQ(b[14], 0x01);
  EXPECT_EQ(b[15], 0x02);

  // The server answers in its order: reply code 0x0203, length 2, detail.
  r.bytes[8] = 0x02;
  r.bytes[9] = 0x03;
  r.bytes[10] = 0xAA;
  r.bytes[11] = 0xBB;
  r.bytes[14] = 0x00;
  r.bytes[15] = 0x02;
  hubr::header_from_ebcdic(r.hdr());
  EXPECT_EQ(std::string(r.hdr()->achServer, 8), "HOSTSRV ");
  EXPECT_EQ(r.hdr()->sFunc, 0x0203);
  EXPECT_EQ(r.hdr()->usMaxReply, 2);
  EXPECT_EQ(r.bytes[10], 0xAA);  // passed back as the server wrote it
  EXPECT_EQ(r.bytes[11], 0xBB);
}

// Data is converted only when the formats differ, within the buffer, and
// the format byte follows; the reply is converted back to the requester's.
TEST(GsRecord, DataConversion) {
  struct Case {
    uint8_t request_format, server_format;
    bool converted;
  } cases[] = {{GS_FMT_ASCII, GS_FMT_EBCDIC, true},
               {GS_FMT_EBCDIC, GS_FMT_ASCII, true},
               {GS_FMT_ASCII, GS_FMT_ASCII, false}};
  for (const auto& c : cases) {
    const std::string text = c.request_format == GS_FMT_ASCII ? "HELLO 123" : ebcdic("HELLO 123");
    Record r = make("SRV", 1, text, 9, c.request_format);
    EXPECT_EQ(hubr::data_to_server(r.hdr(), c.server_format, 64), c.converted);
    const std::string on_server =
        c.server_format == GS_FMT_ASCII ? "HELLO 123" : ebcdic("HELLO 123");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data()), 9), on_server);
    EXPECT_EQ(r.hdr()->bFormat, c.server_format);
    if (!c.converted) continue;
    hubr::data_from_server(r.hdr(), c.server_format, 64);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data()), 9), text);
    EXPECT_EQ(r.hdr()->bFormat, c.server_format == GS_FMT_ASCII ? 1 : 0);
  }
  // A length beyond the room converts no further than the room.
  Record r = make("SRV", 1, "ABCDEFGH", 8);
  r.hdr()->usDataLen = 0xFFFF;
  hubr::data_to_server(r.hdr(), GS_FMT_EBCDIC, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data()), 8), ebcdic("ABCD") + "EFGH");
}

// -127, -126 and -125 carry the target and its function ahead of the
// data; anything else, or fewer than ten data bytes, is left alone.
TEST(GsRecord, IndirectRequests) {
  std::string inner = "TARGET  ";
  const int16_t f = 7;
  inner.append(reinterpret_cast<const char*>(&f), 2);
  inner += "payload";
  struct Case {
    int16_t func;
    bool indirect;
    int16_t route;
  } cases[] = {{GS_FN_INDIRECT, true, 7},
               {GS_FN_INDIRECT_BIND, true, GS_FN_BIND},
               {GS_FN_INDIRECT_UNBIND, true, GS_FN_UNBIND},
               {-1, false, 0}};
  for (const auto& c : cases) {
    Record r = make("NODE1", c.func, inner, 100);
    int16_t route = 0;
    EXPECT_EQ(hubr::unwrap_indirect(r.hdr(), &route), c.indirect);
    if (!c.indirect) {
      EXPECT_EQ(r.hdr()->usDataLen, inner.size());
      continue;
    }
    EXPECT_EQ(route, c.route);
    EXPECT_EQ(std::string(r.hdr()->achServer, 8), "TARGET  ");
    EXPECT_EQ(r.hdr()->sFunc, 7);
    EXPECT_EQ(r.hdr()->usDataLen, 7);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data()), 7), "payload");
    hubr::restore_node_name(r.hdr(), "NODE1   ");
    EXPECT_EQ(std::string(r.hdr()->achServer, 8), "NODE1   ");
  }
  Record shortrec = make("NODE1", GS_FN_INDIRECT, "TARGET", 100);
  int16_t route = 0;
  EXPECT_FALSE(hubr::unwrap_indirect(shortrec.hdr(), &route));
  EXPECT_EQ(std::string(shortrec.hdr()->achServer, 5), "NODE1");
}

// The node's own failure answer: the code, reply length 0 and the path's
// detail bytes at 10 to 13.
TEST(GsRecord, NodeReplyCarriesTheDetail) {
  Record r = make("SRV", 1, "data", 100);
  const uint8_t detail[4] = {GS_BUSY_ALL_BUSY, 0, 2, 0};
  hubr::node_reply(r.hdr(), GS_RC_BUSY, detail);
  EXPECT_EQ(r.hdr()->sFunc, GS_RC_BUSY);
  EXPECT_EQ(r.hdr()->usMaxReply, 0);
  EXPECT_EQ(r.bytes[10], GS_BUSY_ALL_BUSY);
  EXPECT_EQ(r.bytes[12], 2);
}
