// The state-table to REXX converter.
#include "stconv.h"

#include <locale.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "dbifc.h"
#include "sttab.h"
#include "vadproto.h"

namespace appstor {

namespace {

constexpr char kRule[] =
    "/*****************************************************************************/\n";
constexpr char kEmpty[] =
    "/*                                                                           */\n";
constexpr char kIndent[] = "        ";

// A step as the converter reads it: every text within its width.
struct Step {
  STEP s;
  bool found = false;  // the action's definition was read
  bool skip = false;   // reading it failed: nothing is written
  ActionInfo action;

  std::string_view key() const { return {s.key, ::strnlen(s.key, ACT_KEY_LEN)}; }
  std::string_view comment() const { return {s.comment, ::strnlen(s.comment, ST_COMMENT_LEN)}; }
  char type(int k) const { return s.parm[k].type; }
  std::string_view value(int k) const {
    return {s.parm[k].value, ::strnlen(s.parm[k].value, ST_VALUE_LEN)};
  }
  bool is(std::initializer_list<const char*> keys) const {
    for (const char* k : keys)
      if (key() == k) return true;
    return false;
  }
};

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  bool ok() const { return ok_; }

  void add(std::string_view text) { out_ += text; }
  void addf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[256];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n > 0)
      out_.append(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
  }
  // A text written as a name: it must be a REXX symbol.
  std::string name(std::string_view v) {
    if (!rexx_symbol(v)) ok_ = false;
    return std::string(v);
  }
  // A text inside a comment: "*/" and "/*" broken up, so the comment
  // neither ends nor nests.
  static std::string commented(std::string_view t) {
    std::string r;
    for (std::size_t i = 0; i < t.size(); ++i) {
      r += t[i];
      if (i + 1 < t.size() &&
          ((t[i] == '*' && t[i + 1] == '/') || (t[i] == '/' && t[i + 1] == '*')))
        r += ' ';
    }
    return r;
  }
  static std::string quoted(std::string_view v) {
    std::string r = "'";
    for (char ch : v) r += ch == '\'' ? std::string("''") : std::string(1, ch);
    return r + "'";
  }
  std::string operand(const Step& st, int k) {
    return st.type(k) == 'V' ? name(st.value(k)) : quoted(st.value(k));
  }
  std::string argument(const Step& st, int k) {
    if (st.type(k) == 'V') return name(st.value(k));
    return st.type(k) == 'C' ? quoted(st.value(k)) : std::string();
  }

 private:
  std::string& out_;
  bool ok_ = true;
};

// ---- Header ------------------------------------------------------------------

void header(Writer& w, std::string_view appl, std::string_view stamp,
            const std::vector<Step>& steps) {
  w.add(kRule);
  w.add(kEmpty);
  w.addf("/*  Application Name:   %-53.53s*/\n", std::string(appl).c_str());
  w.add(kEmpty);
  w.addf("/*  Converted to RXRUN: %-53.53s*/\n", std::string(stamp).c_str());
  w.add(kEmpty);
  w.add(kRule);
  w.add("/*  Step    Action Name         Comment                           Incomplete */\n");
  w.add("/*  Number                                                        Step?      */\n");
  w.add("/*  ------  ------------------  --------------------------------  ---------- */\n");
  for (const Step& st : steps) {
    const std::string action = st.found ? Writer::commented(st.action.name) : std::string();
    w.addf("/*  S%04d   %-18s  %-32s", st.s.number, action.c_str(),
           Writer::commented(st.comment()).c_str());
    w.add(st.s.incomplete == 1 ? "    (YES)    */\n" : "             */\n");
  }
  w.add(std::string(kRule) + "\n");
  w.add("Signal On Error Name Error\n\n");
  w.add("/* If a parameter is specified, then jump to the step specified              */\n\n");
  w.add("Arg InitialStep .\n");
  w.add("If  InitialStep <> \"\" then Signal Value InitialStep\n\n");
}

// ---- Jumps -----------------------------------------------------------------------

struct Around {
  int16_t previous = 0;
  int16_t next = 0;
};

// The target of an edge value: none for -2 and for the next step.
std::optional<int16_t> target(int16_t v, Around a) {
  if (v == ST_EDGE_SAVED) return a.previous;
  if (v == ST_EDGE_NEXT || v == a.next) return std::nullopt;
  return v;
}

void single_jump(Writer& w, const Step& st, Around a) {
  for (int16_t v : st.s.edge) {
    if (v == 0) continue;
    w.add(kIndent);
    if (const auto t = target(v, a)) w.addf("Signal S%04d \n", *t);
    w.add("\n");
    return;
  }
}

