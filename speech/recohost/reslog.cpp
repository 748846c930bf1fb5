// The recognition result log: one entry per recognition while LOGVRRES is
// set, appended to "kq_" + the application name + ".log" in UTF-16LE.
#include <fcntl.h>
#include <unistd.h>

#include "recohost.h"
#include "vsbase/oscall.h"

namespace rh {
namespace {

const char* result_name(int result) {
  switch (result) {
    case 2:
      return "parameter error";
    case 3:
      return "engine type not known";
    case 4:
      return "no free engines";
    case 6:
      return "good recognition";
    case 7:
      return "spoken too soon";
    case 8:
      return "timeout";
    case 9:
      return "rejected";
    case 10:
      return "initial silence exceeded";
    case 19:
      return "questionable recognition";
    default:
      return "## ????? ##";
  }
}

// The parameters in force, each that is set.
std::string active_lines(const RecoParam& a) {
  std::string out = "  active parameters (times in ms units)\n";
  auto line = [&out](const char* name, const Param& v) {
    if (v.set) out += format("    %s==%d\n", name, v.value);
  };
  if (a.p[kInitialTo].set)
    line("initial_timeout", a.p[kInitialTo]);
  else if (a.cut_through && a.p[kCtInitSil].set)
    line("ct_initialsilence", a.p[kCtInitSil]);
  else
    line("initialsilence", a.p[kInitSil]);
  line("minspeech", a.p[kMinSpeech]);
  line("minsilence", a.p[kMinSil]);
  line("complete_timeout", a.p[kCompleteTo]);
  line("incomplete_timeout", a.p[kIncompleteTo]);
  line("reject_threshold", a.p[kRejectThresh]);
  line("quest_threshold", a.p[kQuestThresh]);
  return out;
}

std::string result_lines(const Connection& c, int result) {
  const int event = c.asr != nullptr ? c.asr->event : 0;
  if (result == 99) return "  Result==Failed due to Unexpected Error\n";
  std::string out;
  if (result == 9 && event == 1 && !c.phrases.empty())
    out = format("  Result==%s\n    [ resdec=%d kqt_status=%d resscore=%d ]\n", result_name(result),
                 result, event, static_cast<int>(c.phrases.front().score));
  else
    out = format("  Result==%s\n    [ resdec=%d kqt_status=%d ]\n", result_name(result), result,
                 event);
  if (result == 6 || result == 19) {
    for (std::size_t i = 0; i < c.phrases.size(); ++i) {
      const Phrase& ph = c.phrases[i];
      out += format(
          "  Phrase==%d\n    words==%s\n    annotation==%s\n    vocab==%s\n"
          "    score==%f\n",
          static_cast<int>(i + 1), ph.words.c_str(), ph.annotation.c_str(), ph.vocab.c_str(),
          ph.score);
    }
  } else if (!c.phrases.empty()) {
    out += format("    rejected_words==%s\n", c.phrases.front().words.c_str());
  }
  return out;
}

}  // namespace

std::string recores_text(const Proc& p, const Connection& c, int result, const std::tm& t) {
  std::string out = "<<<<\n";
  out += format("date/time=%u-%u-%u/%02u:%02u:%02u Reco by KQ process=%d, engine=%s\n",
                static_cast<unsigned>(t.tm_year + 1900), static_cast<unsigned>(t.tm_mon + 1),
                static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_hour),
                static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec), p.index,
                u16_to_utf8(c.engine).c_str());
  out += p.reco_contexts;
  if (!p.recordfile.empty()) out += format("  recording=%s\n", u16_to_utf8(p.recordfile).c_str());
  out += active_lines(p.active);
  out += format("    applic-data==%s\n", p.reco_applic.c_str());
  out += result_lines(c, result);
  return out + ">>>>\n";
}

void log_recores(Proc& p, const Connection& c, int result) {
  if (!p.logvr) return;
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  const int fd = vsbase::os::open(result_log_name(p.applic16).c_str(),
                                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  append_utf16(fd, recores_text(p, c, result, t));
  vsbase::os::close(fd);
}

}  // namespace rh
