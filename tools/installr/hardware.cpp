// The telephony hardware model: the cross-reference HARDWARE.LST, the
// HEADER statements of the card parameter files and the hardware list
// TSHARD.CFG, read into and written from the model's lists.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "hwlib.h"
#include "instlib.h"
#include "vsbase/oscall.h"

using namespace installr;

namespace {

constexpr const char* kXrefFile = "HARDWARE.LST";
constexpr const char* kTshardFile = "TSHARD.CFG";
constexpr const char* kTshardBackup = "TSHARD.BAK";
constexpr const char* kUnknown = "**UNKNOWN**";

constexpr const char* kTypeWords[CARD_TYPES] = {"",    "NIF", "",    "VP",  "VR",  "TTS",
                                                "TDD", "IV",  "EXT", "INF", "ADS", "ASY",
                                                "FAX", "EC",  "STI", "STO"};

// A failure while reading `file`: the trace line, level 2, the code.
int32_t hardware_failed(SETUP_STATUS* s, int32_t rc, const std::string& text, const char* file) {
  trace_fail(text);
  return fail(s, rc, INST_LEVEL_ERROR, file);
}

// A number read leniently: text that is no number gives 0.
int32_t lenient(const std::string& text) {
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// ---- HARDWARE.LST ----

// One statement into a cross-reference entry; 0 or the parser's code.
int32_t read_xref_entry(SETUP_STATUS* s, Stmts& st) {
  std::string name, type, def;
  int32_t number = 0;
  if (uint16_t rc = st.value(st.text(), "TYPE=", &name))
    return hardware_failed(s, rc, "Error getting card name in HARDWARE.LST", kXrefFile);
  if (uint16_t rc = st.value(st.text(), "CARD_TYPE=", &type))
    return hardware_failed(s, rc, "Error getting card type in HARDWARE.LST", kXrefFile);
  if (uint16_t rc = st.number(type.c_str(), &number))
    return hardware_failed(s, rc, "Invalid number for card type in HARDWARE.LST", kXrefFile);
  if (uint16_t rc = st.value(st.text(), "DEF_FILE=", &def))
    return hardware_failed(s, rc, "Error getting def file in HARDWARE.LST", kXrefFile);
  auto* e = new_item<XREF_ENTRY>();
  if (e == nullptr) return no_memory(s, "read_xref");
  keep_field(s, e->name, name.c_str(), kXrefFile, "TYPE=");
  keep_field(s, e->def_file, def.c_str(), kXrefFile, "DEF_FILE=");
  e->type = number;
  list_add(&s->xref_list, e);
  return INST_OK;
}

// ---- TSHARD.CFG ----

enum class Sub { kEntry, kOldFormat, kFailed };

// A mandatory keyword of a card sub-statement.
bool need(SETUP_STATUS* s, Stmts& st, const std::string& sub, const char* keyword, const char* what,
          std::string* out, int32_t* rc) {
  if (uint16_t r = st.value(sub.c_str(), keyword, out)) {
    *rc =
        hardware_failed(s, r, std::string("Error getting ") + what + " in TSHARD.CFG", kTshardFile);
    return false;
  }
  return true;
}

// An optional keyword: absent leaves `out` empty and is no failure.
bool optional_keyword(SETUP_STATUS* s, Stmts& st, const std::string& sub, const char* keyword,
                      const char* what, std::string* out, bool* present, int32_t* rc) {
  const uint16_t r = st.value(sub.c_str(), keyword, out);
  *present = r == 0;
  if (r == 0 || r == CFG_RC_NO_KEYWORD) return true;
  *rc = hardware_failed(s, r, std::string("Error getting ") + what + " in TSHARD.CFG", kTshardFile);
  return false;
}

Sub read_tshard_entry(SETUP_STATUS* s, Stmts& st, const std::string& sub, int32_t type,
                      int32_t* rc) {
  TSHARD_ENTRY e{};
  e.type = type;
  std::string dev, name, def, v;
  if (st.value(sub.c_str(), "DEV_NAME=", &dev) != 0) {
    trace_text("Old format TSHARD.CFG found");
    return Sub::kOldFormat;
  }
  struct Number {
    const char* keyword;
    const char* what;
    int32_t* field;
    bool optional;
  } const numbers[] = {
      {"TECH=", "tech", &e.tech, false},
      {"INSTANCE=", "instance", &e.instance, false},
      {"ENABLED=", "enabled", &e.enabled, false},
      {"LINES=", "lines", &e.lines, false},
      {"ECHOCANCEL", "echo cancel", nullptr, true},
      {"CARD_ID=", "card ID", &e.board_id, true},
      {"SLOT_ID=", "slot ID", &e.slot_id, true},
      {"LINK_TO=", "link to", &e.link_to, true},
      {"START=", "start", &e.start, false},
      {"END=", "end", &e.end, false},
  };
  if (!need(s, st, sub, "CARD=", "card name", &name, rc) ||
      !need(s, st, sub, "DEF_FILE=", "def file", &def, rc))
    return Sub::kFailed;
  for (const Number& n : numbers) {
    bool present = true;
    if (n.optional ? !optional_keyword(s, st, sub, n.keyword, n.what, &v, &present, rc)
                   : !need(s, st, sub, n.keyword, n.what, &v, rc))
      return Sub::kFailed;
    if (n.field == nullptr)
      e.echo_cancel = present ? 1 : 0;
    else if (present)
      *n.field = lenient(v);
  }
  if (e.end == 0) {
    e.start = 0;
    s->new_hardware = 1;
  }
  auto* item = new_item<TSHARD_ENTRY>();
  if (item == nullptr) {
    *rc = no_memory(s, "read_tshard");
    return Sub::kFailed;
  }
  *item = e;
  keep_field(s, item->name, name.c_str(), kTshardFile, "CARD=");
  keep_field(s, item->def_file, def.c_str(), kTshardFile, "DEF_FILE=");
  keep_field(s, item->device, dev.c_str(), kTshardFile, "DEV_NAME=");
  list_add(&s->tshard_list, item);
  return Sub::kEntry;
}

// The card sub-statements of one statement; false when reading stops.
bool read_tshard_cards(SETUP_STATUS* s, Stmts& st, int32_t type, int32_t* rc) {
  std::string sub;
  for (int n = 0;; ++n) {
    const uint16_t r = st.sub("CARD=", n == 0, &sub);
    if (r == CFG_RC_NO_SUBSTMT && n > 0) return true;
    if (r == CFG_RC_NO_SUBSTMT) {
      *rc = hardware_failed(s, r, "Error no sub-statement found.", kTshardFile);
      return false;
    }
    if (r != 0) {
      *rc = hardware_failed(s, r, "Error reading TS hard sub-statement.", kTshardFile);
      return false;
    }
    const Sub got = read_tshard_entry(s, st, sub, type, rc);
    if (got != Sub::kEntry) return false;
  }
}

// ---- HEADER ----

struct HeaderCommon {
  std::string vendor, driver, generic;
  int32_t params = 0;
  int32_t vr_type = 0;
};

int32_t word_index(const std::string& word, std::initializer_list<const char*> words) {
  int32_t i = 0;
  for (const char* w : words) {
    ++i;
    if (same_ci(word, w)) return i;
  }
  return 0;
}

// The statement's keywords after VERSION=; absent ones stay empty.
void read_header_common(SETUP_STATUS* s, Stmts& st, HeaderCommon* h) {
  std::string v;
  if (st.value(st.text(), "VENDOR=", &v) == 0) h->vendor = v.substr(0, 15);
  if (st.value(st.text(), "DLL=", &v) == 0) h->driver = v.substr(0, 15);
  if (st.value(st.text(), "PARAMS=", &v) == 0)
    h->params = word_index(v, {"BOARD", "CHANNEL", "BOTH"});
  if (st.value(st.text(), "VR_TYPE=", &v) == 0) h->vr_type = lenient(v);
  if (st.value(st.text(), "GEN_NAME=", &v) == 0) h->generic = v.substr(0, 15);
  (void)s;
}

// One CARD= sub-statement into a header card entry; 0 or a failure.
int32_t read_header_card(SETUP_STATUS* s, Stmts& st, const std::string& sub, const HeaderCommon& h,
                         int32_t type, const std::string& file) {
  struct Key {
    const char* keyword;
    const char* error;
    bool optional;
    std::string value;
  } keys[] = {{"CARD=", "Error getting card full name", false, {}},
              {"SNAME=", "Error getting card internal name", false, {}},
              {"TECH=", "Error getting card tech type", false, {}},
              {"RSC=", "Error getting card resource", false, {}},
              {"CON=", "Error getting card connection type", false, {}},
              {"NET=", "Error getting card network type", true, {}},
              {"EXT_NAME=", "Error getting card ext name", true, {}}};
  for (Key& k : keys) {
    const uint16_t r = st.value(sub.c_str(), k.keyword, &k.value);
    if (r != 0 && !(k.optional && r == CFG_RC_NO_KEYWORD))
      return hardware_failed(s, r, k.error, file.c_str());
  }
  auto* c = new_item<HEADER_CARD>();
  if (c == nullptr) return no_memory(s, "get_header");
  copy_text(c->vendor, h.vendor);
  copy_text(c->driver, h.driver);
  copy_text(c->generic_name, h.generic);
  keep_field(s, c->full_name, keys[0].value.c_str(), file.c_str(), "CARD=");
  keep_field(s, c->short_name, keys[1].value.c_str(), file.c_str(), "SNAME=");
  keep_field(s, c->ext_name, keys[6].value.c_str(), file.c_str(), "EXT_NAME=");
  c->tech = same_ci(keys[2].value, "PCI") ? 2 : 0;
  c->sharable = same_ci(keys[3].value, "FIXED") ? 0 : 1;
  c->bus_capability = word_index(keys[4].value, {"PEB", "SC", "PEBSC"});
  c->net_role = word_index(keys[5].value, {"NIF", "NIFVP", "VP"});
  c->params = h.params;
  c->vr_type = h.vr_type;
  c->type = type == CARD_NIFVP || type == CARD_VP ? c->net_role : type;
  list_add(&s->header_list, c);
  return INST_OK;
}

// Finds and reads the HEADER statement of a parameter file.
int32_t load_header(SETUP_STATUS* s, const std::string& file, int32_t type) {
  Stmts st(s, inst_path(s, file.c_str()).c_str());
  if (st.next("TYPE=", "HEADER", true, CFG_FLAG_SCRAMBLED) != 0)
    return hardware_failed(s, INST_RC_NO_VALID, "Error getting header in file: " + file,
                           file.c_str());
  auto* loaded = new_item<LOADED_HEADER>();
  if (loaded == nullptr) return no_memory(s, "get_header");
  copy_text(loaded->file, file);
  list_add(&s->loaded_headers, loaded);
  std::string v;
  int32_t version = 0;
  if (st.value(st.text(), "VERSION=", &v) != 0 || st.number(v.c_str(), &version) != 0 ||
      version != 3)
    return hardware_failed(s, INST_RC_PARM_VERSION, "Parm file is incorrect version. File: " + file,
                           file.c_str());
  HeaderCommon h;
  read_header_common(s, st, &h);
  std::string sub;
  for (bool first = true;; first = false) {
    const uint16_t r = st.sub("CARD=", first, &sub);
    if (r == CFG_RC_NO_SUBSTMT) return INST_OK;
    if (r != 0) return hardware_failed(s, r, "Error reading header sub-statement.", file.c_str());
    if (int32_t rc = read_header_card(s, st, sub, h, type, file)) return rc;
  }
}

bool quoted_ok(const HW_ITEM* c) {
  return quotable(c->name) && plain(c->def_file) && plain(c->device);
}

void write_card(FileWriter& w, const HW_ITEM* c) {
  w.line("  CARD=\"" + std::string(c->name) + "\" DEF_FILE=" + c->def_file +
         " TECH=" + std::to_string(c->tech) + " DEV_NAME=" + c->device +
         " INSTANCE=" + std::to_string(c->instance));
  std::string l = "  ENABLED=" + std::string(c->enabled != 0 ? "1" : "0") +
                  " LINES=" + std::to_string(c->channels) + " ";
  if (c->echo_cancel != 0) l += "ECHOCANCEL ";
  l += "CARD_ID=" + std::to_string(c->board_id) + " SLOT_ID=" + std::to_string(c->slot_id) + " ";
  const HW_ITEM* range = c;
  if (c->type == CARD_EXT) {
    const HW_ITEM* link = c->link_count > 0 ? c->linked[0] : nullptr;
    l += "LINK_TO=" + std::to_string(link != nullptr ? link->board_id : 0) + " ";
    if (link != nullptr) range = link;
  }
  l += "START=" + std::to_string(range->start) + " END=" + std::to_string(range->end) + ":";
  w.line(l);
}

}  // namespace

namespace installr {

int32_t no_memory(SETUP_STATUS* s, const char* function) {
  trace_fail(std::string("SETUP-malloc failure in ") + function + "().");
  return fail(s, INST_RC_NO_MEMORY, INST_LEVEL_ERROR, function);
}

const char* type_word(int32_t type) {
  return type >= 0 && type < CARD_TYPES ? kTypeWords[type] : "";
}

int32_t type_of_word(const std::string& word) {
  for (int32_t t = 0; t < CARD_TYPES; ++t)
    if (kTypeWords[t][0] != '\0' && same_ci(word, kTypeWords[t])) return t;
  return CARD_UNKNOWN;
}

HW_ITEM* new_card(SETUP_STATUS* s, const char* function) {
  auto* c = new_item<HW_ITEM>();
  if (c == nullptr) {
    no_memory(s, function);
    return nullptr;
  }
  init_hardware_item(c);
  return c;
}

}  // namespace installr

extern "C" {

void init_hardware_item(HW_ITEM* item) {
  if (item == nullptr) return;
  std::memset(item, 0, sizeof *item);
  item->enabled = 1;
  item->sharable = 1;
  item->visible = 1;
}

int32_t read_xref(SETUP_STATUS* s) {
  Flow f("read_xref");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  list_free(&s->xref_list);
  Stmts st(s, inst_path(s, kXrefFile).c_str());
  int32_t rc = INST_OK;
  for (bool first = true;; first = false) {
    const uint16_t r = st.next("TYPE=", nullptr, first);
    if (r == CFG_RC_NO_STMT && first) {
      trace_fail("No valid info in HARDWARE.LST");
      return f.ret(fail(s, INST_RC_NO_VALID, INST_LEVEL_ERROR, kXrefFile));
    }
    if (r == CFG_RC_NO_STMT) break;
    rc = r != 0 ? hardware_failed(s, r, "Error reading HARDWARE.LST statement.", kXrefFile)
                : read_xref_entry(s, st);
    if (rc != 0) break;
  }
  return f.ret(rc);
}

int32_t read_tshard(SETUP_STATUS* s) {
  Flow f("read_tshard");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  list_free(&s->tshard_list);
  Stmts st(s, inst_path(s, kTshardFile).c_str());
  int32_t rc = INST_OK;
  for (bool first = true;; first = false) {
    const uint16_t r = st.next("TYPE=", nullptr, first);
    if (r == CFG_RC_NO_STMT && first) {
      trace_fail("No valid info in TSHARD.CFG");
      rc = fail(s, INST_RC_NO_VALID, INST_LEVEL_ERROR, kTshardFile);
      break;
    }
    if (r == CFG_RC_NO_STMT) break;
    if (r != 0) {
      rc = hardware_failed(s, r, "Error reading TS hard statement.", kTshardFile);
      break;
    }
    std::string word;
    st.value(st.text(), "TYPE=", &word);
    if (!read_tshard_cards(s, st, type_of_word(word), &rc)) break;
  }
  s->no_ext_entries = 1;
  for (const TSHARD_ENTRY* e = s->tshard_list; e != nullptr; e = e->next)
    if (e->type == CARD_EXT) s->no_ext_entries = 0;
  return f.ret(rc);
}

int32_t write_tshard_config(SETUP_STATUS* s) {
  Flow f("write_tshard_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  FileWriter w(kTshardFile);
  int32_t written = 0;
  int32_t group = -1;
  for (const HW_ITEM* c = s->card_list; c != nullptr; c = c->next) {
    if (c->excluded != 0) continue;
    if (!quoted_ok(c)) return f.ret(refuse(s, c->name, kTshardFile));
    const int32_t type = c->type == CARD_NIFVP ? CARD_VP : c->type;
    if (type != group) {
      if (written > 0) w.line(";");
      w.line(std::string("TYPE=") + type_word(type));
      group = type;
    }
    write_card(w, c);
    ++written;
  }
  w.line(";");
  backup(kTshardFile, kTshardBackup);
  if (int32_t rc = commit(s, w, kTshardFile)) return f.ret(rc);
  s->hardware_changed = 1;
  if (written == 0) {
    trace_text("Deleting TSHARD config file");
    vsbase::os::unlink(kTshardFile);
  }
  return f.ret(INST_OK);
}

int32_t find_xref(SETUP_STATUS* s, HW_ITEM* item) {
  Flow f("find_xref");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  for (const XREF_ENTRY* x = s->xref_list; x != nullptr; x = x->next)
    if (same_ci(x->name, item->name)) {
      item->type = x->type;
      copy_text(item->def_file, x->def_file);
      return f.ret(0);
    }
  item->excluded = 1;
  trace_text(std::string("Xref not found. Card = ") + item->name);
  return f.ret(1);
}

int32_t is_header_loaded(SETUP_STATUS* s, const char* file) {
  if (s == nullptr || file == nullptr) return 0;
  for (const LOADED_HEADER* h = s->loaded_headers; h != nullptr; h = h->next)
    if (same_ci(h->file, file)) return 1;
  return 0;
}

int32_t get_header(SETUP_STATUS* s, HW_ITEM* item, TSHARD_ENTRY* entry, int32_t use_entry) {
  Flow f("get_header");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (use_entry != 0 ? entry == nullptr : item == nullptr) return f.ret(INST_RC_NO_VALID);
  const std::string file = use_entry != 0 ? entry->def_file : item->def_file;
  const int32_t type = use_entry != 0 ? entry->type : item->type;
  int32_t rc = INST_OK;
  if (is_header_loaded(s, file.c_str()) == 0) rc = load_header(s, file, type);
  if (use_entry == 0 && item->header_applied == 0) rc = update_card_from_header(s, item);
  return f.ret(rc);
}

int32_t update_card_from_header(SETUP_STATUS* s, HW_ITEM* item) {
  Flow f("update_card_from_header");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  const HEADER_CARD* h = s->header_list;
  while (h != nullptr && !(h->type == item->type && same_ci(h->short_name, item->name)))
    h = h->next;
  if (h == nullptr) {
    copy_text(item->full_name, kUnknown);
    item->vendor[0] = '\0';
    item->sharable = 0;
    item->excluded = 1;
    trace_text(std::string("Unknown card: ") + item->name);
    return f.ret(INST_OK);
  }
  copy_text(item->vendor, h->vendor);
  copy_text(item->full_name, h->full_name);
  item->sharable = h->sharable;
  item->bus_capability = h->bus_capability;
  item->tech = h->tech;
  if (h->ext_name[0] != '\0') {
    copy_text(item->ext_name, h->ext_name);
    item->ext_capable = 1;
  }
  item->header_applied = 1;
  int32_t rc = INST_OK;
  if (h->net_role == 2) {
    item->type = CARD_NIFVP;
    rc = generate_nif_card(s, item);
  } else if (item->type == CARD_VP && item->link_count == 0 && item->generated_shared != 0) {
    rc = generate_nif_card(s, item);
  }
  return f.ret(rc);
}

TSHARD_ENTRY* find_tshard(SETUP_STATUS* s, HW_ITEM* item) {
  if (s == nullptr || item == nullptr) return nullptr;
  for (TSHARD_ENTRY* e = s->tshard_list; e != nullptr; e = e->next)
    if (e->matched == 0 && same_ci(e->name, item->name) && e->board_id == item->board_id &&
        e->slot_id == item->slot_id) {
      e->matched = 1;
      return e;
    }
  return nullptr;
}

int32_t generate_nif_card(SETUP_STATUS* s, HW_ITEM* item) {
  Flow f("generate_nif_card");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  HW_ITEM* n = new_card(s, f.name());
  if (n == nullptr) return f.ret(INST_RC_NO_MEMORY);
  n->type = CARD_NIF;
  copy_text(n->name, item->name);
  n->name[0] = 'L';
  n->channels = item->channels;
  n->original_channels = item->original_channels;
  n->trunk_size = item->trunk_size;
  n->tech = item->tech;
  n->board_id = item->board_id;
  n->slot_id = item->slot_id;
  const char* dash = std::strchr(item->name, '-');
  const bool digital = dash != nullptr && (dash[1] == 'T' || (dash[1] != '\0' && dash[2] == 'T'));
  copy_text(n->device, digital ? item->net_device : item->device);
  n->linked[0] = item;
  n->link_count = 1;
  item->linked[0] = n;
  item->link_count = 1;
  if (item->has_parent != 0) {
    n->parent = item->parent;
    n->has_parent = 1;
  }
  if (item->type == CARD_NIFVP) item->visible = 0;
  list_add(&s->card_list, n);
  trace_text(std::string("Generating card: ") + n->name);
  return f.ret(INST_OK);
}

void unload_hardware(SETUP_STATUS* s) {
  if (s == nullptr) return;
  list_free(&s->card_list);
  list_free(&s->xref_list);
  list_free(&s->tshard_list);
  list_free(&s->header_list);
  list_free(&s->loaded_headers);
  unload_aculab_list(s->aculab_list);
  s->aculab_list = nullptr;
}

}  // extern "C"
