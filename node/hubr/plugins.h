// Local server plug-ins of the node: loading from the installation
// directory, binding the entries into the path entry, the group's init and
// InitUI with the server UI block, start and term around the whole node,
// the cancel notice, and freeing the modules.
#pragma once

#include <cstdint>
#include <string>

#include "locsrv.h"
#include "modbind.h"
#include "nodeout.h"
#include "pathent.h"

namespace hubr {

// A module name a configuration may give: 1 to 8 characters of letters,
// digits and "_", "-", "$", "#", "@", "." (not first), no path.
bool valid_module_name(const std::string& name);

// Loads the module `name` from the installation directory (the running
// program's directory) only; never from the current directory, the
// loader's path or a directory in the name. An invalid name gives an empty
// Module with CS_RC_INVALID_PARAMETER.
vs::Module load_installed(const std::string& name);

// Binds an extended-interface plug-in into `entry`: `server` is required
// (missing: message 2057 with the program name, false); `init`, `InitUI`,
// `Manage`, `term`, `netmgr`, `start` and `dump` are taken when present,
// each traced on `trace` ("32 BIT Entry point ..."); without `Manage`,
// `InitUI` is dropped. Sets the bound-entries value.
bool bind_extended(PATH_ENTRY* entry, const vs::Module& module, const NodeOutput& out,
                   PATH_ENTRY* trace);
// Binds the one entry of a simple plug-in (missing: message 2079 with the
// program and entry names, false).
bool bind_simple(PATH_ENTRY* entry, const vs::Module& module, const char* entry_name,
                 const NodeOutput& out, PATH_ENTRY* trace);

// The result of an entry: its low 16 bits.
inline int32_t entry_result(int32_t r) { return r & 0xFFFF; }

// Initialises a group through its first entry: message 2718, `init`
// (quantity, the entry's flags, the "PARM=" text or null, the entry; the
// entry traces into the node path's file meanwhile), then `InitUI` with
// `language` and the server UI block, message 2715 with the result and,
// when it is not 0, message 2063 (result, program name). The "PARM=" text
// is noted in the entry and kept (at most 119 characters) in its
// extension, the title (at most 32) too. Returns 0, the non-zero result of
// `init` or `InitUI`, a string-block code, or 812 without memory for the
// UI block (message 2006 "Server UI").
int32_t init_group(PATH_ENTRY* first, const char* parm, const char* language, PATH_ENTRY* node_path,
                   const NodeOutput& out);

// Builds the server UI block of InitUI's results; null with *rc set (812
// no memory, or the first string-block code) when it cannot.
void* build_server_ui(const char* title, const LS_UI_COLUMN* columns, const LS_UI_MENU* menus,
                      int32_t* rc);

// `start` of each extended-interface group with a bound `start` entry, in
// configuration order (messages 2712, 2713).
void start_local_servers(PATH_ENTRY* serv_table, int32_t serv_count, PATH_ENTRY* node_path,
                         const NodeOutput& out);
// `term` of each group whose entries are bound, from the last server path
// to the first, with the group's last entry (messages 2716, 2717, and 2064
// with the result and server name when it is not 0).
void term_local_servers(PATH_ENTRY* serv_table, int32_t serv_count, PATH_ENTRY* node_path,
                        const NodeOutput& out);

// The cancel notice to a busy extended-interface path: a bare header of
// the path's name and -132 to `netmgr` (with the cancelling path's flags
// and entry) when bound, then to `server`.
void send_cancel_notice(PATH_ENTRY* server_path, PATH_ENTRY* cancelling);

// Frees the module of every local server group (through its last or
// single entry) and clears the entries of its paths.
void free_local_modules(PATH_ENTRY* serv_table, int32_t serv_count);

}  // namespace hubr
