// The dialogs' prompt player: sounds and system prompts as segments of the
// system segment file, words and questions as "$$vr_" voice logic modules.
#include <string>

#include "engine.h"
#include "sttab.h"
#include "verbs_int.h"

namespace {

constexpr int16_t kUnknownKind = 1000;
constexpr int16_t kBadIndex = 1001;
constexpr int16_t kPromptFailed = 2000;

const char* const kSystemPrompts[] = {
    "vr_hello",      "vr_wait_tone",  "vr_louder",     "vr_yes_no",     "vr_was_yes",
    "vr_was_stop",   "vr_problem",    "vr_choices",    "vr_rpt_choice", "vr_more_choice",
    "vr_confusion",  "vr_hear_buzz",  "vr_pause",      "vr_repeat",     "vr_try",
    "vr_this_time",  "vr_with_pause", "vr_start_over", "vr_remember",   "vr_one_digit",
    "vr_mistake",    "vr_say_stop",   "vr_listen",     "vr_like_this",  "vr_example",
    "vr_once_again", "vr_say_number", "vr_repetition", "vr_correct",    "vr_beginning",
    "vr_if_problem", "vr_may_stop",   "vr_buzz_means"};
constexpr int32_t kLastPrompt = 32;

const char* const kWordModules[] = {"$$vr_say_digit", "$$vr_did_say", "$$vr_say_digit",
                                    "$$vr_say_digit", "$$vr_is_next", "$$vr_is_it",
                                    "$$vr_is_first"};
constexpr int32_t kLastWordModule = 6;

int16_t prompt_failed() { return static_cast<int16_t>(kPromptFailed + va_srverrF()); }

// A play's result: a tone that ended it is cleared and counts as played.
int16_t prompt_played(int16_t session, int16_t rc, int16_t hang_up) {
  if (rc == 0) return 0;
  if (rc == 1) {
    VAclrD(session);
    return 0;
  }
  return rc == hang_up ? 14 : prompt_failed();
}

int16_t play_module(int16_t session, const char* name) {
  const int16_t rc = verbs::play_module(name, verbs::Listen{});
  verbs::empty_play_list();
  return prompt_played(session, rc, 14);
}

int16_t play_segment(int16_t session, const char* segment) {
  std::string server;
  for (const char* name : {"sys_seg_server", "sys_segmt_srvr"}) {
    const char* v = vmsvgvar(name);
    if (v != nullptr && v[0] != '\0') {
      server = v;
      break;
    }
  }
  VAinitFL(session);
  if (!server.empty()) {
    const VLANG* l = vmsvgvlc();
    const std::string file = std::string("SYSTM_") + (l != nullptr ? l->code : "") + ".SEG";
    VAaddFL(session, server.c_str(), file.c_str(), segment);
  } else {
    char at[VCB_NAME_LEN] = {};
    char file[32] = {};
    if (vmsmfvsg(segment, at, file) != 0) {
      verbs::log_vms(137, ("VLM(N/A) Seg(" + std::string(segment) + ")").c_str());
      return kPromptFailed + 16;  // the segment is not there: nothing to play
    }
    VAaddFL(session, at, file, segment);
  }
  return prompt_played(session, VAplayV(session, 0), 2);
}

int16_t play_system_prompt(int16_t session, const char* segment) {
  verbs::put_var("$$vr_segment", segment);
  return play_module(session, "$$vr_play_seg");
}

int16_t play_with_digit(int16_t session, const char* module, const std::string& digit) {
  verbs::put_var("$$vr_digit", digit.c_str());
  return play_module(session, module);
}

int16_t sound(int16_t session, int32_t index) {
  switch (index) {
    case 1:
      return play_segment(session, "vr_buzzer");
    case 2:
      vrd::switches().tone = vrd::switches().beep != 0 ? 1 : 0;
      return 0;
    case 3:
      return play_segment(session, "vr_desc_pair");
    case 4:
      return play_segment(session, "vr_asc_pair");
    default:
      return kBadIndex;
  }
}

int16_t numbered(int16_t session, const char* label, int32_t index) {
  if (label == nullptr) {
    if (index == -1) return 0;
    if (index < 0 || index > kLastPrompt) return kBadIndex;
    return play_system_prompt(session, kSystemPrompts[index]);
  }
  const std::string l = label;
  if (l == "__DCF1__" || l == "__DCF2__") {
    if (index < 0 || index >= 1000) return kBadIndex;
    const char* module = l == "__DCF1__" ? (index == 0 ? "$$vr_play_dcf11" : "$$vr_play_dcf12")
                                         : (index == 0 ? "$$vr_play_dcf21" : "$$vr_play_dcf22");
    return play_with_digit(session, module, std::to_string(index + 1));
  }
  if (index == -2) return play_module(session, label);
  if (index < 0 || index > kLastWordModule) return kBadIndex;
  return play_with_digit(session, kWordModules[index], l);
}

}  // namespace

extern "C" int16_t VR_Prompt_Callback(uint32_t user, int32_t kind, const char* label,
                                      int32_t index) {
  const auto session = static_cast<int16_t>(user);
  vrd::switches().tone = 0;
  switch (kind) {
    case 0:
      return sound(session, index);
    case 1:
      return index == 0 ? play_system_prompt(session, "vr_repeat_digit") : kBadIndex;
    case 2:
      return numbered(session, label, index);
    default:
      return kUnknownKind;
  }
}
