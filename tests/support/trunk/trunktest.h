// Test support of the line sub-server: its parameter files and
// configuration, a Telephony Server host with ACUTRNK on the simulated
// trunk and voice boards, and a host-side requester that talks to the
// lines and their manager.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "acuapi.h"
#include "acusim.h"
#include "acutrnk.h"
#include "boothost.h"
#include "lctl.h"
#include "linemsg.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "testenv.h"
#include "tsdefs.h"
#include "tsentry.h"
#include "voxlib.h"
#include "voxsim.h"
#include "vptest.h"

namespace trunktest {

using boothost::Bytes;

// Each case in a copy of the process with a namespace of its own, and the
// scrambled parameter files: as the voice sub-server's tests do.
using vptest::in_child;
using vptest::scramble;

// Every key a line reads, with a value each: the channel keys, the line
// keys and the board keys (no BTXT).
inline std::map<std::string, std::string> default_keys() {
  std::map<std::string, std::string> k = {
      {"ADWT", "300"}, {"ANID", "100"}, {"OUTB", "1"},   {"INHK", "0"},   {"CLWT", "30"},
      {"ANSM", "3"},   {"PCNT", "0"},   {"PXNS", "0"},   {"PXSL", "0"},   {"PNNS", "0"},
      {"PNSL", "0"},   {"TNSL", "0"},   {"TSL", "0"},    {"INDT", "T"},   {"CLAN", "1"},
      {"WHAT", "1"},   {"NTMT", "500"}, {"NIMT", "500"}, {"ETMT", "500"}, {"EIMT", "500"},
      {"TDEB", "4"},   {"TGNB", "1"},   {"TTLK", "5"},   {"TEDG", "2"},   {"IFLG", "0"},
      {"PSVL", "2"},   {"PSTM", "10"},  {"TIDD", "20"},  {"SBNC", "30"},  {"DTWP", "2"},
      {"PNAS", "3000"}};
  for (const char* key : {"ALOW", "ADGL", "BLOW", "CNSG", "CNSL", "DTDB", "DTVP", "HEDG", "H1BX",
                          "H1CL", "H1TA", "H1TB", "HIGL", "HISZ", "L1BX", "L1CL", "L1RX", "L1TA",
                          "L1TB", "L2BX", "L2RN", "L2TA", "L2TB", "LOGL", "LFQ2", "LFQ3", "LFQ1",
                          "XANS", "PXIR", "MXT2", "MXT3", "MXT1", "NRBG", "NDNA", "NBSY", "PFTM",
                          "PRGN", "PQTM", "STDY", "TMF2", "TMF3", "TMF1", "UPF2", "UPF3", "UPF1"})
    k.emplace(key, "7");
  return k;
}

inline std::string param_text(const std::map<std::string, std::string>& keys) {
  std::string s;
  for (const auto& [k, v] : keys) s += "PARM_ID=" + k + " VALUE=" + v + " ;\n";
  return s;
}

// The files of a Telephony Server of `per * statements` lines in
// `statements` "TYPE=NIF" statements of ACUTRNK with the default file
// ACUDEF.DTA (`keys`); `extra[i]` is added to statement i.
inline void install(int per, int statements,
                    const std::map<std::string, std::string>& keys = default_keys(),
                    const std::vector<std::string>& extra = {}) {
  boothost::catalogue();
  scramble(param_text(keys), "ACUDEF.DTA");
  std::string cfg = "TYPE=INF\n  TOTAL_NIF=" + std::to_string(per * statements) +
                    " TOTAL_VR=0 TOTAL_TTS=0 TOTAL_EC=0\n;\n";
  for (int i = 0; i < statements; ++i)
    cfg += "TYPE=NIF\n  QUANTITY=" + std::to_string(per) + " DLL=ACUTRNK DEF_FILE=ACUDEF.DTA " +
           (i < static_cast<int>(extra.size()) ? extra[i] : std::string()) + "\n;\n";
  vstest::write_file("ACUTEST.CFG", cfg);
}

// The trunk board port and timeslot of line i on E1 ports.
inline int port_of(int line) { return line / 30; }
inline int ts_of(int line) {
  const int r = line % 30;
  return r + 1 + (r >= 15 ? 1 : 0);
}

// A host-side sender: a block of component 0 whose queue takes the
// answers.
class Requester {
 public:
  explicit Requester(int16_t inst = 1, int16_t comp = COMP_SESSIONS) {
    std::memset(&pib_, 0, sizeof pib_);
    pib_.sSession = -1;
    pib_.sComp = comp;
    pib_.sInst = inst;
  }
  PIB* pib() { return &pib_; }
  uint32_t address() const { return pib_address(&pib_); }

