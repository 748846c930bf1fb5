// The 3270 presentation space of an LUA session and the outbound data
// stream that changes it: write commands, orders, the write control
// character, the screen size from the BIND, SSCP screens and the rows
// changed by a write.
#include <algorithm>
#include <cstring>

#include "lu2.h"

namespace hostlink {

const std::uint8_t kAddressCode[64] = {
    0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};

namespace {

std::int32_t next_cell(std::int32_t at) { return at + 1 >= kScreenCells ? 0 : at + 1; }

void null_cell(Session& ss, std::int32_t at) {
  ss.AttrBuffer[static_cast<std::size_t>(at)] = 0;
  put_cells(ss, at, 1, false, 0, 0);
}

// Nulls the unprotected character cells from `CBA` up to the cell before
// `stop` (all cells when they are equal).
void erase_unprotected(Session& ss, std::int32_t stop) {
  std::int32_t at = ss.CBA;
  do {
    const std::uint8_t a = ss.AttrBuffer[static_cast<std::size_t>(at)];
    if ((a & (kFa | kProt)) == 0) null_cell(ss, at);
    at = next_cell(at);
  } while (at != stop);
}

struct Scan {
  bool after_text = false, nulling = false;
};

void program_tab(Session& ss, Scan& sc) {
  propagate_attributes(ss);
  if (ss.CBA >= ss.ScreenSize) {
    ss.CBA = 0;
    return;
  }
  for (std::int32_t at = ss.CBA; at < ss.ScreenSize; ++at) {
    const std::uint8_t a = ss.AttrBuffer[static_cast<std::size_t>(at)];
    if ((a & kFa) != 0 && (a & kProt) == 0) {
      ss.CBA = static_cast<std::uint16_t>(at + 1 >= ss.ScreenSize ? 0 : at + 1);
      sc.nulling = false;
      return;
    }
    if (!sc.after_text && !sc.nulling) continue;
    if ((a & kFa) != 0) {
      sc.after_text = sc.nulling = false;
    } else {
      null_cell(ss, at);
      sc.nulling = true;
    }
  }
  ss.CBA = 0;
}

// Orders with an address: 0 or -1; `stop` receives the address.
std::int32_t address_order(Session& ss, const std::uint8_t* p, std::int32_t left, std::int32_t need,
                           const char* name, std::int32_t* stop) {
  if (left < need) {
    if (detail(ss, kDataStream)) session_trace(ss, "Invalid %s Order, cba=%d", name, ss.CBA);
    return -1;
  }
  *stop = decode_address(p + 1);
  return *stop >= ss.ScreenSize ? -1 : 0;
}

void start_field(Session& ss, std::uint8_t attribute) {
  const auto at = static_cast<std::size_t>(ss.CBA);
  const std::uint8_t six = attribute & 0x3F;
  const std::uint8_t before = ss.AttrBuffer[at] & 0x3F;
  ss.AttrBuffer[at] = static_cast<std::uint8_t>(kFa | six | (six != before ? kChanged : 0));
  put_cells(ss, ss.CBA, 1, false, ss.AttrBuffer[at], 0);
  ss.CBA = static_cast<std::uint16_t>(next_cell(ss.CBA));
  ss.Formatted = 1;
  if (detail(ss, kDataStream)) session_trace(ss, "SF Order, cba=%d", ss.CBA);
}

// One order or data character: bytes consumed, or -1.
std::int32_t one_item(Session& ss, const std::uint8_t* p, std::int32_t left, Scan& sc) {
  std::int32_t stop = 0;
  switch (p[0]) {
    case kSBA:
      if (address_order(ss, p, left, 3, "SBA", &stop) != 0) return -1;
      ss.CBA = static_cast<std::uint16_t>(stop);
      if (detail(ss, kDataStream)) session_trace(ss, "SBA Order to addr=%d", stop);
      sc = Scan{};
      return 3;
    case kEUA:
      if (address_order(ss, p, left, 3, "EUA", &stop) != 0) return -1;
      if (detail(ss, kDataStream)) session_trace(ss, "EUA Order to addr=%d", stop);
      propagate_attributes(ss);
      erase_unprotected(ss, stop);
      ss.CBA = static_cast<std::uint16_t>(stop);
      sc = Scan{};
      return 3;
    case kIC:
      ss.HostCursor = static_cast<std::int16_t>(ss.CBA);
      if (detail(ss, kDataStream)) session_trace(ss, "IC Order, cba=%d", ss.CBA);
      sc = Scan{};
      return 1;
    case kSF:
      if (left < 2) return -1;
      start_field(ss, p[1]);
      sc = Scan{};
      return 2;
    case kRA: {
      if (address_order(ss, p, left, 4, "RA", &stop) != 0) return -1;
      if (detail(ss, kDataStream)) session_trace(ss, "RA Order to addr=%d", stop);
      const std::uint8_t c = to_local(ss, std::max<std::uint8_t>(p[3], 0x40));
      const std::int32_t count =
          stop == ss.CBA ? kScreenCells : (stop - ss.CBA + kScreenCells) % kScreenCells;
      put_cells(ss, ss.CBA, count, false, 0, c);
      ss.CBA = static_cast<std::uint16_t>(stop);
      sc = Scan{};
      return 4;
    }
    case kPT:
      if (detail(ss, kDataStream)) session_trace(ss, "PT Order, cba=%d", ss.CBA);
      program_tab(ss, sc);
      return 1;
    case kGE:
      if (detail(ss, kDataStream)) session_trace(ss, "GE Order, cba=%d", ss.CBA);
      return 1;
    default:
      if (ss.CBA >= ss.ScreenSize) return -1;
      put_cells(ss, ss.CBA, 1, false, 0, to_local(ss, std::max<std::uint8_t>(p[0], 0x40)));
      ss.CBA = static_cast<std::uint16_t>(ss.CBA + 1 >= ss.ScreenSize ? 0 : ss.CBA + 1);
      sc.after_text = true;
      sc.nulling = false;
      return 1;
  }
}

// The orders step of the write commands.
std::int32_t write_orders(Session& ss, const std::uint8_t* data, std::int32_t length) {
  if (length >= 3 && atestrds(ss, data + 2, length - 2) != 0) return -1;
  set_write_cursor(ss);
  ateprwcc(ss);
  return 0;
}

std::int32_t erase_write(Session& ss, const std::uint8_t* data, std::int32_t length,
                         std::int32_t kind) {
  set_screen_size(ss, kind);
  ss.Wcc = 0;
  if (length < 2) return 0;
  ss.Wcc = data[1];
  ss.CharBuffer.fill(0);
  ss.AttrBuffer.fill(0);
  ss.CBA = 0;
  ss.HostCursor = 0;
  ss.Formatted = 0;
  ss.Erased = 1;
  return write_orders(ss, data, length);
}

void erase_all_unprotected(Session& ss) {
  propagate_attributes(ss);
  ss.CBA = 0;
  ss.HostCursor = -1;
  ss.Erased = 0;
  for (std::int32_t at = 0; at < kScreenCells; ++at) {
    if ((ss.AttrBuffer[static_cast<std::size_t>(at)] & (kFa | kProt)) != 0) continue;
    null_cell(ss, at);
    if (ss.HostCursor == -1) ss.HostCursor = static_cast<std::int16_t>(at);
  }
  if (ss.HostCursor == -1)
    ss.HostCursor = 0;
  else
    reset_mdt(ss);
  ss.Aid = kAidNone;
  ss.KeyboardLock = 0;
  if (detail(ss, kKeyboard)) session_trace(ss, "Keyboard UNLOCKED in ate3270i");
  set_write_cursor(ss);
}

}  // namespace

std::int32_t decode_address(const std::uint8_t* two) {
  if (two[0] >= 0x40) return ((two[0] & 0x3F) << 6) | (two[1] & 0x3F);
  return two[0] * 256 + two[1];
}

void encode_address(std::int32_t address, std::uint8_t* two) {
  two[0] = kAddressCode[(address >> 6) & 0x3F];
  two[1] = kAddressCode[address & 0x3F];
}

std::uint8_t to_ebcdic(const Session& ss, std::uint8_t local) {
  return ss.CpTable.size() == 512 ? ss.CpTable[local] : local;
}

std::uint8_t to_local(const Session& ss, std::uint8_t ebcdic) {
  return ss.CpTable.size() == 512 ? ss.CpTable[256u + ebcdic] : ebcdic;
}

std::int32_t ate3270i(Session& ss, const std::uint8_t* data, std::int32_t length) {
  if (length <= 0) return 0;
  reset_row_changes(ss);
  ss.FieldStart = ss.RowEnd = -1;
  if (detail(ss, kDataStream))
    session_trace(ss, "3270 Command=%2.2X, Data length=%d", data[0], length);
  switch (data[0]) {
    case 0xF1:
      ss.Wcc = 0;
      if (length < 2) return 0;
      ss.Erased = 0;
      ss.Wcc = data[1];
      if ((ss.Wcc & 0x01) != 0) reset_mdt(ss);
      return write_orders(ss, data, length);
    case 0xF5:
      return erase_write(ss, data, length, 1);
    case 0x7E:
      return erase_write(ss, data, length, 2);
    case 0x6F:
      erase_all_unprotected(ss);
      return 0;
    case 0xF2:
    case 0xF6:
    case 0x6E:
      host_read(ss, data[0]);
      return 0;
    default:
      return -1;
  }
}

std::int32_t atestrds(Session& ss, const std::uint8_t* data, std::int32_t length) {
  FlowTrace f(ss.server, &ss, "atestrds");
  if (detail(ss, kDataStream)) session_trace(ss, "Data length=%d", length);
  Scan sc;
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t n = one_item(ss, data + at, length - at, sc);
    if (n < 0) return f.ret(-1);
    at += n;
  }
  propagate_attributes(ss);
  return 0;
}

