// Confirmation of a collected string: the read-back, the questions about
// uncertain words, and the final question.
#include <cstring>
#include <utility>

#include "engine.h"

namespace {

constexpr int16_t kReadBack = 28;
constexpr int16_t kNextWord = 29;
constexpr int16_t kAllRead = 19;
constexpr int16_t kAgain = 30;

struct Reading {
  vr_context* c;
  vr_collection* k;
  VR_LINK* cursor = nullptr;
  char answer[VR_LABEL_LEN] = {};

  bool answered(const char* word) const { return vrd::same(answer, word); }
  int16_t ending(int16_t r) {
    vrd::copy_label(k->c_ending, answer);
    return r;
  }
};

// Two restarts at most: the read-back starts again, or 15.
int16_t give_up_check(Reading& g) {
  vr_collection* k = g.k;
  if (k->c_restarts > 1) return 15;
  if (const int16_t rc = vrd::prompt(g.c, k->c_restarts == 0 ? 17 : 14); rc != 0)
    return vrd::prompt_failed(g.c, 314, rc);
  ++k->c_restarts;
  return kReadBack;
}

// Nothing said to a question.
int16_t silence(Reading& g) {
  vr_context* c = g.c;
  vr_collection* k = g.k;
  if (c->used_up == 0)
    if (const int16_t w = vr_wait_speech(c); w != 12) return w;
  if (const int16_t r = give_up_check(g); r != kReadBack) return r;
  bool& flag = c->used_up != 0 ? k->buzz_explained : k->silence_explained;
  int16_t rc = 0;
  if (flag) {
    rc = vrd::prompt(c, 30);
    if (rc == 0) rc = vrd::prompt(c, 31);
  } else {
    rc = vrd::prompt(c, c->used_up != 0 ? 32 : 1);
    flag = true;
  }
  return rc != 0 ? vrd::prompt_failed(c, 315, rc) : kReadBack;
}

// An answer that is neither yes nor no.
int16_t unexpected(Reading& g) {
  vr_context* c = g.c;
  if (g.k->position > 0) {
    const int16_t r = vr_ask(c, nullptr, 29, g.answer);
    if (r == 0 && g.answered(c->yes_word)) return kReadBack;
    if (r == 0 && !g.answered(c->no_word)) return 21;
    if (r == 1 || r == 2 || r == 11 || r == 13) return r;
    if (r >= 15 && r <= 18) return 15;
  }
  const int16_t r = vr_ask(c, nullptr, 26, g.answer);
  if (r == 0 && g.answered(c->yes_word)) return kAgain;
  return r >= 15 && r <= 18 ? 15 : 21;
}

// The caller says the word again: a new word replaces the record.
int16_t say_again(Reading& g, VR_RESULT* old, const char* first, const char* alt) {
  vr_context* c = g.c;
  int16_t rc = vrd::play(c, 1, nullptr, 0);
  if (rc == 0) rc = vrd::play(c, 0, nullptr, 2);
  if (rc != 0) return vrd::prompt_failed(c, 316, rc);
  VR_RESULT* fresh = vrd::new_record(c);
  if (fresh == nullptr) return vrd::fail(c, 316, VR_ERR_MEMORY);
  int32_t remaining = 300;
  int64_t stamp = vrd::now_ms();
  for (;;) {
    const int16_t j =
        vrd::listen(c, c->digits_vocab, 0, remaining, stamp, fresh, vrd::kAccepted, vrd::kNoMatch);
    if (j == vrd::kAccepted || j == vrd::kUncertain) {
      const char* w = vrd::best(fresh);
      if (!vrd::word_label(c, w) || vrd::same(w, first) || vrd::same(w, alt)) break;
      fresh->choice = 0;
      fresh->link.prev = old->link.prev;
      fresh->link.next = old->link.next;
      old->link.prev->next = &fresh->link;
      old->link.next->prev = &fresh->link;
      vrd::free_record(old);
      g.cursor = &fresh->link;
      return kNextWord;
    }
    if (j == vrd::kError) {
      const uint32_t status = fresh->status;
      vrd::free_record(fresh);
      return vrd::fail(c, 316, VR_ERR_RECOGNITION, status);
    }
    if (j != vrd::kNoMatch && j != vrd::kTooEarly && j != vrd::kTooQuiet) break;
    const int16_t p = vr_problem(c, j);
    if (p == 10) {
      rc = vrd::play(c, 1, nullptr, 0);
      if (rc == 0) rc = vrd::play(c, 0, nullptr, 2);
      if (rc != 0) {
        vrd::free_record(fresh);
        return vrd::prompt_failed(c, 316, rc);
      }
    } else if (p != 9) {
      vrd::free_record(fresh);
      return p;
    }
  }
  vrd::free_record(fresh);
  return 15;
}

// The question about the alternative after the first candidate was not
// taken.
int16_t alternative(Reading& g, VR_RESULT* r, uint32_t first, uint32_t alt) {
  vr_context* c = g.c;
  ++g.k->alt_questions;
  const int16_t a = vr_ask(c, r->cand[alt].label, 5, g.answer);
  if (a == 0 && g.answered(c->yes_word)) {
    r->choice = alt | VR_CONFIRMED;
    return kNextWord;
  }
  if (a == 0 && g.answered(c->no_word))
    return say_again(g, r, r->cand[first].label, r->cand[alt].label);
  if (a == 0) return unexpected(g);
  if (a >= 1 && a <= 14) return a;
  if (a == 15) return give_up_check(g);
  if (a == 16) return silence(g);
  return g.ending(a);
}

// Asks about the cursor's word.
int16_t confirm_word(Reading& g, VR_RESULT* r) {
  vr_context* c = g.c;
  vr_collection* k = g.k;
  const bool best_is_word = vrd::word_label(c, r->cand[0].label);
  const uint32_t first = best_is_word ? 0 : 1;
  const uint32_t alt = best_is_word && vrd::word_label(c, r->cand[1].label) ? 1 : 2;
  const int32_t question = k->position > 0 ? 4 : (k->single ? 1 : 6);
  ++k->word_questions;
  const int16_t a = vr_ask(c, r->cand[first].label, question, g.answer);
  if (a == 0 && g.answered(c->yes_word)) {
    r->choice = first | VR_CONFIRMED;
    return kNextWord;
  }
  if ((a == 0 && g.answered(c->no_word)) || (a >= 3 && a <= 14 && a != 11))
    return alternative(g, r, first, alt);
  if (a == 0) return unexpected(g);
  if (a == 1 || a == 2 || a == 11) return a;
  if (a == 15) return give_up_check(g);
  if (a == 16) return silence(g);
  return g.ending(a);
}

// The index of the read-back prompt: 3 at the end of the string, 0 at the
// end of a group, 2 inside one.
int32_t say_index(const vr_collection* k, VR_LINK* cursor) {
  const bool last = k->c_total > 0 ? k->position == k->c_total : cursor->next == k->c_list;
  if (last) return 3;
  int32_t sum = 0;
  for (int32_t i = 0; i < k->c_group_count; ++i) {
    sum += k->c_groups[i];
    if (sum == k->position) return 0;
  }
  return 2;
}

int16_t next_word(Reading& g) {
  vr_collection* k = g.k;
  g.cursor = g.cursor->next;
  if (g.cursor == k->c_list) return kAllRead;
  VR_RESULT* r = vrd::record_of(g.cursor);
  if (k->single) r->choice |= VR_NEEDS_CONFIRMING;
  if ((r->choice & VR_NEEDS_CONFIRMING) != 0)
    if (const int16_t s = confirm_word(g, r); s != kNextWord) return s;
  ++k->position;
  if (k->single) return kNextWord;
  VR_RESULT* said = vrd::record_of(g.cursor);
  if (const int16_t rc = vrd::play(g.c, 2, vrd::chosen(said), say_index(k, g.cursor)); rc != 0)
    return vrd::prompt_failed(g.c, 312, rc);
  return kNextWord;
}

int16_t all_read(Reading& g) {
  vr_context* c = g.c;
  vr_collection* k = g.k;
  const int32_t wq = k->word_questions;
  const int32_t aq = k->alt_questions;
  if (!k->reread && (wq > 3 || (wq == 3 && aq > 0) || (wq < 3 && aq == 2))) {
    for (VR_LINK* l = k->c_list->next; l != k->c_list; l = l->next)
      vrd::record_of(l)->choice &= ~VR_NEEDS_CONFIRMING;
    k->reread = true;
    return kReadBack;
  }
  if (k->single) return 0;
  c->quiet = 0;
  c->yes_no_explained = 0;
  for (;;) {
    const int16_t r = vr_ask(c, nullptr, 28, g.answer);
    if (r == 0) return g.answered(c->yes_word) ? 0 : g.answered(c->no_word) ? 15 : 21;
    if (r == 1 || r == 2 || r == 11 || r == 15 || r == 13) return r;
    if (r == 16) return 15;
    if (r == 17 || r == 18) return g.ending(r);
  }
}

int16_t read_back(Reading& g) {
  vr_collection* k = g.k;
  if (!k->single)
    if (const int16_t rc = vrd::prompt(g.c, 27); rc != 0) return vrd::prompt_failed(g.c, 312, rc);
  k->position = 0;
  g.cursor = k->c_list;
  return kNextWord;
}

}  // namespace

extern "C" int16_t vr_confirm(vr_context* c, const char* grouping, VR_LINK* list, int32_t* position,
                              char* ending, int32_t single) {
  if (!vrd::valid(c)) return 1;
  vr_collection* k = vrd::begin_machine(c);
  if (k == nullptr) return vrd::fail(c, 312, VR_ERR_NO_COLLECTION);
  k->c_ending = ending;
  k->c_list = list;
  k->single = single != 0;
  k->c_total = vrd::groups(grouping, k->c_groups, k->c_group_count);
  k->c_restarts = 0;
  k->reread = false;
  k->word_questions = k->alt_questions = 0;
  k->silence_explained = k->buzz_explained = false;
  Reading g{c, k};
  int16_t state = kReadBack;
  while (!vrd::ending_state(state) && state != kAgain) {
    switch (state) {
      case kReadBack:
        state = read_back(g);
        break;
      case kNextWord:
        state = next_word(g);
        break;
      case kAllRead:
        state = all_read(g);
        break;
      default:
        state = vrd::fail(c, 312, VR_ERR_STATE, static_cast<uint32_t>(state));
        break;
    }
  }
  *position = k->position;
  c->busy = 0;
  return state;
}
