#include "pacer.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "clock.h"
#include "vsbase/forever.h"
#include "vsbase/futex.h"

namespace voxsim {
namespace {

// A running job that has not returned after this long has its lane handed
// to another thread.
constexpr std::int64_t kBlockedNs = 2 * kNsPerMs;
constexpr std::int64_t kMonitorPeriodNs = 1 * kNsPerMs;
// A thread without a lane waits this long for one, then ends.
constexpr std::int64_t kSpareIdleMs = 30000;

constexpr int kBucketUs = 50;
constexpr int kBuckets = 4000;  // up to 200 ms; beyond counts in the last

struct Entry {
  std::int64_t due;
  std::uint64_t gen;
  Job* job;
};
struct Later {
  bool operator()(const Entry& a, const Entry& b) const { return a.due > b.due; }
};

struct Lane {
  vsbase::FutexLock lock;
  std::vector<Entry> heap;
  vsbase::FutexEvent wake;
  bool sleeping = false;
  std::int64_t sleep_until = kNever;
  std::uint64_t owner = 0;
  std::int64_t busy_since = 0;        // real ns while the owner runs a job
  std::vector<std::int64_t> running;  // due times of the jobs running
  // The oldest due time of its jobs waiting or running (for the paced clock).
  std::atomic<std::int64_t> oldest{kNever};

  // Lock held.
  void publish_oldest() {
    std::int64_t o = heap.empty() ? kNever : heap.front().due;
    for (std::int64_t d : running) o = std::min(o, d);
    oldest.store(o, std::memory_order_release);
  }
};

struct Spare {
  vsbase::FutexEvent ev;
  int lane = -1;
  std::uint64_t token = 0;
};

}  // namespace

struct Pacer::Impl {
  std::vector<std::unique_ptr<Lane>> lanes;
  std::atomic<std::uint64_t> tokens{1};
  vsbase::FutexLock spare_lock;
  std::vector<Spare*> spares;
  std::atomic<std::uint32_t> active{0};
  std::array<std::atomic<std::uint64_t>, kBuckets> hist{};
  std::atomic<std::uint64_t> hist_max{0};

