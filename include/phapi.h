/* PHAPI (libphapi.so): the telephony client API. Every call that reaches
 * the Telephony Server sends an element-stream request behind the TS header
 * in the session buffer to the server "PHSERVER" through GSLIB, with the
 * target component as function code, and reads the reply's TSD_RET.
 *
 * Results: 0 success; a positive completion code named by each call; -1 a
 * failure reported by the server side (va_srverrF); -2 a failure of the
 * session or the transport (va_neterrF). The VA calls and the error-word
 * accessors are exported under their plain names; the decorated
 * "_name@N" forms resolve to them through cs_module_getprocaddr. The
 * element-stream library inside is not exported.
 *
 * Trace: TSAPI_TRACE "YES" (any case) writes "TSAP<pid mod 10000>.OUT" in
 * the current directory; "MSG" also dumps every request and reply. */
#ifndef VS_PHAPI_H
#define VS_PHAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Limits ------------------------------------------------------------- */

/* Sessions 1 to 2047; a GSLIB session number outside them is refused. */
#define VA_MAX_SESSIONS 2047
/* VAopenE: line 4095 opens a session without line and voice channel. */
#define VA_LINE_NONE 4095
/* VAopenE: type bit that says the caller supplies the session buffer. */
#define VA_TYPE_OWN_BUFFER 0x10
/* Session buffer length when the caller supplies none and asks for less
 * than 16 bytes. */
#define VA_DEFAULT_BUFFER 16384
/* The number texts that VAopenE (the line's telephone number) and VAwaitC
 * (calling, called and diverting numbers) write have no size argument:
 * the caller's buffer holds VA_NUMBERS_SIZE bytes, and a longer text is
 * cut to VA_NUMBERS_SIZE - 1 characters and terminated. */
#define VA_NUMBERS_SIZE 128

/* ---- Error words ------------------------------------------------------- */

/* apierr: class of the last internal failure. */
#define VA_APIERR_FUNRC 200   /* the component answered a non-zero funrc */
#define VA_APIERR_TLDS 201    /* element-stream failure */
#define VA_APIERR_ARG 202     /* invalid argument */
#define VA_APIERR_MEMORY 203  /* out of memory */
#define VA_APIERR_REFUSED 204 /* the server refused the GS request */
#define VA_APIERR_VALUE 205   /* a reply element holds an unknown value */

/* This thread's detail after -1 and after -2. */
int16_t va_srverrF(void);
int16_t va_neterrF(void);
/* Process-wide words: what the last call of any thread wrote. */
int16_t va_apierrF(void);
int16_t va_apircF(void);
/* The four bytes of the secondary code of the last refused GS request, as
 * a copy taken at this call, valid on this thread until its next call. */
unsigned char* va_apisecF(void);
int16_t va_funrespF(void);
int32_t va_funauxF(void);

/* ---- Sessions ------------------------------------------------------------ */

/* Resource types of VAattach and VAdetach. */
#define VA_RES_TTS 1
#define VA_RES_VR 2
#define VA_RES_TDD 3
#define VA_RES_ADS 4
#define VA_RES_FAX 7
#define VA_RES_EC 8

/* Opens a session on `node` for `client`, binds "PHSERVER" and attaches the
 * line (line 1 up, or 0 for any free one, VA_LINE_NONE for none), its
 * voice channel, the voice functions, asynchronous play, stream in and
 * stream out. Without VA_TYPE_OWN_BUFFER `buffer` is the address of a
 * pointer that receives GSLIB's session buffer (or null); with it, `buffer`
 * is the caller's session buffer of `length` bytes. `number` (null or
 * VA_NUMBERS_SIZE bytes) receives the line's telephone number. 0, -1, -2,
 * or a GSLIB code below 300. */
int16_t VAopenE(int16_t* session, const char* client, const char* node, int16_t* line, char* number,
                int16_t adapter, int16_t timeout, int16_t count, int16_t type, void* buffer,
                uint16_t length);
