// Digit collection: the grouping text, the result lists, the collection
// machine and the reading of a list.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "engine.h"

namespace {

// States of the machine besides its ending results.
constexpr int16_t kStart = 1000;
constexpr int16_t kCollectTimeOut = 16;
constexpr int16_t kComplete = 19;
constexpr int16_t kStopWord = 23;
constexpr int16_t kRestart = 24;
constexpr int16_t kSilenceEnd = 25;
// What the word loop does next besides a state.
constexpr int16_t kStore = -1;
constexpr int16_t kProblem = -2;
constexpr int16_t kListen = -3;

// Plays the prompts in order: 0, or the first failure's result.
int16_t prompts(vr_context* c, std::initializer_list<int32_t> indexes) {
  for (const int32_t i : indexes) {
    const int16_t rc = i < 0 ? vrd::play(c, 0, nullptr, 1) : vrd::prompt(c, i);
    if (rc != 0) return rc;
  }
  return 0;
}

void drop_current(vr_collection* k) { vrd::free_record(std::exchange(k->current, nullptr)); }

bool ends_a_group(const int32_t* groups, int32_t count, int32_t n) {
  int32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    sum += groups[i];
    if (sum == n) return true;
  }
  return false;
}

// A problem while listening for a word: the buzzer and a new try, or a
// restart after the third: listen again, or the next state.
int16_t word_problem(vr_context* c, vr_collection* k) {
  int16_t rc = vrd::play(c, 0, nullptr, 1);
  if (rc != 0) return vrd::prompt_failed(c, 305, rc);
  if (++k->buzzes > 2) {
    k->help = false;
    drop_current(k);
    return kRestart;
  }
  rc = vrd::play(c, 1, nullptr, 0);
  if (rc == 0) rc = vrd::play(c, 0, nullptr, 2);
  if (rc != 0) return vrd::prompt_failed(c, 305, rc);
  k->time_limit = 200;
  return kListen;
}

// Stores the current word: listen for the next, or the next state.
int16_t store_collection(vr_context* c, vr_collection* k) {
  vrd::append(k->list, std::exchange(k->current, nullptr));
  ++k->collected;
  if (k->collected == k->total) return kComplete;
  k->time_limit = ends_a_group(k->groups, k->group_count, k->collected) ? 300 : 200;
  k->current = vrd::new_record(c);
  if (k->current == nullptr) return vrd::fail(c, 306, VR_ERR_MEMORY);
  k->buzzes = 0;
  if (const int16_t rc = vrd::play(c, 0, nullptr, 2); rc != 0)
    return vrd::prompt_failed(c, 306, rc);
  return kListen;
}

// A word that is not a word label: the stop word, or the ending word.
int16_t not_a_word(vr_collection* k, const vr_context* c, int16_t result) {
  if (vrd::same(vrd::best(k->current), c->stop_word)) return kStopWord;
  vrd::copy_label(k->ending, vrd::best(k->current));
  drop_current(k);
  return result;
}

// No match, or an uncertain word: store, a problem, or a state.
int16_t unsure(const vr_context* c, vr_collection* k) {
  if (c->nomatch_word[0] != '\0' && vrd::same(vrd::best(k->current), c->nomatch_word)) {
    ++k->nomatch;
    if (k->collected <= 2 && k->nomatch <= 2) {
      k->help = true;
      drop_current(k);
      return kRestart;
    }
  }
  int words = 0;
  for (const VR_CANDIDATE& w : k->current->cand) words += vrd::word_label(c, w.label) ? 1 : 0;
  if (words < 2) return kProblem;
  k->current->choice = VR_NEEDS_CONFIRMING;
  return kStore;
}