void atesscpi(Session& ss, const std::uint8_t* data, std::int32_t length) {
  static const std::uint8_t kLead[7] = {0x15, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40};
  if (ss.Formatted == 1 || (length >= 7 && std::memcmp(data, kLead, 7) == 0)) {
    ss.CBA = 0;
    ss.CharBuffer.fill(0);
  }
  ss.Erased = ss.Formatted = 0;
  ss.AttrBuffer.fill(0);
  reset_row_changes(ss);
  for (std::int32_t i = 0; i < length; ++i) {
    if (data[i] != 0x15) {
      put_cells(ss, ss.CBA, 1, false, 0, to_local(ss, data[i]));
      ss.CBA = static_cast<std::uint16_t>(next_cell(ss.CBA));
      continue;
    }
    const std::int32_t row_end = (ss.CBA / ss.Columns + 1) * ss.Columns - 1;
    if (row_end > ss.CBA) put_cells(ss, ss.CBA, row_end - ss.CBA, false, 0, 0);
    const std::int32_t next = (ss.CBA / ss.Columns + 1) * ss.Columns;
    ss.CBA = static_cast<std::uint16_t>(next >= ss.ScreenSize ? 0 : next);
  }
  ss.HostCursor = static_cast<std::int16_t>(ss.CBA);
  ss.IBA = ss.CBA;
  set_write_cursor(ss);
  ss.KeyboardLock = 0;
  ss.Clock = 0;
  aterset(ss);
}

