// The doubly linked lists of the configuration libraries: heap elements
// that begin with next and prev; a list is its head (null when empty).
// One source for INSTALLR and PHCONFIG.
#include <cstdlib>

#include "installr.h"

extern "C" {

DBL_ITEM* s_add_dbl_item(DBL_ITEM* list, DBL_ITEM* item) {
  if (item == nullptr) return list;
  item->next = nullptr;
  if (list == nullptr) {
    item->prev = nullptr;
    return item;
  }
  DBL_ITEM* tail = list;
  while (tail->next != nullptr) tail = tail->next;
  tail->next = item;
  item->prev = tail;
  return list;
}

DBL_ITEM* insert_dbl_item(DBL_ITEM* list, DBL_ITEM* existing, DBL_ITEM* item) {
  if (existing == nullptr || item == nullptr) return list;
  item->next = existing;
  item->prev = existing->prev;
  if (existing->prev != nullptr) existing->prev->next = item;
  existing->prev = item;
  return item->prev == nullptr ? item : list;
}

DBL_ITEM* s_extract_dbl_item(DBL_ITEM* list, DBL_ITEM* item) {
  if (item == nullptr) return list;
  if (item->next != nullptr) item->next->prev = item->prev;
  if (item->prev == nullptr) return item->next;
  item->prev->next = item->next;
  return list;
}

DBL_ITEM* s_remove_dbl_item(DBL_ITEM* list, DBL_ITEM* item) {
  if (item == nullptr) return list;
  list = s_extract_dbl_item(list, item);
  std::free(item);
  return list;
}

DBL_ITEM* s_unload_dbl_list(DBL_ITEM* list) {
  while (list != nullptr) {
    DBL_ITEM* next = list->next;
    std::free(list);
    list = next;
  }
  return nullptr;
}

int32_t s_sizeof_dbl_list(DBL_ITEM* list) {
  int32_t n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

DBL_ITEM* s_find_dbl_item(DBL_ITEM* list, int32_t index) {
  if (index < 0) return nullptr;
  for (; list != nullptr && index > 0; --index) list = list->next;
  return list;
}

}  // extern "C"
