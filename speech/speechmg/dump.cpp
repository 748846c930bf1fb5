// dump: the server's global data and every slot, appended to the node's
// dump file.
#include <cstring>
#include <vector>

#include "speechmg.h"

namespace speechmg {

void dump_timings(FILE* f, Session& ss);

namespace {

using kq::get_i32;

void* as_pointer(std::int32_t index) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(index));
}

std::string text_at(const std::uint8_t* slot, std::uint32_t off, std::uint32_t width) {
  return kq::cut_text(slot + off, width);
}

void dump_slot(FILE* f, Session& ss) {
  const std::vector<std::uint8_t> copy = snapshot(ss);
  const std::uint8_t* p = copy.data();
  namespace o = kq::slot;
  auto i32 = [p](std::uint32_t off) { return get_i32(p, off); };
  std::fprintf(f, "  Session %d at %p\n", ss.index, static_cast<const void*>(ss.slot));
  std::fprintf(f, "    sessionnum=%d serv_procend=%p\n", i32(o::sessionnum),
               as_pointer(i32(o::serv_procend)));
  std::fprintf(f, "    serv_serverrun=%p, serv_procrun=%p\n", as_pointer(i32(o::serv_serverrun)),
               as_pointer(i32(o::serv_procrun)));
  std::fprintf(f, "    serverprocid=%d, procprochand=%p, procexist=%d, cmdprocessed=%d\n",
               i32(o::serverprocid), as_pointer(i32(o::procprochand)), i32(o::procexist),
               i32(o::cmdprocessed));
  std::fprintf(f, "    footprint=%u, function=%d, retcode=%d\n", kq::get_u32(p, o::footprint),
               kq::get_i16(p, o::function), kq::get_i16(p, o::retcode));
  std::fprintf(f, "    requestlength=%d, responselength=%d, numlogmsg=%d, msgoverflow=%d\n",
               i32(o::requestlength), i32(o::responselength), i32(o::numlogmsg),
               i32(o::msgoverflow));
  std::fprintf(f, "    startreco_warn=%u, endingreco_warn=%u, recoresult_warn=%u\n",
               kq::get_u32(p, o::startreco_warn), kq::get_u32(p, o::endingreco_warn),
               kq::get_u32(p, o::recoresult_warn));
  std::fprintf(f, "    Statistics and NodeManager Data (at %p) -\n",
               static_cast<const void*>(ss.slot + o::status));
  std::fprintf(f, "     status=%d, num_recoattached=%d, tot_recoattaches=%d\n", i32(o::status),
               i32(o::num_recoattached), i32(o::tot_recoattaches));
  std::fprintf(f, "     restarts=%d, restart_time=%d, attaches=%d\n", i32(o::restarts),
               i32(o::restart_time), i32(o::attaches));
  std::fprintf(f, "     applic=%s\n", text_at(p, o::applic, kq::kApplicName).c_str());
  std::fprintf(f, "     engine=%s\n", text_at(p, o::engine, kq::kEngineName).c_str());
  std::fprintf(f,
               "     num_reco=%d, result_reco=%d, reject_reco=%d, initsil_reco=%d, "
               "nothing_reco=%d\n",
               i32(o::num_reco), i32(o::result_reco), i32(o::reject_reco), i32(o::initsil_reco),
               i32(o::nothing_reco));
  std::fprintf(f, "     toosoon_reco=%d, failed_reco=%d, badparm_reco=%d, noeng_reco=%d\n",
               i32(o::toosoon_reco), i32(o::failed_reco), i32(o::badparm_reco), i32(o::noeng_reco));
  std::fprintf(f, "     stopped_reco=%d\n", i32(o::stopped_reco));
  std::fprintf(f, "      Recognition statistics:-\n");
  std::fprintf(f, "      Activity                  Number    Total Time    Average\n");
  dump_timings(f, ss);
  std::fflush(f);
  std::fprintf(f, "     Text to speech statistics:-\n");
  std::fprintf(f, "     num_ttsattached=%d, tot_ttsattaches=%d\n", i32(o::num_ttsattached),
               i32(o::tot_ttsattaches));
  std::fprintf(f, "     num_tts=%d, tts_num_synth=%d, tts_chars=%d\n", i32(o::num_tts),
               i32(o::tts_num_synth), i32(o::tts_chars));
  std::fprintf(f, "     tts_vcedata=%d, tts_vceplayed=%d\n", i32(o::tts_vcedata),
               i32(o::tts_vceplayed));
  std::fprintf(f,
               "     tts_start_time=%d, tts_totstart_time=%d, tts_max_start_time=%d, "
               "tts_start_warn=%d\n",
               i32(o::tts_start_time), i32(o::tts_totstart_time), i32(o::tts_max_start_time),
               i32(o::tts_start_warn));
  std::fprintf(f, "     tts_slow_synths=%d, tts_max_synth=%d\n", i32(o::tts_slow_synths),
               i32(o::tts_max_synth));
  std::fprintf(f, "     tts_slow_stis=%d, tts_max_sti=%d\n", i32(o::tts_slow_stis),
               i32(o::tts_max_sti));
  std::fprintf(f, "     tts engine=%s\n\n", text_at(p, o::tts_engine, kq::kEngineName).c_str());
}

}  // namespace

void write_dump(Server& s, FILE* f) {
  std::fprintf(f, "Global data -\n");
  std::fprintf(f, "  numsessions=%d, cfgfile=%s, msglang=%s, showmsgprefix=%d\n", s.nsessions,
               s.cfgfile.c_str(), s.msglang.c_str(), s.showprefix);
  std::fprintf(f, "  kqname=%s, procexe=%s\n", s.name.c_str(), s.cfg.program.c_str());
  std::fprintf(f, "  logvr=%d, recordvcecl=%d, recordvcesrv=%d\n", s.cfg.logvr ? 1 : 0,
               s.cfg.record_client ? 1 : 0, s.cfg.record ? 1 : 0);
  std::fprintf(f, "  perf floors - start=%d complet=%d results=%d\n", s.cfg.floors[0],
               s.cfg.floors[1], s.cfg.floors[2]);
  std::fprintf(f, "Session Data (at %p) -\n", s.mem);
  if (s.mem != nullptr)
    for (auto& ss : s.sessions) dump_slot(f, *ss);
  std::fflush(f);
  std::fprintf(f, "\nMurmexServer Dump Completed\n\n");
}

}  // namespace speechmg
