/* PHCONFIG: the Telephony Server configuration library (libphconfig.so).
 *
 * Builds the Telephony Server configuration "VSTS.CFG" and the parameter
 * data files of the cards from the configuration model of INSTALLR
 * (installr.h): the tool creates a status with init_tscfg_status, sets its
 * model (with the cross-reference, the hardware list and total_ports
 * read), calls read_vsts, edits the lists and writes them back.
 *
 * "VSTS.CFG" is read and written in the current directory; definition and
 * parameter data files live in the installation directory (the global
 * variable "inst_dir" in Linux form, joined with "/"). A reader opens the
 * exact name, else the one file of the directory matching without regard
 * to ASCII case. A writer writes a new file beside the old one, checks
 * every write and the close, and renames it into place.
 *
 * Single-threaded: the library keeps a process-wide trace switch and the
 * option trees' insertion points; one thread and one status at a time.
 *
 * Every list element begins with next and prev (DBL_ITEM of installr.h)
 * and is one heap block; a list is owned by the field holding its head.
 * Text fields hold at most their width minus one characters. */
#ifndef VS_PHCONFIG_H
#define VS_PHCONFIG_H

#include <stdint.h>

#include "installr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results ------------------------------------------------------------ */

#define TSCFG_OK 0
#define TSCFG_RC_MISSING 1 /* header card or cross-reference entry missing */
#define TSCFG_RC_NO_CARD 2 /* no IV or ASY card */
#define TSCFG_RC_NO_MEMORY 2909
#define TSCFG_RC_WRITE 4401    /* a file cannot be written */
#define TSCFG_RC_SHARED 4422   /* a channel file named by two or more groups */
#define TSCFG_RC_BAD_TEXT 4024 /* a text that would not read back as written */

#define TSCFG_SEVERITY_ERROR 2

/* Text widths. */
#define TSCFG_FILE 14 /* parameter data file names */
#define TSCFG_DEF_FILE_MAX 15
#define TSCFG_DEV_NAME_MAX 11
#define TSCFG_PHONE 20

/* ---- The configuration ------------------------------------------------ */

/* A channel range of one card with its own parameter data file or its own
 * NIF range. Channels are absolute instance numbers. */
typedef struct CHAN_GROUP {
  struct CHAN_GROUP* next;
  struct CHAN_GROUP* prev;
  int32_t card_type;
  char chan_file[TSCFG_FILE]; /* empty: none */
  int32_t lower;
  int32_t upper;
  int32_t nif_lower; /* 0 and 0: no NIF range */
  int32_t nif_upper;
} CHAN_GROUP;

/* One "TONECLASS=" of the "TONE_DET" statement. */
typedef struct TONE_DEF {
  struct TONE_DEF* next;
  struct TONE_DEF* prev;
  char tone_class[16];
  char tone_type[20];
  char tone_id[20];
  int32_t freq1;     /* default 300 */
  int32_t freq1_dev; /* default 0 */
  int32_t freq2;     /* default 300 */
  int32_t freq2_dev;
  int32_t on_time; /* default 1 */
  int32_t on_time_dev;
  int32_t off_time; /* default 1 */
  int32_t off_time_dev;
  char tone_edge[16];  /* default "LEADING" */
  int32_t repetitions; /* default 1; -1 is not written */
} TONE_DEF;

/* One configured card. */
typedef struct VSTS_ENTRY {
  struct VSTS_ENTRY* next;
  struct VSTS_ENTRY* prev;
  int32_t card_type;
  char all_card_file[TSCFG_FILE];
  char all_chan_file[TSCFG_FILE];
  char card_file[TSCFG_FILE];
  char exception_dict[14];
  char def_dict[14];
  char attach_reset[50];
  char def_reset[50];
  char fax_name[32];
  char def_fax_name[32];
  char fax_number[22];
  char def_fax_number[22];
  char trace[24];
  int32_t quantity;
  int32_t chan_start;
  int32_t nif_lower; /* 0 and 0 for a network card */
  int32_t nif_upper;
  CHAN_GROUP* group_mark; /* set: the card's groups are written */
  TSHARD_ENTRY* hw;       /* the hardware-list entry it was built from */
} VSTS_ENTRY;

/* One port's telephone number. */
typedef struct PHONE_ENTRY {
  struct PHONE_ENTRY* next;
  struct PHONE_ENTRY* prev;
  char number[TSCFG_PHONE];
} PHONE_ENTRY;

/* One editable level of the option tree. */
typedef struct OPTION_ITEM {
  struct OPTION_ITEM* next;
  struct OPTION_ITEM* prev;
  char text[30];
  char label[10]; /* "User", "Defaults", "Inherited" or "-" */
  int32_t nif_lower;
  int32_t nif_upper;
  int32_t chan_lower; /* card-relative */
  int32_t chan_upper;
  int32_t speech_fax;
  int32_t type_id; /* 1 for the first generic type of the tree, ... */
  int32_t indent;  /* 0 parent, 1 child */
  int32_t changed;
  int32_t card_chan; /* 0 card level, 1 channel level */
  int32_t general;   /* values in the VSTS entry, not in parameter files */
  VSTS_ENTRY* vstsptr;
  CHAN_GROUP* pchan;
  HEADER_CARD* headptr;
} OPTION_ITEM;

/* One telephone line and the resources that serve it: for recognition,
 * text-to-speech, fax, EXT and echo cancellation the instances and the
 * lines sharing them. */
