// tallyord: sorts the lines of a text file (statistics records) by the text
// from their 26th character on, in fixed memory, onto standard output.
//
//   tallyord INPUT-FILE      ("-" reads standard input)
//
// Exit code 0 (the counts of the sort on standard error), or 1 when the
// input cannot be opened or the sort fails.
#include <cstdio>
#include <cstring>

#include "extsort.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("Usage: %s <input filename>\n\n", argv[0]);
    std::printf("  prints out the strings on different lines in a sorted order\n");
    return 0;
  }
  const bool piped = std::strcmp(argv[1], "-") == 0;
  std::FILE* in = piped ? stdin : std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  tallyord::Counts counts;
  const int rc = tallyord::ext_sort(in, stdout, counts);
  if (!piped) std::fclose(in);
  if (rc != 0) {
    std::perror("extsort");
    return 1;
  }
  std::fprintf(stderr, "Comparisons=%u\n", counts.comparisons);
  std::fprintf(stderr, "Reads=%u\n", counts.reads);
  std::fprintf(stderr, "Writes=%u\n", counts.writes);
  return 0;
}
