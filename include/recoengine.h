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
 *   hold                      the result that follows an end of speech
 *                             (event 101) is held back until the control
 *                             file holds this line no longer (a rewrite
 *                             or removal of the file releases it) or a
 *                             stop posts it; when the 101 before a held
 *                             result is taken, "held ch=<n>" (n: the
 *                             channel's place in the order of opening) is
 *                             appended to "kqtheld.log"
 *
 * <call> is the entry's name ("kqtTsmOpenChannel", "uniKqtTsmAsrStart", ...).
 * A line of any other word is refused and noted in "kqtcontrol.log".
 *
 * Recognition is a function of the grammar and the audio alone. The grammar
 * is the start record's objects of type 3 (a phrase-list file, named
 * relative to the data root) and 16 (phrases in the data); other types are
 * accepted without effect. Both hold one phrase a line, "phrase" or
 * "phrase|annotation" (UTF-8, CR ignored). A start posts event 104 at once.
 * Every byte written by kqtAudioWrite counts 1/8 ms. The audio's encoding
 * (audio parameter 9: KQT_ENCODING_*, default raw bytes) says what is
 * silence: under A-law or mu-law a byte whose decoded 16-bit magnitude is
 * at most 16 (the idle codes and their neighbours); raw, a byte equal to
 * the silence value (audio parameter 8, default 0xFF). Other bytes are
 * speech:
 *   - the first speech byte answers 2 and posts event 100;
 *   - no speech within the initial silence (audio parameter 5, ms, default
 *     4000) posts event 2 and answers 1;
 *   - the minimum silence (audio parameter 6, ms, default 700) after speech
 *     answers 3 and posts event 101, then the result;
 *   - a speech byte at the time-out (recognition parameter 10, ms, default
 *     10000) after the first or later posts event 5 and answers 1 (silence
 *     after speech ends it by the minimum silence however long it runs);
 *   - an end of data (length -1) ends speech as the minimum silence does,
 *     or posts event 2 when there was none; once ended, writes answer 1.
 * The result is read from the utterance (all bytes from its first speech
 * byte): its first "<<" opens a marker that ">>" closes, holding choices
 * "phrase[:score]" separated by ';' (phrase: printable ASCII but for
 * "<>;:", score: 0 to 9999, default 100). Every choice whose phrase is a
 * line of the grammar becomes a result phrase, in order, with the grammar
 * line's annotation; none, a malformed marker or no marker gives event 4.
 * On a mu-law stream without a marker as written, the utterance's bytes
 * turned back to A-law are read (a marker written as A-law bytes crosses an
 * A-law bus; all printable bytes but "HJLNjxz" come back).
 * Event 1's words are the phrase split at blanks; a word's score is the
 * phrase's, its times are the byte positions of its first character and
 * of the byte after its last one inside the marker, divided by 8.
 * kqtTsmStopChannel ends a running recognition or synthesis with event 7,
 * or posts a held result.
 *
 * Synthesis of a text of N UTF-16 units is N * KQT_TTS_UNIT_BYTES bytes:
 * unit u gives kqtTtsByte(u, 0..15). They come in frames of the frame size
 * (TTS parameter 3, default 4096) as events 105 and the last as event 8
 * (an empty text: event 8 without data). A start without text posts 6. */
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
#define KQT_EVENT_RECOGNIZED 1
#define KQT_EVENT_SILENCE 2
#define KQT_EVENT_SPEECH_OVER_BEEP 3
#define KQT_EVENT_REJECTED 4
#define KQT_EVENT_TIMEOUT 5
#define KQT_EVENT_CONNECTED 6
#define KQT_EVENT_STOPPED 7
#define KQT_EVENT_SYNTHESIZED 8
#define KQT_EVENT_BEGIN_OF_SPEECH 100
#define KQT_EVENT_END_OF_SPEECH 101
#define KQT_EVENT_LOADED 104
#define KQT_EVENT_SYNTHESIZING 105

/* Answers of kqtAudioWrite (besides -1 and -2). */
#define KQT_AUDIO_BUFFERED 0
#define KQT_AUDIO_RECORD_DONE 1
#define KQT_AUDIO_BEGIN_OF_SPEECH 2
#define KQT_AUDIO_END_OF_SPEECH 3

/* Audio and recognition parameters the stand-in's recognition reads. */
#define KQT_AUDIO_INITIAL_SILENCE 5
#define KQT_AUDIO_MIN_SILENCE 6
#define KQT_AUDIO_MIN_SPEECH 7
#define KQT_AUDIO_SILENCE_VALUE 8
#define KQT_AUDIO_ENCODING 9
#define KQT_ASR_COMPLETE_TIMEOUT 10
#define KQT_TTS_FRAME_SIZE 3

/* Encodings of audio parameter 9 (the stream encodings' numbers). */
#define KQT_ENCODING_RAW 0
#define KQT_ENCODING_ALAW 1
#define KQT_ENCODING_MULAW 2

#define KQT_BYTES_PER_MS 8
#define KQT_TTS_UNIT_BYTES 16

/* Byte k (0..15) of the synthesised audio of one UTF-16 unit. */
static inline uint8_t kqtTtsByte(uint16_t unit, int k) {
  return (uint8_t)((unit * 7u + (unsigned)k * 29u) ^ (unit >> 8));
}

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

typedef struct KqtWord {
  const char16_t *spelling, *annotation, *soundsLike, *vocabulary;
  double score;
  int32_t startTime, endTime; /* ms */
} KqtWord;

typedef struct KqtPhrase {
  const char16_t *spelling, *annotation, *soundsLike, *vocabulary;
  double score;
  int32_t wordCount;
  const KqtWord *words;
} KqtPhrase;

typedef struct KqtAsrResult {
  int32_t event;
  int32_t error;
  char16_t errorText[64];
  int32_t phraseCount;
  const KqtPhrase *phrases;
  const char16_t *finalText; /* the first phrase's spelling, or empty */
} KqtAsrResult;

typedef struct KqtTtsResult {
  int32_t event;
  int32_t error;
  int32_t dataLength;
  const uint8_t *data;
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
/* length -1: end of data. An answer of KQT_AUDIO_*; -1 on a channel
 * without a running recognition or a refusal, -2 a failure. */
int32_t kqtAudioWrite(KQT_CHANNEL channel, int32_t length, const void *data, int32_t playing);
/* 0 and the record of the channel's next event, else an error number. */
int32_t uniKqtTsmAsrGetResult(KQT_CHANNEL channel, const KqtAsrResult **result);
int32_t uniKqtTsmTtsStart(KQT_CHANNEL channel, const KqtTtsRequest *request);
int32_t uniKqtTsmTtsGetResult(KQT_CHANNEL channel, const KqtTtsResult **result);

#ifdef __cplusplus
}
#endif

#endif
