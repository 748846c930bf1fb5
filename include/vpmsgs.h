/* Voice sub-server (component 6) vocabulary: its request functions, the
 * request and reply elements, the result codes and reply reasons, and the
 * component messages it exchanges with the line, voice function, TDD,
 * stream, echo-cancel and recognition components.
 *
 * All integers are little-endian; the records are element data, packed. A
 * component message is one element sent on its own; its *_LEN is the whole
 * message (4 header bytes and the data).
 *
 * Records that carry an address (the first chunk of a play, a further
 * chunk, a recorded buffer, the stream callbacks) never leave the host
 * process: they carry native pointers, so they are longer than the 32-bit
 * layout (noted at each). Use the *_OFF_* names, never literal offsets. */
#ifndef VS_VPMSGS_H
#define VS_VPMSGS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- request functions (TSD_REQ) ------------------------------------------- */

#define VPF_PLAYVOICE 1
#define VPF_RECORDVOICE 2
#define VPF_NOP3 3
#define VPF_NOP4 4
#define VPF_CLEARTONES 5
#define VPF_PUTTONES 6
#define VPF_GETTONES 7
#define VPF_COUNTTONES 8
#define VPF_PLAYFILE 9
#define VPF_WAITEVENT 10
#define VPF_PLAYIN 11
#define VPF_LAST 11

/* The last word of every TSD_RET of the voice sub-server. */
#define VP_SRVTYPE 6

/* ---- element types ----------------------------------------------------------- */

#define VPD_PLAYCMD 100
#define VPD_PLAYREP 102
#define VPD_ADSICONT 103
#define VPD_RECORDCMD 120
#define VPD_RECORDREP 121
#define VPREQ_RECBUFCTRL 122
#define VPD_PUTTONESCMD 140
#define VPD_GETTONESCMD 160
#define VPD_GETTONESREP 161
#define VPD_TONETYPE 162
#define VPD_CNTTONESREP 181
#define VPD_PLAYFILECMD 200
#define VPD_WAITEVENTCMD 220
#define VPD_WAITEVENTREP 221
#define VPD_PLAYINCMD 240
#define VPD_PLAYINREP 241

/* Codes of the request fields. */
#define VP_RATE_6K 1
#define VP_RATE_8K 2
#define VP_ENC_PCM 2
#define VP_ENC_ADPCM 3
#define VP_ENC_ADSI 4
#define VP_ENC_WAVE 5 /* file play only */
#define VP_LAW_ALAW 1
#define VP_LAW_MULAW 2
#define VP_LAW_NOTPCM 3
#define VP_AS_LAST 98
#define VP_AS_CONFIGURED 99

#pragma pack(push, 1)

/* VPD_PLAYCMD: 24 bytes (20 with a 32-bit address). */
typedef struct VPD_PLAYCMD_DATA {
  const void* pvChunk;  /* first voice chunk, null: none */
  uint32_t ulChunkLen;  /* its length in bytes */
  uint16_t usChunkCtl;  /* VP_CHUNK_* */
  uint16_t usPlayFlags; /* VP_PLAY_* */
  int16_t sVocab;       /* recognition vocabulary */
  uint16_t usRate;      /* VP_RATE_*, 98, 99 */
  uint16_t usEncoding;  /* VP_ENC_*, 98, 99 */
  uint16_t usLaw;       /* VP_LAW_* */
} VPD_PLAYCMD_DATA;
#define VPD_PLAYCMD_OFF_CHUNK 0
#define VPD_PLAYCMD_OFF_CHUNKLEN (sizeof(void*))
#define VPD_PLAYCMD_OFF_CHUNKCTL (VPD_PLAYCMD_OFF_CHUNKLEN + 4)
#define VPD_PLAYCMD_OFF_PLAYFLAGS (VPD_PLAYCMD_OFF_CHUNKLEN + 6)
#define VPD_PLAYCMD_OFF_VOCAB (VPD_PLAYCMD_OFF_CHUNKLEN + 8)
#define VPD_PLAYCMD_OFF_RATE (VPD_PLAYCMD_OFF_CHUNKLEN + 10)
#define VPD_PLAYCMD_OFF_ENCODING (VPD_PLAYCMD_OFF_CHUNKLEN + 12)
#define VPD_PLAYCMD_OFF_LAW (VPD_PLAYCMD_OFF_CHUNKLEN + 14)
#define VPD_PLAYCMD_SIZE (VPD_PLAYCMD_OFF_LAW + 2)

