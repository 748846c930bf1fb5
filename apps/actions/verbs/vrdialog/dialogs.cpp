// The speech prompting dialogs: a spoken string of digits and letters
// collected and confirmed, and a yes-or-no question, each a dialog of the
// engine on the recogniser the action attaches.
#include <strings.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "engine.h"
#include "sttab.h"
#include "verbs.h"
#include "verbs_int.h"

namespace {

constexpr int16_t kRecogniser = 2;
constexpr int32_t kDialogMostWords = 32;

void create(const char* name, char scope, const char* value) {
  vmsvcvar(name, scope);
  verbs::put_var(name, value);
}

bool says_yes(const char* name) {
  const char* v = vmsvgvar(name);
  return v != nullptr && strcasecmp(v, "yes") == 0;
}

// The prompt repeat state of the application record and its variables.
struct Saved {
  int32_t prompt_step = -1;
  int32_t logic_timeout = 0;
  int32_t logic_repeat = 0;
  int32_t repeat_count = 0;
  int32_t timeout_flag = 0;
  std::string timeout_value;
  std::string last_repeat;
};

// What both dialogs do around the engine: the trace lines, the variables,
// the saved repeat state, the recogniser attached for the action.
class Frame {
 public:
  explicit Frame(const char* action) : action_(action) {
    if (vmsvgvar("vr_trace") != nullptr)
      vmsmprnt("**VR_TRACE**** Start of %s *********** \n", action_);
    create("resp_term_char", 'G', "");
    create("last_voice_resp", 'G', "");
    create("entry_fail_flag", 'G', "0");
    vmsvcvar("$$vr_digit", 'L');
    vmsvcvar("$$vr_segment", 'L');
    if (const APPLREC* a = vmsmgetvcb()->appl; a != nullptr)
      saved_ = {a->prompt_step,
                a->logic_timeout,
                a->logic_repeat,
                a->repeat_count,
                a->timeout_flag,
                {},
                {}};
    saved_.timeout_value = verbs::variable_value("timeout_value");
    saved_.last_repeat = verbs::variable_value("last_repeat");
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // The recogniser's vocabulary information: -1, or the result.
  int16_t query() {
    const int16_t rc = vr_query(verbs::line(), &info_[0], &info_[1], &vocabularies_);
    return rc == 0 ? -1 : rc;
  }
  bool vocabulary_in_range(int32_t v, const char* insert) const {
    if (v >= 1 && v <= vocabularies_) return true;
    verbs::log_vms(475, insert);
    return false;
  }
  // Attaches the recogniser and makes the context: -1, or the result.
  int16_t open() {
    vrd::switches().beep = says_yes("evr_no_beep") ? 0 : 1;
    const int16_t s = verbs::line();
    if (const int16_t rc = VAattach(s, kRecogniser, "disc"); rc == 0) {
      attached_ = true;
    } else {
      const int32_t detail = va_srverrF();
      if (rc != -1 || detail != 21) {
        if (rc == -1 && detail == 14) return 5;
        vmsmverr(rc, detail);
        return 15;
      }
    }
    c_ = vr_create(s, info_[0], info_[1]);
    if (c_ == nullptr) return vr_report(nullptr, 0);
    if (vr_set_callback(c_, static_cast<uint32_t>(s), VR_Prompt_Callback) != 0)
      return vr_report(c_, 1);
    c_->dialog = 1;
    vrd::copy_label(c_->yes_word, "Y");
    vrd::copy_label(c_->no_word, "N");
    vrd::copy_label(c_->stop_word, "T");
    vrd::copy_label(c_->nomatch_word, "U");
    return -1;
  }
  vr_context* context() const { return c_; }

  // The end of the action: the context, the variables, the repeat state on
  // a give-up, the recogniser, the trace line.
  int16_t close(int16_t result) {
    if (c_ != nullptr) vr_destroy(std::exchange(c_, nullptr));
    vmsvdvar("$$vr_digit", 'L');
    vmsvdvar("$$vr_segment", 'L');
    // A give-up leaves the prompt as it was, to be repeated: its time-out
    // flag set.
    if (result == 12) result = restore();
    if (attached_) {
      if (const int16_t rc = VAdetach(verbs::line(), kRecogniser); rc != 0) {
        vmsmverr(rc, va_srverrF());
        result = 15;
      }
    }
    if (vmsvgvar("vr_trace") != nullptr)
      vmsmprnt("**VR_TRACE**** End of %s ** RC: %d \n", action_, result);
    return result;
  }

 private:
  int16_t restore() {
    if (APPLREC* a = vmsmgetvcb()->appl; a != nullptr) {
      a->prompt_step = saved_.prompt_step;
      a->logic_timeout = saved_.logic_timeout;
      a->logic_repeat = saved_.logic_repeat;
      a->repeat_count = saved_.repeat_count;
      a->timeout_flag = 1;
    }
    vmsvpvar("timeout_value", saved_.timeout_value.c_str());
    vmsvpvar("last_repeat", saved_.last_repeat.c_str());
    return saved_.repeat_count >= saved_.logic_repeat ? 13 : 12;
  }

  const char* action_;
  Saved saved_;
  int32_t info_[2] = {};
  int32_t vocabularies_ = 0;
  bool attached_ = false;
  vr_context* c_ = nullptr;
};

void set_timeout_flag() {
  if (APPLREC* a = vmsmgetvcb()->appl; a != nullptr) a->timeout_flag = 1;
}

// Every argument given with a value: false after each missing one is
// logged.
bool all_given(int16_t count, const char* types, char** args, const char* values[]) {
  bool ok = true;
  for (int16_t i = 0; i < count; ++i) {
    values[i] = verbs::argument(count, types, args, i);
    if (values[i] == nullptr || values[i][0] == '\0') {
      verbs::log_vms(472, std::to_string(i + 1).c_str());
      ok = false;
    }
  }
  return ok;
}

struct StringArgs {
  int32_t minimum = 0;
  int32_t maximum = 0;
  int32_t digits = 0;
  int32_t yes_no = 0;
};

// The counts of VR_Get_String: false after the faults are logged.
bool counts(const char* values[], StringArgs& a) {
  a.minimum = std::atoi(values[0]);
  a.maximum = std::atoi(values[1]);
  a.digits = std::atoi(values[2]);
  a.yes_no = std::atoi(values[3]);
  bool ok = true;
  for (const auto& [v, insert] :
       {std::pair{a.minimum, "Minimum words"}, std::pair{a.maximum, "Maximum words"}}) {
    if (v < 1 || v > kDialogMostWords) {
      verbs::log_vms(473, insert);
      ok = false;
    }
  }
  if (ok && a.maximum < a.minimum) {
    verbs::log_vms(474);
    ok = false;
  }
  return ok;
}

// The entry ended by a word that is not a digit: 3.
int16_t ended_by(const char* word) {
  verbs::put_var("resp_term_char", word);
  return 3;
}

// Collection and confirmation: the action's result.
int16_t collect_and_confirm(vr_context* c, const StringArgs& a, VR_LINK* list) {
  const std::string grouping = a.minimum == a.maximum ? std::to_string(a.minimum) : "";
  char ending[VR_LABEL_LEN] = {};
  int32_t n = 0;
  int16_t r = vr_collect(c, -1, grouping.c_str(), list, &n, ending);
  switch (r) {
    case 0:
      break;
    case 13:
      return 14;
    case 15: {
      verbs::put_var("entry_fail_flag", "1");
      const APPLREC* rec = vmsmgetvcb()->appl;
      if (rec != nullptr && rec->repeat_count < rec->logic_repeat) {
        set_timeout_flag();
        return 12;
      }
      return 13;
    }
    case 17:
    case 18:
      return ended_by(ending);
    case 21:
      return ended_by("T");
    default:
      return vr_report(c, r);
  }
  if (a.minimum != a.maximum && n < a.minimum) return 1;
  if (a.minimum != a.maximum && n > a.maximum) return 2;
  int32_t position = 0;
  r = vr_confirm(c, grouping.c_str(), list, &position, ending, n == 1 ? 1 : 0);
  switch (r) {
    case 0:
      return 0;
    case 13:
      return 14;
    case 15:
      set_timeout_flag();
      verbs::put_var("entry_fail_flag", "1");
      return 12;
    case 17:
    case 18:
      return ended_by(ending);
    case 21:
      return ended_by("T");
    case 30:
      return 4;
    default:
      return vr_report(c, r);
  }
}

int16_t get_string(Frame& f, int16_t count, const char* types, char** args) {
  if (APPLREC* a = vmsmgetvcb()->appl; a != nullptr) a->timeout_flag = 0;
  if (count != 4) {
    verbs::log_vms(272);
    return 6;
  }
  const char* values[4] = {};
  StringArgs a;
  if (!all_given(count, types, args, values) || !counts(values, a)) return 6;
  if (const int16_t r = f.query(); r >= 0) return r;
  const bool digits_ok = f.vocabulary_in_range(a.digits, "Digits vocabulary");
  if (!f.vocabulary_in_range(a.yes_no, "Yes/No vocabulary") || !digits_ok) return 6;
  if (const int16_t r = f.open(); r >= 0) return r;
  vr_context* c = f.context();
  c->yes_no_vocab = static_cast<uint32_t>(a.yes_no);
  c->digits_vocab = static_cast<uint32_t>(a.digits);
  for (int i = 0; i < VR_WORD_LABELS; ++i)
    c->labels[i][0] = static_cast<char>(i < 10 ? '0' + i : 'a' + (i - 10));
  c->answer_time = 300;
  VR_LINK* list = nullptr;
  if (const int16_t r = vr_open_list(c, &list); r != 0) return vr_report(c, r);
  int16_t result = collect_and_confirm(c, a, list);
  char words[kDialogMostWords + 1][VR_LABEL_LEN] = {};
  if (const int16_t r = vr_read_list(c, &list, words, kDialogMostWords); r != 0)
    result = vr_report(c, r);
  std::string said;
  for (int i = 0; i < kDialogMostWords && words[i][0] != '\0'; ++i) said += words[i];
  verbs::put_var("last_voice_resp", said.c_str());
  return result;
}

int16_t get_yes_no(Frame& f, int16_t count, const char* types, char** args) {
  if (count != 1) {
    verbs::log_vms(272);
    return 4;
  }
  const char* values[1] = {};
  if (!all_given(count, types, args, values)) return 4;
  if (const int16_t r = f.query(); r >= 0) return r;
  const int32_t vocabulary = std::atoi(values[0]);
  if (!f.vocabulary_in_range(vocabulary, "Yes/No vocabulary")) return 4;
  if (const int16_t r = f.open(); r >= 0) return r;
  vr_context* c = f.context();
  c->yes_no_vocab = static_cast<uint32_t>(vocabulary);
  const APPLREC* rec = vmsmgetvcb()->appl;
  c->answer_time = rec != nullptr && rec->logic_timeout > 0 ? rec->logic_timeout * 100 : 300;
  char answer[VR_LABEL_LEN] = {};
  const int16_t r = vr_ask(c, nullptr, -1, answer);
  verbs::put_var("last_voice_resp", answer);
  switch (r) {
    case 0:
      return vrd::same(answer, "Y") ? 0 : vrd::same(answer, "N") ? 1 : 2;
    case 13:
      return 14;
    case 15:
      verbs::put_var("entry_fail_flag", "1");
      return 3;
    case 16:
      set_timeout_flag();
      verbs::put_var("timeout_flag", "1");
      return 12;
    case 17:
    case 18:
      return 2;
    default:
      return vr_report(c, r);
  }
}

}  // namespace

extern "C" {

int16_t VR_Get_String(int16_t count, const char* types, char** args) {
  Frame f("VR_Get_String");
  return f.close(get_string(f, count, types, args));
}

int16_t VR_Get_Yes_No(int16_t count, const char* types, char** args) {
  Frame f("VR_Get_Yes_No");
  return f.close(get_yes_no(f, count, types, args));
}

}  // extern "C"

VS_PLUGIN_EXPORT(VR_Get_String, ACTION_FN);
VS_PLUGIN_EXPORT(VR_Get_Yes_No, ACTION_FN);
