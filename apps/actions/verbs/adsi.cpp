// ADSI actions: characters an ADSI phone sends as tone pairs, and a
// function of an ADSI script played to the phone with its parameters
// taken from the script's parameter list.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "adsitls.h"
#include "adsiwrds.h"
#include "verbs.h"
#include "verbs_int.h"

namespace {

constexpr int16_t kArgumentFault = 4;
constexpr int kMostReads = 3;

// ---- Get_ADSI ---------------------------------------------------------------

struct Receive {
  const char* name = nullptr;
  long seconds = 0;  // 0: no time-out
  long most = 0;
  const char* term = nullptr;
};

bool receive_arguments(int16_t count, const char* types, char** args, Receive& r) {
  bool good = true;
  if (count < 2) {
    verbs::log_vms(484);
    good = false;
  }
  r.name = verbs::written(count, args, 0);
  if (r.name == nullptr || r.name[0] == '\0') {
    verbs::log_vms(483);
    good = false;
  }
  if (const char* t = verbs::argument(count, types, args, 1); t != nullptr) {
    r.seconds = std::atol(t);
    if (r.seconds < 0 || r.seconds > INT16_MAX) {
      verbs::log_vms(485);
      good = false;
    }
  }
  const char* most = verbs::argument(count, types, args, 2);
  r.most = most != nullptr ? std::atol(most) : 0;
  if (r.most < 1) {
    verbs::log_vms(486);
    good = false;
  }
  r.term = verbs::argument(count, types, args, 3);
  return good;
}

// A nibble at `at`: a digit, or '*' and '1' to '6' (10 to 15); -1 else.
int nibble(const std::string& tones, std::size_t& at) {
  if (at >= tones.size()) return -1;
  const char c = tones[at++];
  if (c >= '0' && c <= '9') return c - '0';
  if (c != '*' || at >= tones.size()) return -1;
  const char d = tones[at++];
  return d >= '1' && d <= '6' ? d - '1' + 10 : -1;
}

// The character of a tone pair, low nibble first; -1 for an invalid one
// (a code of 0 too: a variable cannot hold it).
int decoded(const std::string& tones) {
  std::size_t at = 0;
  const int low = nibble(tones, at);
  const int high = nibble(tones, at);
  if (low < 0 || high < 0 || at != tones.size()) return -1;
  const int c = low + 16 * high;
  return c == 0 ? -1 : c;
}

enum class Read { Tones, TimeOver, HungUp, Failed };

// The tones of one character: two, and one more for each '*' (three
// requests at most).
Read read_character(std::time_t start, long seconds, std::string& tones) {
  tones.clear();
  for (int reads = 0; reads < kMostReads; ++reads) {
    const std::size_t stars = static_cast<std::size_t>(std::count(tones.begin(), tones.end(), '*'));
    if (reads > 0 && (stars == 0 || tones.size() >= 2 + stars)) break;
    long left = 0;
    if (seconds > 0) {
      left = static_cast<long>(start + seconds - std::time(nullptr));
      if (left <= 0) return Read::TimeOver;
    }
    char got[4] = {};
    const int16_t want = reads == 0 ? 2 : 1;
    const int16_t rc = VAgetD(verbs::line(), want, 0, static_cast<int16_t>(left), got);
    if (rc == 3) return Read::TimeOver;
    if (rc == 2) return Read::HungUp;
    if (rc != 5) {
      vmsmverr(rc, va_srverrF());
      return Read::Failed;
    }
    tones.append(got, std::strlen(got));
  }
  return Read::Tones;
}

// Stores the text: a new global when it is not empty, else an existing
// variable emptied.
void store_text(const char* name, const std::string& text) {
  if (!text.empty()) vmsvcvar(name, 'G');
  vmsvpvar(name, text.c_str());
}

// ---- Send_ADSI: where the script is ---------------------------------------------

constexpr std::size_t kCacheSize = 512;

struct Missing {
  std::array<char, 15> script{};
  std::array<char, 12> location{};
  bool used = false;
};

// The module's per-process state: one thread calls the actions.
struct AdsiState {
  bool started = false;
  std::string script_server;
  std::string common_server;
  std::array<Missing, kCacheSize> missing{};
};

AdsiState& state() {
  static AdsiState s;
  return s;
}

template <std::size_t N>
std::array<char, N> padded(const std::string& text) {
  std::array<char, N> a;
  a.fill(' ');
  std::memcpy(a.data(), text.data(), std::min(N, text.size()));
  return a;
}

bool cached_missing(const std::string& script, const std::string& location) {
  const auto s = padded<15>(script);
  const auto l = padded<12>(location);
  for (const Missing& m : state().missing)
    if (m.used && m.script == s && m.location == l) return true;
  return false;
}

void cache_missing(const std::string& script, const std::string& location) {
  for (Missing& m : state().missing)
    if (!m.used) {
      m = {padded<15>(script), padded<12>(location), true};
      return;
    }
}

// Empties the cache at the first use and when a server name changed.
void forget_on_change(const std::string& script_server, const std::string& common_server) {
  AdsiState& s = state();
  if (s.started && s.script_server == script_server && s.common_server == common_server) return;
  for (Missing& m : s.missing) m.used = false;
  s.started = true;
  s.script_server = script_server;
  s.common_server = common_server;
}

struct Loaded {
  ADSILIST* list = nullptr;
  std::string server;
  std::string file;
  ~Loaded() {
    if (list != nullptr) DeleteParameterList(list);
  }
};

// One location: 0 loaded, 4 not in its file (cached), 5 cached as
// missing, or the failing call's code.
int16_t try_location(const std::string& script, const std::string& server,
                     const std::string& location, const std::string& language, Loaded& loaded) {
  if (cached_missing(script, location)) return 5;
  const std::string file = location + "_" + language + ".ADS";
  int16_t session = 0;
  if (const int16_t rc = vmsfopen(&session, server.c_str()); rc != 0) return rc;
  const int16_t rc = LoadParameterList(&loaded.list, session, file.c_str(), script.c_str());
  if (rc == 0) {
    loaded.server = server;
    loaded.file = file;
  } else if (rc == ADSI_RC_NOT_IN_FILE) {
    cache_missing(script, location);
  }
  return rc;
}

std::string system_server() {
  for (const char* name : {"sys_logic_srvr", "sys_segmt_srvr", "sys_seg_server"})
    if (const char* v = vmsvgvar(name); v != nullptr) return v;
  return "";
}

int16_t resolve(const std::string& script, const std::string& language, Loaded& loaded) {
  std::string script_server = verbs::variable_value("ADSI_script_srvr");
  if (vmsvgvar("ADSI_script_srvr") == nullptr)
    script_server = verbs::variable_value("voice_server");
  const std::string common_server = verbs::variable_value("ADSI_cmn_srvr");
  forget_on_change(script_server, common_server);
  const APPLREC* appl = vmsmgetvcb()->appl;
  const std::string common_appl = verbs::variable_value("ADSI_cmn_appl");
  const std::pair<std::string, std::string> locations[] = {
      {script_server, appl != nullptr ? appl->name : ""},
      {common_appl.size() >= 2 && common_appl.size() <= 5 ? common_server : "", common_appl},
      {system_server(), "systm"}};
  int16_t rc = ADSI_RC_NOT_IN_FILE;
  for (const auto& [server, location] : locations) {
    if (server.empty()) continue;
    rc = try_location(script, server, location, language, loaded);
    if (rc == 0) return 0;
  }
  return rc;
}

// ---- Send_ADSI: the parameters ----------------------------------------------------

constexpr int16_t kNoFunction = 991;
constexpr int16_t kNoVariable = 992;
constexpr int16_t kNotSendable = 994;

// The text fitted to the field: cut, right-aligned (alignment 2) or
// padded with blanks.
std::string fitted(std::string text, const ADSIPARM& p) {
  if (p.length <= 0) return text;
  const auto n = static_cast<std::size_t>(p.length);
  if (text.size() > n) return text.substr(0, n);
  if (p.alignment == 2) return std::string(n - text.size(), ' ') + text;
  return text + std::string(n - text.size(), ' ');
}

// One parameter's text, formatted and fitted: 0 or the code.
int16_t parameter_text(const ADSIPARM& p, const std::string& language, std::string& out) {
  const char* value = p.type == 'V' ? vmsvgvar(p.text) : p.text;
  if (value == nullptr) {
    verbs::log_vms(493, p.text);
    return kNoVariable;
  }
  char* formatted = nullptr;
  const int16_t rc = ADSIWrdsFormat(value, p.format, &formatted, language.c_str(),
                                    verbs::variable_value("adsi_cur_sym").c_str());
  const std::unique_ptr<char, void (*)(char*)> owned(formatted, ADSIWrdsFree);
  if (rc != 0) {
    verbs::log_vms(495, p.text);
    if (rc == ADSIWRDS_RC_MEMORY) return rc;
  }
  try {
    out = fitted(rc == 0 && formatted != nullptr ? formatted : value, p);
  } catch (const std::bad_alloc&) {
    return ADSIWRDS_RC_MEMORY;
  }
  return 0;
}

int16_t set_parameters(const ADSILIST* list, const char* function, const std::string& language) {
  ADSIFUNC fn{};
  if (FindADSIFunction(list, &fn, function) == 0) return kNoFunction;
  if (fn.adsi_flag == 0) return kNotSendable;
  // A fresh list every time: a function without parameters sends none.
  if (const int16_t rc = VAinitParm(verbs::line()); rc != 0) return rc;
  for (int16_t i = 0; i < fn.count; ++i) {
    std::string text;
    if (const int16_t rc = parameter_text(fn.parms[i], language, text); rc != 0) return rc;
    if (const int16_t rc = VAaddParm(verbs::line(), text.c_str()); rc != 0) return rc;
  }
  return 0;
}

// ---- Send_ADSI: the steps ----------------------------------------------------------

struct Send {
  std::string script;
  std::string function;  // empty: the main function
  int16_t mode = 1;
};

// The arguments: true when good; false after their messages.
bool send_arguments(int16_t count, const char* types, char** args, Send& s) {
  bool good = true;
  const char* script = verbs::argument(count, types, args, 0);
  if (script == nullptr || script[0] == '\0') {
    verbs::log_vms(487);
    good = false;
  }
  s.script = script != nullptr ? script : "";
  const char* function = verbs::argument(count, types, args, 1);
  if (count > 1 && types[1] == 'V' && (function == nullptr || function[0] == '\0')) {
    verbs::log_vms(488);
    good = false;
  }
  s.function = function != nullptr ? function : "";
  const char* mode = verbs::argument(count, types, args, 2);
  const char m = mode != nullptr ? static_cast<char>(std::toupper(mode[0])) : '\0';
  if (m != 'V' && m != 'D') {
    verbs::log_vms(489);
    return false;
  }
  s.mode = m == 'V' ? 1 : 0;
  return good;
}

// A telephony failure reported: 15.
int16_t failed(int16_t rc) {
  vmsmverr(rc, va_srverrF());
  return verbs::kFailure;
}

int16_t resolved_result(int16_t rc, const Send& s) {
  // A script cached as missing (5) is not found either.
  if (rc == ADSI_RC_NOT_IN_FILE || rc == 5 || rc == 207) {
    verbs::log_vms(478, s.script.c_str());
    return kArgumentFault;
  }
  return failed(rc);
}

int16_t parameters_result(int16_t rc, const Send& s) {
  switch (rc) {
    case kNoFunction: {
      char insert[40];
      std::snprintf(insert, sizeof insert, "%.20s in %.5s",
                    s.function.empty() ? "main" : s.function.c_str(), s.script.c_str());
      verbs::log_vms(479, insert);
      return kArgumentFault;
    }
    case kNoVariable:
      verbs::log_vms(477);
      return kArgumentFault;
    case kNotSendable:
      verbs::log_vms(490);
      return kArgumentFault;
    case ADSIWRDS_RC_MEMORY:
      verbs::log_vms(494);
      return verbs::kFailure;
    default:
      return failed(rc);
  }
}

int16_t played(int16_t rc) {
  return verbs::detail_result(rc, {{14, 480, 3}, {26, 482, 1}, {27, 481, 2}, {28, 491, 4}});
}

int16_t send_attached(const Send& s) {
  const VLANG* lang = vmsvgvlc();
  const std::string language = lang != nullptr ? lang->code : "US";
  Loaded loaded;
  if (const int16_t rc = resolve(s.script, language, loaded); rc != 0)
    return resolved_result(rc, s);
  const char* function = s.function.empty() ? "FDM" : s.function.c_str();
  if (const int16_t rc = set_parameters(loaded.list, function, language); rc != 0)
    return parameters_result(rc, s);
  const int16_t session = verbs::line();
  if (const int16_t rc = VAinitFL(session); rc != 0) return failed(rc);
  if (const int16_t rc =
          VAaddFL(session, loaded.server.c_str(), loaded.file.c_str(), s.script.c_str());
      rc != 0)
    return failed(rc);
  return played(VAplayADSI(session, s.function.empty() ? nullptr : s.function.c_str(), s.mode));
}

}  // namespace

