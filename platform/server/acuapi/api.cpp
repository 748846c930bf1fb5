// The exported calls of the trunk board's library. Each is logged with its
// block as given and as answered, and answers an injected failure instead
// when a test asked for one.
#include <cstring>

#include "board.h"
#include "matrix.h"

using acusim::Board;
using acusim::Matrix;

namespace {

template <typename F>
int api(const char* fn, int arg, void* block, std::size_t size, F&& body, int no_block = ERR_PARM) {
  Board& b = Board::get();
  Board::LogEntry e;
  e.fn = fn;
  e.arg = arg;
  auto* p = static_cast<unsigned char*>(block);
  if (p != nullptr) e.in.assign(p, p + size);
  int r;
  if (!b.injected(fn, &r)) r = size > 0 && p == nullptr ? no_block : body(p);
  if (p != nullptr) e.out.assign(p, p + size);
  e.result = r;
  b.log(std::move(e));
  return r;
}

int handle_at(const void* block, std::size_t off) {
  return block != nullptr ? acu_get32(block, off) : 0;
}

int sw_out(int drv, void* parms, bool set) {
  return api(
      set ? "sw_set_output" : "sw_query_output", drv, parms, ACU_SWOUT_SIZE,
      [&](unsigned char* b) {
        acusim::SwOut o;
        o.ost = acu_get32(b, ACU_SWOUT_OSTREAM);
        o.ots = acu_get32(b, ACU_SWOUT_OTS);
        if (!set) {
          const int r = Matrix::get().query(drv, &o);
          if (r != 0) return r;
          acu_put32(b, ACU_SWOUT_MODE, o.mode);
          acu_put32(b, ACU_SWOUT_ISTREAM, o.ist);
          acu_put32(b, ACU_SWOUT_ITS, o.its);
          acu_put32(b, ACU_SWOUT_PATTERN, o.pattern);
          return 0;
        }
        o.mode = acu_get32(b, ACU_SWOUT_MODE);
        o.ist = acu_get32(b, ACU_SWOUT_ISTREAM);
        o.its = acu_get32(b, ACU_SWOUT_ITS);
        o.pattern = acu_get32(b, ACU_SWOUT_PATTERN);
        return Matrix::get().set(drv, o);
      },
      ERR_SW_INVALID_PARAMETER);
}

}  // namespace