/* Unbinds and closes: the unbind's GSLIB result, or -2. */
int16_t VAclose(int16_t session);
/* Requirements: texts separated by "+", each below 120 characters. */
int16_t VAattach(int16_t session, int16_t resource, const char* requirements);
int16_t VAdetach(int16_t session, int16_t resource);
/* Process-wide stop flag of the waiting calls; returns the flag. */
int16_t VAstop(int16_t flag);

/* ---- Resource parameters ------------------------------------------------- */

#define VA_PARM_NUMERIC 0x40000000u
#define VA_PARM_TEXT 0x20000000u

/* Resource types of VAsetparm: 1 TTS, 2 VR, 3 TDD, 4 ADS, 5 VP, 6 NIF,
 * 7 FAX, 8 EC, 9 STI, 10 STO. */
typedef struct VA_PARM {
  int32_t res_type;
  uint32_t parm;  /* VA_PARM_NUMERIC or VA_PARM_TEXT, and the number */
  int32_t usedef; /* non-zero: back to the default, no value sent */
  union {
    uint32_t number;  /* numeric parameter */
    const char* text; /* text parameter: terminated */
  } value;
} VA_PARM;

int16_t VAsetparm(int16_t session, const VA_PARM* parm);
/* Placeholders: always 9999. */
int16_t VAgetS(int16_t session, void* unused);
int16_t VAgetLS(int16_t session, void* unused);
int16_t VAgetI(int16_t session, void* unused);
int16_t VAquery(int16_t session, void* unused);

/* ---- Call control ------------------------------------------------------ */

/* Waits for a call, answered after `rings` rings: 0, 3 stopped, -1, -2.
 * `numbers` (null or VA_NUMBERS_SIZE bytes) receives "calling",
 * "calling:called" and, with a diversion, a third field of a two-letter
 * kind ("DI", "DB", "DN", "??") and the diverting number. */
int16_t VAwaitC(int16_t session, int16_t rings, char* numbers);
/* Places a call: 0 connected, 2, 6, 7, 8, 9, 13, 18, 22, -1, -2. */
int16_t VAcall(int16_t session, const char* number);
/* Waits for the caller to hang up: 0, 3 stopped, -1, -2. */
int16_t VAwaitH(int16_t session);
/* One wait of `timeout` seconds: 0 both, 2 caller, 12 agent hung up,
 * 3 time ran out, -1, -2. */
int16_t VAwaitHE(int16_t session, uint16_t timeout);
int16_t VAhang(int16_t session);
/* Low 8 bits of `state`: 0 on hook, 1 off hook. */
int16_t VAhook(int16_t session, int16_t state);

/* ---- Extended calls and timeslot routing ------------------------------- */

typedef struct VA_XPAIR {
  int16_t valid; /* 1 when the reply supplied the value */
  int16_t value;
} VA_XPAIR;

typedef struct VA_XSTATUS {
  VA_XPAIR contype, numlines, playtoc, hearc, playtoa, heara, monhupc, monhupa, wheresw, tranpos,
      refpos, exttrunk, extts;
} VA_XSTATUS;

typedef struct VA_XCONFIG {
  int16_t num_ext, tran, ref, sw, tran_pos, min_scr;
  int16_t wpta, wha, wptc, whc, rpta, rha, rptc, rhc;
} VA_XCONFIG;

#define VA_INFO_NAME 20
#define VA_INFO_TEXT 50
typedef struct VA_LINEINFO {
  char name[VA_INFO_NAME]; /* terminated */
  int32_t type, bus, sample, net_ts, voice_ts, extra;
  char text[VA_INFO_TEXT]; /* terminated */
} VA_LINEINFO;

/* screen: 10, 20, 30 or 40; final_state 1, 2 or 3; mask bits 0 to 2. */
int16_t VAcallXinit(int16_t session, const char* number, int16_t screen, int16_t final_state,
                    uint16_t mask, VA_XSTATUS* status);
