// The action tables: loading the system and user tables into one table,
// searching it, writing changed definitions back, and binding the actions
// to the entries of their modules.
#include <strings.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "actions.h"
#include "apm.h"
#include "dbifc.h"
#include "dblocks.h"
#include "modbind.h"
#include "sttab.h"

namespace {

constexpr char kSystemPrefix[] = "SYSACT";

// A text field of a record read from a file: its characters up to a NUL
// or its width.
std::string_view field(const char* text, std::size_t width) { return {text, strnlen(text, width)}; }

std::string_view key_of(const char* key) { return field(key, ACT_KEY_LEN); }

// Every text of a record read from a file ends within its width.
void terminate_action_texts(ACTREC& r) {
  r.name[ACT_NAME_LEN - 1] = '\0';
  r.type[sizeof r.type - 1] = '\0';
  r.module[ACT_MODULE_LEN - 1] = '\0';
  r.entry[ACT_ENTRY_LEN - 1] = '\0';
  for (ACTPARM& p : r.parm) {
    p.name[sizeof p.name - 1] = '\0';
    p.text[sizeof p.text - 1] = '\0';
  }
  for (auto& l : r.label) l[sizeof l - 1] = '\0';
  std::memset(r.address, 0, sizeof r.address);
}

// The slot of a system key "/<n>", n 1 to 500; -1 otherwise.
int32_t system_slot(std::string_view key) {
  if (key.size() < 2 || key[0] != '/') return -1;
  int32_t n = 0;
  for (char c : key.substr(1)) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
    if (n > ACT_SLOTS) return -1;
  }
  return n >= 1 ? n - 1 : -1;
}

struct FreeRecord {
  void operator()(ACTREC* r) const { std::free(r); }
};
using RecordPtr = std::unique_ptr<ACTREC, FreeRecord>;

// Places one record read from the file; false when it is refused.
bool place(ACTTABLE& t, RecordPtr r) {
  const std::string_view key = key_of(r->key);
  int32_t at = -1;
  if (!key.empty() && key[0] == '/')
    at = system_slot(key);
  else if (t.next_free < ACT_SLOTS)
    at = t.next_free;
  if (at < 0 || t.slot[at] != nullptr) return false;
  t.slot[at] = r.release();
  t.entry[at] = nullptr;
  if (at + 1 > t.next_free) t.next_free = at + 1;
  return true;
}

int16_t read_records(int16_t session, ACTTABLE& t, const char* file) {
  char key[ACT_KEY_LEN] = "/";
  for (;;) {
    RecordPtr r(static_cast<ACTREC*>(std::calloc(1, sizeof(ACTREC))));
    if (!r) return -1;
    int16_t length = 0;
    const int16_t rc = GetKeyDA(session, file, ">", key, ACT_KEY_LEN, DBIFC_LOCK_NONE,
                                ACT_RECORD_SIZE, &length, r.get());
    if (rc != DBIFC_RC_OK && rc != DBIFC_RC_SHORT_BUFFER) return rc;
    // The key of the file names the record, whatever the record holds.
    std::memcpy(r->key, key, ACT_KEY_LEN);
    for (int i = ACT_KEY_LEN - 1; i >= 0 && (r->key[i] == ' ' || r->key[i] == '\0'); --i)
      r->key[i] = '\0';
    terminate_action_texts(*r);
    place(t, std::move(r));
  }
}

void add_failure(ACTFAILS& f, const ACTREC& r, int32_t kind, int32_t rc) {
  if (f.count >= ACT_SLOTS) return;
  ACTFAIL& e = f.item[f.count++];
  field(r.module, ACT_MODULE_LEN).copy(e.module, ACT_MODULE_LEN - 1);
  e.kind = kind;
  if (kind == ACT_FAIL_ENTRY) {
    field(r.entry, ACT_ENTRY_LEN).copy(e.entry, ACT_ENTRY_LEN - 1);
    key_of(r.key).copy(e.key, ACT_KEY_LEN);
  }
  e.rc = rc;
}

// The modules that bound actions stay loaded for the process: their
// records are kept here, one per module name.
struct KeptModules {
  std::mutex mu;
  std::array<CS_MODULE*, ACT_SLOTS> module{};
  std::array<std::array<char, ACT_MODULE_LEN>, ACT_SLOTS> name{};
  std::size_t count = 0;
};

KeptModules& kept() {
  static KeptModules k;  // trivially destroyed: the modules outlive every user
  return k;
}

// Loads the module once per process; null when it cannot be loaded.
CS_MODULE* load_module(const std::string& name, CS_RC* rc) {
  KeptModules& k = kept();
  std::lock_guard g(k.mu);
  for (std::size_t i = 0; i < k.count; ++i) {
    if (strcasecmp(k.name[i].data(), name.c_str()) == 0) {
      *rc = CS_RC_OK;
      return k.module[i];
    }
  }
  const std::string file = vs::installed_module(name);
  vs::Module m(file.c_str());
  *rc = file.empty() ? CS_RC_INVALID_PARAMETER : m.rc();
  if (!m || k.count == k.module.size()) return nullptr;
  name.copy(k.name[k.count].data(), ACT_MODULE_LEN - 1);
  k.module[k.count] = m.release();
  return k.module[k.count++];
}

