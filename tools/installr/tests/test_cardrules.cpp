// Card rules and channel arithmetic on card lists built in code; the whole
// chain over random card sets with real cross-reference and header files.
#include <random>
#include <string>
#include <vector>

#include "insttest.h"

using namespace insttest;

namespace {

struct Spec {
  const char* name;
  int32_t type;
  int32_t channels;
  int32_t trunk = 0;  // 0: the channels
  int32_t board = 0;
  bool trunk_card = false;
};

HW_ITEM* add(SETUP_STATUS* s, const Spec& spec) {
  auto* c = static_cast<HW_ITEM*>(std::calloc(1, sizeof(HW_ITEM)));
  init_hardware_item(c);
  std::snprintf(c->name, sizeof c->name, "%s", spec.name);
  std::snprintf(c->device, sizeof c->device, "dxxxB%d", spec.board + 1);
  c->type = spec.type;
  c->channels = c->original_channels = spec.channels;
  c->trunk_size = spec.trunk != 0 ? spec.trunk : spec.channels;
  c->board_id = spec.board;
  c->trunk_card = spec.trunk_card ? 1 : 0;
  s->card_list = reinterpret_cast<HW_ITEM*>(
      s_add_dbl_item(reinterpret_cast<DBL_ITEM*>(s->card_list), reinterpret_cast<DBL_ITEM*>(c)));
  return c;
}

// "name:channels" of each card in list order, with "+" for a split piece.
std::string layout(const SETUP_STATUS* s) {
  std::string out;
  for (const HW_ITEM* c = s->card_list; c != nullptr; c = c->next)
    out += std::string(out.empty() ? "" : " ") + c->name + (c->split_piece ? "+" : "") + ":" +
           std::to_string(c->channels) + (c->enabled ? "" : "(off)");
  return out;
}

TEST(Pairing, VoiceCardsMatchTrunkCards) {
  {  // A 64-channel voice card on a 60-channel trunk card: paired whole.
    Model m;
    HW_ITEM* t = add(m.get(), {"E1CL60", CARD_NIF, 60, 30, 0, true});
    HW_ITEM* v = add(m.get(), {"D/640", CARD_VP, 64});
    ASSERT_EQ(check_for_ext(m.get()), 0);
    ASSERT_EQ(t->link_count, 1);
    EXPECT_EQ(t->linked[0], v);
    EXPECT_EQ(v->linked[0], t);
    EXPECT_EQ(v->channels, 60);
    EXPECT_EQ(v->trunk_size, 60);
    EXPECT_EQ(layout(m.get()), "E1CL60:60 D/640:60");
  }
  {  // A 96-channel voice card and two 30-channel trunk cards: split at 32.
    Model m;
    HW_ITEM* t1 = add(m.get(), {"E1CL30", CARD_NIF, 30, 30, 0, true});
    HW_ITEM* t2 = add(m.get(), {"E1CL30", CARD_NIF, 30, 30, 1, true});
    HW_ITEM* v = add(m.get(), {"D/960", CARD_VP, 96, 0, 4});
    ASSERT_EQ(check_for_ext(m.get()), 0);
    ASSERT_EQ(t1->link_count, 1);
    ASSERT_EQ(t2->link_count, 1);
    EXPECT_EQ(t1->linked[0], v);
    const HW_ITEM* rest = t2->linked[0];
    EXPECT_EQ(v->original_channels, 32);
    EXPECT_EQ(v->channels, 30);
    EXPECT_EQ(rest->original_channels, 64);
    EXPECT_EQ(rest->channels, 30);
    EXPECT_EQ(rest->split_piece, 1);
    EXPECT_EQ(rest->visible, 0);
    EXPECT_STREQ(rest->device, "dxxxB13");  // board 5 + 32 / 4
    EXPECT_EQ(layout(m.get()), "E1CL30:30 E1CL30:30 D/960:30 D/960+:30");
    // The chain run again pairs alike.
    ASSERT_EQ(rebuild_card_list(m.get(), 1), 0);
    EXPECT_EQ(layout(m.get()), "E1CL30:30 E1CL30:30 D/960:30 D/960+:30");
    EXPECT_EQ(t1->link_count, 1);
    EXPECT_EQ(t2->link_count, 1);
  }
  {  // No trunk card: nothing paired.
    Model m;
    HW_ITEM* v = add(m.get(), {"D/240", CARD_VP, 24});
    ASSERT_EQ(check_for_ext(m.get()), 0);
    EXPECT_EQ(v->link_count, 0);
  }
}

TEST(Pairing, ExtensionCardsTakeTheUnpairedLines) {
  // A 24-channel voice card fills no trunk of its own: it is paired by hand.
  const struct {
    const char* what;
    int32_t voice;
    int32_t no_ext;
    bool old_ext;
    std::string layout;
  } cases[] = {
      {"24 of 30 paired", 24, 0, false, "E1CL30:24 D/240:24 EXT:6"},
      {"all paired, an old EXT removed", 32, 0, true, "E1CL30:30 D/320:30"},
      {"the no-EXT flag", 24, 1, true, "E1CL30:30 D/240:24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Model m;
    m->no_ext_entries = c.no_ext;
    HW_ITEM* t = add(m.get(), {"E1CL30", CARD_NIF, 30, 30, 0, true});
    t->ext_capable = 1;
    std::snprintf(t->ext_name, sizeof t->ext_name, "EXT");
    HW_ITEM* v = add(m.get(), {c.voice == 24 ? "D/240" : "D/320", CARD_VP, c.voice});
    if (c.voice == 24) {
      t->linked[0] = v;
      t->link_count = 1;
      v->linked[0] = t;
      v->link_count = 1;
    }
    if (c.old_ext) {
      ASSERT_EQ(adjust_associated_ext(m.get(), t, 4), 0);
    }
    ASSERT_EQ(check_for_ext(m.get()), 0);
    EXPECT_EQ(layout(m.get()), c.layout);
    if (c.voice == 24 && c.no_ext == 0) {
      const HW_ITEM* e = t->ext_card;
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->linked[0], t);
      EXPECT_EQ(e->type, CARD_EXT);
      EXPECT_EQ(e->start, 1);
      EXPECT_EQ(e->end, 24);
      EXPECT_EQ(e->ext_start, 25);
      EXPECT_EQ(e->ext_end, 30);
      EXPECT_STREQ(e->device, "25");
    } else {
      EXPECT_EQ(t->ext_card, nullptr);
    }
  }
}

TEST(CardRules, CutOrderAndNumbers) {
  const struct {
    int32_t network;
    std::string layout;
  } cuts[] = {{60, "L1:60 V1:48 V2:12"}, {96, "L1:96 V1:48 V2:48"}, {40, "L1:40 V1:40 V2:48(off)"}};
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.network);
    Model m;
    add(m.get(), {"L1", CARD_NIF, c.network});
    add(m.get(), {"V1", CARD_VP, 48});
    HW_ITEM* v2 = add(m.get(), {"V2", CARD_VP, 48});
    ASSERT_EQ(get_total_ports(m.get()), 0);
    ASSERT_EQ(calculate_instances(m.get(), CARD_VP), 0);
    ASSERT_EQ(disable_extra_cards(m.get()), 0);
    EXPECT_EQ(m->total_ports, c.network);
    if (c.network == 60) {
      EXPECT_EQ(v2->end, 60);
    }
    EXPECT_EQ(layout(m.get()), c.layout);
  }
  {  // Fewer voice than network lines: the network card beyond is cut.
    Model m;
    HW_ITEM* l1 = add(m.get(), {"L1", CARD_NIF, 24});
    HW_ITEM* l2 = add(m.get(), {"L2", CARD_NIF, 24, 0, 1});
    HW_ITEM* l3 = add(m.get(), {"L3", CARD_NIF, 24, 0, 2});
    add(m.get(), {"V1", CARD_VP, 30});
    ASSERT_EQ(get_total_ports(m.get()), 0);
    ASSERT_EQ(calculate_instances(m.get(), CARD_NIF), 0);
    ASSERT_EQ(disable_extra_cards(m.get()), 0);
    EXPECT_EQ(l1->channels, 24);
    EXPECT_EQ(l2->channels, 6);
    EXPECT_EQ(l2->end, 30);
    EXPECT_EQ(l3->enabled, 0);
    EXPECT_EQ(m->total_ports, 30);
  }
  {
    Model m;
    add(m.get(), {"C3", CARD_VP, 4, 0, 5});
    add(m.get(), {"C1", CARD_NIF, 4, 0, 5});
    add(m.get(), {"C8", CARD_EXT, 4, 0, 5});
    add(m.get(), {"C3b", CARD_VP, 4, 0, 2});
    ASSERT_EQ(order_cards(m.get()), 0);
    EXPECT_EQ(layout(m.get()), "C1:4 C3b:4 C3:4 C8:4");
  }
  {
    Model m;
    HW_ITEM* a = add(m.get(), {"V1", CARD_VP, 24});
    HW_ITEM* b = add(m.get(), {"V2", CARD_NIFVP, 24});
    ASSERT_EQ(calculate_instances(m.get(), CARD_VP), 0);
    EXPECT_EQ(a->instance, 1);
    EXPECT_EQ(b->instance, 25);
    EXPECT_EQ(a->start, 1);
    EXPECT_EQ(a->end, 24);
    EXPECT_EQ(b->start, 25);
    EXPECT_EQ(b->end, 48);
  }
}

