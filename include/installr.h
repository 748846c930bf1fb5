/* INSTALLR: the configuration model library (libinstallr.so).
 *
 * A setup program creates one SETUP_STATUS with init_setup_status, fills it
 * with the readers, changes it and regenerates the files with the writers.
 * Every function that takes the record returns 0 or a code below and
 * records a failure in error_level / error_text / error_text2.
 *
 * File names are relative to the current directory (the installation
 * directory). A reader opens the exact name, else the one file of that
 * directory whose name matches without regard to ASCII case; a writer
 * creates the spelling given here, writes a new file beside the old one
 * and renames it into place after a backup copy.
 *
 * Single-threaded: the library keeps process-wide error buffers, one trace
 * block and one line buffer, and takes no lock; one thread at a time may
 * call it.
 *
 * The records never leave the process: field order as designed, native
 * pointers, natural alignment; code outside this header names offsets only
 * through the *_OFF_* constants. */
#ifndef VS_INSTALLR_H
#define VS_INSTALLR_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "cfgparse.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Return codes --------------------------------------------------------- */

#define INST_OK 0
#define INST_RC_NO_STATUS 4000     /* no SETUP_STATUS given */
#define INST_RC_BAD_ARG 4001       /* bad command-line argument */
#define INST_RC_NO_FILE 4002       /* -f missing or empty */
#define INST_RC_NO_GLOBALS 4003    /* neither VSGBL.CFG nor T_SYSTEM.SPL */
#define INST_RC_READ 4004          /* a file read failed before its end */
#define INST_RC_SYSDRIVE 4006      /* the system drive cannot be determined */
#define INST_RC_BOOTDRIVE 4007     /* recorded boot drive differs (warning) */
#define INST_RC_NO_STMT 4008       /* no statement: defaults used */
#define INST_RC_NO_MEMORY 4009     /* no memory for a list entry */
#define INST_RC_NO_APPMGR 4010     /* vsamlist.cfg missing */
#define INST_RC_NO_VALID 4011      /* no valid statement of the expected type */
#define INST_RC_GROUP_LISTEN 4012  /* a NetBIOS path with group and private listen */
#define INST_RC_NO_DLCFGPATH 4013  /* the Dialogic configuration path is not set */
#define INST_RC_OLD_NODELIST 4015  /* the old-form node list cannot be opened */
#define INST_RC_PARM_VERSION 4020  /* a parameter file has the wrong version */
#define INST_RC_WRITE_OPEN 4023    /* a file cannot be written */
#define INST_RC_VAR_OPEN 4500      /* variable file cannot be opened */
#define INST_RC_VAR_READ 4501      /* variable file read failed */
#define INST_RC_VAR_NAME_LONG 4502 /* variable name of 17 or more characters */
#define INST_RC_VAR_NO_LEAD 4503   /* value without its leading quote */
#define INST_RC_VAR_NO_TRAIL 4504  /* value without its trailing quote */
#define INST_RC_VAR_MEMORY 4505    /* no memory for a variable */
#define INST_RC_NAME_LONG 4506     /* a name longer than its field */
/* A text meant for a quoted field holds '"', ';' or a control character;
 * refused by the store functions (error_level 2, error_text the text). */
#define INST_RC_BAD_TEXT 4024

/* error_level values */
#define INST_LEVEL_WARNING 1
#define INST_LEVEL_ERROR 2
#define INST_LEVEL_SYSTEM 3

#define INST_ERROR_TEXT 128  /* error_text, error_text2, cmd_file, error buffers */
#define INST_LINE_MAX 8192   /* a longer variable-file line is read in pieces */
#define INST_VAR_NAME_MAX 16 /* characters of a variable name */
#define INST_VAR_SPARE 8     /* characters a value buffer takes beyond its value */

/* ---- Lists ------------------------------------------------------------------
 * Every list element starts with next and prev; a list is the pointer to
 * its head (null when empty). The element is one heap block (malloc). */
typedef struct DBL_ITEM {
  struct DBL_ITEM* next; /* null at the tail */
  struct DBL_ITEM* prev; /* null at the head */
} DBL_ITEM;

/* A variable of a variable file. The list owns the record and its value. */
typedef struct VAR_REC {
  struct VAR_REC* next;
  struct VAR_REC* prev;
  int32_t name_len;
  int32_t value_len;
  int32_t value_cap;                /* value_len + 8 when allocated */
  char name[INST_VAR_NAME_MAX + 1]; /* case-sensitive */
  char* value;                      /* value_cap + 1 bytes */
} VAR_REC;

