// State tables: reading a table from the state server, the stack of
// loaded applications, and the conversion of the old step format.
#include "sttab.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apm.h"
#include "dbifc.h"

namespace {

constexpr char kOwner[] = "StateTbl";

// Every text of a step read from a file ends within its width.
void terminate_texts(STEP& s) {
  s.comment[ST_COMMENT_LEN - 1] = '\0';
  for (STPARM& p : s.parm) p.value[ST_VALUE_LEN - 1] = '\0';
}

// Application names name files and locks: no path characters.
bool plain_name(const std::string& name) {
  return !name.empty() && name.find_first_of("/\\") == std::string::npos &&
         name.find("..") == std::string::npos;
}

STEP* new_step() { return static_cast<STEP*>(std::calloc(1, sizeof(STEP))); }

struct TableFree {
  void operator()(STHEADER* h) const { apm_free_table(h); }
};
using TablePtr = std::unique_ptr<STHEADER, TableFree>;

// Reads blocks "0", "1", ... until a short block or a missing one.
int32_t read_blocks(int16_t session, const std::string& file, STHEADER* h, bool old_format) {
  const int32_t full = old_format ? ST_OLD_BLOCK_SIZE : ST_BLOCK_SIZE;
  std::vector<unsigned char> block(static_cast<std::size_t>(full));
  int32_t count = 0;
  for (int32_t n = 0;; ++n) {
    const std::string key = std::to_string(n);
    int16_t length = 0;
    const int16_t rc =
        GetRecDA(session, file.c_str(), "==", key.c_str(), static_cast<int>(key.size()),
                 DBIFC_LOCK_NONE, full, &length, block.data());
    if (rc == DBIFC_RC_NOT_FOUND && n > 0) return 0;
    if (rc != DBIFC_RC_OK) return rc;
    int32_t last = 0;
    const int32_t bad = apm_append_block(h, &count, block.data(), length, old_format ? 1 : 0,
                                         vcb != nullptr ? vcb->actions : nullptr, &last);
    if (bad != 0) return bad;
    if (last != 0) return 0;
  }
}

int32_t read_locked(int16_t session, const std::string& name, STHEADER* h) {
  const std::string file = name + ST_FILE_SUFFIX;
  int16_t length = 0;
  int16_t rc = GetRecDA(session, file.c_str(), "==", ST_HEADER_KEY, 3, DBIFC_LOCK_NONE,
                        ST_HEADER_SIZE, &length, &h->record);
  if (rc == DBIFC_RC_NOT_FOUND) {
    std::memset(&h->record, 0, sizeof h->record);
    h->record.marker = -1;
    SetTimeDate(h->record.created);
    SetTimeDate(h->record.changed);
    return read_blocks(session, file, h, true);
  }
  if (rc != DBIFC_RC_OK && rc != DBIFC_RC_SHORT_BUFFER) return rc;
  return read_blocks(session, file, h, false);
}

void log_name(const char* id, const char* name) { vmsmlog(id, name); }

// The application's startup file into its local pool.
void read_startup(const char* name) {
  const char* dir = vmsvgvar("appl_su_path");
  std::string path = dir != nullptr ? dir : "";
  path += name;
  path += ".su";
  vmsmstup(path.c_str(), VAR_SCOPE_LOCAL);
}

int32_t open_logic_server(APPLREC* a) {
  const char* server = vmsvgvar("voice_logic_srvr");
  if (server == nullptr || server[0] == '\0') return 0;
  const int16_t rc = vmsfopen(&a->vl_session, server);
  if (rc == 0) return 0;
  char code[16];
  std::snprintf(code, sizeof code, "gerr%04d", static_cast<int>(rc));
  vmsmlog(code, nullptr);
  vmsmlog("vms0052", server);
  vmsmdelt();
  return rc;
}

void set_locals(const char* name) {
  const char* const values[][2] = {{"timeout_flag", "0"},    {"last_repeat", "0"},
                                   {"timeout_value", "10"},  {"application_name", name},
                                   {"linked_from_appl", ""}, {"previous_step", "0"},
                                   {"previous_step2", "0"},  {"previous_rc", "0"}};
  for (const auto& v : values) create_put_var(v[0], v[1], 3);
}

}  // namespace

