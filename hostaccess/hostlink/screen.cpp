// The host screen requests: PutData, GetData, GetOIA, PutKeys, QueryScreen
// and SearchScreen, each on the LU2 engine's presentation space (LUA) or
// through the session's service process (EHLLAPI). On LUA sessions every
// screen operation holds the session's `SnaMutex`, as the reader does.
#include <algorithm>
#include <cstring>
#include <optional>

#include "lu2.h"
#include "vsbase/testclock.h"

namespace hostlink {
namespace {

void sleep_ms(std::int32_t ms) {
  cs_thread_sleep(static_cast<std::uint32_t>(vsbase::scaled_ms(ms)));
}

// A text field of a request: up to its NUL and within the request's data.
std::string bounded_text(const GS_HDR* rec, const char* text, std::size_t room) {
  const std::size_t given =
      rec->usDataLen > HL_OFS_TEXT ? std::min<std::size_t>(rec->usDataLen - HL_OFS_TEXT, room) : 0;
  return std::string(text, strnlen(text, given));
}

std::int32_t row_col_check(Server& s, Session& ss, std::int32_t row, std::int32_t col) {
  FlowTrace f(&s, &ss, "RowColCheck");
  if (ss.eType != kLua && ss.eType <= kAscii) {
    const std::int32_t r = ehl_get_screen_size(s, ss);
    if (r != 0) return f.ret(r);
  } else if (ss.eType != kLua) {
    return f.ret(HL_RC_FAILED);
  }
  std::int32_t result = 0;
  if (row == 0 || row > ss.Rows)
    result = HL_RC_ROW;
  else if (col == 0 || col > ss.Columns)
    result = HL_RC_COLUMN;
  else
    ss.StartAddress = static_cast<std::uint16_t>((row - 1) * ss.Columns + col - 1);
  session_trace(ss, "RowColCheck Row=%d Col=%d RC=%d", row, col, result);
  return f.ret(result);
}

// Waits while the service process's provider answers busy (at most 5 s).
void ehl_settle(Server& s, Session& ss) {
  for (int i = 0; i < 50 && ehl_wait(s, ss) == HL_RC_BUSY; ++i) sleep_ms(100);
}

// One step of the growing sleep: true once `elapsed` reaches `limit`.
bool wait_timeout(Session& ss, std::int32_t limit, std::int32_t* elapsed) {
  const std::int32_t e = *elapsed;
  const std::int32_t step = e <= 999     ? 50
                            : e <= 2999  ? 100
                            : e <= 9999  ? 200
                            : e <= 16999 ? 350
                            : e <= 29999 ? 500
                            : e < 60000  ? 1000
                                         : 2000;
  sleep_ms(step);
  *elapsed += step;
  if ((ss.TraceGroups & (kKeyboard | 0x08)) != 0)
    session_trace(ss, "wait_timeout step=%d elapsed=%d limit=%d", step, *elapsed, limit);
  return *elapsed >= limit;
}

bool clock_on(Session& ss) {
  SnaLock lock(ss);
  return ss.Clock == 1;
}

std::int32_t kybd_wait(Server& s, Session& ss) {
  FlowTrace f(&s, &ss, "kybd_wait");
  if ((ss.ReqFlags & HL_FLAG_NO_WAIT) != 0) return 0;
  const std::int32_t limit = (ss.KeyTimeout == 0 ? 60 : ss.KeyTimeout) * 1000;
  sleep_ms(50);
  std::int32_t elapsed = 0;
  for (;;) {
    if (ss.eType == kLua ? !clock_on(ss) : ehl_wait(s, ss) == 0) return 0;
    if (wait_timeout(ss, limit, &elapsed)) {
      session_trace(ss, "kybd_wait: keyboard still locked after %d ms", elapsed);
      return f.ret(HL_RC_TIMEOUT);
    }
  }
}

// ---- PutData ----

std::int32_t put_data_lua(Server& s, Session& ss, const HL_PUTDATA_REQ& q,
                          const std::string& text) {
  FlowTrace f(&s, &ss, "PutDataLUA");
  SnaLock lock(ss);
  aterset(ss);
  std::int32_t result = 0;
  if ((q.row != 0 || q.column != 0) && ss.SessionOwner == 1)
    result = row_col_check(s, ss, q.row, q.column);
  else
    ss.StartAddress = ss.CBA;
  if (result != 0) return f.ret(result);
  ss.CBA = ss.StartAddress;
  ss.FieldStart = ss.RowEnd = -1;
  for (char c : text)
    if (atestch(ss, static_cast<std::uint8_t>(c)) != 0) return f.ret(HL_RC_REFUSED);
  return 0;
}

std::int32_t put_data_ehl(Server& s, Session& ss, const HL_PUTDATA_REQ& q,
                          const std::string& text) {
  FlowTrace f(&s, &ss, "PutDataEHL");
  ehl_settle(s, ss);
  if (q.row != 0 || q.column != 0) {
    std::int32_t r = row_col_check(s, ss, q.row, q.column);
    if (r != 0) return f.ret(r);
    ss.CursorRow = q.row;
    ss.CursorCol = q.column;
    r = ehl_set_cursor(s, ss);
    if (r != 0) return f.ret(r);
  }
  for (std::size_t at = 0; at < text.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, text.size() - at);
    const std::int32_t r = ehl_send(s, ss, text.data() + at, static_cast<std::int32_t>(n), true);
    if (r != 0) return f.ret(r);
  }
  return 0;
}

void put_data(Server& s, GS_HDR* rec, std::int32_t instance) {
  HL_PUTDATA_REQ q = load<HL_PUTDATA_REQ>(rec);
  const std::string text = bounded_text(rec, q.text, HL_SCREEN_LEN);
  Session* ss = nullptr;
  std::int32_t result = find_session(s, q.handle, instance, &ss);
  FlowTrace f(&s, ss, "PutData");
  if (result == 0) {
    // Typed text is traced as its length only.
    session_trace(*ss, "PutData Row=%d Col=%d Flags=%8.8X Length=%d", q.row, q.column, q.flags,
                  static_cast<int>(text.size()));
    ss->ReqFlags = static_cast<std::int32_t>(q.flags);
    if (ss->eType == kLua) {
      result = put_data_lua(s, *ss, q, text);
      cs_eventsem_post(ss->RefreshEvent);
    } else if (!text.empty()) {
      result = put_data_ehl(s, *ss, q, text);
    }
  }
  q.result = static_cast<std::int16_t>(result);
  f.ret(result);
  answer(rec, &q, HL_LEN_PUTDATA);
}

// ---- GetData ----

std::int32_t get_length(const Session& ss, std::int32_t asked) {
  const std::int32_t left = std::max<std::int32_t>(ss.ScreenSize - ss.StartAddress, 0);
  return asked == 0 || asked > left ? left : asked;
}

void get_data(Server& s, GS_HDR* rec, std::int32_t instance) {
  HL_GETDATA_REQ q = load<HL_GETDATA_REQ>(rec);
  Session* ss = nullptr;
  std::int32_t result = find_session(s, q.handle, instance, &ss);
  FlowTrace f(&s, ss, "GetData");
  std::int32_t length = 0;
  // The reply carries no more characters than the caller takes.
  const std::int32_t room =
      std::max<std::int32_t>(static_cast<std::int32_t>(rec->usMaxReply) - HL_LEN_GETDATA_BASE, 0);
  std::memset(q.data, 0, sizeof q.data);
  if (result == 0 && ss->eType == kLua) {
    SnaLock lock(*ss);
    result = row_col_check(s, *ss, q.row, q.column);
    if (result == 0) {
      length = std::min(get_length(*ss, q.length), room);
      for (std::int32_t i = 0; i < length; ++i) {
        const char c = ss->CharBuffer[static_cast<std::size_t>(ss->StartAddress + i)];
        q.data[i] = c == '\0' ? ' ' : c;
      }
      if (ss->Clock == 1) result = HL_RC_BUSY;
    }
  } else if (result == 0) {
    result = row_col_check(s, *ss, q.row, q.column);
    if (result == 0) {
      const std::int32_t position = (q.row - 1) * ss->Columns + q.column;
      length = std::min(get_length(*ss, q.length), room);
      session_trace(*ss, "Getting screen data: Start=%d Len=%d CBA=%d PSSize=%d", position, length,
                    ss->StartAddress, ss->ScreenSize);
      result = ehl_get(s, *ss, q.data, position, length);
      if (result != 0) length = 0;
    }
  }
  if (ss != nullptr && (result == 0 || result == HL_RC_BUSY))
    session_trace(*ss, "GetData Row=%d Col=%d Length=%d", q.row, q.column, length);
  q.result = static_cast<std::int16_t>(result);
  q.length = static_cast<std::uint16_t>(length);
  f.ret(result);
  answer(rec, &q,
         static_cast<std::size_t>(HL_LEN_GETDATA_BASE +
                                  (result == 0 || result == HL_RC_BUSY ? length : 0)));
}

// ---- GetOIA ----

char map_character(std::uint8_t code) {
  if (code >= 0x80 && code <= 0x99) return static_cast<char>(code - 31);
  if (code >= 0xA0 && code <= 0xB9) return static_cast<char>(code - 95);
  if (code >= 0x20 && code <= 0x29) return static_cast<char>(code + 16);
  return ' ';
}

char map_symbol(std::uint8_t code) {
  static const struct {
    std::uint8_t code;
    char c;
  } kSymbols[] = {
      {0x08, '>'},    {0x09, '<'},    {0x0A, '['},    {0xC4, '['},    {0x0B, ']'},
      {0xC5, ']'},    {0x0C, ')'},    {0x0D, '('},    {0x0E, '}'},    {0x0F, '{'},
      {0x10, ' '},    {0x11, '='},    {0x14, '/'},    {0x15, '\\'},   {0x16, '|'},
      {0xD1, '|'},    {0x17, '\xDD'}, {0x18, '?'},    {0xF1, '?'},    {0x19, '!'},
      {0x1A, '$'},    {0x1B, '\x9C'}, {0x1F, '\x0F'}, {0x2C, '#'},    {0x2D, '@'},
      {0x2E, '%'},    {0x2F, '_'},    {0x30, '&'},    {0x31, '-'},    {0xC1, '-'},
      {0xD5, '-'},    {0xF5, '-'},    {0xF6, '-'},    {0x32, '.'},    {0x33, ','},
      {0x34, ':'},    {0x35, '+'},    {0x3A, '^'},    {0xD0, '^'},    {0x3B, '~'},
      {0xAC, 'M'},    {0xAD, 'N'},    {0xB2, 'S'},    {0xBE, ';'},    {0xBF, '*'},
      {0xC6, 'X'},    {0xC7, 'o'},    {0xFA, 'o'},    {0xC8, '\x1B'}, {0xC9, 'x'},
      {0xFB, 'x'},    {0xCC, 'A'},    {0xCD, 'B'},    {0xCF, '\xFE'}, {0xE2, '\x1A'},
      {0xE3, '\x18'}, {0xE4, '\x0C'}, {0xF0, '\x0C'}, {0xF4, '4'},
  };
  for (const auto& m : kSymbols)
    if (m.code == code) return m.c;
  return map_character(code);
}

// "COMM" or "MACH" with its three-character code at `at` of the text.
void comm_or_mach(char* t, std::vector<bool>& keep, std::int32_t at) {
  static const std::uint8_t kComm[4] = {0xC1, 0xC0, 0xC2, 0xC3};
  auto* u = reinterpret_cast<std::uint8_t*>(t);
  if (std::memcmp(u + at, kComm, 4) == 0) {
    std::memcpy(t + at, "COMM", 4);
    std::fill(keep.begin() + at, keep.begin() + at + 4, true);
  } else if (u[at] == 0xFB) {
    for (int i = 0; i < 3; ++i) t[at + 4 + i] = map_character(u[at + 1 + i]);
    std::memcpy(t + at, "MACH", 4);
    std::fill(keep.begin() + at, keep.begin() + at + 7, true);
  }
}

}  // namespace

