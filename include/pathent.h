/* Path entry, path table extension and bound table of the node.
 *
 * One path entry per path; server paths and requester paths live in two
 * tables of contiguous entries, entry 0 of the server table being the node
 * path. The node, its configuration reader, COMNLIB and the server plug-ins
 * share these records inside the node process, so their layout is an
 * interface: the historic field order and meaning, with native-width
 * pointers and handles. Code outside this header names offsets only through
 * the PE_OFF_*, PX_OFF_* and BOUND_OFF_* constants, never as literals.
 *
 * Where path kinds differ, the kind-specific part of the entry is the union
 * `u`: `netb` (NetBIOS paths), `local` ("SERV_LOC" paths), `fast` (fast-path
 * requesters), `tcpip` (TCP/IP paths) and `node` (the node path). Bytes
 * marked reserved are zero. */
#ifndef VS_PATHENT_H
#define VS_PATHENT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "gsrec.h"
#include "sysk.h"

#ifdef __cplusplus
extern "C" {
#endif

struct NCB;
typedef struct PATH_ENTRY PATH_ENTRY;
typedef struct PATH_EXT PATH_EXT;
typedef struct BOUND_ROW BOUND_ROW;

/* An entry point of a plug-in or of the node, as found by name; the caller
 * casts it to the entry's own signature. */
typedef void (*PE_ENTRY)(void);

/* The node's fast-path service routine, kept in the node path
 * (PE_NODE.fp_service): serves the GS request record in the buffer of a
 * fast-path requester path that the caller claimed (state 3); `forced` is
 * 0 for every client. The reply is in the same buffer on return. */
typedef void (*PE_FP_SERVICE_FN)(PATH_ENTRY* fast_path, int32_t forced);

#define PE_NAME_LEN 8
#define PE_NETBNAME_LEN 16

/* Path kinds (transport). */
#define PE_KIND_NETBIOS 0 /* NetBIOS over the real transport */
#define PE_KIND_APPC 1    /* never made */
#define PE_KIND_LOCNETB 2 /* NetBIOS over the local emulation */
#define PE_KIND_LOCAL 3   /* the node path and "SERV_LOC" paths */
#define PE_KIND_FASTPATH 4
#define PE_KIND_TCPIP 5

/* Path states. */
#define PE_STATE_NOT_STARTED 0
#define PE_STATE_AVAILABLE 1
#define PE_STATE_BUSY 3 /* claimed */
#define PE_STATE_ENDED 4
#define PE_STATE_STOP 5 /* stop requested */

/* Group positions. */
#define PE_POS_MIDDLE 0
#define PE_POS_FIRST 1
#define PE_POS_LAST 2
#define PE_POS_ONLY 3

/* Cancel mark of a path stopped by an operator. */
#define PE_CANCEL_OPERATOR 2

/* Requester's server-call state. */
#define PE_REQ_NEVER 0
#define PE_REQ_INSIDE 1
#define PE_REQ_RETURNED 2

/* Value of the bound-entries field once a plug-in's entries are bound. */
#define PE_ENTRIES_BOUND 32

/* Size of the NCB area of a NetBIOS path and of the node path. */
#define PE_NCB_AREA_SIZE 128

/* Progress codes: the step a path's thread is in, shown in dumps. Each
 * traced routine saves the code of the path it works for, sets its own and
 * restores the saved one when it returns. */
#define PE_PROG_START_THREAD 1
#define PE_PROG_SEND 2    /* send_LAN, send_TCPIP */
#define PE_PROG_CONNECT 3 /* conn_LAN, conn_TCPIP */
#define PE_PROG_RECEIVE 4 /* receive_LAN, receive_TCPIP */
#define PE_PROG_CANCEL_LAN 5
#define PE_PROG_HANG_UP 6 /* terminate_conn, terminate_TCPIP */
#define PE_PROG_DELETE_NAME 7
#define PE_PROG_ADD_NAME 8
#define PE_PROG_LISTEN 9
#define PE_PROG_RESET_LAN 10
#define PE_PROG_REQ_LOOP 11 /* netb_req, tcpip_req */
#define PE_PROG_GOTO_SERVER 23
#define PE_PROG_GET_SERVER 24
#define PE_PROG_FREE_SERVER 25
#define PE_PROG_NODE_MANAGE 26
#define PE_PROG_STOP_SERV 29
#define PE_PROG_STOP_REQ 30
#define PE_PROG_CANCEL_SERV 31
#define PE_PROG_CANCEL_REQ 32
#define PE_PROG_PATH_TRACE 33
#define PE_PROG_SHUTDOWN 48
#define PE_PROG_STATS_OUT 49
#define PE_PROG_CALL_NETMGR 50 /* goto_server calling a server */
#define PE_PROG_CALL_SERVER 51 /* goto_server, fp_server */
#define PE_PROG_CALL_SIMPLE 52
#define PE_PROG_LOCAL_START 53 /* a local server's start called by main */
#define PE_PROG_LOCAL_TERM 54  /* a local server's term called at the stop */
#define PE_PROG_MAIN 55
#define PE_PROG_NODE_MANAGE2 56
#define PE_PROG_CANCEL_SERV2 57
#define PE_PROG_CANCEL_SERV3 58
#define PE_PROG_DETACH 59
#define PE_PROG_ATTACH 60
#define PE_PROG_ATTACH2 61
#define PE_PROG_GET_BIND_SLOT 62
#define PE_PROG_FREE_BIND_SLOT 63
#define PE_PROG_DETACH2 64
#define PE_PROG_ATTACH3 65
#define PE_PROG_GET_LOCL_SERV 66
#define PE_PROG_CAN_SERV_PATHS 67
#define PE_PROG_START_LCL_SRV 68
#define PE_PROG_CANCEL_FP_REQ 75
#define PE_PROG_ZOZ_FILE 76
#define PE_PROG_NODAP_FUNC 77

/* NetBIOS paths: own name, partner, NCB area, session. */
typedef struct PE_NETB {
  char own_name[PE_NETBNAME_LEN];  /* "PRIVATE_LISTEN=", "GROUP_LISTEN=", else the node's "LISTEN="
                                      name */
  char call_name[PE_NETBNAME_LEN]; /* server: "CALL_NAME="; requester: partner name */
  struct NCB* ncb_area;            /* the path's NCB area (ncb.h) */
  int32_t unique_name;             /* 1 when the own name is unique ("PRIVATE_LISTEN=") */
  int32_t session;                 /* session number */
} PE_NETB;

/* Local server plug-in ("SERV_LOC"). */
typedef struct PE_LOCAL {
  char module_name[PE_NAME_LEN]; /* "PROGRAM=", blank-padded */
  uint8_t reserved1[4];
  int32_t extended; /* extended-interface flag */
  int32_t instance; /* instance index within the group (passed on as 16 bits) */
  uint8_t pad1[4];
  PE_ENTRY init;
  PE_ENTRY start;
  PE_ENTRY server;
  PE_ENTRY term;
  PE_ENTRY netmgr;
  PE_ENTRY dump;
  int32_t requests;      /* simple server: requests being served */
  int32_t entries_bound; /* PE_ENTRIES_BOUND once the entries are bound */
  int32_t parm_given;    /* 1 when "PARM=" was given */
  uint8_t pad2[4];
  PE_ENTRY entry;    /* simple server: the "ENTRY_NAME=" entry */
  CS_MODULE* module; /* module handle */
  PE_ENTRY InitUI;
  void* server_ui; /* server UI block */
  PE_ENTRY Manage;
  int32_t manage_found; /* 1 when `Manage` was found */
  uint8_t pad3[4];
} PE_LOCAL;

/* Fast-path requester. */
typedef struct PE_FAST {
  uint8_t reserved1[8];
  PATH_ENTRY* node_path; /* in place of the extended-interface flag */
  char partner_name[PE_NETBNAME_LEN];
} PE_FAST;

/* TCP/IP paths. */
typedef struct PE_TCPIP {
  char peer[PE_NETBNAME_LEN]; /* peer text */
  int32_t socket;
  uint8_t pad1[4];
  char* host_name;                 /* server: "HOST_NAME=" copy */
  int32_t connect_timeout;         /* "CONNECT_TIMEOUT=" seconds */
  char node_name[PE_NAME_LEN + 1]; /* server: "NODE_NAME=", terminated */
  uint8_t pad2[3];
} PE_TCPIP;

/* The node path (server table entry 0). Its NCB area lies where a NetBIOS
 * path keeps its own. */
typedef struct PE_NODE {
  uint8_t reserved1[2 * PE_NETBNAME_LEN];
  struct NCB* ncb_area;            /* the path's NCB area (ncb.h) */
  char netb_name[PE_NETBNAME_LEN]; /* the node's 16-character NetBIOS name ("LISTEN=") */
  CS_HANDLE node_start;            /* event "VS_NODESTART" */
  CS_HANDLE node_stop;             /* event "VS_NODESTOP" */
  PE_ENTRY fp_service;             /* the fast-path service routine */
  CS_HANDLE fp_get;                /* mutex "VS_FPGET" */
  PATH_ENTRY* fp_last;             /* the fast-path requester path made last */
} PE_NODE;

/* Bound row, or the one path a path is bound to. */
typedef union PE_BOUND {
  BOUND_ROW* row;        /* requester: its row of the bound table */
  PATH_ENTRY* server;    /* fast-path requester: the bound server path */
  PATH_ENTRY* requester; /* server: the requester path bound to it */
} PE_BOUND;

struct PATH_ENTRY {
  union {
    char name[PE_NAME_LEN]; /* server name; node path: the node's name; requester: the server its
                               request addresses (blanks when idle) */
    uint64_t name_word;     /* the same eight bytes as one word, which a requester's name is
                               stored and loaded as while other threads read it */
  };
  uint8_t server_flag;    /* name fixed: 1 node and server paths, 0 requesters */
  uint8_t path_kind;      /* PE_KIND_* */
  uint8_t data_format;    /* server's format: GS_FMT_ASCII, GS_FMT_EBCDIC */
  uint8_t state;          /* PE_STATE_* */
  uint8_t group_position; /* PE_POS_* (group mark) */
  uint8_t restart_mark;   /* restart in progress */
  uint8_t fail_detail[4]; /* failure detail of the last request */
  uint8_t in_netbios;     /* inside a NetBIOS call */
  uint8_t cancel_mark;    /* value given to the last cancel */
  uint8_t stop_requested; /* end after the current conversation */
  uint8_t reserved1;
  uint8_t trace_levels[TRACE_LEVEL_FLAGS_SIZE]; /* trace level flags of the path */
  uint8_t router_sending;                       /* the router sends to this server path */
  uint8_t convert_data;                         /* "CONVERT_DATA" */
  uint8_t reserved2;
  uint8_t zoz_node;         /* "ZOZ_NODE" (1 on the node path) */
  uint8_t header_converted; /* request header converted for an EBCDIC server */
  uint8_t data_converted;   /* request data converted */
  uint8_t work[10];         /* zeroed before dumps and detail replies */
  uint8_t converted_format; /* server's format when the data was converted */
  uint8_t reserved3[2];
  uint8_t requester_state; /* PE_REQ_* */
  uint8_t active;          /* a request is being served */
  uint8_t reserved4[11];
  uint16_t buffer_size; /* "MAXIMUM=" + 16 */
  int16_t pw_state;     /* node path: copy of the node password state */
  uint8_t reserved5[12];
  int32_t server_index; /* requester: index of the server path it calls */
  int32_t partner_path; /* requester: server path connected; server: requester served */
  int32_t path_number;  /* set at start (equals table_index) */
  int32_t suspend_time; /* node path: pending suspend time */
  int32_t timeout_count;
  uint8_t pad1[4];
  GS_HDR* path_buff_ptr; /* the GS request record */
  int32_t bytes_moved;   /* request data plus reply data */
  int32_t busy_samples;
  uint8_t reserved6[4];
  int32_t up_samples;
  int32_t fail_count;
  int32_t maximum; /* "MAXIMUM=" */
  int32_t thread_starting;
  int32_t thread_id;
  int32_t stop_reason; /* 840 after a cancel, 0 after a good request */
  int32_t last_rc;     /* return code of the last transport operation */
  uint8_t timeout;     /* half seconds ("TIMEOUT=" x 2) */
  uint8_t reserved7[3];
  int32_t request_count;
  uint8_t reserved8[12];
  int32_t fail_code;   /* error code with which the path last failed */
  int32_t trace_depth; /* trace call depth */
  uint8_t pad2[4];
  PE_ENTRY entry_called;  /* entry point being called (for dumps) */
  int32_t all_busy_count; /* requests that found the whole group busy (first path) */
  uint8_t pad3[4];
  PE_BOUND bound;
  int32_t trace_id;         /* server: the requester's request count */
  int32_t table_index;      /* servers 0..S-1 (node path 0); requester at row i: S + i */
  int32_t stop_time;        /* time of the last stop or failure */
  int32_t restart_failures; /* consecutive restart failures */
  int32_t start_time;       /* time of the last start */
  int32_t quantity;         /* "QUANTITY=": instances of the group */
  int32_t instance;         /* server: instance index; requester: instances after this one */
  uint8_t pad4[4];
  PATH_EXT* ext; /* path table extension */
  int32_t progress_code;
  uint8_t pad5[4];
  uint8_t* perf_buff;    /* performance buffer */
  uint8_t* perf_next;    /* next free performance record */
  int32_t last_reply;    /* reply code of the last request */
  int32_t last_function; /* function code of the last request */
  uint8_t reserved9[8];
  FILE* perf_file;  /* performance trace file */
  FILE* trace_file; /* path trace file "HUBR%04d.OUT", or none */
  uint8_t reserved10[36];
  uint8_t pad6[4];
  union {
    PE_NETB netb;
    PE_LOCAL local;
    PE_FAST fast;
    PE_TCPIP tcpip;
    PE_NODE node;
  } u;
  uint8_t reserved11[140];
  uint8_t pad7[4];
};

/* Path table extension: one per entry, in arrays parallel to the tables. */
#pragma pack(push, 1)
struct PATH_EXT {
  char client[16]; /* server path: the requester's partner name, or a TCP/IP peer text and blanks;
                      blanks when idle */
  char description[65]; /* "DESCRIPTION=", terminated */
  uint8_t reserved1;
  int32_t fp_path;     /* fast path: path number of the requester being served */
  int32_t fp_thread;   /* fast path: thread id of that requester */
  char fp_partner[16]; /* fast path: partner name of that requester */
  uint8_t reserved2[40];
  union {
    char parm[120];          /* local: "PARM=", at most 119 characters, terminated */
    uint8_t fp_request[120]; /* fast path: the first 120 bytes of the request being served */
  } x;
  char title[33]; /* local: title from `InitUI`, terminated */
};
#pragma pack(pop)

/* Bound table: (requester paths + 1) rows; row i belongs to the requester
 * at row i of the requester table. A slot whose first name byte is 0 is
 * free. */
#define BOUND_SLOTS 16
typedef struct BOUND_SLOT {
  char server[PE_NAME_LEN]; /* server name */
  int32_t bind_count;
  uint8_t pad1[4];
  PATH_ENTRY* server_path; /* the bound server's path entry */
} BOUND_SLOT;

struct BOUND_ROW {
  BOUND_SLOT slot[BOUND_SLOTS];
};

/* ---- Offsets -------------------------------------------------------------*/
#define PE_SIZE 624
#define PE_OFF_NAME 0
#define PE_OFF_SERVER_FLAG 8
#define PE_OFF_PATH_KIND 9
#define PE_OFF_DATA_FORMAT 10
#define PE_OFF_STATE 11
#define PE_OFF_GROUP_POSITION 12
#define PE_OFF_RESTART_MARK 13
#define PE_OFF_FAIL_DETAIL 14
#define PE_OFF_IN_NETBIOS 18
#define PE_OFF_CANCEL_MARK 19
#define PE_OFF_STOP_REQUESTED 20
#define PE_OFF_TRACE_LEVELS 22
#define PE_OFF_ROUTER_SENDING 32
#define PE_OFF_CONVERT_DATA 33
#define PE_OFF_ZOZ_NODE 35
#define PE_OFF_HEADER_CONVERTED 36
#define PE_OFF_DATA_CONVERTED 37
#define PE_OFF_WORK 38
#define PE_OFF_CONVERTED_FORMAT 48
#define PE_OFF_REQUESTER_STATE 51
#define PE_OFF_ACTIVE 52
#define PE_OFF_BUFFER_SIZE 64
#define PE_OFF_PW_STATE 66
#define PE_OFF_SERVER_INDEX 80
#define PE_OFF_PARTNER_PATH 84
#define PE_OFF_PATH_NUMBER 88
#define PE_OFF_SUSPEND_TIME 92
#define PE_OFF_TIMEOUT_COUNT 96
#define PE_OFF_PATH_BUFF_PTR 104
#define PE_OFF_BYTES_MOVED 112
#define PE_OFF_BUSY_SAMPLES 116
#define PE_OFF_UP_SAMPLES 124
#define PE_OFF_FAIL_COUNT 128
#define PE_OFF_MAXIMUM 132
#define PE_OFF_THREAD_STARTING 136
#define PE_OFF_THREAD_ID 140
#define PE_OFF_STOP_REASON 144
#define PE_OFF_LAST_RC 148
#define PE_OFF_TIMEOUT 152
#define PE_OFF_REQUEST_COUNT 156
#define PE_OFF_FAIL_CODE 172
#define PE_OFF_TRACE_DEPTH 176
#define PE_OFF_ENTRY_CALLED 184
#define PE_OFF_ALL_BUSY_COUNT 192
#define PE_OFF_BOUND 200
#define PE_OFF_TRACE_ID 208
#define PE_OFF_TABLE_INDEX 212
#define PE_OFF_STOP_TIME 216
#define PE_OFF_RESTART_FAILURES 220
#define PE_OFF_START_TIME 224
#define PE_OFF_QUANTITY 228
#define PE_OFF_INSTANCE 232
#define PE_OFF_EXT 240
#define PE_OFF_PROGRESS_CODE 248
#define PE_OFF_PERF_BUFF 256
#define PE_OFF_PERF_NEXT 264
#define PE_OFF_LAST_REPLY 272
#define PE_OFF_LAST_FUNCTION 276
#define PE_OFF_PERF_FILE 288
#define PE_OFF_TRACE_FILE 296
#define PE_OFF_KIND_AREA 344 /* the union u */
/* NetBIOS paths */
#define PE_OFF_NETB_OWN_NAME 344
#define PE_OFF_NETB_CALL_NAME 360
#define PE_OFF_NETB_NCB_AREA 376
#define PE_OFF_NETB_UNIQUE_NAME 384
#define PE_OFF_NETB_SESSION 388
/* local servers */
#define PE_OFF_LOCAL_MODULE_NAME 344
#define PE_OFF_LOCAL_EXTENDED 356
#define PE_OFF_LOCAL_INSTANCE 360
#define PE_OFF_LOCAL_INIT 368
#define PE_OFF_LOCAL_START 376
#define PE_OFF_LOCAL_SERVER 384
#define PE_OFF_LOCAL_TERM 392
#define PE_OFF_LOCAL_NETMGR 400
#define PE_OFF_LOCAL_DUMP 408
#define PE_OFF_LOCAL_REQUESTS 416
#define PE_OFF_LOCAL_ENTRIES_BOUND 420
#define PE_OFF_LOCAL_PARM_GIVEN 424
#define PE_OFF_LOCAL_ENTRY 432
#define PE_OFF_LOCAL_MODULE 440
#define PE_OFF_LOCAL_INITUI 448
#define PE_OFF_LOCAL_SERVER_UI 456
#define PE_OFF_LOCAL_MANAGE 464
#define PE_OFF_LOCAL_MANAGE_FOUND 472
/* fast-path requesters */
#define PE_OFF_FAST_NODE_PATH 352
#define PE_OFF_FAST_PARTNER_NAME 360
/* TCP/IP paths */
#define PE_OFF_TCPIP_PEER 344
#define PE_OFF_TCPIP_SOCKET 360
#define PE_OFF_TCPIP_HOST_NAME 368
#define PE_OFF_TCPIP_CONNECT_TIMEOUT 376
#define PE_OFF_TCPIP_NODE_NAME 380
/* the node path */
#define PE_OFF_NODE_NCB_AREA 376
#define PE_OFF_NODE_NETB_NAME 384
#define PE_OFF_NODE_NODE_START 400
#define PE_OFF_NODE_NODE_STOP 408
#define PE_OFF_NODE_FP_SERVICE 416
#define PE_OFF_NODE_FP_GET 424
#define PE_OFF_NODE_FP_LAST 432

#define PX_SIZE 299
#define PX_OFF_CLIENT 0
#define PX_OFF_DESCRIPTION 16
#define PX_OFF_FP_PATH 82
#define PX_OFF_FP_THREAD 86
#define PX_OFF_FP_PARTNER 90
#define PX_OFF_PARM 146 /* also the fast path's request bytes */
#define PX_OFF_TITLE 266

#define BOUND_SLOT_SIZE 24
#define BOUND_ROW_SIZE (BOUND_SLOTS * BOUND_SLOT_SIZE)
#define BOUND_OFF_SERVER 0
#define BOUND_OFF_BIND_COUNT 8
#define BOUND_OFF_SERVER_PATH 16

#ifdef __cplusplus
} /* extern "C" */
#define PE_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define PE_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

