// ADSI script parameter lists: the text record of a script in its ADSI
// script database, read into function descriptions.
#include "adsitls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "dbifc.h"

struct ADSILIST {
  std::vector<ADSIFUNC> functions;
};

namespace {

constexpr std::size_t kParmFields = 5;

// The fields of a line split at '|'.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const std::size_t bar = line.find('|', at);
    out.push_back(line.substr(at, bar == std::string_view::npos ? line.npos : bar - at));
    if (bar == std::string_view::npos) return out;
    at = bar + 1;
  }
}

// A whole number within 0 to 9999.
bool small_number(std::string_view f, int16_t* out) {
  if (f.empty() || f.size() > 4) return false;
  int v = 0;
  for (const char c : f) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = static_cast<int16_t>(v);
  return true;
}

bool copy_text(std::string_view f, char* to, std::size_t size, bool empty_ok) {
  if ((f.empty() && !empty_ok) || f.size() >= size || f.find('\0') != f.npos) return false;
  f.copy(to, f.size());
  to[f.size()] = '\0';
  return true;
}

bool parameter(const std::string_view* f, ADSIPARM& p) {
  if (f[0].size() != 1 || (f[0][0] != 'C' && f[0][0] != 'V')) return false;
  p.type = f[0][0];
  return copy_text(f[1], p.text, sizeof p.text, p.type == 'C') && small_number(f[2], &p.format) &&
         small_number(f[3], &p.length) && small_number(f[4], &p.alignment);
}

bool function(std::string_view line, ADSIFUNC& fn) {
  const std::vector<std::string_view> f = fields(line);
  if (f.size() < 2 || (f.size() - 2) % kParmFields != 0 ||
      (f.size() - 2) / kParmFields > ADSI_PARMS_MAX)
    return false;
  if (!copy_text(f[0], fn.name, sizeof fn.name, false) || !small_number(f[1], &fn.adsi_flag))
    return false;
  fn.count = static_cast<int16_t>((f.size() - 2) / kParmFields);
  for (int16_t i = 0; i < fn.count; ++i)
    if (!parameter(&f[2 + static_cast<std::size_t>(i) * kParmFields], fn.parms[i])) return false;
  return true;
}

}  // namespace

extern "C" {

int16_t ParseParameterList(const char* record, size_t length, ADSILIST** list) {
  *list = nullptr;
  std::string_view text(record, length);
  text = text.substr(0, text.find('\0'));
  auto parsed = std::make_unique<ADSILIST>();
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == text.npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    ADSIFUNC fn{};
    if (!function(line, fn)) return ADSI_RC_UNREADABLE;
    parsed->functions.push_back(fn);
  }
  *list = parsed.release();
  return 0;
}

int16_t LoadParameterList(ADSILIST** list, int16_t session, const char* file, const char* script) {
  *list = nullptr;
  if (script == nullptr || script[0] == '\0' || std::strlen(script) > ADSI_SCRIPT_MAX)
    return ADSI_RC_NOT_IN_FILE;
  char key[ADSI_KEY_LEN + 1];
  std::snprintf(key, sizeof key, "%-15.15sPARM", script);
  std::vector<char> record(ADSI_RECORD_LEN);
  int16_t length = 0;
  const int16_t rc =
      GetRecDA(session, file, "==", key, ADSI_KEY_LEN, 0, ADSI_RECORD_LEN, &length, record.data());
  if (rc != 0) return rc;
  return ParseParameterList(record.data(), static_cast<std::size_t>(length), list);
}

int32_t FindADSIFunction(const ADSILIST* list, ADSIFUNC* description, const char* function) {
  if (list == nullptr || function == nullptr) return 0;
  for (const ADSIFUNC& fn : list->functions)
    if (std::strcmp(fn.name, function) == 0) {
      *description = fn;
      return 1;
    }
  return 0;
}

void DeleteParameterList(ADSILIST* list) { std::unique_ptr<ADSILIST> owned(list); }

}  // extern "C"
