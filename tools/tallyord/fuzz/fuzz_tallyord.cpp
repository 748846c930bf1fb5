// libFuzzer harness of tallyord's sort: any bytes as the input file. The
// output holds the same bytes (a newline added to a last line without
// one), every line is read and written the same number of times, and with
// no line split the keys come out in order.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "extsort.h"
#include "fuzz_seeds.h"

namespace {

void seeds(const fuzzseeds::Add& add) {
  add(fuzzseeds::bytes(""));
  add(fuzzseeds::bytes("0123456789012345678901234b\n0123456789012345678901234a\nshort\n"));
  std::string many;
  for (int i = 0; i < 130; ++i) {
    many += std::string(25, 'k') + std::to_string((i * 37) % 101) + "\n";
  }
  add(fuzzseeds::bytes(many));
  add(fuzzseeds::bytes(std::string(2000, 'x') + "\nno newline"));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size() - 1;
    out.push_back(text.substr(at, nl + 1 - at));
    at = nl + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::FILE* in = fmemopen(input.data(), input.size() == 0 ? 1 : input.size(), "rb");
  if (in == nullptr) return 0;
  if (input.empty()) std::fgetc(in);  // an empty stream: at its end
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  tallyord::Counts counts;
  const int rc = tallyord::ext_sort(in, out, counts);
  std::fclose(in);
  std::fclose(out);
  std::string sorted(buf, len);
  std::free(buf);
  if (rc != 0) std::abort();

  std::string expected = input;
  if (!expected.empty() && expected.back() != '\n') expected += '\n';
  std::string a = expected;
  std::string b = sorted;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a != b || counts.reads != counts.writes) std::abort();

  const std::vector<std::string> lines = lines_of(sorted);
  const bool split =
      std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.size() > 1023; });
  if (!split) {
    auto key = [](const std::string& l) { return l.size() > 25 ? l.substr(25) : std::string(); };
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (key(lines[i - 1]) > key(lines[i])) std::abort();
    }
  }
  return 0;
}
