/* Records the node process (HUBR) shares with its path configuration
 * reader (HUBRCFP, libhubrcfp.so): the node block, the path configuration
 * parameter block and the log table, and the reader's one export.
 *
 * The node block and the parameter block never leave the node process:
 * they keep the historic field order and meaning with native-width
 * pointers, and code names their offsets only through the NB_OFF_* and
 * PC_OFF_* constants. The log table travels unchanged inside the
 * parameter block and holds no pointer, so it keeps its byte layout
 * exactly (packed, 105 bytes). */
#ifndef VS_HUBRBLK_H
#define VS_HUBRBLK_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "pathent.h"
#include "sysk.h"
#include "sysk_proc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Log table -------------------------------------------------------------
 * Five entries of 21 bytes: statistics, message, audit, command server and
 * application log, in this order. */
#define LOG_NAME_LEN 13 /* file name, NUL-terminated (at most 12 characters) */
#define LOG_ENTRIES 5
#define LOG_STATS 0
#define LOG_MSG 1
#define LOG_AUDIT 2
#define LOG_CMDSRV 3
#define LOG_APPL 4

#define LOG_OFF_NAME 0
#define LOG_OFF_SIZE 13
#define LOG_OFF_HANDLE 17

#pragma pack(push, 1)
typedef struct LOG_ENTRY {
  char name[LOG_NAME_LEN];
  int32_t size;   /* from "TMSDEF.CFG"; -1 not configured (0 for the command server log) */
  int32_t handle; /* -1 when the log is not open */
} LOG_ENTRY;

typedef struct LOG_TABLE {
  LOG_ENTRY entry[LOG_ENTRIES];
} LOG_TABLE;
#pragma pack(pop)

/* The numbers of a log table entry, which lie unaligned. */
static inline int32_t log_entry_size(const LOG_ENTRY* e) {
  int32_t v;
  memcpy(&v, (const char*)e + LOG_OFF_SIZE, sizeof v);
  return v;
}
static inline int32_t log_entry_handle(const LOG_ENTRY* e) {
  int32_t v;
  memcpy(&v, (const char*)e + LOG_OFF_HANDLE, sizeof v);
  return v;
}
static inline void log_entry_set_size(LOG_ENTRY* e, int32_t v) {
  memcpy((char*)e + LOG_OFF_SIZE, &v, sizeof v);
}
static inline void log_entry_set_handle(LOG_ENTRY* e, int32_t v) {
  memcpy((char*)e + LOG_OFF_HANDLE, &v, sizeof v);
}

#define LOG_ENTRY_SIZE 21
#define LOG_TABLE_SIZE 105

/* ---- Alerts ------------------------------------------------------------------
 * rur_send_alert of ALARMLIB: node, origin, product, three codes, text. */
typedef int32_t (*HUBR_ALERT_FN)(const char* node, const char* origin, const char* product,
                                 uint16_t code1, uint16_t code2, uint16_t code3, const char* text);

/* ---- Node block --------------------------------------------------------------
 * Zeroed and partly filled by the node, completed by the reader. */
#define NB_NODE_ID_LEN 9 /* node name, eight characters and a terminator */

