// Recognition connection requests: Connect Reco Engine, Disconnect Reco,
// Configure Reco, the engine's answer to a permanent attachment, and the
// connection-id validation of every request that names a connection.
#include "kqslot.h"
#include "recohost.h"

namespace rh {
namespace {

struct ConnectArgs {
  std::u16string engine, profile, ref;
  std::int32_t def = 0, flags = 0, mode = 0;
};

template <std::size_t N>
std::optional<ConnectArgs> connect_args(const Proc& p, const kq::Layout<N>& l) {
  ConnectArgs a;
  const auto engine = request_text(p, l["engine"]);
  const auto profile = request_text(p, l["profile"]);
  const auto ref = request_text(p, l["reference"]);
  if (!engine || !profile || !ref) return std::nullopt;
  a.engine = *engine;
  a.profile = *profile;
  a.ref = *ref;
  const kq::RecordReader r = request_record(p);
  a.def = r.i32(l["default"]);
  a.flags = r.i32(l["flags"]);
  a.mode = r.i32(l["mode"]);
  return a;
}

void connect_answer(Proc& p, std::int32_t result, std::int32_t conid, std::int16_t rc = 0) {
  put_result(p, 0, result);
  put_result(p, 4, conid);
  answer(p, rc, 8);
}

int attach_type(std::int32_t flags) {
  switch (flags & 7) {
    case 1:
      return 1;
    case 2:
      return 2;
    case 4:
      return 3;
    default:
      return 0;
  }
}

// The permanent attachment's start: engages the engine now.
bool start_permanent(Proc& p, Connection& c) {
  KqtAsrRequest req{};
  req.engineType = c.engine.c_str();
  req.newCall = 1;
  const int rc = uniKqtTsmAsrStart(c.channel, &req);
  if (rc == 0) return true;
  log_murmexerror(p, 8103, "uniKqtTsmAsrStart", "connect", rc);
  return false;
}

void dorecoconnect(Proc& p, const ConnectArgs& a, int code) {
  Footprint fp(p, 631, "dorecoconnect");
  if (a.def != 0 && p.defaultreco != -1) return connect_answer(p, 16, -1);
  const int attach = attach_type(a.flags);
  if (a.mode != 1 && a.mode != 2) {
    p.trace.line(3, kSigned, "invalid mode", a.mode);
    return connect_answer(p, 2, -1);
  }
  if (attach == 0) {
    p.trace.line(3, kSigned, "invalid attachtype", a.flags);
    return connect_answer(p, 2, -1);
  }
  Connection* c = nullptr;
  const int found = connection_findfree(p, kRecoCon, &c);
  if (found == kLimit) return connect_answer(p, 14, -1);
  if (found != kDone) return connect_answer(p, 0, -1, 2);
  const std::int32_t conid = c->conid;
  if (connection_recoinit(p, *c, a.engine, a.ref, attach, 2) != kDone) {
    connection_reset(*c);
    return connect_answer(p, 0, conid, 2);
  }
  if (a.def != 0) p.defaultreco = conid;
  if (!a.profile.empty()) {
    const int r = profile_read(p, *c, a.profile);
    if (r != 0) {
      connection_recofree(p, *c);
      return connect_answer(p, r, conid);
    }
  }
  if (attach == 1) {
    if (!start_permanent(p, *c)) {
      connection_recofree(p, *c);
      return connect_answer(p, 0, conid, 2);
    }
    if (a.mode == 1) {
      c->activecmd = code;
      c->activemode = 1;
      put_result(p, 4, conid);
      return;  // answered at the engine's event
    }
    c->activecmd = 0;
    c->pendingres = -1;
  }
  connect_answer(p, 0, conid);
}

struct TtsConnectArgs {
  std::u16string engine, ref;
  std::int32_t def = 0, flags = 0, mode = 0;
};

template <std::size_t N>
std::optional<TtsConnectArgs> ttsconnect_args(const Proc& p, const kq::Layout<N>& l) {
  TtsConnectArgs a;
  const auto engine = request_text(p, l["engine"]);
  const auto ref = request_text(p, l["reference"]);
  if (!engine || !ref) return std::nullopt;
  a.engine = engine->substr(0, 30);
  a.ref = ref->substr(0, 30);
  const kq::RecordReader r = request_record(p);
  a.def = r.i32(l["default"]);
  a.flags = r.i32(l["flags"]);
  a.mode = r.i32(l["mode"]);
  return a;
}

// The TTS attachment's start: engages the engine now.
bool start_tts_permanent(Proc& p, Connection& c) {
  KqtTtsRequest req{};
  req.engineType = c.engine.c_str();
  req.newCall = 1;
  const int rc = uniKqtTsmTtsStart(c.channel, &req);
  if (rc == 0) return true;
  log_murmexerror(p, 8103, "uniKqtTsmTtsStart", "connect", rc);
  return false;
}

void dottsconnect(Proc& p, const TtsConnectArgs& a, int code) {
  Footprint fp(p, 710, "dottsconnect");
  if (a.def != 0 && p.defaulttts != -1) return connect_answer(p, 16, -1);
  if (a.mode != 1 && a.mode != 2) {
    p.trace.line(3, kSigned, "invalid mode", a.mode);
    return connect_answer(p, 2, -1);
  }
  const int attach = (a.flags & 5) == 1 ? 1 : (a.flags & 5) == 4 ? 3 : 0;
  if (attach == 0) {
    p.trace.line(3, kSigned, "invalid attachtype", a.flags);
    return connect_answer(p, 2, -1);
  }
  Connection* c = nullptr;
  const int found = connection_findfree(p, kTtsCon, &c);
  if (found == kLimit) return connect_answer(p, 14, -1);
  if (found != kDone) return connect_answer(p, 0, -1, 2);
  const std::int32_t conid = c->conid;
  if (connection_ttsinit(p, *c, a.engine, a.ref, attach, 2) != kDone) {
    connection_reset(*c);
    return connect_answer(p, 0, conid, 2);
  }
  if (a.def != 0) p.defaulttts = conid;
  if (attach == 1) {
    if (!start_tts_permanent(p, *c)) {
      connection_ttsfree(p, *c);
      return connect_answer(p, 0, conid, 2);
    }
    c->activemode = a.mode;
    if (a.mode == 1) {
      c->activecmd = code;
      put_result(p, 4, conid);
      return;  // answered at the engine's event
    }
    c->activecmd = 0;
    c->pendingres = -1;
  }
  connect_answer(p, 0, conid);
}

}  // namespace

std::array<std::uint8_t, 80> request_ticket(const Proc& p, const kq::Field& f) {
  std::array<std::uint8_t, 80> t{};
  const std::uint32_t len = kq::get_u32(p.slot, kq::slot::requestlength);
  for (std::uint32_t i = 0; i < t.size() && f.offset + i < len && len <= kq::kMaxData; ++i)
    t[i] = p.slot[kq::slot::request + f.offset + i];
  return t;
}

void cmd_ttsconnect(Proc& p, bool wide) {
  const auto a =
      wide ? ttsconnect_args(p, kq::kConnectTtsReqW) : ttsconnect_args(p, kq::kConnectTtsReq);
  if (!a) return connect_answer(p, 2, -1);
  dottsconnect(p, *a, wide ? 230 : 130);
}

void event_ttsconnect(Proc& p, Connection& c) {
  Footprint fp(p, 711, "event_ttsconnectuni");
  if (c.activemode != 1 || c.ttsres == nullptr) return;
  const std::int32_t event = c.ttsres->event;
  if (event == KQT_EVENT_CONNECTED) {
    connect_answer(p, 0, c.conid);
  } else if (event == KQT_EVENT_ERROR) {
    const std::int32_t error = c.ttsres->error;
    connection_ttsfree(p, c);
    connect_answer(p, error == 1 ? 3 : 4, -1);
  } else if (event == KQT_EVENT_FAILURE) {
    connection_ttsfree(p, c);
    connect_answer(p, 0, -1, 2);
  } else {
    p.trace.line(4, kSigned, "connect event ignored", event);
    return;
  }
  c.activecmd = 0;
}

kq::RecordReader request_record(const Proc& p) {
  return kq::RecordReader(p.slot + kq::slot::request, kq::get_u32(p.slot, kq::slot::requestlength));
}

std::optional<std::u16string> request_text(const Proc& p, const kq::Field& f, std::uint32_t i) {
  const kq::RecordReader r = request_record(p);
  if (f.unit == 2) return r.text16(f, i);
  const auto s = r.text(f, i);
  if (!s) return std::nullopt;
  return ansi_to_u16(*s);
}

int cmd_validateconid(Proc& p, std::int32_t conid, int kind, bool failure_check, int* index) {
  if (conid == -1) {
    if (kind != kRecoCon && kind != kTtsCon) {
      p.trace.line(3, kSigned, "invalid conid", conid);
      answer(p, 4, 0);
      return 1;
    }
    std::int32_t id = -1;
    if ((kind == kRecoCon ? connection_defreco(p, &id) : connection_deftts(p, &id)) != kDone) {
      answer(p, 5, 0);
      return 1;
    }
    conid = id;
  }
  if (conid < 0 || conid >= static_cast<std::int32_t>(p.table.size())) {
    p.trace.line(3, kSigned, "invalid conid", conid);
    answer(p, 4, 0);
    return 1;
  }
  const Connection& c = p.table[static_cast<std::size_t>(conid)];
  if (c.type != kind) {
    p.trace.line(3, kSigned, "conid wrong type", conid);
    answer(p, 4, 0);
    return 1;
  }
  if (failure_check && c.hadfailure != 0) {
    answer(p, 7, 0);
    return 1;
  }
  *index = conid;
  return 0;
}

void cmd_recoconnect(Proc& p, bool wide) {
  const auto a =
      wide ? connect_args(p, kq::kConnectRecoReqW) : connect_args(p, kq::kConnectRecoReq);
  if (!a) return connect_answer(p, 2, -1);
  dorecoconnect(p, *a, wide ? 212 : 112);
}

void event_recoconnect(Proc& p, Connection& c) {
  Footprint fp(p, 632, "event_recoconnect");
  if (c.activemode != 1 || c.asr == nullptr) return;
  const std::int32_t event = c.asr->event;
  if (event == KQT_EVENT_CONNECTED) {
    connect_answer(p, 0, c.conid);
  } else if (event == KQT_EVENT_ERROR) {
    const std::int32_t error = c.asr->error;
    connection_recofree(p, c);
    connect_answer(p, error == 1 ? 3 : 4, -1);
  } else if (event == KQT_EVENT_FAILURE) {
    connection_recofree(p, c);
    connect_answer(p, 0, -1, 2);
  } else {
    p.trace.line(4, kSigned, "connect event ignored", event);
    return;
  }
  c.activecmd = 0;
}

void cmd_recodisconnect(Proc& p) {
  Footprint fp(p, 633, "cmd_recodisconnect");
  int index = -1;
  if (cmd_validateconid(p, request_record(p).i32(kq::kDisconnectReq["connection"]), kRecoCon, false,
                        &index) != 0)
    return;
  connection_recofree(p, p.table[static_cast<std::size_t>(index)]);
  put_result(p, 0, 0);
  answer(p, 0, 4);
}

namespace {

// The connection parameters: TEXT_CODE_PAGE, POOL_PATH and APP_PATH.
int configure_connection(Proc& p, Connection& c, std::u16string s) {
  AttribState st;
  attribstring_init(st, s.data());
  int result = 0;
  for (;;) {
    char16_t *name = nullptr, *value = nullptr;
    const int rc = attribstring_next(st, &name, &value);
    if (rc == 3) return result;
    if (rc != kDone) return 2;
    const std::u16string_view n(name);
    const std::u16string v = value != nullptr ? value : u"";
    if (n == u"TEXT_CODE_PAGE") {
      std::uint32_t cp = 0;
      if (value_ulong(value, &cp) != kDone) return 2;
      c.codepage = static_cast<std::int32_t>(cp);
    } else if (n == u"POOL_PATH" || n == u"APP_PATH") {
      if (value == nullptr || v.size() > 150) {
        result = 2;
        continue;
      }
      const bool pool = n == u"POOL_PATH";
      (pool ? c.poolpath : c.apppath) = v;
      const int erc = kqtTsmAsrConfigure(c.channel, pool ? KQT_ASR_POOL_PATH : KQT_ASR_APP_PATH,
                                         reinterpret_cast<uintptr_t>(v.c_str()));
      if (erc != 0) {
        if (!pool) log_murmexerror(p, 8032, "kqtTsmAsrConfigure", "APP_PATH", erc);
        return 99;
      }
    } else {
      return 2;
    }
  }
}

}  // namespace

void cmd_recoconfigure(Proc& p, bool wide) {
  Footprint fp(p, 634, "cmd_recoconfigure");
  const auto& l = wide ? kq::kConfigureRecoReqW["connection"] : kq::kConfigureRecoReq["connection"];
  int index = -1;
  if (cmd_validateconid(p, request_record(p).i32(l), kRecoCon, true, &index) != 0) return;
  Connection& c = p.table[static_cast<std::size_t>(index)];
  std::int32_t kept = 0;
  if (cmd_checkpendingres(p, c, &kept) == 5) return;
  const auto reco = request_text(
      p, wide ? kq::kConfigureRecoReqW["reco_params"] : kq::kConfigureRecoReq["reco_params"]);
  const auto conn = request_text(
      p, wide ? kq::kConfigureRecoReqW["conn_params"] : kq::kConfigureRecoReq["conn_params"]);
  RecoParam rp;
  int result = 0;
  if (!reco || !conn || attribstring_recoparam(*reco, &rp) != kDone) {
    result = 2;
  } else {
    recoparam_paramupdate(c.param, rp);
    result = configure_connection(p, c, *conn);
  }
  put_result(p, 0, result);
  answer(p, 0, 4);
}

}  // namespace rh
