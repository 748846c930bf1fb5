// The variable interface: local pool first, then global, and the system
// variables computed on read.
#include <cstdio>
#include <cstring>

#include "apm.h"
#include "rxvar.h"

namespace {

VARNODE* find_local(const char* name) { return apm_var_find(apm_pool_of('L'), name); }
VARNODE* find_global(const char* name) { return apm_var_find(apm_pool_of('G'), name); }

// Sets the variable of `scope`, creating it when missing.
int16_t put_in(char scope, const char* name, const char* value) {
  VARPOOL* pool = apm_pool_of(scope);
  VARNODE* n = apm_var_find(pool, name);
  if (n == nullptr) n = apm_var_create(pool, name, scope);
  return n != nullptr && apm_var_set(pool, n, value) == 0 ? 0 : -1;
}

// The names computed before a read.
void compute_variable(const char* name) {
  if (std::strcmp(name, "system_date") == 0) {
    create_put_var(name, vmsdgdat(), 2);
  } else if (std::strcmp(name, "system_time") == 0) {
    create_put_var(name, vmsdgtim(), 2);
  } else if (std::strcmp(name, "system_dow") == 0) {
    char dow[8];
    std::snprintf(dow, sizeof dow, "%d", vmsdwgi(vmsdgdat()));
    create_put_var(name, dow, 2);
  } else if (ptmec == nullptr) {
    return;
  } else if (std::strcmp(name, "stop_application") == 0) {
    if (appl_soft_stop == 0 && sessblk_poll16(ptmec, SESSBLK_QUIESCE) == 1) {
      appl_soft_stop = 1;
      create_put_var(name, "yes", 4);
    }
  } else if (std::strcmp(name, "term_application") == 0) {
    if (sessblk_poll16(ptmec, SESSBLK_STOP_REQUEST) == 1 ||
        sessblk_poll16(ptmec, SESSBLK_STATUS) == SESSBLK_STOPPED)
      create_put_var(name, "yes", 4);
  }
}

}  // namespace

extern "C" {

int16_t vmsvcvar(const char* name, char scope) {
  if (rx_mode() != 0) return VarCreate(name) != 0 ? 0 : -1;
  const char letter = scope == 'G' || scope == 'g' ? VAR_SCOPE_GLOBAL : VAR_SCOPE_LOCAL;
  return apm_var_create(apm_pool_of(scope), name, letter) != nullptr ? 0 : -1;
}

int16_t vmsvdvar(const char* name, char scope) {
  if (rx_mode() != 0) {
    VarDelete(name);
    return 0;
  }
  return apm_var_delete(apm_pool_of(scope), name) == 0 ? 0 : -1;
}

char* vmsvgvar(const char* name) {
  if (name == nullptr) return nullptr;
  if (rx_mode() != 0) return VarGet(name);
  compute_variable(name);
  VARNODE* n = find_local(name);
  if (n == nullptr) n = find_global(name);
  return n != nullptr ? n->value : nullptr;
}

int16_t vmsvpvar(const char* name, const char* value) {
  if (rx_mode() != 0) return VarPut(name, value) != 0 ? 0 : -1;
  if (VARNODE* n = find_local(name)) return apm_var_set(apm_pool_of('L'), n, value) == 0 ? 0 : -1;
  if (VARNODE* n = find_global(name)) return apm_var_set(apm_pool_of('G'), n, value) == 0 ? 0 : -1;
  return -1;
}

int16_t create_put_var(const char* name, const char* value, int16_t mode) {
  if (rx_mode() != 0) return VarPut(name, value) != 0 ? 0 : -1;
  switch (mode) {
    case 1:
      if (find_local(name) != nullptr || find_global(name) != nullptr) return vmsvpvar(name, value);
      return put_in(VAR_SCOPE_LOCAL, name, value);
    case 2:
      if (find_local(name) != nullptr) {
        const int16_t rc = put_in(VAR_SCOPE_LOCAL, name, value);
        if (find_global(name) == nullptr) vmsvcvar(name, VAR_SCOPE_GLOBAL);
        return rc;
      }
      return put_in(VAR_SCOPE_GLOBAL, name, value);
    case 3:
      return put_in(VAR_SCOPE_LOCAL, name, value);
    case 4:
      return put_in(VAR_SCOPE_GLOBAL, name, value);
    default:
      return -1;
  }
}

const char* vmsmgprm(char type, const char* text) {
  if (text == nullptr) return nullptr;
  if (type == 'C') return text;
  if (type != 'V') return nullptr;
  const std::size_t n = strnlen(text, VAR_NAME_MAX + 1);
  return n >= 1 && n <= VAR_NAME_MAX ? vmsvgvar(text) : nullptr;
}

}  // extern "C"
