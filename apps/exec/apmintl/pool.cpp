// Work areas and variable pools: sorted singly linked variables whose
// nodes and value buffers come from the pool's two work-area lists.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apm.h"
#include "rxvar.h"

namespace {

WAHEAD* head_of(void* data) { return static_cast<WAHEAD*>(data) - 1; }

bool valid_name(const char* name) {
  if (name == nullptr) return false;
  const std::size_t n = strnlen(name, VAR_NAME_MAX + 1);
  return n >= 1 && n <= VAR_NAME_MAX;
}

// The node before which `name` goes (or the node itself) and its
// predecessor.
struct Place {
  VARNODE* prev = nullptr;
  VARNODE* at = nullptr;
};

Place locate(const VARPOOL* pool, const char* name) {
  Place p;
  for (VARNODE* n = pool->first; n != nullptr; p.prev = n, n = n->next) {
    const int c = std::strcmp(n->name, name);
    if (c >= 0) {
      p.at = n;
      break;
    }
  }
  return p;
}

}  // namespace

extern "C" {

int32_t vmsgiwa(WALIST* list) {
  list->first = nullptr;
  list->last = nullptr;
  return 0;
}

void* vmsggwa(WALIST* list, uint32_t length) {
  auto* h = static_cast<WAHEAD*>(std::calloc(1, sizeof(WAHEAD) + length));
  if (h == nullptr) return nullptr;
  h->prev = list->last;
  if (list->last != nullptr)
    list->last->next = h;
  else
    list->first = h;
  list->last = h;
  return h + 1;
}

int32_t vmsgfwa(WALIST* list, void* data) {
  if (data == nullptr) return 0;
  const WAHEAD* want = head_of(data);
  WAHEAD* h = list->last;  // recent areas are the likely ones
  while (h != nullptr && h != want) h = h->prev;
  if (h == nullptr) return -1;
  (h->prev != nullptr ? h->prev->next : list->first) = h->next;
  (h->next != nullptr ? h->next->prev : list->last) = h->prev;
  std::free(h);
  return 0;
}

int32_t vmsgtwa(WALIST* list) {
  for (WAHEAD* h = list->first; h != nullptr;) {
    WAHEAD* next = h->next;
    std::free(h);
    h = next;
  }
  return vmsgiwa(list);
}

int32_t vmsvcpol(VARPOOL* pool) {
  pool->first = nullptr;
  vmsgiwa(&pool->names);
  vmsgiwa(&pool->values);
  return 0;
}

int32_t vmsvdpol(VARPOOL* pool) {
  vmsgtwa(&pool->names);
  vmsgtwa(&pool->values);
  pool->first = nullptr;
  return 0;
}

VARPOOL* apm_pool_of(char scope) {
  if (scope == 'G' || scope == 'g') return &vmsmgetvcb()->globals;
  APPLREC* a = vmsmgetvcb()->appl;
  return a != nullptr ? &a->pool : nullptr;
}

VARNODE* apm_var_find(const VARPOOL* pool, const char* name) {
  if (pool == nullptr || name == nullptr) return nullptr;
  const Place p = locate(pool, name);
  return p.at != nullptr && std::strcmp(p.at->name, name) == 0 ? p.at : nullptr;
}

VARNODE* apm_var_create(VARPOOL* pool, const char* name, char scope) {
  if (pool == nullptr || !valid_name(name)) return nullptr;
  const Place p = locate(pool, name);
  if (p.at != nullptr && std::strcmp(p.at->name, name) == 0) return nullptr;
  auto* node = static_cast<VARNODE*>(vmsggwa(&pool->names, sizeof(VARNODE)));
  if (node == nullptr) return nullptr;
  node->value = static_cast<char*>(vmsggwa(&pool->values, VAR_FIRST_CAPACITY));
  if (node->value == nullptr) {
    vmsgfwa(&pool->names, node);
    return nullptr;
  }
  std::strcpy(node->name, name);
  node->scope = scope;
  node->capacity = VAR_FIRST_CAPACITY;
  node->next = p.at;
  (p.prev != nullptr ? p.prev->next : pool->first) = node;
  return node;
}

int32_t apm_var_set(VARPOOL* pool, VARNODE* node, const char* value) {
  if (value == nullptr) value = "";
  // The value may lie in the node's own buffer (a variable set from
  // itself): moved in place, or copied before the old buffer goes.
  const std::size_t length = strnlen(value, VAR_VALUE_MAX);
  if (static_cast<int32_t>(length) < node->capacity) {
    std::memmove(node->value, value, length);
    std::memset(node->value + length, 0, static_cast<std::size_t>(node->capacity) - length);
  } else {
    auto* buffer = static_cast<char*>(vmsggwa(&pool->values, static_cast<uint32_t>(length + 1)));
    if (buffer == nullptr) return -1;
    std::memcpy(buffer, value, length);
    vmsgfwa(&pool->values, node->value);
    node->value = buffer;
    node->capacity = static_cast<int32_t>(length + 1);
  }
  vmsmtrcv(node);
  return 0;
}

int32_t apm_var_delete(VARPOOL* pool, const char* name) {
  if (pool == nullptr || name == nullptr) return -1;
  const Place p = locate(pool, name);
  if (p.at == nullptr || std::strcmp(p.at->name, name) != 0) return -1;
  (p.prev != nullptr ? p.prev->next : pool->first) = p.at->next;
  vmsgfwa(&pool->values, p.at->value);
  vmsgfwa(&pool->names, p.at);
  return 0;
}

char* vmsvgvxx(const char* name, char scope) {
  if (rx_mode() != 0) return VarGet(name);
  VARNODE* n = apm_var_find(apm_pool_of(scope), name);
  return n != nullptr ? n->value : nullptr;
}

int32_t vmsvpvxx(const char* name, char scope, const char* value) {
  if (rx_mode() != 0) return VarPut(name, value) != 0 ? 0 : -1;
  VARPOOL* pool = apm_pool_of(scope);
  VARNODE* n = apm_var_find(pool, name);
  return n != nullptr ? apm_var_set(pool, n, value) : -1;
}

void vmsvdump(char scope, const char* title) {
  const VARPOOL* pool = apm_pool_of(scope);
  if (pool == nullptr) return;
  static constexpr char kStars[] = "***********************************************************\n";
  static_assert(sizeof kStars == 61);
  std::printf("\n%s* Pool dump - %s\n%s", kStars, title != nullptr ? title : "", kStars);
  for (const VARNODE* n = pool->first; n != nullptr; n = n->next)
    std::printf("%-16s = |%s|\n", n->name, n->value);
  std::printf("%s* Pool dump end\n%s\n", kStars, kStars);
}

}  // extern "C"
