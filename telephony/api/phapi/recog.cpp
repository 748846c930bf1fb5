// Speech recognition (component 7): words up to a terminator, one word
// with the engine's raw data or with scores, a continuous string of words,
// and a vocabulary's information. Every request but the last attaches the
// recognition component for the call ("disc", continuous "cont") and
// detaches it again when the session had not attached it. Replies are
// copied only as far as the caller's stated maxima.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "phapi_int.h"

namespace phapi {
namespace {

constexpr uint16_t kRecognise = 1;
constexpr uint16_t kGetInfo = 2;
constexpr uint16_t kContinuous = 3;
constexpr uint16_t kVocInfo = 4;

constexpr uint16_t kRecoCmd = 100;
constexpr uint16_t kRecoRep = 101;    // VRD_RECOREP
constexpr uint16_t kRecoTemp = 105;   // VRD_RECOTEMP
constexpr uint16_t kRecoScore = 106;  // VRD_RECOSCORE
constexpr uint16_t kInfoRep = 121;    // VRD_GETINFOREP
constexpr uint16_t kContCmd = 141;
constexpr uint16_t kContRep = 142;     // VRD_CONTREP
constexpr uint16_t kContString = 143;  // VRD_CONTSTRING
constexpr uint16_t kVocInfoCmd = 161;
constexpr uint16_t kVocInfoBas = 162;  // VRD_VOCINFOBAS

constexpr int16_t kModeWords = 1;
constexpr int16_t kModeScores = 2;
constexpr int16_t kModeRaw = 17;
constexpr uint16_t kWordEntry = 26;
constexpr std::size_t kCandidates = 3;
constexpr std::size_t kStringText = sizeof(VA_RECOSTRING::text) - 1;

constexpr gskit::Field kRecoE[] = {kFunction, element(1, kRecoCmd)};
constexpr gskit::Field kContE[] = {kFunction, element(1, kContCmd)};
constexpr gskit::Field kVocInfoE[] = {kFunction, element(1, kVocInfoCmd, 4)};
constexpr Request kWordsReq = request("recognise", kCompVR, kRecognise, kRecoE);
constexpr Request kRawReq = request("raw recognise", kCompVR, kRecognise, kRecoE);
constexpr Request kGetInfoReq = request("raw recognise", kCompVR, kGetInfo, kFunctionOnly);
constexpr Request kScoresReq = request("scr recognise", kCompVR, kRecognise, kRecoE);
constexpr Request kContReq = request("cont recognise", kCompVR, kContinuous, kContE);
constexpr Request kVocInfoReq = request("vocinfo recognise", kCompVR, kVocInfo, kVocInfoE);

const Steps kRecoSteps{"reco append req", "reco open resp", "reco find TSD_RET"};

std::size_t room_of(int16_t maximum) { return maximum > 0 ? static_cast<std::size_t>(maximum) : 0; }

// VRD_RECOCMD; without a terminator text, a terminator length of 0 and one
// byte.
std::vector<uint8_t> reco_cmd(int16_t max_words, int16_t mode, int16_t vocab, char tone,
                              int16_t max_time, const char* term) {
  std::vector<uint8_t> v;
  put_u16(v, static_cast<uint16_t>(max_words));
  put_u16(v, static_cast<uint16_t>(mode));
  put_u16(v, static_cast<uint16_t>(vocab));
  put_u16(v, tone != 0 ? 3 : 0);
  put_u16(v, 92);
  put_u32(v, 0);
  put_u16(v, max_time == 0 ? 92 : 91);
  put_u32(v, static_cast<uint32_t>(int32_t{max_time} * 10));
  if (term != nullptr) {
    const std::size_t n = std::strlen(term);
    put_u16(v, static_cast<uint16_t>(n));
    v.insert(v.end(), term, term + n);
  } else {
    put_u16(v, 0);
    v.push_back(0);
  }
  return v;
}

// The results of a non-zero funrc that every recognition names; -6 is
// unexpected unless the recognition may be `busy`.
void reco_funrc(Call& call, const char* format, bool busy = true) {
  static constexpr Outcome kAnswers[] = {
      {-100, 2}, failing(-5, 12), failing(-1, 14), failing(-6, 44)};
  if ((busy || call.funrc() != -6) && outcome(call, kAnswers, call.funrc())) return;
  call.unexpected_trace(format);
}

// The reasons of a reply: the recognition's `own`, then those every
// recognition names (3 gives 3, 5 gives 2); any other is unknown (traced
// with `format`).
void reco_reason(Call& call, uint16_t reason, std::span<const Outcome> own = {},
                 const char* format = "reco resp err reason %d\n") {
  static constexpr Outcome kReasons[] = {{3, 3}, {5, 2}};
  if (!outcome(call, own, reason) && !outcome(call, kReasons, reason))
    call.unknown_value(format, reason);
}

// Runs `request` with the recognition component attached for the call.
template <class F>
void with_recognition(Call& call, const char* requirement, F request) {
  bool attacher = false;
  if (!borrow(call, kCompVR, requirement, true, attacher)) return;
  request();
  call.close_reply();
  if (attacher) give_back(call, kCompVR);
}

// A reply element of at least `need` bytes; else an element-stream failure.
bool covers(Call& call, uint16_t length, std::size_t need, const char* step) {
  if (length >= need) return true;
  call.tlds(TLDS_RC_MALFORMED, step);
  return false;
}

void recognise_words(Call& call, int16_t max_words, const char* term, int16_t max_time,
                     int16_t vocab, char tone, char* words) {
  const std::vector<uint8_t> cmd = reco_cmd(max_words, kModeWords, vocab, tone, max_time, term);
  if (!call.send(kWordsReq, {bytes(cmd)}, kRecoSteps)) return;
  if (call.funrc() != 0) return reco_funrc(call, "recognise data error %d, aux %ld\n");
  uint16_t len = 0;
  const uint8_t* rep = call.need(kRecoRep, 4, "find VRD_RECOREP", &len);
  if (rep == nullptr) return;
  const std::size_t kept = std::min<std::size_t>(get16(rep + 2), room_of(max_words));
  if (kept != 0 && !covers(call, len, 4 + kWordEntry * (kept - 1) + 3, "find VRD_RECOREP")) return;
  for (std::size_t i = 0; i < kept; ++i) words[i] = static_cast<char>(rep[4 + kWordEntry * i + 2]);
  words[kept] = '\0';
  static constexpr Outcome kReasons[] = {{1, 5}, {2, 4}};
  reco_reason(call, get16(rep), kReasons);
}

void copy_info(Call& call, VA_RECORAW* rec) {
  const uint8_t* info = call.need(kInfoRep, 6, "reco find VRD_GETINFOREP");
  if (info == nullptr) return;
  rec->info[0] = geti16(info + 4);
  rec->info[1] = geti16(info + 2);
  rec->info[2] = geti16(info);
}

void recognise_raw(Call& call, int16_t max_time, int16_t vocab, char tone, VA_RECORAW* rec) {
  if (vocab == -1) {
    Steps steps = kRecoSteps;
    steps.req = "get info append req";
    steps.open_resp = "getinfo open resp";
    if (!call.send(kGetInfoReq, {}, steps)) return;
    if (call.funrc() == -6)
      call.fail(44);
    else if (call.funrc() != 0)
      call.unexpected_trace("recog raw data err %d, aux %ld\n");
    else
      copy_info(call, rec);
    return;
  }
  const std::vector<uint8_t> cmd = reco_cmd(1, kModeRaw, vocab, tone, max_time, nullptr);
  if (!call.send(kRawReq, {bytes(cmd)}, kRecoSteps)) return;
  if (call.funrc() != 0) return reco_funrc(call, "reco data err %d, aux %ld\n", false);
  uint16_t len = 0;
  const uint8_t* rep = call.need(kRecoRep, 2, "find VRD_RECOREP", &len);
  if (rep == nullptr) return;
  static constexpr Outcome kReasons[] = {failing(0xFFFA, 44)};
  if (const uint16_t reason = get16(rep); reason != 1) return reco_reason(call, reason, kReasons);
  if (!covers(call, len, 6, "find VRD_RECOREP")) return;
  const uint16_t status = get16(rep + 4);
  if (status != 0 && status != 2) {
    call.set_result(17);
    rec->reject = status == 3 || status == 4 ? 5 : status == 5 ? 7 : status == 7 ? 8 : 1;
    return;
  }
  if (!covers(call, len, 10, "find VRD_RECOREP")) return;
  const std::size_t n = std::min<std::size_t>(get16(rep + 8), kCandidates);
  if (!covers(call, len, 10 + 4 * n, "find VRD_RECOREP")) return;
  for (std::size_t i = 0; i < n; ++i) {
    rec->words[i] = static_cast<char>(rep[10 + 4 * i]);
    rec->scores[i] = geti16(rep + 10 + 4 * i + 2);
  }
  copy_info(call, rec);
}

void recognise_scores(Call& call, int16_t max_time, int16_t vocab, char tone, int16_t max_scores,
                      VA_RECOSCORES* rec) {
  Steps steps = kRecoSteps;
  steps.req = "reco scr append req";
  steps.open_resp = "reco scr open resp";
  steps.find_ret = "reco scr find TSD_RET";
  const std::vector<uint8_t> cmd = reco_cmd(1, kModeScores, vocab, tone, max_time, nullptr);
  if (!call.send(kScoresReq, {bytes(cmd)}, steps)) return;
  if (call.funrc() != 0) return reco_funrc(call, "reco data err %d, aux %ld\n");
  uint16_t slen = 0;
  const uint8_t* scores = nullptr;
  if (int16_t rc = call.lookup(kRecoScore, &slen, &scores); rc == TLDS_OK) {
    uint16_t tlen = 0;
    const uint8_t* templates = call.need(kRecoTemp, 0, "find VRD_RECOTEMP", &tlen);
    if (templates == nullptr) return;
    const std::size_t n = slen / 2;
    if (n > room_of(max_scores) || tlen > VA_TEMPLATE_SIZE) {
      call.fail(22);
      return;
    }
    rec->status = 0;
    if (rec->scores != nullptr && n != 0) std::memcpy(rec->scores, scores, n * 2);
    if (rec->templates != nullptr && tlen != 0) std::memcpy(rec->templates, templates, tlen);
    rec->count = static_cast<int16_t>(n);
    return;
  } else if (rc != TLDS_RC_END) {
    call.tlds(rc, "find VRD_RECOSCORE");
    return;
  }
  uint16_t len = 0;
  const uint8_t* rep = call.need(kRecoRep, 2, "find VRD_RECOREP", &len);
  if (rep == nullptr) return;
  if (const uint16_t reason = get16(rep); reason != 1) return reco_reason(call, reason);
  if (!covers(call, len, 6, "find VRD_RECOREP")) return;
  const uint16_t status = get16(rep + 4);
  rec->status = status == 3 || status == 4 ? 2 : status == 5 ? 3 : status == 7 ? 4 : 5;
}

// The strings of a continuous recognition, at most `room` of them, each
// text cut to 25 characters; the number stored.
int16_t store_strings(Call& call, uint16_t announced, std::size_t room, VA_RECOSTRING* out) {
  std::size_t stored = 0;
  for (std::size_t i = 0; i < announced && stored < room; ++i) {
    uint16_t len = 0;
    const uint8_t* d = nullptr;
    const int16_t rc =
        i == 0 ? call.lookup(kContString, &len, &d) : call.lookup_next(kContString, &len, &d);
    if (rc == TLDS_RC_END) break;
    if (rc != TLDS_OK) {
      call.tlds(rc, "find VRD_CONTSTRING");
      break;
    }
    if (!covers(call, len, 4, "find VRD_CONTSTRING") ||
        !covers(call, len, std::size_t{4} + get16(d + 2), "find VRD_CONTSTRING"))
      break;
    VA_RECOSTRING& e = out[stored++];
    e.value = geti16(d);
    copy_text(e.text, sizeof e.text, d + 4, std::min<std::size_t>(get16(d + 2), kStringText));
  }
  return static_cast<int16_t>(stored);
}

void recognise_continuous(Call& call, int16_t max_time, int16_t min_len, int16_t max_len,
                          int16_t vocab, char tone, int16_t options, int16_t* count,
                          VA_RECOSTRING* out) {
  std::vector<uint8_t> cmd;
  put_u16(cmd, static_cast<uint16_t>(min_len));
  put_u16(cmd, static_cast<uint16_t>(max_len));
  put_u16(cmd, static_cast<uint16_t>(vocab));
  put_u16(cmd, tone != 0 ? 1 : 0);
  put_u16(cmd, max_time == 0 ? 92 : 91);
  put_u32(cmd, static_cast<uint32_t>(int32_t{max_time}));
  put_u16(cmd, 93);
  put_u32(cmd, 0);
  put_u16(cmd, 93);
  put_u32(cmd, 0);
  put_u16(cmd, static_cast<uint16_t>(options));
  Steps steps = kRecoSteps;
  steps.req = "reco scr append req";
  steps.open_resp = "reco cont open resp";
  steps.find_ret = "reco cont find TSD_RET";
  if (!call.send(kContReq, {bytes(cmd)}, steps)) return;
  if (call.funrc() != 0) return reco_funrc(call, "cont reco data err %d, aux %ld\n");
  const uint8_t* rep = call.need(kContRep, 4, "find VRD_CONTREP");
  if (rep == nullptr) return;
  static constexpr Outcome kReasons[] = {{6, 23}, {52}};
  if (const uint16_t reason = get16(rep); reason != 51) {
    reco_reason(call, reason, kReasons, "cont reco resp err reason %d\n");
    return;
  }
  const int16_t n = store_strings(call, get16(rep + 2), room_of(options), out);
  if (count != nullptr) *count = n;
}

// A text field of the vocabulary record up to its NUL or its end.
std::string field(const char* text, std::size_t width) {
  return std::string(text, strnlen(text, width));
}

}  // namespace
}  // namespace phapi

