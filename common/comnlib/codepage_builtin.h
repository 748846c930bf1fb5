// Built-in EBCDIC tables (code page 1047) used when CHRMAPS cannot help.
#pragma once

namespace comnlib {
extern const unsigned char kAscToEbc[256];
extern const unsigned char kEbcToAsc[256];
}  // namespace comnlib