TEST(CardRules, TablesAndTrunkSizesAreBounded) {
  Model m;
  std::vector<HW_ITEM*> trunks;
  for (int i = 0; i < 17; ++i)  // 2 trunks each: the 17th passes 32
    trunks.push_back(add(m.get(), {"E1CL60", CARD_NIF, 60, 30, i, true}));
  HW_ITEM* zero = add(m.get(), {"E1CL0", CARD_NIF, 30, 0, 20, true});
  zero->trunk_size = 0;
  add(m.get(), {"D/960", CARD_VP, 96});
  ASSERT_EQ(check_for_ext(m.get()), 0);
  EXPECT_EQ(trunks[16]->excluded, 1);
  EXPECT_EQ(trunks[15]->excluded, 0);
  EXPECT_EQ(zero->excluded, 1);
  EXPECT_EQ(m->error_level, 1);
  // Nine voice cards for one trunk card: the ninth is left out.
  Model n;
  HW_ITEM* t = add(n.get(), {"E1CL36", CARD_NIF, 36, 4, 0, true});
  std::vector<HW_ITEM*> voice;
  for (int i = 0; i < 9; ++i) voice.push_back(add(n.get(), {"D/40", CARD_VP, 4, 0, i + 1}));
  ASSERT_EQ(check_for_ext(n.get()), 0);
  EXPECT_EQ(t->link_count, HW_LINKS);
  EXPECT_EQ(voice[7]->excluded, 0);
  EXPECT_EQ(voice[8]->excluded, 1);
  EXPECT_EQ(n->error_level, 1);
  EXPECT_STREQ(n->error_text, "D/40");
}

TEST(CardRules, ChannelsRecalculatedAfterTheUserCutATrunkCard) {
  const struct {
    int32_t trunk_channels;
    std::string layout;
    const char* lines;
  } cases[] = {
      {60, "E1CL60:60 V1:30 V2+:30", "1-60 1-30 31-60"},
      {40, "E1CL60:40 V1:30 V2+:10", "1-40 1-30 31-40"},
      {20, "E1CL60:20 V1:20 V2+:30(off)", "1-20 1-20 0-0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trunk_channels);
    Model m;
    HW_ITEM* t = add(m.get(), {"E1CL60", CARD_NIF, 60, 30, 0, true});
    HW_ITEM* v1 = add(m.get(), {"V1", CARD_VP, 32, 30});
    HW_ITEM* v2 = add(m.get(), {"V2", CARD_VP, 32, 30, 1});
    v2->split_piece = 1;
    for (HW_ITEM* v : {v1, v2}) {
      v->channels = 30;
      t->linked[t->link_count++] = v;
      v->linked[0] = t;
      v->link_count = 1;
    }
    t->channels = c.trunk_channels;
    ASSERT_EQ(recalculate_channels(m.get(), t), 0);
    EXPECT_EQ(layout(m.get()), c.layout);
    std::string lines;
    for (const HW_ITEM* x : {t, v1, v2})
      lines += std::string(lines.empty() ? "" : " ") + std::to_string(x->start) + "-" +
               std::to_string(x->end);
    EXPECT_EQ(lines, c.lines);
  }
  // The extension card follows its network card's lines.
  Model m;
  HW_ITEM* t = add(m.get(), {"E1CL30", CARD_NIF, 30, 30, 0, true});
  t->ext_capable = 1;
  std::snprintf(t->ext_name, sizeof t->ext_name, "EXT");
  ASSERT_EQ(adjust_associated_ext(m.get(), t, 6), 0);
  t->channels = 24;
  ASSERT_EQ(recalculate_channels(m.get(), t), 0);
  const HW_ITEM* e = t->ext_card;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->start, 1);
  EXPECT_EQ(e->end, 24);
  EXPECT_EQ(e->ext_start, 25);
  EXPECT_EQ(e->ext_end, 30);
  EXPECT_STREQ(e->device, "25");
  ASSERT_EQ(adjust_associated_ext(m.get(), t, 0), 0);
  EXPECT_EQ(t->ext_card, nullptr);
  EXPECT_EQ(layout(m.get()), "E1CL30:24");
}