#define VP_CHUNK_PACE 0x0001 /* answer at once with IVID_PLAYRESP */
#define VP_CHUNK_LAST 0x8000 /* this chunk is the last */

#define VP_PLAY_TONEEND 0x0010 /* a tone ends the play */
#define VP_PLAY_CLRDIGITS 0x0020
#define VP_PLAY_IVF 0x0040 /* set by the voice function sub-server */
#define VP_PLAY_VR 0x0080  /* recognition may end the play */
#define VP_PLAY_VR_MODE2 0x0200

/* VPD_ADSICONT */
typedef struct VPD_ADSICONT_DATA {
  int32_t lMode; /* 1 voice, 2 data */
  int32_t lAlertLen;
  int32_t lAlertAmpl;
  int32_t lMaxAckWait;
  int32_t lMinAckLen;
  int32_t lAckPause;
} VPD_ADSICONT_DATA;

/* VPD_RECORDCMD: 32 bytes. */
typedef struct VPD_RECORDCMD_DATA {
  uint8_t abRes1[8];
  int32_t lMaxTime; /* tenths of a second, 0: the cap */
  uint16_t usFlags; /* VP_REC_TONEEND */
  int16_t sBeep;    /* non-zero: start beep */
  uint8_t abRes2[10];
  uint16_t usRate;
  uint16_t usEncoding;
  uint16_t usLaw;
} VPD_RECORDCMD_DATA;
#define VP_REC_TONEEND 0x0010

/* VPREQ_RECBUFCTRL: 8 bytes. */
typedef struct VPREQ_RECBUFCTRL_DATA {
  int16_t sSizeCode; /* VP_RECBUF_* */
  uint8_t abRes[4];
  int16_t sStreamed; /* non-zero: no end-silence termination */
} VPREQ_RECBUFCTRL_DATA;
#define VP_RECBUF_60K 11 /* 61440-byte buffers */
#define VP_RECBUF_4K 12  /* 4096-byte buffers */

/* VPD_PUTTONESCMD: this header, then the tone characters. */
typedef struct VPD_PUTTONESCMD_HDR {
  uint16_t usToneType; /* 1 MF, 2 DTMF, 3 pulse, 100 the line's, 101 none */
  uint16_t usCount;
} VPD_PUTTONESCMD_HDR;

/* VPD_GETTONESCMD: this header, then the terminating tone characters. */
typedef struct VPD_GETTONESCMD_HDR {
  uint16_t usMaxTones;   /* 1 to 31 */
  uint16_t usIttKind;    /* 1 given, 2 none, 3 the channel's TITM */
  uint16_t usIttTimeout; /* tenths of a second */
  uint8_t abRes1[2];
  uint16_t usReqKind;    /* 1 given, 2 none, 3 the channel's TTMO */
  uint16_t usReqTimeout; /* tenths of a second */
  uint8_t abRes2[2];
  uint16_t usTermCount; /* 0 to 19 */
} VPD_GETTONESCMD_HDR;

/* VPD_PLAYFILECMD: this header, then the file name to the element's end. */
typedef struct VPD_PLAYFILECMD_HDR {
  uint8_t bPlayFlags; /* VP_PLAY_TONEEND, VP_PLAY_CLRDIGITS */
  uint8_t abRes1[3];
  uint16_t usRate;
  uint16_t usEncoding; /* VP_ENC_WAVE: a wave file */
  uint8_t abRes2[2];
  int16_t sALaw; /* non-zero: A-law */
} VPD_PLAYFILECMD_HDR;

/* VPD_WAITEVENTCMD */
typedef struct VPD_WAITEVENTCMD_DATA {
  int32_t lFlags;   /* VP_WAIT_* */
  int32_t lTimeout; /* milliseconds, 1 to 300000 */
} VPD_WAITEVENTCMD_DATA;
#define VP_WAIT_TONE 2
#define VP_WAIT_STREAMSTOP 4

/* VPD_PLAYINCMD */
typedef struct VPD_PLAYINCMD_DATA {
  int32_t lToneEnd;
  int32_t lTimeout; /* milliseconds for the stream-in ready message */
} VPD_PLAYINCMD_DATA;

/* ---- reply elements ---------------------------------------------------------- */

