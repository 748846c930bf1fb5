/* The application data request: the data part of every GS request record
 * a client sends to the application data server "APPSTOR", and of the
 * reply that comes back in the same buffer. The server and the client
 * library use only this header.
 *
 * The GS function code is the request code (VAD_RQ_*; 1063 is not used).
 * A bind (function -1, no data) opens a client's use of the server; the
 * node passes -2 when a client's session ends. Every request is sent with
 * the maximum reply length VAD_MAX_REPLY.
 *
 * Little-endian, packed, no padding; offsets are from the start of the
 * data (byte 16 of the GS record). A char[n] field holds a NUL-terminated
 * text of at most n-1 characters; bytes behind the NUL carry nothing.
 *
 * Every reply begins with an int32 return code (VAD_RC_*; clients read the
 * low 16 bits); a reply whose code is not 0 carries nothing else. */
#ifndef VS_VADPROTO_H
#define VS_VADPROTO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VAD_SERVER_NAME "APPSTOR"
#define VAD_MAX_REPLY 16368 /* data bytes of a 16,384-byte session buffer */

/* ---- Request codes ----------------------------------------------------- */
#define VAD_RQ_QUERY_APPL_INFO 1001
#define VAD_RQ_QUERY_APPL_DETAIL 1002
#define VAD_RQ_COPY_VLM 1003
#define VAD_RQ_COPY_VLMDB 1004
#define VAD_RQ_CREATE_VLMDB 1005
#define VAD_RQ_CREATE_VLM_PROPS 1006
#define VAD_RQ_DELETE_VLM 1007
#define VAD_RQ_DELETE_VLMDB 1008
#define VAD_RQ_DELETE_VLM_STMTS 1009
#define VAD_RQ_QUERY_VLMDB_PROPS 1010
#define VAD_RQ_QUERY_VLM_INFO 1011
#define VAD_RQ_QUERY_VLM_PROPS 1012
#define VAD_RQ_QUERY_VLM_STMTS 1013
#define VAD_RQ_SET_VLM_PROPS 1014
#define VAD_RQ_SET_VLM_STMTS 1015
#define VAD_RQ_COPY_SEG 1016
#define VAD_RQ_COPY_SEGDB 1017
#define VAD_RQ_CREATE_SEGDB 1018
#define VAD_RQ_CREATE_SEG_PROPS 1019
#define VAD_RQ_DELETE_SEG 1020
#define VAD_RQ_DELETE_SEGDB 1021
#define VAD_RQ_DELETE_SEG_REC 1022
#define VAD_RQ_QUERY_SEGDB_PROPS 1023
#define VAD_RQ_QUERY_SEG_INFO 1024
#define VAD_RQ_QUERY_SEG_PROPS 1025
#define VAD_RQ_QUERY_SEG_REC 1026
#define VAD_RQ_SET_SEG_PROPS 1027
#define VAD_RQ_SET_SEG_REC 1028
#define VAD_RQ_COPY_TXS 1029
#define VAD_RQ_COPY_TXSDB 1030
#define VAD_RQ_CREATE_TXSDB 1031
#define VAD_RQ_CREATE_TXS_PROPS 1032
#define VAD_RQ_DELETE_TXS 1033
#define VAD_RQ_DELETE_TXSDB 1034
#define VAD_RQ_QUERY_TXS_DATA 1035
#define VAD_RQ_QUERY_TXSDB_PROPS 1036
#define VAD_RQ_QUERY_TXS_INFO 1037
#define VAD_RQ_QUERY_TXS_PROPS 1038
#define VAD_RQ_SET_TXS_DATA 1039
#define VAD_RQ_SET_TXS_PROPS 1040
#define VAD_RQ_COPY_ADSIDB 1041
#define VAD_RQ_CREATE_ADSIDB 1042
#define VAD_RQ_DELETE_ADSIDB 1043
#define VAD_RQ_QUERY_ADSIDB_PROPS 1044
#define VAD_RQ_COPY_UAD 1045
#define VAD_RQ_CREATE_UAD_PROPS 1046
#define VAD_RQ_DELETE_UAD 1047
#define VAD_RQ_QUERY_UAD_INFO 1048
#define VAD_RQ_QUERY_UAD_PROPS 1049
#define VAD_RQ_SET_UAD_PROPS 1050
#define VAD_RQ_COPY_CTL 1051
#define VAD_RQ_CREATE_CTL 1052
#define VAD_RQ_DELETE_CTL 1053
#define VAD_RQ_QUERY_CTL 1054
#define VAD_RQ_QUERY_CTL_INFO 1055
#define VAD_RQ_QUERY_CTL_LIST 1056
#define VAD_RQ_QUERY_CTL_PROPS 1057
#define VAD_RQ_SET_CTL 1058
#define VAD_RQ_COPY_SU 1059
#define VAD_RQ_CREATE_SU 1060
#define VAD_RQ_DELETE_SU 1061
#define VAD_RQ_QUERY_SU 1062
#define VAD_RQ_UNUSED 1063
#define VAD_RQ_QUERY_SU_PROPS 1064
#define VAD_RQ_SET_SU 1065
#define VAD_RQ_COPY_DB 1066
#define VAD_RQ_CREATE_DB 1067
#define VAD_RQ_CREATE_DBREC_PROPS 1068
#define VAD_RQ_DELETE_DB 1069
#define VAD_RQ_QUERY_DB_INFO 1070
#define VAD_RQ_QUERY_DB_PROPS 1071
#define VAD_RQ_QUERY_DBREC_INFO 1072
#define VAD_RQ_QUERY_DBREC_PROPS 1073
#define VAD_RQ_SET_DBREC_PROPS 1074
#define VAD_RQ_COPY_TRX 1075
#define VAD_RQ_CREATE_TRX 1076
#define VAD_RQ_DELETE_TRX 1077
#define VAD_RQ_QUERY_TRX 1078
#define VAD_RQ_QUERY_TRX_PROPS 1079
#define VAD_RQ_SET_TRX 1080
#define VAD_RQ_COPY_TBT 1081
#define VAD_RQ_DELETE_TBT 1082
#define VAD_RQ_ENCODE_TBT 1083
#define VAD_RQ_QUERY_TBT_PROPS 1084
#define VAD_RQ_QUERY_LANG_TABLE 1085
#define VAD_RQ_QUERY_GLOBAL_INFO 1086
#define VAD_RQ_QUERY_CONFIG_INFO 1087
#define VAD_RQ_RELEASE_ACCESS 1088 /* every release call of the client library */
#define VAD_RQ_COPY_VPE 1089
#define VAD_RQ_DELETE_VPE 1090
#define VAD_RQ_QUERY_VPE_PROPS 1091
#define VAD_RQ_CONVERT_VPE2TRX 1092
#define VAD_RQ_COPY_CP 1093
#define VAD_RQ_CREATE_CP 1094
#define VAD_RQ_DELETE_CP 1095
#define VAD_RQ_DELETE_CP_CONTEXTS 1096
#define VAD_RQ_QUERY_CP_CONTEXTS 1097
#define VAD_RQ_QUERY_CP_INFO 1098
#define VAD_RQ_QUERY_CP_PROPS 1099
#define VAD_RQ_SET_CP_CONTEXTS 1100
#define VAD_RQ_COPY_SAD 1101
#define VAD_RQ_CREATE_SAD_PROPS 1102
#define VAD_RQ_DELETE_SAD 1103
#define VAD_RQ_QUERY_SAD_INFO 1104
#define VAD_RQ_QUERY_SAD_PROPS 1105
#define VAD_RQ_SET_SAD_PROPS 1106
#define VAD_RQ_QUERY_FULL_VERSION 1107
#define VAD_RQ_QUERY_CP_CONTEXTS2 1108
#define VAD_RQ_SET_CP_CONTEXTS2 1109
#define VAD_RQ_FIRST VAD_RQ_QUERY_APPL_INFO
#define VAD_RQ_LAST VAD_RQ_SET_CP_CONTEXTS2
/* The client's write authority: the data are the node's nine-byte request
 * token of the installation's write password (nodetoken.h), made for this
 * request. Answers 0 (the client's writes of programs, action definitions,
 * control and setup files are served until its path ends) or 886 (token
 * refused). Without it such writes answer VAD_RC_NEED_EXCLUSIVE. */
