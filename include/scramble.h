/* Scrambled line files: the system data file "SYSDATA.SYS" and the
 * parameter data files. Exported by COMNLIB.
 *
 * File layout (binary):
 *   0x01                                   lead byte
 *   per line: n substituted bytes in reverse order (n <= 255),
 *             0x06, CRC-16/ARC of the substituted bytes in line order
 *             (low byte first)
 *   0x05                                   end of file
 *
 * The substitution table is one permutation of the 256 byte values kept in
 * COMNLIB; every writer and reader of these files goes through it. No byte
 * of a line (which ends at its line feed or NUL) is ever stored as 0x05 or
 * 0x06.
 */
#ifndef VS_SCRAMBLE_H
#define VS_SCRAMBLE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SLF_LEAD 0x01     /* first byte of the file */
#define SLF_END_FILE 0x05 /* end of file */
#define SLF_END_LINE 0x06 /* end of a line's bytes; the CRC follows */
#define SLF_MAX_LINE 255  /* bytes of one line */
#define SLF_LINE_BUF 257  /* slf_getline buffer: line, line feed, NUL */

/* Error code of the line routines (slf_error); one per process. */
#define SLF_ERR_NONE (-1) /* no failure since the last slf_open */
#define SLF_ERR_OPEN 0    /* cannot open, or the end byte cannot be written */
#define SLF_ERR_MODE 1    /* mode other than "r" or "w" */
#define SLF_ERR_LEAD 2    /* lead byte is not 0x01 */
#define SLF_ERR_WRITE 3   /* a write failed (or a line longer than 255 bytes) */
#define SLF_ERR_CRC 4     /* a line's CRC does not match (or the line is cut off) */

/* Opens a scrambled line file: "r" reads and checks the lead byte, "w"
 * creates the file and writes the lead byte. Null on failure (slf_error
 * tells why). */
FILE* slf_open(const char* path, const char* mode);

/* Closes the file; a file opened for writing gets its end byte first.
 * 0, or 1 when the end byte cannot be written (error SLF_ERR_OPEN). */
int slf_close(FILE* file);

/* Writes one line: the text up to its first line feed or NUL. 0, or 1 with
 * error SLF_ERR_WRITE. */
int slf_putline(FILE* file, const char* text);

/* Reads one line into a buffer of SLF_LINE_BUF bytes, with a line feed and
 * a NUL appended. Result: the length including the line feed; 0 at the end
 * of the file; -1 with error SLF_ERR_CRC for a damaged line. */
int slf_getline(FILE* file, char* buffer);

/* The error code of the last failure since the last slf_open. */
int slf_error(void);

/* Byte substitution in place, and its inverse. */
void slf_encode(unsigned char* data, size_t length);
void slf_decode(unsigned char* data, size_t length);

/* CRC-16/ARC (reflected polynomial 0xA001, initial value 0, no final XOR). */
uint16_t slf_crc16(const unsigned char* data, size_t length);

#ifdef __cplusplus
}
#endif

#endif
