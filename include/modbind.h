// Loading a module by name and binding its entries: the one way plug-ins
// are loaded (C++ only, header only, built on SYSK's module calls).
//
//   // The loader: a table of entry pointers whose types come from the
//   // module's public header, and the names they are bound from.
//   struct Parser {
//     GCFG_OPEN_FN open;
//     GCFG_CLOSE_FN close;
//   };
//   constexpr std::array kParser{VS_ENTRY(&Parser::open, GCFG_Open),
//                                vs::entry<&Parser::close>("GCFG_Close")};
//   vs::Plugin<Parser> p("TEXTPARS", kParser);
//   if (!p) log(p.error().text());     // "TEXTPARS: no entry GCFG_Close"
//   p->open(nullptr, &work);
//
//   // The plug-in, beside its extern "C" definitions:
//   VS_PLUGIN_EXPORT(GCFG_Open, GCFG_OPEN_FN);
//
// A bind fills every entry or none: a table is only handed over whole, and
// a Plugin that fails keeps no module loaded.
#ifndef VS_MODBIND_H
#define VS_MODBIND_H

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "sysk_proc.h"

namespace vs {

// An owning handle of a module loaded with cs_module_load (any case, an
// optional ".DLL", the program's directory first, RTLD_LOCAL).
class Module {
 public:
  Module() = default;
  explicit Module(const char* name) : name_(name != nullptr ? name : "") {
    rc_ = cs_module_load(name, &rec_);
    if (rc_ != CS_RC_OK) rec_ = nullptr;
  }
  ~Module() { reset(); }
  Module(Module&& o) noexcept
      : rec_(std::exchange(o.rec_, nullptr)), rc_(o.rc_), name_(std::move(o.name_)) {}
  Module& operator=(Module&& o) noexcept {
    if (this != &o) {
      reset();
      rec_ = std::exchange(o.rec_, nullptr);
      rc_ = o.rc_;
      name_ = std::move(o.name_);
    }
    return *this;
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  explicit operator bool() const { return rec_ != nullptr; }
  // The code of the load (CS_RC_OK when loaded).
  CS_RC rc() const { return rc_; }
  const std::string& name() const { return name_; }
  CS_MODULE* get() const { return rec_; }

  // Address of an entry ("_name@N" is looked up as "name"); null when the
  // module has none of that name, with the code in *rc.
  void* entry(const char* entry_name, CS_RC* rc = nullptr) const {
    void* p = nullptr;
    CS_RC r = rec_ != nullptr ? cs_module_getprocaddr(rec_, entry_name, &p) : CS_RC_INVALID_HANDLE;
    if (r == CS_RC_OK && p == nullptr) r = CS_RC_NOT_FOUND;
    if (rc != nullptr) *rc = r;
    return r == CS_RC_OK ? p : nullptr;
  }

  void reset() {
    if (rec_ != nullptr) cs_module_free(rec_);
    rec_ = nullptr;
  }
  // Hands the loaded module over to a record that frees it with
  // cs_module_free (a path entry, say); the Module is empty afterwards.
  [[nodiscard]] CS_MODULE* release() { return std::exchange(rec_, nullptr); }

 private:
  CS_MODULE* rec_ = nullptr;
  CS_RC rc_ = CS_RC_INVALID_HANDLE;
  std::string name_;
};

// The file of the module `name` in the installation directory (the running
// program's own): "lib" + the name in lower case + ".so" there, by full
// path, so that neither the current directory nor the loader's search path
// supplies it. Empty unless the name is plain (letters, digits, "_").
// For modules that installation data names (action definitions, language
// processors).
inline std::string installed_module(std::string_view name) {
  if (name.empty()) return {};
  std::string file = "lib";
  for (const char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return {};
    file += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  char program[4 * CS_OBJNAME_BUF] = {};
  if (cs_module_getname(program, sizeof program) != CS_RC_OK) return {};
  std::string dir(program);
  dir.resize(dir.rfind('/') + 1);
  return dir + file + ".so";
}

namespace modbind_detail {
template <typename M>
struct MemberOf;
template <typename C, typename F>
struct MemberOf<F C::*> {
  using Class = C;
  using Type = F;
};
template <typename F>
inline constexpr bool kIsFunctionPointer =
    std::is_pointer_v<F>&& std::is_function_v<std::remove_pointer_t<F>>;
// A function pointer type without noexcept.
template <typename F>
struct WithoutNoexcept {
  using Type = F;
};
template <typename R, typename... A>
struct WithoutNoexcept<R (*)(A...) noexcept> {
  using Type = R (*)(A...);
};
template <typename R, typename... A>
struct WithoutNoexcept<R (*)(A..., ...) noexcept> {
  using Type = R (*)(A..., ...);
};
template <auto M>
void store(typename MemberOf<decltype(M)>::Class& table, void* p) {
  table.*M = reinterpret_cast<typename MemberOf<decltype(M)>::Type>(p);
}
}  // namespace modbind_detail

// One entry of a table: the export's name and where its address goes.
template <typename Table>
struct Entry {
  const char* name;
  void (*store)(Table&, void*);
};

// The entry `name` bound into the table member M; M's type (an entry type
// of the module's public header) is the type the entry is called with.
template <auto M>
constexpr Entry<typename modbind_detail::MemberOf<decltype(M)>::Class> entry(const char* name) {
  static_assert(
      modbind_detail::kIsFunctionPointer<typename modbind_detail::MemberOf<decltype(M)>::Type>,
      "a table member bound to an entry is a function pointer");
  return {name, &modbind_detail::store<M>};
}

// True when an export of type Export can be bound as an entry of type
// Declared: the same function type (an export may be noexcept).
template <typename Export, typename Declared>
inline constexpr bool kExportMatches = modbind_detail::kIsFunctionPointer<Export>&&
    std::is_same_v<typename modbind_detail::WithoutNoexcept<Export>::Type, Declared>;

// entry<M>(name) for a function the public header declares: the member's
// type is checked against that declaration.
template <auto M, typename Declared>
constexpr auto entry_as_declared(const char* name) {
  static_assert(kExportMatches<Declared, typename modbind_detail::MemberOf<decltype(M)>::Type>,
                "the table member's type differs from the function the header declares");
  return entry<M>(name);
}

// VS_ENTRY(&Table::member, Function): the entry named like the declared
// function, its type checked against the declaration.
#define VS_ENTRY(member, function) ::vs::entry_as_declared<member, decltype(&function)>(#function)

// In a plug-in, beside the extern "C" definition of an export: fails to
// compile unless the export has exactly the entry type its loader binds it
// with.
#define VS_PLUGIN_EXPORT(function, EntryType)                         \
  static_assert(::vs::kExportMatches<decltype(&function), EntryType>, \
                "export " #function " does not have the type " #EntryType)

// Why a load or a bind failed.
struct BindError {
  CS_RC rc = CS_RC_OK;  // CS_RC_OK: no failure
  std::string module;
  std::string entry;  // the entry missing; empty when the module did not load

  explicit operator bool() const { return rc != CS_RC_OK; }
  std::string text() const {
    if (rc == CS_RC_OK) return {};
    if (!entry.empty()) return module + ": no entry " + entry;
    char code[16];
    std::snprintf(code, sizeof code, "%X", static_cast<unsigned>(rc));
    return module + ": cannot be loaded (rc " + code + ")";
  }
};

// Binds every entry of `entries` (a range of Entry<Table>) from the module
// into `out`. All or nothing: on failure `out` is left as it was and the
// error names the first entry missing.
template <typename Table, typename Entries>
[[nodiscard]] BindError bind_entries(const Module& module, const Entries& entries, Table& out) {
  if (!module)
    return {module.rc() != CS_RC_OK ? module.rc() : CS_RC_INVALID_HANDLE, module.name(), {}};
  Table table{};
  for (const Entry<Table>& e : entries) {
    CS_RC rc = CS_RC_OK;
    void* p = module.entry(e.name, &rc);
    if (p == nullptr) return {rc, module.name(), e.name};
    e.store(table, p);
  }
  out = table;
  return {};
}

// A module loaded by name with its table bound, or, on failure, no module
// and an all-null table. The table is valid while the Plugin lives.
template <typename Table>
class Plugin {
 public:
  Plugin() = default;
  template <typename Entries>
  Plugin(const char* name, const Entries& entries) : module_(name) {
    error_ = ::vs::bind_entries(module_, entries, table_);
    if (error_) module_.reset();
  }

  explicit operator bool() const { return static_cast<bool>(module_); }
  const Table& operator*() const { return table_; }
  const Table* operator->() const { return &table_; }
  const BindError& error() const { return error_; }
  const Module& module() const { return module_; }

 private:
  Module module_;
  Table table_{};
  BindError error_{CS_RC_INVALID_HANDLE, {}, {}};
};

}  // namespace vs

#endif
