// The GS client kit: sessions, one request through GSLIB and how it ended,
// the outcome table and the catalogue rows' checks and packing.
#include "gskit.h"

#include <algorithm>

#include "gslib.h"

namespace gskit {
namespace {

std::size_t element_bytes(const Field& f, const Arg& a) {
  return f.width != 0 ? f.width : a.i > 0 ? static_cast<std::size_t>(a.i) : 0;
}

std::span<const Piece> pieces(const Arg& a) {
  return {static_cast<const Piece*>(a.p), a.i > 0 ? static_cast<std::size_t>(a.i) : 0};
}

// One element at `at`: its length behind it.
std::size_t put_element(uint8_t* at, uint16_t type, const void* data, std::size_t n) {
  put_u16(at, type);
  put_u16(at + 2, static_cast<uint16_t>(n));
  if (n != 0) std::memcpy(at + 4, data, n);
  return 4 + n;
}

}  // namespace

int16_t open(const Open& o, void** buffer, int16_t* session) {
  return OpnSesGSE(o.adapter, o.node, o.client, o.timeout, o.count, o.type, buffer, o.size,
                   session);
}

int16_t close(int16_t session) { return CloSesGS(session); }

int16_t bind(int16_t session, const char* server, int16_t function) {
  uint16_t length = 0;
  int16_t server_rc = 0;
  return SrqRrsGSP(session, server, function, nullptr, 0, nullptr, 0, &length, &server_rc, nullptr);
}

int16_t send_record(int16_t session, void* record) { return SrqRrsGS(session, record); }

RecordSender record_sender() { return send_record; }

Answer send(const Link& l, int16_t code, uint16_t length, uint16_t reply_size, uint16_t whole) {
  Answer a;
  uint16_t got = 0;
  int16_t server_rc = 0;
  a.rc = SrqRrsGSP(l.session, l.server, code, l.area, length, l.area, reply_size, &got, &server_rc,
                   &a.detail);
  a.data = l.area;
  a.length = got < reply_size ? got : reply_size;
  if (a.rc != 0) {
    a.end = a.rc == server_rc ? End::refused : End::transport;
    return a;
  }
  a.end = a.length < whole ? End::cut_short : End::answered;
  return a;
}

const Outcome* outcome(std::span<const Outcome> table, End end, int32_t code) {
  for (const Outcome& o : table)
    if (o.end == end && code >= o.low && code <= o.high) return &o;
  return nullptr;
}

int16_t result(std::span<const Outcome> table, End end, int32_t code, int16_t otherwise) {
  const Outcome* o = outcome(table, end, code);
  if (o == nullptr) return otherwise;
  return o->api == kPass ? static_cast<int16_t>(code) : o->api;
}

int16_t check(const Row& row, const Arg* args, Passes passes) {
  int16_t rc = 0;
  for (const Check& c : row.checks) {
    if (passes(c.kind, args[c.arg])) continue;
    rc = c.code;
    if (!row.last_wins) break;
  }
  return rc;
}

std::size_t pack(const Row& row, const Arg* args, uint8_t* area) {
  if (row.writer != nullptr) return row.writer(area, args);
  std::size_t end = row.length;
  for (const Field& f : row.fields) {
    const Arg& a = args[f.arg];
    switch (f.kind) {
      case Put::text:
        put_text(area, f.offset, f.width, a.s);
        break;
      case Put::i32:
        put_i32(area, f.offset, a.i);
        break;
      case Put::record:
        std::memcpy(area + f.offset, a.p, f.width);
        break;
      case Put::bytes:
        if (a.i > 0) std::memcpy(area + f.offset, a.p, std::min<std::size_t>(a.i, f.width));
        break;
      case Put::element:
        end += put_element(area + end, f.offset, a.p, element_bytes(f, a));
        break;
      case Put::elements:
        for (const Piece& p : pieces(a)) end += put_element(area + end, p.type, p.data, p.length);
        break;
    }
  }
  return end;
}

std::size_t packed_size(const Row& row, const Arg* args) {
  std::size_t end = row.length;
  for (const Field& f : row.fields) {
    if (f.kind == Put::element) end += 4 + element_bytes(f, args[f.arg]);
    if (f.kind == Put::elements)
      for (const Piece& p : pieces(args[f.arg])) end += 4 + std::size_t{p.length};
  }
  return end;
}

void put_text(uint8_t* p, std::size_t offset, std::size_t width, const char* text) {
  const std::size_t n = ::strnlen(text, width - 1);
  std::memcpy(p + offset, text, n);
  p[offset + n] = 0;
}

}  // namespace gskit
