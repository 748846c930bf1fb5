/* GS request record: the one record every request between a client, the
 * node and a server travels in; the reply comes back in the same buffer.
 *
 *   0  char[8]  server name, blank-padded, no terminator
 *   8  int16    function code (request) / reply code (reply)
 *  10  uint16   data length (request) / failure detail (node's own failure)
 *  12  uint8    data format: 0 ASCII, 1 EBCDIC
 *  13  uint8    spare 0 / second detail byte
 *  14  uint16   maximum reply length (request) / reply length (reply)
 *  16  data
 *
 * Little-endian on every path but an EBCDIC server path, whose header the
 * node swaps itself. */
#ifndef VS_GSREC_H
#define VS_GSREC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GS_NAME_LEN 8
#define GS_HDR_SIZE 16

#pragma pack(push, 1)
typedef struct GS_HDR {
  char achServer[GS_NAME_LEN]; /* 0: server name, blank-padded */
  int16_t sFunc;               /* 8: function code / reply code */
  uint16_t usDataLen;          /* 10: data length / failure detail */
  uint8_t bFormat;             /* 12: GS_FMT_* */
  uint8_t bSpare;              /* 13: 0 / second detail byte */
  uint16_t usMaxReply;         /* 14: maximum reply length / reply length */
} GS_HDR;
#pragma pack(pop)

#define GS_OFF_SERVER 0
#define GS_OFF_FUNC 8
#define GS_OFF_DATALEN 10
#define GS_OFF_FORMAT 12
#define GS_OFF_SPARE 13
#define GS_OFF_MAXREPLY 14
#define GS_OFF_DATA 16

/* Data formats. */
#define GS_FMT_ASCII 0
#define GS_FMT_EBCDIC 1

/* Function codes the node interprets itself. */
#define GS_FN_BIND (-1)
#define GS_FN_BIND2 (-11)
#define GS_FN_UNBIND (-2)
#define GS_FN_INDIRECT (-127) /* data: target name[8], int16 function, data */
#define GS_FN_INDIRECT_BIND (-126)
#define GS_FN_INDIRECT_UNBIND (-125)
#define GS_INDIRECT_PREFIX 10 /* bytes in front of the target's data */
/* Cancel notice to a local server whose busy path is cancelled: a bare
 * header of the path's server name, this code and zero lengths. */
#define GS_FN_CANCEL_NOTICE (-132)
/* Commands for the operating-system command server ("OSCMDS"): the text
 * the whole data, or 16 bytes into it; -256 answers up to the output cap. */
#define GS_FN_COMMAND (-1024)
#define GS_FN_COMMAND_256 (-256)
#define GS_FN_COMMAND_AT16 (-318)

/* ---- Reply codes -----------------------------------------------------------*/
#define GS_RC_OK 0

/* 300 + n: NetBIOS command failed with NCB return code n. */
#define GS_RC_NETBIOS_BASE 300
#define GS_RC_NB_BADARG 303     /* invalid command or argument */
#define GS_RC_NB_TIMEOUT 305    /* command timed out */
#define GS_RC_NB_BADSESSION 308 /* invalid session number */
#define GS_RC_NB_NORESOURCE 309 /* no resource available */
#define GS_RC_NB_CLOSED 310     /* session closed */
#define GS_RC_NB_CANCELLED 311  /* command cancelled */
#define GS_RC_NB_DUPNAME 313    /* duplicate name */
#define GS_RC_NB_NOCALL 320     /* name called not found / nobody answers */
#define GS_RC_NB_BADNAME 321    /* name not found or not allowed */
#define GS_RC_NB_ABORTED 324    /* session ended abnormally */
#define GS_RC_NB_NOENV 352      /* environment not defined */
#define GS_RC_NB_NOOSRES 353    /* operating-system resources exhausted */

/* Results of the TCP/IP transport module's operations. */
#define GS_RC_IP_TIMEOUT 398
#define GS_RC_IP_NONAME 399
/* The node's TCP/IP wrappers: connect (service unresolved or timed out)
 * and listening set-up (service unresolved). */
#define GS_RC_IP_CONNECT 320
#define GS_RC_IP_LISTEN 321

