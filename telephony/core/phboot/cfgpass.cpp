// The configuration pass of initialise: instance totals, component tables,
// the board timeslot tool, tone definitions, and one sub-server plug-in per
// "TYPE=" statement of the Telephony Server configuration.
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "confread.h"
#include "lctl.h"
#include "nametbl.h"
#include "parmlib.h"
#include "phboot_int.h"
#include "phglobal.h"
#include "phmem.h"
#include "phmsgs.h"
#include "tonedef.h"
#include "trckit.h"
#include "vsbase/path.h"
#include "vsbase/relaxed.h"

extern char** environ;

namespace phboot {
namespace {

constexpr int16_t kMsgNoWork = 2911;
constexpr int16_t kMsgType = 3630;
constexpr int16_t kMsgTwice = 3631;
constexpr int16_t kMsgTotal = 3632;
constexpr int16_t kMsgComp = 3633;
constexpr int16_t kMsgCompWanted = 3634;
constexpr int16_t kMsgKeyword = 3639;
constexpr int16_t kMsgDirectory = 3640;
constexpr int16_t kMsgExtension = 3641;
constexpr int16_t kMsgClaimed = 3643;
constexpr int16_t kMsgBeyond = 3644;
constexpr int16_t kMsgFixed = 3654;
constexpr int16_t kMsgTotals = 3655;
constexpr int16_t kMsgTts = 3656;
constexpr int16_t kMsgVr = 3657;

constexpr int16_t kSyntax = PHBOOT_RC_STATEMENT;
constexpr int16_t kFailure = PHBOOT_RC_FAILURE;

// The board timeslot tool: runs, channels and the pause after each run.
constexpr int kToolBase = 350;
constexpr int kVrChannels = 64, kVrPerRun = 32;
constexpr int kTtsChannels = 48, kTtsPerRun = 24;
constexpr uint32_t kToolPause = 3000;

struct Component {
  const char* word;
  int comp;
  const char* table;
};

const Component kComponents[] = {
    {"IV", COMP_IV, "IV_Table"},    {"NIF", COMP_NIF, "NIF_Table"}, {"VP", COMP_VP, "VP_Table"},
    {"VR", COMP_VR, "VR_Table"},    {"TTS", COMP_TTS, "TTS_Table"}, {"TDD", COMP_TDD, "TDD_Table"},
    {"ADS", COMP_ADS, "ADS_Table"}, {"EXT", COMP_EXT, "EXT_Table"}, {"ASY", COMP_ASY, "ASY_Table"},
    {"FAX", COMP_FAX, "FAX_Table"}, {"EC", COMP_EC, "EC_Table"},    {"STI", COMP_STI, "STI_Table"},
    {"STO", COMP_STO, "STO_Table"},
};

// Keywords of the "INF" statement; -1 is usInstalledNIFs.
const struct {
  const char* keyword;
  int comp;
} kTotals[] = {
    {"TOTAL_VR=", COMP_VR},   {"TOTAL_TTS=", COMP_TTS}, {"TOTAL_TDD=", COMP_TDD},
    {"TOTAL_ADS=", COMP_ADS}, {"TOTAL_EXT=", COMP_EXT}, {"TOTAL_ASY=", COMP_ASY},
    {"TOTAL_FAX=", COMP_FAX}, {"TOTAL_EC=", COMP_EC},   {"TOTAL_STI=", COMP_STI},
    {"TOTAL_STO=", COMP_STO}, {"TOTAL_NIF=", -1},
};

TS_RESREC** table_of(int comp) {
  switch (comp) {
    case COMP_IV:
      return &IV_Table;
    case COMP_VP:
      return &VP_Table;
    case COMP_VR:
      return &VR_Table;
    case COMP_TTS:
      return &TTS_Table;
    case COMP_TDD:
      return &TDD_Table;
    case COMP_ADS:
      return &ADS_Table;
    case COMP_EXT:
      return &EXT_Table;
    case COMP_ASY:
      return &ASY_Table;
    case COMP_FAX:
      return &FAX_Table;
    case COMP_EC:
      return &EC_Table;
    case COMP_STI:
      return &STI_Table;
    case COMP_STO:
      return &STO_Table;
    default:
      return nullptr;
  }
}

struct Value {
  uint16_t rc = 0;
  std::string text;
  int32_t count = 0;
};

// Arrays of the host's memory, given back however the statement ends.
template <typename T>
class Array {
 public:
  Array(PIB* pib, size_t n)
      : pib_(pib), p_(static_cast<T*>(ts_calloc(pib, sizeof(T) * (n ? n : 1)))) {}
  ~Array() { ts_free(pib_, p_); }
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  explicit operator bool() const { return p_ != nullptr; }
  T& operator[](size_t i) { return p_[i]; }