extern "C" {

void SetTimeDate(int16_t* stamp) {
  CS_LOCALTIME t{};
  cs_getlocaltime(&t);
  const int32_t v[6] = {t.hour, t.minute, t.second, t.day, t.month, t.year};
  for (int i = 0; i < 6; ++i) stamp[i] = static_cast<int16_t>(v[i]);
}

int32_t Convert(const ACTTABLE* actions, const OLDSTEP* old, STEP* step) {
  std::memset(step, 0, sizeof *step);
  step->number = old->number;
  step->brk = old->brk;
  std::memcpy(step->edge, old->edge, sizeof step->edge);
  std::memcpy(step->comment, old->comment, sizeof step->comment);
  std::memcpy(step->parm, old->parm, sizeof step->parm);
  terminate_texts(*step);
  int32_t at = -1;
  if (ActionOldNumSearch(actions, old->old_action, &at) == 0)
    std::memcpy(step->key, actions->slot[at]->key, ACT_KEY_LEN);
  return static_cast<int32_t>(std::strlen(step->comment)) + 1;
}

int32_t apm_append_block(STHEADER* h, int32_t* count, const void* block, int32_t length,
                         int32_t old_format, const ACTTABLE* actions, int32_t* last) {
  const int32_t size = old_format != 0 ? ST_OLD_STEP_SIZE : ST_STEP_SIZE;
  if (length < 0 || length % size != 0 || length > size * ST_STEPS_PER_BLOCK) return ST_RC_DAMAGED;
  const int32_t steps = length / size;
  if (*count + steps > ST_MAX_STEPS) return ST_RC_DAMAGED;
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (int32_t i = 0; i < steps; ++i) {
    STEP* s = new_step();
    if (s == nullptr) return -1;
    if (old_format != 0) {
      OLDSTEP o;
      std::memcpy(&o, bytes + i * size, sizeof o);
      Convert(actions, &o, s);
    } else {
      std::memcpy(s, bytes + i * size, sizeof *s);
      terminate_texts(*s);
    }
    h->step[(*count)++] = s;
  }
  *last = steps < ST_STEPS_PER_BLOCK ? 1 : 0;
  return 0;
}

void apm_free_table(STHEADER* h) {
  if (h == nullptr) return;
  for (int32_t i = 0; i < ST_MAX_STEPS && h->step[i] != nullptr; ++i) std::free(h->step[i]);
  std::free(h);
}

int32_t apm_step_count(const STHEADER* h) {
  int32_t n = 0;
  while (h != nullptr && n < ST_MAX_STEPS && h->step[n] != nullptr) ++n;
  return n;
}

int32_t apm_read_table(int16_t session, const char* name, STHEADER** header) {
  TablePtr h(static_cast<STHEADER*>(std::calloc(1, sizeof(STHEADER))));
  if (!h) return -1;
  const std::string lock = std::string(name) + ST_LOCK_SUFFIX;
  int32_t rc = GetLokDA(session, lock.c_str(), kOwner, 8, 0);
  if (rc != DBIFC_RC_OK) return rc;
  rc = read_locked(session, name, h.get());
  RelLokDA(session, lock.c_str());
  ClsFilDA(session, (std::string(name) + ST_FILE_SUFFIX).c_str());
  if (rc == ST_RC_DAMAGED) vmsmlog("vms0133", name);
  if (rc != 0) return rc;
  *header = h.release();
  return 0;
}

int32_t vmsmload(const char* name_in) {
  std::string name(name_in != nullptr ? name_in : "");
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!plain_name(name) || name.size() >= APPL_NAME_LEN) return DBIFC_RC_NO_FILE;
  VCB* v = vmsmgetvcb();
  auto a = static_cast<APPLREC*>(std::calloc(1, sizeof(APPLREC)));
  if (a == nullptr) {
    log_name("vms0132", name.c_str());
    return -1;
  }
  std::unique_ptr<APPLREC, void (*)(void*)> rec(a, &std::free);
  vmsvcpol(&a->pool);
  name.copy(a->name, APPL_NAME_LEN - 1);
  if (v->monitor_mode != 1 && vmsmexec(a->name) != 0) {
    vmsvdpol(&a->pool);
    return -2;
  }
  STHEADER* h = nullptr;
  const int32_t rc = apm_read_table(v->state_session, a->name, &h);
  if (rc != 0) {
    vmsvdpol(&a->pool);
    return rc;
  }
  TablePtr table(h);
  a->step_count = apm_step_count(h);
  a->steps = static_cast<int32_t*>(std::calloc(static_cast<std::size_t>(a->step_count) + 1, 4));
  if (a->steps == nullptr) {
    log_name("vms0132", a->name);
    vmsvdpol(&a->pool);
    return -1;
  }
  for (int32_t i = 0; i < a->step_count; ++i) a->steps[i] = h->step[i]->number;
  a->table = table.release();
  a->link = v->appl;
  v->appl = rec.release();
  read_startup(a->name);
  if (const int32_t bad = open_logic_server(a); bad != 0) return bad;
  set_locals(a->name);
  a->saved_step = -1;
  a->prompt_step = -1;
  a->current_step = a->step_count > 0 ? vmsmfind(a->steps[0]) : APPL_NO_STEP;
  return 0;
}

int32_t vmsmdelt(void) {
  if (vcb == nullptr || vcb->appl == nullptr) return 0;
  APPLREC* a = vcb->appl;
  if (a->vl_session != 0) {
    const VLANG* l = vmsvgvlc();
    const char letter =
        l != nullptr ? static_cast<char>(std::toupper(static_cast<unsigned char>(l->code[0])))
                     : 'E';
    char file[APPL_NAME_LEN + 8];
    std::snprintf(file, sizeof file, "%s.pr%c", a->name, letter);
    ClsFilDA(a->vl_session, file);
  }
  vcb->appl = a->link;
  apm_free_table(a->table);
  std::free(a->steps);
  vmsvdpol(&a->pool);
  std::free(a);
  return 0;
}

STEP* apm_current_step(void) {
  const APPLREC* a = vcb != nullptr ? vcb->appl : nullptr;
  if (a == nullptr || a->table == nullptr || a->current_step < 0 ||
      a->current_step >= a->step_count)
    return nullptr;
  return a->table->step[a->current_step];
}

}  // extern "C"
