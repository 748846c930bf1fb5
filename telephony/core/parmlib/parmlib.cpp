// PARMLIB: parameter files loaded into name tables, and look-ups per
// channel, card and default along a configuration statement's "CHAN="
// structure.
#include "parmlib.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "confread.h"
#include "phmem.h"
#include "phmsgs.h"
#include "phsubr.h"
#include "trckit.h"

namespace {

constexpr int16_t kKindError = TSMSG_KIND_16;
constexpr int16_t kKindWarning = TSMSG_KIND_2;

constexpr int16_t kMsgInternal = 3627;
constexpr int16_t kMsgMissing = 3651;
constexpr int16_t kMsgAbsent = 3652;
constexpr int16_t kMsgChanRange = 3653;

constexpr int kLogError = 1;
constexpr int kLogWarning = 0;

// The library's own part of a context: prmgetcfgvalue shares the context's
// work area, so its look-ups are serialised, and its answers are kept
// until prmcfgend (a set node never moves).
struct Private {
  std::mutex lock;
  std::set<std::string> answers;
};

// "TS_PRM_TRACE" is read once per process.
bool trace_switch() {
  static const bool on = [] {
    const char* v = std::getenv("TS_PRM_TRACE");
    return v != nullptr && strcasecmp(v, "YES") == 0;
  }();
  return on;
}

bool tracing(PIB* pib) { return trace_switch() && pib != nullptr && pib_trace_mode(pib) != 0; }

// Entry and exit lines of a call.
class Traced {
 public:
  Traced(PIB* pib, const char* name, const int16_t& rc) : pib_(pib), name_(name), rc_(rc) {
    if (tracing(pib_)) ts_comp_tr(pib_, TRT_ENTRY, 0, name_, 0);
  }
  ~Traced() {
    if (tracing(pib_)) ts_comp_tr(pib_, TRT_ENTRY, 1, name_, rc_);
  }
  Traced(const Traced&) = delete;
  Traced& operator=(const Traced&) = delete;