 private:
  PIB* pib_;
  T* p_;
};

// One component statement's group of instances as it is read.
struct Group {
  const Component* c = nullptr;
  int k = 0;
  std::string type;
  int32_t first = 0;
  uint16_t quantity = 0;
  std::string dll;
  uint16_t dll_id = 0;
  TS_DLLREC* rec = nullptr;
  uint32_t impl = 0;
  uint16_t name_id = 0;
  uint16_t group_id = 0;
};

class Pass {
 public:
  explicit Pass(PIB* pib) : pib_(pib) {}
  ~Pass() {
    if (w_ != nullptr) CFG_Close(pib_, w_);
  }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

  int16_t run();

 private:
  Value get(const char* stmt, const char* keyword) {
    CFG_VALUE v{};
    Value out;
    out.rc = CFG_GetString(pib_, w_, stmt, keyword, 1, &v);
    if (out.rc == 0) {
      out.text = v.pszValue != nullptr ? v.pszValue : "";
      out.count = v.lCount;
    }
    return out;
  }
  void report(int32_t code, const char* text) { prmreportcfger(pib_, w_, code, kKind, text); }
  void text_msg(int16_t number, const char* text, int32_t value) {
    msg_text(number, pib_, text, value);
  }
  // A keyword given more than once: the location and message 3631.
  int16_t twice(const char* keyword, const std::string& type) {
    report(0, keyword);
    TSMsgSystem(kMsgTwice, pib_, kKind, keyword, type.c_str());
    return kSyntax;
  }

  int16_t totals(const char* stmt);
  int16_t tables();
  int16_t timeslot_tool();
  int16_t statement(const char* stmt);
  int16_t channels(const char* stmt, Group& g);
  int16_t read_module(const char* stmt, Group& g, std::string* module);
  int16_t identify(const std::string& module, Group& g);
  int16_t name_ids(const char* name, Group& g);
  int16_t phone_ids(const char* stmt, uint16_t quantity, int16_t* phone);
  int16_t claim(const char* stmt, const Group& g);
  int16_t init_group(const char* stmt, const Group& g);
  int16_t nif_ranges(const char* stmt, uint16_t quantity, int16_t* lo, int16_t* hi);
  int16_t trace_settings(const char* stmt, TRACESW& sw);