std::int32_t convert_oia(Session& ss, char* text, std::int32_t length) {
  FlowTrace f(ss.server, &ss, "ConvertOIA");
  if (text == nullptr) {
    session_trace(ss, "???? No string given");
    return f.ret(1);
  }
  if (length < 1 || length > 255) {
    session_trace(ss, "???? String length invalid: %d", length);
    return f.ret(1);
  }
  const std::int32_t n = std::min(length, 80);
  std::vector<bool> keep(static_cast<std::size_t>(std::max(length, 80)), false);
  if (n > 16 && static_cast<std::uint8_t>(text[8]) == 0xC6) comm_or_mach(text, keep, 10);
  if (n > 23) comm_or_mach(text, keep, 18);
  for (std::int32_t i = 0; i < length; ++i)
    if (!keep[static_cast<std::size_t>(i)])
      text[i] = map_symbol(static_cast<std::uint8_t>(text[i]));
  return 0;
}

namespace {

std::int32_t get_oia_ehl(Server& s, Session& ss, HL_GETOIA_REPLY& r) {
  char oia[EHL_OIA_LEN] = {};
  std::int32_t result = ehl_get_oia(s, ss, oia);
  if (result != 0) return result;
  std::memcpy(r.text, oia + 1, 80);
  r.nul = '\0';
  result = convert_oia(ss, r.text, 80);
  for (int i = 1; i <= 3; ++i)
    if (r.text[i] == '\0') r.text[i] = ' ';
  const std::size_t at = s.old_oia ? 72 : 64;
  std::memset(r.text + at, ' ', 8);
  std::memcpy(r.text + at, ss.Name, strnlen(ss.Name, 8));
  for (int b = 0; b < 22; ++b)
    for (int bit = 0; bit < 8; ++bit)
      r.indicators[b * 8 + bit] =
          (static_cast<std::uint8_t>(oia[81 + b]) & (0x80 >> bit)) ? '1' : '0';
  return result;
}

void get_oia(Server& s, GS_HDR* rec, std::int32_t instance) {
  const HL_HANDLE_REQ q = load<HL_HANDLE_REQ>(rec);
  HL_GETOIA_REPLY r{};
  r.handle = q.handle;
  Session* ss = nullptr;
  std::int32_t result = find_session(s, q.handle, instance, &ss);
  FlowTrace f(&s, ss, "GetOIA");
  if (result == 0 && ss->eType == kLua) {
    SnaLock lock(*ss);
    set_screen_size(*ss, 0);
    std::memcpy(r.text, ss->OiaLine, 80);
    std::memset(r.indicators, '0', sizeof r.indicators);
  } else if (result == 0) {
    result = get_oia_ehl(s, *ss, r);
  }
  r.result = static_cast<std::int16_t>(result);
  f.ret(result);
  answer(rec, &r, HL_LEN_GETOIA);
}

// ---- PutKeys ----

// An AID key on an LUA session: the key, or `atesclik` when the LU-LU
// session does not own the screen. -1: wait for the keyboard.
std::int32_t lua_aid(Session& ss, std::uint8_t aid) {
  if (ss.KeyboardLock == 1) return HL_RC_REFUSED;
  if (ss.SessionOwner == 1)
    aid_key(ss, aid);
  else
    atesclik(ss);
  return -1;
}

std::int32_t lua_key(Session& ss, char key) {
  if (key >= '1' && key <= '9') return lua_aid(ss, pf_aid(key - '0'));
  if (key >= 'a' && key <= 'o') return lua_aid(ss, pf_aid(key - 'a' + 10));
  if (key == 'x' || key == 'y' || key == 'z')
    return lua_aid(ss, key == 'x' ? kAidPA1 : key == 'y' ? kAidPA2 : kAidPA3);
  const bool attention = key == 'E' || key == 'C' || key == 'A' || key == 'S' || key == 'F';
  if (attention && ss.KeyboardLock == 1) return HL_RC_REFUSED;
  switch (key) {
    case 'E':
      if (ss.SessionOwner == 1 && ss.DataTraffic == 1)
        aid_key(ss, kAidEnter);
      else if (ss.SessionOwner == 2)
        atesentr(ss);
      else
        atesclik(ss);
      return -1;
    case 'C':
      if (ss.SessionOwner == 1)
        atecler(ss);
      else if (ss.SessionOwner == 2)
        atescler(ss);
      else
        atesclik(ss);
      return -1;
    case 'A':
      return -1;  // KeyAttn does nothing
    case 'S':
      sys_req(ss);
      return -1;
    case 'F':
      ateeeof(ss);
      return 0;
    case 'T':
      if (ss.KeyboardLock != 1) tab_forward(ss);
      return 0;
    case 'B':
      if (ss.KeyboardLock != 1) tab_backward(ss);
      return 0;
    case 'N':
      if (ss.KeyboardLock != 1) new_line(ss);
      return 0;
    case 'R':
      return 0;
    default:
      session_trace(ss, "Invalid keystroke mnemonic: %c", key);
      return HL_RC_MNEMONIC;
  }
}

std::string ehl_key_text(const Session& ss, char key) {
  if ((key >= '1' && key <= '9') || (key >= 'a' && key <= 'o') || key == 'x' || key == 'y' ||
      key == 'z')
    return std::string("@") + key;
  switch (key) {
    case 'E':
      return ss.eType == kAscii ? "@N" : "@E";
    case 'A':
      return "@A@Q";
    case 'S':
      return "@A@H";
    case 'D':
      return "@v";
    case 'U':
      return "@u";
    case 'X':
      return "@A@E";
    default:
      return std::string("@") + key;
  }
}

std::int32_t put_keys_lua(Server& s, Session& ss, char key) {
  FlowTrace f(&s, &ss, "PutKeysLUA");
  std::int32_t result = 0;
  {
    SnaLock lock(ss);
    aterset(ss);
    result = lua_key(ss, key);
  }
  return f.ret(result == -1 ? kybd_wait(s, ss) : result);
}

std::int32_t put_keys_ehl(Server& s, Session& ss, char key) {
  FlowTrace f(&s, &ss, "PutKeysEHL");
  const std::string keys = ehl_key_text(ss, key);
  ehl_settle(s, ss);
  std::int32_t result = ehl_send(s, ss, keys.data(), static_cast<std::int32_t>(keys.size()), false);
  if (result == 0) result = kybd_wait(s, ss);
  return f.ret(result);
}

void put_keys(Server& s, GS_HDR* rec, std::int32_t instance) {
  HL_PUTKEYS_REQ q = load<HL_PUTKEYS_REQ>(rec);
  Session* ss = nullptr;
  std::int32_t result = find_session(s, q.handle, instance, &ss);
  FlowTrace f(&s, ss, "PutKeys");
  if (result == 0) {
    session_trace(*ss, "PutKey=<%c> Timeout=%d Flags=%8.8X", q.key, q.seconds, q.flags);
    ss->ReqFlags = static_cast<std::int32_t>(q.flags);
    ss->KeyTimeout = q.seconds;
    result = ss->eType == kLua ? put_keys_lua(s, *ss, q.key) : put_keys_ehl(s, *ss, q.key);
  }
  q.result = static_cast<std::int16_t>(result);
  f.ret(result);
  answer(rec, &q, HL_LEN_PUTKEYS);
}

// ---- QueryScreen ----

void query_screen(Server& s, GS_HDR* rec, std::int32_t instance) {
  const HL_HANDLE_REQ q = load<HL_HANDLE_REQ>(rec);
  HL_QUERY_REPLY r{};
  r.handle = q.handle;
  Session* ss = nullptr;
  std::int32_t result = find_session(s, q.handle, instance, &ss);
  FlowTrace f(&s, ss, "QueryScreen");
  if (result == 0 && ss->eType == kLua) {
    // The engine's cursor is the buffer address between writes.
    SnaLock lock(*ss);
    ss->CursorRow = static_cast<std::uint16_t>(ss->CBA / ss->Columns + 1);
    ss->CursorCol = static_cast<std::uint16_t>(ss->CBA % ss->Columns + 1);
  } else if (result == 0) {
    result = ehl_get_screen_size(s, *ss);
    if (result == 0) result = ehl_get_cursor(s, *ss);
  }
  if (ss != nullptr && result != HL_RC_HANDLE) {
    r.rows = ss->Rows;
    r.columns = ss->Columns;
    r.cursor_row = ss->CursorRow;
    r.cursor_column = ss->CursorCol;
    session_trace(*ss, "QueryScreen: CurrRow=%d CurrCol=%d Rows=%d Cols=%d", r.cursor_row,
                  r.cursor_column, r.rows, r.columns);
  }
  r.result = static_cast<std::int16_t>(result);
  f.ret(result);
  answer(rec, &r, HL_LEN_QUERY);
}

// ---- SearchScreen ----

char printable(char c) {
  const auto u = static_cast<std::uint8_t>(c);
  return u < 0x20 || u >= 0x80 ? ' ' : c;
}

// The first address from `StartAddress` within `width` where the text is.
std::int32_t find_text(const Session& ss, const std::string& text, std::int32_t width) {
  for (std::int32_t k = 0; k < width; ++k) {
    const std::int32_t at = ss.StartAddress + k;
    bool match = true;
    for (std::size_t i = 0; i < text.size() && match; ++i)
      match = printable(ss.CharBuffer[static_cast<std::size_t>(at) + i]) == text[i];
    if (match) return at;
  }
  return -1;
}

std::int32_t search_once(Server& s, Session& ss, const std::string& text, std::int32_t width) {
  if (ss.eType != kLua) {
    std::vector<char> part(static_cast<std::size_t>(ss.ScreenSize - ss.StartAddress) + 1, '\0');
    const std::int32_t r =
        ehl_get(s, ss, part.data(), ss.StartAddress + 1, ss.ScreenSize - ss.StartAddress);
    if (r != 0) return -2;
    std::copy(part.begin(), part.end() - 1, ss.CharBuffer.begin() + ss.StartAddress);
    return find_text(ss, text, width);
  }
  SnaLock lock(ss);
  return find_text(ss, text, width);
}

// The start and width of a search: 0, or the result that ends it.
std::int32_t search_range(Server& s, Session& ss, const HL_SEARCH_REQ& q, const std::string& text,
                          std::int32_t* width) {
  std::optional<SnaLock> lock;
  if (ss.eType == kLua) lock.emplace(ss);
  std::int32_t result = 0;
  if (q.row == 0 && q.column == 0) {
    ss.StartAddress = 0;
    if (ss.eType != kLua) result = ehl_get_screen_size(s, ss);
  } else {
    result = row_col_check(s, ss, q.row, q.column);
  }
  const auto length = static_cast<std::int32_t>(text.size());
  if (result == 0 && ss.StartAddress + length > ss.ScreenSize) result = HL_RC_NOT_FOUND;
  session_trace(ss, "SearchScreen: usLength=%d, cbaLocal=%d, ulPsSize=%d", length, ss.StartAddress,
                ss.ScreenSize);
  if (result != 0) return result;
  const std::int32_t widest = ss.ScreenSize - ss.StartAddress - length + 1;
  *width = q.width == 0 || q.width > widest ? widest : q.width;
  session_trace(ss, "SearchScreen: usMaxAllowableWidth=%d, usWidth=%d", widest, *width);
  return 0;
}

std::int32_t search(Server& s, Session& ss, const HL_SEARCH_REQ& q, const std::string& text,
                    std::int32_t instance, HL_SEARCH_REQ& r) {
  std::int32_t width = 0;
  std::int32_t result = search_range(s, ss, q, text, &width);
  if (result != 0) return result;
  const std::int32_t attempts = q.seconds == 0 ? 1 : q.seconds + 1;
  for (std::int32_t a = 0; a < attempts && result == 0; ++a) {
    const std::int32_t at = search_once(s, ss, text, width);
    if (at == -2) return HL_RC_FAILED;
    if (at >= 0) {
      std::optional<SnaLock> lock;
      if (ss.eType == kLua) lock.emplace(ss);
      r.row = static_cast<std::uint16_t>(at / ss.Columns + 1);
      r.column = static_cast<std::uint16_t>(at % ss.Columns + 1);
      return 0;
    }
    if (a + 1 == attempts) break;
    sleep_ms(1000);
    Session* again = nullptr;
    result = find_session(s, q.handle, instance, &again);
  }
  return result != 0 ? result : q.seconds != 0 ? HL_RC_TIMEOUT : HL_RC_NOT_FOUND;
}

void search_screen(Server& s, GS_HDR* rec, std::int32_t instance) {
  HL_SEARCH_REQ q = load<HL_SEARCH_REQ>(rec);
  const std::string text = bounded_text(rec, q.text, HL_SCREEN_LEN);
  HL_SEARCH_REQ r = q;
  r.row = r.column = 0;
  Session* ss = nullptr;
  std::int32_t result = find_session(s, q.handle, instance, &ss);
  FlowTrace f(&s, ss, "SearchScreen");
  if (result == 0) {
    // The searched text is traced as its length only.
    session_trace(*ss, "SearchScreen Row=%d Col=%d Timeout=%d Width=%d Length=%d", q.row, q.column,
                  q.seconds, q.width, static_cast<int>(text.size()));
    result = search(s, *ss, q, text, instance, r);
  }
  r.result = static_cast<std::int16_t>(result);
  f.ret(result);
  answer(rec, &r, HL_LEN_SEARCH);
}

constexpr Request kScreenRequests[] = {
    {HL_FN_PUTDATA, "PutData", put_data, locframe::taken(HL_LEN_PUTDATA), {HL_LEN_PUTDATA}},
    {HL_FN_GETDATA,
     "GetData",
     get_data,
     locframe::taken(sizeof(HL_GETDATA_REQ)),
     {HL_LEN_GETDATA_BASE}},
    {HL_FN_GETOIA, "GetOIA", get_oia, locframe::taken(HL_LEN_HANDLE), {HL_LEN_GETOIA}},
    {HL_FN_PUTKEYS, "PutKeys", put_keys, locframe::taken(HL_LEN_PUTKEYS), {HL_LEN_PUTKEYS}},
    {HL_FN_QUERY, "QueryScreen", query_screen, locframe::taken(HL_LEN_HANDLE), {HL_LEN_QUERY}},
    {HL_FN_SEARCH,
     "SearchScreen",
     search_screen,
     locframe::taken(sizeof(HL_SEARCH_REQ)),
     {HL_LEN_SEARCH}},
};

}  // namespace

std::span<const Request> screen_requests() { return kScreenRequests; }

}  // namespace hostlink
