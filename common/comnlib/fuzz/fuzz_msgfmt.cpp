// The catalogue insert formatter: any catalogue text with any inserts.
// Input: the insert type byte, a cut length, then the text, a NUL, and
// the string inserts' text.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_seeds.h"
#include "msgfmt.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    using fuzzseeds::bytes;
    add(bytes(std::string("2\x7f") + "Node %s: the file %-8s cannot be read" + '\0' + "NODE1"));
    add(bytes(std::string("B\x7f") + "%u of %ld paths, %5.3hu%%" + '\0'));
    add(bytes(std::string("7\x10") + "code %08X (%+d) %c %o %%s %" + '\0'));
    add(bytes(std::string("0\x7f") + "taken as it stands: %s %d" + '\0'));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const char type = static_cast<char>(data[0]);
  const size_t max = data[1];
  const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t nul = rest.find('\0');
  const std::string text = rest.substr(0, nul);
  const std::string str = nul == std::string::npos ? std::string() : rest.substr(nul + 1);

  std::vector<msgfmt::Kind> kinds;
  if (!msgfmt::kinds_of(type, kinds)) kinds = {msgfmt::Kind::Str, msgfmt::Kind::I32};
  std::vector<msgfmt::Insert> ins;
  uint32_t v = 0;
  for (char c : str) v = v * 31 + static_cast<unsigned char>(c);
  for (msgfmt::Kind k : kinds) ins.push_back({k, str, v});
  const std::vector<char> convs = msgfmt::conversions(text);
  for (size_t i = 0; i < convs.size() && i < kinds.size(); ++i) msgfmt::matches(convs[i], kinds[i]);
  const std::string out = msgfmt::format(text, ins, max);
  if (out.size() > max) __builtin_trap();
  msgfmt::format(text, {}, 4096);
  return 0;
}
