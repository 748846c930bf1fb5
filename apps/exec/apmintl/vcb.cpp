// The voice control block, the words shared with the executors and the
// actions, the hook wrappers and the step look-up.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "apm.h"

extern "C" {

VCB* vcb = nullptr;
SESSBLK* ptmec = nullptr;
CS_HANDLE htmecsem = nullptr;
int32_t appl_trace = 0;
int32_t appl_soft_stop = 0;
FILE* vmstrace = nullptr;
FILE* vmsdbout = nullptr;

VCB* vmsmgetvcb(void) {
  if (vcb != nullptr) return vcb;
  // The block lives until the executor's shutdown frees it.
  vcb = static_cast<VCB*>(std::calloc(1, sizeof(VCB)));
  if (vcb == nullptr) {
    std::fprintf(stderr, "The voice control block cannot be allocated: the process ends\n");
    std::exit(EXIT_FAILURE);
  }
  return vcb;
}

}  // extern "C"

namespace {

bool debugging() { return vcb != nullptr && vcb->debug != 0; }

}  // namespace

extern "C" {

int32_t vmsmexec(const char* application) { return debugging() ? 0 : vmsmexec_prod(application); }

int32_t vmsmwstm(APPLREC* application) { return debugging() ? 0 : vmsmwstm_prod(application); }

int32_t vmsmlog(const char* id, const char* insert) {
  return debugging() ? 0 : vmsmlog_prod(id, insert);
}

int32_t vmsmtrcv(VARNODE* node) { return debugging() ? 0 : vmsmtrcv_prod(node); }

int16_t vmsmwcal(int16_t rings, char* numbers, int32_t seconds) {
  return debugging() ? int16_t{0} : vmsmwcal_prod(rings, numbers, seconds);
}

int32_t vmsmfind(int32_t number) {
  const APPLREC* a = vcb != nullptr ? vcb->appl : nullptr;
  if (a == nullptr || a->steps == nullptr) return -1;
  int32_t low = 0;
  int32_t high = a->step_count - 1;
  while (high >= low) {
    const int32_t middle = low + (high - low) / 2;
    if (number < a->steps[middle])
      high = middle - 1;
    else if (number > a->steps[middle])
      low = middle + 1;
    else
      return middle;
  }
  return -1;
}

}  // extern "C"
