/* The statistics request of the voice applications (a GS request record
 * to the server "VSSTAT  ") and the statistics server stand-in VSSTAT, a
 * local server plug-in of the node (libvsstat.so).
 *
 *   0  char[8]  "VSSTAT  "
 *   8  int16    function 1 (request) / the server's return code (reply)
 *  10  uint16   data length
 *  12  uint8    format 1: the text is EBCDIC
 *  13  uint8    a blank
 *  14  uint16   largest reply length 0
 *  16  the statistics text; the rest of the record is blanks
 *
 * Numbers little-endian. The stand-in converts the text of a format-1
 * record from EBCDIC, appends it as one line (line ends and NULs inside
 * become blanks) to VSSTAT_FILE in its current directory (created
 * owner-only) and answers 0, or refuses the record with a code below and
 * writes nothing. The environment setting VSSTAT_CODES ("860,860,0") makes
 * it answer those codes, one per request in turn (0 writes the line), then
 * 0 for the rest. */
#ifndef VS_VSSTAT_H
#define VS_VSSTAT_H

#include <stddef.h>
#include <stdint.h>

#include "gsrec.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VSSTAT_SERVER "VSSTAT  "
#define VSSTAT_FUNCTION 1
#define VSSTAT_RECORD_SIZE 4085
#define VSSTAT_TEXT_MAX (VSSTAT_RECORD_SIZE - GS_HDR_SIZE)
#define VSSTAT_FILE "VSSTAT.LOG"
#define VSSTAT_CODES_ENV "VSSTAT_CODES"

/* Refusals of the stand-in. */
#define VSSTAT_RC_SHORT 2    /* the record is shorter than its header */
#define VSSTAT_RC_LENGTH 3   /* the data length reaches beyond the record */
#define VSSTAT_RC_FUNCTION 4 /* a function other than 1 */
#define VSSTAT_RC_WRITE 5    /* the line could not be written */

/* Writes the header of a request whose text is `length` bytes (the name,
 * function 1, the length, format 1, a blank, largest reply 0). */
static inline void vsstat_header(uint8_t* record, uint16_t length) {
  for (int i = 0; i < GS_NAME_LEN; ++i) record[i] = (uint8_t)VSSTAT_SERVER[i];
  record[GS_OFF_FUNC] = VSSTAT_FUNCTION;
  record[GS_OFF_FUNC + 1] = 0;
  record[GS_OFF_DATALEN] = (uint8_t)(length & 0xFF);
  record[GS_OFF_DATALEN + 1] = (uint8_t)(length >> 8);
  record[GS_OFF_FORMAT] = GS_FMT_EBCDIC;
  record[GS_OFF_SPARE] = ' ';
  record[GS_OFF_MAXREPLY] = 0;
  record[GS_OFF_MAXREPLY + 1] = 0;
}

/* Reads a request of `size` bytes: 0 and the line's text (ASCII, without
 * its new-line) in `line`, which holds VSSTAT_TEXT_MAX + 1 bytes and is
 * NUL-terminated, or a refusal code. */
int32_t vsstat_read(const uint8_t* record, size_t size, char* line);

#ifdef __cplusplus
}
#endif

#endif
