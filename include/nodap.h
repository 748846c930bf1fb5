/* NODAP (libnodap.so): the node manager client API. Sessions to a node,
 * reply-code messages, field formatters and the node list. Response
 * records and the server-side builders: nmresp.h; request token:
 * nodetoken.h.
 *
 * Calls that take a session handle (and the builders) are exported under
 * their plain names; the decorated "_name@N" forms resolve to them through
 * cs_module_getprocaddr. Results are 16-bit codes in an int32 (0 success). */
#ifndef VS_NODAP_H
#define VS_NODAP_H

#include <stdint.h>

#include "nmresp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Codes ------------------------------------------------------------- */
#define NODAP_RC_OK 0
#define NODAP_RC_TABLE_FULL 1    /* node table of the session full */
#define NODAP_RC_BAD_SESSION 202 /* bad or closed session handle */
#define NODAP_RC_NO_SESSION 310  /* no server session */
#define NODAP_RC_SHORT_REPLY 781 /* reply shorter than the request's minimum */
#define NODAP_RC_ARG_BASE 790    /* 790 + position of a bad argument */
#define NODAP_RC_CAPACITY 809    /* no free session slot */
#define NODAP_RC_NO_MEMORY 812
#define NODAP_RC_BUSY 860

#define NODAP_MAX_SESSIONS 2047
#define NODAP_SESSION_TYPE 64
#define NODAP_MAX_TIMEOUT 127
#define NODAP_OPER_MAX 16
#define NODAP_NODE_MAX 8
#define NODAP_BUFFER_SIZE 0x4000
#define NODAP_MAX_REPLY 0x3FF0

/* ---- Sessions ----------------------------------------------------------- */
/* Opens a session to `node` for `oper` (1 to 16 characters). password:
 * null, empty or 6 to 8 characters; count > 0; type 64; timeout 0..127.
 * 791..797 for the arguments in order, 809 no free slot, 812 no memory.
 * A node that cannot be reached still gives 0 and a handle; its requests
 * then answer the open failure's code. */
int32_t OpnSesNM(int16_t* handle, const char* oper, const char* node, const char* password,
                 int32_t count, int32_t type, int32_t timeout);
/* Closes the session (also one whose open failed). 202 bad handle. */
int32_t CloSesNM(int16_t handle);

/* ---- Reply-code messages and field formatters (plain names) -------------- */
/* The operator message of any code a node-management call returned, cut to
 * length - 1 characters when length is below 128. 202 bad handle. */
int32_t GetNodeRCMsg(int16_t handle, int32_t code, char* text, int32_t length);

/* Time (seconds since 1970; 0 or -1 now) as local time; returns the kind.
 * Kind 2: time text at 0 and date text at 9 (two texts); kind 1: one text
 * "time date"; other kinds: 17 characters without terminator. */
int32_t TimeDate(int32_t time, NM_TIMEDATE* out, int32_t kind);
void TimeDate_I(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                int32_t second, NM_TIMEDATE* out, int32_t kind);

/* Decimal with `sep` between groups of three, right-aligned: unsigned width
 * codes 6, 7, 8, 9 = 3, 5, 9, 13 characters; signed 16, 17, 18, 19 = 4, 6,
 * 10, 14; other codes the number's own length; a field grows to fit. The
 * output holds at least 32 bytes. Returns the text's length. */
int32_t ShowULongWithSep(char* out, uint32_t value, char sep, int32_t width);
int32_t ShowLongWithSep(char* out, int32_t value, char sep, int32_t width);
int32_t AddULongWithSep(void* block, void* field, uint32_t value, char sep, int32_t width);
int32_t AddLongWithSep(void* block, void* field, int32_t value, char sep, int32_t width);

/* Catalogue text of message `number` cut to `maxlen` (output maxlen + 1
 * bytes), trailing blanks removed; returns its length + 1. */
int32_t GetMsgStr(char* out, int32_t number, int32_t maxlen, const char* language);
int32_t AddMsgStr(void* block, void* field, int32_t number, const char* language);
/* Texts of a path or node state, a connection type, a password state. */
int32_t AddStatStr(void* block, void* field, int32_t state, const char* language);
int32_t AddConnStr(void* block, void* field, int32_t conn, const char* language);
int32_t AddPwdStr(void* block, void* field, int32_t pw_state, const char* language);

