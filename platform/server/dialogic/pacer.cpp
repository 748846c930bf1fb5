#include "pacer.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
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
// A thread without a lane waits this long for one, then ends.
constexpr std::int64_t kSpareIdleMs = 30000;
// The most due jobs a lane takes out of its heap at once.
constexpr std::size_t kBatchMax = 256;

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

// What a job of a batch asked for: not yet (still running or not started),
// or already put back.
constexpr std::int64_t kNotYet = INT64_MIN;
constexpr std::int64_t kSettled = INT64_MIN + 1;

// The due jobs a lane's thread runs in a row. Jobs from `next` on are not
// started yet: when the lane goes to another thread, they go back to the
// heap, as do those that have run.
struct Batch {
  std::vector<Entry> jobs;
  std::array<std::atomic<std::int64_t>, kBatchMax> wants;  // what each job asked for
  std::atomic<std::size_t> next{0};
};

struct Lane {
  explicit Lane(bool l) : listening(l) {}
  const bool listening;  // runs listening jobs, always as any thread
  vsbase::FutexLock lock;
  std::vector<Entry> heap;
  vsbase::FutexEvent wake;
  bool sleeping = false;
  std::int64_t sleep_until = kNever;
  std::atomic<std::uint64_t> owner{0};
  // Real ns since the owner runs a job, 0 none (the monitor reads it
  // without the lock).
  std::atomic<std::int64_t> busy_since{0};
  Batch* batch = nullptr;             // the owner's jobs taken out
  std::vector<std::int64_t> running;  // due times of the jobs taken out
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

// Lateness counted in 50 us buckets.
struct Histogram {
  std::array<std::atomic<std::uint64_t>, kBuckets> counts{};
  std::atomic<std::uint64_t> max{0};

  void record(std::int64_t ns) noexcept {
    const std::uint64_t us = ns <= 0 ? 0 : static_cast<std::uint64_t>(ns / 1000);
    const std::size_t b = std::min<std::uint64_t>(us / kBucketUs, kBuckets - 1);
    counts[b].fetch_add(1, std::memory_order_relaxed);
    std::uint64_t m = max.load(std::memory_order_relaxed);
    while (us > m && !max.compare_exchange_weak(m, us, std::memory_order_relaxed)) {
    }
  }

  Pacer::Lateness read(bool reset) noexcept {
    Pacer::Lateness r{0, 0, 0, max.load(std::memory_order_relaxed)};
    std::array<std::uint64_t, kBuckets> c{};
    for (int i = 0; i < kBuckets; ++i) {
      c[i] = reset ? counts[i].exchange(0, std::memory_order_relaxed)
                   : counts[i].load(std::memory_order_relaxed);
      r.count += c[i];
    }
    if (reset) max.store(0, std::memory_order_relaxed);
    auto pct = [&](double q) -> std::uint64_t {
      if (r.count == 0) return 0;
      const std::uint64_t want =
          static_cast<std::uint64_t>(q * static_cast<double>(r.count - 1)) + 1;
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
};

// The nice value of the thread that started the pacer: what a lane goes
// back to.
int base_nice() {
  static const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return nice;
}

// The pacing threads run as any thread. With VS_MEDIA_PRIORITY "realtime"
// they stand for the boards' own timing and run ahead of request threads
// where the system lets them, at the lowest real-time priority, else at a
// nice value of -10: a board's callbacks then stay on time under load, but
// a burst of board work (hundreds of plays started at once) holds up the
// request threads that serve it until all of it is done. Never in a
// process started behind others (a positive nice value): raised, its lanes
// would run ahead of the very processes it was put behind, and starve them.
bool normal_priority() {
  static const bool normal = [] {
    const char* e = std::getenv("VS_MEDIA_PRIORITY");
    return e == nullptr || std::strcmp(e, "realtime") != 0 || base_nice() > 0;
  }();
  return normal;
}

void set_priority(bool raised) {
  sched_param p{};
  if (!raised) {
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &p);
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), base_nice());
    return;
  }
  p.sched_priority = sched_get_priority_min(SCHED_FIFO);
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0) return;
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10);
}

void raise_priority() {
  if (!normal_priority()) set_priority(true);
}

