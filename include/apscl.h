/* APSCL: the client library of the application data server "APPSTOR".
 *
 * OpnSesVAD opens a session to the server on a node; every other call
 * checks its arguments, sends one request (the transfers several) of
 * vadproto.h on the session and gives a result:
 *   0 success; 442 invalid session handle; 492 to 498 the first, second,
 *   ... checked argument failed its check (nothing was sent); 455 no
 *   memory; 456 too many items or bytes; 445 the caller's buffer is too
 *   small (or a reply broke its bounds); 447, 457, 458, 257 local file
 *   errors; 809 no free session slot; any other value comes from GSLIB
 *   (transport, or the server refused the request) or from the reply.
 *
 * Handles are 1 to 2047; only the low 16 bits of a handle argument count.
 * A reply pointer handed out points into the session buffer: it stays
 * valid until the next call on the same handle. It is set whenever a reply
 * arrived, also when the reply's return code is not 0, and left untouched
 * when a check or the transport failed. A handle is used by one thread at a
 * time; different handles may be used by different threads at once.
 *
 * APSCL_TRACE (read at load): "Y"/"O" traces every level, digits 1 to 9
 * name levels; the trace goes to "APDB" + the process id modulo 10,000 in
 * four digits + ".OUT" in the current directory.
 *
 * Names sent as server or local file names refuse "/", "\" and ".." (and
 * ":" and control characters, as the server does) with their check code.
 * Local REXX sources are kept under "TEMP/" in the current directory. */
#ifndef VS_APSCL_H
#define VS_APSCL_H

#include <stdint.h>

#include "vadproto.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VAD_RC_BAD_HANDLE 442
#define VAD_RC_BUFFER_SMALL 445
#define VAD_RC_NO_HANDLE_PTR 491
#define VAD_RC_ARG1 492 /* 492 + n: the (n+1)th checked argument */
#define VAD_RC_NO_SLOT 809
#define VAD_RC_INPUT_OPEN 447 /* a local file cannot be read */

#define VAD_MAX_SESSIONS 2047
#define VAD_SESSION_BUFFER 16384
#define VAD_TXS_TEXT_MAX (VAD_MAX_REPLY - 85) /* text bytes of one text segment */
#define VAD_TRX_PATH_SIZE 18                  /* "TEMP/" + 8 + ".trx" and a NUL */
#define VAD_TEMP_NAME_SIZE 16
#define VAD_CONFIG_ANSWER_SIZE 129

/* In-process list nodes (native pointers and alignment); a list ends at a
 * NULL next. The caller owns them. */
typedef struct VADSEGRecording {
  struct VADSEGRecording* prev;
  struct VADSEGRecording* next;
  int32_t length;
  const void* data;
} VADSEGRecording;

typedef struct VADVLMStmtNode {
  struct VADVLMStmtNode* prev;
  struct VADVLMStmtNode* next;
  VADVLMStatement stmt;
} VADVLMStmtNode;

typedef struct VADCTLStmtNode {
  struct VADCTLStmtNode* prev;
  struct VADCTLStmtNode* next;
  char name[17];
  const char* value; /* NUL-terminated */
} VADCTLStmtNode;

typedef struct VADCPContextNode {
  struct VADCPContextNode* prev;
  struct VADCPContextNode* next;
  VADCPContext ctx;
} VADCPContextNode;

typedef struct VADCPContext2Node {
  struct VADCPContext2Node* prev;
  struct VADCPContext2Node* next;
  VADCPContext2 ctx;
} VADCPContext2Node;

typedef void* VADReply; /* a reply of vadproto.h in the session buffer */

