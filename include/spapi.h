/* SPAPI (libspapi.so): the speech client API. A speech session is a GSLIB
 * session bound to the speech server "KQSERVER"; its handle is the GSLIB
 * session number (0 to 2048). Every call is exported under its plain name.
 *
 * Results common to every call: 0 success; 6 an argument refused (nothing
 * sent); 7 the handle is not an open session; 198 the support process
 * died (the session is closed); 199 a system error or an answer not
 * expected; 200 and above a GSLIB transport code passed through.
 *
 * Trace: KQAPI_TRACE starting with "Y" (any case) writes "KQAP<pid mod
 * 10000>.OUT" in the current directory. */
#ifndef VS_SPAPI_H
#define VS_SPAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Handles 0 to KQ_MAX_HANDLE. */
#define KQ_MAX_HANDLE 2048
/* Session type bit: `buffer` is the caller's own session buffer. */
#define KQ_TYPE_OWN_BUFFER 0x10
/* Session buffer asked of GSLIB when the caller supplies none and gives a
 * length below 16. */
#define KQ_DEFAULT_BUFFER 16384

/* Further results. */
#define KQ_RC_NO_EC 3         /* KQlinkCT, cut-through without echo canceller */
#define KQ_RC_NOT_FOUND 4     /* KQ_NLUgetvalue: no such name */
#define KQ_RC_RECO_ACTIVE 14  /* a recognition is active */
#define KQ_RC_LAST_MATCH 15   /* KQnextMatch: the new current match is the last */
#define KQ_RC_NO_MORE 16      /* KQnextMatch: no further match */
#define KQ_RC_NO_MATCH 17     /* no match cached or none current */
#define KQ_RC_CUT 18          /* a text did not fit: cut, no terminator */
#define KQ_RC_NOT_ACTIVE 19   /* no recognition active */
#define KQ_RC_PLAY_TONE 31    /* KQsayTTSE: a tone ended the play */
#define KQ_RC_PLAY_STOPPED 32 /* KQsayTTSE: stopped by the stream */
#define KQ_RC_PLAY_HANGUP 33  /* KQsayTTSE: the caller hung up */

/* Recognition flags of KQrecoBeginE and KQrecognizeE. */
#define KQ_RECO_BEEP 1
#define KQ_RECO_CUTTHRU 2
#define KQ_RECO_RECORD 4
#define KQ_RECO_BARGEIN 8
/* Width of a context name of the caller's array (terminator included); at
 * most KQ_MAX_CONTEXTS names. */
#define KQ_CONTEXT_NAME 31
#define KQ_MAX_CONTEXTS 10
/* Result buffer of KQrecognizeE: per match KQ_RESULT_TEXT bytes of words,
 * then as many of annotation, each a terminated text. */
#define KQ_RESULT_TEXT 2001
/* Room of the recording file name buffer of KQgetResult, of the next
 * action and the next parameters buffers of KQdoNLU. */
#define KQ_RECORDING_NAME 31
#define KQ_NLU_ACTION 16
#define KQ_NLU_PARAMS 15001

/* Opens a speech session on `node` for `client` (1 to 16 characters; node
 * 1 to 8) named `applic` (or, when null or empty, the client name) and
 * stores its handle. With `echo_cancel` non-zero the echo canceller is
 * attached to the telephony session `tel_session` (negative: none). With a
 * non-empty `engine` a default recognition connection with the context
 * profile `profile` is attached at once. `type` goes to GSLIB; without
 * KQ_TYPE_OWN_BUFFER `buffer` is the address of a pointer that receives
 * GSLIB's session buffer (or null). */
int16_t KQopen(int16_t* handle, const char* engine, int32_t echo_cancel, const char* profile,
               const char* applic, int16_t tel_session, const char* client, const char* node,
               int16_t adapter, int16_t timeout, int16_t count, int16_t type, void* buffer,
               uint16_t length);
/* Unbinds and closes; detaches an echo canceller this session attached and
 * ends the telephony session's audio stream. The unbind's result, or 7. */
int16_t KQclose(int16_t handle);
/* Attaches the echo canceller to the session's telephony session: 0 (also
 * when another owner holds it), KQ_RC_NO_EC, 7 or 199. */
int16_t KQlinkCT(int16_t handle);
/* Detaches the echo canceller when this session attached it: 0 or 7. */
int16_t KQunlinkCT(int16_t handle);
/* Sets the support process's trace: the digits 0 to 9 of `switches` name
 * the switches set. 0, 7, or a mapped server code. */
int16_t KQtrace(int16_t handle, int32_t flush, int32_t set, int32_t in_memory,
                const char* switches);

/* ---- Recognition connections and contexts ------------------------------ */

/* A connection id of -1 names the session's default connection. The out
 * connection id (may be null) is -999 until a connection is made. */
int16_t KQattachRecoE(int16_t handle, const char* engine, const char* profile,
                      const char* reference, int32_t is_default, int32_t flags, int32_t mode,
                      const char* attributes, int32_t* connection);
/* KQattachRecoE with flags 0x1000001, mode 1; its 21 becomes 2. */
int16_t KQattachReco(int16_t handle, const char* engine, const char* profile, const char* reference,
                     int32_t is_default, int32_t* connection);
