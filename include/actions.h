/* Actions: the entry point every action module exports, the action return
 * codes, the 642-byte action record of the system and user action tables,
 * the in-memory action table and the binding failures. One declaration for
 * both executors, the application manager and every action module.
 *
 * The record is read from files (outside input): packed, little-endian;
 * its texts are read within their widths. The 4-byte entry address of the
 * file record stays zero: the bound entry of slot i is `entry[i]` of the
 * table. */
#ifndef VS_ACTIONS_H
#define VS_ACTIONS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An action: argument count 0 to 4, four type letters ('C' constant, 'V'
 * variable name, 0 empty), four argument texts (null when empty). */
typedef int16_t (*ACTION_FN)(int16_t count, const char* types, char** args);

/* Action return codes. 0 to 14 take the step's result edge of that
 * number (14: the caller hung up). */
#define ACT_RC_HANGUP 14
#define ACT_RC_ERROR 15
#define ACT_RC_CONTINUE 16
#define ACT_RC_STOP 17
#define ACT_RC_AGAIN 18
#define ACT_EDGES 15

#define ACT_SLOTS 500 /* actions of both tables; system numbers 1 to 500 */
#define ACT_RECORD_SIZE 642
#define ACT_KEY_LEN 8
#define ACT_NAME_LEN 17
#define ACT_MODULE_LEN 9
#define ACT_ENTRY_LEN 17

#pragma pack(push, 1)
typedef struct ACTPARM {
  char kind;
  char name[21];
  char text[21];
} ACTPARM;

typedef struct ACTREC {
  char name[ACT_NAME_LEN];
  char type[7]; /* "USER" or "SYSTEM" */
  ACTPARM parm[4];
  int16_t required;
  int16_t optional; /* required or optional */
  char label[ACT_EDGES][21];
  char key[ACT_KEY_LEN]; /* "/<n>" for a system action; not terminated when 8 long */
  char module[ACT_MODULE_LEN];
  char entry[ACT_ENTRY_LEN];
  uint8_t address[4]; /* zero: see ACTTABLE.entry */
  uint8_t reserved1[3];
  int16_t old_number;
  int16_t stamp[6]; /* hour, minute, second, day, month, year */
  int16_t changed;
  int16_t is_new;
  int16_t reserved2;
  int16_t stored;
  uint8_t reserved3[64];
} ACTREC;
#pragma pack(pop)

/* The action table: system action n in slot n - 1, named actions in the
 * slots after the highest one used. */
typedef struct ACTTABLE {
  ACTREC* slot[ACT_SLOTS]; /* null: free */
  ACTION_FN entry[ACT_SLOTS];
  int32_t system_start;
  int32_t user_start;
  int32_t next_free; /* highest slot in use + 1 */
} ACTTABLE;

/* A binding failure: kind 0 the module could not be loaded, 1 the entry
 * could not be resolved. */
#define ACT_FAIL_MODULE 0
#define ACT_FAIL_ENTRY 1
typedef struct ACTFAIL {
  char module[ACT_MODULE_LEN];
  int32_t kind;
  char entry[ACT_ENTRY_LEN];
  int32_t rc; /* CS return code */
  char key[ACT_KEY_LEN + 1];
} ACTFAIL;

typedef struct ACTFAILS {
  int32_t count;
  ACTFAIL item[ACT_SLOTS];
} ACTFAILS;

struct STHEADER;
struct STEP;

/* Appends the actions of `file` (allocating the table when *table is
 * null); *free_slots is updated. 0, 4 when no slot is in use, or a DBIFC
 * code. A system key outside "/1" to "/500", a slot already taken and a
 * named action past the last slot are skipped. */
int16_t LoadActionTable(int16_t session, ACTTABLE** table, const char* file, int16_t* free_slots);
/* Writes new records (added) and changed ones (stored, time stamp). 0 or
 * the first DBIFC code. */
int16_t StoreActionTable(int16_t session, ACTTABLE* table, const char* file);
/* 0 and the slot, or 4. */
int16_t ActionKeySearch(const ACTTABLE* table, const char* key, int32_t* index);
int16_t ActionOldNumSearch(const ACTTABLE* table, int16_t old_number, int32_t* index);
void DeleteActionTable(ACTTABLE* table);
/* Binds every action (modules loaded once, by plain name, never from a
 * name holding a path); *fails receives the failures (free with
 * FreeActionFailures). 0, or -1 without memory. */
int16_t ActionDllAddress(ACTTABLE* table, ACTFAILS** fails);
void FreeActionFailures(ACTFAILS* fails);
/* 1 when an action the application uses was not bound (messages logged). */
int16_t checkdll_prod(const ACTFAILS* fails, const ACTTABLE* table, const struct STHEADER* header);
void checkdll(const struct STEP* step, const ACTFAILS* fails, const ACTTABLE* table);
/* The bound entry of the step's key, or null. */
ACTION_FN apm_action_of(const ACTTABLE* table, const char* key, int32_t* index);

#ifdef __cplusplus
}

#define ACTREC_AT(field, off) static_assert(offsetof(ACTREC, field) == (off), #field)
ACTREC_AT(type, 17);
ACTREC_AT(parm, 24);
ACTREC_AT(required, 196);
ACTREC_AT(optional, 198);
ACTREC_AT(label, 200);
ACTREC_AT(key, 515);
ACTREC_AT(module, 523);
ACTREC_AT(entry, 532);
ACTREC_AT(address, 549);
ACTREC_AT(old_number, 556);
ACTREC_AT(stamp, 558);
ACTREC_AT(changed, 570);
ACTREC_AT(is_new, 572);
ACTREC_AT(stored, 576);
#undef ACTREC_AT
static_assert(sizeof(ACTPARM) == 43);
static_assert(sizeof(ACTREC) == ACT_RECORD_SIZE);
#endif

#endif
