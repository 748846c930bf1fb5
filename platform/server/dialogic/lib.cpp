#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "device.h"

namespace voxsim {
namespace {

thread_local long tl_srl_error = EDX_NOERROR;

// Default standard call-progress tones (frequencies in Hz, times in 10 ms).
void default_std_tones(std::map<int, VSIM_TONEDEF>& t) {
  t.clear();
  t[TID_DIAL_LCL] = {425, 50, 0, 0, 0, 0, 0, 0, 0};
  t[TID_DIAL_INTL] = {425, 50, 0, 0, 0, 0, 0, 0, 0};
  t[TID_DIAL_XTRA] = {425, 50, 0, 0, 0, 0, 0, 0, 0};
  t[TID_BUSY1] = {425, 50, 0, 0, 50, 10, 50, 10, 4};
  t[TID_BUSY2] = {425, 50, 0, 0, 25, 10, 25, 10, 4};
  t[TID_RNGBK1] = {425, 50, 0, 0, 100, 30, 400, 100, 0};
  t[TID_RNGBK2] = {425, 50, 0, 0, 40, 10, 200, 50, 0};
  t[TID_FAX1] = {1100, 50, 0, 0, 50, 10, 0, 0, 0};
  t[TID_FAX2] = {2100, 50, 0, 0, 260, 40, 0, 0, 0};
}

}  // namespace

Lib& Lib::get() {
  static vsbase::Forever<Lib> l;
  return *l;
}

Lib::Lib() {
  default_std_tones(std_tones);
  if (const char* e = std::getenv("VS_VOXSIM_SERVE"); e != nullptr && (*e == '1' || *e == 'Y'))
    vsim_serve();
}

void Lib::set_srl_error(long err) { tl_srl_error = err; }
long Lib::srl_error() { return tl_srl_error; }

std::shared_ptr<Lib::Handle> Lib::handle(int dev) {
  std::lock_guard<vsbase::FutexLock> g(lock_);
  if (dev <= 0 || static_cast<std::size_t>(dev) >= handles_.size()) return nullptr;
  return handles_[static_cast<std::size_t>(dev)];
}

Channel* Lib::channel(int board, int number) {
  std::lock_guard<vsbase::FutexLock> g(lock_);
  auto it = chans_.find({board, number});
  if (it != chans_.end()) return it->second;
  chan_objs_.push_back(std::make_unique<Channel>(board, number));
  Channel* c = chan_objs_.back().get();
  chans_[{board, number}] = c;
  return c;
}

namespace {

// "dxxxB<n>" or "dxxxB<n>C<m>" (trailing blanks allowed): board and
// channel (0 for a board), or false.
bool parse_name(const char* name, int boards, int* b, int* c) {
  if (name == nullptr) return false;
  std::string s(name);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.compare(0, 5, "dxxxB") != 0) return false;
  std::size_t i = 5;
  auto number = [&](int max, int* out) {
    if (i >= s.size() || s[i] < '1' || s[i] > '9') return false;
    long v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i++] - '0');
      if (v > max) return false;
    }
    *out = static_cast<int>(v);
    return true;
  };
  if (!number(boards, b)) return false;
  *c = 0;
  if (i == s.size()) return true;
  if (s[i++] != 'C') return false;
  return number(DX_CHANSPERBOARD, c) && i == s.size();
}

}  // namespace

int Lib::open(const char* name) {
  int b = 0, c = 0;
  if (!parse_name(name, boards.load(), &b, &c)) {
    set_srl_error(EDX_OPENFAIL);
    errno = ENOENT;
    return -1;
  }
  auto h = std::make_shared<Handle>();
  if (c != 0) {
    h->chan = channel(b, c);
  }
  std::lock_guard<vsbase::FutexLock> g(lock_);
  if (c == 0) {
    auto it = board_map_.find(b);
    if (it == board_map_.end()) {
      board_objs_.push_back(std::make_unique<Board>(b));
      it = board_map_.emplace(b, board_objs_.back().get()).first;
    }
    h->board = it->second;
  }
  if (handles_.empty()) handles_.resize(1);  // descriptor 0 is SRL_DEVICE
  std::size_t dev = 1;
  while (dev < handles_.size() && handles_[dev]) ++dev;
  if (dev > 32767) {
    set_srl_error(EDX_SYSTEM);
    errno = EMFILE;
    return -1;
  }
  if (dev == handles_.size()) handles_.emplace_back();
  h->dev = static_cast<int>(dev);
  handles_[dev] = h;
  open_count.fetch_add(1);
  return h->dev;
}

int Lib::close(int dev) {
  std::lock_guard<vsbase::FutexLock> g(lock_);
  if (dev <= 0 || static_cast<std::size_t>(dev) >= handles_.size() ||
      !handles_[static_cast<std::size_t>(dev)]) {
    set_srl_error(EDX_BADDEV);
    return -1;
  }
  handles_[static_cast<std::size_t>(dev)].reset();
  open_count.fetch_sub(1);
  return 0;
}

bool Lib::scripted_failure(const Handle& h, const char* fn) {
  if (!any_failures_.load(std::memory_order_acquire)) return false;
  std::lock_guard<vsbase::FutexLock> g(fail_lock_);
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if ((it->dev != 0 && it->dev != h.dev) || it->fn != fn) continue;
    const long err = it->err;
    if (--it->count <= 0) failures_.erase(it);
    any_failures_.store(!failures_.empty(), std::memory_order_release);
    const_cast<Handle&>(h).lasterr.store(err);
    return true;
  }
  return false;
}

void Lib::add_failure(int dev, const std::string& fn, long err, int count) {
  std::lock_guard<vsbase::FutexLock> g(fail_lock_);
  failures_.push_back({dev, fn, err, count});
  any_failures_.store(true, std::memory_order_release);
}

void Lib::reset() {
  std::vector<Channel*> chans;
  {
    std::lock_guard<vsbase::FutexLock> g(lock_);
    for (auto& c : chan_objs_) chans.push_back(c.get());
  }
  for (Channel* c : chans) c->reset();
  {
    std::lock_guard<vsbase::FutexLock> g(lock_);
    for (auto& h : handles_) h.reset();
    handles_.clear();
    for (auto& b : board_objs_) {
      std::lock_guard<vsbase::FutexLock> bg(b->lock);
      b->params.clear();
      b->templates = {};
    }
    open_count.store(0);
  }
  {
    std::lock_guard<vsbase::FutexLock> g(fail_lock_);
    failures_.clear();
    any_failures_.store(false);
  }
  {
    std::lock_guard<vsbase::FutexLock> g(uio_lock);
    has_uio = false;
    uio = DX_UIO{};
  }
  {
    std::lock_guard<vsbase::FutexLock> g(tones_lock);
    default_std_tones(std_tones);
  }
  boards.store(512);
  bus_mode.store(CT_BMSCBUS);
  Bus::get().reset();
}

namespace {
std::atomic<CpaSource> g_cpa_source{nullptr};
}  // namespace
void set_cpa_source(CpaSource source) { g_cpa_source.store(source, std::memory_order_release); }
CpaSource cpa_source() { return g_cpa_source.load(std::memory_order_acquire); }

thread_local ToneDef tl_tone;
thread_local bool tl_has_tone = false;
ToneDef& last_built_tone() { return tl_tone; }
bool& has_built_tone() { return tl_has_tone; }

}  // namespace voxsim