int16_t VAcallXconfig(int16_t session, VA_XCONFIG* config);
int16_t VAcallXtran(int16_t session, VA_XSTATUS* status);
int16_t VAcallXref(int16_t session, VA_XSTATUS* status);
int16_t VAcallXrelease(int16_t session, VA_XSTATUS* status);
int16_t VAlisten(int16_t session, int32_t timeslot);
int16_t VAunlisten(int16_t session);
/* what: 1 (basic details). */
int16_t VAinfo(int16_t session, int16_t what, VA_LINEINFO* info);

/* ---- Digits, tones and the voice processor -------------------------------- */

/* Collects the caller's tones into `tones` (room for max_tones + 1 bytes:
 * at most max_tones characters and a NUL, however many the reply holds)
 * until max_tones, a terminating tone of `term` (null: none) or max_time
 * seconds: 5 maximum reached, 4 terminating tone, 3 time-out, 2 hang-up,
 * 19 stopped, -1, -2. `types` (null or max_tones bytes, no NUL) receives
 * one character per tone: 'T' DTMF, 'P' pulse, 'U' unknown. */
int16_t VAgetQX(int16_t session, int16_t max_tones, const char* term, int16_t max_time, char* tones,
                char* types);
/* One terminating tone character (0: none). */
int16_t VAgetD(int16_t session, int16_t max_tones, char term, int16_t max_time, char* tones);
int16_t VAgetDE(int16_t session, int16_t max_tones, const char* term, int16_t max_time,
                char* tones);
/* Sends tones: 0, 2 hang-up, -1, -2. */
int16_t VAputD(int16_t session, const char* tones);
/* Clears the channel's digit buffer: 0, -1, -2. */
int16_t VAclrD(int16_t session);
/* The number of tones in the digit buffer: 0, -1, -2. */
int16_t VAcntD(int16_t session, int32_t* count);

/* VAplayF encodings: rate code in bits 8-15 (1 6000 Hz, 2 8000 Hz, 98 as
 * last time, 99 as configured), encoding code in bits 0-7 (2 PCM, 3 ADPCM,
 * 5 wave file, 98, 99). */
#define VA_PLAYF_PCM8K 0x0202
#define VA_PLAYF_WAVE 0x0105
/* Plays a file of the server's machine; `law` non-zero: A-law. *count
 * receives the bytes played. 0, 1 tone (with dtmf_term 0: tones pressed
 * during a play that ended), 2 hang-up, 19 stopped, 26 stopped by the
 * stream-out component, -1 (srverr 23: no name or no such file), -2. */
int16_t VAplayF(int16_t session, const char* name, int16_t dtmf_term, uint16_t encoding,
                int16_t law, int32_t* count);

/* VAwaitEvent flags and events. */
#define VA_WAIT_TONE 2       /* flag: a tone ends the wait */
#define VA_WAIT_STREAMSTOP 4 /* flag: report a stream stop already signalled */
#define VA_EVENT_HANGUP 1
#define VA_EVENT_TONE 2
#define VA_EVENT_STREAMSTOP 4
/* Waits up to `timeout` ms (0 counts as 1) while the caller's audio flows
 * to the stream-out connection: 24 events (in *events), 3 time-out,
 * 19 stopped, 0, 2 hang-up, -1, -2. */
int16_t VAwaitEvent(int16_t session, uint32_t flags, int32_t timeout, uint32_t* events);
/* Plays the audio streamed in; `timeout` ms for the stream to be ready.
 * 0, 1 tone, 2 hang-up, 19 stopped, 26 stopped by the stream-out
 * component, -1, -2. */
int16_t VAplayIn(int16_t session, int32_t dtmf_term, int32_t timeout);

/* ---- Voice segments: the play list, play, record, delete, check ------- */

/* The session's play list: at most VA_PLAYLIST_MAX entries, each a node
 * name, a voice database and a segment key of at most VA_PLAYLIST_TEXT
 * characters (longer texts are cut; null counts as empty). Only the first
 * 12 characters of the database name travel in a request. */
#define VA_PLAYLIST_MAX 128
#define VA_PLAYLIST_TEXT 16

/* Empties the list (made on first use): 0, -1, -2. */
int16_t VAinitFL(int16_t session);
/* Appends one entry: 0, 1 the list is full, -1, -2. */
int16_t VAaddFL(int16_t session, const char* node, const char* database, const char* key);

