// The request dispatcher of a voice function instance.
#pragma once
#include <cstdint>

#include "tagsrv.h"
#include "vfsess.h"

namespace vfunc {

// A request (TSD_REQ `code`) from `sender`; `h` is the open request stream.
void ivf_request(PIB* pib, SessData& s, HTLDS h, uint32_t sender, uint16_t code);
// A partner's TSD_RET for the current request.
void ivf_partner(PIB* pib, SessData& s, uint32_t sender, HTLDS h, const uint8_t* d, uint16_t len);
// TSID_DETACH: streams, defaults and pending request cleared, queued
// messages flushed.
void clear_session(PIB* pib, SessData& s);

}  // namespace vfunc
