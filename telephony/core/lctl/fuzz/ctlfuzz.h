// What the control sub-server's harnesses share: a host of three sessions,
// four test lines and four test voice instances, the input as a run of
// requests, the attachment table's consistency and the seeds the client
// API builds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz_subsrv.h"

namespace ctlfuzz {

using fuzzsubsrv::Bytes;
using fuzzsubsrv::check;

constexpr int16_t kSessions = 3;

inline fuzzsubsrv::Host& host() {
  static fuzzsubsrv::Host h(kSessions, 4,
                            "TYPE=INF\n  TOTAL_NIF=4 TOTAL_VR=0 TOTAL_TTS=0 TOTAL_EC=0\n;\n"
                            "TYPE=NIF\n  QUANTITY=4 DLL=TSTNIF CHAN_START=1\n"
                            "  PHONE_NO_1=\"555 0101\" PHONE_NO_2=\"555 0102\"\n;\n"
                            "TYPE=VP\n  QUANTITY=2 DLL=TSTVP CHAN_START=1 NIF_RANGE=(1 TO 4)\n"
                            "  QUERY_KEY=CODEC QUERY_VALUE=G711\n;\n"
                            "TYPE=VP\n  QUANTITY=2 DLL=TSTVP\n"
                            "  CHAN=(1 TO 1) NIF_RANGE=(1 TO 2) :\n"
                            "  CHAN=(2 TO 2) NIF_RANGE=(3 TO 3) :\n;\n");
  return h;
}

// One request of the input: [u8 sender][u16 length][the stream]. The
// sender is a session (0 to 2) or, for kSessions, the host's management
// path.
struct Request {
  int16_t sender;
  const uint8_t* data;
  size_t size;
};

// The next request from `at`; false at the end of the input.
inline bool next(const uint8_t* data, size_t size, size_t* at, Request* r) {
  if (*at + 3 > size) return false;
  r->sender = static_cast<int16_t>(data[*at] % (kSessions + 1));
  const size_t len = data[*at + 1] | (data[*at + 2] << 8);
  r->data = data + *at + 3;
  r->size = std::min(len, size - *at - 3);
  *at += 3 + r->size;
  return true;
}

inline void put(Bytes& in, int16_t sender, const Bytes& stream) {
  in.push_back(static_cast<uint8_t>(sender));
  in.push_back(static_cast<uint8_t>(stream.size()));
  in.push_back(static_cast<uint8_t>(stream.size() >> 8));
  in.insert(in.end(), stream.begin(), stream.end());
}

// Sends one request to the control instance of its session (of session 0
// for the management path): the answer, checked to be the request's
// TSD_RET from that instance. False when the host would not forward it.
inline bool ask(const Request& r, TSD_RET_DATA* ret) {
  fuzzsubsrv::Host& h = host();
  const int16_t cs = r.sender < kSessions ? r.sender : 0;
  PIB* from = r.sender < kSessions ? h.session(r.sender) : h.init();
  return h.forward(from, MSG_ADDR(COMP_CS, cs), CS_SERVER_TYPE, r.data, r.size, ret);
}

// The attachment table and the resource records agree: a session's cell
// names a record held for that session, and a held record is in its
// session's cell.
inline void check_table() {
  for (int comp = COMP_IV; comp <= COMP_STO; ++comp) {
    for (int16_t s = 0; s < kSessions; ++s) {
      const int16_t inst = fuzzsubsrv::Host::attached(s, static_cast<int16_t>(comp));
      if (inst < 0) continue;
      check(inst < ausInstQuantity[comp]);
      TS_RESREC* rec = ts_resource(comp, inst);
      check(ts_get16(ts_res_sess(rec)) == s && ts_get16(ts_res_status(rec)) != RES_FREE);
    }
    for (int i = 0; i < ausInstQuantity[comp]; ++i) {
      TS_RESREC* rec = ts_resource(comp, i);
      const int16_t s = ts_get16(ts_res_sess(rec));
      const int16_t status = ts_get16(ts_res_status(rec));
      if (status == RES_FREE || s < 0 || s >= kSessions) continue;
      check(fuzzsubsrv::Host::attached(s, static_cast<int16_t>(comp)) == i);
    }
  }
}

// The line and voice managers' queues read, as their managers would: the
// test plug-ins have none, and trace switches from the management path
// reach them.
inline void serve_managers() {
  for (int16_t comp : {COMP_NIF, COMP_VP}) {
    PIB manager{};
    manager.sComp = comp;
    manager.sInst = static_cast<int16_t>(ausCompInstances[comp]);
    manager.sSession = -1;
    host().drain(&manager);
  }
}

// Every session's devices detached again; nothing stays held.
inline void detach_all() {
  for (int16_t s = 0; s < kSessions; ++s) host().detach_all(s);
  for (int comp = COMP_IV; comp <= COMP_STO; ++comp)
    for (int16_t s = 0; s < kSessions; ++s)
      check(fuzzsubsrv::Host::attached(s, static_cast<int16_t>(comp)) < 0);
}

// The requests the client API builds for the control instance: the
// opening attaches, attaches with requirements and detaches.
inline void api_seeds(const fuzzseeds::Add& add) {
  const auto calls = [](int16_t s) {
    VAattach(s, 14, "");
    VAattach(s, 6, "CODEC=G711");
    VAattach(s, 7, "CODEC = G711+LANG=EN");
    VAdetach(s, 6);
    VAdetach(s, 14);
  };
  for (const fuzzsubsrv::Sent& sent : fuzzsubsrv::api_requests(calls)) {
    if (sent.component != COMP_CS) continue;
    Bytes in;
    put(in, 1, sent.stream);
    add(in);
  }
}

}  // namespace ctlfuzz