  void serve(int li, std::uint64_t token);
  void thread_main(int li, std::uint64_t token);
  void give(int li, std::uint64_t token);
  void monitor();
  static bool stale(const Entry& e) { return e.gen != e.job->gen_ || e.job->running_; }
};

void Pacer::Impl::serve(int li, std::uint64_t token) {
  Lane& l = *lanes[li];
  MediaClock& clock = MediaClock::get();
  l.lock.lock();
  for (;;) {
    if (l.owner != token) break;
    while (!l.heap.empty() && stale(l.heap.front())) {
      std::pop_heap(l.heap.begin(), l.heap.end(), Later());
      l.heap.pop_back();
    }
    const std::int64_t now = clock.now();
    if (!l.heap.empty() && l.heap.front().due <= now) {
      const Entry e = l.heap.front();
      std::pop_heap(l.heap.begin(), l.heap.end(), Later());
      l.heap.pop_back();
      Job& j = *e.job;
      j.running_ = true;
      j.due_ = kNever;
      l.running.push_back(e.due);
      l.busy_since = MediaClock::real_now();
      l.lock.unlock();
      std::int64_t next = j.run(now, e.due);
      l.lock.lock();
      l.running.erase(std::find(l.running.begin(), l.running.end(), e.due));
      j.running_ = false;
      next = std::min(next, j.pending_);
      j.pending_ = kNever;
      if (next != kNever) {
        ++j.gen_;
        j.due_ = next;
        l.heap.push_back({next, j.gen_, &j});
        std::push_heap(l.heap.begin(), l.heap.end(), Later());
        // The lane went to another thread meanwhile, which may sleep past it.
        if (l.sleeping && next < l.sleep_until) l.wake.post(l.wake.current());
      }
      l.publish_oldest();
      if (l.owner == token) l.busy_since = 0;
      continue;
    }
    l.publish_oldest();
    l.sleeping = true;
    l.sleep_until = l.heap.empty() ? kNever : l.heap.front().due;
    l.wake.begin_wait();
    const vsbase::Deadline d = clock.deadline_for(l.sleep_until);
    l.lock.unlock();
    l.wake.wait(d);
    l.lock.lock();
    l.sleeping = false;
  }
  l.lock.unlock();
}

void Pacer::Impl::thread_main(int li, std::uint64_t token) {
  for (;;) {
    serve(li, token);
    Spare s;
    {
      std::lock_guard<vsbase::FutexLock> g(spare_lock);
      spares.push_back(&s);
    }
    s.ev.wait(vsbase::Deadline::after_ms(kSpareIdleMs));
    std::lock_guard<vsbase::FutexLock> g(spare_lock);
    if (s.lane < 0) {
      spares.erase(std::find(spares.begin(), spares.end(), &s));
      return;
    }
    li = s.lane;
    token = s.token;
  }
}

void Pacer::Impl::give(int li, std::uint64_t token) {
  {
    std::lock_guard<vsbase::FutexLock> g(spare_lock);
    if (!spares.empty()) {
      Spare* s = spares.back();
      spares.pop_back();
      s->lane = li;
      s->token = token;
      s->ev.post();
      return;
    }
  }
  std::thread([this, li, token] { thread_main(li, token); }).detach();
}

void Pacer::Impl::monitor() {
  for (;;) {
    if (active.load(std::memory_order_acquire) == 0) {
      vsbase::futex::wait(&active, 0, nullptr, vsbase::FutexScope::local);
      continue;
    }
    timespec ts{0, kMonitorPeriodNs};
    nanosleep(&ts, nullptr);
    const std::int64_t now = MediaClock::real_now();
    for (std::size_t i = 0; i < lanes.size(); ++i) {
      Lane& l = *lanes[i];
      std::uint64_t token = 0;
      {
        std::lock_guard<vsbase::FutexLock> g(l.lock);
        if (l.busy_since != 0 && now - l.busy_since > kBlockedNs) {
          token = tokens.fetch_add(1, std::memory_order_relaxed);
          l.owner = token;
          l.busy_since = 0;
        }
      }
      if (token != 0) give(static_cast<int>(i), token);
    }
  }
}

Pacer& Pacer::get() {
  static vsbase::Forever<Pacer> p;
  return *p;
}

namespace {

// The lanes the paced clock reads, once the pacer is up.
std::atomic<const std::vector<std::unique_ptr<Lane>>*> g_lanes{nullptr};
// How far the paced clock runs past the oldest work not done: a frame.
constexpr std::int64_t kPacedSlackNs = 10 * kNsPerMs;

std::int64_t paced_bound() noexcept {
  const auto* lanes = g_lanes.load(std::memory_order_acquire);
  if (lanes == nullptr) return kNever;
  std::int64_t o = kNever;
  for (const auto& l : *lanes) o = std::min(o, l->oldest.load(std::memory_order_acquire));
  return o == kNever ? kNever : o + kPacedSlackNs;
}

}  // namespace

Pacer::Pacer() : impl_(std::make_unique<Impl>()) {
  int n = 0;
  if (const char* e = std::getenv("VS_MEDIA_LANES")) n = std::atoi(e);
  if (n <= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    n = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
  }
  n = std::clamp(n, 1, 64);
  for (int i = 0; i < n; ++i) impl_->lanes.push_back(std::make_unique<Lane>());
  for (int i = 0; i < n; ++i) {
    const std::uint64_t token = impl_->tokens.fetch_add(1, std::memory_order_relaxed);
    impl_->lanes[i]->owner = token;
    std::thread([this, i, token] { impl_->thread_main(i, token); }).detach();
  }
  std::thread([this] { impl_->monitor(); }).detach();
  g_lanes.store(&impl_->lanes, std::memory_order_release);
  MediaClock::get().set_bound(paced_bound);
}

int Pacer::lanes() const { return static_cast<int>(impl_->lanes.size()); }

void Pacer::schedule(Job& job, std::int64_t due) {
  if (job.lane_ < 0) {
    static std::atomic<unsigned> next{0};
    int expected = -1;
    const int li =
        static_cast<int>(next.fetch_add(1, std::memory_order_relaxed) % impl_->lanes.size());
    std::atomic_ref<int>(job.lane_).compare_exchange_strong(expected, li);
  }
  Lane& l = *impl_->lanes[std::atomic_ref<int>(job.lane_).load()];
  bool wake = false;
  std::uint32_t w = 0;
  {
    std::lock_guard<vsbase::FutexLock> g(l.lock);
    if (job.running_) {
      job.pending_ = std::min(job.pending_, due);
      return;
    }
    if (job.due_ <= due) return;
    ++job.gen_;
    job.due_ = due;
    l.heap.push_back({due, job.gen_, &job});
    std::push_heap(l.heap.begin(), l.heap.end(), Later());
    l.publish_oldest();
    wake = l.sleeping && due < l.sleep_until;
    w = l.wake.current();
  }
  if (wake) l.wake.post(w);
}

void Pacer::clock_changed() {
  for (auto& lp : impl_->lanes) {
    std::uint32_t w;
    {
      std::lock_guard<vsbase::FutexLock> g(lp->lock);
      if (!lp->sleeping) continue;
      w = lp->wake.current();
    }
    lp->wake.post(w);
  }
}

void Pacer::function_started() {
  if (impl_->active.fetch_add(1, std::memory_order_acq_rel) == 0)
    vsbase::futex::wake(&impl_->active, 1, vsbase::FutexScope::local);
}

void Pacer::function_ended() { impl_->active.fetch_sub(1, std::memory_order_acq_rel); }

void Pacer::record_lateness(std::int64_t ns) noexcept {
  const std::uint64_t us = ns <= 0 ? 0 : static_cast<std::uint64_t>(ns / 1000);
  const std::size_t b = std::min<std::uint64_t>(us / kBucketUs, kBuckets - 1);
  impl_->hist[b].fetch_add(1, std::memory_order_relaxed);
  std::uint64_t m = impl_->hist_max.load(std::memory_order_relaxed);
  while (us > m && !impl_->hist_max.compare_exchange_weak(m, us, std::memory_order_relaxed)) {
  }
}

Pacer::Lateness Pacer::lateness(bool reset) noexcept {
  Lateness r{0, 0, 0, impl_->hist_max.load(std::memory_order_relaxed)};
  std::array<std::uint64_t, kBuckets> c{};
  for (int i = 0; i < kBuckets; ++i) {
    c[i] = reset ? impl_->hist[i].exchange(0, std::memory_order_relaxed)
                 : impl_->hist[i].load(std::memory_order_relaxed);
    r.count += c[i];
  }
  if (reset) impl_->hist_max.store(0, std::memory_order_relaxed);
  auto pct = [&](double q) -> std::uint64_t {
    if (r.count == 0) return 0;
    const std::uint64_t want = static_cast<std::uint64_t>(q * static_cast<double>(r.count - 1)) + 1;
    std::uint64_t seen = 0;
    for (int i = 0; i < kBuckets; ++i) {
      seen += c[i];
      if (seen >= want) return static_cast<std::uint64_t>(i + 1) * kBucketUs;
    }
    return r.max_us;
  };
  r.p50_us = std::min(pct(0.50), r.max_us);
  r.p99_us = std::min(pct(0.99), r.max_us);
  return r;
}

}  // namespace voxsim
