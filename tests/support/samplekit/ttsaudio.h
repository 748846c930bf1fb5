// The speech engine stand-in's speech of a text as a simulated caller
// hears it (link voxlib_codec).
#pragma once

#include <cstdint>
#include <string>

#include "codec.h"
#include "recoengine.h"
#include "waves.h"

namespace waves {

// The stand-in's mu-law stream of `text` put on the bus in the bus's law.
inline Audio tts_audio(const std::string& text, int bus_law) {
  Audio a;
  for (char c : text)
    for (int k = 0; k < KQT_TTS_UNIT_BYTES; ++k)
      a.push_back(voxsim::law_encode(
          bus_law, voxsim::law_decode(voxsim::kLawMu, kqtTtsByte(static_cast<uint16_t>(c), k))));
  return a;
}

// The law of a WAVE file a simulated caller recorded (its format tag).
inline int law_of(const std::string& wave_file) {
  return wave_file.size() > 20 && wave_file[20] == 6 ? voxsim::kLawA : voxsim::kLawMu;
}

}  // namespace waves
