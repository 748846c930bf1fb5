// Sessions, the request engine, the release routine, the trace and the
// set-up at load.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "apscl_int.h"
#include "gparm.h"
#include "gsrec.h"
#include "nmtrace.h"
#include "nodetoken.h"
#include "strutil.h"
#include "vsbase/stream.h"

namespace apscl {
namespace {

constexpr int16_t kDefaultAdapter = 150;
constexpr int32_t kClientNumbers = 100000;  // "_AD" + five digits keeps within 16 characters

// ---- Requests ---------------------------------------------------------------

// A request the server did not get or refused gives that code; an
// answered one the return code its reply starts with.
constexpr gskit::Outcome kOutcomes[] = {
    {gskit::End::transport}, {gskit::End::refused}, {gskit::End::answered}};

// ---- State -------------------------------------------------------------------

struct Slot {
  bool in_use = false;
  bool reserved = false;  // an open is connecting it
  uint8_t* buffer = nullptr;
  int16_t gs = 0;
  std::string node;  // as OpnSesVAD named it
};

struct Table {
  std::mutex lock;                                 // open and close may come from any thread
  std::array<Slot, VAD_MAX_SESSIONS + 1> slots{};  // slot 0 is never used
  int16_t adapter = -1;
  uint32_t opens = 0;
};

Table& table() {
  static Table t;
  return t;
}

nmtrace::State& tr() {
  static nmtrace::State t;
  return t;
}

// ---- Load ----------------------------------------------------------------------

// "APDB" + the process id modulo 10,000 in four digits + ".OUT".
std::string trace_file_name() {
  char digits[8] = "";
  getdiglz(static_cast<int32_t>(getpid() % 10000), 4, digits);
  return std::string("APDB") + digits + ".OUT";
}

__attribute__((constructor)) void apscl_load() {
  tzset();
  const char* setting = std::getenv("APSCL_TRACE");
  if (setting == nullptr) return;
  nmtrace::State& t = tr();
  nmtrace::set_levels(t, setting);
  t.file = vsbase::open_stream(trace_file_name().c_str(), "wb+");
  if (t.file == nullptr) return;
  t.last_thread = 0;
  t.on.store(true, std::memory_order_release);
}

// ---- Open ------------------------------------------------------------------------

int16_t adapter_number(Table& t) {
  if (t.adapter != -1) return t.adapter;
  char value[16] = "";
  getgparm(GPARM_GLOBAL_FILE, "tr_adapter", value, 13);
  t.adapter = value[0] != '\0' ? static_cast<int16_t>(std::atol(value)) : kDefaultAdapter;
  return t.adapter;
}

int free_slot(const Table& t) {
  for (int i = 1; i <= VAD_MAX_SESSIONS; ++i)
    if (const Slot& s = t.slots[static_cast<std::size_t>(i)]; !s.in_use && !s.reserved) return i;
  return 0;
}

std::string client_name(Table& t) {
  char zoz[16] = "";
  getgparm(GPARM_GLOBAL_FILE, "zoz_name", zoz, 8);
  ++t.opens;
  std::srand(static_cast<unsigned>(getpid()) + t.opens);
  char name[32];
  std::snprintf(name, sizeof name, "%s_AD%05d", zoz, std::rand() % kClientNumbers);
  trace(TRACE_DETAIL, 0, name);
  return name;
}

// The GS session and the bind for the slot reserved by the caller.
int16_t connect(int32_t adapter, const std::string& client, const char* node, Slot& s) {
  const gskit::Open o{adapter, node, client.c_str(), 30, 4, 64, VAD_SESSION_BUFFER};
  const int16_t rc = gskit::open(o, reinterpret_cast<void**>(&s.buffer), &s.gs);
  if (rc != 0) {
    trace(TRACE_EVENT_RC, 0, "OpnSesGSE() failed RC", rc);
    return rc;
  }
  trace(TRACE_DETAIL_VAL, 0, "OpnSesGSE() OK session", s.gs);
  const int16_t bind = gskit::bind(s.gs, VAD_SERVER_NAME, GS_FN_BIND);
  if (bind != 0) gskit::close(s.gs);
  return bind;
}

// ---- Write authority ----------------------------------------------------------

// Shows the password (eight bytes, blank-padded) to the server: 0, 886, the
// transport's code or the server's refusal.
int16_t show_password(int16_t session, const std::string& node, const char password[8]) {
  std::array<uint8_t, NODETOKEN_SHOW_SIZE> rec{};
  const int32_t rc =
      nodetoken_show_password(gskit::record_sender(), session, node.c_str(), VAD_SERVER_NAME,
                              VAD_RQ_WRITE_AUTHORITY, sizeof(int32_t), password, rec.data());
  if (rc != 0) return rc < 0 ? VAD_RC_WRITE_PASSWORD : static_cast<int16_t>(rc);
  GS_HDR h;
  std::memcpy(&h, rec.data(), sizeof h);
  if (h.sFunc != 0) return h.sFunc;
  int32_t reply = VAD_RC_WRITE_PASSWORD;
  if (h.usMaxReply >= sizeof reply) std::memcpy(&reply, rec.data() + GS_HDR_SIZE, sizeof reply);
  return static_cast<int16_t>(reply);
}

// A session to the installation's own node (no name, or its "zoz_name")
// shows the installation's password when its file can be read.
void show_installation_password(const Slot& s) {
  char password[8];
  if (nodetoken_own_password(s.node.c_str(), password) != 0) return;
  const int16_t rc = show_password(s.gs, s.node, password);
  trace(TRACE_DETAIL_VAL, 0, "Write password shown RC", rc);
}

int16_t open_session(int16_t* handle, const char* node) {
  const char* setting = std::getenv("APSCL_TRACE");
  if (setting != nullptr && (setting[0] == 'y' || setting[0] == 'Y') && tr().file != nullptr)
    tr().on.store(true, std::memory_order_release);
  if (handle == nullptr) {
    trace(TRACE_EVENT_RC, 0, "Null sess handle ptr", VAD_RC_NO_HANDLE_PTR);
    return VAD_RC_NO_HANDLE_PTR;
  }
  if (node == nullptr || std::strlen(node) > 8) {
    trace(TRACE_EVENT_RC, 0, "Bad node name parm", VAD_RC_ARG1);
    return VAD_RC_ARG1;
  }
  Table& t = table();
  std::unique_lock g(t.lock);
  const int32_t adapter = adapter_number(t);
  const int slot = free_slot(t);
  if (slot == 0) return VAD_RC_NO_SLOT;
  Slot& claimed = t.slots[static_cast<std::size_t>(slot)];
  claimed.reserved = true;
  const std::string client = client_name(t);
  g.unlock();
  Slot s;
  s.node = node;
  const int16_t rc = connect(adapter, client, node, s);
  if (rc == 0) show_installation_password(s);
  g.lock();
  s.in_use = rc == 0;
  claimed = rc == 0 ? s : Slot{};
  if (rc == 0) *handle = static_cast<int16_t>(slot);
  return rc;
}

}  // namespace

// ---- Trace --------------------------------------------------------------------------

bool trace_on() { return tr().on.load(std::memory_order_acquire); }

void trace(int32_t type, int32_t kind, const char* text, int32_t value) {
  nmtrace::write(tr(), type, kind, text, value);
}

// ---- Handles and requests -------------------------------------------------------------

int16_t find(int32_t handle, Session& out) {
  const int16_t h = static_cast<int16_t>(handle & 0xFFFF);
  if (h >= 1 && h <= VAD_MAX_SESSIONS) {
    Table& t = table();
    std::lock_guard g(t.lock);
    const Slot& s = t.slots[static_cast<std::size_t>(h)];
    if (s.in_use) {
      out.buffer = s.buffer;
      out.gs = s.gs;
      return 0;
    }
  }
  trace(TRACE_EVENT_RC, 0, "Invalid session handle", h);
  return VAD_RC_BAD_HANDLE;
}

uint8_t* begin(Session& s) {
  std::memset(s.area(), 0, kArea);
  return s.area();
}

int16_t send(Session& s, int16_t code, std::size_t length) {
  s.reply_length = 0;
  s.replied = false;
  const gskit::Answer a = gskit::send({s.gs, VAD_SERVER_NAME, s.area()}, code,
                                      static_cast<uint16_t>(length), static_cast<uint16_t>(kArea));
  if (a.end != gskit::End::answered) return gskit::result(kOutcomes, a.end, a.rc, a.rc);
  s.replied = true;
  s.reply_length = a.length;
  std::memset(s.area() + s.reply_length, 0, kArea - s.reply_length);
  int16_t reply_rc;
  std::memcpy(&reply_rc, s.area(), sizeof reply_rc);
  return gskit::result(kOutcomes, a.end, reply_rc, reply_rc);
}

std::size_t put_release(uint8_t* area, const std::string& entry, const char* member) {
  put_text(area, offsetof(VADRqRelease, entry), VAD_ENTRY_LEN, entry.c_str());
  put_text(area, offsetof(VADRqRelease, member), VAD_MEMBER_LEN, member != nullptr ? member : "");
  return sizeof(VADRqRelease);
}

}  // namespace apscl

