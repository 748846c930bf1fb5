// The stream-out responder of the echo-cancellation sub-server's tests
// (tststo.h).
#include "tststo.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "modbind.h"
#include "phglobal.h"
#include "phmsgs.h"
#include "subsrv.h"
#include "tsdefs.h"
#include "tsentry.h"
#include "vsbase/forever.h"

namespace {

constexpr int16_t kComp = COMP_STO;
constexpr uint32_t kType = 0x81000100u;
constexpr int kMaxInst = 64;
constexpr int32_t kStreaming = 3;

struct Inst {
  STOID_INFOREP_DATA format{0, 0, 1, 8000, 8, 1, 2048, nullptr};
  bool answer = true;
  std::vector<uint8_t> taken;
};

struct Sto {
  subsrv::Simple frame{kComp, kType};
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> events;
  Inst inst[kMaxInst];
};

Sto& sto() {
  static vsbase::Forever<Sto> s;
  return *s;
}

bool valid(int16_t i) { return i >= 0 && i < kMaxInst; }

int take(int instance, char* buffer, unsigned count) {
  if (!valid(static_cast<int16_t>(instance))) return -1;
  Sto& s = sto();
  std::lock_guard<std::mutex> g(s.lock);
  auto& t = s.inst[instance].taken;
  t.insert(t.end(), buffer, buffer + count);
  s.changed.notify_all();
  return static_cast<int>(count);
}

std::string address(uint32_t a) {
  return std::to_string(MSG_ADDR_COMP(a)) + ":" + std::to_string(MSG_ADDR_INST(a));
}

void handle(subsrv::Simple::Message& m) {
  const int16_t i = m.pib->sInst;
  if (m.reply != nullptr || m.type != STOID_INFOREQ || !valid(i)) return;
  Sto& s = sto();
  STOID_INFOREQ_DATA q{};
  std::memcpy(&q, m.data, std::min<size_t>(m.length, sizeof q));
  STOID_INFOREP_DATA f;
  bool answer;
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.events.push_back(std::to_string(i) + " inforeq " + address(q.ulSender) + " " +
                       address(q.ulPlayer));
    s.changed.notify_all();
    f = s.inst[i].format;
    answer = s.inst[i].answer;
  }
  if (!answer) return;
  f.pfnWrite = take;
  uint8_t msg[STOID_INFOREP_LEN];
  const uint16_t type = STOID_INFOREP, len = STOID_INFOREP_LEN - 4;
  std::memcpy(msg, &type, 2);
  std::memcpy(msg + 2, &len, 2);
  std::memcpy(msg + 4, &f, sizeof f);
  if (TSMsgPut(m.sender, m.pib, MSG_PRIORITY_MED, sizeof msg, msg) != MSG_OK) return;
  // Streaming to the sender, as the stream-out sub-server marks it.
  const int16_t session = m.pib->sSession;
  if (gbl_sto_data != nullptr && session >= 0 && session < static_cast<int16_t>(usNumSessions)) {
    ts_put32(&gbl_sto_data[session].play_type, MSG_ADDR_COMP(m.sender));
    ts_put32(&gbl_sto_data[session].state, kStreaming);
  }
}

}  // namespace

extern "C" {

int TS_Identify(PIB*, char* name, uint16_t size, uint32_t* type, int16_t* component) {
  if (name != nullptr && size > 0) std::snprintf(name, size, "%s", "Test Stream Out");
  if (type != nullptr) *type = kType;
  if (component != nullptr) *component = kComp;
  return 0;
}
VS_PLUGIN_EXPORT(TS_Identify, TS_IDENTIFY_FN);

int TS_Init(PIB* pib, uint16_t first, uint16_t number, const char*) {
  if (first + number > kMaxInst) return 106;
  return sto().frame.init(pib, first, number, ausCompInstances[kComp], handle);
}
VS_PLUGIN_EXPORT(TS_Init, TS_INIT_FN);

int TS_Start(PIB*) {
  sto().frame.start(nullptr);
  return 0;
}
VS_PLUGIN_EXPORT(TS_Start, TS_START_FN);

int TS_Stop(PIB* pib) {
  sto().frame.stop(pib);
  return 0;
}
VS_PLUGIN_EXPORT(TS_Stop, TS_STOP_FN);

int TS_EndTrace(PIB*) {
  sto().frame.end_trace(nullptr);
  return 0;
}
VS_PLUGIN_EXPORT(TS_EndTrace, TS_ENDTRACE_FN);

int TSTSTO_Format(int16_t inst, const STOID_INFOREP_DATA* format, int32_t answer) {
  if (!valid(inst) || format == nullptr) return 1;
  Sto& s = sto();
  std::lock_guard<std::mutex> g(s.lock);
  s.inst[inst].format = *format;
  s.inst[inst].answer = answer != 0;
  s.inst[inst].taken.clear();
  return 0;
}
VS_PLUGIN_EXPORT(TSTSTO_Format, TSTSTO_FORMAT_FN);

uint32_t TSTSTO_Taken(int16_t inst, uint8_t* buffer, uint32_t size) {
  if (!valid(inst)) return 0;
  Sto& s = sto();
  std::lock_guard<std::mutex> g(s.lock);
  const auto& t = s.inst[inst].taken;
  if (buffer != nullptr) std::memcpy(buffer, t.data(), std::min<size_t>(size, t.size()));
  return static_cast<uint32_t>(t.size());
}
VS_PLUGIN_EXPORT(TSTSTO_Taken, TSTSTO_TAKEN_FN);

uint32_t TSTSTO_Wait(int16_t inst, uint32_t bytes, int32_t timeout) {
  if (!valid(inst)) return 0;
  Sto& s = sto();
  std::unique_lock<std::mutex> g(s.lock);
  s.changed.wait_for(g, std::chrono::milliseconds(timeout),
                     [&] { return s.inst[inst].taken.size() >= bytes; });
  return static_cast<uint32_t>(s.inst[inst].taken.size());
}
VS_PLUGIN_EXPORT(TSTSTO_Wait, TSTSTO_WAIT_FN);

uint32_t TSTSTO_Events(char* buffer, uint32_t size) {
  Sto& s = sto();
  std::lock_guard<std::mutex> g(s.lock);
  std::string text;
  for (const auto& e : s.events) text += e + "\n";
  if (buffer != nullptr && size > 0) std::snprintf(buffer, size, "%s", text.c_str());
  return static_cast<uint32_t>(s.events.size());
}
VS_PLUGIN_EXPORT(TSTSTO_Events, TSTSTO_EVENTS_FN);

}  // extern "C"
