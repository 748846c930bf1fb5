// LOCFRAME: the frame every node server plug-in ("SERV_LOC") is built on,
// over the entries of locsrv.h.
//
// How to write a node server plug-in:
//  1. Derive from locframe::Plugin with a Spec (its dump head) and
//     override the steps it has: init, ui, start, serve (required),
//     netmgr, term, dump and manage.
//  2. Describe its requests in a catalogue of Rows (function code or a
//     range of codes, name, request form, reply form) and serve them with
//     Catalogue::serve(): the request is checked against its row's form
//     before the handler runs, and the reply against the row's reply form
//     before it goes back; what the rows do not serve goes to the
//     plug-in's Answers.
//  3. Write the entries with LOCFRAME_EXPORTS(Class, ...), naming the optional entries it
//     exports (init, InitUI, start, netmgr, term, dump, Manage); `server`
//     is always exported.
// The frame owns the guard against the node's threads: init, InitUI,
// start, term and Manage (the node's main thread) run one at a time;
// server, netmgr and dump (requester threads, several at once, and the
// dumping thread) pass a gate that term may close with drain() to wait
// for the calls inside and hold new ones back until it returns. A null
// record is not served; Manage without its records answers the unknown
// request code.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <vector>

#include "gsrec.h"
#include "locsrv.h"
#include "modbind.h"
#include "pathent.h"
#include "vsbase/forever.h"

namespace locframe {

// ---- the common answers ---------------------------------------------------------

inline constexpr int16_t kOk = GS_RC_OK;
inline constexpr int16_t kUnknownRequest = GS_RC_UNKNOWN_REQUEST;  // 864
inline constexpr int16_t kNotSupported = GS_RC_NOT_SUPPORTED;      // 846
inline constexpr int16_t kWritePassword = GS_RC_WRITE_PASSWORD;    // 886
// Manage: a selection or a menu item the server does not have.
inline constexpr int32_t kBadSelection = 834;
inline constexpr int32_t kBadItem = 835;

// Manage request codes of node management.
inline constexpr int32_t kManageTable = -4303;    // the resource table
inline constexpr int32_t kManageMenu = -4305;     // a menu item on a selection
inline constexpr int32_t kManageWrite = -4306;    // the same without write authority
inline constexpr int32_t kManageSummary = -4307;  // the resource summary
inline constexpr int32_t kManageStart = -4335;    // start the selected resources
inline constexpr int32_t kManageQuiesce = -4334;  // stop them when idle
inline constexpr int32_t kManageStop = -4333;     // stop them now

// The reply code and reply length in the record.
inline void reply(GS_HDR* rec, int16_t code, uint16_t length = 0) {
  rec->sFunc = code;
  rec->usMaxReply = length;
}
// The unknown-request answer: 864, no data.
inline void unknown(GS_HDR* rec) { reply(rec, kUnknownRequest); }
// A code and no data, the rest of the header cleared.
inline void refuse(GS_HDR* rec, int16_t code) {
  rec->sFunc = code;
  rec->usDataLen = 0;
  rec->bFormat = 0;
  rec->bSpare = 0;
  rec->usMaxReply = 0;
}

// ---- one call of server or netmgr ------------------------------------------------

struct Call {
  GS_HDR* rec;
  int32_t instance;
  uint8_t* flags;
  PATH_ENTRY* entry;