#define VAD_RQ_WRITE_AUTHORITY 1120
#define VAD_RC_WRITE_PASSWORD 886

/* ---- Return codes (reply offset 0) ------------------------------------- */
#define VAD_RC_OK 0
#define VAD_RC_DISK_FULL 257
#define VAD_RC_EXISTS 443         /* target object or record exists, replace 0 */
#define VAD_RC_NOT_FOUND 444      /* object does not exist */
#define VAD_RC_DB_EXISTS 446      /* database or file exists */
#define VAD_RC_NO_DB 447          /* database or file missing or unreadable */
#define VAD_RC_DB_UNAVAILABLE 448 /* the database is not available */
#define VAD_RC_UNUSABLE 449       /* contents cannot be parsed or hold nothing usable */
#define VAD_RC_NOT_HELD 450       /* the lock to release is not held by the caller */
#define VAD_RC_NEED_EXCLUSIVE 451 /* the exclusive lock the operation needs is not held */
#define VAD_RC_TARGET_LOCK 452    /* the exclusive lock on the copy's target is not held */
#define VAD_RC_NO_TARGET_DB 453   /* the copy's target database does not exist */
#define VAD_RC_LOCKED 454         /* locked by another client */
#define VAD_RC_NO_MEMORY 455      /* no memory */
#define VAD_RC_TOO_MUCH 456       /* too many entries or too much data */
#define VAD_RC_OUTPUT_OPEN 457    /* an output file cannot be opened or created */
#define VAD_RC_OUTPUT_WRITE 458   /* an output file cannot be written */
#define VAD_RC_MALFORMED 490      /* invalid field, access mode, unreadable listing */