// A module looked up once per binding.
struct LoadedModule {
  std::string name;
  CS_MODULE* module;  // null: it could not be loaded
};

CS_MODULE* module_of(std::vector<LoadedModule>& cache, ACTFAILS& fails, const ACTREC& r) {
  const std::string name(field(r.module, ACT_MODULE_LEN));
  for (const LoadedModule& m : cache)
    if (strcasecmp(m.name.c_str(), name.c_str()) == 0) return m.module;
  CS_MODULE* loaded = nullptr;
  CS_RC rc = CS_RC_INVALID_PARAMETER;
  if (!vs::installed_module(name).empty()) loaded = load_module(name, &rc);
  if (loaded == nullptr) add_failure(fails, r, ACT_FAIL_MODULE, static_cast<int32_t>(rc));
  cache.push_back({name, loaded});
  return loaded;
}

bool same_key(const char* a, const char* b) { return key_of(a) == key_of(b); }

// A step of the table names the key.
bool used_key(const STHEADER* h, const char* key) {
  for (int32_t i = 0; h != nullptr && i < ST_MAX_STEPS && h->step[i] != nullptr; ++i)
    if (same_key(h->step[i]->key, key)) return true;
  return false;
}

const ACTREC* record_of(const ACTTABLE* t, const char* key) {
  int32_t at = -1;
  apm_action_of(t, key, &at);
  return at >= 0 ? t->slot[at] : nullptr;
}

// A step's action lives in the module.
bool used_module(const STHEADER* h, const ACTTABLE* t, const char* module) {
  for (int32_t i = 0; h != nullptr && i < ST_MAX_STEPS && h->step[i] != nullptr; ++i) {
    const ACTREC* r = record_of(t, h->step[i]->key);
    if (r != nullptr && strcasecmp(r->module, module) == 0) return true;
  }
  return false;
}

void log_failure(const ACTFAIL& f) {
  std::string text = "Name ";
  if (f.kind == ACT_FAIL_ENTRY) {
    text += std::string(f.entry) + ", return code " + std::to_string(f.rc);
    vmsmlog("vms0261", text.c_str());
  } else {
    text += std::string(f.module) + ".dll, return code " + std::to_string(f.rc);
    vmsmlog("vms0260", text.c_str());
  }
}

int16_t store_records(int16_t session, ACTTABLE* t, const char* file) {
  for (ACTREC* r : t->slot) {
    if (r == nullptr) continue;
    int16_t rc = DBIFC_RC_OK;
    if (r->is_new == 1) {
      rc = PutRecDA(session, file, r->key, ACT_KEY_LEN, DBIFC_PUT_ADD, ACT_RECORD_SIZE, r);
    } else if (r->changed == 1) {
      r->stored = 1;
      r->changed = 0;
      SetTimeDate(r->stamp);
      rc = PutRecDA(session, file, r->key, ACT_KEY_LEN, DBIFC_PUT_REPLACE, ACT_RECORD_SIZE, r);
    }
    if (rc != DBIFC_RC_OK) return rc;
  }
  return DBIFC_RC_OK;
}

}  // namespace

