// The option trees (one item per editable level of a generic card type)
// and the number list (one entry per telephone line with the resources
// that serve it).
#include <string>

#include "phcfg.h"

using namespace phcfg;

namespace {

// Where the next card child, channel child and general parent go; one set
// for the library (the builders serve one status at a time).
struct InsertionPoints {
  OPTION_ITEM* card = nullptr;
  OPTION_ITEM* chan = nullptr;
  OPTION_ITEM* general = nullptr;
};
InsertionPoints g_at;

const char* kUser = "User";

// Links the item after the insertion point (appends it without one) and
// makes it the insertion point.
void insert_after(TSCFG_STATUS* s, OPTION_ITEM** point, OPTION_ITEM* item) {
  if (*point != nullptr && (*point)->next != nullptr)
    list_insert_before(&s->options, (*point)->next, item);
  else
    list_add(&s->options, item);
  *point = item;
}

// A new item of the entry; null (traced) without memory.
OPTION_ITEM* new_option(TSCFG_STATUS* s, VSTS_ENTRY* e, HEADER_CARD* h, const std::string& text,
                        int32_t indent, int32_t card_chan) {
  auto* o = new_item<OPTION_ITEM>();
  if (o == nullptr) return nullptr;
  copy_text(o->text, text);
  o->type_id = s->generic_count;
  o->indent = indent;
  o->card_chan = card_chan;
  o->vstsptr = e;
  o->headptr = h;
  return o;
}

void set_label(OPTION_ITEM* o, bool user, const char* otherwise) {
  copy_text(o->label, user ? kUser : otherwise);
  o->changed = user ? 1 : 0;
}

bool has(const char* text) { return text[0] != '\0'; }

// The line range of a card child: a network card's hardware range, else
// the entry's NIF range.
void card_range(OPTION_ITEM* o, const VSTS_ENTRY* e) {
  o->nif_lower = e->card_type == CARD_NIF ? e->hw->start : e->nif_lower;
  o->nif_upper = e->card_type == CARD_NIF ? e->hw->end : e->nif_upper;
}

// A parent item appended to the tree (a card or a channel parent).
int32_t add_parent(TSCFG_STATUS* s, VSTS_ENTRY* e, HEADER_CARD* h, int32_t card_chan,
                   const char* function) {
  const char* suffix = card_chan == 0 ? " Cards" : " Channels";
  OPTION_ITEM* o = new_option(s, e, h, std::string(h->generic_name) + suffix, 0, card_chan);
  if (o == nullptr) return no_memory(function);
  set_label(o, has(card_chan == 0 ? e->all_card_file : e->all_chan_file), "Defaults");
  list_add(&s->options, o);
  (card_chan == 0 ? g_at.card : g_at.chan) = o;
  return TSCFG_OK;
}

int32_t do_card_option(TSCFG_STATUS* s, VSTS_ENTRY* e, HEADER_CARD* h) {
  Flow f("do_card_option");
  OPTION_ITEM* o = new_option(s, e, h, std::string(h->full_name) + " Card", 1, 0);
  if (o == nullptr) return f.ret(no_memory("do_card_option"));
  set_label(o, has(e->card_file), "Inherited");
  card_range(o, e);
  insert_after(s, &g_at.card, o);
  return f.ret(TSCFG_OK);
}

// The channel children of an entry: one per channel group of its card,
// else one for all its channels. `speech` makes the text-to-speech form.
int32_t chan_children(TSCFG_STATUS* s, VSTS_ENTRY* e, HEADER_CARD* h, bool speech,
                      const char* function) {
  const int32_t a = e->chan_start, b = e->chan_start + e->quantity - 1;
  bool any = false;
  const std::string text = std::string(h->full_name) + " Channels";
  for (CHAN_GROUP* g = s->groups;; g = g->next) {
    if (g != nullptr && (g->card_type != e->card_type || g->lower < a || g->upper > b)) continue;
    if (g == nullptr && any) break;
    OPTION_ITEM* o = new_option(s, e, h, text, 1, 1);
    if (o == nullptr) return no_memory(function);
    o->pchan = g;
    o->chan_lower = g != nullptr ? g->lower - a + 1 : 1;
    o->chan_upper = g != nullptr ? g->upper - a + 1 : e->quantity;
    if (g == nullptr) {
      card_range(o, e);
    } else if (e->card_type == CARD_NIF && !speech) {
      o->nif_lower = e->hw->start + o->chan_lower - 1;
      o->nif_upper = e->hw->start + o->chan_upper - 1;
    } else if (g->nif_lower != 0 && g->nif_upper != 0) {
      o->nif_lower = g->nif_lower;
      o->nif_upper = g->nif_upper;
    } else {
      o->nif_lower = e->nif_lower + o->chan_lower - 1;
      o->nif_upper = e->nif_lower + o->chan_upper - 1;
    }
    if (speech) {
      copy_text(o->label, "-");
      o->speech_fax = 1;
    } else {
      set_label(o, g != nullptr && has(g->chan_file), "Inherited");
    }
    insert_after(s, &g_at.chan, o);
    any = true;
    if (g == nullptr) break;
  }
  return TSCFG_OK;
}

int32_t do_chan_option(TSCFG_STATUS* s, VSTS_ENTRY* e, HEADER_CARD* h) {
  Flow f("do_chan_option");
  return f.ret(chan_children(s, e, h, false, "do_chan_option"));
}

// The entries whose header card entry has the generic name, in order,
// each given to `step`; 1 when an entry has no header card entry.
template <typename Step>
int32_t for_generic(TSCFG_STATUS* s, const char* name, Step step) {
  for (VSTS_ENTRY* e = s->vsts; e != nullptr; e = e->next) {
    HEADER_CARD* h = header_of(s, e);
    if (h == nullptr) return TSCFG_RC_MISSING;
    if (!same_ci(h->generic_name, name)) continue;
    if (int32_t rc = step(e, h)) return rc;
  }
  return TSCFG_OK;
}

int32_t do_nifvp_parent(TSCFG_STATUS* s, const char* name) {
  Flow f("do_nifvp_parent");
  bool first = true;
  return f.ret(for_generic(s, name, [&](VSTS_ENTRY* e, HEADER_CARD* h) {
    const int32_t kinds = h->params;
    if (first) {
      first = false;
      if (kinds == 1 || kinds == 3)
        if (int32_t rc = add_parent(s, e, h, 0, "do_nifvp_parent")) return rc;
      if (kinds == 2 || kinds == 3)
        if (int32_t rc = add_parent(s, e, h, 1, "do_nifvp_parent")) return rc;
    }
    int32_t rc = TSCFG_OK;
    if (kinds == 1 || kinds == 3) rc = do_card_option(s, e, h);
    if (rc == TSCFG_OK && (kinds == 2 || kinds == 3)) rc = do_chan_option(s, e, h);
    return rc;
  }));
}

// A generic name that starts a generic type: other than the last one and
// named by no item of the tree yet.
bool new_generic(const TSCFG_STATUS* s, const std::string& last, const char* name) {
  if (same_ci(last, name)) return false;
  for (const OPTION_ITEM* o = s->options; o != nullptr; o = o->next)
    if (o->headptr != nullptr && same_ci(o->headptr->generic_name, name)) return false;
  return true;
}

void start_tree(TSCFG_STATUS* s) {
  s->generic_count = 0;
  list_free(&s->options);
  g_at = InsertionPoints{};
}

// ---- text-to-speech and fax ----

// The general parent and the general card children of a generic type; the
// labels of the items of its level by `user` of the first entry and of each.
template <typename Parent, typename Child>
int32_t general_items(TSCFG_STATUS* s, const char* name, Parent parent_user, Child child_user,
                      const char* function) {
  bool first = true;
  return for_generic(s, name, [&](VSTS_ENTRY* e, HEADER_CARD* h) {
    if (first) {
      first = false;
      OPTION_ITEM* p =
          new_option(s, e, h, std::string("General ") + h->generic_name + " Cards", 0, 0);
      if (p == nullptr) return no_memory(function);
      p->speech_fax = p->general = 1;
      set_label(p, parent_user(e), "Defaults");
      insert_after(s, &g_at.general, p);
      g_at.card = p;
    }
    OPTION_ITEM* c = new_option(s, e, h, std::string(h->full_name) + " Card", 1, 0);
    if (c == nullptr) return no_memory(function);
    c->speech_fax = c->general = 1;
    set_label(c, child_user(e), "Inherited");
    c->nif_lower = e->nif_lower;
    c->nif_upper = e->nif_upper;
    insert_after(s, &g_at.card, c);
    g_at.general = c;
    return TSCFG_OK;
  });
}

int32_t do_tts_general(TSCFG_STATUS* s, const char* name) {
  Flow f("do_tts_general");
  return f.ret(general_items(
      s, name, [](const VSTS_ENTRY* e) { return has(e->def_reset) || has(e->def_dict); },
      [](const VSTS_ENTRY* e) { return has(e->attach_reset) || has(e->exception_dict); },
      "do_gen_ttscard_option"));
}

int32_t do_fax_general(TSCFG_STATUS* s, const char* name) {
  Flow f("do_fax_general");
  return f.ret(general_items(
      s, name, [](const VSTS_ENTRY* e) { return has(e->def_fax_name) || has(e->def_fax_number); },
      [](const VSTS_ENTRY* e) { return has(e->fax_name) || has(e->fax_number); },
      "do_gen_faxcard_option"));
}

int32_t do_tts_parent(TSCFG_STATUS* s, const char* name) {
  Flow f("do_tts_parent");
  bool first = true;
  return f.ret(for_generic(s, name, [&](VSTS_ENTRY* e, HEADER_CARD* h) {
    if (first) {
      first = false;
      OPTION_ITEM* p = new_option(s, e, h, std::string(h->generic_name) + " Channels", 0, 1);
      if (p == nullptr) return no_memory("do_tts_parent");
      p->speech_fax = 1;
      copy_text(p->label, "-");
      list_add(&s->options, p);
      g_at.chan = p;
    }
    return chan_children(s, e, h, true, "do_tts_channels");
  }));
}

// Moves each card item of the fax tree behind its general card child.
void interleave_general(TSCFG_STATUS* s) {
  Flow f("interleave_general");
  int32_t cards = 0, general = 0;
  for (const OPTION_ITEM* o = s->options; o != nullptr; o = o->next) {
    cards += o->card_chan == 0 ? 1 : 0;
    general += o->general != 0 ? 1 : 0;
  }
  if (general < cards) {
    OPTION_ITEM* x = reinterpret_cast<OPTION_ITEM*>(s_find_dbl_item(as_dbl(s->options), general));
    OPTION_ITEM* cursor = s->options;
    for (int32_t i = 0; i < general - 1 && x != nullptr && cursor != nullptr; ++i) {
      cursor = cursor->next;
      if (cursor == nullptr) break;
      OPTION_ITEM* follower = x->next;
      list_unlink(&s->options, x);
      list_insert_before(&s->options, cursor, x);
      x = follower;
    }
  }
  f.ret(0);
}

// Lines from..to of the list, each given to `mark`; a line beyond the end
// ends the marking.
template <typename Mark>
void mark_lines(NUMBER_ENTRY* list, int32_t from, int32_t to, Mark mark) {
  NUMBER_ENTRY* n = reinterpret_cast<NUMBER_ENTRY*>(s_find_dbl_item(as_dbl(list), from - 1));
  for (int32_t line = from; line <= to && n != nullptr; ++line, n = n->next) mark(n);
}

int32_t* resource_pair(NUMBER_ENTRY* n, int32_t type) {
  switch (type) {
    case CARD_VR:
      return &n->vr_count;
    case CARD_TTS:
      return &n->tts_count;
    case CARD_FAX:
      return &n->fax_count;
    case CARD_EXT:
      return &n->ext_count;
    case CARD_EC:
      return &n->ec_count;
    default:
      return nullptr;
  }
}

void mark_entry(TSCFG_STATUS* s, const VSTS_ENTRY* e) {
  const int32_t t = e->card_type;
  if (t == CARD_NIF || t == CARD_VP || t == CARD_TDD) {
    mark_lines(s->numbers, e->chan_start, e->chan_start + e->quantity - 1, [t](NUMBER_ENTRY* n) {
      (t == CARD_NIF ? n->network : t == CARD_VP ? n->voice : n->tdd) = 1;
    });
    return;
  }
  if (t != CARD_VR && t != CARD_TTS && t != CARD_FAX && t != CARD_EXT && t != CARD_EC) return;
  const HEADER_CARD* h = find_header(s->model, e->hw);
  if (h == nullptr) return;
  const int32_t to = e->nif_upper < s->model->inst_line ? e->nif_upper : s->model->inst_line;
  const int32_t count = h->sharable != 0 ? e->quantity : 1;
  const int32_t lines = h->sharable != 0 ? e->nif_upper - e->nif_lower + 1 : 1;
  mark_lines(s->numbers, e->nif_lower, to, [&](NUMBER_ENTRY* n) {
    int32_t* pair = resource_pair(n, t);
    pair[0] = count;
    pair[1] = lines;
  });
}

}  // namespace

