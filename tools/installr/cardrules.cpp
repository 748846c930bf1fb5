// Card rules and channel arithmetic over the model's card list: the
// hardware list taken over, voice cards paired with Aculab trunk cards
// (split where a trunk card needs part of one), the agent-extension cards,
// the cut of cards beyond the network lines, the order and the instances.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "hwlib.h"
#include "instlib.h"

using namespace installr;

namespace {

constexpr std::size_t kMaxTrunks = 32;  // trunks of the pairing table
constexpr int32_t kDefaultTrunk = 30;   // capacity past the recorded trunks

bool counts(const HW_ITEM* c) { return c->enabled != 0 && c->excluded == 0; }

int32_t round4(int32_t n) { return (n + 3) / 4 * 4; }

std::vector<HW_ITEM*> cards(const SETUP_STATUS* s) {
  std::vector<HW_ITEM*> v;
  for (HW_ITEM* c = s->card_list; c != nullptr; c = c->next) v.push_back(c);
  return v;
}

// Links the cards in the order given.
void relink(SETUP_STATUS* s, const std::vector<HW_ITEM*>& v) {
  s->card_list = v.empty() ? nullptr : v.front();
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i]->prev = i > 0 ? v[i - 1] : nullptr;
    v[i]->next = i + 1 < v.size() ? v[i + 1] : nullptr;
  }
}

void remove_card(SETUP_STATUS* s, HW_ITEM* c) {
  s->card_list = reinterpret_cast<HW_ITEM*>(
      s_remove_dbl_item(reinterpret_cast<DBL_ITEM*>(s->card_list), reinterpret_cast<DBL_ITEM*>(c)));
}

void insert_after(SETUP_STATUS* s, HW_ITEM* card, HW_ITEM* item) {
  if (card->next == nullptr) {
    list_add(&s->card_list, item);
    return;
  }
  s->card_list = reinterpret_cast<HW_ITEM*>(
      insert_dbl_item(reinterpret_cast<DBL_ITEM*>(s->card_list),
                      reinterpret_cast<DBL_ITEM*>(card->next), reinterpret_cast<DBL_ITEM*>(item)));
}

// A card left out of the pairing or the counting: a level-1 warning that
// names it.
void exclude(SETUP_STATUS* s, HW_ITEM* c, const char* why) {
  c->excluded = 1;
  trace_fail(std::string(why) + ": " + c->name);
  fail(s, 0, INST_LEVEL_WARNING, c->name, why);
}

bool is_trunk(const HW_ITEM* c) { return c->type == CARD_NIF && c->trunk_card != 0; }

void link_ext(HW_ITEM* card, HW_ITEM* ext) {
  card->ext_card = ext;
  ext->linked[0] = card;
  ext->link_count = 1;
  ext->type = CARD_EXT;
  ext->visible = 0;
  ext->trunk_card = 1;
  copy_text(ext->name, card->ext_name);
}

void drop_ext(SETUP_STATUS* s, HW_ITEM* card) {
  if (card->ext_card == nullptr) return;
  remove_card(s, card->ext_card);
  card->ext_card = nullptr;
}

// Undoes an earlier pairing: split pieces join their first piece again and
// the links between trunk and voice cards go, so the chains pair alike
// however often they run.
void unpair(SETUP_STATUS* s) {
  std::vector<std::pair<HW_ITEM*, HW_ITEM*>> pieces;  // piece, its first piece
  for (HW_ITEM* c : cards(s)) {
    if (c->split_piece == 0) continue;
    HW_ITEM* head = c->split_partner;
    while (head != nullptr && head->split_piece != 0 && head != c) head = head->split_partner;
    if (head != nullptr && head != c) pieces.emplace_back(c, head);
  }
  for (auto [piece, head] : pieces) {
    head->original_channels += piece->original_channels;
    head->channels = head->trunk_size = head->original_channels;
    remove_card(s, piece);
  }
  for (HW_ITEM* c = s->card_list; c != nullptr; c = c->next) {
    c->split_partner = nullptr;
    c->split_count = 0;
    if ((c->type == CARD_VP || c->type == CARD_NIFVP) && c->link_count > 0 &&
        is_trunk(c->linked[0])) {
      c->linked[0] = nullptr;
      c->link_count = 0;
      c->trunk_size = c->original_channels;
    }
  }
  for (HW_ITEM* c = s->card_list; c != nullptr; c = c->next)
    if (is_trunk(c)) {
      std::fill(std::begin(c->linked), std::end(c->linked), nullptr);
      c->link_count = 0;
    }
}