/* ---- Access modes and copy options --------------------------------------- */
#define VAD_ACCESS_NONE 0      /* read without a lock */
#define VAD_ACCESS_SHARED 1    /* take a reader lock */
#define VAD_ACCESS_EXCLUSIVE 2 /* take the exclusive lock */
#define VAD_COPY_KEEP 0        /* an existing target makes the copy fail */
#define VAD_COPY_REPLACE 1

/* ---- Field widths -------------------------------------------------------- */
#define VAD_APPL_LEN 6    /* application, 1 to 5 characters */
#define VAD_LANG_LEN 3    /* language, 2 letters or digits */
#define VAD_NAME_LEN 16   /* object name, 1 to 15 characters */
#define VAD_FILE_LEN 9    /* control, setup, REXX, user action name */
#define VAD_ACTION_LEN 17 /* user action name */
#define VAD_DB_LEN 13     /* user database */
#define VAD_KEY_LEN 50    /* user database key */
#define VAD_VPE_LEN 6     /* state-table program */
#define VAD_CP_LEN 151    /* context profile */
#define VAD_ENTRY_LEN 261 /* release: lock entry name */
#define VAD_MEMBER_LEN 50 /* release: member name */
#define VAD_WORDS_LEN 256 /* configuration query words */
#define VAD_LANG_NAME_LEN 33
#define VAD_MAX_LANGS 99
#define VAD_APPL_KINDS 5
#define VAD_LANG_DBS 4

/* ---- Limits --------------------------------------------------------------- */
#define VAD_REC_SIZE 4096    /* a recording moves in records of this size */
#define VAD_PIECE_MAX 12288  /* bytes of one recording piece (three records) */
#define VAD_PIECE_RECORDS 3  /* first record of piece k: 3 x k */
#define VAD_MAX_RECORDS 1000 /* records of one segment */
#define VAD_MAX_RECORDING 4096000
#define VAD_MAX_APPL_NAMES 2725   /* names of one application listing reply */
#define VAD_MAX_MEMBER_NAMES 1021 /* names of a segment, text segment or VLM listing reply */
#define VAD_MAX_VLM_STMTS 248
#define VAD_MAX_CP_CONTEXTS 79
#define VAD_MAX_CP_CONTEXTS2 70
#define VAD_CTL_BATCH 16322 /* entry bytes of one control-file statement batch */
#define VAD_SU_BATCH 16328  /* entry bytes of one setup-file statement batch */
#define VAD_STMT_FILL 16368 /* a statement download fills a reply up to this */

/* Search operators of the record key query. */
#define VAD_OP_EQ 0
#define VAD_OP_GT 1
#define VAD_OP_LT 2
#define VAD_OP_GE 3
#define VAD_OP_LE 4
#define VAD_QUANTITY_MAX 1000

/* Application listing kinds (RAPPL type[]) and database kinds per language. */
#define VAD_KIND_TRX 0
#define VAD_KIND_TBT 1
#define VAD_KIND_ST 2
#define VAD_KIND_SU 3
#define VAD_KIND_CTL 4
#define VAD_DB_VLM 5
#define VAD_DB_SEG 6
#define VAD_DB_TXS 7
#define VAD_DB_ADSI 8
#define VAD_DBSTATE_READ 0
#define VAD_DBSTATE_NONE 1
#define VAD_DBSTATE_UNREADABLE 2

#pragma pack(push, 1)

/* ---- Records --------------------------------------------------------------- */

/* Local time of a last change. */
typedef struct VADDateTime {
  int16_t hour;
  int16_t minute;
  int16_t second;
  int16_t day;
  int16_t month; /* 1 to 12 */
  int16_t year;  /* four digits */
} VADDateTime;