// What a judgement leads to: store, a problem, or the next state.
int16_t judged(vr_context* c, vr_collection* k, int16_t j) {
  switch (j) {
    case vrd::kAccepted:
      if (vrd::word_label(c, vrd::best(k->current))) {
        k->current->choice = 0;
        return kStore;
      }
      return not_a_word(k, c, 17);
    case vrd::kUncertain:
      if (!vrd::word_label(c, vrd::best(k->current))) return not_a_word(k, c, 18);
      return unsure(c, k);
    case vrd::kNoMatch:
      return unsure(c, k);
    case vrd::kSilence:
      drop_current(k);
      return kCollectTimeOut;
    case vrd::kTooEarly:
      if (k->collected < 2) {
        k->help = true;
        drop_current(k);
        return kRestart;
      }
      return kProblem;
    case vrd::kTooQuiet:
      return kProblem;
    default:
      return vrd::fail(c, 304, VR_ERR_STATE, static_cast<uint32_t>(j));
  }
}

int16_t word_loop(vr_context* c, vr_collection* k) {
  for (;;) {
    int64_t stamp = vrd::now_ms();
    const int16_t j = vrd::listen(c, c->digits_vocab, 0, k->time_limit, stamp, k->current,
                                  vrd::kAccepted, vrd::kNoMatch);
    if (j == vrd::kError) {
      vrd::fail(c, 304, VR_ERR_RECOGNITION, k->current->status);
      drop_current(k);
      return 2;
    }
    int16_t next = judged(c, k, j);
    if (next == kStore) next = store_collection(c, k);
    if (next == kProblem) next = word_problem(c, k);
    if (next != kListen) return next;
  }
}

int16_t start_collect(vr_context* c, vr_collection* k, int32_t prompt) {
  vrd::free_elements(k->list);
  k->collected = 0;
  k->buzzes = 0;
  if (k->current == nullptr) k->current = vrd::new_record(c);
  if (k->current == nullptr) return vrd::fail(c, 303, VR_ERR_MEMORY);
  int16_t rc = vrd::play(c, 2, nullptr, prompt);
  if (rc == 0) rc = vrd::play(c, 0, nullptr, 3);
  if (rc != 0) return vrd::prompt_failed(c, 303, rc);
  k->time_limit = 300;
  return word_loop(c, k);
}

int16_t timed_out(vr_context* c, vr_collection* k) {
  if (k->collected > 0) {
    if (k->total == 0) return kSilenceEnd;
    if (const int16_t rc = vrd::play(c, 2, "__DCF2__", k->collected - 1); rc != 0)
      return vrd::prompt_failed(c, 303, rc);
    k->help = true;
    return kRestart;
  }
  const int16_t w = vr_wait_speech(c);
  if (w == 13 || w == 2) return w;
  k->help = true;
  return kRestart;
}

int16_t collect_completed(vr_context* c, vr_collection* k) {
  int16_t rc = vrd::play(c, 0, nullptr, 4);
  if (rc == 0 && k->total == 0) rc = vrd::play(c, 2, "__DCF1__", k->collected - 1);
  return rc != 0 ? vrd::prompt_failed(c, 303, rc) : 0;
}

int16_t stop_word(vr_context* c, vr_collection* k) {
  if (const int16_t rc = vrd::play(c, 0, nullptr, 1); rc != 0)
    return vrd::prompt_failed(c, 303, rc);
  char answer[VR_LABEL_LEN] = {};
  int16_t r = vr_ask(c, nullptr, 5, answer);
  if (r == 0 && vrd::same(answer, c->no_word)) {
    if (k->restarts > 1) {
      drop_current(k);
      return 15;
    }
    if (const int16_t rc = vrd::prompt(c, k->restarts == 0 ? 17 : 14); rc != 0)
      return vrd::prompt_failed(c, 303, rc);
    ++k->restarts;
    return kStart;
  }
  if (r == 1) return 1;
  if (r == 2 || r == 11 || r == 15) {
    drop_current(k);
    return r;
  }
  if ((r == 0 || r == 17 || r == 18) && k->current != nullptr) {
    k->current->choice = 0;
    vrd::keep(c, std::exchange(k->current, nullptr));
  }
  r = vr_ask(c, nullptr, 26, answer);
  if (r == 0) return vrd::same(answer, c->yes_word) ? kStart : 21;
  return r >= 15 && r <= 18 ? 15 : r;
}