/* Plays the list as voice segments. A non-zero dtmf_term lets a tone end
 * the play; with 0, a play that ended normally returns 1 when tones were
 * pressed meanwhile. 0, 1 tone, 2 hang-up, 19 stopped, 20, 21 a word was
 * recognised, 26 stopped by the stream-out component, -1, -2. */
int16_t VAplayV(int16_t session, int16_t dtmf_term);
/* *count: in the position to start from (0 the start), out the position
 * reached. */
int16_t VAplayVE(int16_t session, int16_t dtmf_term, int32_t* count);
/* cont: 0 no recognition, 1 "vstop" (speech stops the play), 2 "cutthru";
 * `word` (null or one character) receives the word recognised (21). */
int16_t VAplayVR(int16_t session, int16_t dtmf_term, int16_t vocab, int16_t cont, char* word);
int16_t VAplayVER(int16_t session, int16_t dtmf_term, int32_t* count, int16_t vocab, int16_t cont,
                  char* word);

/* Voice attributes of a recording: encoding 1 A-law PCM, 2 mu-law PCM,
 * 3 ADPCM, 99; rate (samples per second) times size (bits per sample)
 * 24000 or 32000 (ADPCM), 48000 or 64000 (PCM and 99). */
typedef struct VA_VOICEATTR {
  uint32_t encoding;
  uint32_t rate;
  uint32_t size;
} VA_VOICEATTR;

/* Records the one segment of the play list: at most max_time seconds, a
 * beep first when `beep` is non-zero; *time (seconds, rounded) and *length
 * (bytes) when given. 1 tone, 2 hang-up, 3 time-out, 19 stopped, 23, -1,
 * -2. */
int16_t VArecV(int16_t session, int16_t max_time, int16_t beep, int16_t dtmf_term, int16_t* time,
               int32_t* length);
/* `attributes` null: the configured format. */
int16_t VArecVE(int16_t session, int16_t max_time, int16_t beep, int16_t dtmf_term,
                const VA_VOICEATTR* attributes, int16_t* time, int32_t* length);
/* Deletes the segments of the list from their voice databases: 0, -1, -2. */
int16_t VAdelV(int16_t session);
/* Checks that they exist: 0; -1 with srverr 16, 17, 4 or 1 (the first
 * missing segment's reason) or another failure; -2. */
int16_t VAgetF(int16_t session);

/* ---- Text-to-speech ---------------------------------------------------------- */

/* The text-to-speech component is attached for the call's duration unless
 * the application attached it (VAattach VA_RES_TTS). */
/* Speaks the play list as text segments: as VAplayV. */
int16_t VAplayT(int16_t session, int16_t dtmf_term);
/* Speaks `text` (null or empty: nothing is said): 0, 1 tone (with
 * dtmf_term 0: tones pressed meanwhile), 2 hang-up, 26 stopped by the
 * stream-out component, -1, -2. */
int16_t VAplayS(int16_t session, int16_t dtmf_term, const char* text);

/* ---- Text telephones (TDD) ----------------------------------------------------- */

/* The TDD component is attached for the call's duration unless the
 * application attached it (VAattach VA_RES_TDD). */
/* Sends the play list as TDD segments: as VAplayV. */
int16_t VAtddSeg(int16_t session, int16_t dtmf_term);
/* Sends `text` (empty: nothing is sent): 0, 1 tone, 2 hang-up, -1, -2. */
int16_t VAtddStr(int16_t session, int16_t dtmf_term, const char* text);
/* Receives at most max_chars (1 up) characters into `text` (room for
 * max_chars + 1 bytes; a longer reply is cut) for at most max_time seconds
 * (1 up), ended early by a character of `term` (null: none): 1 tone,
 * 2 hang-up, 3, 4, 5 (the TDD component's termination), -1, -2. */
int16_t VAtddRX(int16_t session, int16_t dtmf_term, int16_t max_time, int16_t max_chars,
                const char* term, char* text);

/* ---- Speech recognition -------------------------------------------------------- */

