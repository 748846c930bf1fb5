// The call-control layer on the simulated trunk board: address digits,
// DPNSS and plain routing, call details, the switch routines as the exact
// outputs they set, the board caches across threads, and its trace lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "acuifc.h"
#include "acutest.h"
#include "caches.h"
#include "testenv.h"
#include "tshost.h"

namespace {

using Rec = std::vector<unsigned char>;
// driver, output stream, output ts, mode, input stream, input ts, pattern
using Out = std::tuple<int, int, int, int, int, int, int>;

Rec out_call(int port, int ts, const std::string& dest, const std::string& orig) {
  Rec r(ACUIFC_OUT_SIZE, 0);
  acu_put32(r.data(), ACUIFC_OUT_NET, port);
  acu_put32(r.data(), ACUIFC_OUT_TS, ts);
  acu_put32(r.data(), ACUIFC_OUT_CNF, ACU_CNF_EVENTS);
  acu_put32(r.data(), ACUIFC_OUT_COMP, 1);
  std::memcpy(r.data() + ACUIFC_OUT_DEST, dest.data(), std::min<size_t>(dest.size(), 32));
  std::memcpy(r.data() + ACUIFC_OUT_ORIG, orig.data(), std::min<size_t>(orig.size(), 32));
  return r;
}

Rec handle_req(int size, int handle) {
  Rec r(static_cast<size_t>(size), 0);
  acu_put32(r.data(), 16, handle);
  return r;
}

// The calls of the named library functions since seq, in order.
std::vector<ACUSIM_LOG> calls_since(int64_t seq, const std::vector<std::string>& names) {
  std::vector<ACUSIM_LOG> out;
  const int64_t end = acusim_log_count();
  auto log = std::make_unique<ACUSIM_LOG>();
  for (int64_t s = seq + 1; s <= end; ++s) {
    if (acusim_log_get(s, log.get()) != 0) continue;
    for (const auto& n : names)
      if (n == log->function) out.push_back(*log);
  }
  return out;
}

std::vector<std::string> names_since(int64_t seq) {
  std::vector<std::string> out;
  for (const auto& l :
       calls_since(seq, {"call_openout", "dpns_openout", "call_hold", "call_reconnect",
                         "call_transfer", "dpns_send_feat_info", "dpns_transit_details",
                         "dpns_send_transit", "call_details", "dpns_call_details"}))
    out.emplace_back(l.function);
  return out;
}

std::vector<Out> outputs_since(int64_t seq) {
  std::vector<Out> out;
  for (const auto& l : calls_since(seq, {"sw_set_output"})) {
    const unsigned char* b = l.block_in;
    out.emplace_back(l.arg, acu_get32(b, 0), acu_get32(b, 4), acu_get32(b, 8), acu_get32(b, 12),
                     acu_get32(b, 16), acu_get32(b, 20));
  }
  return out;
}

class AcuIfc : public acutest::Board {
 protected:
  void SetUp() override {
    acutest::Board::SetUp();
    acuifc::reset_caches();
    static int16_t next = 0;
    p_ = tshost::pib(COMP_NIF, next++);
  }
  void TearDown() override {
    acuifc::reset_caches();
    acutest::Board::TearDown();
  }
  // A connected outbound call through the layer on (port, ts).
  int connected(int port, int ts, const char* dest = "2001") {
    Rec r = out_call(port, ts, dest, "4000");
    EXPECT_EQ(acul_call_openout(p_, r.data()), 0);
    const int h = acu_get32(r.data(), ACUIFC_OUT_HANDLE);
    EXPECT_GT(h, 0);
    EXPECT_EQ(acutest::event_until(h, ACUL_CS_CALL_CONNECTED), ACUL_CS_CALL_CONNECTED);
    return h;
  }
  PIB* p_ = nullptr;
};

TEST_F(AcuIfc, AddressDigitsDecideWhetherACallIsPlaced) {
  struct Case {
    std::string dest, orig;
    int rc;
  };
  const std::vector<Case> cases = {
      {"!#*,0123456789", "4000", 0}, {"FGHcfghC", "", 0},   {"", "", 0},
      {"12 3", "4000", -5},          {"+4412", "4000", -5}, {"12a", "4000", -5},
      {"2001", "40D0", -5},          {"2001", "x", -5},     {std::string(32, '1'), "4000", -5},
  };
  int ts = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest + "/" + c.orig);
    const int64_t seq = acusim_log_count();
    Rec r = out_call(0, ts++, c.dest, c.orig);
    acu_put32(r.data(), ACUIFC_OUT_HANDLE, 0x7777);
    EXPECT_EQ(acul_call_openout(p_, r.data()), c.rc);
    const auto placed = calls_since(seq, {"call_openout"});
    if (c.rc == 0) {
      ASSERT_EQ(placed.size(), 1u);
      EXPECT_EQ(acu_get32(r.data(), ACUIFC_OUT_HANDLE), acu_get32(placed[0].block_out, 16));
      EXPECT_NE(acu_get32(r.data(), ACUIFC_OUT_HANDLE), 0);
      // The first 100 bytes, with the plain configuration bit.
      Rec want(r.begin(), r.begin() + ACUIFC_OUT_COPIED);
      acu_put32(want.data(), ACUIFC_OUT_CNF, ACU_CNF_EVENTS | ACU_CNF_PLAIN);
      acu_put32(want.data(), ACUIFC_OUT_HANDLE, 0x7777);
      EXPECT_EQ(Rec(placed[0].block_in, placed[0].block_in + ACUIFC_OUT_COPIED), want);
    } else {
      EXPECT_TRUE(placed.empty());
      EXPECT_EQ(acu_get32(r.data(), ACUIFC_OUT_HANDLE), 0);
    }
  }
  // A port the board does not have: the driver lookup's result, handle 0.
  Rec r = out_call(200, 1, "2001", "4000");
  EXPECT_LT(acul_call_openout(p_, r.data()), 0);
  EXPECT_EQ(acu_get32(r.data(), ACUIFC_OUT_HANDLE), 0);
}

