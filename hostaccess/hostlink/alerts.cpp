// Alerts: the user exit USRALERT and the alert transport ALRTX, both
// loaded from the installation directory only; ALARMLIB.CFG read once.
#include <cstring>

#include "gparm.h"
#include "hostlink_int.h"
#include "textpars.h"
#include "vsbase/path.h"

namespace hostlink {
namespace {

std::string install_module(const char* name) { return vsbase::program_dir() + "/" + name; }

void probe_installed(Alerts& s) {
  char feature[16] = {};
  getgparm("VSGBL.CFG", "feature1", feature, sizeof feature - 1);
  if (feature[0] != 'Y' && feature[0] != 'y') return;
  s.usralert = vs::Module(install_module("USRALERT").c_str());
  s.probe = reinterpret_cast<USRALERT_PROBE_FN>(s.usralert.entry("AlertsProbe"));
  if (s.probe == nullptr) s.usralert.reset();
  s.user_exit = s.probe != nullptr;
}

bool keyword_is(Server& s, CFG_WORKAREA* w, const char* stmt, const char* key, const char* expect,
                const char* complaint, std::string* out) {
  CFG_VALUE v{};
  const std::uint16_t rc = GCFG_GetString(w, stmt, key, 1, &v);
  const std::string value = rc == CFG_OK && v.pszValue != nullptr ? v.pszValue : "";
  if (rc == CFG_OK && (expect == nullptr || value == expect)) {
    if (out != nullptr) *out = value;
    return true;
  }
  server_trace(s, "%s", complaint);
  server_trace(s, "RC from GCFG_GetString was %d ", rc);
  server_trace(s, "Value returned was %s", value.c_str());
  return false;
}

void proc_config(Server& srv, Alerts& s) {
  CFG_WORKAREA* w = nullptr;
  if (GCFG_Open(nullptr, &w) != CFG_OK) {
    server_trace(srv, "Could not open session with Config Parser");
    return;
  }
  CFG_STMT st{};
  const char* file = "ALARMLIB.CFG";
  if (GCFG_GetStmt(w, file, "TYPE=", "ALERTS", 1, &st) != CFG_OK) {
    server_trace(srv, "%s does not exist or contains an invalid or missing TYPE=", file);
  } else {
    std::string ppno;
    s.alarm_valid =
        keyword_is(srv, w, st.pszStmt, "TYPE=", "ALERTS", "Invalid or missing TYPE=ALERT",
                   nullptr) &&
        keyword_is(srv, w, st.pszStmt, "CONNECT=", "HX", "Invalid or missing CONNECT=HX",
                   nullptr) &&
        keyword_is(srv, w, st.pszStmt, "PPNO=", nullptr, "Invalid or missing PPNO=", &ppno);
    s.ppno = ppno.substr(0, 8);
  }
  if (GCFG_Close(w) != CFG_OK) server_trace(srv, "Unable to close session with config parser");
}

std::string sys_data(const char* key) {
  char out[256] = {};
  GetSysData(key, out);
  return out;
}

}  // namespace

std::string convert_version(const std::string& text) {
  std::string v = text.substr(0, 8);
  std::vector<std::string> parts;
  for (;;) {
    parts.clear();
    std::size_t at = 0;
    for (;;) {
      const std::size_t dot = v.find('.', at);
      parts.push_back(v.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
      if (dot == std::string::npos) break;
      at = dot + 1;
    }
    if (parts.size() >= 3) break;
    v = v.empty() ? "0.0.0" : v + ".0";
  }
  std::string out;
  for (int i = 0; i < 3; ++i) {
    std::string p = parts[static_cast<std::size_t>(i)].substr(0, 2);
    while (p.size() < 2) p = "0" + p;
    out += p;
  }
  return out;
}

std::int32_t server_send_alert(Server& s, const char* type, const char* resource,
                               const char* detail, std::int32_t a, std::int32_t b, std::int32_t c,
                               const char* text) {
  if (!s.alerts) return HL_RC_ALERT_OFF;
  Alerts& al = *s.alerts;
  std::call_once(al.once, [&s, &al] {
    probe_installed(al);
    proc_config(s, al);
  });
  std::int32_t rc = al.alarm_valid ? 0 : HL_RC_ALERT_OFF;
  if (al.user_exit) al.probe(type, resource, detail, a, b, c, text, 0);
  if (rc == 0) {
    // Loaded for this alert only.
    vs::Module alrtx(install_module("ALRTX").c_str());
    CS_RC erc = CS_RC_OK;
    auto send = reinterpret_cast<ALRTX_SENDALERT_FN>(alrtx.entry("SendAlert", &erc));
    const std::string product = sys_data("Company") + " " + sys_data("ProdNameShort");
    const std::string version = convert_version(sys_data("CurrentVersion"));
    if (!alrtx) {
      issue_msg(s, 2219);
      issue_msg(s, 2220);
      rc = HL_RC_ALERT_OFF;
    } else if (send == nullptr) {
      const std::int32_t code = static_cast<std::int32_t>(erc);
      issue_msg(s, 2185, "_SendAlert", &code);
      issue_msg(s, 2220);
      rc = HL_RC_ALERT_OFF;
    } else if (send(type, resource, detail, product.c_str(), version.c_str(), al.ppno.c_str(), a, b,
                    c, "CPVR", text) != 0) {
      rc = 1;
    }
  }
  server_trace(s, "ServerSendAlert RC=%d", rc);
  return rc;
}

}  // namespace hostlink
