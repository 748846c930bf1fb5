/* Name tables: names mapped to small indices and, optionally, to a zeroed
 * data block owned by the table. An entry never moves: its index stays
 * valid for the life of the table, so other tables keep indices instead of
 * pointers. Names are never removed one by one.
 *
 * The library is compiled into every deliverable that uses it (a static
 * library with hidden symbols); all copies share this handle layout and
 * take their memory from PHMEM, so a table made by one is read and grown
 * by another. Each table carries its own lock: names may be added while
 * other threads look names up or read entries by index. Names and data
 * blocks stay where they are; only the slot array moves when it grows. */
#ifndef VS_NAMETBL_H
#define VS_NAMETBL_H

#include <stdint.h>
#include <stdio.h>

#include "pib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NT_SLOT {
  char* pszName;   /* private copy of the name; null: free (ends the table) */
  void* pData;     /* zeroed block of ulSize bytes, or null */
  uint32_t ulSize; /* size of the data block */
} NT_SLOT;

/* The handle: what the shared variables hold. */
typedef struct NT_TABLE {
  uint16_t usSlots; /* number of slots */
  NT_SLOT* pSlots;  /* used slots form a prefix */
  uint32_t ulLock;  /* futex lock word of the table */
} NT_TABLE;
typedef NT_TABLE* HNT;

#define NT_DEFAULT_SLOTS 40 /* a creator asking for 0 slots */
#define NT_GROW_SLOTS 20    /* added to a full table */
#define NT_MAX_SLOTS 32767  /* most slots of a table (NT_Size counts in 16 bits) */
#define NT_SHORT_NAME 40    /* NT_FindLen: names below this length need no buffer */

/* Results. */
#define NT_RC_FOUND 0
#define NT_RC_ADDED 1
#define NT_RC_NO_HANDLE (-1) /* the handle cannot be allocated */
#define NT_RC_NO_SLOTS (-2)  /* the slot array cannot be allocated (or is too large) */
#define NT_RC_NOT_FOUND (-3) /* not found and not to be added */
#define NT_RC_NO_GROW (-4)   /* the table cannot grow */
#define NT_RC_NO_NAME (-5)   /* no memory for the name copy */
#define NT_RC_NO_DATA (-6)   /* no memory for the data block */
#define NT_RC_INDEX (-7)     /* index at or beyond the number of slots */
#define NT_RC_FREE_SLOT (-8) /* the slot is free */
#define NT_RC_NO_TEMP (-9)   /* NT_FindLen: no temporary buffer for a long name */
#define NT_RC_BAD_ARG (-10)  /* null handle, name or output */

/* NT_Dump data lengths besides a byte count. */
#define NT_DUMP_NONE 0
#define NT_DUMP_TEXT (-1) /* each data block as a NUL-terminated text */

/* A new table of `slots` slots (0: NT_DEFAULT_SLOTS). */
int16_t NT_Create(PIB* pib, uint16_t slots, HNT* table);

/* Looks the name up (exact: case-sensitive, else ignoring ASCII case); with
 * `add`, adds it with a zeroed data block of `size` bytes (0: none) when it
 * is absent. Index and data pointer go to the outputs that are not null.
 * NT_RC_FOUND (the size is then ignored) or NT_RC_ADDED, else a failure. */
int16_t NT_Find(PIB* pib, HNT table, const char* name, int16_t exact, int16_t add, uint32_t size,
                uint16_t* index, void** data);

/* NT_Find on the first `length` characters of `text`. */
int16_t NT_FindLen(PIB* pib, HNT table, uint16_t length, const char* text, int16_t exact,
                   int16_t add, uint32_t size, uint16_t* index, void** data);

/* The entry at `index`: its name and data pointer (either output may be
 * null). The PIB may be null. */
int16_t NT_GetData(PIB* pib, HNT table, uint16_t index, char** name, void** data);

/* Number of used slots before the first free one. */
int16_t NT_Size(PIB* pib, HNT table, int16_t* count);

/* Frees every name, data block, the slot array and the handle; the caller
 * drops its pointer. */
int16_t NT_Destroy(PIB* pib, HNT table);

/* Writes the table: its handle, each used slot, and (length 0 none, -1 each
 * data block up to and including its NUL, n > 0 its first n bytes, never
 * more than the block holds) a hexadecimal dump of the data. */
void NT_Dump(PIB* pib, HNT table, FILE* file, int16_t length);

#ifdef __cplusplus
}
#endif

#endif
