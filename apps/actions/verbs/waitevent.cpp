// Wait_for_Event: waits at the telephony server for a tone or the event
// class of "RECO" and "OUTEND". Argument faults give 9 and failures 15,
// without a message.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "verbs.h"
#include "verbs_int.h"

namespace {

constexpr int16_t kWaitArgumentFault = 9;
constexpr uint32_t kToneBit = 2;
constexpr uint32_t kOtherBit = 4;

bool word_is(std::string_view word, const char* name) {
  return word.size() == std::char_traits<char>::length(name) &&
         strncasecmp(word.data(), name, word.size()) == 0;
}

// The event mask the words name, or nullopt for a word not known.
std::optional<uint32_t> event_mask(const char* words) {
  uint32_t mask = 0;
  const std::string_view all(words != nullptr ? words : "");
  constexpr std::string_view kSeparators = " ,+\t";
  for (std::size_t at = all.find_first_not_of(kSeparators); at != all.npos;
       at = all.find_first_not_of(kSeparators, at)) {
    const std::size_t end = std::min(all.find_first_of(kSeparators, at), all.size());
    const std::string_view word = all.substr(at, end - at);
    if (word_is(word, "TONE"))
      mask |= kToneBit;
    else if (word_is(word, "RECO") || word_is(word, "OUTEND"))
      mask |= kOtherBit;
    else
      return std::nullopt;
    at = end;
  }
  return mask;
}

// The time-out: decimal digits only, not empty, within 32 bits.
std::optional<int32_t> wait_timeout(const char* text) {
  const std::string_view t(text != nullptr ? text : "");
  if (t.empty() || t.size() > 10 || t.find_first_not_of("0123456789") != t.npos)
    return std::nullopt;
  const long long v = std::atoll(text);
  if (v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

int16_t event_result(int16_t rc, uint32_t events) {
  if (rc == 3) return 0;
  if (rc == 2) return 14;
  if (rc != 24) return 15;
  if (events & VA_EVENT_HANGUP) return 14;
  if (events & VA_EVENT_TONE) return 1;
  if (events & kOtherBit) return 2;
  return 15;
}

}  // namespace

extern "C" int16_t Wait_for_Event(int16_t count, const char* types, char** args) {
  if (count < 2) return kWaitArgumentFault;
  const std::optional<uint32_t> mask = event_mask(verbs::argument(count, types, args, 0));
  if (!mask) return kWaitArgumentFault;
  const std::optional<int32_t> timeout = wait_timeout(verbs::argument(count, types, args, 1));
  if (!timeout) return kWaitArgumentFault;
  uint32_t events = 0;
  const int16_t rc = VAwaitEvent(verbs::line(), *mask, *timeout, &events);  // before reading events
  return event_result(rc, events);
}

VS_PLUGIN_EXPORT(Wait_for_Event, ACTION_FN);