/* Node list entry (node_list). */
#define NODE_PROTO_NETBIOS 1
#define NODE_PROTO_TCPIP 2
typedef struct NODE_ENTRY {
  struct NODE_ENTRY* next;
  struct NODE_ENTRY* prev;
  char name[9];
  char host_name[65];
  char description[55];
  int32_t protocol;
  int32_t timeout;
  int32_t managed;
  int32_t remote; /* 0 the entry of this node */
} NODE_ENTRY;

/* Session entry (exec_list). */
typedef struct EXEC_ENTRY {
  struct EXEC_ENTRY* next;
  struct EXEC_ENTRY* prev;
  char startup_file[16];
  char name[9];
  char program[16]; /* empty: the session runs exec_program */
  int32_t appmgr_index;
  int32_t restarts;
  int32_t lan_sessions; /* 2 to 6 */
} EXEC_ENTRY;

/* Preload entry (preload_list). */
#define PRELOAD_VOICE_PROGRAM 0
#define PRELOAD_REXX_PROGRAM 1
typedef struct PRELOAD_ENTRY {
  struct PRELOAD_ENTRY* next;
  struct PRELOAD_ENTRY* prev;
  char appl[9];
  char server[9];
  int32_t remote;
  int32_t program_type;
} PRELOAD_ENTRY;

/* Application manager entry (appmgr_list). */
typedef struct APPMGR_ENTRY {
  struct APPMGR_ENTRY* next;
  struct APPMGR_ENTRY* prev;
  char name[33];
  char program[16];
  int32_t index;
} APPMGR_ENTRY;

/* ---- The model record --------------------------------------------------- */

#define INST_EMUL_TYPES 5 /* emulator types of the per-type fields */
#define INST_FEATURES 7
#define INST_CHANGE_FLAGS 33

typedef struct SETUP_STATUS {
  int32_t auto_mode;
  int32_t spare1;
  int32_t add_server_mode;
  int32_t spare2;
  int32_t help_requested;
  int32_t spare3[2];
  int32_t error_level;
  char error_text[INST_ERROR_TEXT];
  char error_text2[INST_ERROR_TEXT];
  char cmd_file[INST_ERROR_TEXT];
  VAR_REC* global_vars;
  VAR_REC* sample_vars; /* may be global_vars itself */
  int32_t node_type;
  int32_t collect_stats;
  char stats_node[9];
  int32_t run_appls;
  int32_t run_vad;
  char vad_node[9];
  int32_t vad_clients;
  int32_t run_nodemgr;
  int32_t boot_drive; /* A = 1 */
  int32_t run_mx3270;
  int32_t run_eh3270;
  int32_t run_eh5250;
  int32_t run_ascii;
  int32_t run_lu3270;
  int32_t run_appc;
  int32_t lan_clients;
  int32_t run_mailbox;
  char mailbox_node[9];
  int32_t feature[INST_FEATURES]; /* feature1 to feature7 */
  char node_name[9];
  int32_t inst_line;
  CFG_WORKAREA* parser; /* statement-parser session; null when not opened */
  NODE_ENTRY* node_list;
  int32_t tr_adapter;
  int32_t msg_num_opt;
  char exec_program[16];
  int32_t exec_appmgr_index;
  int32_t exec_log_size;
  EXEC_ENTRY* exec_list;
  APPMGR_ENTRY* appmgr_list;
  PRELOAD_ENTRY* preload_list;
  struct SERVER_ENTRY* server_list;
  struct HW_ITEM* card_list;
  struct KEPT_STMT* kept_stmts; /* SSGSI.CFG statements of other types, as read */
  struct XREF_ENTRY* xref_list;
  struct TSHARD_ENTRY* tshard_list;
  struct HEADER_CARD* header_list;
  struct LOADED_HEADER* loaded_headers;
  int32_t total_ports;
  struct EMUL_SESSION* emul_sessions[INST_EMUL_TYPES];
  char emul_restart_delay[INST_EMUL_TYPES][12];
  int32_t emul_log_size[INST_EMUL_TYPES];
  char emul_group[INST_EMUL_TYPES][17];
  int32_t emul_program_custom[INST_EMUL_TYPES];
  int32_t ascii_term_type;
  char ascii_host_name[65];
  char ascii_host_term[17];
  int32_t key_retry_eh3270;
  int32_t key_retry_eh5250;
  int32_t ebcdic_cp_mx3270;
  int32_t ebcdic_cp_lu3270;
  int32_t ascii_cp_lu3270;
  char lua_prefix[8];
  int32_t quillex_card;
  int32_t quillex_maxdata;
  int32_t quillex_port;
  int32_t quillex_polltimeout;
  char quillex_polladdr[6];
  int32_t quillex_nrzi;
  int32_t quillex_interface;
  int32_t alerts_type;
  char alerts_name[9];
  int32_t mailbox_line;
  char mailbox_file[16];
  int32_t local_clients;
  VAR_REC* mbmgr_vars;
  VAR_REC* vsvad_vars;
  char language[4];
  char language_letter[4];
  int32_t local_path_quantity;
  /* change flags */
  int32_t nodename_changed;
  int32_t general_changed;
  int32_t node_changed;
  int32_t nodelist_changed;
  int32_t log_changed;
  int32_t apps_changed;
  int32_t sessmon_changed;
  int32_t preload_changed;
  int32_t hardware_changed;
  int32_t eh3270_changed;
  int32_t eh5250_changed;
  int32_t ms3270_changed;
  int32_t ascii_changed;
  int32_t lu3270_changed;
  int32_t quillex_changed;
  int32_t appc_changed;
  int32_t alerts_changed;
  int32_t mailbox_changed;
  int32_t extra_changed;
  int32_t usersrv_changed;
  int32_t tmsdef_changed;
  int32_t cfgdist_changed;
  int32_t vsgbl_changed;
  int32_t vsvad_changed;
  int32_t ssgsi_changed;
  int32_t ndl_changed;
  int32_t sesmon_changed;
  int32_t mbmgr_changed;
  int32_t dirsrv_changed;
  int32_t mbsrv_changed;
  int32_t node_desc_changed;
  int32_t lu3270_prefix_changed;
  int32_t vsinit_changed;
  int32_t mailbox_call_delay;
  int32_t demoappl_changed;
  int32_t new_hardware;
  int32_t spare4;
  int32_t runtime;
  struct ACULAB_ENTRY* aculab_list;
  int32_t aculab_channels;
  int32_t emul_count[4];
  int32_t murmex_changed;
  int32_t kq_restarts;
  int32_t kq_window;
  int32_t kq_log_scores;
  int32_t kq_record;
  int32_t kq_record_client;
  int32_t vskq_changed;
  int32_t aculab_cards;
  int32_t beans_mode;
  int32_t no_ext_entries;
} SETUP_STATUS;

