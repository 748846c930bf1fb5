// libFuzzer harness of the support process's readers of outside input.
// Input: one selector byte, then the text. Selector even: an attribute
// string (UTF-8) through the scanner and the recognition and
// text-to-speech parameter readers;
// odd: a context profile file read onto a connection.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_seeds.h"
#include "kqslot.h"
#include "recohost.h"

namespace {

void seeds(const fuzzseeds::Add& add) {
  for (const char* s : {"\0INITIALSILENCE=30 minsilence:5,RECORD",
                        "\0PREFIX='a,b' x=\"q r\" v=a\\,b", "\0p='ab", "\0v=ab\\",
                        "\1TYPE=CONTEXT NAME=greet FILE=g.lst MINSPEECH_10MS=25;\n"
                        "TYPE=CONTEXT NAME=menu LANGUAGE_MODEL=1 REJECT_THRESHOLD=-3;\n",
                        "\1TYPE=CONTEXT NAME=x FILE=\"a;", "\1TYPE=CONTEXT FILE=a;"}) {
    const std::string text(s, 1 + std::string(s + 1).size());
    add(fuzzseeds::bytes(text));
  }
}

void attribute_string(const std::string& text) {
  std::u16string s = rh::utf8_to_u16(text);
  rh::AttribState st;
  rh::attribstring_init(st, s.data());
  for (std::size_t pairs = 0;; ++pairs) {
    char16_t *name = nullptr, *value = nullptr;
    const int rc = rh::attribstring_next(st, &name, &value);
    if (rc == 3 || rc == 4) break;
    if (rc != 0 || name == nullptr || pairs > s.size()) std::abort();
  }
  rh::TtsConfig cfg;
  bool allocated = false;
  const int trc = rh::attribstring_ttsparam(rh::utf8_to_u16(text), cfg, &allocated);
  if ((trc != 0 && trc != 4 && trc != 999) || (trc != 0 && allocated)) std::abort();
  rh::RecoParam r;
  const int rc = rh::attribstring_recoparam(rh::utf8_to_u16(text), &r);
  if (rc != 0 && rc != 4) std::abort();
  const rh::RecoParam a = rh::recoparam_active(r, rh::RecoParam{}, rh::RecoParam{});
  auto u = [&a](int i) { return static_cast<std::uint32_t>(a.p[i].value); };
  if (u(rh::kMinSil) < u(rh::kIncompleteTo) || u(rh::kIncompleteTo) < u(rh::kCompleteTo))
    std::abort();
}

void profile(const std::string& text) {
  if (FILE* f = std::fopen("fuzz.kqc", "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  std::string slot(kq::kSlotSize, '\0');
  rh::Proc p;
  p.slot = reinterpret_cast<std::uint8_t*>(slot.data());
  rh::Connection c;
  const int rc = rh::profile_read(p, c, u"fuzz");
  if (rc != 0 && rc != 12 && rc != 13 && rc != 14 && rc != 99) std::abort();
  if ((rc == 12 || rc == 13) && !c.contexts.empty()) std::abort();
  if (c.contexts.size() > static_cast<std::size_t>(rh::kMaxContexts)) std::abort();
  if (kq::get_i32(p.slot, kq::slot::numlogmsg) > kq::kMaxLogMsgs) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 20000) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0)
    attribute_string(text);
  else
    profile(text);
  return 0;
}
