/* Trap report: a program that registers an exit routine gets, for a fault
 * that nothing handles (SIGSEGV, SIGBUS, SIGILL, SIGFPE, caught on an
 * alternate stack), a report appended to "VSTRAP.OUT" in its current
 * directory; then the routine is called with the exception code. Part of
 * SYSK. */
#ifndef VS_TRAP_H
#define VS_TRAP_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TRAP_FILE "VSTRAP.OUT"

/* Exception codes handed to the exit routine. */
#define CS_EXC_ACCESS_VIOLATION 0xC0000005u
#define CS_EXC_IN_PAGE_ERROR 0xC0000006u
#define CS_EXC_DATATYPE_MISALIGNMENT 0x80000002u
#define CS_EXC_ILLEGAL_INSTRUCTION 0xC000001Du
#define CS_EXC_PRIV_INSTRUCTION 0xC0000096u
#define CS_EXC_ARRAY_BOUNDS_EXCEEDED 0xC000008Cu
#define CS_EXC_FLT_DIVIDE_BY_ZERO 0xC000008Eu
#define CS_EXC_FLT_INEXACT_RESULT 0xC000008Fu
#define CS_EXC_FLT_INVALID_OPERATION 0xC0000090u
#define CS_EXC_FLT_OVERFLOW 0xC0000091u
#define CS_EXC_FLT_UNDERFLOW 0xC0000093u
#define CS_EXC_INT_DIVIDE_BY_ZERO 0xC0000094u
#define CS_EXC_INT_OVERFLOW 0xC0000095u
#define CS_EXC_STACK_OVERFLOW 0xC00000FDu
#define CS_EXC_NESTED 999 /* a fault while the report was written */

/* Exit routine: receives the exception code (999 for a nested fault). */
typedef void (*CS_EXIT_ROUTINE)(int code);

/* Installs the report writer for the unhandled faults of the process and
 * remembers the routine (a later call replaces it). The calling thread
 * gets an alternate signal stack. */
void cs_exceptionhandler_set(CS_EXIT_ROUTINE routine);

/* Gives the calling thread an alternate signal stack, so that a stack
 * overflow on it still reaches the report writer (for thread starts). */
void cs_trap_thread_init(void);

/* For a process with a trap report of its own: cs_trap_prepare, at its
 * start, finds what the report needs beforehand; then, in its handler,
 * cs_trap_report_body writes the exception record, registers, module
 * names, stack trace and raw stack dump of the fault (`uc` is the handler's
 * ucontext) through `sink`, in pieces of text with "\n" line ends. Both
 * are async-signal-safe once prepared. */
typedef void (*CS_TRAP_SINK)(const char* text, size_t length);
void cs_trap_prepare(void);
void cs_trap_report_body(int sig, const siginfo_t* si, const void* uc, CS_TRAP_SINK sink);
/* The local time in the run-time library's 24-character form, without a
 * line end (async-signal-safe once prepared). */
void cs_trap_local_time(char* out, size_t cap);

#ifdef __cplusplus
}
#endif

#endif