using namespace phapi;

extern "C" {

int16_t VArecgE(int16_t session, int16_t max_words, const char* term, int16_t max_time,
                int16_t vocab, char tone, char* words) {
  Call call(session, "VArecgE");
  trace(session, "VArecgE max_word=%d, term=%s, max_time=%d, vocab=%d, tone=%d\n", max_words, term,
        max_time, vocab, tone);
  if (words != nullptr) words[0] = '\0';
  if (call.begin()) {
    if (max_time < 1 || words == nullptr)
      call.fail(12);
    else
      with_recognition(call, "disc", [&] {
        recognise_words(call, max_words, term != nullptr ? term : "", max_time, vocab, tone, words);
      });
  }
  const int16_t result = call.finish();
  trace(session, "    words=%s\n", words != nullptr ? words : "");
  return result;
}

int16_t VArecg(int16_t session, int16_t max_words, char term, int16_t max_time, int16_t vocab,
               char tone, char* words) {
  trace(session, "VArecg max_word=%d, term=%c, max_time=%d, vocab=%d, tone=%d\n", max_words, term,
        max_time, vocab, tone);
  const char text[2] = {term, '\0'};
  const int16_t result = VArecgE(session, max_words, text, max_time, vocab, tone, words);
  trace_exit(session, "VArecg", result);
  trace(session, "    words=%s\n", words != nullptr ? words : "");
  return result;
}

int16_t VArecgR(int16_t session, int16_t max_time, int16_t vocab, char tone, VA_RECORAW* rec) {
  Call call(session, "VArecgR");
  trace(session, "VArecgR max_time=%d, vocab=%d, tone=%d\n", max_time, vocab, tone);
  if (rec != nullptr) std::memset(rec, 0, sizeof *rec);
  if (call.begin()) {
    if (max_time < 0 || rec == nullptr)
      call.fail(12);
    else
      with_recognition(call, "disc", [&] { recognise_raw(call, max_time, vocab, tone, rec); });
  }
  const int16_t result = call.finish();
  if (rec != nullptr) trace_dump(session, "    reco data", rec, sizeof *rec);
  return result;
}

int16_t VArecgS(int16_t session, int16_t max_time, int16_t vocab, char tone, int16_t max_scores,
                VA_RECOSCORES* rec) {
  Call call(session, "VArecgS");
  trace(session, "VArecgS max_time=%d, vocab=%d, tone=%d, max #scr=%d\n", max_time, vocab, tone,
        max_scores);
  if (rec != nullptr) {
    rec->status = 1;
    rec->count = 0;
  }
  if (call.begin()) {
    if (max_time < 1 || rec == nullptr)
      call.fail(12);
    else
      with_recognition(call, "disc",
                       [&] { recognise_scores(call, max_time, vocab, tone, max_scores, rec); });
  }
  return call.finish();
}

int16_t VArecgC(int16_t session, int16_t max_time, int16_t min_len, int16_t max_len, int16_t vocab,
                char tone, int16_t options, int16_t* count, VA_RECOSTRING* strings) {
  Call call(session, "VArecgC");
  trace(session, "VArecgC len=%d-%d max_t=%d, voc=%d, tone=%d, num opts=%d\n", min_len, max_len,
        max_time, vocab, tone, options);
  if (count != nullptr) *count = 0;
  if (call.begin()) {
    if (max_time < 1 || strings == nullptr)
      call.fail(12);
    else if (max_len < min_len || max_len > static_cast<int16_t>(kStringText) || min_len < 1 ||
             max_len < 1)
      call.fail(12, VA_APIERR_FUNRC);
    else
      with_recognition(call, "cont", [&] {
        recognise_continuous(call, max_time, min_len, max_len, vocab, tone, options, count,
                             strings);
      });
  }
  const int16_t result = call.finish();
  trace(session, "    num strings=%d\n", count != nullptr ? *count : 0);
  return result;
}

int16_t VArecgInf(int16_t session, int32_t level, VA_VOCINFO* info) {
  Call call(session, "VArecgInf");
  trace(session, "VArecgInf level=%d ret addr=%p\n", level, static_cast<void*>(info));
  if (!call.begin()) return call.finish();
  if (level != 1 || info == nullptr) {
    call.fail(12);
    return call.finish();
  }
  if (call.entry()->attached[optional_index(kCompVR)] == -1) {
    call.fail(14);
    return call.finish();
  }
  Steps steps = kRecoSteps;
  steps.req = "reco vocinfo append req";
  steps.open_resp = "reco vocinfo open resp";
  steps.find_ret = "reco vocinfo find TSD_RET";
  uint8_t cmd[4];
  put32(cmd, 1);
  if (call.send(kVocInfoReq, {cmd}, steps)) {
    static constexpr Outcome kAnswers[] = {failing(-6, 44), failing(-5, 12)};
    if (call.funrc() != 0) {
      if (!outcome(call, kAnswers, call.funrc()))
        call.unexpected_trace("vocinfo data err %d, aux %ld\n");
    } else if (const uint8_t* d = call.need(kVocInfoBas, sizeof *info, "find VRD_VOCINFOBAS")) {
      std::memcpy(info, d, sizeof *info);
    }
  }
  const int16_t result = call.finish();
  if (result == 0) {
    trace(session, "    tech id=%d version=%d name=%s\n", info->tech_id, info->version,
          field(info->name, sizeof info->name).c_str());
    trace(session, "    vocab=%s num subvocab=%d\n", field(info->vocab, sizeof info->vocab).c_str(),
          info->num_subvocab);
    const int32_t shown = std::clamp<int32_t>(info->num_subvocab, 0, VA_VOCINFO_SUBVOCABS);
    for (int32_t i = 0; i < shown; ++i)
      trace(session, "subvocab %d - %X\n", i, static_cast<unsigned>(info->subvocab[i]));
  }
  return result;
}

}  // extern "C"
