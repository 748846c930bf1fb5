// The natives' outside input: a reply of the server in the session's reply
// area, read through a reply handle as the accessors read it: the names of
// the listings, the global settings and file pages, the statements, the
// detail grid, a text segment's text, a record's bytes. The area is exactly
// as large as it is said to be, so a read past it is found.
//
// Input: the reply's bytes (the rest of the area is zeros).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_seeds.h"
#include "reply.h"
#include "vadreq.h"

namespace {

using apsjni::Reply;
using fuzzseeds::Bytes;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string i32(int32_t v) { return vadreq::raw(v); }

void seeds(const fuzzseeds::Add& add) {
  const std::string rc0 = i32(0);
  add(fuzzseeds::bytes(rc0 + i32(3) + i32(2) + std::string("APPL\0\0TEST\0\0", 12)));
  std::string globals = rc0 + i32(2);
  for (const std::string& v : {std::string("a\0b", 3), std::string("NODE")}) {
    std::string name(17, '\0');
    name.replace(0, 4, "name");
    globals += name + i32(static_cast<int32_t>(v.size())) + v + std::string(1, '\0');
  }
  add(fuzzseeds::bytes(globals));
  VADVLMStatement s{};
  s.op_type = 13;
  s.if_type = 1;
  add(fuzzseeds::bytes(rc0 + i32(1) + i32(1) + vadreq::raw(s)));
  VADRpAppl detail{};
  detail.languages = 99;
  detail.dbstate[98][3] = 1;
  add(fuzzseeds::bytes(vadreq::raw(detail)));
  std::string page = rc0 + i32(7) + i32(1) + std::string("line\0", 5) + std::string(12, '\0') +
                     i32(2) + "12" + std::string(1, '\0');
  add(fuzzseeds::bytes(page));
  VADRpRecord rec{};
  rec.n = 5;
  add(fuzzseeds::bytes(vadreq::raw(rec) + "hello"));
  add(fuzzseeds::bytes(rc0 + i32(3) +
                       "\x80"
                       "ab"));
}

// Every name of a listing of `width`, read as the accessors read it.
void names(const Reply& r, std::size_t width) {
  const int32_t count = r.i32(offsetof(VADRpNames, count));
  for (int64_t i = 0; i < 200; ++i) {
    if (!r.entry(i, count, sizeof(VADRpNames), width)) break;
    const char* text = r.at(sizeof(VADRpNames) + static_cast<std::size_t>(i) * width);
    check(::strnlen(text, width) <= width);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  apsjni::session_opened(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> area(VAD_MAX_REPLY, 0);
  std::memcpy(area.data(), data, std::min<std::size_t>(size, area.size()));
  const Reply r(apsjni::keep_reply(1, area.data()));
  check(static_cast<bool>(r));
  for (std::size_t width : {VAD_APPL_NAME_W, VAD_MEMBER_NAME_W, VAD_LANG_TABLE_W}) names(r, width);
  for (const auto& entries : {apsjni::global_entries(r), apsjni::page_entries(r)})
    for (std::size_t at : entries) {
      const int32_t n = r.i32(at + offsetof(VADCTLStatement, n));
      check(n >= 0 && n <= apsjni::kValueMax);
      check(at + sizeof(VADCTLStatement) + static_cast<std::size_t>(n) < VAD_MAX_REPLY);
      check(::strnlen(r.at(at), 17) <= 17);
    }
  const std::size_t record = apsjni::record_length(r);
  check(sizeof(VADRpRecord) + record <= VAD_MAX_REPLY);
  if (record > 0)
    check(r.u8(sizeof(VADRpRecord) + record - 1) == area[sizeof(VADRpRecord) + record - 1]);
  const int32_t stmts = r.i32(offsetof(VADRpList, count));
  for (int64_t i = 0; i < 300 && r.entry(i, stmts, sizeof(VADRpList), sizeof(VADVLMStatement));
       ++i) {
    VADVLMStatement st;
    std::memcpy(&st, r.at(sizeof(VADRpList) + static_cast<std::size_t>(i) * sizeof st), sizeof st);
  }
  const int32_t langs = r.i32(offsetof(VADRpAppl, languages));
  for (int32_t l = 0; l < langs && l < VAD_MAX_LANGS; ++l)
    for (std::size_t base : {offsetof(VADRpAppl, dbtype), offsetof(VADRpAppl, dbstate)})
      check(r.fits(base + static_cast<std::size_t>(l) * 16 + 12, 4));
  const std::size_t text = apsjni::segment_text_length(r);
  check(sizeof(VADRpText) + text <= VAD_MAX_REPLY);
  check(std::string(r.at(sizeof(VADRpText)), text).size() == text);
  apsjni::keep_reply(1, nullptr);
  return 0;
}