extern "C" {

int16_t LoadActionTable(int16_t session, ACTTABLE** table, const char* file, int16_t* free_slots) {
  if (table == nullptr || file == nullptr || free_slots == nullptr) return DBIFC_RC_INVALID;
  if (*table == nullptr) {
    *table = static_cast<ACTTABLE*>(std::calloc(1, sizeof(ACTTABLE)));
    if (*table == nullptr) return DBIFC_RC_INVALID;
    *free_slots = ACT_SLOTS;
  }
  ACTTABLE& t = **table;
  const bool system = strncasecmp(file, kSystemPrefix, sizeof kSystemPrefix - 1) == 0;
  if (system)
    t.system_start = t.next_free;
  else
    t.user_start = t.next_free;
  const char* lock = system ? ACT_LOCK_SYSTEM : ACT_LOCK_USER;
  int16_t rc = GetLokDA(session, lock, "load", 4, 0);
  if (rc != DBIFC_RC_OK) return rc;
  rc = read_records(session, t, file);
  RelLokDA(session, lock);
  if (rc != DBIFC_RC_NOT_FOUND) return rc;
  *free_slots = static_cast<int16_t>(ACT_SLOTS - t.next_free);
  for (const ACTREC* r : t.slot)
    if (r != nullptr) return DBIFC_RC_OK;
  return DBIFC_RC_NOT_FOUND;
}

int16_t StoreActionTable(int16_t session, ACTTABLE* table, const char* file) {
  if (table == nullptr || file == nullptr) return DBIFC_RC_INVALID;
  unsigned char stats[DBIFC_STATS_SIZE];
  int16_t rc = GetStats(session, file, stats);
  if (rc == DBIFC_RC_NO_FILE) rc = CreateDA(session, file, ACT_KEY_LEN, ACT_RECORD_SIZE, 32);
  if (rc != DBIFC_RC_OK) return rc;
  rc = GetLokDA(session, ACT_LOCK_STORE, "store", 5, 0);
  if (rc != DBIFC_RC_OK) return rc;
  rc = store_records(session, table, file);
  RelLokDA(session, ACT_LOCK_STORE);
  ClsFilDA(session, file);
  return rc;
}

int16_t ActionKeySearch(const ACTTABLE* t, const char* key, int32_t* index) {
  if (t == nullptr || key == nullptr) return DBIFC_RC_NOT_FOUND;
  const std::string_view want = key_of(key);
  int32_t from = 0;
  int32_t to = ACT_SLOTS;
  if (!want.empty() && want[0] == '/') {
    from = t->system_start;
    if (t->user_start > from) to = t->user_start;
  } else {
    from = t->user_start;
    if (t->system_start > from) to = t->system_start;
  }
  for (int32_t i = from; i < to; ++i) {
    if (t->slot[i] != nullptr && key_of(t->slot[i]->key) == want) {
      if (index != nullptr) *index = i;
      return DBIFC_RC_OK;
    }
  }
  return DBIFC_RC_NOT_FOUND;
}

int16_t ActionOldNumSearch(const ACTTABLE* t, int16_t old_number, int32_t* index) {
  for (int32_t i = 0; t != nullptr && i < ACT_SLOTS; ++i) {
    if (t->slot[i] != nullptr && t->slot[i]->old_number == old_number) {
      if (index != nullptr) *index = i;
      return DBIFC_RC_OK;
    }
  }
  return DBIFC_RC_NOT_FOUND;
}

void DeleteActionTable(ACTTABLE* t) {
  if (t == nullptr) return;
  for (ACTREC* r : t->slot) std::free(r);
  std::free(t);
}

ACTION_FN apm_action_of(const ACTTABLE* t, const char* key, int32_t* index) {
  *index = -1;
  if (t == nullptr || key == nullptr) return nullptr;
  const std::string_view k = key_of(key);
  int32_t at = -1;
  if (!k.empty() && k[0] == '/') {
    at = system_slot(k);
    if (at >= 0 && (t->slot[at] == nullptr || key_of(t->slot[at]->key) != k)) at = -1;
  } else if (ActionKeySearch(t, key, &at) != DBIFC_RC_OK) {
    at = -1;
  }
  *index = at;
  return at >= 0 ? t->entry[at] : nullptr;
}

int16_t ActionDllAddress(ACTTABLE* t, ACTFAILS** fails) {
  auto f = static_cast<ACTFAILS*>(std::calloc(1, sizeof(ACTFAILS)));
  if (f == nullptr) return -1;
  std::vector<LoadedModule> cache;
  for (int32_t i = 0; t != nullptr && i < ACT_SLOTS; ++i) {
    const ACTREC* r = t->slot[i];
    if (r == nullptr) continue;
    t->entry[i] = nullptr;
    CS_MODULE* m = module_of(cache, *f, *r);
    if (m == nullptr) continue;
    void* p = nullptr;
    CS_RC rc = cs_module_getprocaddr(m, r->entry, &p);
    if (rc == CS_RC_OK && p == nullptr) rc = CS_RC_NOT_FOUND;
    if (rc != CS_RC_OK)
      add_failure(*f, *r, ACT_FAIL_ENTRY, static_cast<int32_t>(rc));
    else
      t->entry[i] = reinterpret_cast<ACTION_FN>(p);
  }
  if (fails != nullptr)
    *fails = f;
  else
    std::free(f);
  return 0;
}

void FreeActionFailures(ACTFAILS* fails) { std::free(fails); }

int16_t checkdll_prod(const ACTFAILS* fails, const ACTTABLE* t, const STHEADER* h) {
  int16_t logged = 0;
  for (int32_t i = 0; fails != nullptr && i < fails->count; ++i) {
    const ACTFAIL& f = fails->item[i];
    const bool used = f.kind == ACT_FAIL_ENTRY ? used_key(h, f.key) : used_module(h, t, f.module);
    if (!used) continue;
    log_failure(f);
    logged = 1;
  }
  return logged;
}

void checkdll(const STEP* step, const ACTFAILS* fails, const ACTTABLE* t) {
  if (step == nullptr || fails == nullptr) return;
  const ACTREC* r = record_of(t, step->key);
  for (int32_t i = 0; i < fails->count; ++i) {
    const ACTFAIL& f = fails->item[i];
    if ((f.kind == ACT_FAIL_ENTRY && same_key(f.key, step->key)) ||
        (f.kind == ACT_FAIL_MODULE && r != nullptr && strcasecmp(r->module, f.module) == 0)) {
      log_failure(f);
      return;
    }
  }
}

}  // extern "C"