PE_STATIC_ASSERT(sizeof(PATH_ENTRY) == PE_SIZE, "path entry size");
PE_STATIC_ASSERT(PE_SIZE % 8 == 0, "path entries stay aligned in a table");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, name) == PE_OFF_NAME, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, name_word) == PE_OFF_NAME &&
                     sizeof(((PATH_ENTRY*)0)->name_word) == PE_NAME_LEN,
                 "the name's word is the name");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, server_flag) == PE_OFF_SERVER_FLAG, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, path_kind) == PE_OFF_PATH_KIND, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, data_format) == PE_OFF_DATA_FORMAT, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, state) == PE_OFF_STATE, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, group_position) == PE_OFF_GROUP_POSITION,
                 "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, restart_mark) == PE_OFF_RESTART_MARK, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, fail_detail) == PE_OFF_FAIL_DETAIL, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, in_netbios) == PE_OFF_IN_NETBIOS, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, cancel_mark) == PE_OFF_CANCEL_MARK, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, stop_requested) == PE_OFF_STOP_REQUESTED,
                 "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, trace_levels) == PE_OFF_TRACE_LEVELS, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, router_sending) == PE_OFF_ROUTER_SENDING,
                 "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, convert_data) == PE_OFF_CONVERT_DATA, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, zoz_node) == PE_OFF_ZOZ_NODE, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, header_converted) == PE_OFF_HEADER_CONVERTED,
                 "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, data_converted) == PE_OFF_DATA_CONVERTED,
                 "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, work) == PE_OFF_WORK, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, converted_format) == PE_OFF_CONVERTED_FORMAT,
                 "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, requester_state) == PE_OFF_REQUESTER_STATE,
                 "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, active) == PE_OFF_ACTIVE, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, buffer_size) == PE_OFF_BUFFER_SIZE, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, pw_state) == PE_OFF_PW_STATE, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, server_index) == PE_OFF_SERVER_INDEX, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, partner_path) == PE_OFF_PARTNER_PATH, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, path_number) == PE_OFF_PATH_NUMBER, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, suspend_time) == PE_OFF_SUSPEND_TIME, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, timeout_count) == PE_OFF_TIMEOUT_COUNT, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, path_buff_ptr) == PE_OFF_PATH_BUFF_PTR, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, bytes_moved) == PE_OFF_BYTES_MOVED, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, busy_samples) == PE_OFF_BUSY_SAMPLES, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, up_samples) == PE_OFF_UP_SAMPLES, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, fail_count) == PE_OFF_FAIL_COUNT, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, maximum) == PE_OFF_MAXIMUM, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, thread_starting) == PE_OFF_THREAD_STARTING,
                 "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, thread_id) == PE_OFF_THREAD_ID, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, stop_reason) == PE_OFF_STOP_REASON, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, last_rc) == PE_OFF_LAST_RC, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, timeout) == PE_OFF_TIMEOUT, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, request_count) == PE_OFF_REQUEST_COUNT, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, fail_code) == PE_OFF_FAIL_CODE, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, trace_depth) == PE_OFF_TRACE_DEPTH, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, entry_called) == PE_OFF_ENTRY_CALLED, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, all_busy_count) == PE_OFF_ALL_BUSY_COUNT,
                 "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, bound) == PE_OFF_BOUND, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, trace_id) == PE_OFF_TRACE_ID, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, table_index) == PE_OFF_TABLE_INDEX, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, stop_time) == PE_OFF_STOP_TIME, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, restart_failures) == PE_OFF_RESTART_FAILURES,
                 "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, start_time) == PE_OFF_START_TIME, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, quantity) == PE_OFF_QUANTITY, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, instance) == PE_OFF_INSTANCE, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, ext) == PE_OFF_EXT, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, progress_code) == PE_OFF_PROGRESS_CODE, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, perf_buff) == PE_OFF_PERF_BUFF, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, perf_next) == PE_OFF_PERF_NEXT, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, last_reply) == PE_OFF_LAST_REPLY, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, last_function) == PE_OFF_LAST_FUNCTION, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, perf_file) == PE_OFF_PERF_FILE, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, trace_file) == PE_OFF_TRACE_FILE, "path entry layout");
