/* The REXX variable-pool bridge: in REXX mode (VCB_MODE_REXX) the variable
 * interface keeps the application's variables in the interpreter's pool.
 * Names become REXX symbols (rx_map_name); the names the bridge created are
 * listed, each after a blank, in the REXX variable "RXRUN_VARS". The
 * interpreter is the modules "REXX" and "REXXAPI" (Regina's library under
 * those names). */
#ifndef VS_RXVAR_H
#define VS_RXVAR_H

#include <stddef.h>
#include <stdint.h>

#include "vcb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RX_NAME_MAX 127   /* characters of a variable name */
#define RX_VALUE_MAX 4096 /* characters of a value VarGet returns */
#define RX_RC_NO_MODULE 10
#define RX_RC_NO_ENTRY 11

/* Entry points of the interpreter, filled by rx_load_libs. */
typedef unsigned long (*RX_POOL_FN)(void* request);
typedef unsigned long (*RX_FREE_FN)(void* memory);
typedef unsigned long (*RX_ADDMACRO_FN)(const char* name, const char* file, unsigned long position);
typedef unsigned long (*RX_DROPMACRO_FN)(const char* name);
typedef struct RX_LIBS {
  RX_POOL_FN pool;
  RX_FREE_FN free_memory;
  RX_ADDMACRO_FN add_macro;
  RX_DROPMACRO_FN drop_macro;
} RX_LIBS;

/* 0, RX_RC_NO_MODULE or RX_RC_NO_ENTRY; each failure appends a line to
 * "REXXLOAD.OUT". Loads once per process; *libs may be null. */
int32_t rx_load_libs(RX_LIBS* libs);
/* The symbol of `name` into out (RX_NAME_MAX + 1 bytes): 1, or 0 when the
 * name is null or 128 characters or more. */
int32_t rx_map_name(const char* name, char* out);

/* 1 when the block's variables live in the REXX pool (VCB_MODE_REXX). */
int32_t rx_mode(void);

/* 1 created, 0 it exists or the pool refused. */
int32_t VarCreate(const char* name);
/* 1 set, 0 refused. */
int32_t VarPut(const char* name, const char* value);
/* The value in a buffer of the global pool's value areas, or null. */
char* VarGet(const char* name);
void VarDelete(const char* name);
char* VarGetSys(const char* name, VCB* block);
void VarFreeMem(char* value, VCB* block);

#ifdef __cplusplus
}
#endif

#endif