void ateprwcc(Session& ss) {
  if (ss.BrkUse == 1 && ss.BrkState == 0) ss.Wcc |= 0x02;
  if ((ss.Wcc & 0x02) == 0 && ss.Bind == 1) return;
  ss.Clock = 0;
  ss.KeyboardLock = 0;
  if (detail(ss, kKeyboard)) session_trace(ss, "Keyboard UNLOCKED in ateprwcc");
  ss.Aid = kAidNone;
  ateupdst(ss);
}

void set_screen_size(Session& ss, std::int32_t kind) {
  if (kind == 1 || kind == 2) ss.AltSize = kind == 2 ? 1 : 0;
  std::int32_t rows = ss.Rows, columns = ss.Columns;
  if (ss.U == 0x02) {
    rows = 24;
    columns = 80;
  } else if (ss.U == 0x7E || (ss.U == 0x7F && ss.AltSize == 0)) {
    rows = ss.DR;
    columns = ss.DC;
  } else if (ss.U == 0x7F) {
    rows = ss.AR;
    columns = ss.AC;
  }
  // Sizes of a refused BIND never reach the presentation space.
  if (rows >= 1 && columns >= 1 && rows <= kMaxRows && columns <= kMaxColumns &&
      rows * columns <= kScreenCells) {
    ss.Rows = static_cast<std::uint16_t>(rows);
    ss.Columns = static_cast<std::uint16_t>(columns);
  }
  ss.ScreenSize = ss.Rows * ss.Columns;
}

