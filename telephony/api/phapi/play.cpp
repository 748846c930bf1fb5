// The session's play list and the play request of the voice functions
// (component 4): VAinitFL and VAaddFL fill the list, IV_Play sends it as
// segments of one type, with recognition control when asked, and counts
// the tones pressed during a play that ended normally.
#include <cstring>
#include <new>

#include "phapi_int.h"

namespace phapi {

void PlayListFree::operator()(PlayList* p) const { std::default_delete<PlayList>()(p); }

namespace {

constexpr uint16_t kSegment = 122;  // IVD_SEGMENT

constexpr uint16_t kSegmentLen = 48;
// The play: the command, the tones, then the listed voice action and
// segments.
constexpr gskit::Field kPlayE[] = {kFunction, element(1, kPlayCmd, 10), element(2, kTones, 34),
                                   list(3)};
constexpr Request kPlayReq = request("play data", kCompIV, kPlay, kPlayE);
constexpr std::size_t kNodeField = 16;
constexpr std::size_t kDatabaseField = 12;
constexpr std::size_t kKeyField = 16;

// Text up to its NUL or `width` characters, then blanks up to `width`.
void blank_pad(uint8_t* out, const char* text, std::size_t width) {
  const std::size_t n = strnlen(text, width);
  std::memcpy(out, text, n);
  std::memset(out + n, ' ', width - n);
}

// A list text: at most 16 characters, cut beyond; null is empty.
void keep(char (&field)[kPlayText + 1], const char* text) {
  const char* t = text != nullptr ? text : "";
  copy_text(field, sizeof field, t, strnlen(t, kPlayText));
}

void map_play_reply(Call& call, int32_t* count, char* word) {
  static constexpr Outcome kAnswers[] = {{-100, 2},       failing(34, 14), failing(35, 14),
                                         failing(37, 34), failing(38, 6),  failing(39, 40),
                                         failing(-6, 44), failing(-5, 12)};
  static constexpr Outcome kReasons[] = {{2}, {3, 1}, {4, 2}, {12, 19}, {13, 20}, {19, 26}};
  if (call.funrc() != 0) {
    if (!outcome(call, kAnswers, call.funrc()))
      call.unexpected_trace("playdata data err %d, aux %ld\n");
    return;
  }
  const uint8_t* rep = call.need(kPlayRep, 10, "find IVD_PLAYREP");
  if (rep == nullptr) return;
  if (count != nullptr) *count = static_cast<int32_t>(get32(rep + 6));
  const uint16_t reason = get16(rep);
  if (reason == 14) {
    call.set_result(21);
    if (word != nullptr) {
      if (const uint8_t* d = call.need(kVoiceData, 3, "find IVD_VCEDATA"))
        *word = static_cast<char>(d[2]);
    }
  } else if (!outcome(call, kReasons, reason)) {
    call.unknown_value("play voice resp err reason %d\n", reason);
  }
}

void play(Call& call, int16_t dtmf_term, uint16_t type, int32_t* count, int16_t vocab, int16_t cont,
          char* word) {
  if (cont != 0 && cont != 1 && cont != 2) {
    call.fail(12, VA_APIERR_FUNRC);
    return;
  }
  bool attacher = false;
  if (cont != 0 && !borrow(call, kCompVR, cont == 1 ? "vstop" : "cutthru", true, attacher)) return;

  const int32_t start = count != nullptr ? *count : 0;
  uint8_t cmd[10];
  put16(cmd, 0xFFFF);
  put16(cmd + 2, 2);
  put16(cmd + 4, start == 0 ? 1 : 5);
  put32(cmd + 6, static_cast<uint32_t>(start));
  uint8_t tones[34] = {};
  put16(tones, dtmf_term != 0 ? 2 : 3);
  uint8_t voice[4];
  put16(voice, static_cast<uint16_t>(cont));
  put16(voice + 2, static_cast<uint16_t>(vocab));
  ElementList listed;
  if (cont != 0) listed.add(kSetVoice, voice, sizeof voice);
  if (segments(call, type, 1, listed) && call.send(kPlayReq, {cmd, tones, listed.arg()}))
    map_play_reply(call, count, word);
  call.close_reply();

  const bool detached = !attacher || give_back(call, kCompVR);
  if (detached && dtmf_term == 0 && call.result() == 0) count_tones(call);
}

}  // namespace

bool segments(Call& call, uint16_t type, uint16_t format, ElementList& out) {
  const PlayList* list = call.entry()->play_list.get();
  if (list == nullptr) return true;
  if (list->count == 0) {
    call.fail(12, VA_APIERR_FUNRC);
    return false;
  }
  for (int i = 0; i < list->count; ++i) {
    const PlayList::Entry& e = list->entries[i];
    uint8_t seg[kSegmentLen];
    blank_pad(seg, e.node, kNodeField);
    blank_pad(seg + kNodeField, e.database, kDatabaseField);
    blank_pad(seg + kNodeField + kDatabaseField, e.key, kKeyField);
    put16(seg + 44, type);
    put16(seg + 46, type == kSegVoice ? format : 1);
    out.add(kSegment, seg, sizeof seg);
  }
  return true;
}

void count_tones(Call& call) {
  static constexpr Request kCount = request("play num dig", kCompVP, kCountTones, kFunctionOnly);
  if (!call.send(kCount)) return;
  if (call.funrc() != 0) {
    call.unexpected_trace("play count tones err %d, aux %ld\n");
    return;
  }
  const uint8_t* d = call.need(kCountRep, 2, "find VPD_CNTTONESREP");
  if (d != nullptr && get16(d) != 0) call.set_result(1);
  call.close_reply();
}

int16_t iv_play(int16_t session, int16_t dtmf_term, uint16_t type, int32_t* count, int16_t vocab,
                int16_t cont, char* word) {
  Call call(session, "IV_Play");
  trace(session, "IV_Play dtmf_term=%d type=%u count=%ld vocab=%d control=%d\n", dtmf_term,
        unsigned(type), static_cast<long>(count != nullptr ? *count : 0), vocab, cont);
  if (call.begin()) play(call, dtmf_term, type, count, vocab, cont, word);
  const int16_t result = call.finish();
  trace(session, "    count=%ld\n", static_cast<long>(count != nullptr ? *count : 0));
  return result;
}

int16_t play_borrowed(int16_t session, const char* name, int16_t component, uint16_t type,
                      int16_t dtmf_term) {
  Call call(session, name);
  trace(session, "%s dtmf_term=%d\n", name, dtmf_term);
  bool attacher = false;
  if (call.begin() && borrow(call, component, nullptr, false, attacher)) {
    call.set_result(iv_play(session, dtmf_term, type, nullptr, 0, 0, nullptr));
    if (attacher) give_back(call, component);
  }
  return call.finish();
}

}  // namespace phapi

