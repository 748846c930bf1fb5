/* DBIFC: the database interface (libdbifc.so). Keyed database files of
 * records and typed header objects, reached through sessions on this node
 * or on a configured other node.
 *
 * Storage: one SQLite file per database, named by the database name, in
 * the session's data directory. A file keeps its key length, record size
 * and create value. Records and header objects share one ordered key
 * space:
 *   - a record key is compared as bytes after it is cut at its first NUL
 *     and blank-padded to the file's key length (a short, a NUL-terminated
 *     and a blank-padded key name the same record);
 *   - a header object (a common header of DBIFC_COMMON_HDR_SIZE bytes and a
 *     type header of its own length, with a change value) is kept per key
 *     and object type; its key is cut at its first NUL and trailing blanks.
 *     In key walks it appears as DBIFC_HDR_MARK, the object type as a
 *     byte, then the key blank-padded to the file's key length - 2.
 *
 * Names: a database name is a plain file name inside the data directory,
 * or the data directory followed by one; trailing blanks are dropped and
 * it resolves without regard to ASCII case (an exact match first, else the
 * first in sorted order); a new file is created as given. Any other
 * separator, a drive letter, "." or "..", or a path outside the data
 * directory answers DBIFC_RC_NO_FILE and touches nothing.
 *
 * Sessions: OpnFPSDA opens one on this node (data directory: "db_path" of
 * "VSGBL.CFG" in the current directory; empty means the current
 * directory). OpnSesDAE opens one on a node of the node table
 * DBIFC_NODE_FILE (in the current directory), or on this node by the names
 * of the path entry given to an earlier OpnFPSDA. A node listed by its
 * name alone is reached over the node network, through its database
 * server DBSERV (dbwire.h); a lost connection answers DBIFC_RC_SESSION_LOST.
 * A handle may be used by many threads at once.
 *
 * Every call returns an int16 code (DBIFC_RC_*). */
#ifndef VS_DBIFC_H
#define VS_DBIFC_H

#include <stdint.h>

#include "gparm.h"