/* Offsets of the fields other libraries and tools reach. */
#define SS_OFF_ERROR_LEVEL 28
#define SS_OFF_ERROR_TEXT 32
#define SS_OFF_ERROR_TEXT2 160
#define SS_OFF_CMD_FILE 288
#define SS_OFF_GLOBAL_VARS 416
#define SS_OFF_SAMPLE_VARS 424
#define SS_OFF_NODE_NAME 556
#define SS_OFF_PARSER 576
#define SS_OFF_NODE_LIST 584
#define SS_OFF_EXEC_LIST 624
#define SS_OFF_CARD_LIST 656
#define SS_OFF_LANGUAGE 1144
#define SS_OFF_NODENAME_CHANGED 1156
#define SS_OFF_VSINIT_CHANGED 1284
#define SS_OFF_RUNTIME 1304
#define SS_OFF_NO_EXT_ENTRIES 1376
#define SS_SIZE 1384

/* Emulator type indexes of emul_sessions, emul_restart_delay,
 * emul_log_size and emul_group. */
#define EMUL_EH3270 0
#define EMUL_MX3270 1
#define EMUL_EH5250 2
#define EMUL_ASCII 3
#define EMUL_LU3270 4

/* ---- Model and command line ----------------------------------------------- */

SETUP_STATUS* init_setup_status(void);
int32_t process_command_line(int32_t argc, char** argv, SETUP_STATUS* status);
int32_t load_global_parms(SETUP_STATUS* status);
VAR_REC* unload_var_list(VAR_REC* list);
int32_t merge_sample_vars(SETUP_STATUS* status, VAR_REC** current, VAR_REC** sample);
char* get_var_value(VAR_REC* list, const char* name);
int32_t get_common_values(SETUP_STATUS* status);

/* ---- Distribution configuration and node list ------------------------------ */

int32_t read_dist_config(SETUP_STATUS* status);
int32_t read_old_dist_config(const char* file, SETUP_STATUS* status);
int32_t read_new_dist_config(const char* file, SETUP_STATUS* status);
int32_t write_dist_config(SETUP_STATUS* status);
int32_t load_node_names(SETUP_STATUS* status);
int32_t load_new_nodelist_file(SETUP_STATUS* status, const char* file);
int32_t load_old_nodelist_file(NODE_ENTRY** list, SETUP_STATUS* status, const char* file,
                               const char* own_node);
/* description: refused (4024) when it holds '"', '*' or a control
 * character; name and host name as the texts of SESMON.CFG below. */
