#include "tstcalls.h"

#include <mutex>

namespace tstcalls {

namespace {
std::mutex g_lock;
std::vector<Call>& list() {
  static std::vector<Call> v;
  return v;
}
}  // namespace

__attribute__((visibility("default"))) void record(const Call& c) {
  std::lock_guard<std::mutex> g(g_lock);
  list().push_back(c);
}

__attribute__((visibility("default"))) std::vector<Call> calls() {
  std::lock_guard<std::mutex> g(g_lock);
  return list();
}

__attribute__((visibility("default"))) void clear() {
  std::lock_guard<std::mutex> g(g_lock);
  list().clear();
}

}  // namespace tstcalls
