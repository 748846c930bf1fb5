// The REXX variable-pool bridge over the interpreter's SAA interface.
#include "rxvar.h"

#define INCL_RXSHV
#define INCL_RXMACRO
#include <rexxsaa.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "apm.h"
#include "sessblk.h"
#include "sysk_proc.h"
#include "sysk_sem.h"
#include "vsbase/stream.h"

namespace {

constexpr unsigned char kShvOk = RXSHV_OK;
constexpr unsigned char kShvNew = RXSHV_NEWV;
constexpr unsigned char kShvTrunc = RXSHV_TRUNC;
constexpr std::size_t kFirstFetch = 15;  // characters fetched into the first buffer

struct Loader {
  std::mutex lock;
  CS_MODULE* rexx = nullptr;
  CS_MODULE* api = nullptr;
  RX_LIBS libs{};
  ~Loader() {
    if (rexx != nullptr) cs_module_free(rexx);
    if (api != nullptr) cs_module_free(api);
  }
};

Loader& loader() {
  static Loader l;
  return l;
}

int32_t load_failed(int32_t code) {
  if (std::FILE* f = vsbase::open_stream("REXXLOAD.OUT", "a")) {
    std::fputs("Unable to load Rexx DLL. Ombrel REXX may not be installed\n", f);
    std::fclose(f);
  }
  return code;
}

// Loads `module` into *out and resolves the entries `a` and `b`.
template <typename A, typename B>
int32_t bind(const char* module, const char* a_name, A* a, const char* b_name, B* b,
             CS_MODULE** out) {
  CS_MODULE* rec = nullptr;
  if (cs_module_load(module, &rec) != CS_RC_OK) return RX_RC_NO_MODULE;
  void* slots[2] = {};
  if (cs_module_getprocaddr(rec, a_name, &slots[0]) != CS_RC_OK ||
      cs_module_getprocaddr(rec, b_name, &slots[1]) != CS_RC_OK) {
    cs_module_free(rec);
    return RX_RC_NO_ENTRY;
  }
  *a = reinterpret_cast<A>(slots[0]);
  *b = reinterpret_cast<B>(slots[1]);
  *out = rec;  // stays loaded for the process
  return 0;
}

// One variable-pool request; the block's result flags.
struct Request {
  SHVBLOCK block{};
  Request(unsigned char code, const char* symbol) {
    block.shvcode = code;
    block.shvname.strptr = const_cast<char*>(symbol);
    block.shvname.strlength = std::strlen(symbol);
    block.shvnamelen = block.shvname.strlength;
  }
  void value(const char* text, std::size_t length) {
    block.shvvalue.strptr = const_cast<char*>(text);
    block.shvvalue.strlength = length;
    block.shvvaluelen = length;
  }
  unsigned char run() {
    loader().libs.pool(&block);
    return block.shvret;
  }
};

// The symbol of `name` once the interpreter is there.
bool prepare(const char* name, char* symbol) {
  return rx_map_name(name, symbol) != 0 && rx_load_libs(nullptr) == 0;
}

// The created-variable list, copied from "RXRUN_VARS" on first use and
// changed under the system-wide mutex "sem_name".
class CreatedList {
 public:
  bool add(const char* symbol) { return change(symbol, true); }
  bool remove(const char* symbol) { return change(symbol, false); }

 private:
  std::mutex lock_;
  bool fetched_ = false;
  std::string list_;
  CS_HANDLE mutex_ = 0;

  bool open_mutex() {
    if (mutex_ != 0) return true;
    cs_critsec_enter();
    if (cs_mutexsem_create(&mutex_, "sem_name", 0, CS_MUTEX_FREE) != CS_RC_OK &&
        cs_mutexsem_open(&mutex_, "sem_name", 0) != CS_RC_OK)
      mutex_ = 0;
    cs_critsec_exit();
    return mutex_ != 0;
  }

  void fetch() {
    Request r(RXSHV_FETCH, "RXRUN_VARS");
    const unsigned char rc = r.run();
    if (rc == kShvOk && r.block.shvvalue.strptr != nullptr)
      list_.assign(r.block.shvvalue.strptr, r.block.shvvalue.strlength);
    if (r.block.shvvalue.strptr != nullptr) loader().libs.free_memory(r.block.shvvalue.strptr);
    fetched_ = true;
  }

