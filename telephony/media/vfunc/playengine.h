// Play engine of the voice function sub-server, called by the request
// dispatcher on the instance thread.
#pragma once
#include <cstdint>

#include "tagsrv.h"
#include "tsdefs.h"
#include "vfsess.h"

namespace vfunc {

// Requests 5 and 16: decodes the play request and starts the play.
void ivf_play(PIB* pib, SessData& s, HTLDS req, uint32_t requester, uint16_t code);

// IVID_PLAYRESP with the current request id: the next chunk or segment.
void play_block(PIB* pib, SessData& s);

// A renderer's TSD_RET while a play is pending (`answer` is the open
// answer stream, `comp` the renderer's component).
void play_answer(PIB* pib, SessData& s, int16_t comp, const TSD_RET_DATA& ret, HTLDS answer);

// Gives back what a stream's play holds (slots and buffers). Buffers that a
// renderer may still read (`in_use`) are kept until release_orphans().
void release_play(SessData& s, Stream& st, bool in_use);
void release_orphans(SessData& s);

}  // namespace vfunc
