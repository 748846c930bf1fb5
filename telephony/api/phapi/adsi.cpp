// ADSI play: the session's parameter list (VAinitParm, VAaddParm) and the
// play of an ADSI function of the play list with those parameters through
// the voice functions (component 4), with the ADSI component attached for
// the call.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "phapi_int.h"

namespace phapi {

struct AdsiParms {
  std::vector<std::string> texts;  // at most VA_ADSI_PARMS_MAX, in order
};
void AdsiParmsFree::operator()(AdsiParms* p) const { std::default_delete<AdsiParms>()(p); }

std::unique_ptr<AdsiParms, AdsiParmsFree> new_adsi_parms() {
  return std::unique_ptr<AdsiParms, AdsiParmsFree>(new (std::nothrow) AdsiParms());
}

namespace {

constexpr uint16_t kAdsiFunc = 165;    // IVD_ADSIFUNC
constexpr uint16_t kAdsiParm = 901;    // IVD_ADSIPARM
constexpr uint16_t kAdsiMode = 904;    // IVD_ADSIMODE
constexpr uint16_t kPlayPosStart = 1;  // IV_PLAYPOS
constexpr uint16_t kPlayPosAdsi = 7;

// -1 with srverr from the reason of the first missing segment.
void missing_segment(Call& call) {
  static constexpr Outcome kReasons[] = {failing(1, 16), failing(2, 17), failing(3, 4),
                                         failing(4, 25)};
  const uint8_t* miss = call.need(kMissing, 48, "find IVD_MISSSEG");
  if (miss == nullptr) return;
  if (!outcome(call, kReasons, get16(miss + 46))) call.fail(1);
}

void map_reply(Call& call) {
  static constexpr Outcome kAnswers[] = {
      {-100, 2}, failing(2, 12), failing(-5, 12), failing(-6, 44)};
  static constexpr Outcome kReasons[] = {
      {2}, {4, 2}, {12, 19}, failing(16, 26), failing(17, 28), failing(18, 27)};
  if (call.funrc() == 33) return missing_segment(call);
  if (call.funrc() != 0) {
    if (!outcome(call, kAnswers, call.funrc()))
      call.unexpected_trace("playadsi data err %d, aux %ld\n");
    return;
  }
  const uint8_t* rep = call.need(kPlayRep, 2, "find IVD_PLAYREP");
  if (rep == nullptr) return;
  const uint16_t reason = get16(rep);
  if (reason == 1) return missing_segment(call);
  if (!outcome(call, kReasons, reason))
    call.unknown_value("play adsi resp err reason %d\n", reason);
}

bool list_parms(Call& call, ElementList& out) {
  const AdsiParms* parms = call.entry()->adsi_parms.get();
  if (parms == nullptr) return true;
  std::vector<uint8_t> d;
  uint16_t index = 0;
  for (const std::string& text : parms->texts) {
    d.assign(4, 0);
    put16(d.data(), ++index);
    put16(d.data() + 2, static_cast<uint16_t>(text.size()));
    d.insert(d.end(), text.begin(), text.end());
    if (d.size() > TLDS_MAX_SIZE) return call.tlds(TLDS_RC_TOO_LONG, "apnd parm cmd");
    out.add(kAdsiParm, d.data(), static_cast<uint16_t>(d.size()));
  }
  return true;
}

int16_t iv_play_adsi(int16_t session, const char* function, int16_t data_mode) {
  Call call(session, "IV_PlayADSI");
  trace(session, "IV_PlayADSI function=%s datamode=%d\n", function, data_mode);
  if (!call.begin()) return call.finish();
  // Only data modes 0 and 1 have an element value.
  if (data_mode != 0 && data_mode != 1) {
    call.fail(12, VA_APIERR_ARG);
    return call.finish();
  }
  bool attacher = false;
  if (!borrow(call, kCompADS, nullptr, true, attacher)) return call.finish();

  const bool named = function != nullptr && function[0] != '\0';
  uint8_t cmd[10];
  put16(cmd, 0xFFFF);
  put16(cmd + 2, 1);
  put16(cmd + 4, named ? kPlayPosAdsi : kPlayPosStart);
  put32(cmd + 6, 0);
  uint8_t mode[2];
  put16(mode, data_mode == 1 ? 51 : 50);
  const std::size_t name_len = named ? std::strlen(function) : 0;
  static constexpr gskit::Field kPlayE[] = {kFunction, element(1, kPlayCmd, 10), list(2),
                                            element(3, kAdsiMode, 2), list(4)};
  static constexpr Request kPlayAdsi = request("play adsi", kCompIV, kPlay, kPlayE);
  ElementList name;
  ElementList listed;
  if (name_len > TLDS_MAX_SIZE) {
    call.tlds(TLDS_RC_TOO_LONG, "append cmd");
  } else {
    if (named) name.add(kAdsiFunc, function, static_cast<uint16_t>(name_len));
    if (segments(call, kSegAdsi, 1, listed) && list_parms(call, listed) &&
        call.send(kPlayAdsi, {cmd, name.arg(), mode, listed.arg()}))
      map_reply(call);
  }
  call.close_reply();
  if (attacher) give_back(call, kCompADS);
  return call.finish();
}

}  // namespace
}  // namespace phapi

using namespace phapi;

extern "C" {

int16_t VAinitParm(int16_t session) {
  return init_list(session, "VAinitParm", &Session::adsi_parms, new_adsi_parms,
                   [](AdsiParms& parms) { parms.texts.clear(); });
}

int16_t VAaddParm(int16_t session, const char* parameter) {
  Call call(session, "VAaddParm");
  trace(session, "VAaddParm PARAMETER=%s\n", parameter);
  if (call.begin()) {
    AdsiParms* parms = call.entry()->adsi_parms.get();
    if (parms == nullptr) {
      call.fail(12);
    } else if (parameter == nullptr) {
      call.fail(12, VA_APIERR_ARG);
    } else if (parms->texts.size() >= VA_ADSI_PARMS_MAX) {
      call.fail(18);
    } else {
      try {
        parms->texts.emplace_back(parameter, strnlen(parameter, VA_ADSI_PARM_LEN));
      } catch (const std::bad_alloc&) {
        call.fail(49, VA_APIERR_MEMORY);
      }
    }
  }
  const int16_t result = call.finish();
  if (const Session* s = session_entry(session); s != nullptr && s->adsi_parms)
    trace(session, "    num parms=%d\n", static_cast<int>(s->adsi_parms->texts.size()));
  return result;
}

int16_t VAplayADSI(int16_t session, const char* function, int16_t data_mode) {
  trace(session, "VAplayADSI function=%s, data_mode=%d\n", function, data_mode);
  const int16_t result = iv_play_adsi(session, function, data_mode);
  trace_exit(session, "VAplayADSI", result);
  return result;
}

}  // extern "C"
