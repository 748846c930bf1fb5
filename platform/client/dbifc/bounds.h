// Store bounds inside DBIFC: one check against measures of a directory
// taken at most once, so the writes of a batch measure the directory once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dbifc.h"

namespace dbifc {

// A directory's free space and quota usage, each measured on first need.
class SpaceSeen {
 public:
  uint64_t free(const std::string& dir);
  uint64_t used(const std::string& dir, std::string_view kinds);

 private:
  std::optional<uint64_t> free_, used_;
};

// ChkLimDA's check: a file of `file_total` bytes once written, `dir_add`
// bytes more in `dir` than `seen` measured. 0 or the DBIFC_BOUND_* refusing.
int32_t check_bounds(const DBIFC_LIMITS& lim, const std::string& dir, const std::string& file,
                     uint64_t file_total, uint64_t dir_add, SpaceSeen& seen);

}  // namespace dbifc