/* Every call but VArecgInf attaches the recognition component for its
 * duration ("disc"; VArecgC "cont") and detaches it afterwards unless the
 * application attached it (VAattach VA_RES_VR). */

/* Recognises up to max_words words, ended early by a word of `term` (null
 * or empty: none), within max_time seconds (1 up). `words` (room for
 * max_words + 1 bytes) receives one character per word and a NUL; words
 * beyond max_words are not copied. 5 maximum, 4 terminator, 3 time-out,
 * 2 hang-up, -1, -2. */
int16_t VArecgE(int16_t session, int16_t max_words, const char* term, int16_t max_time,
                int16_t vocab, char tone, char* words);
/* One terminator character (NUL: none). */
int16_t VArecg(int16_t session, int16_t max_words, char term, int16_t max_time, int16_t vocab,
               char tone, char* words);

/* VArecgR's result, 20 bytes. */
typedef struct VA_RECORAW {
  int16_t info[3]; /* the engine's information words 2, 1 and 0 */
  int16_t spare;
  int16_t reject; /* result 17: 5, 7, 8 or 1 */
  char words[3];  /* up to three candidate words */
  char spare2;
  int16_t scores[3]; /* their scores */
} VA_RECORAW;
/* One word with the engine's raw data (vocab -1: the information words
 * only); max_time 0 up. 0, 17 rejected, 3 time-out, 2 hang-up, -1, -2. */
int16_t VArecgR(int16_t session, int16_t max_time, int16_t vocab, char tone, VA_RECORAW* rec);

/* The template buffer of VArecgS holds VA_TEMPLATE_SIZE bytes. */
#define VA_TEMPLATE_SIZE 1024
typedef struct VA_RECOSCORES {
  int16_t status; /* 0 scores given; 1 none; 2, 3, 4, 5 the engine's status */
  int16_t count;  /* number of scores */
  unsigned char* templates;
  int16_t* scores; /* room for max_scores */
} VA_RECOSCORES;
/* One word with scores: 0, 3 time-out, 2 hang-up, -1 (srverr 22: more
 * scores than max_scores or more template bytes than VA_TEMPLATE_SIZE,
 * nothing copied), -2. */
int16_t VArecgS(int16_t session, int16_t max_time, int16_t vocab, char tone, int16_t max_scores,
                VA_RECOSCORES* rec);

/* One string of a continuous recognition. */
#define VA_STRING_TEXT 25
typedef struct VA_RECOSTRING {
  int16_t value;
  char text[VA_STRING_TEXT + 1]; /* terminated; a longer text is cut */
} VA_RECOSTRING;
/* A string of min_len to max_len (1 to 25) words: `strings` holds
 * `options` entries and *count receives the number stored (never more than
 * `options`). 0, 3 time-out, 2 hang-up, 23, -1, -2. */
int16_t VArecgC(int16_t session, int16_t max_time, int16_t min_len, int16_t max_len, int16_t vocab,
                char tone, int16_t options, int16_t* count, VA_RECOSTRING* strings);

#define VA_VOCINFO_SUBVOCABS 19
typedef struct VA_VOCINFO {
  int32_t tech_id;
  int32_t version;
  char name[40];
  char vocab[20];
  int32_t num_subvocab;
  int32_t reserved;
  int32_t subvocab[VA_VOCINFO_SUBVOCABS];
} VA_VOCINFO;
/* Information about the vocabularies (level 1) of the recognition
 * component the application attached: 0, -1 (srverr 14: not attached),
 * -2. */
int16_t VArecgInf(int16_t session, int32_t level, VA_VOCINFO* info);

/* ---- Segment import and export, segment properties ------------------------ */

/* Object types of VAexport, VAimport and VAimportMem and what `extras`
 * points to for each:
 *   VA_OBJ_V2_VOICE  a comment text or null: on import NUL-terminated, at
 *                    most VA_VSEG_IMPORT_MAX characters; on export a buffer
 *                    of VA_VSEG_EXPORT_SIZE bytes
 *   VA_OBJ_V2_TEXT   nothing (ignored)
 *   VA_OBJ_V3_*      a VA_SEGPROPS record (required on import) */