/* ---- Node list (plain names) ----------------------------------------------
 * "<zoz_name>.NDL" in the current directory, read when the library loads. */
#define NODAP_PROTO_NETBIOS 0
#define NODAP_PROTO_TCPIP 5
#define NODAP_DEFAULT_TIMEOUT 4 /* a node that is not listed */

int32_t BuildNodeList(void);
/* Host name of the node; a single blank when the node is not listed. */
int32_t GetConnHostName(const char* node, char** text);
int32_t GetConnProtocol(const char* node, uint8_t* protocol);
int32_t GetConnTimeout(const char* node, int32_t* timeout);
/* The node's description into a string block; a blank when not listed. */
int32_t AddDescStr(void* block, void* field, const char* node);

#ifdef __cplusplus
}
#endif

#endif

/* ==== Node-management requests, passwords, file transfer and the
 * window-message calls. This block is kept apart from the rest of the
 * header: sources req_*, pw_*, xfer_*, async_*. ==== */
#ifndef VS_NODAP_REQUESTS_H
#define VS_NODAP_REQUESTS_H

#include <stdint.h>

#include "winmsg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Queries (the response lies in the session buffer until the next
 * request on the session) and commands. Argument checks: 790 + the
 * argument's position (the handle is position 0). ---- */
int32_t QueryNodesInfo(int16_t handle, void** response);
int32_t QueryNodeDetail(int16_t handle, const char* node, void** response);
int32_t QueryServerPathInfo(int16_t handle, const char* node, void** response);
int32_t QueryClientPathInfo(int16_t handle, const char* node, void** response);
/* path below 512; the node continues from it (0 first). */
int32_t QueryServerPathDetail(int16_t handle, const char* node, const char* server, int32_t path,
                              void** response);
/* path not 0 and below 512. */
int32_t QueryClientPathDetail(int16_t handle, const char* node, int32_t path, void** response);
int32_t QueryServerUI(int16_t handle, const char* node, const char* server, void** response);
int32_t QueryServerDetail(int16_t handle, const char* node, const char* server, int32_t first_row,
                          void** response);
/* selection: 256 bytes. */
int32_t MenuSelServResE(int16_t handle, const char* node, const char* server, int32_t menu,
                        const void* selection, void** response, int32_t first_row);
int32_t MenuSelServRes(int16_t handle, const char* node, const char* server, int32_t menu,
                       const void* selection, void** response);
/* path 0 to 511 (0: the node itself). */
int32_t QueryPathTrace(int16_t handle, const char* node, int32_t path, void** response);
int32_t QueryLocalTime(int16_t handle, const char* node, void** response);
int32_t QueryStateChgTime(int16_t handle, const char* node, void** response);
int32_t QuerySuspendResume(int16_t handle, const char* node, void** response);
/* log 20, 30, 40, 50 or 60; lines > 0. */
int32_t QuerySysLogTop(int16_t handle, const char* node, int32_t log, int32_t lines,
                       void** response);
int32_t NodeOpSysCmd(int16_t handle, const char* node, const char* command, void** response);

/* map: 512 bytes, byte i = 1 for path first_path + i - 1. */
int32_t StartPathE(int16_t handle, const char* node, const void* map, int32_t first_path);
int32_t StartPath(int16_t handle, const char* node, const void* map);
int32_t StopPathE(int16_t handle, const char* node, const void* map, int32_t first_path);
int32_t StopPath(int16_t handle, const char* node, const void* map);
int32_t StopNode(int16_t handle, const char* node);
int32_t RestartNode(int16_t handle, const char* node);
int32_t ReBootMachine(int16_t handle, const char* node);
int32_t SuspendNode(int16_t handle, const char* node);
int32_t ResumeNode(int16_t handle, const char* node);
int32_t SnapDumpNode(int16_t handle, const char* node);
int32_t TerminateServer(int16_t handle, const char* node, const char* server);
int32_t InitialiseServer(int16_t handle, const char* node, const char* server);
/* switches: 10 trace level flag bytes; byte 0 off clears the others in the
 * caller's array; byte 0 on needs one of the others on. */
