// ASCII/EBCDIC translation through CHRMAPS with the built-in tables as the
// fall-back, the code-page queries, and the hexadecimal dump line.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "chrmaps.h"
#include "ebcdic.h"
#include "modbind.h"
#include "strutil.h"
#include "sysk.h"
#include "trace_dump.h"

namespace {

// Holds the process lock for a scope.
struct ProcessLock {
  ProcessLock() { cs_critsec_enter(); }
  ~ProcessLock() { cs_critsec_exit(); }
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
};

// The entries of CHRMAPS, loaded for one call and freed again.
struct Chrmaps {
  LoadCPTable_fn load_table;
  LoadCPMapping_fn load_mapping;
};
constexpr std::array kChrmapsEntries{VS_ENTRY(&Chrmaps::load_table, LoadCPTable),
                                     VS_ENTRY(&Chrmaps::load_mapping, LoadCPMapping)};

vs::Plugin<Chrmaps> load_chrmaps() { return vs::Plugin<Chrmaps>("CHRMAPS", kChrmapsEntries); }

// Tables of the first pair loaded; written once under the process lock and
// never changed afterwards.
struct TableCache {
  bool loaded = false;
  uint32_t oem = 0;
  uint32_t ebcdic = 0;
  uint8_t a2e[256] = {};
  uint8_t e2a[256] = {};
};
TableCache g_tables;

// The code-page pairs of CHRMAPS, read once under the process lock.
struct MappingCache {
  bool loaded = false;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
};
MappingCache g_mapping;

int load_table(uint32_t oem, uint32_t ebcdic, uint8_t* a2e, uint8_t* e2a) {
  const auto chrmaps = load_chrmaps();
  if (!chrmaps) return -1;
  return chrmaps->load_table(oem, ebcdic, a2e, e2a);
}

// Translates through CHRMAPS; the built-in table when that fails.
int translate(int length, const unsigned char* in, unsigned char* out, uint32_t ebcdic,
              bool to_ebcdic) {
  if (length <= 0) return 0;
  if (in == nullptr || out == nullptr) return -1;
  uint32_t oem = 0;
  int rc = cs_getcodepage(&oem) == CS_RC_OK ? 0 : -1;
  const uint8_t* table = nullptr;
  uint8_t a2e[256], e2a[256];
  if (rc == 0) {
    ProcessLock lock;
    if (!g_tables.loaded) {
      rc = load_table(oem, ebcdic, g_tables.a2e, g_tables.e2a);
      if (rc == 0) {
        g_tables.oem = oem;
        g_tables.ebcdic = ebcdic;
        g_tables.loaded = true;
      }
    } else if (g_tables.oem != oem || g_tables.ebcdic != ebcdic) {
      rc = load_table(oem, ebcdic, a2e, e2a);
      if (rc == 0) table = to_ebcdic ? a2e : e2a;
    }
    if (rc == 0 && table == nullptr) table = to_ebcdic ? g_tables.a2e : g_tables.e2a;
  }
  if (rc == 0) {
    for (int i = 0; i < length; ++i) out[i] = table[in[i]];
    return 0;
  }
  std::memmove(out, in, static_cast<size_t>(length));
  if (to_ebcdic)
    asctoebd(out, length);
  else
    ebdtoasc(out, length);
  return rc;
}

// Reads the pairs once; false when the mapping cannot be had.
bool load_mapping() {
  ProcessLock lock;
  if (g_mapping.loaded) return true;
  const auto chrmaps = load_chrmaps();
  if (!chrmaps) return false;
  const LoadCPMapping_fn fn = chrmaps->load_mapping;
  int n = fn(0, nullptr, nullptr);
  if (n < 0) return false;
  std::vector<uint32_t> a(static_cast<size_t>(n)), e(static_cast<size_t>(n));
  if (n > 0 && fn(n, a.data(), e.data()) < 0) return false;
  for (int i = 0; i < n; ++i)
    g_mapping.pairs.emplace_back(a[static_cast<size_t>(i)], e[static_cast<size_t>(i)]);
  g_mapping.loaded = true;
  return true;
}

void add_distinct(std::vector<uint32_t>& v, uint32_t cp) {
  if (std::find(v.begin(), v.end(), cp) == v.end()) v.push_back(cp);
}

// Copies a list into a caller's array of `capacity`, zeroing the rest.
void hand_out(const std::vector<uint32_t>& v, int capacity, uint32_t* list, int* count) {
  if (list != nullptr)
    for (int i = 0; i < capacity; ++i)
      list[i] = static_cast<size_t>(i) < v.size() ? v[static_cast<size_t>(i)] : 0;
  if (count != nullptr) *count = static_cast<int>(v.size());
}

}  // namespace

extern "C" int Asc2Ebc(int length, const unsigned char* in, unsigned char* out,
                       uint32_t ebcdic_cp) {
  return translate(length, in, out, ebcdic_cp, true);
}

extern "C" int Ebc2Asc(int length, const unsigned char* in, unsigned char* out,
                       uint32_t ebcdic_cp) {
  return translate(length, in, out, ebcdic_cp, false);
}

extern "C" int QueryCP(int capacity, uint32_t* list_a, int* count_a, uint32_t* list_b,
                       int* count_b) {
  if (capacity < 0 || (capacity > 0 && (list_a == nullptr || list_b == nullptr))) return -1;
  if (!load_mapping()) return -1;
  std::vector<uint32_t> a, e;
  for (auto [x, y] : g_mapping.pairs) {
    add_distinct(a, x);
    add_distinct(e, y);
  }
  hand_out(a, capacity, list_a, count_a);
  hand_out(e, capacity, list_b, count_b);
  const int need = static_cast<int>(std::max(a.size(), e.size()));
  return need > capacity ? need : 0;
}

extern "C" int QueryCPAscXlate(uint32_t ascii_cp, int capacity, uint32_t* list, int* count) {
  if (capacity < 0 || (capacity > 0 && list == nullptr)) return -1;
  if (ascii_cp == 0 && capacity != 0) {
    hand_out({}, capacity, list, count);
    return 0;
  }
  if (!load_mapping()) return -1;
  std::vector<uint32_t> e;
  for (auto [x, y] : g_mapping.pairs)
    if (x == ascii_cp) add_distinct(e, y);
  hand_out(e, capacity, list, count);
  return static_cast<int>(e.size()) > capacity ? static_cast<int>(e.size()) : 0;
}

extern "C" void ebdtoasc(unsigned char* buffer, int length) {
  if (buffer == nullptr) return;
  for (int i = 0; i < length; ++i) buffer[i] = sysk_ebcdic_to_pc[buffer[i]];
}

extern "C" void asctoebd(unsigned char* buffer, int length) {
  if (buffer == nullptr) return;
  for (int i = 0; i < length; ++i) buffer[i] = sysk_pc_to_ebcdic[buffer[i]];
}

// The dump line is the trace writer's (SYSK).
static_assert(HEX_DUMP_LINE == sysk::trace::kHexLineMax);
extern "C" int hex_dump(const void* data, char* line, int offset, int count) {
  if (line == nullptr) return 0;
  sysk::trace::hex_line(data, line, offset, count);
  return 0;
}
