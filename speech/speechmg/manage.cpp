// The management interface: the channel table, the resource summary, the
// statistics log and Reset Restarts, all read from the slots.
#include <cstring>
#include <ctime>
#include <string>

#include "cstrace.h"
#include "locframe.h"
#include "nmlog.h"
#include "nmresp.h"
#include "speechmg.h"
#include "vsbase/stream.h"

namespace speechmg {
namespace {

using kq::get_i32;

constexpr std::int32_t kRowsPerPage = 50;
constexpr std::int32_t kNextIndexOffset = 60;

// A slot's counters copied at once (a value torn by a writer is taken).
struct Counters {
  std::int32_t status, restarts, restart_time, attaches, num_reco, result_reco, reject_reco,
      initsil_reco, nothing_reco, toosoon_reco, failed_reco, badparm_reco, noeng_reco, stopped_reco,
      reco_time, reco_n, before, before_n, utter, utter_n, load, load_n, num_tts, tts_chars,
      tts_num_synth, tts_vcedata, tts_vceplayed, tts_totstart, tts_maxstart, tts_startwarn,
      tts_slow_synths, tts_max_synth, tts_slow_stis, tts_max_sti;
  char applic[kq::kApplicName + 1];
};

Counters read(Session& ss) {
  std::lock_guard<vsbase::FutexLock> g(ss.lock);
  const std::uint8_t* p = ss.slot;
  namespace o = kq::slot;
  Counters c{};
  const std::pair<std::int32_t*, std::uint32_t> fields[] = {
      {&c.status, o::status},
      {&c.restarts, o::restarts},
      {&c.restart_time, o::restart_time},
      {&c.attaches, o::attaches},
      {&c.num_reco, o::num_reco},
      {&c.result_reco, o::result_reco},
      {&c.reject_reco, o::reject_reco},
      {&c.initsil_reco, o::initsil_reco},
      {&c.nothing_reco, o::nothing_reco},
      {&c.toosoon_reco, o::toosoon_reco},
      {&c.failed_reco, o::failed_reco},
      {&c.badparm_reco, o::badparm_reco},
      {&c.noeng_reco, o::noeng_reco},
      {&c.stopped_reco, o::stopped_reco},
      {&c.reco_time, o::reco_time},
      {&c.reco_n, o::reco_time_n},
      {&c.before, o::before_speech},
      {&c.before_n, o::before_speech_n},
      {&c.utter, o::utterance},
      {&c.utter_n, o::utterance_n},
      {&c.load, o::load_time},
      {&c.load_n, o::load_time_n},
      {&c.num_tts, o::num_tts},
      {&c.tts_chars, o::tts_chars},
      {&c.tts_num_synth, o::tts_num_synth},
      {&c.tts_vcedata, o::tts_vcedata},
      {&c.tts_vceplayed, o::tts_vceplayed},
      {&c.tts_totstart, o::tts_totstart_time},
      {&c.tts_maxstart, o::tts_max_start_time},
      {&c.tts_startwarn, o::tts_start_warn},
      {&c.tts_slow_synths, o::tts_slow_synths},
      {&c.tts_max_synth, o::tts_max_synth},
      {&c.tts_slow_stis, o::tts_slow_stis},
      {&c.tts_max_sti, o::tts_max_sti}};
  for (const auto& [to, off] : fields) *to = get_i32(p, off);
  std::memcpy(c.applic, p + o::applic, kq::kApplicName);
  return c;
}

std::int32_t average(std::int32_t total, std::int32_t n, std::int32_t scale) {
  return n != 0 ? static_cast<std::int32_t>(static_cast<std::int64_t>(total) * scale / n) : 0;
}

// The four timing lines (count, total, average); `wide` is the dump's
// layout, else the statistics log's.
void timing_lines(FILE* f, const Counters& c, bool wide) {
  const char* const label[4] = {"recognition processing", "time before speech", "utterance time",
                                "load time"};
  const std::int32_t counts[4] = {c.reco_n, c.before_n, c.utter_n, c.load_n};
  const std::int32_t totals[4] = {c.reco_time, c.before, c.utter, c.load};
  for (int i = 0; i < 3; ++i)
    std::fprintf(f, wide ? "      %-22s  %8d  %9d0ms  %7dms\n" : "      %-22s %8d  %9d0ms  %7dms\n",
                 label[i], counts[i], totals[i], average(totals[i], counts[i], 10));
  std::fprintf(f, wide ? "      %-22s  %8d  %10dms  %7dms\n" : "      %-22s %8d  %10dms  %7dms\n",
               label[3], counts[3], totals[3], average(totals[3], counts[3], 1));
}

// Selected channels: selection byte k stands for channel first + k.
template <typename Fn>
void each_selected(Server& s, const MANAGE_REQ* req, Fn fn) {
  const std::int32_t first = req->first > 0 ? req->first : 1;
  for (std::int32_t k = 0; k < MR_SELECT_LEN; ++k) {
    const std::int32_t index = first - 1 + k;
    if (index >= static_cast<std::int32_t>(s.sessions.size())) break;
    if (req->select[k] == 1) fn(*s.sessions[static_cast<std::size_t>(index)]);
  }
}

void stats_heading(FILE* f) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::fprintf(f, "%d-%02d-%02d %02d:%02d:%02d\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
               tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::fprintf(f,
               "                     |-------------------------------  Recognition   Statistics  "
               "-------------------------------|------ TTS ------|\n");
  std::fprintf(f,
               "Channel        Status Attempts  Result Reject Timeout Init-Sil Too-soon No eng Bad "
               "parm Stopped Failed  Time (s)|    Says    Chars|Attach\n");
}

void stats_row(FILE* f, Session& ss) {
  const Counters c = read(ss);
  std::int32_t code = 0;
  const char* text = status_text(c.status, &code);
  if (std::strcmp(text, "Unknown") == 0) text = "?????";
  const std::int32_t attempts = c.num_reco - ((c.status & kq::kRecoActive) != 0 ? 1 : 0);
  std::fprintf(f, "%4d   %14s %8d %7d %6d %7d %8d %8d %6d %8d %7d %6d %6d.%02d %8d %8d %6d\n",
               ss.index + 1, text, attempts, c.result_reco, c.reject_reco, c.nothing_reco,
               c.initsil_reco, c.toosoon_reco, c.noeng_reco, c.badparm_reco, c.stopped_reco,
               c.failed_reco, c.reco_time / 100, c.reco_time % 100, c.num_tts, c.tts_chars,
               c.attaches);
}

void stats_tts(FILE* f, Session& ss) {
  const Counters c = read(ss);
  std::fprintf(f, "\nTTS activity: channel %d\n", ss.index + 1);
  std::fprintf(f,
               "    number tts - applic requests = %d, kqt synthesis ops = %d, characters played = "
               "%d\n",
               c.num_tts, c.tts_num_synth, c.tts_chars);
  std::fprintf(f, "    voice data from engine = %d bytes, voice sent to telephony = %d bytes\n",
               c.tts_vcedata, c.tts_vceplayed);
  std::fprintf(f, "    start time - total = %dms, average = %dms, maximum = %dms, warnings = %d\n",
               c.tts_totstart, average(c.tts_totstart, c.tts_num_synth, 1), c.tts_maxstart,
               c.tts_startwarn);
  std::fprintf(f, "    occurances of slow synthesis data = %d, maximum synthesis time = %dms\n",
               c.tts_slow_synths, c.tts_max_synth);
  std::fprintf(f, "    occurances of slow stream ready = %d, maximum stream ready = %dms\n",
               c.tts_slow_stis, c.tts_max_sti);
}

void stats_log(Server& s, const MANAGE_REQ* req, Trace& t) {
  FILE* f = vsbase::open_stream("KQSTAT.LOG", "a");
  if (f == nullptr) {
    t.error("unable to open stat log file %s", "KQSTAT.LOG");
    return;
  }
  bool first = true;
  each_selected(s, req, [&](Session& ss) {
    if (first) stats_heading(f);
    first = false;
    stats_row(f, ss);
  });
  each_selected(s, req, [&](Session& ss) {
    std::fprintf(f, "\nRecognition timings: channel %d\n", ss.index + 1);
    std::fprintf(f, "      Activity                 Number    Total Time    Average\n");
    timing_lines(f, read(ss), false);
  });
  each_selected(s, req, [&](Session& ss) { stats_tts(f, ss); });
  std::fprintf(f, "\n");
  std::fclose(f);
}

std::int32_t refuse_reset(Server& s, const MANAGE_REQ* req, Trace& t) {
  char oper[MR_OPER_LEN + 1] = {};
  std::memcpy(oper, req->oper, MR_OPER_LEN);
  each_selected(s, req, [&](Session& ss) {
    const std::string text =
        "TSTA_LINE_" + std::to_string(ss.index + 1) + "_Reset Restarts_PASSWORD_INVALID";
    PutNodeMgrAudLog(oper, text.c_str());
  });
  t.error("unauthorised Reset Restarts req");
  return 886;
}

void reset_restarts(Server& s, const MANAGE_REQ* req, Trace& t) {
  each_selected(s, req, [&](Session& ss) {
    bool stopped = false;
    {
      std::lock_guard<vsbase::FutexLock> g(ss.lock);
      kq::put_i32(ss.slot, kq::slot::restarts, 0);
      stopped = get_i32(ss.slot, kq::slot::status) == kq::kStopped;
    }
    if (!stopped) return;
    PATH_ENTRY* path = ss.path.load();
    if (path != nullptr) std::atomic_ref<std::uint8_t>(path->state).store(PE_STATE_AVAILABLE);
    restart_process(s, ss, path, t);
  });
}

std::int32_t summary(Server& s, void* resp) {
  std::int32_t stopped = 0, busy = 0, reco = 0, tts = 0, total = 0;
  for (auto& ss : s.sessions) {
    const Counters c = read(*ss);
    if (c.status == kq::kStopped) ++stopped;
    if (c.status == kq::kAssigned || (c.status & kq::kActivity) != 0) ++busy;
    if ((c.status & kq::kRecoActive) != 0) ++reco;
    if ((c.status & kq::kTtsActive) != 0) ++tts;
    total += c.num_reco + c.num_tts;
  }
  const std::int32_t n = s.nsessions;
  const std::int32_t health = n > 0 ? (n - stopped) * 100 / n : 100;
  // The record keeps a pointer to the text, which the node reads after
  // Manage returned: it lives in the server (Manage runs on one thread).
  std::int32_t msg = 3027;
  if (stopped > 0) {
    s.summary_text = ">>> " + std::to_string(stopped) + " STOPPED <<<";
    msg = 3028;
  } else {
    s.summary_text = busy > 0 ? "One or more assigned" : "None assigned";
  }
  const std::int32_t counters[5] = {n, stopped, n - stopped, busy, busy};
  const NM_RESFURTHER further{"ZKD actions", total, total - reco - tts};
  return PutResourceSummary(resp, msg, s.summary_text.c_str(), health, counters, &further, 4);
}

std::int32_t table(Server& s, const MANAGE_REQ* req, void* resp) {
  const std::int32_t count = static_cast<std::int32_t>(s.sessions.size());
  const std::int32_t first = req->first > 0 ? req->first : 1;
  std::int32_t rows = count - (first - 1);
  if (rows < 0) rows = 0;
  const bool more = rows > kRowsPerPage;
  if (more) rows = kRowsPerPage;
  std::int32_t rc = PutUIBegin(resp, rows, s.ui_time);
  if (rc != 0) return rc;
  for (std::int32_t r = 0; r < rows && rc == 0; ++r) {
    Session& ss = *s.sessions[static_cast<std::size_t>(first - 1 + r)];
    const Counters c = read(ss);
    std::int32_t code = 0;
    const char* text = status_text(c.status, &code);
    char time[40];
    const std::uint32_t t = static_cast<std::uint32_t>(c.reco_time);
    std::snprintf(time, sizeof time, "%7umin %02u.%02us", t / 6000, t / 100 % 60, t % 100);
    rc = PutUIRow(resp, code, NMR_COL_ULONG + 4, ss.index + 1, NMR_COL_TEXT, text, 7, c.restarts,
                  NMR_COL_TIME, c.restart_time, NMR_COL_TEXT, c.applic, 8, c.num_reco, 8,
                  c.result_reco, NMR_COL_TEXT, time, 8, c.num_tts, 8, c.attaches, NMR_COL_END);
  }
  if (rc == 0 && more) kq::put_i32(resp, kNextIndexOffset, first + kRowsPerPage);
  return rc;
}

}  // namespace

const char* status_text(std::int32_t status, std::int32_t* row_code) {
  switch (status) {
    case kq::kStopped:
      *row_code = 3032;
      return "Stopped";
    case kq::kFree:
      *row_code = 3031;
      return "Free";
    case kq::kAssigned:
      *row_code = 3029;
      return "Assigned";
    default:
      break;
  }
  static const char* const active[8] = {nullptr,          "Active SR",        "Active TTS",
                                        "Active SR&TTS",  "Active NLU",       "Active SR&NLU",
                                        "Active TTS&NLU", "Active SR,TTS&NLU"};
  const char* text = active[(status & kq::kActivity) >> 8];
  *row_code = text != nullptr ? 3030 : 3032;
  return text != nullptr ? text : "Unknown";
}

std::int32_t manage(Server& s, MANAGE_REQ* req, void* resp, std::uint8_t* flags, PATH_ENTRY* e) {
  Trace t(e, flags, "Murmex Server Manage");
  const std::int32_t f = req->function;
  if (f == locframe::kManageSummary) return summary(s, resp);
  if (f == locframe::kManageWrite || f == locframe::kManageMenu) {
    if (req->item != 1 && req->item != 2) return locframe::kBadItem;
    if (req->item == 1) stats_log(s, req, t);
    if (req->item == 2 && f == locframe::kManageWrite) return refuse_reset(s, req, t);
    if (req->item == 2) reset_restarts(s, req, t);
    return table(s, req, resp);
  }
  if (f == locframe::kManageTable) return table(s, req, resp);
  t.error("unexpected node mgr req %d", f);
  return locframe::kUnknownRequest;
}

void dump_timings(FILE* f, Session& ss) { timing_lines(f, read(ss), true); }

}  // namespace speechmg