int32_t store_node_list(SETUP_STATUS* status, NODE_ENTRY** list, const char* name,
                        const char* host_name, const char* description, int32_t protocol,
                        int32_t timeout, int32_t managed);
int32_t is_name_in_nodelist(const char* name, NODE_ENTRY* list, const char* exclude);
int32_t write_nodelist(SETUP_STATUS* status);

/* ---- Log settings ------------------------------------------------------------ */

int32_t load_tmsdef_vars(SETUP_STATUS* status);
int32_t validate_log_size(int32_t minimum, int32_t maximum, int32_t size);
int32_t write_tmsdef_config(SETUP_STATUS* status);

/* ---- Session monitor configuration and application manager list ------------ */

int32_t load_sessmon_config(SETUP_STATUS* status);
/* Texts written into SESMON.CFG are refused (4024) when they could not
 * stand unquoted: '"', '*', ',', ';', ':', '=', brackets, blanks and
 * control characters. */
int32_t store_run_appl(SETUP_STATUS* status, EXEC_ENTRY** list, const char* program,
                       const char* name, const char* startup_file, int32_t restarts,
                       int32_t lan_sessions, int32_t appmgr_index);
int32_t store_preload_appl(SETUP_STATUS* status, PRELOAD_ENTRY** list, const char* server,
                           const char* appl, int32_t remote, int32_t program_type);
int32_t load_appmgr_list(SETUP_STATUS* status);
int32_t is_name_in_execlist(const char* name, EXEC_ENTRY* list, const char* exclude);
int32_t is_name_in_preloadlist(const char* name, PRELOAD_ENTRY* list, const char* exclude,
                               int32_t program_type);
int32_t write_sessmon_config(SETUP_STATUS* status);

/* ---- Telephony hardware ------------------------------------------------------
 * Card type numbers (hardware items, cross-reference, header and
 * hardware-list entries). */
#define CARD_UNKNOWN 0
#define CARD_NIF 1
#define CARD_NIFVP 2 /* voice part of a combined card; written as "VP" */
#define CARD_VP 3
#define CARD_VR 4
#define CARD_TTS 5
#define CARD_TDD 6
#define CARD_IV 7
#define CARD_EXT 8
#define CARD_INF 9
#define CARD_ADS 10
#define CARD_ASY 11
#define CARD_FAX 12
#define CARD_EC 13
#define CARD_STI 14
#define CARD_STO 15
#define CARD_TYPES 16

#define HW_LINKS 8        /* partners of one card */
#define HW_NAME 32        /* name, full name and the other texts of an item */
#define HW_DEVICE_NAME 64 /* the configuration manager's board name */

/* One board, generated card or split piece (card_list). */
typedef struct HW_ITEM {
  struct HW_ITEM* next;
  struct HW_ITEM* prev;
  struct HW_ITEM* linked[HW_LINKS];
  struct HW_ITEM* split_partner;
  struct HW_ITEM* ext_card;
  struct HW_ITEM* parent;
  char name[HW_NAME];
  char full_name[HW_NAME];
  char device_name[HW_DEVICE_NAME];
  char def_file[HW_NAME];
  char vendor[HW_NAME];
  char device[HW_NAME];
  char net_device[HW_NAME];
  char ext_name[HW_NAME];
  int32_t tech;
  int32_t channels;
  int32_t enabled;
  int32_t sharable;
  int32_t visible;
  int32_t type;
  int32_t board_id;
  int32_t instance;
  int32_t start;
  int32_t end;
  int32_t ext_start;
  int32_t ext_end;
  int32_t bus_capability;
  int32_t fixed_channels;
  int32_t generated_shared;
  int32_t trunk_card;
  int32_t excluded;
  int32_t original_channels;
  int32_t echo_cancel;
  int32_t trunk_size;
  int32_t ext_capable;
  int32_t link_count;
  int32_t split_count;
  int32_t split_piece;
  int32_t header_applied;
  int32_t has_parent;
  int32_t slot_id;
} HW_ITEM;

/* A card model of HARDWARE.LST (xref_list). */
typedef struct XREF_ENTRY {
  struct XREF_ENTRY* next;
  struct XREF_ENTRY* prev;
  char name[HW_NAME];
  char def_file[HW_NAME];
  int32_t type;
} XREF_ENTRY;

/* A card of TSHARD.CFG (tshard_list). */
typedef struct TSHARD_ENTRY {
  struct TSHARD_ENTRY* next;
  struct TSHARD_ENTRY* prev;
  char name[HW_NAME];
  char def_file[HW_NAME];
  char device[HW_NAME];
  int32_t type;
  int32_t tech;
  int32_t lines;
  int32_t instance;
  int32_t start;
  int32_t end;
  int32_t enabled;
  int32_t matched;
  int32_t echo_cancel;
  int32_t board_id;
  int32_t link_to;
  int32_t slot_id;
} TSHARD_ENTRY;