/* VPD_PLAYREP: 10 bytes. */
typedef struct VPD_PLAYREP_DATA {
  int16_t sReason;
  int16_t sTones;
  int16_t sData;
  int32_t lBytes;
} VPD_PLAYREP_DATA;

/* VPD_RECORDREP: 26 bytes. */
typedef struct VPD_RECORDREP_DATA {
  int16_t sReason;
  int16_t sZero;
  int32_t lBytes;
  int32_t lZero;
  int32_t lTime; /* tenths of a second */
  uint8_t abRes[10];
} VPD_RECORDREP_DATA;

/* VPD_GETTONESREP: this header, then the tone characters. */
typedef struct VPD_GETTONESREP_HDR {
  uint16_t usReason;
  uint16_t usCount;
} VPD_GETTONESREP_HDR;

#pragma pack(pop)

/* VPD_TONETYPE bytes. */
#define VP_TONETYPE_DTMF 2
#define VP_TONETYPE_PULSE 3
#define VP_TONETYPE_OTHER 200

/* ---- results (TSD_RET funrc) and aux values --------------------------------- */

#define VP_RC_OK 0
#define VP_RC_INVFUNC (-1)
#define VP_RC_ERROR (-3)
#define VP_RC_MISSING (-4) /* aux: the element type */
#define VP_RC_INVALID (-5) /* aux: VP_AUX_* */
#define VP_RC_STREAMING (-6)
#define VP_RC_NOTOFFHOOK (-100)
#define VP_RC_VRNOTERM 40
#define VP_RC_NOVR 41
#define VP_RC_PLAYMODE 42
#define VP_RC_ECPLAYTYPE 43
#define VP_RC_NOFILE 50
#define VP_RC_FILEMODE 51
#define VP_RC_RECMODE 60
#define VP_RC_NOSTREAMIN 70

#define VP_AUX_NODATA 1
#define VP_AUX_RATE 2
#define VP_AUX_ENCODING 3
#define VP_AUX_VOCAB 4
#define VP_AUX_ADSIMODE 5
#define VP_AUX_MAXTONES 11
#define VP_AUX_ITTKIND 12
#define VP_AUX_REQKIND 13
#define VP_AUX_TERMTONES 14
#define VP_AUX_NOTONES 21
#define VP_AUX_TONETYPE 22
#define VP_AUX_RECMAXTIME 31
#define VP_AUX_RECBUFSIZE 32
#define VP_AUX_WAITTIMEOUT 42

/* Reply reasons of VPD_PLAYREP and VPD_RECORDREP. */
#define VP_REASON_TONE 22
#define VP_REASON_EOD 23
#define VP_REASON_HANGUP 24
#define VP_REASON_STOPPED 25
#define VP_REASON_MAXTIME 26
#define VP_REASON_VR11 27
#define VP_REASON_VR12 28
#define VP_REASON_SILENCE 29
#define VP_REASON_ADSIACK 30
#define VP_REASON_DATAFAIL 31
#define VP_REASON_STREAMSTOP 32

/* Reasons of VPD_GETTONESREP (bits). */
#define VP_GT_MAXTONES 1
#define VP_GT_TERMTONE 2
#define VP_GT_INTERTONE 4
#define VP_GT_TIMEOUT 8
#define VP_GT_HANGUP 16
#define VP_GT_STOPPED 32

/* Reasons of VPD_WAITEVENTREP (bits). */
#define VP_WE_TONE 1
#define VP_WE_HANGUP 2
#define VP_WE_STREAMSTOP 4
#define VP_WE_TIMEOUT 8
#define VP_WE_STOPPED 16

/* Reasons of VPD_PLAYINREP (bits). */
#define VP_PI_TONE 1
#define VP_PI_HANGUP 2
#define VP_PI_STREAMSTOP 4
#define VP_PI_STOPPED 8
#define VP_PI_EOS 16

/* ---- component messages ------------------------------------------------------ */

#define VPID_DETDISREQ 41000
#define VPID_DETDISREP 41001
#define VPID_DETDISCON 41002
#define VPID_STOPDETDIS 41003
#define VPID_STATUS 41004
#define VPID_STATUSREP 41005
#define VPID_STIREADY 41007
#define VPID_STIRESET 41008
#define IVID_PLAYCONT 42000
#define IVID_RECDATA 42001
#define IVID_PLAYRESP 42002
#define VRID_CTREQ 47000
#define VRID_CTEND 47005
#define VRID_CTENDREP 47006
#define STOID_INFOREQ 47500
#define STOID_INFOREP 47501
#define STOID_RECEND 47502
#define STIID_INFOREQ 47600
#define STIID_INFOREP 47601
#define STIID_PLAYEND 47602

