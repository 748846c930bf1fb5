// The voice sub-server's outside input: a client's request to the voice
// instance attached to its session, as the host forwards it (tones put,
// got, counted and cleared, file play, event waits, play-in, voice play
// and record), on a line taken off hook. Every request is answered by
// that instance with its function's TSD_RET.
#include <cstdlib>

#include "fuzz_subsrv.h"
#include "voxsim.h"
#include "vpmsgs.h"

namespace {

using fuzzsubsrv::Bytes;
using fuzzsubsrv::check;
using fuzzsubsrv::raw;
using fuzzsubsrv::request;

// Media time runs this much faster: a request's longest wait passes in
// well under a second.
constexpr double kClockScale = 100000;

// The voice channels' parameters: 8000 Hz PCM records, inter-tone 3 s,
// get-tones 10 s, gain control, no dial pulses, 0.5 s end silence.
constexpr char kParams[] =
    "PARM_ID=RECF VALUE=64 ;\n"
    "PARM_ID=TITM VALUE=30 ;\n"
    "PARM_ID=TTMO VALUE=100 ;\n"
    "PARM_ID=AGC VALUE=Yes ;\n"
    "PARM_ID=DPD VALUE=n ;\n"
    "PARM_ID=RSIL VALUE=5 ;\n";

int16_t g_vp = -1;

// The line's requests of the client API that take it off hook.
std::vector<Bytes> off_hook() {
  std::vector<Bytes> out;
  for (const fuzzsubsrv::Sent& s : fuzzsubsrv::api_requests([](int16_t s) { VAhook(s, 1); }))
    if (s.component == COMP_NIF) out.push_back(s.stream);
  return out;
}

fuzzsubsrv::Host& host() {
  static fuzzsubsrv::Host& h = []() -> fuzzsubsrv::Host& {
    fuzzsubsrv::param_file("VPDEF.DTA", kParams);
    static fuzzsubsrv::Host h(1, 4,
                              "TYPE=INF\n  TOTAL_NIF=4 TOTAL_VR=0 TOTAL_TTS=0 TOTAL_EC=0\n;\n"
                              "TYPE=NIF\n  QUANTITY=4 DLL=TSTLINE\n;\n"
                              "TYPE=VP\n  QUANTITY=2 DLL=DLGVOICE DEF_FILE=VPDEF.DTA\n;\n");
    check(h.attach(0, COMP_NIF) == 0 && h.attach(0, COMP_VP) == 0);
    g_vp = fuzzsubsrv::Host::attached(0, COMP_VP);
    const int16_t line = fuzzsubsrv::Host::attached(0, COMP_NIF);
    for (const Bytes& r : off_hook()) h.ask(h.session(0), MSG_ADDR(COMP_NIF, line), r);
    // The instance has taken the line's channel data once it answers.
    TSD_RET_DATA ret{};
    const Bytes nop = request(VPF_NOP4, {});
    check(h.forward(h.session(0), MSG_ADDR(COMP_VP, g_vp), VP_SRVTYPE, nop.data(), nop.size(),
                    &ret) &&
          ret.sFunRc == 0);
    // The set-up runs at real time: the instance's wait for the line's
    // channel data runs on the media clock, and a harness that waits long
    // for a processor (beside the tests in CI) would find the line gone.
    if (vsim_set_clock_scale(kClockScale) != 0) std::abort();
    return h;
  }();
  return h;
}

void seeds(const fuzzseeds::Add& add) {
  fuzzsubsrv::add_api_seeds(add, COMP_VP, [](int16_t s) {
    char tones[16] = {};
    char types[16] = {};
    int32_t count = 0;
    uint32_t events = 0;
    VAgetD(s, 4, '#', 3, tones);
    VAgetQX(s, 5, "#*", 5, tones, types);
    VAputD(s, "123#");
    VAclrD(s);
    VAcntD(s, &count);
    VAplayF(s, "f.vox", 1, VA_PLAYF_PCM8K, 0, &count);
    VAwaitEvent(s, 7, 20, &events);
    VAplayIn(s, 1, 100);
  });
  VPD_PLAYCMD_DATA play{};
  play.ulChunkLen = 8;
  play.usChunkCtl = VP_CHUNK_LAST;
  play.usRate = VP_RATE_8K;
  play.usEncoding = VP_ENC_PCM;
  play.usLaw = VP_LAW_ALAW;
  add(request(VPF_PLAYVOICE, {{VPD_PLAYCMD, raw(play)}}));
  VPD_RECORDCMD_DATA rec{};
  rec.lMaxTime = 10;
  rec.usRate = VP_RATE_8K;
  rec.usEncoding = VP_ENC_PCM;
  rec.usLaw = VP_LAW_ALAW;
  add(request(VPF_RECORDVOICE, {{VPD_RECORDCMD, raw(rec)}}));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzsubsrv::leaks_at_exit(argc, argv);
  fuzzseeds::write_seeds(seeds);
  host();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsubsrv::Host& h = host();
  TSD_RET_DATA ret{};
  h.forward(h.session(0), MSG_ADDR(COMP_VP, g_vp), VP_SRVTYPE, data, size, &ret);
  return 0;
}
