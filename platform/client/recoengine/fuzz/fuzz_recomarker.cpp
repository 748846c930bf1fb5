// libFuzzer harness of the phrase marker reader: any bytes of an
// utterance, as written or read back from a mu-law stream, give choices
// that lie inside it, or none.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_seeds.h"
#include "marker.h"
#include "recoengine.h"

namespace {

void seeds(const fuzzseeds::Add& add) {
  for (const char* s : {"\xff\xff<<yes please>>\xff", "<<no;yes please:50;operator:3>>",
                        "<<a:12345>>", "<<a;;b>>", "<<unclosed", "\x10<<x:>>"})
    add(fuzzseeds::bytes(s));
  // "<<yes please:87>>" written as A-law bytes, as a mu-law stream carries it.
  add(fuzzseeds::bytes("\xfe\x16\x16\x4f\x4d\x55\x0a\x56\x44\x4d\x49\x55\x4d\x10\x12\x1d\x14\x14"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (const auto coded = kqt::read_coded_marker(in, KQT_ENCODING_MULAW)) {
    for (const kqt::MarkerChoice& c : *coded)
      if (c.phrase.empty() || c.offset + c.phrase.size() > size || c.score < 0 || c.score > 9999)
        std::abort();
  }
  const auto m = kqt::read_marker(in);
  if (!m) return 0;
  for (const kqt::MarkerChoice& c : *m) {
    if (c.phrase.empty() || c.offset + c.phrase.size() > size ||
        in.substr(c.offset, c.phrase.size()) != c.phrase || c.score < 0 || c.score > 9999)
      std::abort();
  }
  return 0;
}
