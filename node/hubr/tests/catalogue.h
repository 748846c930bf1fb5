// The product catalogue EMSG.MFL in the working directory of the test
// process before its first case, for the node's messages: one global
// environment, however many sources of a program include this.
#pragma once

#include <gtest/gtest.h>

#include "testenv.h"

namespace hubrtest {

class Catalogue : public ::testing::Environment {
 public:
  void SetUp() override {
    vstest::write_file("EMSG.MFL", vstest::read_file(vstest::bin("EMSG.MFL")));
  }
};
inline const ::testing::Environment* const kCatalogue =
    ::testing::AddGlobalTestEnvironment(new Catalogue);

}  // namespace hubrtest
