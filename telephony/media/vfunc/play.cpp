// Play engine (being built): plays answer as an invalid request.
#include "playengine.h"
#include "requests.h"

namespace vfunc {

void ivf_play(PIB* pib, SessData& s, HTLDS, uint32_t requester, uint16_t code) {
  send_origin_resp(pib, s, kRcInvalid, requester, 1, code);
}
void play_block(PIB*, SessData&) {}
void play_answer(PIB* pib, SessData& s, int16_t, const TSD_RET_DATA&, HTLDS) {
  end_operation(pib, s, kRcInvalid, 1);
}
void release_play(SessData&, Stream&, bool) {}
void release_orphans(SessData&) {}

}  // namespace vfunc
