// Server-side response builders: UI table, list, message, no data and the
// resource summary, and the conversions between the two UI table layouts.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "nodap_int.h"

namespace nodap {
namespace {

using u8 = std::uint8_t;

int32_t add(void* rec, const char* text, int64_t field) {
  return AddString(nmr_block(rec), text, static_cast<u8*>(rec) + field);
}

struct Column {
  int32_t type = 0;
  int32_t number = 0;
  const char* text = nullptr;
};

bool numeric_type(int32_t t) {
  return t == 1 || t == 2 || t == 5 || (t >= 6 && t <= 9) || (t >= 16 && t <= 22);
}

// Text of one column; 872 for an invalid type.
int32_t column_text(const Column& c, char* out, std::size_t size) {
  const int32_t t = c.type;
  if (t == 1 || (t >= 16 && t <= 19)) {
    ShowLongWithSep(out, c.number, thousands_separator(), t);
  } else if (t == 2 || (t >= 6 && t <= 9)) {
    ShowULongWithSep(out, static_cast<uint32_t>(c.number), thousands_separator(), t);
  } else if (t == NMR_COL_TEXT) {
    std::snprintf(out, size, "%s", c.text != nullptr ? c.text : "");
  } else if (t == NMR_COL_TIME) {
    NM_TIMEDATE td;
    TimeDate(c.number, &td, 1);
    std::memcpy(out, &td, 17);
    out[17] = '\0';
  } else if (t == NMR_COL_HEX2) {
    std::snprintf(out, size, "%02X", static_cast<unsigned>(c.number) & 0xFFu);
  } else if (t == NMR_COL_HEX4) {
    std::snprintf(out, size, "%04X", static_cast<unsigned>(c.number) & 0xFFFFu);
  } else if (t == NMR_COL_HEX8) {
    std::snprintf(out, size, "%08X", static_cast<unsigned>(c.number));
  } else {
    return NMR_RC_BAD_COL;
  }
  return 0;
}

// Copies a UI table (rows from src_row0) into dst (rows from dst_row0),
// whose block PrepStrBld has made.
int32_t copy_table(const u8* src, int64_t src_row0, u8* dst, int64_t dst_row0) {
  const int32_t n = field32(src, NMR_UI_ROWS);
  set_field32(dst, NMR_UI_ROWS, n);
  set_field32(dst, NMR_UI_TIME, field32(src, NMR_UI_TIME));
  nmr_block(dst)->lCapacity = nmr_block(const_cast<u8*>(src))->lCapacity;
  int32_t rc = 0;
  for (int64_t field : {NMR_UI_TIMETEXT, NMR_UI_DATETEXT, NMR_UI_TITLE}) {
    const char* text = nmr_text(src, static_cast<uint32_t>(field));
    if (text != nullptr && (rc = add(dst, text, field)) != 0) return rc;
  }
  for (int32_t i = 0; i < n; ++i) {
    const int64_t s = src_row0 + static_cast<int64_t>(i) * NMR_UI_ROW_SIZE;
    const int64_t d = dst_row0 + static_cast<int64_t>(i) * NMR_UI_ROW_SIZE;
    int32_t cols = field32(src, s + NMR_ROW_COLS);
    if (cols < 0) cols = 0;
    if (cols > NMR_UI_MAX_COLS) cols = NMR_UI_MAX_COLS;
    set_field32(dst, d + NMR_ROW_KEY, field32(src, s + NMR_ROW_KEY));
    set_field32(dst, d + NMR_ROW_COLS, cols);
    for (int32_t c = 0; c < cols; ++c) {
      const int64_t off = NMR_ROW_TEXT0 + 4 * c;
      if ((rc = add(dst, nmr_text(src, static_cast<uint32_t>(s + off)), d + off)) != 0) return rc;
    }
  }
  return 0;
}

// Converts a 4102 record in place: rows from `from_row0` to `to_row0`,
// through a temporary record of type `tmp_type`; the caller's area is
// rebuilt over `area` bytes.
int32_t convert_table(u8* r, int64_t from_row0, int64_t to_row0, int32_t tmp_type, int32_t area) {
  const int32_t n = field32(r, NMR_UI_ROWS);
  const int64_t block = static_cast<uint32_t>(field32(r, NMR_OFF_BLOCK));
  if (n < 0 || n > NMR_UI_MAX_ROWS || from_row0 + static_cast<int64_t>(n) * NMR_UI_ROW_SIZE > block)
    return NMR_RC_NO_SIZE;
  std::vector<u8> tmp;
  try {
    tmp.assign(NMR_AREA_SIZE, 0);
  } catch (const std::bad_alloc&) {
    return NMR_RC_NO_MEMORY;
  }
  set_field32(tmp.data(), NMR_OFF_TYPE, tmp_type);
  set_field32(tmp.data(), NMR_UI_ROWS, n);
  int32_t rc = PrepStrBld(tmp.data(), NMR_AREA_SIZE);
  if (rc == 0) rc = copy_table(r, from_row0, tmp.data(), to_row0);
  if (rc != 0) return rc;
  set_field32(r, NMR_OFF_TYPE, NMR_UI_TABLE);
  set_field32(r, NMR_UI_ROWS, n);
  if ((rc = PrepStrBld(r, area)) != 0) return rc;
  if (to_row0 == NMR_UI_ROW0) set_field32(r, NMR_UI_ZERO, 0);
  return copy_table(tmp.data(), to_row0, r, to_row0);
}

bool has_type(const void* r) { return field32(r, NMR_OFF_TYPE) != 0; }

// Starts a UI table or a list: the block is placed behind room for `count`
// rows, then the table holds 0 rows of a capacity of `count`.
int32_t begin_rows(u8* r, int32_t type, int64_t count_field, int32_t count) {
  set_field32(r, count_field, count);
  set_field32(r, NMR_OFF_TYPE, type);
  const int32_t rc = PrepStrBld(r, NMR_AREA_SIZE);
  if (rc != 0) return rc;
  set_field32(r, count_field, 0);
  nmr_block(r)->lCapacity = count;
  return 0;
}

}  // namespace
}  // namespace nodap

