/* NCB: the NetBIOS control block.
 *
 * The block never leaves its process, so it keeps the published field order
 * with native-width pointers (buffer, post routine, event). With the local
 * NetBIOS emulation the session number travels in the 16-bit word at the
 * start of the reserved area (ncb_reserve[0..1], little-endian) and
 * ncb_lsn stays 0; with the real transport it is ncb_lsn. */
#ifndef VS_NCB_H
#define VS_NCB_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NCBNAMSZ 16

typedef struct NCB NCB;
typedef void (*NCB_POST)(NCB*);

struct NCB {
  uint8_t ncb_command;            /* command code */
  uint8_t ncb_retcode;            /* return code, 0xFF while pending */
  uint8_t ncb_lsn;                /* local session number (real transport) */
  uint8_t ncb_num;                /* name number */
  unsigned char* ncb_buffer;      /* data buffer; CANCEL: the NCB to cancel */
  uint16_t ncb_length;            /* buffer length; set to the length moved */
  uint8_t ncb_callname[NCBNAMSZ]; /* remote name; "*" listens to any caller */
  uint8_t ncb_name[NCBNAMSZ];     /* local name */
  uint8_t ncb_rto;                /* receive time-out, 500 ms units, 0 none */
  uint8_t ncb_sto;                /* send time-out, 500 ms units, 0 none */
  NCB_POST ncb_post;              /* post routine (not supported, must be 0) */
  uint8_t ncb_lana_num;           /* adapter number */
  uint8_t ncb_cmd_cplt;           /* 0xFF while pending, else the return code */
  uint8_t ncb_reserve[10];        /* emulation: session word in bytes 0-1 */
  void* ncb_event;                /* not used */
};

/* Offsets of the fields on this platform. */
#define NCB_OFF_COMMAND 0
#define NCB_OFF_RETCODE 1
#define NCB_OFF_LSN 2
#define NCB_OFF_BUFFER 8
#define NCB_OFF_LENGTH 16
#define NCB_OFF_CALLNAME 18
#define NCB_OFF_NAME 34
#define NCB_OFF_RTO 50
#define NCB_OFF_STO 51
#define NCB_OFF_POST 56
#define NCB_OFF_LANA 64
#define NCB_OFF_CMD_CPLT 65
#define NCB_OFF_RESERVE 66
#define NCB_OFF_EVENT 80
#define NCB_SIZE 88

/* Commands (synchronous forms). */
#define NCBCALL 0x10
#define NCBLISTEN 0x11
#define NCBHANGUP 0x12
#define NCBSEND 0x14
#define NCBRECV 0x15
#define NCBADDNAME 0x30
#define NCBDELNAME 0x31
#define NCBRESET 0x32
#define NCBASTAT 0x33
#define NCBCANCEL 0x35
#define NCBADDGRNAME 0x36
#define NCBASYNCH 0x80

/* Return codes. */
#define NRC_GOODRET 0x00    /* success */
#define NRC_BUFLEN 0x01     /* illegal buffer length */
#define NRC_ILLCMD 0x03     /* invalid command */
#define NRC_CMDTMO 0x05     /* command timed out */
#define NRC_INCOMP 0x06     /* message incomplete, more to receive */
#define NRC_SNUMOUT 0x08    /* invalid local session number */
#define NRC_NORES 0x09      /* no resource available */
#define NRC_SCLOSED 0x0A    /* session closed */
#define NRC_CMDCAN 0x0B     /* command cancelled */
#define NRC_DUPNAME 0x0D    /* duplicate name in the local name table */
#define NRC_NAMTFUL 0x0E    /* name table full */
#define NRC_ACTSES 0x0F     /* name deleted, had active sessions */
#define NRC_LOCTFUL 0x11    /* local session table full */
#define NRC_REMTFUL 0x12    /* session open rejected: nobody listening */
#define NRC_ILLNN 0x13      /* illegal name number */
#define NRC_NOCALL 0x14     /* cannot find the name called */
#define NRC_NOWILD 0x15     /* "*" or empty name not allowed */
#define NRC_INUSE 0x16      /* name in use elsewhere */
#define NRC_NAMERR 0x17     /* name deleted */
#define NRC_SABORT 0x18     /* session ended abnormally */
#define NRC_NAMCONF 0x19    /* name conflict */
#define NRC_IFBUSY 0x21     /* interface busy */
#define NRC_TOOMANY 0x22    /* too many commands outstanding */
#define NRC_BRIDGE 0x23     /* invalid adapter number */
#define NRC_CANOCCR 0x24    /* command completed while cancel occurring */
#define NRC_CANCEL 0x26     /* command not valid to cancel */
#define NRC_ENVNOTDEF 0x34  /* environment not defined */
#define NRC_OSRESNOTAV 0x35 /* operating-system resources exhausted */
#define NRC_SYSTEM 0x40     /* system error */
#define NRC_PENDING 0xFF    /* command pending */

