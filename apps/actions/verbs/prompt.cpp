// Play_Module: a prompt composed from a voice logic module into the play
// list (voice and text segments, text strings and the segments a language
// processor names for numbers, amounts, dates and times) and played as a
// sequence of telephony requests; the prompt's repeat state.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sttab.h"
#include "verbs.h"
#include "verbs_int.h"
#include "vlmwalk.h"
#include "vslng.h"

namespace {

constexpr std::size_t kListPieces = 128;  // and the end marker: 129 slots
constexpr int kModuleBuffer = 4 + 32768;

enum Kind { kVoice = 0, kText = 1, kString = 2, kEnd = -1 };

struct Piece {
  Kind kind = kEnd;
  std::string server, file, key;  // segments
  std::string text;               // text strings
};

// The module's prompt state: one thread calls the actions.
struct Prompt {
  std::vector<Piece> list;
  std::string module;
  std::string language = "US";
  bool text_for_voice = false;
  bool full_logged = false;
  bool processor_failed = false;
  vs::Module processor;
  LANGPROC_FN langproc = nullptr;
  std::string loaded_for;
};

// The composer works on Play_Module's state, or on the asynchronous
// play's own while an AsyncState lives.
Prompt*& active() {
  static Prompt play;
  static Prompt* a = &play;
  return a;
}

Prompt& prompt() { return *active(); }

class AsyncState {
 public:
  AsyncState() : old_(active()) {
    static Prompt async;
    active() = &async;
  }
  ~AsyncState() { active() = old_; }
  AsyncState(const AsyncState&) = delete;
  AsyncState& operator=(const AsyncState&) = delete;

 private:
  Prompt* old_;
};

// ---- Composition ----------------------------------------------------------

// True when the list is full: the piece is dropped (logged once per
// composition).
bool full(const std::string& name) {
  Prompt& p = prompt();
  if (p.list.size() < kListPieces) return false;
  if (!p.full_logged) verbs::log_vms(46, name.c_str());
  p.full_logged = true;
  return true;
}

void add(Piece piece, const std::string& name) {
  if (!full(name)) prompt().list.push_back(std::move(piece));
}

void add_segment(const std::string& name, bool voice) {
  const std::string& module = prompt().module;
  if (name.empty() || name.size() > 15) {
    verbs::log_vms(291);
    return;
  }
  if (full(name)) return;
  char server[VCB_NAME_LEN] = {};
  char file[32] = {};
  const int16_t rc =
      voice ? vmsmfvsg(name.c_str(), server, file) : vmsmftsg(name.c_str(), server, file);
  if (rc != 0) {
    const std::string where = "VLM(" + module + (voice ? ") Seg(" : ") Txt(") + name + ")";
    verbs::log_vms(137, where.c_str());
    return;
  }
  add({voice ? kVoice : kText, server, file, name, {}}, name);
}

// The language processor of the prompt's language, loaded when another
// one is: false when it cannot be had.
bool load_processor() {
  Prompt& p = prompt();
  if (p.langproc != nullptr && strcasecmp(p.loaded_for.c_str(), p.language.c_str()) == 0)
    return true;
  p.langproc = nullptr;
  p.processor.reset();
  p.loaded_for.clear();
  // The name comes from the language table: letters and digits only, the
  // module from the installation directory alone.
  for (const char c : p.language)
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) return false;
  p.processor = vs::Module(vs::installed_module("VSLNG" + p.language).c_str());
  if (!p.processor) return false;
  p.langproc = reinterpret_cast<LANGPROC_FN>(p.processor.entry("langproc"));
  if (p.langproc == nullptr) {
    p.processor.reset();
    return false;
  }
  p.loaded_for = p.language;
  return true;
}

struct ProcessorPiece {
  int16_t function;
  const char* kind;
};

std::optional<ProcessorPiece> processor_piece(uint8_t code) {
  switch (code) {
    case 15:
      return ProcessorPiece{LANGPROC_STR, "STR"};
    case 14:
      return ProcessorPiece{LANGPROC_NUM, "NUM"};
    case 22:
      return ProcessorPiece{LANGPROC_CUR, "CUR"};
    case 16:
    case 18:
    case 19:
    case 20:
    case 21:
    case 24:
      return ProcessorPiece{LANGPROC_DAT, "DAT"};
    case 17:
      return ProcessorPiece{LANGPROC_TIM, "TIM"};
    case 23:
      return ProcessorPiece{LANGPROC_CTR, "CTR"};
    default:
      return std::nullopt;
  }
}

