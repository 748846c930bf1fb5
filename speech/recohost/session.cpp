// The session thread: one poll on the request event, the engine channels
// and the Get Results deadline; the dispatch of request codes; session
// initialisation, close and trace; the process dump.
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kqslot.h"
#include "recohost.h"
#include "sysk_pevent.h"

namespace rh {

std::uint64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// Codes served while a recognition is active.
bool allowed_while_active(int fun) {
  switch (fun) {
    case 113:
    case 117:
    case 118:
    case 130:
    case 131:
    case 132:
    case 133:
    case 134:
    case 140:
    case 141:
    case 142:
    case 160:
    case 218:
    case 230:
    case 232:
    case 233:
    case 234:
      return true;
    default:
      return false;
  }
}

void flush_unless_in_memory(Proc& p) {
  if (!p.trace.in_memory()) p.trace.flush();
}

void dispatch_tts(Proc& p, int fun);

void dispatch(Proc& p, int fun) {
  switch (fun) {
    case 100:
      cmd_initsess(p);
      return;
    case 111:
      cmd_recodisconnect(p);
      flush_unless_in_memory(p);
      return;
    case 112:
      cmd_recoconnect(p, false);
      return;
    case 212:
      cmd_recoconnect(p, true);
      return;
    case 113:
      flush_unless_in_memory(p);
      cmd_closesess(p);
      return;
    case 120:
      cmd_recoconfigure(p, false);
      return;
    case 220:
      cmd_recoconfigure(p, true);
      return;
    case 160:
      cmd_trace(p);
      return;
    case 114:
    case 214:
      cmd_loadprofile(p, fun == 214);
      return;
    case 115:
    case 215:
      cmd_unload(p, fun == 215);
      return;
    case 119:
    case 219:
      cmd_definecontext(p, fun == 219);
      return;
    case 116:
    case 216:
      cmd_recobegin(p, fun == 216);
      return;
    case 117:
      cmd_recoend(p);
      return;
    case 118:
    case 218:
      cmd_recogetres(p, fun == 218);
      return;
    default:
      break;
  }
  dispatch_tts(p, fun);
}

void dispatch_tts(Proc& p, int fun) {
  switch (fun) {
    case 130:
    case 230:
      cmd_ttsconnect(p, fun == 230);
      return;
    case 131:
      cmd_ttsdisconnect(p);
      flush_unless_in_memory(p);
      return;
    case 132:
    case 232:
      cmd_synthbegin(p, fun == 232, false);
      return;
    case 134:
    case 234:
      cmd_synthbegin(p, fun == 234, true);
      return;
    case 133:
    case 233:
      cmd_synthend(p);
      return;
    case 135:
    case 235:
      cmd_ttsconfigure(p, fun == 235);
      return;
    default:
      break;
  }
  answer(p, 2, 0);
  logusererror(p, 5375, "Invalid request received, fun", std::to_string(fun));
}

// A test hook: RECOHOST_TEST_TRAP names a request code at which the
// process raises SIGSEGV (the trap report's test).
void test_trap(int fun) {
  const char* t = std::getenv("RECOHOST_TEST_TRAP");
  if (t != nullptr && std::atoi(t) == fun) raise(SIGSEGV);
}

void event_failure(Proc& p, Connection& c, const char* which) {
  errlog(p, "handle_kqtevent %s command %d", which, c.activecmd);
  c.pendingres = 98;
  c.hadfailure = 1;
}

// The event of a connection nothing waits for.
void unclaimed_event(Proc& p, Connection& c, int event, int error) {
  if (c.pendingres != -1) {
    p.trace.line(4, kSigned, "kqt event, result kept", event);
  } else if (event == KQT_EVENT_FAILURE) {
    event_failure(p, c, "KqtTsmFailure");
  } else if (event == KQT_EVENT_ERROR) {
    c.pendingres = error == 1 ? 3 : 4;
  } else {
    p.trace.line(4, kSigned, "kqt event ignored", event);
  }
}

}  // namespace

void answer(Proc& p, std::int16_t rc, std::uint32_t length) {
  kq::put_i16(p.slot, kq::slot::retcode, rc);
  kq::put_u32(p.slot, kq::slot::responselength, length);
  p.responseready = 1;
}

void put_result(Proc& p, std::uint32_t offset, std::int32_t v) {
  kq::put_i32(p.slot + kq::slot::response, offset, v);
}

int handle_request(Proc& p) {
  Footprint fp(p, 581, "handle_request");
  const int fun = kq::get_i16(p.slot, kq::slot::function);
  if (kq::get_i32(p.slot, kq::slot::cmdprocessed) == 1) {
    p.trace.line(4, kSigned, "Got already processed command, fun", fun);
    return 0;
  }
  p.procfp = 661;
  test_trap(fun);
  if (kq::get_u32(p.slot, kq::slot::requestlength) > kq::kMaxData) {
    answer(p, 2, 0);
  } else if (p.activereco != -1 && !allowed_while_active(fun)) {
    answer(p, 6, 0);
    logusererror(p, 5389, "Invalid request when reco active, fun", std::to_string(fun));
  } else {
    dispatch(p, fun);
  }
  kq::put_i32(p.slot, kq::slot::cmdprocessed, 1);
  p.procfp = 662;
  return 0;
}

