// Where a voice segment, a text segment or a voice logic module of the
// running application lives: its own data server, a common application's,
// then the system's. The voice-segment and logic-module look-ups remember
// what they found, so each pair is asked once per process.
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "apm.h"
#include "dbifc.h"
#include "phapi.h"
#include "sttab.h"

namespace {

constexpr int16_t kTypeVoice = 1;
constexpr int16_t kTypeLogic = 2;
constexpr int16_t kTypeText = 3;
constexpr int kVlmHeaderType = 76;
constexpr int kVlmTypeHeader = 109;
constexpr char kSystemAppl[] = "SYSTM";

// A remembered pair: found (present) or not (missing).
struct Entry {
  std::string item;
  std::string file;
  bool missing;
};

// One look-up memory; cleared on first use and when the own or common
// server variable changes.
class Memory {
 public:
  Memory(const char* own, const char* common, std::size_t size)
      : own_(own), common_(common), size_(size) {}
  // The process's one thread; the lock keeps the memory sound anyway.
  const Entry* find(const std::string& item, const std::string& file) {
    for (const Entry& e : entries_)
      if (e.item == item && e.file == file) return &e;
    return nullptr;
  }
  void remember(const std::string& item, const std::string& file, bool missing) {
    if (entries_.size() < size_) entries_.push_back({item, file, missing});
  }
  void refresh() {
    const std::string own = value(own_);
    const std::string common = value(common_);
    if (!used_ || own != last_own_ || common != last_common_) entries_.clear();
    used_ = true;
    last_own_ = own;
    last_common_ = common;
  }
  std::mutex mu;

