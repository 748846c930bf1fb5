// Aculab board detection: the adapters in the registry (the layout of the
// configuration tool or the older one) looked up in the card list
// VSACULAB.CFG.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "hwlib.h"
#include "instlib.h"
#include "vsreg.h"

using namespace installr;

namespace {

constexpr const char* kListFile = "VSACULAB.CFG";
constexpr const char* kToolKey = "SOFTWARE\\Aculab\\Aculab Configuration Tool";
constexpr const char* kAdaptersKey = "SOFTWARE\\Aculab\\acusetup\\Adapters\\";
constexpr const char* kFirmwareKey = "SOFTWARE\\Aculab\\acusetup\\Firmware";
constexpr const char* kOrigKey = "SOFTWARE\\Aculab\\Acusetup";
constexpr const char* kOrigFirmwareKey = "SOFTWARE\\Aculab\\Acusetup\\Firmware";
constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\AculabCall";
constexpr int32_t kAdapters = 16;    // adapters of the configuration tool's layout
constexpr uint32_t kValueMax = 512;  // bytes of a registry text

int32_t list_failed(SETUP_STATUS* s, int32_t rc, const char* text) {
  trace_fail(text);
  return fail(s, rc, INST_LEVEL_ERROR, kListFile);
}

// ---- VSACULAB.CFG ----

// The firmware sub-statements of a card statement into `overrides`.
int32_t read_firmware(SETUP_STATUS* s, Stmts& st, FW_OVERRIDE** overrides) {
  std::string sub, name, quan;
  for (bool first = true;; first = false) {
    const uint16_t r = st.sub("FIRMWARE=", first, &sub, "#");
    if (r == CFG_RC_NO_SUBSTMT) return INST_OK;
    if (r != 0) return list_failed(s, r, "Error reading firmware sub-statement.");
    if (uint16_t rc = st.value(sub.c_str(), "FIRMWARE=", &name))
      return list_failed(s, rc, "Error getting firmware in VSACULAB.CFG");
    int32_t q = 0;
    uint16_t rc = st.value(sub.c_str(), "QUAN=", &quan);
    if (rc == 0) rc = st.number(quan.c_str(), &q);
    if (rc != 0) return list_failed(s, rc, "Error getting quan in VSACULAB.CFG");
    auto* o = new_item<FW_OVERRIDE>();
    if (o == nullptr) return no_memory(s, "read_aculab_list");
    keep_field(s, o->firmware, name.c_str(), kListFile, "FIRMWARE=");
    o->quantity = q;
    list_add(overrides, o);
  }
}

ACULAB_ENTRY* add_entry(SETUP_STATUS* s, const std::string& name, const std::string& type,
                        int32_t quantity, int32_t trunk, FW_OVERRIDE* overrides,
                        const char* keyword) {
  auto* e = new_item<ACULAB_ENTRY>();
  if (e == nullptr) return nullptr;
  keep_field(s, e->name, name.c_str(), kListFile, keyword);
  keep_field(s, e->type, type.c_str(), kListFile, "TYPE=");
  e->quantity = quantity;
  e->trunk_size = trunk;
  e->overrides = overrides;
  list_add(&s->aculab_list, e);
  return e;
}

// The protocol sub-statements of a card statement, each an entry.
int32_t read_protocols(SETUP_STATUS* s, Stmts& st, const std::string& card_type, int32_t quantity,
                       FW_OVERRIDE* overrides) {
  std::string sub, name, type, quan;
  for (bool first = true;; first = false) {
    const uint16_t r = st.sub("PROTOCOL=", first, &sub);
    if (r == CFG_RC_NO_SUBSTMT) return INST_OK;
    if (r != 0) return list_failed(s, r, "Error reading protocol sub-statement.");
    if (uint16_t rc = st.value(sub.c_str(), "PROTOCOL=", &name))
      return list_failed(s, rc, "Error getting protocol in VSACULAB.CFG");
    const uint16_t tr = st.value(sub.c_str(), "TYPE=", &type);
    if (tr == CFG_RC_NO_KEYWORD) type = card_type;
    if (tr != 0 && tr != CFG_RC_NO_KEYWORD)
      return list_failed(s, tr, "Error getting type in VSACULAB.CFG");
    int32_t q = 0;
    uint16_t rc = st.value(sub.c_str(), "QUAN=", &quan);
    if (rc == 0) rc = st.number(quan.c_str(), &q);
    if (rc != 0) return list_failed(s, rc, "Error getting quan in VSACULAB.CFG");
    if (add_entry(s, name, type, q, quantity, overrides, "PROTOCOL=") == nullptr)
      return no_memory(s, "read_aculab_list");
  }
}

int32_t read_card_statement(SETUP_STATUS* s, Stmts& st) {
  std::string name, type, quan;
  int32_t quantity = 0;
  if (uint16_t rc = st.value(st.text(), "CARD=", &name))
    return list_failed(s, rc, "Error getting card name in VSACULAB.CFG");
  if (uint16_t rc = st.value(st.text(), "TYPE=", &type))
    return list_failed(s, rc, "Error getting type in VSACULAB.CFG");
  if (uint16_t rc = st.value(st.text(), "QUANTITY=", &quan))
    return list_failed(s, rc, "Error getting quantity in VSACULAB.CFG");
  if (uint16_t rc = st.number(quan.c_str(), &quantity))
    return list_failed(s, rc, "Invalid quantity in VSACULAB.CFG");
  FW_OVERRIDE* overrides = nullptr;
  const int32_t rc = read_firmware(s, st, &overrides);
  if (rc == 0 && add_entry(s, name, type, quantity, quantity, overrides, "CARD=") != nullptr)
    return read_protocols(s, st, type, quantity, overrides);
  list_free(&overrides);
  return rc != 0 ? rc : no_memory(s, "read_aculab_list");
}

// ---- registry ----

// A text value of at most 512 bytes; false for a missing value, another
// type or a longer text.
bool reg_text(const std::string& key, const std::string& name, std::string* out) {
  char buf[kValueMax];
  uint32_t size = sizeof buf;
  uint32_t type = 0;
  if (vsreg_query(VSREG_LOCAL_MACHINE, key.c_str(), name.c_str(), &type, buf, &size) != 0 ||
      type != VSREG_SZ)
    return false;
  out->assign(buf, strnlen(buf, size));
  return true;
}

// A count: a 32-bit value or a text holding a number.
bool reg_number(const std::string& key, const std::string& name, int64_t* out) {
  uint32_t value = 0;
  uint32_t size = sizeof value;
  uint32_t type = 0;
  if (vsreg_query(VSREG_LOCAL_MACHINE, key.c_str(), name.c_str(), &type, nullptr, &size) != 0)
    return false;
  if (type == VSREG_DWORD) {
    size = sizeof value;
    if (vsreg_query(VSREG_LOCAL_MACHINE, key.c_str(), name.c_str(), &type, &value, &size) != 0)
      return false;
    *out = value;
    return true;
  }
  std::string text;
  if (!reg_text(key, name, &text)) return false;
  *out = std::strtol(text.c_str(), nullptr, 10);
  return true;
}

std::string before_dot(const std::string& file) { return file.substr(0, file.find('.')); }

// Looks the adapter's driver and firmware up in the list and adds its card.
void add_aculab_card(SETUP_STATUS* s, const std::string& driver, const std::string& firmware,
                     int32_t board_id) {
  if (driver.size() < 3) return;
  std::string prefix;
  prefix += static_cast<char>(std::toupper(static_cast<unsigned char>(driver[0])));
  prefix += static_cast<char>(std::toupper(static_cast<unsigned char>(driver[1])));
  prefix += "CL";
  const std::string lookup = before_dot(driver.substr(2));
  int32_t q = 0;
  const ACULAB_ENTRY* e =
      get_card_from_aculab_list(lookup.c_str(), before_dot(firmware).c_str(), &q, s->aculab_list);
  if (e == nullptr) return;
  int32_t channels = e->quantity;
  int32_t trunk = e->trunk_size;
  if (q > 0) {
    trunk = q;
    channels = e->trunk_size > 0 ? q * (e->quantity / e->trunk_size) : 0;
  }
  if (trunk <= 0 || (q > 0 && e->trunk_size <= 0)) {
    channels = 0;
    trace_fail(std::string("Aculab card without trunk size: ") + e->type + e->name);
    fail(s, 0, INST_LEVEL_WARNING, std::string(e->type) + e->name, kListFile);
  }
  HW_ITEM* c = new_card(s, "read_aculab");
  if (c == nullptr) return;
  const std::string name = prefix + std::to_string(channels);
  copy_text(c->name, name);
  copy_text(c->device, name);
  c->type = CARD_NIF;
  c->channels = c->original_channels = channels;
  c->trunk_size = trunk;
  c->board_id = board_id;
  c->trunk_card = 1;
  list_add(&s->card_list, c);
  s->aculab_channels += channels;
  s->aculab_cards += 1;
  trace_value("Aculab card found. Channels", channels);
}

}  // namespace