typedef struct NODE_BLOCK {
  int32_t stats_on; /* "STATS=" given */
  int32_t reserved1;
  int32_t sample_count;
  int32_t sample_ms;   /* sample interval in milliseconds */
  int32_t version;     /* version code */
  int32_t start_time;  /* node start time, seconds since 1970 */
  int32_t result;      /* result code */
  int32_t req_threads; /* requester threads started */
  int32_t netbios_ready;
  int32_t real_netbios;     /* real NetBIOS used */
  int32_t default_server;   /* a default server exists */
  int32_t emul_netbios;     /* local NetBIOS emulation used */
  int32_t netbios_names;    /* NetBIOS name count */
  int32_t netbios_sessions; /* NetBIOS session count */
  int32_t serv_path_cnt;
  int32_t req_path_cnt;
  int32_t trace_files; /* path trace files opened */
  int32_t thread_counter;
  int32_t pending_threads;
  uint8_t pad1[4];
  PATH_ENTRY* serv_table;   /* server path table */
  PATH_ENTRY* default_path; /* path entry of the default server */
  int32_t adapter;          /* NetBIOS adapter number */
  int32_t auto_boot;        /* "AUTO_BOOT" */
  CS_PROCESS* cmd_server;   /* command server the reader started, or null */
  int32_t restart_ms;       /* restart cycle in milliseconds */
  int32_t serv_groups;      /* server groups made */
  int32_t serv_paths;       /* server paths made */
  int32_t req_groups;       /* requester groups made */
  int32_t req_paths;        /* requester paths made */
  int32_t pending_time[5];  /* year, month, day, hour, minute */
  int32_t tcpip_socket;     /* the node's listening socket */
  uint8_t reserved2[14];
  char node_id[NB_NODE_ID_LEN];
  uint8_t pad2[5];
} NODE_BLOCK;

#define NB_OFF_STATS_ON 0
#define NB_OFF_SAMPLE_COUNT 8
#define NB_OFF_SAMPLE_MS 12
#define NB_OFF_VERSION 16
#define NB_OFF_START_TIME 20
#define NB_OFF_RESULT 24
#define NB_OFF_REQ_THREADS 28
#define NB_OFF_NETBIOS_READY 32
#define NB_OFF_REAL_NETBIOS 36
#define NB_OFF_DEFAULT_SERVER 40
#define NB_OFF_EMUL_NETBIOS 44
#define NB_OFF_NETBIOS_NAMES 48
#define NB_OFF_NETBIOS_SESSIONS 52
#define NB_OFF_SERV_PATH_CNT 56
#define NB_OFF_REQ_PATH_CNT 60
#define NB_OFF_TRACE_FILES 64
#define NB_OFF_THREAD_COUNTER 68
#define NB_OFF_PENDING_THREADS 72
#define NB_OFF_SERV_TABLE 80
#define NB_OFF_DEFAULT_PATH 88
#define NB_OFF_ADAPTER 96
#define NB_OFF_AUTO_BOOT 100
#define NB_OFF_CMD_SERVER 104
#define NB_OFF_RESTART_MS 112
#define NB_OFF_SERV_GROUPS 116
#define NB_OFF_SERV_PATHS 120
#define NB_OFF_REQ_GROUPS 124
#define NB_OFF_REQ_PATHS 128
#define NB_OFF_PENDING_TIME 132
#define NB_OFF_TCPIP_SOCKET 152
#define NB_OFF_NODE_ID 170
#define NB_SIZE 184

/* ---- Path configuration parameter block ----------------------------------- */
#define PC_LANGUAGE_LEN 6

typedef struct PCFG_PARMS {
  int32_t appc_feat;       /* in: 1 */
  int32_t fake_appc;       /* in: 0 */
  int32_t show_msg_prefix; /* in: message prefix switch */
  uint8_t pad1[4];
  const char* node_name;          /* in: the eight-character node name */
  int32_t debug_module;           /* in: 1 */
  int32_t screen_trace;           /* in: screen trace switch */
  HUBR_ALERT_FN rur_send_alert_a; /* in: the bound rur_send_alert */
  char language[PC_LANGUAGE_LEN]; /* in: screen language, NUL-terminated */
  uint8_t pad2[2];
  CS_HANDLE* screen_sem_ptr;     /* in: address of the "VS_SCREEN" mutex handle */
  PATH_ENTRY* req_path_tab_ptr;  /* out: requester path table */
  PATH_ENTRY* serv_path_tab_ptr; /* out: server path table (entry 0: the node) */
  BOUND_ROW* bound_tab_ptr;      /* out: bound table */
  int32_t need_real_netbios;     /* out: load NBTRNS */
  int32_t need_tcpip;            /* out: load IPTRANS */
  int32_t need_appc;             /* out: never set */
  LOG_TABLE logs;                /* in: copy of the log table */
  int32_t s_o_s;                 /* out: the configuration failed */
  int32_t perf_mode;             /* in: performance trace mode */
  int32_t req_path_cnt;          /* out: requester path entries */
  int32_t serv_path_cnt;         /* out: server path entries, the node's included */
} PCFG_PARMS;