struct Pairing {
  std::vector<int32_t> trunks;
  std::vector<HW_ITEM*> trunk_cards;
  std::vector<HW_ITEM*> voice;
  int32_t voice_trunks = 0;
};

void collect_trunks(SETUP_STATUS* s, Pairing* p) {
  for (HW_ITEM* c = s->card_list; c != nullptr; c = c->next) {
    if (!counts(c) || !is_trunk(c)) continue;
    if (c->trunk_size <= 0) {
      exclude(s, c, "Trunk card without trunk size");
      continue;
    }
    const std::size_t n = static_cast<std::size_t>(c->original_channels / c->trunk_size);
    if (p->trunks.size() + n > kMaxTrunks) {
      exclude(s, c, "Trunk card beyond 32 trunks");
      continue;
    }
    p->trunks.insert(p->trunks.end(), n, c->trunk_size);
    p->trunk_cards.push_back(c);
  }
}

void count_voice_trunks(SETUP_STATUS* s, Pairing* p) {
  std::size_t index = 0;
  int32_t carry = 0;
  auto capacity = [&] {
    return round4(index < p->trunks.size() ? p->trunks[index] : kDefaultTrunk);
  };
  for (HW_ITEM* c = s->card_list; c != nullptr; c = c->next) {
    if (!counts(c) || c->type != CARD_VP || c->echo_cancel != 0) continue;
    p->voice.push_back(c);
    int32_t ch = c->original_channels;
    while (ch + carry >= capacity()) {
      ++p->voice_trunks;
      ch -= capacity() - carry;
      carry = 0;
      ++index;
    }
    carry += ch;
  }
}

int32_t partner_channels(const HW_ITEM* t, bool enabled_only) {
  int32_t sum = 0;
  for (int32_t i = 0; i < t->link_count; ++i)
    if (!enabled_only || t->linked[i]->enabled != 0) sum += t->linked[i]->channels;
  return sum;
}

// Pairs voice cards with one trunk card; `remaining` trunk cards follow.
void pair_trunk(SETUP_STATUS* s, Pairing* p, HW_ITEM* t, int32_t remaining, std::size_t* vi,
                HW_ITEM** left) {
  int32_t trunks = t->channels / t->trunk_size;
  const int32_t adj = round4(t->trunk_size);
  int32_t wanted = adj * trunks;
  if (t->channels % t->trunk_size != 0) {
    ++trunks;
    wanted += t->channels % t->trunk_size;
  }
  do {
    if (p->voice_trunks <= 0 || (t->link_count > 0 && p->voice_trunks < remaining)) return;
    HW_ITEM* cand = *left;
    HW_ITEM* piece = nullptr;
    if (cand == nullptr || cand->original_channels <= wanted) {
      if (cand == nullptr && *vi < p->voice.size()) cand = p->voice[*vi];
      if (cand == nullptr) return;
      if (cand->original_channels > wanted && remaining > 0)
        piece = split_card(s, cand, wanted);
      else if (p->voice_trunks <= remaining && cand->original_channels >= 48)
        piece = split_card(s, cand, adj);
    } else if (remaining > 0 && wanted > 0) {
      piece = split_card(s, cand, wanted);
    }
    *left = piece;
    if (piece == nullptr) ++*vi;
    if (t->link_count >= HW_LINKS) {
      exclude(s, cand, "Voice card beyond 8 partners");
      continue;
    }
    trace_text(std::string("matching VP to Aculab ") + cand->name);
    const int32_t before = partner_channels(t, false);
    t->linked[t->link_count++] = cand;
    cand->linked[0] = t;
    cand->link_count = 1;
    const int32_t o = cand->original_channels / adj;
    trunks -= o;
    p->voice_trunks -= o;
    if (cand->original_channels >= adj) {
      int32_t ch = o * t->trunk_size;
      if (ch > wanted) ch = t->channels - before;
      cand->channels = cand->trunk_size = ch;
    }
    wanted -= cand->original_channels;
  } while (p->voice_trunks > remaining && trunks > 0);
}