extern "C" {

void unload_aculab_list(ACULAB_ENTRY* list) {
  std::set<FW_OVERRIDE*> freed;
  while (list != nullptr) {
    ACULAB_ENTRY* next = list->next;
    if (list->overrides != nullptr && freed.insert(list->overrides).second)
      s_unload_dbl_list(reinterpret_cast<DBL_ITEM*>(list->overrides));
    std::free(list);
    list = next;
  }
}

int32_t read_aculab_list(SETUP_STATUS* s) {
  Flow f("read_aculab_list");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  unload_aculab_list(s->aculab_list);
  s->aculab_list = nullptr;
  Stmts st(s, inst_path(s, kListFile).c_str());
  for (bool first = true;; first = false) {
    const uint16_t r = st.next("CARD=", nullptr, first);
    if (r == CFG_RC_NO_STMT && first) {
      trace_fail("No valid info in VSACULAB.CFG");
      return f.ret(fail(s, INST_RC_NO_VALID, INST_LEVEL_ERROR, kListFile));
    }
    if (r == CFG_RC_NO_STMT) return f.ret(INST_OK);
    if (r != 0) return f.ret(list_failed(s, r, "Error reading aculab card statement."));
    if (int32_t rc = read_card_statement(s, st)) return f.ret(rc);
  }
}

ACULAB_ENTRY* get_card_from_aculab_list(const char* driver, const char* firmware, int32_t* trunk,
                                        ACULAB_ENTRY* list) {
  if (trunk != nullptr) *trunk = 0;
  if (driver == nullptr || std::strlen(driver) < 2) return nullptr;
  const std::string d = driver;
  for (ACULAB_ENTRY* e = list; e != nullptr; e = e->next) {
    if (!same_ci(e->type, d.substr(0, 2)) || !same_ci(e->name, d.substr(2))) continue;
    for (const FW_OVERRIDE* o = e->overrides; o != nullptr && firmware != nullptr; o = o->next)
      if (same_ci(o->firmware, firmware)) {
        trace_text("override found");
        if (trunk != nullptr) *trunk = o->quantity;
        break;
      }
    return e;
  }
  return nullptr;
}

int32_t read_aculab_new(SETUP_STATUS* s) {
  Flow f("read_aculab_new");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (int32_t rc = read_aculab_list(s)) return f.ret(rc);
  for (int32_t n = 0; n < kAdapters; ++n) {
    const std::string key = kAdaptersKey + std::to_string(n);
    int64_t ports = 0;
    if (!reg_number(key, "PortCount", &ports)) break;
    std::string driver, firmware;
    if (!reg_text(key + "\\Components\\1", "Driver", &driver) ||
        !reg_text(kFirmwareKey, "Card" + std::to_string(n) + "Port0", &firmware))
      continue;
    add_aculab_card(s, driver, firmware, n);
  }
  return f.ret(INST_OK);
}

int32_t read_aculab_orig(SETUP_STATUS* s) {
  Flow f("read_aculab_orig");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (int32_t rc = read_aculab_list(s)) return f.ret(rc);
  int64_t ports = 0;
  std::string last;
  int64_t cards = 0;
  if (reg_number(kOrigKey, "PortCount", &ports) && ports > 0 &&
      reg_text(kOrigKey, "LastDriver", &last) && last.size() > 10)
    cards = std::strtol(last.c_str() + 10, nullptr, 10) + 1;
  // The adapters of one machine: as many as the newer layout keeps.
  if (cards > kAdapters) cards = kAdapters;
  for (int32_t n = 0; n < cards; ++n) {
    std::string image, firmware;
    if (!reg_text(kServiceKey + std::to_string(n), "ImagePath", &image)) continue;
    const std::size_t cut = image.rfind('\\');
    if (cut == std::string::npos ||
        !reg_text(kOrigFirmwareKey, "Card" + std::to_string(n) + "Port0", &firmware))
      continue;
    add_aculab_card(s, image.substr(cut + 1), firmware, n);
  }
  return f.ret(INST_OK);
}

int32_t read_aculab(SETUP_STATUS* s) {
  Flow f("read_aculab");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (vsreg_key_exists(VSREG_LOCAL_MACHINE, kToolKey) == VSREG_OK)
    read_aculab_new(s);
  else
    read_aculab_orig(s);
  return f.ret(INST_OK);
}

}  // extern "C"
