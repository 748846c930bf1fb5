// Response records and string blocks: build, seal, accept and copy.
//
// Every text field holds the record-relative offset of its text; every
// entry remembers how far back its field lies. Sealing and accepting walk
// the entries, check that each entry and each field lies inside the record,
// and rewrite the fields from the entries, so a record is position
// independent and a corrupt offset or length is refused, never followed.
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "nodap_int.h"

namespace nodap {
namespace {

using u8 = std::uint8_t;

// Size rule of a record type: base + row x the count at count_off (no
// count field: -1). The message record follows its text.
struct SizeRule {
  int32_t type;
  int64_t base;
  int64_t row;
  int64_t count_off;
};

constexpr SizeRule kSizeRules[] = {
    {NMR_SERVER_UI, 372, 0, -1},
    {NMR_UI_TABLE, 64, NMR_UI_ROW_SIZE, NMR_UI_ROWS},
    {NMR_LIST, 48, 4, NMR_LI_LINES},
    {NMR_MESSAGE, 43, 0, -1},
    {NMR_NODE_INFO, 44, NMR_NI_ENTRY_SIZE, NMR_NI_COUNT},
    {NMR_NODE_DETAIL, 228, NMR_ND_ENTRY_SIZE, NMR_ND_COUNT},
    {NMR_RC_ONLY, 44, 0, -1},
    {NMR_PATH_TRACE, 50, 0, -1},
    {NMR_SUSP_RESUME, 100, 0, -1},
    {NMR_LOG_LINES, 44, 4, NMR_LL_COUNT},
    {NMR_NODE_TIME, 70, 0, -1},
    {NMR_CMD_OUTPUT, 44, 4, NMR_LL_COUNT},
    {NMR_SRV_GROUPS, 44, NMR_SG_ENTRY_SIZE, NMR_PG_COUNT},
    {NMR_CLI_GROUPS, 44, NMR_CG_ENTRY_SIZE, NMR_PG_COUNT},
    {NMR_SRV_DETAIL, 48, NMR_PD_ENTRY_SIZE, NMR_PD_COUNT},
    {NMR_CLI_DETAIL, 48, NMR_PD_ENTRY_SIZE, NMR_PD_COUNT},
    {NMR_PWD_VERIFY, 44, 0, -1},
    {NMR_UI_TABLE_OLD, 60, NMR_UI_ROW_SIZE, NMR_UI_ROWS},
};

const SizeRule* size_rule(const void* r, int64_t avail) {
  if (r == nullptr || avail < NMR_HDR_SIZE) return nullptr;
  const int32_t type = field32(r, NMR_OFF_TYPE);
  for (const SizeRule& rule : kSizeRules)
    if (rule.type == type) return &rule;
  return nullptr;
}

// Walks the block of a record lying in `avail` bytes. On success gives the
// fields to rewrite (field offset, text offset) and the end of the entries.
struct Walk {
  int64_t block = 0;
  int64_t end = 0;
  NM_STRBLK hdr{};
  std::vector<std::pair<uint32_t, uint32_t>> fields;
};

int32_t walk_block(const u8* r, int64_t avail, Walk* w) {
  const int64_t fixed = fixed_size(r, avail);
  if (fixed < 0) return NMR_RC_NO_SIZE;
  // The count field and a message's text size the record: no text field
  // may lie on them.
  const SizeRule* rule = size_rule(r, avail);
  const int64_t count_off = rule->count_off;
  const int64_t b = static_cast<uint32_t>(field32(r, NMR_OFF_BLOCK));
  if (b < fixed || b < NMR_HDR_SIZE || b + NMB_HDR_SIZE > avail) {
    trace_event("Block offset outside record", static_cast<int32_t>(b));
    return NMR_RC_NO_SIZE;
  }
  std::memcpy(&w->hdr, r + b, sizeof w->hdr);
  const int64_t used = w->hdr.lUsed;
  const int64_t count = w->hdr.lCount;
  if (used < 0 || count < 0 || count * NMB_ENTRY_EXTRA > used || b + NMB_HDR_SIZE + used > avail) {
    trace_event("Block length outside record", w->hdr.lUsed);
    return NMR_RC_NO_SIZE;
  }
  const int64_t end = b + NMB_HDR_SIZE + used;
  w->block = b;
  w->end = end;
  w->fields.clear();
  w->fields.reserve(static_cast<std::size_t>(count));
  int64_t pos = b + NMB_HDR_SIZE;
  for (int64_t i = 0; i < count; ++i) {
    if (pos + NMB_ENTRY_EXTRA > end) return NMR_RC_NO_SIZE;
    const int64_t field = pos - static_cast<int64_t>(field32(r, pos));
    const int64_t fields_end = rule->type == NMR_MESSAGE ? NMR_MSG_TEXT : b;
    const bool outside = field < NMR_OFF_TEXTS || field + 4 > fields_end;
    const bool on_block_word = field + 4 > NMR_OFF_BLOCK && field < NMR_OFF_BLOCK + 4;
    const bool on_count = count_off >= 0 && field + 4 > count_off && field < count_off + 4;
    if (outside || on_block_word || on_count) {
      trace_event("Entry back distance outside record", static_cast<int32_t>(i));
      return NMR_RC_NO_SIZE;
    }
    const int64_t text = pos + 4;
    const auto len = static_cast<int64_t>(
        strnlen(reinterpret_cast<const char*>(r + text), static_cast<std::size_t>(end - text)));
    if (len == end - text) {
      trace_event("Entry text not ended inside block", static_cast<int32_t>(i));
      return NMR_RC_NO_SIZE;
    }
    w->fields.emplace_back(static_cast<uint32_t>(field), static_cast<uint32_t>(text));
    pos = text + len + 1;
  }
  if (pos != end) {
    trace_event("Entries do not fill used bytes", w->hdr.lUsed);
    return NMR_RC_NO_SIZE;
  }
  return 0;
}

// Rewrites the fields and the block's own offsets after a successful walk.
void apply_walk(u8* r, const Walk& w) {
  for (const auto& [field, text] : w.fields) set_field32(r, field, static_cast<int32_t>(text));
  set_field32(r, NMR_OFF_BLOCK, static_cast<int32_t>(w.block));
  NM_STRBLK hdr = w.hdr;
  hdr.ulFirst = static_cast<uint32_t>(w.block + NMB_HDR_SIZE);
  hdr.ulNext = static_cast<uint32_t>(w.end);
  std::memcpy(r + w.block, &hdr, sizeof hdr);
}

int32_t sealed_length(const Walk& w) {
  return static_cast<int32_t>(w.block + NMR_SEAL_EXTRA + w.hdr.lUsed);
}

}  // namespace

int64_t fixed_size(const void* record, int64_t avail) {
  const SizeRule* rule = size_rule(record, avail);
  if (rule == nullptr) return -1;
  const auto* r = static_cast<const u8*>(record);
  if (rule->type == NMR_MESSAGE) {
    const int64_t room = avail - NMR_MSG_TEXT;
    const auto len = static_cast<int64_t>(
        strnlen(reinterpret_cast<const char*>(r + NMR_MSG_TEXT), static_cast<std::size_t>(room)));
    return len == room ? -1 : rule->base + len;
  }
  if (rule->count_off < 0) return rule->base;
  if (avail < rule->count_off + 4) return -1;
  const int32_t n = field32(r, rule->count_off);
  return n < 0 ? -1 : rule->base + rule->row * n;
}

int32_t accept_record(void* record, int32_t avail, int32_t* length) {
  Flow f("AcceptStrResp");
  if (record == nullptr || avail < NMR_HDR_SIZE) return f.ret(NMR_RC_NO_SIZE);
  auto* r = static_cast<u8*>(record);
  Walk w;
  const int32_t rc = walk_block(r, avail, &w);
  if (rc != 0) return f.ret(rc);
  // A sealed record carries its spare bytes: one that ends with its entries
  // is shorter than its own length, and a copy would read past it.
  if (sealed_length(w) > avail) {
    trace_event("Record shorter than its length", sealed_length(w));
    return f.ret(NMR_RC_NO_SIZE);
  }
  apply_walk(r, w);
  // The free count travelled from the sender; only the bytes that arrived
  // behind the entries are room here.
  const int64_t room = avail - w.end;
  NM_STRBLK* blk = nmr_block(r);
  if (blk->lFree > room) blk->lFree = static_cast<int32_t>(room);
  if (blk->lFree < 0) blk->lFree = 0;
  if (length != nullptr) *length = sealed_length(w);
  return f.ret(0);
}

int32_t CopyStrRespPM(const void* record, void** copy, const char* const texts[7]) {
  Flow f("CopyStrRespPM");
  int64_t extra = 40;
  for (int i = 0; i < 7; ++i)
    if (texts != nullptr && texts[i] != nullptr)
      extra += static_cast<int64_t>(std::strlen(texts[i]));
  if (extra > NMR_MAX_RECORD) return f.ret(NMR_RC_NO_ROOM);
  void* out = nullptr;
  int32_t rc = CopyStrResp(record, &out, static_cast<int32_t>(extra));
  if (rc != 0) return f.ret(rc);
  static constexpr uint32_t kFields[7] = {4, 8, 12, 16, 24, 28, 32};
  for (int i = 0; i < 7 && rc == 0; ++i)
    rc = AddString(nmr_block(out), texts != nullptr ? texts[i] : nullptr,
                   static_cast<u8*>(out) + kFields[i]);
  if (rc != 0) {
    std::free(out);
    return f.ret(rc);
  }
  *copy = out;
  return f.ret(0);
}

int32_t BuildPM_RC_Only(int16_t handle, int32_t code, const char* const texts[7], void** copy) {
  Flow f("BuildPM_RC_Only");
  std::size_t size = 237;
  for (int i = 0; i < 7; ++i)
    if (texts != nullptr && texts[i] != nullptr) size += std::strlen(texts[i]);
  std::vector<u8> rec;
  try {
    rec.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return f.ret(NMR_RC_NO_MEMORY);
  }
  set_field32(rec.data(), NMR_OFF_TYPE, NMR_RC_ONLY);
  int32_t rc = PrepStrBld(rec.data(), static_cast<int32_t>(size));
  if (rc != 0) return f.ret(rc);
  char text[128] = "";
  if (code != 0 && GetNodeRCMsg(handle, code, text, sizeof text) != 0) text[0] = '\0';
  rc = AddString(nmr_block(rec.data()), text, rec.data() + NMR_RC_TEXT);
  if (rc != 0) return f.ret(rc);
  return f.ret(CopyStrRespPM(rec.data(), copy, texts));
}

}  // namespace nodap

