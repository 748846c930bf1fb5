/* SYSK: threads, processes, modules and pipes.
 * Every operation returns a CS return code (sysk.h) and never throws,
 * except cs_thread_id and cs_thread_end. */
#ifndef VS_SYSK_PROC_H
#define VS_SYSK_PROC_H

#include <stdint.h>

#include "sysk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Handle records ------------------------------------------------------
 * Records that never leave the process: a four-character tag followed by
 * native-width fields. Offsets are fixed by the constants below. */

#define CS_TAG_PROCESS "CSPR"
#define CS_TAG_MODULE "CSMD"
#define CS_TAG_PIPE "CSPI"

/* Process record, owned by the caller.
 *   tag      "CSPR"
 *   pid      process id (0 after a synchronous create)
 *   handle   the process handle: a pidfd (file descriptor, always >= 3),
 *            closed by cs_process_close. It becomes readable when the
 *            process ends, so it can be polled or handed to
 *            cs_sem_multiwait; it stays valid after the process ended.
 *   exitcode exit code after a synchronous create: the exit status, or
 *            128 + signal number for a process ended by a signal. */
typedef struct CS_PROCESS {
  char tag[4];
  uint32_t pid;
  intptr_t handle;
  int32_t exitcode;
  int32_t reserved;
} CS_PROCESS;

#define CS_PROCESS_OFF_TAG 0
#define CS_PROCESS_OFF_PID 4
#define CS_PROCESS_OFF_HANDLE 8
#define CS_PROCESS_OFF_EXITCODE 16
#define CS_PROCESS_SIZE 24

/* Module record, allocated by cs_module_load, freed by cs_module_free.
 *   handle   the loader's handle (dlopen). */
typedef struct CS_MODULE {
  char tag[4];
  uint32_t reserved;
  void* handle;
} CS_MODULE;

#define CS_MODULE_OFF_TAG 0
#define CS_MODULE_OFF_HANDLE 8
#define CS_MODULE_SIZE 16

/* Pipe record, allocated by cs_pipe_create / cs_pipe_duphandle, freed by
 * cs_pipe_close.
 *   handle   file descriptor of one pipe end. */
typedef struct CS_PIPE {
  char tag[4];
  uint32_t reserved;
  intptr_t handle;
} CS_PIPE;

#define CS_PIPE_OFF_TAG 0
#define CS_PIPE_OFF_HANDLE 8
#define CS_PIPE_SIZE 16

/* A pipe pair: the read end's record, then the write end's record. */
typedef struct CS_PIPEPAIR {
  CS_PIPE* read;
  CS_PIPE* write;
} CS_PIPEPAIR;

/* ---- Threads ------------------------------------------------------------ */

typedef void (*CS_THREADFN)(void* arg);

#define CS_PRIORITY_LOWEST 1
#define CS_PRIORITY_NORMAL 2
#define CS_PRIORITY_HIGHEST 3

CS_RC cs_thread_sleep(uint32_t milliseconds);
/* Starts fn(arg) on a new thread; returns once the thread has stored its
 * id in *tid. Validation: fn non-null, stack size >= 8192 and a multiple
 * of 4096, tid writable. */
CS_RC cs_thread_begin(CS_THREADFN fn, uint32_t stacksize, void* arg, uint32_t* tid);
void cs_thread_end(void) __attribute__((noreturn));
CS_RC cs_thread_query(uint32_t* tid);
uint32_t cs_thread_id(void);
/* 1 lowest, 2 normal, 3 highest (nice: process base + 10, base, base - 10). */
CS_RC cs_thread_sched(uint32_t priorityclass);

/* ---- Processes ---------------------------------------------------------- */

#define CS_PROCESS_SYNC 1
#define CS_PROCESS_ASYNC 2
/* Added to a mode: the child inherits no descriptor but 0, 1 and 2. */
#define CS_PROCESS_NO_INHERIT 0x10u

/* args: null, or two NUL-terminated texts one after the other (normally the
 * program name, then the arguments); the command line is the first, a blank
 * and the second. The child starts in a process group of its own. */
