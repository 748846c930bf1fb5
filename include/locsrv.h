/* Local server plug-ins: the entries the node binds by name from a
 * "SERV_LOC" module, the user-interface descriptors a plug-in hands back
 * from InitUI, the server UI block the node builds from them and the
 * Manage request record.
 *
 * Extended interface: `server` (required) and any of `init`, `InitUI`,
 * `start`, `term`, `netmgr`, `dump`, `Manage`. Simple interface: the one
 * entry named by "ENTRY_NAME=". Results are 16-bit values in an int32_t
 * (0 = success); the node reads the low 16 bits. A plug-in states each
 * export's type beside its definition:
 *
 *   extern "C" int32_t init(int32_t q, uint8_t* flags, const char* parm, PATH_ENTRY* e) {...}
 *   VS_PLUGIN_EXPORT(init, LS_INIT_FN);
 */
#ifndef VS_LOCSRV_H
#define VS_LOCSRV_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "gsrec.h"
#include "pathent.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- InitUI descriptors ------------------------------------------------------
 * Arrays the plug-in owns and keeps valid while it is loaded; at most 16
 * entries of each are read. */
#define LS_UI_MAX 16

/* Third argument of InitUI: flags, a value copied as it is, a text. The
 * list ends at the first entry with LS_UICOL_END. */
#define LS_UICOL_END 0x1  /* this entry ends the list and is not used */
#define LS_UICOL_TEXT 0x2 /* the entry has a text */
typedef struct LS_UI_COLUMN {
  int32_t flags;
  int32_t value;
  const char* text;
} LS_UI_COLUMN;

/* Fourth argument of InitUI: a type and a text. Type 0 ends the list; type
 * 1 has a text; other types are kept without text. */
#define LS_UIMENU_END 0
#define LS_UIMENU_TEXT 1
typedef struct LS_UI_MENU {
  int32_t type;
  const char* text;
} LS_UI_MENU;

/* ---- Server UI block ---------------------------------------------------------
 * One block per group, built by the node from the InitUI results and kept
 * in the group's path entries (PE_LOCAL.server_ui). Position-independent:
 * every text field holds the offset of its text from the start of the
 * block, inside the string block at SUI_OFF_STRBLK (nmresp.h).
 *
 *     0  int32      block size minus 4
 *     4  u32        title text
 *     8  int32      column entries copied
 *    12  16 x 12    column entries: int32 flags, int32 value, u32 text
 *   204  int32      menu entries copied
 *   208  16 x 8     menu entries: int32 type, u32 text
 *   336  string block (24-byte header) with the title and the texts
 *
 * Size: title length + 370, plus text length + 5 for each column with a
 * text and each menu entry of type 1; the string block holds the size
 * minus 365 bytes. */
#define SUI_OFF_SIZE 0
#define SUI_OFF_TITLE 4
#define SUI_OFF_COLS 8
#define SUI_OFF_COL0 12
#define SUI_COL_SIZE 12
#define SUI_COL_FLAGS 0
#define SUI_COL_VALUE 4
#define SUI_COL_TEXT 8
#define SUI_OFF_MENUS 204
#define SUI_OFF_MENU0 208
#define SUI_MENU_SIZE 8
#define SUI_MENU_TYPE 0
#define SUI_MENU_TEXT 4
#define SUI_OFF_STRBLK 336
#define SUI_BASE_SIZE 370
#define SUI_STRBLK_SPARE 365
#define SUI_TITLE_MAX 32 /* characters of the title kept in the path table extension */

/* ---- Manage request record (285 bytes, packed) -------------------------------- */
#define MR_OPER_LEN 17 /* 16 characters and a terminator */
#define MR_SELECT_LEN 256
#pragma pack(push, 1)
typedef struct MANAGE_REQ {
  int32_t function;              /* request code */
  char oper[MR_OPER_LEN];        /* operator name */
  int32_t first;                 /* 1-based resource that selection byte 0 stands for */
  int32_t item;                  /* menu item value */
  uint8_t select[MR_SELECT_LEN]; /* one byte per resource row, 1 selected */
} MANAGE_REQ;
#pragma pack(pop)
#define MR_SIZE 285
#define MR_OFF_FUNCTION 0
#define MR_OFF_OPER 4
#define MR_OFF_FIRST 21
#define MR_OFF_ITEM 25
#define MR_OFF_SELECT 29

/* ---- Entries --------------------------------------------------------------------
 * trace_flags: the path's ten trace level flags (cstrace.h). */
typedef int32_t (*LS_INIT_FN)(int32_t quantity, uint8_t* trace_flags, const char* parm,
                              PATH_ENTRY* entry);
typedef int32_t (*LS_INITUI_FN)(const char* language, const char** title,
                                const LS_UI_COLUMN** columns, const LS_UI_MENU** menus,
                                uint8_t* trace_flags, PATH_ENTRY* node_entry);
typedef int32_t (*LS_START_FN)(uint8_t* trace_flags, PATH_ENTRY* entry);
typedef void (*LS_SERVER_FN)(GS_HDR* record, int32_t instance, uint8_t* trace_flags,
                             PATH_ENTRY* entry);
typedef void (*LS_NETMGR_FN)(GS_HDR* record, int32_t instance, uint8_t* trace_flags,
                             PATH_ENTRY* entry);
typedef int32_t (*LS_TERM_FN)(uint8_t* trace_flags, PATH_ENTRY* entry);
/* The node ignores the result. */
typedef int32_t (*LS_DUMP_FN)(FILE* dump_file, int32_t kind);
typedef int32_t (*LS_MANAGE_FN)(MANAGE_REQ* request, void* response, uint8_t* trace_flags,
                                PATH_ENTRY* entry);
/* Simple interface: the "ENTRY_NAME=" entry. */
typedef void (*LS_ENTRY_FN)(GS_HDR* record, PATH_ENTRY* entry);

/* Dump kinds. */
#define LS_DUMP_SNAPSHOT 0
#define LS_DUMP_EXCEPTION 1
#define LS_DUMP_BREAK 2

#ifdef __cplusplus
} /* extern "C" */
static_assert(sizeof(MANAGE_REQ) == MR_SIZE, "Manage request record");
static_assert(offsetof(MANAGE_REQ, oper) == MR_OFF_OPER, "Manage request record");
static_assert(offsetof(MANAGE_REQ, first) == MR_OFF_FIRST, "Manage request record");
static_assert(offsetof(MANAGE_REQ, item) == MR_OFF_ITEM, "Manage request record");
static_assert(offsetof(MANAGE_REQ, select) == MR_OFF_SELECT, "Manage request record");
static_assert(SUI_OFF_COL0 + LS_UI_MAX * SUI_COL_SIZE + 4 == SUI_OFF_MENU0, "server UI block");
static_assert(SUI_OFF_MENU0 + LS_UI_MAX * SUI_MENU_SIZE == SUI_OFF_STRBLK, "server UI block");
#endif

#endif