using namespace nodap;

extern "C" {

void* InitStringBlk(void* block, int32_t free_size) {
  Flow f("InitStringBlk");
  if (block == nullptr) return nullptr;
  NM_STRBLK hdr{};
  hdr.lFree = free_size;
  hdr.ulFirst = NMB_HDR_SIZE;
  hdr.ulNext = NMB_HDR_SIZE;
  std::memcpy(block, &hdr, sizeof hdr);
  return block;
}

int32_t AddString(void* block, const char* text, void* field) {
  Flow f("AddString");
  if (block == nullptr || field == nullptr)
    return f.ret(NODAP_RC_ARG_BASE + (block == nullptr ? 1 : 3));
  if (text == reinterpret_cast<const char*>(-1) || text == nullptr) text = "";
  auto* b = static_cast<u8*>(block);
  NM_STRBLK hdr;
  std::memcpy(&hdr, b, sizeof hdr);
  const std::size_t len = std::strlen(text);
  const int64_t need = static_cast<int64_t>(len) + NMB_ENTRY_EXTRA;
  if (need > hdr.lFree || hdr.lUsed < 0) {
    trace(TRACE_EVENT, 0, "overflow - space remaining", hdr.lFree);
    return f.ret(NMR_RC_NO_ROOM);
  }
  u8* base = b + NMB_HDR_SIZE - static_cast<int64_t>(hdr.ulFirst);
  u8* entry = b + NMB_HDR_SIZE + hdr.lUsed;
  const int64_t back = entry - static_cast<u8*>(field);
  if (back > INT32_MAX || back < INT32_MIN) {
    trace(TRACE_EVENT, 0, "Field not within the record", 0);
    return f.ret(NMR_RC_NO_ROOM);
  }
  set_field32(entry, 0, static_cast<int32_t>(back));
  std::memcpy(entry + 4, text, len + 1);
  set_field32(field, 0, static_cast<int32_t>(entry + 4 - base));
  hdr.lUsed += static_cast<int32_t>(need);
  hdr.lFree -= static_cast<int32_t>(need);
  hdr.lCount += 1;
  hdr.ulNext += static_cast<uint32_t>(need);
  std::memcpy(b, &hdr, sizeof hdr);
  return f.ret(0);
}

int32_t PrepStrBld(void* record, int32_t size) {
  Flow f("PrepStrBld");
  if (record == nullptr) return f.ret(NODAP_RC_ARG_BASE + 1);
  auto* r = static_cast<u8*>(record);
  const int64_t fixed = fixed_size(r, size);
  if (fixed < 0) return f.ret(NMR_RC_NO_SIZE);
  const int64_t free_size = static_cast<int64_t>(size) - fixed - NMR_BUILD_RESERVE;
  if (free_size < 0) {
    trace(TRACE_EVENT, 0, "Area too small for the fixed part", static_cast<int32_t>(fixed));
    return f.ret(NMR_RC_NO_ROOM);
  }
  set_field32(r, NMR_OFF_BLOCK, static_cast<int32_t>(fixed));
  InitStringBlk(r + fixed, static_cast<int32_t>(free_size));
  NM_STRBLK* blk = nmr_block(r);
  blk->ulFirst = static_cast<uint32_t>(fixed + NMB_HDR_SIZE);
  blk->ulNext = blk->ulFirst;
  std::memset(r + NMR_OFF_TEXTS, 0, NMR_TEXT_FIELDS * 4);
  return f.ret(0);
}

int32_t PrepStrResp(void* record, int32_t* length) {
  Flow f("PrepStrResp");
  if (record == nullptr) return f.ret(NMR_RC_NO_SIZE);
  auto* r = static_cast<u8*>(record);
  Walk w;
  const int32_t rc = walk_block(r, NMR_MAX_RECORD, &w);
  if (rc != 0) return f.ret(rc);
  if (w.block + NMR_SEAL_EXTRA + w.hdr.lUsed > NMR_MAX_RECORD) return f.ret(NMR_RC_NO_SIZE);
  apply_walk(r, w);
  if (length != nullptr) *length = sealed_length(w);
  return f.ret(0);
}

int32_t AcceptStrResp(void* record, int32_t* length) {
  return accept_record(record, NODAP_MAX_REPLY, length);
}

int32_t AcceptStrRespLen(void* record, int32_t avail, int32_t* length) {
  return accept_record(record, avail, length);
}

int32_t CopyStrResp(const void* record, void** copy, int32_t extra) {
  Flow f("CopyStrResp");
  if (record == nullptr || copy == nullptr) return f.ret(NMR_RC_NO_SIZE);
  if (extra < 0) extra = 0;
  const auto* src = static_cast<const u8*>(record);
  Walk w;
  int32_t rc = walk_block(src, NMR_MAX_RECORD, &w);
  if (rc != 0) return f.ret(rc);
  const int64_t len = sealed_length(w);
  if (len > NMR_MAX_RECORD) return f.ret(NMR_RC_NO_SIZE);
  auto* out = static_cast<u8*>(std::malloc(static_cast<std::size_t>(len + extra)));
  if (out == nullptr) return f.ret(NMR_RC_NO_MEMORY);
  std::memcpy(out, src, static_cast<std::size_t>(len));
  std::memset(out + len, 0, static_cast<std::size_t>(extra));
  apply_walk(out, w);
  // Room in the copy: the extra bytes (the five spare bytes stay spare).
  nmr_block(out)->lFree = extra;
  *copy = out;
  return f.ret(0);
}

}  // extern "C"
