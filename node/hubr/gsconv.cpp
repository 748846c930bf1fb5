// GS request records on the node: EBCDIC server paths, indirect requests
// and the node's own answers.
#include "gsconv.h"

#include <algorithm>
#include <cstring>

#include "strutil.h"

namespace hubr {

namespace {
uint8_t* data_of(GS_HDR* h) { return reinterpret_cast<uint8_t*>(h) + GS_HDR_SIZE; }
}  // namespace

void header_to_ebcdic(GS_HDR* h) {
  gs_swap_request_numbers(h);
  asctoebd(reinterpret_cast<unsigned char*>(h->achServer), GS_NAME_LEN);
}

void header_from_ebcdic(GS_HDR* h) {
  h->sFunc = static_cast<int16_t>(gs_swap16(static_cast<uint16_t>(h->sFunc)));
  ebdtoasc(reinterpret_cast<unsigned char*>(h->achServer), GS_NAME_LEN);
  h->usMaxReply = gs_swap16(h->usMaxReply);
}

bool data_to_server(GS_HDR* h, uint8_t server_format, size_t room) {
  if (h->bFormat == server_format) return false;
  const size_t n = std::min<size_t>(h->usDataLen, room);
  if (server_format == GS_FMT_EBCDIC)
    asctoebd(data_of(h), static_cast<int>(n));
  else
    ebdtoasc(data_of(h), static_cast<int>(n));
  h->bFormat = server_format;
  return true;
}

void data_from_server(GS_HDR* h, uint8_t server_format, size_t room) {
  const size_t n = std::min<size_t>(h->usMaxReply, room);
  if (server_format == GS_FMT_EBCDIC) {
    ebdtoasc(data_of(h), static_cast<int>(n));
    h->bFormat = GS_FMT_ASCII;
  } else {
    asctoebd(data_of(h), static_cast<int>(n));
    h->bFormat = GS_FMT_EBCDIC;
  }
}

bool unwrap_indirect(GS_HDR* h, int16_t* route_function) {
  const int16_t f = h->sFunc;
  if (f != GS_FN_INDIRECT && f != GS_FN_INDIRECT_BIND && f != GS_FN_INDIRECT_UNBIND) return false;
  if (h->usDataLen < GS_INDIRECT_PREFIX) return false;
  uint8_t* d = data_of(h);
  int16_t inner;
  std::memcpy(h->achServer, d, GS_NAME_LEN);
  std::memcpy(&inner, d + GS_NAME_LEN, sizeof inner);
  h->usDataLen = static_cast<uint16_t>(h->usDataLen - GS_INDIRECT_PREFIX);
  std::memmove(d, d + GS_INDIRECT_PREFIX, h->usDataLen);
  h->sFunc = inner;
  *route_function = f == GS_FN_INDIRECT        ? inner
                    : f == GS_FN_INDIRECT_BIND ? GS_FN_BIND
                                               : GS_FN_UNBIND;
  return true;
}

void restore_node_name(GS_HDR* h, const char node_name[GS_NAME_LEN]) {
  std::memcpy(h->achServer, node_name, GS_NAME_LEN);
}

void node_reply(GS_HDR* h, int16_t code, const uint8_t detail[4]) {
  h->sFunc = code;
  h->usMaxReply = 0;
  auto* b = reinterpret_cast<uint8_t*>(h);
  std::memcpy(b + GS_OFF_DATALEN, detail, 4);
}

}  // namespace hubr