TEST_F(AcuIfc, DpnssAndPlainPortsTakeTheirOwnFunctions) {
  struct Case {
    int sigsys;
    std::vector<std::string> hold, reconnect, enquiry, transfer;
  };
  const std::vector<Case> cases = {
      {S_DPNSS,
       {"dpns_send_feat_info"},
       {"dpns_send_feat_info"},
       {"dpns_openout"},
       {"dpns_send_feat_info"}},
      {S_ETS300, {"call_hold"}, {"call_reconnect"}, {"call_openout"}, {"call_transfer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sigsys);
    ASSERT_EQ(acusim_set_cards(1, 1, c.sigsys), 0);
    const int held = connected(0, 1);
    Rec req = handle_req(ACUIFC_REQ_SIZE, held);

    int64_t seq = acusim_log_count();
    EXPECT_EQ(acul_call_hold(p_, req.data()), 0);
    EXPECT_EQ(names_since(seq), c.hold);
    if (c.sigsys == S_DPNSS) {
      const auto f = calls_since(seq, {"dpns_send_feat_info"});
      EXPECT_EQ(acu_get32(f[0].block_in, ACU_FEAT_CODE), ACU_FEAT_HOLD);
      EXPECT_EQ(acu_get32(f[0].block_in, ACU_FEAT_PARM), 0);
    }
    acutest::event_until(held, c.sigsys == S_DPNSS ? ACUL_CS_DPNS_HOLDING : ACUL_CS_HOLD);

    seq = acusim_log_count();
    EXPECT_EQ(acul_call_reconnect(p_, req.data()), 0);
    EXPECT_EQ(names_since(seq), c.reconnect);
    EXPECT_EQ(acul_call_hold(p_, req.data()), 0);
    acutest::event_until(held, c.sigsys == S_DPNSS ? ACUL_CS_DPNS_HOLDING : ACUL_CS_HOLD);

    // The enquiry call: DPNSS marks it with the feature word and the option.
    seq = acusim_log_count();
    Rec enq = out_call(0, 1, "2002", "4000");
    enq[ACUIFC_OUT_OPTION] = 9;
    EXPECT_EQ(acul_call_enquiry(p_, enq.data()), 0);
    EXPECT_EQ(names_since(seq), c.enquiry);
    const auto placed = calls_since(seq, {"call_openout", "dpns_openout"});
    ASSERT_EQ(placed.size(), 1u);
    const int cnf = acu_get32(placed[0].block_in, ACU_OPENOUT_CNF);
    if (c.sigsys == S_DPNSS) {
      EXPECT_EQ(acu_get32(placed[0].block_in, ACU_DPNS_OPENOUT_FEATURE), ACU_FEAT_ENQUIRY);
      EXPECT_EQ(placed[0].block_in[ACU_DPNS_OPENOUT_CLC], 9);
      EXPECT_EQ(cnf & ACU_CNF_PLAIN, 0);
    } else {
      EXPECT_EQ(acu_get32(placed[0].block_in, ACU_DPNS_OPENOUT_FEATURE), 0);
      EXPECT_EQ(cnf & ACU_CNF_PLAIN, ACU_CNF_PLAIN);
    }
    const int enquiry = acu_get32(enq.data(), ACUIFC_OUT_HANDLE);
    ASSERT_GT(enquiry, 0);
    acutest::event_until(enquiry, ACUL_CS_CALL_CONNECTED);

    Rec xfer(ACUIFC_XFER_SIZE, 0);
    acu_put32(xfer.data(), ACUIFC_XFER_HANDLEA, held);
    acu_put32(xfer.data(), ACUIFC_XFER_HANDLEC, enquiry);
    acu_put32(xfer.data(), ACUIFC_XFER_DESIG, 33);
    seq = acusim_log_count();
    if (c.sigsys == S_DPNSS) {
      EXPECT_EQ(acul_call_transfer(p_, xfer.data()), -5);
      EXPECT_TRUE(names_since(seq).empty());
      acu_put32(xfer.data(), ACUIFC_XFER_DESIG, ACUIFC_DESIG_TERM);
    }
    EXPECT_EQ(acul_call_transfer(p_, xfer.data()), 0);
    EXPECT_EQ(names_since(seq), c.transfer);
    const auto sent = calls_since(seq, {"dpns_send_feat_info", "call_transfer"});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(acu_get32(sent[0].block_in, 16), held);
    if (c.sigsys == S_DPNSS) {
      EXPECT_EQ(acu_get32(sent[0].block_in, ACU_FEAT_CODE), ACUIFC_DESIG_TERM);
      EXPECT_EQ(acu_get32(sent[0].block_in, ACU_FEAT_PARM), 24);
    } else {
      EXPECT_EQ(acu_get32(sent[0].block_in, ACU_TRANSFER_HANDLEC), enquiry);
    }
  }
}

TEST_F(AcuIfc, TransitOnAPlainPortIsRefusedAfterTheValidFlag) {
  const int h = connected(0, 1);
  Rec t = handle_req(ACUIFC_TRANSIT_SIZE, h);
  acu_put32(t.data(), ACUIFC_TRANSIT_VALID, 5);
  const int64_t seq = acusim_log_count();
  EXPECT_EQ(acul_call_gettransit(p_, t.data()), -3);
  EXPECT_EQ(acu_get32(t.data(), ACUIFC_TRANSIT_VALID), 0);
  EXPECT_EQ(acul_call_sendtransit(p_, t.data()), -3);
  EXPECT_EQ(acu_get32(t.data(), ACUIFC_TRANSIT_VALID), 1);
  EXPECT_TRUE(names_since(seq).empty());
}

TEST_F(AcuIfc, DetailsCarryTheDpnssFieldsOnlyOnDpnss) {
  struct Case {
    int sigsys;
    int clc;
    std::string diverted;
    int divtype;
  };
  const std::vector<Case> cases = {{S_DPNSS, 3, "2468", 3}, {S_ETS300, 0, "", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sigsys);
    ASSERT_EQ(acusim_set_cards(1, 1, c.sigsys), 0);
    const int h = acutest::openin(1, 5);
    ASSERT_GT(h, 0);
    ACUSIM_NUMBERS n = acutest::numbers("7788", "300");
    std::snprintf(n.diverted, sizeof n.diverted, "%s", "2468");
    n.divert = ACU_DIVERT_NO_REPLY;
    n.clc = 3;
    ASSERT_EQ(acusim_ring(1, 5, &n, 0), 0);
    Rec d(ACUIFC_DET_SIZE, 0xEE);
    acu_put32(d.data(), ACUIFC_DET_HANDLE, h);
    acu_put32(d.data(), ACUIFC_DET_TIMEOUT, 1000);
    ASSERT_EQ(acul_call_details(p_, d.data()), 0);
    EXPECT_EQ(acu_get32(d.data(), ACUIFC_DET_VALID), 1);
    EXPECT_EQ(acu_get32(d.data(), ACUIFC_DET_CALLTYPE), ACU_CALL_IN);
    EXPECT_STREQ(reinterpret_cast<char*>(d.data() + ACUIFC_DET_DEST), "300");
    EXPECT_STREQ(reinterpret_cast<char*>(d.data() + ACUIFC_DET_ORIG), "7788");
    EXPECT_EQ(d[ACUIFC_DET_CLC], c.clc);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d.data() + ACUIFC_DET_DIVERTED)), c.diverted);
    int16_t type;
    std::memcpy(&type, d.data() + ACUIFC_DET_DIVTYPE, 2);
    EXPECT_EQ(type, c.divtype);
  }
}