typedef struct VADSEGProperties {
  char text[2001]; /* description */
  int32_t sample_rate;
  int32_t encoding;
  int32_t sample_size; /* bits per sample */
  int32_t time;        /* playing time in ms, kept by the server */
} VADSEGProperties;

/* The abstract is char[51] on the wire. */
typedef struct VADTXSProperties {
  int32_t length; /* set by the server in replies */
  char abstrct[51];
} VADTXSProperties;

typedef struct VADVLMProperties {
  int32_t repeats;
  int32_t timeout;
  int32_t user_value; /* stored and returned unchanged */
  char comments[81];
} VADVLMProperties;

typedef struct VADVLMStatement {
  uint8_t op_type;
  uint8_t opparm_type;
  char opparm[20];
  uint8_t if_type;
  uint8_t ifparm_1_type;
  char ifparm_1[20];
  uint8_t ifparm_2_type;
  char ifparm_2[20];
} VADVLMStatement;

/* A statement entry: this head, then n characters of value and a NUL; the
 * next entry follows directly (22 + n bytes in all). */
typedef struct VADCTLStatement {
  char name[17];
  int32_t n; /* value length */
} VADCTLStatement;
#define VAD_CTL_STMT_SIZE(n) (sizeof(VADCTLStatement) + (size_t)(n) + 1)

typedef struct VADCTLProperties {
  int32_t voice_line; /* -2 when the control file has none */
  char voice_language[33];
  char initial_appl[33];
} VADCTLProperties;

typedef struct VADParmEntry {
  int32_t parmstat;
  char parmdesc[21];
  char parmdefault[21];
} VADParmEntry;

typedef struct VADUADProperties {
  char type[7];
  char dll[9];
  char function[17];
  VADParmEntry parms[4];
  char retcode[15][21];
} VADUADProperties;

typedef struct VADSADProperties {
  char actName[17];
  char function[17];
  VADParmEntry parms[4];
  char retcode[15][21];
} VADSADProperties;

typedef struct VADCPContext {
  char name[31];
  char filename[151];
  int32_t init_silence;
  int32_t cut_silence;
  int32_t min_silence;
  int32_t min_speech;
  int32_t record;
} VADCPContext;

typedef struct VADCPContext2 {
  VADCPContext base;
  int32_t initial_timeout;
  int32_t complete_timeout;
  int32_t incomplete_timeout;
  int32_t language_model;
  int32_t reject_threshold;
  int32_t quest_threshold;
} VADCPContext2;

/* ---- Field groups -------------------------------------------------------- */

/* Language-scoped object key. */
typedef struct VADObjKey {
  char appl[VAD_APPL_LEN];
  char lang[VAD_LANG_LEN];
  char name[VAD_NAME_LEN];
} VADObjKey;

/* Language database key. */
typedef struct VADDbKey {
  char appl[VAD_APPL_LEN];
  char lang[VAD_LANG_LEN];
} VADDbKey;

/* ---- Request forms ----------------------------------------------------------- */

/* 1001, 1070, 1098: a list from position start (0-based). */
typedef struct VADRqStart {
  int32_t start;
} VADRqStart;

/* 1002 */
typedef struct VADRqAppl {
  char appl[VAD_APPL_LEN];
} VADRqAppl;

/* 1003, 1016, 1029: one object copied. */
typedef struct VADRqObjCopy {
  VADObjKey source;
  VADObjKey target;
  int32_t options; /* VAD_COPY_* */
} VADRqObjCopy;

/* 1004, 1017, 1030, 1041: a whole database copied. */
typedef struct VADRqDbCopy {
  VADDbKey source;
  VADDbKey target;
  int32_t options;
} VADRqDbCopy;

/* 1005: a database key padded to 25 bytes (bytes 9 to 24 carry nothing). */
typedef struct VADRqDbPadded {
  VADDbKey db;
  char unused[16];
} VADRqDbPadded;

/* 1007, 1009, 1013, 1020, 1022, 1033, 1035: VADObjKey alone.
 * 1008, 1018, 1021, 1031, 1034, 1042, 1043: VADDbKey alone. */

/* 1010, 1023, 1036, 1044 */
typedef struct VADRqDbAccess {
  VADDbKey db;
  int32_t access;
} VADRqDbAccess;

/* 1011, 1024, 1037 */
typedef struct VADRqDbStart {
  VADDbKey db;
  int32_t start;
} VADRqDbStart;

/* 1012, 1025, 1038 */
typedef struct VADRqObjAccess {
  VADObjKey obj;
  int32_t access;
} VADRqObjAccess;

/* 1006, 1014 */
typedef struct VADRqVLMProps {
  VADObjKey obj;
  VADVLMProperties props;
} VADRqVLMProps;

