/* The software TDD sub-server's (component 9) functions, elements and
 * termination codes, shared by the sub-server and the voice function
 * sub-server that hands it TDD segments.
 *
 * The transmit command carries the text's address. In a message of the
 * host process it is a native pointer (16 bytes); the client's form keeps
 * the 32-bit field (12 bytes) and must carry 0 there (the text then is in
 * TDDD_TXDATA). */
#ifndef VS_TDDMSGS_H
#define VS_TDDMSGS_H

#include <stddef.h>
#include <stdint.h>

#define TDDF_TRANSMIT 1
#define TDDF_RECEIVE 2

#define TDDD_TRANSMITCMD 100
#define TDDD_TXDATA 101
#define TDDD_TRANSMITREP 102
#define TDDD_RECEIVECMD 120
#define TDDD_RECEIVEREP 121
#define TDDD_RXDATA 122

#define TDD_CTL_PACE 0x0001  /* answer the sender at once with a pace response */
#define TDD_CTL_LAST 0x8000  /* the last of the text */
#define TDD_FLAG_DTMF 0x0001 /* a DTMF tone ends the transmission or reception */

#define TDD_TERM_DTMF 62
#define TDD_TERM_SENT 63
#define TDD_TERM_HANGUP 64
#define TDD_TERM_TIME 65
#define TDD_TERM_MAXCHARS 66
#define TDD_TERM_CHAR 67
#define TDD_TERM_STOPPED 68

#define TDD_MAX_CHARS 2000

#pragma pack(push, 1)
/* TDDD_TRANSMITCMD inside the host process: 16 bytes. */
typedef struct TDDD_TRANSMITCMD_DATA {
  const void* pvText; /* null: the text is in TDDD_TXDATA */
  uint32_t ulLength;
  uint16_t usControl; /* TDD_CTL_* */
  uint16_t usFlags;   /* TDD_FLAG_DTMF */
} TDDD_TRANSMITCMD_DATA;
/* TDDD_TRANSMITCMD of a client: 12 bytes. */
typedef struct TDDD_TRANSMITCMD_CLIENT {
  uint32_t ulText; /* must be 0 */
  uint32_t ulLength;
  uint16_t usControl;
  uint16_t usFlags;
} TDDD_TRANSMITCMD_CLIENT;
/* TDDD_RECEIVECMD: this header, then the termination characters. */
typedef struct TDDD_RECEIVECMD_HDR {
  int32_t lMaxTime;    /* tenths of a second, 0: the voice sub-server's cap */
  uint16_t usMaxChars; /* 0 to TDD_MAX_CHARS, 0: no limit */
  uint16_t usFlags;    /* TDD_FLAG_DTMF */
  uint16_t usTermCount;
} TDDD_RECEIVECMD_HDR;
#pragma pack(pop)

#define TDDD_TRANSMITCMD_OFF_LENGTH (sizeof(void*))
#define TDDD_TRANSMITCMD_OFF_CONTROL (TDDD_TRANSMITCMD_OFF_LENGTH + 4)
#define TDDD_TRANSMITCMD_OFF_FLAGS (TDDD_TRANSMITCMD_OFF_LENGTH + 6)

#ifdef __cplusplus
static_assert(sizeof(TDDD_TRANSMITCMD_DATA) == 16 && sizeof(TDDD_TRANSMITCMD_CLIENT) == 12,
              "transmit command");
static_assert(offsetof(TDDD_TRANSMITCMD_DATA, usFlags) == TDDD_TRANSMITCMD_OFF_FLAGS,
              "transmit command");
static_assert(sizeof(TDDD_RECEIVECMD_HDR) == 10, "receive command");
#endif

#endif
