// Startup files (lines of a name and a value) and the decoding of a step's
// parameters.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "apm.h"
#include "sttab.h"
#include "vsbase/stream.h"

namespace {

constexpr int32_t kLineMax = 4145;

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

}  // namespace

extern "C" {

int16_t vmsmpars(const char* line, char* word, int16_t* position) {
  int32_t at = *position;
  const int32_t limit = at == 0 ? APM_NAME_WORD_MAX : APM_VALUE_WORD_MAX;
  while (line[at] == ' ') ++at;
  char end = ' ';
  if (line[at] == '"' || line[at] == '\'') end = line[at++];
  int32_t n = 0;
  while (line[at] != '\0' && line[at] != '\n' && line[at] != end && n < limit)
    word[n++] = line[at++];
  word[n] = '\0';
  if (end != ' ' && line[at] == end) ++at;
  *position = static_cast<int16_t>(at);
  return 0;
}

int16_t vmsmstup(const char* path, char scope) {
  if (path == nullptr || path[0] == '\0') {
    vmsmlog("vms0053", nullptr);
    return -1;
  }
  File f(vsbase::open_stream(path, "r"), &std::fclose);
  if (!f) {
    if (scope == 'G' || scope == 'g') vmsmlog("vms0054", path);
    return -1;
  }
  std::vector<char> line(kLineMax + 1);
  std::vector<char> name(APM_VALUE_WORD_MAX + 1);
  std::vector<char> value(APM_VALUE_WORD_MAX + 1);
  int32_t cut = 0;
  while (apm_read_line(f.get(), line.data(), kLineMax + 1, &cut) >= 0) {
    if (line[0] == '*') continue;
    int16_t at = 0;
    vmsmpars(line.data(), name.data(), &at);
    vmsmpars(line.data(), value.data(), &at);
    if (name[0] == '\0') {
      vmsmlog("vms0055", nullptr);
      continue;
    }
    vmsvcvar(name.data(), scope);
    vmsvpvxx(name.data(), scope, value.data());
  }
  return 0;
}

int16_t vmsmprck(const char* path) {
  struct stat st {};
  return path != nullptr && stat(path, &st) == 0 && S_ISCHR(st.st_mode) ? 0 : -1;
}

int16_t vmsmdcod(STEP* step, int16_t* count, char* types, char** args) {
  int16_t last = 0;
  for (int16_t i = 0; i < ST_PARMS; ++i) {
    STPARM& p = step->parm[i];
    types[i] = p.type;
    args[i] = p.type != 0 ? p.value : nullptr;
    if (p.type != 0) last = static_cast<int16_t>(i + 1);
  }
  *count = last;
  return 0;
}

}  // extern "C"
