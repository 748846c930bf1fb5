// With one pacing lane, a user callback that blocks must not hold up the
// other channels of its lane: the lane goes on on another thread, with the
// jobs due together with the blocked one. Listening jobs run on lanes of
// their own, as any thread.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../clock.h"
#include "../pacer.h"
#include "voxlib.h"
#include "voxsim.h"

extern char** environ;

namespace {

std::atomic<bool> g_blocking{false};
std::atomic<long> g_during{0};  // reads of the other channel while blocked
std::atomic<long> g_a_reads{0};
std::atomic<bool> g_others_went_on{false};

// The blocking callback: holds its thread until `went_on` says the other
// channels have read meanwhile, or for at most 20 s when they cannot.
template <typename F>
void block_until(F went_on) {
  g_blocking = true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!went_on() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_others_went_on = went_on();
  g_blocking = false;
}

int read_a(int, char* buf, unsigned n) {
  if (++g_a_reads == 2) block_until([] { return g_during.load() >= 15; });
  std::fill(buf, buf + n, '\x55');
  return static_cast<int>(n);
}
int read_b(int, char* buf, unsigned n) {
  if (g_blocking) ++g_during;
  std::fill(buf, buf + n, '\x55');
  return static_cast<int>(n);
}

TEST(Lanes, ABlockingCallbackDoesNotHoldUpItsLane) {
  vsim_reset();
  ASSERT_EQ(vsim_set_clock_scale(10), 0);
  const int a = dx_open("dxxxB1C1", 0);
  const int b = dx_open("dxxxB1C2", 0);
  DX_UIO ua{read_a, nullptr, nullptr}, ub{read_b, nullptr, nullptr};
  ASSERT_EQ(dx_setdevuio(a, &ua, nullptr), 0);
  ASSERT_EQ(dx_setdevuio(b, &ub, nullptr), 0);
  ASSERT_EQ(dx_setchxfercnt(a, DX_XFER_1K), 0);
  ASSERT_EQ(dx_setchxfercnt(b, DX_XFER_1K), 0);
  DX_IOTT io{};
  io.io_type = IO_UIO | IO_EOT;
  io.io_length = -1;
  std::thread ta([&] { EXPECT_EQ(dx_play(a, &io, nullptr, PM_SR8 | MD_PCM), 0); });
  std::thread tb([&] { EXPECT_EQ(dx_play(b, &io, nullptr, PM_SR8 | MD_PCM), 0); });
  ASSERT_EQ(vsim_wait_callbacks(a, 3, 20000), 0);  // past the blocked read
  EXPECT_EQ(dx_stopch(a, EV_SYNC), 0);
  EXPECT_EQ(dx_stopch(b, EV_SYNC), 0);
  ta.join();
  tb.join();
  EXPECT_TRUE(g_others_went_on.load()) << g_during.load() << " reads of the other channel";
  vsim_reset();
}

// Four channels started on a held clock are due at the same media times, so
// the lane runs each round of their reads in a row; the first read of the
// second round blocks, and the three due with it still read meanwhile.
std::atomic<bool> g_blocked_once{false};
std::atomic<int> g_blocker{-1};
std::array<std::atomic<long>, 4> g_reads{}, g_reads_during{};

int read_round(int ch, char* buf, unsigned n) {
  bool first = false;
  if (++g_reads[ch] == 2 && g_blocked_once.compare_exchange_strong(first, true)) {
    g_blocker = ch;
    block_until([ch] {
      for (int i = 0; i < 4; ++i)
        if (i != ch && g_reads_during[i].load() < 15) return false;
      return true;
    });
  } else if (g_blocking) {
    ++g_reads_during[ch];
  }
  std::fill(buf, buf + n, '\x55');
  return static_cast<int>(n);
}

TEST(Lanes, JobsDueWithABlockedOneGoOn) {
  vsim_reset();
  g_others_went_on = false;
  ASSERT_EQ(vsim_set_clock_scale(10), 0);
  ASSERT_EQ(vsim_hold_clock(1), 0);
  std::array<int, 4> ch{};
  std::vector<std::thread> plays;
  for (int i = 0; i < 4; ++i) {
    ch[i] = dx_open(("dxxxB1C" + std::to_string(i + 1)).c_str(), 0);
    DX_UIO u{read_round, nullptr, nullptr};
    ASSERT_EQ(dx_setdevuio(ch[i], &u, nullptr), 0);
    ASSERT_EQ(dx_setchxfercnt(ch[i], DX_XFER_1K), 0);
  }
  for (int i = 0; i < 4; ++i)
    plays.emplace_back([&, i] {
      DX_IOTT io{};
      io.io_type = IO_UIO | IO_EOT;
      io.io_fhandle = i;
      io.io_length = -1;
      EXPECT_EQ(dx_play(ch[i], &io, nullptr, PM_SR8 | MD_PCM), 0);
    });
  for (int i = 0; i < 4; ++i) ASSERT_EQ(vsim_wait_state(ch[i], CS_PLAY, 20000), 0);
  ASSERT_EQ(vsim_hold_clock(0), 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(vsim_wait_callbacks(ch[i], 4, 20000), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dx_stopch(ch[i], EV_SYNC), 0);
  for (auto& t : plays) t.join();
  EXPECT_TRUE(g_others_went_on.load());
  for (int i = 0; i < 4; ++i)
    if (i != g_blocker.load()) {
      EXPECT_GE(g_reads_during[i].load(), 15) << "channel " << i;
    }
  vsim_reset();
}

// The threads of this process that run at a real-time priority.
std::vector<std::string> real_time_threads() {
  std::vector<std::string> out;
  DIR* d = ::opendir("/proc/self/task");
  if (d == nullptr) return {"/proc/self/task cannot be read"};
  while (dirent* e = ::readdir(d)) {
    const int tid = std::atoi(e->d_name);
    if (tid <= 0) continue;
    const int policy = ::sched_getscheduler(tid);
    if (policy == SCHED_FIFO || policy == SCHED_RR) out.push_back(e->d_name);
  }
  ::closedir(d);
  return out;
}

int read_idle(int, char* buf, unsigned n) {
  std::fill(buf, buf + n, '\x55');
  return static_cast<int>(n);
}

constexpr const char* kAgain = "VS_LANES_CASE_AGAIN";

// Runs this case again in a process of its own, with `env_added` in its
// environment, at nice 0 when `nice_zero` (root may step forward), else at
// this one's: its exit status, or -1 when it could not start.
int run_again(const char* name, const char* env_added, bool nice_zero) {
  char exe[PATH_MAX] = {};
  if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return -1;
  const std::string filter = std::string("--gtest_filter=Lanes.") + name;
  std::vector<std::string> env_text;
  const std::string added = env_added;
  const std::string added_name = added.substr(0, added.find('=') + 1);
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind(added_name, 0) != 0) env_text.emplace_back(*e);
  env_text.push_back(std::string(kAgain) + "=1");
  env_text.push_back(added);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char* argv[] = {exe, const_cast<char*>(filter.c_str()), nullptr};
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (nice_zero && ::setpriority(PRIO_PROCESS, 0, 0) != 0) ::_exit(0);  // may not: nothing to see
    ::execve(exe, argv, env.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A program started behind others (CTest runs this one under nice) keeps
// its lanes and their monitor there even when they are asked to take a
// real-time priority: raised, the lanes of a few such programs on two
// loaded processors took them whole, and every other test there ran out of
// time. The case runs again with the lanes asked.
TEST(Lanes, InAProcessStartedBehindOthersNoneRunsAtARealTimePriority) {
  if (::getpriority(PRIO_PROCESS, 0) <= 0) GTEST_SKIP() << "started at nice 0 or below";
  if (std::getenv(kAgain) == nullptr) {
    EXPECT_EQ(run_again("InAProcessStartedBehindOthersNoneRunsAtARealTimePriority",
                        "VS_MEDIA_PRIORITY=realtime", false),
              0);
    return;
  }
  vsim_reset();
  const int a = dx_open("dxxxB1C1", 0);
  DX_UIO u{read_idle, nullptr, nullptr};
  ASSERT_EQ(dx_setdevuio(a, &u, nullptr), 0);
  DX_IOTT io{};
  io.io_type = IO_UIO | IO_EOT;
  io.io_length = -1;
  std::thread t([&] { EXPECT_EQ(dx_play(a, &io, nullptr, PM_SR8 | MD_PCM), 0); });
  ASSERT_EQ(vsim_wait_callbacks(a, 3, 20000), 0);  // the lanes run the play
  EXPECT_EQ(real_time_threads(), std::vector<std::string>{});
  EXPECT_EQ(dx_stopch(a, EV_SYNC), 0);
  t.join();
  vsim_reset();
}

// A job that tells the scheduling policy of the thread that first ran it.
class PolicyProbe final : public voxsim::Job {
 public:
  explicit PolicyProbe(Kind kind) : Job(kind) {}
  std::int64_t run(std::int64_t, std::int64_t) override {
    if (!told_) {
      told_ = true;
      policy_.set_value(::sched_getscheduler(0));
    }
    return voxsim::kNever;
  }
  std::future<int> policy() { return policy_.get_future(); }

 private:
  bool told_ = false;
  std::promise<int> policy_;
};

// Whether a thread of this process may take a real-time priority.
bool real_time_allowed() {
  bool allowed = false;
  std::thread([&] {
    sched_param p{};
    p.sched_priority = ::sched_get_priority_min(SCHED_FIFO);
    allowed = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &p) == 0;
  }).join();
  return allowed;
}

// The ears' detectors are heavy and due to no one at a time: their lanes
// run as any thread, even where the lanes of timed jobs take a real-time
// priority (raised, they took the processors from the request threads).
// The lanes of timed jobs take it only when asked. The case runs again at
// nice 0, with the lanes asked and without.
TEST(Lanes, ListeningJobsRunAsAnyThreadBesideRealTimeLanes) {
  if (std::getenv(kAgain) == nullptr) {
    for (const char* env : {"VS_MEDIA_PRIORITY=realtime", "VS_MEDIA_PRIORITY="})
      EXPECT_EQ(run_again("ListeningJobsRunAsAnyThreadBesideRealTimeLanes", env, true), 0) << env;
    return;
  }
  vsim_reset();
  static PolicyProbe timed(voxsim::Job::Kind::timed);
  static PolicyProbe heard(voxsim::Job::Kind::listening);
  std::future<int> timed_policy = timed.policy(), heard_policy = heard.policy();
  const std::int64_t now = voxsim::MediaClock::get().now();
  voxsim::Pacer::get().schedule(timed, now);
  voxsim::Pacer::get().schedule(heard, now);
  ASSERT_EQ(timed_policy.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_EQ(heard_policy.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(heard_policy.get(), SCHED_OTHER);
  const char* prio = std::getenv("VS_MEDIA_PRIORITY");
  const bool raised = ::getpriority(PRIO_PROCESS, 0) <= 0 && real_time_allowed() &&
                      prio != nullptr && std::string(prio) == "realtime";
  if (raised) {
    EXPECT_EQ(timed_policy.get(), SCHED_FIFO);
  } else {
    EXPECT_EQ(timed_policy.get(), SCHED_OTHER);
  }
}

}  // namespace
