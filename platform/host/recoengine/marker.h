// The in-band phrase marker of the engine stand-in's recognition: the
// first "<<" of an utterance opens it, ">>" closes it, and it holds
// choices "phrase[:score]" separated by ';' (recoengine.h).
#ifndef VS_RECOENGINE_MARKER_H
#define VS_RECOENGINE_MARKER_H

#include <cstddef>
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

}  // namespace kqt

#endif