CS_RC cs_process_create(const char* program, const char* args, uint32_t mode, CS_PROCESS* rec);
/* Opens the process whose id is set in rec; fills tag and handle. */
CS_RC cs_process_open(CS_PROCESS* rec);
CS_RC cs_process_query(CS_PROCESS rec, uint32_t* pid);
CS_RC cs_process_child_query(CS_PROCESS rec, uint32_t* running);
CS_RC cs_process_wait(CS_PROCESS* rec, int32_t timeout);
/* Break to the process group whose id is the record's process id (SIGINT). */
CS_RC cs_process_kill(CS_PROCESS rec);
CS_RC cs_process_close(CS_PROCESS rec);

/* ---- Modules ------------------------------------------------------------ */

/* name: any case, optional ".DLL"/".EXE"; X finds libx.so in the program's
 * directory, the current directory, then the loader's path. */
CS_RC cs_module_load(const char* name, CS_MODULE** rec);
CS_RC cs_module_free(CS_MODULE* rec);
/* "_name@N" is looked up as "name". */
CS_RC cs_module_getprocaddr(CS_MODULE* rec, const char* name, void** addr);
CS_RC cs_module_getname(char* buffer, uint32_t length);
/* out: at least 20 bytes, "yyyy-mm-dd hh:mm:ss" (UTC), "unavailable" or
 * "file not found". */
CS_RC cs_module_getlinktime(const char* file, char* out);

/* ---- Pipes -------------------------------------------------------------- */

#define CS_STD_INPUT 0
#define CS_STD_OUTPUT 1
#define CS_STD_ERROR 2

CS_RC cs_pipe_create(CS_PIPEPAIR* pair, uint32_t size);
CS_RC cs_pipe_write(CS_PIPE* pipe, const void* buffer, uint32_t length, uint32_t* written);
CS_RC cs_pipe_read(CS_PIPE* pipe, void* buffer, uint32_t length, uint32_t* read);
CS_RC cs_pipe_close(CS_PIPE* pipe);
CS_RC cs_pipe_duphandle(CS_PIPE* pipe, CS_PIPE** dup);
CS_RC cs_pipe_setstdhandle(uint32_t which, CS_PIPE* pipe);
CS_RC cs_pipe_setinput(CS_PIPEPAIR* pair);
CS_RC cs_pipe_setoutput(CS_PIPEPAIR* pair);

/* ---- Memory handed out by other libraries ------------------------------ */

/* Frees a block of the C heap (malloc) that another library handed out. */
CS_RC cs_locmem_free(void* block);

#ifdef __cplusplus
} /* extern "C" */

/* Second form: open the process with the given id into rec. */
inline CS_RC cs_process_open(uint32_t pid, CS_PROCESS* rec) {
  if (rec == nullptr) return CS_RC_INVALID_PARAMETER;
  rec->pid = pid;
  return cs_process_open(rec);
}

static_assert(sizeof(CS_PROCESS) == CS_PROCESS_SIZE);
static_assert(__builtin_offsetof(CS_PROCESS, pid) == CS_PROCESS_OFF_PID);
static_assert(__builtin_offsetof(CS_PROCESS, handle) == CS_PROCESS_OFF_HANDLE);
static_assert(__builtin_offsetof(CS_PROCESS, exitcode) == CS_PROCESS_OFF_EXITCODE);
static_assert(sizeof(CS_MODULE) == CS_MODULE_SIZE);
static_assert(__builtin_offsetof(CS_MODULE, handle) == CS_MODULE_OFF_HANDLE);
static_assert(sizeof(CS_PIPE) == CS_PIPE_SIZE);
static_assert(__builtin_offsetof(CS_PIPE, handle) == CS_PIPE_OFF_HANDLE);
#else
_Static_assert(sizeof(CS_PROCESS) == CS_PROCESS_SIZE, "CS_PROCESS layout");
_Static_assert(sizeof(CS_MODULE) == CS_MODULE_SIZE, "CS_MODULE layout");
_Static_assert(sizeof(CS_PIPE) == CS_PIPE_SIZE, "CS_PIPE layout");
#endif

#endif
