/* The speech engine stand-in (librecoengine.so): the engine's base and
 * channel client libraries as one. A channel handle is a descriptor (an
 * eventfd) that is readable while the channel's event queue is not empty;
 * a Get Result takes the next event off the queue, and the result record
 * it hands out belongs to the engine until the next Get Result of the
 * channel.
 *
 * The data root is KQT_HOME ("cfg/kqtdefaults" must exist inside it). The
 * control file "cfg/kqtcontrol" of the data root, read at every call, holds
 * one word list a line:
 *
 *   log                       every call is appended to "kqtcalls.log"
 *   refuse <call> [param]     the call (a configure: of that parameter)
 *                             answers its refusal
 *   error <call> <code>       the call's event is -1 with that error code
 *   fail <call>               the call's event is -2 (the channel failed)
 *
 * <call> is the entry's name ("kqtTsmOpenChannel", "uniKqtTsmAsrStart", ...).
 * A line of any other word is refused and noted in "kqtcontrol.log". */
#ifndef VS_RECOENGINE_H
#define VS_RECOENGINE_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t KQT_CHANNEL;

#define KQT_CHANNEL_ASR 1
#define KQT_CHANNEL_TTS 8
#define KQT_OPEN_REFUSED (-1)
#define KQT_OPEN_NO_ENGINE (-3)

/* Events of a channel's result record. */
#define KQT_EVENT_FAILURE (-2)
#define KQT_EVENT_ERROR (-1)
#define KQT_EVENT_CONNECTED 6

/* Recognition parameters that carry a text (a const char16_t*, NUL
 * terminated, in the value). */
#define KQT_ASR_POOL_PATH 14
#define KQT_ASR_APP_PATH 16
#define KQT_ASR_CHANNEL_NAME 22

typedef struct KqtAsrObject {
  int32_t type;
  int32_t weight;
  const char16_t *data;
  int32_t length; /* characters */
} KqtAsrObject;

typedef struct KqtAsrRequest {
  const char16_t *engineType;
  int32_t newCall; /* 1: engage the engine now (a permanent attachment) */
  int32_t getNBest;
  int32_t asrDataCount;
  const KqtAsrObject *asrData;
} KqtAsrRequest;

typedef struct KqtAsrResult {
  int32_t event;
  int32_t error;
  char16_t errorText[64];
} KqtAsrResult;

typedef struct KqtTtsResult {
  int32_t event;
  int32_t error;
} KqtTtsResult;

typedef struct KqtTtsRequest {
  const char16_t *engineType;
  const char16_t *text;
  int32_t textLength;
  int32_t textFormat;
  int32_t newCall;
  int32_t defaultVoice;
  int32_t sinkHost;
} KqtTtsRequest;

/* 0 ready, else an error number. */
int32_t uniKqtInitialize(const char16_t *application, int32_t index, int32_t a, int32_t b);
int32_t kqtFinalize(void);
/* A channel handle (>= 0), or -1 (refused) or -3 (no engine). */
KQT_CHANNEL kqtTsmOpenChannel(int32_t kind, int32_t a, int32_t b);
int32_t kqtTsmCloseChannel(KQT_CHANNEL channel);
int32_t kqtTsmStopChannel(KQT_CHANNEL channel, int32_t how);
/* 0 accepted, else an error number. */
int32_t kqtTsmAsrConfigure(KQT_CHANNEL channel, int32_t parameter, uintptr_t value);
int32_t kqtTsmTtsConfigure(KQT_CHANNEL channel, int32_t parameter, uintptr_t value);
int32_t kqtAudioConfigure(KQT_CHANNEL channel, int32_t parameter, uint32_t value);
int32_t uniKqtTsmAsrStart(KQT_CHANNEL channel, const KqtAsrRequest *request);
int32_t kqtAudioWrite(KQT_CHANNEL channel, const void *data, uint32_t length);
/* 0 and the record of the channel's next event, else an error number. */
int32_t uniKqtTsmAsrGetResult(KQT_CHANNEL channel, const KqtAsrResult **result);
int32_t uniKqtTsmTtsStart(KQT_CHANNEL channel, const KqtTtsRequest *request);
int32_t uniKqtTsmTtsGetResult(KQT_CHANNEL channel, const KqtTtsResult **result);

#ifdef __cplusplus
}
#endif

#endif
