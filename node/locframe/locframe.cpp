// The frame's guard, entries and request validator.
#include "locframe.h"

#include "msgcat.h"
#include "nmlog.h"
#include "strutil.h"

namespace locframe {

namespace {

int32_t i32_at(const uint8_t* data, std::size_t offset) {
  int32_t v;
  std::memcpy(&v, data + offset, sizeof v);
  return v;
}

// 0, or the code for a text field that breaks its kind.
int32_t check_text(const Field& f, const uint8_t* data, const Refusals& codes) {
  const char* t = reinterpret_cast<const char*>(data + f.offset);
  const std::size_t n = ::strnlen(t, f.width);
  if (n == f.width) return codes.malformed;
  switch (f.kind) {
    case Kind::text:
      return 0;
    case Kind::name:
      return n > 0 && file_safe(t, n) ? 0 : codes.malformed;
    case Kind::short_name:
      return valsfnam(t) == 0 && file_safe(t, n) ? 0 : codes.malformed;
    default:  // member
      for (std::size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(t[i]) < 0x20 || t[i] == 0x7F) return codes.malformed;
      return n > 0 ? 0 : codes.malformed;
  }
}

int32_t check_field(const Field& f, const uint8_t* data, const Refusals& codes) {
  if (f.kind != Kind::count && f.kind != Kind::index) return check_text(f, data, codes);
  const int32_t v = i32_at(data, f.offset);
  if (v < 0) return codes.malformed;
  if (v > f.limit) return f.kind == Kind::count ? codes.too_much : codes.malformed;
  return 0;
}

// The length the tail's count asks for; -1 for a negative count.
int64_t tail_need(const Tail& t, const uint8_t* data) {
  const int32_t count = i32_at(data, t.count_offset);
  if (count < 0) return -1;
  return t.data_offset + static_cast<int64_t>(count) * t.item_size + t.pad;
}

int32_t check_tail(const Tail& t, const uint8_t* data, std::size_t length, const Refusals& codes) {
  const int64_t need = tail_need(t, data);
  if (need < 0) return codes.malformed;
  return static_cast<std::size_t>(need) <= length ? 0 : codes.too_much;
}

// The bytes a field covers.
std::size_t field_end(const Field& f) {
  return f.offset + (f.kind == Kind::count || f.kind == Kind::index ? sizeof(int32_t) : f.width);
}

}  // namespace

bool file_safe(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u < 0x20 || u == 0x7F || text[i] == '/' || text[i] == '\\' || text[i] == ':') return false;
    if (text[i] == '.' && i + 1 < length && text[i + 1] == '.') return false;
  }
  return true;
}

int32_t check(const Form& form, const uint8_t* data, std::size_t length, const Refusals& codes) {
  // A taken form reads its record zero-filled: its fields are the record's.
  if (form.taken) return 0;
  if (length < form.length) return codes.malformed;
  if (form.most != 0 && length > form.most) return codes.too_much;
  for (const Field& f : form.fields)
    if (int32_t rc = check_field(f, data, codes); rc != 0) return rc;
  if (form.tail != nullptr)
    if (int32_t rc = check_tail(*form.tail, data, length, codes); rc != 0) return rc;
  return form.rule != nullptr ? form.rule(data) : 0;
}

bool reply_holds(const Form& form, const uint8_t* data, std::size_t length, std::size_t most) {
  if (!form.declared()) return true;
  if (length > most || (form.most != 0 && length > form.most)) return false;
  // Shorter than its form only where cut to what the client takes.
  const bool cut = length == most;
  if (length < form.length && !cut) return false;
  constexpr Refusals kAny{1, 1};
  for (const Field& f : form.fields)
    if (field_end(f) <= length && check_field(f, data, kAny) != 0) return false;
  if (form.tail != nullptr && form.tail->count_offset + sizeof(int32_t) <= length) {
    const int64_t need = tail_need(*form.tail, data);
    if (need < 0 || (static_cast<std::size_t>(need) > length && !cut)) return false;
  }
  return form.rule == nullptr || length < form.length || form.rule(data) == 0;
}

