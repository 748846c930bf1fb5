/* The application manager's records: the voice control block of an
 * executor process, its variable pools and work areas, and the record of a
 * loaded application. One declaration for the executors, the application
 * manager library, the action modules and the Java natives; the records
 * never leave the process (native pointers and alignment). */
#ifndef VS_VCB_H
#define VS_VCB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VAR_NAME_MAX 16       /* characters of a variable name */
#define VAR_VALUE_MAX 4096    /* characters of a value; longer ones are cut */
#define VAR_FIRST_CAPACITY 33 /* value buffer of a new variable */
#define VAR_SCOPE_GLOBAL 'G'
#define VAR_SCOPE_LOCAL 'L'

#define VCB_NAME_LEN 17     /* client and voice server names, with the NUL */
#define VCB_SESSIONS 32     /* data-server sessions by server name */
#define VCB_WORK_SIZE 8448  /* work buffer */
#define VCB_WORK_LINE 4146  /* the file readers' line buffer at the start ... */
#define VCB_WORK_VALUE 4097 /* ... followed by their value buffer */
#define VCB_LOGFILE_LEN 13  /* log file of a process without a session block */
#define VCB_ACTION_KEY_LEN 8

/* Mode flags */
#define VCB_MODE_NO_LOG 0x1u   /* no message log (the Java natives) */
#define VCB_MODE_NO_TRACE 0x2u /* no variable-change trace */
#define VCB_MODE_REXX 0x8u     /* variables live in the REXX variable pool */

/* Call direction */
#define VCB_CALL_NONE ' '
#define VCB_CALL_IN 'I'
#define VCB_CALL_OUT 'O'

/* A work area: this header, then the caller's zeroed bytes. The areas of
 * one list are linked in allocation order. */
typedef struct WAHEAD {
  struct WAHEAD* next;
  struct WAHEAD* prev;
} WAHEAD;

typedef struct WALIST {
  WAHEAD* first;
  WAHEAD* last;
} WALIST;

/* A variable; nodes of a pool are linked in ascending byte order of their
 * names. */
typedef struct VARNODE {
  char name[VAR_NAME_MAX + 1];
  char scope; /* VAR_SCOPE_GLOBAL or VAR_SCOPE_LOCAL */
  char* value;
  struct VARNODE* next;
  int32_t capacity; /* bytes of the value buffer */
} VARNODE;

/* A variable pool: every node and value buffer comes from its two lists. */
typedef struct VARPOOL {
  VARNODE* first;
  WALIST names;
  WALIST values;
} VARPOOL;

/* A voice language of "TAMDLANG.NME". */
#define VLANG_CODE_MAX 3
#define VLANG_NAME_MAX 50
typedef struct VLANG {
  char code[VLANG_CODE_MAX + 1];
  char name[VLANG_NAME_MAX + 1];
  struct VLANG* next;
} VLANG;

/* A data-server session of the process; an empty name is a free entry. */
typedef struct SRVSESS {
  char name[VCB_NAME_LEN];
  int32_t handle;
  int32_t spare;
} SRVSESS;

/* What the voice-logic reader returns instead of reading a module. */
typedef struct VLMOVERRIDE {
  void* data;
  int16_t length;
} VLMOVERRIDE;

struct STHEADER; /* a loaded state table */
struct ACTTABLE; /* the bound action table */

#define APPL_NAME_LEN 6 /* 5 characters, upper case */
#define APPL_SEGMENTS 16
#define APPL_STAT_ITEMS 32
#define APPL_CLOCKS 8
#define APPL_NO_STEP (-1)

/* A loaded application; the current one heads the stack through `link`. */
typedef struct APPLREC {
  struct APPLREC* link; /* the application it was loaded from; null first */
  int32_t* steps;       /* step numbers in table order, ascending */
  int32_t step_count;
  int32_t current_step; /* index of the step being run; APPL_NO_STEP none */
  int32_t saved_step;   /* step number result -1 returns to; -1 none */
  int32_t logic_timeout;
  int32_t logic_repeat;
  int32_t repeat_count;
  int32_t timeout_flag;
  int32_t shared; /* 1: the steps live in preloaded shared segments */
  void* segments[APPL_SEGMENTS];
  char stat_items[APPL_STAT_ITEMS][VAR_NAME_MAX + 1];
  char name[APPL_NAME_LEN];
  int16_t vl_session; /* session of the voice-logic server; 0 none */
  VARPOOL pool;       /* local variables */
  struct STHEADER* table;
  int32_t prompt_step;         /* number of the step that played the last prompt; -1 none */
  int64_t clocks[APPL_CLOCKS]; /* Start_Clock times, seconds since the epoch */
} APPLREC;

/* The voice control block: one per executor process. */
typedef struct VCB {
  APPLREC* appl;   /* current application; null when none */
  uintptr_t debug; /* 0 in production; else the debugging front end's block */
  int32_t calls;
  int16_t state_session;
  int16_t tel_session; /* 0 when the process has no line */
  int16_t stat_session;
  int16_t dir_session;
  int16_t host_session;
  uint8_t mail_session;
  char language;        /* messages and tables; 'e' by default */
  uint8_t monitor_mode; /* 1 when a session block is attached */
  char action_key[VCB_ACTION_KEY_LEN];
  int16_t voice_line; /* -1: no line */
  char client[VCB_NAME_LEN];
  char voice_server[VCB_NAME_LEN];
  VARPOOL globals;
  SRVSESS servers[VCB_SESSIONS];
  char work[VCB_WORK_SIZE];
  VLMOVERRIDE* vlm_override;
  uint32_t mode; /* VCB_MODE_* */
  char call_direction;
  struct ACTTABLE* actions;
  char log_file[VCB_LOGFILE_LEN]; /* empty: standard output */
} VCB;

#ifdef __cplusplus
}
static_assert(VCB_WORK_LINE + VCB_WORK_VALUE <= VCB_WORK_SIZE);
#endif

#endif
