// Response records as a node sends them: accepted over exactly the bytes
// that arrived, every text field read, copied with room for more texts,
// and both layouts of the UI table converted. Input: the reply's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_seeds.h"
#include "nmresp.h"
#include "nodap.h"

namespace {

using fuzzseeds::Bytes;

// Every field that names a text of the record: the text ends inside it.
void read_fields(const uint8_t* r, int32_t len) {
  volatile size_t sum = 0;
  for (int32_t off = 0; off + 4 <= len; ++off) {
    const char* t = nmr_text(r, static_cast<uint32_t>(off));
    if (t != nullptr) sum = sum + std::strlen(t);
  }
}

// A sealed record of `type` with `count` rows and texts in its fields.
Bytes sealed(int32_t type, int32_t count, uint32_t count_off, uint32_t row0, uint32_t row) {
  Bytes rec(NMR_AREA_SIZE, 0);
  nmr_put32(rec.data(), NMR_OFF_TYPE, type);
  if (type == NMR_UI_TABLE) {
    PutUIBegin(rec.data(), count, 1000);
    for (int32_t i = 0; i < count; ++i) PutUIRow(rec.data(), i, 4, "text", 1, -5, 2, 7u, 0);
  } else if (type == NMR_LIST) {
    PutLIBegin(rec.data(), count, "title");
    for (int32_t i = 0; i < count; ++i) PutLIRow(rec.data(), "line");
  } else if (type == NMR_MESSAGE) {
    PutMessageResp(rec.data(), "a message of the node");
  } else {
    if (count_off != 0) nmr_put32(rec.data(), count_off, count);
    PrepStrBld(rec.data(), NODAP_MAX_REPLY);
    for (int32_t i = 0; i < count; ++i)
      AddString(nmr_block(rec.data()), "row text",
                rec.data() + row0 + static_cast<uint32_t>(i) * row);
  }
  AddString(nmr_block(rec.data()), "header", rec.data() + 4);
  int32_t len = 0;
  PrepStrResp(rec.data(), &len);
  rec.resize(static_cast<size_t>(len));
  return rec;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    add(sealed(NMR_NODE_INFO, 2, NMR_NI_COUNT, NMR_NI_ENTRY0, NMR_NI_ENTRY_SIZE));
    add(sealed(NMR_SRV_DETAIL, 3, NMR_PD_COUNT, NMR_PD_ENTRY0, NMR_PD_ENTRY_SIZE));
    add(sealed(NMR_UI_TABLE, 3, 0, 0, 0));
    add(sealed(NMR_LIST, 2, 0, 0, 0));
    add(sealed(NMR_MESSAGE, 0, 0, 0, 0));
    add(sealed(NMR_PWD_VERIFY, 0, 0, 0, 0));
    add(sealed(NMR_LOG_LINES, 4, NMR_LL_COUNT, NMR_LL_LINE0, 4));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > NODAP_MAX_REPLY + 1) return 0;
  const auto extra = static_cast<int32_t>(data[0]);
  ++data;
  --size;
  // Exactly the bytes that arrived: a read past them is a finding.
  std::vector<uint8_t> arrived(data, data + size);
  int32_t len = 0;
  if (AcceptStrRespLen(arrived.data(), static_cast<int32_t>(size), &len) != 0) return 0;
  if (len < NMR_HDR_SIZE || static_cast<size_t>(len) > size) __builtin_trap();
  read_fields(arrived.data(), len);

  void* copy = nullptr;
  if (CopyStrResp(arrived.data(), &copy, extra) == 0) {
    read_fields(static_cast<const uint8_t*>(copy), len);
    AddString(nmr_block(copy), "added text", static_cast<uint8_t*>(copy) + 8);
    std::free(copy);
  }

  // Both conversions, in the areas the client gives them.
  std::vector<uint8_t> area(NODAP_MAX_REPLY, 0);
  std::memcpy(area.data(), data, size);
  if (AcceptStrRespLen(area.data(), static_cast<int32_t>(size), &len) == 0 &&
      FormatUIV2ToV3(area.data()) == 0) {
    std::vector<uint8_t> v3(NMR_AREA_SIZE, 0);
    std::memcpy(v3.data(), area.data(), area.size());
    FormatUIV3ToV2(v3.data());
  }
  return 0;
}
