/* Tone detection definitions: the record each tone table entry holds, the
 * tone classes and types, and the reader that fills the six tone tables of
 * PHGLOBAL from the configuration's "TONE_DET" statement (part of PHBOOT). */
#ifndef VS_TONEDEF_H
#define VS_TONEDEF_H

#include <stddef.h>
#include <stdint.h>

#include "pib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Tone classes ("TONECLASS=") and their tables. */
#define TONE_CLASS_HANGUP 1   /* "HANGUP"   hntQXHangUp */
#define TONE_CLASS_DTONE 2    /* "DTONE"    hntQXDTone */
#define TONE_CLASS_BUSY 3     /* "BUSY"     hntQXBusy */
#define TONE_CLASS_RINGBACK 4 /* "RINGBACK" hntQXRingBack */
#define TONE_CLASS_FAX 5      /* "FAX"      hntQXFAX */
#define TONE_CLASS_USER 6     /* "USERTERM" hntQXUser */
#define TONE_CLASSES 6

/* Tone types ("TONETYPE="). */
#define TONE_SINGLE_EDGE 1
#define TONE_DUAL_EDGE 2
#define TONE_SINGLE_DURATION 3
#define TONE_DUAL_DURATION 4
#define TONE_SINGLE_CADENCE 5
#define TONE_DUAL_CADENCE 6
#define TONE_SINGLE_FREQUENCY 7
#define TONE_DUAL_FREQUENCY 8
#define TONE_TYPE_INVALID 999 /* written by the line sub-server's check */

/* "TONE_EDGE=". */
#define TONE_EDGE_LEADING 1
#define TONE_EDGE_TRAILING 2

#define TONE_ID_LEN 10 /* "ID=": blank-padded, no NUL */

/* Tone definition: the data block of a tone table entry, 36 bytes, every
 * field at its natural (even) offset. The reader zeroes it and fills the
 * fields of its type. usType and usToneId are the two fields written after
 * start-up (by the line sub-server's check of the tables, which gives each
 * tone its identifier or marks it TONE_TYPE_INVALID); readers on other
 * threads use tonedef_get/tonedef_put on them. */
typedef struct TONEDEF {
  uint16_t usClass; /* TONE_CLASS_* */
  uint16_t usType;  /* TONE_* type */
  char achId[TONE_ID_LEN];
  uint16_t usFreq1;
  uint16_t usFreqDev1;
  uint16_t usFreq2;
  uint16_t usFreqDev2;
  uint16_t usOnTime;
  uint16_t usOnTimeDev;
  uint16_t usOffTime;
  uint16_t usOffTimeDev;
  uint16_t usEdge; /* TONE_EDGE_* */
  uint16_t usRepetitions;
  uint16_t usToneId; /* 0 from the reader; the line sub-server's tone identifier */
} TONEDEF;

static inline uint16_t tonedef_get(const uint16_t* field) {
  return __atomic_load_n(field, __ATOMIC_ACQUIRE);
}
static inline void tonedef_put(uint16_t* field, uint16_t value) {
  __atomic_store_n(field, value, __ATOMIC_RELEASE);
}

/* Results of the reader. */
#define TONE_RC_DEFINITION (-17) /* a tone definition is wrong */
#define TONE_RC_FAILURE (-99)    /* parser or table failure */

/* Creates the six tone tables (4 slots each) in class order: 0, or
 * TONE_RC_FAILURE after message 3645 for each table that failed. */
int16_t tone_create_tables(PIB* pib);

/* Defines the tones of a "TONE_DET" statement text, one per "TONECLASS="
 * sub-statement: 0, TONE_RC_DEFINITION or TONE_RC_FAILURE; the first
 * failing tone ends the definitions (earlier tones stay). */
int16_t tone_define(PIB* pib, const char* statement);

#ifdef __cplusplus
}
static_assert(sizeof(TONEDEF) == 36, "tone definition");
static_assert(offsetof(TONEDEF, achId) == 4 && offsetof(TONEDEF, usFreq1) == 14 &&
                  offsetof(TONEDEF, usRepetitions) == 32 && offsetof(TONEDEF, usToneId) == 34,
              "tone definition layout");
#endif

#endif