 private:
  PIB* pib_;
  const char* name_;
  const int16_t& rc_;
};

void trace_text(PIB* pib, const std::string& text) {
  if (tracing(pib)) ts_comp_tr(pib, TRT_EVENT, 0, text.c_str(), 0);
}

const char* safe(const char* s) { return s != nullptr ? s : ""; }

char* copy_text(PIB* pib, const char* text) {
  const size_t n = std::strlen(text) + 1;
  auto* p = static_cast<char*>(ts_malloc(pib, n));
  if (p != nullptr) std::memcpy(p, text, n);
  return p;
}

void destroy(PIB* pib, HNT& table) {
  if (table != nullptr) NT_Destroy(pib, table);
  table = nullptr;
}

int16_t not_found(PIB* pib, const char* id, int16_t mode) {
  if (mode == PRM_MODE_ERROR)
    ts_loginterr(pib, kLogError, "Error - cannot find value for parameter %s", safe(id));
  else if (mode == PRM_MODE_WARNING)
    ts_loginterr(pib, kLogWarning, "Warning - cannot find value for parameter %s", safe(id));
  return PRM_RC_NOT_FOUND;
}

// Gives channels lo..hi (indices) the sub-statement text and file index;
// a text that no channel keeps any more is released, and one that other
// channels still share passes to the first of them.
void assign_range(PIB* pib, PRM_CFG* cfg, int lo, int hi, char* text, int16_t file) {
  for (int i = lo; i <= hi; ++i) {
    PRM_CHAN& c = cfg->pChan[i];
    if (c.pszSubStmt != nullptr && c.lShared == 0) {
      int heir = -1;
      for (int j = 0; j < cfg->usChannels && heir < 0; ++j)
        if ((j < lo || j > hi) && cfg->pChan[j].pszSubStmt == c.pszSubStmt) heir = j;
      if (heir >= 0)
        cfg->pChan[heir].lShared = 0;
      else
        ts_free(pib, c.pszSubStmt);
    }
    c.pszSubStmt = text;
    c.lShared = i == lo ? 0 : 1;
    c.sFileIndex = file;
  }
}

// Reads the "CHAN=" sub-statements of the statement (step 2 of prmcfginit).
int16_t read_channels(PIB* pib, PRM_CFG* cfg, bool load) {
  CFG_WORKAREA* w = cfg->pWork;
  for (;;) {
    CFG_SUBSTMT sub{};
    uint16_t rc = CFG_GetSubStmt(pib, w, cfg->pszStmt, "CHAN=", ":", CFG_MODE_NEXT, &sub);
    if (rc == CFG_RC_NO_SUBSTMT) return PRM_RC_OK;
    if (rc != CFG_OK) {
      prmreportcfger(pib, w, rc, kKindError, "prmcfginit CHAN=");
      return PRM_RC_FAILED;
    }
    const std::string text = sub.pszSubStmt;
    CFG_VALUE v{};
    rc = CFG_GetString(pib, w, text.c_str(), "CHAN=", 1, &v);
    CFG_SRANGE range{};
    if (rc == CFG_OK) rc = CFG_GetSRange(pib, w, v.pszValue, &range);
    if (rc != CFG_OK) {
      prmreportcfger(pib, w, rc, kKindError, "prmcfginit CHAN=");
      return PRM_RC_FAILED;
    }
    if (range.sHigh > cfg->usChannels) {
      const uint16_t upper = static_cast<uint16_t>(range.sHigh);
      const uint16_t limit = static_cast<uint16_t>(cfg->usChannels + 1);
      TSMsgSystem(kMsgChanRange, pib, kKindError, reinterpret_cast<const char*>(&upper), &limit);
      return PRM_RC_FAILED;
    }
    if (range.sLow < 1) {
      prmreportcfger(pib, w, 0, kKindError, "prmcfginit CHAN=");
      ts_loginterr(pib, kLogError, "prmcfginit CHAN= range %d TO %d starts below channel 1",
                   range.sLow, range.sHigh);
      return PRM_RC_FAILED;
    }
    int16_t file = -1;
    if (load) {
      rc = CFG_GetString(pib, w, text.c_str(), "CHAN_FILE=", 1, &v);
      if (rc == CFG_OK) {
        uint16_t index = 0;
        const int16_t nt = NT_Find(pib, cfg->hntFileNames, v.pszValue, 0, 1, 0, &index, nullptr);
        if (nt < 0) {
          ts_loginterr(pib, kLogError, "prmcfginit NT_Find parm file %s, error %d", v.pszValue, nt);
          return PRM_RC_FAILED;
        }
        if (nt == NT_RC_ADDED) ++cfg->usChanFiles;
        file = static_cast<int16_t>(index);
      } else if (rc != CFG_RC_NO_KEYWORD) {
        prmreportcfger(pib, w, rc, kKindError, "prmcfginit CHAN_FILE=");
        return PRM_RC_FAILED;
      }
    }
    char* own = copy_text(pib, text.c_str());
    if (own == nullptr) {
      ts_loginterr(pib, kLogError, "prmcfginit-no memory for cfgchan");
      return PRM_RC_FAILED;
    }
    assign_range(pib, cfg, range.sLow - 1, range.sHigh - 1, own, file);
  }
}

// Loads the file named by a statement-level keyword, if present.
int16_t load_keyword(PIB* pib, PRM_CFG* cfg, const char* keyword, HNT* table, bool required) {
  CFG_VALUE v{};
  const uint16_t rc = CFG_GetString(pib, cfg->pWork, cfg->pszStmt, keyword, 1, &v);
  if (rc == CFG_RC_NO_KEYWORD) {
    if (!required) return PRM_RC_OK;
    TSMsgSystem(kMsgMissing, pib, kKindError, keyword, nullptr);
    return PRM_RC_DUPLICATE;
  }
  if (rc != CFG_OK) {
    prmreportcfger(pib, cfg->pWork, rc, kKindError, keyword);
    return PRM_RC_FAILED;
  }
  const std::string file = v.pszValue;
  return prmload(pib, file.c_str(), table) == PRM_RC_OK ? PRM_RC_OK : PRM_RC_FAILED;
}

int16_t load_files(PIB* pib, PRM_CFG* cfg) {
  int16_t rc = load_keyword(pib, cfg, "DEF_FILE=", &cfg->hntDefault, true);
  if (rc == PRM_RC_OK) rc = load_keyword(pib, cfg, "ALL_CARD_FILE=", &cfg->hntAllCard, false);
  if (rc == PRM_RC_OK) rc = load_keyword(pib, cfg, "CARD_FILE=", &cfg->hntCard, false);
  if (rc == PRM_RC_OK) rc = load_keyword(pib, cfg, "ALL_CHAN_FILE=", &cfg->hntAllChan, false);
  for (uint16_t i = 0; rc == PRM_RC_OK && i < cfg->usChanFiles; ++i) {
    char* name = nullptr;
    const int16_t nt = NT_GetData(pib, cfg->hntFileNames, i, &name, nullptr);
    if (nt != 0) {
      ts_loginterr(pib, kLogError, "prmcfginit get chan PRM_FILE index %u  error %d", i, nt);
      rc = PRM_RC_FAILED;
    } else if (prmload(pib, name, &cfg->phntChan[i]) != PRM_RC_OK) {
      rc = PRM_RC_FAILED;
    }
  }
  return rc;
}

int16_t cfginit(PIB* pib, uint16_t channels, const char* statement, bool load, PRM_CFG* cfg) {
  cfg->usChannels = channels;
  cfg->pszStmt = copy_text(pib, safe(statement));
  cfg->pChan = static_cast<PRM_CHAN*>(ts_calloc(pib, (channels + 1u) * sizeof(PRM_CHAN)));
  if (cfg->pszStmt == nullptr || cfg->pChan == nullptr) {
    ts_loginterr(pib, kLogError, "prmcfginit-no memory for cfgchan");
    return PRM_RC_FAILED;
  }
  for (uint16_t i = 0; i < channels; ++i) cfg->pChan[i].sFileIndex = -1;
  cfg->pPrivate = std::make_unique<Private>().release();
  const uint16_t open = CFG_Open(pib, &cfg->pWork);
  if (open != CFG_OK) {
    ts_loginterr(pib, kLogError, "prmcfginit CFG_Open error %d", open);
    return PRM_RC_FAILED;
  }
  if (load) {
    const int16_t nt = NT_Create(pib, 0, &cfg->hntFileNames);
    if (nt != 0) {
      ts_loginterr(pib, kLogError, "prmcfginit NT_Create FileName %d", nt);
      return PRM_RC_FAILED;
    }
  }
  int16_t rc = read_channels(pib, cfg, load);
  if (rc != PRM_RC_OK) return rc;
  if (cfg->usChanFiles > 0) {
    cfg->phntChan = static_cast<HNT*>(ts_calloc(pib, cfg->usChanFiles * sizeof(HNT)));
    if (cfg->phntChan == nullptr) {
      ts_loginterr(pib, kLogError, "prmcfginit calloc %d chan prm NTs", cfg->usChanFiles);
      return PRM_RC_FAILED;
    }
  }
  if (!load) return PRM_RC_OK;
  return load_files(pib, cfg);
}

}  // namespace

