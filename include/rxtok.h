/* Tokenised REXX programs (".tbt" files): a first record the reader passes
 * over, then records of up to 500 bytes of program text each, the last of
 * type RXTOK_LAST. Integers are little-endian. A record's text is stored in
 * one of four forms, chosen per record with its key byte:
 *   0  as it is
 *   1  each byte XOR the key
 *   2  each byte plus the key (modulo 256)
 *   3  each byte XOR (key plus the byte's position in the text, modulo 256)
 * The executor, the session monitor's preload and the translator's stand-in
 * use this one definition. */
#ifndef VS_RXTOK_H
#define VS_RXTOK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RXTOK_RECORD_SIZE 548
#define RXTOK_OFF_TYPE 8
#define RXTOK_OFF_MODE 36
#define RXTOK_OFF_KEY 40
#define RXTOK_OFF_LENGTH 44
#define RXTOK_OFF_TEXT 48
#define RXTOK_TEXT_MAX 500

#define RXTOK_FIRST 1 /* the record the reader passes over */
#define RXTOK_TEXT 2
#define RXTOK_LAST 3

#define RXTOK_MODE_PLAIN 0
#define RXTOK_MODE_XOR 1
#define RXTOK_MODE_ADD 2
#define RXTOK_MODE_XOR_POS 3

/* The line put before the program's text: a REXX comment, CR, LF. */
#define RXTOK_PROLOGUE "/**/\r\n"
#define RXTOK_PROLOGUE_LEN 6

/* The stored form of `text` in mode `mode` with `key` (and the reverse):
 * in place, 0, or -1 for a mode outside 0 to 3. */
int32_t rxtok_scramble(uint8_t* text, int32_t length, int32_t mode, uint8_t key);
int32_t rxtok_restore(uint8_t* text, int32_t length, int32_t mode, uint8_t key);

/* Restores the program of the records in `data` (`size` bytes) into
 * `buffer`. *length is the capacity on entry; on success the bytes written:
 * the prologue and the texts, with one byte of the capacity left over (the
 * end-of-file byte 26 went there, which Regina refuses). 1 on success;
 * 0 with *length 0 when a record is short, its text length is outside 0 to
 * 500, its mode outside 0 to 3, the texts do not fit with one byte to
 * spare, or the last record is missing. */
int32_t rxtok_load_mem(const uint8_t* data, size_t size, char* buffer, int32_t* length);
/* The same from a file, read record by record. */
int32_t rxtok_load_file(const char* path, char* buffer, int32_t* length);

#ifdef __cplusplus
}
#endif

#endif
