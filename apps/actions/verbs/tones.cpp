// Keypad tones and call control: collecting and sending tones, placing a
// call and hanging up. The input actions share the prompt's time-out rule.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "verbs.h"
#include "verbs_int.h"

namespace verbs {

int16_t input_seconds() {
  const APPLREC* a = vmsmgetvcb()->appl;
  return a != nullptr && a->logic_timeout != 0 ? static_cast<int16_t>(a->logic_timeout) : 10;
}

int16_t timed_out() {
  const APPLREC* a = vmsmgetvcb()->appl;
  if (a != nullptr && a->repeat_count >= a->logic_repeat) return 13;
  vmssettimeoutflag();
  return 12;
}

}  // namespace verbs

namespace {

constexpr char kKeys[] = "0123456789*#";
constexpr int16_t kTimeOut = 3;
constexpr int16_t kStopChar = 4;
constexpr int16_t kEnough = 5;

using verbs::input_seconds;
using verbs::timed_out;

void note_type(const std::string& types) {
  if (types.empty()) return;
  create_put_var("tone_type", types.substr(types.size() - 1).c_str(), 2);
}

// Tones asked of the server: the tones and their types.
struct Tones {
  int16_t rc = 0;
  std::string tones;
  std::string types;
};

Tones collect(int16_t most, const char* stop) {
  std::vector<char> tones(static_cast<std::size_t>(most) + 1, '\0');
  std::vector<char> types(static_cast<std::size_t>(most) + 1, '\0');
  Tones t;
  t.rc = VAgetQX(verbs::line(), most, stop, input_seconds(), tones.data(), types.data());
  t.tones = std::string(tones.data(), strnlen(tones.data(), tones.size()));
  t.types = std::string(types.data(), std::min(t.tones.size(), types.size()));
  return t;
}

// Get_Tone_String's settings.
struct Wanted {
  int minimum = 1;
  int maximum = 8;
  std::string terminators = "#";
  std::string escapes;
};

bool wanted(int16_t count, const char* types, char** args, Wanted& w) {
  if (const char* v = verbs::argument(count, types, args, 0)) w.minimum = std::atoi(v);
  if (const char* v = verbs::argument(count, types, args, 1)) w.maximum = std::atoi(v);
  if (const char* v = verbs::argument(count, types, args, 2)) w.terminators = v;
  if (const char* v = verbs::argument(count, types, args, 3)) w.escapes = v;
  if (w.minimum == w.maximum && count < 3) w.terminators.clear();
  if (w.minimum <= 0 || w.maximum <= 0 || w.minimum > w.maximum) {
    verbs::log_vms(76);
    return false;
  }
  return true;
}

int16_t counted(const Wanted& w, const std::string& digits) {
  const auto n = static_cast<int>(digits.size());
  if (n < w.minimum) return 1;
  return n > w.maximum ? 2 : 0;
}

int16_t ended_by_stop(const Wanted& w, std::string digits) {
  const char c[2] = {digits.empty() ? '\0' : digits.back(), '\0'};
  if (!digits.empty()) digits.pop_back();
  vmsvpvar("last_dtmf_data", digits.c_str());
  if (c[0] != '\0' && w.escapes.find(c[0]) != std::string::npos) {
    vmsvpvar("dtmf_escape_char", c);
    return 3;
  }
  vmsvpvar("dtmf_term_char", c);
  return counted(w, digits);
}

// ---- Calls ------------------------------------------------------------------

const char* const kExtensions[] = {"ext_canhear_c",    "ext_canplayto_c", "ext_monagent_hup",
                                   "ext_moncall_hup",  "ext_switched_at", "ext_fulltran_pos",
                                   "ext_referral_pos", "ext_line2_trunk", "ext_line2_ts"};

void set_extensions(bool note_connected) {
  const char* one = note_connected ? "1" : "0";
  create_put_var("ext_connect_type", "NONE", 4);
  create_put_var("ext_num_of_lines", one, 4);
  create_put_var("ext_canplayto_a", one, 4);
  create_put_var("ext_canhear_a", one, 4);
  for (const char* name : kExtensions) create_put_var(name, "0", 4);
}

void note_connected(const char* number) {
  VCB* v = vmsmgetvcb();
  if (v->call_direction != VCB_CALL_IN) v->call_direction = VCB_CALL_OUT;
  if (verbs::variable_says_yes("cs_record")) {
    const char* type = vmsvgvar("cs_calltype");
    const bool incoming = type != nullptr && type[0] == 'I' && v->call_direction == VCB_CALL_IN;
    if (!incoming) verbs::open_call_stats("O", number);
  } else {
    verbs::call_stats_off();
  }
  set_extensions(true);
}

int16_t call_outcome(int16_t rc) {
  const int16_t outcomes[][2] = {{2, 14}, {6, 1},  {7, 2},  {8, 3},
                                 {9, 4},  {13, 5}, {18, 6}, {22, 8}};
  for (const auto& o : outcomes)
    if (rc == o[0]) return o[1];
  vmsmverr(rc, va_srverrF());
  return 15;
}

}  // namespace