/* The UTF-16 form is not served: always 199. */
int16_t KQattachRecoUni(int16_t handle, const uint16_t* engine, const uint16_t* profile,
                        const uint16_t* reference, int32_t is_default, int32_t flags, int32_t mode,
                        const uint16_t* attributes, int32_t* connection);
int16_t KQfreeReco(int16_t handle, int32_t connection);
int16_t KQloadE(int16_t handle, int32_t connection, const char* profile);
int16_t KQload(int16_t handle, const char* profile);
int16_t KQdefineContext(int16_t handle, int32_t connection, const char* name, const char* type,
                        const char* data, int32_t weight, const char* params);
int16_t KQloadContext(int16_t handle, int32_t connection, const char* name, const char* data,
                      const char* params);
int16_t KQrecoConfig(int16_t handle, int32_t connection, const char* reco_params,
                     const char* conn_params);
int16_t KQunloadE(int16_t handle, int32_t connection, const char* name);
int16_t KQunload(int16_t handle, const char* name);

/* ---- Recognition ------------------------------------------------------ */

/* Begins a recognition over the telephony session's outbound audio
 * stream: `contexts` holds `count` names of KQ_CONTEXT_NAME bytes. */
int16_t KQrecoBeginE(int16_t handle, int32_t connection, int32_t count, const char* contexts,
                     int32_t flags, int32_t max_matches, int32_t result_flags, const char* params,
                     int32_t begin_mode, const char* app_info);
int16_t KQrecoBegin(int16_t handle, int32_t connection, int32_t count, const char* contexts,
                    int32_t flags, int32_t max_matches, int32_t result_flags, const char* app_info);
int16_t KQrecoEnd(int16_t handle);
/* Waits up to `wait_ms` (0 to 300000) for the result: 0, or 1 when the
 * engine asks for a confirmation; *matches receives the hypotheses and
 * `recording` (KQ_RECORDING_NAME bytes) the recording's file name. */
int16_t KQgetResult(int16_t handle, int32_t wait_ms, int32_t* matches, char* recording);
int16_t KQnextMatch(int16_t handle);
/* The current match's texts: 0, or KQ_RC_CUT with exactly `size` bytes and
 * no terminator; *length (may be null) receives the bytes copied. */
int16_t KQgetWords(int16_t handle, int32_t* length, char* buffer, int32_t size);
int16_t KQgetAnnot(int16_t handle, int32_t* length, char* buffer, int32_t size);
int16_t KQgetVocab(int16_t handle, int32_t* length, char* buffer, int32_t size);
int16_t KQgetSoundslike(int16_t handle, int32_t* length, char* buffer, int32_t size);
int16_t KQgetScore(int16_t handle, int32_t* value);
int16_t KQgetStartTime(int16_t handle, int32_t* value);
int16_t KQgetEndTime(int16_t handle, int32_t* value);
/* Recognises at once: begin, wait up to `seconds` (1 to 300) for the
 * stream's end, results into `results` (`matches` entries of twice
 * KQ_RESULT_TEXT bytes), end. 0 or 1 as KQgetResult. */
int16_t KQrecognizeE(int16_t handle, int32_t connection, int32_t count, const char* contexts,
                     int32_t seconds, int32_t flags, int32_t matches, char* results);
int16_t KQrecognize(int16_t handle, int32_t count, const char* contexts, int32_t seconds,
                    int32_t flags, int32_t matches, char* results);

/* ---- Understanding ---------------------------------------------------- */

/* The support process serves no understanding requests (199). */
int16_t KQattachNLU(int16_t handle, const char* engine, const char* reference, int32_t is_default,
                    int32_t* connection);
int16_t KQfreeNLU(int16_t handle, int32_t connection);
int16_t KQdoNLU(int16_t handle, int32_t connection, const char* completed_action,
                const char* results, char* next_action, char* next_params);
/* Local helpers over the texts of an understanding exchange. */
int16_t KQ_NLUgetvalue(const char* text, const char* name, char* buffer, int32_t size);
int16_t KQ_NLUsetvalue(const char* name, const char* value, char* text, int32_t size);

/* ---- Text-to-speech --------------------------------------------------- */

int16_t KQattachTTSE(int16_t handle, const char* engine, const char* reference, int32_t is_default,
                     int32_t flags, int32_t mode, const char* attributes, int32_t* connection);
int16_t KQattachTTS(int16_t handle, const char* engine, const char* reference, int32_t is_default,
                    int32_t* connection);
int16_t KQfreeTTS(int16_t handle, int32_t connection);
/* Speaks into the call and returns once played: 0, KQ_RC_PLAY_TONE,
 * KQ_RC_PLAY_HANGUP, KQ_RC_PLAY_STOPPED, or a failure. `unused1` and
 * `unused2` are passed as 0. */
int16_t KQsayTTSE(int16_t handle, int32_t connection, const char* text, int32_t dtmf_term,
                  const char* attributes, int32_t unused1, int32_t unused2);
int16_t KQsayTTS(int16_t handle, int32_t connection, const char* text, int32_t dtmf_term);
int16_t KQsayTTSFile(int16_t handle, int32_t connection, const char* file, int32_t dtmf_term,
                     const char* attributes, int32_t unused1, int32_t unused2);
int16_t KQTTSConfig(int16_t handle, int32_t connection, const char* attributes);

#ifdef __cplusplus
}
#endif

#endif
