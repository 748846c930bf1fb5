// Parameter definitions of a card (its definition file) and the parameter
// data files of the levels of an option item: read into the status's
// parameter list, written back as "PARM" + four digits + ".DTA".
#include <cctype>
#include <string>

#include "phcfg.h"
#include "strutil.h"
#include "sysk_file.h"

using namespace phcfg;

namespace {

constexpr uint32_t kScrambled = CFG_FLAG_SCRAMBLED;
constexpr int32_t kUpdateOwn = 0;
constexpr int32_t kUpdateDelta = 1;
constexpr int32_t kUpdateBoth = 2;
constexpr int32_t kMaxFileNumber = 9999;

int32_t unable(TSCFG_STATUS* s, const char* keyword, int32_t rc) {
  trace_rc(std::string("Unable to find ") + keyword + " rc", rc);
  s->severity = TSCFG_SEVERITY_ERROR;
  return rc;
}

// ---- definitions ----

// Reads the keyword into the field when present; false when it is present
// but cannot be read. An absent keyword keeps the field's value (that of
// the preceding statement).
bool carry(TSCFG_STATUS* s, Stmts& st, const std::string& text, const char* keyword, char* field,
           std::size_t size, std::string* value = nullptr) {
  std::string v;
  const uint16_t rc = st.value(text, keyword, &v);
  if (rc == CFG_RC_NO_KEYWORD) return true;
  if (rc != 0) {
    unable(s, keyword, rc);
    return false;
  }
  if (field != nullptr) keep_value(s, field, size, v, keyword);
  if (value != nullptr) *value = v;
  return true;
}

// The choices of a LIST parameter; false when the list ended on a failure.
bool read_choices(TSCFG_STATUS* s, Stmts& st, PARM_ENTRY* p) {
  std::string sub, v;
  for (int32_t n = 0;; ++n) {
    const uint16_t rc = st.sub("LIST=", n == 0, &sub);
    if (rc == CFG_RC_NO_SUBSTMT) return true;
    if (rc != 0) {
      unable(s, "LIST=", rc);
      return false;
    }
    auto* c = new_item<CHOICE_ITEM>();
    if (c == nullptr) return false;
    list_add(&p->choices, c);
    if (uint16_t r = st.value(sub, "LIST=", &v)) {
      unable(s, "LIST=", r);
      return false;
    }
    keep_value(s, c->text, v, "LIST=");
    const uint16_t r = st.value(sub, "NUM=", &v);
    if (r != 0 && r != CFG_RC_NO_KEYWORD) {
      unable(s, "NUMBER=", r);
      return false;
    }
    keep_value(s, c->value, r == 0 ? v : std::to_string(n), "NUM=");
  }
}

// The keywords of one "PARM_ID=" statement over the preceding statement's
// values; false when a keyword cannot be read.
bool read_parm_keys(TSCFG_STATUS* s, Stmts& st, PARM_ENTRY* p) {
  const std::string& t = st.text();
  std::string kind, cls, protect;
  if (!carry(s, st, t, "PARM_ID=", p->id, sizeof p->id) ||
      !carry(s, st, t, "NAME=", p->name, sizeof p->name) ||
      !carry(s, st, t, "VALUE=", p->default_value, sizeof p->default_value) ||
      !carry(s, st, t, "HELP=", p->help, sizeof p->help) ||
      !carry(s, st, t, "PROTECT=", nullptr, 0, &protect) ||
      !carry(s, st, t, "TYPE=", nullptr, 0, &kind) || !carry(s, st, t, "CLASS=", nullptr, 0, &cls))
    return false;
  if (!protect.empty()) p->protect = same_ci(protect, "Y") ? 1 : 0;
  if (!kind.empty())
    p->kind = same_ci(kind, "LIST") ? PARM_KIND_LIST : same_ci(kind, "ASCII") ? PARM_KIND_ASCII : 0;
  if (!cls.empty()) p->parm_class = same_ci(cls, "CH") ? PARM_CLASS_CHANNEL : PARM_CLASS_CARD;
  if (p->kind == PARM_KIND_LIST) {
    p->units[0] = p->minimum[0] = p->maximum[0] = '\0';
    return true;
  }
  return carry(s, st, t, "UNITS=", p->units, sizeof p->units) &&
         carry(s, st, t, "MIN=", p->minimum, sizeof p->minimum) &&
         carry(s, st, t, "MAX=", p->maximum, sizeof p->maximum);
}

// Appends the entry: current value = default, no general or own value.
int32_t store_parm(TSCFG_STATUS* s, const PARM_ENTRY& p, PARM_ENTRY** out) {
  auto* e = new_item<PARM_ENTRY>();
  if (e == nullptr) return no_memory("store_parm");
  *e = p;
  e->next = e->prev = nullptr;
  e->choices = nullptr;
  copy_text(e->current, p.default_value);
  e->general[0] = e->own[0] = '\0';
  list_add(&s->parms, e);
  *out = e;
  return TSCFG_OK;
}

int32_t read_definitions(TSCFG_STATUS* s, const std::string& file) {
  Stmts st(s);
  const std::string path = read_path(inst_path(s->model, file));
  if (uint16_t rc = st.next(path, "TYPE=", true, kScrambled)) return rc;
  PARM_ENTRY prev{};
  int32_t last_failed_line = -1;
  for (bool first = true;; first = false) {
    const uint16_t rc = st.next(path, "PARM_ID=", first, kScrambled);
    if (rc == CFG_RC_NO_STMT) return TSCFG_OK;
    if (rc != 0) {
      unable(s, "PARM_ID=", rc);
      // A request that does not move the parser on would fail forever.
      if (st.error_line() == last_failed_line) return rc;
      last_failed_line = st.error_line();
      continue;
    }
    if (!read_parm_keys(s, st, &prev)) return TSCFG_OK;
    PARM_ENTRY* p = nullptr;
    if (int32_t r = store_parm(s, prev, &p)) return r;
    if (p->kind == PARM_KIND_LIST && !read_choices(s, st, p)) continue;
  }
}

// ---- values ----

void update_parm(TSCFG_STATUS* s, const std::string& id, const std::string& value, int32_t mode) {
  for (PARM_ENTRY* p = s->parms; p != nullptr; p = p->next) {
    if (!same_ci(p->id, id)) continue;
    if (mode == kUpdateOwn || mode == kUpdateBoth) keep_value(s, p->own, value, "VALUE=");
    if (mode == kUpdateDelta || mode == kUpdateBoth) {
      keep_value(s, p->general, value, "VALUE=");
      keep_value(s, p->current, value, "VALUE=");
    }
    return;
  }
}

// The values of a data file; 0 or the code that ended it.
int32_t read_values(TSCFG_STATUS* s, const std::string& file, int32_t mode) {
  Stmts st(s);
  const std::string path = read_path(inst_path(s->model, file));
  std::string id, value;
  for (bool first = true;; first = false) {
    const uint16_t rc = st.next(path, "PARM_ID=", first, kScrambled);
    if (rc == CFG_RC_NO_STMT) return first ? rc : TSCFG_OK;
    if (rc != 0) return unable(s, "PARM_ID=", rc);
    if (uint16_t r = st.value(st.text(), "PARM_ID=", &id)) return unable(s, "PARM_ID=", r);
    const uint16_t r = st.value(st.text(), "VALUE=", &value);
    if (r == CFG_RC_NO_KEYWORD) return TSCFG_OK;  // ends the file
    if (r != 0) return unable(s, "VALUE=", r);
    update_parm(s, id, value, mode);
  }
}

int32_t read_parameters(TSCFG_STATUS* s, const char* def, const char* general, const char* own,
                        int32_t inherit) {
  Flow f("read_parameters");
  int32_t rc = TSCFG_OK;
  if (!same_ci(def, s->loaded_def)) {
    unload_parm_list(&s->parms);
    keep_value(s, s->loaded_def, def, "DEF_FILE=");
    rc = read_definitions(s, def);
  }
  if (own[0] != '\0') rc = read_values(s, own, inherit != 0 ? kUpdateOwn : kUpdateDelta);
  if (general[0] != '\0') rc = read_values(s, general, kUpdateDelta);
  // Closes the data file in the parser session.
  Stmts(s).next("TEXT.TXT", "TYPE=", true, 0);
  return f.ret(rc == CFG_RC_NO_STMT ? TSCFG_OK : rc);
}

// ---- levels of an option item ----

bool is_parent(const OPTION_ITEM* o) { return o->indent == 0; }
bool is_channel(const OPTION_ITEM* o) { return o->card_chan != 0; }

// The file field of the item's level; null for a channel child without
// channel group.
char* target_field(OPTION_ITEM* o) {
  VSTS_ENTRY* e = o->vstsptr;
  if (is_parent(o)) return is_channel(o) ? e->all_chan_file : e->all_card_file;
  if (!is_channel(o)) return e->card_file;
  return o->pchan != nullptr ? o->pchan->chan_file : nullptr;
}

const char* level_value(const OPTION_ITEM* o, const PARM_ENTRY* p) {
  return is_parent(o) ? p->general : p->own;
}

int32_t check_file_usage(const TSCFG_STATUS* s, const char* name) {
  int32_t n = 0;
  for (const CHAN_GROUP* g = s->groups; g != nullptr; g = g->next)
    n += same_ci(g->chan_file, name) ? 1 : 0;
  return n >= 2 ? TSCFG_RC_SHARED : TSCFG_OK;
}

// The four digits of a counted name ("PARM" + digits + "." + three
// characters); -1 for a name that does not count.
int32_t file_number(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot - 1 != 3 || name.size() < 8) return -1;
  for (std::size_t i = 4; i < 8; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
  return std::stoi(name.substr(4, 4));
}

// A name after the highest "PARM*.DTA" of the directory; false when the
// next number needs five digits.
bool get_new_filename(const std::string& dir_file, std::string* out) {
  Flow f("get_new_filename");
  const std::size_t slash = dir_file.rfind('/');
  const std::string pattern =
      (slash == std::string::npos ? std::string() : dir_file.substr(0, slash + 1)) + "PARM*.DTA";
  int32_t highest = 0;
  char name[CS_MAX_FILENAME + 1];
  CS_FINDHANDLE h = 0;
  if (cs_file_findfirst(pattern.c_str(), &h, name, sizeof name) == 0) {
    do {
      const int32_t n = file_number(name);
      if (n > highest) highest = n;
    } while (cs_file_findnext(h, name, sizeof name) == 0);
    cs_file_findclose(h);
  }
  if (highest + 1 > kMaxFileNumber) {
    trace_fail("*** Error: no parameter file number left after PARM9999.DTA");
    f.ret(TSCFG_RC_WRITE);
    return false;
  }
  char digits[8];
  getdiglz(highest + 1, 4, digits);
  *out = std::string("PARM") + digits + ".DTA";
  f.ret(TSCFG_OK);
  return true;
}

void update_all_delta(TSCFG_STATUS* s, VSTS_ENTRY* from, const char* generic,
                      const std::string& name, int32_t card_chan) {
  Flow f("update_all_delta");
  for (VSTS_ENTRY* e = from; e != nullptr; e = e->next) {
    const HEADER_CARD* h = find_header(s->model, e->hw);
    if (h == nullptr) break;
    if (!same_ci(h->generic_name, generic)) continue;
    copy_text(card_chan != 0 ? e->all_chan_file : e->all_card_file, TSCFG_FILE, name);
  }
  f.ret(0);
}

// A value as it stands in a data file: in double quotes when it holds a
// blank or a separator, which would otherwise end it.
std::string value_text(const char* value) {
  const std::string v = value;
  return v.find_first_of(" \t;:=(),") == std::string::npos ? v : "\"" + v + "\"";
}

// The data file's lines of the item's parameters; empty when none has a
// value of the item's level.
std::string data_lines(const OPTION_ITEM* o, const PARM_ENTRY* list) {
  std::string lines;
  for (const PARM_ENTRY* p = list; p != nullptr; p = p->next) {
    if (p->parm_class != o->card_chan || level_value(o, p)[0] == '\0') continue;
    lines +=
        std::string("PARM_ID=") + p->id + "\n  VALUE=" + value_text(level_value(o, p)) + "\n;\n";
  }
  return lines;
}

// After the file is written: the name into the item's level.
int32_t record_file(TSCFG_STATUS* s, OPTION_ITEM* o, char* target, const std::string& name) {
  VSTS_ENTRY* e = o->vstsptr;
  int32_t rc = TSCFG_OK;
  if (target == nullptr) {
    rc = store_channel(s, e->card_type, name.c_str(), e->chan_start,
                       e->chan_start + e->quantity - 1, 0, 0);
    if (rc != TSCFG_OK) trace_rc("*** Error: store_channel failed! rc ", rc);
    CHAN_GROUP* last = s->groups;
    while (last != nullptr && last->next != nullptr) last = last->next;
    o->pchan = last;
    sort_channels(s);
    e->group_mark = s->groups;
  } else {
    copy_text(target, TSCFG_FILE, name);
  }
  if (is_parent(o) && o->headptr != nullptr)
    update_all_delta(s, e, o->headptr->generic_name, name, o->card_chan);
  return rc;
}

}  // namespace