/* 1015: count VADVLMStatement records follow. */
typedef struct VADRqVLMStmts {
  VADObjKey obj;
  VADVLMProperties props;
  int32_t count;
} VADRqVLMStmts;

/* 1019, 1027 */
typedef struct VADRqSEGProps {
  VADObjKey obj;
  VADSEGProperties props;
} VADRqSEGProps;

/* 1026 */
typedef struct VADRqSEGRec {
  VADObjKey obj;
  int32_t index; /* first record wanted */
} VADRqSEGRec;

/* 1028: n bytes of recording follow (n at most VAD_PIECE_MAX). */
typedef struct VADRqSEGPiece {
  VADObjKey obj;
  VADSEGProperties props;
  int32_t first; /* index of the piece's first record */
  int32_t n;
} VADRqSEGPiece;

/* 1032, 1040 */
typedef struct VADRqTXSProps {
  VADObjKey obj;
  VADTXSProperties props;
} VADRqTXSProps;

/* 1039: n bytes of text and one byte that carries nothing follow. */
typedef struct VADRqTXSData {
  VADObjKey obj;
  VADTXSProperties props;
  int32_t n;
} VADRqTXSData;

/* 1045 */
typedef struct VADRqUADCopy {
  char name[VAD_ACTION_LEN];
  char target[VAD_ACTION_LEN];
} VADRqUADCopy;

/* 1046, 1050 */
typedef struct VADRqUADProps {
  char name[VAD_ACTION_LEN];
  VADUADProperties props;
} VADRqUADProps;

/* 1049 */
typedef struct VADRqUADAccess {
  char name[VAD_ACTION_LEN];
  int32_t access;
} VADRqUADAccess;

/* 1051 */
typedef struct VADRqCTLCopy {
  char appl[VAD_APPL_LEN];
  char name[VAD_FILE_LEN];
  char target_appl[VAD_APPL_LEN];
  char target_name[VAD_FILE_LEN];
  int32_t options;
} VADRqCTLCopy;

/* 1052, 1053 */
typedef struct VADRqCTL {
  char appl[VAD_APPL_LEN];
  char name[VAD_FILE_LEN];
} VADRqCTL;

/* 1054 (restart), 1057 (access) */
typedef struct VADRqCTLValue {
  char appl[VAD_APPL_LEN];
  char name[VAD_FILE_LEN];
  int32_t value;
} VADRqCTLValue;

/* 1055 (start), 1056 (access) */
typedef struct VADRqApplValue {
  char appl[VAD_APPL_LEN];
  int32_t value;
} VADRqApplValue;

/* 1058: count statement entries follow. */
typedef struct VADRqCTLSet {
  char appl[VAD_APPL_LEN];
  char name[VAD_FILE_LEN];
  int32_t first; /* statements sent in earlier batches */
  int32_t count;
} VADRqCTLSet;

/* 1059, 1075, 1081 */
typedef struct VADRqFileCopy {
  char name[VAD_FILE_LEN];
  char target[VAD_FILE_LEN];
  int32_t options;
} VADRqFileCopy;

/* 1060, 1061, 1076, 1077, 1082, 1083, 1103: a name alone. */
typedef struct VADRqFile {
  char name[VAD_FILE_LEN];
} VADRqFile;

/* 1062 (restart), 1064, 1079, 1084, 1105 (access), 1078 (first line) */
typedef struct VADRqFileValue {
  char name[VAD_FILE_LEN];
  int32_t value;
} VADRqFileValue;

/* 1065 (statement entries follow), 1080 (line entries {i32 n, n characters
 * and a NUL} follow). */
typedef struct VADRqFileSet {
  char name[VAD_FILE_LEN];
  int32_t first;
  int32_t count;
} VADRqFileSet;

/* 1066 */
typedef struct VADRqDBCopy {
  char db[VAD_DB_LEN];
  char target[VAD_DB_LEN];
} VADRqDBCopy;

/* 1067 */
typedef struct VADRqDBCreate {
  char db[VAD_DB_LEN];
  int32_t key_length;
  int32_t record_length;
} VADRqDBCreate;

/* 1068, 1074: n bytes of record and one byte that carries nothing follow. */
typedef struct VADRqDBRec {
  char db[VAD_DB_LEN];
  char key[VAD_KEY_LEN];
  int32_t n;
} VADRqDBRec;

/* 1069 */
typedef struct VADRqDB {
  char db[VAD_DB_LEN];
} VADRqDB;

/* 1071 */
typedef struct VADRqDBAccess {
  char db[VAD_DB_LEN];
  int32_t access;
} VADRqDBAccess;

