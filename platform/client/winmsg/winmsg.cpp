// Window messages between threads of one process: each thread that owns
// a window has one queue; a window handle names its procedure and its
// owner's queue.
#include "winmsg.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

namespace {

struct Queue {
  std::mutex lock;
  std::condition_variable posted;
  std::deque<WM_MSG> messages;
  bool quit = false;
  int32_t quit_code = 0;
  bool dead = false;  // its thread has ended
};

struct Window {
  std::string cls;
  WM_WNDPROC proc = nullptr;
  std::shared_ptr<Queue> owner;
};

struct Class {
  WM_WNDPROC proc = nullptr;
  int windows = 0;
};

// Lock order: registry, then a queue.
struct Registry {
  std::mutex lock;
  std::map<std::string, Class> classes;
  std::unordered_map<WM_HWND, Window> windows;
  WM_HWND next = 0;

  WM_HWND new_handle() {
    do {
      ++next;
    } while (next == 0 || windows.count(next) != 0);
    return next;
  }

  // Removes a window and its queued messages; registry lock held.
  void drop(std::unordered_map<WM_HWND, Window>::iterator it) {
    auto c = classes.find(it->second.cls);
    if (c != classes.end()) --c->second.windows;
    {
      std::lock_guard<std::mutex> q(it->second.owner->lock);
      auto& m = it->second.owner->messages;
      const WM_HWND h = it->first;
      std::erase_if(m, [h](const WM_MSG& x) { return x.hwnd == h; });
    }
    windows.erase(it);
  }
};

// Lives until the process ends: threads may still post, pump or end while
// static objects are destroyed.
Registry& registry() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* r = ::new (storage) Registry();
  return *r;
}

// The calling thread's queue; its windows are destroyed when it ends.
struct ThreadQueue {
  std::shared_ptr<Queue> q = std::make_shared<Queue>();
  ~ThreadQueue() {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    for (auto it = r.windows.begin(); it != r.windows.end();) {
      auto next = std::next(it);
      if (it->second.owner == q) r.drop(it);
      it = next;
    }
    std::lock_guard<std::mutex> l(q->lock);
    q->dead = true;
    q->messages.clear();
  }
};

const std::shared_ptr<Queue>& my_queue_ptr() {
  thread_local ThreadQueue tq;
  return tq.q;
}

Queue& my_queue() { return *my_queue_ptr(); }

bool matches(const WM_MSG& m, WM_HWND hwnd, uint32_t first, uint32_t last) {
  if (hwnd != 0 && m.hwnd != hwnd) return false;
  if (first == 0 && last == 0) return true;
  return m.message >= first && m.message <= last;
}

// A filter window must belong to the calling thread.
bool filter_ok(WM_HWND hwnd, const Queue& mine) {
  if (hwnd == 0) return true;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.windows.find(hwnd);
  return it != r.windows.end() && it->second.owner.get() == &mine;
}

// Takes a matching message (or the quit message) under the queue lock.
// 1 message, 0 quit, -2 none.
int32_t take(Queue& q, WM_MSG* msg, WM_HWND hwnd, uint32_t first, uint32_t last, bool remove) {
  for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
    if (matches(*it, hwnd, first, last)) {
      *msg = *it;
      if (remove) q.messages.erase(it);
      return 1;
    }
  }
  if (q.quit) {
    *msg = WM_MSG{0, WM_MSG_QUIT, static_cast<uintptr_t>(q.quit_code), 0};
    if (remove) q.quit = false;
    return 0;
  }
  return -2;
}

int32_t get(WM_MSG* msg, WM_HWND hwnd, uint32_t first, uint32_t last, int32_t timeout_ms) {
  if (msg == nullptr) return -1;
  Queue& q = my_queue();
  if (!filter_ok(hwnd, q)) return -1;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  std::unique_lock<std::mutex> l(q.lock);
  for (;;) {
    const int32_t rc = take(q, msg, hwnd, first, last, true);
    if (rc != -2) return rc;
    if (timeout_ms < 0) {
      q.posted.wait(l);
    } else if (q.posted.wait_until(l, deadline) == std::cv_status::timeout) {
      const int32_t again = take(q, msg, hwnd, first, last, true);
      return again != -2 ? again : WM_GET_TIMEOUT;
    }
  }
}

}  // namespace

