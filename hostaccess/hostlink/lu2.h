// The LU2 engine of LUA sessions: the SNA session over the RUI interface,
// the 3270 presentation space with its outbound data stream, and the
// keyboard with the inbound data stream and the status line. Every
// function runs with the session's `SnaMutex` held (recursive), by the
// reader thread or by a request thread.
#pragma once

#include <cstdint>

#include "hostlink_int.h"

namespace hostlink {

// Trace detail groups of a session (0x08 selects them all).
enum Detail : std::int32_t { kDataStream = 0x01, kSnaFlow = 0x02, kKeyboard = 0x04 };
inline bool detail(const Session& ss, std::int32_t group) {
  return ss.TraceOn != 0 && (ss.TraceGroups & (group | 0x08)) != 0;
}

// `SnaMutex` held for the scope.
class SnaLock {
 public:
  explicit SnaLock(Session& ss) : h_(ss.SnaMutex) {
    if (h_ != 0) cs_mutexsem_request(h_, -1);
  }
  ~SnaLock() {
    if (h_ != 0) cs_mutexsem_release(h_);
  }
  SnaLock(const SnaLock&) = delete;
  SnaLock& operator=(const SnaLock&) = delete;

 private:
  CS_HANDLE h_;
};

// ---- presentation space and outbound data stream (ps3270.cpp) ----------------------

extern const std::uint8_t kAddressCode[64];
std::int32_t decode_address(const std::uint8_t* two);
void encode_address(std::int32_t address, std::uint8_t* two);
std::uint8_t to_ebcdic(const Session& ss, std::uint8_t local);
std::uint8_t to_local(const Session& ss, std::uint8_t ebcdic);
std::int32_t ate3270i(Session& ss, const std::uint8_t* data, std::int32_t length);
std::int32_t atestrds(Session& ss, const std::uint8_t* data, std::int32_t length);
void atesscpi(Session& ss, const std::uint8_t* data, std::int32_t length);
void ateprwcc(Session& ss);
void set_screen_size(Session& ss, std::int32_t kind);
void put_cells(Session& ss, std::int32_t start, std::int32_t count, bool mark_only,
               std::uint8_t attribute, std::uint8_t character);
void propagate_attributes(Session& ss);
void reset_mdt(Session& ss);
void reset_row_changes(Session& ss);
void set_write_cursor(Session& ss);

// ---- keyboard, inbound data stream, status line (kbd3270.cpp) ---------------------

enum Aid : std::uint8_t {
  kAidNone = 0x60,
  kAidEnter = 0x7D,
  kAidClear = 0x6D,
  kAidPA1 = 0x6C,
  kAidPA2 = 0x6E,
  kAidPA3 = 0x6B,
  kAidPen = 0x7E
};
// The AID of PF1 to PF24 (n 1 to 24).
std::uint8_t pf_aid(int n);
std::int32_t keyboard_locked(Session& ss);
void aterset(Session& ss);
// An AID key: ENTER, PF and PA keys.
std::int32_t aid_key(Session& ss, std::uint8_t aid);
void atecler(Session& ss);
void atescler(Session& ss);
void atesentr(Session& ss);
void atesclik(Session& ss);
void sys_req(Session& ss);
void tab_forward(Session& ss);
void tab_backward(Session& ss);
void new_line(Session& ss);
void ateeeof(Session& ss);
std::int32_t atestch(Session& ss, std::uint8_t character);
void ateupdst(Session& ss);
void find_field_start(Session& ss);
// The host's read commands: Read Buffer (0xF2), Read Modified (0xF6),
// Read Modified All (0x6E).
void host_read(Session& ss, std::uint8_t command);
// Keyboard locked for a read: `Clock`, `KeyboardLock`, the status line.
void lock_for_read(Session& ss, const char* who);

// ---- SNA over RUI (sna.cpp) ----------------------------------------------------------

std::uint16_t atewrds(Session& ss);
std::int32_t send_lu_stat(Session& ss);
std::int32_t bind_verification(Session& ss, const std::uint8_t* bind, std::int32_t length,
                               std::uint8_t* sense);
std::int32_t process_data(Session& ss, const LUA_VERB& read, std::int32_t length);

// Bits of a field attribute.
constexpr std::uint8_t kFa = 0x80, kChanged = 0x40, kProt = 0x20, kNumeric = 0x10, kMdt = 0x01;

// Orders of the 3270 data stream.
enum Order : std::uint8_t {
  kSBA = 0x11,
  kEUA = 0x12,
  kIC = 0x13,
  kSF = 0x1D,
  kRA = 0x3C,
  kPT = 0x05,
  kGE = 0x08
};

}  // namespace hostlink