/* Adapter status answer (NCBASTAT): a fixed part followed by name entries. */
#pragma pack(push, 1)
typedef struct NCB_ADAPTER_STATUS {
  uint8_t adapter_address[6];
  uint8_t rev_major;
  uint8_t reserved0;
  uint8_t adapter_type;
  uint8_t rev_minor;
  uint16_t duration;
  uint16_t frmr_recv;
  uint16_t frmr_xmit;
  uint16_t iframe_recv_err;
  uint16_t xmit_aborts;
  uint32_t xmit_success;
  uint32_t recv_success;
  uint16_t iframe_xmit_err;
  uint16_t recv_buff_unavail;
  uint16_t t1_timeouts;
  uint16_t ti_timeouts;
  uint32_t reserved1;
  uint16_t free_ncbs;
  uint16_t max_cfg_ncbs;
  uint16_t max_ncbs;
  uint16_t xmit_buf_unavail;
  uint16_t max_dgram_size;
  uint16_t pending_sess;
  uint16_t max_cfg_sess;
  uint16_t max_sess;
  uint16_t max_sess_pkt_size;
  uint16_t name_count;
} NCB_ADAPTER_STATUS;

typedef struct NCB_NAME_BUFFER {
  uint8_t name[NCBNAMSZ];
  uint8_t name_num;
  uint8_t name_flags; /* NCB_GROUP_NAME | NCB_REGISTERED */
} NCB_NAME_BUFFER;
#pragma pack(pop)

#define NCB_UNIQUE_NAME 0x00
#define NCB_GROUP_NAME 0x80
#define NCB_REGISTERED 0x04

/* The emulation's 16-bit session word. */
static inline uint16_t ncb_get_session_word(const NCB* n) {
  uint16_t v;
  memcpy(&v, n->ncb_reserve, sizeof v);
  return v;
}
static inline void ncb_set_session_word(NCB* n, uint16_t v) {
  memcpy(n->ncb_reserve, &v, sizeof v);
}

/* Submit functions. `hubrbioi`/`hubrbios`: the local emulation HUBRBIOS
 * (linked by COMNLIB). `real_netb`: the real transport NBTRNS, loaded by
 * name and handed to cs_netbios, whose submit routine (CS_NETBIOS_SUBMIT)
 * it is: it takes the NCB as void*. Each completes the command before it
 * returns and leaves the return code in ncb_retcode as well. */
typedef unsigned char (*NCB_SUBMIT)(NCB*);
int hubrbioi(int reserved);
int hubrbios(NCB* ncb);
unsigned char real_netb(void* ncb);

#ifdef __cplusplus
} /* extern "C" */

static_assert(offsetof(NCB, ncb_command) == NCB_OFF_COMMAND);
static_assert(offsetof(NCB, ncb_retcode) == NCB_OFF_RETCODE);
static_assert(offsetof(NCB, ncb_lsn) == NCB_OFF_LSN);
static_assert(offsetof(NCB, ncb_buffer) == NCB_OFF_BUFFER);
static_assert(offsetof(NCB, ncb_length) == NCB_OFF_LENGTH);
static_assert(offsetof(NCB, ncb_callname) == NCB_OFF_CALLNAME);
static_assert(offsetof(NCB, ncb_name) == NCB_OFF_NAME);
static_assert(offsetof(NCB, ncb_rto) == NCB_OFF_RTO);
static_assert(offsetof(NCB, ncb_sto) == NCB_OFF_STO);
static_assert(offsetof(NCB, ncb_post) == NCB_OFF_POST);
static_assert(offsetof(NCB, ncb_lana_num) == NCB_OFF_LANA);
static_assert(offsetof(NCB, ncb_cmd_cplt) == NCB_OFF_CMD_CPLT);
static_assert(offsetof(NCB, ncb_reserve) == NCB_OFF_RESERVE);
static_assert(offsetof(NCB, ncb_event) == NCB_OFF_EVENT);
static_assert(sizeof(NCB) == NCB_SIZE);
static_assert(sizeof(NCB_ADAPTER_STATUS) == 60);
static_assert(sizeof(NCB_NAME_BUFFER) == 18);
#endif

#endif