#define VA_OBJ_V2_VOICE 0
#define VA_OBJ_V2_TEXT 1
#define VA_OBJ_V3_VOICE 5
#define VA_OBJ_V3_TEXT 6
#define VA_OBJ_V3_ADSI 7
#define VA_VSEG_IMPORT_MAX 1023
#define VA_VSEG_EXPORT_SIZE 1025

/* VA_SEGPROPS update flags (import only). */
#define VA_UPD_DESCRIPTION 0x1
#define VA_UPD_VERSION 0x2
#define VA_UPD_CREATED 0x4
#define VA_UPD_MODIFIED 0x8

/* Segment properties record: 2258 bytes, packed, little-endian, the same
 * bytes in every process (offsets VA_SP_*). Texts are NUL-terminated. */
#define VA_SP_UPDATE 0
#define VA_SP_CREATED 4
#define VA_SP_MODIFIED 16
#define VA_SP_VER_MAJOR 28
#define VA_SP_VER_MINOR 32
#define VA_SP_DESCRIPTION 36
#define VA_SP_SIZE 237
#define VA_SP_TYPE 241
#define VA_SP_VOICE_FIRST 241
#define VA_SP_VOICE_ENCODING 245
#define VA_SP_VOICE_RATE 249
#define VA_SP_VOICE_SIZE 253
#define VA_SP_VOICE_COMMENTS 257
#define VA_SP_TEXT_VENDOR 241
#define VA_SP_TEXT_ABSTRACT 245
#define VA_SP_ADSI_PROPS 241
#define VA_SP_ADSI_WORD 273
#define VA_SP_ADSI_BYTE 275
#define VA_SP_RECORD 2258

#define VA_SP_DESCRIPTION_MAX 200
#define VA_SP_COMMENTS_MAX 2000
#define VA_SP_ABSTRACT_MAX 50

#pragma pack(push, 1)
typedef struct VA_SEGTIME {
  int16_t hour, minute, second, day, month, year;
} VA_SEGTIME;

typedef struct VA_SEGPROPS {
  int32_t update;      /* VA_UPD_* */
  VA_SEGTIME created;  /* creation time */
  VA_SEGTIME modified; /* modification time */
  int32_t ver_major;
  int32_t ver_minor;
  char description[VA_SP_DESCRIPTION_MAX + 1];
  int32_t size; /* segment data bytes (export) */
  union {
    struct {
      int32_t first;    /* carried as it is; sent as 0 on import */
      int32_t encoding; /* 1 A-law PCM, 2 mu-law PCM, 3 ADPCM */
      int32_t rate;
      int32_t size;
      char comments[VA_SP_COMMENTS_MAX + 1];
    } voice;
    struct {
      int32_t vendor; /* 1 "ASCII", 2 "TDD", 3 "L&H TTS" */
      char abstract[VA_SP_ABSTRACT_MAX + 1];
    } text;
    struct {
      uint8_t props[32]; /* carried as they are */
      int16_t word;
      uint8_t byte;
    } adsi;
    uint8_t raw[VA_SP_RECORD - VA_SP_TYPE];
  } type;
} VA_SEGPROPS;
#pragma pack(pop)

/* Copies the segments of the play list into `file` (overwrite 0: an
 * existing file is refused, srverr 24). On the Telephony Server's own
 * node the server writes the file; otherwise the data comes in blocks and
 * the file is replaced only when the whole export succeeded. */
int16_t VAexport(int16_t session, const char* file, int16_t overwrite, uint16_t objtype,
                 void* extras);
/* Loads `file` into the segments of the play list. */
int16_t VAimport(int16_t session, const char* file, int16_t overwrite, uint16_t objtype,
                 const void* extras);