int handle_kqtevent(Proc& p, Connection& c) {
  Footprint fp(p, 582, "handle_kqtevent");
  if (c.type == kRecoCon) {
    p.procfp = 670;
    const KqtAsrResult* r = nullptr;
    const int rc = uniKqtTsmAsrGetResult(c.channel, &r);
    if (rc != 0 || r == nullptr) {
      log_murmexerror(p, 8030, "uniKqtTsmAsrGetResult", "", rc);
      c.pendingres = 98;
      c.hadfailure = 1;
      return 0;
    }
    c.asr = r;
    c.kqterror = r->error;
    if (c.recostate != 0 && c.activecmd != 117)
      event_reco(p, c);
    else if (c.recostate != 0)
      event_recoend(p, c);
    else if (c.activecmd == 112 || c.activecmd == 212)
      event_recoconnect(p, c);
    else
      unclaimed_event(p, c, r->event, r->error);
    p.procfp = 673;
  } else if (c.type == kTtsCon) {
    p.procfp = 675;
    const KqtTtsResult* r = nullptr;
    const int rc = uniKqtTsmTtsGetResult(c.channel, &r);
    if (rc != 0 || r == nullptr) {
      log_murmexerror(p, 8031, "uniKqtTsmTtsGetResult", "", rc);
      c.pendingres = 98;
      c.hadfailure = 1;
      return 0;
    }
    c.ttsres = r;
    if (c.activecmd == 130 || c.activecmd == 230)
      event_ttsconnect(p, c);
    else
      unclaimed_event(p, c, r->event, r->error);
    p.procfp = 678;
  } else {
    addlogmsg(p, 5400, std::to_string(c.type));
  }
  return 0;
}

int handle_timeout(Proc& p, bool armed) {
  Footprint fp(p, 583, "handle_timeout");
  Connection* c = p.activereco >= 0 && p.activereco < static_cast<int>(p.table.size())
                      ? &p.table[static_cast<std::size_t>(p.activereco)]
                      : nullptr;
  if (armed && c != nullptr && (c->activecmd == 118 || c->activecmd == 218)) {
    put_result(p, 0, 11);
    answer(p, 0, c->activecmd == 218 ? kq::kResultsAnswerW.size : kq::kResultsAnswer.size);
    c->activecmd = 0;
    p.recocompwaitend = 0;
    return 0;
  }
  p.trace.line(4, kNone, armed ? "unexpected timeout cmd" : "unknown timeout technology");
  return 0;
}

void session_init(Proc& p) {
  Footprint fp(p, 540, "session_init");
  p.defaultreco = p.defaulttts = p.defaultnlu = -1;
  p.numreco = p.numtts = p.numnlu = 0;
  p.activereco = -1;
  for (std::size_t i = 0; i < p.table.size(); ++i) {
    connection_reset(p.table[i]);
    p.table[i].conid = static_cast<std::int32_t>(i);
  }
  connection_waitlist(p);
}

void session_free(Proc& p) {
  for (Connection& c : p.table) connection_close(p, c);
  p.defaultreco = p.defaulttts = p.defaultnlu = -1;
  p.numreco = p.numtts = p.numnlu = 0;
  p.activereco = -1;
}

namespace {

void clear_counts(Proc& p) {
  for (std::uint32_t off :
       {kq::slot::num_recoattached, kq::slot::num_ttsattached, kq::slot::num_third})
    kq::put_i32(p.slot, off, 0);
}

}  // namespace

namespace {

// Ends what the session has running and frees its connections (their
// engine channels with them).
void end_session(Proc& p) {
  if (p.activereco >= 0 && p.activereco < static_cast<int>(p.table.size())) {
    Connection& c = p.table[static_cast<std::size_t>(p.activereco)];
    if (c.recostate == 1 || c.recostate == 3) {
      Footprint stop(p, 461);
      kqtTsmStopChannel(c.channel, 0);
    }
    recostream_stop(p);
    cmd_recoendedreset(p, c);
  }
  if (p.tts.active >= 0 && p.tts.active < static_cast<int>(p.table.size())) {
    std::int16_t rc = 0;
    tts_finish(p, p.table[static_cast<std::size_t>(p.tts.active)], &rc);
  }
  session_free(p);
}

}  // namespace

