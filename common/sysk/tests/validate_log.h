// What the *_validate tests share: reading the validation log "csvalx.log"
// of the test process (in its working directory) and a page that can be
// read but not written, for outputs that validation must refuse.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace valtest {

// The whole log; "" while there is none.
inline std::string text() {
  std::ifstream in("csvalx.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Its lines, without their newlines.
inline std::vector<std::string> lines() {
  std::vector<std::string> out;
  std::istringstream in(text());
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The lines written since the last call.
class Tail {
 public:
  std::string fresh() {
    std::string all = text();
    std::string out = all.size() > seen_ ? all.substr(seen_) : std::string();
    seen_ = all.size();
    return out;
  }

 private:
  std::size_t seen_ = 0;
};

// One page mapped read-only.
class ReadOnlyPage {
 public:
  ReadOnlyPage() : p_(mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
  ~ReadOnlyPage() {
    if (ok()) munmap(p_, kSize);
  }
  ReadOnlyPage(const ReadOnlyPage&) = delete;
  ReadOnlyPage& operator=(const ReadOnlyPage&) = delete;

  bool ok() const { return p_ != MAP_FAILED; }
  template <typename T>
  T* as() const {
    return static_cast<T*>(p_);
  }

 private:
  static constexpr std::size_t kSize = 4096;
  void* p_;
};

}  // namespace valtest