/* VAimportMem: one block of data per call. */
typedef struct VA_MEMBLOCK {
  const void* data;
  uint32_t length;
} VA_MEMBLOCK;
#define VA_IMPMEM_OVERWRITE 0x1
#define VA_IMPMEM_FIRST 0x2 /* open the import stream */
#define VA_IMPMEM_LAST 0x4  /* finish the import and close the stream */
#define VA_IMPMEM_RECORD 4096
#define VA_IMPMEM_MAX 4096000
/* Every call but the last carries a multiple of VA_IMPMEM_RECORD bytes. */
int16_t VAimportMem(int16_t session, const VA_MEMBLOCK* blocks, int16_t num_blocks, uint16_t flags,
                    uint16_t objtype, const void* extras);

/* ---- ADSI play, asynchronous play, cache listing ------------------------------ */

/* ADSI play: a function of the ADSI segment of the play list with the
 * session's parameter list (at most 255 texts of at most 40 characters;
 * a longer text is cut). data_mode 0 or 1. */
#define VA_ADSI_PARMS_MAX 255
#define VA_ADSI_PARM_LEN 40
int16_t VAinitParm(int16_t session);
int16_t VAaddParm(int16_t session, const char* parameter);
int16_t VAplayADSI(int16_t session, const char* function, int16_t data_mode);

/* Asynchronous play of the play list: repeat 0 without end, first the
 * first segment of the repeated part; cont 0 no recognition, 1 "vstop",
 * 2 "cutthru". Recognition attached for a running play stays attached for
 * that session until its status or end reports the play over. */
int16_t VAaplayBegin(int16_t session, int16_t dtmf_term, int32_t repeat, int32_t first,
                     int16_t vocab, int16_t cont);
int16_t VAaplayStatus(int16_t session, int32_t* active_time, char* aword);
/* when: 1 or 2. */
int16_t VAaplayEnd(int16_t session, int16_t when, int32_t* active_time, char* aword);

/* Has the voice cache written to `file` on the Telephony Server's machine. */
int16_t VAlistCache(int16_t session, const char* file, int32_t level, int32_t append);

/* ---- Fax ------------------------------------------------------------------------ */

/* An element is copied whole when added; the text or file name it
 * points to is copied too. A file element names a plain file name: "/",
 * "\", ":" and ".." are refused. Offsets VA_FE_* are those of this
 * process (native pointer). */
#define VA_FAX_COVER 1
#define VA_FAX_BODY 2
#define VA_FAX_BOTH 3
#define VA_FAX_PAGE_SAME 19 /* fax_page: the element goes on the same page */
#define VA_FAX_PAGE_NEW 20  /* fax_page: the element starts a new page */
#define VA_FAX_TEXT_MAX 5000
#define VA_FAX_COVER_MAX 110
#define VA_FAX_BODY_MAX 1000

typedef struct FAXELEMENT {
  int32_t fax_part;       /* VA_FAX_COVER or VA_FAX_BODY */
  const char* fax_string; /* the text, or the file name */
  int32_t fax_format;     /* file elements 16, 17 or 18 */
  int32_t fax_page;       /* VA_FAX_PAGE_SAME or VA_FAX_PAGE_NEW */
  uint8_t fax_reserved[50];
} FAXELEMENT;
#define VA_FE_PART 0
#define VA_FE_STRING 8
#define VA_FE_FORMAT 16
#define VA_FE_PAGE 20
#define VA_FE_RESERVED 24
#define VA_FE_RECORD 80

typedef struct FAXSENDATTRIB {
  int32_t fax_width, fax_vres, fax_initial, fax_units, fax_top, fax_bottom, fax_left, fax_right,
      fax_length, fax_font, fax_spacing;
} FAXSENDATTRIB;

typedef struct FAXSENDHEADER {
  int32_t fax_hdr;
  int32_t fax_set_name; /* 0 or 15 */
  int32_t fax_set_from; /* 0 or 15 */
  char fax_name[31];    /* at most 30 characters */
  char fax_from[21];    /* at most 20 characters */
} FAXSENDHEADER;

int16_t VAfaxAddFileElement(int16_t session, const FAXELEMENT* element);
int16_t VAfaxAddTextElement(int16_t session, const FAXELEMENT* element);
/* part: VA_FAX_COVER, VA_FAX_BODY or VA_FAX_BOTH; 25 when nothing was there. */
int16_t VAfaxRemove(int16_t session, int32_t part);
int16_t VAfaxDump(int16_t session);
/* Sends the elements in one or more requests; the first request that
 * fails ends the send with its result. */
