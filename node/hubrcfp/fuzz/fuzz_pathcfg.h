// Seeds of the path configuration reader's fuzz harness, also replayed by
// the tests.
#pragma once

#include <string>
#include <vector>

// The realistic configuration of `fixtures` and a configuration per kind
// of statement, each behind its flag byte.
std::vector<std::string> fuzz_pathcfg_seeds(const std::string& fixtures);
