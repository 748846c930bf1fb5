// Operator messages and alerts of the monitor.
#include <cstdlib>
#include <cstring>

#include "alarmlib.h"
#include "cstrace.h"
#include "msgcat.h"
#include "nmlog.h"
#include "sesmon.h"
#include "vsbase/forever.h"

namespace sesmon {

Monitor& the_monitor() {
  static vsbase::Forever<Monitor> m;
  return *m;
}

void srv_event(const std::uint8_t* flags, PATH_ENTRY* entry, const char* text, std::int32_t value) {
  if (flags == nullptr || flags[0] == 0 || entry == nullptr) return;
  std::int32_t depth = 0;
  rur_com_trace(0, entry->trace_file, flags, &depth, TRACE_EVENT, 0, text, value, 0);
}

void message(std::int32_t number, const void* i1, const void* i2) {
  Monitor& m = the_monitor();
  const std::int32_t pfx = m.prefix ? MSG_PREFIX : 0;
  rur_com_msg(0, number, MSG_TIME_TO_HANDLE + pfx, nullptr, i1, i2, m.lang.c_str());
  char text[MSG_FORMATTED_MAX + 64] = {};
  if (rur_com_msg(0, number, MSG_TO_BUFFER + pfx, text, i1, i2, m.lang.c_str()) > 0)
    rur_msg_file(text, static_cast<std::int32_t>(std::strlen(text)));
}

void message_si(std::int32_t number, const std::string& s, std::int32_t i) {
  message(number, s.c_str(), &i);
}
void message_s(std::int32_t number, const std::string& s) { message(number, s.c_str()); }
void message_i(std::int32_t number, std::int32_t i) { message(number, &i); }

std::string text_of(std::int32_t number, const void* i1, const void* i2) {
  Monitor& m = the_monitor();
  char text[MSG_FORMATTED_MAX + 64] = {};
  if (rur_com_msg(0, number, MSG_TO_BUFFER, text, i1, i2, m.lang.c_str()) < 0) return {};
  return text;
}

void do_alert(const std::string& resource, std::uint16_t cls, std::uint16_t kind,
              std::uint16_t code, std::int32_t msg, const std::string& insert) {
  Monitor& m = the_monitor();
  const std::string text = text_of(msg, insert.c_str());
  rur_send_alert(m.node.c_str(), m.server.c_str(), resource.c_str(), cls, kind, code, text.c_str());
}

void config_alert() {
  do_alert(" ", 0xB000, 0x8000, 0x3100, kMsgConfigFailed, the_monitor().server);
}

}  // namespace sesmon
