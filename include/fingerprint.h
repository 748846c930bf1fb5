/* Fingerprint trailer of program files: 48 bytes appended by fpstamp and
 * read by the problem-determination collector. It is a consistency check
 * (the file is the one built and is whole), not a proof against tampering:
 * every value below is public.
 *
 * Trailer: a 40-byte record, then FP_MARKER1 and FP_MARKER2 (32-bit little
 * endian). The record, once the body's rows are taken off it, holds the
 * time and body length interleaved (bytes 0-7), a check area (8-23) and
 * the fingerprint text (24-39: message prefix and build identifier). */
#ifndef VS_FINGERPRINT_H
#define VS_FINGERPRINT_H

#include <stddef.h>

#define FP_TRAILER_LEN 48
#define FP_RECORD_LEN 40
#define FP_TEXT_LEN 16 /* prefix (3) and build identifier */
#define FP_ID_LEN 13
#define FP_MARKER1 0x4B504656u
#define FP_MARKER2 0x3B7A19E3u
#define FP_COUNTER_START 0x5Au
#define FP_COUNTER_STEP 0x1Du
#define FP_THRESHOLD 0x80u /* bytes below it count in the text area */
#define FP_BLOCK 600       /* 15 rows of 40 bytes */
#define FP_ROW 40
#define FP_TIME_INTERVAL 3600 /* a recorded time may be off by whole intervals */
#define FP_TIME_BOUND 86400   /* up to this many seconds */

/* The runtime library whose fingerprint tells the two base versions apart,
 * and their build identifiers. */
#define FP_RUNTIME_LIB "COMNLIB.DLL"
#define FP_BASE_ID_30 "0300B19990412"
#define FP_BASE_ID_301 "0301B19991103"

/* Results of fp_read (any other value: the file status query's errno). */
#define FP_OK 0
#define FP_ERR_OPEN 96
#define FP_ERR_NOMARK 133
#define FP_ERR_RECORD 136
#define FP_ERR_MARKERS 137
#define FP_ERR_NAME 144
#define FP_ERR_ZERO 240
#define FP_ERR_LENGTH 333
#define FP_ERR_TIME 444
#define FP_ERR_CHECK 555

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the fingerprint of the file at `path` (NULL: `name`) listed as
 * `name`, which must end in ".EXE" or ".DLL" (any case). `text` gets the
 * FP_TEXT_LEN characters and a NUL whenever the record was checked. */
int fp_read(const char* name, const char* path, char text[FP_TEXT_LEN + 1]);

/* Appends a fingerprint with `text` (FP_TEXT_LEN characters) to the file,
 * replacing one it has, and sets its modification time to the recorded
 * one. 0, or an errno value. */
int fp_stamp(const char* path, const char* text);

/* The report line of a result of fp_read for `name` into `buf` (empty for
 * FP_OK); the length it needs, as snprintf. */
int fp_message(int code, const char* name, char* buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif
