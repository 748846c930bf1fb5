// The hardware readers of the configuration model on any bytes: the first
// byte picks the file (TSHARD.CFG, HARDWARE.LST, VSACULAB.CFG or a card
// parameter file's HEADER, scrambled line by line); the rest is its
// content. A reader answers one of its codes, and a hardware list it read
// is written from cards and read back to the same entries.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_seeds.h"
#include "fuzzinst.h"
#include "installr.h"
#include "scramble.h"
#include "textpars.h"

namespace {

using fuzzinst::check;
using fuzzinst::put;

struct Model {
  SETUP_STATUS* s = init_setup_status();
  Model() { check(s != nullptr && s->parser != nullptr); }
  ~Model() {
    unload_hardware(s);
    GCFG_Close(s->parser);
    std::free(s);
  }
};

std::string entries(const TSHARD_ENTRY* e) {
  std::string out;
  for (; e != nullptr; e = e->next)
    out += std::string(e->name) + "," + e->def_file + "," + e->device + "," +
           std::to_string(e->type == CARD_NIFVP ? CARD_VP : e->type) + "," +
           std::to_string(e->tech) + "," + std::to_string(e->lines) + "," +
           std::to_string(e->instance) + "," + std::to_string(e->start) + "-" +
           std::to_string(e->end) + "," + std::to_string(e->enabled != 0) + "," +
           std::to_string(e->echo_cancel) + "," + std::to_string(e->board_id) + "," +
           std::to_string(e->slot_id) + "|";
  return out;
}

// A card for every entry, as detection and the card rules leave them.
void cards_of(SETUP_STATUS* s, const TSHARD_ENTRY* e) {
  for (; e != nullptr; e = e->next) {
    auto* c = static_cast<HW_ITEM*>(std::calloc(1, sizeof(HW_ITEM)));
    check(c != nullptr);
    init_hardware_item(c);
    std::memcpy(c->name, e->name, sizeof c->name);
    std::memcpy(c->def_file, e->def_file, sizeof c->def_file);
    std::memcpy(c->device, e->device, sizeof c->device);
    c->type = e->type;
    c->tech = e->tech;
    c->channels = e->lines;
    c->instance = e->instance;
    c->start = e->start;
    c->end = e->end;
    c->enabled = e->enabled;
    c->echo_cancel = e->echo_cancel;
    c->board_id = e->board_id;
    c->slot_id = e->slot_id;
    s->card_list = reinterpret_cast<HW_ITEM*>(
        s_add_dbl_item(reinterpret_cast<DBL_ITEM*>(s->card_list), reinterpret_cast<DBL_ITEM*>(c)));
  }
}

void tshard(const uint8_t* data, size_t size) {
  put("TSHARD.CFG", data, size);
  Model a;
  const int32_t rc = read_tshard(a.s);
  check(a.s->no_ext_entries == 0 || a.s->no_ext_entries == 1);
  if (rc != 0 || a.s->error_level >= 2 || a.s->tshard_list == nullptr) return;
  for (const TSHARD_ENTRY* e = a.s->tshard_list; e != nullptr; e = e->next)
    if (e->type == CARD_UNKNOWN || e->type == CARD_EXT) return;
  cards_of(a.s, a.s->tshard_list);
  if (write_tshard_config(a.s) != 0) return;
  Model b;
  check(read_tshard(b.s) == 0);
  check(entries(a.s->tshard_list) == entries(b.s->tshard_list));
}

void xref(const uint8_t* data, size_t size) {
  put("HARDWARE.LST", data, size);
  Model a;
  read_xref(a.s);
  for (const XREF_ENTRY* e = a.s->xref_list; e != nullptr; e = e->next)
    check(std::strlen(e->name) < HW_NAME && std::strlen(e->def_file) < HW_NAME);
}

void aculab(const uint8_t* data, size_t size) {
  put("VSACULAB.CFG", data, size);
  Model a;
  read_aculab_list(a.s);
  int32_t trunk = -1;
  for (const ACULAB_ENTRY* e = a.s->aculab_list; e != nullptr; e = e->next) {
    check(std::strlen(e->name) < sizeof e->name && std::strlen(e->type) < sizeof e->type);
    const std::string key = std::string(e->type) + e->name;
    // A card is found by its two-letter type and its name.
    if (std::strlen(e->type) == 2)
      check(get_card_from_aculab_list(key.c_str(), "x", &trunk, a.s->aculab_list) != nullptr);
  }
}

void header(const uint8_t* data, size_t size) {
  FILE* f = slf_open("H.PRM", "w");
  if (f == nullptr) return;
  std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t b = 0; b <= text.size();) {
    size_t e = text.find('\n', b);
    if (e == std::string::npos) e = text.size();
    slf_putline(f, text.substr(b, std::min<size_t>(e - b, SLF_MAX_LINE)).c_str());
    b = e + 1;
  }
  slf_close(f);
  Model a;
  TSHARD_ENTRY entry{};
  std::strcpy(entry.def_file, "H.PRM");
  entry.type = size > 0 ? data[0] % CARD_TYPES : CARD_VP;
  get_header(a.s, nullptr, &entry, 1);
  HW_ITEM item;
  init_hardware_item(&item);
  std::strcpy(item.def_file, "H.PRM");
  std::strcpy(item.name, "X");
  item.type = entry.type;
  check(get_header(a.s, &item, nullptr, 0) == 0 || a.s->error_level == 2);
  check(item.header_applied == 1 || item.excluded == 1);
  check(is_header_loaded(a.s, "h.prm") == 1 || a.s->loaded_headers == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    auto seed = [&](char kind, const std::string& text) { fuzzinst::seed(add, kind, text); };
    seed(0,
         "TYPE=NIF\n  CARD=\"ACCL30\" DEF_FILE=ACU.PRM TECH=2 DEV_NAME=ACCL30 INSTANCE=1\n"
         "  ENABLED=1 LINES=30 CARD_ID=0 SLOT_ID=0 START=1 END=30:\n;\n"
         "TYPE=VP\n  CARD=\"D/640JCT\" DEF_FILE=DLGVP.PRM TECH=2 DEV_NAME=dxxxB1 INSTANCE=1\n"
         "  ENABLED=1 LINES=30 ECHOCANCEL CARD_ID=31 SLOT_ID=205 START=1 END=0:\n;\n");
    seed(1,
         "TYPE=ACCL30 CARD_TYPE=1 DEF_FILE=ACU.PRM;\nTYPE=\"D/41\" CARD_TYPE=3 DEF_FILE=D.PRM;\n");
    seed(2,
         "CARD=ETS TYPE=E1 QUANTITY=30\n  FIRMWARE=e1_ets QUAN=24 #\n  PROTOCOL=DPNSS QUAN=60 :\n"
         "  PROTOCOL=ISDN TYPE=T1 QUAN=48 :\n;\nCARD=Z TYPE=Z0 QUANTITY=0;\n");
    seed(3,
         "\003TYPE=HEADER VERSION=3 VENDOR=Dialogic DLL=DLGVOICE PARAMS=BOTH GEN_NAME=G\n"
         " CARD=\"Dialogic D/41\" SNAME=X TECH=PCI RSC=FIXED CON=SC NET=NIFVP EXT_NAME=E:\n;\n");
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t kind = data[0] % 4;
  ++data;
  --size;
  switch (kind) {
    case 0:
      tshard(data, size);
      break;
    case 1:
      xref(data, size);
      break;
    case 2:
      aculab(data, size);
      break;
    default:
      header(data, size);
      break;
  }
  return 0;
}
