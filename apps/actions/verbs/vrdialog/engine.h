// What the engine's sources share: the clock, the error record, the
// prompt callback, result records and lists, the ask and collection
// records, and the module's beep switch and tone flag.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "vrdialog.h"

struct vr_ask_record {
  std::string label;
  bool has_label = false;
  int32_t prompt = -1;
  char* answer = nullptr;
  int32_t remaining = 0;  // hundredths
  VR_RESULT* current = nullptr;
};

struct vr_collection {
  char* ending = nullptr;
  VR_LINK* list = nullptr;
  int32_t groups[VR_GROUPS] = {};
  int32_t group_count = 0;
  int32_t total = 0;
  int32_t collected = 0;
  int32_t time_limit = 0;
  int32_t restarts = 0;
  int32_t nomatch = 0;
  int32_t buzzes = 0;
  bool explained = false;
  bool help = false;
  VR_RESULT* current = nullptr;
  char* c_ending = nullptr;
  VR_LINK* c_list = nullptr;
  bool single = false;
  int32_t c_groups[VR_GROUPS] = {};
  int32_t c_group_count = 0;
  int32_t c_total = 0;
  int32_t position = 0;
  int32_t spare = 0;
  int32_t c_restarts = 0;
  bool reread = false;
  int32_t word_questions = 0;
  int32_t alt_questions = 0;
  bool silence_explained = false;
  bool buzz_explained = false;
  void* spare_pointer = nullptr;
  VR_LINK* slots[VR_LIST_SLOTS] = {};
};

namespace vrd {

// Judgements of a recognition.
enum : int16_t {
  kError = 2,
  kAccepted = 3,
  kUncertain = 4,
  kNoMatch = 5,
  kSilence = 6,
  kTooEarly = 7,
  kTooQuiet = 8,
  kHungUp = 31,
};

// The module's switches: the beep switch set by each dialog, and the tone
// flag armed by the prompt player and used by the next recognition.
struct Switches {
  int16_t beep = 1;
  uint8_t tone = 0;
};
Switches& switches();

bool valid(const vr_context* c);
int64_t now_ms();
// Hundredths since `stamp`; the stamp becomes now.
int32_t elapsed(int64_t& stamp);
// Records a failure and gives 2.
int16_t fail(vr_context* c, uint32_t location, uint32_t kind, uint32_t detail = 0);
// The collection record with the quiet and busy flags set for a machine,
// or null when there is none.
inline vr_collection* begin_machine(vr_context* c) {
  if (c->collection == nullptr) return nullptr;
  c->quiet = 1;
  c->busy = 1;
  return c->collection;
}
// The group sizes of a grouping text: their sum.
inline int32_t groups(const char* text, int32_t* sizes, int32_t& count) {
  count = vr_grouping(text, sizes);
  int32_t total = 0;
  for (int32_t i = 0; i < count; ++i) total += sizes[i];
  return total;
}
// A failed prompt recorded at `location`: 2.
inline int16_t prompt_failed(vr_context* c, uint32_t location, int16_t rc) {
  return fail(c, location, VR_ERR_PROMPT, static_cast<uint32_t>(rc));
}
// The results that end a collection or a confirmation.
inline bool ending_state(int16_t s) {
  return s == 0 || s == 1 || s == 2 || s == 11 || s == 13 || s == 15 || s == 17 || s == 18 ||
         s == 21;
}
// Asks the callback for a prompt: its result.
int16_t play(vr_context* c, int32_t kind, const char* label, int32_t index);
// A numbered prompt without a label.
inline int16_t prompt(vr_context* c, int32_t index) { return play(c, 2, nullptr, index); }

// Result records: null when memory runs out.
VR_RESULT* new_record(const vr_context* c);
void free_record(VR_RESULT* r);
VR_LINK* new_list();
void append(VR_LINK* head, VR_RESULT* r);
void unlink(VR_RESULT* r);
void free_elements(VR_LINK* head);
inline VR_RESULT* record_of(VR_LINK* l) { return reinterpret_cast<VR_RESULT*>(l); }
// Moves the record to the context's keep list.
void keep(vr_context* c, VR_RESULT* r);

inline bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
inline void copy_label(char* to, const char* from) {
  const std::size_t n = strnlen(from, VR_LABEL_LEN - 1);
  std::memcpy(to, from, n);
  to[n] = '\0';
}
bool word_label(const vr_context* c, const char* label);
inline const char* best(const VR_RESULT* r) { return r->cand[0].label; }
inline const char* chosen(const VR_RESULT* r) {
  const uint32_t i = r->choice & VR_CHOICE_INDEX;
  return r->cand[i < VR_CANDIDATES ? i : 0].label;
}

// Listens and counts the time down: the judgement, 6 when no time is left
// (judgements `keep_a` and `keep_b` stand).
int16_t listen(vr_context* c, uint32_t vocab, int32_t mode, int32_t& remaining, int64_t& stamp,
               VR_RESULT* r, int16_t keep_a, int16_t keep_b);

}  // namespace vrd
