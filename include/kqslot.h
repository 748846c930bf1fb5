// The speech slot and the speech request and response records that the
// speech server, the speech client API and the speech support process
// share. Everything is packed little-endian; fields are reached through
// the named offsets below, never through a C structure.
//
// Records are described once as a list of fields; the offsets follow from
// the widths. A UTF-16 record mirrors its ANSI twin: every text keeps its
// width in characters at two bytes each (char16_t), and the fields behind
// it move accordingly. Writers zero-fill a record before its fields are
// written, so no stale memory crosses processes; readers treat a record as
// outside input (a text without its NUL within its width is refused, and
// nothing is read past the bytes that arrived).
//
// Handle and pointer fields of the slot (offsets 4, 8, 12, 20, 28 and
// 34018) hold 32-bit indexes into the writing process's own tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace kq {

// ---- Slot -------------------------------------------------------------------

inline constexpr std::uint32_t kSlotSize = 34022;
inline constexpr std::uint32_t kMaxData = 16384;  // request and response areas
inline constexpr std::uint32_t kMaxSessions = 1000;
inline constexpr std::int32_t kMaxLogMsgs = 7;
inline constexpr std::uint32_t kLogInsert = 61;
inline constexpr std::uint32_t kLogMsgSize = 4 + 2 * kLogInsert;
inline constexpr std::uint32_t kEngineName = 31;
inline constexpr std::uint32_t kApplicName = 17;
inline constexpr std::uint32_t kTraceFlags = 10;

// Shared memory and the session events (+ three-digit session index).
inline constexpr const char* kSlotMemory = "rchosessmem";
inline constexpr const char* kEndEvent = "vskqprocend";
inline constexpr const char* kAnswerEvent = "vskqservevent";
inline constexpr const char* kRequestEvent = "vskqprocevent";

namespace slot {
inline constexpr std::uint32_t sessionnum = 0;
inline constexpr std::uint32_t serv_procend = 4;
inline constexpr std::uint32_t serv_serverrun = 8;
inline constexpr std::uint32_t serv_procrun = 12;
inline constexpr std::uint32_t serverprocid = 16;
inline constexpr std::uint32_t procprochand = 20;
inline constexpr std::uint32_t procexist = 24;
inline constexpr std::uint32_t server_path = 28;
inline constexpr std::uint32_t cmdprocessed = 32;
inline constexpr std::uint32_t footprint = 36;
inline constexpr std::uint32_t function = 40;  // i16
inline constexpr std::uint32_t retcode = 42;   // i16
inline constexpr std::uint32_t requestlength = 44;
inline constexpr std::uint32_t request = 48;
inline constexpr std::uint32_t responselength = 16432;
inline constexpr std::uint32_t response = 16436;
inline constexpr std::uint32_t trace_flags = 32820;
inline constexpr std::uint32_t numlogmsg = 32830;
inline constexpr std::uint32_t msgoverflow = 32834;
inline constexpr std::uint32_t logmsgs = 32838;  // kMaxLogMsgs x kLogMsgSize
inline constexpr std::uint32_t startreco_warn = 33720;
inline constexpr std::uint32_t endingreco_warn = 33724;
inline constexpr std::uint32_t recoresult_warn = 33728;
inline constexpr std::uint32_t status = 33732;
inline constexpr std::uint32_t restarts = 33736;
inline constexpr std::uint32_t restart_time = 33740;
inline constexpr std::uint32_t applic = 33744;
inline constexpr std::uint32_t attaches = 33761;
inline constexpr std::uint32_t num_recoattached = 33765;
inline constexpr std::uint32_t tot_recoattaches = 33769;
inline constexpr std::uint32_t num_reco = 33773;
inline constexpr std::uint32_t result_reco = 33777;
inline constexpr std::uint32_t reject_reco = 33781;
inline constexpr std::uint32_t initsil_reco = 33785;
inline constexpr std::uint32_t nothing_reco = 33789;
inline constexpr std::uint32_t toosoon_reco = 33793;
inline constexpr std::uint32_t failed_reco = 33797;
inline constexpr std::uint32_t badparm_reco = 33801;
inline constexpr std::uint32_t noeng_reco = 33805;
inline constexpr std::uint32_t stopped_reco = 33809;
inline constexpr std::uint32_t engine = 33813;
inline constexpr std::uint32_t reco_time = 33844;  // 10 ms units, then its count
inline constexpr std::uint32_t reco_time_n = 33848;
inline constexpr std::uint32_t before_speech = 33852;  // 10 ms units, then its count
inline constexpr std::uint32_t before_speech_n = 33856;
inline constexpr std::uint32_t utterance = 33860;  // 10 ms units, then its count
inline constexpr std::uint32_t utterance_n = 33864;
inline constexpr std::uint32_t load_time = 33868;  // ms, then its count
inline constexpr std::uint32_t load_time_n = 33872;
inline constexpr std::uint32_t num_ttsattached = 33876;
inline constexpr std::uint32_t tot_ttsattaches = 33880;
inline constexpr std::uint32_t num_tts = 33884;
inline constexpr std::uint32_t tts_chars = 33888;
inline constexpr std::uint32_t tts_vcedata = 33892;
inline constexpr std::uint32_t tts_vceplayed = 33896;
inline constexpr std::uint32_t tts_start_time = 33900;
inline constexpr std::uint32_t tts_totstart_time = 33904;
inline constexpr std::uint32_t tts_max_start_time = 33908;
inline constexpr std::uint32_t tts_start_warn = 33912;
inline constexpr std::uint32_t tts_slow_synths = 33916;
inline constexpr std::uint32_t tts_max_synth = 33920;
inline constexpr std::uint32_t tts_num_synth = 33924;
inline constexpr std::uint32_t tts_slow_stis = 33928;
inline constexpr std::uint32_t tts_max_sti = 33932;
inline constexpr std::uint32_t tts_engine = 33936;
inline constexpr std::uint32_t num_third = 33967;  // third connection count
inline constexpr std::uint32_t reserved = 33971;   // 16 bytes
inline constexpr std::uint32_t third_engine = 33987;
inline constexpr std::uint32_t process_data = 34018;
}  // namespace slot

