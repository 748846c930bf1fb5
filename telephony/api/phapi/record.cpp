// Requests of the voice functions (component 4) on the segments of the
// play list: record a voice segment, delete segments, check that they
// exist.
#include <cstdint>

#include "phapi_int.h"

namespace phapi {
namespace {

constexpr uint16_t kRecord = 6;
constexpr uint16_t kDelete = 7;
constexpr uint16_t kCheck = 9;

constexpr uint16_t kRecordCmd = 180;
constexpr uint16_t kRecordRep = 182;  // IVD_RECORDREP
constexpr uint16_t kDeleteCmd = 200;
constexpr uint16_t kCheckCmd = 240;
constexpr uint16_t kCheckRep = 241;  // IVD_CHECKREP

bool known_encoding(uint32_t e) { return e == 1 || e == 2 || e == 3 || e == 99; }

// The record format code of the attributes, or 0 when refused (traced).
uint16_t record_format(int16_t session, const VA_VOICEATTR& a) {
  const uint64_t product = uint64_t{a.rate} * a.size;
  const int column = a.encoding == 1 ? 0 : a.encoding == 2 ? 1 : a.encoding == 3 ? 2 : 3;
  static constexpr struct {
    uint64_t product;
    uint16_t codes[4];  // encodings 1, 2, 3, 99; 0 refused
  } kTable[] = {{24000, {0, 0, 11, 0}},
                {32000, {0, 0, 12, 0}},
                {48000, {13, 15, 0, 17}},
                {64000, {14, 16, 0, 18}}};
  for (const auto& row : kTable) {
    if (row.product != product) continue;
    if (row.codes[column] == 0)
      trace(session, "Voice encoding invalid %d\n", static_cast<int>(a.encoding));
    return row.codes[column];
  }
  trace(session, "Voice sample rate (%d) or size (%d) invalid\n", static_cast<int>(a.rate),
        static_cast<int>(a.size));
  return 0;
}

void map_record_reply(Call& call, int16_t* time, int32_t* length) {
  static constexpr Outcome kAnswers[] = {
      {-100, 2}, failing(38, 6), failing(41, 4), failing(42, 4), failing(-6, 44)};
  static constexpr Outcome kReasons[] = {{3, 1},         {4, 2},         {5, 3},   {6, 23},
                                         failing(8, 18), failing(9, 18), {12, 19}, failing(15, 20)};
  if (call.funrc() != 0) {
    if (!outcome(call, kAnswers, call.funrc()))
      call.unexpected_trace("rec. voice data err %d, aux %ld\n");
    return;
  }
  const uint8_t* rep = call.need(kRecordRep, 10, "find IVD_RECORDREP");
  if (rep == nullptr) return;
  if (length != nullptr) *length = static_cast<int32_t>(get32(rep + 6));
  if (time != nullptr) {
    const int64_t tenths = static_cast<int32_t>(get32(rep + 2));
    *time = static_cast<int16_t>((tenths + 5) / 10);
  }
  if (const uint16_t reason = get16(rep); !outcome(call, kReasons, reason))
    call.unknown_value("rec. voice resp err reason %d\n", reason);
}

void record(Call& call, int16_t max_time, int16_t beep, int16_t dtmf_term,
            const VA_VOICEATTR* attributes, int16_t* time, int32_t* length) {
  if (attributes != nullptr && !known_encoding(attributes->encoding)) {
    trace(call.session(), "Voice encoding invalid %d\n", static_cast<int>(attributes->encoding));
    call.fail(12, VA_APIERR_ARG);
    return;
  }
  uint8_t cmd[10];
  put16(cmd, 0xFFFF);
  put16(cmd + 2, 0);
  put32(cmd + 4, static_cast<uint32_t>(int32_t{max_time} * 10));
  put16(cmd + 8, beep != 0 ? 0xFFFF : 0);
  uint8_t tones[34] = {};
  put16(tones, dtmf_term != 0 ? 2 : 3);
  uint16_t format = 1;
  if (attributes != nullptr) {
    format = record_format(call.session(), *attributes);
    if (format == 0) {
      call.fail(12, VA_APIERR_ARG);
      return;
    }
  }
  static constexpr gskit::Field kRecordE[] = {kFunction, element(1, kRecordCmd, 10),
                                              element(2, kTones, 34), list(3)};
  static constexpr Request kRecordReq = request("rec. voice", kCompIV, kRecord, kRecordE);
  ElementList listed;
  if (!segments(call, kSegVoice, format, listed) ||
      !call.send(kRecordReq, {cmd, tones, listed.arg()}))
    return;
  map_record_reply(call, time, length);
}

// Delete and check: the command {-1} and the list as segments of any type.
bool segment_request(Call& call, uint16_t function, uint16_t element, const char* send_step) {
  uint8_t cmd[2];
  put16(cmd, 0xFFFF);
  const gskit::Field elements[] = {kFunction, phapi::element(1, element, sizeof cmd), list(2)};
  ElementList listed;
  return segments(call, kSegAny, 1, listed) &&
         call.send(request(send_step, kCompIV, function, elements), {cmd, listed.arg()});
}

}  // namespace
}  // namespace phapi