PE_STATIC_ASSERT(offsetof(PATH_ENTRY, u) == PE_OFF_KIND_AREA, "path entry layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_NETB, own_name) == PE_OFF_NETB_OWN_NAME,
                 "NetBIOS path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_NETB, call_name) == PE_OFF_NETB_CALL_NAME,
                 "NetBIOS path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_NETB, ncb_area) == PE_OFF_NETB_NCB_AREA,
                 "NetBIOS path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_NETB, unique_name) == PE_OFF_NETB_UNIQUE_NAME,
                 "NetBIOS path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_NETB, session) == PE_OFF_NETB_SESSION,
                 "NetBIOS path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_LOCAL, module_name) == PE_OFF_LOCAL_MODULE_NAME,
                 "local path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_LOCAL, extended) == PE_OFF_LOCAL_EXTENDED,
                 "local path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_LOCAL, instance) == PE_OFF_LOCAL_INSTANCE,
                 "local path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_LOCAL, init) == PE_OFF_LOCAL_INIT,
                 "local path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_LOCAL, start) == PE_OFF_LOCAL_START,
                 "local path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_LOCAL, server) == PE_OFF_LOCAL_SERVER,
                 "local path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_LOCAL, term) == PE_OFF_LOCAL_TERM,
                 "local path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_LOCAL, netmgr) == PE_OFF_LOCAL_NETMGR,
                 "local path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_LOCAL, dump) == PE_OFF_LOCAL_DUMP,
                 "local path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_LOCAL, requests) == PE_OFF_LOCAL_REQUESTS,
                 "local path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_LOCAL, entries_bound) == PE_OFF_LOCAL_ENTRIES_BOUND,
                 "local path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_LOCAL, parm_given) == PE_OFF_LOCAL_PARM_GIVEN,
                 "local path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_LOCAL, entry) == PE_OFF_LOCAL_ENTRY,
                 "local path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_LOCAL, module) == PE_OFF_LOCAL_MODULE,
                 "local path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_LOCAL, InitUI) == PE_OFF_LOCAL_INITUI,
                 "local path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_LOCAL, server_ui) == PE_OFF_LOCAL_SERVER_UI,
                 "local path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_LOCAL, Manage) == PE_OFF_LOCAL_MANAGE,
                 "local path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_LOCAL, manage_found) == PE_OFF_LOCAL_MANAGE_FOUND,
                 "local path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_FAST, node_path) == PE_OFF_FAST_NODE_PATH,
                 "fast path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_FAST, partner_name) == PE_OFF_FAST_PARTNER_NAME,
                 "fast path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_TCPIP, peer) == PE_OFF_TCPIP_PEER,
                 "TCP/IP path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_TCPIP, socket) == PE_OFF_TCPIP_SOCKET,
                 "TCP/IP path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_TCPIP, host_name) == PE_OFF_TCPIP_HOST_NAME,
                 "TCP/IP path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_TCPIP, connect_timeout) ==
                     PE_OFF_TCPIP_CONNECT_TIMEOUT,
                 "TCP/IP path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_TCPIP, node_name) == PE_OFF_TCPIP_NODE_NAME,
                 "TCP/IP path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_NODE, ncb_area) == PE_OFF_NODE_NCB_AREA,
                 "node path layout");