// A lane's thread runs as any thread while the clock is paced: the clock
// waits for the lanes only, and lanes above the threads that take their
// audio (a record's buffers handed to a request thread) would run on while
// those starve. A thread serving a lane of listening jobs always does: the
// ears' detectors, raised, took the processors from the request threads.
// Called with no lock held.
class LanePriority {
 public:
  void follow(const Lane& lane) {
    const int raised = !lane.listening && !normal_priority() && !MediaClock::get().paced() ? 1 : 0;
    if (raised == applied_) return;
    set_priority(raised == 1);
    applied_ = raised;
  }

 private:
  int applied_ = -1;  // a new thread has its creator's priority
};

}  // namespace

struct Pacer::Impl {
  // The lanes of timed jobs, then as many of listening jobs.
  std::vector<std::unique_ptr<Lane>> lanes;
  int timed = 0;
  std::atomic<std::uint64_t> tokens{1};
  vsbase::FutexLock spare_lock;
  std::vector<Spare*> spares;
  std::atomic<std::uint32_t> active{0};
  // The monitor's next look (real ns, 0 while it does not watch) and the
  // word it sleeps on: a job that starts too early for that look wakes it.
  std::atomic<std::int64_t> look_at{0};
  std::atomic<std::uint32_t> looks{0};
  std::array<Histogram, kStages> hists;

  void serve(int li, std::uint64_t token, LanePriority& priority);
  static void take_due(Lane& l, std::int64_t now, Batch& b);
  void run_batch(Lane& l, std::uint64_t token, Batch& b);
  static void settle_ran(Lane& l, Batch& b, std::size_t count, std::int64_t* wake_at);
  static void settle_batch(Lane& l, Batch& b);
  static void put_back(Lane& l, Job& j, std::int64_t taken_due, std::int64_t next,
                       std::int64_t* wake_at);
  void thread_main(int li, std::uint64_t token);
  void give(int li, std::uint64_t token);
  void take_over(int li, std::int64_t seen_busy);
  void job_started(Lane& l);
  std::int64_t next_look(std::int64_t now);
  std::int64_t first_block() const;
  void monitor();
  static bool stale(const Entry& e) { return e.gen != e.job->gen_ || e.job->running_; }
};

// Lock held: the job taken out goes back to the heap at `next` (the
// earlier time asked for meanwhile stands), or out of it for kNever.
void Pacer::Impl::put_back(Lane& l, Job& j, std::int64_t taken_due, std::int64_t next,
                           std::int64_t* wake_at) {
  l.running.erase(std::find(l.running.begin(), l.running.end(), taken_due));
  j.running_ = false;
  next = std::min(next, j.pending_);
  j.pending_ = kNever;
  if (next == kNever) return;
  ++j.gen_;
  j.due_ = next;
  l.heap.push_back({next, j.gen_, &j});
  std::push_heap(l.heap.begin(), l.heap.end(), Later());
  *wake_at = std::min(*wake_at, next);
}

// Lock held: the jobs due by `now` out of the heap into the batch.
void Pacer::Impl::take_due(Lane& l, std::int64_t now, Batch& b) {
  b.jobs.clear();
  while (!l.heap.empty() && b.jobs.size() < kBatchMax) {
    const Entry e = l.heap.front();
    if (!stale(e) && e.due > now) break;
    std::pop_heap(l.heap.begin(), l.heap.end(), Later());
    l.heap.pop_back();
    if (stale(e)) continue;
    e.job->running_ = true;
    e.job->due_ = kNever;
    l.running.push_back(e.due);
    b.wants[b.jobs.size()].store(kNotYet, std::memory_order_relaxed);
    b.jobs.push_back(e);
  }
  b.next.store(0, std::memory_order_relaxed);
  l.batch = &b;
}

// Lock not held: runs the batch's jobs until they are done or the lane has
// gone to another thread.
void Pacer::Impl::run_batch(Lane& l, std::uint64_t token, Batch& b) {
  MediaClock& clock = MediaClock::get();
  for (;;) {
    const std::size_t i = b.next.fetch_add(1, std::memory_order_acq_rel);
    if (i >= b.jobs.size()) break;
    if (!l.listening && l.owner.load(std::memory_order_acquire) == token) job_started(l);
    const Entry& e = b.jobs[i];
    hists[static_cast<int>(Stage::jobs)].record(MediaClock::real_now() - clock.real_at(e.due));
    b.wants[i].store(e.job->run(std::max(clock.now(), e.due), e.due), std::memory_order_release);
  }
  if (l.owner.load(std::memory_order_acquire) == token)
    l.busy_since.store(0, std::memory_order_release);
}