struct SwitchCase {
  const char* name;
  int kind, sigsys, line, is_tone;
  uint32_t sigts;
  int (*run)(PIB*);
  int rc;
  std::vector<Out> want;  // with driver 0 and the card's first network stream
};

// Kind 1 to 4: port 0 on stream 16, signalling stream 17; kind 5: 32 and 40.
std::vector<Out> pairs(int a, int b, const std::vector<std::pair<int, int>>& ts) {
  std::vector<Out> out;
  for (const auto& [ta, tb] : ts) {
    out.emplace_back(0, a, ta, 2, b, tb, 0);
    out.emplace_back(0, b, tb, 2, a, ta, 0);
  }
  return out;
}

std::vector<std::pair<int, int>> range(int from, int to, int skip, int shift_from) {
  std::vector<std::pair<int, int>> v;
  for (int t = from; t <= to; ++t)
    if (t != skip) v.emplace_back(t, t >= shift_from ? t + 1 : t);
  return v;
}

int sigsys0(PIB* p) { return acul_sw_set_sigsys(p, 0); }

TEST_F(AcuIfc, SwitchRoutinesSetExactlyTheseOutputs) {
  const std::vector<SwitchCase> cases = {
      {"idle T1RBS", 1, S_T1RBS, 2, 0, 0, [](PIB* p) { return acul_sw_idle_net_ts(p, 0, 5); }, 0,
       pairs(16, 17, {{5, 5}})},
      {"idle T1LOOP", 1, S_T1LOOP, 2, 0, 0, [](PIB* p) { return acul_sw_idle_net_ts(p, 0, 5); }, 0,
       pairs(16, 17, {{5, 5}})},
      {"idle DASS2 ts 16", 1, S_DASS2, 1, 0, 0,
       [](PIB* p) { return acul_sw_idle_net_ts(p, 0, 16); }, 0, pairs(16, 17, {{16, 17}})},
      {"idle DASS2 ts 3", 1, S_DASS2, 1, 0, 0, [](PIB* p) { return acul_sw_idle_net_ts(p, 0, 3); },
       0, pairs(16, 17, {{3, 3}})},
      {"idle T1RBS kind 5", 5, S_T1RBS, 2, 0, 0,
       [](PIB* p) { return acul_sw_idle_net_ts(p, 0, 5); }, 0, pairs(32, 40, {{5, 5}})},
      {"idle ISDN",
       1,
       S_ETS300,
       1,
       0,
       0,
       [](PIB* p) { return acul_sw_idle_net_ts(p, 0, 5); },
       0,
       {{0, 16, 5, 1, 0, 0, 0x54}}},
      {"sigsys line 3 mask 0", 1, S_CAS, 3, 0, 0, sigsys0, 0, pairs(16, 17, {{23, 16}})},
      {"sigsys line 3 ts 5", 1, S_CAS, 3, 0, 1u << 5, sigsys0, 0, pairs(16, 17, {{5, 16}})},
      {"sigsys line 1 no tone", 1, S_CAS, 1, 0, 1u << 16, sigsys0, 0, pairs(16, 17, {{16, 16}})},
      {"sigsys line 1 no tone ts 4", 1, S_CAS, 1, 0, 1u << 4, sigsys0, 0, {}},
      {"sigsys line 1 tone", 1, S_CAS, 1, 1, 1u << 16, sigsys0, 0,
       pairs(16, 17, range(1, 31, -1, 99))},
      {"sigsys line 2 tone", 1, S_T1RBS, 2, 1, 0, sigsys0, 0, pairs(16, 17, range(0, 23, -1, 16))},
      {"sigsys line 2 no tone", 1, S_T1RBS, 2, 0, 0, sigsys0, 0, {}},
      {"sigsys line 4", 1, S_CAS, 4, 1, 0, sigsys0, 0, {}},
      {"sigsys kind 5 line 1", 5, S_CAS, 1, 1, 0, sigsys0, 0, pairs(32, 40, range(1, 31, 16, 99))},
      {"sigsys kind 5 line 2", 5, S_CAS, 2, 1, 0, sigsys0, 0, {}},
      {"nailup usable",
       1,
       S_ETS300,
       1,
       0,
       0,
       [](PIB* p) { return acul_sw_nailup_sc_net_ts(p, 0, 5, 300); },
       0,
       {{0, 24, 300, 2, 16, 5, 0}}},
      {"nailup unusable",
       1,
       S_ETS300,
       1,
       0,
       0,
       [](PIB* p) { return acul_sw_nailup_sc_net_ts(p, 0, 16, 300); },
       0,
       {}},
      {"enable",
       1,
       S_ETS300,
       1,
       0,
       0,
       [](PIB* p) { return acul_sw_enable_net_ts(p, 0, 7, 301); },
       0,
       {{0, 16, 7, 2, 24, 301, 0}}},
      {"port 160 idle",
       1,
       S_ETS300,
       1,
       0,
       0,
       [](PIB* p) { return acul_sw_set_idle(p, 160); },
       -4,
       {}},
      {"port 160 sigsys",
       1,
       S_ETS300,
       1,
       0,
       0,
       [](PIB* p) { return acul_sw_set_sigsys(p, 160); },
       -4,
       {}},
      {"port 160 nailup",
       1,
       S_ETS300,
       1,
       0,
       0,
       [](PIB* p) { return acul_sw_nailup_sc_net_ts(p, 160, 5, 1); },
       -4,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    acuifc::reset_caches();
    ASSERT_EQ(acusim_set_cards(1, c.kind, c.sigsys), 0);
    ACUSIM_PORT port{c.sigsys, c.line, c.is_tone, ACUSIM_E1_SLOTS, c.sigts, 1};
    ASSERT_EQ(acusim_set_port(0, &port), 0);
    ASSERT_EQ(call_port_2_stream(0), c.kind == 5 ? 32 : 16);
    ASSERT_EQ(call_port_2_swdrvr(0), 0);
    const int64_t seq = acusim_log_count();
    EXPECT_EQ(c.run(p_), c.rc);
    EXPECT_EQ(outputs_since(seq), c.want);
    if (c.rc == -4) {
      EXPECT_EQ(acusim_log_count(), seq);  // nothing read or written
    }
  }
}

TEST_F(AcuIfc, SetIdleNeedsTheSignallingInformation) {
  ASSERT_EQ(acusim_fail("call_signal_info", ERR_CFAIL, ACUSIM_UNTIL_CLEARED), 0);
  int64_t seq = acusim_log_count();
  EXPECT_EQ(acul_sw_set_idle(p_, 0), 0);
  EXPECT_TRUE(outputs_since(seq).empty());
  EXPECT_EQ(acul_sw_nailup_sc_net_ts(p_, 0, 5, 1), 0);
  EXPECT_TRUE(outputs_since(seq).empty());
  // Not kept: read again once the board answers, then every usable slot.
  ASSERT_EQ(acusim_fail_clear("call_signal_info"), 0);
  seq = acusim_log_count();
  EXPECT_EQ(acul_sw_set_idle(p_, 0), 0);
  std::vector<Out> want;
  for (int t = 0; t < 32; ++t)
    if ((ACUSIM_E1_SLOTS >> t & 1u) != 0) want.emplace_back(0, 16, t, 1, 0, 0, 0x54);
  EXPECT_EQ(outputs_since(seq), want);
  // Read once per process: a second pass reads nothing more.
  seq = acusim_log_count();
  EXPECT_EQ(acul_sw_set_idle(p_, 0), 0);
  EXPECT_TRUE(calls_since(seq, {"call_signal_info", "call_system_info"}).empty());
}

TEST_F(AcuIfc, CachesFillOnceUnderManyThreads) {
  ASSERT_EQ(acusim_set_cards(4, 1, S_ETS300), 0);
  const int64_t seq = acusim_log_count();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([this, i] {
      EXPECT_EQ(acul_sw_set_idle(p_, i), 0);
      EXPECT_EQ(acul_sw_set_sigsys(p_, i), 0);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls_since(seq, {"call_signal_info"}).size(), 1u);
  EXPECT_EQ(calls_since(seq, {"call_system_info"}).size(), 8u);
  // Each E1 port: 30 idled timeslots and 31 signalling routes both ways.
  EXPECT_EQ(outputs_since(seq).size(), 8u * (30 + 31 * 2));
}

// Lines of the block's trace, without time stamps and indentation.
std::vector<std::string> trace_lines(PIB* p) {
  tr_trace_flush(p);
  std::vector<std::string> out;
  const std::string s = vstest::read_file(p->Trace.szFile);
  for (size_t at = 0, e; (e = s.find("\r\n", at)) != std::string::npos; at = e + 2) {
    std::string l = s.substr(at, e - at);
    l = l.size() >= 18 ? l.substr(18) : l;
    const size_t text = l.find_first_not_of(' ');
    out.push_back(text == std::string::npos ? "" : l.substr(text));
  }
  return out;
}

// A line that begins with l.
bool has(const std::vector<std::string>& lines, const std::string& l) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& x) { return x.compare(0, l.size(), l) == 0; });
}

