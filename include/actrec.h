/* The action record: one per action in the system action database
 * ("SYSACT.TB" + language letter) and the user action database
 * ("USERACT.TB" + language letter), DBIFC databases of key length 8 and
 * records of 642 bytes. It tells the executors which entry point of which
 * action module a step's action key calls, with its parameters and the
 * labels of its result edges. The application data server writes it; the
 * executors' action tables read it.
 *
 * Little-endian, packed; texts NUL-terminated unless said otherwise. */
#ifndef VS_ACTREC_H
#define VS_ACTREC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ACTREC_SIZE 642
#define ACTREC_KEY_LEN 8
#define ACTREC_PARMS 4
#define ACTREC_LABELS 15
#define ACTREC_NAME_LEN 17
#define ACTREC_TYPE_USER "USER"
#define ACTREC_TYPE_SYSTEM "SYSTEM"
#define ACTREC_SYSTEM_MODULE "VERBS"
#define ACTREC_USER_DB "USERACT.TB"  /* + the screen language letter */
#define ACTREC_SYSTEM_DB "SYSACT.TB" /* + the screen language letter */

/* Parameter kinds. */
#define ACTREC_PARM_NONE 0
#define ACTREC_PARM_REQUIRED 1
#define ACTREC_PARM_OPTIONAL 2

#pragma pack(push, 1)

typedef struct ACTREC_PARM {
  char kind; /* ACTREC_PARM_* */
  char name[21];
  char text[21];
} ACTREC_PARM;

typedef struct ACTREC {
  char name[ACTREC_NAME_LEN]; /* at most 16 characters */
  char type[7];               /* ACTREC_TYPE_* */
  ACTREC_PARM parms[ACTREC_PARMS];
  int16_t required; /* parameters of kind 1 */
  int16_t accepted; /* parameters of kind 1 or 2 */
  char labels[ACTREC_LABELS][21];
  /* '/' and the system action number ("/08", blank-padded) or the user
   * action's seven hexadecimal digits and a NUL: the record's key. */
  char key[ACTREC_KEY_LEN];
  char module[9];     /* action module, file name without extension */
  char entry[17];     /* entry point name */
  uint8_t address[4]; /* filled in by the executors when bound */
  uint8_t reserved1[3];
  int16_t old_number;    /* number of the action in old-format steps */
  int16_t changed_at[6]; /* hour, minute, second, day, month, year (local time) */
  int16_t changed;       /* the in-memory record must be written back */
  int16_t added;         /* the in-memory record must be added */
  int16_t reserved2;
  int16_t stored; /* a changed record was written back */
  uint8_t reserved3[64];
} ACTREC;

#pragma pack(pop)

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(ACTREC_PARM) == 43);
static_assert(sizeof(ACTREC) == ACTREC_SIZE);
static_assert(offsetof(ACTREC, parms) == 24);
static_assert(offsetof(ACTREC, required) == 196 && offsetof(ACTREC, accepted) == 198);
static_assert(offsetof(ACTREC, labels) == 200);
static_assert(offsetof(ACTREC, key) == 515 && offsetof(ACTREC, module) == 523);
static_assert(offsetof(ACTREC, entry) == 532 && offsetof(ACTREC, address) == 549);
static_assert(offsetof(ACTREC, old_number) == 556 && offsetof(ACTREC, changed_at) == 558);
static_assert(offsetof(ACTREC, changed) == 570 && offsetof(ACTREC, stored) == 576);
#endif

#endif