// Lock held: the jobs of the batch that have run and are not yet put back
// go back to the heap at the times they asked for.
void Pacer::Impl::settle_ran(Lane& l, Batch& b, std::size_t count, std::int64_t* wake_at) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t want = b.wants[i].exchange(kSettled, std::memory_order_acq_rel);
    if (want != kNotYet && want != kSettled)
      put_back(l, *b.jobs[i].job, b.jobs[i].due, want, wake_at);
  }
}

// Lock held: the jobs that ran go back to the heap at the times they asked
// for.
void Pacer::Impl::settle_batch(Lane& l, Batch& b) {
  if (l.batch == &b) l.batch = nullptr;
  std::int64_t wake_at = kNever;
  settle_ran(l, b, b.jobs.size(), &wake_at);
  // The lane went to another thread meanwhile, which may sleep past it.
  if (l.sleeping && wake_at < l.sleep_until) l.wake.post(l.wake.current());
  l.publish_oldest();
}

void Pacer::Impl::serve(int li, std::uint64_t token, LanePriority& priority) {
  Lane& l = *lanes[li];
  MediaClock& clock = MediaClock::get();
  Batch b;
  priority.follow(l);
  l.lock.lock();
  for (;;) {
    if (l.owner.load(std::memory_order_relaxed) != token) break;
    while (!l.heap.empty() && stale(l.heap.front())) {
      std::pop_heap(l.heap.begin(), l.heap.end(), Later());
      l.heap.pop_back();
    }
    const std::int64_t now = clock.now();
    if (!l.heap.empty() && l.heap.front().due <= now) {
      take_due(l, now, b);
      l.publish_oldest();
      l.lock.unlock();
      run_batch(l, token, b);
      priority.follow(l);
      l.lock.lock();
      settle_batch(l, b);
      continue;
    }
    l.publish_oldest();
    l.sleeping = true;
    l.sleep_until = l.heap.empty() ? kNever : l.heap.front().due;
    l.wake.begin_wait();
    const vsbase::Deadline d = clock.deadline_for(l.sleep_until);
    l.lock.unlock();
    l.wake.wait(d);
    priority.follow(l);
    l.lock.lock();
    l.sleeping = false;
  }
  l.lock.unlock();
}