static_assert(slot::request + kMaxData == slot::responselength);
static_assert(slot::response + kMaxData == slot::trace_flags);
static_assert(slot::logmsgs + kMaxLogMsgs * kLogMsgSize == slot::startreco_warn);
static_assert(slot::applic + kApplicName == slot::attaches);
static_assert(slot::engine + kEngineName == slot::reco_time);
static_assert(slot::tts_engine + kEngineName == slot::num_third);
static_assert(slot::third_engine + kEngineName == slot::process_data);
static_assert(slot::process_data + 4 == kSlotSize);

// Status word: the state, and activity bits ORed in while work runs.
inline constexpr std::int32_t kStopped = 1;
inline constexpr std::int32_t kFree = 2;
inline constexpr std::int32_t kAssigned = 3;
inline constexpr std::int32_t kRecoActive = 0x100;
inline constexpr std::int32_t kTtsActive = 0x200;
inline constexpr std::int32_t kNluActive = 0x400;
inline constexpr std::int32_t kActivity = 0x700;

// Return codes of an answer (slot offset 42, the reply code).
inline constexpr std::int16_t kRcOk = 0;
inline constexpr std::int16_t kRcInvalid = 2;
inline constexpr std::int16_t kRcDead = 3;
inline constexpr std::int16_t kRcBadConnection = 4;
inline constexpr std::int16_t kRcNoDefault = 5;
inline constexpr std::int16_t kRcRecoActive = 6;
inline constexpr std::int16_t kRcChannelFailed = 7;

// Little-endian fields at any offset.
inline std::int32_t get_i32(const void* base, std::uint32_t off) {
  std::int32_t v;
  std::memcpy(&v, static_cast<const std::uint8_t*>(base) + off, 4);
  return v;
}
inline void put_i32(void* base, std::uint32_t off, std::int32_t v) {
  std::memcpy(static_cast<std::uint8_t*>(base) + off, &v, 4);
}
inline std::uint32_t get_u32(const void* base, std::uint32_t off) {
  return static_cast<std::uint32_t>(get_i32(base, off));
}
inline void put_u32(void* base, std::uint32_t off, std::uint32_t v) {
  put_i32(base, off, static_cast<std::int32_t>(v));
}
inline std::int16_t get_i16(const void* base, std::uint32_t off) {
  std::int16_t v;
  std::memcpy(&v, static_cast<const std::uint8_t*>(base) + off, 2);
  return v;
}
inline void put_i16(void* base, std::uint32_t off, std::int16_t v) {
  std::memcpy(static_cast<std::uint8_t*>(base) + off, &v, 2);
}

