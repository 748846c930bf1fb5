// The suspend time and file transfer as the node has them so far: no
// suspend time is kept and there is no file transfer to reset.
#include "mgmt.h"

namespace hubr {

bool read_suspend_time(int32_t*) { return false; }
void remove_suspend_time() {}
void reset_file_transfer() {}

}  // namespace hubr
