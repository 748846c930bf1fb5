// Trace lines and operator messages of the speech server.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cstrace.h"
#include "msgcat.h"
#include "nmlog.h"
#include "speechmg.h"
#include "vsbase/stream.h"

namespace speechmg {

Trace::Trace(PATH_ENTRY* e, const std::uint8_t* flags, const char* routine)
    : file_(e != nullptr ? e->trace_file : nullptr),
      flags_(flags),
      depth_(e != nullptr ? &e->trace_depth : &local_depth_),
      routine_(routine) {
  if (flags_ != nullptr && flags_[0] != 0)
    rur_com_trace(0, file_, flags_, depth_, TRACE_FLOW, TRACE_ENTER, routine_, 0, 0);
}

Trace::~Trace() {
  if (flags_ != nullptr && flags_[0] != 0)
    rur_com_trace(0, file_, flags_, depth_, TRACE_FLOW, TRACE_EXIT_RC, routine_, rc_, 0);
}

void Trace::line(std::int32_t type, const char* fmt, va_list ap) {
  if (flags_ == nullptr || flags_[0] == 0) return;
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  rur_com_trace(0, file_, flags_, depth_, type, 0, text, 0, 0);
}

void Trace::error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  line(TRACE_EVENT, fmt, ap);
  va_end(ap);
}

void Trace::detail(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  line(TRACE_DETAIL, fmt, ap);
  va_end(ap);
}

InitTraceFile::InitTraceFile(PATH_ENTRY* e, const std::uint8_t* flags, bool create) : entry_(e) {
  if (e == nullptr || flags == nullptr || flags[0] == 0 || e->trace_file != nullptr) return;
  opened_ = vsbase::open_stream("KQINITTR.OUT", create ? "wb" : "ab");
  e->trace_file = opened_;
}

InitTraceFile::~InitTraceFile() {
  if (opened_ == nullptr) return;
  entry_->trace_file = nullptr;
  std::fclose(opened_);
}

void message(std::int32_t number, const void* insert1, const void* insert2) {
  rur_com_msg(0, number, MSG_TO_HANDLE, nullptr, insert1, insert2, "E");
  char text[MSG_FORMATTED_MAX + 64] = {};
  const std::int32_t n =
      rur_com_msg(0, number, MSG_TO_BUFFER + MSG_PREFIX, text, insert1, insert2, "E");
  if (n > 0) rur_msg_file(text, static_cast<std::int32_t>(std::strlen(text)));
}

void message_s(std::int32_t number, const std::string& a) { message(number, a.c_str()); }
void message_i(std::int32_t number, std::int32_t a) { message(number, &a); }
void message_ii(std::int32_t number, std::int32_t a, std::int32_t b) { message(number, &a, &b); }

void about_slot(const Session& s) {
  char applic[kq::kApplicName + 1] = {};
  std::memcpy(applic, s.slot + kq::slot::applic, kq::kApplicName);
  message(5310, applic, &s.index);
}

void nt_error(Trace& t, std::int32_t pos, const char* fun, const std::string& params,
              std::int32_t err) {
  t.error("NT error - pos %d, fun %s, params %s, error %d", pos, fun, params.c_str(), err);
  message_i(5307, pos);
  message(5308, fun, params.c_str());
  message_i(5309, err);
}

}  // namespace speechmg
