// The voice languages of "TAMDLANG.NME" and the look-up of the current
// `voice_language`.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "apm.h"
#include "vsbase/path.h"
#include "vsbase/stream.h"

namespace {

constexpr char kLangFile[] = "TAMDLANG.NME";
constexpr std::size_t kVlangLineMax = 2098;

struct Languages {
  std::mutex mu;
  bool loaded = false;
  bool missing = false;                         // no file: US_English stands for every language
  std::vector<std::unique_ptr<VLANG>> entries;  // owns the list's nodes
  VLANG* list = nullptr;                        // reverse file order
  VLANG* last = nullptr;                        // the entry found last
};

Languages& languages() {
  static Languages l;
  return l;
}

VLANG* push(Languages& l, std::string_view code, std::string_view name) {
  auto e = std::make_unique<VLANG>();
  code.copy(e->code, VLANG_CODE_MAX);
  name.copy(e->name, VLANG_NAME_MAX);
  e->next = l.list;
  l.list = e.get();
  l.entries.push_back(std::move(e));
  return l.list;
}

// The first and second blank-separated words of a line.
std::pair<std::string_view, std::string_view> two_words(std::string_view line) {
  auto word = [&line]() {
    const auto start = line.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return std::string_view();
    line.remove_prefix(start);
    const auto end = std::min(line.find_first_of(" \t\r\n"), line.size());
    const std::string_view w = line.substr(0, end);
    line.remove_prefix(end);
    return w;
  };
  const std::string_view first = word();
  return {first, word()};
}

// Reads the file; a line whose code or name is too long is skipped, the
// rest of an over-long line too.
void load(Languages& l) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(
      vsbase::open_stream(vsbase::existing_path(kLangFile).c_str(), "r"), &std::fclose);
  if (!f) {
    l.last = push(l, "US", "US_English");
    l.missing = true;
    return;
  }
  std::vector<char> buf(kVlangLineMax + 1);
  int32_t cut = 0;
  while (apm_read_line(f.get(), buf.data(), static_cast<int32_t>(buf.size()), &cut) >= 0) {
    const std::string_view line(buf.data());
    if (line.empty() || line[0] == '*') continue;
    const auto [code, name] = two_words(line);
    if (code.empty() || code.size() > VLANG_CODE_MAX || name.size() > VLANG_NAME_MAX) continue;
    push(l, code, name);
  }
}

}  // namespace

extern "C" void apm_test_forget_languages(void) {
  Languages& l = languages();
  std::lock_guard g(l.mu);
  l.loaded = false;
  l.missing = false;
  l.list = nullptr;
  l.last = nullptr;
  l.entries.clear();
}

extern "C" VLANG* vmsvgvlc(void) {
  const char* want = vmsvgvar("voice_language");
  if (want == nullptr) return nullptr;
  Languages& l = languages();
  std::lock_guard g(l.mu);
  if (l.last != nullptr && strcasecmp(l.last->name, want) == 0) return l.last;
  if (!l.loaded) {
    l.loaded = true;
    load(l);
  }
  if (l.missing) return l.last;
  for (VLANG* e = l.list; e != nullptr; e = e->next) {
    if (strcasecmp(e->name, want) == 0) {
      l.last = e;
      return e;
    }
  }
  return nullptr;
}

extern "C" int32_t apm_read_line(FILE* file, char* buf, int32_t size, int32_t* cut) {
  *cut = 0;
  int32_t stored = 0;
  bool ended = false;  // by its new-line
  bool any = false;
  bool nul = false;
  for (int c; (c = std::fgetc(file)) != EOF;) {
    any = true;
    if (c == '\n') {
      ended = true;
      break;
    }
    if (c == '\0') nul = true;
    if (nul) continue;
    if (stored < size - 1)
      buf[stored++] = static_cast<char>(c);
    else
      *cut = 1;
  }
  if (!any) return -1;
  if (ended && stored > 0 && buf[stored - 1] == '\r') --stored;
  buf[stored] = '\0';
  if (!ended) *cut = 1;
  return stored;
}
