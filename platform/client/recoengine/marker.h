// The in-band phrase marker of the engine stand-in's recognition: the
// first "<<" of an utterance opens it, ">>" closes it, and it holds
// choices "phrase[:score]" separated by ';' (recoengine.h). Also the
// stand-in's rule of silence under the stream's encoding.
#ifndef VS_RECOENGINE_MARKER_H
#define VS_RECOENGINE_MARKER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kqt {

struct MarkerChoice {
  std::string phrase;
  int score = 100;
  std::size_t offset = 0;  // of the phrase's first byte in the utterance
};

// The choices of the utterance's marker; nullopt when it holds none or a
// malformed one.
std::optional<std::vector<MarkerChoice>> read_marker(std::string_view utterance);

// The marker of an utterance coded in the encoding (KQT_ENCODING_*): the
// bytes as they are, else on a mu-law stream the bytes turned back to
// A-law (a marker written as A-law bytes on the bus). Offsets are the same.
std::optional<std::vector<MarkerChoice>> read_coded_marker(std::string_view utterance,
                                                           std::uint32_t encoding);

// Whether byte b is silence: under A-law or mu-law its decoded 16-bit
// magnitude is at most 16; under any other encoding it equals the
// silence value.
bool silent(std::uint32_t encoding, std::uint8_t b, std::uint8_t silence_value);

}  // namespace kqt

#endif
