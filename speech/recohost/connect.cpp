// The connection table, the wait list, contexts and reco objects, the
// configuration of a recognition channel, and their dump lines.
#include <cstring>

#include "kqslot.h"
#include "recohost.h"

namespace rh {
namespace {

std::int32_t& count_of(Proc& p, int kind) {
  return kind == kRecoCon ? p.numreco : kind == kTtsCon ? p.numtts : p.numnlu;
}

int max_of(int kind) { return kind == kRecoCon ? kMaxReco : kind == kTtsCon ? kMaxTts : kMaxNlu; }

std::u16string cut(std::u16string_view s, std::size_t n) { return std::u16string(s.substr(0, n)); }

bool accepted(Proc& p, Connection& c, bool audio, int param, std::uint32_t value) {
  const int rc = audio ? kqtAudioConfigure(c.channel, param, value)
                       : kqtTsmAsrConfigure(c.channel, param, value);
  if (rc == 0) return true;
  log_murmexerror(p, audio ? 8105 : 8106, audio ? "kqtAudioConfigure" : "kqtTsmAsrConfigure",
                  format("param %d value %u", param, value), rc);
  return false;
}

}  // namespace

void slot_add(Proc& p, std::uint32_t off, std::int64_t d) {
  kq::put_i32(p.slot, off, static_cast<std::int32_t>(kq::get_i32(p.slot, off) + d));
}

const char* connection_kindname(int kind) {
  static const char* const names[] = {"free", "reco", "TTS", "NLU"};
  return kind >= 0 && kind <= 3 ? names[kind] : "invalid";
}

const char* connection_attachname(int attach) {
  static const char* const names[] = {"permanent", "reco", "utterance"};
  return attach >= 1 && attach <= 3 ? names[attach - 1] : "invalid";
}

std::int32_t context_hash(std::u16string_view name) {
  std::int32_t h = 0;
  for (char16_t c : name) h += c;
  return h;
}

int connection_findfree(Proc& p, int kind, Connection** out) {
  *out = nullptr;
  if (count_of(p, kind) >= max_of(kind)) return kLimit;
  if (p.numreco + p.numtts + p.numnlu == static_cast<std::int32_t>(p.table.size())) {
    if (p.table.size() != 3) return kLimit;
    p.table.resize(kGrownTable);
    for (std::size_t i = 3; i < kGrownTable; ++i) {
      p.table[i].conid = static_cast<std::int32_t>(i);
      connection_reset(p.table[i]);
    }
    connection_waitlist(p);
  }
  for (Connection& c : p.table)
    if (c.type == kFreeCon) {
      *out = &c;
      return kDone;
    }
  return kLimit;
}

void connection_init(Proc& p, Connection& c, int kind, KQT_CHANNEL ch, std::u16string_view engine,
                     std::u16string_view ref, int attach, int compat) {
  c.type = kind;
  c.engine = cut(engine, 30);
  c.ref = cut(ref, 30);
  c.attach = attach;
  c.compat = compat;
  c.channel = ch;
  c.excludefromwait = c.activecmd = c.activemode = c.kqterror = c.hadfailure = 0;
  c.pendingres = -1;
  connection_waitlist(p);
}

int connection_recoinit(Proc& p, Connection& c, std::u16string_view engine, std::u16string_view ref,
                        int attach, int compat) {
  Footprint fp(p, 401, "connection_recoinit");
  const KQT_CHANNEL ch = kqtTsmOpenChannel(KQT_CHANNEL_ASR, 0, 0);
  if (ch == KQT_OPEN_REFUSED || ch == KQT_OPEN_NO_ENGINE || ch < 0) return kEngineRefused;
  const int mode = attach == 1 ? 3 : attach == 2 ? 2 : 1;
  const int r1 = kqtTsmAsrConfigure(ch, 3, 0);
  const int r2 = kqtTsmAsrConfigure(ch, 1, static_cast<uintptr_t>(mode));
  const int r3 = p.recordvce_server ? kqtTsmAsrConfigure(ch, 7, 1) : 0;
  p.trace.line(5, kSigned, "recoinit configure results", r1 * 100 + r2 * 10 + r3);
  connection_init(p, c, kRecoCon, ch, engine, ref, attach, compat);
  ++p.numreco;
  slot_add(p, kq::slot::num_recoattached, 1);
  slot_add(p, kq::slot::tot_recoattaches, 1);
  c.contexts.clear();
  c.asr = nullptr;
  c.recostate = 0;
  c.param = RecoParam{};
  c.codepage = 0;
  c.poolpath.clear();
  c.apppath.clear();
  return kDone;
}

int connection_ttsinit(Proc& p, Connection& c, std::u16string_view engine, std::u16string_view ref,
                       int attach, int compat) {
  Footprint fp(p, 402, "connection_ttsinit");
  const KQT_CHANNEL ch = kqtTsmOpenChannel(KQT_CHANNEL_TTS, 0, 0);
  if (ch < 0) return kEngineRefused;
  kqtTsmTtsConfigure(ch, 5, 0);
  kqtTsmTtsConfigure(ch, 1, static_cast<uintptr_t>(attach == 1 ? 3 : attach == 3 ? 2 : 0));
  connection_init(p, c, kTtsCon, ch, engine, ref, attach, compat);
  ++p.numtts;
  slot_add(p, kq::slot::num_ttsattached, 1);
  slot_add(p, kq::slot::tot_ttsattaches, 1);
  c.ttsres = nullptr;
  c.tts = TtsConfig{};
  return kDone;
}

void connection_reset(Connection& c) {
  const std::int32_t id = c.conid;
  c = Connection{};
  c.conid = id;
}

void connection_free(Proc& p, Connection& c) {
  if (c.channel != 0) {
    const int rc = kqtTsmCloseChannel(c.channel);
    p.trace.line(5, kSigned, "kqtTsmCloseChannel", rc);
    c.channel = 0;
  }
  c.engine.clear();
  c.ref.clear();
  c.attach = c.compat = c.type = c.hadfailure = c.excludefromwait = 0;
  connection_waitlist(p);
}

void connection_recofree(Proc& p, Connection& c) {
  c.contexts.clear();
  if (p.defaultreco == c.conid) p.defaultreco = -1;
  connection_free(p, c);
  --p.numreco;
  slot_add(p, kq::slot::num_recoattached, -1);
}

void connection_ttsfree(Proc& p, Connection& c) {
  c.tts.prefix.clear();
  c.tts.mallocprefix = 0;
  if (p.defaulttts == c.conid) p.defaulttts = -1;
  connection_free(p, c);
  --p.numtts;
  slot_add(p, kq::slot::num_ttsattached, -1);
}

void connection_close(Proc& p, Connection& c) {
  if (c.type == kRecoCon) connection_recofree(p, c);
  if (c.type == kTtsCon) connection_ttsfree(p, c);
}

void connection_waitlist(Proc& p) {
  p.waithandles.clear();
  p.waitmap.clear();
  for (std::size_t i = 0; i < p.table.size(); ++i) {
    const Connection& c = p.table[i];
    if (c.type == kFreeCon || c.channel == 0 || c.excludefromwait != 0) continue;
    p.waithandles.push_back(c.channel);
    p.waitmap.push_back(static_cast<int>(i));
  }
}

void connection_inhibitwait(Proc& p, Connection& c) {
  c.excludefromwait = 1;
  connection_waitlist(p);
}

void connection_allowwait(Proc& p, Connection& c) {
  c.excludefromwait = 0;
  connection_waitlist(p);
}

int connection_defreco(const Proc& p, std::int32_t* id) {
  *id = p.defaultreco;
  return p.defaultreco == -1 ? kNotFound : kDone;
}

int connection_deftts(const Proc& p, std::int32_t* id) {
  *id = p.defaulttts;
  return p.defaulttts == -1 ? kNotFound : kDone;
}

int context_process(Connection& c, std::u16string_view name, ContextOp op, Context** out) {
  const std::u16string n = cut(name, 30);
  const std::int32_t h = context_hash(n);
  *out = nullptr;
  auto it = c.contexts.begin();
  for (; it != c.contexts.end(); ++it)
    if (it->hash == h && it->name == n) break;
  const bool found = it != c.contexts.end();
  if (op == kFind || (op == kAdd && found)) {
    if (!found) return kNotFound;
    *out = &*it;
    return kDone;
  }
  if (op == kDelete) {
    if (!found) return kNotFound;
    c.contexts.erase(it);
    return kDone;
  }
  if (c.contexts.size() >= static_cast<std::size_t>(kMaxContexts)) return kLimit;
  Context& ctx = c.contexts.emplace_back();
  ctx.name = n;
  ctx.hash = h;
  *out = &ctx;
  return kDone;
}

int recoobj_add(Context& ctx, std::int32_t type, std::u16string_view data, std::int32_t weight) {
  RecoObject& o = ctx.objects.emplace_back();
  o.type = type;
  o.data = std::u16string(data);
  o.weight = weight;
  o.malloced = data.size() > 40 ? 1 : 0;
  return kDone;
}

int recoparam_set(Proc& p, Connection& c, const RecoParam& a) {
  Footprint fp(p, 420, "recoparam_set");
  auto val = [&](int i, std::uint32_t dflt) {
    return a.p[i].set ? static_cast<std::uint32_t>(a.p[i].value) : dflt;
  };
  const std::uint32_t initsil = a.p[kInitialTo].set ? val(kInitialTo, 4000)
                                : a.cut_through     ? val(kCtInitSil, 4000)
                                                    : val(kInitSil, 4000);
  bool ok = accepted(p, c, true, 5, initsil) && accepted(p, c, true, 6, val(kMinSil, 700)) &&
            accepted(p, c, true, 7, val(kMinSpeech, 50));
  if (ok && a.p[kCompleteTo].set) ok = accepted(p, c, false, 10, val(kCompleteTo, 0));
  if (ok && a.p[kIncompleteTo].set) ok = accepted(p, c, false, 9, val(kIncompleteTo, 0));
  std::uint32_t reject = 0xffff;
  if (ok && a.p[kRejectThresh].set) {
    ok = accepted(p, c, false, 19, val(kRejectThresh, 0));
    if (ok) reject = val(kRejectThresh, 0);
  }
  if (!ok || !a.p[kRejectThresh].set) accepted(p, c, false, 19, 0xffff);
  if (!accepted(p, c, false, 20, reject)) return kEngineRefused;
  const std::u16string name = utf8_to_u16(format("ZPH%03d%02d", p.index, c.conid));
  if (kqtTsmAsrConfigure(c.channel, KQT_ASR_CHANNEL_NAME,
                         reinterpret_cast<uintptr_t>(name.c_str())) != 0) {
    log_murmexerror(p, 8106, "kqtTsmAsrConfigure", "param 22", 0);
    return kEngineRefused;
  }
  return kDone;
}

namespace {

void print_param(const RecoParam& r, std::string& out, const std::string& in) {
  static const char* const names[] = {"initsil",     "ctinitsil",  "minsil",   "minspeech",
                                      "initialto",   "completeto", "incompto", "rejectthresh",
                                      "questthresh", "record",     "langmodel"};
  out += format("%sRecoparam at %p\r\n", in.c_str(), static_cast<const void*>(&r));
  for (int i = 0; i < kNumParams; ++i) {
    if (!r.p[i].set)
      out += format("%s  %s not set\r\n", in.c_str(), names[i]);
    else if (i <= kIncompleteTo)
      out += format("%s  %s %u\r\n", in.c_str(), names[i], static_cast<unsigned>(r.p[i].value));
    else
      out += format("%s  %s %d\r\n", in.c_str(), names[i], r.p[i].value);
  }
}

void print_contexts(const Connection& c, std::string& out, int depth) {
  const std::string in = indent(depth);
  out += format("%sContext chain at %p\r\n", in.c_str(), static_cast<const void*>(&c.contexts));
  const std::string in1 = indent(depth + 1);
  for (const Context& ctx : c.contexts) {
    out += format("%sContext %s, hash %u at %p\r\n", in1.c_str(), u16_to_utf8(ctx.name).c_str(),
                  static_cast<unsigned>(ctx.hash), static_cast<const void*>(&ctx));
    print_param(ctx.param, out, indent(depth + 2));
    out += format("%sReco object chain at %p\r\n", indent(depth + 2).c_str(),
                  static_cast<const void*>(&ctx.objects));
    for (const RecoObject& o : ctx.objects) {
      const std::string in3 = indent(depth + 3);
      out += format("%sReco object at %p, type %d, weight %d, malloced %d, data len %d\r\n",
                    in3.c_str(), static_cast<const void*>(&o), o.type, o.weight, o.malloced,
                    static_cast<int>(o.data.size()));
      out += format("%s  data: %.40s\r\n", in3.c_str(), u16_to_utf8(o.data).c_str());
    }
  }
}

}  // namespace

void connection_print(const Proc& p, const Connection& c, std::string& out, int depth) {
  (void)p;
  const std::string in = indent(depth);
  out += format("%sConnection at %p conid=%d type=%d (%s)\r\n", in.c_str(),
                static_cast<const void*>(&c), c.conid, c.type, connection_kindname(c.type));
  if (c.type < 1 || c.type > 3) return;
  out += format("%sengine=%s, ref=%s\r\n", in.c_str(), u16_to_utf8(c.engine).c_str(),
                u16_to_utf8(c.ref).c_str());
  out += format("%sattach type=%d (%s) compat=%d kqtchannel=%d excludefromwait=%d\r\n", in.c_str(),
                c.attach, connection_attachname(c.attach), c.compat, c.channel, c.excludefromwait);
  out += format("%sactivecmd=%u activemode=%u pendingres=%d kqterror=%d hadfailure=%d\r\n",
                in.c_str(), static_cast<unsigned>(c.activecmd), static_cast<unsigned>(c.activemode),
                c.pendingres, c.kqterror, c.hadfailure);
  if (c.type == kRecoCon) {
    out +=
        format("%sReco Specific Data\r\n%srecostate=%u numcontext=%u\r\n", in.c_str(), in.c_str(),
               static_cast<unsigned>(c.recostate), static_cast<unsigned>(c.contexts.size()));
    out += format("%sReco configuration - codepage %d\r\n%s  poolpath %s\r\n%s  apppath %s\r\n",
                  in.c_str(), c.codepage, in.c_str(), u16_to_utf8(c.poolpath).c_str(), in.c_str(),
                  u16_to_utf8(c.apppath).c_str());
    print_param(c.param, out, in);
    print_contexts(c, out, depth);
  }
  if (c.type == kTtsCon) {
    static const char* const formats[] = {"CONFIG", "ECI", "SSML"};
    const int tf = c.tts.textformat;
    out += format(
        "%sTTS Specific Data\r\n%sTTS configuration - codepage=%d useannot=%d "
        "persistent=%d\r\n%s  textformat=%d (%s)\r\n%s  prefix >%s<\r\n",
        in.c_str(), in.c_str(), c.tts.codepage, c.tts.useannot, c.tts.persistent, in.c_str(), tf,
        tf >= 0 && tf <= 2 ? formats[tf] : "??invalid??", in.c_str(),
        u16_to_utf8(c.tts.prefix).c_str());
  }
}

}  // namespace rh