int32_t SetPathTrace(int16_t handle, const char* node, int32_t path, uint8_t* switches);
/* times: two NM_TIMEDATE records (suspend, resume; year 0 = not set);
 * 1 when a time is invalid or the suspend time is after the resume time. */
int32_t SetSuspendResume(int16_t handle, const char* node, const void* times);
/* data: 256 bytes of resource data. */
int32_t KillServerResourceE(int16_t handle, const char* node, const char* server, const void* data,
                            int32_t first_row);
int32_t QuiesceServerResourceE(int16_t handle, const char* node, const char* server,
                               const void* data, int32_t first_row);
int32_t StartServerResourceE(int16_t handle, const char* node, const char* server, const void* data,
                             int32_t first_row);
int32_t KillServerResource(int16_t handle, const char* node, const char* server, const void* data);
int32_t QuiesceServerResource(int16_t handle, const char* node, const char* server,
                              const void* data);
int32_t StartServerResource(int16_t handle, const char* node, const char* server, const void* data);
/* log 20, 30 or 40; text 1 to 128 characters. */
int32_t WriteSysLog(int16_t handle, const char* node, int32_t log, const char* text);

/* ---- Passwords ----
 * 6 to 8 characters, no blank followed by another character, none of
 * ! @ # $ % ^ & * ( ) _ - + = { } [ ] | \ / < > ~ (770, 771, 772). */
#define NODAP_RC_PWD_LENGTH 770
#define NODAP_RC_PWD_BLANK 771
#define NODAP_RC_PWD_CHAR 772
#define NODAP_PWD_AREA 256

/* The password that this session presents to `node` (nothing is sent). */
int32_t ChangeOperPwd(int16_t handle, const char* node, const char* password);
int32_t ChangeWritePwd(int16_t handle, const char* node, const char* password);
int32_t ChangeReadPwd(int16_t handle, const char* node, const char* password);
int32_t AddWritePwd(int16_t handle, const char* node, const char* password);
int32_t AddReadPwd(int16_t handle, const char* node, const char* password);
int32_t DeleteWritePwd(int16_t handle, const char* node);
int32_t DeleteReadPwd(int16_t handle, const char* node);
int32_t DeleteBothPwd(int16_t handle, const char* node);
/* Answer 4118: int32 at +40 = 3 write password, 4 read password, 1 or 2
 * neither. */
int32_t VerifyPwd(int16_t handle, const char* node, const char* password, void** response);

/* The stored form of a password in the node's password block
 * ("PWSTORE.EXE"): ScramblePassword writes the 256-byte area of an
 * eight-byte password (blank-padded) for the time parameter and the
 * parameter byte; unscramble_password gives the password back. Only the low
 * byte of the time parameter counts (the node stores only that byte beside
 * the area), and only the first eight bytes of the area. The password
 * requests carry another area, keyed with the password in force
 * (nodetoken_area_seal, nodetoken.h). */
void ScramblePassword(uint32_t time_param, uint8_t param_byte, const char password[8],
                      uint8_t area[NODAP_PWD_AREA]);
void unscramble_password(uint32_t time_param, uint8_t param_byte,
                         const uint8_t area[NODAP_PWD_AREA], char password[8]);

/* ---- File transfer ----
 * mode 0: the destination must not exist; 2: an existing destination is
 * replaced. A get writes a work file in the destination's directory that
 * nothing existing can stand in for (unnamed, or a fresh random name
 * "NDX_<pid>_<random>.WRK"), owner-only until it takes the destination's
 * name when the whole file has arrived. The node may send no more than the
 * size it announced, which may not pass the free space offered (851), in
 * blocks of at most 4096 bytes (819 otherwise). Sizes travel as 32
 * unsigned bits: a put of a file of 4 GiB or more fails with 858. */
#define NODAP_XFER_NEW 0
#define NODAP_XFER_REPLACE 2
#define NODAP_XFER_BLOCK 4096

/* Results of a transfer besides 0, the argument checks, the transport's and
 * the node's own codes. */
