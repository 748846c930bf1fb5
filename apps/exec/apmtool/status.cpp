// The session status and call counter that the session monitor shows.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "apm.h"
#include "gparm.h"
#include "msgcat.h"

namespace {

constexpr int32_t kStatusFirst = 2450;  // the monitor's own status words
constexpr int32_t kStatusLast = 2456;

// The monitor's status words of a language, read once per process.
const std::vector<std::string>& status_words(const char* language) {
  static std::mutex mu;
  static std::map<std::string, std::vector<std::string>> words;
  const std::string key = language != nullptr ? language : "";
  std::lock_guard g(mu);
  auto [it, fresh] = words.try_emplace(key);
  for (int32_t n = kStatusFirst; fresh && n <= kStatusLast; ++n) {
    char word[MSG_FORMATTED_MAX + 64] = {};
    if (rur_com_msg(0, n, MSG_TO_BUFFER, word, nullptr, nullptr, language) >= 0)
      it->second.push_back(word);
  }
  return it->second;
}

bool reserved(const char* text) {
  for (const std::string& w : status_words(dll_getenv("ZOZ_LANGUAGE")))
    if (w == text) return true;
  return false;
}

}  // namespace

extern "C" {

int16_t vmsSetApplSessStat(int16_t attribute, const char* text) {
  if (ptmec == nullptr || vmsmgetvcb()->monitor_mode == 0) return APM_STAT_NO_MONITOR;
  if (attribute < 0 || attribute > 7) return APM_STAT_BAD_ATTR;
  if (text == nullptr) text = "";
  if (reserved(text)) return APM_STAT_RESERVED;
  if (!apm_block_lock(CS_WAIT_FOREVER)) return APM_STAT_NO_MONITOR;
  sessblk_put16(ptmec, SESSBLK_STATUS_ATTR, attribute);
  std::memset(ptmec->status_text, 0, SESSBLK_STATUS_TEXT_LEN);
  std::strncpy(ptmec->status_text, text, SESSBLK_STATUS_TEXT_LEN - 1);
  sessblk_put16(ptmec, SESSBLK_EXEC_STATE, SESSBLK_EXEC_OWN_STATUS);
  sessblk_put32(ptmec, SESSBLK_CHANGED, static_cast<int32_t>(std::time(nullptr)));
  apm_block_unlock();
  return 0;
}

int32_t vmsIncrApplSessCalls(void) { return ++vmsmgetvcb()->calls; }
int32_t vmsGetApplSessCalls(void) { return vmsmgetvcb()->calls; }

}  // extern "C"
