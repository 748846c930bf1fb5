// What the path configuration reader and writer share.
#pragma once

#include <cstdint>

namespace installr::pathcfg {

// The server kind of a SERV_LOC server name: the first table name whose
// first n characters equal the name's n (ASCII case ignored); 0 for none.
int32_t server_kind_of(const char* name);

}  // namespace installr::pathcfg
