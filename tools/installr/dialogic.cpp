// Dialogic board detection through the board configuration manager NCMAPI
// and the registry, then the Aculab detection.
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hwlib.h"
#include "instlib.h"
#include "modbind.h"
#include "ncmapi.h"
#include "vsreg.h"

using namespace installr;

namespace {

struct Ncm {
  NCM_GETFAMILIES_FN families;
  NCM_GETDEVICES_FN devices;
  NCM_GETPROPERTIES_FN properties;
  NCM_GETVALUE_FN value;
  NCM_ISENABLED_FN enabled;
  NCM_DEALLOC_FN dealloc;
};
constexpr std::array kNcm{VS_ENTRY(&Ncm::families, NCM_GetInstalledFamilies),
                          VS_ENTRY(&Ncm::devices, NCM_GetInstalledDevices),
                          VS_ENTRY(&Ncm::properties, NCM_GetProperties),
                          VS_ENTRY(&Ncm::value, NCM_GetValue),
                          VS_ENTRY(&Ncm::enabled, NCM_IsBoardEnabled),
                          VS_ENTRY(&Ncm::dealloc, NCM_Dealloc)};

constexpr const char* kFamilies[] = {"D/x1E",       "D/x1E-PCI",   "VFX",
                                     "VFX-PCI",     "DIALOG/HD",   "DIALOG/HD-PCI",
                                     "Antares ISA", "Antares PCI", "D/x1J"};
constexpr const char* kBoardsKey = "SOFTWARE\\Dialogic\\Installed Boards\\";
constexpr uint32_t kPingMax = 128;  // bytes of the boards-to-ping list

int32_t family_code(const char* name) {
  for (int32_t i = 0; i < 9; ++i)
    if (same_ci(name, kFamilies[i])) return i + 1;
  return 0;
}

bool pci_family(int32_t code) { return code == 2 || code == 4 || code == 6 || code == 9; }

bool starts_ci(const std::string& text, const char* prefix) {
  return text.size() >= std::strlen(prefix) && same_ci(text.substr(0, std::strlen(prefix)), prefix);
}

// The lists the manager handed out, each given back once the walk ends.
class Lists {
 public:
  explicit Lists(const Ncm& ncm) : ncm_(ncm) {}
  ~Lists() {
    for (NCM_DataList* l : lists_) ncm_.dealloc(l);
  }
  Lists(const Lists&) = delete;
  Lists& operator=(const Lists&) = delete;
  NCM_DataList* keep(NCM_DataList* l) {
    if (l != nullptr) lists_.push_back(l);
    return l;
  }

 private:
  const Ncm& ncm_;
  std::vector<NCM_DataList*> lists_;
};

struct Walk {
  SETUP_STATUS* s;
  const Ncm& ncm;
  Lists& lists;
  int32_t rc = INST_OK;

