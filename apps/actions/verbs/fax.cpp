// Fax actions: a cover part from label and value variables and cover
// files, body parts from files and texts, parts removed, and the fax sent
// to the caller's machine.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "verbs.h"
#include "verbs_int.h"

namespace {

constexpr int32_t kTifFormat = 16;
constexpr int32_t kRawFormat = 17;
constexpr int32_t kOtherFormat = 18;
constexpr int32_t kNewPage = 19;
constexpr int32_t kSamePage = 20;
constexpr int16_t kPartFull = 37;

// Whether the name ends in the suffix (any case).
bool ends_with(const std::string& name, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  return name.size() >= n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
}

// A plain file name: not empty, no directory, drive or parent part.
bool plain_name(const char* name) {
  return name != nullptr && name[0] != '\0' && std::strpbrk(name, "/\\:") == nullptr &&
         std::strstr(name, "..") == nullptr;
}

bool cover_name(const char* name) {
  return plain_name(name) && (ends_with(name, ".TIF") || ends_with(name, ".FTF"));
}

int32_t file_format(const std::string& name) {
  if (ends_with(name, ".TIF") || ends_with(name, ".FTF")) return kTifFormat;
  if (ends_with(name, ".RAW")) return kRawFormat;
  return kOtherFormat;
}

FAXELEMENT element(int32_t part, const char* text, int32_t format, int32_t page) {
  FAXELEMENT e{};
  e.fax_part = part;
  e.fax_string = text;
  e.fax_format = format;
  e.fax_page = page;
  return e;
}

// The page of the optional page word: kNewPage for "YES" or none,
// kSamePage for "NO", 0 for another word.
int32_t page_word(int16_t count, const char* types, char** args) {
  if (count < 2) return kNewPage;
  const char* w = verbs::argument(count, types, args, 1);
  if (w != nullptr && strcasecmp(w, "YES") == 0) return kNewPage;
  if (w != nullptr && strcasecmp(w, "NO") == 0) return kSamePage;
  return 0;
}

// An add's result: 0, `full` for a full part, else 15 after the failure.
int16_t added(int16_t rc, int16_t full) {
  if (rc == 0) return 0;
  if (rc == -1 && va_srverrF() == kPartFull) {
    verbs::log_vms(499);
    return full;
  }
  vmsmverr(rc, va_srverrF());
  return verbs::kFailure;
}

// The cover's line n: the label, a blank, the value; false when either
// variable is missing.
bool cover_line(int n, std::string& line) {
  const std::string number = std::to_string(n);
  const char* label = vmsvgvar(("cover_label_" + number).c_str());
  const char* value = vmsvgvar(("cover_value_" + number).c_str());
  if (label == nullptr || value == nullptr) return false;
  line = std::string(label) + " " + value;
  return true;
}

// Adds the cover's elements: 0, or the result after the cover is removed.
int16_t add_cover(long lines, const char* first, const char* last) {
  const int16_t s = verbs::line();
  const auto failed = [s](int16_t result) {
    VAfaxRemove(s, VA_FAX_COVER);
    return result;
  };
  if (first != nullptr) {
    const FAXELEMENT e = element(VA_FAX_COVER, first, kTifFormat, kNewPage);
    if (added(VAfaxAddFileElement(s, &e), verbs::kFailure) != 0) return failed(verbs::kFailure);
  }
  for (int n = 1; n <= lines; ++n) {
    std::string line;
    try {
      if (!cover_line(n, line)) {
        VAfaxRemove(s, VA_FAX_COVER);
        verbs::log_vms(501);
        return 3;
      }
    } catch (const std::bad_alloc&) {
      verbs::log_vms(156);
      return failed(verbs::kFailure);
    }
    const FAXELEMENT e = element(VA_FAX_COVER, line.c_str(), 0, kSamePage);
    if (added(VAfaxAddTextElement(s, &e), verbs::kFailure) != 0) return failed(verbs::kFailure);
  }
  if (last != nullptr) {
    const FAXELEMENT e = element(VA_FAX_COVER, last, kTifFormat, kSamePage);
    if (added(VAfaxAddFileElement(s, &e), verbs::kFailure) != 0) return failed(verbs::kFailure);
  }
  return 0;
}

// The text with "\n" as a line feed and a backslash before another
// character dropped.
std::string unescaped(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\\' && p[1] != '\0') {
      ++p;
      out += *p == 'n' ? '\n' : *p;
    } else {
      out += *p;
    }
  }
  return out;
}

int16_t sent(int16_t rc) {
  return verbs::detail_result(
      rc,
      {{12, 0, 1}, {39, 504, 2}, {40, 505, 3}, {23, 505, 4}, {14, 0, 5}, {26, 0, 6}, {41, 0, 7}});
}

}  // namespace