/* ---- Sessions ------------------------------------------------------------ */
int16_t OpnSesVAD(int16_t* handle, const char* node);
int16_t CloSesVAD(int32_t handle);
/* Shows the installation's write password (1 to 8 characters) to the
 * server: its writes of programs, action definitions, control and setup
 * files are served on the session from then on (without it they answer
 * VAD_RC_NEED_EXCLUSIVE). 0, or 886 when the node refused the password.
 * OpnSesVAD shows the password of "WRITEPW.TXT" in the current directory
 * by itself when the session reaches the installation's own node (no node
 * name, or its "zoz_name") and the file can be read. */
int16_t VADShowWritePassword(int32_t handle, const char* password);

/* ---- Application and node queries ---------------------------------------- */
int16_t VADQueryApplicationInfo(int32_t h, VADReply* reply);
int16_t VADQueryNextApplicationInfo(int32_t h, VADReply* reply, int32_t start);
int16_t VADQueryApplicationDetail(int32_t h, const char* appl, VADReply* reply);
int16_t VADQueryGlobalInfo(int32_t h, VADReply* reply);
/* answer: at least VAD_CONFIG_ANSWER_SIZE bytes; NULL gives 493. */
int16_t VADQueryConfigInfo(int32_t h, const char* words, char* answer);
int16_t VADQueryLanguageTable(int32_t h, VADReply* reply);
int16_t VADQueryFullVersion(int32_t h, VADReply* reply);

/* ---- Language databases ---------------------------------------------------- */
#define VAD_LANGDB_CALLS(K, P)                                                                     \
  int16_t VADCopy##K(int32_t h, const char* appl, const char* lang, const char* name,              \
                     const char* tappl, const char* tlang, const char* tname, int32_t options);    \
  int16_t VADCreate##K##Properties(int32_t h, const char* appl, const char* lang,                  \
                                   const char* name, const P* props);                              \
  int16_t VADSet##K##Properties(int32_t h, const char* appl, const char* lang, const char* name,   \
                                const P* props);                                                   \
  int16_t VADDelete##K(int32_t h, const char* appl, const char* lang, const char* name);           \
  int16_t VADQuery##K##Info(int32_t h, const char* appl, const char* lang, VADReply* reply);       \
  int16_t VADQueryNext##K##Info(int32_t h, const char* appl, const char* lang, VADReply* reply,    \
                                int32_t start);                                                    \
  int16_t VADQuery##K##Properties(int32_t h, const char* appl, const char* lang, const char* name, \
                                  int32_t access, VADReply* reply);                                \
  int16_t VADRelease##K##Access(int32_t h, const char* appl, const char* lang, const char* name);
#define VAD_DB_CALLS(K)                                                                            \
  int16_t VADCopy##K##DB(int32_t h, const char* appl, const char* lang, const char* tappl,         \
                         const char* tlang, int32_t options);                                      \
  int16_t VADCreate##K##DB(int32_t h, const char* appl, const char* lang);                         \
  int16_t VADDelete##K##DB(int32_t h, const char* appl, const char* lang);                         \
  int16_t VADQuery##K##DBProperties(int32_t h, const char* appl, const char* lang, int32_t access, \
                                    VADReply* reply);
VAD_LANGDB_CALLS(SEG, VADSEGProperties)
VAD_LANGDB_CALLS(TXS, VADTXSProperties)
VAD_LANGDB_CALLS(VLM, VADVLMProperties)
VAD_DB_CALLS(SEG)
VAD_DB_CALLS(TXS)
VAD_DB_CALLS(VLM)
VAD_DB_CALLS(ADSI)
#undef VAD_LANGDB_CALLS
#undef VAD_DB_CALLS
int16_t VADReleaseADSIAccess(int32_t h, const char* appl, const char* lang);

/* ---- Recordings and temporary segments ------------------------------------ */
int16_t VADSetSEGRecording(int32_t h, const char* appl, const char* lang, const char* name,
                           const VADSEGRecording* chunks, const VADSEGProperties* props);
int16_t VADQuerySEGRecording(int32_t h, const char* appl, const char* lang, const char* name,
                             void* buffer, int32_t length);
