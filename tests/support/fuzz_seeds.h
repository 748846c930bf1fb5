// Seed corpora of the libFuzzer harnesses. A harness calls fuzz_seeds()
// from LLVMFuzzerInitialize with a function that makes its seeds from the
// builders; run with FUZZ_SEEDS=<dir> it writes them there first (the run
// then goes on as asked: scripts/fuzz.sh replays the kept inputs in it).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace fuzzseeds {

using Bytes = std::vector<std::uint8_t>;
using Add = std::function<void(const Bytes&)>;

inline Bytes text(const std::string& s) { return {s.begin(), s.end()}; }

// Writes one input into the file `path` for a harness of a file reader.
inline void write_input(const char* path, const std::uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

inline void write_seeds(const std::function<void(const Add&)>& make) {
  const char* dir = std::getenv("FUZZ_SEEDS");
  if (dir == nullptr || *dir == '\0') return;
  int n = 0;
  make([&](const Bytes& b) {
    const std::string path = std::string(dir) + "/seed-" + std::to_string(n++);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(b.data(), 1, b.size(), f);
      std::fclose(f);
    }
  });
}

inline Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Gives the process's named objects a namespace of its own, made from the
// one it was started in with `tag` and its pid, before it makes any:
// processes of a harness that run side by side (libFuzzer's -fork) never
// meet each other's objects.
inline void own_namespace(char tag) {
  const char* base = std::getenv("VS_NAMESPACE");
  const std::string ns =
      std::string(base != nullptr ? base : "fuzz") + tag + std::to_string(getpid());
  setenv("VS_NAMESPACE", ns.c_str(), 1);
}

// A server harness's input begins with the request's function code and
// largest reply length, 16 bits each (at least 4 bytes are given).
struct Head {
  int16_t function;
  uint16_t max_reply;
};
inline Head head(const uint8_t* data) {
  Head h{};
  std::memcpy(&h.function, data, 2);
  std::memcpy(&h.max_reply, data + 2, 2);
  return h;
}

}  // namespace fuzzseeds