extern "C" {

int32_t read_nifvp_parms(TSCFG_STATUS* s, OPTION_ITEM* o, int32_t inherit) {
  Flow f("read_nifvp_parms");
  if (s == nullptr || o == nullptr || header_of(s, o->vstsptr) == nullptr)
    return f.ret(TSCFG_RC_MISSING);
  if (o->general != 0) return f.ret(TSCFG_OK);
  VSTS_ENTRY* e = o->vstsptr;
  const char* own = "";
  const char* general = "";
  if (is_parent(o))
    general = is_channel(o) ? e->all_chan_file : e->all_card_file;
  else if (!is_channel(o))
    own = e->card_file;
  else if (o->pchan != nullptr)
    own = o->pchan->chan_file;
  return f.ret(read_parameters(s, e->hw->def_file, general, own, inherit));
}

int32_t write_parameters(TSCFG_STATUS* s, OPTION_ITEM* o, PARM_ENTRY* list) {
  Flow f("write_parameters");
  if (s == nullptr || o == nullptr || o->vstsptr == nullptr) return f.ret(TSCFG_RC_MISSING);
  char* target = target_field(o);
  const std::string lines = data_lines(o, list);
  if (lines.empty()) {
    trace_text("All values empty");
    if (target != nullptr) target[0] = '\0';
    return f.ret(TSCFG_OK);
  }
  std::string name = target != nullptr ? target : "";
  const bool shared = !is_parent(o) && is_channel(o) && target != nullptr &&
                      check_file_usage(s, target) == TSCFG_RC_SHARED;
  const std::string probe = inst_path(s->model, "PARM.DTA");
  if ((name.empty() || shared) && !get_new_filename(probe, &name)) return f.ret(TSCFG_RC_WRITE);
  const std::string path = inst_path(s->model, name);
  if (!replace_scrambled(path, lines)) {
    trace_fail("TSCFG-Cant open file for writing " + path);
    copy_text(s->model->error_text, path);
    return f.ret(TSCFG_RC_WRITE);
  }
  return f.ret(record_file(s, o, target, name));
}

}  // extern "C"

namespace {

// The first entry of the type: its definitions and general values.
int32_t configure_first(TSCFG_STATUS* s, int32_t type, const char* missing) {
  if (s->vsts == nullptr) {
    trace_fail("*** Error: VSTS ptr assertion failed!");
    return TSCFG_RC_NO_CARD;
  }
  for (VSTS_ENTRY* e = s->vsts; e != nullptr; e = e->next)
    if (e->card_type == type) return read_parameters(s, e->hw->def_file, e->all_card_file, "", 0);
  trace_fail(missing);
  return TSCFG_RC_NO_CARD;
}

}  // namespace

extern "C" {

int32_t configure_voice_function(TSCFG_STATUS* s) {
  Flow f("configure_voice_function");
  return f.ret(configure_first(s, CARD_IV, "*** Error: HW_TYPE_IV not found!"));
}

int32_t configure_async(TSCFG_STATUS* s) {
  Flow f("configure_async");
  return f.ret(configure_first(s, CARD_ASY, "*** Error: HW_TYPE_ASY not found!"));
}

}  // extern "C"