void put_cells(Session& ss, std::int32_t start, std::int32_t count, bool mark_only,
               std::uint8_t attribute, std::uint8_t character) {
  bool recording = ss.Columns != 0;
  std::int32_t at = start;
  for (std::int32_t i = 0; i < count; ++i, at = next_cell(at)) {
    const auto cell = static_cast<std::size_t>(at);
    const bool changed = mark_only || static_cast<std::uint8_t>(ss.CharBuffer[cell]) != character;
    if (!mark_only) {
      ss.CharBuffer[cell] = static_cast<char>(character);
      ss.AttrBuffer[cell] = attribute;
    }
    if (!recording || !changed) continue;
    const std::int32_t row = at / ss.Columns, col = at % ss.Columns;
    if (row >= ss.Rows || row >= kMaxRows) {
      recording = false;
      continue;
    }
    std::int16_t* rc = ss.RowChanges[row];
    rc[0] = static_cast<std::int16_t>(rc[0] == -1 ? col : std::min<std::int32_t>(rc[0], col));
    rc[1] = static_cast<std::int16_t>(std::max<std::int32_t>(rc[1], col));
  }
}

void propagate_attributes(Session& ss) {
  ss.Formatted = 0;
  std::uint8_t current = 0;
  bool changed = false;
  std::int32_t first = -1;
  auto visit = [&](std::int32_t at) {
    std::uint8_t& a = ss.AttrBuffer[static_cast<std::size_t>(at)];
    if ((a & kFa) != 0) {
      ss.Formatted = 1;
      if (first == -1) first = at;
      changed = (a & kChanged) != 0;
      a &= static_cast<std::uint8_t>(~kChanged);
      current = a & 0x3F;
      return;
    }
    a = current;
    if (changed && ss.Erased == 0) put_cells(ss, at, 1, true, 0, 0);
  };
  for (std::int32_t at = 0; at < kScreenCells; ++at) visit(at);
  if (first == -1) return;
  for (std::int32_t at = 0; at < first; ++at) visit(at);
}

void reset_mdt(Session& ss) {
  for (auto& a : ss.AttrBuffer)
    if ((a & kFa) != 0) a &= static_cast<std::uint8_t>(~kMdt);
}

void reset_row_changes(Session& ss) {
  for (std::int32_t r = 0; r < ss.Rows && r < kMaxRows; ++r)
    ss.RowChanges[r][0] = ss.RowChanges[r][1] = -1;
}

void set_write_cursor(Session& ss) {
  if (ss.HostCursor == -1) ss.HostCursor = static_cast<std::int16_t>(ss.CBA);
  ss.CBA = static_cast<std::uint16_t>(ss.HostCursor);
}

}  // namespace hostlink
