/* Node-manager logs of COMNLIB (audit, statistics, application and any
 * wrap log with time-stamped lines), the node message-log hand-over and
 * the session monitor log. Results are the wrap-log codes (wraplog.h)
 * plus NMLOG_RC_NO_MEMORY. */
#ifndef VS_NMLOG_H
#define VS_NMLOG_H

#include <stdint.h>
#include <time.h>

#include "wraplog.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NMLOG_RC_NO_MEMORY 812
#define NMLOG_STAMP_LEN 20    /* "MM/DD/YYYY hh:mm:ss " */
#define NMLOG_OPER_LEN 16     /* operator name in an audit line */
#define NMLOG_STATS_MAX 256   /* statistics text is cut to this */
#define NMLOG_MSGFILE_MAX 259 /* rur_msg_file text is cut to this */

/* The three named logs of the process: statistics and audit are type 1,
 * application type 2. An open raises the log's open count; the close that
 * brings it to 0 closes the wrap log. */
int32_t OpnNodeMgrAudLog(uint32_t size, const char* path);
int32_t OpnNodeMgrStatsLog(uint32_t size, const char* path);
int32_t OpnNodeMgrApplLog(uint32_t size, const char* path);
int32_t NodeMgrAudLogHndl(int32_t* handle); /* 1203 when not open */
int32_t NodeMgrStatsLogHndl(int32_t* handle);
int32_t NodeMgrApplLogHndl(int32_t* handle);
int32_t ClsNodeMgrAudLog(void); /* 1203 when not open */
int32_t ClsNodeMgrStatsLog(void);
int32_t ClsNodeMgrApplLog(void);

/* Audit line: stamp, operator name in exactly 16 characters (blanks when
 * null), a blank and the text without trailing line ends and underscores. */
int32_t PutNodeMgrAudLog(const char* oper, const char* text);
/* Statistics line: stamp and the text cut to 256 characters; a CR or LF
 * among its last four characters ends it. */
int32_t PutNodeMgrStatsLog(const char* text);
/* Application line: stamp and the text; a CR or LF among its last four
 * characters ends it. */
int32_t PutNodeMgrApplLog(const char* text);

/* Any wrap log. */
int32_t OpnNodeMgrLog(int32_t* handle, int32_t type, uint32_t size, const char* path);
int32_t ClsNodeMgrLog(int32_t handle);                   /* 1203 for -1 */
int32_t PutNodeMgrLog(int32_t handle, const char* text); /* stamp and text */

/* Registers where the node keeps its message-log handle (a 16-bit handle,
 * -1 when the log is closed); read at every rur_msg_file. */
int32_t rur_init(int16_t* msg_log_handle);
/* Writes up to 259 characters of `text` (fewer at a NUL) as one line of
 * the registered message log, without a trailing CR or LF. 0 when nothing
 * is registered or the log is closed, else the PutNodeMgrLog result. */
int32_t rur_msg_file(const char* text, int32_t length);

/* NODAP exports the node-manager log functions above (not rur_init and
 * rur_msg_file) from a copy of its own, with its own handles and open
 * counts, and the time stamp of their lines: the 20 characters of the
 * stamp and a NUL into `out` (21 bytes); a time of 0 or -1 means now. */
void LogDateTime(time_t t, char* out);

/* Session monitor log (session block layout in sessblk.h). The caller
 * holds the session block's mutex. */
#define SESSLOG_MIN_FREE 10000.0  /* free bytes below which the log is reset */
#define SESSLOG_MSG_NO_SPACE 2299 /* disk space or log write alert */
#define SESSLOG_MSG_RESET 2300    /* text of the reset line */

/* Appends the current history line and a line feed to the session's log
 * file (its name + ".LOG"), resetting the file when it has grown past the
 * block's largest size or the disk is nearly full. 0 when written,
 * 1201 when the file could not be opened or written, 1204 for null,
 * 812 without memory. */
int32_t SessMonWriteLog(void* session_block);
/* Empties the history and the log file (`path`, or name + ".LOG" when
 * null) and writes the reset line as history line 0 and into the file.
 * 0, 1201 when the file could not be written, 1204 for null, 812
 * without memory. */
int32_t SessMonResetLog(void* session_block, const char* path);

#ifdef __cplusplus
}
#endif

#endif
