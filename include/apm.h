/* The application manager: one implementation in libapmintl.so, which
 * libapmtool.so and libapmcore.so link, so that a link or a dlsym through
 * any of the three finds every export below and a process holds one voice
 * control block, one attached session block and one set of pools.
 *
 * Integer results of the variable interface and the utilities are 16 bits
 * wide; message identifiers are "vms" + N (catalogue message 3000 + N),
 * "gerr" + N (message N), or any other text (the insert of message 3270). */
#ifndef VS_APM_H
#define VS_APM_H

#include <stdint.h>
#include <stdio.h>

#include "sessblk.h"
#include "sysk.h"
#include "vcb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Shared words ------------------------------------------------------ */

/* A word is one object per process. A GCC program that names one would
 * otherwise read and write a copy of its own (a copy relocation), which the
 * libraries use too, while a dlsym through a library's handle finds the
 * library's own: the program reaches the words through the GOT instead, as
 * clang's programs always do. */
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12 && \
    (defined(__x86_64__) || defined(__i386__))
#define APM_WORD __attribute__((nodirect_extern_access))
#else
#define APM_WORD
#endif

extern VCB* vcb APM_WORD;               /* set by vmsmgetvcb */
extern SESSBLK* ptmec APM_WORD;         /* the attached session block; null stand-alone */
extern CS_HANDLE htmecsem APM_WORD;     /* "QX_TMEC.SEM"; 0 stand-alone */
extern int32_t appl_trace APM_WORD;     /* 0 off, 1 on, 2 step lines only */
extern int32_t appl_soft_stop APM_WORD; /* 1 once a quiesce reached stop_application */
extern FILE* vmstrace APM_WORD;         /* the application trace file, or null */
extern FILE* vmsdbout APM_WORD;         /* the debug output file, or null */

/* ---- Voice control block and hooks --------------------------------------- */

/* The process's block, allocated zeroed on first use. A process that
 * cannot allocate it ends with a message. */
VCB* vmsmgetvcb(void);

/* The hooks: 0 at once while the debug word is set, else the production
 * hook's result. */
int32_t vmsmlog(const char* id, const char* insert);
int32_t vmsmtrcv(VARNODE* node);
/* Waits for a call: 0 a call (numbers: VA_NUMBERS_SIZE bytes), 1 the
 * seconds passed (0: no limit), 2 soft stop, 15 telephony failure, 18 the
 * session is stopping. */
int16_t vmsmwcal(int16_t rings, char* numbers, int32_t seconds);

/* The loader's hooks: may an application be loaded (0 yes), and its
 * release. */
int32_t vmsmexec(const char* application);
int32_t vmsmwstm(APPLREC* application);

/* Index of step `number` in the current application, -1 when none. */
int32_t vmsmfind(int32_t number);

/* Logs a failed telephony request (result, server detail). 0. */
int32_t vmsmverr(int32_t result, int32_t detail);

/* Production hooks. */
int32_t vmsmexec_prod(const char* application);
int32_t vmsmwstm_prod(APPLREC* application);
int32_t vmsmtrcv_prod(VARNODE* node);
int16_t vmsmwcal_prod(int16_t rings, char* numbers, int32_t seconds);
int32_t vmsmlog_prod(const char* id, const char* insert);
/* 0 logged, 1 the key is not in "usrlogms.er" + language letter. */
int32_t vmsulog_prod(const char* key, const char* insert);

/* ---- Work areas and pools ------------------------------------------------ */

int32_t vmsgiwa(WALIST* list);
void* vmsggwa(WALIST* list, uint32_t length);
int32_t vmsgfwa(WALIST* list, void* data);
int32_t vmsgtwa(WALIST* list);

int32_t vmsvcpol(VARPOOL* pool);
int32_t vmsvdpol(VARPOOL* pool);
/* Scope 'G' or 'g': the global pool; else the current local pool. */
char* vmsvgvxx(const char* name, char scope);
int32_t vmsvpvxx(const char* name, char scope, const char* value);
void vmsvdump(char scope, const char* title);
VLANG* vmsvgvlc(void);

/* Pool primitives of the scoped operations and the variable interface.
 * apm_pool_of: 'G' or 'g' the global pool, else the current local pool
 * (null without a current application). apm_var_create refuses a name
 * that exists or is not 1 to 16 characters (null); apm_var_set cuts the
 * value to VAR_VALUE_MAX and calls the trace hook (0, -1 without memory,
 * the old value kept). */
VARPOOL* apm_pool_of(char scope);
VARNODE* apm_var_find(const VARPOOL* pool, const char* name);
VARNODE* apm_var_create(VARPOOL* pool, const char* name, char scope);
int32_t apm_var_set(VARPOOL* pool, VARNODE* node, const char* value);
int32_t apm_var_delete(VARPOOL* pool, const char* name);

/* ---- Variable interface: local pool first, then global ------------------ */

int16_t vmsvcvar(const char* name, char scope);
int16_t vmsvdvar(const char* name, char scope);
char* vmsvgvar(const char* name);
int16_t vmsvpvar(const char* name, const char* value);
/* mode 1 local or global, else a new local; 2 the local (and an empty
 * global beside it), else the global; 3 local; 4 global. */
int16_t create_put_var(const char* name, const char* value, int16_t mode);
/* 'C' the text, 'V' the value of the variable it names. */
const char* vmsmgprm(char type, const char* text);

/* ---- Data-server sessions ------------------------------------------------ */

#define APM_RC_TABLE_FULL 100
#define APM_RC_NO_SESSION 202

