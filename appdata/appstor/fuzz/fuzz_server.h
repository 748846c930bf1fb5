// The application data server of a harness, started from
// LLVMFuzzerInitialize: on an emptied data directory "FZDATA", with named
// objects of the process's own (its lock table), and every request reaching
// its handler, as on a node that grants writes. Processes of a harness run
// side by side by libFuzzer's -fork share the data directory.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fuzz_seeds.h"
#include "nodetoken.h"
#include "server.h"

namespace fuzzserver {

inline void start() {
  fuzzseeds::own_namespace('w');
  nodetoken_set_node_check([](const void*, void*) -> int32_t { return NODETOKEN_OK; });
  std::filesystem::remove_all("FZDATA");
  std::filesystem::create_directories("FZDATA");
  FILE* f = std::fopen("VSGBL.CFG", "w");
  if (f == nullptr) std::abort();
  std::fputs("db_path \"FZDATA\"\n", f);
  std::fclose(f);
  const appstor::Trace none(nullptr, nullptr);
  if (appstor::Server::get().init(none) != 0 || appstor::Server::get().start(nullptr, none) != 0)
    std::abort();
}

}  // namespace fuzzserver
