// Fixtures of the application manager's tests: a fresh voice control block
// per test and an application record as the loader leaves it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apm.h"

namespace apmfix {

// Frees what the process's block holds and the block itself.
inline void release() {
  if (vcb != nullptr) {
    vmsvdpol(&vcb->globals);
    std::free(vcb);
    vcb = nullptr;
  }
  ptmec = nullptr;
  htmecsem = nullptr;
  appl_trace = 0;
  appl_soft_stop = 0;
  vmstrace = nullptr;
  vmsdbout = nullptr;
}

class Apm : public ::testing::Test {
 protected:
  void SetUp() override {
    release();
    vmsmgetvcb()->language = 'e';
  }
  void TearDown() override { release(); }
};

// A loaded application, current while it lives.
class Appl {
 public:
  explicit Appl(const char* name, std::vector<int32_t> steps = {10, 20, 30})
      : steps_(std::move(steps)) {
    std::strncpy(rec_.name, name, APPL_NAME_LEN - 1);
    rec_.steps = steps_.empty() ? nullptr : steps_.data();
    rec_.step_count = static_cast<int32_t>(steps_.size());
    rec_.current_step = steps_.empty() ? APPL_NO_STEP : 0;
    rec_.saved_step = -1;
    rec_.prompt_step = -1;
    vmsvcpol(&rec_.pool);
    rec_.link = vmsmgetvcb()->appl;
    vcb->appl = &rec_;
  }
  ~Appl() {
    vcb->appl = rec_.link;
    vmsvdpol(&rec_.pool);
  }
  Appl(const Appl&) = delete;
  Appl& operator=(const Appl&) = delete;
  APPLREC& rec() { return rec_; }

 private:
  APPLREC rec_{};
  std::vector<int32_t> steps_;
};

// What was written to a temporary file; the file is closed.
inline std::string contents(std::FILE* f) {
  std::rewind(f);
  std::string out;
  for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
  std::fclose(f);
  return out;
}

// The value of a variable of one pool, nullopt when it does not exist.
inline std::optional<std::string> value(char scope, const char* name) {
  const char* v = vmsvgvxx(name, scope);
  return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace apmfix