#define PC_OFF_APPC_FEAT 0
#define PC_OFF_FAKE_APPC 4
#define PC_OFF_SHOW_MSG_PREFIX 8
#define PC_OFF_NODE_NAME 16
#define PC_OFF_DEBUG_MODULE 24
#define PC_OFF_SCREEN_TRACE 28
#define PC_OFF_ALERT 32
#define PC_OFF_LANGUAGE 40
#define PC_OFF_SCREEN_SEM 48
#define PC_OFF_REQ_TAB 56
#define PC_OFF_SERV_TAB 64
#define PC_OFF_BOUND_TAB 72
#define PC_OFF_NEED_REAL_NETBIOS 80
#define PC_OFF_NEED_TCPIP 84
#define PC_OFF_NEED_APPC 88
#define PC_OFF_LOGS 92
#define PC_OFF_S_O_S 200
#define PC_OFF_PERF_MODE 204
#define PC_OFF_REQ_PATH_CNT 208
#define PC_OFF_SERV_PATH_CNT 212
#define PC_SIZE 216

/* ---- The reader ---------------------------------------------------------------
 * Reads the path configuration file into the path tables, loads and
 * initialises the server plug-ins and starts the command server. Its
 * results are the node block's result code (0; 128 configuration error;
 * 812 no memory; a plug-in's non-zero init or InitUI result) and the
 * outputs of both blocks; the same result code is returned. Everything it
 * allocates stays with the node. */
int32_t hubr_pchk(const char* file, NODE_BLOCK* node, PCFG_PARMS* parms);
typedef int32_t (*HUBR_PCHK_FN)(const char* file, NODE_BLOCK* node, PCFG_PARMS* parms);

#ifdef __cplusplus
} /* extern "C" */
#define HB_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define HB_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

HB_STATIC_ASSERT(sizeof(LOG_ENTRY) == LOG_ENTRY_SIZE, "log table entry");
HB_STATIC_ASSERT(sizeof(LOG_TABLE) == LOG_TABLE_SIZE, "log table");
HB_STATIC_ASSERT(offsetof(LOG_ENTRY, size) == LOG_OFF_SIZE, "log table entry");
HB_STATIC_ASSERT(offsetof(LOG_ENTRY, handle) == LOG_OFF_HANDLE, "log table entry");

HB_STATIC_ASSERT(sizeof(NODE_BLOCK) == NB_SIZE, "node block size");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, sample_count) == NB_OFF_SAMPLE_COUNT, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, sample_ms) == NB_OFF_SAMPLE_MS, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, version) == NB_OFF_VERSION, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, start_time) == NB_OFF_START_TIME, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, result) == NB_OFF_RESULT, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, req_threads) == NB_OFF_REQ_THREADS, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, netbios_ready) == NB_OFF_NETBIOS_READY, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, real_netbios) == NB_OFF_REAL_NETBIOS, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, default_server) == NB_OFF_DEFAULT_SERVER, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, emul_netbios) == NB_OFF_EMUL_NETBIOS, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, netbios_names) == NB_OFF_NETBIOS_NAMES, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, netbios_sessions) == NB_OFF_NETBIOS_SESSIONS, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, serv_path_cnt) == NB_OFF_SERV_PATH_CNT, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, req_path_cnt) == NB_OFF_REQ_PATH_CNT, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, trace_files) == NB_OFF_TRACE_FILES, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, thread_counter) == NB_OFF_THREAD_COUNTER, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, pending_threads) == NB_OFF_PENDING_THREADS, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, serv_table) == NB_OFF_SERV_TABLE, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, default_path) == NB_OFF_DEFAULT_PATH, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, adapter) == NB_OFF_ADAPTER, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, auto_boot) == NB_OFF_AUTO_BOOT, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, cmd_server) == NB_OFF_CMD_SERVER, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, restart_ms) == NB_OFF_RESTART_MS, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, serv_groups) == NB_OFF_SERV_GROUPS, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, serv_paths) == NB_OFF_SERV_PATHS, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, req_groups) == NB_OFF_REQ_GROUPS, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, req_paths) == NB_OFF_REQ_PATHS, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, pending_time) == NB_OFF_PENDING_TIME, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, tcpip_socket) == NB_OFF_TCPIP_SOCKET, "node block");
HB_STATIC_ASSERT(offsetof(NODE_BLOCK, node_id) == NB_OFF_NODE_ID, "node block");