#pragma pack(push, 1)

/* VPID_DETDISREQ */
typedef struct VPID_DETDISREQ_DATA {
  int16_t sTellInst;  /* the requester's instance to tell */
  int32_t lDigCheck;  /* non-zero: first check the digit buffer */
  uint16_t usTermCnt; /* number of terminating characters (traced only) */
} VPID_DETDISREQ_DATA;

/* VPID_DETDISREP: whole message 8 bytes, priority 50. */
typedef struct VPID_DETDISREP_DATA {
  int16_t sResult; /* VP_DETDIS_* */
  int16_t sMinus1;
} VPID_DETDISREP_DATA;
#define VPID_DETDISREP_LEN 8
#define VP_DETDIS_ERROR 71
#define VP_DETDIS_ONHOOK 72
#define VP_DETDIS_STARTED 73
#define VP_DETDIS_DIGITS 74

/* VPID_DETDISCON: whole message 8 bytes, priority 100. */
typedef struct VPID_DETDISCON_DATA {
  int16_t sWhat; /* VP_DISCON_* */
  int16_t sInst; /* the requester's instance */
} VPID_DETDISCON_DATA;
#define VPID_DETDISCON_LEN 8
#define VP_DISCON_HANGUP 121 /* 'y' */
#define VP_DISCON_DIGIT 122  /* 'z' */

/* VPID_STATUSREP: whole message 10 bytes, priority 50. */
typedef struct VPID_STATUSREP_DATA {
  int16_t sHook;  /* VP_HOOK_* */
  int16_t sCall;  /* VP_CALL_* */
  int16_t sTones; /* digits in the buffer */
} VPID_STATUSREP_DATA;
#define VPID_STATUSREP_LEN 10
#define VP_HOOK_OFF 22
#define VP_HOOK_ON 11
#define VP_CALL_UNKNOWN 999
#define VP_CALL_CONNECTED 111
#define VP_CALL_GONE 222

/* The one-word messages (VPID_STATUS, VPID_STIREADY, VPID_STIRESET,
 * IVID_PLAYRESP, VRID_CTEND, STOID_RECEND, STIID_PLAYEND): 6 bytes. */
#define VP_MSG_WORD_LEN 6

/* IVID_PLAYCONT: data 14 bytes, whole message 18 (14 with a 32-bit
 * address). */
typedef struct IVID_PLAYCONT_DATA {
  const void* pvChunk;
  uint32_t ulChunkLen;
  uint16_t usFlags; /* VP_CONT_* */
} IVID_PLAYCONT_DATA;
#define IVID_PLAYCONT_OFF_CHUNKLEN (sizeof(void*))
#define IVID_PLAYCONT_OFF_FLAGS (IVID_PLAYCONT_OFF_CHUNKLEN + 4)
#define IVID_PLAYCONT_LEN (4 + IVID_PLAYCONT_OFF_FLAGS + 2)
#define VP_CONT_PACE 0x0001
#define VP_CONT_LAST 0x0800

/* Voice header of the final recorded buffer. */
typedef struct VP_VOICEHDR {
  int32_t lTimeMs;   /* recording time (voice function requester) */
  int32_t lEncoding; /* 1 A-law, 2 mu-law, 3 ADPCM */
  int32_t lRate;     /* samples a second */
  int32_t lBits;     /* 8 PCM, 4 ADPCM */
  uint8_t abRest[2004];
} VP_VOICEHDR;

/* IVID_RECDATA: data 2040 bytes, whole message 2044 (2040 with a 32-bit
 * address). The receiver owns the buffer and frees it. */
typedef struct IVID_RECDATA_DATA {
  void* pvBuffer;
  uint32_t ulBytes;
  uint32_t ulFlags; /* VP_RECDATA_FINAL */
  int32_t lOne;
  VP_VOICEHDR Hdr;
} IVID_RECDATA_DATA;
#define IVID_RECDATA_OFF_BYTES (sizeof(void*))
#define IVID_RECDATA_OFF_FLAGS (IVID_RECDATA_OFF_BYTES + 4)
#define IVID_RECDATA_OFF_ONE (IVID_RECDATA_OFF_BYTES + 8)
#define IVID_RECDATA_OFF_HDR (IVID_RECDATA_OFF_BYTES + 12)
#define IVID_RECDATA_LEN (4 + IVID_RECDATA_OFF_HDR + sizeof(VP_VOICEHDR))
#define VP_RECDATA_FINAL 0x800