#ifdef __cplusplus
extern "C" {
#endif

struct PATH_ENTRY;

/* Node table: lines "<node> <data directory>" (a directory of this
 * machine) or "<node>" (over the node network); blank lines and lines
 * starting with "*" or "#" are comments. Node names match without regard
 * to case and trailing blanks. */
#define DBIFC_NODE_FILE "DBNODES.CFG"

/* Codes. */
#define DBIFC_RC_OK 0
#define DBIFC_RC_EXISTS 1           /* add of an existing record */
#define DBIFC_RC_NOT_FOUND 4        /* record, key or header not found */
#define DBIFC_RC_NO_FILE 207        /* database file missing, or a refused name */
#define DBIFC_RC_FILE_EXISTS 210    /* create of an existing file */
#define DBIFC_RC_LOCKED 214         /* lock held by another session or process */
#define DBIFC_RC_LOCK_BOUND 215     /* the client holds its bound of named locks (DBSERV) */
#define DBIFC_RC_SHORT_BUFFER 222   /* record longer than the buffer: the buffer is filled */
#define DBIFC_RC_INVALID 230        /* argument refused (key, length, mode, operator, type) */
#define DBIFC_RC_NOT_AVAILABLE 240  /* file busy past the wait, damaged or not a database */
#define DBIFC_RC_DISK_FULL 257      /* no room on the data directory's file system */
#define DBIFC_RC_SESSION_LOST 301   /* remote session lost: close it and open anew */
#define DBIFC_RC_NO_SESSION 302     /* no such session handle */
#define DBIFC_RC_SESSIONS_FULL 303  /* DBIFC_MAX_SESSIONS are open */
#define DBIFC_RC_UNKNOWN_NODE 310   /* node not in the node table: no session */
#define DBIFC_RC_REFUSED 451        /* a write that needs the node's write password (DBSERV) */
#define DBIFC_RC_WRITE_PASSWORD 886 /* the write password shown was refused */

#define DBIFC_MAX_SESSIONS 4096
#define DBIFC_MAX_KEY 255         /* key length of a file: 1 to 255 */
#define DBIFC_MAX_RECORD 32767    /* record size of a file: 1 to 32767 */
#define DBIFC_MAX_TYPE_HDR 65536  /* type header of a header object */
#define DBIFC_COMMON_HDR_SIZE 256 /* common header of a header object */
#define DBIFC_HDR_MARK 0x05       /* first byte of a header's key in walks */

/* PutRecDA modes. */
#define DBIFC_PUT_DELETE 0
#define DBIFC_PUT_ADD 1     /* DBIFC_RC_EXISTS when the record exists */
#define DBIFC_PUT_REPLACE 2 /* add or replace */

/* Lock modes of a record read: none, lock (waiting boundedly for another
 * holder), lock or fail at once with DBIFC_RC_LOCKED. A record lock is
 * held by the session until it locks another record of the file, writes
 * or deletes that record, closes the file or ends. Record locks exclude
 * only other locking reads. */
#define DBIFC_LOCK_NONE 0
#define DBIFC_LOCK_WAIT 1
#define DBIFC_LOCK_NOWAIT 2

/* AddUpdDBHdrDA flags: which fields of the common header are given. A
 * field not given keeps its stored value. The modified time
 * becomes now unless given. With DBIFC_HDR_FULL the type header and the
 * common header's fixed fields (offsets 0 to 19) are replaced too; without
 * it a stored type header stays and of the fixed fields only the subtype
 * (with DBIFC_HDR_SUBTYPE) changes. A new header takes the bytes given,
 * its created and modified times stamped now unless given. */
#define DBIFC_HDR_DESCRIPTION 0x01 /* text at 52 to 255 */
#define DBIFC_HDR_VERSION 0x02     /* 2 x int32 at 44 */
#define DBIFC_HDR_CREATED 0x04     /* 6 x int16 at 20 */
#define DBIFC_HDR_MODIFIED 0x08    /* 6 x int16 at 32 */
#define DBIFC_HDR_SUBTYPE 0x10     /* int32 at 8 */
#define DBIFC_HDR_FULL 0x40000000

/* Common header offsets that DBIFC reads or stamps. */
#define DBIFC_CH_SUBTYPE 8
#define DBIFC_CH_CREATED 20  /* hour, minute, second, day, month, year (local time) */
#define DBIFC_CH_MODIFIED 32 /* same layout */
#define DBIFC_CH_VERSION 44
#define DBIFC_CH_DESCRIPTION 52

/* GetStats block (little-endian, DBIFC_STATS_SIZE bytes). */
#define DBIFC_STATS_SIZE 32
#define DBIFC_ST_CREATE_VALUE 0 /* int16: the value given to CreateDA */
#define DBIFC_ST_RECORD_LEN 4   /* int16 */
#define DBIFC_ST_KEY_LEN 6      /* int16 */
#define DBIFC_ST_HEADERS 8      /* int32: header objects */
#define DBIFC_ST_DB_SIZE 16     /* int32: bytes of the file (at most INT32_MAX) */
#define DBIFC_ST_RECORDS 28     /* int32: records (header objects not counted) */

/* Session data written by OpnSesDAE (at most `data_len` bytes; 0 means 8):
 * int16 handle, int16 0, int32 0. */
#define DBIFC_SESSION_DATA_SIZE 8

/* ---- Sessions ------------------------------------------------------------ */

/* A session on this node. `mode` and `work` are not used. `path_entry` (or
 * null) is this node's path entry: its node and NetBIOS names then name
 * this node for OpnSesDAE. */
int16_t OpnFPSDA(int16_t* handle, const char* session_name, int mode, void* work,
                 const struct PATH_ENTRY* path_entry);

/* A session on `node` (at most 16 characters, cut at NUL and blanks). The
 * five values (count, LAN adapter, and others) are not used. */
int16_t OpnSesDAE(int16_t* handle, const char* session_name, const char* node, int value1,
                  int adapter, int value3, int value4, int value5, void* session_data,
                  int data_len);

/* Closes the session: its files, its locks. A lost session is closed too. */
int16_t CloSesDA(int16_t handle);

/* Free bytes of the session's data directory. */
int16_t GetSpace(int16_t handle, double* free_bytes);

/* Server functions of a session (DbFuncDA). */
#define DBIFC_FN_DATA_PATH 71  /* the session's data directory */
#define DBIFC_FN_REPLY_MAX 256 /* a function's reply, NUL included */

/* Runs server function `function` on the session and writes its reply
 * into `reply` (at most reply_size bytes). DBIFC_FN_DATA_PATH answers the
 * absolute data directory of a session on this machine, NUL-terminated:
 * DBIFC_RC_NO_FILE when it is no directory, DBIFC_RC_SHORT_BUFFER (nothing
 * written) when it does not fit. Another function, and a session over the
 * node network, answer DBIFC_RC_INVALID. */
int16_t DbFuncDA(int16_t handle, int function, char* reply, int reply_size);

/* ---- Files --------------------------------------------------------------- */

/* Creates a database file: key length 1..DBIFC_MAX_KEY, record size
 * 1..DBIFC_MAX_RECORD, and a value kept as it is. */
int16_t CreateDA(int16_t handle, const char* file, int key_len, int record_size, int create_value);

/* The session lets the file go (a closed file may be copied or removed):
 * 0, or DBIFC_RC_LOCKED when another session still holds a record lock in
 * it. */
int16_t ClsFilDA(int16_t handle, const char* file);

/* Fills DBIFC_STATS_SIZE bytes at `stats`. */
int16_t GetStats(int16_t handle, const char* file, void* stats);

/* ---- Records ------------------------------------------------------------- */

/* Reads the record whose key stands in relation `op` ("==", ">", ">=",
 * "<", "<=") to `key` (key_len bytes, cut at NUL): at most buffer_size
 * bytes into `buffer`, its length into *length. A record longer than the
 * buffer gives DBIFC_RC_SHORT_BUFFER with the buffer filled. */
int16_t GetRecDA(int16_t handle, const char* file, const char* op, const char* key, int key_len,
                 int lock_mode, int buffer_size, int16_t* length, void* buffer);

/* As GetRecDA, and the key found is written back into `key` (key_len
 * bytes, blank-padded or cut). */
int16_t GetKeyDA(int16_t handle, const char* file, const char* op, char* key, int key_len,
                 int lock_mode, int buffer_size, int16_t* length, void* buffer);

/* The key in relation `op` to `key`, written back into `key` (key_len
 * bytes); header objects take part in the form described above. */
int16_t GetKeyND(int16_t handle, const char* file, const char* op, char* key, int key_len);

/* Writes (DBIFC_PUT_ADD, DBIFC_PUT_REPLACE) `length` bytes of `data` as the
 * record of `key`, or deletes it (DBIFC_PUT_DELETE). Data longer than the
 * file's record size is refused (DBIFC_RC_INVALID). */
int16_t PutRecDA(int16_t handle, const char* file, const char* key, int key_len, int mode,
                 int length, const void* data);

/* ---- Header objects ------------------------------------------------------ */

/* Copies the header object's common header (at most common_size bytes)
 * and type header (at most type_size bytes); buffer bytes beyond what is
 * stored are zeroed. Null buffers test for existence. `lock_mode` is not
 * used. */
int16_t GetDBHdrDA(int16_t handle, const char* file, const char* key, int type, int lock_mode,
                   void* common, int common_size, void* type_hdr, int type_size);

/* Writes the header object (flags DBIFC_HDR_*): DBIFC_COMMON_HDR_SIZE bytes
 * of `common` and type_len bytes of `type_hdr` (null: none). Each write
 * gives the header a new change value. */
int16_t AddUpdDBHdrDA(int16_t handle, const char* file, const char* key, int type, int32_t flags,
                      const void* common, const void* type_hdr, int type_len);

int16_t DelDBHdrDA(int16_t handle, const char* file, const char* key, int type);

/* 0 when the header object exists: *unchanged is 1 when its change value
 * is `change`, else 0; *new_change (when given) receives its change value.
 * Change values are never 0. */
int16_t DogDBHdrDA(int16_t handle, const char* file, const char* key, int type, int32_t change,
                   int32_t* unchanged, int32_t* new_change);

/* ---- Named locks --------------------------------------------------------- */

/* Takes the lock named `name` (a name under the rules of file names; the
 * file need not exist) for the session. The owner text is not used.
 * Option 0 waits for a holder in another session or process for at most
 * the lock wait (30 s), then answers DBIFC_RC_LOCKED; another option
 * answers DBIFC_RC_LOCKED at once. The session may take it again. A lock
 * ends with RelLokDA, with the session, or with the process. */
int16_t GetLokDA(int16_t handle, const char* name, const char* owner, int owner_len, int option);
int16_t RelLokDA(int16_t handle, const char* name);

/* ---- Store bounds -------------------------------------------------------
 * A server that keeps files for its clients bounds what they can write with
 * settings of "VSGBL.CFG" (a number of bytes; a missing or unreadable value
 * takes the default, 0 switches the bound off):
 *   store_file_max      one kept file (DBIFC_DEF_FILE_MAX)
 *   store_dir_quota     the kept files of one directory (DBIFC_DEF_DIR_QUOTA)
 *   store_free_reserve  free space of the file system that no write takes
 *                       (DBIFC_DEF_FREE_RESERVE)
 * A write that would pass one is refused (DBIFC_RC_DISK_FULL), and the
 * first refusal of each kind for each server writes one line to the node's
 * message log (messages 4472 to 4474) until the server reads its settings
 * again. */
#define DBIFC_DEF_FILE_MAX (64ULL << 20)
#define DBIFC_DEF_DIR_QUOTA (1024ULL << 20)
#define DBIFC_DEF_FREE_RESERVE GPARM_FREE_RESERVE_DEFAULT

#define DBIFC_BOUND_FILE 1    /* the file would pass store_file_max */
#define DBIFC_BOUND_QUOTA 2   /* the directory would pass store_dir_quota */
#define DBIFC_BOUND_RESERVE 3 /* free space would fall below store_free_reserve */

typedef struct DBIFC_LIMITS {
  uint64_t file_max;
  uint64_t dir_quota;
  uint64_t free_reserve;
  char server[9]; /* the server's name in its message-log lines */
  /* Extensions (".ctl;.su") of the names the quota counts; empty: every
   * regular file of the directory. */
  char kinds[64];
} DBIFC_LIMITS;

/* The installation's settings for `server` (its name, cut to 8), with
 * `kinds` (null: none); re-arms the server's message-log lines. 0. */
int16_t GetLimDA(const char* server, const char* kinds, DBIFC_LIMITS* out);
/* Every later write of a local session keeps to `lim` (null: no bounds):
 * records, header objects and new databases. 0, DBIFC_RC_NO_SESSION, or
 * DBIFC_RC_INVALID for a session on another node. */
int16_t SetLimDA(int16_t handle, const DBIFC_LIMITS* lim);
/* Whether `add` bytes may be written to a file of `now` bytes in directory
 * `dir` ("" the current one): 0, or the DBIFC_BOUND_* that refuses them
 * (logged as above, `file` naming it). */
int32_t ChkLimDA(const DBIFC_LIMITS* lim, const char* dir, const char* file, uint64_t now,
                 uint64_t add);

/* Shows the write password of the node that a session over the node
 * network reaches (1 to 8 characters), as the session's write authority:
 * its database server then takes the session's writes of the databases
 * that decide what code runs (state tables, action databases, the Java
 * application map), which it answers DBIFC_RC_REFUSED otherwise. A session
 * to the installation's own node ("zoz_name") shows the password of
 * "WRITEPW.TXT" in the current directory when it opens. 0,
 * DBIFC_RC_WRITE_PASSWORD (refused), DBIFC_RC_INVALID (a session on this
 * machine, which needs none, or no password), DBIFC_RC_NO_SESSION or
 * DBIFC_RC_SESSION_LOST. */
int16_t ShowWritePwDA(int16_t handle, const char* password);

/* ---- Test hooks ---------------------------------------------------------- */

/* A batch of the calling thread: until dbifc_batch_end, its writes to the
 * files of this node's sessions are not flushed call by call. The writes
 * to one file join one transaction (each write still whole or not at all);
 * the thread's own later calls see them, other connections see the file
 * as it was, and its other writers wait, until dbifc_batch_end commits and
 * flushes every file of the batch once. Record locks that the batch's
 * writes let go of are held until then. Remote sessions are not batched.
 * begin: 0, or DBIFC_RC_INVALID when one is open. end: 0 when every write
 * of the batch is on disk; else the code of the first failure, whose
 * file's writes of the batch are lost (DBIFC_RC_INVALID: none open). */
int16_t dbifc_batch_begin(void);
int16_t dbifc_batch_end(void);

/* Makes the remote session lost: its next operation and every one after
 * answers DBIFC_RC_SESSION_LOST (until CloSesDA). 0, or -1 for a local or
 * unknown session. */
int dbifc_test_lose_session(int16_t handle);

/* The bounded wait of lock mode DBIFC_LOCK_WAIT and of GetLokDA option 0,
 * in milliseconds (default 30000); returns the previous value. */
int dbifc_test_set_lock_wait(int ms);

/* Lock attempts that found another holder, and waits for a file another
 * connection was writing, since the process started. */
long dbifc_test_lock_conflicts(void);

/* The connections the local session has open of the file (0 when it has
 * not opened it), or -1 for an unknown session or a refused name; with
 * `in_hand`, the session's threads that have one of them in hand. */
int dbifc_test_connections(int16_t handle, const char* file, int* in_hand);

/* The free bytes GetSpace answers for every session (negative: the file
 * system's); returns the previous value. */
double dbifc_test_set_free_space(double bytes);

#ifdef __cplusplus
}
#endif

#endif