using namespace apscl;

extern "C" {

int16_t OpnSesVAD(int16_t* handle, const char* node) {
  const Call call("OpnSesVAD");
  return call.done(open_session(handle, node));
}

int16_t VADShowWritePassword(int32_t handle, const char* password) {
  const Call call("VADShowWritePassword");
  if (password == nullptr || password[0] == '\0' || std::strlen(password) > 8)
    return call.done(VAD_RC_ARG1);
  const int16_t h = static_cast<int16_t>(handle & 0xFFFF);
  Slot s;
  {
    Table& t = table();
    std::lock_guard g(t.lock);
    if (h < 1 || h > VAD_MAX_SESSIONS || !t.slots[static_cast<std::size_t>(h)].in_use)
      return call.done(VAD_RC_BAD_HANDLE);
    s = t.slots[static_cast<std::size_t>(h)];
  }
  char padded[8];
  std::memset(padded, ' ', sizeof padded);
  std::memcpy(padded, password, std::strlen(password));
  return call.done(show_password(s.gs, s.node, padded));
}

int16_t CloSesVAD(int32_t handle) {
  const Call call("CloSesVAD");
  Session s;
  if (const int16_t rc = find(handle, s); rc != 0) return call.done(rc);
  const int16_t rc = gskit::close(s.gs);
  Table& t = table();
  {
    std::lock_guard g(t.lock);
    t.slots[static_cast<std::size_t>(handle & 0xFFFF)] = Slot{};
  }
  return call.done(rc);
}

}  // extern "C"