/* VRID_CTREQ: whole message 10 bytes. */
typedef struct VRID_CTREQ_DATA {
  int16_t sMode;
  int16_t sVocab;
  int16_t sChan;
} VRID_CTREQ_DATA;
/* Answer of VRID_CTREQ. */
typedef struct VRID_CTREP_DATA {
  int16_t sResult; /* 0 active, 2 not supported, 3 invalid vocabulary */
  int16_t sInst;   /* instance for VRID_CTEND */
} VRID_CTREP_DATA;

/* The player's callbacks into a stream instance: the stream-out write
 * callback takes recorded audio (the bytes taken, -1 stops the record),
 * the stream-in read callback gives audio to play (the bytes given, 0 at
 * the end of data). */
typedef int (*VP_STREAMIO_FN)(int instance, char* buffer, unsigned count);

/* STOID_INFOREQ: whole message 12 bytes. */
typedef struct STOID_INFOREQ_DATA {
  uint32_t ulSender; /* message addresses */
  uint32_t ulPlayer;
} STOID_INFOREQ_DATA;

/* STOID_INFOREP: data 36 bytes, whole message 40 (36 with a 32-bit
 * callback address). */
typedef struct STOID_INFOREP_DATA {
  uint32_t ulEcho;
  uint32_t ulBeep;
  uint32_t ulConnect;
  uint32_t ulRate;
  uint32_t ulSampleSize;
  int32_t lEncoding; /* 1 A-law, 2 mu-law, 3 ADPCM */
  uint32_t ulBlockSize;
  VP_STREAMIO_FN pfnWrite;
} STOID_INFOREP_DATA;
#define STOID_INFOREP_OFF_WRITE 28
#define STOID_INFOREP_LEN (4 + STOID_INFOREP_OFF_WRITE + sizeof(void*))

/* STIID_INFOREQ: whole message 8 bytes. */
typedef struct STIID_INFOREQ_DATA {
  uint32_t ulSender;
} STIID_INFOREQ_DATA;

/* STIID_INFOREP: data 28 bytes, whole message 32 (28 with a 32-bit
 * callback address); the voice sub-server takes up to 52. */
typedef struct STIID_INFOREP_DATA {
  uint32_t ulConnect;
  uint32_t ulRate;
  uint32_t ulSampleSize;
  int32_t lEncoding;
  uint32_t ulBlockSize;
  VP_STREAMIO_FN pfnRead;
} STIID_INFOREP_DATA;
#define STIID_INFOREP_OFF_READ 20
#define STIID_INFOREP_LEN (4 + STIID_INFOREP_OFF_READ + sizeof(void*))
#define STIID_INFOREP_MAXLEN 52

#pragma pack(pop)

#ifdef __cplusplus
}
static_assert(offsetof(VPD_PLAYCMD_DATA, ulChunkLen) == VPD_PLAYCMD_OFF_CHUNKLEN, "play command");
static_assert(offsetof(VPD_PLAYCMD_DATA, usChunkCtl) == VPD_PLAYCMD_OFF_CHUNKCTL, "play command");
static_assert(offsetof(VPD_PLAYCMD_DATA, usPlayFlags) == VPD_PLAYCMD_OFF_PLAYFLAGS, "play command");
static_assert(offsetof(VPD_PLAYCMD_DATA, sVocab) == VPD_PLAYCMD_OFF_VOCAB, "play command");
static_assert(offsetof(VPD_PLAYCMD_DATA, usRate) == VPD_PLAYCMD_OFF_RATE, "play command");
static_assert(offsetof(VPD_PLAYCMD_DATA, usEncoding) == VPD_PLAYCMD_OFF_ENCODING, "play command");
static_assert(offsetof(VPD_PLAYCMD_DATA, usLaw) == VPD_PLAYCMD_OFF_LAW, "play command");
static_assert(sizeof(VPD_PLAYCMD_DATA) == VPD_PLAYCMD_SIZE && VPD_PLAYCMD_SIZE == 24,
              "play command: 20 bytes with a 32-bit address, 24 with a native one");
