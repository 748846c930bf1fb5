// External merge sort of text lines by their key (the text from the 26th
// character on), in fixed memory: sorted runs of 60 lines are merged
// through four tapes (the input and temporary files).
#pragma once

#include <cstdint>
#include <cstdio>

namespace tallyord {

struct Counts {
  std::uint32_t comparisons = 0;
  std::uint32_t reads = 0;   // lines read from the input and the temporary files
  std::uint32_t writes = 0;  // lines written to a temporary file or the output
};

// Sorts the lines of `in` onto `out`. Temporary files are made in $TMPDIR
// (else /tmp) and are gone when it returns. 0, or -1 with errno set.
int ext_sort(std::FILE* in, std::FILE* out, Counts& counts);

}  // namespace tallyord