void reply_broken(const char (&server)[GS_NAME_LEN], const char* row) {
  // 2714: the server (its name without the blanks) and the request.
  char name[GS_NAME_LEN + 1] = {};
  std::memcpy(name, server, GS_NAME_LEN);
  for (std::size_t n = ::strnlen(name, GS_NAME_LEN); n > 0 && name[n - 1] == ' ';) name[--n] = '\0';
  constexpr int32_t kReplyBroken = 2714;
  rur_com_msg(0, kReplyBroken, MSG_TO_HANDLE, nullptr, name, row, nullptr);
  char text[MSG_FORMATTED_MAX + 64] = {};
  if (rur_com_msg(0, kReplyBroken, MSG_TO_BUFFER + MSG_PREFIX, text, name, row, nullptr) > 0)
    rur_msg_file(text, static_cast<int32_t>(std::strlen(text)));
}

// ---- the gate ----------------------------------------------------------------------

void Gate::enter() {
  std::unique_lock<std::mutex> l(lock_);
  ++waiting_;
  changed_.wait(l, [this] { return !closed_; });
  --waiting_;
  ++inside_;
}

int Gate::waiting() {
  std::lock_guard<std::mutex> l(lock_);
  return waiting_;
}

void Gate::leave() {
  std::lock_guard<std::mutex> l(lock_);
  if (--inside_ == 0) changed_.notify_all();
}

bool Gate::drain(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> l(lock_);
  closed_ = true;
  if (changed_.wait_for(l, limit, [this] { return inside_ == 0; })) return true;
  closed_ = false;
  changed_.notify_all();
  return false;
}

void Gate::open() {
  std::lock_guard<std::mutex> l(lock_);
  closed_ = false;
  changed_.notify_all();
}

// One call through the gate, for the scope.
class Plugin::Pass {
 public:
  explicit Pass(Gate& g) : g_(g) { g_.enter(); }
  ~Pass() { g_.leave(); }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

 private:
  Gate& g_;
};

// ---- the entries ---------------------------------------------------------------------

int32_t Plugin::on_init(int32_t quantity, uint8_t* flags, const char* parm, PATH_ENTRY* entry) {
  std::lock_guard<std::mutex> g(main_);
  return init(Init{quantity, flags, parm, entry});
}

int32_t Plugin::on_init_ui(const char* language, const char** title, const LS_UI_COLUMN** columns,
                           const LS_UI_MENU** menus, uint8_t* flags, PATH_ENTRY* entry) {
  std::lock_guard<std::mutex> g(main_);
  Ui u;
  const int32_t rc = ui(language, u, flags, entry);
  if (title != nullptr) *title = u.title;
  if (columns != nullptr) *columns = u.columns;
  if (menus != nullptr) *menus = u.menus;
  return rc;
}

int32_t Plugin::on_start(uint8_t* flags, PATH_ENTRY* entry) {
  std::lock_guard<std::mutex> g(main_);
  return start(flags, entry);
}

void Plugin::on_server(GS_HDR* rec, int32_t instance, uint8_t* flags, PATH_ENTRY* entry) {
  if (rec == nullptr) return;
  Pass p(gate_);
  serve(Call{rec, instance, flags, entry});
}

void Plugin::on_netmgr(GS_HDR* rec, int32_t instance, uint8_t* flags, PATH_ENTRY* entry) {
  if (rec == nullptr) return;
  Pass p(gate_);
  netmgr(Call{rec, instance, flags, entry});
}

int32_t Plugin::on_term(uint8_t* flags, PATH_ENTRY* entry) {
  std::lock_guard<std::mutex> g(main_);
  const int32_t rc = term(flags, entry);
  // Later calls (a cancel notice) come in again.
  gate_.open();
  return rc;
}

void Plugin::dump_head(FILE* f, int32_t kind) {
  if (spec_.dump_head != nullptr) std::fprintf(f, spec_.dump_head, static_cast<int>(kind));
}

int32_t Plugin::on_dump(FILE* file, int32_t kind) {
  if (file == nullptr && !spec_.dump_without_file) return 0;
  Pass p(gate_);
  if (file != nullptr) dump_head(file, kind);
  dump(file, kind);
  if (file != nullptr) std::fflush(file);
  return 0;
}

int32_t Plugin::on_manage(MANAGE_REQ* request, void* response, uint8_t* flags, PATH_ENTRY* entry) {
  if (request == nullptr || response == nullptr) return kUnknownRequest;
  std::lock_guard<std::mutex> g(main_);
  return manage(Manage{request, response, flags, entry});
}

}  // namespace locframe