extern "C" {

int16_t Fax_Add_Cover(int16_t count, const char* types, char** args) {
  VAfaxRemove(verbs::line(), VA_FAX_COVER);
  if (count == 0) {
    verbs::log_vms(272);
    return 1;
  }
  const char* n = verbs::argument(count, types, args, 0);
  const long lines = n != nullptr ? std::atol(n) : 0;
  if (lines < 1 || lines > 99) {
    verbs::log_vms(496);
    return 1;
  }
  // An empty file name stands for none.
  const char* first = verbs::argument(count, types, args, 1);
  const char* last = verbs::argument(count, types, args, 2);
  if (first != nullptr && first[0] == '\0') first = nullptr;
  if (last != nullptr && last[0] == '\0') last = nullptr;
  if ((first != nullptr && !cover_name(first)) || (last != nullptr && !cover_name(last)) ||
      (count > 1 && verbs::argument(count, types, args, 1) == nullptr) ||
      (count > 2 && verbs::argument(count, types, args, 2) == nullptr)) {
    verbs::log_vms(497);
    return 2;
  }
  return add_cover(lines, first, last);
}

int16_t Fax_Add_File(int16_t count, const char* types, char** args) {
  const char* file = verbs::argument(count, types, args, 0);
  if ((count != 1 && count != 2) || file == nullptr) {
    verbs::log_vms(272);
    return 1;
  }
  if (!plain_name(file)) {
    verbs::log_vms(500);
    return 1;
  }
  const int32_t page = page_word(count, types, args);
  if (page == 0) {
    verbs::log_vms(498);
    return 1;
  }
  const FAXELEMENT e = element(VA_FAX_BODY, file, file_format(file), page);
  return added(VAfaxAddFileElement(verbs::line(), &e), 2);
}

int16_t Fax_Add_Text(int16_t count, const char* types, char** args) {
  const char* text = verbs::argument(count, types, args, 0);
  if ((count != 1 && count != 2) || text == nullptr) {
    verbs::log_vms(272);
    return 1;
  }
  std::string copy;
  try {
    copy = unescaped(text);
  } catch (const std::bad_alloc&) {
    verbs::log_vms(471, "malloc in Fax_Add_Text failed");
    return verbs::kFailure;
  }
  const int32_t page = page_word(count, types, args);
  if (page == 0) {
    verbs::log_vms(498);
    return 2;
  }
  const FAXELEMENT e = element(VA_FAX_BODY, copy.c_str(), 0, page);
  return added(VAfaxAddTextElement(verbs::line(), &e), 3);
}

int16_t Fax_Remove(int16_t count, const char* types, char** args) {
  const char* word = verbs::argument(count, types, args, 0);
  if (count != 1 || word == nullptr) {
    verbs::log_vms(272);
    return 1;
  }
  const char* const parts[] = {"COVER", "BODY", "BOTH"};
  int32_t part = 0;
  for (int32_t i = 0; i < 3; ++i)
    if (strcasecmp(word, parts[i]) == 0) part = i + 1;
  if (part == 0) {
    verbs::log_vms(502);
    return 1;
  }
  const int16_t rc = VAfaxRemove(verbs::line(), part);
  if (rc == 0) return 0;
  if (rc == 25) return 2;
  vmsmverr(rc, va_srverrF());
  return verbs::kFailure;
}

int16_t Fax_Send(int16_t count, const char* types, char** args) {
  FAXSENDHEADER header{};
  if (count > 0) {
    const char* mode = verbs::argument(count, types, args, 0);
    if (mode != nullptr && strcasecmp(mode, "NO") == 0) {
      header.fax_hdr = 0x8000;
    } else if (mode != nullptr && strcasecmp(mode, "YES") == 0) {
      header.fax_hdr = 0x4000;
    } else if (mode == nullptr || strcasecmp(mode, "CONFIG") != 0) {
      verbs::log_vms(503);
      return 1;
    }
  }
  const std::time_t start = std::time(nullptr);
  const int16_t rc = VAfaxSend(verbs::line(), nullptr, &header);
  if (verbs_call_stats_on() != 0)
    create_put_var("cs_faxtime", std::to_string(std::time(nullptr) - start).c_str(), 4);
  return sent(rc);
}

}  // extern "C"

VS_PLUGIN_EXPORT(Fax_Add_Cover, ACTION_FN);
VS_PLUGIN_EXPORT(Fax_Add_File, ACTION_FN);
VS_PLUGIN_EXPORT(Fax_Add_Text, ACTION_FN);
VS_PLUGIN_EXPORT(Fax_Remove, ACTION_FN);
VS_PLUGIN_EXPORT(Fax_Send, ACTION_FN);