PE_STATIC_ASSERT(PE_OFF_NODE_NCB_AREA == PE_OFF_NETB_NCB_AREA, "one place for the NCB area");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_NODE, netb_name) == PE_OFF_NODE_NETB_NAME,
                 "node path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_NODE, node_start) == PE_OFF_NODE_NODE_START,
                 "node path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_NODE, node_stop) == PE_OFF_NODE_NODE_STOP,
                 "node path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_NODE, fp_service) == PE_OFF_NODE_FP_SERVICE,
                 "node path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_NODE, fp_get) == PE_OFF_NODE_FP_GET,
                 "node path layout");
PE_STATIC_ASSERT(PE_OFF_KIND_AREA + offsetof(PE_NODE, fp_last) == PE_OFF_NODE_FP_LAST,
                 "node path layout");

PE_STATIC_ASSERT(sizeof(PATH_EXT) == PX_SIZE, "path table extension size");
PE_STATIC_ASSERT(offsetof(PATH_EXT, client) == PX_OFF_CLIENT, "path table extension layout");
PE_STATIC_ASSERT(offsetof(PATH_EXT, description) == PX_OFF_DESCRIPTION,
                 "path table extension layout");
PE_STATIC_ASSERT(offsetof(PATH_EXT, fp_path) == PX_OFF_FP_PATH, "path table extension layout");
PE_STATIC_ASSERT(offsetof(PATH_EXT, fp_thread) == PX_OFF_FP_THREAD, "path table extension layout");
PE_STATIC_ASSERT(offsetof(PATH_EXT, fp_partner) == PX_OFF_FP_PARTNER,
                 "path table extension layout");
PE_STATIC_ASSERT(offsetof(PATH_EXT, x) == PX_OFF_PARM, "path table extension layout");
PE_STATIC_ASSERT(offsetof(PATH_EXT, title) == PX_OFF_TITLE, "path table extension layout");

PE_STATIC_ASSERT(sizeof(BOUND_SLOT) == BOUND_SLOT_SIZE, "bound slot size");
PE_STATIC_ASSERT(sizeof(BOUND_ROW) == BOUND_ROW_SIZE, "bound row size");
PE_STATIC_ASSERT(offsetof(BOUND_SLOT, server) == BOUND_OFF_SERVER, "bound slot layout");
PE_STATIC_ASSERT(offsetof(BOUND_SLOT, bind_count) == BOUND_OFF_BIND_COUNT, "bound slot layout");
PE_STATIC_ASSERT(offsetof(BOUND_SLOT, server_path) == BOUND_OFF_SERVER_PATH, "bound slot layout");

#undef PE_STATIC_ASSERT

#endif
