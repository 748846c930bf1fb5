// Begin Recognition with its start record and the caller's stream; the
// engine's recognition events; Get Results and End Recognition; the
// ending of a recognition with its answer and statistics.
#include <cstring>

#include "audflow.h"
#include "kqslot.h"
#include "recohost.h"
#include "streamblk.h"

namespace rh {
namespace {

constexpr std::size_t kMaxObjects = 100;

void reco_active_bit(Proc& p, bool on) {
  const std::int32_t s = kq::get_i32(p.slot, kq::slot::status);
  kq::put_i32(p.slot, kq::slot::status, on ? s | kq::kRecoActive : s & ~kq::kRecoActive);
}

struct BeginArgs {
  std::int32_t conid = 0, maxmatch = 0, bargein = 0, record = 0, beginmode = 0;
  std::vector<std::u16string> contexts;  // up to the first empty name
  std::array<std::uint8_t, 80> ticket{};
  std::u16string applic, params;
};

template <std::size_t N>
std::optional<BeginArgs> begin_args(const Proc& p, const kq::Layout<N>& l) {
  const kq::RecordReader r = request_record(p);
  BeginArgs a;
  a.conid = r.i32(l["connection"]);
  a.maxmatch = r.i32(l["max_matches"]);
  a.bargein = r.i32(l["bargein"]);
  a.record = r.i32(l["record"]);
  a.beginmode = r.i32(l["begin_mode"]);
  a.ticket = request_ticket(p, l["stream"]);
  for (std::uint32_t i = 0; i < 10; ++i) {
    const auto name = request_text(p, l["contexts"], i);
    if (!name) return std::nullopt;
    if (name->empty()) break;
    a.contexts.push_back(*name);
  }
  const auto applic = request_text(p, l["app_info"]);
  const auto params = request_text(p, l["params"]);
  if (!applic || !params) return std::nullopt;
  a.applic = *applic;
  a.params = *params;
  return a;
}

void begin_answer(Proc& p, std::int32_t result, std::int16_t rc = 0) {
  put_result(p, 0, result);
  answer(p, rc, 4);
}

// The counter of a recognition's result.
std::uint32_t counter_of(int result) {
  switch (result) {
    case 6:
      return kq::slot::result_reco;
    case 9:
      return kq::slot::reject_reco;
    case 10:
      return kq::slot::initsil_reco;
    case 8:
      return kq::slot::nothing_reco;
    case 7:
      return kq::slot::toosoon_reco;
    case 1:
    case 2:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 18:
      return kq::slot::badparm_reco;
    case 3:
    case 4:
      return kq::slot::noeng_reco;
    default:
      return kq::slot::failed_reco;
  }
}

void add_time(Proc& p, std::uint32_t off, std::uint64_t amount) {
  slot_add(p, off, static_cast<std::int32_t>(amount));
  slot_add(p, off + 4, 1);
}

void reco_statistics(Proc& p, int result) {
  slot_add(p, counter_of(result), 1);
  const RecoTimes& t = p.times;
  if (t.start == 0) return;
  if (t.end != 0) add_time(p, kq::slot::reco_time, (t.end - t.start + 9) / 10);
  if (t.bos != 0) add_time(p, kq::slot::before_speech, (t.bos - t.start + 9) / 10);
  if (t.loaded != 0) add_time(p, kq::slot::load_time, t.loaded - t.start);
  if (t.bos != 0 && t.eos != 0) add_time(p, kq::slot::utterance, (t.eos - t.bos + 9) / 10);
}

// The stream-out session of the recognition, with the given ticket.
bool open_stream(Proc& p, const Connection& c) {
  AUDFLOW_PARMS parms{};
  parms.ulLength = AUDFLOW_OUT_PARMS_LEN;
  const int rc = AudflowOutOpen(&p.stream.handle, p.stream.ticket.data(), &parms, 3000);
  if (rc != AUDFLOW_OK) {
    p.trace.line(3, kSigned, "AudflowOutOpen failed", rc);
    return false;
  }
  p.stream.open = true;
  p.stream.stopped = 0;
  // The engine hears silence as the stream's encoding codes it.
  if (parms.ulEncoding == KQT_ENCODING_ALAW || parms.ulEncoding == KQT_ENCODING_MULAW)
    kqtAudioConfigure(c.channel, KQT_AUDIO_ENCODING, parms.ulEncoding);
  return true;
}

// A failed begin leaves the connection idle: engine stopped, stream closed.
void begin_failed(Proc& p, Connection& c, bool started, std::int32_t result) {
  if (started) kqtTsmStopChannel(c.channel, 0);
  recostream_release(p);
  disk_closerecord(p);
  c.activecmd = 0;
  c.recostate = 0;
  p.activereco = -1;
  reco_active_bit(p, false);
  const std::int16_t rc = kq::get_i16(p.slot, kq::slot::retcode);
  slot_add(p, rc != 0 ? kq::slot::failed_reco : counter_of(result), 1);
  begin_answer(p, result, rc);
}

// Step 8: the start record's objects from the named contexts; 0, or the
// answer's result.
int gather(Proc& p, Connection& c, const BeginArgs& a, std::vector<KqtAsrObject>& objs,
           Context** first) {
  for (const std::u16string& name : a.contexts) {
    Context* ctx = nullptr;
    if (context_process(c, name, kFind, &ctx) != kDone) return 1;
    if (*first == nullptr) *first = ctx;
    if (p.logvr && p.reco_contexts.size() <= 261) p.reco_contexts += u16_to_utf8(name) + " ";
    for (const RecoObject& o : ctx->objects) {
      if (objs.size() == kMaxObjects) {
        logusererror(p, 5401, "too many reco objects", std::to_string(objs.size() + 1),
                     u16_to_utf8(name));
        return 1;
      }
      objs.push_back({o.type, o.weight, o.data.c_str(), static_cast<std::int32_t>(o.data.size())});
    }
  }
  if (objs.empty()) {
    logusererror(p, 5361, "no reco objects", "");
    return 1;
  }
  return 0;
}

// Steps 11 to 15: the active parameters configured on the channel; 0, or
// the answer's result (the return code set on a refusal).
int configure_begin(Proc& p, Connection& c, const BeginArgs& a, const RecoParam& call,
                    const Context* first) {
  p.active = recoparam_active(call, c.param, first != nullptr ? first->param : RecoParam{});
  if (a.bargein == 2 && p.active.p[kInitialTo].set == 0) {
    logusererror(p, 5407, "bargein mode 2 without INITIAL_TIMEOUT", "");
    return 2;
  }
  p.active.cut_through = a.bargein == 1 || a.bargein == 2 ? 1 : 0;
  if (recoparam_set(p, c, p.active) != kDone) {
    kq::put_i16(p.slot, kq::slot::retcode, 2);
    return 0;
  }
  if (a.bargein == 2) {
    const int rc = kqtTsmAsrConfigure(c.channel, 23, 1);
    if (rc != 0) {
      log_murmexerror(p, 8106, "kqtTsmAsrConfigure", "param 23 value 1", rc);
      kq::put_i16(p.slot, kq::slot::retcode, 2);
      return 0;
    }
    p.times.speechbargein = 1;
  }
  return 0;
}

void dorecobegin(Proc& p, const BeginArgs& a, int code) {
  Footprint fp(p, 440, "dorecobegin");
  put_result(p, 0, 0);
  kq::put_i16(p.slot, kq::slot::retcode, 0);
  disk_closerecord(p);
  p.times = RecoTimes{};
  p.stream.received = 0;
  int index = -1;
  if (cmd_validateconid(p, a.conid, kRecoCon, true, &index) != 0) return;
  Connection& c = p.table[static_cast<std::size_t>(index)];
  reco_active_bit(p, true);
  slot_add(p, kq::slot::num_reco, 1);
  std::int32_t kept = 0;
  if (cmd_checkpendingres(p, c, &kept) == 5) return;
  c.kqterror = 0;
  if (a.beginmode != 1 && a.beginmode != 2) return begin_failed(p, c, false, 2);
  if (c.attach == 3 && a.beginmode == 1) {
    logusererror(p, 5404, "an utterance connection needs begin mode 2", "");
    return begin_failed(p, c, false, 2);
  }
  RecoParam call;
  const int parsed = attribstring_recoparam(a.params, &call);
  if (parsed != kDone) return begin_failed(p, c, false, parsed == kSyntax ? 2 : 99);
  p.reco_contexts = p.logvr ? "Contexts: " : "";
  std::vector<KqtAsrObject> objs;
  Context* first = nullptr;
  const int gathered = gather(p, c, a, objs, &first);
  if (gathered != 0) return begin_failed(p, c, false, gathered);
  if (p.logvr) {
    p.reco_contexts += "\n";
    p.reco_applic = u16_to_utf8(a.applic);
  }
  const int configured = configure_begin(p, c, a, call, first);
  if (configured != 0 || kq::get_i16(p.slot, kq::slot::retcode) != 0)
    return begin_failed(p, c, false, configured);
  if (a.record != 0 || p.recordvce_client || p.active.p[kRecord].value == 1) disk_initrecorecord(p);
  std::copy(a.ticket.begin(), a.ticket.end(), p.stream.ticket.begin());
  p.stream.stopped = 1;
  if (a.beginmode == 2 && !open_stream(p, c)) return begin_failed(p, c, false, 99);
  p.times.start = now_ms();
  const KqtAsrRequest req{c.engine.c_str(), 0, a.maxmatch, static_cast<std::int32_t>(objs.size()),
                          objs.data()};
  const int rc = uniKqtTsmAsrStart(c.channel, &req);
  if (rc != 0) {
    log_murmexerror(p, 8104, "uniKqtTsmAsrStart", format("objects %zu", objs.size()), rc);
    if (rc == -2) c.hadfailure = 1;
    kq::put_i16(p.slot, kq::slot::retcode, rc == -2 ? 7 : 2);
    return begin_failed(p, c, false, 0);
  }
  p.activereco = c.conid;
  c.activecmd = a.beginmode == 1 ? code : 0;
  c.activemode = a.beginmode;
  c.recostate = 1;
  if (a.beginmode == 2) {
    recostream_begin(p, c);
    begin_answer(p, 0);
  }
}

// The loaded event of a begin in begin mode 1: answered now, the stream
// opened.
void reco_loaded(Proc& p, Connection& c) {
  if (c.activecmd != 116 && c.activecmd != 216) return;
  if (p.times.loaded == 0) p.times.loaded = now_ms();
  if (!open_stream(p, c)) return begin_failed(p, c, true, 99);
  recostream_begin(p, c);
  begin_answer(p, 0);
  c.activecmd = 0;
}

// A Get Results answer holds nothing of an earlier one: every ANSI answer
// names this recognition's recording, with or without phrases.
void put_results(Proc& p, Connection& c, int result, bool wide) {
  const std::uint32_t size = wide ? kq::kResultsAnswerW.size : kq::kResultsAnswer.size;
  std::memset(p.slot + kq::slot::response, 0, size);
  put_result(p, 0, result);
  if (!wide && c.asr != nullptr) setrecoresults(p, *c.asr, p.slot + kq::slot::response);
  answer(p, 0, size);
}

}  // namespace

void cmd_recobegin(Proc& p, bool wide) {
  const auto a = wide ? begin_args(p, kq::kBeginRecoReqW) : begin_args(p, kq::kBeginRecoReq);
  if (!a) return begin_answer(p, 2);
  dorecobegin(p, *a, wide ? 216 : 116);
}

void reco_ended(Proc& p, Connection& c, int result) {
  p.times.end = now_ms();
  recostream_stop(p);
  c.recostate = 2;
  p.recocompwaitend = 0;
  switch (c.activecmd) {
    case 0:
      c.pendingres = result;
      break;
    case 116:
    case 216:
      begin_answer(p, result);
      c.recostate = 0;
      p.activereco = -1;
      recostream_release(p);
      disk_closerecord(p);
      reco_active_bit(p, false);
      break;
    case 118:
    case 218:
      put_results(p, c, result, c.activecmd == 218);
      break;
    default:
      break;
  }
  log_recores(p, c, result);
  reco_statistics(p, result);
}

void event_reco(Proc& p, Connection& c) {
  Footprint fp(p, 445, "event_reco");
  const KqtAsrResult& r = *c.asr;
  int result = -1;
  switch (r.event) {
    case KQT_EVENT_RECOGNIZED: {
      const Param& reject = p.active.p[kRejectThresh];
      result = reject.set != 0 && r.phraseCount > 0 &&
                       static_cast<std::int32_t>(r.phrases[0].score) < reject.value
                   ? 9
                   : 6;
      break;
    }
    case KQT_EVENT_SILENCE:
      result = 10;
      break;
    case KQT_EVENT_SPEECH_OVER_BEEP:
      result = 7;
      break;
    case KQT_EVENT_REJECTED:
      if (p.stream.received == 0) errlog(p, "reco rejected before any speech");
      result = 9;
      break;
    case KQT_EVENT_TIMEOUT:
    case KQT_EVENT_STOPPED:
      result = 8;
      break;
    case KQT_EVENT_BEGIN_OF_SPEECH:
      if (p.times.bos == 0) p.times.bos = now_ms();
      if (p.times.speechbargein == 0 && p.stream.open &&
          AudflowOutMsg(p.stream.handle, STREAM_MSG_VOICE, 0, 4500) != AUDFLOW_OK) {
        errlog(p, "AudflowOutMsg STREAM_MSG_VOICE failed");
        result = 99;
      }
      break;
    case KQT_EVENT_END_OF_SPEECH:
      recostream_stop(p);
      if (p.times.eos == 0) p.times.eos = now_ms();
      break;
    case KQT_EVENT_LOADED:
      reco_loaded(p, c);
      break;
    case KQT_EVENT_FAILURE:
      errlog(p, "event_reco KqtTsmFailure command %d", c.activecmd);
      c.hadfailure = 1;
      result = 98;
      break;
    case KQT_EVENT_ERROR:
      result = reco_errorresult(r.error);
      break;
    default:
      p.trace.line(4, kSigned, "reco event ignored", r.event);
      break;
  }
  if (result != -1) reco_ended(p, c, result);
}

void cmd_recoendedreset(Proc& p, Connection& c) {
  recostream_release(p);
  c.activecmd = 0;
  c.pendingres = -1;
  c.recostate = 0;
  p.activereco = -1;
  disk_closerecord(p);
  reco_active_bit(p, false);
}

void cmd_recogetres(Proc& p, bool wide) {
  Footprint fp(p, 446, "dorecogetres");
  const std::int32_t wait =
      request_record(p).i32(wide ? kq::kGetResultsReqW["wait"] : kq::kGetResultsReq["wait"]);
  if (p.activereco < 0 || p.activereco >= static_cast<int>(p.table.size()))
    return begin_answer(p, 5);
  Connection& c = p.table[static_cast<std::size_t>(p.activereco)];
  if (c.hadfailure != 0) return begin_answer(p, 98);
  if (c.recostate == 1 || c.recostate == 3) {
    c.activecmd = wide ? 218 : 118;
    const std::int32_t ms = p.stream.stopped != 0 && wait <= 4000 ? 4000 : wait;
    p.recocompwaitend = now_ms() + static_cast<std::uint64_t>(ms < 0 ? 0 : ms);
    return;
  }
  if (c.recostate != 2) return begin_answer(p, 9, 2);
  const std::int32_t result = c.pendingres;
  c.pendingres = -1;
  put_results(p, c, result, wide);
}

void cmd_recoend(Proc& p) {
  Footprint fp(p, 447, "cmd_recoend");
  if (p.activereco < 0 || p.activereco >= static_cast<int>(p.table.size()))
    return begin_answer(p, 5);
  Connection& c = p.table[static_cast<std::size_t>(p.activereco)];
  if (c.recostate == 1 || c.recostate == 3) {
    c.activecmd = 117;
    recostream_stop(p);
    const int rc = kqtTsmStopChannel(c.channel, 0);
    p.trace.line(4, kSigned, "kqtTsmStopChannel", rc);
    slot_add(p, kq::slot::stopped_reco, 1);
    return;
  }
  if (c.recostate != 2) return begin_answer(p, 0, 2);
  cmd_recoendedreset(p, c);
  begin_answer(p, 0);
}

void event_recoend(Proc& p, Connection& c) {
  const std::int32_t event = c.asr->event;
  if (event == 0 || event == KQT_EVENT_CONNECTED || event < -2 || event > 7) return;
  if (event == KQT_EVENT_FAILURE) c.hadfailure = 1;
  cmd_recoendedreset(p, c);
  begin_answer(p, 0);
}

}  // namespace rh
