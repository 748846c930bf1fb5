/* Configuration variables, the system data file and the environment.
 * Exported by COMNLIB. */
#ifndef VS_GPARM_H
#define VS_GPARM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Variable files read with getgparm. */
#define GPARM_GLOBAL_FILE "VSGBL.CFG"    /* global settings */
#define GPARM_SYSTEM_FILE "T_SYSTEM.SPL" /* global settings */
#define GPARM_LOG_FILE "TMSDEF.CFG"      /* log settings */
#define GPARM_LINE_MAX 83                /* a longer line is read in pieces */

/* Reads the value of `name` from the variable file `path`: the first line
 * whose name equals it ignoring case. `out` receives at most `maxlen`
 * characters and a NUL (it holds maxlen + 1 bytes); it is empty when the
 * file cannot be opened or holds no such name. The result carries no
 * meaning (0). */
int getgparm(const char* path, const char* name, char* out, int maxlen);

/* A number of bytes of the variable file: the decimal value of `name`, or
 * `fallback` when it is missing or not a plain number. */
unsigned long long getgparm_bytes(const char* path, const char* name, unsigned long long fallback);

/* The free space of the file system that no kept file or trace takes:
 * "store_free_reserve" of GPARM_GLOBAL_FILE. */
#define GPARM_FREE_RESERVE "store_free_reserve"
#define GPARM_FREE_RESERVE_DEFAULT (64ULL << 20)
/* The total bytes of one component's trace files (default 16 MB). */
#define GPARM_TRACE_TOTAL "trace_total_max"
#define GPARM_TRACE_TOTAL_DEFAULT (16ULL << 20)

/* The system data file. */
#define SYSDATA_FILE "SYSDATA.SYS"
#define SYSDATA_OUT_SIZE 256

/* Results of GetSysData. */
#define SYSDATA_FOUND 0
#define SYSDATA_NO_FILE 0      /* no file: the output stays a single blank */
#define SYSDATA_NOT_FOUND (-1) /* null or empty argument, key absent */
#define SYSDATA_BAD_LEAD 2     /* the file does not start with 0x01 */
#define SYSDATA_BAD_CRC 4      /* a damaged line before the key was found */

/* Reads the value of `key` (ignoring case) from "SYSDATA.SYS" in the
 * current directory into `out` (SYSDATA_OUT_SIZE bytes). The output is
 * first set to a single blank, which it keeps unless the key is found.
 * A file that cannot be opened gives 0 (SYSDATA_NO_FILE) with the single
 * blank, as though every key held it. */
int GetSysData(const char* key, char* out);

/* The value of an environment variable as COMNLIB sees it, or null. */
char* dll_getenv(const char* name);

#ifdef __cplusplus
}
#endif

#endif
