// Inside PHAPI: error words, the API trace, the per-session tables, the
// element streams of the session buffer and the request exchange, for
// every source of the library.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gskit.h"
#include "phapi.h"
#include "tagsrv.h"
#include "tsdefs.h"

namespace phapi {

// ---- Components ----------------------------------------------------------
constexpr int16_t kCompControl = 1;
constexpr int16_t kCompIV = 4;
constexpr int16_t kCompNIF = 5;
constexpr int16_t kCompVP = 6;
constexpr int16_t kCompVR = 7;
constexpr int16_t kCompTTS = 8;
constexpr int16_t kCompTDD = 9;
constexpr int16_t kCompADS = 10;
constexpr int16_t kCompASY = 12;
constexpr int16_t kCompFAX = 13;
constexpr int16_t kCompEC = 14;
constexpr int16_t kCompSTI = 15;
constexpr int16_t kCompSTO = 16;

// ---- Message codes that several requests share ---------------------------
constexpr char kServer[] = "PHSERVER";
constexpr uint16_t kAttachCmd = 100;  // CSD_ATCHCMD
constexpr uint16_t kAttachRep = 102;  // CSD_ATCHREP
constexpr uint16_t kPlay = 5;         // IV function
constexpr uint16_t kCountTones = 8;   // VP function
constexpr uint16_t kTones = 121;      // IVD_TONES
constexpr uint16_t kSetVoice = 123;   // IVD_SETVOICE
constexpr uint16_t kPlayCmd = 160;    // IVD_PLAYCMD
constexpr uint16_t kPlayRep = 162;    // IVD_PLAYREP
constexpr uint16_t kMissing = 163;    // IVD_MISSSEG
constexpr uint16_t kVoiceData = 164;  // IVD_VCEDATA
constexpr uint16_t kCountRep = 181;   // VPD_CNTTONESREP

// The eight optional components with an attached flag per session, and the
// flag's index of a component (-1 for the others).
constexpr int kOptional = 8;
int optional_index(int16_t component);

// ---- Error words -----------------------------------------------------------
int16_t srverr();
int16_t neterr();
void set_srverr(int16_t v);
void set_neterr(int16_t v);
void set_apierr(int16_t v);
void set_apirc(int16_t v);
void set_apisec(uint32_t v);
void set_funresp(int16_t v);
void set_funaux(int32_t v);
int16_t apierr();
int16_t apirc();
uint32_t apisec();
int16_t funresp();
int32_t funaux();
// Clears this thread's srverr and the process's apierr and apirc.
void clear_errors();

// ---- Trace ----------------------------------------------------------------
// Decided at the first trace call of the process from TSAPI_TRACE.
bool trace_on();
bool trace_dumps();
// One line: the time and index prefix, then the text up to its first "\n".
// Conversions: %d %ld %u %s %c %p %x %X (%x and %X: the low 16 bits,
// sign-extended, as eight upper-case digits).
void trace(int index, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A head line and one hex_dump line per 16 bytes.
void trace_dump(int index, const char* title, const void* data, std::size_t length);
// The entry lines of a call that plays a string: its DTMF stop and its text.
void trace_string(int index, const char* name, int16_t dtmf_term, const char* text);
// The two exit lines of every call.
void trace_exit(int index, const char* name, int result);
// The text of a trace line (without the prefix), up to its first "\n".
std::string format_text(const char* format, va_list args);

// ---- Sessions ---------------------------------------------------------------
// Lists that later calls keep per session; owned by the session.
struct PlayList;
struct AdsiParms;
struct FaxData;
struct PlayListFree {
  void operator()(PlayList* p) const;
};
struct AdsiParmsFree {
  void operator()(AdsiParms* p) const;
};
struct FaxDataFree {
  void operator()(FaxData* p) const;
};
// Fax data: 4656 zeroed bytes per open session, used by the fax calls.
std::unique_ptr<FaxData, FaxDataFree> new_fax_data();  // null when out of memory
// An empty ADSI parameter list (null when out of memory).
std::unique_ptr<AdsiParms, AdsiParmsFree> new_adsi_parms();

struct Session {
  uint8_t* buffer = nullptr;  // the session buffer; null when closed
  uint16_t length = 0;        // its length; 0: not open
  std::unique_ptr<PlayList, PlayListFree> play_list;
  std::unique_ptr<AdsiParms, AdsiParmsFree> adsi_parms;
  int16_t import_stream = -1;
  std::unique_ptr<FaxData, FaxDataFree> fax;
  int16_t attached[kOptional] = {-1, -1, -1, -1, -1, -1, -1, -1};
  // Recognition attached by VAaplayBegin for the running asynchronous play.
  bool aplay_vr = false;
};

constexpr int kChunks = 16;
constexpr int kChunkSessions = 128;

// The session's entry (its chunk created when missing); null outside
// 1..2047.
Session* session_entry(int16_t number);
// The open session, or null with this thread's neterr 202.
Session* session_check(int16_t number);

// ---- Element streams of the session buffer -------------------------------------
constexpr uint16_t kHeader = TLDS_HEADER;  // GS header and TS header
constexpr uint16_t kTsHeaderAt = 16;
constexpr uint16_t kTsHeader = 8;
constexpr uint16_t kTsdReqLen = 2;
constexpr uint16_t kTsdRetLen = 16;

// A reply read as an element stream over the session buffer, closed at the
// end of its scope (requests are packed from their rows).
class Stream {
 public:
  Stream() = default;
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The reply in the reply-header form: its length word is bounded by the
  // buffer.
  int16_t open_reply(uint8_t* buffer, uint16_t length);
  // Data of the next element of `type` (mode TLDS_FIRST or TLDS_NEXT).
  int16_t find(uint16_t type, uint16_t mode, uint16_t* length, const uint8_t** data);
  int16_t close();
  bool is_open() const { return h_ != nullptr; }

 private:
  HTLDS h_ = nullptr;
};

// ---- Request exchange ------------------------------------------------------------
// What a failed exchange saw, for the calls that look further.
struct Refusal {
  bool refused = false;  // the server refused the GS request
  int16_t code = 0;      // its return code
};

// Writes the TS header, sends the request in the session buffer to
// `component` and receives the reply into it. true when answered; else
// `result` is -2 (transport, neterr) or -1 (refusal: srverr 35, 44 or 49,
// apierr 204, apirc and apisec).
bool exchange(Session& s, int16_t session, int16_t component, int16_t& result, const char* step,
              Refusal* refusal = nullptr);
// A request of the catalogue packed from its function and `args` into the
// session buffer behind the TS header; false (an element-stream failure at
// `step`) when it is larger than a stream or the buffer holds.
struct Request;
bool put_request(Session& s, const Request& r, std::initializer_list<gskit::Arg> args,
                 int16_t& result, const char* step);
// An element-stream failure: result -1, srverr 49, apierr 201, apirc the
// code; returns false.
bool tlds_failure(int16_t code, int16_t& result, const char* step);

// A request of the control component: TSD_REQ of `function`, the command
// element and the listed elements, the exchange (traced as `step`) and the
// reply's TSD_RET into `ret` (at least 6 bytes); the reply's other elements
// are found through `st`. false on any failure (`result` set, `refusal`
// tells a refused GS request).
class ElementList;
bool control_request(Session& s, int16_t session, Stream& st, uint16_t function, uint16_t cmd_type,
                     uint16_t cmd_length, const uint8_t* cmd, ElementList& listed, const char* step,
                     int16_t& result, Refusal* refusal, const uint8_t*& ret);

// Results of attach server and detach server.
constexpr int kAttached = 1;
constexpr int kAlreadyAttached = 2;
constexpr int kAttachFailed = 3;
constexpr int kAttachRefused32 = 4;
constexpr int kDetached = 5;
int attach_server(Session& s, int16_t session, int16_t component, const char* requirements);
int detach_server(Session& s, int16_t session, int16_t component);
// For calls that need an optional component for their own duration.
bool implicit_attach(Session& s, int16_t session, int16_t component, const char* requirements,
                     int16_t& result);
bool implicit_detach(Session& s, int16_t session, int16_t component);

// ---- One API call --------------------------------------------------------------
// The trace labels of a request's fixed steps, where a call names its own.
struct Steps {
  const char* req = "append req";  // a request larger than an element stream or the buffer
  const char* open_resp = "open resp";
  const char* find_ret = "find TSD_RET";
};

// ---- The catalogue: a request is a row and its arguments ---------------------
// A request: the function its TSD_REQ carries and the row of its elements
// behind the TS header, sent to the row's code (the component) and traced
// under the row's name. Argument 0 is the function; the call's own
// arguments follow from 1.
struct Request {
  uint16_t function;
  gskit::Row row;
};
constexpr gskit::Field element(uint8_t arg, uint16_t type, uint16_t width = 0) {
  return {arg, gskit::Put::element, type, width};
}
constexpr gskit::Field kFunction = element(0, TSD_REQ, kTsdReqLen);
constexpr gskit::Field kFunctionOnly[] = {kFunction};
constexpr Request request(const char* name, int16_t component, uint16_t function,
                          std::span<const gskit::Field> elements) {
  return {function, {name, component, kTsHeader, {}, elements}};
}
// A field of elements that a call lists (Put::elements).
constexpr gskit::Field list(uint8_t arg) { return {arg, gskit::Put::elements, 0, 0}; }
// The elements a call lists for a request: their data and the pieces the
// kit packs.
class ElementList {
 public:
  void add(uint16_t type, const void* data, uint16_t length);
  bool empty() const { return data_.empty(); }
  // The list as a request's argument; valid while the list is unchanged.
  gskit::Arg arg();

 private:
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> data_;
  std::vector<gskit::Piece> pieces_;
};
// Element data built in a vector as a request's argument.
inline gskit::Arg bytes(const std::vector<uint8_t>& v) {
  return {v.data(), static_cast<int32_t>(std::min<std::size_t>(v.size(), INT32_MAX))};
}
// The most arguments a request takes besides its function.
constexpr std::size_t kRequestArgs = 8;

// The common shape: session check and error words, one request, TSD_RET,
// the reply's elements, the exit trace.
class Call {
 public:
  Call(int16_t session, const char* name) : session_(session), name_(name) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Session check (-2 on failure) and the error words cleared.
  bool begin();
  bool begin_keep_errors();  // session check only
  // A request of the catalogue: its elements packed from the function and
  // `args` into the session buffer, exchanged with the row's component;
  // then the reply opened and its TSD_RET read into funrc and aux (and
  // funresp, funaux). false on a failure (`steps` names its step).
  bool send(const Request& r, std::initializer_list<gskit::Arg> args = {}, const Steps& steps = {},
            Refusal* refusal = nullptr);
  // The data of the first element of `type` of at least `min` bytes; a
  // missing or shorter one is an element-stream failure (7 or 8).
  const uint8_t* need(uint16_t type, uint16_t min, const char* step, uint16_t* length = nullptr);
  // The first element of `type`: the element-stream result, no failure.
  int16_t lookup(uint16_t type, uint16_t* length, const uint8_t** data) {
    return stream_.find(type, TLDS_FIRST, length, data);
  }
  // The next element of `type` behind the last one found.
  int16_t lookup_next(uint16_t type, uint16_t* length, const uint8_t** data) {
    return stream_.find(type, TLDS_NEXT, length, data);
  }
  // The same, but a missing or short element is no failure (null).
  const uint8_t* optional(uint16_t type, uint16_t min, uint16_t* length = nullptr);
  // Closes the reply before a further request of the same call (a failure
  // counts only when nothing failed before); false on that failure.
  bool close_reply();

  // An element-stream failure of the call (false).
  bool tlds(int16_t code, const char* step) { return tlds_failure(code, result_, step); }
  // Result -1 with srverr (and apierr when not 0).
  void fail(int16_t srverr_value, int16_t apierr_value = 0);
  // The trace of a funrc the call does not name: "<what> err %d, aux %ld",
  // -1, srverr 49, apierr 200.
  void unexpected(const char* what);
  // The same with a trace line of its own (funrc and aux as %d and %ld).
  void unexpected_trace(const char* format);
  // A reply element value the call does not know: the trace line (the value
  // as %d), -1, srverr 49, apierr 205, apirc the value.
  void unknown_value(const char* format, int value);
  void set_result(int16_t r) { result_ = r; }
  int16_t result() const { return result_; }
  bool failed() const { return result_ < 0; }
  bool answered() const { return answered_; }
  int16_t funrc() const { return funrc_; }
  int32_t aux() const { return aux_; }
  int16_t session() const { return session_; }
  Session* entry() const { return s_; }

  // Closes the reply (a failure counts only when nothing failed before),
  // writes the exit trace and gives the result.
  int16_t finish();

 private:
  // The exchange with `component` and the reply's TSD_RET.
  bool answer(int16_t component, const char* step, Refusal* refusal);

  int16_t session_;
  const char* name_;
  Session* s_ = nullptr;
  Stream stream_;
  int16_t result_ = 0;
  bool answered_ = false;
  int16_t funrc_ = 0;
  int32_t aux_ = 0;
  Steps steps_;
};

// What a code of a server's answer (its funrc, or a reason in its reply)
// makes of a call: the result `result`, or -1 with srverr `srverr` (and
// apierr `apierr` when not 0) when srverr is not 0. A row with neither
// leaves the call as it is; a note is traced first. Each call keeps its
// rows in one table.
struct Outcome {
  int32_t code;
  int16_t result = 0;
  int16_t srverr = 0;
  int16_t apierr = 0;
  const char* note = nullptr;
};
// A row that fails the call with srverr (and apierr).
constexpr Outcome failing(int32_t code, int16_t srverr, int16_t apierr = 0,
                          const char* note = nullptr) {
  return {code, 0, srverr, apierr, note};
}
// Applies the row of `code`: false when the table has none.
bool outcome(Call& call, std::span<const Outcome> table, int32_t code);

// An optional component for one call's duration: attached when `always` or
// when the session has not attached it; `attacher` tells whether the call
// detaches it at its end (the session had not attached it). false: the
// attach failed and set the call's result.
bool borrow(Call& call, int16_t component, const char* requirements, bool always, bool& attacher);
// The detach of what borrow attached; false when it failed.
bool give_back(Call& call, int16_t component);

// The common answers of a request on the line: true for funrc 0; -100 (not
// off hook) gives 2, -6 srverr 44, any other the call's unexpected "<what>".
bool plain_answer(Call& call, const char* what);

// The calls that start a session's list afresh (VAinitFL, VAinitParm) under
// their `name`: the list made by `make` when missing (-1, srverr 49, apierr
// memory when it cannot be), then emptied by `empty`.
template <class List, class Make, class Empty>
int16_t init_list(int16_t session, const char* name, List Session::*list, Make make, Empty empty) {
  Call call(session, name);
  trace(session, "%s\n", name);
  if (!call.begin()) return call.finish();
  List& l = call.entry()->*list;
  if (!l) {
    l = make();
    if (!l) {
      call.fail(49, VA_APIERR_MEMORY);
      return call.finish();
    }
  }
  empty(*l);
  return call.finish();
}

// ---- Segment requests ------------------------------------------------------------
// Segment types of IVD_SEGMENT.
constexpr uint16_t kSegAny = 0;
constexpr uint16_t kSegVoice = 3;
constexpr uint16_t kSegText = 4;
constexpr uint16_t kSegTdd = 6;
constexpr uint16_t kSegAdsi = 7;

// The session's play list: at most kPlayListMax entries of three texts of
// at most kPlayText characters.
constexpr int kPlayListMax = 128;
constexpr std::size_t kPlayText = 16;
struct PlayList {
  struct Entry {
    char node[kPlayText + 1];
    char database[kPlayText + 1];
    char key[kPlayText + 1];
  };
  uint16_t count = 0;
  Entry entries[kPlayListMax] = {};
};

// One IVD_SEGMENT per entry of the session's play list into `out`, of
// segment `type` and, for voice segments, record `format` (1 for the other
// types). A session without a list lists nothing; an empty list fails with
// -1, srverr 12, apierr 200.
bool segments(Call& call, uint16_t type, uint16_t format, ElementList& out);
// The play request of the voice functions (IV function 5) of the play list
// as segments of `type`, from position *count (null: 0), which receives
// the position reached; `cont` 1 or 2 plays with recognition ("vstop",
// "cutthru") of vocabulary `vocab` and `word` receives the word. With
// dtmf_term 0 a play that ended normally is followed by the tone count.
int16_t iv_play(int16_t session, int16_t dtmf_term, uint16_t type, int32_t* count, int16_t vocab,
                int16_t cont, char* word);
// The call `name` (VAplayT, VAtddSeg): the play list played as segments of
// `type` with `component` borrowed for the call.
int16_t play_borrowed(int16_t session, const char* name, int16_t component, uint16_t type,
                      int16_t dtmf_term);
// The tone count after a play whose result is 0 (VP function 8): result 1
// when tones wait in the digit buffer.
void count_tones(Call& call);

// Little-endian fields of element data.
inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int16_t geti16(const uint8_t* p) { return static_cast<int16_t>(get16(p)); }
inline uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Little-endian fields and bytes appended to element data being built.
inline void put_u16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void put_u32(std::vector<uint8_t>& v, uint32_t x) {
  put_u16(v, static_cast<uint16_t>(x));
  put_u16(v, static_cast<uint16_t>(x >> 16));
}
inline void put_bytes(std::vector<uint8_t>& v, const char* text, std::size_t n) {
  v.insert(v.end(), text, text + n);
}

// Copies `text` of `length` bytes into `out` of `room` bytes (room >= 1),
// cut to room - 1 and terminated.
void copy_text(char* out, std::size_t room, const void* text, std::size_t length);

// The process-wide stop flag.
int16_t stop_flag();

}  // namespace phapi