// One log message of the slot (index 0 to 6) as a reader may trust it:
// each insert ends within its 61 bytes.
struct LogMsg {
  std::int32_t number = 0;
  std::string insert1, insert2;
};
inline std::string cut_text(const std::uint8_t* p, std::uint32_t width) {
  const void* nul = std::memchr(p, 0, width);
  return std::string(reinterpret_cast<const char*>(p),
                     nul != nullptr ? static_cast<const std::uint8_t*>(nul) - p : width - 1);
}
inline LogMsg read_log_msg(const void* slot_base, std::int32_t i) {
  const auto* p = static_cast<const std::uint8_t*>(slot_base) + slot::logmsgs + i * kLogMsgSize;
  return {get_i32(p, 0), cut_text(p + 4, kLogInsert), cut_text(p + 4 + kLogInsert, kLogInsert)};
}
// What a reader takes of an answer a process wrote (outside input): the
// number of log messages, at most seven; the response length, within the
// slot's area, the client's maximum reply and the reader's room.
inline std::int32_t log_count(const void* slot_base) {
  const std::int32_t n = get_i32(slot_base, slot::numlogmsg);
  return n < 0 ? 0 : (n > kMaxLogMsgs ? kMaxLogMsgs : n);
}
inline bool log_lost(const void* slot_base) {
  return get_i32(slot_base, slot::msgoverflow) != 0 ||
         get_i32(slot_base, slot::numlogmsg) > kMaxLogMsgs;
}
inline std::uint32_t answer_length(const void* slot_base, std::uint32_t max_reply,
                                   std::uint32_t room) {
  std::uint32_t len = get_u32(slot_base, slot::responselength);
  for (std::uint32_t cap : {kMaxData, max_reply, room})
    if (len > cap) len = cap;
  return len;
}

// Adds a log message: the eighth and later only set msgoverflow.
inline void add_log_msg(void* slot_base, std::int32_t number, std::string_view a,
                        std::string_view b) {
  const std::int32_t n = get_i32(slot_base, slot::numlogmsg);
  if (n < 0 || n >= kMaxLogMsgs) {
    put_i32(slot_base, slot::msgoverflow, 1);
    return;
  }
  auto* p = static_cast<std::uint8_t*>(slot_base) + slot::logmsgs + n * kLogMsgSize;
  std::memset(p, 0, kLogMsgSize);
  put_i32(p, 0, number);
  std::memcpy(p + 4, a.data(), a.size() < kLogInsert ? a.size() : kLogInsert - 1);
  std::memcpy(p + 4 + kLogInsert, b.data(), b.size() < kLogInsert ? b.size() : kLogInsert - 1);
  put_i32(slot_base, slot::numlogmsg, n + 1);
}

// ---- Request codes ----------------------------------------------------------

enum Request : std::int16_t {
  kInitSession = 100,
  kDisconnectReco = 111,
  kConnectReco = 112,
  kUnbind = 113,
  kLoadProfile = 114,
  kUnloadContext = 115,
  kBeginReco = 116,
  kEndReco = 117,
  kGetResults = 118,
  kDefineContext = 119,
  kConfigureReco = 120,
  kConnectTts = 130,
  kDisconnectTts = 131,
  kSynthText = 132,
  kEndSynth = 133,
  kSynthFile = 134,
  kConfigureTts = 135,
  kConnectNlu = 140,
  kDisconnectNlu = 141,
  kNluCommand = 142,
  kTrace = 160,
  kWide = 100,  // a UTF-16 code is its ANSI twin's + kWide
};

// ---- Record layouts ---------------------------------------------------------

