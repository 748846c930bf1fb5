// NBTRNS: the "real" NetBIOS transport, adapters 0 to 3, session number in
// the NCB's local session number byte. Handed to cs_netbios as "real_netb".
#include "nbengine.h"

extern "C" unsigned char real_netb(void* ncb) {
  return nbe_submit(static_cast<NCB*>(ncb), NBE_REAL);
}
