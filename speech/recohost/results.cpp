// Requests around a recognition that name a connection's contexts: Load
// Context Profile, Unload Context and Define Context; the pending-result
// check; the engine error and reco object type maps; the packing of the
// engine's n-best result into the Get Results answer.
#include <cstring>

#include "kqslot.h"
#include "recohost.h"

namespace rh {
namespace {

void result_answer(Proc& p, std::int32_t result, std::int16_t rc = 0) {
  put_result(p, 0, result);
  answer(p, rc, 4);
}

// The connection a request names, checked, with its pending result
// handed over; null when the request has been answered.
Connection* checked(Proc& p, std::int32_t conid) {
  int index = -1;
  if (cmd_validateconid(p, conid, kRecoCon, true, &index) != 0) return nullptr;
  Connection& c = p.table[static_cast<std::size_t>(index)];
  std::int32_t result = 0;
  if (cmd_checkpendingres(p, c, &result) == 5) return nullptr;
  return &c;
}

constexpr const char16_t* kTypes[] = {u"gram", u"egram",     u"lst",    u"bsff",  u"bsf",
                                      u"bsfs", u"delbsf",    u"bnf",    u"bnfa",  u"db",
                                      u"voc",  u"addvoc",    u"delvoc", u"vocf",  u"train",
                                      u"text", u"dictation", u"xlate",  u"plugin"};

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// A text into a counted area: its length, or -1 when it does not fit.
void put_counted(std::uint8_t* out, const kq::Field& f, std::uint32_t i, const char16_t* text) {
  const auto s = u16_to_ansi(text != nullptr ? std::u16string_view(text) : u"");
  const std::uint32_t room = f.size - 4;
  const std::uint32_t at = f.at(i);
  if (!s || s->size() + 1 > room) {
    kq::put_i32(out, at, -1);
    out[at + 4] = 0;
    return;
  }
  kq::put_i32(out, at, static_cast<std::int32_t>(s->size()));
  std::memcpy(out + at + 4, s->data(), s->size());
  out[at + 4 + s->size()] = 0;
}

}  // namespace

int reco_errorresult(std::int32_t error) {
  switch (error) {
    case 1:
      return 3;
    case 2:
    case 4:
      return 4;
    case 5:
      return 2;
    case 6:
    case 8:
    case 10:
    case 11:
      return 18;
    default:
      return 99;
  }
}

int reco_typevalue(std::u16string_view type) {
  for (std::size_t i = 0; i < std::size(kTypes); ++i) {
    const std::u16string_view t(kTypes[i]);
    if (t.size() != type.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < t.size() && same; ++k) same = lower(type[k]) == t[k];
    if (same) return static_cast<int>(i) + 1;
  }
  return 0;
}

int cmd_checkpendingres(Proc& p, Connection& c, std::int32_t* result) {
  if (c.pendingres == -1) return 0;
  *result = c.pendingres;
  c.pendingres = -1;
  result_answer(p, *result);
  return 5;
}

void cmd_loadprofile(Proc& p, bool wide) {
  Footprint fp(p, 640, "cmd_loadprofile");
  const auto& l = wide ? kq::kLoadProfileReqW : kq::kLoadProfileReq;
  const auto name =
      request_text(p, wide ? kq::kLoadProfileReqW["profile"] : kq::kLoadProfileReq["profile"]);
  if (!name) return result_answer(p, 2);
  Connection* c = checked(p, request_record(p).i32(l["connection"]));
  if (c == nullptr) return;
  result_answer(p, profile_read(p, *c, *name));
}

void cmd_unload(Proc& p, bool wide) {
  Footprint fp(p, 641, "cmd_unload");
  const auto& l = wide ? kq::kUnloadContextReqW["context"] : kq::kUnloadContextReq["context"];
  const auto& cl =
      wide ? kq::kUnloadContextReqW["connection"] : kq::kUnloadContextReq["connection"];
  const auto name = request_text(p, l);
  if (!name) return result_answer(p, 2);
  Connection* c = checked(p, request_record(p).i32(cl));
  if (c == nullptr) return;
  Context* ctx = nullptr;
  const int rc = context_process(*c, *name, kDelete, &ctx);
  result_answer(p, rc == kDone ? 0 : rc == kNotFound ? 15 : 99);
}

void cmd_definecontext(Proc& p, bool wide) {
  Footprint fp(p, 642, "cmd_definecontext");
  const auto& l = wide ? kq::kDefineContextReqW : kq::kDefineContextReq;
  const kq::RecordReader r = request_record(p);
  const auto name = request_text(p, l["name"]);
  const auto type = request_text(p, l["type"]);
  const auto data = request_text(p, l["data"]);
  const auto params = request_text(p, l["params"]);
  if (!name || !type || !data || !params) return result_answer(p, 2);
  Connection* c = checked(p, r.i32(l["connection"]));
  if (c == nullptr) return;
  const int value = reco_typevalue(*type);
  if (value == 0) return result_answer(p, 2);
  RecoParam rp;
  if (attribstring_recoparam(*params, &rp) != kDone) return result_answer(p, 99);
  Context* ctx = nullptr;
  const int added = context_process(*c, *name, kAdd, &ctx);
  if (added != kDone) return result_answer(p, added == kLimit ? 14 : 99);
  if (recoobj_add(*ctx, value, *data, r.i32(l["weight"])) != kDone) return result_answer(p, 99);
  recoparam_paramupdate(ctx->param, rp);
  result_answer(p, 0);
}

void setrecoresults(const Proc& p, const KqtAsrResult& r, std::uint8_t* out) {
  const auto& l = kq::kResultsAnswer;
  const std::int32_t n = r.phraseCount > 0 && r.phrases != nullptr ? r.phraseCount : 0;
  const Param& quest = p.active.p[kQuestThresh];
  const bool confirm =
      quest.set != 0 && n > 0 && static_cast<std::int32_t>(r.phrases[0].score) < quest.value;
  kq::put_i32(out, l.off("need_confirm"), confirm ? 1 : 0);
  kq::put_i32(out, l.off("hypotheses"), n);
  const std::int32_t returned = n < 3 ? n : 3;
  kq::put_i32(out, l.off("matches"), returned);
  const auto file = u16_to_ansi(p.recordfile).value_or("");
  const kq::Field& rec = l["recording"];
  std::memset(out + rec.offset, 0, rec.size);
  std::memcpy(out + rec.offset, file.data(), std::min<std::size_t>(file.size(), rec.size - 1));
  for (std::int32_t i = 0; i < returned; ++i) {
    const KqtPhrase& ph = r.phrases[i];
    const auto k = static_cast<std::uint32_t>(i);
    kq::put_i32(out, l.off("score", k), static_cast<std::int32_t>(ph.score));
    const bool words = ph.wordCount > 0 && ph.words != nullptr;
    kq::put_i32(out, l.off("start", k), words ? ph.words[0].startTime : 0);
    kq::put_i32(out, l.off("end", k), words ? ph.words[ph.wordCount - 1].endTime : 0);
    put_counted(out, l["words"], k, ph.spelling);
    put_counted(out, l["annotation"], k, ph.annotation);
    put_counted(out, l["vocabulary"], k, ph.vocabulary);
  }
}

}  // namespace rh
