// The keyboard of an LUA session: typing, cursor and attention keys, the
// keyboard lock, the inbound data stream that attention keys and the
// host's reads send, and the status line.
#include <cstring>

#include "lu2.h"

namespace hostlink {
namespace {

std::uint8_t attr(const Session& ss, std::int32_t at) {
  return ss.AttrBuffer[static_cast<std::size_t>(at)];
}
bool is_fa(const Session& ss, std::int32_t at) { return (attr(ss, at) & kFa) != 0; }
std::int32_t after(const Session& ss, std::int32_t at) {
  return at + 1 >= ss.ScreenSize ? 0 : at + 1;
}

void lock(Session& ss, const char* where) {
  ss.KeyboardLock = 1;
  if (detail(ss, kKeyboard)) session_trace(ss, "Keyboard LOCKED in %s", where);
  ateupdst(ss);
}

// ---- inbound data stream ----

void put(Session& ss, std::uint8_t b) {
  if (ss.SendLength < kBufferSize) ss.SendBuffer[ss.SendLength++] = b;
}
void put_address(Session& ss, std::int32_t address) {
  std::uint8_t two[2];
  encode_address(address, two);
  put(ss, two[0]);
  put(ss, two[1]);
}
void begin(Session& ss, const char* who) {
  lock_for_read(ss, who);
  ss.SendLength = 0;
  put(ss, ss.Aid);
}

// Every field attribute with the MDT bit, from cell 0 on: the SBA to the
// cell after it, and its characters when `text`.
void modified_fields(Session& ss, bool text) {
  for (std::int32_t at = 0; at < ss.ScreenSize; ++at) {
    if (!is_fa(ss, at) || (attr(ss, at) & kMdt) == 0) continue;
    const std::int32_t start = at + 1 >= ss.ScreenSize ? 0 : at + 1;
    put(ss, kSBA);
    put_address(ss, start);
    if (!text) continue;
    for (std::int32_t c = start, n = 0; n < ss.ScreenSize && !is_fa(ss, c); c = after(ss, c), ++n) {
      const auto ch = static_cast<std::uint8_t>(ss.CharBuffer[static_cast<std::size_t>(c)]);
      if (ch != 0) put(ss, to_ebcdic(ss, ch));
    }
  }
}

void aterdmd(Session& ss) {
  begin(ss, "aterdmd");
  put_address(ss, ss.CBA);
  if (ss.Formatted == 1) {
    modified_fields(ss, true);
  } else {
    for (std::int32_t at = 0; at < ss.ScreenSize; ++at) {
      const auto ch = static_cast<std::uint8_t>(ss.CharBuffer[static_cast<std::size_t>(at)]);
      if (ch != 0) put(ss, to_ebcdic(ss, ch));
    }
  }
  atewrds(ss);
}

void atesprd(Session& ss) {
  begin(ss, "atesprd");
  put_address(ss, ss.CBA);
  modified_fields(ss, false);
  atewrds(ss);
}

void ateshrd(Session& ss) {
  begin(ss, "ateshrd");
  atewrds(ss);
}

void atebfrd(Session& ss) {
  begin(ss, "atebfrd");
  put_address(ss, ss.CBA);
  for (std::int32_t at = 0; at < ss.ScreenSize; ++at) {
    if (is_fa(ss, at)) {
      put(ss, kSF);
      put(ss, kAddressCode[attr(ss, at) & 0x3F]);
    } else {
      put(ss,
          to_ebcdic(ss, static_cast<std::uint8_t>(ss.CharBuffer[static_cast<std::size_t>(at)])));
    }
  }
  atewrds(ss);
}

// CLEAR: both cell buffers nulled, the cursor at 0.
void clear_screen(Session& ss) {
  ss.CBA = 0;
  ss.HostCursor = 0;
  ss.FieldStart = ss.RowEnd = -1;
  ss.CharBuffer.fill(0);
  ss.AttrBuffer.fill(0);
  ss.Formatted = 0;
  reset_row_changes(ss);
}

// ---- cursor movement ----

bool input_field(const Session& ss, std::int32_t at) {
  return is_fa(ss, at) && (attr(ss, at) & kProt) == 0 && !is_fa(ss, after(ss, at));
}

void advance_cursor(Session& ss) {
  const std::int32_t row = ss.CBA / ss.Columns;
  std::int32_t at = ss.CBA;
  bool over_fa = false;
  for (std::int32_t n = 0; n < ss.ScreenSize; ++n) {
    at = after(ss, at);
    if (!is_fa(ss, at)) break;
    if ((attr(ss, at) & (kProt | kNumeric)) == (kProt | kNumeric)) {
      ss.CBA = static_cast<std::uint16_t>(at);
      tab_forward(ss);
      return;
    }
    over_fa = true;
  }
  ss.CBA = static_cast<std::uint16_t>(at);
  if (over_fa || at / ss.Columns != row) ss.FieldStart = ss.RowEnd = -1;
}

void set_field_mdt(Session& ss) {
  if (ss.FieldStart != -1) ss.AttrBuffer[static_cast<std::size_t>(ss.FieldStart)] |= kMdt;
}

// A character the numeric field at `FieldStart` takes.
bool numeric_takes(const Session& ss, std::uint8_t c) {
  const std::int32_t first = after(ss, ss.FieldStart);
  return (ss.CBA == first && c == ' ') || ss.CharBuffer[static_cast<std::size_t>(first)] == ' ' ||
         (c >= 0x20 && c <= 0x60);
}

}  // namespace

std::uint8_t pf_aid(int n) {
  static const std::uint8_t kPf[24] = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
                                       0xF9, 0x7A, 0x7B, 0x7C, 0xC1, 0xC2, 0xC3, 0xC4,
                                       0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C};
  return n >= 1 && n <= 24 ? kPf[n - 1] : static_cast<std::uint8_t>(kAidNone);
}

