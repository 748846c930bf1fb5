// The speech engine stand-in: lifecycle, channels as eventfds with their
// event queues, stored configuration, the connect start, and the control
// file of the data root that injects refusals, errors and failures and
// asks for the call log (recoengine.h).
#include "recoengine.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "vsbase/forever.h"

namespace {

constexpr int32_t kNotReady = 1;
constexpr int32_t kBadParameter = 2;
constexpr int32_t kBadChannel = 3;
constexpr int32_t kRefused = 4;
constexpr int32_t kOutsideRoot = 5;
constexpr int32_t kNotBuilt = 9;

struct Event {
  int32_t event = 0;
  int32_t error = 0;
};

struct Channel {
  int32_t kind = 0;
  int32_t number = 0;  // order of opening, for the call log
  std::deque<Event> queue;
  KqtAsrResult asr{};  // the record handed out by the last Get Result
  KqtTtsResult tts{};
  std::map<int32_t, uint32_t> values;
  std::map<int32_t, std::u16string> texts;
};

// What the control file asks for one call.
struct Control {
  bool log = false;
  bool refuse = false;
  bool error = false;
  bool fail = false;
  int32_t code = 0;
};

struct Engine {
  std::mutex lock;
  bool ready = false;
  std::string root;
  int32_t opened = 0;
  std::map<int, Channel> channels;
};

Engine& engine() {
  static vsbase::Forever<Engine> e;
  return *e;
}

std::string narrow(const char16_t* s) {
  std::string out;
  for (; s != nullptr && *s != 0; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
  return out;
}

void append(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string l = line + "\n";
  if (::write(fd, l.data(), l.size()) < 0) {
  }
  ::close(fd);
}

std::string root_of_environment() {
  const char* home = std::getenv("KQT_HOME");
  return home != nullptr ? home : "";
}

// The control file's answer for a call (and a configure parameter).
Control control(const std::string& root, const std::string& call, int32_t param) {
  Control c;
  std::ifstream f(root + "/cfg/kqtcontrol");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string word, name, arg;
    if (!(in >> word)) continue;
    if (word == "log") {
      c.log = true;
      continue;
    }
    if (word != "refuse" && word != "error" && word != "fail") {
      append(root + "/kqtcontrol.log", "refused: " + line);
      continue;
    }
    in >> name >> arg;
    if (name != call) continue;
    if (word == "refuse" && (arg.empty() || std::atoi(arg.c_str()) == param)) c.refuse = true;
    if (word == "error") {
      c.error = true;
      c.code = std::atoi(arg.c_str());
    }
    if (word == "fail") c.fail = true;
  }
  return c;
}

// Looks the call up in the control file and logs it when asked.
Control enter(Engine& e, const std::string& call, int32_t param, const std::string& args) {
  const std::string root = e.ready ? e.root : root_of_environment();
  Control c = control(root, call, param);
  if (c.log) append(root + "/kqtcalls.log", call + (args.empty() ? "" : " " + args));
  return c;
}

Channel* find(Engine& e, KQT_CHANNEL ch) {
  auto it = e.channels.find(ch);
  return it == e.channels.end() ? nullptr : &it->second;
}

std::string chname(const Channel* c) { return "ch=" + std::to_string(c ? c->number : 0); }

void post(KQT_CHANNEL ch, Channel& c, Event ev) {
  c.queue.push_back(ev);
  const uint64_t one = 1;
  if (::write(ch, &one, sizeof one) < 0) {
  }
}

// The next event of a channel's queue (the descriptor's count follows it).
Event take(KQT_CHANNEL ch, Channel& c) {
  uint64_t n = 0;
  if (::read(ch, &n, sizeof n) < 0) {
  }
  const Event ev = c.queue.front();
  c.queue.pop_front();
  return ev;
}

// A call on a channel that only answers: 0, its refusal, or a bad channel.
int32_t channel_call(const char* call, KQT_CHANNEL channel, const std::string& args) {
  Engine& e = engine();
  std::lock_guard<std::mutex> g(e.lock);
  Channel* c = find(e, channel);
  const Control ctl = enter(e, call, 0, chname(c) + " " + args);
  if (c == nullptr) return kBadChannel;
  return ctl.refuse ? kRefused : 0;
}

// A text path given to the engine stays inside the data root.
bool inside_root(const std::u16string& path) {
  std::string p = narrow(path.c_str());
  if (!p.empty() && (p[0] == '/' || p[0] == '\\')) return false;
  std::string part;
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/' || p[i] == '\\') {
      if (part == "..") return false;
      part.clear();
    } else {
      part += p[i];
    }
  }
  return true;
}

