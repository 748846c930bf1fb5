// Stand-ins of the record engine and the segment check: the requests
// answer as an invalid request, recorded blocks are freed.
#include <cstring>

#include "phmem.h"
#include "recengine.h"
#include "vpmsgs.h"

namespace vfunc {

void ivf_record(PIB* pib, SessData& s, HTLDS, uint32_t requester) {
  send_origin_resp(pib, s, kRcInvalid, requester, 1, kReqRecord);
}

void recd_block(PIB* pib, SessData&, const uint8_t* data, uint16_t len) {
  if (len < IVID_RECDATA_OFF_BYTES) return;
  void* buf = nullptr;
  std::memcpy(&buf, data, sizeof buf);
  ts_free(pib, buf);
}

void recd_answer(PIB* pib, SessData& s, const TSD_RET_DATA&, HTLDS) {
  end_operation(pib, s, kRcInvalid, 1);
}

int check_stream(PIB*, SessData&, Stream&) { return kRcInvalid; }

}  // namespace vfunc
