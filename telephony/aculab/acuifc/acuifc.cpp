// ACUIFC: call control and trunk switching over acuapi, DPNSS or plain.
#include "acuifc.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "acuapi.h"
#include "caches.h"
#include "trckit.h"

namespace {

constexpr int kTraceSw = 6;
constexpr int kTextValue = 6 + 64;  // text " = " value, whatever the value

bool tracing(const PIB* pib) {
  return pib != nullptr && pib_trace_mode(pib) != 0 && pib_trace_switch(pib, kTraceSw) != 0;
}

void line(PIB* pib, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void line(PIB* pib, const char* fmt, ...) {
  if (!tracing(pib)) return;
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  ts_comp_tr(pib, kTraceSw, 0, buf, 0);
}

void value(PIB* pib, const char* text, int v) {
  if (tracing(pib)) ts_comp_tr(pib, kTextValue, 0, text, v);
}

int32_t get32(const unsigned char* b, size_t off) { return acu_get32(b, off); }
void put32(unsigned char* b, size_t off, int32_t v) { acu_put32(b, off, v); }

// A text field of at most n bytes, cut at its NUL.
std::string text(const unsigned char* b, size_t off, size_t n) {
  const char* s = reinterpret_cast<const char*>(b + off);
  return std::string(s, strnlen(s, n));
}

bool dpnss_port(int port) { return call_type(port) == S_DPNSS; }
bool dpnss_handle(int handle) { return dpnss_port(call_handle_2_port(handle)); }

// Marks, digits and F, G, H, c, f, g, h, C; the NUL must lie in the field.
bool valid_address(const unsigned char* field) {
  static constexpr char kValid[] = "!#*,0123456789FGHcfghC";
  const char* s = reinterpret_cast<const char*>(field);
  const size_t n = strnlen(s, ACUIFC_OUT_ADDR_LEN);
  if (n == ACUIFC_OUT_ADDR_LEN) return false;
  return std::all_of(s, s + n, [](char c) { return std::strchr(kValid, c) != nullptr; });
}

// A library call on a block, traced in and out.
template <typename F>
int traced(PIB* pib, const char* name, unsigned char* block, int size, F f) {
  traceacucall(pib, name, block, size);
  const int rc = f(block);
  traceacuret(pib, name, block, size, rc);
  return rc;
}

// ---- board caches --------------------------------------------------------

struct Caches {
  std::mutex lock;
  std::array<bool, ACUIFC_PORTS> sys_read{};
  std::array<std::array<unsigned char, ACU_SYSINFO_SIZE>, ACUIFC_PORTS> sys{};
  bool sig_read = false;
  int sig_ports = 0;
  std::vector<unsigned char> sig;
};

Caches& caches() {
  static Caches c;
  return c;
}

// The port's card kind, or a negative result when its information cannot be
// read (not kept; tried again next time).
int card_kind(int port) {
  Caches& c = caches();
  std::lock_guard<std::mutex> l(c.lock);
  auto& blk = c.sys[static_cast<size_t>(port)];
  if (!c.sys_read[static_cast<size_t>(port)]) {
    blk.fill(0);
    put32(blk.data(), ACU_SYSINFO_PORT, port);
    const int rc = call_system_info(blk.data());
    if (rc != 0) return rc < 0 ? rc : -1;
    c.sys_read[static_cast<size_t>(port)] = true;
  }
  return get32(blk.data(), ACU_SYSINFO_KIND);
}

// Whether the timeslot carries calls on the port (the signalling
// information read once for every port).
bool usable(int port, int ts) {
  if (ts < 0 || ts >= ACU_TIMESLOTS) return false;
  Caches& c = caches();
  std::lock_guard<std::mutex> l(c.lock);
  if (!c.sig_read) {
    const int n = call_nports();
    if (n <= 0) return false;
    std::vector<unsigned char> info(static_cast<size_t>(n) * ACU_SIGINFO_SIZE, 0);
    if (call_signal_info(info.data()) != 0) return false;
    c.sig = std::move(info);
    c.sig_ports = n;
    c.sig_read = true;
  }
  if (port >= c.sig_ports) return false;
  const auto mask = static_cast<uint32_t>(
      get32(c.sig.data(), static_cast<size_t>(port) * ACU_SIGINFO_SIZE + ACU_SIGINFO_SLOTS));
  return (mask >> ts & 1u) != 0;
}

bool bad_port(int port) { return port < 0 || port >= ACUIFC_PORTS; }

// One traced sw_set_output.
int set_output(PIB* pib, int drv, int ostream, int ots, int mode, int istream, int its,
               int pattern) {
  unsigned char b[ACU_SWOUT_SIZE] = {};
  put32(b, ACU_SWOUT_OSTREAM, ostream);
  put32(b, ACU_SWOUT_OTS, ots);
  put32(b, ACU_SWOUT_MODE, mode);
  put32(b, ACU_SWOUT_ISTREAM, istream);
  put32(b, ACU_SWOUT_ITS, its);
  put32(b, ACU_SWOUT_PATTERN, pattern);
  return traced(pib, "sw_set_output", b, ACU_SWOUT_SIZE,
                [drv](unsigned char* p) { return sw_set_output(drv, p); });
}

// Both directions between (a, ta) and (b, tb): the two results OR-ed.
int connect_pair(PIB* pib, int drv, int a, int ta, int b, int tb) {
  const int r1 = set_output(pib, drv, a, ta, ACU_SW_CONNECT, b, tb, 0);
  const int r2 = set_output(pib, drv, b, tb, ACU_SW_CONNECT, a, ta, 0);
  return r1 | r2;
}

// The lowest signalling timeslot of the port, or -1.
int signalling_ts(int port) {
  unsigned char b[ACU_TSINFO_SIZE] = {};
  put32(b, ACU_TSINFO_PORT, port);
  put32(b, ACU_TSINFO_ARG, 0);
  if (call_tsinfo(b) != 0) return -1;
  const auto mask = static_cast<uint32_t>(get32(b, ACU_TSINFO_MASK));
  if (mask == 0) return -1;
  return __builtin_ctz(mask);
}

int openout_enquiry(PIB* pib, unsigned char* rec, bool enquiry) {
  const char* name = enquiry ? "acul_call_enquiry" : "acul_call_openout";
  if (tracing(pib))
    line(pib, "%s entry, net=%d, ts=%d, cnf=%04X, comp=%d    dest=>%s<, orig=>%s<", name,
         get32(rec, ACUIFC_OUT_NET), get32(rec, ACUIFC_OUT_TS),
         static_cast<unsigned>(get32(rec, ACUIFC_OUT_CNF)), get32(rec, ACUIFC_OUT_COMP),
         text(rec, ACUIFC_OUT_DEST, ACUIFC_OUT_ADDR_LEN).c_str(),
         text(rec, ACUIFC_OUT_ORIG, ACUIFC_OUT_ADDR_LEN).c_str());
  line(pib, "openout_enquiry entry");
  const int port = get32(rec, ACUIFC_OUT_NET);
  int handle = 0;
  int rc = call_port_2_swdrvr(port);
  const int card = rc;
  if (rc >= 0) {
    if (!valid_address(rec + ACUIFC_OUT_DEST) || !valid_address(rec + ACUIFC_OUT_ORIG)) {
      rc = ACUIFC_BAD_DIGITS;
    } else if (dpnss_port(port)) {
      std::array<unsigned char, ACU_DPNS_OPENOUT_SIZE> b{};
      std::memcpy(b.data(), rec, ACUIFC_OUT_COPIED);
      if (enquiry) {
        put32(b.data(), ACU_DPNS_OPENOUT_FEATURE, ACU_FEAT_ENQUIRY);
        b[ACU_DPNS_OPENOUT_CLC] = rec[ACUIFC_OUT_OPTION];
      }
      rc = traced(pib, "dpns_openout", b.data(), ACU_DPNS_OPENOUT_SIZE, dpns_openout);
      if (rc == 0) handle = get32(b.data(), ACU_OPENOUT_HANDLE);
    } else {
      std::array<unsigned char, ACU_OPENOUT_SIZE> b{};
      std::memcpy(b.data(), rec, ACUIFC_OUT_COPIED);
      put32(b.data(), ACU_OPENOUT_CNF, get32(b.data(), ACU_OPENOUT_CNF) | ACU_CNF_PLAIN);
      rc = traced(pib, "call_openout", b.data(), ACU_OPENOUT_SIZE, call_openout);
      if (rc == 0) handle = get32(b.data(), ACU_OPENOUT_HANDLE);
    }
    if (rc == 0)
      line(pib, "handle=%04X, io=%d, net=%d, ch=%d card=%d", static_cast<unsigned>(handle),
           call_handle_2_io(handle), call_handle_2_port(handle), call_handle_2_chan(handle), card);
  }
  if (rc != 0) handle = 0;
  put32(rec, ACUIFC_OUT_HANDLE, handle);
  value(pib, "openout_enquiry exit, rc", rc);
  char exit_name[48];
  std::snprintf(exit_name, sizeof exit_name, "%s exit, rc", name);
  value(pib, exit_name, rc);
  value(pib, " handle", handle);
  return rc;
}

// A DPNSS feature: handle, code, parameter.
int feature(PIB* pib, int handle, int code, int parm) {
  std::array<unsigned char, ACU_FEAT_SIZE> b{};
  put32(b.data(), ACU_FEAT_HANDLE, handle);
  put32(b.data(), ACU_FEAT_CODE, code);
  put32(b.data(), ACU_FEAT_PARM, parm);
  return traced(pib, "dpns_send_feat_info", b.data(), ACU_FEAT_SIZE, dpns_send_feat_info);
}

}  // namespace

namespace acuifc {
void reset_caches() {
  Caches& c = caches();
  std::lock_guard<std::mutex> l(c.lock);
  c.sys_read.fill(false);
  c.sig_read = false;
  c.sig_ports = 0;
  c.sig.clear();
}
}  // namespace acuifc

extern "C" {

int32_t acul_call_openout(PIB* pib, void* out_call) {
  return openout_enquiry(pib, static_cast<unsigned char*>(out_call), false);
}

int32_t acul_call_enquiry(PIB* pib, void* out_call) {
  return openout_enquiry(pib, static_cast<unsigned char*>(out_call), true);
}

int32_t acul_call_details(PIB* pib, void* details) {
  auto* rec = static_cast<unsigned char*>(details);
  const int handle = get32(rec, ACUIFC_DET_HANDLE);
  value(pib, "acul_call_details entry, handle", handle);
  value(pib, " to", get32(rec, ACUIFC_DET_TIMEOUT));
  const bool dpnss = dpnss_handle(handle);
  int rc;
  if (dpnss) {
    std::array<unsigned char, ACU_DPNS_DETAILS_SIZE> b{};
    put32(b.data(), ACU_DETAILS_HANDLE, handle);
    put32(b.data(), ACU_DETAILS_TIMEOUT, get32(rec, ACUIFC_DET_TIMEOUT));
    rc = traced(pib, "dpns_call_details", b.data(), ACU_DPNS_DETAILS_SIZE, dpns_call_details);
    std::memcpy(rec, b.data(), ACUIFC_DET_COPIED);
    rec[ACUIFC_DET_CLC] = b[ACU_DPNS_DETAILS_CLC];
    const char* div = reinterpret_cast<const char*>(b.data() + ACU_DPNS_DETAILS_DIVERTED);
    const size_t n = strnlen(div, 31);  // the record's field holds 31 and the NUL
    std::memset(rec + ACUIFC_DET_DIVERTED, 0, 32);
    std::memcpy(rec + ACUIFC_DET_DIVERTED, div, n);
    int16_t type = 0;
    for (int i = 0; i < ACU_DPNS_DETAILS_DIVERT_WORDS; ++i) {
      const int w = get32(b.data(), ACU_DPNS_DETAILS_DIVERT + 4 * static_cast<size_t>(i));
      if (w >= ACU_DIVERT_IMMEDIATE && w <= ACU_DIVERT_NO_REPLY) {
        type = static_cast<int16_t>(w - ACU_DIVERT_IMMEDIATE + 1);
        break;
      }
    }
    std::memcpy(rec + ACUIFC_DET_DIVTYPE, &type, sizeof type);
  } else {
    std::array<unsigned char, ACU_DETAILS_SIZE> b{};
    put32(b.data(), ACU_DETAILS_HANDLE, handle);
    put32(b.data(), ACU_DETAILS_TIMEOUT, get32(rec, ACUIFC_DET_TIMEOUT));
    rc = traced(pib, "call_details", b.data(), ACU_DETAILS_SIZE, call_details);
    std::memcpy(rec, b.data(), ACUIFC_DET_COPIED);
    rec[ACUIFC_DET_CLC] = 0;
    std::memset(rec + ACUIFC_DET_DIVERTED, 0, 32);
    const int16_t none = 0;
    std::memcpy(rec + ACUIFC_DET_DIVTYPE, &none, sizeof none);
  }
  if (tracing(pib)) {
    const int valid = get32(rec, ACUIFC_DET_VALID);
    value(pib, "acul_call_details exit, res", rc);
    value(pib, " valid", valid);
    value(pib, " to", get32(rec, ACUIFC_DET_TIMEOUT));
    if (valid != 0) {
      const int dir = get32(rec, ACUIFC_DET_CALLTYPE);
      line(pib, "  stream=%d, ts=%d, type=%s, comp=%d, dest=>%s<, orig=>%s<",
           get32(rec, ACUIFC_DET_STREAM), get32(rec, ACUIFC_DET_TS),
           dir == ACU_CALL_OUT  ? "outgoing"
           : dir == ACU_CALL_IN ? "incoming"
                                : "unknown",
           get32(rec, ACUIFC_DET_COMP), text(rec, ACUIFC_DET_DEST, 32).c_str(),
           text(rec, ACUIFC_DET_ORIG, 32).c_str());
      line(pib, "  connect=>%s<, redir=>%s<", text(rec, ACUIFC_DET_CONNECTED, 32).c_str(),
           text(rec, ACUIFC_DET_REDIRECT, 32).c_str());
      if (dpnss) {
        int16_t type;
        std::memcpy(&type, rec + ACUIFC_DET_DIVTYPE, sizeof type);
        line(pib, "  clc=%d, div addr=>%s<, diverttype=%d", rec[ACUIFC_DET_CLC],
             text(rec, ACUIFC_DET_DIVERTED, 32).c_str(), type);
      }
    }
  }
  return rc;
}

int32_t acul_call_hold(PIB* pib, void* request) {
  const int handle = get32(static_cast<unsigned char*>(request), ACUIFC_REQ_HANDLE);
  value(pib, "acul_call_hold entry, handle", handle);
  if (dpnss_handle(handle)) return feature(pib, handle, ACU_FEAT_HOLD, 0);
  return call_hold(handle);
}

int32_t acul_call_transfer(PIB* pib, void* transfer) {
  auto* rec = static_cast<unsigned char*>(transfer);
  const int a = get32(rec, ACUIFC_XFER_HANDLEA);
  const int c = get32(rec, ACUIFC_XFER_HANDLEC);
  const int desig = get32(rec, ACUIFC_XFER_DESIG);
  line(pib, "acul_call_transfer entry, handlea=%04X, handlec=%04X, desig=%d (%s)",
       static_cast<unsigned>(a), static_cast<unsigned>(c), desig,
       desig == ACUIFC_DESIG_ORIG   ? "orig"
       : desig == ACUIFC_DESIG_TERM ? "term"
                                    : "????");
  int rc;
  if (dpnss_handle(a)) {
    rc = desig == ACUIFC_DESIG_ORIG || desig == ACUIFC_DESIG_TERM ? feature(pib, a, desig, 24)
                                                                  : ACUIFC_BAD_DIGITS;
  } else {
    std::array<unsigned char, ACU_TRANSFER_SIZE> b{};
    put32(b.data(), ACU_TRANSFER_HANDLEA, a);
    put32(b.data(), ACU_TRANSFER_HANDLEC, c);
    rc = traced(pib, "call_transfer", b.data(), ACU_TRANSFER_SIZE, call_transfer);
  }
  value(pib, "acul_call_transfer exit, rc", rc);
  return rc;
}

int32_t acul_call_reconnect(PIB* pib, void* request) {
  const int handle = get32(static_cast<unsigned char*>(request), ACUIFC_REQ_HANDLE);
  value(pib, "acul_call_reconnect entry, handle", handle);
  const int rc =
      dpnss_handle(handle) ? feature(pib, handle, ACU_FEAT_RECONNECT, 0) : call_reconnect(handle);
  value(pib, "acul_call_reconnect exit, rc", rc);
  return rc;
}

int32_t acul_call_gettransit(PIB* pib, void* transit) {
  auto* rec = static_cast<unsigned char*>(transit);
  const int handle = get32(rec, ACUIFC_TRANSIT_HANDLE);
  value(pib, "acul_call_gettransit entry, handle", handle);
  value(pib, " to", get32(rec, ACUIFC_TRANSIT_TIMEOUT));
  put32(rec, ACUIFC_TRANSIT_VALID, 0);
  const int rc = dpnss_handle(handle) ? traced(pib, "dpns_transit_details", rec,
                                               ACUIFC_TRANSIT_SIZE, dpns_transit_details)
                                      : ACUIFC_NOT_DPNSS;
  const int valid = get32(rec, ACUIFC_TRANSIT_VALID);
  value(pib, "acul_call_gettransit exit, res", rc);
  value(pib, " valid", valid);
  if (valid != 0)
    line(pib, "  trans_msg=>%.*s<", ACUIFC_TRANSIT_TEXT_LEN,
         reinterpret_cast<const char*>(rec + ACUIFC_TRANSIT_TEXT));
  return rc;
}

int32_t acul_call_sendtransit(PIB* pib, void* transit) {
  auto* rec = static_cast<unsigned char*>(transit);
  const int handle = get32(rec, ACUIFC_TRANSIT_HANDLE);
  value(pib, "acul_all_sendtransit entry, handle", handle);
  value(pib, " to", get32(rec, ACUIFC_TRANSIT_TIMEOUT));
  line(pib, "  trans_msg=>%.*s<", ACUIFC_TRANSIT_TEXT_LEN,
       reinterpret_cast<const char*>(rec + ACUIFC_TRANSIT_TEXT));
  put32(rec, ACUIFC_TRANSIT_VALID, 1);
  const int rc = dpnss_handle(handle)
                     ? traced(pib, "dpns_send_transit", rec, ACUIFC_TRANSIT_SIZE, dpns_send_transit)
                     : ACUIFC_NOT_DPNSS;
  value(pib, "acul_call_sendtransit exit, res", rc);
  return rc;
}

int32_t acul_call_trace(PIB* pib, int32_t port, int32_t on_off) {
  value(pib, "acul_call_trace entry, port", port);
  value(pib, " trace", on_off);
  int rc = call_port_2_swdrvr(port);
  if (rc >= 0) {
    std::array<unsigned char, ACU_TRACE_SIZE> b{};
    put32(b.data(), ACU_TRACE_PORT, port);
    put32(b.data(), ACU_TRACE_ONOFF, on_off);
    rc = traced(pib, "xcall_trace", b.data(), ACU_TRACE_SIZE, xcall_trace);
  }
  value(pib, "acul_call_trace exit, rc", rc);
  return rc;
}

int32_t acul_sw_set_idle(PIB* pib, int32_t port) {
  value(pib, "acul_sw_set_idle entry, portnum", port);
  int rc = 0;
  if (bad_port(port)) {
    rc = ACUIFC_BAD_PORT;
  } else {
    for (int ts = 0; ts < ACU_TIMESLOTS; ++ts)
      if (usable(port, ts)) acul_sw_idle_net_ts(pib, port, ts);
  }
  value(pib, "acul_sw_set_idle exit rc", rc);
  return rc;
}

int32_t acul_sw_idle_net_ts(PIB* pib, int32_t port, int32_t ts) {
  value(pib, "acul_sw_idle_net_ts entry, port", port);
  value(pib, " timeslot", ts);
  if (!bad_port(port)) {
    const int kind = card_kind(port);
    if (kind >= 0 && port < call_nports()) {
      const int stream = call_port_2_stream(port);
      const int drv = call_port_2_swdrvr(port);
      const int paired = kind == 5 ? stream + 8 : stream + 1;
      switch (call_type(port)) {
        case S_T1RBS:
        case S_T1LOOP:
          set_output(pib, drv, stream, ts, ACU_SW_CONNECT, paired, ts, 0);
          set_output(pib, drv, paired, ts, ACU_SW_CONNECT, stream, ts, 0);
          break;
        case S_DASS2: {
          const int pts = ts >= 16 ? ts + 1 : ts;
          set_output(pib, drv, stream, ts, ACU_SW_CONNECT, paired, pts, 0);
          set_output(pib, drv, paired, pts, ACU_SW_CONNECT, stream, ts, 0);
          break;
        }
        default:
          set_output(pib, drv, stream, ts, ACU_SW_PATTERN, 0, 0, ACU_IDLE_PATTERN);
          break;
      }
    }
  }
  line(pib, "acul_sw_idle_net_ts exit");
  return 0;
}

int32_t acul_sw_set_sigsys(PIB* pib, int32_t port) {
  value(pib, "acul_sw_set_sigsys entry, portnum", port);
  int rc = 0;
  const int kind = bad_port(port) ? ACUIFC_BAD_PORT : card_kind(port);
  if (kind < 0) {
    rc = kind;
  } else {
    const int stream = call_port_2_stream(port);
    const int drv = call_port_2_swdrvr(port);
    const int ltype = call_line(port);
    if (kind >= 1 && kind <= 4) {
      const int sig = stream + 1;
      const int s = signalling_ts(port);
      if (ltype == 1) {
        const int st = s < 0 ? 16 : s;
        for (int t = 1; t < 32 && rc == 0; ++t) {
          const bool always = t == 16 && st == 16;
          if (!always && !is_tone(port)) continue;
          rc = connect_pair(pib, drv, stream, t, sig, t == st ? 16 : t);
        }
      } else if (ltype == 2) {
        for (int t = 0; t < 24 && rc == 0; ++t)
          if (is_tone(port)) rc = connect_pair(pib, drv, stream, t, sig, t >= 16 ? t + 1 : t);
      } else if (ltype == 3) {
        rc = connect_pair(pib, drv, stream, s < 0 ? 23 : s, sig, 16);
      }
    } else if (kind == 5 && ltype == 1) {
      for (int t = 1; t < 32 && rc == 0; ++t)
        if (t != 16 && is_tone(port)) rc = connect_pair(pib, drv, stream, t, stream + 8, t);
    }
  }
  value(pib, "acul_sw_set_sigsys exit rc", rc);
  return rc;
}

int32_t acul_sw_enable_net_ts(PIB* pib, int32_t port, int32_t net_ts, int32_t bus_ts) {
  value(pib, "acul_sw_enable_net_ts entry, port", port);
  value(pib, " net_ts", net_ts);
  value(pib, " bus_ts", bus_ts);
  int rc = call_port_2_stream(port);
  const int drv = call_port_2_swdrvr(port);
  if (rc >= 0 && drv < 0) rc = drv;
  if (rc >= 0) rc = set_output(pib, drv, rc, net_ts, ACU_SW_CONNECT, ACU_BUS_STREAM, bus_ts, 0);
  value(pib, "acul_sw_enable_net_ts exit, rc", rc);
  return rc;
}

int32_t acul_sw_nailup_sc_net_ts(PIB* pib, int32_t port, int32_t net_ts, int32_t scb_ts) {
  value(pib, "acul_sw_nailup_sc_net_ts entry, port", port);
  value(pib, " net_ts", net_ts);
  value(pib, " scb_ts", scb_ts);
  int rc = ACUIFC_BAD_PORT;
  int drv = 0;
  if (!bad_port(port)) {
    rc = call_port_2_stream(port);
    drv = call_port_2_swdrvr(port);
    if (rc >= 0 && drv < 0) rc = drv;
  }
  if (rc >= 0) {
    const int stream = rc;
    rc = usable(port, net_ts)
             ? set_output(pib, drv, ACU_BUS_STREAM, scb_ts, ACU_SW_CONNECT, stream, net_ts, 0)
             : 0;
  }
  value(pib, "acul_sw_nailup_sc_net_ts exit, rc", rc);
  return rc;
}

int32_t traceacucall(PIB* pib, const char* api_name, const void* block, int32_t size) {
  if (!tracing(pib)) return 0;
  line(pib, "Input parameter (of length %d bytes) for Aculab %s function is:-", size,
       api_name != nullptr ? api_name : "");
  ts_comp_tr(pib, TRT_DUMP, 0, static_cast<const char*>(block), size);
  return 0;
}

int32_t traceacuret(PIB* pib, const char* api_name, const void* block, int32_t size, int32_t rc) {
  if (!tracing(pib)) return 0;
  value(pib, "Return code ", rc);
  line(pib, "Return parameter (of length %d bytes) for Aculab %s function is:-", size,
       api_name != nullptr ? api_name : "");
  ts_comp_tr(pib, TRT_DUMP, 0, static_cast<const char*>(block), size);
  return 0;
}

}  // extern "C"