enum class Kind : std::uint8_t {
  Int32,    // i32
  Text,     // NUL-terminated text; width in characters, terminator included
  Bytes,    // raw bytes; width in bytes, the same in both forms
  Counted,  // {i32 length, width bytes of text}
  Spare,    // unused room; width in characters
};

struct FieldDef {
  std::string_view name;
  Kind kind;
  std::uint32_t width = 4;
  std::uint32_t count = 1;
};

struct Field {
  std::string_view name;
  Kind kind = Kind::Int32;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;   // bytes of one element
  std::uint32_t count = 1;  // elements one after the other
  std::uint32_t unit = 1;   // bytes of a text character
  std::uint32_t chars = 0;  // characters of a text element
  constexpr std::uint32_t at(std::uint32_t i = 0) const { return offset + i * size; }
  constexpr std::uint32_t end() const { return offset + size * count; }
};

template <std::size_t N>
struct Layout {
  std::int16_t code = 0;
  bool wide = false;
  std::uint32_t size = 0;
  std::array<Field, N> fields{};

  constexpr const Field& operator[](std::string_view n) const {
    for (const Field& f : fields)
      if (f.name == n) return f;
    throw "no such field";  // a compile-time error where it is a constant
  }
  constexpr std::uint32_t off(std::string_view n, std::uint32_t i = 0) const {
    return (*this)[n].at(i);
  }
};

template <std::size_t N>
constexpr Layout<N> make_layout(std::int16_t code, bool wide, const FieldDef (&defs)[N]) {
  Layout<N> l;
  l.code = code;
  l.wide = wide;
  std::uint32_t at = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const FieldDef& d = defs[i];
    Field f;
    f.name = d.name;
    f.kind = d.kind;
    f.offset = at;
    f.count = d.count;
    const bool text = d.kind == Kind::Text || d.kind == Kind::Spare;
    f.unit = text && wide ? 2 : 1;
    f.chars = text ? d.width : 0;
    f.size = text ? d.width * f.unit : d.kind == Kind::Counted ? 4 + d.width : d.width;
    at += f.size * f.count;
    l.fields[i] = f;
  }
  l.size = at;
  return l;
}

