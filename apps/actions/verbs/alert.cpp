// Send_Alert: an operator alert from the voice application, raised
// through the alert library with the node and application names.
#include <cstring>
#include <string>

#include "gparm.h"
#include "verbs.h"
#include "verbs_int.h"

namespace {

constexpr std::size_t kNameMax = 8;
constexpr uint16_t kAlertCode1 = 0xB000;  // -20480
constexpr uint16_t kAlertCode2 = 4096;

std::string cut(const char* text) {
  return std::string(text != nullptr ? text : "").substr(0, kNameMax);
}

}  // namespace

extern "C" int16_t Send_Alert(int16_t count, const char* types, char** args) {
  const char* id = verbs::argument(count, types, args, 0);
  const char* text = verbs::argument(count, types, args, 1);
  if (count != 2 || !verbs::length_in(id, 1, kNameMax) || !verbs::length_in(text, 1, SIZE_MAX)) {
    verbs::log_vms(272);
    return 2;
  }
  char node[kNameMax + 1] = {};
  getgparm(GPARM_GLOBAL_FILE, "zoz_name", node, kNameMax);
  const std::string application = cut(vmsvgvar("application_name"));
  return vmsSendAlert(node, application.c_str(), id, kAlertCode1, kAlertCode2, 0, text);
}

VS_PLUGIN_EXPORT(Send_Alert, ACTION_FN);
