// RECOHOST, the speech support process: its process data, connections,
// contexts, recognition parameters and the services its parts share.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recoengine.h"
#include "vsbase/deadline.h"
#include "vsbase/fd.h"
#include "vsbase/futex.h"

namespace kq {
class RecordReader;
struct Field;
}  // namespace kq

namespace rh {

// Results of the internal routines.
inline constexpr int kDone = 0;
inline constexpr int kLimit = 1;
inline constexpr int kNoMemory = 2;
inline constexpr int kNotFound = 3;
inline constexpr int kSyntax = 4;
inline constexpr int kEngineRefused = 999;

// ---- Text ------------------------------------------------------------------

// ANSI is CP1252, OEM is CP437 (iconv). nullopt when a text cannot be
// converted.
std::optional<std::u16string> ansi_to_u16(std::string_view s);
std::optional<std::string> u16_to_ansi(std::u16string_view s);
std::u16string utf8_to_u16(std::string_view s);
std::string u16_to_utf8(std::u16string_view s);
// A name relative to the current directory ("\\" as "/"); nullopt when it
// is absolute or holds a ".." component.
std::optional<std::string> relative_path(std::u16string_view name);
// The directory of the files Synthesise File reads: "kq_tts_dir" of
// VSGBL.CFG (below the installation directory unless absolute), else
// kTtsDir. The process reads nothing else of the installation by a
// caller's name.
inline constexpr const char* kTtsDir = "TTS";
std::string tts_dir();
// A file of that directory by a relative name: the descriptor, or -1 with
// errno (EACCES for a name that is absolute, holds "..", or leads out
// through a symbolic link).
int open_tts_file(std::u16string_view name);
// Text of a code page (0 CP1252, 1 CP437, 65000 UTF-7, 65001 UTF-8, else
// "CP" + number) as UTF-16: 0, or iconv's error number.
int codepage_to_u16(std::int32_t codepage, std::string_view s, std::u16string* out);
// The name of a conversion's error number, as the messages give it.
const char* conversion_error_name(int error);
// printf into a std::string (the formatter of the UTF-16 files).
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Appends text (UTF-8) to a file as UTF-16LE.
void append_utf16(int fd, std::string_view utf8);

// ---- Recognition parameters --------------------------------------------------

enum ParamIndex {
  kInitSil,
  kCtInitSil,
  kMinSil,
  kMinSpeech,
  kInitialTo,
  kCompleteTo,
  kIncompleteTo,
  kRejectThresh,
  kQuestThresh,
  kRecord,
  kLangModel,
  kNumParams
};

struct Param {
  std::int32_t set = 0;
  std::int32_t value = 0;
};

struct RecoParam {
  std::int32_t cut_through = 0;
  std::array<Param, kNumParams> p{};
};

// Largest value × 100 that stays below 2^32.
inline constexpr std::uint32_t kMaxTenths = 42949672;

struct AttribState {
  char16_t* pos = nullptr;
  bool complete = false;
};
void attribstring_init(AttribState& st, char16_t* s);
// 0 a pair (value may be null), 3 no more, 4 syntax error.
int attribstring_next(AttribState& st, char16_t** name, char16_t** value);
int value_ulong(const char16_t* text, std::uint32_t* out);
int value_long(const char16_t* text, std::int32_t* out);
int attribstring_TFvalue(const char16_t* text, std::int32_t* out);
int attribstring_recoparam(std::u16string s, RecoParam* out);
bool recoparam_anyset(const RecoParam& r);
void recoparam_paramupdate(RecoParam& target, const RecoParam& source);
RecoParam recoparam_active(const RecoParam& call, const RecoParam& connection,
                           const RecoParam& context);

// ---- Connections, contexts, reco objects --------------------------------------

enum ConKind { kFreeCon = 0, kRecoCon = 1, kTtsCon = 2, kNluCon = 3 };

struct RecoObject {
  std::int32_t type = 0;
  std::u16string data;
  std::int32_t weight = 0;
  std::int32_t malloced = 0;
};

struct Context {
  std::u16string name;
  std::int32_t hash = 0;
  RecoParam param;
  std::list<RecoObject> objects;
};

struct TtsConfig {
  std::int32_t codepage = 0, useannot = 1, persistent = 0, textformat = 0;
  std::u16string prefix;
  std::int32_t mallocprefix = 0;
};

// One phrase of a recognition result, as the result log shows it.
struct Phrase {
  std::string words, annotation, vocab;
  double score = 0;
};

struct Connection {
  std::int32_t type = kFreeCon;
  std::int32_t conid = 0;
  std::u16string engine, ref;
  std::int32_t attach = 0, compat = 0;
  KQT_CHANNEL channel = 0;
  std::int32_t excludefromwait = 0, activecmd = 0, activemode = 1, pendingres = -1;
  std::int32_t kqterror = 0, hadfailure = 0;
  // recognition
  std::int32_t recostate = 0;
  std::list<Context> contexts;
  RecoParam param;
  std::int32_t codepage = 0;
  std::u16string poolpath, apppath;
  const KqtAsrResult* asr = nullptr;
  std::vector<Phrase> phrases;  // of the last result
  // text-to-speech
  TtsConfig tts;
  const KqtTtsResult* ttsres = nullptr;
};

inline constexpr int kMaxContexts = 200;
inline constexpr int kMaxReco = 10;
inline constexpr int kMaxTts = 9;
inline constexpr int kMaxNlu = 1;
inline constexpr std::size_t kGrownTable = 20;

// Text-to-speech keywords: changes only the named fields of `cfg`; 0, 4
// or 999. *allocated: the prefix in force is one this call made.
int attribstring_ttsparam(std::u16string s, TtsConfig& cfg, bool* allocated);
const char* connection_kindname(int kind);
const char* connection_attachname(int attach);
std::int32_t context_hash(std::u16string_view name);

// ---- Trace -------------------------------------------------------------------

enum ValueKind { kNone = 1, kSigned, kUnsigned, kText16, kAnsi, kPointer };

class Trace {
 public:
  static constexpr std::size_t kBufChars = 4000;  // 8,000 bytes
  static constexpr std::size_t kHiWater = 3850;   // 7,700 bytes
  static constexpr std::uint32_t kArchiveAt = 1400000;