typedef struct NUMBER_ENTRY {
  struct NUMBER_ENTRY* next;
  struct NUMBER_ENTRY* prev;
  int32_t line;
  int32_t vr_count, vr_lines;
  int32_t tts_count, tts_lines;
  int32_t fax_count, fax_lines;
  int32_t ext_count, ext_lines;
  int32_t ec_count, ec_lines;
  int32_t network;
  int32_t voice;
  int32_t tdd;
  int32_t in_range;
  PHONE_ENTRY* phone;
} NUMBER_ENTRY;

/* A split point offered for a channel group. */
typedef struct DIVIDE_ITEM {
  struct DIVIDE_ITEM* next;
  struct DIVIDE_ITEM* prev;
  char number[8];
} DIVIDE_ITEM;

/* A choice of a LIST parameter. */
typedef struct CHOICE_ITEM {
  struct CHOICE_ITEM* next;
  struct CHOICE_ITEM* prev;
  char value[10]; /* "NUM=", else the position from 0 */
  char text[32];  /* "LIST=" */
} CHOICE_ITEM;

#define PARM_KIND_NUMBER 0
#define PARM_KIND_LIST 1
#define PARM_KIND_ASCII 2
#define PARM_CLASS_CARD 0
#define PARM_CLASS_CHANNEL 1

/* One "PARM_ID=" statement of a card definition file. */
typedef struct PARM_ENTRY {
  struct PARM_ENTRY* next;
  struct PARM_ENTRY* prev;
  char id[8];
  char name[32];
  char units[12];
  char minimum[10];
  char maximum[10];
  char current[10];
  char default_value[10];
  char general[10]; /* value of all cards or all channels of the type */
  char own[10];     /* value of one card or one channel group */
  char help[12];
  int32_t protect;
  int32_t kind;
  int32_t parm_class;
  CHOICE_ITEM* choices;
} PARM_ENTRY;

/* The configuration status of one tool. */
typedef struct TSCFG_STATUS {
  SETUP_STATUS* model;
  int32_t severity;
  char caller_text1[128];
  char caller_text2[128];
  int32_t caller_value1;
  int32_t caller_value2;
  int32_t echo_cancellers;
  char loaded_def[14]; /* definition file of the parameter list */
  int32_t generic_count;
  CHAN_GROUP* groups;
  TONE_DEF* tones;
  VSTS_ENTRY* vsts;
  PARM_ENTRY* parms;
  NUMBER_ENTRY* numbers;
  PHONE_ENTRY* phones;
  OPTION_ITEM* options;
  DIVIDE_ITEM* divides;
  void* spare;
} TSCFG_STATUS;

/* ---- Model and reader ---------------------------------------------------- */

/* trace: non-zero writes the library's trace through setup_trace. Null
 * without memory. The tool frees the status with free_tscfg_status. */
TSCFG_STATUS* init_tscfg_status(int32_t trace);
/* Frees every list of the status and the status (not the model). */
void free_tscfg_status(TSCFG_STATUS* status);
/* The default configuration from the hardware list, overlaid by
 * "VSTS.CFG"; 0, 1, 2909 or a parser code (severity set). */
int32_t read_vsts(TSCFG_STATUS* status);
int32_t ts_get_total_ports(SETUP_STATUS* model);
int32_t get_num_echo(TSCFG_STATUS* status, SETUP_STATUS* model);
HEADER_CARD* find_header(SETUP_STATUS* model, TSHARD_ENTRY* entry);

/* ---- Writer ---------------------------------------------------------------- */

/* 0; 1 a written entry has no header card entry (nothing replaced); 4401
 * the file cannot be written (the old one stays); 4024 a text that could
 * not read back as written (inst_text_fits: names, files and tone words
 * unquoted; resets, fax texts and phone numbers quoted), severity 2,
 * nothing replaced. */
int32_t write_vsts(TSCFG_STATUS* status);

/* ---- Option trees, number list, channel groups ------------------------------ */

int32_t create_number_list(TSCFG_STATUS* status);
int32_t create_nifvp_options(TSCFG_STATUS* status, int32_t card_type);
int32_t create_tts_options(TSCFG_STATUS* status);
int32_t create_fax_options(TSCFG_STATUS* status);
int32_t create_divide_list(TSCFG_STATUS* status, int32_t lower, int32_t upper);
/* Splits after `offset` (0 <= offset < upper - lower); 1 with nothing
 * changed for a bad offset or a missing header card entry. */
int32_t divide_channels(TSCFG_STATUS* status, OPTION_ITEM* item, int32_t offset);
int32_t delete_channels(TSCFG_STATUS* status, OPTION_ITEM* item);
int32_t store_channel(TSCFG_STATUS* status, int32_t card_type, const char* chan_file, int32_t lower,
                      int32_t upper, int32_t nif_lower, int32_t nif_upper);
int32_t sort_channels(TSCFG_STATUS* status);
int32_t update_all_tts(TSCFG_STATUS* status, const char* generic_name, const char* text,
                       int32_t which);
int32_t update_all_fax(TSCFG_STATUS* status, const char* generic_name, const char* text,
                       int32_t which);

/* ---- Parameters ---------------------------------------------------------------- */

int32_t read_nifvp_parms(TSCFG_STATUS* status, OPTION_ITEM* item, int32_t inherit);
int32_t write_parameters(TSCFG_STATUS* status, OPTION_ITEM* item, PARM_ENTRY* list);
int32_t configure_voice_function(TSCFG_STATUS* status);
int32_t configure_async(TSCFG_STATUS* status);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