/* 1072 */
typedef struct VADRqDBKeys {
  char db[VAD_DB_LEN];
  char key[VAD_KEY_LEN];
  int32_t op; /* VAD_OP_* */
  int32_t quantity;
} VADRqDBKeys;

/* 1073 */
typedef struct VADRqDBRecProps {
  char db[VAD_DB_LEN];
  char key[VAD_KEY_LEN];
  int32_t max_length;
  int32_t access;
} VADRqDBRecProps;

/* 1087: blank-separated words. */
typedef struct VADRqConfig {
  char words[VAD_WORDS_LEN];
} VADRqConfig;

/* 1088 */
typedef struct VADRqRelease {
  char entry[VAD_ENTRY_LEN];
  char member[VAD_MEMBER_LEN]; /* empty for a whole database or file */
} VADRqRelease;

/* 1089 */
typedef struct VADRqVPECopy {
  char name[VAD_VPE_LEN];
  char target[VAD_VPE_LEN];
  int32_t options;
} VADRqVPECopy;

/* 1090 */
typedef struct VADRqVPE {
  char name[VAD_VPE_LEN];
} VADRqVPE;

/* 1091 (access), 1092 (options) */
typedef struct VADRqVPEValue {
  char name[VAD_VPE_LEN];
  int32_t value;
} VADRqVPEValue;

/* 1093 */
typedef struct VADRqCPCopy {
  char name[VAD_CP_LEN];
  char target[VAD_CP_LEN];
  int32_t options;
} VADRqCPCopy;

/* 1094 to 1097, 1108 */
typedef struct VADRqCP {
  char name[VAD_CP_LEN];
} VADRqCP;

/* 1099 (access), 1100 and 1109 (count; contexts follow) */
typedef struct VADRqCPValue {
  char name[VAD_CP_LEN];
  int32_t value;
} VADRqCPValue;

/* 1101 */
typedef struct VADRqSADCopy {
  char name[VAD_FILE_LEN];
  char target[VAD_FILE_LEN];
} VADRqSADCopy;

/* 1102, 1106 */
typedef struct VADRqSADProps {
  char name[VAD_FILE_LEN];
  VADSADProperties props;
} VADRqSADProps;

/* ---- Replies ---------------------------------------------------------------- */

/* R0: the return code alone. */
typedef struct VADRp0 {
  int32_t rc;
} VADRp0;

/* RN(w): names of width w follow. */
typedef struct VADRpNames {
  int32_t rc;
  int32_t total; /* names that exist */
  int32_t count; /* names in this reply */
} VADRpNames;

typedef struct VADRpDB {
  int32_t rc;
  int32_t recLen;
  int32_t keyLen;
  int32_t numRecs;
  VADDateTime changed;
  int32_t fileSize;
  int32_t dbSize;
} VADRpDB;

typedef struct VADRpSEG {
  int32_t rc;
  VADDateTime changed;
  int32_t length; /* recording length in bytes */
  VADSEGProperties props;
} VADRpSEG;

typedef struct VADRpTXS {
  int32_t rc;
  VADDateTime changed;
  VADTXSProperties props;
} VADRpTXS;

typedef struct VADRpVLM {
  int32_t rc;
  VADDateTime changed;
  int32_t state;
  int32_t length;
  VADVLMProperties props;
} VADRpVLM;

typedef struct VADRpDT {
  int32_t rc;
  VADDateTime changed;
} VADRpDT;

typedef struct VADRpFS {
  int32_t rc;
  VADDateTime changed;
  int32_t fileSize;
} VADRpFS;

typedef struct VADRpCTLP {
  int32_t rc;
  VADDateTime changed;
  VADCTLProperties props;
} VADRpCTLP;

typedef struct VADRpUAD {
  int32_t rc;
  VADDateTime changed;
  VADUADProperties props;
} VADRpUAD;

typedef struct VADRpSAD {
  int32_t rc;
  VADDateTime changed;
  VADSADProperties props;
} VADRpSAD;

typedef struct VADRpCPP {
  int32_t rc;
  VADDateTime changed;
  int32_t contexts;
} VADRpCPP;

/* RSTMT: count statement entries follow. */
typedef struct VADRpStmts {
  int32_t rc;
  int32_t restart; /* 0, or the line (from 1) the next request resumes at */
  int32_t count;
} VADRpStmts;

/* RGBL: count statement entries follow. */
typedef struct VADRpGlobals {
  int32_t rc;
  int32_t count;
} VADRpGlobals;