  void init(int index, const char* switches);  // switches: the command line's ten
  void change(const char* switches, bool in_memory);
  void flush();
  void stop();
  // The stop of the trap report: nothing when a line is being written (the
  // fault may have come in the middle of it).
  void stop_at_trap();
  void line(int level, int kind, std::string_view text, std::int64_t value = 0,
            std::u16string_view text_value = {}, char marker = 0);
  bool on(int level) const;
  void set_clock(std::function<std::time_t()> c) { clock_ = std::move(c); }

  // Fields the dump shows.
  int state() const { return state_; }
  bool in_memory() const {
    std::lock_guard<std::mutex> g(lock_);
    return (flags_ & 1) != 0;
  }
  int overflows() const { return overflows_; }
  std::uint32_t filepos() const { return filepos_; }
  std::string file_name() const { return name_; }
  std::string describe() const;

 private:
  struct Buffer {
    std::array<char16_t, kBufChars + 200> text{};
    std::size_t used = 0;
    std::size_t utf16_avail = 0;
    bool written = false;
  };
  void put(std::u16string_view s);
  void stop_locked();
  void after_line(int level);
  void write_buffer(Buffer& b);
  void write_previous();
  void next_buffer();
  void archive();
  bool move_aside();
  void open_file();

  mutable std::mutex lock_;
  int state_ = 0;
  int flags_ = 0;
  std::array<char, 10> sw_{};
  std::string name_;
  int fd_ = -1;
  std::uint32_t filepos_ = 0;
  int current_ = 0;
  int indent_ = 0;
  int indent_spaces_ = 1;
  int overflows_ = 0;
  bool immediate_ = false;
  std::array<Buffer, 3> bufs_{};
  std::function<std::time_t()> clock_;
};

// ---- Process data ------------------------------------------------------------

// The times of a recognition (CLOCK_MONOTONIC ms; 0 not yet).
struct RecoTimes {
  std::uint64_t start = 0, end = 0, bos = 0, eos = 0, loaded = 0;
  int speechbargein = 0;
};

// The caller's stream of the recognition, shared with the stream thread.
// The session thread sets handle, channel, playing and recordfd before it
// posts `start` (with the recognition's number in `startnum`); the thread
// reads them after it and posts `comp` with the number in `compnum` once
// it has left the stream.
struct RecoStream {
  std::uint32_t handle = 0;
  KQT_CHANNEL channel = 0;
  int playing = 0;  // INITIAL_TIMEOUT set: blocks before the prompt's end play
  int recordfd = -1;
  bool open = false;     // session thread
  bool feeding = false;  // session thread: the thread runs `number`
  std::uint32_t number = 0;
  std::atomic<int> stopped{1};
  std::atomic<int> received{0};
  std::atomic<int> ended{0};  // the engine was told end of data
  std::atomic<std::uint32_t> startnum{0}, compnum{0};
  std::atomic<bool> quit{false};
  vsbase::FutexEvent start, comp;  // RECOSTREAMSTART, RECOSTREAMCOMP
  std::array<std::uint8_t, 80> ticket{};
};

// The utterance recording of the recognition.
struct RecoRecord {
  vsbase::UniqueFd file;
  std::int32_t last = 0;  // running number of the last file
  int diskwarn = 0;
};

std::uint64_t now_ms();

// The synthesis in progress, shared with the play thread. The session
// thread sets handle, blocksize and channel before it posts `begin`; the
// play thread writes the result, the failure and the statistics before it
// posts `complete`, and the session thread reads them after it.
struct TtsPlay {
  std::uint32_t handle = 0;
  bool open = false;  // session thread
  std::uint32_t blocksize = 0;
  KQT_CHANNEL channel = 0;
  std::int32_t active = -1;  // conid of the synthesis, -1 none (session thread)
  int result = 0;
  int failed = 0;  // the engine's channel failed
  std::uint64_t vcedata = 0, vceplayed = 0, start_ms = 0;
  std::int32_t slow_synths = 0, max_synth = 0, slow_stis = 0, max_sti = 0;
  std::atomic<bool> quit{false};
  vsbase::FutexEvent begin, complete;  // the TTS begin event, TTSCOMPLETEEVENT
};

struct Proc {
  std::uint8_t* slot = nullptr;
  int index = 0;
  std::int32_t procend = -1, serverrun = -1, procrun = -1;
  std::mutex errlock;
  std::atomic<int> responseready{0};  // also read by the dump at the process's end
  std::atomic<int> procfp{0}, streamfp{0}, ttsfp{0};
  bool visible = false, logvr = false, recordvce_client = false, recordvce_server = false;
  std::int32_t defaultreco = -1, numreco = 0, defaulttts = -1, numtts = 0;
  std::int32_t defaultnlu = -1, numnlu = 0;
  std::vector<Connection> table = std::vector<Connection>(3);
  std::vector<KQT_CHANNEL> waithandles;  // from slot 1 on
  std::vector<int> waitmap;
  std::atomic<std::uint64_t> recocompwaitend{0};  // CLOCK_MONOTONIC ms; 0 none
  std::atomic<std::int32_t> activereco{-1};
  std::atomic<int> calllevel{0};
  std::array<std::atomic<int>, 40> callstack{};
  std::array<char, 10> switches{};
  Trace trace;
  std::u16string applic16;
  bool setup_failed = false;
  // The recognition in progress, for the result log.
  RecoParam active;
  std::string reco_contexts;  // the contexts text of the recognition
  std::string reco_applic;    // its application information
  std::u16string recordfile;
  RecoTimes times;
  RecoStream stream;
  RecoRecord record;
  TtsPlay tts;
};

// Adds d to the 32-bit counter at off of the process's slot.
void slot_add(Proc& p, std::uint32_t off, std::int64_t d);

// The footprint call stack: push on entry, pop on exit. A routine named
// also writes its "Enter" and "Exit" trace lines.
class Footprint {
 public:
  Footprint(Proc& p, int number, const char* name = nullptr);
  ~Footprint();
  Footprint(const Footprint&) = delete;
  Footprint& operator=(const Footprint&) = delete;