/* A card model of a parameter file's HEADER statement (header_list). */
typedef struct HEADER_CARD {
  struct HEADER_CARD* next;
  struct HEADER_CARD* prev;
  char vendor[HW_NAME];
  char driver[16];
  char full_name[HW_NAME];
  char short_name[HW_NAME];
  char generic_name[HW_NAME];
  char ext_name[HW_NAME];
  int32_t type;
  int32_t tech;
  int32_t sharable;
  int32_t params; /* 1 board, 2 channel, 3 both */
  int32_t vr_type;
  int32_t bus_capability; /* 1 PEB, 2 SC, 3 both */
  int32_t net_role;       /* 1 NIF, 2 NIFVP, 3 VP */
} HEADER_CARD;

/* A parameter file whose HEADER was loaded (loaded_headers). The name
 * keeps the definition file's width, so a long name is matched whole. */
typedef struct LOADED_HEADER {
  struct LOADED_HEADER* next;
  struct LOADED_HEADER* prev;
  char file[HW_NAME];
} LOADED_HEADER;

/* A firmware override of VSACULAB.CFG, shared by one card statement's
 * entries. */
typedef struct FW_OVERRIDE {
  struct FW_OVERRIDE* next;
  struct FW_OVERRIDE* prev;
  char firmware[16];
  int32_t quantity;
} FW_OVERRIDE;

/* A card or protocol of VSACULAB.CFG (aculab_list). */
typedef struct ACULAB_ENTRY {
  struct ACULAB_ENTRY* next;
  struct ACULAB_ENTRY* prev;
  char name[8];
  char type[4];
  int32_t quantity;
  int32_t trunk_size;
  FW_OVERRIDE* overrides;
} ACULAB_ENTRY;

/* The files, in the installation directory ("inst_dir"). */
int32_t read_xref(SETUP_STATUS* status);
int32_t read_tshard(SETUP_STATUS* status);
int32_t write_tshard_config(SETUP_STATUS* status);
int32_t find_xref(SETUP_STATUS* status, HW_ITEM* item); /* 0 found, 1 not */
/* Loads a parameter file's HEADER once (scrambled, as the Telephony Server
 * reads the file): the entry's file and type when `use_entry` is set, else
 * the item's, which is then matched against the header's cards. */
int32_t get_header(SETUP_STATUS* status, HW_ITEM* item, TSHARD_ENTRY* entry, int32_t use_entry);
int32_t is_header_loaded(SETUP_STATUS* status, const char* file);
int32_t update_card_from_header(SETUP_STATUS* status, HW_ITEM* item);
TSHARD_ENTRY* find_tshard(SETUP_STATUS* status, HW_ITEM* item);
int32_t generate_nif_card(SETUP_STATUS* status, HW_ITEM* item);
void init_hardware_item(HW_ITEM* item);
/* Frees every hardware list of the model (cards, cross-reference,
 * hardware list, headers, the Aculab list). */
void unload_hardware(SETUP_STATUS* status);

/* Card rules and channel arithmetic. */
int32_t update_hardware(SETUP_STATUS* status);
int32_t rebuild_card_list(SETUP_STATUS* status, int32_t reset);
int32_t check_for_ext(SETUP_STATUS* status);
HW_ITEM* split_card(SETUP_STATUS* status, HW_ITEM* card, int32_t size);
int32_t disable_extra_cards(SETUP_STATUS* status);
int32_t order_cards(SETUP_STATUS* status);
void swap_cards(SETUP_STATUS* status, HW_ITEM* first, HW_ITEM* second);
int32_t calculate_instances(SETUP_STATUS* status, int32_t type);
int32_t get_total_ports(SETUP_STATUS* status);
int32_t adjust_associated_ext(SETUP_STATUS* status, HW_ITEM* card, int32_t channels);
int32_t recalculate_channels(SETUP_STATUS* status, HW_ITEM* trunk_card);

/* Board detection: the configuration manager NCMAPI (libncmapi.so of the
 * installation directory) and the registry (vsreg.h). */
int32_t read_dialogic_config(SETUP_STATUS* status);
int32_t read_dcm_info(SETUP_STATUS* status);
void split_card_name(const char* device_name, int32_t family, char* name, int32_t* board_id,
                     int32_t* slot_id); /* name: HW_NAME bytes */
int32_t channels_from_name(const char* name);
int32_t hex_to_int(const char* text);
int32_t generate_for_vfx(SETUP_STATUS* status, HW_ITEM* board, const char* device,
                         int32_t channels);
