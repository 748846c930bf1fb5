// The judgement of a recogniser's answer: outside input, read within the
// reply's three candidates whatever it names.
#include <cstring>

#include "vrdialog.h"

namespace {

void take_candidates(const VA_RECORAW* reply, VR_RESULT* r) {
  r->threshold = reply->info[0];
  r->separation = reply->info[1];
  for (int i = 0; i < VR_CANDIDATES; ++i) {
    r->cand[i].label[0] = reply->words[i];
    r->cand[i].label[1] = '\0';
    r->cand[i].score = reply->scores[i];
  }
}

}  // namespace

extern "C" int16_t vr_judge(int16_t rc, const VA_RECORAW* reply, int32_t mode, const char* nomatch,
                            VR_RESULT* r) {
  switch (rc) {
    case 0: {
      take_candidates(reply, r);
      r->status = VR_ST_ACCEPTED;
      int16_t j = 3;
      // Widened: a score difference of two 16-bit scores never overflows.
      const int64_t gap = int64_t{r->cand[1].score} - r->cand[0].score;
      if (r->cand[0].score > r->threshold) {
        r->status = VR_ST_NO_MATCH;
        j = 4;
      } else if (gap < r->separation) {
        r->status = VR_ST_TOO_CLOSE;
        j = 4;
      }
      if (nomatch != nullptr && r->cand[0].label[0] != '\0' &&
          std::strcmp(r->cand[0].label, nomatch) == 0)
        j = 5;
      return j;
    }
    case 2:
      r->status = mode == 1 ? VR_ST_HUNG_UP : VR_ST_SILENCE;
      return mode == 1 ? 31 : 6;
    case 3:
      r->status = VR_ST_SILENCE;
      return 6;
    case 17:
      switch (reply->reject) {
        case 1:
        case 8:
          r->status = VR_ST_NO_MATCH;
          return 5;
        case 5:
          r->status = VR_ST_TOO_EARLY;
          return 7;
        case 7:
          r->status = VR_ST_TOO_QUIET;
          return 8;
        default:
          r->status = VR_ST_ERROR;
          return 2;
      }
    default:
      r->status = VR_ST_ERROR;
      return 2;
  }
}