  // The first text of a board's value; "" when there is none.
  std::string value(const char* family, const char* board, const char* section, const char* key) {
    NCM_DataList* l = nullptr;
    if (ncm.value(family, board, section, key, &l) != NCM_OK) return {};
    lists.keep(l);
    return l != nullptr && l->text != nullptr ? l->text : "";
  }
};

bool seen_before(std::vector<std::string>* seen, const char* name) {
  for (const std::string& n : *seen)
    if (same_ci(n, name)) return true;
  seen->emplace_back(name);
  return false;
}

// The voice ("dxxx") and network ("dti") device names from the registry.
bool devices_to_ping(const char* family, const char* board, HW_ITEM* item) {
  const std::string key = std::string(kBoardsKey) + family + "\\" + board;
  char buf[kPingMax] = {};
  uint32_t size = sizeof buf;
  uint32_t type = 0;
  if (vsreg_query(VSREG_LOCAL_MACHINE, key.c_str(), "VirtualBoardsToPing", &type, buf, &size) !=
          VSREG_OK ||
      type != VSREG_MULTI_SZ)
    return false;
  bool voice = false, network = false;
  for (uint32_t i = 0; i < size && buf[i] != '\0' && !(voice && network);) {
    const std::string text(buf + i, strnlen(buf + i, size - i));
    if (!voice && starts_ci(text, "dxxx")) {
      copy_text(item->device, text);
      voice = true;
    } else if (!network && starts_ci(text, "dti")) {
      copy_text(item->net_device, text);
      network = true;
    }
    i += static_cast<uint32_t>(text.size()) + 1;
  }
  return voice;
}

void antares_board(Walk& w, const char* family, const char* board) {
  const std::string number = w.value(family, board, "Board", "Antares_Board");
  if (number.empty()) return;
  // The enablement and channels of the board: values the manager keeps
  // beside its number.
  const int32_t enablement =
      std::atoi(w.value(family, board, "Board", "Antares_Enablement").c_str());
  const int32_t channels = std::atoi(w.value(family, board, "Board", "Antares_Channels").c_str());
  w.rc = generate_antares(w.s, std::atoi(number.c_str()), enablement, channels > 0 ? channels : 0);
}

void dialogic_board(Walk& w, const char* family, int32_t code, const char* board) {
  HW_ITEM* item = new_card(w.s, "read_dcm_info");
  if (item == nullptr) {
    w.rc = INST_RC_NO_MEMORY;
    return;
  }
  keep_field(w.s, item->device_name, board, "NCMAPI", "board name");
  split_card_name(board, code, item->name, &item->board_id, &item->slot_id);
  if (same_ci(item->name, "VFX/PCI")) copy_text(item->name, "VFX/40PCI");
  item->channels = item->original_channels = item->trunk_size = channels_from_name(item->name);
  if (!devices_to_ping(family, board, item)) {
    std::free(item);
    w.rc = INST_OK;
    return;
  }
  if (item->channels == 0) {
    trace_fail(std::string("Board without channels in its name: ") + item->name);
    fail(w.s, 0, INST_LEVEL_WARNING, item->name, "NCMAPI");
  }
  if (starts_ci(w.value(family, board, "Misc", "EC_Resource"), "ON")) {
    item->echo_cancel = 1;
    trace_text("card enabled for echo cancel");
  }
  w.rc = INST_OK;
  if (starts_ci(item->name, "VFX/40")) {
    item->sharable = 0;
    if (starts_ci(w.value(family, board, "Telephony Bus", "D41E_Resource"), "ON")) {
      item->name[0] = 'F';
      item->name[1] = 'A';
      item->sharable = 1;
      trace_text("shared FAX card found");
    } else {
      w.rc = generate_for_vfx(w.s, item, item->device, item->channels);
    }
  }
  list_add(&w.s->card_list, item);
  trace_text(std::string("Storing hardware item ") + item->name);
}

void walk_family(Walk& w, const char* family) {
  const int32_t code = family_code(family);
  NCM_DataList* boards = nullptr;
  if (code == 0 || w.ncm.devices(family, &boards) != NCM_OK) return;
  w.lists.keep(boards);
  std::vector<std::string> seen;
  for (const NCM_DataList* b = boards; b != nullptr; b = b->next) {
    if (b->text == nullptr || seen_before(&seen, b->text)) continue;
    int32_t enabled = 0;
    if (w.ncm.enabled(family, b->text, &enabled) != NCM_OK || enabled == 0) continue;
    if (code == 7 || code == 8)
      antares_board(w, family, b->text);
    else
      dialogic_board(w, family, code, b->text);
  }
}

}  // namespace