HB_STATIC_ASSERT(sizeof(PCFG_PARMS) == PC_SIZE, "parameter block size");
HB_STATIC_ASSERT(offsetof(PCFG_PARMS, fake_appc) == PC_OFF_FAKE_APPC, "parameter block");
HB_STATIC_ASSERT(offsetof(PCFG_PARMS, show_msg_prefix) == PC_OFF_SHOW_MSG_PREFIX,
                 "parameter block");
HB_STATIC_ASSERT(offsetof(PCFG_PARMS, node_name) == PC_OFF_NODE_NAME, "parameter block");
HB_STATIC_ASSERT(offsetof(PCFG_PARMS, debug_module) == PC_OFF_DEBUG_MODULE, "parameter block");
HB_STATIC_ASSERT(offsetof(PCFG_PARMS, screen_trace) == PC_OFF_SCREEN_TRACE, "parameter block");
HB_STATIC_ASSERT(offsetof(PCFG_PARMS, rur_send_alert_a) == PC_OFF_ALERT, "parameter block");
HB_STATIC_ASSERT(offsetof(PCFG_PARMS, language) == PC_OFF_LANGUAGE, "parameter block");
HB_STATIC_ASSERT(offsetof(PCFG_PARMS, screen_sem_ptr) == PC_OFF_SCREEN_SEM, "parameter block");
HB_STATIC_ASSERT(offsetof(PCFG_PARMS, req_path_tab_ptr) == PC_OFF_REQ_TAB, "parameter block");
HB_STATIC_ASSERT(offsetof(PCFG_PARMS, serv_path_tab_ptr) == PC_OFF_SERV_TAB, "parameter block");
HB_STATIC_ASSERT(offsetof(PCFG_PARMS, bound_tab_ptr) == PC_OFF_BOUND_TAB, "parameter block");
HB_STATIC_ASSERT(offsetof(PCFG_PARMS, need_real_netbios) == PC_OFF_NEED_REAL_NETBIOS,
                 "parameter block");
HB_STATIC_ASSERT(offsetof(PCFG_PARMS, need_tcpip) == PC_OFF_NEED_TCPIP, "parameter block");
HB_STATIC_ASSERT(offsetof(PCFG_PARMS, need_appc) == PC_OFF_NEED_APPC, "parameter block");
HB_STATIC_ASSERT(offsetof(PCFG_PARMS, logs) == PC_OFF_LOGS, "parameter block");
HB_STATIC_ASSERT(offsetof(PCFG_PARMS, s_o_s) == PC_OFF_S_O_S, "parameter block");
HB_STATIC_ASSERT(offsetof(PCFG_PARMS, perf_mode) == PC_OFF_PERF_MODE, "parameter block");
HB_STATIC_ASSERT(offsetof(PCFG_PARMS, req_path_cnt) == PC_OFF_REQ_PATH_CNT, "parameter block");
HB_STATIC_ASSERT(offsetof(PCFG_PARMS, serv_path_cnt) == PC_OFF_SERV_PATH_CNT, "parameter block");

#undef HB_STATIC_ASSERT

#endif
