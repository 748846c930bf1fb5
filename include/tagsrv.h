/* Element streams: the tagged elements (u16 type, u16 length, data) of
 * every Telephony Server request and reply, in one contiguous buffer.
 *
 * One source serves two deliverables: the shared library TAGSRV
 * (libtagsrv.so), which exports TLDS_Open, TLDS_Close, TLDS_Find,
 * TLDS_Append and TLDS_Free to the sub-server plug-ins, and the telephony
 * client API, which links all of it in without exporting it.
 *
 * Every operation takes first a context that it ignores (sub-servers pass
 * their PIB, the client API null) and returns a TLDS_RC_* code. Streams come
 * from outside the process: no operation reads or writes outside the
 * stream's buffer, whatever the lengths in it say. */
#ifndef VS_TAGSRV_H
#define VS_TAGSRV_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Open flags (exactly one of READ and WRITE). */
#define TLDS_READ 0x0001u
#define TLDS_WRITE 0x0002u
#define TLDS_REPLY_HDR 0x0100u   /* behind a 24-byte header; length word at 14 */
#define TLDS_REQUEST_HDR 0x0200u /* behind a 24-byte header; length word at 10 */
#define TLDS_OWN_BUFFER 0x8000u  /* the library allocated the buffer (it may grow) */

#define TLDS_HEADER 24         /* GS record header (16) and TS header (8) */
#define TLDS_LENGTH_BASE 16    /* a header's length word counts from here */
#define TLDS_REQUEST_LENGTH 10 /* offset of the request form's length word */
#define TLDS_REPLY_LENGTH 14   /* offset of the reply form's length word */
#define TLDS_DEFAULT_SIZE 1024 /* a library buffer opened with size 0 */
#define TLDS_GROWTH 4000       /* extra room of a grown buffer */
#define TLDS_MAX_SIZE 65504    /* no stream is longer */
#define TLDS_ELEMENT_HEAD 4    /* type and length */

#define TLDS_MAGIC 0xCB16u
#define TLDS_MAGIC_CLOSED 0xDC27u

/* Find modes and the one seek mode. */
#define TLDS_FIRST 1
#define TLDS_NEXT 2

/* Results. */
#define TLDS_OK 0
#define TLDS_RC_NO_HANDLE 1  /* close of null */
#define TLDS_RC_MEMORY 5     /* out of memory */
#define TLDS_RC_HANDLE 6     /* not an open handle */
#define TLDS_RC_END 7        /* no further element (of that type) */
#define TLDS_RC_MALFORMED 8  /* an element of type 0 or one that overruns the data */
#define TLDS_RC_FULL 10      /* the caller's buffer is full */
#define TLDS_RC_TOO_LONG 12  /* the stream would exceed TLDS_MAX_SIZE */
#define TLDS_RC_SEEK_MODE 13 /* seek mode other than 1 */
#define TLDS_RC_OUTPUT 99    /* the dump failed */

/* The handle record of an open stream (never leaves the process). */
typedef struct TLDS {
  uint16_t usMagic; /* TLDS_MAGIC while open */
  uint8_t* pBuffer; /* the stream's buffer */
  uint16_t usSize;  /* write: capacity; read: end of the data */
  uint16_t usPos;   /* offset of the next element to read or write */
  uint32_t ulFlags; /* TLDS_READ/WRITE, header form, TLDS_OWN_BUFFER */
} TLDS;
typedef TLDS* HTLDS;

/* Opens a stream. Read: the data of `size` bytes at `buffer` (header forms:
 * the header's length word + 16, never beyond `size` when it is given).
 * Write: into `buffer` of `size` bytes, or into a library buffer of `size`
 * (0: 1024) bytes that grows. 0, 5, or 10 for a caller's buffer that cannot
 * hold the header. */
int16_t TLDS_Open(void* context, HTLDS* handle, uint16_t size, void* buffer, uint32_t flags);

/* Ends a stream; in write mode gives back its length and buffer (either
 * output may be null) and sets a header's length word. The buffer is never
 * freed here. 0, 1 (null) or 6 (not open; nothing is touched). */
int16_t TLDS_Close(void* context, HTLDS handle, uint16_t* length, void** buffer);

/* Next element of `type` (0: any): from the first element with mode 1,
 * else from the position. Type and length go to the outputs given, the
 * data's address (in place) always; the position moves behind the element.
 * 0, 7 or 8; a failed search leaves the position where it was. */
int16_t TLDS_Find(void* context, HTLDS handle, uint16_t type, uint16_t mode, uint16_t* found_type,
                  uint16_t* length, void** data);

/* Appends {type, length, data}; with null data the data bytes are left as
 * they are (see TLDS_Reserve). 0, 5, 10 or 12; a failure changes nothing. */
int16_t TLDS_Append(void* context, HTLDS handle, uint16_t type, uint16_t length, const void* data);

/* Makes room for an element of `length` data bytes and tells where its data
 * would start and how many data bytes fit there; writes nothing. */
int16_t TLDS_Reserve(void* context, HTLDS handle, uint16_t length, uint16_t* room, void** data);

/* Mode 1 rewinds to the first element; 13 for any other mode. */
int16_t TLDS_Seek(void* context, HTLDS handle, uint16_t mode, void* unused);

/* Writes a readable dump of the stream (at most `lines` lines of 16 bytes
 * per element); the position does not move. 0 or 99. */
int16_t TLDS_Output(void* context, HTLDS handle, FILE* file, uint16_t lines);

/* Frees a buffer that TLDS_Close handed back; 0. */
int16_t TLDS_Free(void* context, void* buffer);

#ifdef __cplusplus
}
#endif

#endif