extern "C" {

int16_t prmload(PIB* pib, const char* file, HNT* table) {
  int16_t rc = PRM_RC_OK;
  Traced t(pib, "prmload", rc);
  if (table == nullptr) return rc = PRM_RC_FAILED;
  *table = nullptr;
  char line[48];
  std::snprintf(line, sizeof line, "prmload file- %.20s", safe(file));
  trace_text(pib, line);

  HNT h = nullptr;
  const int16_t nt = NT_Create(pib, 0, &h);
  if (nt != 0) {
    ts_loginterr(pib, kLogError, "Unable to create NT for %s, reason=%d", safe(file), nt);
    return rc = PRM_RC_FAILED;
  }
  CFG_WORKAREA* w = nullptr;
  const uint16_t open = CFG_Open(pib, &w);
  if (open != CFG_OK) {
    ts_loginterr(pib, kLogError, "Unable to open cfg for %s, reason=%d", safe(file), open);
    NT_Destroy(pib, h);
    return rc = PRM_RC_FAILED;
  }
  for (;;) {
    CFG_STMT st{};
    uint16_t cr =
        CFG_GetStmt(pib, w, file, "PARM_ID=", "", CFG_FLAG_SCRAMBLED | CFG_MODE_NEXT, &st);
    if (cr == CFG_RC_NO_STMT) break;
    CFG_VALUE v{};
    std::string id;
    if (cr == CFG_OK) cr = CFG_GetString(pib, w, st.pszStmt, "PARM_ID=", 1, &v);
    if (cr == CFG_OK) {
      id = v.pszValue;
      cr = CFG_GetString(pib, w, st.pszStmt, "VALUE=", 1, &v);
    }
    if (cr != CFG_OK) {
      prmreportcfger(pib, w, cr, kKindError, "prmload");
      rc = PRM_RC_FAILED;
      break;
    }
    const size_t len = std::strlen(v.pszValue);
    void* data = nullptr;
    const int16_t found =
        NT_Find(pib, h, id.c_str(), 0, 1, static_cast<uint32_t>(len + 1), nullptr, &data);
    if (found == NT_RC_FOUND) {
      prmreportcfger(pib, w, 0, kKindError, "prmload");
      ts_loginterr(pib, kLogError, "Duplicate PARM_ID=%s statements", id.c_str());
      rc = PRM_RC_DUPLICATE;
      break;
    }
    if (found != NT_RC_ADDED) {
      ts_loginterr(pib, kLogError, "prmload NT_Find error %d, (parm-%s)", found, id.c_str());
      rc = PRM_RC_FAILED;
      break;
    }
    std::memcpy(data, v.pszValue, len + 1);
  }
  CFG_Close(pib, w);
  if (rc != PRM_RC_OK)
    NT_Destroy(pib, h);
  else
    *table = h;
  return rc;
}

int16_t prmgetvalue(PIB* pib, const char* id, HNT channel, HNT board, HNT deflt, int16_t mode,
                    const char** value) {
  int16_t rc = PRM_RC_OK;
  Traced t(pib, "prmgetvalue", rc);
  const char* problem = nullptr;
  if (channel == nullptr && board == nullptr && deflt == nullptr)
    problem = "prmgetvalue no name tables";
  else if (value == nullptr)
    problem = "prmgetvalue no value address";
  else if (id == nullptr || id[0] == '\0')
    problem = "prmgetvalue no parm id";
  if (problem != nullptr) {
    ts_loginterr(pib, kLogError, "%s", problem);
    return rc = not_found(pib, id, mode);
  }
  *value = nullptr;
  trace_text(pib, std::string("parm id ") + id);
  const struct {
    HNT table;
    const char* name;
  } order[] = {{channel, "channel"}, {board, "board"}, {deflt, "default"}};
  for (const auto& o : order) {
    if (o.table == nullptr) continue;
    void* data = nullptr;
    const int16_t found = NT_Find(pib, o.table, id, 0, 0, 0, nullptr, &data);
    if (found == NT_RC_FOUND) {
      *value = data != nullptr ? static_cast<const char*>(data) : "";
      return rc = PRM_RC_OK;
    }
    if (found != NT_RC_NOT_FOUND) {
      ts_loginterr(pib, kLogError, "%s find error %d, (parm-%s)", o.name, found, id);
      break;
    }
  }
  return rc = not_found(pib, id, mode);
}

int16_t prmcfginit(PIB* pib, uint16_t channels, const char* statement, int16_t load, PRM_CFG* cfg) {
  int16_t rc = PRM_RC_FAILED;
  Traced t(pib, "prmcfginit", rc);
  if (cfg == nullptr) return rc;
  *cfg = PRM_CFG{};
  rc = cfginit(pib, channels, statement, load != 0, cfg);
  if (rc != PRM_RC_OK) prmcfgend(pib, cfg);
  return rc;
}

int16_t prmcfgend(PIB* pib, PRM_CFG* cfg) {
  int16_t rc = PRM_RC_OK;
  Traced t(pib, "prmcfgend", rc);
  if (cfg == nullptr) return rc;
  if (cfg->phntChan != nullptr)
    for (uint16_t i = 0; i < cfg->usChanFiles; ++i) destroy(pib, cfg->phntChan[i]);
  ts_free(pib, cfg->phntChan);
  destroy(pib, cfg->hntDefault);
  destroy(pib, cfg->hntAllCard);
  destroy(pib, cfg->hntCard);
  destroy(pib, cfg->hntAllChan);
  destroy(pib, cfg->hntFileNames);
  if (cfg->pWork != nullptr) CFG_Close(pib, cfg->pWork);
  if (cfg->pChan != nullptr) {
    for (uint16_t i = 0; i < cfg->usChannels; ++i)
      if (cfg->pChan[i].lShared == 0) ts_free(pib, cfg->pChan[i].pszSubStmt);
    ts_free(pib, cfg->pChan);
  }
  ts_free(pib, cfg->pszStmt);
  std::unique_ptr<Private>(static_cast<Private*>(cfg->pPrivate)).reset();
  *cfg = PRM_CFG{};
  return rc;
}

int16_t prmgetcfgvalue(PIB* pib, PRM_CFG* cfg, uint16_t channel, const char* keyword, int16_t mode,
                       const char** value) {
  int16_t rc = PRM_RC_FAILED;
  Traced t(pib, "prmgetcfgvalue", rc);
  if (cfg == nullptr || cfg->pWork == nullptr || cfg->pPrivate == nullptr || keyword == nullptr ||
      value == nullptr)
    return rc;
  *value = nullptr;
  auto* own = static_cast<Private*>(cfg->pPrivate);
  std::lock_guard<std::mutex> lock(own->lock);
  const char* sub =
      channel >= 1 && channel <= cfg->usChannels ? cfg->pChan[channel - 1].pszSubStmt : nullptr;
  for (const char* text : {sub, static_cast<const char*>(cfg->pszStmt)}) {
    if (text == nullptr) continue;
    CFG_VALUE v{};
    const uint16_t cr = CFG_GetString(pib, cfg->pWork, text, keyword, 1, &v);
    if (cr == CFG_OK) {
      *value = own->answers.insert(v.pszValue).first->c_str();
      return rc = PRM_RC_OK;
    }
    if (cr != CFG_RC_NO_KEYWORD) prmreportcfger(pib, cfg->pWork, cr, kKindError, keyword);
  }
  if (mode == PRM_MODE_ERROR)
    TSMsgSystem(kMsgMissing, pib, kKindError, keyword, nullptr);
  else if (mode == PRM_MODE_WARNING)
    TSMsgSystem(kMsgAbsent, pib, kKindWarning, keyword, nullptr);
  return rc = PRM_RC_NOT_FOUND;
}

int16_t prmgetchanvalue(PIB* pib, PRM_CFG* cfg, uint16_t channel, const char* id, int16_t mode,
                        const char** value) {
  int16_t rc = PRM_RC_FAILED;
  Traced t(pib, "prmgetchanvalue", rc);
  if (cfg == nullptr) return rc;
  if (channel < 1 || channel > cfg->usChannels) {
    ts_loginterr(pib, kLogError, "bad channel %d passed to prmgetchanvalue, max = %d", channel,
                 cfg->usChannels);
    return rc;
  }
  HNT own = nullptr;
  const int16_t file = cfg->pChan[channel - 1].sFileIndex;
  if (file >= 0 && file < cfg->usChanFiles && cfg->phntChan != nullptr) own = cfg->phntChan[file];
  return rc = prmgetvalue(pib, id, own, cfg->hntAllChan, cfg->hntDefault, mode, value);
}

int16_t prmgetcardvalue(PIB* pib, PRM_CFG* cfg, const char* id, int16_t mode, const char** value) {
  int16_t rc = PRM_RC_FAILED;
  Traced t(pib, "prmgetcardvalue", rc);
  if (cfg == nullptr) return rc;
  return rc = prmgetvalue(pib, id, cfg->hntCard, cfg->hntAllCard, cfg->hntDefault, mode, value);
}

void prmreportcfger(PIB* pib, CFG_WORKAREA* work, int32_t code, int16_t kind, const char* text) {
  if (code == CFG_RC_BAD_WORKAREA) {
    const std::string what = std::string("cfg-") + safe(text);
    TSMsgSystem(kMsgInternal, pib, kKindError, what.c_str(), &code);
    return;
  }
  CFG_ERRMSG msg{};
  const int32_t rc = CFG_Error(pib, work, code, CFG_ERRMODE_ERROR, &msg);
  if (rc != CFG_OK) {
    TSMsgSystem(kMsgInternal, pib, kKindError, "reportcfger", &rc);
    return;
  }
  if (msg.pszText1 != nullptr) TSMsgSystem(0, pib, kind, msg.pszText1, nullptr);
  if (msg.pszText2 != nullptr) TSMsgSystem(0, pib, kind, msg.pszText2, nullptr);
}

}  // extern "C"
