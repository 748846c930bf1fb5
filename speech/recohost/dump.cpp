// The process dump: the slot, the process data and every connection.
#include "kqslot.h"
#include "recohost.h"

namespace rh {

std::string indent(int depth) { return std::string(static_cast<std::size_t>(depth) * 2, ' '); }

namespace {

std::string slot_text(const std::uint8_t* s, std::uint32_t off, std::uint32_t width) {
  std::string t;
  for (std::uint32_t i = 0; i < width && s[off + i] != 0; ++i) t += static_cast<char>(s[off + i]);
  return t;
}

void procprint(const Proc& p, std::string& out, int depth) {
  const std::string in = indent(depth);
  const char* i = in.c_str();
  out += format("%sSession process data at %p\r\n", i, static_cast<const void*>(&p));
  out += format("%s proc footprint %d reco stream fp %d tts thread fp %d\r\n", i, p.procfp.load(),
                p.streamfp.load(), p.ttsfp.load());
  const int level = p.calllevel.load();
  out += format("%s   calllevel=%d callstack=%p\r\n%s    calls- ", i, level,
                static_cast<const void*>(&p.callstack), i);
  for (int k = 0; k < level && k < 40; ++k) out += format(" %d", p.callstack[k].load());
  out += "\r\n";
  out += format("%s proc_procend=%d proc_serverrun=%d proc_procrun=%d\r\n", i, p.procend,
                p.serverrun, p.procrun);
  out +=
      format("%s responseready=%d procfp=%d streamfp=%d ttsfp=%d visible=%d\r\n", i,
             p.responseready.load(), p.procfp.load(), p.streamfp.load(), p.ttsfp.load(), p.visible);
  out += format("%s logvr=%d recordvce_client=%d recordvce_server=%d\r\n", i, p.logvr,
                p.recordvce_client, p.recordvce_server);
  out += format(
      "%s defaultreco=%d numreco=%d\r\n%s defaulttts=%d numtts=%d\r\n"
      "%s defaultnlu=%d numnlu=%d\r\n",
      i, p.defaultreco, p.numreco, i, p.defaulttts, p.numtts, i, p.defaultnlu, p.numnlu);
  out += format("%s connectionrecs=%d connection=%p\r\n", i, static_cast<int>(p.table.size()),
                static_cast<const void*>(p.table.data()));
  out += format("%s numwait=%d\r\n", i, static_cast<int>(p.waithandles.size()) + 1);
  for (std::size_t k = 0; k < p.waithandles.size(); ++k)
    out += format("%s  event %02d handle=%d map=%d\r\n", i, static_cast<int>(k + 1),
                  p.waithandles[k], p.waitmap[k]);
  out += format("%s recocompwaitend %llu activereco %d\r\n", i,
                static_cast<unsigned long long>(p.recocompwaitend.load()), p.activereco.load());
  out += format("%s streamhandle=%u streamopen=%d streamstopped=%d audioreceived=%d\r\n", i,
                p.stream.handle, p.stream.open ? 1 : 0, p.stream.stopped.load(),
                p.stream.received.load());
  out += format("%s recostreamstart=%u recostreamcomp=%u sentaudioend=%d streamfeeding=%d\r\n", i,
                p.stream.startnum.load(), p.stream.compnum.load(), p.stream.ended.load(),
                p.stream.feeding ? 1 : 0);
  out +=
      format("%s ttsstream=%u ttsopen=%d ttsbeginevent=%d ttscompleteevent=%d\r\n", i, p.tts.handle,
             p.tts.open ? 1 : 0, p.tts.begin.posted() ? 1 : 0, p.tts.complete.posted() ? 1 : 0);
  out += format("%s streamblocksize=%u pttscon=%d ttsresult=%d\r\n", i, p.tts.blocksize,
                p.tts.active, p.tts.result);
  out += format("%s recordhandle=%d recordfile=%s lastrecindex=%d diskwarn=%d\r\n", i,
                p.record.file.get(), u16_to_utf8(p.recordfile).c_str(), p.record.last,
                p.record.diskwarn);
  const RecoTimes& t = p.times;
  out += format("%s recotimes start=%llu end=%llu bos=%llu eos=%llu loaded=%llu bargein=%d\r\n", i,
                static_cast<unsigned long long>(t.start), static_cast<unsigned long long>(t.end),
                static_cast<unsigned long long>(t.bos), static_cast<unsigned long long>(t.eos),
                static_cast<unsigned long long>(t.loaded), t.speechbargein);
  out += p.trace.describe();
  for (const Connection& c : p.table) connection_print(p, c, out, depth + 1);
}

}  // namespace

void session_print(const Proc& p, std::string& out, int depth) {
  const std::string in = indent(depth);
  const char* i = in.c_str();
  const std::uint8_t* s = p.slot;
  out += format("%sSession at %p\r\n", i, static_cast<const void*>(s));
  auto g = [s](std::uint32_t off) { return kq::get_i32(s, off); };
  out += format("%s sessionnum=%d serverprocid=%d procexist=%d cmdprocessed=%d\r\n", i,
                g(kq::slot::sessionnum), g(kq::slot::serverprocid), g(kq::slot::procexist),
                g(kq::slot::cmdprocessed));
  out +=
      format("%s footprint=%u, function=%d, retcode=%d\r\n", i, kq::get_u32(s, kq::slot::footprint),
             kq::get_i16(s, kq::slot::function), kq::get_i16(s, kq::slot::retcode));
  out += format("%s requestlength=%u, responselength=%u, numlogmsg=%d, msgoverflow=%d\r\n", i,
                kq::get_u32(s, kq::slot::requestlength), kq::get_u32(s, kq::slot::responselength),
                g(kq::slot::numlogmsg), g(kq::slot::msgoverflow));
  out += format("%s Statistics and NodeManager Data (at %p) -\r\n%s   status=%d\r\n", i,
                static_cast<const void*>(s + kq::slot::status), i, g(kq::slot::status));
  out += format("%s   restarts=%d, restart_time=%d, attaches=%d\r\n", i, g(kq::slot::restarts),
                g(kq::slot::restart_time), g(kq::slot::attaches));
  out +=
      format("%s   Recognition statistics:-\r\n%s   num_recoattached=%d, tot_recoattaches=%d\r\n",
             i, i, g(kq::slot::num_recoattached), g(kq::slot::tot_recoattaches));
  out += format("%s   applic=%s\r\n%s   engine=%s\r\n", i,
                slot_text(s, kq::slot::applic, kq::kApplicName).c_str(), i,
                slot_text(s, kq::slot::engine, kq::kEngineName).c_str());
  out += format(
      "%s   num_reco=%d, result_reco=%d, reject_reco=%d, initsil_reco=%d, "
      "nothing_reco=%d\r\n",
      i, g(kq::slot::num_reco), g(kq::slot::result_reco), g(kq::slot::reject_reco),
      g(kq::slot::initsil_reco), g(kq::slot::nothing_reco));
  out += format(
      "%s   Text to speech statistics:-\r\n%s   num_ttsattached=%d, "
      "tot_ttsattaches=%d\r\n%s   tts engine=%s\r\n\r\n",
      i, i, g(kq::slot::num_ttsattached), g(kq::slot::tot_ttsattaches), i,
      slot_text(s, kq::slot::tts_engine, kq::kEngineName).c_str());
  procprint(p, out, depth + 1);
}

}  // namespace rh