/* RVST (VADVLMStatement records) and RCTX (context records) follow. */
typedef struct VADRpList {
  int32_t rc;
  int32_t max;
  int32_t count;
} VADRpList;

/* RREC: n bytes of recording follow; they belong at byte offset asked
 * index x VAD_REC_SIZE of the recording. */
typedef struct VADRpRec {
  int32_t rc;
  int32_t next; /* record index to ask for next, -1 after the last piece */
  int32_t n;
} VADRpRec;

/* RTXT: n bytes of text follow (not NUL-terminated). */
typedef struct VADRpText {
  int32_t rc;
  int32_t n;
} VADRpText;

/* RTRX: count line entries {i32 n, n characters and a NUL} follow. */
typedef struct VADRpLines {
  int32_t rc;
  int32_t more;
  int32_t count;
} VADRpLines;

/* RKEYS: count keys of VAD_KEY_LEN follow. */
typedef struct VADRpKeys {
  int32_t rc;
  int32_t max;
  int32_t before;
  int32_t after;
  int32_t count;
} VADRpKeys;

/* RRECD: n bytes of record follow. */
typedef struct VADRpRecord {
  int32_t rc;
  char key[VAD_KEY_LEN];
  int32_t n;
} VADRpRecord;

typedef struct VADRpConfig {
  int32_t rc;
  char answer[129]; /* "Y" or "N" per word */
} VADRpConfig;

typedef struct VADRpVersion {
  int32_t rc;
  int32_t version;
  int32_t release;
  int32_t modification;
  int32_t build;
} VADRpVersion;

typedef struct VADRpAppl {
  int32_t rc;
  int32_t type[VAD_APPL_KINDS];
  int32_t count[VAD_APPL_KINDS];
  VADDateTime changed[VAD_APPL_KINDS];
  int32_t languages;
  char lang[VAD_MAX_LANGS][VAD_LANG_LEN];
  int32_t dbtype[VAD_MAX_LANGS][VAD_LANG_DBS]; /* VLM, SEG, TXS, ADSI */
  int32_t dbcount[VAD_MAX_LANGS][VAD_LANG_DBS];
  VADDateTime dbchanged[VAD_MAX_LANGS][VAD_LANG_DBS];
  int32_t dbstate[VAD_MAX_LANGS][VAD_LANG_DBS]; /* VAD_DBSTATE_* */
} VADRpAppl;

#pragma pack(pop)