extern "C" {

int16_t Get_a_Tone(int16_t, const char*, char**) {
  create_put_var("last_dtmf_tone", "", 2);
  const Tones t = collect(1, "");
  if (t.rc == kEnough || t.rc == 0) {
    const char tone[2] = {t.tones.empty() ? '\0' : t.tones[0], '\0'};
    const char* at = tone[0] != '\0' ? std::strchr(kKeys, tone[0]) : nullptr;
    vmsvpvar("last_dtmf_tone", tone);
    note_type(t.types);
    return static_cast<int16_t>(at != nullptr ? at - kKeys : 10);
  }
  if (t.rc == 2) return 14;
  if (t.rc == kTimeOut) return timed_out();
  vmsmverr(t.rc, va_srverrF());
  return 15;
}

int16_t Get_Tone_String(int16_t count, const char* types, char** args) {
  for (const char* name : {"dtmf_term_char", "dtmf_escape_char", "last_dtmf_data"})
    create_put_var(name, "", 2);
  Wanted w;
  if (!wanted(count, types, args, w)) return 15;
  const std::string stop = w.terminators + w.escapes;
  const auto most = static_cast<int16_t>(w.terminators.empty() ? w.maximum : 30);
  const Tones t = collect(most, stop.c_str());
  note_type(t.types);
  switch (t.rc) {
    case kEnough:
      vmsvpvar("last_dtmf_data", t.tones.c_str());
      return counted(w, t.tones);
    case kStopChar:
      return ended_by_stop(w, t.tones);
    case kTimeOut:
      vmsvpvar("last_dtmf_data", t.tones.c_str());
      return timed_out();
    case 2:
      vmsvpvar("last_dtmf_data", t.tones.c_str());
      return 14;
    default:
      vmsmverr(t.rc, va_srverrF());
      return 15;
  }
}

int16_t Put_Tone_String(int16_t count, const char* types, char** args) {
  if (count < 1) {
    verbs::log_vms(8);
    return 15;
  }
  const char* tones = verbs::argument(count, types, args, 0);
  if (tones == nullptr || tones[0] == '\0') {
    verbs::log_vms(9);
    return 15;
  }
  const int16_t rc = VAputD(verbs::line(), tones);
  return rc == 0 ? 0 : verbs::telephony_failure(rc);
}

int16_t Clear_Tones(int16_t, const char*, char**) {
  const int16_t rc = VAclrD(verbs::line());
  return rc == 0 ? 0 : verbs::telephony_failure(rc);
}

int16_t Place_a_Call(int16_t count, const char* types, char** args) {
  VCB* v = vmsmgetvcb();
  create_put_var("tone_type", "", 4);
  if (v->appl != nullptr) v->appl->prompt_step = -1;
  const bool in_call = v->call_direction == VCB_CALL_IN || v->call_direction == VCB_CALL_OUT;
  if (!in_call && appl_soft_stop == 1) return 7;
  if (count < 1) {
    verbs::log_vms(6);
    return 15;
  }
  const char* number = verbs::argument(count, types, args, 0);
  if (number == nullptr || number[0] == '\0') {
    verbs::log_vms(7);
    return 15;
  }
  const std::string dialled = number;
  const int16_t rc = VAcall(verbs::line(), dialled.c_str());
  if (rc != 0) return call_outcome(rc);
  note_connected(dialled.c_str());
  return 0;
}

int16_t Hang_up_Phone(int16_t count, const char* types, char** args) {
  if (const int16_t rc = VAhang(verbs::line()); rc != 0) {
    vmsmverr(rc, va_srverrF());
    return 15;
  }
  vmsmcsta("A");
  const char* hook = count == 1 ? verbs::argument(count, types, args, 0) : nullptr;
  if (hook != nullptr && (hook[0] == 'Y' || hook[0] == 'y')) {
    if (const int16_t rc = VAhook(verbs::line(), 1); rc != 0) {
      vmsmverr(rc, va_srverrF());
      return 15;
    }
  }
  set_extensions(false);
  return 0;
}

}  // extern "C"

VS_PLUGIN_EXPORT(Get_a_Tone, ACTION_FN);
VS_PLUGIN_EXPORT(Get_Tone_String, ACTION_FN);
VS_PLUGIN_EXPORT(Put_Tone_String, ACTION_FN);
VS_PLUGIN_EXPORT(Clear_Tones, ACTION_FN);
VS_PLUGIN_EXPORT(Place_a_Call, ACTION_FN);
VS_PLUGIN_EXPORT(Hang_up_Phone, ACTION_FN);