static_assert(sizeof(VPD_ADSICONT_DATA) == 24, "ADSI controls");
static_assert(sizeof(VPD_RECORDCMD_DATA) == 32 && offsetof(VPD_RECORDCMD_DATA, lMaxTime) == 8 &&
                  offsetof(VPD_RECORDCMD_DATA, usFlags) == 12 &&
                  offsetof(VPD_RECORDCMD_DATA, sBeep) == 14 &&
                  offsetof(VPD_RECORDCMD_DATA, usRate) == 26 &&
                  offsetof(VPD_RECORDCMD_DATA, usEncoding) == 28 &&
                  offsetof(VPD_RECORDCMD_DATA, usLaw) == 30,
              "record command");
static_assert(sizeof(VPREQ_RECBUFCTRL_DATA) == 8 && offsetof(VPREQ_RECBUFCTRL_DATA, sStreamed) == 6,
              "record buffer control");
static_assert(sizeof(VPD_PUTTONESCMD_HDR) == 4, "put tones");
static_assert(sizeof(VPD_GETTONESCMD_HDR) == 16 && offsetof(VPD_GETTONESCMD_HDR, usReqKind) == 8 &&
                  offsetof(VPD_GETTONESCMD_HDR, usTermCount) == 14,
              "get tones");
static_assert(sizeof(VPD_PLAYFILECMD_HDR) == 12 && offsetof(VPD_PLAYFILECMD_HDR, usRate) == 4 &&
                  offsetof(VPD_PLAYFILECMD_HDR, sALaw) == 10,
              "play file");
static_assert(sizeof(VPD_PLAYREP_DATA) == 10 && sizeof(VPD_RECORDREP_DATA) == 26, "replies");
static_assert(sizeof(VPID_DETDISREQ_DATA) == 8, "detect-disconnect request");
static_assert(4 + sizeof(VPID_DETDISREP_DATA) == VPID_DETDISREP_LEN, "detect-disconnect answer");
static_assert(4 + sizeof(VPID_DETDISCON_DATA) == VPID_DETDISCON_LEN, "disconnect message");
static_assert(4 + sizeof(VPID_STATUSREP_DATA) == VPID_STATUSREP_LEN, "status answer");
static_assert(offsetof(IVID_PLAYCONT_DATA, ulChunkLen) == IVID_PLAYCONT_OFF_CHUNKLEN &&
                  offsetof(IVID_PLAYCONT_DATA, usFlags) == IVID_PLAYCONT_OFF_FLAGS &&
                  4 + sizeof(IVID_PLAYCONT_DATA) == IVID_PLAYCONT_LEN && IVID_PLAYCONT_LEN == 18,
              "play continue: 14 bytes with a 32-bit address, 18 with a native one");
static_assert(sizeof(VP_VOICEHDR) == 2020, "voice header");
static_assert(offsetof(IVID_RECDATA_DATA, ulBytes) == IVID_RECDATA_OFF_BYTES &&
                  offsetof(IVID_RECDATA_DATA, ulFlags) == IVID_RECDATA_OFF_FLAGS &&
                  offsetof(IVID_RECDATA_DATA, lOne) == IVID_RECDATA_OFF_ONE &&
                  offsetof(IVID_RECDATA_DATA, Hdr) == IVID_RECDATA_OFF_HDR &&
                  4 + sizeof(IVID_RECDATA_DATA) == IVID_RECDATA_LEN && IVID_RECDATA_LEN == 2044,
              "record data: 2040 bytes with a 32-bit address, 2044 with a native one");
static_assert(sizeof(VRID_CTREQ_DATA) == 6 && sizeof(VRID_CTREP_DATA) == 4, "cut-through");
static_assert(sizeof(STOID_INFOREQ_DATA) == 8, "stream-out request");
static_assert(offsetof(STOID_INFOREP_DATA, pfnWrite) == STOID_INFOREP_OFF_WRITE &&
                  4 + sizeof(STOID_INFOREP_DATA) == STOID_INFOREP_LEN && STOID_INFOREP_LEN == 40,
              "stream-out answer: 36 bytes with a 32-bit callback, 40 with a native one");
static_assert(offsetof(STIID_INFOREP_DATA, pfnRead) == STIID_INFOREP_OFF_READ &&
                  4 + sizeof(STIID_INFOREP_DATA) == STIID_INFOREP_LEN && STIID_INFOREP_LEN == 32,
              "stream-in answer: 28 bytes with a 32-bit callback, 32 with a native one");
#endif

#endif
