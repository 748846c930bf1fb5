// Spoken input through the Telephony Server's recogniser: a string of
// words with terminating and escape words, and continuous recognition of
// up to two candidate answers.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "verbs.h"
#include "verbs_int.h"

namespace {

constexpr std::size_t kMostEscapes = 255;
constexpr std::size_t kMostTerminators = 64;
constexpr int16_t kMostWords = 30;
constexpr char kAlwaysEnd[] = "SGU";

void create_empty(const char* name) {
  vmsvcvar(name, 'G');
  verbs::put_var(name, "");
}

struct Words {
  int minimum = 1;
  int maximum = 8;
  int vocabulary = 0;
  std::string escapes;
};

bool given(const char* v) { return v != nullptr && v[0] != '\0'; }

// Get_Voice_Resp's arguments: -1 good, else the result.
int16_t words_wanted(int16_t count, const char* types, char** args, Words& w) {
  if (const char* v = verbs::argument(count, types, args, 0); given(v)) w.minimum = std::atoi(v);
  if (const char* v = verbs::argument(count, types, args, 1); given(v)) w.maximum = std::atoi(v);
  if (const char* v = verbs::argument(count, types, args, 2); given(v)) w.vocabulary = std::atoi(v);
  if (const char* v = verbs::argument(count, types, args, 3); v != nullptr) {
    if (std::strlen(v) > kMostEscapes) return 4;
    w.escapes = v;
    for (char& c : w.escapes) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (w.minimum <= 0 || w.maximum <= 0 || w.minimum > w.maximum) {
    verbs::log_vms(77);
    return 15;
  }
  if (w.vocabulary <= 0) {
    verbs::log_vms(475, "VR subvocabulary");
    return 15;
  }
  return -1;
}

int16_t words_counted(const Words& w, const std::string& words) {
  const auto n = static_cast<int>(words.size());
  if (n < w.minimum) return 1;
  return n > w.maximum ? 2 : 0;
}

// Ended by a termination word: the last word says how.
int16_t ended(const Words& w, std::string words) {
  const char c[2] = {words.empty() ? '\0' : words.back(), '\0'};
  if (!words.empty()) words.pop_back();
  verbs::put_var("last_voice_resp", words.c_str());
  if (c[0] != '\0' && std::strchr(kAlwaysEnd, c[0]) != nullptr) {
    verbs::put_var("resp_term_char", c);
    return 3;
  }
  if (c[0] != '\0' && w.escapes.find(c[0]) != std::string::npos) {
    verbs::put_var("resp_term_char", c);
    verbs::put_var("resp_escape_char", c);
    return 5;
  }
  verbs::put_var("resp_term_char", c);
  return words_counted(w, words);
}

char tone_before_listening() {
  const char* v = vmsvgvar("evr_no_beep");
  return v != nullptr && strcasecmp(v, "yes") == 0 ? 0 : 1;
}

// Get_Voice_Cont's arguments: -1 good, else the result.
struct Continuous {
  int minimum = 0;
  int maximum = 0;
  int vocabulary = 0;
  char tone = 1;
};

int16_t continuous_wanted(int16_t count, const char* types, char** args, Continuous& c) {
  if (count < 3) {
    verbs::log_vms(272);
    return 2;
  }
  const char* v[3];
  bool missing = false;
  for (int16_t i = 0; i < 3; ++i) {
    v[i] = verbs::argument(count, types, args, i);
    if (!given(v[i])) {
      verbs::log_vms(472, std::to_string(i + 1).c_str());
      missing = true;
    }
  }
  if (missing) return 2;
  c.minimum = std::atoi(v[0]);
  c.maximum = std::atoi(v[1]);
  c.vocabulary = std::atoi(v[2]);
  for (const auto& [value, name] :
       {std::pair{c.minimum, "Minimum words"}, std::pair{c.maximum, "Maximum words"}}) {
    if (value < 1 || value > 23) {
      verbs::log_vms(157, name);
      return 2;
    }
  }
  if (c.minimum > c.maximum) {
    verbs::log_vms(474);
    return 2;
  }
  if (c.vocabulary <= 0) {
    verbs::log_vms(475, "VR subvocabulary");
    return 2;
  }
  if (count > 3) {
    const char* t = verbs::argument(count, types, args, 3);
    const char y =
        t != nullptr ? static_cast<char>(std::toupper(static_cast<unsigned char>(t[0]))) : 0;
    if (!given(t) || t[1] != '\0' || (y != 'Y' && y != 'N')) {
      verbs::log_vms(144);
      return 2;
    }
    c.tone = y == 'Y' ? 1 : 0;
  }
  return -1;
}

}  // namespace

extern "C" {

int16_t Get_Voice_Resp(int16_t count, const char* types, char** args) {
  create_empty("resp_term_char");
  create_empty("resp_escape_char");
  Words w;
  if (const int16_t r = words_wanted(count, types, args, w); r >= 0) return r;
  const bool stop_word = w.minimum != w.maximum;
  const std::string term = (stop_word ? "T" : "") + w.escapes + kAlwaysEnd;
  if (term.size() > kMostTerminators) return 4;
  const auto most = static_cast<int16_t>(stop_word ? kMostWords : std::min(w.maximum, 255));
  std::vector<char> words(static_cast<std::size_t>(most) + 1, '\0');
  const int16_t rc = VArecgE(verbs::line(), most, term.c_str(), verbs::input_seconds(),
                             static_cast<int16_t>(std::min(w.vocabulary, 32767)),
                             tone_before_listening(), words.data());
  const std::string got(words.data(), strnlen(words.data(), words.size()));
  switch (rc) {
    case 0:
    case 5:
      verbs::put_var("last_voice_resp", got.c_str());
      return words_counted(w, got);
    case 4:
      return ended(w, got);
    case 3:
      verbs::put_var("last_voice_resp", got.c_str());
      return verbs::timed_out();
    case 2:
      verbs::put_var("last_voice_resp", got.c_str());
      return 14;
    case 14:
      verbs::put_var("last_voice_resp", got.c_str());
      return 3;
    default:
      if (rc == -1 && va_srverrF() == 14) return 4;
      vmsmverr(rc, va_srverrF());
      return 15;
  }
}

int16_t Get_Voice_Cont(int16_t count, const char* types, char** args) {
  Continuous c;
  if (const int16_t r = continuous_wanted(count, types, args, c); r >= 0) return r;
  create_empty("last_cont_resp1");
  create_empty("last_cont_resp2");
  VA_RECOSTRING found[2] = {};
  int16_t n = 0;
  const int16_t rc =
      VArecgC(verbs::line(), verbs::input_seconds(), static_cast<int16_t>(c.minimum),
              static_cast<int16_t>(c.maximum), static_cast<int16_t>(std::min(c.vocabulary, 32767)),
              c.tone, 2, &n, found);
  const auto text = [](const VA_RECOSTRING& s) {
    return std::string(s.text, strnlen(s.text, sizeof s.text));
  };
  if (n >= 1) verbs::put_var("last_cont_resp1", text(found[0]).c_str());
  if (n >= 2) verbs::put_var("last_cont_resp2", text(found[1]).c_str());
  switch (rc) {
    case 0:
      return n >= 1 ? 0 : 1;
    case 2:
      return 14;
    case 3:
      return 4;
    case 14:
      return 1;
    case 23:
      return verbs::timed_out();
    default: {
      const int32_t detail = va_srverrF();
      if (rc == -1 && (detail == 14 || detail == 12)) return 3;
      vmsmverr(rc, detail);
      return 15;
    }
  }
}

}  // extern "C"

VS_PLUGIN_EXPORT(Get_Voice_Resp, ACTION_FN);
VS_PLUGIN_EXPORT(Get_Voice_Cont, ACTION_FN);
