// Resource parameters: VAsetparm sets one parameter of a component serving
// the session; the query calls are placeholders that answer at once.
#include <cstring>

#include "phapi_int.h"

namespace phapi {
namespace {

constexpr uint16_t kSetParm = 16385;   // 0x4001
constexpr uint16_t kParmCmd = 10;      // u32 parm, u32 usedef
constexpr uint16_t kSetParmRep = 11;   // TSD_SETPREP: u32 outcome
constexpr uint16_t kTextValue = 12;    // the text without terminator
constexpr uint16_t kNumberValue = 13;  // u32 value

// The component of a resource type of VAsetparm, or 0.
int16_t parm_component(int32_t res_type) {
  static constexpr int16_t kComponents[] = {kCompTTS, kCompVR,  kCompTDD, kCompADS, kCompVP,
                                            kCompNIF, kCompFAX, kCompEC,  kCompSTI, kCompSTO};
  return res_type >= 1 && res_type <= 10 ? kComponents[res_type - 1] : 0;
}

int16_t placeholder(int16_t session, const char* name) {
  trace(session, "%s\n", name);
  trace(session, "%s exit rc=%d\n", name, 9999);
  return 9999;
}

}  // namespace
}  // namespace phapi

using namespace phapi;

extern "C" {

int16_t VAsetparm(int16_t session, const VA_PARM* parm) {
  Call call(session, "VAsetparm");
  if (parm == nullptr) {
    trace(session, "VAsetparm res=%d, parm=%X, usedef=%d, val=%X\n", 0, 0u, 0, 0u);
  } else {
    uint32_t value = 0;  // the low 32 bits, whichever member was set
    std::memcpy(&value, &parm->value, sizeof value);
    trace(session, "VAsetparm res=%d, parm=%X, usedef=%d, val=%X\n", parm->res_type, parm->parm,
          parm->usedef, value);
  }
  if (!call.begin()) return call.finish();
  const int16_t component = parm != nullptr ? parm_component(parm->res_type) : 0;
  if (component == 0) {
    if (parm != nullptr) trace(session, "invalid res_type %d\n", parm->res_type);
    call.fail(12, VA_APIERR_ARG);
    return call.finish();
  }
  const bool numeric = (parm->parm & VA_PARM_NUMERIC) != 0;
  const bool text = !numeric && (parm->parm & VA_PARM_TEXT) != 0;
  if (!numeric && !text) {
    call.fail(12, VA_APIERR_ARG);
    return call.finish();
  }
  uint8_t cmd[8];
  put32(cmd, parm->parm);
  put32(cmd + 4, static_cast<uint32_t>(parm->usedef));
  // The value follows unless the default is asked for.
  static constexpr gskit::Field kDefaultE[] = {kFunction, element(1, kParmCmd, 8)};
  static constexpr gskit::Field kNumberE[] = {kFunction, element(1, kParmCmd, 8),
                                              element(2, kNumberValue, 4)};
  static constexpr gskit::Field kTextE[] = {kFunction, element(1, kParmCmd, 8),
                                            element(2, kTextValue)};
  uint8_t number[4] = {};
  if (numeric) put32(number, parm->value.number);
  const char* t = parm->value.text != nullptr ? parm->value.text : "";
  const std::size_t n = numeric || parm->usedef != 0 ? 0 : strnlen(t, TLDS_MAX_SIZE + 1);
  using Elements = std::span<const gskit::Field>;
  const Elements elements = parm->usedef != 0 ? Elements(kDefaultE)
                            : numeric         ? Elements(kNumberE)
                                              : Elements(kTextE);
  const gskit::Arg value = numeric ? gskit::Arg(number) : gskit::Arg(t, static_cast<int32_t>(n));
  Refusal refusal;
  if (!call.send(request("set parm", component, kSetParm, elements), {cmd, value},
                 {.req = "append cmd"}, &refusal)) {
    // The host refuses 20 and 29 when the component is not attached.
    if (refusal.refused && (refusal.code == 20 || refusal.code == 29)) call.fail(14);
    return call.finish();
  }
  static constexpr Outcome kAnswers[] = {failing(-5, 12, VA_APIERR_FUNRC),
                                         failing(-1, 12, VA_APIERR_FUNRC)};
  static constexpr Outcome kResults[] = {{0},
                                         failing(1, 12, VA_APIERR_FUNRC),
                                         failing(3, 12, VA_APIERR_FUNRC),
                                         failing(2, 30, VA_APIERR_FUNRC),
                                         failing(4, 1, VA_APIERR_FUNRC)};
  if (call.funrc() != 0) {
    if (!outcome(call, kAnswers, call.funrc())) call.unexpected("set parm");
    return call.finish();
  }
  const uint8_t* rep = call.need(kSetParmRep, 4, "find TSD_SETPREP");
  if (rep == nullptr) return call.finish();
  if (const uint32_t result = get32(rep); !outcome(call, kResults, static_cast<int32_t>(result))) {
    trace(session, "set parm result invalid %d\n", static_cast<int>(result));
    call.fail(49, VA_APIERR_FUNRC);
  }
  return call.finish();
}

int16_t VAgetS(int16_t session, void*) { return placeholder(session, "VAgetS"); }
int16_t VAgetLS(int16_t session, void*) { return placeholder(session, "VAgetLS"); }
int16_t VAgetI(int16_t session, void*) { return placeholder(session, "VAgetI"); }
int16_t VAquery(int16_t session, void*) { return placeholder(session, "VAquery"); }

}  // extern "C"
