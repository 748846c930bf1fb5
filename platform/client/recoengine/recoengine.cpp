// The speech engine stand-in: lifecycle, channels as eventfds with their
// event queues, stored configuration, the connect start, the deterministic
// recognition and synthesis, and the control file of the data root that
// injects refusals, errors and failures, holds results back and asks for
// the call log (recoengine.h).
#include "recoengine.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "marker.h"
#include "vsbase/fd.h"
#include "vsbase/forever.h"
#include "vsbase/oscall.h"

namespace {

constexpr int32_t kNotReady = 1;
constexpr int32_t kBadParameter = 2;
constexpr int32_t kBadChannel = 3;
constexpr int32_t kRefused = 4;
constexpr int32_t kOutsideRoot = 5;

constexpr std::size_t kMaxUtterance = 1 << 20;
constexpr uint32_t kDefaultInitialSilence = 4000;
constexpr uint32_t kDefaultMinSilence = 700;
constexpr uint32_t kDefaultTimeout = 10000;
constexpr uint32_t kDefaultSilenceValue = 0xff;
constexpr uint32_t kDefaultFrame = 4096;

// The phrases of a recognised result; the records point into it.
struct Outcome {
  std::deque<std::u16string> texts;
  std::vector<std::vector<KqtWord>> words;
  std::vector<KqtPhrase> phrases;
};

struct Event {
  int32_t event = 0;
  int32_t error = 0;
  std::shared_ptr<const Outcome> outcome;
  std::shared_ptr<const std::vector<uint8_t>> audio;
  std::size_t offset = 0, length = 0;
};

Event plain(int32_t event, int32_t error = 0) {
  Event e;
  e.event = event;
  e.error = error;
  return e;
}

struct GrammarLine {
  std::u16string phrase, annotation;
};

// The recognition of a channel, in bytes of audio since the start.
struct Recognition {
  bool running = false;
  bool ended = false;
  std::vector<GrammarLine> grammar;
  uint64_t pos = 0;
  int64_t speech_start = -1;
  uint64_t last_speech = 0;   // position after the last speech byte
  std::string utterance;      // the bytes from the first speech byte on
  std::optional<Event> held;  // the result after the end of speech, held back
};

struct Channel {
  int32_t kind = 0;
  int32_t number = 0;  // order of opening, for the call log
  std::deque<Event> queue;
  KqtAsrResult asr{};  // the record handed out by the last Get Result
  KqtTtsResult tts{};
  Event taken;  // keeps the last Get Result's data
  std::map<int32_t, uint32_t> values;
  std::map<int32_t, std::u16string> texts;
  Recognition reco;
  bool synthesising = false;
};

// What the control file asks for one call.
struct Control {
  bool log = false;
  bool hold = false;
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
  int watch = -1;  // inotify descriptor of the control file's folder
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
  vsbase::append_file(path.c_str(), line + "\n", 0600);
}

std::string root_of_environment() {
  const char* home = std::getenv("KQT_HOME");
  return home != nullptr ? home : "";
}

// The control file's answer for a call (and a configure parameter).
Control control(const std::string& root, const std::string& call, int32_t param) {
  Control c;
  std::string text;  // no control file: no answer is changed
  vsbase::read_file((root + "/cfg/kqtcontrol").c_str(), text);
  std::istringstream f(text);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string word, name, arg;
    if (!(in >> word)) continue;
    if (word == "log" || word == "hold") {
      c.log = c.log || word == "log";
      c.hold = c.hold || word == "hold";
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
  if (vsbase::os::write(ch, &one, sizeof one) < 0) {
  }
}

// The next event of a channel's queue (the descriptor's count follows it).
Event take(KQT_CHANNEL ch, Channel& c) {
  uint64_t n = 0;
  if (vsbase::os::read(ch, &n, sizeof n) < 0) {
  }
  const Event ev = c.queue.front();
  c.queue.pop_front();
  return ev;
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

uint32_t value_or(const Channel& c, int32_t p, uint32_t dflt) {
  auto it = c.values.find(p);
  return it == c.values.end() ? dflt : it->second;
}

std::u16string from_utf8(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 0 : b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : b >= 0xc0 ? 1 : -1;
    if (n < 0 || i + n >= s.size() + (n == 0 ? 1 : 0)) {
      out += u'?';
      ++i;
      continue;
    }
    uint32_t cp = n == 0 ? b : b & (0x3f >> n);
    for (int k = 1; k <= n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xd800 + (cp >> 10));
      out += static_cast<char16_t>(0xdc00 + (cp & 0x3ff));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n + 1;
  }
  return out;
}

// Grammar lines "phrase" or "phrase|annotation" of a text.
void add_lines(std::vector<GrammarLine>& g, const std::u16string& text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(u'\n', pos);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    const std::size_t bar = line.find(u'|');
    if (!line.empty())
      g.push_back({line.substr(0, bar), bar == std::u16string::npos ? u"" : line.substr(bar + 1)});
    pos = end + 1;
  }
}

std::vector<GrammarLine> grammar_of(const std::string& root, const KqtAsrRequest& r) {
  std::vector<GrammarLine> g;
  for (int32_t i = 0; i < r.asrDataCount; ++i) {
    const KqtAsrObject& o = r.asrData[i];
    if (o.data == nullptr) continue;
    const std::u16string data(o.data, o.length > 0 ? static_cast<std::size_t>(o.length) : 0);
    if (o.type == 16) add_lines(g, data);
    if (o.type != 3 || !inside_root(data)) continue;
    std::string text;  // a file that cannot be read adds no lines
    vsbase::read_file((root + "/" + narrow(data.c_str())).c_str(), text);
    add_lines(g, from_utf8(text));
  }
  return g;
}

const GrammarLine* in_grammar(const std::vector<GrammarLine>& g, const std::string& phrase) {
  const std::u16string p = from_utf8(phrase);
  for (const GrammarLine& l : g)
    if (l.phrase == p) return &l;
  return nullptr;
}

// The words of a phrase split at blanks, timed by their bytes' positions.
std::vector<KqtWord> words_of(Outcome& o, const kqt::MarkerChoice& ch, uint64_t base,
                              double score) {
  std::vector<KqtWord> words;
  std::size_t i = 0;
  while (i < ch.phrase.size()) {
    if (ch.phrase[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t end = ch.phrase.find(' ', i);
    if (end == std::string::npos) end = ch.phrase.size();
    const char16_t* spelling =
        o.texts.emplace_back(from_utf8(ch.phrase.substr(i, end - i))).c_str();
    const char16_t* empty = o.texts.emplace_back().c_str();
    const uint64_t at = base + ch.offset;
    words.push_back({spelling, empty, empty, empty, score,
                     static_cast<int32_t>((at + i) / KQT_BYTES_PER_MS),
                     static_cast<int32_t>((at + end) / KQT_BYTES_PER_MS)});
    i = end;
  }
  return words;
}

// Event 1 with the grammar's phrases among the marker's choices, else 4.
Event recognise(const Recognition& r, uint32_t encoding) {
  const auto choices = kqt::read_coded_marker(r.utterance, encoding);
  auto o = std::make_shared<Outcome>();
  for (const kqt::MarkerChoice& ch : choices ? *choices : std::vector<kqt::MarkerChoice>{}) {
    const GrammarLine* line = in_grammar(r.grammar, ch.phrase);
    if (line == nullptr) continue;
    const double score = ch.score;
    o->words.push_back(words_of(*o, ch, static_cast<uint64_t>(r.speech_start), score));
    const char16_t* empty = o->texts.emplace_back().c_str();
    o->phrases.push_back({o->texts.emplace_back(line->phrase).c_str(),
                          o->texts.emplace_back(line->annotation).c_str(), empty, empty, score, 0,
                          nullptr});
  }
  for (std::size_t i = 0; i < o->phrases.size(); ++i) {
    o->phrases[i].wordCount = static_cast<int32_t>(o->words[i].size());
    o->phrases[i].words = o->words[i].data();
  }
  if (o->phrases.empty()) return plain(KQT_EVENT_REJECTED);
  return Event{KQT_EVENT_RECOGNIZED, 0, std::move(o), nullptr, 0, 0};
}

void end_recognition(KQT_CHANNEL ch, Channel& c, int32_t event) {
  c.reco.ended = true;
  post(ch, c, plain(event));
}

// Posts a result held back after the end of speech.
void release(KQT_CHANNEL ch, Channel& c) {
  if (!c.reco.held) return;
  post(ch, c, *c.reco.held);
  c.reco.held.reset();
}

// Waits for changes in the control file's folder and posts the held
// results once the file holds them no longer.
void release_loop(int fd) {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    if (vsbase::os::read(fd, buf, sizeof buf) < 0 && errno != EINTR) return;
    Engine& e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    if (!e.ready || control(e.root, "", 0).hold) continue;
    for (auto& [ch, c] : e.channels) release(ch, c);
  }
}

// Watches the control file's folder, the thread started once; the watch
// stands before a held result can be seen.
void watch_control(Engine& e) {
  if (e.watch < 0) {
    e.watch = ::inotify_init1(IN_CLOEXEC);
    if (e.watch < 0) return;
    std::thread(release_loop, e.watch).detach();
  }
  ::inotify_add_watch(e.watch, (e.root + "/cfg").c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE);
}

void end_of_speech(KQT_CHANNEL ch, Channel& c, bool hold) {
  c.reco.ended = true;
  post(ch, c, plain(KQT_EVENT_END_OF_SPEECH));
  Event result = recognise(c.reco, value_or(c, KQT_AUDIO_ENCODING, KQT_ENCODING_RAW));
  if (hold) {
    watch_control(engine());
    c.reco.held = std::move(result);
  } else {
    post(ch, c, std::move(result));
  }
}

// Feeds audio into a running recognition: the answer of kqtAudioWrite.
int32_t feed(KQT_CHANNEL ch, Channel& c, const uint8_t* d, int32_t n, bool hold) {
  Recognition& r = c.reco;
  if (r.ended) return KQT_AUDIO_RECORD_DONE;
  if (n < 0) {
    if (r.speech_start >= 0)
      end_of_speech(ch, c, hold);
    else
      end_recognition(ch, c, KQT_EVENT_SILENCE);
    return KQT_AUDIO_RECORD_DONE;
  }
  const auto silence =
      static_cast<uint8_t>(value_or(c, KQT_AUDIO_SILENCE_VALUE, kDefaultSilenceValue));
  const uint32_t encoding = value_or(c, KQT_AUDIO_ENCODING, KQT_ENCODING_RAW);
  const uint64_t initial =
      uint64_t{value_or(c, KQT_AUDIO_INITIAL_SILENCE, kDefaultInitialSilence)} * KQT_BYTES_PER_MS;
  const uint64_t minsil =
      uint64_t{value_or(c, KQT_AUDIO_MIN_SILENCE, kDefaultMinSilence)} * KQT_BYTES_PER_MS;
  const uint64_t timeout =
      uint64_t{value_or(c, KQT_ASR_COMPLETE_TIMEOUT, kDefaultTimeout)} * KQT_BYTES_PER_MS;
  int32_t answer = KQT_AUDIO_BUFFERED;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t b = d[i];
    ++r.pos;
    if (r.speech_start < 0) {
      if (kqt::silent(encoding, b, silence)) {
        if (r.pos < initial) continue;
        end_recognition(ch, c, KQT_EVENT_SILENCE);
        return KQT_AUDIO_RECORD_DONE;
      }
      r.speech_start = static_cast<int64_t>(r.pos - 1);
      post(ch, c, plain(KQT_EVENT_BEGIN_OF_SPEECH));
      answer = KQT_AUDIO_BEGIN_OF_SPEECH;
    }
    if (r.utterance.size() < kMaxUtterance) r.utterance += static_cast<char>(b);
    if (kqt::silent(encoding, b, silence)) {
      if (r.pos - r.last_speech < minsil) continue;
      end_of_speech(ch, c, hold);
      return KQT_AUDIO_END_OF_SPEECH;
    }
    r.last_speech = r.pos;
    if (r.pos - static_cast<uint64_t>(r.speech_start) >= timeout) {
      end_recognition(ch, c, KQT_EVENT_TIMEOUT);
      return KQT_AUDIO_RECORD_DONE;
    }
  }
  return answer;
}

// The synthesised audio of a text in frames: 105 each, the last 8.
void synthesise(KQT_CHANNEL ch, Channel& c, const char16_t* text) {
  auto audio = std::make_shared<std::vector<uint8_t>>();
  for (const char16_t* t = text; *t != 0; ++t)
    for (int k = 0; k < KQT_TTS_UNIT_BYTES; ++k) audio->push_back(kqtTtsByte(*t, k));
  const std::size_t frame =
      std::max<std::size_t>(1, value_or(c, KQT_TTS_FRAME_SIZE, kDefaultFrame));
  std::size_t off = 0;
  do {
    const std::size_t len = std::min(frame, audio->size() - off);
    const bool last = off + len == audio->size();
    post(ch, c,
         Event{last ? KQT_EVENT_SYNTHESIZED : KQT_EVENT_SYNTHESIZING, 0, nullptr, audio, off, len});
    off += len;
  } while (off < audio->size());
  c.synthesising = true;
}

// A stop ends a running recognition or drops a synthesis's frames: event
// 7; it posts a held result at once.
void stop(KQT_CHANNEL ch, Channel& c) {
  if (c.kind == KQT_CHANNEL_ASR && c.reco.held) return release(ch, c);
  if (c.kind == KQT_CHANNEL_ASR && c.reco.running && !c.reco.ended) {
    end_recognition(ch, c, KQT_EVENT_STOPPED);
    return;
  }
  if (c.kind != KQT_CHANNEL_TTS || !c.synthesising) return;
  while (!c.queue.empty()) take(ch, c);
  c.synthesising = false;
  post(ch, c, plain(KQT_EVENT_STOPPED));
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
  if (root.empty() || vsbase::os::stat((root + "/cfg/kqtdefaults").c_str(), &st) != 0)
    return kNotReady;
  e.root = root;
  e.ready = true;
  return 0;
}

int32_t kqtFinalize(void) {
  Engine& e = engine();
  std::lock_guard<std::mutex> g(e.lock);
  enter(e, "kqtFinalize", 0, "");
  for (auto& [fd, c] : e.channels) vsbase::os::close(fd);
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
  vsbase::os::close(channel);
  return ctl.refuse ? kRefused : 0;
}

int32_t kqtTsmStopChannel(KQT_CHANNEL channel, int32_t how) {
  Engine& e = engine();
  std::lock_guard<std::mutex> g(e.lock);
  Channel* c = find(e, channel);
  const Control ctl = enter(e, "kqtTsmStopChannel", 0, chname(c) + " " + std::to_string(how));
  if (c == nullptr) return kBadChannel;
  if (ctl.refuse) return kRefused;
  stop(channel, *c);
  return 0;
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
  return configure("kqtAudioConfigure", channel, KQT_CHANNEL_ASR, parameter, value, {5, 6, 7, 8, 9},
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
  if (objects < 0 || objects > 100 || (objects > 0 && request->asrData == nullptr))
    return kBadParameter;
  Event ev = plain(objects != 0 ? KQT_EVENT_LOADED : KQT_EVENT_CONNECTED);
  if (ctl.error) ev = plain(KQT_EVENT_ERROR, ctl.code);
  if (ctl.fail) ev = plain(KQT_EVENT_FAILURE);
  if (objects != 0) {
    c->reco = Recognition{};
    c->reco.running = true;
    c->reco.grammar = grammar_of(e.root, *request);
  }
  post(channel, *c, ev);
  return 0;
}

int32_t kqtAudioWrite(KQT_CHANNEL channel, int32_t length, const void* data, int32_t playing) {
  Engine& e = engine();
  std::lock_guard<std::mutex> g(e.lock);
  Channel* c = find(e, channel);
  const Control ctl =
      enter(e, "kqtAudioWrite", 0,
            chname(c) + " " + std::to_string(length) + " " + std::to_string(playing));
  if (c == nullptr || c->kind != KQT_CHANNEL_ASR || !c->reco.running || ctl.refuse) return -1;
  if (ctl.fail) return -2;
  if (length > 0 && data == nullptr) return -1;
  return feed(channel, *c, static_cast<const uint8_t*>(data), length, ctl.hold);
}

int32_t uniKqtTsmAsrGetResult(KQT_CHANNEL channel, const KqtAsrResult** result) {
  Engine& e = engine();
  std::lock_guard<std::mutex> g(e.lock);
  Channel* c = find(e, channel);
  const Control ctl = enter(e, "uniKqtTsmAsrGetResult", 0, chname(c));
  if (c == nullptr || c->kind != KQT_CHANNEL_ASR || result == nullptr) return kBadChannel;
  if (ctl.refuse) return kRefused;
  if (c->queue.empty()) return kBadParameter;
  c->taken = take(channel, *c);
  if (c->taken.event == KQT_EVENT_END_OF_SPEECH && c->reco.held)
    append(e.root + "/kqtheld.log", "held " + chname(c));
  c->asr = KqtAsrResult{};
  c->asr.event = c->taken.event;
  c->asr.error = c->taken.error;
  c->asr.finalText = u"";
  if (c->taken.outcome) {
    const Outcome& o = *c->taken.outcome;
    c->asr.phraseCount = static_cast<int32_t>(o.phrases.size());
    c->asr.phrases = o.phrases.data();
    c->asr.finalText = o.phrases.front().spelling;
  }
  *result = &c->asr;
  return 0;
}

int32_t uniKqtTsmTtsStart(KQT_CHANNEL channel, const KqtTtsRequest* request) {
  Engine& e = engine();
  std::lock_guard<std::mutex> g(e.lock);
  Channel* c = find(e, channel);
  const bool text = request != nullptr && request->text != nullptr;
  const Control ctl = enter(e, "uniKqtTsmTtsStart", 0,
                            chname(c) + " text=" + (text ? narrow(request->text) : "(none)"));
  if (!e.ready) return kNotReady;
  if (c == nullptr || c->kind != KQT_CHANNEL_TTS) return kBadChannel;
  if (request == nullptr) return kBadParameter;
  if (ctl.refuse) return kRefused;
  if (ctl.error || ctl.fail) {
    post(channel, *c, ctl.fail ? plain(KQT_EVENT_FAILURE) : plain(KQT_EVENT_ERROR, ctl.code));
    return 0;
  }
  if (text)
    synthesise(channel, *c, request->text);
  else
    post(channel, *c, plain(KQT_EVENT_CONNECTED));
  return 0;
}

int32_t uniKqtTsmTtsGetResult(KQT_CHANNEL channel, const KqtTtsResult** result) {
  Engine& e = engine();
  std::lock_guard<std::mutex> g(e.lock);
  Channel* c = find(e, channel);
  enter(e, "uniKqtTsmTtsGetResult", 0, chname(c));
  if (c == nullptr || c->kind != KQT_CHANNEL_TTS || result == nullptr) return kBadChannel;
  if (c->queue.empty()) return kBadParameter;
  c->taken = take(channel, *c);
  const Event& ev = c->taken;
  if (ev.event != KQT_EVENT_SYNTHESIZING) c->synthesising = false;
  const uint8_t* data = ev.audio && ev.length > 0 ? ev.audio->data() + ev.offset : nullptr;
  c->tts = KqtTtsResult{ev.event, ev.error, static_cast<int32_t>(ev.length), data};
  *result = &c->tts;
  return 0;
}

}  // extern "C"