int32_t generate_antares(SETUP_STATUS* status, int32_t board, int32_t enablement, int32_t channels);
int32_t read_aculab(SETUP_STATUS* status);
int32_t read_aculab_new(SETUP_STATUS* status);
int32_t read_aculab_orig(SETUP_STATUS* status);
int32_t read_aculab_list(SETUP_STATUS* status);
void unload_aculab_list(ACULAB_ENTRY* list);
ACULAB_ENTRY* get_card_from_aculab_list(const char* driver, const char* firmware, int32_t* trunk,
                                        ACULAB_ENTRY* list);

/* ---- Path configuration SSGSI.CFG ---------------------------------------- */

/* Statement kinds of a server entry. */
#define ZOZ_GS_NODE 0
#define ZOZ_SERV_LOC 1
#define ZOZ_SERV_LOC_NETB 2
#define ZOZ_SERV_NETB 3
#define ZOZ_REQ_LOC_NETB 5
#define ZOZ_REQ_NETB 6
#define ZOZ_REQ_FAST_PATH 8
/* Server classes of a SERV_LOC. */
#define ZOZ_KNOWN_SERVER 1
#define ZOZ_USER_SERVER 2
/* Roles. */
#define ZOZ_ROLE_SERVER 0
#define ZOZ_ROLE_REQUESTER 1
#define ZOZ_ROLE_NODE 2
/* Transports. */
#define ZOZ_NO_TRANSPORT 0
#define ZOZ_LOCAL_NETBIOS 1
#define ZOZ_NETWORK_NETBIOS 2
/* Server and path kinds (calculate_quantity takes the same numbers). */
#define ZOZ_KIND_DBSERVER 1
#define ZOZ_KIND_PHSERVER 2
#define ZOZ_KIND_OSCMDS 3
#define ZOZ_KIND_VSSTAT 4
#define ZOZ_KIND_DIRECTRY 11
#define ZOZ_KIND_MAILBOX 12
#define ZOZ_KIND_SESMON 13
#define ZOZ_KIND_HOSTLINK 14
#define ZOZ_KIND_APPSTOR 15
#define ZOZ_KIND_KQSERVER 16
#define ZOZ_PATH_NODE_MGR 100
#define ZOZ_PATH_LOCAL 102
#define ZOZ_PATH_LAN 103
#define ZOZ_PATH_FAST 104

typedef struct ZOZ_LOCAL {
  char server_name[9];
  char parm[81];
  char program[9];
  char entry_name[33];
  int32_t stack_size;
  int32_t extended;
  int32_t convert_data;
  int32_t extra_paths;
} ZOZ_LOCAL;

typedef struct ZOZ_NETBIOS {
  char private_listen[17];
  char group_listen[17];
  char server_name[9];
  char call_name[17];
  int32_t data_form; /* 2 EBCDIC, 1 ASCII0, 0 other */
  int32_t maximum;
  int32_t timeout;
  int32_t convert_data;
  int32_t node_link;       /* ZOZ_NODE */
  int32_t call_name_check; /* SERV_NETB: 1 server name = call name, 2 not */
  int32_t spare;
} ZOZ_NETBIOS;

typedef struct ZOZ_FAST {
  int32_t maximum;
  int32_t spare;
} ZOZ_FAST;

typedef struct ZOZ_NODE {
  int32_t stats;
  int32_t restart_cycle;
} ZOZ_NODE;

/* A statement of SSGSI.CFG (server_list). */
typedef struct SERVER_ENTRY {
  struct SERVER_ENTRY* next;
  struct SERVER_ENTRY* prev;
  int32_t stmt_kind;
  int32_t server_class;
  int32_t role;
  int32_t server_kind;
  int32_t transport;
  int32_t trace;
  int32_t quantity;
  char description[65];
  union {
    ZOZ_LOCAL local;
    ZOZ_NETBIOS netbios;
    ZOZ_FAST fast;
    ZOZ_NODE node;
    char bytes[161];
  } u;
} SERVER_ENTRY;

/* A statement of a type the model does not keep, its text as the parser
 * gave it (without the closing ";"), written back after the last section.
 * One heap block: the text follows the record. */
typedef struct KEPT_STMT {
  struct KEPT_STMT* next;
  struct KEPT_STMT* prev;
  int32_t length;
  char text[1];
} KEPT_STMT;

int32_t load_zoz_config(SETUP_STATUS* status);
/* Texts written between double quotes (descriptions, PARM=) and names are
 * checked when they are stored: refused (4024) when they could add a
 * statement ('"', ';', '*', control characters). */