  int16_t function() const { return rec->sFunc; }
  uint8_t* data() const { return reinterpret_cast<uint8_t*>(rec) + GS_HDR_SIZE; }
  std::size_t length() const { return rec->usDataLen; }
  // The request's record copied out as far as its data goes, the rest zero.
  template <typename T>
  T take() const {
    T v{};
    std::memcpy(&v, data(), length() < sizeof v ? length() : sizeof v);
    return v;
  }
};

struct Init {
  int32_t quantity;
  uint8_t* flags;
  const char* parm;
  PATH_ENTRY* entry;
};

// What InitUI hands back.
struct Ui {
  const char* title = nullptr;
  const LS_UI_COLUMN* columns = nullptr;
  const LS_UI_MENU* menus = nullptr;
};

struct Manage {
  MANAGE_REQ* request;
  void* response;
  uint8_t* flags;
  PATH_ENTRY* entry;
};

// ---- the request catalogue -----------------------------------------------------

// What a field of a request holds.
enum class Kind : uint8_t {
  text,        // NUL-terminated within its width
  name,        // and 1 or more characters that may be part of a file name
  short_name,  // and a short (8.3) file name
  member,      // and 1 or more characters, no control character
  count,       // i32 of 0 to `limit`
  index,       // i32 of 0 to `limit`
};

struct Field {
  uint16_t offset;
  uint16_t width;  // text kinds; ignored for numbers
  Kind kind;
  int32_t limit = 0;
};

// Variable data behind the fixed part: `count` (the i32 at count_offset)
// items of item_size bytes at data_offset, and `pad` bytes more.
struct Tail {
  uint16_t count_offset;
  uint16_t data_offset;
  uint16_t item_size;
  uint16_t pad = 0;
};

// A request or reply form: its fixed length, its fields, an optional tail
// and an optional rule across fields (0 or a refusal code). `taken`: a
// shorter request is served as its record zero-filled (Call::take), not
// refused. `most`: the longest data it may have (0: no bound).
struct Form {
  uint16_t length = 0;
  std::span<const Field> fields = {};
  const Tail* tail = nullptr;
  int32_t (*rule)(const uint8_t* data) = nullptr;
  bool taken = false;
  uint16_t most = 0;

  // True when the form says anything of its data.
  constexpr bool declared() const {
    return length != 0 || !fields.empty() || tail != nullptr || rule != nullptr || most != 0;
  }
};

// The form of a request read as its record zero-filled.
constexpr Form taken(uint16_t length) { return {length, {}, nullptr, nullptr, true}; }
// The form of a request of any data up to `most` bytes.
constexpr Form up_to(uint16_t most) { return {0, {}, nullptr, nullptr, false, most}; }

// The codes a server answers a request that breaks its form with.
struct Refusals {
  int32_t malformed;  // short, or a malformed field
  int32_t too_much;   // a count or length beyond its limit or the data received
};

// Checks the request's data against the form: 0 when it is sound, else
// one of the refusals (or the rule's code). Data beyond `most` is too much.
int32_t check(const Form& form, const uint8_t* data, std::size_t length, const Refusals& codes);

// Checks a reply of `length` bytes against its form, for a client that
// takes at most `most` bytes: true when it is sound. A reply is never
// longer than the client takes; it is as long as the form's fixed part or
// its tail, or shorter only when cut to what the client takes; its
// fields are checked as far as the reply holds them, its rule on a whole
// reply. A form that declares nothing takes any reply.
bool reply_holds(const Form& form, const uint8_t* data, std::size_t length, std::size_t most);

// Logs a reply of the server's row that broke its form (message 2714).
void reply_broken(const char (&server)[GS_NAME_LEN], const char* row);

// True when a text could be part of a file or database name: no "/", "\",
// ":", control character or "..".
bool file_safe(const char* text, std::size_t length);

// One request of a catalogue: its function code, its name (traces), its
// handler, the form of its request and of its reply. A range row
// (range()) serves every code from `code` through `through` alike.
template <typename Handler>
struct Row {
  int16_t code;
  const char* name;
  Handler run;
  Form request;
  Form reply = {};
  int16_t through = INT16_MIN;  // a range row's last code

