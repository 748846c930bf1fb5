// Board configuration manager stand-in: families, boards, enabled flags and
// values from the fixture file of the installation directory.
#include "ncmapi.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

struct Value {
  std::string section, key;
  std::vector<std::string> texts;
};

struct Board {
  std::string name;
  int32_t enabled = -1;  // -1: not given
  std::vector<Value> values;
};

struct Family {
  std::string name;
  std::vector<Board> boards;
};

std::atomic<int32_t> g_outstanding{0};

// Lists handed out and not yet given back.
struct Handed {
  std::mutex lock;
  std::set<NCM_DataList*> lists;
};
Handed& handed() {
  static Handed h;
  return h;
}

std::string trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::vector<std::string> split_bars(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t b = 0;
  for (std::size_t bar; (bar = text.find('|', b)) != std::string::npos; b = bar + 1)
    parts.push_back(trim(text.substr(b, bar - b)));
  parts.push_back(trim(text.substr(b)));
  return parts;
}

void add_line(std::vector<Family>* fams, const std::string& key, const std::string& text) {
  if (key == "family") {
    fams->push_back(Family{text, {}});
    return;
  }
  if (fams->empty()) return;
  std::vector<Board>& boards = fams->back().boards;
  if (key == "board") {
    boards.push_back(Board{text, -1, {}});
    return;
  }
  if (boards.empty()) return;
  Board& b = boards.back();
  if (key == "enabled" && b.enabled < 0) b.enabled = std::atoi(text.c_str()) != 0 ? 1 : 0;
  if (key != "value") return;
  std::vector<std::string> parts = split_bars(text);
  if (parts.size() < 3) return;
  b.values.push_back(Value{parts[0], parts[1], {parts.begin() + 2, parts.end()}});
}

std::vector<Family> load() {
  std::vector<Family> fams;
  std::ifstream in(NCMAPI_FILE);
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    const std::size_t eq = line.find('=');
    if (line.empty() || line[0] == '*' || line[0] == ';' || eq == std::string::npos) continue;
    add_line(&fams, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
  return fams;
}

const Board* find_board(const std::vector<Family>& fams, const char* family, const char* device) {
  for (const Family& f : fams)
    if (same(f.name, family))
      for (const Board& b : f.boards)
        if (same(b.name, device)) return &b;
  return nullptr;
}

int32_t hand_out(const std::vector<std::string>& texts, NCM_DataList** out) {
  NCM_DataList* head = nullptr;
  for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
    auto* node = static_cast<NCM_DataList*>(std::calloc(1, sizeof(NCM_DataList)));
    char* text = static_cast<char*>(std::malloc(it->size() + 1));
    if (node == nullptr || text == nullptr) {
      std::free(node);
      std::free(text);
      NCM_Dealloc(head);
      return NCM_BAD_ARG;
    }
    std::memcpy(text, it->c_str(), it->size() + 1);
    node->text = text;
    node->next = head;
    head = node;
  }
  *out = head;
  if (head != nullptr) {
    std::lock_guard<std::mutex> g(handed().lock);
    handed().lists.insert(head);
    ++g_outstanding;
  }
  return NCM_OK;
}

}  // namespace

extern "C" {

int32_t NCM_GetInstalledFamilies(NCM_DataList** families) {
  if (families == nullptr) return NCM_BAD_ARG;
  *families = nullptr;
  std::vector<std::string> names;
  for (const Family& f : load()) names.push_back(f.name);
  return hand_out(names, families);
}

int32_t NCM_GetInstalledDevices(const char* family, NCM_DataList** devices) {
  if (family == nullptr || devices == nullptr) return NCM_BAD_ARG;
  *devices = nullptr;
  std::vector<std::string> names;
  bool known = false;
  for (const Family& f : load())
    if (same(f.name, family)) {
      known = true;
      for (const Board& b : f.boards) names.push_back(b.name);
    }
  return known ? hand_out(names, devices) : NCM_NOT_FOUND;
}

int32_t NCM_GetProperties(const char* family, const char* device, NCM_DataList** sections) {
  if (family == nullptr || device == nullptr || sections == nullptr) return NCM_BAD_ARG;
  *sections = nullptr;
  const std::vector<Family> fams = load();
  const Board* b = find_board(fams, family, device);
  if (b == nullptr) return NCM_NOT_FOUND;
  std::vector<std::string> names;
  for (const Value& v : b->values) names.push_back(v.section);
  return hand_out(names, sections);
}

int32_t NCM_GetValue(const char* family, const char* device, const char* section, const char* key,
                     NCM_DataList** values) {
  if (family == nullptr || device == nullptr || section == nullptr || key == nullptr ||
      values == nullptr)
    return NCM_BAD_ARG;
  *values = nullptr;
  const std::vector<Family> fams = load();
  const Board* b = find_board(fams, family, device);
  if (b == nullptr) return NCM_NOT_FOUND;
  for (const Value& v : b->values)
    if (same(v.section, section) && same(v.key, key)) return hand_out(v.texts, values);
  return NCM_NOT_FOUND;
}

int32_t NCM_IsBoardEnabled(const char* family, const char* device, int32_t* enabled) {
  if (family == nullptr || device == nullptr || enabled == nullptr) return NCM_BAD_ARG;
  const std::vector<Family> fams = load();
  const Board* b = find_board(fams, family, device);
  if (b == nullptr || b->enabled < 0) return NCM_NOT_FOUND;
  *enabled = b->enabled;
  return NCM_OK;
}

int32_t NCM_Dealloc(NCM_DataList* list) {
  if (list == nullptr) return NCM_OK;
  {
    std::lock_guard<std::mutex> g(handed().lock);
    if (handed().lists.erase(list) == 0) return NCM_BAD_ARG;
  }
  --g_outstanding;
  while (list != nullptr) {
    NCM_DataList* next = list->next;
    std::free(list->text);
    std::free(list);
    list = next;
  }
  return NCM_OK;
}

int32_t NCM_TestOutstanding(void) { return g_outstanding.load(); }

}  // extern "C"