int16_t VAfaxSend(int16_t session, const FAXSENDATTRIB* attributes, const FAXSENDHEADER* header);

/* ---- Audio streams ---------------------------------------------------------------- */

/* An init call sets *ticket to the ticket inside the
 * session buffer: its first u32 is its length; copy it before the next
 * request on the session. */
int16_t VAoutInit(int16_t session, uint32_t flags, void** ticket, uint32_t rate, uint32_t size,
                  uint32_t encoding);
int16_t VAoutStart(int16_t session, int32_t wait_ms);
int16_t VAoutStop(int16_t session);
int16_t VAoutEnd(int16_t session);
int16_t VAinInit(int16_t session, uint32_t flags, void** ticket, uint32_t rate, uint32_t size,
                 uint32_t encoding, uint32_t block_code);
int16_t VAinStart(int16_t session, int32_t wait_ms);
int16_t VAinStop(int16_t session);
int16_t VAinEnd(int16_t session);

#ifdef __cplusplus
}
static_assert(sizeof(VA_RECORAW) == 20, "raw result record");
static_assert(sizeof(VA_RECOSTRING) == 28, "continuous result entry");
static_assert(sizeof(VA_VOCINFO) == 152, "vocabulary record");
static_assert(sizeof(VA_VOICEATTR) == 12, "three words");
static_assert(sizeof(VA_XSTATUS) == 52, "thirteen pairs");
static_assert(sizeof(VA_XCONFIG) == 28, "fourteen words");
#endif

#ifdef __cplusplus
/* Segment properties and fax records. */
#include <cstddef>
static_assert(sizeof(VA_SEGPROPS) == VA_SP_RECORD, "segment properties record");
static_assert(offsetof(VA_SEGPROPS, created) == VA_SP_CREATED);
static_assert(offsetof(VA_SEGPROPS, modified) == VA_SP_MODIFIED);
static_assert(offsetof(VA_SEGPROPS, ver_major) == VA_SP_VER_MAJOR);
static_assert(offsetof(VA_SEGPROPS, ver_minor) == VA_SP_VER_MINOR);
static_assert(offsetof(VA_SEGPROPS, description) == VA_SP_DESCRIPTION);
static_assert(offsetof(VA_SEGPROPS, size) == VA_SP_SIZE);
static_assert(offsetof(VA_SEGPROPS, type) == VA_SP_TYPE);
static_assert(offsetof(VA_SEGPROPS, type.voice.encoding) == VA_SP_VOICE_ENCODING);
static_assert(offsetof(VA_SEGPROPS, type.voice.rate) == VA_SP_VOICE_RATE);
static_assert(offsetof(VA_SEGPROPS, type.voice.size) == VA_SP_VOICE_SIZE);
static_assert(offsetof(VA_SEGPROPS, type.voice.comments) == VA_SP_VOICE_COMMENTS);
static_assert(offsetof(VA_SEGPROPS, type.text.abstract) == VA_SP_TEXT_ABSTRACT);
static_assert(offsetof(VA_SEGPROPS, type.adsi.word) == VA_SP_ADSI_WORD);
static_assert(offsetof(VA_SEGPROPS, type.adsi.byte) == VA_SP_ADSI_BYTE);
static_assert(offsetof(FAXELEMENT, fax_string) == VA_FE_STRING);
static_assert(offsetof(FAXELEMENT, fax_format) == VA_FE_FORMAT);
static_assert(offsetof(FAXELEMENT, fax_page) == VA_FE_PAGE);
static_assert(offsetof(FAXELEMENT, fax_reserved) == VA_FE_RESERVED);
static_assert(sizeof(FAXELEMENT) == VA_FE_RECORD, "fax element in this process");
static_assert(sizeof(FAXSENDATTRIB) == 44 && sizeof(FAXSENDHEADER) == 64);
#endif

#endif
