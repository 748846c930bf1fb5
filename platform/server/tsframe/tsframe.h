// The instance frame of the stand-in sub-servers (PHSS and the test
// sub-server plug-ins): one block, thread and queue per instance; the
// threads wait for the start, then answer each request with TSD_RET and
// hand every message to the sub-server's handler; the attach, detach,
// trace-switch and trace-flush signals are served first the way every
// sub-server serves them. stop() ends the threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "pib.h"
#include "tagsrv.h"
#include "vsbase/futex.h"

namespace tsframe {

// One message: its first element's type and data. For a request (TSD_REQ)
// `type` is the function, `reply` the reply being built behind its TSD_RET
// and funrc/aux the answer; for anything else `reply` is null.
struct Message {
  PIB* pib;
  uint32_t sender;
  uint16_t type;
  const uint8_t* data;
  uint16_t length;
  HTLDS request;
  HTLDS reply;
  int16_t funrc;
  int32_t aux;
};
using Handler = std::function<void(Message&)>;

class Frame {
 public:
  Frame(int16_t component, uint32_t type) : comp_(component), type_(type) {}
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // Instances first .. first + number - 1 (of `defined`): blocks with the
  // switches of `init` and threads that wait for start(). 0, 103 memory,
  // 101 a thread did not start, 106 beyond the defined instances.
  int init(PIB* init, uint16_t first, uint16_t number, uint16_t defined, Handler handler);
  void start();
  // Ends every thread (at once, or at its next message) and waits for it.
  void stop(PIB* pib);
  void end_trace();
  void dump(FILE* file);
  PIB* block(uint16_t instance) const {
    return instance < pibs_.size() ? pibs_[instance] : nullptr;
  }

 private:
  static void thread(void* arg);
  void run(PIB* pib);

  const int16_t comp_;
  const uint32_t type_;
  Handler handler_;
  std::vector<PIB*> pibs_;
  vsbase::FutexEvent start_;
  vsbase::FutexEvent none_alive_{true};
  std::atomic<bool> stopping_{false};
  std::atomic<int32_t> alive_{0};
};

}  // namespace tsframe
