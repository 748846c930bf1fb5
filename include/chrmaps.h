/* CHRMAPS: code-page tables, loaded by name ("CHRMAPS").
 * Tables are permutations of the 256 byte values, so every byte survives a
 * round trip PC -> EBCDIC -> PC. */
#ifndef VS_CHRMAPS_H
#define VS_CHRMAPS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CHRMAPS_OK 0
#define CHRMAPS_BAD_ARG 1    /* a null table or list */
#define CHRMAPS_NO_PAIR 2    /* the pair of code pages is not translated */
#define CHRMAPS_NO_CONVERT 3 /* the system's converter is missing */

/* Fills the 256-byte tables PC -> EBCDIC and EBCDIC -> PC for an ASCII (PC)
 * code page and an EBCDIC code page. */
int LoadCPTable(uint32_t ascii_cp, uint32_t ebcdic_cp, uint8_t* asc2ebc, uint8_t* ebc2asc);
typedef int (*LoadCPTable_fn)(uint32_t, uint32_t, uint8_t*, uint8_t*);

/* The pairs (ASCII page, EBCDIC page) that can be translated: with count 0
 * returns the number of pairs; otherwise fills at most count entries of the
 * two lists and returns the number of pairs. Negative on bad arguments. */
int LoadCPMapping(int count, uint32_t* ascii_list, uint32_t* ebcdic_list);
typedef int (*LoadCPMapping_fn)(int, uint32_t*, uint32_t*);

/* The 512-byte table of a pair: bytes 0-255 local (ASCII page) to EBCDIC,
 * bytes 256-511 EBCDIC to local. */
int QueryCPTab(uint32_t ascii_cp, uint32_t ebcdic_cp, uint8_t* table);
typedef int (*QueryCPTab_fn)(uint32_t, uint32_t, uint8_t*);

#ifdef __cplusplus
}
#endif

#endif
