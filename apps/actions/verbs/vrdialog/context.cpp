// The dialog context: its life, the clock, the error record and its
// report, result records and their lists, the prompt callback that plays
// nothing, and the recogniser's information.
#include <time.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "engine.h"
#include "verbs_int.h"

namespace {

VR_CLOCK g_clock = nullptr;  // one thread runs the dialogs

int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

template <typename T>
T* allocate() {
  try {
    return std::make_unique<T>().release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void free_list(VR_LINK* head) {
  if (head == nullptr) return;
  vrd::free_elements(head);
  std::unique_ptr<VR_LINK> owned(head);
}

void free_collection(vr_collection* k) {
  if (k == nullptr) return;
  std::unique_ptr<vr_collection> owned(k);
  vrd::free_record(k->current);
  for (VR_LINK*& slot : k->slots) free_list(std::exchange(slot, nullptr));
  std::free(k->spare_pointer);
}

void free_ask(vr_ask_record* a) {
  if (a == nullptr) return;
  std::unique_ptr<vr_ask_record> owned(a);
  vrd::free_record(a->current);
}

}  // namespace

namespace vrd {

Switches& switches() {
  static Switches s;
  return s;
}

bool valid(const vr_context* c) { return c != nullptr && c->magic == VR_MAGIC; }

int64_t now_ms() { return g_clock != nullptr ? g_clock() : monotonic_ms(); }

int32_t elapsed(int64_t& stamp) {
  const int64_t now = now_ms();
  const int64_t d = (now - stamp) / 10;
  stamp = now;
  return d > INT32_MAX ? INT32_MAX : (d < 0 ? 0 : static_cast<int32_t>(d));
}

int16_t fail(vr_context* c, uint32_t location, uint32_t kind, uint32_t detail) {
  c->err_location = location;
  c->err_kind = kind;
  c->err_detail = detail;
  return kError;
}

int16_t play(vr_context* c, int32_t kind, const char* label, int32_t index) {
  return c->callback(c->user, kind, label, index);
}

VR_RESULT* new_record(const vr_context* c) {
  VR_RESULT* r = allocate<VR_RESULT>();
  if (r == nullptr) return nullptr;
  r->link.next = r->link.prev = &r->link;
  std::memcpy(r->annotation, c->annotation, sizeof r->annotation);
  return r;
}

void free_record(VR_RESULT* r) { std::unique_ptr<VR_RESULT> owned(r); }

VR_LINK* new_list() {
  VR_LINK* head = allocate<VR_LINK>();
  if (head != nullptr) head->next = head->prev = head;
  return head;
}

void append(VR_LINK* head, VR_RESULT* r) {
  r->link.prev = head->prev;
  r->link.next = head;
  head->prev->next = &r->link;
  head->prev = &r->link;
}

void unlink(VR_RESULT* r) {
  r->link.prev->next = r->link.next;
  r->link.next->prev = r->link.prev;
  r->link.next = r->link.prev = &r->link;
}

void free_elements(VR_LINK* head) {
  while (head->next != head) {
    VR_RESULT* r = record_of(head->next);
    unlink(r);
    free_record(r);
  }
}

void keep(vr_context* c, VR_RESULT* r) { append(&c->keep, r); }

bool word_label(const vr_context* c, const char* label) {
  if (label[0] == '\0') return false;
  for (const auto& l : c->labels)
    if (same(l, label)) return true;
  return false;
}

}  // namespace vrd

extern "C" {

void vr_set_clock(VR_CLOCK clock) { g_clock = clock; }

int16_t VR_Audio_Callback(uint32_t user, int32_t kind, const char* label, int32_t index) {
  const char* shown = label == nullptr ? "NLP" : (label[0] == '\0' ? "NLS" : label);
  std::printf("Audio chn: %d mst: %d lbl: %s msg: %d\n", static_cast<int>(user), kind, shown,
              index);
  return 0;
}

int16_t vr_query(int16_t session, int32_t* threshold, int32_t* separation, int32_t* vocabularies) {
  VA_RECORAW reply{};
  const int16_t rc = VArecgR(session, 0, -1, 0, &reply);
  if (rc == 0) {
    *threshold = reply.info[0];
    *separation = reply.info[1];
    *vocabularies = reply.info[2];
    return 0;
  }
  const int32_t detail = va_srverrF();
  if (rc == -1 && detail == 14) return 5;
  vmsmverr(rc, detail);
  return 15;
}

vr_context* vr_create(int16_t session, int32_t info0, int32_t info1) {
  vr_context* c = allocate<vr_context>();
  if (c == nullptr) return nullptr;
  c->magic = VR_MAGIC;
  c->session = session;
  c->vocab_info[0] = info0;
  c->vocab_info[1] = info1;
  c->callback = VR_Audio_Callback;
  c->problem_min_interval = 3;
  c->problem_reset_interval = 50;
  c->problem_limit = 5;
  c->keep.next = c->keep.prev = &c->keep;
  return c;
}

int16_t vr_set_callback(vr_context* c, uint32_t user, VR_CALLBACK callback) {
  if (!vrd::valid(c)) return 1;
  c->user = user;
  c->callback = callback != nullptr ? callback : VR_Audio_Callback;
  return 0;
}

int16_t vr_destroy(vr_context* c) {
  if (!vrd::valid(c)) return 1;
  std::unique_ptr<vr_context> owned(c);
  vrd::free_elements(&c->keep);
  free_ask(std::exchange(c->ask, nullptr));
  free_collection(std::exchange(c->collection, nullptr));
  c->dialog = 0;
  c->magic = 0;
  return 0;
}

int16_t vr_report(vr_context* c, int16_t result) {
  char text[96];
  if (c == nullptr) {
    std::snprintf(text, sizeof text, "Memory allocation error");
  } else if (result == 1) {
    std::snprintf(text, sizeof text, "Control block pointer not valid");
  } else if (result == 2) {
    const uint32_t location = std::exchange(c->err_location, 0);
    const uint32_t kind = std::exchange(c->err_kind, 0);
    const uint32_t detail = std::exchange(c->err_detail, 0);
    if (kind == VR_ERR_PROMPT) {
      if (detail == 14) return 14;
      verbs::log_vms(143);
      return 15;
    }
    std::snprintf(text, sizeof text, "MODULE=%u, LIB=%u, API=%u", location, kind, detail);
  } else if (result == 11) {
    return 14;
  } else {
    std::snprintf(text, sizeof text, "Unknown RC=%d", result);
  }
  verbs::log_vms(471, text);
  return 15;
}

}  // extern "C"