int16_t VADDeleteSEGRecording(int32_t h, const char* appl, const char* lang, const char* name);
/* name: at least VAD_TEMP_NAME_SIZE bytes; receives a fresh name even when
 * a check fails (NULL gives 494 after the checks). A name whose segment
 * exists or is locked is passed over for the next. */
int16_t VADCreateTempSEGProperties(int32_t h, const char* appl, const char* lang, char* name,
                                   const VADSEGProperties* props);

/* ---- Text segment data and VLM statements --------------------------------- */
int16_t VADQueryTXSData(int32_t h, const char* appl, const char* lang, const char* name,
                        VADReply* reply);
int16_t VADSetTXSData(int32_t h, const char* appl, const char* lang, const char* name,
                      const char* text, int32_t length, const VADTXSProperties* props);
int16_t VADQueryVLMStatements(int32_t h, const char* appl, const char* lang, const char* name,
                              VADReply* reply);
int16_t VADSetVLMStatements(int32_t h, const char* appl, const char* lang, const char* name,
                            const VADVLMStmtNode* list, const VADVLMProperties* props);
int16_t VADDeleteVLMStatements(int32_t h, const char* appl, const char* lang, const char* name);

/* ---- Control and setup files ----------------------------------------------- */
int16_t VADCopyCTL(int32_t h, const char* appl, const char* name, const char* tappl,
                   const char* tname, int32_t options);
int16_t VADCreateCTL(int32_t h, const char* appl, const char* name);
int16_t VADDeleteCTL(int32_t h, const char* appl, const char* name);
int16_t VADQueryCTL(int32_t h, const char* appl, const char* name, int32_t restart,
                    VADReply* reply);
int16_t VADQueryCTLInfo(int32_t h, const char* appl, VADReply* reply);
int16_t VADQueryNextCTLInfo(int32_t h, const char* appl, VADReply* reply, int32_t start);
int16_t VADQueryCTLList(int32_t h, const char* appl, int32_t access, VADReply* reply);
int16_t VADQueryCTLProperties(int32_t h, const char* appl, const char* name, int32_t access,
                              VADReply* reply);
int16_t VADReleaseCTLAccess(int32_t h, const char* appl, const char* name);
int16_t VADSetCTL(int32_t h, const char* appl, const char* name, const VADCTLStmtNode* list);
int16_t VADCopySU(int32_t h, const char* name, const char* target, int32_t options);
int16_t VADCreateSU(int32_t h, const char* name);
int16_t VADDeleteSU(int32_t h, const char* name);
int16_t VADQuerySU(int32_t h, const char* name, int32_t restart, VADReply* reply);
int16_t VADQuerySUProperties(int32_t h, const char* name, int32_t access, VADReply* reply);
int16_t VADReleaseSUAccess(int32_t h, const char* name);
int16_t VADSetSU(int32_t h, const char* name, const VADCTLStmtNode* list);

/* ---- User databases ---------------------------------------------------------- */
int16_t VADCopyDB(int32_t h, const char* name, const char* target);
int16_t VADCreateDB(int32_t h, const char* name, int32_t key_length, int32_t record_length);
int16_t VADDeleteDB(int32_t h, const char* name);
int16_t VADQueryDBInfo(int32_t h, VADReply* reply);
int16_t VADQueryNextDBInfo(int32_t h, VADReply* reply, int32_t start);
int16_t VADQueryDBProperties(int32_t h, const char* name, int32_t access, VADReply* reply);
int16_t VADQueryDBRECInfo(int32_t h, const char* name, const char* key, int32_t op,
                          int32_t quantity, VADReply* reply);
int16_t VADQueryDBRECProperties(int32_t h, const char* name, const char* key, int32_t max_length,
                                int32_t access, VADReply* reply);
int16_t VADCreateDBRECProperties(int32_t h, const char* name, const char* key, int32_t length,
                                 const void* data);