extern "C" {

int16_t Get_ADSI(int16_t count, const char* types, char** args) {
  const std::time_t start = std::time(nullptr);
  Receive r;
  if (!receive_arguments(count, types, args, r)) return kArgumentFault;
  std::string text;
  try {
    text.reserve(static_cast<std::size_t>(r.most) + 1);
  } catch (const std::bad_alloc&) {
    verbs::log_vms(156);
    return verbs::kFailure;
  }
  std::string tones;
  for (;;) {
    const Read read = read_character(start, r.seconds, tones);
    if (read == Read::HungUp) return 14;
    if (read == Read::Failed) return verbs::kFailure;
    if (read == Read::TimeOver) break;
    const int c = decoded(tones);
    if (c < 0) {
      store_text(r.name, text);
      return 3;
    }
    text += static_cast<char>(c);
    if (r.term != nullptr && std::strchr(r.term, c) != nullptr) {
      create_put_var("ADSI_term_char", std::string(1, static_cast<char>(c)).c_str(), 4);
      store_text(r.name, text);
      return 2;
    }
    if (static_cast<long>(text.size()) >= r.most) {
      store_text(r.name, text);
      return 1;
    }
  }
  store_text(r.name, text);
  return 0;
}

int16_t Send_ADSI(int16_t count, const char* types, char** args) {
  Send s;
  if (!send_arguments(count, types, args, s)) return kArgumentFault;
  const int16_t session = verbs::line();
  const int16_t rc = VAattach(session, VA_RES_ADS, nullptr);
  const int16_t detail = rc == -1 ? va_srverrF() : 0;
  if (rc == -1 && detail == 14) return 3;
  if (rc != 0 && !(rc == -1 && detail == 21)) return failed(rc);
  const int16_t result = send_attached(s);
  if (rc == 0) VAdetach(session, VA_RES_ADS);
  return result;
}

}  // extern "C"

VS_PLUGIN_EXPORT(Get_ADSI, ACTION_FN);
VS_PLUGIN_EXPORT(Send_ADSI, ACTION_FN);
