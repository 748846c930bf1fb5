// A test case's own directory and scrambled line files in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "scramble.h"

namespace vstest {

// A fresh directory made the current one while the object lives.
class CaseDir {
 public:
  CaseDir() : old_(std::filesystem::current_path()) {
    static int n = 0;
    path_ = old_ / ("case" + std::to_string(++n));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    std::filesystem::current_path(path_);
  }
  ~CaseDir() { std::filesystem::current_path(old_); }
  CaseDir(const CaseDir&) = delete;
  CaseDir& operator=(const CaseDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path old_;
  std::filesystem::path path_;
};

// A scrambled line file (as the card parameter files are), one line per
// line of the text.
inline void put_scrambled(const std::string& name, const std::string& text) {
  FILE* f = slf_open(name.c_str(), "w");
  ASSERT_NE(f, nullptr) << name;
  std::size_t b = 0;
  while (b < text.size()) {
    std::size_t e = text.find('\n', b);
    if (e == std::string::npos) e = text.size();
    ASSERT_EQ(slf_putline(f, text.substr(b, e - b).c_str()), 0);
    b = e + 1;
  }
  ASSERT_EQ(slf_close(f), 0);
}

}  // namespace vstest