void select_clause(Writer& w, const Step& st, Around a, bool result_form) {
  w.addf("%sSelect\n", kIndent);
  for (int i = 0; i < ACT_EDGES; ++i) {
    if (st.s.edge[i] == 0) continue;
    w.add(kIndent);
    w.add(result_form ? "  When RESULT = " : "  When RC = ");
    if (i <= 11) w.addf("RXRUN_RC%-2d", i);
    if (i > 11) w.add(i == 12 ? "RXRUN_T1  " : i == 13 ? "RXRUN_T2  " : "RXRUN_HUP ");
    w.add(" Then ");
    if (const auto t = target(st.s.edge[i], a)) {
      w.addf("Signal S%04d ", *t);
    } else {
      w.add("NOP          ");
    }
    const std::string label = Writer::commented(st.action.labels[static_cast<std::size_t>(i)]);
    w.addf("/* %-20s */\n", label.c_str());
  }
  w.add(kIndent);
  w.add("  Otherwise Do; ");
  if (result_form) w.add("RC=RESULT; ");
  w.addf("STEPNUMBER = S%04d; Signal Error; End;\n", st.s.number);
  w.add(kIndent);
  w.add("End\n\n");
}

// ---- Steps -----------------------------------------------------------------------

void attention(Writer& w, const Step& st, const char* first, const char* second) {
  w.addf("S%04d:  ********** ATTENTION!!! **********\n\n", st.s.number);
  w.add(first);
  w.add(second);
  w.add("        This is an intentional syntax error...\n\n");
}

// "S0010:  " and the comment's end " /* T */\n" around a clause.
void clause(Writer& w, const Step& st, const std::string& text) {
  w.addf("S%04d:  ", st.s.number);
  w.add(text);
  w.add(" /* " + Writer::commented(st.comment()) + " */\n");
}

void action_call(Writer& w, Step st) {
  const auto force = [&st](std::initializer_list<const char*> keys, std::initializer_list<int> ks) {
    if (st.is(keys))
      for (int k : ks) st.s.parm[k].type = 'C';
  };
  force({"/12"}, {3});
  force({"/18"}, {2, 3});
  force({"/25", "/34", "/46", "/47", "/59", "/63"}, {0});
  force({"/27"}, {2});
  force({"/42", "/45"}, {1});
  int last = -1;
  for (int k = 0; k < ST_PARMS; ++k)
    if (st.type(k) == 'C' || st.type(k) == 'V') last = k;
  // Built by appending: g++ 12 at -O3 takes a prefix inserted before a
  // string for an overlapping copy (a false -Wrestrict).
  std::string call = "RC = RXRUN(";
  call += w.name(st.action.name);
  for (int k = 0; k <= last; ++k) call.append(",").append(w.argument(st, k));
  w.addf("S%04d:  ", st.s.number);
  w.add(call + ") /* " + Writer::commented(st.comment()) + " */\n");
}

void call_program(Writer& w, const Step& st) {
  w.addf("S%04d:  /* %s */\n", st.s.number, Writer::commented(st.comment()).c_str());
  const bool named = st.type(0) == 'V';
  const std::string program = w.name(st.value(0));
  const std::string callee = named ? "(" + program + ")" : w.name(program + ".trx");
  if (named) w.add(std::string(kIndent) + program + " = " + program + "'.trx'\n");
  const char* note =
      "\n/* NOTE: The jump to the initial step (in the call below) will only work if  */\n"
      "/*       the called program has been converted using the same process.       */\n\n";
  const std::string start(st.value(1));
  const long first = std::strtol(start.c_str(), nullptr, 10);
  if (st.type(1) == 'C' && first != 0) {
    w.add(note);
    w.addf("%sCall %s 'S%04ld'\n", kIndent, callee.c_str(), first);
  } else if (st.type(1) == 'V') {
    const std::string v = w.name(start);
    w.add(note);
    w.add(std::string(kIndent) + "if " + v + " <> 0 then Call " + callee + " 'S'right(" + v +
          ",4,'0')\n");
    w.add(std::string(kIndent) + "else Call " + callee + "\n");
  } else {
    w.add(std::string(kIndent) + "Call " + callee + "\n");
  }
  if (named) w.add(std::string(kIndent) + program + " = changestr('.trx'," + program + ",'')\n");
}