void Pacer::Impl::thread_main(int li, std::uint64_t token) {
  LanePriority priority;
  for (;;) {
    serve(li, token, priority);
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

// The lane whose owner has run one job since `seen_busy` goes to another
// thread, with the jobs its owner has not started.
void Pacer::Impl::take_over(int li, std::int64_t seen_busy) {
  Lane& l = *lanes[li];
  std::uint64_t token = 0;
  {
    std::lock_guard<vsbase::FutexLock> g(l.lock);
    if (l.busy_since.load(std::memory_order_acquire) != seen_busy) return;
    token = tokens.fetch_add(1, std::memory_order_relaxed);
    l.owner.store(token, std::memory_order_release);
    l.busy_since.store(0, std::memory_order_release);
    if (Batch* b = l.batch) {
      l.batch = nullptr;
      std::int64_t wake_at = kNever;
      const std::size_t from =
          std::min(b->next.exchange(b->jobs.size(), std::memory_order_acq_rel), b->jobs.size());
      for (std::size_t i = from; i < b->jobs.size(); ++i) {
        b->wants[i].store(kSettled, std::memory_order_relaxed);
        put_back(l, *b->jobs[i].job, b->jobs[i].due, b->jobs[i].due, &wake_at);
      }
      // The jobs that ran before the blocked one go on with the lane; the
      // blocked one stays its owner's to settle when it returns.
      settle_ran(l, *b, from, &wake_at);
      l.publish_oldest();
    }
  }
  give(li, token);
}

// The owner of the lane starts a job; a monitor that would look later
// than the job could have run too long is woken.
void Pacer::Impl::job_started(Lane& l) {
  const std::int64_t since = MediaClock::real_now();
  l.busy_since.store(since, std::memory_order_seq_cst);
  if (since + kBlockedNs + 1 < look_at.load(std::memory_order_seq_cst)) {
    looks.fetch_add(1, std::memory_order_acq_rel);
    vsbase::futex::wake(&looks, 1, vsbase::FutexScope::local);
  }
}

// Hands over the lanes whose job has run too long: the time of the next
// look. A running job is looked at when it could have run too long, a lane
// that runs nothing when its oldest job could have, at the earliest
// kBlockedNs after it is due.
std::int64_t Pacer::Impl::next_look(std::int64_t now) {
  const MediaClock& clock = MediaClock::get();
  std::int64_t next = kNever;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    const Lane& l = *lanes[i];
    if (l.listening) continue;
    const std::int64_t since = l.busy_since.load(std::memory_order_seq_cst);
    if (since != 0 && now - since > kBlockedNs) {
      take_over(static_cast<int>(i), since);
      next = std::min(next, now + kBlockedNs);
    } else if (since != 0) {
      next = std::min(next, since + kBlockedNs + 1);
    } else if (const std::int64_t due = l.oldest.load(std::memory_order_acquire); due != kNever) {
      next = std::min(next, std::max(clock.real_at(due), now) + kBlockedNs + 1);
    }
  }
  return next;
}

// The earliest time a running job could have run too long, kNever none.
std::int64_t Pacer::Impl::first_block() const {
  std::int64_t first = kNever;
  for (const auto& l : lanes)
    if (const std::int64_t since = l->busy_since.load(std::memory_order_seq_cst); since != 0)
      first = std::min(first, since + kBlockedNs + 1);
  return first;
}

// Looks at the lanes only while channel functions run, and then only when
// a job could have run too long.
void Pacer::Impl::monitor() {
  raise_priority();
  for (;;) {
    if (active.load(std::memory_order_acquire) == 0) {
      look_at.store(0, std::memory_order_seq_cst);
      vsbase::futex::wait(&active, 0, nullptr, vsbase::FutexScope::local);
      continue;
    }
    const std::uint32_t seen = looks.load(std::memory_order_acquire);
    const std::int64_t next = next_look(MediaClock::real_now());
    look_at.store(next, std::memory_order_seq_cst);
    // A job that started meanwhile saw this time, or is seen here.
    if (first_block() < next) continue;
    const timespec at{static_cast<time_t>(next / kNsPerSec), static_cast<long>(next % kNsPerSec)};
    vsbase::futex::wait(&looks, seen, next == kNever ? nullptr : &at, vsbase::FutexScope::local);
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
  base_nice();
  int n = 0;
  if (const char* e = std::getenv("VS_MEDIA_LANES")) n = std::atoi(e);
  if (n <= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    n = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
  }
  n = std::clamp(n, 1, 64);
  impl_->timed = n;
  for (int i = 0; i < 2 * n; ++i) impl_->lanes.push_back(std::make_unique<Lane>(i >= n));
  for (int i = 0; i < 2 * n; ++i) {
    const std::uint64_t token = impl_->tokens.fetch_add(1, std::memory_order_relaxed);
    impl_->lanes[i]->owner.store(token, std::memory_order_relaxed);
    std::thread([this, i, token] { impl_->thread_main(i, token); }).detach();
  }
  std::thread([this] { impl_->monitor(); }).detach();
  g_lanes.store(&impl_->lanes, std::memory_order_release);
  MediaClock::get().set_bound(paced_bound);
}

int Pacer::lanes() const { return impl_->timed; }

void Pacer::schedule(Job& job, std::int64_t due) {
  if (job.lane_ < 0) {
    static std::array<std::atomic<unsigned>, 2> next{};
    const bool listening = job.kind_ == Job::Kind::listening;
    const unsigned n = static_cast<unsigned>(impl_->timed);
    int expected = -1;
    const int li = static_cast<int>(
        next[listening ? 1 : 0].fetch_add(1, std::memory_order_relaxed) % n + (listening ? n : 0));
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

void Pacer::record_lateness(Stage stage, std::int64_t ns) noexcept {
  impl_->hists[static_cast<int>(stage)].record(ns);
}

Pacer::Lateness Pacer::lateness(Stage stage, bool reset) noexcept {
  return impl_->hists[static_cast<int>(stage)].read(reset);
}

}  // namespace voxsim