// The edit format: VSLNG_EDIT_ + language, cut to five characters.
std::optional<std::string> edit_format() {
  const std::string& code = prompt().language;
  const std::string name = "VSLNG_EDIT_" + (code.empty() ? std::string("US") : code);
  const char* v = vmsvgvar(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v).substr(0, 5);
}

void add_spoken(uint8_t code, const ProcessorPiece& piece, const std::string& value) {
  Prompt& p = prompt();
  if (!load_processor()) {
    verbs::log_vms(281, piece.kind);
    p.processor_failed = true;
    return;
  }
  const bool date = piece.function == LANGPROC_DAT;
  const std::optional<std::string> edit = edit_format();
  LANGPROC_RESULT result{};
  p.langproc(piece.function, value.c_str(), date ? code : 0, date ? vmsdwgi(value.c_str()) : 0,
             &result, edit ? edit->c_str() : nullptr);
  if (result.rc != 0) {
    verbs::log_vms(result.rc, value.c_str());
    return;
  }
  const int count = result.count < 0 ? 0 : std::min<int>(result.count, LANGPROC_MAX_NAMES);
  for (int i = 0; i < count; ++i)
    add_segment(std::string(result.names[i], strnlen(result.names[i], LANGPROC_NAME_LEN)), true);
}

void add_piece(const vlm::Element& e) {
  const char* value =
      e.first.present ? vmsmgprm(e.first.type, e.first.text.c_str()) : static_cast<char*>(nullptr);
  if (value == nullptr) {
    verbs::log_vms(42, prompt().module.c_str());
    return;
  }
  const std::string v = value;  // a variable's value may change with the list
  if (e.code == 13 || e.code == 25) {
    add_segment(v, e.code == 13);
  } else if (e.code == 26) {
    add({kString, {}, {}, {}, v}, "text string");
  } else if (const auto piece = processor_piece(e.code)) {
    add_spoken(e.code, *piece, v);
  }
}

// A whole decimal number within 32 bits.
std::optional<long> number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v > INT32_MAX || v < INT32_MIN) return std::nullopt;
  return v;
}

bool holds(uint8_t code, int order) {
  switch ((code - 1) % 6) {
    case 0:
      return order == 0;
    case 1:
      return order > 0;
    case 2:
      return order < 0;
    case 3:
      return order != 0;
    case 4:
      return order >= 0;
    default:
      return order <= 0;
  }
}

// A condition: false when an operand is missing or, for the numeric
// codes, not a number (logged).
bool condition(const vlm::Element& e) {
  const std::string& module = prompt().module;
  const vlm::Operand* ops[2] = {&e.first, &e.second};
  std::string values[2];
  for (int i = 0; i < 2; ++i) {
    const char* v = ops[i]->present ? vmsmgprm(ops[i]->type, ops[i]->text.c_str()) : nullptr;
    if (v == nullptr || (e.code <= 6 && !number(v))) {
      verbs::log_vms(44 + i, module.c_str());
      return false;
    }
    values[i] = v;
  }
  if (e.code <= 6) {
    const long a = *number(values[0]);
    const long b = *number(values[1]);
    return holds(e.code, a < b ? -1 : (a > b ? 1 : 0));
  }
  const int order = strcasecmp(values[0].c_str(), values[1].c_str());
  return holds(e.code, order < 0 ? -1 : (order > 0 ? 1 : 0));
}

void compose(const unsigned char* elements, std::size_t length) {
  Prompt& p = prompt();
  p.list.clear();
  p.full_logged = false;
  bool skip = false;
  vlm::walk(elements, length, [&](const vlm::Element& e) {
    if (skip) {
      skip = false;
      return;
    }
    if (e.code >= 1 && e.code <= vlm::kLastCondition) {
      skip = !condition(e);
    } else if (e.code >= vlm::kFirstPiece && e.code <= vlm::kLastPiece) {
      add_piece(e);
    } else {
      verbs::log_vms(41, p.module.c_str());
    }
  });
  p.list.push_back({kEnd, {}, {}, {}, {}});
}