// ---- the whole chain over random card sets ----

void write_fixture() {
  put("HARDWARE.LST",
      "TYPE=E1CL30 CARD_TYPE=1 DEF_FILE=ACU.PRM;\n"
      "TYPE=E1CL60 CARD_TYPE=1 DEF_FILE=ACU.PRM;\n"
      "TYPE=T1CL24 CARD_TYPE=1 DEF_FILE=ACU.PRM;\n"
      "TYPE=ACUEXT CARD_TYPE=8 DEF_FILE=EXT.PRM;\n"
      "TYPE=D/240JCT CARD_TYPE=3 DEF_FILE=DLG.PRM;\n"
      "TYPE=D/480JCT CARD_TYPE=3 DEF_FILE=DLG.PRM;\n"
      "TYPE=D/300JCT CARD_TYPE=3 DEF_FILE=DLG.PRM;\n"
      "TYPE=ANTVCSVR CARD_TYPE=4 DEF_FILE=ANT.PRM;\n");
  put_scrambled("ACU.PRM",
                "TYPE=HEADER VERSION=3 VENDOR=Aculab DLL=ACUTRNK PARAMS=BOTH\n"
                " CARD=\"E1 30\" SNAME=E1CL30 TECH=PCI RSC=FIXED CON=SC EXT_NAME=ACUEXT:\n"
                " CARD=\"E1 60\" SNAME=E1CL60 TECH=PCI RSC=FIXED CON=SC EXT_NAME=ACUEXT:\n"
                " CARD=\"T1 24\" SNAME=T1CL24 TECH=PCI RSC=FIXED CON=SC:\n;\n");
  put_scrambled("EXT.PRM",
                "TYPE=HEADER VERSION=3 VENDOR=Aculab DLL=ACUEXT PARAMS=CHANNEL\n"
                " CARD=\"Extension\" SNAME=ACUEXT TECH=PCI RSC=FIXED CON=SC:\n;\n");
  put_scrambled("DLG.PRM",
                "TYPE=HEADER VERSION=3 VENDOR=Dialogic DLL=DLGVOICE PARAMS=BOTH\n"
                " CARD=\"D/240JCT\" SNAME=D/240JCT TECH=PCI RSC=FIXED CON=SC NET=VP:\n"
                " CARD=\"D/480JCT\" SNAME=D/480JCT TECH=PCI RSC=FIXED CON=SC NET=VP:\n"
                " CARD=\"D/300JCT\" SNAME=D/300JCT TECH=PCI RSC=FIXED CON=SC NET=VP:\n"
                ";\n");
  put_scrambled("ANT.PRM",
                "TYPE=HEADER VERSION=3 VENDOR=Dialogic DLL=ANT PARAMS=BOARD\n"
                " CARD=\"Antares\" SNAME=ANTVCSVR TECH=PCI RSC=SHARED CON=SC:\n;\n");
}