// The EXT cards of the EXT-capable cards, with the line offsets.
int32_t place_ext_cards(SETUP_STATUS* s) {
  int32_t offset = 0, ext_total = 0;
  std::vector<HW_ITEM*> walk;  // EXT cards may go while the others are walked
  for (HW_ITEM* c = s->card_list; c != nullptr; c = c->next)
    if (c->type != CARD_EXT && counts(c)) walk.push_back(c);
  for (HW_ITEM* c : walk) {
    if (c->ext_capable != 0) {
      const int32_t paired = partner_channels(c, true);
      int32_t needed = paired >= 1 ? c->original_channels - paired : 0;
      HW_ITEM* ext = c->ext_card;
      if (ext != nullptr && ext->channels < needed) needed = ext->channels;
      if (needed < 1 || s->no_ext_entries != 0) {
        drop_ext(s, c);
      } else {
        if (ext == nullptr) {
          ext = new_card(s, "check_for_ext");
          if (ext == nullptr) return INST_RC_NO_MEMORY;
          link_ext(c, ext);
          list_add(&s->card_list, ext);
        }
        ext->channels = ext->original_channels = needed;
        ext->start = offset + 1;
        ext->end = offset + paired;
        ext->ext_start = offset + paired + 1;
        ext->ext_end = offset + c->original_channels;
        copy_text(ext->device, std::to_string(offset + paired - ext_total + 1));
        c->channels = paired;
        ext_total += ext->channels;
      }
    }
    if (c->type == CARD_NIF || c->type == CARD_NIFVP) offset += c->channels;
  }
  return INST_OK;
}

// The sort key of order_cards.
std::tuple<int32_t, int32_t, int32_t> order_key(const HW_ITEM* c, bool mixed) {
  if (mixed && is_trunk(c) && c->link_count > 0)
    return {c->type, c->linked[0]->board_id, c->linked[0]->slot_id};
  return {c->type, c->board_id, c->slot_id};
}

// Puts every detected card back as detection left it, so the chain gives
// the same list however often it runs: EXT cards and split pieces gone,
// pairing undone, channels, switches and ranges as detected.
void restore_detected(SETUP_STATUS* s) {
  for (HW_ITEM* c : cards(s))
    if (c->type == CARD_EXT) remove_card(s, c);
  for (HW_ITEM* c = s->card_list; c != nullptr; c = c->next) c->ext_card = nullptr;
  unpair(s);
  for (HW_ITEM* c = s->card_list; c != nullptr; c = c->next) {
    c->channels = c->original_channels;
    c->enabled = 1;
    c->instance = c->start = c->end = c->ext_start = c->ext_end = 0;
  }
  for (TSHARD_ENTRY* e = s->tshard_list; e != nullptr; e = e->next) e->matched = 0;
}

void take_from_tshard(SETUP_STATUS* s, HW_ITEM* c) {
  if (find_xref(s, c) != 0 || get_header(s, c, nullptr, 0) != 0) return;
  const TSHARD_ENTRY* e = find_tshard(s, c);
  if (e == nullptr) {
    s->new_hardware = 1;
    trace_text(std::string("Found some new hardware ") + c->name);
    return;
  }
  trace_text(std::string("Updating card from TSHARD ") + c->name);
  c->instance = e->instance;
  c->start = e->start;
  c->end = e->end;
  c->enabled = e->enabled;
  if (c->fixed_channels == 0) c->channels = e->lines;
}

int32_t existing_ext_cards(SETUP_STATUS* s) {
  for (const TSHARD_ENTRY* e = s->tshard_list; e != nullptr; e = e->next) {
    if (e->type != CARD_EXT) continue;
    HW_ITEM* c = s->card_list;
    while (c != nullptr && !(c->type == CARD_NIF && c->ext_capable != 0 &&
                             c->board_id == e->link_to && c->ext_card == nullptr))
      c = c->next;
    if (c == nullptr) continue;
    trace_text("pre-existing EXT found");
    HW_ITEM* ext = new_card(s, "update_hardware");
    if (ext == nullptr) return INST_RC_NO_MEMORY;
    link_ext(c, ext);
    ext->channels = ext->original_channels = e->lines;
    ext->start = ext->ext_start = e->start;
    ext->end = ext->ext_end = e->end;
    list_add(&s->card_list, ext);
    trace_text("Storing generated EXT card");
    take_from_tshard(s, ext);
  }
  return INST_OK;
}