namespace defs {
inline constexpr FieldDef kResult[] = {{"result", Kind::Int32}};
inline constexpr FieldDef kConnection[] = {{"connection", Kind::Int32}};
inline constexpr FieldDef kConnectAnswer[] = {{"result", Kind::Int32}, {"connection", Kind::Int32}};
inline constexpr FieldDef kInitSession[] = {{"applic", Kind::Text, 17}};
inline constexpr FieldDef kConnectReco[] = {
    {"engine", Kind::Text, 31},   {"default", Kind::Int32},      {"has_profile", Kind::Int32},
    {"profile", Kind::Text, 151}, {"reference", Kind::Text, 31}, {"flags", Kind::Int32},
    {"mode", Kind::Int32}};
inline constexpr FieldDef kLoadProfile[] = {{"connection", Kind::Int32},
                                            {"profile", Kind::Text, 151}};
inline constexpr FieldDef kUnloadContext[] = {
    {"connection", Kind::Int32}, {"context", Kind::Text, 31}, {"spare", Kind::Spare, 120}};
inline constexpr FieldDef kBeginReco[] = {
    {"connection", Kind::Int32}, {"contexts", Kind::Text, 31, 10}, {"max_matches", Kind::Int32},
    {"bargein", Kind::Int32},    {"stream", Kind::Bytes, 80},      {"app_info", Kind::Text, 61},
    {"record", Kind::Int32},     {"params", Kind::Text, 1000},     {"begin_mode", Kind::Int32}};
inline constexpr FieldDef kGetResults[] = {{"wait", Kind::Int32}};
inline constexpr FieldDef kResults[] = {{"result", Kind::Int32},
                                        {"need_confirm", Kind::Int32},
                                        {"hypotheses", Kind::Int32},
                                        {"matches", Kind::Int32},
                                        {"words", Kind::Counted, 2000, 3},
                                        {"annotation", Kind::Counted, 2000, 3},
                                        {"vocabulary", Kind::Counted, 500, 3},
                                        {"score", Kind::Int32, 4, 3},
                                        {"start", Kind::Int32, 4, 3},
                                        {"end", Kind::Int32, 4, 3},
                                        {"recording", Kind::Text, 31}};
inline constexpr FieldDef kResultsWide[] = {{"result", Kind::Int32}, {"spare", Kind::Bytes, 12110}};
inline constexpr FieldDef kDefineContext[] = {
    {"connection", Kind::Int32}, {"weight", Kind::Int32},    {"name", Kind::Text, 31},
    {"type", Kind::Text, 41},    {"data", Kind::Text, 6001}, {"params", Kind::Text, 1001}};
inline constexpr FieldDef kConfigureReco[] = {{"connection", Kind::Int32},
                                              {"reco_params", Kind::Text, 1001},
                                              {"conn_params", Kind::Text, 1001}};
inline constexpr FieldDef kConnectTts[] = {{"engine", Kind::Text, 31},
                                           {"default", Kind::Int32},
                                           {"reference", Kind::Text, 31},
                                           {"flags", Kind::Int32},
                                           {"mode", Kind::Int32}};
inline constexpr FieldDef kSynthText[] = {{"connection", Kind::Int32},
                                          {"stream", Kind::Bytes, 80},
                                          {"length", Kind::Int32},
                                          {"text", Kind::Text, 7001},
                                          {"attributes", Kind::Text, 501}};
inline constexpr FieldDef kSynthFile[] = {{"connection", Kind::Int32},
                                          {"stream", Kind::Bytes, 80},
                                          {"file", Kind::Text, 151},
                                          {"attributes", Kind::Text, 501}};
inline constexpr FieldDef kConfigureTts[] = {{"connection", Kind::Int32},
                                             {"attributes", Kind::Text, 501}};
inline constexpr FieldDef kConnectNlu[] = {{"engine", Kind::Text, 31},
                                           {"route", Kind::Text, 31},
                                           {"default", Kind::Int32},
                                           {"reference", Kind::Text, 31}};
inline constexpr FieldDef kNluCommand[] = {
    {"connection", Kind::Int32}, {"action", Kind::Text, 16}, {"text", Kind::Text, 15001}};
inline constexpr FieldDef kNluAnswer[] = {
    {"result", Kind::Int32}, {"action", Kind::Text, 16}, {"text", Kind::Text, 15001}};
inline constexpr FieldDef kTrace[] = {{"flush", Kind::Int32},
                                      {"set", Kind::Int32},
                                      {"in_memory", Kind::Int32},
                                      {"switches", Kind::Bytes, 10}};
inline constexpr FieldDef kEmpty[] = {{"spare", Kind::Bytes, 0}};
}  // namespace defs

// Requests (ANSI, then UTF-16 where one exists) and their answers.
inline constexpr auto kInitSessionReq = make_layout(100, false, defs::kInitSession);
inline constexpr auto kDisconnectReq = make_layout(111, false, defs::kConnection);
inline constexpr auto kConnectRecoReq = make_layout(112, false, defs::kConnectReco);
inline constexpr auto kConnectRecoReqW = make_layout(212, true, defs::kConnectReco);
inline constexpr auto kUnbindReq = make_layout(113, false, defs::kEmpty);
inline constexpr auto kLoadProfileReq = make_layout(114, false, defs::kLoadProfile);
inline constexpr auto kLoadProfileReqW = make_layout(214, true, defs::kLoadProfile);
inline constexpr auto kUnloadContextReq = make_layout(115, false, defs::kUnloadContext);
inline constexpr auto kUnloadContextReqW = make_layout(215, true, defs::kUnloadContext);
inline constexpr auto kBeginRecoReq = make_layout(116, false, defs::kBeginReco);
inline constexpr auto kBeginRecoReqW = make_layout(216, true, defs::kBeginReco);
inline constexpr auto kEndRecoReq = make_layout(117, false, defs::kConnection);
inline constexpr auto kGetResultsReq = make_layout(118, false, defs::kGetResults);
inline constexpr auto kGetResultsReqW = make_layout(218, true, defs::kGetResults);
inline constexpr auto kDefineContextReq = make_layout(119, false, defs::kDefineContext);
inline constexpr auto kDefineContextReqW = make_layout(219, true, defs::kDefineContext);
inline constexpr auto kConfigureRecoReq = make_layout(120, false, defs::kConfigureReco);
inline constexpr auto kConfigureRecoReqW = make_layout(220, true, defs::kConfigureReco);
inline constexpr auto kConnectTtsReq = make_layout(130, false, defs::kConnectTts);
inline constexpr auto kConnectTtsReqW = make_layout(230, true, defs::kConnectTts);
inline constexpr auto kSynthTextReq = make_layout(132, false, defs::kSynthText);
inline constexpr auto kSynthTextReqW = make_layout(232, true, defs::kSynthText);
inline constexpr auto kEndSynthReq = make_layout(133, false, defs::kConnection);
inline constexpr auto kSynthFileReq = make_layout(134, false, defs::kSynthFile);
inline constexpr auto kSynthFileReqW = make_layout(234, true, defs::kSynthFile);
inline constexpr auto kConfigureTtsReq = make_layout(135, false, defs::kConfigureTts);
inline constexpr auto kConfigureTtsReqW = make_layout(235, true, defs::kConfigureTts);
inline constexpr auto kConnectNluReq = make_layout(140, false, defs::kConnectNlu);
inline constexpr auto kNluCommandReq = make_layout(142, false, defs::kNluCommand);
inline constexpr auto kTraceReq = make_layout(160, false, defs::kTrace);