  // Position of " symbol" followed by a blank or the end, or npos.
  std::size_t find(const std::string& item) const {
    for (std::size_t at = list_.find(item); at != std::string::npos;
         at = list_.find(item, at + 1)) {
      const std::size_t end = at + item.size();
      if (end == list_.size() || list_[end] == ' ') return at;
    }
    return std::string::npos;
  }

  bool change(const char* symbol, bool adding) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!open_mutex() || cs_mutexsem_request(mutex_, -1) != CS_RC_OK) return false;
    if (!fetched_) fetch();
    const std::string item = std::string(" ") + symbol;
    const std::size_t at = find(item);
    bool ok = true;
    if (adding == (at == std::string::npos)) {
      if (adding)
        list_ += item;
      else
        list_.erase(at, item.size());
      Request r(RXSHV_SET, "RXRUN_VARS");
      r.value(list_.data(), list_.size());
      const unsigned char rc = r.run();
      ok = rc == kShvOk || rc == kShvNew;
    }
    cs_mutexsem_release(mutex_);
    return ok;
  }
};

CreatedList& created() {
  static CreatedList c;
  return c;
}

bool put_symbol(const char* symbol, const char* value) {
  Request r(RXSHV_SET, symbol);
  r.value(value, std::strlen(value));
  const unsigned char rc = r.run();
  if (rc == kShvNew) return created().add(symbol);
  return rc == kShvOk;
}

bool starts(const char* symbol, const char* prefix) {
  return strncasecmp(symbol, prefix, std::strlen(prefix)) == 0;
}

// Stores the computed names before a read: false when the store failed.
bool compute(const char* symbol) {
  if (starts(symbol, "SYSTEM_DATE")) return put_symbol(symbol, vmsdgdat());
  if (starts(symbol, "SYSTEM_TIME")) return put_symbol(symbol, vmsdgtim());
  if (starts(symbol, "SYSTEM_DOW")) {
    char dow[8];
    std::snprintf(dow, sizeof dow, "%d", vmsdwgi(vmsdgdat()));
    return put_symbol(symbol, dow);
  }
  if (ptmec == nullptr) return true;
  if (starts(symbol, "STOP_APPLICATION")) {
    if (appl_soft_stop != 0 || sessblk_poll16(ptmec, SESSBLK_QUIESCE) != 1) return true;
    appl_soft_stop = 1;
    return put_symbol(symbol, "yes");
  }
  if (starts(symbol, "TERM_APPLICATION") &&
      (sessblk_poll16(ptmec, SESSBLK_STOP_REQUEST) == 1 ||
       sessblk_poll16(ptmec, SESSBLK_STATUS) == SESSBLK_STOPPED))
    return put_symbol(symbol, "yes");
  return true;
}

WALIST* value_areas(VCB* block) {
  return &(block != nullptr ? block : vmsmgetvcb())->globals.values;
}

// A value the interpreter allocated, copied into the value areas; null
// when it is longer than RX_VALUE_MAX.
char* copy_fetched(Request& r, VCB* block) {
  char* out = nullptr;
  const std::size_t n = r.block.shvvalue.strlength;
  if (n <= RX_VALUE_MAX) {
    out = static_cast<char*>(vmsggwa(value_areas(block), static_cast<uint32_t>(n + 1)));
    if (out != nullptr) {
      std::memcpy(out, r.block.shvvalue.strptr, n);
      out[n] = '\0';
    }
  }
  loader().libs.free_memory(r.block.shvvalue.strptr);
  return out;
}