int32_t headers_of_all(SETUP_STATUS* s, bool ext_only) {
  int32_t rc = INST_OK;
  for (HW_ITEM* c = s->card_list; c != nullptr; c = c->next) {
    if (ext_only && c->type != CARD_EXT) continue;
    if (c->def_file[0] == '\0' && c->excluded == 0 && find_xref(s, c) != 0) continue;
    if (c->def_file[0] == '\0') continue;
    rc = get_header(s, c, nullptr, 0);
    if (rc != 0 && !ext_only) return rc;
  }
  return rc;
}

// The tail of the chain: order, totals, instances and the cut.
int32_t number_cards(SETUP_STATUS* s) {
  int32_t rc = order_cards(s);
  if (rc == 0) rc = get_total_ports(s);
  for (int32_t t : {CARD_VP, CARD_NIF})
    if (rc == 0) rc = calculate_instances(s, t);
  if (rc == 0) rc = disable_extra_cards(s);
  for (int32_t t : {CARD_NIF, CARD_VP, CARD_VR, CARD_TTS, CARD_EXT, CARD_FAX})
    if (rc == 0) rc = calculate_instances(s, t);
  return rc;
}

}  // namespace

extern "C" {

int32_t update_hardware(SETUP_STATUS* s) {
  Flow f("update_hardware");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  restore_detected(s);
  for (HW_ITEM* c : cards(s)) take_from_tshard(s, c);
  if (int32_t rc = existing_ext_cards(s)) return f.ret(rc);
  int32_t rc = order_cards(s);
  if (rc == 0) rc = check_for_ext(s);
  if (rc == 0) rc = headers_of_all(s, false);
  if (rc == 0) rc = number_cards(s);
  return f.ret(rc);
}

int32_t rebuild_card_list(SETUP_STATUS* s, int32_t reset) {
  Flow f("rebuild_card_list");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  for (HW_ITEM* c = s->card_list; c != nullptr; c = c->next) {
    if (reset != 0) c->channels = c->original_channels;
    c->start = c->end = 0;
  }
  unpair(s);
  int32_t rc = check_for_ext(s);
  if (rc == 0) rc = headers_of_all(s, true);
  if (rc == 0) rc = number_cards(s);
  return f.ret(rc);
}

int32_t check_for_ext(SETUP_STATUS* s) {
  Flow f("check_for_ext");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  Pairing p;
  collect_trunks(s, &p);
  count_voice_trunks(s, &p);
  std::size_t vi = 0;
  HW_ITEM* left = nullptr;
  const int32_t n = static_cast<int32_t>(p.trunk_cards.size());
  for (int32_t i = 0; i < n && p.voice_trunks > 0; ++i)
    pair_trunk(s, &p, p.trunk_cards[static_cast<std::size_t>(i)], n - i - 1, &vi, &left);
  return f.ret(place_ext_cards(s));
}

HW_ITEM* split_card(SETUP_STATUS* s, HW_ITEM* card, int32_t size) {
  Flow f("split_card");
  if (need_status(s, f.name()) != 0 || card == nullptr || size <= 0 ||
      size >= card->original_channels) {
    f.ret(0);
    return nullptr;
  }
  HW_ITEM* n = new_card(s, f.name());
  if (n == nullptr) {
    f.ret(INST_RC_NO_MEMORY);
    return nullptr;
  }
  *n = *card;
  n->next = n->prev = nullptr;
  std::fill(std::begin(n->linked), std::end(n->linked), nullptr);
  n->link_count = 0;
  n->ext_card = nullptr;
  n->channels = n->original_channels = n->trunk_size = card->original_channels - size;
  card->channels = card->original_channels = card->trunk_size = size;
  n->split_partner = card->split_partner != nullptr ? card->split_partner : card;
  card->split_partner = n;
  HW_ITEM* first = card;
  while (first->split_piece != 0 && first->split_partner != nullptr) first = first->split_partner;
  first->split_count += 1;
  n->split_count = 1;
  n->split_piece = 1;
  n->visible = 0;
  const int32_t board = std::strlen(card->device) > 5 ? std::atoi(card->device + 5) : 0;
  copy_text(n->device, "dxxxB" + std::to_string(board + size / 4));
  insert_after(s, card, n);
  trace_value("split at", size);
  trace_value("remaining size", n->original_channels);
  trace_value("chunks", first->split_count + 1);
  f.ret(0);
  return n;
}

int32_t disable_extra_cards(SETUP_STATUS* s) {
  Flow f("disable_extra_cards");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  int32_t limit = s->total_ports, nif = 0, vp = 0, resources = 0;
  for (HW_ITEM* c = s->card_list; c != nullptr; c = c->next) {
    if (!counts(c)) continue;
    const bool voice = (c->type == CARD_VP || c->type == CARD_NIFVP) && c->echo_cancel == 0;
    if (c->type == CARD_NIF || voice) {
      int32_t& lines = c->type == CARD_NIF ? nif : vp;
      if (lines >= limit) {
        c->enabled = 0;
        trace_text(c->type == CARD_NIF ? "NIF card disabled (1)" : "VP card disabled");
        continue;
      }
      if (lines + c->channels > limit) {
        c->channels = limit - lines;
        if (c->type == CARD_NIF ? c->start != 0 : c->end > limit) c->end = limit;
        trace_text(c->type == CARD_NIF ? "NIF card cut (1)" : "VP card cut");
      }
      lines += c->channels;
      continue;
    }
    if (vp < nif) limit = vp;
    if (c->end > limit) c->end = limit;
    if (c->type == CARD_VR || c->type == CARD_TTS || c->type == CARD_FAX) resources += c->channels;
  }
  trace_value("resource channels", resources);
  if (vp < nif) {
    trace_text("NIF/VP mismatch found");
    int32_t offset = 0;
    for (HW_ITEM* c = s->card_list; c != nullptr; c = c->next) {
      if (c->type != CARD_NIF || c->enabled == 0) continue;
      const int32_t start = c->start != 0 ? c->start : offset + 1;
      const int32_t end = c->start != 0 ? c->end : offset + c->channels;
      offset += c->channels;
      if (end <= vp) continue;
      if (start > vp) {
        c->enabled = 0;
        trace_text("NIF card disabled (2)");
      } else {
        c->channels = vp - start + 1;
        if (c->start != 0) c->end = vp;
        trace_text("NIF card cut (2)");
      }
    }
  }
  return f.ret(get_total_ports(s));
}

int32_t order_cards(SETUP_STATUS* s) {
  Flow f("order_cards");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  std::vector<HW_ITEM*> v = cards(s);
  bool with = false, without = false;
  for (const HW_ITEM* c : v)
    if (c->type == CARD_NIF) (c->trunk_card != 0 ? with : without) = true;
  const bool mixed = with && without;
  std::stable_sort(v.begin(), v.end(), [mixed](const HW_ITEM* a, const HW_ITEM* b) {
    return order_key(a, mixed) < order_key(b, mixed);
  });
  relink(s, v);
  return f.ret(INST_OK);
}

void swap_cards(SETUP_STATUS* s, HW_ITEM* first, HW_ITEM* second) {
  if (s == nullptr || first == nullptr || second == nullptr || first == second) return;
  std::vector<HW_ITEM*> v = cards(s);
  v.erase(std::find(v.begin(), v.end(), second));
  v.insert(std::find(v.begin(), v.end(), first), second);
  relink(s, v);
}

int32_t calculate_instances(SETUP_STATUS* s, int32_t type) {
  Flow f("calculate_instances");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  int32_t instance = 1, line = 1, ec_instance = 1;
  for (HW_ITEM* c = s->card_list; c != nullptr; c = c->next) {
    if (!counts(c) || !(c->type == type || (type == CARD_VP && c->type == CARD_NIFVP))) continue;
    if (type == CARD_VP && c->echo_cancel != 0) {
      c->instance = ec_instance;
      ec_instance += c->channels;
      c->start = 1;
      c->end = s->total_ports;
      trace_value("ec channels", c->channels);
    } else {
      c->instance = instance;
      instance += c->channels;
      const bool shared = type == CARD_VR || type == CARD_TTS || type == CARD_FAX;
      if (shared && c->sharable != 0) {
        c->start = 1;
        c->end = s->total_ports;
      } else if (type == CARD_FAX && c->link_count > 0) {
        c->start = c->linked[0]->start;
        c->end = c->linked[0]->end;
      } else {
        c->start = line;
        c->end = line + c->channels - 1;
      }
      line += c->channels;
    }
    if (type <= CARD_VP && c->end - c->start + 1 < c->channels) {
      c->end = c->start + c->channels - 1;
      s->new_hardware = 1;
    }
  }
  return f.ret(INST_OK);
}

int32_t get_total_ports(SETUP_STATUS* s) {
  Flow f("get_total_ports");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  int32_t total = 0;
  for (const HW_ITEM* c = s->card_list; c != nullptr; c = c->next)
    if (counts(c) && c->type == CARD_NIF) total += c->channels;
  s->total_ports = s->inst_line = total;
  return f.ret(INST_OK);
}

int32_t adjust_associated_ext(SETUP_STATUS* s, HW_ITEM* card, int32_t channels) {
  Flow f("adjust_associated_ext");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (card == nullptr || card->ext_capable == 0) return f.ret(INST_OK);
  if (channels <= 0) {
    drop_ext(s, card);
    return f.ret(INST_OK);
  }
  if (card->ext_card != nullptr) {
    card->ext_card->channels = channels;
    return f.ret(INST_OK);
  }
  HW_ITEM* ext = new_card(s, f.name());
  if (ext == nullptr) return f.ret(INST_RC_NO_MEMORY);
  link_ext(card, ext);
  ext->channels = ext->original_channels = channels;
  list_add(&s->card_list, ext);
  trace_text("Storing generated EXT card");
  if (find_xref(s, ext) != 0) return f.ret(INST_OK);
  return f.ret(get_header(s, ext, nullptr, 0));
}

int32_t recalculate_channels(SETUP_STATUS* s, HW_ITEM* trunk) {
  Flow f("recalculate_channels");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (trunk == nullptr || trunk->trunk_size <= 0) return f.ret(INST_OK);
  const int32_t adj = round4(trunk->trunk_size);
  int32_t before = 0;
  for (int32_t i = 0; i < trunk->link_count; ++i) {
    HW_ITEM* p = trunk->linked[i];
    const int32_t o = p->original_channels / adj;
    if (p->channels < o * trunk->trunk_size)
      p->channels = std::min(o * p->trunk_size, trunk->channels - before);
    before += p->channels;
  }
  int32_t total = 0, ext_total = 0;
  for (HW_ITEM* c = s->card_list; c != nullptr; c = c->next) {
    if (!counts(c) || c->type != CARD_NIF) continue;
    const int32_t d = c->channels;
    if (HW_ITEM* e = c->ext_card) {
      e->start = total + 1;
      e->end = total + d;
      e->ext_start = total + d + 1;
      e->ext_end = total + c->original_channels;
      copy_text(e->device, std::to_string(total + d - ext_total + 1));
      ext_total += e->channels;
      trace_text("re-calc EXT");
    }
    int32_t at = 0;
    for (int32_t i = 0; i < c->link_count; ++i) {
      HW_ITEM* p = c->linked[i];
      if (d >= at + p->trunk_size) {
        p->enabled = 1;
        p->channels = p->trunk_size;
        p->start = total + at + 1;
        p->end = total + at + p->trunk_size;
        trace_text("VP card included");
      } else if (at < d && d < at + p->original_channels) {
        p->enabled = 1;
        p->channels = d - at;
        p->start = total + at + 1;
        p->end = total + d;
        trace_text("VP card cut");
      } else {
        p->enabled = 0;
        p->start = p->end = 0;
        trace_text("VP card disable");
      }
      at += p->trunk_size;
    }
    c->start = total + 1;
    c->end = total + d;
    total += d;
  }
  int32_t rc = INST_OK;
  for (int32_t t : {CARD_NIF, CARD_VP, CARD_VR, CARD_TTS, CARD_EXT, CARD_FAX})
    if (rc == 0) rc = calculate_instances(s, t);
  return f.ret(rc);
}

}  // extern "C"
