// Dump lines of the trace writer (the layout of COMNLIB's hex_dump).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sysk::trace {

// Room for one dump line and its NUL (an eight-digit offset).
constexpr std::size_t kHexLineMax = 84;

// One line of at most 16 bytes: "%04X " offset, four groups of four "%02X"
// bytes each followed by a blank (missing bytes as blanks), then the bytes
// as text (0x20 to 0x7F, else '.') and translated from EBCDIC (code page
// 1047) between asterisks, joined by a blank; 78 characters for an offset
// below 0x10000.
void hex_line(const void* data, char* out, int32_t offset, int32_t count) noexcept;

}  // namespace sysk::trace