// Steps written as plain REXX, then a single jump: false for another key.
bool plain_rexx(Writer& w, const Step& st, Around a) {
  const int16_t n = st.s.number;
  if (st.is({"/20"})) {
    w.addf("S%04d:  /* %s */\n", n, Writer::commented(st.comment()).c_str());
  } else if (st.is({"/21"})) {
    w.addf("S%04d:  /* Create_Variable not required for %s ", n,
           Writer::commented(st.value(1)).c_str());
    // Built by appending: g++ 12 at -O3 takes a prefix inserted before a
    // string for an overlapping copy (a false -Wrestrict).
    std::string quoted = "'";
    w.add(quoted.append(Writer::commented(st.value(0))).append("'\n"));
    w.add("           It will automatically be created when it is set. */\n");
  } else if (st.is({"/22"})) {
    clause(w, st, w.name(st.value(0)) + " = " + w.operand(st, 1));
  } else if (st.is({"/31"})) {
    clause(w, st, w.name(st.value(0)) + " = " + w.operand(st, 1) + " || " + w.operand(st, 2));
  } else if (st.is({"/32"})) {
    clause(w, st,
           w.name(st.value(0)) + " = Substr(" + w.operand(st, 1) + "," + w.operand(st, 2) + "," +
               w.operand(st, 3) + ")");
  } else if (st.is({"/33"})) {
    clause(w, st, w.name(st.value(0)) + " = Length(" + w.operand(st, 1) + ")");
  } else if (st.is({"/41"})) {
    clause(w, st, "Drop " + w.name(st.value(0)));
  } else if (st.is({"/73"})) {
    clause(w, st, "timeout_value = " + w.operand(st, 0));
  } else {
    return false;
  }
  single_jump(w, st, a);
  return true;
}

void body_step(Writer& w, const Step& st, Around a) {
  if (st.skip) return;
  if (!st.found) {
    attention(w, st, "        This action cannot be found. Please ensure the correct\n",
              "        User Action Definition file is available.\n\n");
  } else if (st.is({"/07", "/15", "/16", "/17"})) {
    attention(w, st, "        This action is no longer supported. Please rewrite\n",
              "        the VPE program and remove this call.\n\n");
  } else if (plain_rexx(w, st, a)) {
  } else if (st.is({"/39"})) {
    call_program(w, st);
    select_clause(w, st, a, true);
  } else if (st.is({"/40"})) {
    w.addf("S%04d:  Return ", st.s.number);
    w.add(w.argument(st, 0) + " /* " + Writer::commented(st.comment()) + " */\n\n");
  } else {
    if (st.is({"/23", "/24", "/25", "/34", "/55"}))
      w.add(
          "/* NOTE: The action below could be performed using the REXX language. It is  */\n"
          "/*       recommended that you use the functionality of REXX to perform this  */\n"
          "/*       operation in future programs. However, the action has been used     */\n"
          "/*       here to ensure the code behaviour is identical to the VPE program.  */\n\n");
    action_call(w, st);
    select_clause(w, st, a, false);
  }
}

void trailer(Writer& w, std::string_view appl) {
  w.add("Return\n\n");
  w.add("Error:  Say 'Error Running Application " + std::string(appl) + ":'\n");
  w.add("        Say '   Step Number        = 'STEPNUMBER\n");
  w.add("        Say '   Action Return Code = 'RC\n");
  w.add("        Say '   Source Code Line   = 'SIGL\n");
  w.add("        Return RXRUN_SYSERR\n");
}

std::vector<Step> read_steps(std::string_view steps, const ActionLookup& lookup) {
  std::vector<Step> out(steps.size() / ST_STEP_SIZE);
  for (std::size_t i = 0; i < out.size(); ++i) {
    Step& st = out[i];
    std::memcpy(&st.s, steps.data() + i * ST_STEP_SIZE, ST_STEP_SIZE);
    const int16_t rc = lookup(std::string_view(st.s.key, ACT_KEY_LEN), st.action);
    st.found = rc == 0;
    st.skip = rc != 0 && rc != DBIFC_RC_NOT_FOUND;
  }
  return out;
}

}  // namespace

bool rexx_symbol(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && std::strchr("._!?@#$", ch) == nullptr)
      return false;
  return true;
}

int32_t convert_steps(std::string_view steps, std::string_view appl, std::string_view stamp,
                      const ActionLookup& lookup, std::string& out) {
  out.clear();
  std::string upper(appl);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::vector<Step> all = read_steps(steps, lookup);
  Writer w(out);
  header(w, upper, stamp, all);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Around a{i == 0 ? int16_t{0} : all[i - 1].s.number,
                   i + 1 < all.size() ? all[i + 1].s.number : int16_t{0}};
    body_step(w, all[i], a);
  }
  trailer(w, upper);
  if (w.ok()) return 0;
  out.clear();
  return VAD_RC_MALFORMED;
}

std::string conversion_stamp(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[64] = {};
  if (locale_t c = ::newlocale(LC_ALL_MASK, "C", nullptr); c != nullptr) {
    ::strftime_l(text, sizeof text, "%a %b %e %H:%M:%S %Y", &tm, c);
    ::freelocale(c);
  }
  return text;
}

}  // namespace appstor
