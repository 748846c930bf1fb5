// The names of an application's language-dependent files.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

#include "apm.h"
#include "gparm.h"
#include "sttab.h"

namespace {

struct Language {
  char letter;
  const char* code;
};

// Searched in this order; the first match wins.
constexpr Language kLanguages[] = {
    {'a', "TC"}, {'b', "BP"}, {'c', "CF"}, {'d', "DU"}, {'e', "US"}, {'f', "FR"}, {'g', "GE"},
    {'h', "DA"}, {'i', "IT"}, {'j', "JP"}, {'k', "NO"}, {'l', "MS"}, {'m', "SF"}, {'n', "SG"},
    {'o', "SI"}, {'p', "PO"}, {'q', "AF"}, {'r', "CN"}, {'s', "CS"}, {'t', "CA"}, {'u', "UK"},
    {'v', "AR"}, {'w', "SW"}, {'x', "FL"}, {'y', "BF"}, {'z', "KO"}, {'0', "LX"}, {'1', "C1"},
    {'2', "C2"}, {'3', "C3"}, {'4', "C4"}, {'5', "C5"}, {'6', "TK"}, {'7', "MA"}, {'9', "FL"}};

constexpr const char* kSuffix[] = {"DLL", "SEG", "VLM", "TXS", "ADS"};
constexpr const char* kShortSuffix[] = {"DL", "SG", "PR", "TX", "AD"};
constexpr int16_t kTypes = 5;

const Language* by_code(const char* text) {
  const char c0 = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  const char c1 = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
  for (const Language& l : kLanguages)
    if (l.code[0] == c0 && l.code[1] == c1) return &l;
  return nullptr;
}

const Language* by_letter(char letter) {
  const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  for (const Language& l : kLanguages)
    if (l.letter == c) return &l;
  return nullptr;
}

const std::string& own_node() {
  static std::once_flag once;
  static std::string node;
  std::call_once(once, [] {
    char value[9] = {};
    getgparm("VSGBL.CFG", "zoz_name", value, 8);
    node = value;
  });
  return node;
}

int16_t node_form(const char* node) {
  if (node == nullptr || node[0] == '\0' || strcasecmp(node, own_node().c_str()) == 0) return 2;
  int32_t version = 0;
  if (vmsqversion(node, 30, &version) != 0) return 2;
  return version < 300 ? 1 : 2;
}

}  // namespace

extern "C" {

int16_t GetVoiceLangCodeVer(char* out, const char* language, int16_t form) {
  if (out == nullptr || language == nullptr) return 1;
  const std::size_t n = std::strlen(language);
  if (form == 1) {
    if (n >= 2) {
      const Language* l = by_code(language);
      if (l == nullptr) return 2;
      out[0] = l->letter;
    } else {
      if (n == 0) return 2;
      out[0] = language[0];
    }
    out[1] = '\0';
    return 0;
  }
  if (form != 2) return 1;
  if (n >= 3) {
    const Language* l = by_letter(language[0]);
    if (l == nullptr) return 2;
    std::strcpy(out, l->code);
  } else {
    if (n == 0) return 2;
    std::strcpy(out, language);
  }
  return 0;
}

int16_t GetVoiceLangFilename(char* name, int16_t type, const char* language, int16_t form) {
  if (name == nullptr || language == nullptr) return 1;
  if (form == 0) {
    const std::size_t n = std::strlen(language);
    if (n == 1)
      form = 1;
    else if (n == 2)
      form = 2;
    else
      return 1;
  }
  if ((form != 1 && form != 2) || type < 0 || type >= kTypes) return 1;
  char code[4] = {};
  if (const int16_t rc = GetVoiceLangCodeVer(code, language, form); rc != 0) return rc;
  std::string add;
  if (form == 1)
    add = std::string(".") + kShortSuffix[type] + code;
  else if (type == 0)
    add = code;
  else
    add = std::string("_") + code + "." + kSuffix[type];
  std::strcat(name, add.c_str());
  return 0;
}

int16_t GetNodeVoiceLangFilename(char* name, int16_t type, const char* language, const char* node) {
  const int16_t form = node_form(node);
  const std::string kept = name != nullptr ? name : "";
  const int16_t rc = GetVoiceLangFilename(name, type, language, form);
  if (rc == 0 || name == nullptr) return rc;
  std::strcpy(name, kept.c_str());
  return GetVoiceLangFilename(name, type >= 0 && type < kTypes ? type : 2, "US_English", form);
}

}  // extern "C"