// The asynchronous play's composition: voice segments only, counting the
// pieces and the elements a false condition leaves out. False after a text
// piece ("vms0164") or a language processor that could not be had.
bool compose_voice_only(const unsigned char* elements, std::size_t length,
                        verbs::AsyncComposition& out) {
  Prompt& p = prompt();
  p.list.clear();
  p.full_logged = false;
  bool skip = false;
  bool text = false;
  const auto count = [&] {
    ++out.pieces;
    if (out.start == 0 && out.pieces >= out.first_piece) out.start = p.list.size() + 1;
  };
  vlm::walk(elements, length, [&](const vlm::Element& e) {
    if (text || p.processor_failed) return;
    if (skip) {
      skip = false;
      count();
    } else if (e.code >= 1 && e.code <= vlm::kLastCondition) {
      skip = !condition(e);
    } else if (e.code == 25 || e.code == 26) {
      verbs::log_vms(164);
      text = true;
    } else if (e.code >= vlm::kFirstPiece && e.code <= vlm::kLastPiece) {
      count();
      add_piece(e);
    } else {
      verbs::log_vms(41, p.module.c_str());
    }
  });
  for (const Piece& e : p.list) out.segments.push_back({e.server, e.file, e.key});
  return !text && !p.processor_failed;
}

// ---- Repeat state -----------------------------------------------------------

void note_repeat(int16_t repeat, int16_t timeout) {
  APPLREC* a = vmsmgetvcb()->appl;
  if (a == nullptr) return;
  const STEP* step = apm_current_step();
  const int32_t s = step != nullptr ? step->number : -1;
  if (a->prompt_step == s && a->timeout_flag != 0) {
    if (a->repeat_count >= a->logic_repeat - 1) vmsvpvar("last_repeat", "1");
    ++a->repeat_count;
    return;
  }
  a->timeout_flag = 0;
  a->prompt_step = s;
  a->logic_repeat = repeat;
  a->logic_timeout = timeout;
  vmsvpvar("timeout_value", std::to_string(timeout).c_str());
  a->repeat_count = 1;
  vmsvpvar("last_repeat", "0");
  vmsvpvar("timeout_flag", "0");
}

// Reads the module (repeat count, time-out, elements) and keeps its repeat
// state: the elements' length, or nullopt after "vms0040".
std::optional<std::size_t> read_module(const char* name, std::vector<char>& buffer) {
  buffer.assign(kModuleBuffer, '\0');
  int16_t length = 0;
  char server[VCB_NAME_LEN] = {};
  char file[32] = {};
  if (vmsmrvld(name, buffer.data(), &length, server, file) != 0 || length < 4) {
    verbs::log_vms(40, name);
    return std::nullopt;
  }
  int16_t repeat = 0;
  int16_t timeout = 0;
  std::memcpy(&repeat, buffer.data(), 2);
  std::memcpy(&timeout, buffer.data() + 2, 2);
  note_repeat(repeat, timeout);
  return static_cast<std::size_t>(length) - 4;
}

// ---- Playing ----------------------------------------------------------------

struct Playing {
  verbs::Listen listen;
  bool tone = false;
};

// A play request's result: -1 go on, else the action's result.
int16_t after_play(Playing& p, int16_t rc, bool listened, char reply) {
  switch (rc) {
    case 0:
      return -1;
    case 1:
      if (p.listen.tones_end) return 1;
      p.tone = true;
      return -1;
    case 2:
      return 14;
    case 20:
      return 3;
    case 21:
      return verbs::spoken_reply(reply) ? 4 : 2;
    case 26:
      return 9;
    default:
      break;
  }
  const int16_t detail = va_srverrF();
  if (rc == -1 && detail == 14) {
    if (listened) return 5;
    verbs::log_gerr(600 + detail);
    return 6;
  }
  vmsmverr(rc, detail);
  return 15;
}

// A text string spoken at once: VAplayS knows no ending of its own
// beside a tone and the hang-up.
int16_t say(Playing& p, const std::string& text) {
  const int16_t rc = VAplayS(verbs::line(), p.listen.tones_end ? 1 : 0, text.c_str());
  if (rc == 0 || rc == 1 || rc == 2 || rc == -1) return after_play(p, rc, false, 0);
  vmsmverr(rc, va_srverrF());
  return 15;
}

int16_t play_collected(Playing& p, Kind kind) {
  const int16_t s = verbs::line();
  const int16_t term = p.listen.tones_end ? 1 : 0;
  if (kind == kVoice && !prompt().text_for_voice) {
    if (p.listen.vocabulary != 0) {
      char reply = 0;
      const int16_t rc = VAplayVR(s, term, p.listen.vocabulary, p.listen.mode, &reply);
      return after_play(p, rc, true, reply);
    }
    return after_play(p, VAplayV(s, term), false, 0);
  }
  return after_play(p, VAplayT(s, term), false, 0);
}

