// The statement parser core behind both faces: CONFREAD (CFG_*, with the
// caller's PIB) and TEXTPARS (GCFG_*). A face supplies where its trace goes
// and how catalogue messages are formatted; everything else is here.
// Built as a static library with hidden symbols, so each face has its own
// trace switch and its own table of live work areas.
#pragma once

#include <cstdint>

#include "cfgparse.h"

namespace cfgcore {

enum class TraceKind {
  Enter,  // text: function name
  Exit,   // text: function name, value: result
  Arg,    // an argument or a detail, value shown when non-zero
  Fail,   // a failure, value: line or code
};

struct Face {
  void* ctx = nullptr;  // face's own argument (the PIB for CONFREAD)
  // Writes one parser trace line; called only while the trace switch is on.
  void (*trace)(void* ctx, TraceKind kind, const char* text, std::int32_t value) = nullptr;
  // Formats catalogue message msgno into buf (no writing); the message
  // function's result (negative: failed).
  std::int32_t (*format)(void* ctx, std::int32_t msgno, char* buf, const void* ins1,
                         const void* ins2) = nullptr;
};

// Sets the face's trace switch from PARSE_TRACE (called by every open).
void read_trace_switch();

std::uint16_t open(const Face& f, CFG_WORKAREA** work);
std::uint16_t close(const Face& f, CFG_WORKAREA* work);
std::uint16_t get_stmt(const Face& f, CFG_WORKAREA* work, const char* file, const char* keyword,
                       const char* value, std::uint32_t flags, CFG_STMT* stmt);
std::uint16_t get_substmt(const Face& f, CFG_WORKAREA* work, const char* text, const char* start,
                          const char* end, std::uint32_t mode, CFG_SUBSTMT* sub);
std::uint16_t get_string(const Face& f, CFG_WORKAREA* work, const char* text, const char* keyword,
                         std::uint32_t mode, CFG_VALUE* value);
std::uint16_t get_snum(const Face& f, CFG_WORKAREA* work, const char* text, std::int16_t* out);
std::uint16_t get_usnum(const Face& f, CFG_WORKAREA* work, const char* text, std::uint16_t* out);
std::uint16_t get_lnum(const Face& f, CFG_WORKAREA* work, const char* text, std::int32_t* out);
std::uint16_t get_ulnum(const Face& f, CFG_WORKAREA* work, const char* text, std::uint32_t* out);
std::uint16_t get_srange(const Face& f, CFG_WORKAREA* work, const char* text, CFG_SRANGE* out);
std::uint16_t get_trace(const Face& f, CFG_WORKAREA* work, const char* text, CFG_TRACEREC* out);
std::uint16_t error(const Face& f, CFG_WORKAREA* work, std::int32_t code, std::int32_t msgmode,
                    CFG_ERRMSG* out);

}  // namespace cfgcore