// Fetches `symbol` with `code` into the value areas of `block`; *rc is
// the last request's result flags.
char* fetch_value(unsigned char code, const char* symbol, VCB* block, unsigned char* rc) {
  char* buf = static_cast<char*>(vmsggwa(value_areas(block), kFirstFetch + 1));
  if (buf == nullptr) return nullptr;
  Request first(code, symbol);
  first.value(buf, kFirstFetch);
  *rc = first.run();
  if (*rc == kShvOk) {
    buf[first.block.shvvalue.strlength] = '\0';
    return buf;
  }
  vmsgfwa(value_areas(block), buf);
  if ((*rc & kShvTrunc) != 0) {
    Request again(code, symbol);
    *rc = again.run();
    if (*rc == kShvOk && again.block.shvvalue.strptr != nullptr) return copy_fetched(again, block);
    if (again.block.shvvalue.strptr != nullptr)
      loader().libs.free_memory(again.block.shvvalue.strptr);
  }
  return nullptr;
}

}  // namespace

extern "C" {

int32_t rx_load_libs(RX_LIBS* libs) {
  Loader& l = loader();
  std::lock_guard<std::mutex> guard(l.lock);
  RX_LIBS& f = l.libs;
  int32_t rc = 0;
  if (l.rexx == nullptr)
    rc = bind("REXX", "RexxVariablePool", &f.pool, "RexxFreeMemory", &f.free_memory, &l.rexx);
  if (rc == 0 && l.api == nullptr)
    rc = bind("REXXAPI", "RexxAddMacro", &f.add_macro, "RexxDropMacro", &f.drop_macro, &l.api);
  if (rc != 0) return load_failed(rc);
  if (libs != nullptr) *libs = l.libs;
  return 0;
}

int32_t rx_mode(void) { return vcb != nullptr && (vcb->mode & VCB_MODE_REXX) != 0 ? 1 : 0; }

int32_t rx_map_name(const char* name, char* out) {
  if (name == nullptr) return 0;
  const std::size_t n = strnlen(name, RX_NAME_MAX + 1);
  if (n > RX_NAME_MAX) return 0;
  std::string s;
  if (n > 0 && std::isdigit(static_cast<unsigned char>(name[0])) != 0) s = "?";
  s += std::strncmp(name, "$$", 2) == 0 ? std::string("??") + (name + 2) : std::string(name);
  if (s.size() > RX_NAME_MAX) return 0;
  for (char& c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::isalpha(u) != 0)
      c = static_cast<char>(std::toupper(u));
    else if (!(u < 0x80 && (std::isdigit(u) != 0 || c == '_' || c == '?')))
      c = '!';
  }
  std::memcpy(out, s.c_str(), s.size() + 1);
  return 1;
}

int32_t VarCreate(const char* name) {
  char symbol[RX_NAME_MAX + 1];
  if (!prepare(name, symbol)) return 0;
  char probe[128];
  Request r(RXSHV_FETCH, symbol);
  r.value(probe, sizeof probe);
  if (r.run() == kShvOk) return 0;
  Request set(RXSHV_SET, symbol);
  set.value("", 0);
  const unsigned char rc = set.run();
  if (rc == kShvNew) return created().add(symbol) ? 1 : 0;
  return rc == kShvOk ? 1 : 0;
}

int32_t VarPut(const char* name, const char* value) {
  char symbol[RX_NAME_MAX + 1];
  if (value == nullptr || !prepare(name, symbol)) return 0;
  return put_symbol(symbol, value) ? 1 : 0;
}

char* VarGet(const char* name) {
  char symbol[RX_NAME_MAX + 1];
  if (!prepare(name, symbol) || !compute(symbol)) return nullptr;
  unsigned char rc = 0;
  char* value = fetch_value(RXSHV_FETCH, symbol, nullptr, &rc);
  if (value == nullptr && (rc & kShvNew) != 0) VarDelete(name);
  return value;
}

void VarDelete(const char* name) {
  char symbol[RX_NAME_MAX + 1];
  if (!prepare(name, symbol)) return;
  Request r(RXSHV_DROPV, symbol);
  r.run();
  created().remove(symbol);
}

char* VarGetSys(const char* name, VCB* block) {
  if (name == nullptr || rx_load_libs(nullptr) != 0) return nullptr;
  unsigned char rc = 0;
  return fetch_value(RXSHV_PRIV, name, block, &rc);
}

void VarFreeMem(char* value, VCB* block) {
  if (value != nullptr) vmsgfwa(value_areas(block), value);
}

}  // extern "C"
