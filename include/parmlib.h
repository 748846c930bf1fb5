/* PARMLIB: parameter files of the Telephony Server (libparmlib.so).
 *
 * A parameter data file is a scrambled line file (scramble.h) of statements
 * "PARM_ID=" id "VALUE=" value ";". A sub-server's configuration statement
 * names a default file ("DEF_FILE="), optional files for all cards
 * ("ALL_CARD_FILE="), this card ("CARD_FILE=") and all channels
 * ("ALL_CHAN_FILE="), and per-channel files in "CHAN=" sub-statements
 * ("CHAN_FILE="). Look-ups fall back from the most specific file to the
 * default one. Every function takes the caller's PIB first. */
#ifndef VS_PARMLIB_H
#define VS_PARMLIB_H

#include <stdint.h>

#include "cfgparse.h"
#include "nametbl.h"
#include "pib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results. */
#define PRM_RC_OK 0
#define PRM_RC_FAILED 1
#define PRM_RC_DUPLICATE 2 /* prmload: an id twice; prmcfginit: no "DEF_FILE=" */
#define PRM_RC_NOT_FOUND 3

/* Look-up modes: a missing parameter is reported as an error, as a
 * warning, or (any other value) not at all. */
#define PRM_MODE_ERROR 100
#define PRM_MODE_WARNING 101
#define PRM_MODE_QUIET 102

/* Ids hold at most this many characters in the files the tools write;
 * longer ones are kept as they are. */
#define PRM_ID_MAX 11

/* One channel of a configuration context. */
typedef struct PRM_CHAN {
  int32_t lShared;    /* 1: the text belongs to a lower channel of the same range */
  char* pszSubStmt;   /* the channel's "CHAN=" sub-statement, null: none */
  int16_t sFileIndex; /* its channel file in the file-name table, -1: none */
} PRM_CHAN;

/* Configuration context: the caller provides it, prmcfginit fills it,
 * prmcfgend empties it. */
typedef struct PRM_CFG {
  uint16_t usChannels;  /* channels (instances) of the statement */
  PRM_CHAN* pChan;      /* usChannels entries */
  char* pszStmt;        /* the configuration statement (the context's copy) */
  CFG_WORKAREA* pWork;  /* parser work area */
  uint16_t usChanFiles; /* distinct channel files */
  HNT hntFileNames;     /* "CHAN_FILE=" names, no data */
  HNT* phntChan;        /* usChanFiles loaded channel files, in file-name order */
  HNT hntDefault;       /* "DEF_FILE=" */
  HNT hntAllCard;       /* "ALL_CARD_FILE=" */
  HNT hntCard;          /* "CARD_FILE=" */
  HNT hntAllChan;       /* "ALL_CHAN_FILE=" */
  void* pPrivate;       /* the library's own state (look-up lock and answers) */
} PRM_CFG;

/* Loads one parameter file into a new table (key id, data the value text
 * with its NUL). 0, 1 or 2; on 1 and 2 the table is gone and *table null. */
int16_t prmload(PIB* pib, const char* file, HNT* table);

/* The value of `id` from the first table that has it: channel, board,
 * default (each may be null). 0, or 3 (mode 100/101 log it). The value is
 * the table's own text: read only, valid as long as the table. */
int16_t prmgetvalue(PIB* pib, const char* id, HNT channel, HNT board, HNT deflt, int16_t mode,
                    const char** value);

/* Builds the context of a statement for `channels` channels: its "CHAN="
 * structure and, with `load` set, its parameter files. 0, 1 or 2 (on a
 * failure the context is released). */
int16_t prmcfginit(PIB* pib, uint16_t channels, const char* statement, int16_t load, PRM_CFG* cfg);

/* Releases everything of the context and clears it. 0. */
int16_t prmcfgend(PIB* pib, PRM_CFG* cfg);

/* The keyword's value in the channel's (1-based) "CHAN=" sub-statement,
 * else anywhere in the statement (a channel outside 1 to the count has no
 * sub-statement). 0, 3 (mode 100: message 3651, 101: message 3652), or 1
 * without a built context. The value stays valid until prmcfgend. */
int16_t prmgetcfgvalue(PIB* pib, PRM_CFG* cfg, uint16_t channel, const char* keyword, int16_t mode,
                       const char** value);

/* The id's value from the channel's file, the all-channel file or the
 * default file. 0, 3, or 1 for a channel outside 1 to the channel count. */
int16_t prmgetchanvalue(PIB* pib, PRM_CFG* cfg, uint16_t channel, const char* id, int16_t mode,
                        const char** value);

/* The id's value from the card file, the all-card file or the default
 * file. 0 or 3 (1 without a context). */
int16_t prmgetcardvalue(PIB* pib, PRM_CFG* cfg, const char* id, int16_t mode, const char** value);

/* Reports a parser code as operator messages of the given kind: code 113
 * as message 3627 ("cfg-" and text), any other as the two texts of
 * CFG_Error (code 0: the location only). */
void prmreportcfger(PIB* pib, CFG_WORKAREA* work, int32_t code, int16_t kind, const char* text);

#ifdef __cplusplus
}
#endif

#endif
