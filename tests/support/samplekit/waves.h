// The audio of WAVE files of a test: a prompt of the installation as
// saywave said it, what a simulated caller recorded, and where one sound
// lies in another (link voxlib_codec).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "testenv.h"
#include "wave.h"

namespace waves {

using Audio = std::vector<unsigned char>;

// The samples of the WAVE file at `path`; empty when it is none.
inline Audio samples(const std::string& path) {
  const std::string file = vstest::read_file(path);
  voxsim::WaveInfo info;
  const auto* b = reinterpret_cast<const std::uint8_t*>(file.data());
  if (voxsim::parse_wave(b, file.size(), &info) != voxsim::WaveError::ok) return {};
  return Audio(b + info.data_offset, b + info.data_offset + info.data_size);
}

// The samples of prompt `key` of the installation (prompts/<KEY>.WAV).
inline Audio said(const std::string& key) {
  return samples(vstest::bin("prompts/" + key + ".WAV"));
}

// Where `what` starts in `in` at `from` or later; npos when it does not.
inline std::size_t find(const Audio& in, const Audio& what, std::size_t from = 0) {
  if (what.empty() || from > in.size()) return std::string::npos;
  const auto it = std::search(in.begin() + static_cast<std::ptrdiff_t>(from), in.end(),
                              what.begin(), what.end());
  return it == in.end() ? std::string::npos : static_cast<std::size_t>(it - in.begin());
}

}  // namespace waves