inline constexpr auto kResultAnswer = make_layout(0, false, defs::kResult);
inline constexpr auto kConnectAnswer = make_layout(0, false, defs::kConnectAnswer);
inline constexpr auto kResultsAnswer = make_layout(118, false, defs::kResults);
inline constexpr auto kResultsAnswerW = make_layout(218, true, defs::kResultsWide);
inline constexpr auto kNluAnswer = make_layout(142, false, defs::kNluAnswer);

static_assert(kBeginRecoReq.size == 1471);
static_assert(kResultsAnswer.size == 13619);
static_assert(kDefineContextReq.size == 7082);
static_assert(kBeginRecoReqW.off("begin_mode") == 2838);
static_assert(kDefineContextReqW.off("params") == 12154);
static_assert(kSynthTextReqW.off("attributes") == 14090);
static_assert(kResultsAnswerW.size == 12114);

// A request code's name, record length and answer length.
struct RequestInfo {
  std::int16_t code;
  const char* name;
  std::uint32_t request;
  std::uint32_t response;
};
inline constexpr RequestInfo kRequests[] = {
    {100, "Initialize Session", kInitSessionReq.size, 4},
    {111, "Disconnect Reco", 4, 4},
    {112, "Connect Reco Engine", kConnectRecoReq.size, 8},
    {113, "Unbind", 0, 0},
    {114, "Load Context Profile", kLoadProfileReq.size, 4},
    {115, "Unload Context", kUnloadContextReq.size, 4},
    {116, "Begin Recognition", kBeginRecoReq.size, 4},
    {117, "End Recognition", 4, 4},
    {118, "Get Results", 4, kResultsAnswer.size},
    {119, "Define Context", kDefineContextReq.size, 4},
    {120, "Configure Reco", kConfigureRecoReq.size, 4},
    {130, "Connect TTS Engine", kConnectTtsReq.size, 8},
    {131, "Disconnect TTS", 4, 4},
    {132, "Synthesise Text", kSynthTextReq.size, 4},
    {133, "End Synthesis", 4, 4},
    {134, "Synthesise File", kSynthFileReq.size, 4},
    {135, "Configure TTS", kConfigureTtsReq.size, 4},
    {140, "Connect NLU Engine", kConnectNluReq.size, 8},
    {141, "Disconnect NLU", 4, 4},
    {142, "NLU Command", kNluCommandReq.size, kNluAnswer.size},
    {160, "!!unknown!!", kTraceReq.size, 4},
    {212, "Connect Reco Engine", kConnectRecoReqW.size, 8},
    {214, "Load Context Profile", kLoadProfileReqW.size, 4},
    {215, "Unload Context", kUnloadContextReqW.size, 4},
    {216, "Begin Recognition", kBeginRecoReqW.size, 4},
    {218, "Get Results", 4, kResultsAnswerW.size},
    {219, "Define Context", kDefineContextReqW.size, 4},
    {220, "Configure Reco", kConfigureRecoReqW.size, 4},
    {230, "Connect TTS Engine", kConnectTtsReqW.size, 8},
    {232, "Synthesise Text", kSynthTextReqW.size, 4},
    {233, "End Synthesis", 4, 4},
    {234, "Synthesise File", kSynthFileReqW.size, 4},
    {235, "Configure TTS", kConfigureTtsReqW.size, 4},
};

