// PHBOOT: initialise sizes the shared tables, starts the message system,
// loads the built-in sub-servers and runs the configuration pass; the
// binding of a sub-server module's TS_ entries.
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lctl.h"
#include "modbind.h"
#include "nametbl.h"
#include "phboot_int.h"
#include "phglobal.h"
#include "phmem.h"
#include "phmsgs.h"
#include "trckit.h"

namespace phboot {

uint16_t g_capacity[17];

namespace {

constexpr int16_t kMsgLines = 3626;
constexpr int16_t kMsgLoad = 3635;
constexpr int16_t kMsgEntry = 3636;

// The ten entries in the order of the DLL record.
constexpr std::array kEntries{
    vs::entry<&TS_DLLREC::pfnInit>("TS_Init"),
    vs::entry<&TS_DLLREC::pfnStart>("TS_Start"),
    vs::entry<&TS_DLLREC::pfnStop>("TS_Stop"),
    vs::entry<&TS_DLLREC::pfnQuery>("TS_Query"),
    vs::entry<&TS_DLLREC::pfnIdentify>("TS_Identify"),
    vs::entry<&TS_DLLREC::pfnStatus>("TS_Status"),
    vs::entry<&TS_DLLREC::pfnReconfigure>("TS_Reconfigure"),
    vs::entry<&TS_DLLREC::pfnDump>("TS_Dump"),
    vs::entry<&TS_DLLREC::pfnTrapExit>("TS_TrapExit"),
    vs::entry<&TS_DLLREC::pfnEndTrace>("TS_EndTrace"),
};

// Allocates a zeroed table, reporting a failure with its name and size.
template <typename T>
bool allocate(PIB* pib, T*& table, size_t count, const char* name) {
  const size_t size = sizeof(T) * (count > 0 ? count : 1);
  table = static_cast<T*>(ts_calloc(pib, size));
  if (table != nullptr) return true;
  msg_text(kMsgAlloc, pib, name, static_cast<int32_t>(size));
  return false;
}

struct BuiltIn {
  const char* module;
  int16_t comp;
  uint16_t name_length;
  const char* group;
  const char* short_name;  // in the messages
  int16_t failure;         // load and name-table failures
};

const BuiltIn kBuiltIns[] = {
    {"PHTRD", COMP_TRD, TS_NAME_TRD, "TRD-Built In", "TRD", PHBOOT_RC_BUILTIN},
    {"LCTL", COMP_CS, TS_NAME_CS, "CS-Built In", "CS", PHBOOT_RC_CS},
    {"PHSS", COMP_SS, TS_NAME_SS, "SS-Built In", "SS", PHBOOT_RC_BUILTIN},
};

int16_t load_builtin(PIB* pib, const BuiltIn& b) {
  const uint16_t n = usNumSessions;
  char what[48];
  uint16_t dll = 0;
  void* data = nullptr;
  int16_t rc = NT_Find(pib, hntDLL, b.module, 0, 1, sizeof(TS_DLLREC), &dll, &data);
  if (rc < 0) {
    std::snprintf(what, sizeof what, "NT_Find %s to DLL Table", b.short_name);
    msg_text(kMsgInternal, pib, what, rc);
    return b.failure;
  }
  auto* rec = static_cast<TS_DLLREC*>(data);
  rec->usComp = static_cast<uint16_t>(b.comp);
  rec->usFlag = 1;
  if (bind_module(pib, b.module, rec, b.comp == COMP_CS ? 1 : 0) != 0) return b.failure;

  char name[TS_NAME_SS] = {};
  uint32_t type = 0;
  int16_t comp = 0;
  rc = static_cast<int16_t>(rec->pfnIdentify(pib, name, b.name_length, &type, &comp));
  if (rc != 0 || name[0] == '\0') {
    msg_text(kMsgIdentify, pib, b.short_name, rc);
    return PHBOOT_RC_IDENTIFY;
  }
  uint16_t name_id = 0, group_id = 0;
  if ((rc = NT_Find(pib, hntServName, name, 0, 1, 0, &name_id, nullptr)) < 0) {
    std::snprintf(what, sizeof what, "NT_Find %s to ServName table", b.short_name);
    msg_text(kMsgInternal, pib, what, rc);
    return b.failure;
  }
  if ((rc = NT_Find(pib, hntCfgGroup, b.group, 0, 1, 0, &group_id, nullptr)) < 0) {
    std::snprintf(what, sizeof what, "NT_Find %s to cfg table", b.short_name);
    msg_text(kMsgInternal, pib, what, rc);
    return b.failure;
  }

  auto record = [&](int16_t status, int16_t sess, int16_t st, int16_t end) {
    return TS_RESREC{status,
                     sess,
                     static_cast<int16_t>(group_id),
                     static_cast<int16_t>(dll),
                     type,
                     static_cast<int16_t>(name_id),
                     st,
                     end,
                     -1,
                     -1};
  };
  if (b.comp == COMP_CS) {
    for (uint16_t s = 0; s < n; ++s) {
      const auto si = static_cast<int16_t>(s);
      CS_Table[s] = record(1, si, si, si);
      SesSrvTbl[s][COMP_CS] = si;
    }
    ausInstQuantity[COMP_CS] = n;
  } else {
    TS_RESREC* table = b.comp == COMP_TRD ? TRD_Table : SS_Table;
    table[0] = record(1, SESS_SHARED, 0, static_cast<int16_t>(n - 1));
    ausInstQuantity[b.comp] = 1;
    for (uint16_t s = 0; s < n; ++s) SesSrvTbl[s][b.comp] = 0;
  }

  rc = static_cast<int16_t>(rec->pfnInit(pib, 0, b.comp == COMP_CS ? n : 1, nullptr));
  if (rc != 0) {
    msg_text(kMsgInit, pib, b.short_name, rc);
    return PHBOOT_RC_INIT;
  }
  return 0;
}

int16_t tables(PIB* pib) {
  const uint16_t n = usNumSessions, lines = usInstalledLines;
  int16_t result = 0;
  // Sessions: columns 1 to 16 free.
  if (!allocate(pib, SesSrvTbl, n, "SesSrvTbl")) return PHBOOT_RC_SESSIONS;
  for (uint16_t s = 0; s < n; ++s)
    for (int k = 1; k < TS_NUM_COMPONENTS; ++k) SesSrvTbl[s][k] = -1;

  std::memset(ausInstQuantity, 0, sizeof ausInstQuantity);
  if (!allocate(pib, gbl_sto_data, n, "STO Status Tbl") ||
      !allocate(pib, gbl_sti_data, n, "STI Status Tbl"))
    return PHBOOT_RC_ARRAYS;

  for (int k = COMP_CS; k <= COMP_SS; ++k) g_capacity[k] = n;
  if (!allocate(pib, CS_Table, n, "CS_Table")) result = PHBOOT_RC_TABLES;
  if (!allocate(pib, TRD_Table, n, "TRD_Table")) result = PHBOOT_RC_TABLES;
  if (!allocate(pib, SS_Table, n, "SS_Table")) result = PHBOOT_RC_TABLES;
  if (result != 0) return result;

  const struct {
    HNT* table;
    uint16_t slots;
    const char* what;
  } names[] = {
      {&hntDLL, 0, "NT_Create DLL Table"},
      {&hntPhoneNum, lines, "NT_Create Phone Num Table"},
      {&hntParamFile, 0, "NT_Create Parm File Table"},
      {&hntCfgGroup, 0, "NT_Create Config Table"},
      {&hntServName, 0, "NT_Create Sub-Serv Table"},
  };
  for (const auto& t : names) {
    if (int16_t rc = NT_Create(pib, t.slots, t.table); rc != 0) {
      msg_text(kMsgInternal, pib, t.what, rc);
      result = PHBOOT_RC_NAMETABLES;
    }
  }
  if (result != 0) return result;

  if (ts_listen_table == nullptr) {
    if (!allocate(pib, ts_listen_table, lines + 1u, "ts_listen_table")) return PHBOOT_RC_TABLES;
    for (uint32_t i = 0; i <= lines; ++i) ts_listen_table[i] = {-1, -1};
  }
  if (psHook_state_table == nullptr &&
      !allocate(pib, psHook_state_table, lines + 1u, "psHook_state_table"))
    return PHBOOT_RC_TABLES;
  if (pLineStats == nullptr)
    pLineStats = static_cast<TS_LINESTATS*>(ts_calloc(pib, sizeof(TS_LINESTATS) * (lines + 1u)));
  return 0;
}

// A failed start stops what it started, so no instance thread is left
// waiting for a TS_Start that never comes.
void stop_modules(PIB* pib) {
  int16_t count = 0;
  if (hntDLL == nullptr || NT_Size(pib, hntDLL, &count) != 0) return;
  for (int16_t i = static_cast<int16_t>(count - 1); i >= 0; --i) {
    void* data = nullptr;
    if (NT_GetData(pib, hntDLL, static_cast<uint16_t>(i), nullptr, &data) != 0) continue;
    const auto* rec = static_cast<const TS_DLLREC*>(data);
    if (rec != nullptr && rec->pfnStop != nullptr) rec->pfnStop(pib);
  }
}

int16_t start(PIB* pib) {
  const uint16_t n = usNumSessions, lines = usInstalledLines;
  TSMsgSystem(kMsgLines, pib, TSMSG_KIND_2, reinterpret_cast<const char*>(&lines), nullptr);
  for (auto& c : ausCompInstances) c = lines;
  ausCompInstances[COMP_IV] = n;

  int16_t result = tables(pib);
  if (pLineStats == nullptr) {
    msg_text(kMsgAlloc, pib, "pLineStats",
             static_cast<int32_t>(sizeof(TS_LINESTATS) * (lines + 1u)));
    return PHBOOT_RC_TABLES;
  }
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  for (uint16_t i = 0; i < lines; ++i) pLineStats[i].ulStartTime = now;
  if (result != 0) return result;

  ausCompInstances[COMP_SESSIONS] = static_cast<uint16_t>(n + 1);
  ausCompInstances[COMP_CS] = n;
  ausCompInstances[COMP_TRD] = 1;
  ausCompInstances[COMP_SS] = 1;
  if (const uint16_t rc = TSMsgInitBSS(pib); rc != 0) {
    msg_text(kMsgInternal, pib, "TSMsgInitBSS return", rc);
    return static_cast<int16_t>(rc);
  }
  for (const BuiltIn& b : kBuiltIns)
    if ((result = load_builtin(pib, b)) != 0) return result;

  pib_derive_summary(pib);
  return configuration_pass(pib);
}

}  // namespace

void msg_text(int16_t number, PIB* pib, const char* text, int32_t value) {
  TSMsgSystem(number, pib, kKind, text, &value);
}

void msg_nums(int16_t number, PIB* pib, int16_t kind, int32_t a, int32_t b) {
  TSMsgSystem(number, pib, kind, reinterpret_cast<const char*>(&a), &b);
}

int16_t bind_module(PIB* pib, const char* name, TS_DLLREC* rec, int trace) {
  if (trace != 0) {
    ts_comp_tr(pib, 1, 0, "GetDLLEntries", 0);
    ts_comp_tr(pib, 6, 0, name, 0);
  }
  vs::Module module(name);
  if (!module) {
    msg_text(kMsgLoad, pib, name, static_cast<int32_t>(module.rc()));
    rec->pModule = nullptr;
    if (trace != 0) ts_comp_tr(pib, 1, 1, "GetDLLEntries", PHBOOT_RC_NOLOAD);
    return PHBOOT_RC_NOLOAD;
  }
  TS_DLLREC bound = *rec;
  for (const auto& e : kEntries) {
    CS_RC rc = CS_RC_OK;
    if (void* p = module.entry(e.name, &rc)) {
      e.store(bound, p);
    } else if (rc != CS_RC_NOT_FOUND) {
      msg_text(kMsgInternal, pib, "Init GetAddr", static_cast<int32_t>(rc));
      rec->pModule = module.release();
      if (trace != 0) ts_comp_tr(pib, 1, 1, "GetDLLEntries", PHBOOT_RC_GETADDR);
      return PHBOOT_RC_GETADDR;
    }
  }
  bound.pModule = module.release();
  *rec = bound;
  int16_t result = 0;
  const std::pair<const void*, const char*> mandatory[] = {
      {reinterpret_cast<const void*>(rec->pfnInit), "TS_Init"},
      {reinterpret_cast<const void*>(rec->pfnIdentify), "TS_Identify"},
      {reinterpret_cast<const void*>(rec->pfnEndTrace), "TS_EndTrace"},
  };
  for (const auto& [entry, entry_name] : mandatory) {
    if (entry != nullptr) continue;
    TSMsgSystem(kMsgEntry, pib, kKind, name, entry_name);
    result = PHBOOT_RC_MANDATORY;
  }
  if (trace != 0) ts_comp_tr(pib, 1, 1, "GetDLLEntries", result);
  return result;
}

}  // namespace phboot

extern "C" int32_t initialise(PIB* pib) {
  if (pib == nullptr) return PHBOOT_RC_FAILURE;
  ts_comp_tr(pib, 1, 0, "initialise", 0);
  const int16_t result = phboot::start(pib);
  if (result != 0) phboot::stop_modules(pib);
  ts_comp_tr(pib, 1, 1, "initialise", result);
  return result;
}