#define NODAP_RC_XFER_DATA 819       /* a get data request failed, or data beyond the size */
#define NODAP_RC_XFER_RENAME 821     /* the work file could not take the destination's name */
#define NODAP_RC_XFER_FLOPPY 822     /* put to a node file on drive A or B */
#define NODAP_RC_XFER_WORK_WRITE 851 /* local work file write incomplete, or no room */
#define NODAP_RC_XFER_CREATE 857     /* local destination cannot be created */
#define NODAP_RC_XFER_SOURCE 858     /* local source cannot be opened or read */
#define NODAP_RC_XFER_EXISTS 859     /* local destination exists without mode 2 */
#define NODAP_RC_XFER_WORK_FILE 898  /* work file cannot be created */
#define NODAP_FILE_MAX 512

/* Progress of a transfer; the texts follow the fields in the same block. */
typedef struct NODAP_PROGRESS {
  char* pszSource;
  char* pszDest;  /* as shown: for a put into a directory the bare name */
  char* pszTotal; /* total with thousands separators */
  int32_t lTotal;
  char* pszDone;
  int32_t lDone;
  char* pszRatio; /* "%02lu" of lRatio */
  int32_t lRatio; /* 1 once complete (0 for an empty file), else 0 */
} NODAP_PROGRESS;
#define NODAP_PROGRESS_MIN 608

/* Called after the open and after every block; the record is the
 * library's and lives only during the call. */
typedef void (*NODAP_PROGRESSFN)(int16_t handle, NODAP_PROGRESS* progress);

int32_t GetFileFromNode(int16_t handle, const char* node, const char* node_file,
                        const char* local_file, int32_t mode, NODAP_PROGRESSFN progress);
int32_t PutFileToNode(int16_t handle, const char* node, const char* local_file,
                      const char* node_file, int32_t mode, NODAP_PROGRESSFN progress);

/* ---- Window-message calls ----
 * Each checks its arguments (the handle, then each argument, the window and
 * the reply identifier: 791 + position), copies them and posts the request
 * to the library's access window; the result arrives at `window` as
 * message NODAP_PM_RESULT with wParam = the identifier's low 16 bits and
 * lParam = a response record (NM_RESP_HDR) whose int32 at +20 is the
 * request's code; a failed request or any command answers a 4108 record
 * with the code's message. The receiver frees every result with
 * FreeResponsePM. 780 when the request cannot be posted (no access window
 * in the process, or its queue is full); 782 no memory. */
#define NODAP_PM_RESULT 8192
#define NODAP_PM_OFF_RC 20
#define NODAP_PM_FIRST 33001
#define NODAP_PM_LAST 33041
#define NODAP_PM_STOP 33042
#define NODAP_PM_CLASS "NODAP_Node_Access"
#define NODAP_RC_NO_ACCESS 780
#define NODAP_RC_NO_REQUEST 782
#define NODAP_RC_PROGRESS_ID 798  /* progress window without identifier */
#define NODAP_RC_PROGRESS_WIN 799 /* progress identifier without window */

/* OpnSesNM and the access thread (started once per process). 780 when the
 * access thread cannot be begun or its window does not come up; the
 * session is then closed again. */
int32_t OpnSesNMPM(int16_t* handle, const char* oper, const char* node, const char* password,
                   int32_t count, int32_t type, int32_t timeout);
/* Frees a result or progress record posted to the caller: 0, 202 bad
 * handle, 792 null response. */
int32_t FreeResponsePM(int16_t handle, void* response);

int32_t QueryNodesInfoPM(int16_t handle, WM_HWND window, int32_t id);
int32_t QueryNodeDetailPM(int16_t handle, const char* node, WM_HWND window, int32_t id);
int32_t QueryServerUIPM(int16_t handle, const char* node, const char* server, WM_HWND window,
                        int32_t id);
int32_t QueryServerDetailPM(int16_t handle, const char* node, const char* server, WM_HWND window,
                            int32_t id);
int32_t MenuSelServResPM(int16_t handle, const char* node, const char* server, int32_t menu,
                         const void* selection, WM_HWND window, int32_t id);
int32_t StartPathPM(int16_t handle, const char* node, const void* map, WM_HWND window, int32_t id);
int32_t StopPathPM(int16_t handle, const char* node, const void* map, WM_HWND window, int32_t id);
int32_t StopNodePM(int16_t handle, const char* node, WM_HWND window, int32_t id);
int32_t RestartNodePM(int16_t handle, const char* node, WM_HWND window, int32_t id);
int32_t ReBootMachinePM(int16_t handle, const char* node, WM_HWND window, int32_t id);
int32_t SuspendNodePM(int16_t handle, const char* node, WM_HWND window, int32_t id);
int32_t ResumeNodePM(int16_t handle, const char* node, WM_HWND window, int32_t id);
int32_t TerminateServerPM(int16_t handle, const char* node, const char* server, WM_HWND window,
                          int32_t id);
