// The channel groups of the cards: store, sort, divide, merge; the divide
// list; the texts that text-to-speech and fax cards of one generic type
// share.
#include <string>

#include "phcfg.h"

using namespace phcfg;

namespace {

// Sharable resources whose groups take the card's NIF range when divided.
bool takes_card_range(int32_t type) {
  return type == CARD_VR || type == CARD_TTS || type == CARD_TDD || type == CARD_EXT ||
         type == CARD_ADS || type == CARD_FAX || type == CARD_EC;
}

void swap_channels(TSCFG_STATUS* s, CHAN_GROUP* first, CHAN_GROUP* second) {
  list_unlink(&s->groups, second);
  list_insert_before(&s->groups, first, second);
}

// Unlinks and frees a group; no option item names it afterwards.
void free_group(TSCFG_STATUS* s, CHAN_GROUP* g) {
  forget_group(s, g);
  list_remove(&s->groups, g);
}

void resorted(TSCFG_STATUS* s, VSTS_ENTRY* e) {
  sort_channels(s);
  e->group_mark = s->groups;
}

// Copies the text into the field of every entry of the type whose header
// card entry has the generic name.
void update_all(TSCFG_STATUS* s, int32_t type, const char* name, const char* text,
                char* (*field)(VSTS_ENTRY*), std::size_t size) {
  for (VSTS_ENTRY* e = s->vsts; e != nullptr; e = e->next) {
    if (e->card_type != type) continue;
    const HEADER_CARD* h = find_header(s->model, e->hw);
    if (h != nullptr && same_ci(h->generic_name, name != nullptr ? name : ""))
      keep_value(s, field(e), size, text != nullptr ? text : "", "update_all");
  }
}

}  // namespace

extern "C" {

int32_t store_channel(TSCFG_STATUS* s, int32_t type, const char* file, int32_t lower, int32_t upper,
                      int32_t nif_lower, int32_t nif_upper) {
  Flow f("store_channel");
  auto* g = new_item<CHAN_GROUP>();
  if (g == nullptr) return f.ret(no_memory("store_channel"));
  g->card_type = type;
  keep_value(s, g->chan_file, file != nullptr ? file : "", "CHAN_FILE=");
  g->lower = lower;
  g->upper = upper;
  g->nif_lower = nif_lower;
  g->nif_upper = nif_upper;
  list_add(&s->groups, g);
  return f.ret(TSCFG_OK);
}

int32_t sort_channels(TSCFG_STATUS* s) {
  Flow f("sort_channels");
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (CHAN_GROUP* g = s->groups; g != nullptr && g->next != nullptr; g = g->next) {
      CHAN_GROUP* n = g->next;
      if (n->card_type < g->card_type || (n->card_type == g->card_type && n->lower < g->lower)) {
        swap_channels(s, g, n);
        swapped = true;
        g = n;  // the walk goes on after the pair
      }
    }
  }
  return f.ret(TSCFG_OK);
}

int32_t create_divide_list(TSCFG_STATUS* s, int32_t lower, int32_t upper) {
  Flow f("create_divide_list");
  list_free(&s->divides);
  for (int32_t n = lower; n <= upper; ++n) {
    auto* d = new_item<DIVIDE_ITEM>();
    if (d == nullptr) return f.ret(no_memory("create_divide_list"));
    copy_text(d->number, std::to_string(n));
    list_add(&s->divides, d);
  }
  return f.ret(TSCFG_OK);
}

int32_t divide_channels(TSCFG_STATUS* s, OPTION_ITEM* item, int32_t d) {
  Flow f("divide_channels");
  if (item == nullptr || item->vstsptr == nullptr) return f.ret(TSCFG_RC_MISSING);
  VSTS_ENTRY* e = item->vstsptr;
  CHAN_GROUP g{};
  if (item->pchan != nullptr) {
    g = *item->pchan;
  } else {
    g.card_type = e->card_type;
    g.lower = e->chan_start;
    g.upper = e->chan_start + e->quantity - 1;
  }
  const HEADER_CARD* h = header_of(s, e);
  // Checked before anything changes: a bad split leaves the group whole.
  if (h == nullptr || d < 0 || d >= g.upper - g.lower) return f.ret(TSCFG_RC_MISSING);
  if (g.nif_lower == 0 && g.nif_upper == 0 && h->sharable != 0 && takes_card_range(g.card_type)) {
    g.nif_lower = e->nif_lower;
    g.nif_upper = e->nif_upper;
  }
  if (item->pchan != nullptr) free_group(s, item->pchan);
  item->pchan = nullptr;
  int32_t rc =
      store_channel(s, g.card_type, g.chan_file, g.lower, g.lower + d, g.nif_lower, g.nif_upper);
  if (rc == TSCFG_OK)
    rc = store_channel(s, g.card_type, g.chan_file, g.lower + d + 1, g.upper, g.nif_lower,
                       g.nif_upper);
  resorted(s, e);
  return f.ret(rc);
}

int32_t delete_channels(TSCFG_STATUS* s, OPTION_ITEM* item) {
  Flow f("delete_channels");
  CHAN_GROUP* g = item != nullptr ? item->pchan : nullptr;
  if (g == nullptr || item->vstsptr == nullptr) return f.ret(TSCFG_OK);
  VSTS_ENTRY* e = item->vstsptr;
  const int32_t c = e->chan_start, q = e->quantity;
  CHAN_GROUP* pred = g->prev;
  CHAN_GROUP* succ = g->next;
  CHAN_GROUP* into = nullptr;
  if (pred != nullptr && pred->card_type == g->card_type && pred->lower >= c) {
    into = pred;
    pred->upper = g->upper;
    pred->nif_upper = g->nif_upper;
  } else if (succ != nullptr && succ->card_type == g->card_type && succ->upper < c + q) {
    into = succ;
    succ->lower = g->lower;
    succ->nif_lower = g->nif_lower;
  }
  if (into != nullptr) {
    free_group(s, g);
    item->pchan = nullptr;
  }
  resorted(s, e);
  return f.ret(TSCFG_OK);
}

int32_t update_all_tts(TSCFG_STATUS* s, const char* name, const char* text, int32_t which) {
  Flow f("update_all_tts");
  if (which == 1)
    update_all(
        s, CARD_TTS, name, text, [](VSTS_ENTRY* e) { return e->def_reset; },
        sizeof VSTS_ENTRY::def_reset);
  else
    update_all(
        s, CARD_TTS, name, text, [](VSTS_ENTRY* e) { return e->def_dict; },
        sizeof VSTS_ENTRY::def_dict);
  return f.ret(TSCFG_OK);
}

int32_t update_all_fax(TSCFG_STATUS* s, const char* name, const char* text, int32_t which) {
  Flow f("update_all_fax");
  if (which == 1)
    update_all(
        s, CARD_FAX, name, text, [](VSTS_ENTRY* e) { return e->def_fax_number; },
        sizeof VSTS_ENTRY::def_fax_number);
  else
    update_all(
        s, CARD_FAX, name, text, [](VSTS_ENTRY* e) { return e->def_fax_name; },
        sizeof VSTS_ENTRY::def_fax_name);
  return f.ret(TSCFG_OK);
}

}  // extern "C"