bool text_parameter(int32_t p) {
  return p == KQT_ASR_POOL_PATH || p == KQT_ASR_APP_PATH || p == KQT_ASR_CHANNEL_NAME;
}

int32_t configure(const char* call, KQT_CHANNEL ch, int32_t kind, int32_t p, uintptr_t v,
                  std::initializer_list<int32_t> known, bool texts) {
  Engine& e = engine();
  std::lock_guard<std::mutex> g(e.lock);
  Channel* c = find(e, ch);
  const bool text = texts && text_parameter(p);
  const std::u16string s =
      text && v != 0 ? std::u16string(reinterpret_cast<const char16_t*>(v)) : u"";
  const std::string shown = text ? "text=" + narrow(s.c_str()) : "value=" + std::to_string(v);
  const Control ctl = enter(e, call, p, chname(c) + " param=" + std::to_string(p) + " " + shown);
  if (!e.ready) return kNotReady;
  if (c == nullptr || c->kind != kind) return kBadChannel;
  bool ok = false;
  for (int32_t k : known) ok = ok || k == p;
  if (!ok) return kBadParameter;
  if (ctl.refuse) return kRefused;
  if ((p == KQT_ASR_POOL_PATH || p == KQT_ASR_APP_PATH) && text && !inside_root(s))
    return kOutsideRoot;
  if (text)
    c->texts[p] = s;
  else
    c->values[p] = static_cast<uint32_t>(v);
  return 0;
}

}  // namespace