int32_t InitialiseServerPM(int16_t handle, const char* node, const char* server, WM_HWND window,
                           int32_t id);
int32_t QueryPathTracePM(int16_t handle, const char* node, int32_t path, WM_HWND window,
                         int32_t id);
int32_t SetPathTracePM(int16_t handle, const char* node, int32_t path, const uint8_t* switches,
                       WM_HWND window, int32_t id);
int32_t ChangeWritePwdPM(int16_t handle, const char* node, const char* password, WM_HWND window,
                         int32_t id);
int32_t ChangeReadPwdPM(int16_t handle, const char* node, const char* password, WM_HWND window,
                        int32_t id);
int32_t AddWritePwdPM(int16_t handle, const char* node, const char* password, WM_HWND window,
                      int32_t id);
int32_t AddReadPwdPM(int16_t handle, const char* node, const char* password, WM_HWND window,
                     int32_t id);
int32_t DeleteWritePwdPM(int16_t handle, const char* node, WM_HWND window, int32_t id);
int32_t DeleteReadPwdPM(int16_t handle, const char* node, WM_HWND window, int32_t id);
int32_t DeleteBothPwdPM(int16_t handle, const char* node, WM_HWND window, int32_t id);
int32_t QuerySuspendResumePM(int16_t handle, const char* node, WM_HWND window, int32_t id);
int32_t SetSuspendResumePM(int16_t handle, const char* node, const void* times, WM_HWND window,
                           int32_t id);
int32_t KillServerResourcePM(int16_t handle, const char* node, const char* server, const void* data,
                             WM_HWND window, int32_t id);
int32_t QuiesceServerResourcePM(int16_t handle, const char* node, const char* server,
                                const void* data, WM_HWND window, int32_t id);
int32_t StartServerResourcePM(int16_t handle, const char* node, const char* server,
                              const void* data, WM_HWND window, int32_t id);
int32_t QuerySysLogTopPM(int16_t handle, const char* node, int32_t log, int32_t lines,
                         WM_HWND window, int32_t id);
int32_t QueryLocalTimePM(int16_t handle, const char* node, WM_HWND window, int32_t id);
int32_t QueryStateChgTimePM(int16_t handle, const char* node, WM_HWND window, int32_t id);
/* Progress records (NODAP_PROGRESS, freed with FreeResponsePM) go to
 * progress_window as NODAP_PM_RESULT with wParam = progress_id; both 0:
 * none. */
int32_t GetFileFromNodePM(int16_t handle, const char* node, const char* source, const char* dest,
                          int32_t mode, WM_HWND window, int32_t id, WM_HWND progress_window,
                          int32_t progress_id);
int32_t PutFileToNodePM(int16_t handle, const char* node, const char* source, const char* dest,
                        int32_t mode, WM_HWND window, int32_t id, WM_HWND progress_window,
                        int32_t progress_id);
int32_t SnapDumpNodePM(int16_t handle, const char* node, WM_HWND window, int32_t id);
int32_t QueryServerPathInfoPM(int16_t handle, const char* node, WM_HWND window, int32_t id);
int32_t QueryClientPathInfoPM(int16_t handle, const char* node, WM_HWND window, int32_t id);
int32_t QueryServerPathDetailPM(int16_t handle, const char* node, const char* server,
                                WM_HWND window, int32_t id);
int32_t QueryClientPathDetailPM(int16_t handle, const char* node, int32_t path, WM_HWND window,
                                int32_t id);
/* command: 1 to 1020 characters. */
int32_t NodeOpSysCmdPM(int16_t handle, const char* node, const char* command, WM_HWND window,
                       int32_t id);
int32_t WriteSysLogPM(int16_t handle, const char* node, int32_t log, const char* text,
                      WM_HWND window, int32_t id);
int32_t VerifyPwdPM(int16_t handle, const char* node, const char* password, WM_HWND window,
                    int32_t id);

#ifdef __cplusplus
}
#endif

#endif /* VS_NODAP_REQUESTS_H */