int16_t play_list(const verbs::Listen& listen) {
  Playing p{listen};
  const int16_t s = verbs::line();
  VAinitFL(s);
  std::optional<Kind> previous;
  int collected = 0;
  for (const Piece& e : prompt().list) {
    if (!previous || e.kind != *previous) {
      if (collected > 0)
        if (const int16_t r = play_collected(p, *previous); r >= 0) return r;
      VAinitFL(s);
      collected = 0;
      if (e.kind == kEnd) break;
      previous = e.kind;
    }
    if (e.kind == kString) {
      if (const int16_t r = say(p, e.text); r >= 0) return r;
    } else {
      VAaddFL(s, e.server.c_str(), e.file.c_str(), e.key.c_str());
      ++collected;
    }
  }
  return p.tone ? 1 : 0;
}

// Arguments 2 and 3: false after a fault is logged.
bool listening(int16_t count, const char* types, char** args, verbs::Listen& l, int message) {
  if (const char* t = verbs::argument(count, types, args, 1); t != nullptr)
    l.tones_end = !(t[0] == 'Y' || t[0] == 'y');
  if (const char* v = verbs::argument(count, types, args, 2); v != nullptr)
    return verbs::vocabulary(v, l, message);
  return true;
}

void take_settings() {
  Prompt& p = prompt();
  const VLANG* l = vmsvgvlc();
  p.language = l != nullptr && l->code[0] != '\0' ? l->code : "US";
  const char* t = vmsvgvar("text_for_voice");
  p.text_for_voice = t != nullptr && (t[0] == 'Y' || t[0] == 'y' || t[0] == '1');
  p.processor_failed = false;
}

}  // namespace

namespace verbs {

bool vocabulary(const char* value, Listen& l, int message) {
  const int n = std::atoi(value);
  if (n < -1) {
    log_vms(message);
    return false;
  }
  l.vocabulary = static_cast<int16_t>(n == -1 ? 1 : n);
  l.mode = static_cast<int16_t>(n == -1 ? 1 : (n > 0 ? 2 : 0));
  return true;
}

bool spoken_reply(char c) {
  const char reply[2] = {c, '\0'};
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == 'U' || upper == 'G' || upper == 'S') {
    create_put_var("resp_term_char", reply, 2);
    create_put_var("last_voice_resp", reply, 2);
    return true;
  }
  create_put_var("last_voice_resp", reply, 2);
  vmsvcvar("resp_term_char", 'G');
  if (upper == 'T') create_put_var("resp_term_char", reply, 4);
  return false;
}

void empty_play_list() { prompt().list.clear(); }

int16_t play_module(const char* name, const Listen& listen) {
  Prompt& p = prompt();
  p.module = name;
  take_settings();
  std::vector<char> buffer;
  const std::optional<std::size_t> length = read_module(name, buffer);
  if (!length) return 0;
  compose(reinterpret_cast<const unsigned char*>(buffer.data()) + 4, *length);
  if (p.processor_failed) return 15;
  return play_list(listen);
}

std::optional<std::string> module_argument(int16_t count, const char* types, char** args) {
  const char* name = argument(count, types, args, 0);
  if (name == nullptr) {
    log_vms(39);
    return std::nullopt;
  }
  if (!length_in(name, 1, 15)) {
    log_vms(38, name);
    return std::nullopt;
  }
  return std::string(name);
}

int16_t compose_async(const char* name, AsyncComposition& out) {
  const AsyncState state;
  Prompt& p = prompt();
  p.module = name;
  p.processor_failed = false;
  const VLANG* l = vmsvgvlc();
  p.language = l != nullptr && l->code[0] != '\0' ? l->code : "US";
  std::vector<char> buffer;
  const std::optional<std::size_t> length = read_module(name, buffer);
  if (!length) return 15;
  const bool ok =
      compose_voice_only(reinterpret_cast<const unsigned char*>(buffer.data()) + 4, *length, out);
  return ok ? -1 : 15;
}

}  // namespace verbs

extern "C" {

int16_t Play_Module(int16_t count, const char* types, char** args) {
  verbs::Listen listen;
  if (count < 1) {
    verbs::log_vms(37);
    return 15;
  }
  const std::optional<std::string> module = verbs::module_argument(count, types, args);
  if (!module) return 15;
  if (!listening(count, types, args, listen, 139)) return 15;
  return verbs::play_module(module->c_str(), listen);
}

int32_t verbs_test_play_list_size(void) { return static_cast<int32_t>(prompt().list.size()); }

}  // extern "C"

VS_PLUGIN_EXPORT(Play_Module, ACTION_FN);