extern "C" {

int32_t uniKqtInitialize(const char16_t* application, int32_t index, int32_t, int32_t) {
  Engine& e = engine();
  std::lock_guard<std::mutex> g(e.lock);
  const std::string root = root_of_environment();
  const Control c =
      enter(e, "uniKqtInitialize", 0, narrow(application) + " " + std::to_string(index));
  if (c.refuse) return kRefused;
  struct stat st {};
  if (root.empty() || ::stat((root + "/cfg/kqtdefaults").c_str(), &st) != 0) return kNotReady;
  e.root = root;
  e.ready = true;
  return 0;
}

int32_t kqtFinalize(void) {
  Engine& e = engine();
  std::lock_guard<std::mutex> g(e.lock);
  enter(e, "kqtFinalize", 0, "");
  for (auto& [fd, c] : e.channels) ::close(fd);
  e.channels.clear();
  e.opened = 0;
  e.ready = false;
  return 0;
}

KQT_CHANNEL kqtTsmOpenChannel(int32_t kind, int32_t, int32_t) {
  Engine& e = engine();
  std::lock_guard<std::mutex> g(e.lock);
  const Control c = enter(e, "kqtTsmOpenChannel", kind, "kind=" + std::to_string(kind));
  if (!e.ready) return KQT_OPEN_NO_ENGINE;
  if (c.refuse || (kind != KQT_CHANNEL_ASR && kind != KQT_CHANNEL_TTS)) return KQT_OPEN_REFUSED;
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  if (fd < 0) return KQT_OPEN_REFUSED;
  Channel& ch = e.channels[fd];
  ch.kind = kind;
  ch.number = ++e.opened;
  return fd;
}

int32_t kqtTsmCloseChannel(KQT_CHANNEL channel) {
  Engine& e = engine();
  std::lock_guard<std::mutex> g(e.lock);
  Channel* c = find(e, channel);
  const Control ctl = enter(e, "kqtTsmCloseChannel", 0, chname(c));
  if (c == nullptr) return kBadChannel;
  e.channels.erase(channel);
  ::close(channel);
  return ctl.refuse ? kRefused : 0;
}

int32_t kqtTsmStopChannel(KQT_CHANNEL channel, int32_t how) {
  return channel_call("kqtTsmStopChannel", channel, std::to_string(how));
}

int32_t kqtTsmAsrConfigure(KQT_CHANNEL channel, int32_t parameter, uintptr_t value) {
  return configure("kqtTsmAsrConfigure", channel, KQT_CHANNEL_ASR, parameter, value,
                   {1, 3, 7, 9, 10, 14, 16, 19, 20, 22, 23}, true);
}

int32_t kqtTsmTtsConfigure(KQT_CHANNEL channel, int32_t parameter, uintptr_t value) {
  return configure("kqtTsmTtsConfigure", channel, KQT_CHANNEL_TTS, parameter, value, {1, 3, 5},
                   false);
}

int32_t kqtAudioConfigure(KQT_CHANNEL channel, int32_t parameter, uint32_t value) {
  return configure("kqtAudioConfigure", channel, KQT_CHANNEL_ASR, parameter, value, {5, 6, 7},
                   false);
}

int32_t uniKqtTsmAsrStart(KQT_CHANNEL channel, const KqtAsrRequest* request) {
  Engine& e = engine();
  std::lock_guard<std::mutex> g(e.lock);
  Channel* c = find(e, channel);
  const int32_t objects = request != nullptr ? request->asrDataCount : 0;
  const Control ctl =
      enter(e, "uniKqtTsmAsrStart", 0,
            chname(c) + " engine=" + narrow(request ? request->engineType : nullptr) +
                " newCall=" + std::to_string(request ? request->newCall : 0) +
                " objects=" + std::to_string(objects));
  if (!e.ready) return kNotReady;
  if (c == nullptr || c->kind != KQT_CHANNEL_ASR) return kBadChannel;
  if (request == nullptr) return kBadParameter;
  if (ctl.refuse) return kRefused;
  if (objects != 0) return kNotBuilt;
  Event ev{KQT_EVENT_CONNECTED, 0};
  if (ctl.error) ev = {KQT_EVENT_ERROR, ctl.code};
  if (ctl.fail) ev = {KQT_EVENT_FAILURE, 0};
  post(channel, *c, ev);
  return 0;
}

int32_t kqtAudioWrite(KQT_CHANNEL channel, const void*, uint32_t length) {
  return channel_call("kqtAudioWrite", channel, std::to_string(length));
}

int32_t uniKqtTsmAsrGetResult(KQT_CHANNEL channel, const KqtAsrResult** result) {
  Engine& e = engine();
  std::lock_guard<std::mutex> g(e.lock);
  Channel* c = find(e, channel);
  const Control ctl = enter(e, "uniKqtTsmAsrGetResult", 0, chname(c));
  if (c == nullptr || c->kind != KQT_CHANNEL_ASR || result == nullptr) return kBadChannel;
  if (ctl.refuse) return kRefused;
  if (c->queue.empty()) return kBadParameter;
  const Event ev = take(channel, *c);
  c->asr = KqtAsrResult{};
  c->asr.event = ev.event;
  c->asr.error = ev.error;
  *result = &c->asr;
  return 0;
}

int32_t uniKqtTsmTtsStart(KQT_CHANNEL channel, const KqtTtsRequest*) {
  Engine& e = engine();
  std::lock_guard<std::mutex> g(e.lock);
  Channel* c = find(e, channel);
  enter(e, "uniKqtTsmTtsStart", 0, chname(c));
  if (c == nullptr || c->kind != KQT_CHANNEL_TTS) return kBadChannel;
  return kNotBuilt;
}

int32_t uniKqtTsmTtsGetResult(KQT_CHANNEL channel, const KqtTtsResult** result) {
  Engine& e = engine();
  std::lock_guard<std::mutex> g(e.lock);
  Channel* c = find(e, channel);
  enter(e, "uniKqtTsmTtsGetResult", 0, chname(c));
  if (c == nullptr || c->kind != KQT_CHANNEL_TTS || result == nullptr) return kBadChannel;
  if (c->queue.empty()) return kBadParameter;
  const Event ev = take(channel, *c);
  c->tts = KqtTtsResult{ev.event, ev.error};
  *result = &c->tts;
  return 0;
}

}  // extern "C"