inline const RequestInfo* request_info(std::int16_t code) {
  for (const RequestInfo& r : kRequests)
    if (r.code == code) return &r;
  return nullptr;
}
inline const char* request_name(std::int16_t code) {
  const RequestInfo* r = request_info(code);
  return r != nullptr ? r->name : "!!unknown!!";
}

// ---- Codec --------------------------------------------------------------------

// Writes a record into a buffer of at least layout.size bytes, zero-filled
// first. Texts longer than their width are cut, their NUL kept.
class RecordWriter {
 public:
  template <std::size_t N>
  RecordWriter(void* buf, const Layout<N>& l) : p_(static_cast<std::uint8_t*>(buf)) {
    std::memset(p_, 0, l.size);
  }
  void i32(const Field& f, std::int32_t v, std::uint32_t i = 0) { put_i32(p_, f.at(i), v); }
  void text(const Field& f, std::string_view s, std::uint32_t i = 0) {
    const std::size_t n = s.size() < f.chars ? s.size() : f.chars - 1;
    if (f.unit == 1) {
      std::memcpy(p_ + f.at(i), s.data(), n);
      return;
    }
    for (std::size_t k = 0; k < n; ++k) put_unit(f.at(i) + 2 * k, static_cast<unsigned char>(s[k]));
  }
  void text(const Field& f, std::u16string_view s, std::uint32_t i = 0) {
    const std::size_t n = s.size() < f.chars ? s.size() : f.chars - 1;
    for (std::size_t k = 0; k < n; ++k) put_unit(f.at(i) + 2 * k, s[k]);
  }
  void bytes(const Field& f, const void* data, std::uint32_t n, std::uint32_t i = 0) {
    std::memcpy(p_ + f.at(i), data, n < f.size ? n : f.size);
  }

 private:
  void put_unit(std::uint32_t off, char16_t c) {
    p_[off] = static_cast<std::uint8_t>(c & 0xFF);
    p_[off + 1] = static_cast<std::uint8_t>(c >> 8);
  }
  std::uint8_t* p_;
};

// Reads a record of which `length` bytes arrived: a field beyond them reads
// as zero or as no text; a text without its NUL within its width is none.
class RecordReader {
 public:
  RecordReader(const void* buf, std::uint32_t length)
      : p_(static_cast<const std::uint8_t*>(buf)), len_(length) {}
  std::int32_t i32(const Field& f, std::uint32_t i = 0) const {
    return f.at(i) + 4 <= len_ ? get_i32(p_, f.at(i)) : 0;
  }
  std::optional<std::string> text(const Field& f, std::uint32_t i = 0) const {
    if (f.unit != 1) return std::nullopt;
    const std::uint32_t at = f.at(i);
    const std::uint32_t room = at >= len_ ? 0 : (len_ - at < f.size ? len_ - at : f.size);
    const void* nul = std::memchr(p_ + at, 0, room);
    if (nul == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(p_ + at),
                       static_cast<const std::uint8_t*>(nul) - (p_ + at));
  }
  std::optional<std::u16string> text16(const Field& f, std::uint32_t i = 0) const {
    if (f.unit != 2) return std::nullopt;
    std::u16string out;
    for (std::uint32_t at = f.at(i), k = 0; k < f.chars && at + 2 <= len_; ++k, at += 2) {
      const char16_t c = static_cast<char16_t>(p_[at] | (p_[at + 1] << 8));
      if (c == 0) return out;
      out += c;
    }
    return std::nullopt;
  }

 private:
  const std::uint8_t* p_;
  std::uint32_t len_;
};

}  // namespace kq
