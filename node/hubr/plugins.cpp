// Local server plug-ins: loading, binding, initialisation with the server
// UI block, start, term, the cancel notice and freeing.
#include "plugins.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cstrace.h"
#include "msgcat.h"
#include "nmresp.h"
#include "pefield.h"
#include "vsbase/path.h"
#include "vsbase/relaxed.h"

namespace hubr {

namespace {

// The path's name as a terminated text.
std::string name_of(const PATH_ENTRY* p) { return std::string(p->name, PE_NAME_LEN); }
std::string module_name_of(const PATH_ENTRY* p) {
  std::string s(p->u.local.module_name, PE_NAME_LEN);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

void put32(void* at, int32_t v) { std::memcpy(at, &v, sizeof v); }

// Runs `call` with the entry tracing into the node path's trace file.
template <typename F>
auto with_node_trace(PATH_ENTRY* entry, PATH_ENTRY* node_path, F&& call) {
  FILE* own = ld(entry->trace_file);
  if (node_path != nullptr) st(entry->trace_file, ld(node_path->trace_file));
  auto r = call();
  st(entry->trace_file, own);
  return r;
}

template <typename Fn>
Fn as(PE_ENTRY e) {
  return reinterpret_cast<Fn>(e);
}

struct ServerOnly {
  LS_SERVER_FN server;
};
constexpr vs::Entry<ServerOnly> kServerOnly[] = {vs::entry<&ServerOnly::server>("server")};

}  // namespace

bool valid_module_name(const std::string& name) {
  if (name.empty() || name.size() > PE_NAME_LEN || name[0] == '.') return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '$' || c == '#' || c == '@' || c == '.';
    if (!ok) return false;
  }
  return true;
}

vs::Module load_installed(const std::string& name) {
  const std::string& dir = vsbase::program_dir();
  if (!valid_module_name(name) || dir.empty()) return vs::Module();
  const std::string path = (dir == "/" ? std::string() : dir) + "/" + name;
  return vs::Module(path.c_str());
}

bool bind_extended(PATH_ENTRY* entry, const vs::Module& module, const NodeOutput& out,
                   PATH_ENTRY* trace) {
  PE_LOCAL& l = entry->u.local;
  ServerOnly required{};
  if (vs::bind_entries(module, kServerOnly, required)) {
    const std::string prog = module_name_of(entry);
    out.message(kMsgNoServerEntry, MSG_TO_HANDLE, prog.c_str(), nullptr);
    return false;
  }
  char line[96];
  auto traced = [&](const char* what, PE_ENTRY e) {
    std::snprintf(line, sizeof line, "32 BIT Entry point %s at %p", what,
                  reinterpret_cast<void*>(e));
    out.path_trace(trace, TRACE_EVENT, 0, line, 0);
    return e;
  };
  auto optional = [&](const char* name) { return reinterpret_cast<PE_ENTRY>(module.entry(name)); };
  // A dump reads the entries meanwhile: each is stored whole.
  st(l.server, traced("server", reinterpret_cast<PE_ENTRY>(required.server)));
  const auto found = [&](const char* name, const char* shown) {
    const PE_ENTRY e = optional(name);
    if (e != nullptr) traced(shown, e);
    return e;
  };
  st(l.init, found("init", "init"));
  const PE_ENTRY initui = found("InitUI", "InitUI()");
  const PE_ENTRY manage = found("Manage", "Manage()");
  st(l.Manage, manage);
  st(l.manage_found, manage != nullptr ? 1 : 0);
  // InitUI only beside Manage.
  st(l.InitUI, manage != nullptr ? initui : nullptr);
  st(l.term, found("term", "term"));
  st(l.netmgr, found("netmgr", "netmgr"));
  st(l.start, found("start", "start"));
  st(l.dump, found("dump", "dump"));
  st(l.entries_bound, PE_ENTRIES_BOUND);
  return true;
}

bool bind_simple(PATH_ENTRY* entry, const vs::Module& module, const char* entry_name,
                 const NodeOutput& out, PATH_ENTRY* trace) {
  void* p = module.entry(entry_name);
  if (p == nullptr) {
    const std::string prog = module_name_of(entry);
    out.message(kMsgNoEntry, MSG_TO_HANDLE, prog.c_str(), entry_name);
    return false;
  }
  char line[96];
  std::snprintf(line, sizeof line, "Entry point %.32s at %p", entry_name, p);
  out.path_trace(trace, TRACE_EVENT, 0, line, 0);
  st(entry->u.local.entry, reinterpret_cast<PE_ENTRY>(p));
  st(entry->u.local.entries_bound, PE_ENTRIES_BOUND);
  return true;
}

void* build_server_ui(const char* title, const LS_UI_COLUMN* columns, const LS_UI_MENU* menus,
                      int32_t* rc) {
  auto len = [](const char* s) { return s != nullptr ? std::strlen(s) : size_t{0}; };
  size_t ncols = 0, nmenus = 0;
  size_t size = len(title) + SUI_BASE_SIZE;
  if (columns != nullptr)
    for (; ncols < LS_UI_MAX && (columns[ncols].flags & LS_UICOL_END) == 0; ++ncols)
      if (columns[ncols].flags & LS_UICOL_TEXT) size += len(columns[ncols].text) + NMB_ENTRY_EXTRA;
  if (menus != nullptr)
    for (; nmenus < LS_UI_MAX && menus[nmenus].type != LS_UIMENU_END; ++nmenus)
      if (menus[nmenus].type == LS_UIMENU_TEXT) size += len(menus[nmenus].text) + NMB_ENTRY_EXTRA;
  if (size > INT32_MAX) {
    *rc = NMR_RC_NO_ROOM;
    return nullptr;
  }
  auto* block = static_cast<uint8_t*>(std::calloc(1, size));
  if (block == nullptr) {
    *rc = NMR_RC_NO_MEMORY;
    return nullptr;
  }
  put32(block + SUI_OFF_SIZE, static_cast<int32_t>(size - 4));
  uint8_t* strblk = block + SUI_OFF_STRBLK;
  InitStringBlk(strblk, static_cast<int32_t>(size - SUI_STRBLK_SPARE));
  // Text fields count from the start of the UI block.
  auto* hdr = reinterpret_cast<NM_STRBLK*>(strblk);
  hdr->ulFirst = SUI_OFF_STRBLK + NMB_HDR_SIZE;
  hdr->ulNext = hdr->ulFirst;

  int32_t r = AddString(strblk, title, block + SUI_OFF_TITLE);
  for (size_t i = 0; r == 0 && i < ncols; ++i) {
    uint8_t* col = block + SUI_OFF_COL0 + i * SUI_COL_SIZE;
    put32(col + SUI_COL_FLAGS, columns[i].flags);
    put32(col + SUI_COL_VALUE, columns[i].value);
    if (columns[i].flags & LS_UICOL_TEXT)
      r = AddString(strblk, columns[i].text, col + SUI_COL_TEXT);
    if (r == 0) put32(block + SUI_OFF_COLS, static_cast<int32_t>(i + 1));
  }
  for (size_t i = 0; r == 0 && i < nmenus; ++i) {
    uint8_t* menu = block + SUI_OFF_MENU0 + i * SUI_MENU_SIZE;
    put32(menu + SUI_MENU_TYPE, menus[i].type);
    if (menus[i].type == LS_UIMENU_TEXT) r = AddString(strblk, menus[i].text, menu + SUI_MENU_TEXT);
    if (r == 0) put32(block + SUI_OFF_MENUS, static_cast<int32_t>(i + 1));
  }
  if (r != 0) {
    std::free(block);
    *rc = r;
    return nullptr;
  }
  *rc = 0;
  return block;
}

int32_t init_group(PATH_ENTRY* first, const char* parm, const char* language, PATH_ENTRY* node_path,
                   const NodeOutput& out) {
  PE_LOCAL& l = first->u.local;
  PATH_EXT* ext = first->ext;
  if (parm != nullptr) {
    st(l.parm_given, 1);
    if (ext != nullptr) {
      char text[sizeof ext->x.parm] = {};
      std::strncpy(text, parm, sizeof text - 1);
      vsbase::store_bytes_relaxed(ext->x.parm, text, sizeof text);
    }
  }
  const std::string server = name_of(first);
  const std::string prog = module_name_of(first);
  out.message(kMsgInitCall, MSG_TO_HANDLE, server.c_str(), nullptr);

  int32_t result = 0;
  if (l.init != nullptr) {
    auto init = as<LS_INIT_FN>(l.init);
    result = with_node_trace(first, node_path, [&] {
      return entry_result(init(first->quantity, first->trace_levels, parm, first));
    });
  }
  if (result == 0 && l.InitUI != nullptr) {
    auto initui = as<LS_INITUI_FN>(l.InitUI);
    const char* title = nullptr;
    const LS_UI_COLUMN* cols = nullptr;
    const LS_UI_MENU* menus = nullptr;
    result = entry_result(initui(language, &title, &cols, &menus, first->trace_levels, node_path));
    if (result == 0) {
      int32_t rc = 0;
      void* block = build_server_ui(title, cols, menus, &rc);
      if (block != nullptr) {
        st(l.server_ui, block);
        if (ext != nullptr) {
          char text[sizeof ext->title] = {};
          if (title != nullptr) std::strncpy(text, title, SUI_TITLE_MAX);
          vsbase::store_bytes_relaxed(ext->title, text, sizeof text);
        }
      } else if (rc == NMR_RC_NO_MEMORY) {
        out.message(kMsgNoMemory, MSG_TO_HANDLE, "Server UI", nullptr);
        result = NMR_RC_NO_MEMORY;
      } else {
        result = rc;
      }
    }
  }
  // The entries answer 16-bit codes: shown signed.
  const int32_t shown = static_cast<int16_t>(result);
  out.message(kMsgInitResult, MSG_TO_HANDLE, &shown, nullptr);
  if (result != 0) out.message(kMsgInitFailed, MSG_TO_HANDLE, &shown, prog.c_str());
  return result;
}

namespace {

std::string padded_module(const PATH_ENTRY* p) {
  return std::string(p->u.local.module_name, PE_NAME_LEN);
}

bool extended_local(const PATH_ENTRY* p) {
  return p->path_kind == PE_KIND_LOCAL && p->u.local.extended != 0;
}

}  // namespace

void start_local_servers(PATH_ENTRY* serv_table, int32_t serv_count, PATH_ENTRY* node_path,
                         const NodeOutput& out) {
  for (int32_t i = 1; i < serv_count; ++i) {
    PATH_ENTRY* p = &serv_table[i];
    const bool first = p->group_position == PE_POS_FIRST || p->group_position == PE_POS_ONLY;
    if (!extended_local(p) || !first || p->u.local.start == nullptr) continue;
    out.path_trace(node_path, TRACE_EVENT, 0, "Calling local server start", 0);
    out.path_trace(node_path, TRACE_EVENT, 0, padded_module(p).c_str(), 0);
    Progress pc(node_path, PE_PROG_LOCAL_START);
    st(node_path->entry_called, p->u.local.start);
    const std::string server = name_of(p);
    out.message(kMsgStartCall, MSG_TO_HANDLE, server.c_str(), nullptr);
    int32_t result = 0;
    if (p->u.local.entries_bound == PE_ENTRIES_BOUND) {
      auto start = as<LS_START_FN>(p->u.local.start);
      result =
          with_node_trace(p, node_path, [&] { return entry_result(start(p->trace_levels, p)); });
    }
    out.message(kMsgStartResult, MSG_TO_HANDLE, &result, nullptr);
    out.path_trace(node_path, TRACE_EVENT, 0, "Return from server", 0);
  }
}

void term_local_servers(PATH_ENTRY* serv_table, int32_t serv_count, PATH_ENTRY* node_path,
                        const NodeOutput& out) {
  for (int32_t i = serv_count - 1; i >= 1; --i) {
    PATH_ENTRY* p = &serv_table[i];
    const bool last = p->group_position == PE_POS_LAST || p->group_position == PE_POS_ONLY;
    if (p->path_kind != PE_KIND_LOCAL || !last || p->u.local.module == nullptr ||
        p->u.local.term == nullptr || p->u.local.entries_bound != PE_ENTRIES_BOUND)
      continue;
    out.path_trace(node_path, TRACE_EVENT, 0, "Calling local server term", 0);
    out.path_trace(node_path, TRACE_EVENT, 0, padded_module(p).c_str(), 0);
    Progress pc(node_path, PE_PROG_LOCAL_TERM);
    st(node_path->entry_called, p->u.local.term);
    const std::string server = name_of(p);
    out.message(kMsgTermCall, MSG_TO_HANDLE, server.c_str(), nullptr);
    auto term = as<LS_TERM_FN>(p->u.local.term);
    const int32_t result =
        with_node_trace(p, node_path, [&] { return entry_result(term(p->trace_levels, p)); });
    out.path_trace(node_path, TRACE_EVENT, 0, "Return from server term", 0);
    out.message(kMsgTermResult, MSG_TO_HANDLE, &result, nullptr);
    if (result != 0) out.message(kMsgTermFailed, MSG_TO_HANDLE, &result, server.c_str());
  }
}

void send_cancel_notice(PATH_ENTRY* server_path, PATH_ENTRY* cancelling) {
  const PE_LOCAL& l = server_path->u.local;
  if (l.entries_bound != PE_ENTRIES_BOUND || l.server == nullptr) return;
  GS_HDR hdr{};
  std::memcpy(hdr.achServer, server_path->name, GS_NAME_LEN);
  hdr.sFunc = GS_FN_CANCEL_NOTICE;
  const int32_t instance = server_path->instance & 0xFFFF;
  if (l.netmgr != nullptr)
    as<LS_NETMGR_FN>(l.netmgr)(&hdr, instance, cancelling->trace_levels, cancelling);
  as<LS_SERVER_FN>(l.server)(&hdr, instance, server_path->trace_levels, server_path);
}

void free_local_modules(PATH_ENTRY* serv_table, int32_t serv_count) {
  for (int32_t i = 1; i < serv_count; ++i) {
    PATH_ENTRY* p = &serv_table[i];
    if (p->path_kind != PE_KIND_LOCAL) continue;
    const bool last = p->group_position == PE_POS_LAST || p->group_position == PE_POS_ONLY;
    CS_MODULE* m = p->u.local.module;
    if (!last || m == nullptr) continue;
    // Every path of the group shares the module: clear them all first.
    for (int32_t j = 1; j < serv_count; ++j) {
      PE_LOCAL& l = serv_table[j].u.local;
      if (serv_table[j].path_kind == PE_KIND_LOCAL && l.module == m) {
        st(l.dump, static_cast<PE_ENTRY>(nullptr));
        st(l.module, static_cast<CS_MODULE*>(nullptr));
      }
    }
    cs_module_free(m);
  }
}

}  // namespace hubr