struct Snapshot {
  std::string text;
  static Snapshot of(const SETUP_STATUS* s) {
    Snapshot out;
    for (const HW_ITEM* c = s->card_list; c != nullptr; c = c->next)
      out.text += std::string(c->name) + " t" + std::to_string(c->type) + " ch" +
                  std::to_string(c->channels) + " i" + std::to_string(c->instance) + " " +
                  std::to_string(c->start) + "-" + std::to_string(c->end) + " e" +
                  std::to_string(c->enabled) + " x" + std::to_string(c->excluded) + "\n";
    out.text += "ports " + std::to_string(s->total_ports);
    return out;
  }
};

// Counting cards of each numbering: instances from 1, each following the
// last without gap or overlap.
void expect_contiguous(const SETUP_STATUS* s) {
  for (int32_t type : {CARD_NIF, CARD_VP, CARD_VR, CARD_EXT}) {
    int32_t next = 1;
    for (const HW_ITEM* c = s->card_list; c != nullptr; c = c->next) {
      const int32_t t = c->type == CARD_NIFVP ? CARD_VP : c->type;
      if (t != type || c->enabled == 0 || c->excluded != 0 || c->echo_cancel != 0) continue;
      EXPECT_EQ(c->instance, next) << c->name;
      next = c->instance + c->channels;
    }
  }
  int32_t lines = 0;
  for (const HW_ITEM* c = s->card_list; c != nullptr; c = c->next)
    if (c->type == CARD_NIF && c->enabled != 0 && c->excluded == 0) lines += c->channels;
  EXPECT_EQ(lines, s->total_ports);
}

TEST(CardRules, AnyCardSetNumbersAlikeTwice) {
  Dir d;
  write_fixture();
  std::mt19937 rng(65);
  const Spec trunks[] = {{"E1CL30", CARD_NIF, 30, 30, 0, true},
                         {"E1CL60", CARD_NIF, 60, 30, 0, true},
                         {"T1CL24", CARD_NIF, 24, 24, 0, true}};
  const Spec voice[] = {{"D/240JCT", CARD_VP, 24},
                        {"D/480JCT", CARD_VP, 48},
                        {"D/300JCT", CARD_VP, 30},
                        {"ANTVCSVR", CARD_VR, 8}};
  int paired = 0, extended = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    Model m;
    m->no_ext_entries = round % 3 == 0 ? 1 : 0;
    const int nt = static_cast<int>(rng() % 4), nv = static_cast<int>(rng() % 5);
    for (int i = 0; i < nt; ++i) {
      Spec spec = trunks[rng() % 3];
      spec.board = i;
      add(m.get(), spec);
    }
    for (int i = 0; i < nv; ++i) {
      Spec spec = voice[rng() % 4];
      spec.board = 10 + i;
      add(m.get(), spec);
    }
    ASSERT_EQ(read_xref(m.get()), 0);
    ASSERT_EQ(update_hardware(m.get()), 0);
    const Snapshot first = Snapshot::of(m.get());
    for (const HW_ITEM* c = m->card_list; c != nullptr; c = c->next) {
      paired += c->type == CARD_VP && c->link_count > 0 ? 1 : 0;
      extended += c->type == CARD_EXT ? 1 : 0;
    }
    expect_contiguous(m.get());
    ASSERT_EQ(update_hardware(m.get()), 0);
    EXPECT_EQ(Snapshot::of(m.get()).text, first.text);
  }
  // The sets reach the pairing and the extension cards.
  EXPECT_GT(paired, 10);
  EXPECT_GT(extended, 3);
}

}  // namespace