  constexpr bool ranged() const { return through > code; }
  constexpr bool holds(int16_t c) const { return ranged() ? c >= code && c <= through : c == code; }
};

// The row of the codes `first` to `last` (first < last).
template <typename Handler>
constexpr Row<Handler> range(int16_t first, int16_t last, const char* name, Handler run,
                             Form request, Form reply = {}) {
  return {first, name, run, request, reply, last};
}

// The row of `code` in any of the tables: the first of its exact code,
// else the first range that holds it; null when none has it.
template <typename Handler>
const Row<Handler>* find(std::initializer_list<std::span<const Row<Handler>>> tables,
                         int16_t code) {
  for (auto rows : tables)
    for (const Row<Handler>& r : rows)
      if (!r.ranged() && r.code == code) return &r;
  for (auto rows : tables)
    for (const Row<Handler>& r : rows)
      if (r.holds(code)) return &r;
  return nullptr;
}

// What the catalogue makes of a request: the row of its code (null when
// no table has it: answer `unknown`) and 0 or the refusal its request form
// draws (check()), which the handler must not run on.
template <typename Handler>
struct Route {
  const Row<Handler>* row = nullptr;
  int32_t refusal = 0;
};

// What a server answers where its rows do not: a code without a row, a
// request that breaks its form, a reply that breaks its form. A server
// passes these or its own (a struct of the same members) to serve(). A
// server whose rows declare reply forms answers a broken reply as its
// requests answer a failure; here it is refused with 846.
struct Answers {
  void unknown(const Call& c) const { locframe::unknown(c.rec); }
  template <typename Row>
  void refused(const Call& c, const Row&, int32_t code) const {
    refuse(c.rec, static_cast<int16_t>(code));
  }
  template <typename Row>
  void broken(const Call& c, const Row&) const {
    refuse(c.rec, kNotSupported);
  }
};

// A server's tables of rows, indexed once by code: a request's row is
// looked up in the sorted index, not row by row. Where tables share a
// code, the first row of it wins, as with find(); an exact row wins over
// a range that holds its code, and ranges are tried in their order.
template <typename Handler>
class Catalogue {
 public:
  Catalogue(std::initializer_list<std::span<const Row<Handler>>> tables) {
    for (auto rows : tables)
      for (const Row<Handler>& r : rows) (r.ranged() ? ranges_ : index_).push_back(&r);
    std::stable_sort(
        index_.begin(), index_.end(),
        [](const Row<Handler>* a, const Row<Handler>* b) { return a->code < b->code; });
  }

  const Row<Handler>* find(int16_t code) const {
    const auto at = std::lower_bound(index_.begin(), index_.end(), code,
                                     [](const Row<Handler>* r, int16_t c) { return r->code < c; });
    if (at != index_.end() && (*at)->code == code) return *at;
    for (const Row<Handler>* r : ranges_)
      if (r->holds(code)) return r;
    return nullptr;
  }

  // The row of the call's function code and the check of its request.
  Route<Handler> route(const Call& c, const Refusals& codes) const {
    const Row<Handler>* r = find(c.function());
    if (r == nullptr) return {};
    return {r, check(r->request, c.data(), c.length(), codes)};
  }

  // One request through the catalogue: a code without a row is answered
  // `on.unknown(c)`, a request that breaks its form `on.refused(c, row,
  // code)`;
  // else `on.run(row, c)` runs its handler, and a reply of code 0 is
  // checked against the row's reply form before it goes back. One that
  // breaks it is the server's fault: logged (reply_broken()) and answered
  // `on.broken(c, row)` with the request's header back in the record.
  template <typename On>
  void serve(const Call& c, const Refusals& codes, const On& on) const {
    const Route<Handler> r = route(c, codes);
    if (r.row == nullptr) return on.unknown(c);
    if (r.refusal != 0) return on.refused(c, *r.row, r.refusal);
    if (!r.row->reply.declared()) return on.run(*r.row, c);
    GS_HDR asked = *c.rec;
    on.run(*r.row, c);
    if (c.rec->sFunc != kOk ||
        reply_holds(r.row->reply, c.data(), c.rec->usMaxReply, asked.usMaxReply))
      return;
    reply_broken(asked.achServer, r.row->name);
    std::memcpy(c.rec, &asked, sizeof asked);
    on.broken(c, *r.row);
  }

