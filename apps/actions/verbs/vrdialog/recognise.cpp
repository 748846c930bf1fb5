// The recognition step, the handling of recognition problems and the wait
// for speech.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine.h"
#include "verbs_int.h"

namespace {

// "vr_report_named": the telephony failure of a server result, or the name
// and value.
void report_named(const char* name, int32_t value) {
  if (std::string(name) == "SERVER_ERR") {
    vmsmverr(value, va_srverrF());
    return;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s is %d", name, static_cast<int>(value));
  verbs::log_vms(470, text);
}

void trace(const VR_RESULT* r) {
  if (vmsvgvar("vr_trace") == nullptr) return;
  vmsmprnt("VR_TRACE >> ----------------------------- \n");
  for (int i = 0; i < VR_CANDIDATES; ++i)
    vmsmprnt("VR_TRACE >>  Label[%d]: %s, Score[%d]: %d \n", i, r->cand[i].label, i,
             static_cast<int>(r->cand[i].score));
  vmsmprnt("VR_TRACE >> ----------------------------- \n");
}

}  // namespace

namespace vrd {

int16_t listen(vr_context* c, uint32_t vocab, int32_t mode, int32_t& remaining, int64_t& stamp,
               VR_RESULT* r, int16_t keep_a, int16_t keep_b) {
  int16_t j = vr_recognise(c, vocab, mode, c->nomatch_word, remaining, r);
  remaining -= elapsed(stamp);
  if (remaining <= 0 && j != keep_a && j != keep_b) j = kSilence;
  return j;
}

}  // namespace vrd

extern "C" {

int16_t vr_recognise(vr_context* c, uint32_t vocab, int32_t mode, const char* nomatch,
                     int32_t hundredths, VR_RESULT* r) {
  if (!vrd::valid(c)) return 1;
  vrd::Switches& sw = vrd::switches();
  const char tone = static_cast<char>(sw.tone);
  sw.tone = 0;
  r->choice = 0;
  r->threshold = r->separation = 0;
  for (VR_CANDIDATE& k : r->cand) k = VR_CANDIDATE{};
  std::memcpy(r->annotation, c->annotation, sizeof r->annotation);
  r->status = VR_ST_ACCEPTED;
  if (hundredths < 1) {
    r->status = VR_ST_SILENCE;
    return vrd::kSilence;
  }
  const int32_t seconds = std::max<int32_t>(1, std::min<int32_t>((hundredths + 50) / 100, 3600));
  VA_RECORAW reply{};
  const int16_t rc = VArecgR(
      static_cast<int16_t>(c->session), static_cast<int16_t>(seconds),
      static_cast<int16_t>(vocab == 0 ? 1 : (vocab > INT16_MAX ? INT16_MAX : vocab)), tone, &reply);
  const int16_t j = vr_judge(rc, &reply, mode, nomatch, r);
  if (rc == 0) trace(r);
  if (j == vrd::kError) {
    if (rc == 17)
      report_named("ATVR_LASTTERM", reply.reject);
    else
      report_named("SERVER_ERR", rc);
  }
  return j;
}

int16_t vr_problem(vr_context* c, int32_t kind) {
  if (!vrd::valid(c)) return 1;
  if (kind == vrd::kTooEarly || kind == vrd::kTooQuiet) {
    const int64_t before = c->problem_stamp;
    int64_t probe = before;
    const int32_t since = vrd::elapsed(probe);
    if (since > c->problem_reset_interval) {
      c->problem_count = 0;
      c->problem_stamp = probe;
    } else if (since >= c->problem_min_interval) {
      c->problem_stamp = probe;
      ++c->problem_count;
    }
    if (c->problem_count >= c->problem_limit) return 11;
  }
  if (c->used_up != 0) return 9;
  if (const int16_t rc = vrd::play(c, 0, nullptr, 1); rc != 0)
    return vrd::fail(c, 27, VR_ERR_PROMPT, static_cast<uint32_t>(rc));
  if (c->quiet != 0) {
    c->used_up = 1;
    return 9;
  }
  uint8_t* flag = nullptr;
  int32_t index = 0;
  switch (kind) {
    case vrd::kNoMatch:
      flag = &c->yes_no_explained;
      index = 3;
      break;
    case vrd::kTooEarly:
      flag = &c->tone_explained;
      index = 1;
      break;
    case vrd::kTooQuiet:
      flag = &c->louder_explained;
      index = 2;
      break;
    default:
      return 1;
  }
  if (*flag != 0) {
    c->used_up = 1;
    return 9;
  }
  if (const int16_t rc = vrd::prompt(c, index); rc != 0)
    return vrd::fail(c, 27, VR_ERR_PROMPT, static_cast<uint32_t>(rc));
  *flag = 1;
  return 10;
}

int16_t vr_wait_speech(vr_context* c) {
  if (!vrd::valid(c)) return 1;
  if (const int16_t rc = vrd::prompt(c, 0); rc != 0)
    return vrd::fail(c, 27, VR_ERR_PROMPT, static_cast<uint32_t>(rc));
  // Collecting (mode 0) never gives the hang-up of an answer: every other
  // judgement says the caller is there.
  VR_RESULT r{};
  switch (vr_recognise(c, 1, 0, c->nomatch_word, 300, &r)) {
    case vrd::kError:
      return vrd::fail(c, 29, VR_ERR_RECOGNITION, r.status);
    case vrd::kSilence:
      return 13;
    default:
      return 12;
  }
}

}  // extern "C"