extern "C" {

int32_t wm_register_class(const char* class_name, WM_WNDPROC proc) {
  if (class_name == nullptr || *class_name == '\0' || proc == nullptr) return 0;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  return r.classes.emplace(class_name, Class{proc, 0}).second ? 1 : 0;
}

int32_t wm_unregister_class(const char* class_name) {
  if (class_name == nullptr) return 0;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.classes.find(class_name);
  if (it == r.classes.end() || it->second.windows != 0) return 0;
  r.classes.erase(it);
  return 1;
}

WM_HWND wm_create_window(const char* class_name) {
  if (class_name == nullptr) return 0;
  const std::shared_ptr<Queue>& mine = my_queue_ptr();
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto c = r.classes.find(class_name);
  if (c == r.classes.end()) return 0;
  const WM_HWND h = r.new_handle();
  Window w;
  w.cls = class_name;
  w.proc = c->second.proc;
  w.owner = mine;
  ++c->second.windows;
  r.windows.emplace(h, std::move(w));
  return h;
}

int32_t wm_destroy_window(WM_HWND hwnd) {
  Queue& mine = my_queue();
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.windows.find(hwnd);
  if (it == r.windows.end() || it->second.owner.get() != &mine) return 0;
  r.drop(it);
  return 1;
}

int32_t wm_is_window(WM_HWND hwnd) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  return r.windows.count(hwnd) != 0 ? 1 : 0;
}

int32_t wm_post_message(WM_HWND hwnd, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.windows.find(hwnd);
  if (it == r.windows.end()) return 0;
  Queue& q = *it->second.owner;
  {
    std::lock_guard<std::mutex> l(q.lock);
    if (q.dead || q.messages.size() >= WM_QUEUE_LIMIT) return 0;
    q.messages.push_back(WM_MSG{hwnd, message, wparam, lparam});
  }
  q.posted.notify_all();
  return 1;
}

int32_t wm_post_quit_message(int32_t exit_code) {
  Queue& q = my_queue();
  {
    std::lock_guard<std::mutex> l(q.lock);
    q.quit = true;
    q.quit_code = exit_code;
  }
  q.posted.notify_all();
  return 1;
}

int32_t wm_get_message(WM_MSG* msg, WM_HWND hwnd, uint32_t first, uint32_t last) {
  return get(msg, hwnd, first, last, -1);
}

int32_t wm_get_message_timeout(WM_MSG* msg, WM_HWND hwnd, uint32_t first, uint32_t last,
                               int32_t timeout_ms) {
  return get(msg, hwnd, first, last, timeout_ms);
}

int32_t wm_peek_message(WM_MSG* msg, WM_HWND hwnd, uint32_t first, uint32_t last, uint32_t remove) {
  if (msg == nullptr) return -1;
  Queue& q = my_queue();
  if (!filter_ok(hwnd, q)) return -1;
  std::lock_guard<std::mutex> l(q.lock);
  const int32_t rc = take(q, msg, hwnd, first, last, remove != 0);
  return rc == -2 ? 0 : 1;
}

intptr_t wm_dispatch_message(const WM_MSG* msg) {
  if (msg == nullptr || msg->hwnd == 0) return 0;
  WM_WNDPROC proc = nullptr;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.windows.find(msg->hwnd);
    if (it == r.windows.end()) return 0;
    proc = it->second.proc;
  }
  return proc(msg->hwnd, msg->message, msg->wparam, msg->lparam);
}

intptr_t wm_def_window_proc(WM_HWND, uint32_t, uintptr_t, intptr_t) { return 0; }

}  // extern "C"
