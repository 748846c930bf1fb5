// The one-question dialog and the confirmation of an uncertain answer.
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "engine.h"

namespace {

struct RecordFree {
  void operator()(VR_RESULT* r) const { vrd::free_record(r); }
};
using ResultPtr = std::unique_ptr<VR_RESULT, RecordFree>;

// 0 yes, 1 stop, 2 no, -1 another word.
int answer_word(const vr_context* c, const char* w) {
  if (w[0] == '\0') return -1;
  if (vrd::same(w, c->yes_word)) return 0;
  if (vrd::same(w, c->stop_word)) return 1;
  if (vrd::same(w, c->no_word)) return 2;
  return -1;
}

// The record ends where the question put it: on the keep list, or freed.
void release_result(VR_RESULT*& r) {
  VR_RESULT* done = std::exchange(r, nullptr);
  if (done != nullptr && done->link.next == &done->link) vrd::free_record(done);
}

enum Outcome { kKeep, kYes, kStop, kNo, kFail };

// The decision on the first answer (yes, stop, no) by the second one.
Outcome decide(int first, int second, bool certain) {
  static constexpr Outcome kCertain[3][3] = {
      {kKeep, kStop, kNo}, {kKeep, kKeep, kFail}, {kYes, kStop, kKeep}};
  static constexpr Outcome kUncertain[3][3] = {
      {kKeep, kFail, kFail}, {kKeep, kKeep, kFail}, {kFail, kFail, kKeep}};
  return certain ? kCertain[first][second] : kUncertain[first][second];
}

// The question's prompt and the beep, and a fresh record with the whole
// answer time: 0, or 2 after the failure is recorded.
int16_t put_question(vr_context* c, vr_ask_record* a, int64_t& stamp) {
  const char* label = a->has_label ? a->label.c_str() : nullptr;
  int16_t rc = 0;
  if (label != nullptr || a->prompt != -1) rc = vrd::play(c, 2, label, a->prompt);
  if (rc == 0) rc = vrd::play(c, 0, nullptr, 2);
  if (rc != 0) return vrd::fail(c, 104, VR_ERR_PROMPT, static_cast<uint32_t>(rc));
  if (a->current == nullptr) a->current = vrd::new_record(c);
  if (a->current == nullptr) return vrd::fail(c, 104, VR_ERR_MEMORY);
  a->current->choice = 0;
  a->remaining = c->answer_time;
  stamp = vrd::now_ms();
  return 0;
}

// An uncertain yes, no or stop: the confirmation's result as vr_ask gives it.
int16_t uncertain(vr_context* c, vr_ask_record* a) {
  const int16_t rc = vr_check_answer(c, a->current, a->answer);
  release_result(a->current);
  if (rc == 31) return vrd::fail(c, 104, VR_ERR_STATE, 31);
  return rc;
}

}  // namespace

extern "C" {

int16_t vr_ask(vr_context* c, const char* label, int32_t prompt, char* answer) {
  if (!vrd::valid(c)) return 1;
  if (c->ask == nullptr) {
    try {
      c->ask = std::make_unique<vr_ask_record>().release();
    } catch (const std::bad_alloc&) {
      return vrd::fail(c, 102, VR_ERR_MEMORY);
    }
  }
  vr_ask_record* a = c->ask;
  a->has_label = label != nullptr;
  a->label = label != nullptr ? label : "";
  a->prompt = prompt;
  a->answer = answer;
  answer[0] = '\0';
  c->used_up = 0;
  if (c->busy == 0) c->quiet = 0;
  int64_t stamp = 0;
  bool ask_again = true;
  for (;;) {
    if (ask_again)
      if (const int16_t rc = put_question(c, a, stamp); rc != 0) return rc;
    ask_again = false;
    const int16_t j = vrd::listen(c, c->yes_no_vocab, 1, a->remaining, stamp, a->current, -1, -1);
    switch (j) {
      case vrd::kError:
        return vrd::fail(c, 104, VR_ERR_RECOGNITION, a->current->status);
      case vrd::kAccepted:
        vrd::copy_label(answer, vrd::best(a->current));
        release_result(a->current);
        return answer_word(c, answer) >= 0 ? 0 : 17;
      case vrd::kUncertain:
        if (answer_word(c, vrd::best(a->current)) < 0) {
          vrd::copy_label(answer, vrd::best(a->current));
          release_result(a->current);
          return 18;
        }
        return uncertain(c, a);
      case vrd::kNoMatch:
      case vrd::kTooEarly:
      case vrd::kTooQuiet: {
        const int16_t p = vr_problem(c, j);
        if (p == 10) ask_again = true;
        if (p != 9 && p != 10) return p;
        break;
      }
      case vrd::kSilence:
        return 16;
      case vrd::kHungUp:
        return 13;
      default:
        return vrd::fail(c, 104, VR_ERR_STATE, static_cast<uint32_t>(j));
    }
  }
}

int16_t vr_check_answer(vr_context* c, VR_RESULT* first, char* answer) {
  if (!vrd::valid(c)) return 1;
  const std::string w1 = vrd::best(first);
  const int first_word = answer_word(c, w1.c_str());
  answer[0] = '\0';
  if (first_word < 0) return 15;
  int16_t rc = vrd::prompt(c, first_word == 1 ? 5 : 4);
  if (rc == 0) rc = vrd::play(c, 0, nullptr, 2);
  if (rc != 0) return vrd::fail(c, 105, VR_ERR_PROMPT, static_cast<uint32_t>(rc));
  ResultPtr second(vrd::new_record(c));
  if (!second) return vrd::fail(c, 105, VR_ERR_MEMORY);
  int32_t remaining = c->answer_time;
  int64_t stamp = vrd::now_ms();
  int16_t j = 0;
  do {
    j = vrd::listen(c, c->yes_no_vocab, 1, remaining, stamp, second.get(), -1, -1);
  } while (j == vrd::kNoMatch || j == vrd::kTooEarly || j == vrd::kTooQuiet);
  if (j == vrd::kHungUp) return 31;
  if (j == vrd::kError) return vrd::fail(c, 105, VR_ERR_RECOGNITION, second->status);
  if (j != vrd::kAccepted && j != vrd::kUncertain) return 15;
  const int second_word = answer_word(c, vrd::best(second.get()));
  if (second_word < 0) return 15;
  const char* words[3] = {c->yes_word, c->stop_word, c->no_word};
  switch (decide(first_word, second_word, j == vrd::kAccepted)) {
    case kKeep:
      vrd::copy_label(answer, w1.c_str());
      vrd::keep(c, first);
      return 0;
    case kFail:
      return 15;
    case kYes:
      vrd::copy_label(answer, words[0]);
      return 0;
    case kStop:
      vrd::copy_label(answer, words[1]);
      return 0;
    case kNo:
      vrd::copy_label(answer, words[2]);
      return 0;
  }
  return 15;
}

}  // extern "C"