int16_t vmsfopen(int16_t* handle, const char* server);
int16_t vmsfclos(int16_t handle);
int16_t vmsqopen(int16_t* handle, const char* server);
int16_t vmsfforc(void);

/* ---- Session handles and names ------------------------------------------- */

int16_t vmsvcesess(void);
int16_t vmsdirsess(void);
int16_t vmsmailsess(void);
int16_t vmsnetname(char* name); /* VCB_NAME_LEN bytes */

/* ---- Time and dates: eight-digit dates, six-digit times ---------------- */

int16_t vmsmslep(int16_t seconds);
char* vmsdgdat(void);
char* vmsdgtim(void);
int16_t vmsddg(const char* date1, const char* date2);
char* vmsdag(const char* date, int16_t days);
int16_t vmsdwgi(const char* date); /* 1 Sunday to 7 Saturday */

/* ---- Debugging ----------------------------------------------------------- */

int16_t vmsmprnt(const char* format, ...) __attribute__((format(printf, 1, 2)));
void checkindebug(int16_t* flag);
void vmsmdump(const void* data, int32_t length, const char* title);

/* ---- EBCDIC (code page 1047; EBCDIC 0x15 is carriage return) ----------- */

int16_t vmsmetoa(char* buffer, int16_t length);
int16_t vmsmatoe(char* buffer, int16_t length);

/* ---- Voice-logic settings of the current application --------------------- */

#define APM_VLM_QUERY 0x8000

int16_t vmsqueryVLMrpt(void);
int16_t vmssetVLMrpt(int16_t n);
int16_t vmsqueryVLMrptcount(void);
int16_t vmssetVLMrptcount(int16_t n);
int16_t vmsqueryVLMtimeout(void);
int16_t vmssetVLMtimeout(int16_t n);
int16_t vmsquerytimeoutflag(void);
int16_t vmssettimeoutflag(void);
int16_t vmscleartimeoutflag(void);

/* ---- Session status shown to operators ----------------------------------- */

#define APM_STAT_NO_MONITOR 1
#define APM_STAT_BAD_ATTR 2
#define APM_STAT_RESERVED 3

int16_t vmsSetApplSessStat(int16_t attribute, const char* text);
int32_t vmsIncrApplSessCalls(void);
int32_t vmsGetApplSessCalls(void);

/* ---- Alerts, node versions, user messages --------------------------------- */

/* 0 sent, 1 the alert library answered 8, 2 another failure. */
int16_t vmsSendAlert(const char* node, const char* origin, const char* product, uint16_t code1,
                     uint16_t code2, uint16_t code3, const char* insert);
/* 0 and the version, 1 the node is not known, 2 no version to be had. */
int16_t vmsqversion(const char* node, int16_t timeout, int32_t* version);
int16_t vmsulog(const char* key, const char* insert);

/* Reads one line of a text file a user or a tool writes: its first
 * size - 1 characters into `buf` (NUL-terminated; a NUL of the file ends
 * the text there), the rest of the line skipped. The characters stored, or
 * -1 at the end of the file; *cut is 1 when the line was longer or had no
 * new-line, else 0. The new-line and a carriage return before it are not
 * stored. */
int32_t apm_read_line(FILE* file, char* buf, int32_t size, int32_t* cut);
/* The time stamp of a log line, "MM/DD hh:mm:ss.hh" of the local time, into
 * `out` (`size` bytes, cut to fit). */
void apm_stamp(char* out, int32_t size);

/* ---- Session block ------------------------------------------------------- */

#define APM_RING_WAIT_MS 20000 /* the log hook's wait for "QX_TMEC.SEM" */

/* Creates a zeroed block under the next free name "QX<n>.MEC" (written to
 * `name`, SESSBLK_BLOCK_NAME_LEN bytes, and into the block): 0 or a CS
 * code. The monitor's. */
CS_RC apm_block_create(SESSBLK** block, char* name);
/* An executor attaches the block named on its command line and opens
 * "QX_TMEC.SEM": ptmec, htmecsem and the monitor mode are set. 0 or a CS
 * code. While it is attached, a stop the monitor asks once the node has
 * begun to stop ends the requests the process has running (GSLIB's
 * AbortSesGS), so the executor stops between actions without waiting for
 * the function in progress. */
CS_RC apm_block_attach(const char* name);
void apm_block_detach(void);
/* 1 while the installation's node stops (it made "VS_NODEENDS") and refuses
 * every request, else 0. */
int32_t apm_node_ending(void);
/* Takes "QX_TMEC.SEM" (-1 waits for ever): 1 obtained, also from an owner
 * that died holding it; 0 on time-out or without the mutex. */
int32_t apm_block_lock(int32_t timeout_ms);
void apm_block_unlock(void);
/* Appends one line to the block's log ring and its log file; the caller
 * holds the lock. The text is cut at its new-line and at 150 characters. */
void apm_ring_append(SESSBLK* block, const char* text);
/* The same without writing the log file (the monitor's reload of a ring
 * from its file). */
void apm_ring_store(SESSBLK* block, const char* text);
/* The ring's valid lines, oldest first: their indexes into `order` (32
 * entries); returns how many. */
int32_t apm_ring_order(const SESSBLK* block, int32_t* order);
/* Tests: "TAMDLANG.NME" is read again at the next vmsvgvlc. */
void apm_test_forget_languages(void);
/* Tests: the log hook's wait for the lock, in ms; returns the previous. */
int32_t apm_test_set_ring_wait(int32_t ms);

#ifdef __cplusplus
}
#endif

#endif