TEST_F(AcuIfc, TraceLinesOnlyWithSwitchSix) {
  ASSERT_EQ(acusim_set_cards(1, 1, S_DPNSS), 0);
  p_->TraceSw.bMode = TRSW_THROUGH;
  for (int i = 0; i < 9; ++i) p_->TraceSw.abSw[i] = i == 5 ? 0 : TRSW_ON;
  tr_trace_init(p_);
  const int h = connected(0, 1);
  Rec req = handle_req(ACUIFC_REQ_SIZE, h);
  EXPECT_EQ(acul_call_hold(p_, req.data()), 0);
  for (const auto& l : trace_lines(p_)) EXPECT_EQ(l.find("acul_"), std::string::npos) << l;

  p_->TraceSw.abSw[5] = TRSW_ON;
  EXPECT_EQ(acul_call_reconnect(p_, req.data()), 0);
  Rec t = handle_req(ACUIFC_TRANSIT_SIZE, h);
  acu_put32(t.data(), ACUIFC_TRANSIT_TIMEOUT, 0);
  std::memcpy(t.data() + ACUIFC_TRANSIT_TEXT, std::string(50, 'Q').data(), 50);
  acul_call_sendtransit(p_, t.data());
  Rec out = out_call(0, 2, "12x", "");
  EXPECT_EQ(acul_call_openout(p_, out.data()), -5);
  const auto lines = trace_lines(p_);
  char hs[16];
  std::snprintf(hs, sizeof hs, "%08X", static_cast<unsigned>(h));
  for (const std::string& l :
       {"acul_call_reconnect entry, handle = " + std::string(hs),
        std::string("Input parameter (of length 204 bytes) for Aculab dpns_send_feat_info "
                    "function is:-"),
        std::string("Return code  =    0"), std::string("acul_call_reconnect exit, rc =    0"),
        "acul_all_sendtransit entry, handle = " + std::string(hs),
        "trans_msg=>" + std::string(50, 'Q') + "<",
        std::string("acul_call_openout entry, net=0, ts=2, cnf=8000, comp=1    dest=>12x<, "
                    "orig=><"),
        std::string("openout_enquiry entry"), std::string("acul_call_openout exit, rc =   -5"),
        std::string("handle =    0")})
    EXPECT_TRUE(has(lines, l)) << l;
  tr_trace_stop(p_);
}

}  // namespace