using namespace nodap;

extern "C" {

int32_t NoResponseData(void* response) {
  Flow f("NoResponseData");
  if (response == nullptr) return f.ret(kArg1);
  if (has_type(response)) return f.ret(NMR_RC_HAS_TYPE);
  set_field32(response, NMR_OFF_TYPE, NMR_NO_DATA);
  return f.ret(0);
}

int32_t PutMessageResp(void* response, const char* text) {
  Flow f("PutMessageResp");
  if (response == nullptr) return f.ret(kArg1);
  if (has_type(response)) return f.ret(NMR_RC_HAS_TYPE);
  if (text == nullptr) text = "";
  const std::size_t len = std::strlen(text);
  // The text, the (empty) string block and the seal must fit in the area.
  if (43 + len + NMR_BUILD_RESERVE > NMR_AREA_SIZE) return f.ret(kArg2);
  auto* r = static_cast<u8*>(response);
  set_field32(r, NMR_OFF_TYPE, NMR_MESSAGE);
  std::memcpy(r + NMR_MSG_TEXT, text, len + 1);
  return f.ret(PrepStrBld(r, NMR_AREA_SIZE));
}

int32_t PutUIBegin(void* response, int32_t max_rows, int32_t time) {
  Flow f("PutUIBegin");
  if (response == nullptr) return f.ret(kArg1);
  if (max_rows < 0 || max_rows > NMR_UI_MAX_ROWS) return f.ret(kArg2);
  if (time == 0) return f.ret(kArg3);
  auto* r = static_cast<u8*>(response);
  int32_t rc = begin_rows(r, NMR_UI_TABLE, NMR_UI_ROWS, max_rows);
  if (rc != 0) return f.ret(rc);
  set_field32(r, NMR_UI_TITLE, 0);
  set_field32(r, NMR_UI_ZERO, 0);
  set_field32(r, NMR_UI_TIME, time);
  NM_TIMEDATE td;
  TimeDate(time, &td, 2);
  if ((rc = add(r, td.achTime, NMR_UI_TIMETEXT)) != 0) return f.ret(rc);
  if ((rc = add(r, td.achDate, NMR_UI_DATETEXT)) != 0) return f.ret(rc);
  return f.ret(0);
}

int32_t PutUIRow(void* response, int32_t key, ...) {
  Flow f("PutUIRow");
  // The pairs, read up to the end mark, the 16th pair or an invalid type.
  Column cols[NMR_UI_MAX_COLS];
  int ncols = 0;
  bool invalid = false;
  va_list ap;
  va_start(ap, key);
  while (ncols < NMR_UI_MAX_COLS) {
    Column c;
    c.type = va_arg(ap, int32_t);
    if (c.type == NMR_COL_END) break;
    if (c.type == NMR_COL_TEXT) {
      c.text = va_arg(ap, const char*);
    } else if (numeric_type(c.type)) {
      c.number = va_arg(ap, int32_t);
    } else {
      invalid = true;
    }
    cols[ncols++] = c;
    if (invalid) break;
  }
  va_end(ap);
  if (trace_on()) {
    int32_t args[33] = {key};
    for (int i = 0; i < ncols; ++i) {
      args[1 + 2 * i] = cols[i].type;
      args[2 + 2 * i] = cols[i].type == NMR_COL_TEXT
                            ? static_cast<int32_t>(reinterpret_cast<uintptr_t>(cols[i].text))
                            : cols[i].number;
    }
    trace(TRACE_STORAGEDUMP, 0, reinterpret_cast<const char*>(args), sizeof args);
  }
  if (response == nullptr) return f.ret(kArg1);
  auto* r = static_cast<u8*>(response);
  if (field32(r, NMR_OFF_TYPE) != NMR_UI_TABLE) return f.ret(NMR_RC_NOT_UI);
  const int32_t rows = field32(r, NMR_UI_ROWS);
  const NM_STRBLK* blk = nmr_block(r);
  const int64_t row = NMR_UI_ROW0 + static_cast<int64_t>(rows) * NMR_UI_ROW_SIZE;
  if (rows < 0 || rows >= blk->lCapacity ||
      row + NMR_UI_ROW_SIZE >
          static_cast<int64_t>(static_cast<uint32_t>(field32(r, NMR_OFF_BLOCK))))
    return f.ret(NMR_RC_FULL);
  set_field32(r, row + NMR_ROW_KEY, key);
  set_field32(r, row + NMR_ROW_COLS, 0);
  for (int i = 0; i < ncols; ++i) {
    set_field32(r, row + NMR_ROW_COLS, i + 1);
    char text[64];
    int32_t rc = 0;
    if (cols[i].type == NMR_COL_TEXT) {
      rc = add(r, cols[i].text, row + NMR_ROW_TEXT0 + 4 * i);
    } else if ((rc = column_text(cols[i], text, sizeof text)) == 0) {
      rc = add(r, text, row + NMR_ROW_TEXT0 + 4 * i);
    } else {
      trace(TRACE_EVENT, 0, "Invalid col - ndx", i);
      trace(TRACE_EVENT, 0, "            - type", cols[i].type);
    }
    if (rc != 0) return f.ret(rc);
  }
  set_field32(r, NMR_UI_ROWS, rows + 1);
  return f.ret(0);
}

int32_t PutLIBegin(void* response, int32_t lines, const char* title) {
  Flow f("PutLIBegin");
  if (response == nullptr) return f.ret(kArg1);
  if (lines < 1 || lines > NMR_LI_MAX) return f.ret(kArg2);
  auto* r = static_cast<u8*>(response);
  const int32_t rc = begin_rows(r, NMR_LIST, NMR_LI_LINES, lines);
  if (rc != 0) return f.ret(rc);
  return f.ret(add(r, title, NMR_LI_TITLE));
}

int32_t PutLIRow(void* response, const char* text) {
  Flow f("PutLIRow");
  if (response == nullptr) return f.ret(kArg1);
  auto* r = static_cast<u8*>(response);
  if (field32(r, NMR_OFF_TYPE) != NMR_LIST) return f.ret(NMR_RC_NOT_LIST);
  const int32_t lines = field32(r, NMR_LI_LINES);
  const int64_t field = NMR_LI_LINE0 + 4 * static_cast<int64_t>(lines);
  if (lines < 0 || lines >= nmr_block(r)->lCapacity ||
      field + 4 > static_cast<int64_t>(static_cast<uint32_t>(field32(r, NMR_OFF_BLOCK))))
    return f.ret(NMR_RC_FULL);
  const int32_t rc = add(r, text, field);
  if (rc == 0) set_field32(r, NMR_LI_LINES, lines + 1);
  return f.ret(rc);
}

int32_t PutResourceSummary(void* response, int32_t msg_number, const char* status, int32_t health,
                           const int32_t counters[5], const NM_RESFURTHER* further,
                           int32_t small_number) {
  Flow f("PutResourceSummary");
  if (response == nullptr) return f.ret(kArg1);
  if (msg_number == 0) return f.ret(kArg2);
  if (status == nullptr) return f.ret(kArg3);
  auto* s = static_cast<NM_RESSUMMARY*>(response);
  s->lMsgNumber = msg_number;
  s->lHealth = health;
  s->pszStatus = status;
  for (int i = 0; i < 5; ++i) s->alCounters[i] = counters != nullptr ? counters[i] : 0;
  s->further = further != nullptr ? *further : NM_RESFURTHER{nullptr, 0, 0};
  s->lSmall = small_number;
  return f.ret(0);
}

int32_t FormatUIV3ToV2(void* response) {
  Flow f("FormatUIV3ToV2");
  if (response == nullptr) return f.ret(kArg1);
  auto* r = static_cast<u8*>(response);
  if (field32(r, NMR_OFF_TYPE) != NMR_UI_TABLE) return f.ret(NMR_RC_NOT_UI);
  return f.ret(convert_table(r, NMR_UI_ROW0, NMR_UI_ROW0_OLD, NMR_UI_TABLE_OLD, NMR_AREA_SIZE));
}

int32_t FormatUIV2ToV3(void* response) {
  Flow f("FormatUIV2ToV3");
  if (response == nullptr) return f.ret(kArg1);
  auto* r = static_cast<u8*>(response);
  if (field32(r, NMR_OFF_TYPE) != NMR_UI_TABLE) return f.ret(NMR_RC_NOT_UI);
  return f.ret(convert_table(r, NMR_UI_ROW0_OLD, NMR_UI_ROW0, NMR_UI_TABLE, NODAP_MAX_REPLY));
}

}  // extern "C"