using namespace phapi;

extern "C" {

int16_t VArecVE(int16_t session, int16_t max_time, int16_t beep, int16_t dtmf_term,
                const VA_VOICEATTR* attributes, int16_t* time, int32_t* length) {
  Call call(session, "VArecV");
  trace(session, "VArecVE max t=%d, beep=%d, dtmf_term=%d\n", max_time, beep, dtmf_term);
  if (attributes != nullptr)
    trace(session, "   attributes at %p, encoding=%d, rate=%d, size=%d\n",
          static_cast<const void*>(attributes), static_cast<int>(attributes->encoding),
          static_cast<int>(attributes->rate), static_cast<int>(attributes->size));
  else
    trace(session, "   no attibutes set\n");
  if (time != nullptr) *time = 0;
  if (length != nullptr) *length = 0;
  if (call.begin()) record(call, max_time, beep, dtmf_term, attributes, time, length);
  const int16_t result = call.finish();
  trace(session, "    time=%d  len=%ld\n", time != nullptr ? *time : 0,
        static_cast<long>(length != nullptr ? *length : 0));
  return result;
}

int16_t VArecV(int16_t session, int16_t max_time, int16_t beep, int16_t dtmf_term, int16_t* time,
               int32_t* length) {
  trace(session, "VArecV max t=%d, beep=%d, dtmf_term=%d\n", max_time, beep, dtmf_term);
  return VArecVE(session, max_time, beep, dtmf_term, nullptr, time, length);
}

int16_t VAdelV(int16_t session) {
  Call call(session, "VAdelV");
  trace(session, "VAdelV\n");
  if (call.begin() && segment_request(call, kDelete, kDeleteCmd, "del voice")) {
    if (call.funrc() == -6)
      call.fail(44);
    else if (call.funrc() != 0)
      call.unexpected_trace("del voice data err %d, aux %ld\n");
  }
  return call.finish();
}

int16_t VAgetF(int16_t session) {
  Call call(session, "VAgetF");
  trace(session, "VAgetF\n");
  if (!call.begin() || !segment_request(call, kCheck, kCheckCmd, "chk voice")) return call.finish();
  static constexpr Outcome kAnswers[] = {failing(-6, 44)};
  static constexpr Outcome kMissingReasons[] = {failing(1, 16), failing(2, 17), failing(3, 4)};
  if (call.funrc() != 0 && call.funrc() != 50) {
    if (!outcome(call, kAnswers, call.funrc()))
      call.unexpected_trace("check voice data err %d, aux %ld\n");
  } else if (const uint8_t* rep = call.need(kCheckRep, 2, "find IVD_CHECKREP");
             rep != nullptr && geti16(rep) != 0) {
    if (const uint8_t* miss = call.need(kMissing, 48, "find IVD_MISSSEG");
        miss != nullptr && !outcome(call, kMissingReasons, get16(miss + 46)))
      call.fail(1);
  }
  return call.finish();
}

}  // extern "C"
