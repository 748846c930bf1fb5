// Calls on the trunk board through the library's own calls, with the far
// end driven through acusim.h.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "acutest.h"

namespace {

// Waits until thread `tid` of this process sleeps (blocked in a wait).
bool sleeps(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    std::ifstream f(path);
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S')
      return true;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// Media time stands still from its construction until thread `waiter`
// sleeps (in the wait that follows), so that the wait begins at the media
// time read before it however slow the machine is.
class HeldUntilAsleep {
 public:
  explicit HeldUntilAsleep(pid_t waiter) {
    EXPECT_EQ(vsim_hold_clock(1), 0);
    release_ = std::thread([waiter] {
      EXPECT_TRUE(sleeps(waiter));
      EXPECT_EQ(vsim_hold_clock(0), 0);
    });
  }
  ~HeldUntilAsleep() { release_.join(); }
  HeldUntilAsleep(const HeldUntilAsleep&) = delete;
  HeldUntilAsleep& operator=(const HeldUntilAsleep&) = delete;

 private:
  std::thread release_;
};

pid_t this_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

using acutest::Block;
using acutest::cause_call;
using acutest::event;
using acutest::numbers;
using acutest::openin;
using acutest::openout;

class Calls : public acutest::Board {};

// ---- the board --------------------------------------------------------------------

TEST_F(Calls, BoardDescribesItsCardsPortsAndSwitch) {
  // Default: one card of kind 1 with two E1 ports.
  Block init(ACU_INIT_SIZE);
  init.put(ACU_INIT_CARD, -1);
  ASSERT_EQ(call_init(init.p()), 0);
  EXPECT_EQ(init.get(ACU_INIT_NPORTS), 2);
  EXPECT_TRUE(init.guard_intact());
  EXPECT_EQ(call_port_2_stream(0), 16);
  EXPECT_EQ(call_port_2_stream(1), 18);
  EXPECT_EQ(sw_get_drvrs(), 1);

  // Two cards of kind 5, one T1 DPNSS port without firmware.
  ASSERT_EQ(acusim_set_cards(2, 5, S_ETS300), 0);
  ACUSIM_PORT t1{S_DPNSS, 2, 0, ACUSIM_T1_SLOTS, 1u << 23, 0};
  ASSERT_EQ(acusim_set_port(5, &t1), 0);
  EXPECT_EQ(call_nports(), 8);
  EXPECT_EQ(sw_get_drvrs(), 2);
  std::vector<unsigned char> sig(8 * ACU_SIGINFO_SIZE + 16, 0xEE);
  ASSERT_EQ(call_signal_info(sig.data()), 0);
  for (std::size_t i = 8 * ACU_SIGINFO_SIZE; i < sig.size(); ++i) ASSERT_EQ(sig[i], 0xEE) << i;
  const unsigned char* p0 = sig.data();
  const unsigned char* p5 = sig.data() + 5 * ACU_SIGINFO_SIZE;
  EXPECT_STREQ(reinterpret_cast<const char*>(p0 + ACU_SIGINFO_NAME), "ETS300");
  EXPECT_EQ(static_cast<std::uint32_t>(acu_get32(p0, ACU_SIGINFO_SLOTS)), ACUSIM_E1_SLOTS);
  EXPECT_STRNE(reinterpret_cast<const char*>(p0 + ACU_SIGINFO_FIRMWARE), "?");
  EXPECT_STREQ(reinterpret_cast<const char*>(p5 + ACU_SIGINFO_NAME), "DPNSS");
  EXPECT_EQ(static_cast<std::uint32_t>(acu_get32(p5, ACU_SIGINFO_SLOTS)), ACUSIM_T1_SLOTS);
  EXPECT_STREQ(reinterpret_cast<const char*>(p5 + ACU_SIGINFO_FIRMWARE), "?");
  EXPECT_EQ(call_type(5), S_DPNSS);
  EXPECT_EQ(call_line(5), 2);
  EXPECT_EQ(is_tone(5), 0);
  EXPECT_EQ(is_tone(0), 1);
  Block ts(ACU_TSINFO_SIZE);
  ts.put(ACU_TSINFO_PORT, 5);
  ASSERT_EQ(call_tsinfo(ts.p()), 0);
  EXPECT_EQ(ts.get(ACU_TSINFO_MASK), 1 << 23);
  Block sys(ACU_SYSINFO_SIZE);
  sys.put(ACU_SYSINFO_PORT, 5);
  ASSERT_EQ(call_system_info(sys.p()), 0);
  EXPECT_TRUE(sys.guard_intact());
  EXPECT_EQ(sys.get(ACU_SYSINFO_KIND), 5);
  EXPECT_EQ(sys.get(ACU_SYSINFO_CARD), 1);
  EXPECT_EQ(sys.get(ACU_SYSINFO_LOCAL), 1);
  EXPECT_EQ(call_port_2_swdrvr(5), 1);
  EXPECT_EQ(call_port_2_stream(5), 33);  // 32 + its place on the card
  Block card(ACU_CARDINFO_SIZE);
  ASSERT_EQ(sw_card_info(1, card.p()), 0);
  EXPECT_EQ(card.get(ACU_CARDINFO_TYPE), 5);
  EXPECT_EQ(card.get(ACU_CARDINFO_CAPACITY), 4);
  EXPECT_FALSE(card.str(ACU_CARDINFO_SERIAL, ACU_CARDINFO_SERIAL_LEN).empty());
  Block ver(ACU_SWVER_SIZE);
  ASSERT_EQ(sw_ver_switch(0, ver.p()), 0);
  EXPECT_GT(ver.get(ACU_SWVER_MAJOR), 0);
  EXPECT_TRUE(ver.guard_intact() && card.guard_intact());
  EXPECT_EQ(sw_clock_control(0, 67), 0);
  EXPECT_EQ(sw_clock_control(1, 6), 0);
  EXPECT_EQ(sw_clock_control(1, 300), ERR_SW_INVALID_CLOCK_PARM);
  EXPECT_EQ(sw_clock_control(2, 6), ERR_SW_DEVICE_ERROR);
  EXPECT_EQ(sw_reset_switch(0), 0);
  EXPECT_EQ(sw_reset_switch(2), ERR_SW_DEVICE_ERROR);

  // A bad port, and a card without firmware takes no call.
  EXPECT_EQ(call_type(8), ERR_NET);
  EXPECT_EQ(call_port_2_stream(-1), ERR_NET);
  sys.put(ACU_SYSINFO_PORT, 8);
  EXPECT_EQ(call_system_info(sys.p()), ERR_NET);
  EXPECT_EQ(openin(5, 1), ERR_NOFIRMWARE);
  EXPECT_EQ(call_init(nullptr), ERR_PARM);
  Block tr(ACU_TRACE_SIZE);
  tr.put(ACU_TRACE_PORT, 3).put(ACU_TRACE_ONOFF, 1);
  EXPECT_EQ(xcall_trace(tr.p()), 0);
  // 8 ports of 4 per card; two cards of kind 1 give streams 16 and 18 again.
  EXPECT_EQ(acusim_set_cards(81, 1, S_ETS300), -1);
  EXPECT_EQ(acusim_set_cards(2, 2, S_ETS300), 0);
  EXPECT_EQ(call_port_2_stream(3), 18);
  EXPECT_EQ(call_port_2_swdrvr(3), 1);
}

// ---- incoming calls --------------------------------------------------------------------

TEST_F(Calls, IncomingCallIsRungAnsweredClearedAndReleased) {
  // Media time at ten times real time; the waits below are measured from
  // when they began, and the clock is held from the far end's action until
  // this thread sleeps in the wait, so a stall of this thread does not
  // count as media time.
  ASSERT_EQ(vsim_set_clock_scale(10), 0);
  EXPECT_EQ(acusim_slot(0, 1), ACUSIM_SLOT_UNUSED);
  const int h = openin(0, 1);
  ASSERT_GT(h, 0);
  EXPECT_EQ(acusim_slot(0, 1), ACUSIM_SLOT_WAITING);
  EXPECT_NE(h & 0x8000, 0);
  EXPECT_LT(h, 0x10000);
  EXPECT_EQ(call_handle_2_port(h), 0);
  EXPECT_EQ(call_handle_2_chan(h), 1);
  EXPECT_EQ(call_handle_2_io(h), ACU_IO_IN);
  EXPECT_EQ(event(h, 0), ACUL_CS_WAIT_FOR_INCOMING);

  // The far end rings after a second with the first pieces of the numbers,
  // and sends the rest later. Each wait begins later than the far end's
  // action by however long this thread took to get there (media time).
  ACUSIM_NUMBERS first = numbers("0207", "45");
  int waited = 0;
  std::int64_t rung = 0, polled = 0;
  {
    const HeldUntilAsleep held(this_thread());
    rung = acusim_now_ms();
    ASSERT_EQ(acusim_ring(0, 1, &first, 1000), 0);
    polled = acusim_now_ms();
    ASSERT_LT(polled - rung, 900) << "the ring was due before the wait began";
    EXPECT_EQ(event(h, 30000, &waited), ACUL_CS_INCOMING_CALL_DET);
  }
  EXPECT_GE(waited, static_cast<int>(1000 - (polled - rung)) - 100);
  EXPECT_LT(waited, 30000);
  EXPECT_EQ(acusim_slot(0, 1), ACUSIM_SLOT_BUSY);

  Block d(ACU_DETAILS_SIZE);
  d.put(ACU_DETAILS_HANDLE, h).put(ACU_DETAILS_TIMEOUT, 5000);
  ASSERT_EQ(call_details(d.p()), 0);
  EXPECT_EQ(d.get(ACU_DETAILS_VALID), 1);
  EXPECT_EQ(d.get(ACU_DETAILS_TIMEOUT), 5000);  // new numbers at once: nothing waited
  EXPECT_EQ(d.str(ACU_DETAILS_ORIG, ACU_ADDR_LEN), "0207");
  EXPECT_EQ(d.str(ACU_DETAILS_DEST, ACU_ADDR_LEN), "45");
  EXPECT_EQ(d.get(ACU_DETAILS_CALLTYPE), ACU_CALL_IN);
  EXPECT_EQ(d.get(ACU_DETAILS_STREAM), 16);
  EXPECT_EQ(d.get(ACU_DETAILS_TS), 1);

  ACUSIM_NUMBERS rest = numbers("946", "67");
  std::int64_t sent = 0, asked = 0, answered = 0;
  {
    const HeldUntilAsleep held(this_thread());
    sent = acusim_now_ms();
    ASSERT_EQ(acusim_numbers(ACUSIM_SLOT(0, 1), &rest, 800), 0);
    d.put(ACU_DETAILS_TIMEOUT, 5000);
    asked = acusim_now_ms();
    ASSERT_LT(asked - sent, 700) << "the numbers were due before the wait began";
    ASSERT_EQ(call_details(d.p()), 0);
    answered = acusim_now_ms();
  }
  const long spent = 5000 - d.get(ACU_DETAILS_TIMEOUT);
  EXPECT_GE(spent, static_cast<long>(800 - (asked - sent)) - 100);
  EXPECT_LE(spent, static_cast<long>(answered - asked) + 1);
  EXPECT_EQ(d.str(ACU_DETAILS_ORIG, ACU_ADDR_LEN), "0207946");
  EXPECT_EQ(d.str(ACU_DETAILS_DEST, ACU_ADDR_LEN), "4567");
  // Nothing more comes: the whole wait passes.
  d.put(ACU_DETAILS_TIMEOUT, 400);
  ASSERT_EQ(call_details(d.p()), 0);
  EXPECT_EQ(d.get(ACU_DETAILS_TIMEOUT), 0);
  EXPECT_TRUE(d.guard_intact());

  ASSERT_EQ(call_accept(h), 0);
  EXPECT_EQ(event(h, 0), ACUL_CS_CALL_CONNECTED);
  EXPECT_EQ(call_accept(h), ERR_COMMAND);

  ASSERT_EQ(acusim_clear(h, LC_NUMBER_BUSY, 500), 0);
  EXPECT_EQ(event(h, 60000), ACUL_CS_REMOTE_DISCONNECT);
  int cause = -1;
  ASSERT_EQ(cause_call(call_getcause, h, 0, &cause), 0);
  EXPECT_EQ(cause, LC_NUMBER_BUSY);
  ASSERT_EQ(cause_call(call_disconnect, h), 0);
  EXPECT_EQ(event(h, 0), ACUL_CS_IDLE);
  ASSERT_EQ(cause_call(call_release, h), 0);
  EXPECT_EQ(event(h, 0), ERR_HANDLE);
  EXPECT_EQ(cause_call(call_release, h), ERR_HANDLE);
  EXPECT_EQ(call_handle_2_port(h), ERR_HANDLE);
  ACUSIM_CALL info{};
  EXPECT_EQ(acusim_call(h, &info), -1);  // released: no longer a call
  // Its last state stays to be read by handle, not by timeslot.
  ASSERT_EQ(acusim_call_last(h, &info), 0);
  EXPECT_EQ(info.released, 1);
  EXPECT_EQ(info.accepted, 1);
  EXPECT_EQ(info.state, ACUL_CS_IDLE);
  EXPECT_EQ(info.cause, LC_NUMBER_BUSY);
  EXPECT_STREQ(info.calling, "0207946");
  EXPECT_EQ(acusim_call_last(ACUSIM_SLOT(0, 1), &info), -1);
  EXPECT_EQ(acusim_slot(0, 1), ACUSIM_SLOT_CLOSED);
  // Timeslots the board does not have: the signalling one, a port beyond.
  EXPECT_EQ(acusim_slot(0, 16), -1);
  EXPECT_EQ(acusim_slot(2, 1), -1);

  // The log kept the open with its block.
  const std::int64_t seq = acusim_log_find("call_openin", 1);
  ASSERT_GT(seq, 0);
  ACUSIM_LOG e{};
  ASSERT_EQ(acusim_log_get(seq, &e), 0);
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.block_size, static_cast<std::uint32_t>(ACU_OPENIN_SIZE));
  EXPECT_EQ(acu_get32(e.block_in, ACU_OPENIN_TS), 1);
  EXPECT_EQ(acu_get32(e.block_out, ACU_OPENIN_HANDLE), h);
}

TEST_F(Calls, CallEventWaitsOnTheMediaClock) {
  ASSERT_EQ(vsim_set_clock_scale(10), 0);
  const int h = openin(0, 2);
  ASSERT_GT(h, 0);
  EXPECT_EQ(event(h, 0), ACUL_CS_WAIT_FOR_INCOMING);
  // Nothing happens: ten seconds of media time pass (1 s here: the waits
  // below are measured from when they began, and a stall of this thread
  // must not count for much media time) and the time-out field says the
  // whole wait passed.
  const std::int64_t t0 = acusim_now_ms();
  int waited = 0;
  EXPECT_EQ(event(h, 10000, &waited), ACUL_CS_WAIT_FOR_INCOMING);
  EXPECT_EQ(waited, 10000);
  EXPECT_GE(acusim_now_ms() - t0, 10000);
  // A ring from another thread ends the wait at once. The ring is due 2 s
  // after it is sent. Media time stands still from `polled` until this
  // thread sleeps in the wait, so the wait begins at `polled` however slow
  // the machine is.
  std::atomic<std::int64_t> rung{0};
  ASSERT_EQ(vsim_hold_clock(1), 0);
  const pid_t waiter = this_thread();
  std::thread far([&rung, waiter] {
    ASSERT_EQ(acusim_wait_state(ACUSIM_SLOT(0, 2), ACUL_CS_WAIT_FOR_INCOMING, 20000), 0);
    ASSERT_TRUE(sleeps(waiter));
    ACUSIM_NUMBERS n = numbers("1", "2");
    rung = acusim_now_ms();
    EXPECT_EQ(acusim_ring(0, 2, &n, 2000), 0);
    EXPECT_EQ(vsim_hold_clock(0), 0);
  });
  const std::int64_t polled = acusim_now_ms();
  EXPECT_EQ(event(h, 10000, &waited), ACUL_CS_INCOMING_CALL_DET);
  const std::int64_t answered = acusim_now_ms();
  far.join();
  EXPECT_GE(waited, rung + 2000 - polled - 100);
  EXPECT_LE(waited, answered - polled + 1);
  EXPECT_LT(waited, 10000);
  // A release from another thread ends a wait too.
  std::thread rel([h] {
    EXPECT_EQ(acusim_wait_state(h, ACUL_CS_INCOMING_CALL_DET, 20000), 0);
    EXPECT_EQ(cause_call(call_release, h), 0);
  });
  EXPECT_EQ(event(h, -1), ERR_HANDLE);
  rel.join();
  // Handle 0 waits for a change of any call from when the wait begins: the
  // clock is held until this thread sleeps in the wait, so the ring cannot
  // land before it however slow the machine is.
  const int h2 = openin(1, 3);
  ASSERT_GT(h2, 0);
  Block b(ACU_EVENT_SIZE);
  b.put(ACU_EVENT_HANDLE, 0).put(ACU_EVENT_TIMEOUT, 60000);
  ACUSIM_NUMBERS n = numbers("9", "8");
  {
    const HeldUntilAsleep held(this_thread());
    ASSERT_EQ(acusim_ring(1, 3, &n, 500), 0);
    ASSERT_EQ(call_event(b.p()), 0);
  }
  EXPECT_EQ(b.get(ACU_EVENT_HANDLE), h2);
  EXPECT_EQ(b.get(ACU_EVENT_STATE), ACUL_CS_INCOMING_CALL_DET);
  EXPECT_EQ(event(h, -2), ERR_PARM);
}

TEST_F(Calls, TimeslotsRefuseWhatTheyCannotTake) {
  ASSERT_GT(openin(0, 1), 0);
  EXPECT_EQ(openin(0, 1), ERR_TSBUSY);
  EXPECT_EQ(openin(0, 16), ERR_TSBAR);  // the E1 signalling timeslot
  EXPECT_EQ(openin(0, 32), ERR_PARM);
  EXPECT_EQ(openin(2, 1), ERR_NET);
  int r = 0;
  EXPECT_EQ(openout(0, 1, "123", "4000", &r), ERR_TSBUSY);
  EXPECT_EQ(r, ERR_TSBUSY);
  // A destination without its NUL within 32 bytes.
  Block b(ACU_OPENOUT_SIZE);
  b.put(ACU_OPENOUT_NET, 0).put(ACU_OPENOUT_TS, 2);
  std::memset(b.p() + ACU_OPENOUT_DEST, '5', ACU_ADDR_LEN);
  EXPECT_EQ(call_openout(b.p()), ERR_PARM);
  EXPECT_EQ(b.get(ACU_OPENOUT_HANDLE), 0);
  EXPECT_EQ(acusim_ring(0, 2, nullptr, 0), -1);  // nothing waits there
  EXPECT_EQ(call_accept(0x1234), ERR_HANDLE);    // bit 15 clear
  EXPECT_EQ(call_accept(0x18001), ERR_HANDLE);   // beyond 16 bits
  const int gone = openin(1, 9);
  ASSERT_EQ(cause_call(call_release, gone), 0);
  EXPECT_EQ(call_hold(gone), ERR_HANDLE);
}

TEST_F(Calls, AnswerOnT1RobbedBitStaysOfferedAWhile) {
  // Media time at real time: the call must still be offered when this
  // thread looks right after the accept, however loaded the machine.
  ASSERT_EQ(vsim_set_clock_scale(1), 0);
  ACUSIM_PORT p{S_T1RBS, 2, 1, ACUSIM_T1_SLOTS, 0, 1};
  ASSERT_EQ(acusim_set_port(0, &p), 0);
  const int h = openin(0, 0);
  ASSERT_GT(h, 0);
  ACUSIM_NUMBERS n = numbers("", "");
  ASSERT_EQ(acusim_ring(0, 0, &n, 0), 0);
  EXPECT_EQ(event(h, 0), ACUL_CS_INCOMING_CALL_DET);
  const std::int64_t t0 = acusim_now_ms();
  ASSERT_EQ(call_accept(h), 0);
  EXPECT_EQ(event(h, 0), ACUL_CS_INCOMING_CALL_DET);
  EXPECT_EQ(event(h, 10000), ACUL_CS_CALL_CONNECTED);
  EXPECT_GE(acusim_now_ms() - t0, ACU_T1RBS_ANSWER_MS);
}

TEST_F(Calls, DpnssDetailsAndACallingNumberGivenOnRequest) {
  ASSERT_EQ(acusim_set_cards(1, 1, S_DPNSS), 0);
  const int h = openin(1, 5);
  ASSERT_GT(h, 0);
  ACUSIM_NUMBERS n = numbers("7788", "300");
  std::snprintf(n.diverted, sizeof n.diverted, "%s", "2468");
  n.divert = ACU_DIVERT_NO_REPLY;
  n.clc = 3;
  n.calling_on_request = 1;
  ASSERT_EQ(acusim_ring(1, 5, &n, 0), 0);
  Block d(ACU_DPNS_DETAILS_SIZE);
  d.put(ACU_DETAILS_HANDLE, h).put(ACU_DETAILS_TIMEOUT, 0);
  ASSERT_EQ(dpns_call_details(d.p()), 0);
  EXPECT_TRUE(d.guard_intact());
  EXPECT_EQ(d.get(ACU_DETAILS_VALID), 1);
  EXPECT_EQ(d.str(ACU_DETAILS_ORIG, ACU_ADDR_LEN), "");  // not yet asked
  EXPECT_EQ(d.str(ACU_DETAILS_DEST, ACU_ADDR_LEN), "300");
  EXPECT_EQ(d.byte(ACU_DPNS_DETAILS_CLC), 3);
  EXPECT_EQ(d.str(ACU_DPNS_DETAILS_DIVERTED, ACU_ADDR_LEN), "2468");
  EXPECT_EQ(d.get(ACU_DPNS_DETAILS_DIVERT), ACU_DIVERT_NO_REPLY);
  EXPECT_EQ(d.get(ACU_DPNS_DETAILS_DIVERT + 4), 0);
  ASSERT_EQ(call_get_originating_addr(h), 0);
  d.put(ACU_DETAILS_TIMEOUT, 1000);
  ASSERT_EQ(dpns_call_details(d.p()), 0);
  EXPECT_EQ(d.str(ACU_DETAILS_ORIG, ACU_ADDR_LEN), "7788");
  // The time left is written back: all of it but what the wait took (a
  // busy machine takes a millisecond or more).
  EXPECT_GT(d.get(ACU_DETAILS_TIMEOUT), 0);
  EXPECT_LE(d.get(ACU_DETAILS_TIMEOUT), 1000);
  // Before a ring there is nothing to give.
  const int h2 = openin(1, 6);
  d.put(ACU_DETAILS_HANDLE, h2).put(ACU_DETAILS_TIMEOUT, 100);
  ASSERT_EQ(dpns_call_details(d.p()), 0);
  EXPECT_EQ(d.get(ACU_DETAILS_VALID), 0);
  EXPECT_EQ(call_get_originating_addr(h2), ERR_NOCALLIP);
}

// ---- connected calls: hold, enquiry, reconnect, transfer ---------------------------------------

// An answered incoming call on (port, ts).
int answered(int port, int ts) {
  const int h = openin(port, ts);
  ACUSIM_NUMBERS n = numbers("5551", "200");
  EXPECT_EQ(acusim_ring(port, ts, &n, 0), 0);
  EXPECT_EQ(call_accept(h), 0);
  EXPECT_EQ(event(h, 0), ACUL_CS_CALL_CONNECTED);
  return h;
}

TEST_F(Calls, IsdnHoldEnquiryReconnectAndTransfer) {
  const int a = answered(0, 3);
  // Hold, an enquiry call on the held call's timeslot, then back.
  ASSERT_EQ(call_hold(a), 0);
  EXPECT_EQ(event(a, 0), ACUL_CS_HOLD);
  EXPECT_EQ(call_hold(a), ERR_COMMAND);
  const int c = openout(0, 3, "777");
  ASSERT_GT(c, 0);
  EXPECT_EQ(acutest::event_until(c, ACUL_CS_CALL_CONNECTED), ACUL_CS_CALL_CONNECTED);
  EXPECT_EQ(openout(0, 3, "778"), ERR_TSBUSY);  // the enquiry call takes the timeslot
  ASSERT_EQ(call_reconnect(a), 0);
  EXPECT_EQ(event(a, 0), ACUL_CS_CALL_CONNECTED);
  EXPECT_EQ(call_reconnect(a), ERR_COMMAND);
  ASSERT_EQ(cause_call(call_release, c), 0);

  // Hold and enquiry again, then transfer: the far ends meet, both calls
  // are done with.
  ASSERT_EQ(call_hold(a), 0);
  const int c2 = openout(0, 3, "779");
  ASSERT_GT(c2, 0);
  EXPECT_EQ(acutest::event_until(c2, ACUL_CS_CALL_CONNECTED), ACUL_CS_CALL_CONNECTED);
  Block t(ACU_TRANSFER_SIZE);
  t.put(ACU_TRANSFER_HANDLEA, c2).put(ACU_TRANSFER_HANDLEC, a);
  EXPECT_EQ(call_transfer(t.p()), ERR_COMMAND);  // handle a must be the held call
  t.put(ACU_TRANSFER_HANDLEA, a).put(ACU_TRANSFER_HANDLEC, c2);
  ASSERT_EQ(call_transfer(t.p()), 0);
  EXPECT_EQ(event(a, 0), ACUL_CS_IDLE);
  EXPECT_EQ(event(c2, 0), ACUL_CS_IDLE);
  ACUSIM_CALL ia{}, ic{};
  ASSERT_EQ(acusim_call(a, &ia), 0);
  ASSERT_EQ(acusim_call(c2, &ic), 0);
  EXPECT_EQ(ia.joined, c2);
  EXPECT_EQ(ic.joined, a);
  EXPECT_STREQ(ic.called, "779");
  ASSERT_EQ(cause_call(call_release, c2), 0);
  ASSERT_EQ(cause_call(call_release, a), 0);

  // A far end that refuses a hold: HOLD_REJECT once, then connected again;
  // one that refuses a transfer: TRANSFER_REJECT once, then still held.
  const int b = answered(0, 4);
  ASSERT_EQ(acusim_reject(b, 1, 0), 0);
  ASSERT_EQ(call_hold(b), 0);
  EXPECT_EQ(event(b, 0), ACUL_CS_HOLD_REJECT);
  EXPECT_EQ(event(b, 0), ACUL_CS_CALL_CONNECTED);
  ASSERT_EQ(acusim_reject(b, 0, 1), 0);
  ASSERT_EQ(call_hold(b), 0);
  const int c3 = openout(0, 4, "780");
  ASSERT_GT(c3, 0);
  EXPECT_EQ(acutest::event_until(c3, ACUL_CS_CALL_CONNECTED), ACUL_CS_CALL_CONNECTED);
  t.put(ACU_TRANSFER_HANDLEA, b).put(ACU_TRANSFER_HANDLEC, c3);
  ASSERT_EQ(call_transfer(t.p()), 0);
  EXPECT_EQ(event(b, 0), ACUL_CS_TRANSFER_REJECT);
  EXPECT_EQ(event(b, 0), ACUL_CS_HOLD);
  EXPECT_EQ(event(c3, 0), ACUL_CS_CALL_CONNECTED);
  // One that clears as it is put on hold: the hold is taken, the call gone.
  const int d = answered(0, 5);
  ASSERT_EQ(acusim_reject(d, ACUSIM_HOLD_CLEARS, 0), 0);
  ASSERT_EQ(call_hold(d), 0);
  EXPECT_EQ(event(d, 0), ACUL_CS_REMOTE_DISCONNECT);
  int cause = -1;
  ASSERT_EQ(cause_call(call_getcause, d, 0, &cause), 0);
  EXPECT_EQ(cause, LC_NORMAL);

  // A hook flash is kept with the call.
  Block ch(ACU_CHARGE_SIZE);
  ch.put(ACU_CHARGE_HANDLE, c3);
  ASSERT_EQ(call_put_charge(ch.p()), 0);
  EXPECT_TRUE(ch.guard_intact());
  ACUSIM_CALL i3{};
  ASSERT_EQ(acusim_call(c3, &i3), 0);
  EXPECT_EQ(i3.hook_flashes, 1);
}

TEST_F(Calls, DpnssFeaturesTransferAndTransitText) {
  ASSERT_EQ(acusim_set_cards(1, 1, S_DPNSS), 0);
  ACUSIM_PORT isdn{S_ETS300, 1, 1, ACUSIM_E1_SLOTS, 1u << 16, 1};
  ASSERT_EQ(acusim_set_port(1, &isdn), 0);
  const int caller = answered(0, 1);
  auto feat = [](int h, int code, int parm = 0) {
    Block f(ACU_FEAT_SIZE);
    f.put(ACU_FEAT_HANDLE, h).put(ACU_FEAT_CODE, code).put(ACU_FEAT_PARM, parm);
    const int r = dpns_send_feat_info(f.p());
    EXPECT_TRUE(f.guard_intact());
    return r;
  };
  ASSERT_EQ(feat(caller, ACU_FEAT_HOLD), 0);
  EXPECT_EQ(event(caller, 0), ACUL_CS_DPNS_HOLDING);
  ASSERT_EQ(feat(caller, ACU_FEAT_RECONNECT), 0);
  EXPECT_EQ(event(caller, 0), ACUL_CS_CALL_CONNECTED);
  EXPECT_EQ(feat(caller, 99), ERR_OCTET);
  // The far end holds this side and takes it back.
  ASSERT_EQ(acusim_hold(caller, 1), 0);
  EXPECT_EQ(event(caller, 0), ACUL_CS_DPNS_HELD);
  ASSERT_EQ(acusim_hold(caller, 0), 0);
  EXPECT_EQ(event(caller, 0), ACUL_CS_CALL_CONNECTED);

  // An enquiry call to an agent while the caller is held, then the
  // transfer marks: the far ends meet and both calls are in transit.
  ASSERT_EQ(feat(caller, ACU_FEAT_HOLD), 0);
  const int agent = openout(0, 1, "2001", "4000", nullptr, true);
  ASSERT_GT(agent, 0);
  EXPECT_EQ(acutest::event_until(agent, ACUL_CS_CALL_CONNECTED), ACUL_CS_CALL_CONNECTED);
  ASSERT_EQ(feat(caller, ACU_FEAT_RECONNECT), 0);
  ASSERT_EQ(feat(agent, ACU_FEAT_TRANSFER_TERM, 24), 0);
  EXPECT_EQ(event(agent, 0), ACUL_CS_CALL_CONNECTED);
  ASSERT_EQ(feat(caller, ACU_FEAT_TRANSFER_ORIG, 24), 0);
  EXPECT_EQ(event(caller, 0), ACUL_CS_DPNS_TRANSIT);
  EXPECT_EQ(event(agent, 0), ACUL_CS_DPNS_TRANSIT);
  ACUSIM_CALL ic{};
  ASSERT_EQ(acusim_call(caller, &ic), 0);
  EXPECT_EQ(ic.joined, agent);

  // Transit text both ways.
  Block tr(ACU_TRANSIT_SIZE);
  tr.put(ACU_TRANSIT_HANDLE, caller).put(ACU_TRANSIT_TIMEOUT, 300);
  EXPECT_EQ(dpns_transit_details(tr.p()), ERR_CFAIL);  // none came in time
  EXPECT_EQ(tr.get(ACU_TRANSIT_VALID), 0);
  ASSERT_EQ(acusim_transit(caller, "CALLER NAME ALICE", 500), 0);
  EXPECT_EQ(event(caller, 60000), ACUL_CS_DPNS_TRANSIT | ACUL_CS_DPNS_IN_TRANSIT);
  tr.put(ACU_TRANSIT_TIMEOUT, 60000);
  ASSERT_EQ(dpns_transit_details(tr.p()), 0);
  EXPECT_EQ(tr.get(ACU_TRANSIT_VALID), 1);
  EXPECT_EQ(tr.str(ACU_TRANSIT_TEXT, ACU_TRANSIT_TEXT_LEN), "CALLER NAME ALICE");
  EXPECT_TRUE(tr.guard_intact());
  EXPECT_EQ(event(caller, 0), ACUL_CS_DPNS_TRANSIT);
  Block send(ACU_TRANSIT_SIZE);
  send.put(ACU_TRANSIT_HANDLE, agent).put(ACU_TRANSIT_VALID, 1);
  std::memset(send.p() + ACU_TRANSIT_TEXT, 'x', ACU_TRANSIT_TEXT_LEN);  // 50, no NUL
  ASSERT_EQ(dpns_send_transit(send.p()), 0);
  char text[64];
  EXPECT_EQ(acusim_transit_read(agent, text, sizeof text), ACU_TRANSIT_TEXT_LEN);
  EXPECT_EQ(std::string(text), std::string(ACU_TRANSIT_TEXT_LEN, 'x'));
  EXPECT_EQ(acusim_transit_read(agent, text, sizeof text), -1);

  // Not on a port without DPNSS.
  const int plain = answered(1, 1);
  EXPECT_EQ(feat(plain, ACU_FEAT_HOLD), ERR_COMMAND);
  tr.put(ACU_TRANSIT_HANDLE, plain);
  EXPECT_EQ(dpns_transit_details(tr.p()), ERR_COMMAND);
  send.put(ACU_TRANSIT_HANDLE, plain);
  EXPECT_EQ(dpns_send_transit(send.p()), ERR_COMMAND);
  EXPECT_EQ(openout(1, 2, "5", "4", nullptr, true), ERR_COMMAND);
  EXPECT_EQ(acusim_transit(plain, "x", 0), -1);
}

// ---- injected failures ---------------------------------------------------------------------

TEST_F(Calls, InjectedFailuresOnceOrUntilCleared) {
  struct Case {
    const char* fn;
    int result;
    int count;
  };
  const Case cases[] = {
      {"call_openin", ERR_TSBUSY, 1},
      {"call_openin", ERR_CFAIL, 2},
      {"call_openin", ERR_NOFIRMWARE, ACUSIM_UNTIL_CLEARED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    ASSERT_EQ(acusim_fail(c.fn, c.result, c.count), 0);
    const int times = c.count == ACUSIM_UNTIL_CLEARED ? 5 : c.count;
    for (int i = 0; i < times; ++i) EXPECT_EQ(openin(0, 7), c.result);
    if (c.count == ACUSIM_UNTIL_CLEARED) {
      ASSERT_EQ(acusim_fail_clear("call_openin"), 0);
    }
    const int h = openin(0, 7);
    ASSERT_GT(h, 0);
    ASSERT_EQ(cause_call(call_release, h), 0);
  }
  // Any call, and the failed call is logged with its result.
  ASSERT_EQ(acusim_fail("sw_get_drvrs", ERR_SW_DEVICE_ERROR, 1), 0);
  ASSERT_EQ(acusim_fail("call_event", ERR_RESPONSE, 1), 0);
  EXPECT_EQ(sw_get_drvrs(), ERR_SW_DEVICE_ERROR);
  EXPECT_EQ(sw_get_drvrs(), 1);
  EXPECT_EQ(event(0x8001, 1000), ERR_RESPONSE);
  const std::int64_t seq = acusim_log_find("sw_get_drvrs", 1);
  ACUSIM_LOG e{};
  ASSERT_EQ(acusim_log_get(seq, &e), 0);
  EXPECT_EQ(e.result, ERR_SW_DEVICE_ERROR);
  EXPECT_EQ(acusim_fail("call_openin", 5, 1), -1);  // not a failure
  EXPECT_EQ(acusim_fail("call_openin", -9, 0), -1);
}

// Many threads place, wait for and clear calls at once, and the far end
// acts on them from its own threads.
TEST_F(Calls, LinesAndTheFarEndCallAtOnce) {
  ASSERT_EQ(acusim_set_cards(2, 5, S_ETS300), 0);
  constexpr int kLines = 16;
  std::vector<std::thread> lines;
  std::atomic<int> ok{0};
  for (int i = 0; i < kLines; ++i) {
    lines.emplace_back([i, &ok] {
      const int port = i % 8, ts = 1 + i / 8;
      for (int round = 0; round < 3; ++round) {
        const int h = openin(port, ts);
        if (h <= 0) return;
        if (acutest::event_until(h, ACUL_CS_INCOMING_CALL_DET) != ACUL_CS_INCOMING_CALL_DET) return;
        if (call_accept(h) != 0) return;
        // The far end clears once it sees the call connected.
        if (acutest::event_until(h, ACUL_CS_REMOTE_DISCONNECT) != ACUL_CS_REMOTE_DISCONNECT) return;
        if (cause_call(call_disconnect, h) != 0 || cause_call(call_release, h) != 0) return;
      }
      ok.fetch_add(1);
    });
  }
  std::vector<std::thread> far;
  for (int f = 0; f < 2; ++f) {
    far.emplace_back([f] {
      for (int round = 0; round < 3; ++round)
        for (int i = f; i < kLines; i += 2) {
          const int port = i % 8, ts = 1 + i / 8;
          ASSERT_EQ(acusim_wait_armed(port, ts, 60000), 0);
          ACUSIM_NUMBERS n = numbers(std::to_string(i), "1");
          ASSERT_EQ(acusim_ring(port, ts, &n, 0), 0);
          ASSERT_EQ(acusim_wait_state(ACUSIM_SLOT(port, ts), ACUL_CS_CALL_CONNECTED, 60000), 0);
          ASSERT_EQ(acusim_clear(ACUSIM_SLOT(port, ts), LC_NORMAL, 0), 0);
        }
    });
  }
  for (auto& t : far) t.join();
  for (auto& t : lines) t.join();
  EXPECT_EQ(ok.load(), kLines);
}

}  // namespace
