/* State tables: the 170-byte step, the old 140-byte step and the 26-byte
 * header record as the state-table file holds them, the loaded table, and
 * the loader, the startup-file reader, the step decoder and the file-name
 * helpers of the application manager.
 *
 * The records are read from files (outside input): packed, little-endian;
 * a loaded step has every text terminated within its width, and a block
 * whose length is not a whole number of steps is refused. */
#ifndef VS_STTAB_H
#define VS_STTAB_H

#include <stddef.h>
#include <stdint.h>

#include "actions.h"
#include "dblocks.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ST_MAX_STEPS 1000
#define ST_STEP_SIZE 170
#define ST_OLD_STEP_SIZE 140
#define ST_HEADER_SIZE 26
#define ST_STEPS_PER_BLOCK 30
#define ST_BLOCK_SIZE (ST_STEPS_PER_BLOCK * ST_STEP_SIZE)
#define ST_OLD_BLOCK_SIZE (ST_STEPS_PER_BLOCK * ST_OLD_STEP_SIZE)
#define ST_PARMS 4
#define ST_VALUE_LEN 17
#define ST_COMMENT_LEN 32
#define ST_FILE_SUFFIX ".st"
#define ST_HEADER_KEY ".hd"

/* Edges beside step numbers. */
#define ST_EDGE_SAVED (-1)
#define ST_EDGE_NEXT (-2)
#define ST_EDGE_ERROR (-3)

/* A code beside the DBIFC ones: a table of more than ST_MAX_STEPS steps,
 * or a block that is not a whole number of steps. */
#define ST_RC_DAMAGED 230

#pragma pack(push, 1)
typedef struct STPARM {
  char type; /* 'C', 'V' or 0 */
  char value[ST_VALUE_LEN];
} STPARM;

typedef struct STEP {
  int16_t number;
  char key[ACT_KEY_LEN];
  int16_t brk;
  int16_t edge[ACT_EDGES];
  char comment[ST_COMMENT_LEN];
  STPARM parm[ST_PARMS];
  uint8_t incomplete;
  uint8_t reserved[23];
} STEP;

typedef struct OLDSTEP {
  int16_t number;
  int16_t old_action;
  int16_t brk;
  int16_t edge[ACT_EDGES];
  char comment[ST_COMMENT_LEN];
  STPARM parm[ST_PARMS];
} OLDSTEP;

typedef struct STHDREC {
  int16_t marker;
  int16_t created[6]; /* hour, minute, second, day, month, year */
  int16_t changed[6];
} STHDREC;
#pragma pack(pop)

/* A loaded table: the header record and the steps in file order, the
 * list ended by a null pointer when shorter than ST_MAX_STEPS. */
typedef struct STHEADER {
  STHDREC record;
  STEP* step[ST_MAX_STEPS];
} STHEADER;

/* ---- Loading ------------------------------------------------------------- */

/* Pushes application `name` (1 to 5 characters; no path characters) as
 * the current one: 0, -1 no memory, -2 refused by the exec hook, or the
 * code of the failed read (ST_RC_DAMAGED for a damaged or over-long
 * table, DBIFC_RC_NO_FILE for a refused name) or voice-logic open. */
int32_t vmsmload(const char* name);
/* Pops the current application. 0. */
int32_t vmsmdelt(void);
/* Reads the state table of `name` on the state-server session into a new
 * header: 0 or a code as vmsmload's. */
int32_t apm_read_table(int16_t session, const char* name, STHEADER** header);
/* Converts the blocks of the file, as read, into steps appended to
 * `header` (whose count is *count): 0, or ST_RC_DAMAGED for a block that
 * is not a whole number of steps or steps past ST_MAX_STEPS. `last` is set
 * when the block was shorter than a full one. */
int32_t apm_append_block(STHEADER* header, int32_t* count, const void* block, int32_t length,
                         int32_t old_format, const ACTTABLE* actions, int32_t* last);
void apm_free_table(STHEADER* header);
/* Number of steps of a loaded table. */
int32_t apm_step_count(const STHEADER* header);
/* One old step converted: the comment's length + 1. */
int32_t Convert(const ACTTABLE* actions, const OLDSTEP* old, STEP* step);
void SetTimeDate(int16_t* stamp);

/* ---- Language-dependent file names --------------------------------------- */

int16_t GetVoiceLangFilename(char* name, int16_t type, const char* language, int16_t form);
int16_t GetNodeVoiceLangFilename(char* name, int16_t type, const char* language, const char* node);
int16_t GetVoiceLangCodeVer(char* out, const char* language, int16_t form);

/* ---- Startup files and step decoding -------------------------------------- */

#define APM_NAME_WORD_MAX 16
#define APM_VALUE_WORD_MAX 4096

int16_t vmsmstup(const char* path, char scope);
/* The next word of `line` into `word` (APM_VALUE_WORD_MAX + 1 bytes). */
int16_t vmsmpars(const char* line, char* word, int16_t* position);
int16_t vmsmprck(const char* path);
int16_t vmsmdcod(STEP* step, int16_t* count, char* types, char** args);
/* ---- Where segments and voice logic modules live ------------------------ */

/* The data server (VCB_NAME_LEN bytes) and database file (13 bytes) of the
 * segment: 0 found, -1 nowhere. Voice segments and modules found or missing
 * are remembered until the own or common server variable changes. */
int16_t vmsmfvsg(const char* segment, char* server, char* file);
int16_t vmsmftsg(const char* segment, char* server, char* file);
/* The module into `buffer` (repeat count, time-out, then the record of the
 * largest record length the module's header gives): its length. */
int16_t vmsmrvld(const char* module, char* buffer, int16_t* length, char* server, char* file);

/* The current application's current step, or null. */
STEP* apm_current_step(void);

#ifdef __cplusplus
}

#define ST_AT(type, field, off) static_assert(offsetof(type, field) == (off), #field)
ST_AT(STEP, key, 2);
ST_AT(STEP, brk, 10);
ST_AT(STEP, edge, 12);
ST_AT(STEP, comment, 42);
ST_AT(STEP, parm, 74);
ST_AT(STEP, incomplete, 146);
ST_AT(STEP, reserved, 147);
ST_AT(OLDSTEP, old_action, 2);
ST_AT(OLDSTEP, brk, 4);
ST_AT(OLDSTEP, edge, 6);
ST_AT(OLDSTEP, comment, 36);
ST_AT(OLDSTEP, parm, 68);
ST_AT(STHDREC, created, 2);
ST_AT(STHDREC, changed, 14);
#undef ST_AT
static_assert(sizeof(STPARM) == 18);
static_assert(sizeof(STEP) == ST_STEP_SIZE);
static_assert(sizeof(OLDSTEP) == ST_OLD_STEP_SIZE);
static_assert(sizeof(STHDREC) == ST_HEADER_SIZE);
#endif

#endif