  int put(uint32_t to, const Bytes& msg, int16_t priority = MSG_PRIORITY_MED) {
    return TSMsgPut(to, &pib_, priority, static_cast<uint16_t>(msg.size()), msg.data());
  }
  // One element to `to`.
  int send(uint32_t to, uint16_t type, const void* data, uint16_t len,
           int16_t priority = MSG_PRIORITY_MED) {
    return put(to, element(type, data, len), priority);
  }
  static Bytes element(uint16_t type, const void* data, uint16_t len) {
    Bytes msg(4 + len);
    std::memcpy(msg.data(), &type, 2);
    std::memcpy(msg.data() + 2, &len, 2);
    if (len != 0) std::memcpy(msg.data() + 4, data, len);
    return msg;
  }
  template <typename T>
  int send(uint32_t to, uint16_t type, const T& data) {
    return send(to, type, &data, sizeof data);
  }
  // The next message from `from` (empty on time-out).
  Bytes from(uint32_t from, int32_t timeout = boothost::kAnswerWait) {
    Bytes buf(4096);
    uint16_t len = 0;
    if (TSMsgGetFrom(&pib_, from, buf.data(), static_cast<uint16_t>(buf.size()), timeout, &len) !=
        MSG_OK)
      return {};
    buf.resize(len);
    return buf;
  }
  // A request of `function` to a line and its decoded reply.
  boothost::Reply ask(int16_t line, uint16_t function,
                      const std::vector<std::pair<uint16_t, Bytes>>& elements = {}) {
    const Bytes req = boothost::request(function, elements);
    boothost::Reply r;
    r.rc = put(line_addr(line), req);
    if (r.rc != MSG_OK) return r;
    const Bytes rep = from(line_addr(line));
    if (rep.empty()) {
      r.rc = MSG_NO_MSG_FOUND;
      return r;
    }
    r = boothost::decode(rep.data(), static_cast<uint16_t>(rep.size()));
    r.rc = MSG_OK;
    return r;
  }
  // An internal message to a line and its answer element {type, data}.
  template <typename T>
  Bytes exchange(int16_t line, uint16_t type, const T& data) {
    EXPECT_EQ(send(line_addr(line), type, data), MSG_OK);
    return from(line_addr(line));
  }
  // The manager's answer word to {tag, line[, state]}.
  int16_t manager(uint16_t type, int16_t line, int16_t tag = 7, int32_t state = -1) {
    Bytes data(state < 0 ? 4 : 6);
    std::memcpy(data.data(), &tag, 2);
    std::memcpy(data.data() + 2, &line, 2);
    if (state >= 0) {
      const uint16_t s = static_cast<uint16_t>(state);
      std::memcpy(data.data() + 4, &s, 2);
    }
    EXPECT_EQ(put(manager_addr(), element(type, data.data(), static_cast<uint16_t>(data.size()))),
              MSG_OK);
    const Bytes rep = from(manager_addr());
    EXPECT_EQ(rep.size(), 8u);
    if (rep.size() != 8) return -100;
    EXPECT_EQ(type_of(rep), type + 1);
    EXPECT_EQ(word(rep, 2), 4);
    EXPECT_EQ(word(rep, 4), tag);
    return word(rep, 6);
  }

  static uint32_t line_addr(int16_t line) { return MSG_ADDR(COMP_NIF, line); }
  static uint32_t manager_addr() { return MSG_ADDR(COMP_NIF, usInstalledLines); }
  static uint16_t type_of(const Bytes& m) { return static_cast<uint16_t>(word(m, 0)); }
  static int16_t word(const Bytes& m, size_t off) {
    int16_t v = 0;
    if (m.size() >= off + 2) std::memcpy(&v, m.data() + off, 2);
    return v;
  }
  static int32_t dword(const Bytes& m, size_t off) {
    int32_t v = 0;
    if (m.size() >= off + 4) std::memcpy(&v, m.data() + off, 4);
    return v;
  }