using namespace phapi;

extern "C" {

int16_t VAinitFL(int16_t session) {
  return init_list(
      session, "VAinitFL", &Session::play_list,
      [] { return std::unique_ptr<PlayList, PlayListFree>(new (std::nothrow) PlayList()); },
      [](PlayList& list) { list.count = 0; });
}

int16_t VAaddFL(int16_t session, const char* node, const char* database, const char* key) {
  Call call(session, "VAaddFL");
  trace(session, "VAaddFL ZOZ=%s, file=%s, key=%s\n", node, database, key);
  if (call.begin()) {
    Session& s = *call.entry();
    if (!s.play_list) call.set_result(VAinitFL(session));
    if (!call.failed()) {
      PlayList& list = *s.play_list;
      if (list.count >= kPlayListMax) {
        call.set_result(1);
      } else {
        PlayList::Entry& e = list.entries[list.count++];
        keep(e.node, node);
        keep(e.database, database);
        keep(e.key, key);
      }
    }
  }
  const int16_t result = call.finish();
  if (const Session* s = session_entry(session); s != nullptr && s->play_list)
    trace(session, "    num segs=%d\n", s->play_list->count);
  return result;
}

int16_t VAplayV(int16_t session, int16_t dtmf_term) {
  trace(session, "VAplayV dtmf=%d\n", dtmf_term);
  const int16_t result = iv_play(session, dtmf_term, kSegVoice, nullptr, 0, 0, nullptr);
  trace_exit(session, "VAplayV", result);
  return result;
}

int16_t VAplayVE(int16_t session, int16_t dtmf_term, int32_t* count) {
  trace(session, "VAplayVE dtmf_term=%d, count=%ld\n", dtmf_term,
        static_cast<long>(count != nullptr ? *count : 0));
  const int16_t result = iv_play(session, dtmf_term, kSegVoice, count, 0, 0, nullptr);
  trace_exit(session, "VAplayVE", result);
  trace(session, "    count=%ld\n", static_cast<long>(count != nullptr ? *count : 0));
  return result;
}

int16_t VAplayVR(int16_t session, int16_t dtmf_term, int16_t vocab, int16_t cont, char* word) {
  trace(session, "VAplayVR dtmf_term=%d, vocab=%d, cont=%d\n", dtmf_term, vocab, cont);
  const int16_t result = iv_play(session, dtmf_term, kSegVoice, nullptr, vocab, cont, word);
  trace_exit(session, "VAplayVR", result);
  if (word != nullptr)
    trace(session, "    Term word = %c (%X)\n", *word, unsigned(static_cast<unsigned char>(*word)));
  return result;
}

int16_t VAplayVER(int16_t session, int16_t dtmf_term, int32_t* count, int16_t vocab, int16_t cont,
                  char* word) {
  trace(session, "VAplayVER dtmf_term=%d, count=%ld, vocab=%d cont=%d\n", dtmf_term,
        static_cast<long>(count != nullptr ? *count : 0), vocab, cont);
  const int16_t result = iv_play(session, dtmf_term, kSegVoice, count, vocab, cont, word);
  trace_exit(session, "VAplayVER", result);
  trace(session, "    count=%ld\n", static_cast<long>(count != nullptr ? *count : 0));
  if (word != nullptr)
    trace(session, "    Term word = %c (%X)\n", *word, unsigned(static_cast<unsigned char>(*word)));
  return result;
}

}  // extern "C"