extern "C" {

// ---- board and ports ------------------------------------------------------------

int call_init(void* parms) {
  return api("call_init", 0, parms, ACU_INIT_SIZE,
             [](unsigned char* b) { return Board::get().init(b); });
}

int call_nports(void) {
  return api("call_nports", 0, nullptr, 0, [](unsigned char*) { return Board::get().nports(); });
}

int call_signal_info(void* info) {
  const std::size_t size = static_cast<std::size_t>(Board::get().nports()) * ACU_SIGINFO_SIZE;
  return api("call_signal_info", 0, info, size,
             [size](unsigned char* b) { return Board::get().signal_info(b, size); });
}

int call_type(int port) {
  return api("call_type", port, nullptr, 0,
             [port](unsigned char*) { return Board::get().type(port); });
}

int call_line(int port) {
  return api("call_line", port, nullptr, 0,
             [port](unsigned char*) { return Board::get().line(port); });
}

int is_tone(int port) {
  return api("is_tone", port, nullptr, 0,
             [port](unsigned char*) { return Board::get().is_tone(port); });
}

int call_tsinfo(void* parms) {
  return api("call_tsinfo", handle_at(parms, ACU_TSINFO_PORT), parms, ACU_TSINFO_SIZE,
             [](unsigned char* b) { return Board::get().tsinfo(b); });
}

int call_system_info(void* parms) {
  return api("call_system_info", handle_at(parms, ACU_SYSINFO_PORT), parms, ACU_SYSINFO_SIZE,
             [](unsigned char* b) { return Board::get().sysinfo(b); });
}

int call_port_2_swdrvr(int port) {
  return api("call_port_2_swdrvr", port, nullptr, 0,
             [port](unsigned char*) { return Board::get().port_2_swdrvr(port); });
}

int call_port_2_stream(int port) {
  return api("call_port_2_stream", port, nullptr, 0,
             [port](unsigned char*) { return Board::get().port_2_stream(port); });
}

int call_handle_2_port(int handle) {
  return api("call_handle_2_port", handle, nullptr, 0,
             [handle](unsigned char*) { return Board::get().handle_2(handle, 0); });
}

int call_handle_2_io(int handle) {
  return api("call_handle_2_io", handle, nullptr, 0,
             [handle](unsigned char*) { return Board::get().handle_2(handle, 1); });
}

int call_handle_2_chan(int handle) {
  return api("call_handle_2_chan", handle, nullptr, 0,
             [handle](unsigned char*) { return Board::get().handle_2(handle, 2); });
}

int xcall_trace(void* parms) {
  return api("xcall_trace", handle_at(parms, ACU_TRACE_PORT), parms, ACU_TRACE_SIZE,
             [](unsigned char* b) { return Board::get().trace(b); });
}

// ---- calls --------------------------------------------------------------------------

int call_openin(void* parms) {
  return api("call_openin", handle_at(parms, ACU_OPENIN_NET), parms, ACU_OPENIN_SIZE,
             [](unsigned char* b) { return Board::get().openin(b); });
}

int call_openout(void* parms) {
  return api("call_openout", handle_at(parms, ACU_OPENOUT_NET), parms, ACU_OPENOUT_SIZE,
             [](unsigned char* b) { return Board::get().openout(b, false); });
}

int dpns_openout(void* parms) {
  return api("dpns_openout", handle_at(parms, ACU_OPENOUT_NET), parms, ACU_DPNS_OPENOUT_SIZE,
             [](unsigned char* b) { return Board::get().openout(b, true); });
}

int call_event(void* parms) {
  return api("call_event", handle_at(parms, ACU_EVENT_HANDLE), parms, ACU_EVENT_SIZE,
             [](unsigned char* b) { return Board::get().event(b); });
}

int call_details(void* parms) {
  return api("call_details", handle_at(parms, ACU_DETAILS_HANDLE), parms, ACU_DETAILS_SIZE,
             [](unsigned char* b) { return Board::get().details(b, false); });
}

int dpns_call_details(void* parms) {
  return api("dpns_call_details", handle_at(parms, ACU_DETAILS_HANDLE), parms,
             ACU_DPNS_DETAILS_SIZE, [](unsigned char* b) { return Board::get().details(b, true); });
}

int call_accept(int handle) {
  return api("call_accept", handle, nullptr, 0,
             [handle](unsigned char*) { return Board::get().accept(handle); });
}

int call_disconnect(void* parms) {
  return api("call_disconnect", handle_at(parms, ACU_CAUSE_HANDLE), parms, ACU_CAUSE_SIZE,
             [](unsigned char* b) { return Board::get().disconnect(b); });
}

int call_release(void* parms) {
  return api("call_release", handle_at(parms, ACU_CAUSE_HANDLE), parms, ACU_CAUSE_SIZE,
             [](unsigned char* b) { return Board::get().release(b); });
}

int call_getcause(void* parms) {
  return api("call_getcause", handle_at(parms, ACU_CAUSE_HANDLE), parms, ACU_CAUSE_SIZE,
             [](unsigned char* b) { return Board::get().getcause(b); });
}

int call_get_originating_addr(int handle) {
  return api("call_get_originating_addr", handle, nullptr, 0,
             [handle](unsigned char*) { return Board::get().originating(handle); });
}

int call_put_charge(void* parms) {
  return api("call_put_charge", handle_at(parms, ACU_CHARGE_HANDLE), parms, ACU_CHARGE_SIZE,
             [](unsigned char* b) { return Board::get().put_charge(b); });
}

int call_hold(int handle) {
  return api("call_hold", handle, nullptr, 0,
             [handle](unsigned char*) { return Board::get().hold(handle); });
}

int call_reconnect(int handle) {
  return api("call_reconnect", handle, nullptr, 0,
             [handle](unsigned char*) { return Board::get().reconnect(handle); });
}

int call_transfer(void* parms) {
  return api("call_transfer", handle_at(parms, ACU_TRANSFER_HANDLEA), parms, ACU_TRANSFER_SIZE,
             [](unsigned char* b) { return Board::get().transfer(b); });
}

int dpns_send_feat_info(void* parms) {
  return api("dpns_send_feat_info", handle_at(parms, ACU_FEAT_HANDLE), parms, ACU_FEAT_SIZE,
             [](unsigned char* b) { return Board::get().feature(b); });
}

int dpns_transit_details(void* parms) {
  return api("dpns_transit_details", handle_at(parms, ACU_TRANSIT_HANDLE), parms, ACU_TRANSIT_SIZE,
             [](unsigned char* b) { return Board::get().transit_get(b); });
}

int dpns_send_transit(void* parms) {
  return api("dpns_send_transit", handle_at(parms, ACU_TRANSIT_HANDLE), parms, ACU_TRANSIT_SIZE,
             [](unsigned char* b) { return Board::get().transit_send(b); });
}

// ---- switch ---------------------------------------------------------------------------

int sw_ver_switch(int swdrvr, void* parms) {
  return api(
      "sw_ver_switch", swdrvr, parms, ACU_SWVER_SIZE,
      [swdrvr](unsigned char* b) {
        if (!Board::get().valid_driver(swdrvr)) return ERR_SW_DEVICE_ERROR;
        std::memset(b, 0, ACU_SWVER_SIZE);
        acu_put32(b, ACU_SWVER_MAJOR, 2);
        acu_put32(b, ACU_SWVER_MINOR, 4);
        acu_put32(b, ACU_SWVER_STEP, 1);
        acu_put32(b, ACU_SWVER_BUILD0, 7);
        return 0;
      },
      ERR_SW_INVALID_PARAMETER);
}

int sw_card_info(int swdrvr, void* parms) {
  return api(
      "sw_card_info", swdrvr, parms, ACU_CARDINFO_SIZE,
      [swdrvr](unsigned char* b) { return Board::get().card_info(swdrvr, b); },
      ERR_SW_INVALID_PARAMETER);
}

int sw_get_drvrs(void) {
  return api("sw_get_drvrs", 0, nullptr, 0, [](unsigned char*) { return Board::get().drivers(); });
}

int sw_reset_switch(int swdrvr) {
  return api("sw_reset_switch", swdrvr, nullptr, 0,
             [swdrvr](unsigned char*) { return Matrix::get().reset(swdrvr); });
}

int sw_clock_control(int swdrvr, int clock_mode) {
  return api("sw_clock_control", swdrvr, nullptr, 0, [swdrvr, clock_mode](unsigned char*) {
    return Board::get().clock_control(swdrvr, clock_mode);
  });
}

int sw_set_output(int swdrvr, void* parms) { return sw_out(swdrvr, parms, true); }

int sw_query_output(int swdrvr, void* parms) { return sw_out(swdrvr, parms, false); }

}  // extern "C"
