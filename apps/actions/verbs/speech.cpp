// The speech engine actions: one speech session per process shared by the
// recognition, text-to-speech and understanding connections, each the
// session's default connection. Every answer of the speech client API
// becomes a result, a message and KQ_Error_Reason.
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gparm.h"
#include "spapi.h"
#include "verbs.h"
#include "verbs_int.h"

namespace {

constexpr int kNodeMax = 20;
constexpr int32_t kDefault = -1;  // the session's default connection
constexpr std::size_t kPrefixMax = 10;
constexpr std::size_t kNluPrefixMax = 8;
constexpr std::size_t kResultNameMax = 16;
constexpr int32_t kNluValueRoom = 2048;
constexpr int32_t kNluTextRoom = 15000;
constexpr char kReason[] = "KQ_Error_Reason";

// Which fields KQ_Next_Match fetches, as the last KQ_Reco_Begin chose.
struct Selection {
  bool words = false;
  bool annotation = false;
  bool score = false;
  bool times = false;
  bool soundslike = false;
  bool vocabulary = false;
};

// The process's speech state; the executor's one thread uses it.
struct SpeechState {
  int16_t session = -1;
  bool reco = false;
  bool tts = false;
  bool nlu = false;
  char node[kNodeMax + 1] = {};
  Selection selection;
};

SpeechState& speech_state() {
  static SpeechState s;
  return s;
}

void put(const std::string& name, const std::string& value) {
  create_put_var(name.c_str(), value.c_str(), 4);
}

void reason(const char* value) { put(kReason, value); }

bool empty(const char* v) { return v == nullptr || v[0] == '\0'; }

bool yes(const char* v) { return v != nullptr && (v[0] == 'Y' || v[0] == 'y'); }

std::string trimmed_value(const char* v) {
  std::string_view t = v != nullptr ? v : "";
  const auto first = t.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(t.substr(first, t.find_last_not_of(" \t\r\n") - first + 1));
}

// The words of a list, split at blanks, commas, plus signs and tabs.
std::vector<std::string> words(const char* text) {
  std::vector<std::string> out;
  std::string_view t = text != nullptr ? text : "";
  for (std::size_t at = 0; at < t.size();) {
    const std::size_t start = t.find_first_not_of(" ,+\t", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(t.find_first_of(" ,+\t", start), t.size());
    out.emplace_back(t.substr(start, end - start));
    at = end;
  }
  return out;
}

bool same(const std::string& word, const char* keyword) {
  return strcasecmp(word.c_str(), keyword) == 0;
}

// "vms0176" with the insert: false.
bool bad_option(const char* insert) {
  verbs::log_vms(176, insert);
  return false;
}

// A keyword list as bits: bit i for names[i]; null after "vms0176" with
// the first word that is none of them.
std::optional<unsigned> keywords(const char* text, std::initializer_list<const char*> names) {
  unsigned bits = 0;
  for (const std::string& w : words(text)) {
    const auto hit =
        std::find_if(names.begin(), names.end(), [&](const char* n) { return same(w, n); });
    if (hit == names.end()) return bad_option(w.c_str()), std::nullopt;
    bits |= 1u << (hit - names.begin());
  }
  return bits;
}

int16_t refuse(const char* what) {
  verbs::log_vms(166, what);
  return 9;
}

int16_t speech_failed(const char* action) {
  verbs::log_vms(170, action);
  return 10;
}

// One answer of the speech client API and what the action makes of it.
struct ResultRow {
  int16_t api;
  int16_t result;
  int message = 0;  // 0: none
  const char* insert = nullptr;
  const char* reason = nullptr;
};

int16_t apply(const ResultRow& r) {
  if (r.message != 0) verbs::log_vms(r.message, r.insert);
  if (r.reason != nullptr) reason(r.reason);
  return r.result;
}

// The action's own rows first, then the common mapping; another answer
// is "vms0170" with the action name and 10.
int16_t mapped_result(int16_t rc, const char* action,
                      std::initializer_list<ResultRow> differences = {}) {
  for (const ResultRow& r : differences)
    if (r.api == rc) return apply(r);
  const ResultRow common[] = {{0, 0},
                              {2, 8, 0, nullptr, "2"},
                              {6, 9, 178, action},
                              {7, 8, 171, action, "1"},
                              {21, 8, 184, "", "3"}};
  for (const ResultRow& r : common)
    if (r.api == rc) return apply(r);
  return speech_failed(action);
}

// ---- Preconditions -----------------------------------------------------

enum class Conn { reco, tts, nlu };

bool SpeechState::*flag_of(Conn c) {
  return c == Conn::reco  ? &SpeechState::reco
         : c == Conn::tts ? &SpeechState::tts
                          : &SpeechState::nlu;
}

int message_of(Conn c) { return c == Conn::reco ? 171 : c == Conn::tts ? 172 : 173; }

// The session open with the connection assigned: -1, else 8 after its
// message (and KQ_Error_Reason "1" when `with_reason`); then the argument
// count: 9 after "vms0165" when below `least`.
int16_t ready(const char* action, Conn c, bool with_reason, int16_t count, int16_t least) {
  const SpeechState& s = speech_state();
  if (s.session == -1 || !(s.*flag_of(c))) {
    verbs::log_vms(message_of(c), action);
    if (with_reason) reason("1");
    return 8;
  }
  if (count < least) {
    verbs::log_vms(165, action);
    return 9;
  }
  return -1;
}

// ---- Assigning and freeing ----------------------------------------------

void read_node() {
  SpeechState& s = speech_state();
  if (s.node[0] == '\0') getgparm(GPARM_GLOBAL_FILE, "zoz_name", s.node, kNodeMax);
}

// The client name without the node name it begins with.
std::string application_identity(const VCB& v) {
  const std::string client = v.client;
  const std::string node = speech_state().node;
  if (!node.empty() && client.size() > node.size() && client.compare(0, node.size(), node) == 0)
    return client.substr(node.size());
  return client;
}

int16_t open_session(const char* action) {
  const VCB& v = *vmsmgetvcb();
  const std::string applic = application_identity(v);
  int16_t handle = -1;
  void* buffer = nullptr;
  const int16_t rc = KQopen(&handle, nullptr, 0, nullptr, applic.c_str(), v.tel_session, v.client,
                            v.voice_server, 255, 0, 1, 0, &buffer, 0);
  if (rc == 0) {
    SpeechState& s = speech_state();
    s.session = handle;
    s.reco = s.tts = s.nlu = false;
    return 0;
  }
  return apply(rc == 6     ? ResultRow{rc, 9, 178, action}
               : rc == 854 ? ResultRow{rc, 10, 185, action}
                           : ResultRow{rc, 10, 170, action});
}

// Allocation and mode of an attach.
struct Attach {
  int32_t allocation = 1;
  int32_t mode = 1;
};

// What differs between the three assigning actions.
struct Assigning {
  const char* action;
  Conn conn;
  const char* engine_insert;
  // The options (null: none taken) into the attach; false after the message.
  bool (*options)(const char* text, Attach& a);
  int16_t options_at;  // the options' argument
  int16_t (*attach)(const char* engine, const char* profile, const Attach& a);
  bool unlink_on_failure;
};

// The session and the action's connection: 1 when both are there, else
// the first failure's result, else -1 (go on).
int16_t assign_start(const Assigning& k, int16_t count, const char* engine) {
  read_node();
  const SpeechState& s = speech_state();
  if (s.session != -1 && s.*flag_of(k.conn)) return 1;
  if (count < 1) {
    verbs::log_vms(165, k.action);
    return 9;
  }
  if (empty(engine)) return refuse(k.engine_insert);
  return -1;
}

void assign_undo(const Assigning& k, bool opened) {
  SpeechState& s = speech_state();
  if (s.session == -1) return;
  if (k.unlink_on_failure) KQunlinkCT(s.session);
  if (opened) {
    KQclose(s.session);
    s.session = -1;
  }
}

int16_t assign(const Assigning& k, int16_t count, const char* types, char** args) {
  const char* engine = verbs::argument(count, types, args, 0);
  if (const int16_t r = assign_start(k, count, engine); r != -1) return r;
  Attach a;
  if (k.options != nullptr && !k.options(verbs::argument(count, types, args, k.options_at), a)) {
    assign_undo(k, false);
    return 9;
  }
  SpeechState& s = speech_state();
  const bool opened = s.session == -1;
  if (opened)
    if (const int16_t r = open_session(k.action); r != 0) return r;
  int16_t r = 0;
  if (k.conn == Conn::reco && yes(verbs::argument(count, types, args, 1))) {
    const int16_t link = KQlinkCT(s.session);
    r = link == 0 ? 0 : link == 3 ? apply({link, 3, 174}) : speech_failed(k.action);
  }
  if (r == 0) r = k.attach(engine, verbs::argument(count, types, args, 2), a);
  if (r == 0)
    s.*flag_of(k.conn) = true;
  else
    assign_undo(k, opened);
  return r;
}

bool reco_options(const char* text, Attach& a) {
  const auto bits = keywords(text, {"RECO", "UTTER", "CALL", "WAIT", "IMMED"});
  if (!bits) return false;
  if ((*bits & 24u) == 24u) return bad_option("WAIT + IMMED");
  if (__builtin_popcount(*bits & 7u) > 1) return bad_option("CALL - RECO - UTTER");
  a.allocation = (*bits & 1u) != 0 ? 2 : (*bits & 2u) != 0 ? 4 : 1;
  a.mode = (*bits & 16u) != 0 ? 2 : 1;
  return true;
}

bool tts_options(const char* text, Attach& a) {
  const auto bits = keywords(text, {"UTTER", "CALL", "WAIT", "IMMED"});
  if (!bits) return false;
  if ((*bits & 12u) == 12u) return bad_option("WAIT + IMMED");
  if ((*bits & 3u) == 3u) return bad_option("CALL - UTTER");
  a.allocation = (*bits & 1u) != 0 ? 4 : 1;
  a.mode = (*bits & 8u) != 0 ? 2 : 1;
  return true;
}

int16_t attach_reco(const char* engine, const char* profile, const Attach& a) {
  int32_t connection = -99;
  const int16_t rc = KQattachRecoE(speech_state().session, engine, profile, nullptr, 1,
                                   a.allocation, a.mode, nullptr, &connection);
  return mapped_result(rc, "KQ_Assign",
                       {{2, 2, 0, nullptr, "2"},
                        {4, 5, 168, profile},
                        {5, 4, 167, profile},
                        {21, 2, 183, engine, "3"}});
}

int16_t attach_tts(const char* engine, const char*, const Attach& a) {
  int32_t connection = -99;
  const int16_t rc = KQattachTTSE(speech_state().session, engine, nullptr, 1, a.allocation, a.mode,
                                  nullptr, &connection);
  return mapped_result(rc, "KQ_TTS_Assign", {{2, 2, 0, nullptr, "2"}, {21, 2, 183, engine, "3"}});
}

int16_t attach_nlu(const char* engine, const char*, const Attach&) {
  int32_t connection = -99;
  const int16_t rc = KQattachNLU(speech_state().session, engine, nullptr, 1, &connection);
  if (rc == 0 || rc == 6) return mapped_result(rc, "KQ_NLU_Assign");
  return rc == 2 ? 2 : speech_failed("KQ_NLU_Assign");
}

// Frees the action's connection, or closes the session when the other two
// are free (the session is -1 then, whatever the close gave).
int16_t release(const char* action, Conn c, int16_t (*free_fn)(int16_t, int32_t)) {
  SpeechState& s = speech_state();
  const bool assigned = s.session != -1 && s.*flag_of(c);
  s.*flag_of(c) = false;
  if (!assigned) {
    verbs::log_vms(message_of(c), action);
    return 8;
  }
  int16_t rc = 0;
  if (s.reco || s.tts || s.nlu) {
    rc = free_fn(s.session, kDefault);
  } else {
    rc = KQclose(s.session);
    s.session = -1;
  }
  return rc == 0 ? 0 : speech_failed(action);
}

// ---- Contexts and recognition ------------------------------------------

// The context names of a list in slots of KQ_CONTEXT_NAME bytes.
struct Contexts {
  int32_t count = 0;
  std::string slots;
};

// Null after the refusal: a name above 30 characters, or an eleventh.
std::optional<Contexts> context_list(const char* text, const char* list_insert,
                                     const char* eleventh_action) {
  Contexts c;
  for (const std::string& name : words(text)) {
    if (name.size() >= KQ_CONTEXT_NAME) return refuse(list_insert), std::nullopt;
    if (c.count == KQ_MAX_CONTEXTS) {
      if (eleventh_action != nullptr)
        verbs::log_vms(180, eleventh_action);
      else
        verbs::log_vms(166, list_insert);
      return std::nullopt;
    }
    std::string slot = name;
    slot.resize(KQ_CONTEXT_NAME, '\0');
    c.slots += slot;
    ++c.count;
  }
  return c;
}

// A decimal of an optional sign and leading digits; 0 without digits.
long leading_number(const char* v) {
  const char* p = v;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  long n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) n = std::min<long>(n * 10 + (*p - '0'), INT_MAX);
  return negative ? -n : n;
}

bool all_digits(const std::string& t) {
  return std::all_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// The maximum time of KQ_Recognize, 1 to 300 seconds; 0 when refused.
int32_t max_seconds(const char* v) {
  const std::string t = trimmed_value(v);
  if (t.empty() || !all_digits(t.substr(1))) return 0;
  const long n = leading_number(t.c_str());
  return n >= 1 && n <= 300 ? static_cast<int32_t>(n) : 0;
}

// A response prefix of 1 to `most` characters, or null after "Prefix name".
std::optional<std::string> prefix_of(std::string p, std::size_t most) {
  if (p.empty() || p.size() > most) return refuse("Prefix name"), std::nullopt;
  return p;
}

std::string text_of(const char* p, std::size_t room) { return std::string(p, strnlen(p, room)); }

void put_recognised(const std::string& prefix, const std::vector<char>& results) {
  for (int m = 0; m < 3; ++m) {
    const char* entry = results.data() + static_cast<std::size_t>(m) * 2 * KQ_RESULT_TEXT;
    const std::string n = std::to_string(m + 1);
    put(prefix + "_RES" + n, text_of(entry, KQ_RESULT_TEXT));
    put(prefix + "_ANN" + n, text_of(entry + KQ_RESULT_TEXT, KQ_RESULT_TEXT));
  }
}

int16_t recognize_mapped(int16_t rc) {
  constexpr char kAction[] = "KQ_Recognize";
  if (rc > 12 && rc != 21) return speech_failed(kAction);
  return mapped_result(rc, kAction,
                       {{1, 1},
                        {2, 10, 170, kAction},
                        {4, 10, 170, kAction},
                        {5, 10, 170, kAction},
                        {3, 5, 179},
                        {7, 8, 171, kAction},
                        {8, 7, 177},
                        {9, 2},
                        {10, 3},
                        {11, 4},
                        {12, 6},
                        {21, 10, 170, kAction}});
}

// The result flags of KQ_Reco_Begin: the selection and the match count;
// false after the message.
bool result_flags(const char* text, Selection& sel, int32_t& matches) {
  static constexpr std::pair<const char*, bool Selection::*> kFields[] = {
      {"WORDS", &Selection::words},           {"ANNOT", &Selection::annotation},
      {"SCORE", &Selection::score},           {"TIME", &Selection::times},
      {"SOUNDSLIKE", &Selection::soundslike}, {"VOCAB", &Selection::vocabulary}};
  for (const std::string& w : words(text)) {
    const auto field = std::find_if(std::begin(kFields), std::end(kFields),
                                    [&](const auto& f) { return same(w, f.first); });
    if (field != std::end(kFields))
      sel.*(field->second) = true;
    else if (same(w, "MATCH:10"))
      matches = 10;
    else if (w.size() == 7 && strncasecmp(w.c_str(), "MATCH:", 6) == 0 && w[6] >= '1' &&
             w[6] <= '9')
      matches = w[6] - '0';
    else
      return bad_option(w.c_str());
  }
  if (!sel.words && !sel.annotation) sel.words = sel.annotation = true;
  return true;
}

int32_t result_bits(const Selection& s) {
  return (s.words ? 1 : 0) | (s.annotation ? 2 : 0) | (s.score ? 4 : 0) | (s.times ? 8 : 0) |
         (s.soundslike ? 16 : 0) | (s.vocabulary ? 32 : 0);
}

// The recognition flags and mode of KQ_Reco_Begin's options.
bool begin_options(const char* text, int32_t& flags, int32_t& mode) {
  const std::string t = trimmed_value(text);
  const auto bits =
      keywords(t.c_str(), {"CT", "BARGEIN", "BARGEIN_RECO_COMPLETE", "BEEP", "WAIT", "IMMED"});
  if (!bits) return false;
  const bool cut = (*bits & 3u) != 0, complete = (*bits & 4u) != 0, beep = (*bits & 8u) != 0;
  if ((*bits & 48u) == 48u || (beep && (cut || complete))) return bad_option(t.c_str());
  mode = (*bits & 32u) != 0 ? 2 : 1;
  flags = beep ? KQ_RECO_BEEP : complete ? KQ_RECO_BARGEIN : cut ? KQ_RECO_CUTTHRU : 0;
  return true;
}

// A text getter of KQ_Next_Match into prefix + suffix: 0 or 18 go on.
using TextGetter = int16_t (*)(int16_t, int32_t*, char*, int32_t);
using NumberGetter = int16_t (*)(int16_t, int32_t*);

bool fetch_text(TextGetter get, const std::string& name) {
  std::vector<char> buffer(KQ_RESULT_TEXT + 1, '\0');
  int32_t length = 0;
  const int16_t rc = get(speech_state().session, &length, buffer.data(), KQ_RESULT_TEXT);
  if (rc != 0 && rc != KQ_RC_CUT) return false;
  put(name, text_of(buffer.data(), KQ_RESULT_TEXT));
  return true;
}

bool fetch_number(NumberGetter get, const std::string& name) {
  int32_t value = 0;
  if (get(speech_state().session, &value) != 0) return false;
  put(name, std::to_string(value));
  return true;
}

// The selected fields of the current match, in order; false at the first
// getter that failed.
bool fetch_match(const std::string& p) {
  const Selection& s = speech_state().selection;
  return (!s.words || fetch_text(KQgetWords, p + "_RES")) &&
         (!s.annotation || fetch_text(KQgetAnnot, p + "_ANN")) &&
         (!s.score || fetch_number(KQgetScore, p + "_SCR")) &&
         (!s.times ||
          (fetch_number(KQgetStartTime, p + "_TS") && fetch_number(KQgetEndTime, p + "_TE"))) &&
         (!s.soundslike || fetch_text(KQgetSoundslike, p + "_SL")) &&
         (!s.vocabulary || fetch_text(KQgetVocab, p + "_VOC"));
}

int16_t speak(const char* action, int16_t count, const char* types, char** args,
              decltype(&KQsayTTSFile) call, std::initializer_list<ResultRow> differences) {
  if (const int16_t r = ready(action, Conn::tts, true, count, 1); r != -1) return r;
  const char* what = verbs::argument(count, types, args, 0);
  const int32_t interrupt = yes(verbs::argument(count, types, args, 1)) ? 0 : 1;
  const char* attributes = verbs::argument(count, types, args, 2);
  return mapped_result(call(speech_state().session, kDefault, what, interrupt, attributes, 0, 0),
                       action, differences);
}

// ---- Understanding texts -----------------------------------------------

// A result variable name of 1 to 16 characters, or false after its message.
bool is_result_name(const char* v) {
  if (verbs::length_in(v, 1, kResultNameMax)) return true;
  refuse("Result variable");
  return false;
}

}  // namespace

extern "C" {

int16_t KQ_Assign(int16_t count, const char* types, char** args) {
  static const Assigning k{"KQ_Assign", Conn::reco,  "Engine_type", reco_options,
                           3,           attach_reco, true};
  return assign(k, count, types, args);
}

int16_t KQ_TTS_Assign(int16_t count, const char* types, char** args) {
  static const Assigning k{"KQ_TTS_Assign", Conn::tts, "Engine type", tts_options, 1,
                           attach_tts,      false};
  return assign(k, count, types, args);
}

int16_t KQ_NLU_Assign(int16_t count, const char* types, char** args) {
  static const Assigning k{"KQ_NLU_Assign", Conn::nlu, "Engine_type", nullptr, 0,
                           attach_nlu,      false};
  return assign(k, count, types, args);
}

int16_t KQ_Free(int16_t, const char*, char**) { return release("KQ_Free", Conn::reco, KQfreeReco); }

int16_t KQ_TTS_Free(int16_t, const char*, char**) {
  return release("KQ_TTS_Free", Conn::tts, KQfreeTTS);
}

int16_t KQ_NLU_Free(int16_t, const char*, char**) {
  return release("KQ_NLU_Free", Conn::nlu, KQfreeNLU);
}

int16_t KQ_Define(int16_t count, const char* types, char** args) {
  constexpr char kAction[] = "KQ_Define";
  if (const int16_t r = ready(kAction, Conn::reco, true, count, 3); r != -1) return r;
  const char* name = verbs::argument(count, types, args, 0);
  const char* type = verbs::argument(count, types, args, 1);
  const char* data = verbs::argument(count, types, args, 2);
  if (empty(name)) return refuse("Context name");
  if (empty(type)) return refuse("Context type");
  if (empty(data)) return refuse("Context data");
  const char* weight = vmsvgvar("Reco_Weight");
  const int32_t w = weight != nullptr ? static_cast<int32_t>(leading_number(weight)) : 100;
  int16_t rc = KQdefineContext(speech_state().session, kDefault, name, type, data, w,
                               verbs::argument(count, types, args, 3));
  if (rc == 5) rc = 6;
  return mapped_result(rc, kAction);
}

int16_t KQ_Reco_Config(int16_t count, const char* types, char** args) {
  constexpr char kAction[] = "KQ_Reco_Config";
  if (const int16_t r = ready(kAction, Conn::reco, true, count, 0); r != -1) return r;
  return mapped_result(
      KQrecoConfig(speech_state().session, kDefault, verbs::argument(count, types, args, 0),
                   verbs::argument(count, types, args, 1)),
      kAction);
}

int16_t KQ_Load(int16_t count, const char* types, char** args) {
  constexpr char kAction[] = "KQ_Load";
  if (const int16_t r = ready(kAction, Conn::reco, true, count, 1); r != -1) return r;
  const char* profile = verbs::argument(count, types, args, 0);
  return mapped_result(
      KQload(speech_state().session, profile), kAction,
      {{4, 2, 168, profile}, {5, 1, 167, profile}, {6, 9, 166, "Context profile"}});
}

int16_t KQ_Load_Direct(int16_t count, const char* types, char** args) {
  constexpr char kAction[] = "KQ_Load_Direct";
  if (const int16_t r = ready(kAction, Conn::reco, true, count, 2); r != -1) return r;
  const char* name = verbs::argument(count, types, args, 0);
  const char* params = verbs::argument(count, types, args, 2);
  const int16_t rc =
      KQloadContext(speech_state().session, kDefault, name, verbs::argument(count, types, args, 1),
                    params != nullptr ? params : "");
  return mapped_result(rc, kAction,
                       {{4, 2, 168, name}, {5, 1, 167, name}, {6, 9, 166, "Context profile"}});
}

int16_t KQ_Unload(int16_t count, const char* types, char** args) {
  constexpr char kAction[] = "KQ_Unload";
  if (const int16_t r = ready(kAction, Conn::reco, true, count, 1); r != -1) return r;
  const char* name = verbs::argument(count, types, args, 0);
  return mapped_result(KQunload(speech_state().session, name), kAction,
                       {{6, 9, 166, "Context"}, {8, 7, 175, name}});
}

int16_t KQ_Recognize(int16_t count, const char* types, char** args) {
  constexpr char kAction[] = "KQ_Recognize";
  if (const int16_t r = ready(kAction, Conn::reco, false, count, 4); r != -1) return r;
  const auto contexts =
      context_list(verbs::argument(count, types, args, 0), "Context list", nullptr);
  if (!contexts) return 9;
  const char* p = verbs::argument(count, types, args, 1);
  const auto prefix = prefix_of(p != nullptr ? p : "", kPrefixMax);
  if (!prefix) return 9;
  const char* option = verbs::argument(count, types, args, 2);
  int32_t flags = 0;
  if (same(option != nullptr ? option : "", "BEEP"))
    flags = KQ_RECO_BEEP;
  else if (same(option != nullptr ? option : "", "CT"))
    flags = KQ_RECO_CUTTHRU;
  else if (!empty(option))
    return apply({0, 9, 176, option});
  const int32_t seconds = max_seconds(verbs::argument(count, types, args, 3));
  if (seconds == 0) return refuse("Maximum time");
  std::vector<char> results(static_cast<std::size_t>(3) * 2 * KQ_RESULT_TEXT, '\0');
  const int16_t rc = KQrecognize(speech_state().session, contexts->count, contexts->slots.data(),
                                 seconds, flags, 3, results.data());
  if (rc == 0 || rc == 1) put_recognised(*prefix, results);
  return recognize_mapped(rc);
}

int16_t KQ_Reco_Begin(int16_t count, const char* types, char** args) {
  constexpr char kAction[] = "KQ_Reco_Begin";
  if (const int16_t r = ready(kAction, Conn::reco, true, count, 1); r != -1) return r;
  const auto contexts =
      context_list(verbs::argument(count, types, args, 0), "Contexts list", kAction);
  if (!contexts) return 9;
  Selection selection;
  int32_t matches = 3;
  if (!result_flags(verbs::argument(count, types, args, 1), selection, matches)) return 9;
  SpeechState& s = speech_state();
  s.selection = selection;
  int32_t flags = 0, mode = 1;
  if (!begin_options(verbs::argument(count, types, args, 2), flags, mode)) return 9;
  const char* params = verbs::argument(count, types, args, 3);
  const char* position = vmsvgvar("KQApplicPos");
  const std::string info = trimmed_value(position);
  const int16_t rc =
      KQrecoBeginE(s.session, kDefault, contexts->count, contexts->slots.data(), flags, matches,
                   result_bits(selection), params != nullptr ? params : "", mode,
                   position != nullptr ? info.c_str() : nullptr);
  return mapped_result(rc, kAction, {{3, 5, 179}, {8, 7, 177, kAction}, {14, 1}});
}

int16_t KQ_Get_Result(int16_t count, const char* types, char** args) {
  constexpr char kAction[] = "KQ_Get_Result";
  if (const int16_t r = ready(kAction, Conn::reco, true, count, 1); r != -1) return r;
  const auto prefix = prefix_of(trimmed_value(verbs::argument(count, types, args, 0)), kPrefixMax);
  if (!prefix) return 9;
  const char* wait = verbs::argument(count, types, args, 1);
  int32_t ms = 0;
  if (!empty(wait)) {
    if (!all_digits(wait)) return refuse("Max time");
    ms = static_cast<int32_t>(leading_number(wait));
  }
  int32_t matches = 0;
  char file[KQ_RECORDING_NAME + 1] = {};
  const int16_t rc = KQgetResult(speech_state().session, ms, &matches, file);
  put(*prefix + "_File", text_of(file, KQ_RECORDING_NAME));
  const int16_t r = mapped_result(
      rc, kAction, {{1, 1}, {8, 8, 185, "", "4"}, {10, 3}, {11, 4}, {12, 6}, {14, 7}, {19, 5}});
  if (rc == 0 || rc == 1) put(*prefix + "_Num", std::to_string(matches));
  return r;
}

int16_t KQ_Next_Match(int16_t count, const char* types, char** args) {
  constexpr char kAction[] = "KQ_Next_Match";
  if (const int16_t r = ready(kAction, Conn::reco, true, count, 1); r != -1) return r;
  const auto prefix = prefix_of(trimmed_value(verbs::argument(count, types, args, 0)), kPrefixMax);
  if (!prefix) return 9;
  const int16_t rc = KQnextMatch(speech_state().session);
  if (rc != 0 && rc != KQ_RC_LAST_MATCH)
    return mapped_result(
        rc, kAction,
        {{7, 8, 171, kAction}, {16, 2}, {17, 5}, {2, 10, 170, kAction}, {21, 10, 170, kAction}});
  if (!fetch_match(*prefix)) return speech_failed(kAction);
  return rc == 0 ? 0 : 1;
}

int16_t KQ_Reco_End(int16_t count, const char*, char**) {
  constexpr char kAction[] = "KQ_Reco_End";
  if (const int16_t r = ready(kAction, Conn::reco, true, count, 0); r != -1) return r;
  return mapped_result(KQrecoEnd(speech_state().session), kAction,
                       {{7, 8, 171, kAction},
                        {19, 5},
                        {2, 10, 170, kAction},
                        {6, 10, 170, kAction},
                        {21, 10, 170, kAction}});
}

int16_t KQ_TTS_Speak(int16_t count, const char* types, char** args) {
  return speak("KQ_TTS_Speak", count, types, args, KQsayTTSE, {{31, 1}, {32, 2}, {33, 14}});
}

int16_t KQ_TTS_File(int16_t count, const char* types, char** args) {
  return speak("KQ_TTS_File", count, types, args, KQsayTTSFile,
               {{4, 3}, {31, 1}, {32, 2}, {33, 14}});
}

int16_t KQ_TTS_Config(int16_t count, const char* types, char** args) {
  constexpr char kAction[] = "KQ_TTS_Config";
  if (const int16_t r = ready(kAction, Conn::tts, true, count, 1); r != -1) return r;
  return mapped_result(
      KQTTSConfig(speech_state().session, kDefault, verbs::argument(count, types, args, 0)),
      kAction);
}

int16_t KQ_NLU_Command(int16_t count, const char* types, char** args) {
  constexpr char kAction[] = "KQ_NLU_Command";
  if (const int16_t r = ready(kAction, Conn::nlu, false, count, 3); r != -1) return r;
  const char* p = verbs::argument(count, types, args, 2);
  const auto prefix = prefix_of(p != nullptr ? p : "", kNluPrefixMax);
  if (!prefix) return 9;
  char action[KQ_NLU_ACTION + 1] = {};
  std::vector<char> params(KQ_NLU_PARAMS + 1, '\0');
  const int16_t rc =
      KQdoNLU(speech_state().session, kDefault, verbs::argument(count, types, args, 0),
              verbs::argument(count, types, args, 1), action, params.data());
  if (rc != 0) return speech_failed(kAction);
  put(*prefix + "_action", text_of(action, KQ_NLU_ACTION));
  put(*prefix + "_cmd", text_of(params.data(), KQ_NLU_PARAMS));
  return 0;
}

int16_t KQ_NLU_GetValue(int16_t count, const char* types, char** args) {
  constexpr char kAction[] = "KQ_NLU_GetValue";
  if (count < 3) return apply({0, 9, 165, kAction});
  const char* target = verbs::argument(count, types, args, 2);
  if (!is_result_name(target)) return 9;
  std::vector<char> value(kNluValueRoom + 1, '\0');
  const int16_t rc =
      KQ_NLUgetvalue(verbs::argument(count, types, args, 0), verbs::argument(count, types, args, 1),
                     value.data(), kNluValueRoom);
  if (rc == 0) put(target, text_of(value.data(), kNluValueRoom));
  return mapped_result(
      rc, kAction, {{4, 1}, {2, 10, 170, kAction}, {7, 10, 170, kAction}, {21, 10, 170, kAction}});
}

int16_t KQ_NLU_SetValue(int16_t count, const char* types, char** args) {
  constexpr char kAction[] = "KQ_NLU_SetValue";
  if (count < 4) return apply({0, 9, 165, kAction});
  const char* name = verbs::argument(count, types, args, 1);
  if (empty(name)) return refuse("Value name");
  const char* target = verbs::argument(count, types, args, 3);
  if (!is_result_name(target)) return 9;
  std::vector<char> text(kNluTextRoom + 1, '\0');
  if (const char* t = verbs::argument(count, types, args, 0); t != nullptr)
    std::strncpy(text.data(), t, kNluTextRoom - 1);
  const int16_t rc =
      KQ_NLUsetvalue(name, verbs::argument(count, types, args, 2), text.data(), kNluTextRoom);
  if (rc == 0) put(target, text_of(text.data(), kNluTextRoom));
  return mapped_result(rc, kAction,
                       {{2, 10, 170, kAction}, {7, 10, 170, kAction}, {21, 10, 170, kAction}});
}

}  // extern "C"

VS_PLUGIN_EXPORT(KQ_Assign, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_Define, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_Reco_Config, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_Free, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_Load, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_Load_Direct, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_Unload, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_Recognize, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_Reco_Begin, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_Get_Result, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_Next_Match, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_Reco_End, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_TTS_Assign, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_TTS_Free, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_TTS_Speak, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_TTS_File, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_TTS_Config, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_NLU_Assign, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_NLU_Free, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_NLU_Command, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_NLU_GetValue, ACTION_FN);
VS_PLUGIN_EXPORT(KQ_NLU_SetValue, ACTION_FN);