int32_t write_zoz_config(SETUP_STATUS* status);
SERVER_ENTRY* find_zoz_item(SERVER_ENTRY* list, int32_t kind);
int32_t get_msg_psz(char* out, int32_t number, const char* insert1, const char* insert2,
                    int32_t type_add, SETUP_STATUS* status); /* out: 256 bytes */

/* ---- Host emulators HOSTIO.CFG --------------------------------------------- */

/* Emulator type numbers of the exports (index + 1 of emul_sessions). */
#define EMUL_TYPE_EH3270 1
#define EMUL_TYPE_MX3270 2
#define EMUL_TYPE_EH5250 3
#define EMUL_TYPE_ASCII 4
#define EMUL_TYPE_LU3270 5

/* A host session (emul_sessions[type - 1]). */
typedef struct EMUL_SESSION {
  struct EMUL_SESSION* next;
  struct EMUL_SESSION* prev;
  int32_t type;
  int32_t key_retry; /* 1 YES, 2 another value, 0 not given */
  char session_id[2];
  int32_t session_number;
  int32_t card_number;
  char short_name[9];
  char group[17];
  int32_t ebcdic_cp;
  int32_t ascii_cp;
  int32_t term_type;
  char host_name[65];
  char host_term[17];
} EMUL_SESSION;

int32_t load_comms_config(SETUP_STATUS* status);
int32_t write_comms_config(SETUP_STATUS* status);
/* 4024 when EHLLAPI or ASCII session ids would go past "Z". */
int32_t adjust_emulators(SETUP_STATUS* status, int32_t total, int32_t type, int32_t* difference);
int32_t update_short_names(SETUP_STATUS* status, int32_t first, int32_t type);
int32_t update_lu3270_names(SETUP_STATUS* status, const char* prefix);
int32_t split_time(const char* text, int32_t* hours, int32_t* minutes, int32_t* seconds);
int32_t join_time(char* out, int32_t hours, int32_t minutes, int32_t seconds); /* out: 12 */

/* ---- Service files ------------------------------------------------------- */

int32_t write_global_config(SETUP_STATUS* status);
int32_t load_quillex_config(SETUP_STATUS* status);
int32_t write_quillex_config(SETUP_STATUS* status);
int32_t load_alerts_config(SETUP_STATUS* status);
int32_t write_alerts_config(SETUP_STATUS* status);
int32_t load_mailbox_config(SETUP_STATUS* status);
int32_t write_mbsrv_config(SETUP_STATUS* status);
int32_t write_dirsrv_config(SETUP_STATUS* status);
int32_t load_mbmgr_config(SETUP_STATUS* status);
int32_t write_mbmgr_config(SETUP_STATUS* status);
int32_t load_vad_config(SETUP_STATUS* status);
int32_t write_vad_config(SETUP_STATUS* status);
int32_t write_demoappl(SETUP_STATUS* status);
/* server and program: plain names (a program a module name); description
 * and parameter text refused (4024) as for write_zoz_config. */
int32_t store_user_server(SETUP_STATUS* status, const char* server, const char* program,
                          const char* description, int32_t extended, const char* parm,
                          int32_t quantity, const char* entry_name);
int32_t read_extra_paths(SETUP_STATUS* status);

/* ---- Speech server VSKQ.CFG and the registry ------------------------------ */

int32_t read_murmex_config(SETUP_STATUS* status);
int32_t write_murmex_config(SETUP_STATUS* status);
int32_t query_registry(SETUP_STATUS* status, int32_t root, const char* key, const char* name,
                       void* out, uint32_t* size, uint32_t* type);
int32_t query_registry_dword(SETUP_STATUS* status, int32_t root, const char* key, const char* name,
                             uint32_t* value, uint32_t* type);
int32_t set_registry_value(SETUP_STATUS* status, int32_t root, const char* key, const char* name,
                           const char* text, uint32_t size);
int32_t is_zkd_installed(SETUP_STATUS* status);
int32_t is_qxbe_installed(SETUP_STATUS* status);
int32_t set_qxbe_reg(SETUP_STATUS* status, int32_t state);
int32_t is_qxbe_set_to_run(SETUP_STATUS* status);
int32_t update_desktop(SETUP_STATUS* status);

/* ---- Change tracking and regeneration ------------------------------------ */

int32_t detect_changes(SETUP_STATUS* status);
int32_t reset_change_state(SETUP_STATUS* status, int32_t keep);
int32_t write_all_files(SETUP_STATUS* status);
int32_t propagate_node_name(SETUP_STATUS* status, const char* old_name, const char* new_name);
int32_t propagate_node_desc(SETUP_STATUS* status, const char* description);
int32_t calculate_quantity(SETUP_STATUS* status, int32_t kind, int32_t* quantity);
/* "inst_dir" missing or shorter than two characters: 4023, nothing
 * written, error_text "inst_dir". */