extern "C" {

int32_t create_number_list(TSCFG_STATUS* s) {
  Flow f("create_number_list");
  list_free(&s->numbers);
  const SETUP_STATUS* m = s->model;
  const int32_t lines = m->inst_line < m->total_ports ? m->inst_line : m->total_ports;
  PHONE_ENTRY* phone = s->phones;
  for (int32_t i = 1; i <= lines; ++i) {
    auto* n = new_item<NUMBER_ENTRY>();
    if (n == nullptr) break;
    n->line = i;
    n->in_range = 1;
    n->phone = phone;
    if (phone != nullptr) phone = phone->next;
    list_add(&s->numbers, n);
  }
  if (s->numbers == nullptr) {
    trace_fail("*** Error: invalid list");
    return f.ret(TSCFG_OK);
  }
  for (const VSTS_ENTRY* e = s->vsts; e != nullptr; e = e->next) mark_entry(s, e);
  return f.ret(TSCFG_OK);
}

int32_t create_nifvp_options(TSCFG_STATUS* s, int32_t t) {
  Flow f("create_nifvp_options");
  start_tree(s);
  std::string last;
  int32_t rc = TSCFG_OK;
  for (VSTS_ENTRY* e = s->vsts; e != nullptr; e = e->next) {
    HEADER_CARD* h = header_of(s, e);
    if (h == nullptr) return f.ret(TSCFG_RC_MISSING);
    const bool takes_part =
        (e->card_type == t && h->params > 0) || (t == CARD_NIF && e->card_type == CARD_EXT);
    if (!takes_part || !new_generic(s, last, h->generic_name)) continue;
    last = h->generic_name;
    ++s->generic_count;
    if (e->card_type == CARD_EXT) {
      rc = add_parent(s, e, h, 1, "create_nifvp_options");
      if (rc == TSCFG_OK) rc = do_chan_option(s, e, h);
    } else {
      rc = do_nifvp_parent(s, h->generic_name);
    }
    if (rc != TSCFG_OK) break;
  }
  return f.ret(rc);
}

int32_t create_tts_options(TSCFG_STATUS* s) {
  Flow f("create_tts_options");
  start_tree(s);
  std::string last;
  int32_t rc = TSCFG_OK;
  for (VSTS_ENTRY* e = s->vsts; e != nullptr && rc == TSCFG_OK; e = e->next) {
    if (e->card_type != CARD_TTS) continue;
    HEADER_CARD* h = header_of(s, e);
    if (h == nullptr) return f.ret(TSCFG_RC_MISSING);
    if (!new_generic(s, last, h->generic_name)) continue;
    last = h->generic_name;
    ++s->generic_count;
    rc = do_tts_general(s, h->generic_name);
    if (rc == TSCFG_OK && h->params > 0) rc = do_nifvp_parent(s, h->generic_name);
    if (rc == TSCFG_OK && h->params != 2 && h->params != 3) rc = do_tts_parent(s, h->generic_name);
  }
  return f.ret(rc);
}

int32_t create_fax_options(TSCFG_STATUS* s) {
  Flow f("create_fax_options");
  start_tree(s);
  std::string last;
  for (VSTS_ENTRY* e = s->vsts; e != nullptr; e = e->next) {
    if (e->card_type != CARD_FAX) continue;
    HEADER_CARD* h = header_of(s, e);
    if (h == nullptr) break;
    if (!new_generic(s, last, h->generic_name)) continue;
    last = h->generic_name;
    ++s->generic_count;
    if (do_fax_general(s, h->generic_name) != TSCFG_OK ||
        do_nifvp_parent(s, h->generic_name) != TSCFG_OK)
      break;
  }
  interleave_general(s);
  return f.ret(TSCFG_OK);
}

}  // extern "C"
