/* Trace settings, the trace line writer and the call trace of SYSK.
 *
 * Every component owns a TRACE_BLOCK, fills it from a setting text with
 * trace_block_init and writes its lines through trace_block_write (or
 * rur_com_trace directly), so every trace file of the system has one line
 * format. The writer lives in libsysk.so; COMNLIB links SYSK, so its users
 * reach the same functions. */
#ifndef VS_CSTRACE_H
#define VS_CSTRACE_H

#include <stdint.h>
#include <stdio.h>

#include "sysk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Trace level flags: byte 0 is the on flag, bytes 1 to 9 the levels
 * (0 off, any other value on, 'T' on with a time stamp on each line). */
#define TRACE_LEVEL_FLAGS_SIZE 10

/* Levels */
#define TRACE_LVL_FLOW 1    /* Enter, Exit, Parm */
#define TRACE_LVL_EVENT 2   /* events and errors */
#define TRACE_LVL_DETAIL 3  /* detail events */
#define TRACE_LVL_HEX 4     /* hexadecimal dumps */
#define TRACE_LVL_MEMORY 5  /* memory allocation and release */
#define TRACE_LVL_STORAGE 7 /* storage dumps */
#define TRACE_LVL_LOCK 9    /* locks */

/* Line types */
#define TRACE_FLOW 1        /* kinds below */
#define TRACE_EVENT 2       /* text, "=" value when non-zero */
#define TRACE_DETAIL 3      /* text, "=" value when non-zero */
#define TRACE_HEXDUMP 4     /* kind selects the header; text = data, value = length */
#define TRACE_MEMORY 5      /* kind 0 alloc, else free; text = address, value = size */
#define TRACE_STORAGEDUMP 7 /* always written; text = data, value = length */
#define TRACE_LOCK 9        /* kind 0 request, 1 get, 2 free; text = lock name or pointer */
#define TRACE_EVENT_U 12    /* "=" unsigned value, always */
#define TRACE_DETAIL_U 13   /* "=" unsigned value, always */
#define TRACE_EVENT_RC 22   /* "=" signed value, always (failing system call) */
#define TRACE_DETAIL_VAL 23 /* "=" signed value, always */
#define TRACE_DETAIL_HEX 24 /* "=" hexadecimal value, always */
#define TRACE_EVENT_HEX 26  /* "=" hexadecimal value, always */
#define TRACE_FLUSH 98      /* in-memory mode: flush the ring of the file */
#define TRACE_ALWAYS 99     /* always written, suffix as type 2 */

/* Kinds of flow lines */
#define TRACE_ENTER 0     /* "Enter " text, depth + 1 */
#define TRACE_EXIT 1      /* "Exit " text, depth - 1 */
#define TRACE_EXIT_RC 3   /* "Exit " text " RC=" value, depth - 1 */
#define TRACE_EXIT_NORC 4 /* text alone; ends an operation for the call trace */
#define TRACE_PARM 5      /* "Parm " text */

/* Trace file argument that sends lines to standard output. */
#define TRACE_STDOUT ((FILE*)(intptr_t)-1)

/* Results of trace_block_init */
#define TRACE_INIT_OK 0
#define TRACE_INIT_NOFILE 1
#define TRACE_INIT_OFF 9998
#define TRACE_INIT_NOLEVEL 9999

/* Trace block: one per component, owned by it. Never leaves the process. */
typedef struct TRACE_BLOCK {
  int32_t on;         /* 1 when the block has been set on */
  FILE* file;         /* where lines go; NULL nowhere; TRACE_STDOUT standard output */
  int32_t depth;      /* call depth, raised by Enter and lowered by Exit lines */
  int32_t dump_limit; /* most data bytes of one dump (types 4 and 7); 0 no limit */
  uint8_t levels[TRACE_LEVEL_FLAGS_SIZE]; /* trace level flags */
} TRACE_BLOCK;

/* Fills the levels of the block from a setting text ("NO"/"OFF", "YES"/"ON",
 * digits 1-9 each optionally preceded by 'T') and, given a path, creates
 * that trace file. 0 on; 9998 switched off; 9999 no level digit (block
 * unchanged for both); 1 the file cannot be created. Without a path the
 * block keeps the file it has. */
int32_t trace_block_init(const char* path, const char* setting, TRACE_BLOCK* block);

/* Writes one line through rur_com_trace with the block's file, levels and
 * depth; dumps are cut to the dump limit; time-stamped when the level of
 * the type is 'T'. */
void trace_block_write(int32_t type, int32_t kind, const char* text, int32_t value,
                       TRACE_BLOCK* block);

/* The trace line writer. unused: callers pass 0. file: stream, NULL or
 * TRACE_STDOUT. levels: 10 trace level flags. depth: call depth, updated by
 * flow lines (atomically). stamp: non-zero asks for a time stamp. */
void rur_com_trace(int32_t unused, FILE* file, const uint8_t* levels, int32_t* depth, int32_t type,
                   int32_t kind, const char* text, int32_t value, int32_t stamp);

/* Creates (truncates) a trace file for binary writing. 0 open; 1 not (out NULL).
 * A file opened here is bounded: past half the total bound it is renamed
 * to its name and ".1" (the file renamed before it goes) and started
 * afresh, so the two stay within about the bound; while the free space of
 * its file system is below the reserve, its lines are dropped. */
int32_t RUROpenTraceFile(const char* path, FILE** out);

/* The bounds of the files RUROpenTraceFile opens, read at each open: the
 * total bytes of one trace (0: none; default RUR_TRACE_TOTAL_DEFAULT) and
 * the free space no line takes (0: none; default RUR_TRACE_RESERVE_DEFAULT).
 * COMNLIB gives the installation's settings when it loads. */
#define RUR_TRACE_TOTAL_DEFAULT (16ULL << 20)   /* GPARM_TRACE_TOTAL_DEFAULT */
#define RUR_TRACE_RESERVE_DEFAULT (64ULL << 20) /* GPARM_FREE_RESERVE_DEFAULT */
typedef void (*RUR_TRACE_BOUNDS_FN)(uint64_t* total, uint64_t* reserve);
void RURTraceBoundsFrom(RUR_TRACE_BOUNDS_FN fn);

/* Call trace of SYSK (also set from the environment variable CS_TRACE when
 * the library loads: "levels[;categories]").
 * level: "N..." switches it off; "Y..."/"T..."/digits switch it on.
 * category: NULL or "A..." all, else digits 0-9 (1 shared memory,
 * 2 semaphores, 9 everything else). type: 0 process-wide, 1 per thread
 * (thread id as cs_thread_id gives it). file: an open stream, or NULL for
 * the file "CS" + process id + ".OUT" in the current directory. */
CS_RC cs_trace_set(const char* level, const char* category, int32_t type, uint32_t thread_id,
                   FILE* file);

/* Writes one line of the call trace for the calling thread. Returns 0. */
CS_RC cs_trace(int32_t type, int32_t kind, const char* text, int32_t value);

void SrvTrace(
    void* path_entry, int32_t type, int32_t kind, const char* text,
    int32_t value); /* path entry trace (pathent.h): written only when the entry's on flag is set */

#ifdef __cplusplus
}
#endif

#endif
