// The audio of WAVE files of a test: a prompt of the installation as
// saywave said it, what a simulated caller recorded, and where one sound
// lies in another (link voxlib_codec).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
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

// Writes `data` as an 8000 Hz A-law WAVE file, as a caller's audio.
inline void write_alaw(const std::string& path, const Audio& data) {
  auto le = [](std::string& s, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  };
  std::string h = "RIFF";
  le(h, static_cast<std::uint32_t>(4 + 26 + 8 + data.size()), 4);
  h += "WAVEfmt ";
  for (const auto& [v, n] : std::vector<std::pair<std::uint32_t, int>>{
           {18, 4}, {6, 2}, {1, 2}, {8000, 4}, {8000, 4}, {1, 2}, {8, 2}, {0, 2}})
    le(h, v, n);
  h += "data";
  le(h, static_cast<std::uint32_t>(data.size()), 4);
  vstest::write_file(path, h + std::string(data.begin(), data.end()));
}

// Where `what` starts in `in` at `from` or later; npos when it does not.
inline std::size_t find(const Audio& in, const Audio& what, std::size_t from = 0) {
  if (what.empty() || from > in.size()) return std::string::npos;
  const auto it = std::search(in.begin() + static_cast<std::ptrdiff_t>(from), in.end(),
                              what.begin(), what.end());
  return it == in.end() ? std::string::npos : static_cast<std::size_t>(it - in.begin());
}

}  // namespace waves