int16_t restart(vr_context* c, vr_collection* k) {
  if (k->restarts > 1) return 15;
  int16_t rc = 0;
  if (k->help && k->restarts > 0) {
    rc = prompts(c, {14, 22, 23, 24});
  } else if (k->help) {
    rc = prompts(c, {17, 18, 19, 20, 21});
  } else if (k->restarts > 0 && k->explained) {
    rc = prompts(c, {14, 15, 2, 16});
  } else {
    if (k->restarts == 0) k->explained = true;
    rc = prompts(c, {10, 11, -1, 12, 13});
  }
  if (rc == 0) {
    ++k->restarts;
    rc = vrd::prompt(c, 25);
  }
  return rc != 0 ? vrd::prompt_failed(c, 309, rc) : kStart;
}

int16_t run(vr_context* c, vr_collection* k, int32_t prompt) {
  int16_t state = kStart;
  while (!vrd::ending_state(state)) {
    switch (state) {
      case kStart:
        state = start_collect(c, k, prompt);
        break;
      case kCollectTimeOut:
        state = timed_out(c, k);
        break;
      case kComplete:
      case kSilenceEnd:
        state = collect_completed(c, k);
        break;
      case kStopWord:
        state = stop_word(c, k);
        break;
      case kRestart:
        state = restart(c, k);
        break;
      default:
        state = vrd::fail(c, 303, VR_ERR_STATE, static_cast<uint32_t>(state));
        break;
    }
  }
  return state;
}

}  // namespace

extern "C" {

int16_t vr_open_list(vr_context* c, VR_LINK** list) {
  if (!vrd::valid(c)) return 1;
  if (c->collection == nullptr) {
    try {
      c->collection = std::make_unique<vr_collection>().release();
    } catch (const std::bad_alloc&) {
      return vrd::fail(c, 303, VR_ERR_MEMORY);
    }
  }
  for (VR_LINK*& slot : c->collection->slots) {
    if (slot != nullptr) continue;
    slot = vrd::new_list();
    if (slot == nullptr) return vrd::fail(c, 303, VR_ERR_MEMORY);
    *list = slot;
    return 0;
  }
  return vrd::fail(c, 303, VR_ERR_NO_SLOT);
}

int16_t vr_collect(vr_context* c, int32_t prompt, const char* grouping, VR_LINK* list,
                   int32_t* collected, char* ending) {
  if (!vrd::valid(c)) return 1;
  vr_collection* k = vrd::begin_machine(c);
  if (k == nullptr) return vrd::fail(c, 303, VR_ERR_NO_COLLECTION);
  k->ending = ending;
  k->list = list;
  drop_current(k);
  k->total = vrd::groups(grouping, k->groups, k->group_count);
  k->restarts = k->nomatch = 0;
  k->explained = false;
  const int16_t result = run(c, k, prompt);
  *collected = k->collected;
  c->busy = 0;
  return result;
}

int16_t vr_read_list(vr_context* c, VR_LINK** list, char (*dest)[VR_LABEL_LEN], int32_t most) {
  if (!vrd::valid(c)) return 1;
  vr_collection* k = c->collection;
  VR_LINK** slot = nullptr;
  if (k != nullptr && list != nullptr && *list != nullptr)
    for (VR_LINK*& s : k->slots)
      if (s == *list) slot = &s;
  if (slot == nullptr) return vrd::fail(c, 317, VR_ERR_NO_LIST);
  VR_LINK* head = *slot;
  int32_t n = 0;
  while (head->next != head) {
    VR_RESULT* r = vrd::record_of(head->next);
    vrd::unlink(r);
    if (n < most) vrd::copy_label(dest[n++], vrd::chosen(r));
    if ((r->choice & VR_CONFIRMED) != 0 && (r->choice & VR_CHOICE_INDEX) != 0)
      vrd::keep(c, r);
    else
      vrd::free_record(r);
  }
  dest[n][0] = '\0';
  std::unique_ptr<VR_LINK> owned(head);
  *slot = nullptr;
  *list = nullptr;
  return 0;
}

}  // extern "C"
