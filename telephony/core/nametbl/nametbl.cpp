// Name tables: a linear table of names with stable indices and optional
// data blocks, memory from the host's allocator, one lock per table.
#include "nametbl.h"

#include <cstring>

#include "phmem.h"
#include "strutil.h"
#include "vsbase/futex.h"

namespace {

// The table's own lock word as a BasicLockable.
class TableLock {
 public:
  explicit TableLock(HNT t) noexcept : word_(t->ulLock) { vsbase::futex::lock(word_); }
  ~TableLock() { vsbase::futex::unlock(word_); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  uint32_t& word_;
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(const char* a, const char* b, bool exact) {
  if (exact) return std::strcmp(a, b) == 0;
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  return *a == *b;
}

// Finds or adds under the table's lock.
int16_t find_locked(PIB* pib, HNT t, const char* name, bool exact, bool add, uint32_t size,
                    uint16_t* index, void** data) {
  uint16_t i = 0;
  for (; i < t->usSlots && t->pSlots[i].pszName != nullptr; ++i) {
    if (!same_name(t->pSlots[i].pszName, name, exact)) continue;
    if (index != nullptr) *index = i;
    if (data != nullptr) *data = t->pSlots[i].pData;
    return NT_RC_FOUND;
  }
  if (!add) return NT_RC_NOT_FOUND;

  if (i == t->usSlots) {
    const uint32_t grown = static_cast<uint32_t>(t->usSlots) + NT_GROW_SLOTS;
    if (grown > NT_MAX_SLOTS) return NT_RC_NO_GROW;
    auto* slots = static_cast<NT_SLOT*>(ts_realloc(pib, t->pSlots, grown * sizeof(NT_SLOT)));
    if (slots == nullptr) return NT_RC_NO_GROW;
    std::memset(slots + t->usSlots, 0, NT_GROW_SLOTS * sizeof(NT_SLOT));
    t->pSlots = slots;
    t->usSlots = static_cast<uint16_t>(grown);
  }

  const size_t len = std::strlen(name);
  auto* copy = static_cast<char*>(ts_malloc(pib, len + 1));
  if (copy == nullptr) return NT_RC_NO_NAME;
  std::memcpy(copy, name, len + 1);
  void* block = nullptr;
  if (size != 0) {
    block = ts_calloc(pib, size);
    if (block == nullptr) {
      ts_free(pib, copy);
      return NT_RC_NO_DATA;
    }
  }
  t->pSlots[i] = NT_SLOT{copy, block, block != nullptr ? size : 0};
  if (index != nullptr) *index = i;
  if (data != nullptr) *data = block;
  return NT_RC_ADDED;
}

}  // namespace

extern "C" {

int16_t NT_Create(PIB* pib, uint16_t slots, HNT* table) {
  if (table == nullptr) return NT_RC_BAD_ARG;
  *table = nullptr;
  if (slots == 0) slots = NT_DEFAULT_SLOTS;
  auto* t = static_cast<NT_TABLE*>(ts_calloc(pib, sizeof(NT_TABLE)));
  if (t == nullptr) return NT_RC_NO_HANDLE;
  if (slots > NT_MAX_SLOTS) {
    ts_free(pib, t);
    return NT_RC_NO_SLOTS;
  }
  t->pSlots = static_cast<NT_SLOT*>(ts_calloc(pib, slots * sizeof(NT_SLOT)));
  if (t->pSlots == nullptr) {
    ts_free(pib, t);
    return NT_RC_NO_SLOTS;
  }
  t->usSlots = slots;
  *table = t;
  return 0;
}

int16_t NT_Find(PIB* pib, HNT table, const char* name, int16_t exact, int16_t add, uint32_t size,
                uint16_t* index, void** data) {
  if (table == nullptr || name == nullptr) return NT_RC_BAD_ARG;
  TableLock lock(table);
  return find_locked(pib, table, name, exact != 0, add != 0, size, index, data);
}

int16_t NT_FindLen(PIB* pib, HNT table, uint16_t length, const char* text, int16_t exact,
                   int16_t add, uint32_t size, uint16_t* index, void** data) {
  if (table == nullptr || (text == nullptr && length != 0)) return NT_RC_BAD_ARG;
  if (length < NT_SHORT_NAME) {
    char name[NT_SHORT_NAME];
    std::memcpy(name, text, length);
    name[length] = '\0';
    return NT_Find(pib, table, name, exact, add, size, index, data);
  }
  auto* name = static_cast<char*>(ts_malloc(pib, static_cast<size_t>(length) + 1));
  if (name == nullptr) return NT_RC_NO_TEMP;
  std::memcpy(name, text, length);
  name[length] = '\0';
  const int16_t rc = NT_Find(pib, table, name, exact, add, size, index, data);
  ts_free(pib, name);
  return rc;
}

int16_t NT_GetData(PIB*, HNT table, uint16_t index, char** name, void** data) {
  if (table == nullptr) return NT_RC_BAD_ARG;
  TableLock lock(table);
  if (index >= table->usSlots) return NT_RC_INDEX;
  const NT_SLOT& s = table->pSlots[index];
  if (s.pszName == nullptr) return NT_RC_FREE_SLOT;
  if (name != nullptr) *name = s.pszName;
  if (data != nullptr) *data = s.pData;
  return 0;
}

int16_t NT_Size(PIB*, HNT table, int16_t* count) {
  if (table == nullptr || count == nullptr) return NT_RC_BAD_ARG;
  TableLock lock(table);
  uint16_t i = 0;
  while (i < table->usSlots && table->pSlots[i].pszName != nullptr) ++i;
  *count = static_cast<int16_t>(i);
  return 0;
}

int16_t NT_Destroy(PIB* pib, HNT table) {
  if (table == nullptr) return NT_RC_BAD_ARG;
  for (uint16_t i = 0; i < table->usSlots; ++i) {
    ts_free(pib, table->pSlots[i].pszName);
    ts_free(pib, table->pSlots[i].pData);
  }
  ts_free(pib, table->pSlots);
  ts_free(pib, table);
  return 0;
}

void NT_Dump(PIB*, HNT table, FILE* file, int16_t length) {
  if (file == nullptr) return;
  std::fprintf(file, "Name table handle = %p\n", static_cast<void*>(table));
  if (table == nullptr) return;
  TableLock lock(table);
  for (uint16_t i = 0; i < table->usSlots; ++i) {
    const NT_SLOT& s = table->pSlots[i];
    if (s.pszName == nullptr) {
      std::fprintf(file, "TABLE END - Number records = %u; table size = %u\n", i, table->usSlots);
      return;
    }
    std::fprintf(file, "Index %2u, Data address=%p, Name=%.40s\n", i, s.pData, s.pszName);
    if (length == NT_DUMP_NONE || s.pData == nullptr) continue;
    const auto* bytes = static_cast<const unsigned char*>(s.pData);
    size_t n = s.ulSize;
    if (length == NT_DUMP_TEXT) {
      const size_t text = strnlen(static_cast<const char*>(s.pData), s.ulSize);
      n = text < s.ulSize ? text + 1 : s.ulSize;
    } else if (length > 0 && static_cast<size_t>(length) < n) {
      n = static_cast<size_t>(length);
    } else if (length < 0) {
      continue;
    }
    char line[HEX_DUMP_LINE];
    for (size_t off = 0; off < n; off += 16) {
      const int count = static_cast<int>(n - off < 16 ? n - off : 16);
      hex_dump(bytes + off, line, static_cast<int>(off), count);
      std::fprintf(file, " %s\n", line);
    }
  }
}

}  // extern "C"