void lock_for_read(Session& ss, const char* who) {
  ss.Clock = 1;
  lock(ss, who);
}

std::int32_t keyboard_locked(Session& ss) {
  if (ss.KeyboardLock == 1) {
    ateupdst(ss);
    if (detail(ss, kKeyboard)) session_trace(ss, "Keyboard is LOCKED");
    return 4;
  }
  if (detail(ss, kKeyboard)) session_trace(ss, "Keyboard is UNLOCKED");
  return 0;
}

void aterset(Session& ss) {
  if (ss.Clock != 1) {
    ss.NumericLock = ss.MinusFunction = 0;
    ss.KeyboardLock = 0;
    if (detail(ss, kKeyboard)) session_trace(ss, "Keyboard UNLOCKED in aterset");
  }
  ateupdst(ss);
}

std::int32_t aid_key(Session& ss, std::uint8_t aid) {
  if (keyboard_locked(ss) != 0) return 4;
  ss.Aid = aid;
  if (aid == kAidPA1 || aid == kAidPA2 || aid == kAidPA3)
    ateshrd(ss);
  else
    aterdmd(ss);
  return 0;
}

void host_read(Session& ss, std::uint8_t command) {
  if (command == 0xF2)
    atebfrd(ss);
  else if (command == 0xF6 && ss.Aid >= 0x6B && ss.Aid <= 0x6E)
    ateshrd(ss);
  else if (command == 0xF6 && ss.Aid == kAidPen)
    atesprd(ss);
  else
    aterdmd(ss);
}

void atecler(Session& ss) {
  if (ss.KeyboardLock != 1) {
    clear_screen(ss);
    ss.Aid = kAidClear;
    ss.SendLength = 0;
    put(ss, ss.Aid);
    atewrds(ss);
  }
  ss.Clock = 1;
  lock(ss, "atecler");
}

void atescler(Session& ss) {
  if (ss.KeyboardLock == 1) return;
  ss.IBA = 0;
  clear_screen(ss);
}

void atesentr(Session& ss) {
  if (ss.KeyboardLock == 1) return;
  ss.Clock = 1;
  ss.KeyboardLock = 1;
  ateupdst(ss);
  if (detail(ss, kDataStream))
    session_trace(ss, "Aid=%d Clock=%d IBA=%d CBA=%d", ss.Aid, ss.Clock, ss.IBA, ss.CBA);
  const std::int32_t end = ss.CBA < ss.IBA ? ss.ScreenSize - 1 : ss.CBA;
  ss.SendLength = 0;
  for (std::int32_t at = ss.IBA, n = 0; at < end && n < 256; ++at, ++n) {
    const auto ch = static_cast<std::uint8_t>(ss.CharBuffer[static_cast<std::size_t>(at)]);
    if (ch != 0) put(ss, to_ebcdic(ss, ch));
  }
  atewrds(ss);
}

void atesclik(Session& ss) {
  ss.MinusFunction = 1;
  ateupdst(ss);
}

void sys_req(Session& ss) {
  if (ss.SessionOwner == 0) {
    ss.SessionOwner = 2;
  } else if (ss.SessionOwner == 1) {
    ss.SessionOwner = 2;
    atescler(ss);
  } else if (ss.Bind == 1) {
    ss.SessionOwner = 1;
    if (detail(ss, kSnaFlow))
      session_trace(ss, "For LUSTAT, eModeLU=%d BracketState=%d", ss.eModeLU, ss.BrkState);
    send_lu_stat(ss);
  } else {
    ss.SessionOwner = 0;
  }
  ateupdst(ss);
  ss.Clock = 0;
  aterset(ss);
}

void tab_forward(Session& ss) {
  ss.FieldStart = ss.RowEnd = -1;
  for (std::int32_t n = 0, at = ss.CBA; n < ss.ScreenSize; ++n, at = after(ss, at)) {
    if (!input_field(ss, at)) continue;
    ss.CBA = static_cast<std::uint16_t>(after(ss, at));
    return;
  }
  ss.CBA = 0;
}

