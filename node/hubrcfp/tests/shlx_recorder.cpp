// Stands in for the command server: writes its arguments, one per line,
// to "SHLX.ARGS" in the current directory and ends.
#include <cstdio>

int main(int argc, char** argv) {
  FILE* f = std::fopen("SHLX.ARGS", "w");
  if (f == nullptr) return 1;
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fclose(f);
  return 0;
}