extern "C" {

int32_t hex_to_int(const char* text) {
  uint32_t v = 0;
  for (int n = 0; text != nullptr && std::isxdigit(static_cast<unsigned char>(*text)) && n < 8;
       ++text, ++n) {
    const int c = std::tolower(static_cast<unsigned char>(*text));
    v = v * 16 + static_cast<uint32_t>(std::isdigit(c) ? c - '0' : c - 'a' + 10);
  }
  return static_cast<int32_t>(v);
}

int32_t channels_from_name(const char* name) {
  if (name == nullptr) return 0;
  const char* p = name;
  while (*p != '\0' && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
  std::size_t run = 0;
  while (std::isdigit(static_cast<unsigned char>(p[run]))) ++run;
  if (run < 2 || run > 9) return 0;
  return static_cast<int32_t>(std::strtol(std::string(p, run - 1).c_str(), nullptr, 10));
}

void split_card_name(const char* device_name, int32_t family, char* name, int32_t* board_id,
                     int32_t* slot_id) {
  name[0] = '\0';
  *board_id = 0;
  *slot_id = 0;
  const std::string d = device_name != nullptr ? device_name : "";
  const char* marker = pci_family(family) ? "#" : "at ID";
  const std::size_t at = d.find(marker);
  if (at == std::string::npos) return;
  copy_text(name, HW_NAME, d.substr(0, at > 0 ? at - 1 : 0));
  const std::size_t id = at + std::strlen(marker) + (pci_family(family) ? 0 : 1);
  *board_id = id < d.size() ? hex_to_int(d.c_str() + id) : 0;
  if (!pci_family(family)) return;
  const std::size_t slot = d.find("slot", at);
  if (slot == std::string::npos) return;
  const std::size_t bus = slot + 5;
  const int32_t b = bus < d.size() ? std::atoi(d.c_str() + bus) : 0;
  const std::size_t slash = d.find('/', slot);
  const int32_t sl = slash != std::string::npos ? std::atoi(d.c_str() + slash + 1) : 0;
  *slot_id = b * 100 + sl;
}

int32_t generate_for_vfx(SETUP_STATUS* s, HW_ITEM* board, const char* device, int32_t channels) {
  Flow f("generate_for_vfx");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  HW_ITEM* c = new_card(s, f.name());
  if (c == nullptr) return f.ret(INST_RC_NO_MEMORY);
  c->type = CARD_NIFVP;
  c->board_id = board->board_id;
  c->channels = c->original_channels = c->trunk_size = channels;
  copy_text(c->device, device != nullptr ? device : "");
  c->generated_shared = 1;
  copy_text(c->name, board->name);
  c->name[0] = 'D';
  board->visible = 0;
  board->linked[0] = c;
  board->link_count = 1;
  c->parent = board;
  c->has_parent = 1;
  list_add(&s->card_list, c);
  trace_text(std::string("Storing generated D/xxx card ") + c->name);
  return f.ret(INST_OK);
}

int32_t generate_antares(SETUP_STATUS* s, int32_t board, int32_t enablement, int32_t channels) {
  Flow f("generate_antares");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  HW_ITEM* c = new_card(s, f.name());
  if (c == nullptr) return f.ret(INST_RC_NO_MEMORY);
  copy_text(c->device, "antB" + std::to_string(board));
  c->channels = c->original_channels = c->trunk_size = channels;
  c->fixed_channels = 1;
  c->board_id = board * 8 + 512;
  if (enablement == 1) {
    copy_text(c->name, "ANTLHTTS");
    c->type = CARD_TTS;
  } else if (enablement == 2) {
    copy_text(c->name, "ANTVCSVR");
    c->type = CARD_VR;
  }
  list_add(&s->card_list, c);
  trace_text(std::string("Storing generated Antares card ") + c->device);
  return f.ret(INST_OK);
}

int32_t read_dcm_info(SETUP_STATUS* s) {
  Flow f("read_dcm_info");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  vs::Plugin<Ncm> ncm("NCMAPI", kNcm);
  if (!ncm) {
    trace_text("DCM API dll failed to load");
    return f.ret(INST_OK);
  }
  Lists lists(*ncm);
  NCM_DataList* families = nullptr;
  if (ncm->families(&families) != NCM_OK) return f.ret(INST_OK);
  lists.keep(families);
  Walk w{s, *ncm, lists};
  std::vector<std::string> seen;
  for (const NCM_DataList* fam = families; fam != nullptr; fam = fam->next)
    if (fam->text != nullptr && !seen_before(&seen, fam->text)) walk_family(w, fam->text);
  return f.ret(w.rc);
}

int32_t read_dialogic_config(SETUP_STATUS* s) {
  Flow f("read_dialogic_config");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  list_free(&s->card_list);
  s->aculab_channels = 0;
  s->aculab_cards = 0;
  if (std::getenv("DLCFGPATH") == nullptr) {
    trace_fail("Can't find DLCFGPATH.");
    return f.ret(fail(s, INST_RC_NO_DLCFGPATH, INST_LEVEL_WARNING, "DLCFGPATH"));
  }
  read_dcm_info(s);
  read_aculab(s);
  return f.ret(INST_OK);
}

}  // extern "C"
