// What the path configuration reader hands over to the node: the path
// tables with their extensions, the bound table and what each path owns.
#pragma once

#include "hubrblk.h"

namespace hubr {

// Frees everything the reader made and the node still holds: tables,
// extensions, bound table, NCB areas, request and performance buffers
// ("VS_PATHBUF" and "VS_PERFBUF" views, or heap blocks of TCP/IP
// requesters), host names, server UI blocks, plug-in modules, the
// "VS_FPGET" mutex, open path trace files and the command server's
// record (the process is not ended). The blocks' table outputs are
// cleared. Nothing of a plug-in is called.
void release_path_config(NODE_BLOCK* node, PCFG_PARMS* parms);

}  // namespace hubr