 private:
  std::vector<const Row<Handler>*> index_;
  std::vector<const Row<Handler>*> ranges_;
};

// ---- the guard ----------------------------------------------------------------

// The calls of server, netmgr and dump: drain() waits for those inside to
// leave and holds new ones back until open().
class Gate {
 public:
  void enter();
  void leave();
  // False when calls were still inside at the limit (the gate stays open).
  bool drain(std::chrono::milliseconds limit);
  void open();
  // The calls held back at the closed gate.
  int waiting();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int inside_ = 0;
  int waiting_ = 0;
  bool closed_ = false;
};

// ---- the plug-in ------------------------------------------------------------------

struct Spec {
  // Written before dump()'s body (a printf format given the dump kind);
  // null: none.
  const char* dump_head = nullptr;
  // dump() is called without a dump file too.
  bool dump_without_file = false;
};

class Plugin {
 public:
  explicit Plugin(const Spec& spec = {}) : spec_(spec) {}
  virtual ~Plugin() = default;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // The entries, guarded.
  int32_t on_init(int32_t quantity, uint8_t* flags, const char* parm, PATH_ENTRY* entry);
  int32_t on_init_ui(const char* language, const char** title, const LS_UI_COLUMN** columns,
                     const LS_UI_MENU** menus, uint8_t* flags, PATH_ENTRY* entry);
  int32_t on_start(uint8_t* flags, PATH_ENTRY* entry);
  void on_server(GS_HDR* rec, int32_t instance, uint8_t* flags, PATH_ENTRY* entry);
  void on_netmgr(GS_HDR* rec, int32_t instance, uint8_t* flags, PATH_ENTRY* entry);
  int32_t on_term(uint8_t* flags, PATH_ENTRY* entry);
  int32_t on_dump(FILE* file, int32_t kind);
  int32_t on_manage(MANAGE_REQ* request, void* response, uint8_t* flags, PATH_ENTRY* entry);

 protected:
  virtual int32_t init(const Init&) { return 0; }
  virtual int32_t ui(const char* /*language*/, Ui&, uint8_t* /*flags*/, PATH_ENTRY*) { return 0; }
  virtual int32_t start(uint8_t* /*flags*/, PATH_ENTRY*) { return 0; }
  virtual void serve(const Call& c) = 0;
  virtual void netmgr(const Call& c) { serve(c); }
  virtual int32_t term(uint8_t* /*flags*/, PATH_ENTRY*) { return 0; }
  virtual void dump_head(FILE* f, int32_t kind);
  virtual void dump(FILE*, int32_t /*kind*/) {}
  virtual int32_t manage(const Manage&) { return kUnknownRequest; }

  // Inside term: waits up to `limit` for the calls of server, netmgr and
  // dump inside to leave and holds new ones back until term returns;
  // false when some were still inside (they go on, the gate stays open).
  bool drain(std::chrono::milliseconds limit) { return gate_.drain(limit); }
  // The calls of server, netmgr and dump that the drain holds back.
  int held_back() { return gate_.waiting(); }

 private:
  class Pass;
  const Spec spec_;
  std::mutex main_;  // init, InitUI, start, term, Manage
  Gate gate_;        // server, netmgr, dump
};

// The one object of a plug-in class, kept for the life of the process.
template <typename P>
P& instance() {
  static vsbase::Forever<P> p;
  return *p;
}

}  // namespace locframe

// ---- the entries ----------------------------------------------------------------------
// LOCFRAME_EXPORTS(Class, entries...): `server` and each optional entry
// named (init, InitUI, start, netmgr, term, dump, Manage), answered by the
// one object of Class (a locframe::Plugin).
#define LOCFRAME_ENTRY_init(o)                                                          \
  int32_t init(int32_t quantity, uint8_t* flags, const char* parm, PATH_ENTRY* entry) { \
    return (o).on_init(quantity, flags, parm, entry);                                   \
  }                                                                                     \
  VS_PLUGIN_EXPORT(init, LS_INIT_FN);
#define LOCFRAME_ENTRY_InitUI(o)                                                         \
  int32_t InitUI(const char* language, const char** title, const LS_UI_COLUMN** columns, \
                 const LS_UI_MENU** menus, uint8_t* flags, PATH_ENTRY* entry) {          \
    return (o).on_init_ui(language, title, columns, menus, flags, entry);                \
  }                                                                                      \
  VS_PLUGIN_EXPORT(InitUI, LS_INITUI_FN);
