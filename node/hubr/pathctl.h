// Path control as the stop and the restart thread need it: ending server,
// requester and fast-path requester paths.
#pragma once

#include <cstdint>

#include "node.h"

namespace hubr {

inline constexpr uint8_t kCancelStop = 1;  // cancel mark of the node's stop

void cancel_serv(Node& n, PATH_ENTRY* calling, PATH_ENTRY* sp, uint8_t mark);
void cancel_req(Node& n, PATH_ENTRY* calling, PATH_ENTRY* rq, uint8_t mark);
void cancel_fp_req(Node& n, PATH_ENTRY* calling, PATH_ENTRY* fp, uint8_t mark);

}  // namespace hubr