void tab_backward(Session& ss) {
  ss.FieldStart = ss.RowEnd = -1;
  const std::int32_t size = ss.ScreenSize;
  auto before = [size](std::int32_t at) { return at == 0 ? size - 1 : at - 1; };
  std::int32_t at = ss.CBA;
  if ((attr(ss, at) & kProt) == 0 && (is_fa(ss, at) || is_fa(ss, before(at))))
    at = before(is_fa(ss, at) ? at : before(at));
  for (std::int32_t n = 0; n < size; ++n, at = before(at)) {
    if (!input_field(ss, at)) continue;
    ss.CBA = static_cast<std::uint16_t>(after(ss, at));
    return;
  }
  ss.CBA = 0;
}

void new_line(Session& ss) {
  const std::int32_t next = (ss.CBA / ss.Columns + 1) * ss.Columns;
  ss.CBA = static_cast<std::uint16_t>(next >= ss.ScreenSize ? 0 : next);
  if (ss.Formatted == 1) tab_forward(ss);
}

void ateeeof(Session& ss) {
  if (ss.KeyboardLock == 1) return;
  find_field_start(ss);
  if (is_fa(ss, ss.CBA) || (attr(ss, ss.CBA) & kProt) != 0) {
    lock(ss, "ateeeof");
    return;
  }
  for (std::int32_t at = ss.CBA; at < ss.ScreenSize && !is_fa(ss, at); ++at)
    ss.CharBuffer[static_cast<std::size_t>(at)] = 0;
  set_field_mdt(ss);
}

// Its lines only with every detail group (0x08): it runs once a character.
std::int32_t atestch(Session& ss, std::uint8_t c) {
  const bool all = (ss.TraceGroups & 0x08) != 0;
  FlowTrace f(ss.server, &ss, "atestch", all);
  if (all) session_trace(ss, "StartCba=%d KeyboardLock=%d", ss.CBA, ss.KeyboardLock);
  if (ss.KeyboardLock == 1) {
    ateupdst(ss);
    return 0;
  }
  if (is_fa(ss, ss.CBA) || (attr(ss, ss.CBA) & kProt) != 0) {
    lock(ss, "atestch");
    return f.ret(1);
  }
  if (ss.FieldStart == -1 || ss.RowEnd == -1) find_field_start(ss);
  if (ss.FieldStart != -1 && (attr(ss, ss.FieldStart) & kNumeric) != 0 && !numeric_takes(ss, c)) {
    ss.NumericLock = 1;
    lock(ss, "atestch");
    return f.ret(1);
  }
  ss.CharBuffer[ss.CBA] = static_cast<char>(c);
  set_field_mdt(ss);
  advance_cursor(ss);
  if (ss.HostCursor > 0) ++ss.HostCursor;
  return 0;
}

void find_field_start(Session& ss) {
  ss.RowEnd = static_cast<std::int16_t>((ss.CBA / ss.Columns + 1) * ss.Columns - 1);
  ss.FieldStart = -1;
  for (std::int32_t at = ss.CBA; at >= 0; --at)
    if (is_fa(ss, at)) {
      ss.FieldStart = static_cast<std::int16_t>(at);
      return;
    }
  for (std::int32_t at = ss.ScreenSize - 1; at > ss.CBA; --at)
    if (is_fa(ss, at)) {
      ss.FieldStart = static_cast<std::int16_t>(at);
      return;
    }
}

void ateupdst(Session& ss) {
  std::memset(ss.OiaLine, ' ', 80);
  ss.OiaLine[80] = '\0';
  const Server* s = ss.server;
  const std::size_t name_at = s != nullptr && s->old_oia ? 72 : 64;
  std::memcpy(ss.OiaLine + name_at, ss.Name, std::strlen(ss.Name));
  ss.OiaLine[0] = '4';
  ss.OiaLine[1] = 'B';
  static const char kOwner[3] = {'\x3F', '\xDB', '\x0C'};
  if (ss.SessionOwner >= 0 && ss.SessionOwner <= 2) ss.OiaLine[2] = kOwner[ss.SessionOwner];
  std::memcpy(ss.OiaLine + 3, ss.Bind == 1 ? "LU2   " : "SSCP", ss.Bind == 1 ? 6 : 4);
  // A refused numeric character locks the keyboard too: its own text
  // comes before the lock's.
  const char* inhibit = ss.Clock == 1           ? "X CLOCK"
                        : ss.NumericLock == 1   ? "X OP#"
                        : ss.KeyboardLock == 1  ? "X <-OP->"
                        : ss.MinusFunction == 1 ? "X -f"
                                                : "";
  std::memcpy(ss.OiaLine + 10, inhibit, std::strlen(inhibit));
}

}  // namespace hostlink
