// The configuration status and read_vsts: the default configuration from
// the hardware list (the enabled cards, the virtual cards and the
// echo-cancellation entries), overlaid by what "VSTS.CFG" says.
#include <cstdio>
#include <string>

#include "phcfg.h"
#include "vsbase/path.h"

using namespace phcfg;

namespace {

constexpr int32_t kToneDefault = 300;

bool is_virtual(int32_t type) {
  return type == CARD_TDD || type == CARD_IV || type == CARD_ADS || type == CARD_ASY ||
         type == CARD_STI || type == CARD_STO;
}

// A failure of a keyword: the trace line, severity 2, the code.
int32_t bad_keyword(TSCFG_STATUS* s, const char* keyword, uint16_t rc) {
  trace_rc(std::string("*** Error: ") + keyword + " not found (mandatory) rc", rc);
  s->severity = TSCFG_SEVERITY_ERROR;
  return rc;
}

// ---- default configuration ----

int32_t create_phone_list(TSCFG_STATUS* s) {
  Flow f("create_phone_list");
  list_free(&s->phones);
  for (int32_t port = 1; port <= s->model->total_ports; ++port) {
    auto* p = new_item<PHONE_ENTRY>();
    if (p == nullptr) return f.ret(no_memory("create_phone_list"));
    // Three digits at least: ports from 1000 on keep all of theirs.
    std::snprintf(p->number, sizeof p->number, "LINE_%03d", static_cast<int>(port));
    list_add(&s->phones, p);
  }
  return f.ret(TSCFG_OK);
}

XREF_ENTRY* ts_find_xref(SETUP_STATUS* m, const char* name) {
  for (XREF_ENTRY* x = m->xref_list; x != nullptr; x = x->next)
    if (same_ci(x->name, name)) return x;
  return nullptr;
}

bool listed(const SETUP_STATUS* m, int32_t type, const char* name) {
  for (const TSHARD_ENTRY* e = m->tshard_list; e != nullptr; e = e->next)
    if (e->type == type && same_ci(e->name, name)) return true;
  return false;
}

int32_t create_virtual_card(TSCFG_STATUS* s, int32_t type) {
  Flow f("create_virtual_card");
  SETUP_STATUS* m = s->model;
  const char* name = type_word(type);
  if (listed(m, type, name)) return f.ret(TSCFG_OK);  // made by an earlier read
  const XREF_ENTRY* x = ts_find_xref(m, name);
  if (x == nullptr) {
    trace_fail(std::string("*** Error: Xref not found for card: ") + name);
    return f.ret(TSCFG_RC_MISSING);
  }
  auto* e = new_item<TSHARD_ENTRY>();
  if (e == nullptr) return f.ret(no_memory("create_virtual_card"));
  copy_text(e->name, name);
  copy_text(e->def_file, x->def_file);
  e->type = type;
  e->lines = m->total_ports;
  e->instance = 1;
  e->start = 1;
  e->end = m->total_ports;
  e->enabled = 1;
  list_add(&m->tshard_list, e);
  return f.ret(TSCFG_OK);
}

int32_t get_virtual_cards(TSCFG_STATUS* s) {
  Flow f("get_virtual_cards");
  SETUP_STATUS* m = s->model;
  const bool tdd = m->feature[4] != 0, ads = m->feature[5] != 0;
  int32_t rc = TSCFG_OK;
  for (int32_t type : {CARD_IV, CARD_ASY, CARD_TDD, CARD_ADS, CARD_STI, CARD_STO}) {
    if ((type == CARD_TDD && !tdd) || (type == CARD_ADS && !ads)) continue;
    rc = create_virtual_card(s, type);
    if (rc != TSCFG_OK) s->severity = TSCFG_SEVERITY_ERROR;
  }
  int32_t instance = 1;
  for (TSHARD_ENTRY* e = m->tshard_list; e != nullptr; e = e->next) {
    if (e->type == CARD_EC) instance += e->lines;  // converted by an earlier read
    if (e->enabled == 0 || e->echo_cancel == 0 || e->type == CARD_EC) continue;
    e->type = CARD_EC;
    copy_text(e->name, std::string(e->name) + "EC");
    copy_text(e->def_file, "DLEX.EC");
    e->instance = instance;
    e->start = 1;
    e->end = m->total_ports;
    instance += e->lines;
  }
  return f.ret(rc);
}

int32_t create_header_list(TSCFG_STATUS* s) {
  Flow f("create_header_list");
  for (TSHARD_ENTRY* e = s->model->tshard_list; e != nullptr; e = e->next)
    if (int32_t rc = get_header(s->model, nullptr, e, 1)) {
      s->severity = rc;
      return f.ret(rc);
    }
  return f.ret(TSCFG_OK);
}

int32_t create_default_vsts(TSCFG_STATUS* s) {
  Flow f("create_default_vsts");
  list_free(&s->options);  // its items name the entries and groups freed here
  list_free(&s->groups);
  list_free(&s->vsts);
  for (TSHARD_ENTRY* hw = s->model->tshard_list; hw != nullptr; hw = hw->next) {
    if (hw->enabled == 0) continue;
    if (find_header(s->model, hw) == nullptr) {
      trace_fail("*** Error: failed to find header_list entry");
      return f.ret(TSCFG_RC_MISSING);
    }
    auto* e = new_item<VSTS_ENTRY>();
    if (e == nullptr) return f.ret(no_memory("create_default_vsts"));
    e->card_type = hw->type;
    e->quantity = hw->lines;
    e->chan_start = hw->instance;
    if (hw->type != CARD_NIF) {
      e->nif_lower = hw->start != 0 ? hw->start : 1;
      e->nif_upper = hw->end;
    }
    e->hw = hw;
    list_add(&s->vsts, e);
  }
  return f.ret(TSCFG_OK);
}

// ---- tones ----

int32_t read_tone(TSCFG_STATUS* s, Stmts& st, const std::string& sub, bool* more) {
  auto* t = new_item<TONE_DEF>();
  if (t == nullptr) {
    trace_fail("TSCFG-malloc failure in read_tones().");
    return TSCFG_RC_NO_MEMORY;
  }
  std::string v;
  struct Text {
    const char* keyword;
    char* field;
    std::size_t size;
  } const texts[] = {{"TONECLASS=", t->tone_class, sizeof t->tone_class},
                     {"TONETYPE=", t->tone_type, sizeof t->tone_type},
                     {"ID=", t->tone_id, sizeof t->tone_id}};
  for (const Text& k : texts) {
    if (uint16_t rc = st.value(sub, k.keyword, &v)) {
      std::free(t);
      return bad_keyword(s, k.keyword, rc);
    }
    keep_value(s, k.field, k.size, v, k.keyword);
  }
  struct Number {
    const char* keyword;
    int32_t* field;
    int32_t deflt;
  } const numbers[] = {
      {"FREQ_1=", &t->freq1, kToneDefault}, {"FREQ_DEV_1=", &t->freq1_dev, 0},
      {"FREQ_2=", &t->freq2, kToneDefault}, {"FREQ_DEV_2=", &t->freq2_dev, 0},
      {"ON_TIME=", &t->on_time, 1},         {"ON_TIME_DEV=", &t->on_time_dev, 0},
      {"OFF_TIME=", &t->off_time, 1},       {"OFF_TIME_DEV=", &t->off_time_dev, 0},
  };
  for (const Number& n : numbers)
    *n.field = st.value(sub, n.keyword, &v) == 0 ? lenient(v) : n.deflt;
  if (st.value(sub, "TONE_EDGE=", &v) == 0)
    keep_value(s, t->tone_edge, v, "TONE_EDGE=");
  else
    copy_text(t->tone_edge, "LEADING");
  const uint16_t rc = st.value(sub, "REPETITIONS=", &v);
  t->repetitions = rc == 0 ? lenient(v) : 1;
  *more = rc == 0 || rc == CFG_RC_NO_KEYWORD;
  list_add(&s->tones, t);
  return *more ? TSCFG_OK : bad_keyword(s, "REPETITIONS=", rc);
}

int32_t read_tones(TSCFG_STATUS* s, Stmts& st) {
  Flow f("read_tones");
  list_free(&s->tones);
  std::string sub;
  for (bool first = true;; first = false) {
    const uint16_t rc = st.sub("TONECLASS=", first, &sub);
    if (rc == CFG_RC_NO_SUBSTMT) return f.ret(TSCFG_OK);
    if (rc != 0) return f.ret(bad_keyword(s, "TONECLASS=", rc));
    bool more = true;
    if (int32_t r = read_tone(s, st, sub, &more)) return f.ret(r);
  }
}

// ---- card statements ----

// What a card statement says before its entry is picked.
struct CardStmt {
  int32_t type = 0;
  int32_t quantity = 0;
  int32_t chan_start = 1;
  std::string device, def_file;
  bool has_def = false;
};

// A mandatory keyword's value; false (severity 2, *rc the code) when it is
// absent or cannot be read.
bool need(TSCFG_STATUS* s, Stmts& st, const std::string& text, const char* keyword,
          std::string* out, int32_t* rc) {
  if (uint16_t r = st.value(text, keyword, out)) {
    *rc = bad_keyword(s, keyword, r);
    return false;
  }
  return true;
}

// An optional keyword: false (severity 2) only when it cannot be read.
bool optional(TSCFG_STATUS* s, Stmts& st, const std::string& text, const char* keyword,
              std::string* out, bool* present, int32_t* rc) {
  const uint16_t r = st.value(text, keyword, out);
  *present = r == 0;
  if (r == 0 || r == CFG_RC_NO_KEYWORD) return true;
  *rc = bad_keyword(s, keyword, r);
  return false;
}

// The keys of a statement that pick its entry: b to e.
bool read_card_keys(TSCFG_STATUS* s, Stmts& st, CardStmt* c, int32_t* rc) {
  std::string v;
  bool present = false;
  if (!need(s, st, st.text(), "QUANTITY=", &v, rc)) return false;
  c->quantity = lenient(v);
  if (!optional(s, st, st.text(), "CHAN_START=", &v, &present, rc)) return false;
  if (present) c->chan_start = lenient(v);
  if (!is_virtual(c->type)) {
    // The writer leaves out the device of a card that has none.
    if (!optional(s, st, st.text(), "DEV_NAME=", &c->device, &present, rc)) return false;
    if (c->device.size() > TSCFG_DEV_NAME_MAX) too_long(s, "DEV_NAME=", c->device);
  }
  // A statement without definition file (as the sample's virtual and EXT
  // cards are written) is matched without it.
  if (!optional(s, st, st.text(), "DEF_FILE=", &c->def_file, &c->has_def, rc)) return false;
  if (c->def_file.size() > TSCFG_DEF_FILE_MAX) too_long(s, "DEF_FILE=", c->def_file);
  return true;
}

VSTS_ENTRY* check_card_exists(TSCFG_STATUS* s, const CardStmt& c) {
  for (VSTS_ENTRY* e = s->vsts; e != nullptr; e = e->next) {
    if (e->card_type != c.type) continue;
    if (is_virtual(c.type)) return e;
    if (same_ci(e->hw->device, c.device) && (!c.has_def || same_ci(e->hw->def_file, c.def_file)))
      return e;
  }
  return nullptr;
}

struct Field {
  const char* keyword;
  char* field;
  std::size_t size;
};

// Copies each present keyword into its field; false when one cannot be read.
bool copy_fields(TSCFG_STATUS* s, Stmts& st, std::initializer_list<Field> fields, int32_t* rc) {
  std::string v;
  bool present = false;
  for (const Field& f : fields) {
    if (!optional(s, st, st.text(), f.keyword, &v, &present, rc)) return false;
    if (present) keep_value(s, f.field, f.size, v, f.keyword);
  }
  return true;
}

#define PHCFG_FIELD(kw, e, name) \
  Field { kw, e->name, sizeof e->name }

bool read_card_texts(TSCFG_STATUS* s, Stmts& st, VSTS_ENTRY* e, int32_t* rc) {
  if (!copy_fields(s, st,
                   {PHCFG_FIELD("ALL_CARD_FILE=", e, all_card_file),
                    PHCFG_FIELD("ALL_CHAN_FILE=", e, all_chan_file),
                    PHCFG_FIELD("CARD_FILE=", e, card_file)},
                   rc))
    return false;
  if (e->card_type != CARD_TTS)
    for (char* f : {e->exception_dict, e->def_dict, e->attach_reset, e->def_reset}) f[0] = '\0';
  if (e->card_type != CARD_FAX)
    for (char* f : {e->fax_name, e->def_fax_name, e->fax_number, e->def_fax_number}) f[0] = '\0';
  if (e->card_type == CARD_TTS &&
      !copy_fields(
          s, st,
          {PHCFG_FIELD("EXCEPTION_DICT=", e, exception_dict), PHCFG_FIELD("DEF_DICT=", e, def_dict),
           PHCFG_FIELD("ATTACH_RESET=", e, attach_reset), PHCFG_FIELD("DEF_RESET=", e, def_reset)},
          rc))
    return false;
  if (e->card_type == CARD_FAX && !copy_fields(s, st,
                                               {PHCFG_FIELD("FAX_NAME=", e, fax_name),
                                                PHCFG_FIELD("DEF_FAX_NAME=", e, def_fax_name),
                                                PHCFG_FIELD("FAX_NUMBER=", e, fax_number),
                                                PHCFG_FIELD("DEF_FAX_NUMBER=", e, def_fax_number)},
                                               rc))
    return false;
  return copy_fields(s, st, {PHCFG_FIELD("TRACE=", e, trace)}, rc);
}

#undef PHCFG_FIELD

// An optional range: false (severity 2) when it is present but cannot be
// parsed.
bool optional_range(TSCFG_STATUS* s, Stmts& st, const std::string& text, const char* keyword,
                    bool* present, int32_t* low, int32_t* high, int32_t* rc) {
  std::string v;
  if (!optional(s, st, text, keyword, &v, present, rc)) return false;
  if (!*present) return true;
  const uint16_t r = st.range(v, low, high);
  if (r == CFG_RC_NO_KEYWORD) *present = false;
  if (r == 0 || r == CFG_RC_NO_KEYWORD) return true;
  *rc = bad_keyword(s, keyword, r);
  return false;
}

bool read_nif_range(TSCFG_STATUS* s, Stmts& st, VSTS_ENTRY* e, int32_t* rc) {
  bool present = false;
  int32_t n = 0, m = 0;
  if (!optional_range(s, st, st.text(), "NIF_RANGE=", &present, &n, &m, rc)) return false;
  if (!present) return true;
  const int32_t t = e->card_type;
  if (t == CARD_IV || t == CARD_ASY || t == CARD_STI || t == CARD_STO) {
    e->nif_lower = n;
    e->nif_upper = s->model->total_ports;
  } else if (t == CARD_VP) {
    e->nif_upper = e->nif_lower + e->quantity - 1;
  }
  return true;
}

// A missing number leaves its port's default: it never fails the read.
bool update_phone_numbers(TSCFG_STATUS* s, Stmts& st, const CardStmt& c, int32_t* rc) {
  Flow f("update_phone_numbers");
  PHONE_ENTRY* p =
      reinterpret_cast<PHONE_ENTRY*>(s_find_dbl_item(as_dbl(s->phones), c.chan_start - 1));
  std::string v;
  bool present = false;
  for (int32_t i = 1; i <= c.quantity && p != nullptr; ++i, p = p->next) {
    const std::string keyword = "PHONE_NO_" + std::to_string(i) + "=";
    if (!optional(s, st, st.text(), keyword.c_str(), &v, &present, rc)) {
      f.ret(*rc);
      return false;
    }
    if (present) keep_value(s, p->number, v, "PHONE_NO_");
  }
  f.ret(TSCFG_OK);
  return true;
}

bool read_group(TSCFG_STATUS* s, Stmts& st, const std::string& sub, const CardStmt& c,
                int32_t* rc) {
  std::string v;
  int32_t a = 0, b = 0;
  if (!need(s, st, sub, "CHAN=", &v, rc)) return false;
  if (uint16_t r = st.range(v, &a, &b)) {
    *rc = bad_keyword(s, "CHAN=", r);
    return false;
  }
  auto* g = new_item<CHAN_GROUP>();
  if (g == nullptr) {
    *rc = no_memory("read_channel_info");
    return false;
  }
  g->card_type = c.type;
  g->lower = a + c.chan_start - 1;
  g->upper = b + c.chan_start - 1;
  list_add(&s->groups, g);
  bool present = false;
  if (!optional(s, st, sub, "CHAN_FILE=", &v, &present, rc)) return false;
  if (present) keep_value(s, g->chan_file, v, "CHAN_FILE=");
  int32_t x = 0, y = 0;
  if (!optional_range(s, st, sub, "NIF_RANGE=", &present, &x, &y, rc)) return false;
  if (present) {
    g->nif_lower = x;
    g->nif_upper = y < s->model->inst_line ? y : s->model->inst_line;
  }
  return true;
}

bool read_channel_info(TSCFG_STATUS* s, Stmts& st, VSTS_ENTRY* e, const CardStmt& c, int32_t* rc) {
  Flow f("read_channel_info");
  std::string sub;
  for (bool first = true;; first = false) {
    const uint16_t r = st.sub("CHAN=", first, &sub);
    if (r == CFG_RC_NO_SUBSTMT) break;
    if (r != 0) {
      *rc = bad_keyword(s, "CHAN=", r);
      f.ret(*rc);
      return false;
    }
    if (!read_group(s, st, sub, c, rc)) {
      f.ret(*rc);
      return false;
    }
  }
  e->group_mark = s->groups;
  f.ret(TSCFG_OK);
  return true;
}

// One card statement; false when reading ends (*rc its result).
bool read_card(TSCFG_STATUS* s, Stmts& st, CardStmt* c, int32_t* rc) {
  if (!read_card_keys(s, st, c, rc)) return false;
  VSTS_ENTRY* e = check_card_exists(s, *c);
  if (e == nullptr) {
    trace_text("Card statement without configured card skipped: " + c->def_file);
    return true;
  }
  return read_card_texts(s, st, e, rc) && read_nif_range(s, st, e, rc) &&
         (c->type != CARD_NIF || update_phone_numbers(s, st, *c, rc)) &&
         read_channel_info(s, st, e, *c, rc);
}

int32_t read_statements(TSCFG_STATUS* s) {
  Stmts st(s);
  const std::string path = read_path(vsbase::native_path(kVstsFile));
  CardStmt card;  // chan start carries over to the next statement
  for (bool first = true;; first = false) {
    const uint16_t r = st.next(path, "TYPE=", first, 0);
    if (r == CFG_RC_OPEN || r == CFG_RC_NO_STMT) return TSCFG_OK;
    if (r != 0) return bad_keyword(s, "TYPE=", r);
    std::string word;
    if (uint16_t wr = st.value(st.text(), "TYPE=", &word)) return bad_keyword(s, "TYPE=", wr);
    if (same_ci(word, "TONE_DET")) {
      read_tones(s, st);
      continue;
    }
    if (same_ci(word, "INF")) continue;
    card.type = type_of_word(word);
    if (card.type == 0) continue;
    int32_t rc = TSCFG_OK;
    if (!read_card(s, st, &card, &rc)) return rc;
  }
}

}  // namespace

