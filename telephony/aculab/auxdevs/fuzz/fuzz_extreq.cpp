// The agent-extension sub-server's outside input: a client's request to
// its line while the line holds a caller, as the host forwards it. The
// extended-call functions reach the extension the line attaches for them
// (agents answer on "5000", are busy on "5001" and only ring on "5002",
// given up after 3 s); the others reach the line with its caller. Every
// request is answered by the line with its function's TSD_RET. A transfer
// lasts as long as the call it hands over: the caller clears half a second
// after it is asked for. Before each input the line holds a caller again
// if the last one has gone.
#include "acuapi.h"
#include "acusim.h"
#include "linefuzz.h"
#include "linemsg.h"
#include "voxsim.h"

namespace {

using fuzzsubsrv::Bytes;
using fuzzsubsrv::check;

constexpr int16_t kSession = 0;
constexpr uint16_t kWaitForCall = 5, kSetLineState = 8, kTransfer = 12, kSetParameter = 16385;
constexpr int32_t kNoAnswerTime = 0x40000002;
constexpr int16_t kHangUp = 4;
constexpr long kArmWait = 2000;  // ms

const int kCallerTs = lineconf::timeslot_of(0);

ACUSIM_PLAN plan(std::initializer_list<ACUSIM_STEP> steps) {
  ACUSIM_PLAN p{};
  for (const ACUSIM_STEP& s : steps) p.steps[p.nsteps++] = s;
  return p;
}

// The agents' far ends on the second port.
void agents() {
  const ACUSIM_STEP ringing{ACUL_CS_OUTGOING_RINGING, 0, 100};
  const ACUSIM_PLAN answers = plan({ringing, {ACUL_CS_CALL_CONNECTED, 0, 300}});
  const ACUSIM_PLAN busy = plan({ringing, {ACUL_CS_REMOTE_DISCONNECT, LC_NUMBER_BUSY, 200}});
  const ACUSIM_PLAN rings = plan({ringing});
  check(acusim_plan("5000", &answers) == 0);
  check(acusim_plan("5001", &busy) == 0);
  check(acusim_plan("5002", &rings) == 0);
}

// Two ACUTRNK lines with DLGVOICE voice channels and two AUXDEVS
// instances, booted once, line 0 attached to session 0.
fuzzsubsrv::Host& host() {
  static fuzzsubsrv::Host& h = []() -> fuzzsubsrv::Host& {
    check(vsim_set_clock_scale(10) == 0);
    fuzzsubsrv::param_file("LINEDEF.DTA", lineconf::params({{"CLWT", "1"}}));
    fuzzsubsrv::param_file("VPDEF.DTA", lineconf::voice_params());
    static fuzzsubsrv::Host h(
        2, 2,
        lineconf::statements(2, false, 2) + "TYPE=EXT\n  QUANTITY=2 DLL=AUXDEVS DEV_NAME=31\n;\n");
    check(h.attach(kSession, COMP_NIF) == 0);
    agents();
    const int32_t id[2] = {kNoAnswerTime, 0};
    Bytes parm(sizeof id);
    std::memcpy(parm.data(), id, sizeof id);
    h.ask(h.session(kSession), MSG_ADDR(COMP_NIF, fuzzsubsrv::Host::attached(kSession, COMP_NIF)),
          fuzzsubsrv::request(kSetParameter, {{10, parm}, {13, fuzzsubsrv::raw(int32_t{300})}}));
    return h;
  }();
  return h;
}

uint32_t line_addr() { return MSG_ADDR(COMP_NIF, fuzzsubsrv::Host::attached(kSession, COMP_NIF)); }

bool caller_held() {
  ACUSIM_CALL c{};
  return acusim_call(ACUSIM_SLOT(0, kCallerTs), &c) == 0 && !c.released &&
         c.state == ACUL_CS_CALL_CONNECTED;
}

// The line hangs up what it has, waits for a call and answers the caller
// that rings.
void hold_caller(fuzzsubsrv::Host& h) {
  if (caller_held()) return;
  PIB* me = h.session(kSession);
  h.ask(me, line_addr(), fuzzsubsrv::request(kSetLineState, {{200, fuzzsubsrv::raw(kHangUp)}}));
  Bytes wait(8);
  const int16_t mode = 1, ring_count = 1;
  const int32_t tenths = 50;
  std::memcpy(wait.data(), &mode, 2);
  std::memcpy(wait.data() + 2, &tenths, 4);
  std::memcpy(wait.data() + 6, &ring_count, 2);
  const Bytes req = fuzzsubsrv::request(kWaitForCall, {{160, wait}});
  h.drain(me);
  check(TSMsgPut(line_addr(), me, MSG_PRIORITY_MED, static_cast<uint16_t>(req.size()),
                 req.data()) == MSG_OK);
  if (acusim_wait_armed(0, kCallerTs, kArmWait) == 0) {
    ACUSIM_NUMBERS n{};
    std::snprintf(n.calling, sizeof n.calling, "4000");
    acusim_ring(0, kCallerTs, &n, 0);
  }
  Bytes answer(MSG_MAX_LENGTH);
  uint16_t len = 0;
  check(TSMsgGetFrom(me, line_addr(), answer.data(), static_cast<uint16_t>(answer.size()),
                     fuzzsubsrv::kAnswerWait, &len) == MSG_OK);
}

// The line's requests of the client API, the extended calls to the agents.
void api_seeds(const fuzzseeds::Add& add) {
  linefuzz::api_seeds(add);
  fuzzsubsrv::add_api_seeds(add, COMP_NIF, [](int16_t s) {
    VA_XCONFIG config{};
    VA_XSTATUS status{};
    VAcallXconfig(s, &config);
    for (const char* agent : {"5000", "5001", "5002"}) {
      VAcallXinit(s, agent, EXT_API_SCREEN_LEVEL, 1, 1, &status);
      VAcallXtran(s, &status);
      VAcallXref(s, &status);
      VAcallXrelease(s, &status);
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzsubsrv::leaks_at_exit(argc, argv);
  fuzzseeds::write_seeds(api_seeds);
  host();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsubsrv::Host& h = host();
  hold_caller(h);
  if (fuzzsubsrv::forwarded(data, size) && linefuzz::function_of(data) == kTransfer)
    acusim_clear(ACUSIM_SLOT(0, kCallerTs), LC_NORMAL, 500);
  linefuzz::ask(h, kSession, data, size);
  return 0;
}
