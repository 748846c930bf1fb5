// Branch on a key or word by the keypad rule or a mapping written in the
// step; Telephony Server resources attached to and detached from the
// application's session.
#include <strings.h>

#include <array>
#include <cctype>
#include <cstring>

#include "verbs.h"
#include "verbs_int.h"

namespace {

constexpr int16_t kNoMatch = 12;
constexpr int16_t kBranchFault = 13;
constexpr std::size_t kEdges = 16;
constexpr std::size_t kRowLength = 49;  // characters of one edge's row

// The mapping table: the characters selecting each result edge. The
// module's per-process state: one thread calls the actions.
using Row = std::array<char, kRowLength + 1>;
using Table = std::array<Row, kEdges>;

Table& table() {
  static Table t;
  return t;
}

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// The edge an edge character names, or -1.
int edge_of(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c == '*') return 10;
  if (c == '#') return 11;
  return -1;
}

// The previous character that is not a blank at or before `at`, or -1.
long previous(const char* text, long at) {
  while (at >= 0 && text[at] == ' ') --at;
  return at;
}

// Reads the mapping from its end backwards into the cleared table: each
// group's characters go to the start of its edge's row in reverse order.
// False when it does not parse or a group does not fit its row.
bool parse_mapping(const char* text) {
  for (Row& r : table()) r.fill('\0');
  long at = previous(text, static_cast<long>(std::strlen(text)) - 1);
  while (at >= 0) {
    const int edge = edge_of(text[at]);
    if (edge < 0) return false;
    at = previous(text, at - 1);
    if (at < 0 || text[at] != '=') return false;
    Row& row = table()[static_cast<std::size_t>(edge)];
    std::size_t n = 0;
    for (at = previous(text, at - 1); at >= 0 && text[at] != ':'; at = previous(text, at - 1)) {
      if (n == kRowLength) return false;
      row[n++] = text[at];
    }
    if (at >= 0) at = previous(text, at - 1);  // past the ':'
  }
  return true;
}

// The last edge whose row holds the character, or kNoMatch.
int16_t mapped(char c, bool with_case) {
  int16_t selected = kNoMatch;
  for (std::size_t edge = 0; edge < kEdges; ++edge)
    for (const char* p = table()[edge].data(); *p != '\0'; ++p)
      if (*p == c || (!with_case && upper(*p) == upper(c))) selected = static_cast<int16_t>(edge);
  return selected;
}

// The keypad rule: a digit, 'C' or 'H' (10), 'T' (11).
int16_t keypad(char c, bool with_case) {
  if (c >= '0' && c <= '9') return static_cast<int16_t>(c - '0');
  const char k = with_case ? c : upper(c);
  if (k == 'C' || k == 'H') return 10;
  if (k == 'T') return 11;
  return kNoMatch;
}

struct Resource {
  const char* name;
  int16_t type;
};

constexpr Resource kResources[] = {{"TTS", VA_RES_TTS},  {"VR", VA_RES_VR},   {"TDD", VA_RES_TDD},
                                   {"ADSI", VA_RES_ADS}, {"FAX", VA_RES_FAX}, {"EC", VA_RES_EC}};

// The resource type of the name (any case), or 0.
int16_t resource_type(const char* name) {
  for (const Resource& r : kResources)
    if (strcasecmp(r.name, name) == 0) return r.type;
  return 0;
}

constexpr int16_t kDetailAttached = 21;
constexpr int16_t kDetailUnavailable = 14;
constexpr int16_t kDetailUnknownType = 12;

}  // namespace

extern "C" {

int16_t Branch(int16_t count, const char* types, char** args) {
  const char* value = verbs::argument(count, types, args, 0);
  if (value == nullptr) {
    verbs::log_vms(96);
    return kBranchFault;
  }
  const char* rule = verbs::argument(count, types, args, 1);
  const bool with_case = rule != nullptr && (rule[0] == 'Y' || rule[0] == 'y');
  const char* mapping = verbs::argument(count, types, args, 2);
  if (mapping == nullptr) return keypad(value[0], with_case);
  if (!parse_mapping(mapping)) {
    verbs::log_vms(98);
    return kBranchFault;
  }
  return value[0] == '\0' ? kNoMatch : mapped(value[0], with_case);
}

int16_t Assign_Resource(int16_t count, const char* types, char** args) {
  const char* name = verbs::argument(count, types, args, 0);
  if (name == nullptr) {
    verbs::log_vms(93, "NULL");
    return 3;
  }
  const int16_t type = resource_type(name);
  if (type == 0) {
    verbs::log_vms(93, name);
    return 2;
  }
  const char* needs = verbs::argument(count, types, args, 1);
  if (needs != nullptr && needs[0] == '\0') needs = nullptr;
  const int16_t rc = VAattach(verbs::line(), type, needs);
  if (rc == 0) return 0;
  const int16_t detail = va_srverrF();
  if (rc == -1 && detail == kDetailAttached) return 0;
  if (rc == -1 && detail == kDetailUnavailable) return 1;
  if (rc == -1 && detail == kDetailUnknownType) {
    verbs::log_vms(150, name);
    return 2;
  }
  vmsmverr(rc, detail);
  return 2;
}

int16_t Free_Resource(int16_t count, const char* types, char** args) {
  const char* name = verbs::argument(count, types, args, 0);
  const int16_t type = name != nullptr ? resource_type(name) : 0;
  if (type == 0) {
    verbs::log_vms(92, name != nullptr ? name : "NULL");
    return 2;
  }
  const int16_t rc = VAdetach(verbs::line(), type);
  if (rc == 0) return 0;
  const int16_t detail = va_srverrF();
  if (rc == -1 && detail == kDetailUnavailable) return 1;
  vmsmverr(rc, detail);
  return 2;
}

}  // extern "C"

VS_PLUGIN_EXPORT(Branch, ACTION_FN);
VS_PLUGIN_EXPORT(Assign_Resource, ACTION_FN);
VS_PLUGIN_EXPORT(Free_Resource, ACTION_FN);