int16_t VADSetDBRECProperties(int32_t h, const char* name, const char* key, int32_t length,
                              const void* data);
int16_t VADReleaseDBAccess(int32_t h, const char* name, const char* key);

/* ---- REXX sources, tokenised REXX, state tables ------------------------------ */
int16_t VADCopyTRX(int32_t h, const char* name, const char* target, int32_t options);
int16_t VADCreateTRX(int32_t h, const char* name);
int16_t VADDeleteTRX(int32_t h, const char* name);
/* path: at least VAD_TRX_PATH_SIZE bytes; receives "TEMP/<name>.trx", or
 * "" when the call fails. */
int16_t VADQueryTRX(int32_t h, const char* name, char* path);
int16_t VADQueryTRXProperties(int32_t h, const char* name, int32_t access, VADReply* reply);
int16_t VADReleaseTRXAccess(int32_t h, const char* name);
/* Uploads the local file; on success deletes it when it lies in "TEMP/". */
int16_t VADSetTRX(int32_t h, const char* name, const char* path);
int16_t VADCopyTBT(int32_t h, const char* name, const char* target, int32_t options);
int16_t VADDeleteTBT(int32_t h, const char* name);
int16_t VADEncodeTBT(int32_t h, const char* name);
int16_t VADQueryTBTProperties(int32_t h, const char* name, int32_t access, VADReply* reply);
int16_t VADReleaseTBTAccess(int32_t h, const char* name);
int16_t VADConvertVPE2TRX(int32_t h, const char* name, int32_t options);
int16_t VADCopyVPE(int32_t h, const char* name, const char* target, int32_t options);
int16_t VADDeleteVPE(int32_t h, const char* name);
int16_t VADQueryVPEProperties(int32_t h, const char* name, int32_t access, VADReply* reply);
int16_t VADReleaseVPEAccess(int32_t h, const char* name);

/* ---- User and system actions --------------------------------------------------- */
#define VAD_ACTION_CALLS(K, P)                                                                   \
  int16_t VADCopy##K(int32_t h, const char* name, const char* target);                           \
  int16_t VADCreate##K##Properties(int32_t h, const char* name, const P* props);                 \
  int16_t VADDelete##K(int32_t h, const char* name);                                             \
  int16_t VADQuery##K##Info(int32_t h, VADReply* reply);                                         \
  int16_t VADQuery##K##Properties(int32_t h, const char* name, int32_t access, VADReply* reply); \
  int16_t VADRelease##K##Access(int32_t h, const char* name);                                    \
  int16_t VADSet##K##Properties(int32_t h, const char* name, const P* props);
VAD_ACTION_CALLS(UAD, VADUADProperties)
VAD_ACTION_CALLS(SAD, VADSADProperties)
#undef VAD_ACTION_CALLS

/* ---- Speech context profiles ----------------------------------------------------- */
int16_t VADCopyCP(int32_t h, const char* name, const char* target, int32_t options);
int16_t VADCreateCP(int32_t h, const char* name);
int16_t VADDeleteCP(int32_t h, const char* name);
int16_t VADDeleteCPContexts(int32_t h, const char* name);
int16_t VADQueryCPContexts(int32_t h, const char* name, VADReply* reply);
int16_t VADQueryCPContexts2(int32_t h, const char* name, VADReply* reply);
int16_t VADQueryCPInfo(int32_t h, VADReply* reply);
int16_t VADQueryNextCPInfo(int32_t h, VADReply* reply, int32_t start);
int16_t VADQueryCPProperties(int32_t h, const char* name, int32_t access, VADReply* reply);
int16_t VADReleaseCPAccess(int32_t h, const char* name);
int16_t VADSetCPContexts(int32_t h, const char* name, const VADCPContextNode* list);
int16_t VADSetCPContexts2(int32_t h, const char* name, const VADCPContext2Node* list);

#ifdef __cplusplus
}
#endif

#endif