  PIB* pib_;
  CFG_WORKAREA* w_ = nullptr;
  uint32_t counter_ = 0;
  uint16_t next_start_[TS_NUM_COMPONENTS] = {};
};

int16_t Pass::totals(const char* stmt) {
  CFG_WORKAREA* w = nullptr;
  if (const uint16_t rc = CFG_Open(pib_, &w); rc != 0) {
    text_msg(kMsgTotals, "getinst VR cfg_open", rc);
    return kFailure;
  }
  int16_t result = 0;
  for (const auto& t : kTotals) {
    CFG_VALUE v{};
    uint16_t rc = CFG_GetString(pib_, w, stmt, t.keyword, 0, &v);
    if (rc == CFG_RC_NO_KEYWORD) continue;
    uint16_t n = 0;
    if (rc == 0) rc = CFG_GetUSNum(pib_, w, v.pszValue, &n);
    if (rc != 0) {
      text_msg(kMsgTotals, t.keyword, rc);
      result = kFailure;
      break;
    }
    if (t.comp < 0)
      usInstalledNIFs = n;
    else
      ausCompInstances[t.comp] = n;
  }
  CFG_Close(pib_, w);
  return result;
}

int16_t Pass::tables() {
  int16_t result = 0;
  for (int k = COMP_IV; k < TS_NUM_COMPONENTS; ++k) {
    g_capacity[k] = ausCompInstances[k];
    if (ausCompInstances[k] == 0) continue;
    const char* name = kComponents[k - COMP_IV].table;
    const size_t records = ausCompInstances[k];
    const size_t size = records * (k == COMP_NIF ? sizeof(TS_NIFREC) : sizeof(TS_RESREC));
    void* t = ts_calloc(pib_, size);
    if (t == nullptr) {
      text_msg(kMsgAlloc, name, static_cast<int32_t>(size));
      result = PHBOOT_RC_TABLES;
      continue;
    }
    if (k == COMP_NIF)
      NIF_Table = static_cast<TS_NIFREC*>(t);
    else
      *table_of(k) = static_cast<TS_RESREC*>(t);
  }
  return result;
}

// Runs the vendor's timeslot tool for the voice recognition and
// text-to-speech channels, as a program with its arguments (no shell).
int16_t Pass::timeslot_tool() {
  const char* dir = std::getenv("DIALOGICDIR");
  if (dir == nullptr) return PHBOOT_RC_NO_DIALOGIC;
  const std::string base_path = vsbase::native_path(std::string(dir) + "\\Dialogic\\bin\\");
  // "sctsant.exe" as named, else the program of that name without ".exe".
  std::string program = base_path + "sctsant.exe";
  if (access(program.c_str(), X_OK) != 0) program = base_path + "sctsant";

  int base = kToolBase, index = 0;
  auto run = [&](int channels, int16_t message) {
    msg_nums(message, pib_, TSMSG_KIND_8, index, base);
    std::vector<std::string> args = {program,
                                     "-b" + std::to_string(base),
                                     "-c" + std::to_string(channels),
                                     "-i" + std::to_string(index),
                                     "-fsctsant",
                                     "-e"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    cs_thread_sleep(kToolPause);
    ++index;
    base += channels;
  };
  for (int r = 0; r < (ausCompInstances[COMP_VR] + kVrPerRun - 1) / kVrPerRun; ++r)
    run(kVrChannels, kMsgVr);
  for (int r = 0; r < (ausCompInstances[COMP_TTS] + kTtsPerRun - 1) / kTtsPerRun; ++r)
    run(kTtsChannels, kMsgTts);
  return 0;
}

int16_t Pass::nif_ranges(const char* stmt, uint16_t quantity, int16_t* lo, int16_t* hi) {
  const Value fixed = get(stmt, "FIXED_ROUTING");
  if (fixed.rc == 0) {
    CFG_SRANGE r{1, static_cast<int16_t>(quantity)};
    const Value range = get(stmt, "NIF_RANGE=");
    uint16_t rc = range.rc;
    if (rc == 0) rc = CFG_GetSRange(pib_, w_, range.text.c_str(), &r);
    if (rc != 0 && rc != CFG_RC_NO_KEYWORD) {
      report(rc, "NIF_RANGE=");
      return kSyntax;
    }
    if (r.sHigh - r.sLow + 1 != quantity) {
      msg_nums(kMsgFixed, pib_, kKind, r.sLow, r.sHigh);
      return kSyntax;
    }
    for (uint16_t i = 0; i < quantity; ++i) lo[i] = hi[i] = static_cast<int16_t>(r.sLow - 1 + i);
    return 0;
  }
  if (fixed.rc != CFG_RC_NO_KEYWORD) {
    report(fixed.rc, "FIXED_ROUTING");
    return kSyntax;
  }
  PRM_CFG cfg{};
  if (prmcfginit(pib_, quantity, stmt, 0, &cfg) != 0) return kSyntax;
  int16_t result = 0;
  for (uint16_t i = 1; i <= quantity && result == 0; ++i) {
    const char* value = nullptr;
    const int16_t rc = prmgetcfgvalue(pib_, &cfg, i, "NIF_RANGE=", PRM_MODE_QUIET, &value);
    if (rc == PRM_RC_NOT_FOUND) {
      lo[i - 1] = 0;
      hi[i - 1] = static_cast<int16_t>(ausCompInstances[COMP_NIF] - 1);
    } else if (rc != 0) {
      result = kFailure;
    } else {
      CFG_SRANGE r{};
      if (const uint16_t prc = CFG_GetSRange(pib_, w_, value, &r); prc != 0) {
        report(prc, "NIF_RANGE=");
        result = kSyntax;
      } else {
        lo[i - 1] = static_cast<int16_t>(r.sLow - 1);
        hi[i - 1] = static_cast<int16_t>(r.sHigh - 1);
      }
    }
  }
  prmcfgend(pib_, &cfg);
  return result;
}

int16_t Pass::trace_settings(const char* stmt, TRACESW& sw) {
  struct Form {
    const char* keyword;
    uint8_t mode;  // the mode byte it gives a record that is on
  } const forms[] = {{"TRACE=", 0}, {"TRACE_INMEM=", TRSW_MEMORY}, {"TRACE_INIT=", TRSW_THROUGH}};
  bool given = false;
  for (const Form& f : forms) {
    const Value v = get(stmt, f.keyword);
    if (v.rc == CFG_RC_NO_KEYWORD) continue;
    if (v.rc != 0) {
      report(v.rc, f.keyword);
      return kSyntax;
    }
    if (v.count > 1 || given) {
      report(0, f.keyword);
      TSMsgSystem(kMsgKeyword, pib_, kKind, f.keyword, nullptr);
      return kSyntax;
    }
    given = true;
    CFG_TRACEREC rec{};
    if (const uint16_t rc = CFG_GetTrace(pib_, w_, v.text.c_str(), &rec); rc != 0) {
      report(rc, f.keyword);
      return kSyntax;
    }
    sw = rec.sw;
    if (f.mode != 0 && sw.bMode != TRSW_OFF) sw.bMode = f.mode;
  }
  return 0;
}

// The group's first instance and quantity, within the component's room.
int16_t Pass::channels(const char* stmt, Group& g) {
  const int k = g.k;
  g.first = next_start_[k];
  const Value start = get(stmt, "CHAN_START=");
  if (start.rc == 0) {
    if (start.count > 1) return twice("CHAN_START=", g.type);
    uint16_t v = 0;
    if (const uint16_t rc = CFG_GetUSNum(pib_, w_, start.text.c_str(), &v); rc != 0) {
      report(rc, "CHAN_START=");
      return kSyntax;
    }
    g.first = static_cast<int32_t>(v) - 1;
  } else if (start.rc != CFG_RC_NO_KEYWORD) {
    report(start.rc, "CHAN_START=");
    return kSyntax;
  }
  const Value qv = get(stmt, "QUANTITY=");
  if (qv.rc != 0) {
    report(qv.rc, "QUANTITY=");
    return kSyntax;
  }
  if (qv.count > 1) return twice("QUANTITY=", g.type);
  if (const uint16_t rc = CFG_GetUSNum(pib_, w_, qv.text.c_str(), &g.quantity); rc != 0) {
    report(rc, "QUANTITY=");
    return kSyntax;
  }
  if (k == COMP_IV) g.quantity = ausCompInstances[COMP_IV];
  if (static_cast<uint32_t>(ausInstQuantity[k]) + g.quantity > g_capacity[k]) {
    report(0, "QUANTITY=");
    uint16_t words[2] = {g.quantity, ausInstQuantity[k]};
    TSMsgSystem(kMsgTotal, pib_, kKind, reinterpret_cast<const char*>(&words[0]), &words[1]);
    return kSyntax;
  }
  if (g.first < 0 || g.first + g.quantity > g_capacity[k]) {
    text_msg(kMsgBeyond, g.c->word, g.first + g.quantity);
    return kSyntax;
  }
  return 0;
}

// The group's module: a name, never a path, with no extension but ".DLL".
int16_t Pass::read_module(const char* stmt, Group& g, std::string* module) {
  const Value dll = get(stmt, "DLL=");
  if (dll.rc != 0) {
    report(dll.rc, "DLL=");
    return kSyntax;
  }
  if (dll.count > 1) return twice("DLL=", g.type);
  g.dll = dll.text;
  *module = dll.text;
  // A module is named, never a path ("/" is a separator here as well).
  if (module->find_first_of("\\/") != std::string::npos) {
    report(0, "DLL=");
    TSMsgSystem(kMsgDirectory, pib_, kKind, dll.text.c_str(), nullptr);
    return kSyntax;
  }
  if (const size_t dot = module->find('.'); dot != std::string::npos) {
    if (strcasecmp(module->c_str() + dot, ".DLL") != 0) {
      report(0, "DLL=");
      TSMsgSystem(kMsgExtension, pib_, kKind, dll.text.c_str(), nullptr);
      return kSyntax;
    }
    module->resize(dot);
  }
  return 0;
}

// The module bound on its first use; it must say it serves the component.
int16_t Pass::identify(const std::string& module, Group& g) {
  void* data = nullptr;
  const int16_t nrc =
      NT_Find(pib_, hntDLL, module.c_str(), 0, 1, sizeof(TS_DLLREC), &g.dll_id, &data);
  if (nrc < 0) {
    text_msg(kMsgInternal, "dss NT_Find DLL", nrc);
    return kFailure;
  }
  g.rec = static_cast<TS_DLLREC*>(data);
  if (nrc == NT_RC_ADDED && bind_module(pib_, module.c_str(), g.rec, 1) != 0) return kSyntax;
  char name[TS_NAME_CONFIGURED] = {};
  int16_t comp = 0;
  if (const int rc = g.rec->pfnIdentify(pib_, name, sizeof name, &g.impl, &comp); rc != 0) {
    text_msg(kMsgIdentify, g.dll.c_str(), static_cast<int16_t>(rc));
    return PHBOOT_RC_IDENT;
  }
  if (comp != g.k) {
    text_msg(kMsgComp, g.dll.c_str(), comp);
    text_msg(kMsgCompWanted, g.c->word, g.k);
    return PHBOOT_RC_IDENT;
  }
  return name_ids(name, g);
}

// The ids of the server's name and of the statement's group.
int16_t Pass::name_ids(const char* name, Group& g) {
  int16_t nrc = NT_Find(pib_, hntServName, name, 0, 1, 0, &g.name_id, nullptr);
  if (nrc < 0) {
    text_msg(kMsgInternal, "dss NT_Find server name", nrc);
    return kFailure;
  }
  char group[96];
  std::snprintf(group, sizeof group, "%s Type= entry %u", pszCfgFile, counter_);
  if ((nrc = NT_Find(pib_, hntCfgGroup, group, 0, 1, 0, &g.group_id, nullptr)) < 0) {
    text_msg(kMsgInternal, "dss NT_Find cfg name", nrc);
    return kFailure;
  }
  return 0;
}

// The phone number ids of a line group: each line's, else "unknown".
int16_t Pass::phone_ids(const char* stmt, uint16_t quantity, int16_t* phone) {
  uint16_t unknown = 0;
  int16_t nrc = NT_Find(pib_, hntPhoneNum, "unknown", 0, 1, 0, &unknown, nullptr);
  if (nrc < 0) {
    text_msg(kMsgInternal, "dss nif unknown phone id", nrc);
    return kFailure;
  }
  if (phone == nullptr) {
    text_msg(kMsgAlloc, "dss nif phone id tbl", quantity);
    return PHBOOT_RC_ARRAYS;
  }
  for (uint16_t n = 1; n <= quantity; ++n) {
    phone[n - 1] = static_cast<int16_t>(unknown);
    char keyword[24];
    std::snprintf(keyword, sizeof keyword, "PHONE_NO_%u=", n);
    const Value p = get(stmt, keyword);
    if (p.rc == CFG_RC_NO_KEYWORD) continue;
    if (p.rc != 0) {
      report(p.rc, keyword);
      return kSyntax;
    }
    if (p.count > 1) {
      report(0, keyword);
      TSMsgSystem(kMsgKeyword, pib_, kKind, keyword, nullptr);
      return kSyntax;
    }
    uint16_t id = 0;
    if ((nrc = NT_Find(pib_, hntPhoneNum, p.text.c_str(), 0, 1, 0, &id, nullptr)) < 0) {
      text_msg(kMsgInternal, "dss nif range phone id", nrc);
      return kFailure;
    }
    phone[n - 1] = static_cast<int16_t>(id);
  }
  return 0;
}

// Claims the group's resources: each instance's NIF range (its line for a
// line) and a line's phone number.
int16_t Pass::claim(const char* stmt, const Group& g) {
  const int k = g.k;
  const uint16_t quantity = g.quantity;
  Array<int16_t> lo(pib_, quantity), hi(pib_, quantity);
  if (k != COMP_NIF) {
    if (!lo || !hi) {
      text_msg(kMsgAlloc, "dss nifrange array", quantity);
      return PHBOOT_RC_ARRAYS;
    }
    if (const int16_t rc = nif_ranges(stmt, quantity, &lo[0], &hi[0]); rc != 0) return rc;
  }
  Array<int16_t> phone(pib_, quantity);
  if (k == COMP_NIF) {
    if (const int16_t rc = phone_ids(stmt, quantity, phone ? &phone[0] : nullptr); rc != 0)
      return rc;
  }
  for (uint16_t i = 0; i < quantity; ++i) {
    TS_RESREC* r = ts_resource(k, g.first + i);
    if (r->sSess != 0) {
      text_msg(kMsgClaimed, g.c->word, g.first + i + 1);
      return PHBOOT_RC_TWICE;
    }
    const bool nif = k == COMP_NIF;
    *r = {RES_FREE,
          SESS_NEVER,
          static_cast<int16_t>(g.group_id),
          static_cast<int16_t>(g.dll_id),
          g.impl,
          static_cast<int16_t>(g.name_id),
          nif ? int16_t{0} : lo[i],
          nif ? int16_t{0} : hi[i],
          -1,
          -1};
    if (nif) NIF_Table[g.first + i].sPhNum = phone[i];
  }
  return 0;
}

// Initialises the group's instances under the statement's trace settings.
// The boot block's switches are read and put back whole: a trace change of
// the operator may reach them on another thread meanwhile.
int16_t Pass::init_group(const char* stmt, const Group& g) {
  TRACESW saved;
  pib_get_trace_sw(pib_, &saved);
  TRACESW sw = saved;
  if (const int16_t rc = trace_settings(stmt, sw); rc != 0) return rc;
  ausInstQuantity[g.k] = static_cast<uint16_t>(ausInstQuantity[g.k] + g.quantity);
  const int saved_memory = vsbase::load_relaxed(pib_->Trace.lFlags) & TRC_FLAG_INMEM;
  tr_change_sw(pib_, &sw, sw.bMode == TRSW_MEMORY);
  const int rc = g.rec->pfnInit(pib_, static_cast<uint16_t>(g.first), g.quantity, stmt);
  tr_change_sw(pib_, &saved, saved_memory);
  pib_set_trace_sw(pib_, &saved);
  if (rc != 0) {
    text_msg(kMsgInit, g.c->word, static_cast<int16_t>(rc));
    return PHBOOT_RC_TSINIT;
  }
  next_start_[g.k] = static_cast<uint16_t>(g.first + g.quantity);
  return 0;
}

int16_t Pass::statement(const char* stmt) {
  const Value type = get(stmt, "TYPE=");
  if (type.rc != 0) {
    report(type.rc, "TYPE=");
    return kSyntax;
  }
  if (strcasecmp(type.text.c_str(), "TONE_DET") == 0 || strcasecmp(type.text.c_str(), "INF") == 0)
    return 0;
  Group g;
  for (const Component& k : kComponents)
    if (strcasecmp(type.text.c_str(), k.word) == 0) g.c = &k;
  if (g.c == nullptr) {
    text_msg(kMsgType, type.text.c_str(), static_cast<int32_t>(counter_));
    return kSyntax;
  }
  g.k = g.c->comp;
  g.type = type.text;
  std::string module;
  if (const int16_t rc = channels(stmt, g); rc != 0) return rc;
  if (const int16_t rc = read_module(stmt, g, &module); rc != 0) return rc;
  if (const int16_t rc = identify(module, g); rc != 0) return rc;
  if (const int16_t rc = claim(stmt, g); rc != 0) return rc;
  return init_group(stmt, g);
}

int16_t Pass::run() {
  if (const int16_t rc = tone_create_tables(pib_); rc != 0) return rc;
  if (CFG_Open(pib_, &w_) != 0) {
    w_ = nullptr;
    TSMsgSystem(kMsgNoWork, pib_, kKind, nullptr, nullptr);
    return kFailure;
  }
  CFG_STMT st{};
  uint16_t rc = CFG_GetStmt(pib_, w_, pszCfgFile, nullptr, "INF", CFG_MODE_FIRST, &st);
  if (rc == 0) {
    if (const int16_t trc = totals(st.pszStmt); trc != 0) return trc;
  } else if (rc != CFG_RC_NO_STMT) {
    report(rc, "INF");
    return kSyntax;
  }

  if (const uint16_t mrc = TSMsgInitDSS(pib_); mrc != 0) {
    text_msg(kMsgInternal, "TSMsgInitDSS return", mrc);
    return static_cast<int16_t>(mrc);
  }
  if (const int16_t trc = tables(); trc != 0) return trc;
  if (ausCompInstances[COMP_EC] != 0 &&
      (ausCompInstances[COMP_VR] != 0 || ausCompInstances[COMP_TTS] != 0)) {
    if (const int16_t trc = timeslot_tool(); trc != 0) return trc;
  }

  rc = CFG_GetStmt(pib_, w_, pszCfgFile, nullptr, "TONE_DET", CFG_MODE_FIRST, &st);
  if (rc == 0) {
    if (const int16_t trc = tone_define(pib_, st.pszStmt); trc != 0) return trc;
  } else if (rc != CFG_RC_NO_STMT) {
    report(rc, "TONE_DET");
    return kSyntax;
  }

  uint32_t mode = CFG_MODE_FIRST;
  for (;;) {
    rc = CFG_GetStmt(pib_, w_, pszCfgFile, nullptr, "", mode, &st);
    mode = CFG_MODE_NEXT;
    if (rc == CFG_RC_NO_STMT) break;
    if (rc != 0) {
      report(rc, "TYPE=");
      return kSyntax;
    }
    ++counter_;
    if (const int16_t src = statement(st.pszStmt); src != 0) {
      ts_comp_tr(pib_, 2, 0, "configuration statement failed", src);
      return src;
    }
  }
  return 0;
}

}  // namespace

int16_t configuration_pass(PIB* pib) {
  ts_comp_tr(pib, 1, 0, "configuration pass", 0);
  Pass pass(pib);
  const int16_t rc = pass.run();
  ts_comp_tr(pib, 1, 1, "configuration pass", rc);
  return rc;
}

}  // namespace phboot
