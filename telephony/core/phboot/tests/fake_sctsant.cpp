// Stands in for the board vendor's timeslot tool: appends its arguments,
// one run per line, to "sctsant.log" in the current directory.
#include <cstdio>

int main(int argc, char** argv) {
  FILE* f = std::fopen("sctsant.log", "a");
  if (f == nullptr) return 1;
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s%s", i > 1 ? " " : "", argv[i]);
  std::fprintf(f, "\n");
  std::fclose(f);
  return 0;
}