/* The node manager's codes (800 to 899). */
#define GS_RC_NO_INSTANCE_IND 801 /* indirect: server exists, no instance */
#define GS_RC_NO_SERVER_IND 802   /* indirect: no such server, no DEFAULT */
#define GS_RC_FT_SEQUENCE 806     /* file transfer: bad sequence number */
#define GS_RC_FT_NAME 807         /* file transfer: name without a period */
#define GS_RC_FT_BUSY 808         /* file transfer: both slots in use */
#define GS_RC_NO_MEMORY 812
#define GS_RC_FT_HANDLE 813     /* file transfer: bad operation handle */
#define GS_RC_CMD_TRUNCATED 818 /* command output truncated */
#define GS_RC_FT_STATUS 819     /* file transfer: file status not readable */
#define GS_RC_FT_WRITE 820      /* file transfer: work file write short */
#define GS_RC_FT_RENAME 821     /* file transfer: work file not renamed */
#define GS_RC_REENTRY 827       /* fast path: bound server already serving */
#define GS_RC_TIME_FORMAT 833   /* suspend/resume time file format */
#define GS_RC_SERVER_STOPPED 836
#define GS_RC_PATH_INACTIVE 840
#define GS_RC_NOT_SUPPORTED 846
#define GS_RC_BIND_FULL 849 /* bind table of the requester path full */
#define GS_RC_FT_SIZE 851   /* file transfer: too large / no space */
#define GS_RC_WRONG_SERVER 853
#define GS_RC_NO_SERVER 854
#define GS_RC_FT_REPLACE 857 /* file transfer: put replace failed */
#define GS_RC_FT_GET 858     /* file transfer: file to get not opened */
#define GS_RC_FT_NEW 859     /* file transfer: put new failed */
#define GS_RC_BUSY 860       /* no instance available, or node stopping */
#define GS_RC_UNKNOWN_REQUEST 864
#define GS_RC_CMD_TIMEOUT 869
#define GS_RC_NO_UI_ANSWER 873
#define GS_RC_PASSWORD_RULE 882
#define GS_RC_SUSPENDED 883
#define GS_RC_READ_PASSWORD 885
#define GS_RC_WRITE_PASSWORD 886
#define GS_RC_TOO_LARGE 888 /* request or reply larger than the buffer */
#define GS_RC_SECOND_BIND 894
#define GS_RC_NO_PATH 895
#define GS_RC_ATTACH_FAILED 897
#define GS_RC_TIME_FILE 898
#define GS_RC_PATH_NOT_STARTED 899
/* Password store file: opened, status read, times read, written, positioned,
 * closed (2047 to 2052 in that order). */
#define GS_RC_PWSTORE_OPEN 2047
#define GS_RC_PWSTORE_STATUS 2048
#define GS_RC_PWSTORE_TIMES 2049
#define GS_RC_PWSTORE_WRITE 2050
#define GS_RC_PWSTORE_POSITION 2051
#define GS_RC_PWSTORE_CLOSE 2052
#define GS_RC_PWSTORE_FIRST GS_RC_PWSTORE_OPEN
#define GS_RC_PWSTORE_LAST GS_RC_PWSTORE_CLOSE

/* Failure detail of a 860 answered by the node (offset 10). */
#define GS_BUSY_ALL_BUSY 3
#define GS_BUSY_STOPPED 4
#define GS_BUSY_NODE_STOPPING 5

/* ---- EBCDIC server paths ------------------------------------------------------
 * A server path with "DATA=EBCDIC" receives the header's numbers in the
 * other byte order. Before sending, the maximum reply length, the function
 * code and the data length are swapped, in that order; after the reply,
 * the reply code and the reply length. Offset 10 comes back as the server
 * wrote it. The name's conversion is separate. */
static inline uint16_t gs_swap16(uint16_t v) { return (uint16_t)((v >> 8) | (v << 8)); }
static inline void gs_swap_request_numbers(GS_HDR* h) {
  h->usMaxReply = gs_swap16(h->usMaxReply);
  h->sFunc = (int16_t)gs_swap16((uint16_t)h->sFunc);
  h->usDataLen = gs_swap16(h->usDataLen);
}
static inline void gs_swap_reply_numbers(GS_HDR* h) {
  h->sFunc = (int16_t)gs_swap16((uint16_t)h->sFunc);
  h->usMaxReply = gs_swap16(h->usMaxReply);
}

#ifdef __cplusplus
}
static_assert(sizeof(GS_HDR) == GS_HDR_SIZE, "GS header");
static_assert(offsetof(GS_HDR, sFunc) == GS_OFF_FUNC, "GS header");
static_assert(offsetof(GS_HDR, usDataLen) == GS_OFF_DATALEN, "GS header");
static_assert(offsetof(GS_HDR, bFormat) == GS_OFF_FORMAT, "GS header");
static_assert(offsetof(GS_HDR, bSpare) == GS_OFF_SPARE, "GS header");
static_assert(offsetof(GS_HDR, usMaxReply) == GS_OFF_MAXREPLY, "GS header");
#endif

#endif
