// A voice logic module's statement record as the prompt composition walks
// it: every element and operand lies inside the record, and a text never
// holds its NUL. Input: the record.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_seeds.h"
#include "vlmwalk.h"

namespace {

std::string operand(char type, const std::string& text) {
  return std::string(1, static_cast<char>(text.size() + 3)) + type + text + '\0';
}
std::string element(uint8_t code, const std::string& operands) {
  return std::string(1, static_cast<char>(operands.size() + 2)) + static_cast<char>(code) +
         operands;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    const std::string piece = element(13, operand('C', "GREETING"));
    const std::string cond = element(1, operand('V', "count") + operand('C', "2"));
    add(fuzzseeds::bytes(piece + element(14, operand('C', "42")) + std::string(2, '\0')));
    add(fuzzseeds::bytes(cond + piece + element(26, operand('C', "text")) + std::string(2, '\0')));
    add(fuzzseeds::bytes(std::string("\x01\x0d", 2) + piece));  // a length of 1
    add(fuzzseeds::bytes(std::string("\x40\x0d\x30", 3)));      // longer than the record
    add(fuzzseeds::bytes(element(1, std::string("\x09V", 2) + "a") +
                         piece));  // operand past its element
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::size_t seen = 0;
  vlm::walk(data, size, [&](const vlm::Element& e) {
    for (const vlm::Operand* o : {&e.first, &e.second}) {
      if (o->text.size() > size || o->text.find('\0') != std::string::npos) std::abort();
      seen += o->text.size();
    }
    if (seen > size * 2) std::abort();
  });
  return 0;
}
