/* TTYSOFTI: the waveforms and detector settings of the software text
 * telephone modem. init_txvox builds the audio the transmitter copies (a
 * lead-in, a trailer and one piece per 5-bit Baudot code, continuous-phase
 * FSK, 8000 Hz 8-bit mu-law); init_rxvox gives the resonator coefficients
 * (scaled by 2^15) and the timing the demodulator needs.
 *
 * Both blocks never leave the host process. The transmit block keeps its
 * field order with native pointers at the named offsets below (so it is
 * longer than its 154-byte 32-bit form); the receive block holds no
 * pointer and keeps its packed 39 bytes. */
#ifndef VS_TTYSOFTI_H
#define VS_TTYSOFTI_H

#include <stddef.h>
#include <stdint.h>

#include "pib.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TTY_CODES 32

typedef struct TTY_TXVOX {
  uint16_t usMarkFreq;
  uint16_t usSpaceFreq;
  float fSpeed;                      /* baud */
  int16_t sLevelDb;                  /* dBm0 */
  uint16_t usBitLen;                 /* bytes of audio per bit */
  uint16_t usStartLen;               /* lead-in bytes */
  const uint8_t* pbStart;            /* lead-in audio */
  uint16_t usEndLen;                 /* trailer bytes */
  const uint8_t* pbEnd;              /* trailer audio */
  uint16_t usCharLen;                /* bytes of audio per character */
  const uint8_t* apbChar[TTY_CODES]; /* audio of each code */
} TTY_TXVOX;
#define TTY_TXVOX_OFF_START offsetof(TTY_TXVOX, pbStart)
#define TTY_TXVOX_OFF_END offsetof(TTY_TXVOX, pbEnd)
#define TTY_TXVOX_OFF_CHAR offsetof(TTY_TXVOX, apbChar)

#pragma pack(push, 1)
typedef struct TTY_RXVOX {
  float fSpeed;
  int32_t lEnergyHigh; /* per sample */
  int32_t lEnergyLow;
  int32_t lMarkC1;
  int32_t lMarkC2;
  int32_t lSpaceC1;
  int32_t lSpaceC2;
  uint16_t usMarkFreq;
  uint16_t usSpaceFreq;
  uint16_t usSubCell;     /* samples per sub-cell */
  uint16_t usCellsPerBit; /* sub-cells per bit */
  uint16_t usBitsPerChar; /* data bits per character */
  uint8_t bInvalid;       /* stored for a received bell */
} TTY_RXVOX;
#pragma pack(pop)

/* Results: 0, or one of these. */
#define TTY_RC_SPEED 1 /* speed not within 10 to 300 baud */
#define TTY_RC_FREQ 2  /* a frequency not within 300 to 3600 Hz, or both equal */
#define TTY_RC_LEVEL 3 /* level not within -60 to +3 dBm0 */
#define TTY_RC_MEMORY 4

/* Fills the block; its audio stays allocated for the process. */
int init_txvox(PIB* pib, TTY_TXVOX* tx, uint16_t mark, uint16_t space, float speed,
               int16_t level_db);
/* Releases the block's audio (a block kept for the process never is). */
void free_txvox(TTY_TXVOX* tx);
/* Fills the block but for the thresholds and the invalid character. */
int init_rxvox(PIB* pib, TTY_RXVOX* rx, uint16_t mark, uint16_t space, float speed);

#ifdef __cplusplus
static_assert(sizeof(TTY_RXVOX) == 39, "receive block");
static_assert(offsetof(TTY_RXVOX, usSubCell) == 32 && offsetof(TTY_RXVOX, bInvalid) == 38,
              "receive block");
static_assert(TTY_TXVOX_OFF_START == 16 && TTY_TXVOX_OFF_END == 32 && TTY_TXVOX_OFF_CHAR == 48,
              "transmit block");
}
#endif

#endif