extern "C" {

TSCFG_STATUS* init_tscfg_status(int32_t trace) {
  set_trace(trace != 0);
  Flow f("init_tscfg_status");
  auto* s = new_item<TSCFG_STATUS>();
  f.ret(s != nullptr ? 0 : TSCFG_RC_NO_MEMORY);
  return s;
}

void free_tscfg_status(TSCFG_STATUS* s) {
  if (s == nullptr) return;
  list_free(&s->groups);
  list_free(&s->tones);
  list_free(&s->vsts);
  unload_parm_list(&s->parms);
  list_free(&s->numbers);
  list_free(&s->phones);
  list_free(&s->options);
  list_free(&s->divides);
  std::free(s);
}

int32_t ts_get_total_ports(SETUP_STATUS* m) {
  Flow f("ts_get_total_ports");
  int32_t total = 0;
  for (const TSHARD_ENTRY* e = m->tshard_list; e != nullptr; e = e->next)
    if (e->enabled != 0 && e->type == CARD_NIF) total += e->lines;
  m->total_ports = total;
  return f.ret(TSCFG_OK);
}

int32_t get_num_echo(TSCFG_STATUS* s, SETUP_STATUS* m) {
  Flow f("get_num_echo");
  int32_t total = 0;
  for (const TSHARD_ENTRY* e = m->tshard_list; e != nullptr; e = e->next)
    if (e->enabled != 0 && e->type == CARD_VP && e->echo_cancel != 0) total += e->lines;
  s->echo_cancellers = total;
  return f.ret(TSCFG_OK);
}

HEADER_CARD* find_header(SETUP_STATUS* m, TSHARD_ENTRY* e) {
  if (m == nullptr || e == nullptr) return nullptr;
  for (HEADER_CARD* h = m->header_list; h != nullptr; h = h->next) {
    const bool type = h->type == e->type || (e->type == CARD_VP && h->type == CARD_NIFVP);
    if (type && same_ci(h->short_name, e->name)) return h;
  }
  return nullptr;
}

int32_t read_vsts(TSCFG_STATUS* s) {
  Flow f("read_vsts");
  if (s == nullptr || s->model == nullptr) return f.ret(TSCFG_RC_MISSING);
  int32_t rc = create_phone_list(s);
  if (rc == TSCFG_OK) rc = get_virtual_cards(s);
  if (rc == TSCFG_OK) rc = create_header_list(s);
  if (rc == TSCFG_OK) rc = create_default_vsts(s);
  if (rc == TSCFG_OK) rc = read_statements(s);
  // Closes "VSTS.CFG" in the parser session: the next read starts afresh.
  Stmts(s).next("VSGBL.CFG", "TYPE=", true, 0);
  return f.ret(rc);
}

}  // extern "C"
