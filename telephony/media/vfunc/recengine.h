// Record engine and segment check of the voice function sub-server, called
// by the request dispatcher on the instance thread.
#pragma once
#include <cstdint>

#include "tagsrv.h"
#include "tsdefs.h"
#include "vfsess.h"

namespace vfunc {

// Request 6: decodes the record request of `req` (TSD_REQ found) and starts
// the recording; answers the requester itself when it does not start.
void ivf_record(PIB* pib, SessData& s, HTLDS req, uint32_t requester);

// IVID_RECDATA: stores one recorded block and frees its buffer.
void recd_block(PIB* pib, SessData& s, const uint8_t* data, uint16_t len);

// The voice sub-server's TSD_RET while a recording is pending (`answer`
// is the open answer stream); ends the recording.
void recd_answer(PIB* pib, SessData& s, const TSD_RET_DATA& ret, HTLDS answer);

// Request 9 after its decoding: checks each segment of the stream, sets
// IVD_CHECKREP and the IVD_MISSSEG elements in the pending block; 0 all
// present, 50 at least one missing. Any other value is answered as the
// result with detail 1.
int check_stream(PIB* pib, SessData& s, Stream& st);

}  // namespace vfunc
