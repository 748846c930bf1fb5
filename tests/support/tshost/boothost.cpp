#include "boothost.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "treepaths.h"

namespace boothost {

Bytes request(uint16_t function, const std::vector<std::pair<uint16_t, Bytes>>& elements) {
  HTLDS h = nullptr;
  EXPECT_EQ(TLDS_Open(nullptr, &h, 0, nullptr, TLDS_WRITE), TLDS_OK);
  EXPECT_EQ(TLDS_Append(nullptr, h, TSD_REQ, 2, &function), TLDS_OK);
  for (const auto& [type, data] : elements)
    EXPECT_EQ(TLDS_Append(nullptr, h, type, static_cast<uint16_t>(data.size()), data.data()),
              TLDS_OK);
  uint16_t len = 0;
  void* buf = nullptr;
  TLDS_Close(nullptr, h, &len, &buf);
  Bytes out(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
  TLDS_Free(nullptr, buf);
  return out;
}

Reply decode(const uint8_t* data, uint16_t len) {
  Reply r;
  HTLDS h = nullptr;
  EXPECT_EQ(TLDS_Open(nullptr, &h, len, const_cast<uint8_t*>(data), TLDS_READ), TLDS_OK);
  uint16_t mode = TLDS_FIRST;
  for (;;) {
    uint16_t type = 0, elen = 0;
    void* p = nullptr;
    const int16_t rc = TLDS_Find(nullptr, h, 0, mode, &type, &elen, &p);
    if (rc != TLDS_OK) {
      EXPECT_EQ(rc, TLDS_RC_END);
      break;
    }
    const auto* b = static_cast<const uint8_t*>(p);
    if (mode == TLDS_FIRST) {
      EXPECT_EQ(type, TSD_RET);
      EXPECT_EQ(elen, sizeof(TSD_RET_DATA));
      std::memcpy(&r.ret, b, std::min<size_t>(elen, sizeof r.ret));
    } else {
      r.elements.emplace_back(type, Bytes(b, b + elen));
    }
    mode = TLDS_NEXT;
  }
  TLDS_Close(nullptr, h, nullptr, nullptr);
  return r;
}

namespace {

// The internal-error lines, kept for the process (never destroyed: the
// hook may run while the process ends).
struct Log {
  std::mutex lock;
  std::vector<std::string> lines;
};
Log& the_log() {
  static Log& log = *new Log;
  return log;
}

}  // namespace

void log_hook(PIB*, int, const char* text) {
  Log& log = the_log();
  std::lock_guard<std::mutex> l(log.lock);
  log.lines.emplace_back(text);
}

std::vector<std::string> log_lines() {
  Log& log = the_log();
  std::lock_guard<std::mutex> l(log.lock);
  return log.lines;
}

void settle() {
  // A joined thread stays in the task list until the kernel reaps it, which
  // may be after the join returns: the count is taken once it has gone.
  std::atomic<pid_t> tid{0};
  std::thread([&tid] { tid = static_cast<pid_t>(::syscall(SYS_gettid)); }).join();
  const std::string task = "/proc/self/task/" + std::to_string(tid.load());
  while (::access(task.c_str(), F_OK) == 0) std::this_thread::yield();
}

int threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

bool threads_down_to(int count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWait);
  while (threads() > count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

std::vector<std::string> Tst::events(std::vector<long long>* stamps) const {
  std::vector<char> buf(1 << 16);
  p_->events(buf.data(), static_cast<uint32_t>(buf.size()));
  std::vector<std::string> out;
  std::string all(buf.data());
  for (size_t at = 0, e; (e = all.find('\n', at)) != std::string::npos; at = e + 1) {
    const std::string line = all.substr(at, e - at);
    const size_t tab = line.find('\t');
    out.push_back(line.substr(0, tab));
    if (stamps != nullptr) stamps->push_back(std::atoll(line.c_str() + tab + 1));
  }
  return out;
}

bool Tst::noted(const std::string& prefix) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWait);
  do {
    for (const auto& e : events())
      if (e.rfind(prefix, 0) == 0) return true;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

bool Tst::noted_after(uint32_t since, const std::string& text, bool wait) const {
  for (;;) {
    const auto all = events();
    if (std::find(all.begin() + std::min<size_t>(since, all.size()), all.end(), text) != all.end())
      return true;
    if (!wait || this->wait(static_cast<uint32_t>(all.size()), 1).empty()) return false;
  }
}

long long Tst::stamp(const std::string& text) const {
  std::vector<long long> stamps;
  const auto all = events(&stamps);
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == text) return stamps[i];
  return -1;
}

std::vector<std::string> Tst::wait(uint32_t since, uint32_t n) const {
  p_->wait(since + n, kAnswerWait);
  std::vector<std::string> all = events();
  return std::vector<std::string>(all.begin() + std::min<size_t>(since, all.size()), all.end());
}

Host::Host(uint16_t sessions, uint16_t lines, const char* cfg) {
  usNumSessions = sessions;
  usInstalledLines = lines;
  usInstalledNIFs = lines;
  std::snprintf(pszCfgFile, sizeof pszCfgFile, "%s", cfg);
  std::snprintf(pszTSName, sizeof pszTSName, "TESTTS");
  std::snprintf(pszMsgLang, sizeof pszMsgLang, "E");
  std::snprintf(pszZOZNode, sizeof pszZOZNode, "NODE1");
  std::snprintf(pszZOZNetwork, sizeof pszZOZNetwork, "NET1");
  phsubr_set_log_hook(log_hook);
  std::memset(&init_, 0, sizeof init_);
  init_.sSession = -1;
  init_.sComp = COMP_SESSIONS;
  init_.sInst = static_cast<int16_t>(sessions);  // the host's own (management) queue
  tr_trace_init(&init_);
}

int32_t Host::boot() { return initialise(&init_); }

void Host::start() {
  for (TS_DLLREC* r : modules()) {
    if (r->pfnStart != nullptr) {
      EXPECT_EQ(r->pfnStart(&init_), 0);
    }
  }
}

void Host::stop() {
  auto all = modules();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if ((*it)->pfnStop != nullptr) (*it)->pfnStop(&init_);
    if ((*it)->pfnEndTrace != nullptr) (*it)->pfnEndTrace(&init_);
  }
}

std::vector<TS_DLLREC*> Host::modules() {
  std::vector<TS_DLLREC*> out;
  int16_t n = 0;
  if (hntDLL == nullptr || NT_Size(nullptr, hntDLL, &n) != 0) return out;
  for (uint16_t i = 0; i < static_cast<uint16_t>(n); ++i) {
    void* d = nullptr;
    if (NT_GetData(nullptr, hntDLL, i, nullptr, &d) == 0) out.push_back(static_cast<TS_DLLREC*>(d));
  }
  return out;
}

PIB* Host::session(int16_t s) {
  std::lock_guard<std::mutex> l(lock_);
  for (PIB& p : sessions_)
    if (p.sInst == s) return &p;
  PIB& p = sessions_.emplace_back();
  std::memset(&p, 0, sizeof p);
  p.sSession = s;
  p.sComp = COMP_SESSIONS;
  p.sInst = s;
  return &p;
}

Reply Host::ask(int16_t s, const Bytes& stream, PIB* from) {
  PIB* me = from != nullptr ? from : session(s);
  const uint32_t cs = MSG_ADDR(COMP_CS, s);
  Reply r;
  r.rc = TSMsgPut(cs, me, MSG_PRIORITY_MED, static_cast<uint16_t>(stream.size()), stream.data());
  if (r.rc != MSG_OK) return r;
  std::vector<uint8_t> buf(65535);
  uint16_t len = 0;
  r.rc = TSMsgGetFrom(me, cs, buf.data(), static_cast<uint16_t>(buf.size()), kAnswerWait, &len);
  if (r.rc != MSG_OK) return r;
  Reply d = decode(buf.data(), len);
  d.rc = MSG_OK;
  return d;
}

Reply Host::attach(int16_t s, int16_t device, std::vector<std::pair<uint16_t, Bytes>> more,
                   int16_t period) {
  const CSD_ATCHCMD_DATA cmd{device, period, 1, 1};
  more.insert(more.begin(), {CSD_ATCHCMD, bytes_of(cmd)});
  return ask(s, request(CSF_ATTACH, more));
}

Reply Host::detach(int16_t s, int16_t device, int16_t inst) {
  const CSD_DETACHCMD_DATA cmd{device, inst};
  return ask(s, request(CSF_DETACH, {{CSD_DETACHCMD, bytes_of(cmd)}}));
}

int32_t boot_and_start(Host& host, std::vector<std::string>* said) {
  settle();
  int32_t rc = -1;
  const std::vector<std::string> out = messages([&] { rc = host.boot(); });
  if (said != nullptr) *said = out;
  if (rc == 0) host.start();
  return rc;
}

void fixture(const std::string& name) {
  std::filesystem::copy_file(std::filesystem::path(vstest::source_path(VS_BOOT_FIXTURES)) / name,
                             name, std::filesystem::copy_options::overwrite_existing);
}

void catalogue() {
  std::filesystem::copy_file(vstest::bin("EMSG.MFL"), "EMSG.MFL",
                             std::filesystem::copy_options::overwrite_existing);
}

std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::string line;
  for (char ch : out) {
    if (ch == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (ch != '\r') {
      line += ch;
    }
  }
  return lines;
}

std::vector<std::string> messages(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return lines_of(testing::internal::GetCapturedStdout());
}

bool in_order(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  size_t at = 0;
  for (const auto& w : want) {
    while (at < got.size() && got[at] != w) ++at;
    if (at == got.size()) return false;
    ++at;
  }
  return true;
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + "\n";
  return s;
}

}  // namespace boothost
