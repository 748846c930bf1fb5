// Control files: one variable per line, its name the first word and its
// value the second. The startup file's pairs are kept in a small cache so
// that every later program start stores them without reading the file.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "apm.h"
#include "rxrun.h"
#include "rxvar.h"
#include "vsbase/stream.h"

namespace rxrun {

namespace {

constexpr int32_t kLineMax = 4145;
using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// The name and value of a variable line; false for a comment or a name
// that is empty or longer than 16 characters.
bool parse(const char* line, std::string* name, std::string* value) {
  if (line[0] == '*') return false;
  std::vector<char> word(APM_VALUE_WORD_MAX + 1);
  int16_t at = 0;
  vmsmpars(line, word.data(), &at);
  *name = word.data();
  const char after = line[at];
  if (name->empty() || (after != '\0' && after != ' ' && after != '"' && after != '\''))
    return false;
  vmsmpars(line, word.data(), &at);
  *value = word.data();
  return true;
}

// Calls `each` (name, value) for every variable line of `file`; stops
// when it answers false.
template <typename Each>
void each_line(FILE* file, Each each) {
  std::vector<char> line(kLineMax + 1);
  int32_t cut = 0;
  std::string name, value;
  while (apm_read_line(file, line.data(), kLineMax + 1, &cut) >= 0)
    if (parse(line.data(), &name, &value) && !each(name, value)) return;
}

}  // namespace

bool ControlFiles::is_startup(const std::string& path) const {
  return !startup_.empty() && strcasecmp(path.c_str(), startup_.c_str()) == 0;
}

void ControlFiles::offer(const std::string& name, const std::string& value) {
  if (count_ < 0 || filled_) return;
  if (name.size() <= kCacheText && value.size() <= kCacheText && count_ < kCacheMax) {
    cache_.push_back({name, value});
    ++count_;
    return;
  }
  count_ = -1;
  cache_.clear();
  trace("CtlFile memory store failed");
}

int32_t ControlFiles::value(const std::string& path, const char* name, char* out, int size) {
  File f(vsbase::open_stream(path.c_str(), "r"), &std::fclose);
  if (!f) return 0;
  const bool startup = is_startup(path);
  bool found = false;
  each_line(f.get(), [&](const std::string& n, const std::string& v) {
    if (!found && strcasecmp(n.c_str(), name) == 0) {
      std::snprintf(out, static_cast<std::size_t>(size), "%s", v.c_str());
      found = true;
    }
    if (startup) offer(n, v);
    return startup || !found;
  });
  if (startup && count_ >= 0) filled_ = true;  // the pairs are offered once per file
  return 1;
}

int32_t ControlFiles::load(const std::string& path) {
  const bool startup = is_startup(path);
  if (startup && count_ > 0 && filled_) {
    for (const Pair& p : cache_)
      if (VarPut(p.name.c_str(), p.value.c_str()) == 0) return 0;
    return 1;
  }
  File f(vsbase::open_stream(path.c_str(), "r"), &std::fclose);
  if (!f) return 0;
  int32_t rc = 1;
  each_line(f.get(), [&](const std::string& n, const std::string& v) {
    if (VarPut(n.c_str(), v.c_str()) == 0) rc = 0;
    if (startup) offer(n, v);
    return true;
  });
  if (startup && count_ >= 0) filled_ = true;
  return rc;
}

}  // namespace rxrun
