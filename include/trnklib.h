/* TRNKLIB: the line utilities of the line sub-servers: the tone
 * definitions on a line's voice channel and the new-call and end-call
 * signals to the other components of a line's session. */
#ifndef VS_TRNKLIB_H
#define VS_TRNKLIB_H

#include <stdint.h>
#include <stdio.h>

#include "pib.h"
#include "voxlib.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TRNKLIB_API __attribute__((visibility("default")))

/* Tells every other component instance attached to the line's session that
 * a call starts (ends): components 1, 4, 7 to 16 get TSID_NEWCALL
 * (TSID_ENDCALL); the voice instance gets VPID_NEWCALL (VPID_ENDCALL) and
 * is waited for (VPID_CALLMSGREP, bounded by PHSUBR_RESPONSE_WAIT ms of the
 * boards' media clock) before components 7 to 16 hear of it. */
/* Checks the six tone tables once per process: each valid tone gets its
 * identifier (1, 2, ... over the tables in class order), an invalid one
 * type 999 and identifier 9999 after its operator message. 0, or 1 when a
 * table cannot be read (then checked again by the next call). */
TRNKLIB_API int16_t nu_checktones(PIB* pib, int16_t unused1, int16_t unused2);
/* Flag 2: builds the hang-up and user tones on the channel; flag 1: changes
 * the standard call-progress tones (enhanced only). *hup_list receives the
 * process's hang-up tone list (identifiers ended by 255), or null. 0 or 1. */
TRNKLIB_API int16_t nu_settones(PIB* pib, int16_t chan, uint16_t flags, uint16_t enhanced,
                                unsigned char** hup_list);
/* Prints the six tables. */
TRNKLIB_API void nu_printtones(PIB* pib, FILE* file);

/* Prepares the channel for call-progress analysis (standard, or enhanced
 * with the configured standard tones); with a log, its lines and the
 * parameter block. 0, or 1 when a voice library call failed. */
TRNKLIB_API int16_t nu_initCPA(PIB* pib, int16_t chan, uint16_t enhanced, FILE* log, DX_CAP* cap);
/* The hang-up termination tables of a line (host memory, never freed):
 * silence, non-silence, loop current off, the two pattern entries and one
 * entry per hang-up tone, each only when given; *nosil is the table
 * without its silence entry. Both null when nothing is given. */
TRNKLIB_API void nu_initHUPTpt(PIB* pib, DV_TPT** full, DV_TPT** nosil, uint16_t silence,
                               uint16_t nonsilence, uint16_t lcoff, uint16_t pm1, uint16_t pm2,
                               uint16_t pm3, uint16_t pm4, uint16_t pm5, unsigned char* tones);
TRNKLIB_API int nu_printCAP(PIB* pib, const DX_CAP* cap, FILE* file);
/* Reads "vststplt.cfg" of the current directory, once per process: 0, or 1
 * after a file error (operator messages 3810 to 3813). */
TRNKLIB_API int16_t nu_inittemplates(PIB* pib);
/* Writes the given fields of every template into the board: 0 or 1. */
TRNKLIB_API int16_t nu_settemplates(PIB* pib, int16_t board);
/* The templates as "vststplt.cfg" statements. */
TRNKLIB_API void nu_printtemplates(PIB* pib, FILE* file);

/* Diagnostic recorder ("DIAG_RECORD=" value "line[,CPA line[,delay ms]]"):
 * 0 set up, 1 resource or voice library failure (no recorder), 2 a bad
 * value (no recorder). Files go to VS_DIAGREC_DIR, else "diagrec" in the
 * current directory, owner-only. */
TRNKLIB_API int16_t nu_initrecord(PIB* pib, char* value);
TRNKLIB_API int16_t nu_startCPArecording(PIB* pib, uint16_t bus_type, int16_t peb, uint32_t sc_ts,
                                         uint16_t bus_law);
TRNKLIB_API int16_t nu_stopCPArecording(PIB* pib, FILE* log);
TRNKLIB_API int16_t nu_startrecording(PIB* pib, int16_t line, uint16_t bus_type, int16_t peb,
                                      uint32_t sc_ts, uint16_t bus_law);
TRNKLIB_API int16_t nu_stoprecording(PIB* pib, FILE* log);
/* Serves NIFID_DIAGRECREQ ({u16 action}) and answers NIFID_DIAGRECREP to
 * the sender: 0, -3 or -5. */
TRNKLIB_API int16_t nu_diagrecordcmd(PIB* pib, uint32_t sender, const void* request,
                                     uint16_t bus_type, int16_t peb, uint32_t sc_ts,
                                     uint16_t bus_law);
TRNKLIB_API void nu_dumprecord(FILE* file, void* block);
TRNKLIB_API void nu_dumpgenrecord(FILE* file);

TRNKLIB_API void nu_signalnewcall(PIB* pib);
TRNKLIB_API void nu_signalendcall(PIB* pib);

#ifdef __cplusplus
}
#endif

#endif /* VS_TRNKLIB_H */
