// libFuzzer harness of what the speech server reads as outside input: the
// answer a support process leaves in its slot (response length, log
// messages and their inserts) and the request and response records read
// through the codec. Input: two bytes of the client's maximum reply, then
// the slot's bytes from its response length on (the rest zeros); the same
// input is read as every record layout.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_seeds.h"
#include "kqslot.h"

namespace {

template <std::size_t N>
void read_record(const kq::Layout<N>& l, const std::uint8_t* data, std::uint32_t size) {
  const kq::RecordReader r(data, size);
  for (const kq::Field& f : l.fields) {
    for (std::uint32_t i = 0; i < f.count; ++i) {
      if (f.kind == kq::Kind::Int32 || f.kind == kq::Kind::Counted) (void)r.i32(f, i);
      if (f.kind == kq::Kind::Text && f.unit == 1) {
        const auto t = r.text(f, i);
        if (t && t->size() >= f.chars) std::abort();
      }
      if (f.kind == kq::Kind::Text && f.unit == 2) {
        const auto t = r.text16(f, i);
        if (t && t->size() >= f.chars) std::abort();
      }
    }
  }
}

void seeds(const fuzzseeds::Add& add) {
  std::vector<std::uint8_t> slot(kq::kSlotSize, 0);
  kq::put_u32(slot.data(), kq::slot::responselength, 40000);
  for (int i = 0; i < 8; ++i) kq::add_log_msg(slot.data(), 5308, "insert", "b");
  fuzzseeds::Bytes b = {0x00, 0x40};
  b.insert(b.end(), slot.begin() + kq::slot::responselength, slot.end());
  add(b);
  std::vector<std::uint8_t> rec(kq::kBeginRecoReqW.size);
  kq::RecordWriter w(rec.data(), kq::kBeginRecoReqW);
  w.text(kq::kBeginRecoReqW["contexts"], std::u16string(u"yes"), 0);
  w.i32(kq::kBeginRecoReqW["begin_mode"], 1);
  add(fuzzseeds::Bytes(rec.begin(), rec.end()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::uint16_t max_reply = 0;
  std::memcpy(&max_reply, data, 2);
  std::vector<std::uint8_t> slot(kq::kSlotSize, 0);
  const std::size_t n = std::min<std::size_t>(size - 2, kq::kSlotSize - kq::slot::responselength);
  std::memcpy(slot.data() + kq::slot::responselength, data + 2, n);
  const std::uint32_t len = kq::answer_length(slot.data(), max_reply, 16000);
  if (len > kq::kMaxData || len > max_reply || len > 16000) std::abort();
  const std::int32_t count = kq::log_count(slot.data());
  if (count < 0 || count > kq::kMaxLogMsgs) std::abort();
  for (std::int32_t i = 0; i < count; ++i) {
    const kq::LogMsg m = kq::read_log_msg(slot.data(), i);
    if (m.insert1.size() >= kq::kLogInsert || m.insert2.size() >= kq::kLogInsert) std::abort();
  }
  (void)kq::log_lost(slot.data());
  const auto rsize = static_cast<std::uint32_t>(size);
  read_record(kq::kConnectRecoReq, data, rsize);
  read_record(kq::kConnectRecoReqW, data, rsize);
  read_record(kq::kBeginRecoReq, data, rsize);
  read_record(kq::kBeginRecoReqW, data, rsize);
  read_record(kq::kDefineContextReqW, data, rsize);
  read_record(kq::kSynthTextReqW, data, rsize);
  read_record(kq::kResultsAnswer, data, rsize);
  read_record(kq::kNluAnswer, data, rsize);
  return 0;
}
