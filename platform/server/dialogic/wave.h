// WAVE (RIFF) headers of files played with dx_playwav: the coding and
// where the samples are. Files come from outside; anything that does not
// add up is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "codec.h"

namespace voxsim {

struct WaveInfo {
  Coding coding;
  std::uint64_t data_offset = 0;
  std::uint64_t data_size = 0;
};

enum class WaveError {
  ok,
  short_file,
  not_riff,
  not_wave,
  bad_chunk,
  no_fmt,
  bad_fmt,
  unsupported,
  no_data
};

// Reads `size` bytes at `offset` into buf: false when they are not all there.
using WaveSource = std::function<bool(std::uint64_t offset, void* buf, std::size_t size)>;

// Parses the header of a file of file_size bytes: the chunks up to "data",
// which must lie within the file and the RIFF chunk.
WaveError parse_wave(const WaveSource& src, std::uint64_t file_size, WaveInfo* out);

// The same over bytes in memory.
WaveError parse_wave(const std::uint8_t* data, std::size_t size, WaveInfo* out);

// A mono G.711 WAVE file (law kLawA or kLawMu, 8 bits) of `data` at `rate`.
std::vector<std::uint8_t> g711_wave(int law, int rate, const std::vector<std::uint8_t>& data);

}  // namespace voxsim