int32_t write_vsinit(SETUP_STATUS* status);

/* ---- Lists ----------------------------------------------------------------- */

DBL_ITEM* s_add_dbl_item(DBL_ITEM* list, DBL_ITEM* item);
DBL_ITEM* insert_dbl_item(DBL_ITEM* list, DBL_ITEM* existing, DBL_ITEM* item);
DBL_ITEM* s_extract_dbl_item(DBL_ITEM* list, DBL_ITEM* item);
DBL_ITEM* s_remove_dbl_item(DBL_ITEM* list, DBL_ITEM* item);
DBL_ITEM* s_unload_dbl_list(DBL_ITEM* list);
int32_t s_sizeof_dbl_list(DBL_ITEM* list);
DBL_ITEM* s_find_dbl_item(DBL_ITEM* list, int32_t index);

/* ---- Variable files ------------------------------------------------------- */

int32_t load_var_file(VAR_REC** list, const char* path);
int32_t store_var_list(VAR_REC** list, const char* name, const char* value, int32_t name_len,
                       int32_t value_len);
int32_t update_var_list(VAR_REC** list, const char* name, const char* value, int32_t name_len,
                        int32_t value_len);
VAR_REC* search_var_list(VAR_REC* list, const char* name, int32_t name_len);
int32_t set_var_value(VAR_REC* list, const char* name, const char* value);
/* One line: the name blank-padded to 16, a blank, the value in quotes. */
int32_t write_variable(VAR_REC* list, const char* name, const char* value, FILE* file);
int32_t exists(const char* path);
/* 1 when `text` may stand in a statement file as it is: between double
 * quotes (quoted non-zero: no '"', ';', '*' or control character) or
 * unquoted as a keyword's value (also no blank, ',', ':', '=' or bracket);
 * else 0. What a writer would have to write otherwise it refuses (4024). */
int32_t inst_text_fits(const char* text, int32_t quoted);

/* ---- Error buffers, trace, utilities -------------------------------------- */

char* get_error_buf(void);
char* get_error_buf2(void);
int32_t init_trace(const char* env_name, const char* trace_file);
void setup_trace(int32_t type, int32_t kind, const char* text, int32_t value);
int s_getgparm(const char* file, const char* name, char* out, int size);
int s_GetSysData(const char* key, char* out);

#ifdef __cplusplus
} /* extern "C" */
static_assert(offsetof(SETUP_STATUS, error_level) == SS_OFF_ERROR_LEVEL);
static_assert(offsetof(SETUP_STATUS, error_text) == SS_OFF_ERROR_TEXT);
static_assert(offsetof(SETUP_STATUS, error_text2) == SS_OFF_ERROR_TEXT2);
static_assert(offsetof(SETUP_STATUS, cmd_file) == SS_OFF_CMD_FILE);
static_assert(offsetof(SETUP_STATUS, global_vars) == SS_OFF_GLOBAL_VARS);
static_assert(offsetof(SETUP_STATUS, sample_vars) == SS_OFF_SAMPLE_VARS);
static_assert(offsetof(SETUP_STATUS, node_name) == SS_OFF_NODE_NAME);
static_assert(offsetof(SETUP_STATUS, parser) == SS_OFF_PARSER);
static_assert(offsetof(SETUP_STATUS, node_list) == SS_OFF_NODE_LIST);
static_assert(offsetof(SETUP_STATUS, exec_list) == SS_OFF_EXEC_LIST);
static_assert(offsetof(SETUP_STATUS, card_list) == SS_OFF_CARD_LIST);
static_assert(offsetof(SETUP_STATUS, language) == SS_OFF_LANGUAGE);
static_assert(offsetof(SETUP_STATUS, nodename_changed) == SS_OFF_NODENAME_CHANGED);
static_assert(offsetof(SETUP_STATUS, vsinit_changed) == SS_OFF_VSINIT_CHANGED);
static_assert(offsetof(SETUP_STATUS, runtime) == SS_OFF_RUNTIME);
static_assert(offsetof(SETUP_STATUS, no_ext_entries) == SS_OFF_NO_EXT_ENTRIES);
static_assert(sizeof(SETUP_STATUS) == SS_SIZE);
static_assert(offsetof(VAR_REC, value) == 48);
static_assert(offsetof(NODE_ENTRY, protocol) == 148);
static_assert(offsetof(EXEC_ENTRY, appmgr_index) == 60);
#endif

#endif
