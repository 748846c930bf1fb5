// The production hooks that allow everything, the variable-change trace and
// the wait for an incoming call.
#include <cstdio>
#include <cstring>

#include "apm.h"
#include "phapi.h"
#include "vsbase/deadline.h"

namespace {

constexpr int kTraceWidth = 32;

// 18: the monitor stops or quiesces the session.
bool stopping() {
  return ptmec != nullptr && (sessblk_poll16(ptmec, SESSBLK_STOP_REQUEST) == 1 ||
                              sessblk_poll16(ptmec, SESSBLK_QUIESCE) == 1 ||
                              sessblk_poll16(ptmec, SESSBLK_STATUS) == SESSBLK_STOPPED);
}

}  // namespace

extern "C" {

int32_t vmsmexec_prod(const char* /*application*/) { return 0; }
int32_t vmsmwstm_prod(APPLREC* /*application*/) { return 0; }

int32_t vmsmtrcv_prod(VARNODE* node) {
  if (node == nullptr || (vmsmgetvcb()->mode & VCB_MODE_NO_TRACE) != 0 || appl_trace != 1 ||
      vmstrace == nullptr)
    return 0;
  CS_LOCALTIME t{};
  cs_getlocaltime(&t);
  char when[40];
  std::snprintf(when, sizeof when, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  std::fprintf(vmstrace, "V %s %c %-16.16s %-32.32s\n", when, node->scope, node->name, node->value);
  const std::size_t length = std::strlen(node->value);
  for (std::size_t at = kTraceWidth; at < length; at += kTraceWidth)
    std::fprintf(vmstrace, "V%29s%-32.32s\n", "", node->value + at);
  return 0;
}

int16_t vmsmwcal_prod(int16_t rings, char* numbers, int32_t seconds) {
  VAstop(1);
  const vsbase::Deadline end =
      seconds > 0 ? vsbase::Deadline::after_ms(int64_t{seconds} * 1000) : vsbase::Deadline::never();
  while (appl_soft_stop != 1) {
    if (stopping()) return 18;
    const int16_t rc = VAwaitC(vmsmgetvcb()->tel_session, rings, numbers);
    if (rc == 0) return 0;
    if (rc != 3) {
      vmsmverr(rc, va_srverrF());
      return 15;
    }
    if (end.expired()) return 1;
  }
  return 2;
}

}  // extern "C"
