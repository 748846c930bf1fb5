// The statement list's stored form.
#include "vlmcode.h"

#include <algorithm>
#include <cstring>

namespace appstor {

namespace {

constexpr uint8_t kFirstOperation = 13;
constexpr uint8_t kLastOperation = 26;
constexpr uint8_t kLastCondition = 12;
constexpr std::size_t kTextField = 20;
constexpr std::size_t kTextMax = kTextField - 1;

bool type_ok(uint8_t t) { return t == 'C' || t == 'V' || t == 'X'; }

// A text of a 20-byte field, read within it.
std::size_t text_len(const char* field) { return ::strnlen(field, kTextField); }
bool text_ok(const char* field) {
  const std::size_t n = text_len(field);
  return n >= 1 && n <= kTextMax;
}

bool passes_checks(const VADVLMStatement& s) {
  if (!text_ok(s.opparm) || s.op_type < kFirstOperation || s.op_type > kLastOperation ||
      !type_ok(s.opparm_type))
    return false;
  if (s.if_type == 0) return true;
  return text_ok(s.ifparm_1) && text_ok(s.ifparm_2) && s.if_type <= kLastCondition &&
         type_ok(s.ifparm_1_type) && type_ok(s.ifparm_2_type);
}

void put_parm(std::vector<uint8_t>& b, uint8_t type, const char* field) {
  const std::size_t n = text_len(field);
  b.push_back(static_cast<uint8_t>(n + 3));
  b.push_back(type);
  b.insert(b.end(), field, field + n);
  b.push_back(0);
}

void put_statement(std::vector<uint8_t>& b, const VADVLMStatement& s) {
  if (s.if_type != 0) {
    b.push_back(static_cast<uint8_t>(text_len(s.ifparm_1) + text_len(s.ifparm_2) + 8));
    b.push_back(s.if_type);
    put_parm(b, s.ifparm_1_type, s.ifparm_1);
    put_parm(b, s.ifparm_2_type, s.ifparm_2);
  }
  b.push_back(static_cast<uint8_t>(text_len(s.opparm) + 5));
  b.push_back(s.op_type);
  put_parm(b, s.opparm_type, s.opparm);
}

// One parameter at `at` within the element's end: its type and text (cut
// to 19 characters); the position behind it.
std::size_t get_parm(const uint8_t* rec, std::size_t at, std::size_t end, uint8_t* type,
                     char (&text)[kTextField]) {
  std::memset(text, 0, sizeof text);
  if (at + 2 > end) return end;
  const std::size_t size = rec[at];
  *type = rec[at + 1];
  const std::size_t stop = std::min(end, at + std::max<std::size_t>(size, 2));
  const std::size_t n = std::min(stop - (at + 2), kTextMax);
  const auto* t = reinterpret_cast<const char*>(rec + at + 2);
  std::memcpy(text, t, ::strnlen(t, n));
  return stop;
}

}  // namespace

bool encode_statements(const VADVLMStatement* stmts, std::size_t count, VlmRecord& out) {
  out.bytes.clear();
  out.complete = true;
  for (std::size_t i = 0; i < count && out.bytes.size() < kVlmRecordMax; ++i) {
    if (!passes_checks(stmts[i])) out.complete = false;
    put_statement(out.bytes, stmts[i]);
  }
  out.bytes.push_back(0);
  out.bytes.push_back(0);
  return out.bytes.size() < kVlmRecordMax;
}

int32_t decode_statements(const uint8_t* rec, std::size_t length, VADVLMStatement* out, int32_t max,
                          bool* more) {
  *more = false;
  int32_t count = 0;
  if (max <= 0) {
    *more = length > 0 && rec[0] != 0;
    return 0;
  }
  std::memset(&out[0], 0, sizeof out[0]);
  for (std::size_t at = 0; at < length && rec[at] != 0;) {
    if (count == max) {
      *more = true;
      break;
    }
    const std::size_t end = std::min(length, at + std::max<std::size_t>(rec[at], 2));
    const uint8_t code = at + 1 < end ? rec[at + 1] : 0;
    VADVLMStatement& s = out[count];
    if (code <= kLastCondition) {
      s.if_type = code;
      const std::size_t next = get_parm(rec, at + 2, end, &s.ifparm_1_type, s.ifparm_1);
      get_parm(rec, next, end, &s.ifparm_2_type, s.ifparm_2);
    } else {
      s.op_type = code;
      get_parm(rec, at + 2, end, &s.opparm_type, s.opparm);
      if (++count < max) std::memset(&out[count], 0, sizeof out[count]);
    }
    at = end;
  }
  return count;
}

}  // namespace appstor