 private:
  PIB pib_;
};

// The dump of the plug-in of a component loaded by the host.
inline std::string component_dump(boothost::Host& host, int16_t component) {
  return boothost::written([&](FILE* f) {
    for (TS_DLLREC* m : host.modules()) {
      char name[TS_NAME_CONFIGURED] = {};
      uint32_t type = 0;
      int16_t comp = -1;
      if (m->usComp == 0 && m->pfnIdentify != nullptr && m->pfnDump != nullptr &&
          m->pfnIdentify(host.init(), name, sizeof name, &type, &comp) == 0 && comp == component)
        m->pfnDump(host.init(), f);
    }
  });
}

// A booted and started Telephony Server with ACUTRNK: `per * statements`
// lines (and as many sessions).
class Server {
 public:
  Server(int per, int statements, const std::map<std::string, std::string>& keys = default_keys(),
         const std::vector<std::string>& extra = {})
      : host_(static_cast<uint16_t>(per * statements), static_cast<uint16_t>(per * statements),
              "ACUTEST.CFG") {
    install(per, statements, keys, extra);
    rc_ = boothost::boot_and_start(host_, &messages_);
  }
  int32_t rc() const { return rc_; }
  const std::vector<std::string>& messages() const { return messages_; }
  boothost::Host& host() { return host_; }
  // The dump of ACUTRNK.
  std::string dump() { return component_dump(host_, COMP_NIF); }
  // The channel data record of a line.
  NIF_CHANDATA chandata(int16_t line) {
    NIF_CHANDATA c{};
    const int16_t word = 0;
    const Bytes rep = req_.exchange(line, NIFID_PEBDATAREQ, word);
    EXPECT_EQ(rep.size(), 4u + NIF_CHANDATA_SIZE);
    EXPECT_EQ(Requester::type_of(rep), NIFID_PEBDATAREP);
    if (rep.size() == 4u + NIF_CHANDATA_SIZE) std::memcpy(&c, rep.data() + 4, sizeof c);
    return c;
  }
  Requester& requester() { return req_; }

 private:
  boothost::Host host_;
  int32_t rc_ = -1;
  std::vector<std::string> messages_;
  Requester req_;
};

// The instance data of a line in the loaded plug-in (null when none).
inline const acutrnk::NifData* line_data(int16_t line) {
  struct Entries {
    ACUTRNK_TEST_LINE_FN line;
  };
  static const vs::Plugin<Entries> p("ACUTRNK",
                                     std::array{vs::entry<&Entries::line>("ACUTRNK_TestLine")});
  return p ? p->line(line) : nullptr;
}

// The statistics events of a line so far, "class.event" each, with "m" for
// those the manager wrote.
inline std::vector<std::string> line_events(int16_t line) {
  std::vector<PHSUBR_LINE_EVENT> e(phsubr_line_events(COMP_NIF, line, nullptr, 0));
  phsubr_line_events(COMP_NIF, line, e.data(), static_cast<uint32_t>(e.size()));
  std::vector<std::string> out;
  for (const auto& x : e)
    out.push_back(std::to_string(x.sClass) + "." + std::to_string(x.sEvent) +
                  (x.lUpdate != 0 ? "m" : ""));
  return out;
}

// Whether a line of `text` equals `want`.
inline bool has_line(const std::string& text, const std::string& want) {
  for (const auto& l : boothost::lines_of(text))
    if (l == want) return true;
  return false;
}

// The dump lines of one line (from its "NIF Instance Data" line to the
// next blank line).
inline std::vector<std::string> line_dump(const std::string& dump, int line) {
  const auto all = boothost::lines_of(dump);
  std::vector<std::string> out;
  int seen = -1;
  bool in = false;
  for (const auto& l : all) {
    if (l.rfind("NIF Instance Data at", 0) == 0) {
      ++seen;
      in = seen == line;
    }
    if (in) {
      if (l.empty()) break;
      out.push_back(l);
    }
  }
  return out;
}

}  // namespace trunktest