 private:
  Proc& p_;
  const char* name_;
};

// ---- Diagnostics (diag.cpp) ---------------------------------------------------

// The error log "KQERR%03d.LOG" (index -1 before the slot is known: 000).
void errlog(int index, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void errlog(Proc& p, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void logusererror(Proc& p, int msg, std::string_view text, std::string_view ins1,
                  std::string_view ins2 = {});
void addlogmsg(Proc& p, int msg, std::string_view ins1, std::string_view ins2 = {});
void log_murmexerror(Proc& p, int position, std::string_view function, std::string_view params,
                     int error, std::u16string_view text = {});
void log_winerror(Proc& p, int position, std::string_view function, std::string_view params,
                  int error);
void trap_setup(Proc& p);
// The error reports of the stream (kind 1) and text-to-speech (kind 2)
// threads: a trace line and an error-log line naming the thread.
void thread_streamerror(Proc& p, int kind, int position, std::string_view function,
                        std::string_view params, int error);
void thread_tsmerror(Proc& p, int kind, int position, std::string_view function,
                     std::string_view params, int error);
void thread_winerror(Proc& p, int kind, int position, std::string_view function,
                     std::string_view params, int error);
void thread_generror(Proc& p, int kind, std::string_view text);
// The recognition result log "kq_<applic>.log" (the name's safe form).
std::string result_log_name(std::u16string_view applic);
// One entry of the result log for a recognition ended with `result`.
void log_recores(Proc& p, const Connection& c, int result);
std::string recores_text(const Proc& p, const Connection& c, int result, const std::tm& now);

// ---- Connections (connect.cpp) --------------------------------------------------

int connection_findfree(Proc& p, int kind, Connection** out);
int connection_recoinit(Proc& p, Connection& c, std::u16string_view engine, std::u16string_view ref,
                        int attach, int compat);
int connection_ttsinit(Proc& p, Connection& c, std::u16string_view engine, std::u16string_view ref,
                       int attach, int compat);
void connection_init(Proc& p, Connection& c, int kind, KQT_CHANNEL ch, std::u16string_view engine,
                     std::u16string_view ref, int attach, int compat);
void connection_reset(Connection& c);
void connection_close(Proc& p, Connection& c);
void connection_recofree(Proc& p, Connection& c);
void connection_ttsfree(Proc& p, Connection& c);
void connection_free(Proc& p, Connection& c);
void connection_waitlist(Proc& p);
void connection_inhibitwait(Proc& p, Connection& c);
void connection_allowwait(Proc& p, Connection& c);
int connection_defreco(const Proc& p, std::int32_t* id);
int connection_deftts(const Proc& p, std::int32_t* id);
enum ContextOp { kFind, kAdd, kDelete };
int context_process(Connection& c, std::u16string_view name, ContextOp op, Context** out);
int recoobj_add(Context& ctx, std::int32_t type, std::u16string_view data, std::int32_t weight);
int recoparam_set(Proc& p, Connection& c, const RecoParam& active);
void connection_print(const Proc& p, const Connection& c, std::string& out, int depth);

// ---- Context profiles (profile.cpp) ---------------------------------------------

int profile_read(Proc& p, Connection& c, std::u16string_view name);

// ---- Session (session.cpp) and requests (requests.cpp) ------------------------------

void session_init(Proc& p);
void session_free(Proc& p);
int handle_request(Proc& p);
int handle_kqtevent(Proc& p, Connection& c);
int handle_timeout(Proc& p, bool armed);
void session_thread(Proc& p);
void session_print(const Proc& p, std::string& out, int depth);
std::string indent(int depth);

// Answer helpers: the return code, the response length, the answer ready.
void answer(Proc& p, std::int16_t rc, std::uint32_t length);
void put_result(Proc& p, std::uint32_t offset, std::int32_t v);

// Request handlers; each reads its record and answers.
void cmd_initsess(Proc& p);
void cmd_closesess(Proc& p);
void cmd_trace(Proc& p);
void cmd_recoconnect(Proc& p, bool wide);
void cmd_recodisconnect(Proc& p);
void cmd_recoconfigure(Proc& p, bool wide);
int cmd_validateconid(Proc& p, std::int32_t conid, int kind, bool failure_check, int* index);
// The request record in the slot, and a text field of it as UTF-16 (ANSI
// fields converted); nullopt when it has no NUL within its width or
// cannot be converted.
kq::RecordReader request_record(const Proc& p);
std::optional<std::u16string> request_text(const Proc& p, const kq::Field& f, std::uint32_t i = 0);
// The stream ticket of a request (the bytes that arrived, the rest zero).
std::array<std::uint8_t, 80> request_ticket(const Proc& p, const kq::Field& f);
void event_recoconnect(Proc& p, Connection& c);
// 5 when a kept result has answered the request (it is then done), else 0.
int cmd_checkpendingres(Proc& p, Connection& c, std::int32_t* result);
void cmd_loadprofile(Proc& p, bool wide);
void cmd_unload(Proc& p, bool wide);
void cmd_definecontext(Proc& p, bool wide);

// ---- Recognition results (results.cpp) ------------------------------------------

// The result code of an engine error event's error code.
int reco_errorresult(std::int32_t error);
// The reco object type of a type text (letter case ignored), 0 when none.
int reco_typevalue(std::u16string_view type);
// Packs the engine's result into a Get Results answer (ANSI); entries past
// the number returned keep what they held.
void setrecoresults(const Proc& p, const KqtAsrResult& r, std::uint8_t* out);

// ---- Recognition (recognise.cpp) -------------------------------------------------

void cmd_recobegin(Proc& p, bool wide);
void cmd_recogetres(Proc& p, bool wide);
void cmd_recoend(Proc& p);
void cmd_recoendedreset(Proc& p, Connection& c);
// An engine event of the active recognition, and of one whose End
// Recognition waits.
void event_reco(Proc& p, Connection& c);
void event_recoend(Proc& p, Connection& c);
// Ends a recognition with its result: answers whoever waits, counts it.
void reco_ended(Proc& p, Connection& c, int result);
// Ends the feeding of audio: 0 or 999.
int recostream_stop(Proc& p);

// ---- The recognition stream thread (stream.cpp) -------------------------------------

// The thread body; returns after recostream_quit.
void recostream_thread(Proc& p);
void recostream_quit(Proc& p);
// Starts the feeding of the opened stream into the connection's channel.
void recostream_begin(Proc& p, const Connection& c);
// Stops the feeding, waits until the thread has left the stream, closes it.
void recostream_release(Proc& p);

// ---- Text-to-speech (tts.cpp) ----------------------------------------------------

void cmd_ttsconnect(Proc& p, bool wide);
void cmd_ttsdisconnect(Proc& p);
// Synthesise Text (file false) and Synthesise File.
void cmd_synthbegin(Proc& p, bool wide, bool file);
void cmd_synthend(Proc& p);
void cmd_ttsconfigure(Proc& p, bool wide);
// The engine's answer to a permanent TTS attachment.
void event_ttsconnect(Proc& p, Connection& c);
// Waits until the play thread has finished, closes the stream-in session
// and puts the channel back on the wait list: the result of the synthesis.
std::int32_t tts_finish(Proc& p, Connection& c, std::int16_t* rc);
// The play thread's body; returns after tts_quit.
void tts_thread(Proc& p);
void tts_quit(Proc& p);

// ---- Utterance recording (record.cpp) ---------------------------------------------

// 1 when fewer than 50,000,000 bytes are free here, 0 enough, 999 unknown.
int disk_enoughfree(Proc& p);
// 1 when a recording file is open.
int disk_initrecorecord(Proc& p);
void disk_closerecord(Proc& p);

}  // namespace rh