/* Name widths of the listings. */
#define VAD_APPL_NAME_W 6
#define VAD_MEMBER_NAME_W 16
#define VAD_UAD_NAME_W 17
#define VAD_CTL_NAME_W 9
#define VAD_DB_NAME_W 13
#define VAD_CP_NAME_W 151
#define VAD_LANG_TABLE_W 33

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(VADDateTime) == 12);
static_assert(sizeof(VADSEGProperties) == 2017);
static_assert(offsetof(VADSEGProperties, sample_rate) == 2001);
static_assert(offsetof(VADSEGProperties, encoding) == 2005);
static_assert(offsetof(VADSEGProperties, sample_size) == 2009);
static_assert(offsetof(VADSEGProperties, time) == 2013);
static_assert(sizeof(VADTXSProperties) == 55);
static_assert(sizeof(VADVLMProperties) == 93);
static_assert(sizeof(VADVLMStatement) == 65);
static_assert(offsetof(VADVLMStatement, ifparm_1) == 24);
static_assert(offsetof(VADVLMStatement, ifparm_2) == 45);
static_assert(VAD_CTL_STMT_SIZE(0) == 22);
static_assert(sizeof(VADCTLProperties) == 70);
static_assert(sizeof(VADParmEntry) == 46);
static_assert(sizeof(VADUADProperties) == 532);
static_assert(offsetof(VADUADProperties, parms) == 33);
static_assert(offsetof(VADUADProperties, retcode) == 217);
static_assert(sizeof(VADSADProperties) == 533);
static_assert(offsetof(VADSADProperties, parms) == 34);
static_assert(offsetof(VADSADProperties, retcode) == 218);
static_assert(sizeof(VADCPContext) == 202);
static_assert(offsetof(VADCPContext, init_silence) == 182);
static_assert(offsetof(VADCPContext, record) == 198);
static_assert(sizeof(VADCPContext2) == 226);
static_assert(offsetof(VADCPContext2, quest_threshold) == 222);
static_assert(sizeof(VADObjKey) == 25 && offsetof(VADObjKey, name) == 9);
static_assert(sizeof(VADDbKey) == 9);
static_assert(sizeof(VADRqObjCopy) == 54 && offsetof(VADRqObjCopy, options) == 50);
static_assert(sizeof(VADRqDbCopy) == 22 && offsetof(VADRqDbCopy, options) == 18);
static_assert(sizeof(VADRqDbPadded) == 25);
static_assert(sizeof(VADRqDbAccess) == 13 && sizeof(VADRqDbStart) == 13);
static_assert(sizeof(VADRqObjAccess) == 29 && sizeof(VADRqSEGRec) == 29);
static_assert(sizeof(VADRqVLMProps) == 118 && sizeof(VADRqVLMStmts) == 122);
static_assert(sizeof(VADRqSEGProps) == 2042);
static_assert(sizeof(VADRqSEGPiece) == 2050 && offsetof(VADRqSEGPiece, first) == 2042);
static_assert(sizeof(VADRqTXSProps) == 80 && sizeof(VADRqTXSData) == 84);
static_assert(sizeof(VADRqUADCopy) == 34 && sizeof(VADRqUADProps) == 549);
static_assert(sizeof(VADRqUADAccess) == 21);
static_assert(sizeof(VADRqCTLCopy) == 34 && offsetof(VADRqCTLCopy, target_name) == 21);
static_assert(sizeof(VADRqCTL) == 15 && sizeof(VADRqCTLValue) == 19);
static_assert(sizeof(VADRqApplValue) == 10 && sizeof(VADRqCTLSet) == 23);
static_assert(sizeof(VADRqFileCopy) == 22 && sizeof(VADRqFileValue) == 13);
static_assert(sizeof(VADRqFileSet) == 17);
static_assert(sizeof(VADRqDBCopy) == 26 && sizeof(VADRqDBCreate) == 21);
static_assert(sizeof(VADRqDBRec) == 67 && sizeof(VADRqDBAccess) == 17);
static_assert(sizeof(VADRqDBKeys) == 71 && sizeof(VADRqDBRecProps) == 71);
static_assert(sizeof(VADRqConfig) == 256);
static_assert(sizeof(VADRqRelease) == 311 && offsetof(VADRqRelease, member) == 261);
static_assert(sizeof(VADRqVPECopy) == 16 && sizeof(VADRqVPEValue) == 10);
static_assert(sizeof(VADRqCPCopy) == 306 && offsetof(VADRqCPCopy, options) == 302);
static_assert(sizeof(VADRqCPValue) == 155);
static_assert(sizeof(VADRqSADCopy) == 18 && sizeof(VADRqSADProps) == 542);
static_assert(sizeof(VADRpNames) == 12);
static_assert(sizeof(VADRpDB) == 36 && offsetof(VADRpDB, changed) == 16);
static_assert(offsetof(VADRpDB, fileSize) == 28);
static_assert(sizeof(VADRpSEG) == 2037 && offsetof(VADRpSEG, props) == 20);
static_assert(sizeof(VADRpTXS) == 71 && sizeof(VADRpVLM) == 117);
static_assert(offsetof(VADRpVLM, props) == 24);
static_assert(sizeof(VADRpDT) == 16 && sizeof(VADRpFS) == 20);
static_assert(sizeof(VADRpCTLP) == 86);
static_assert(sizeof(VADRpUAD) == 548 && sizeof(VADRpSAD) == 549);
static_assert(sizeof(VADRpCPP) == 20);
static_assert(sizeof(VADRpStmts) == 12 && sizeof(VADRpGlobals) == 8);
static_assert(sizeof(VADRpRec) == 12 && sizeof(VADRpText) == 8);
static_assert(sizeof(VADRpKeys) == 20 && sizeof(VADRpRecord) == 58);
static_assert(sizeof(VADRpConfig) == 133 && sizeof(VADRpVersion) == 20);
static_assert(sizeof(VADRpAppl) == 9909);
static_assert(offsetof(VADRpAppl, languages) == 104 && offsetof(VADRpAppl, lang) == 108);
static_assert(offsetof(VADRpAppl, dbtype) == 405);
static_assert(offsetof(VADRpAppl, dbcount) == 1989);
static_assert(offsetof(VADRpAppl, dbchanged) == 3573);
static_assert(offsetof(VADRpAppl, dbstate) == 8325);
static_assert(sizeof(VADRpNames) + VAD_MAX_APPL_NAMES * VAD_APPL_NAME_W <= VAD_MAX_REPLY);
static_assert(sizeof(VADRpNames) + VAD_MAX_MEMBER_NAMES * VAD_MEMBER_NAME_W <= VAD_MAX_REPLY);
static_assert(sizeof(VADRqSEGPiece) + VAD_PIECE_MAX <= VAD_MAX_REPLY);
#endif

#endif