void cmd_initsess(Proc& p) {
  Footprint fp(p, 601, "cmd_initsess");
  // A session begun again over one still in use: its connections go first.
  end_session(p);
  session_init(p);
  put_result(p, 0, 0);
  answer(p, 0, 4);
  kq::put_i32(p.slot, kq::slot::attaches, kq::get_i32(p.slot, kq::slot::attaches) + 1);
  kq::put_i32(p.slot, kq::slot::status, kq::kAssigned);
  clear_counts(p);
  kq::RecordReader r(p.slot + kq::slot::request, kq::get_u32(p.slot, kq::slot::requestlength));
  const std::string name = r.text(kq::kInitSessionReq["applic"]).value_or("");
  std::memset(p.slot + kq::slot::applic, 0, kq::kApplicName);
  std::memcpy(p.slot + kq::slot::applic, name.data(), name.size());
  p.applic16 = ansi_to_u16(name).value_or(u"");
}

void cmd_closesess(Proc& p) {
  Footprint fp(p, 602, "cmd_closesess");
  end_session(p);
  answer(p, 0, 0);
  kq::put_i32(p.slot, kq::slot::status, kq::kFree);
  clear_counts(p);
  std::memset(p.slot + kq::slot::applic, 0, kq::kApplicName);
  p.applic16.clear();
}

void cmd_trace(Proc& p) {
  Footprint fp(p, 613, "cmd_trace");
  kq::RecordReader r(p.slot + kq::slot::request, kq::get_u32(p.slot, kq::slot::requestlength));
  const auto& l = kq::kTraceReq;
  put_result(p, 0, 0);
  kq::put_i16(p.slot, kq::slot::retcode, 0);
  if (r.i32(l["flush"]) != 0) {
    p.trace.line(4, kNone, "Flush Trace");
    p.trace.flush();
  }
  if (r.i32(l["set"]) != 0) {
    const bool inmem = r.i32(l["in_memory"]) != 0;
    char sw[10] = {};
    const std::uint32_t len = kq::get_u32(p.slot, kq::slot::requestlength);
    const std::uint32_t at = l.off("switches");
    for (std::uint32_t i = 0; i < 10 && at + i < len && len <= kq::kMaxData; ++i)
      sw[i] = static_cast<char>(p.slot[kq::slot::request + at + i]);
    std::u16string letters;
    for (char c : sw) letters += c != 0 ? u'Y' : u'N';
    p.trace.line(4, kText16, inmem ? "Set immem Trace" : "Set Trace", 0, letters);
    p.trace.change(sw, inmem);
  }
  p.responseready = 1;
}

void session_thread(Proc& p) {
  p.trace.init(p.index, p.switches.data());
  char name[32];
  std::snprintf(name, sizeof name, "%s%03d", kq::kRequestEvent, p.index);
  if (cs_pevent_open(&p.procrun, name) != CS_RC_OK) {
    errlog(p, "OpenEvent failed - name >%s< error %d\n", name, errno);
    p.setup_failed = true;
  }
  std::snprintf(name, sizeof name, "%s%03d", kq::kAnswerEvent, p.index);
  if (cs_pevent_open(&p.serverrun, name) != CS_RC_OK) {
    errlog(p, "OpenEvent failed - name >%s< error %d\n", name, errno);
    p.setup_failed = true;
  }
  session_init(p);
  if (p.setup_failed) return;
  for (;;) {
    std::int32_t timeout = -1;
    const bool armed = p.recocompwaitend != 0;
    if (armed) {
      const std::uint64_t now = now_ms();
      timeout = now >= p.recocompwaitend ? 0 : static_cast<std::int32_t>(p.recocompwaitend - now);
      p.procfp = timeout == 0 ? 674 : 666;
    } else {
      p.procfp = 665;
    }
    std::vector<CS_WAITITEM> items{{CS_WAIT_PEVENT, p.procrun}};
    for (KQT_CHANNEL ch : p.waithandles) items.push_back({CS_WAIT_FD, ch});
    const std::vector<int> map = p.waitmap;
    std::int32_t index = -1;
    const CS_RC rc =
        cs_wait_any(static_cast<std::uint32_t>(items.size()), items.data(), &index, timeout);
    p.procfp = 667;
    if (rc == CS_RC_OK && index == 0) {
      handle_request(p);
    } else if (rc == CS_RC_OK && index > 0 && index < static_cast<std::int32_t>(items.size())) {
      Connection& c = p.table[static_cast<std::size_t>(map[static_cast<std::size_t>(index - 1)])];
      handle_kqtevent(p, c);
      if (p.responseready) c.activecmd = 0;
    } else if (rc == CS_RC_TIMEOUT) {
      handle_timeout(p, armed);
    } else {
      log_winerror(p, 8021, "WaitForMultipleObjects",
                   format("num obj %d", static_cast<int>(items.size())), rc);
      errlog(p, "WaitForMultipleObjects failed %d", rc);
      return;
    }
    if (p.responseready) {
      p.procfp = 663;
      cs_pevent_set(p.serverrun);
      p.responseready = 0;
      p.procfp = 664;
    }
  }
}

}  // namespace rh