 private:
  static std::string value(const char* name) {
    const char* v = vmsvgvar(name);
    return v != nullptr ? v : "";
  }
  const char* own_;
  const char* common_;
  std::size_t size_;
  bool used_ = false;
  std::string last_own_;
  std::string last_common_;
  std::vector<Entry> entries_;
};

Memory& voice_memory() {
  static Memory m("voice_segmt_srvr", "cmn_segmt_srvr", 1024);
  return m;
}

Memory& logic_memory() {
  static Memory m("voice_logic_srvr", "cmn_logic_srvr", 512);
  return m;
}

std::string var(const char* name) {
  const char* v = vmsvgvar(name);
  return v != nullptr ? v : "";
}

std::string first_set(std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (std::string v = var(n); !v.empty()) return v;
  return "";
}

// A place to look: the server and the application whose file it is.
struct SearchPlace {
  std::string server;
  std::string appl;
};

// The own, common and system places of one kind; empty servers skipped.
std::vector<SearchPlace> places(const char* own, const char* common, const char* common_appl,
                                const std::string& system) {
  std::vector<SearchPlace> out;
  const APPLREC* a = vcb != nullptr ? vcb->appl : nullptr;
  if (const std::string s = var(own); !s.empty() && a != nullptr) out.push_back({s, a->name});
  const std::string cs = var(common);
  const std::string ca = var(common_appl);
  if (!cs.empty() && ca.size() >= 2 && ca.size() <= 5) out.push_back({cs, ca});
  if (!system.empty()) out.push_back({system, kSystemAppl});
  return out;
}

std::string file_of(const SearchPlace& p, int16_t type) {
  const VLANG* l = vmsvgvlc();
  char name[64] = {};
  p.appl.copy(name, 8);
  GetNodeVoiceLangFilename(name, type, l != nullptr ? l->code : "US", p.server.c_str());
  return name;
}

bool segment_there(const SearchPlace& p, const std::string& file, const char* segment) {
  const int16_t s = vmsmgetvcb()->tel_session;
  VAinitFL(s);
  VAaddFL(s, p.server.c_str(), file.c_str(), segment);
  return VAgetF(s) == 0;
}

void found(const SearchPlace& p, const std::string& file, char* server, char* file_out) {
  std::strcpy(server, p.server.c_str());
  std::strcpy(file_out, file.c_str());
}

std::string system_segments() { return first_set({"sys_segmt_srvr", "sys_seg_server"}); }

int16_t locate_segment(const char* segment, char* server, char* file, bool voice) {
  const std::vector<SearchPlace> ps =
      voice ? places("voice_segmt_srvr", "cmn_segmt_srvr", "cmn_segmt_appl", system_segments())
            : places("text_segmt_srvr", "cmn_segmt_srvr", "cmn_segmt_appl", system_segments());
  Memory& m = voice_memory();
  std::lock_guard g(m.mu);
  if (voice) m.refresh();
  for (const SearchPlace& p : ps) {
    const std::string f = file_of(p, voice ? kTypeVoice : kTypeText);
    const Entry* e = voice ? m.find(segment, f) : nullptr;
    if (e != nullptr && e->missing) continue;
    const bool there = e != nullptr || segment_there(p, f, segment);
    if (voice && e == nullptr) m.remember(segment, f, !there);
    if (there) {
      found(p, f, server, file);
      return 0;
    }
  }
  return -1;
}

int32_t get32(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Reads the module from one place into the buffer: its length, or -1.
int32_t read_module(const SearchPlace& p, const std::string& f, const char* module, char* buffer) {
  APPLREC* a = vcb->appl;
  if (const int16_t rc = vmsfopen(&a->vl_session, p.server.c_str()); rc != 0) {
    char code[16];
    std::snprintf(code, sizeof code, "gerr%04d", static_cast<int>(rc));
    vmsmlog(code, nullptr);
    vmsmlog("vms0138", p.server.c_str());
    return -1;
  }
  unsigned char hdr[kVlmTypeHeader] = {};
  if (GetDBHdrDA(a->vl_session, f.c_str(), module, kVlmHeaderType, 0, nullptr, 0, hdr,
                 kVlmTypeHeader) != 0 ||
      get32(hdr + 24) == 0)
    return -1;
  std::memcpy(buffer, hdr + 20, 2);
  std::memcpy(buffer + 2, hdr + 16, 2);
  int16_t length = 0;
  const int32_t largest = get32(hdr + 8);
  if (largest <= 0 || largest > DBIFC_MAX_RECORD) return -2;
  if (GetRecDA(a->vl_session, f.c_str(), "==", module, static_cast<int>(std::strlen(module)),
               DBIFC_LOCK_NONE, largest, &length, buffer + 4) != 0)
    return -2;
  return length + 4;
}

}  // namespace

extern "C" {

int16_t vmsmfvsg(const char* segment, char* server, char* file) {
  return locate_segment(segment, server, file, true);
}

int16_t vmsmftsg(const char* segment, char* server, char* file) {
  return locate_segment(segment, server, file, false);
}

int16_t vmsmrvld(const char* module, char* buffer, int16_t* length, char* server, char* file) {
  VCB* v = vmsmgetvcb();
  if (v->vlm_override != nullptr) {
    std::memcpy(buffer, v->vlm_override->data, static_cast<std::size_t>(v->vlm_override->length));
    *length = v->vlm_override->length;
    return 0;
  }
  if (v->appl == nullptr) return -1;
  const std::string system = first_set({"sys_logic_srvr", "sys_segmt_srvr", "sys_seg_server"});
  if (system.empty()) return -1;
  Memory& m = logic_memory();
  std::lock_guard g(m.mu);
  m.refresh();
  for (const SearchPlace& p :
       places("voice_logic_srvr", "cmn_logic_srvr", "cmn_logic_appl", system)) {
    const std::string f = file_of(p, kTypeLogic);
    const Entry* e = m.find(module, f);
    if (e != nullptr && e->missing) continue;
    const int32_t got = read_module(p, f, module, buffer);
    if (got == -1) m.remember(module, f, true);
    if (got < 0) continue;
    *length = static_cast<int16_t>(got);
    found(p, f, server, file);
    return 0;
  }
  return -1;
}

}  // extern "C"