#define LOCFRAME_ENTRY_start(o)                                                           \
  int32_t start(uint8_t* flags, PATH_ENTRY* entry) { return (o).on_start(flags, entry); } \
  VS_PLUGIN_EXPORT(start, LS_START_FN);
#define LOCFRAME_ENTRY_netmgr(o)                                                  \
  void netmgr(GS_HDR* rec, int32_t instance, uint8_t* flags, PATH_ENTRY* entry) { \
    (o).on_netmgr(rec, instance, flags, entry);                                   \
  }                                                                               \
  VS_PLUGIN_EXPORT(netmgr, LS_NETMGR_FN);
#define LOCFRAME_ENTRY_term(o)                                                          \
  int32_t term(uint8_t* flags, PATH_ENTRY* entry) { return (o).on_term(flags, entry); } \
  VS_PLUGIN_EXPORT(term, LS_TERM_FN);
#define LOCFRAME_ENTRY_dump(o)                                               \
  int32_t dump(FILE* file, int32_t kind) { return (o).on_dump(file, kind); } \
  VS_PLUGIN_EXPORT(dump, LS_DUMP_FN);
#define LOCFRAME_ENTRY_Manage(o)                                                           \
  int32_t Manage(MANAGE_REQ* request, void* response, uint8_t* flags, PATH_ENTRY* entry) { \
    return (o).on_manage(request, response, flags, entry);                                 \
  }                                                                                        \
  VS_PLUGIN_EXPORT(Manage, LS_MANAGE_FN);

#define LOCFRAME_EACH_1(o, e) LOCFRAME_ENTRY_##e(o)
#define LOCFRAME_EACH_2(o, e, ...) LOCFRAME_ENTRY_##e(o) LOCFRAME_EACH_1(o, __VA_ARGS__)
#define LOCFRAME_EACH_3(o, e, ...) LOCFRAME_ENTRY_##e(o) LOCFRAME_EACH_2(o, __VA_ARGS__)
#define LOCFRAME_EACH_4(o, e, ...) LOCFRAME_ENTRY_##e(o) LOCFRAME_EACH_3(o, __VA_ARGS__)
#define LOCFRAME_EACH_5(o, e, ...) LOCFRAME_ENTRY_##e(o) LOCFRAME_EACH_4(o, __VA_ARGS__)
#define LOCFRAME_EACH_6(o, e, ...) LOCFRAME_ENTRY_##e(o) LOCFRAME_EACH_5(o, __VA_ARGS__)
#define LOCFRAME_EACH_7(o, e, ...) LOCFRAME_ENTRY_##e(o) LOCFRAME_EACH_6(o, __VA_ARGS__)
#define LOCFRAME_PICK(_1, _2, _3, _4, _5, _6, _7, name, ...) name
#define LOCFRAME_EACH(o, ...)                                                                    \
  LOCFRAME_PICK(__VA_ARGS__, LOCFRAME_EACH_7, LOCFRAME_EACH_6, LOCFRAME_EACH_5, LOCFRAME_EACH_4, \
                LOCFRAME_EACH_3, LOCFRAME_EACH_2, LOCFRAME_EACH_1, _0)                           \
  (o, __VA_ARGS__)

#define LOCFRAME_EXPORTS(Class, ...) LOCFRAME_EXPORTS_OF(::locframe::instance<Class>(), __VA_ARGS__)
#define LOCFRAME_EXPORTS_OF(object, ...)                                          \
  extern "C" {                                                                    \
  void server(GS_HDR* rec, int32_t instance, uint8_t* flags, PATH_ENTRY* entry) { \
    (object).on_server(rec, instance, flags, entry);                              \
  }                                                                               \
  VS_PLUGIN_EXPORT(server, LS_SERVER_FN);                                         \
  LOCFRAME_EACH(object, __VA_ARGS__)                                              \
  }
