// What the configuration model's harnesses share: a file written from the
// input, and the stop on a broken promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_seeds.h"
#include "installr.h"
#include "textpars.h"

namespace fuzzinst {

inline void put(const char* name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(name, "wb");
  if (f == nullptr) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

// A model of node NODE1 with its parser session, freed with every list.
struct Model {
  SETUP_STATUS* s = init_setup_status();
  Model() {
    check(s != nullptr && s->parser != nullptr);
    std::strcpy(s->node_name, "NODE1");
  }
  ~Model() {
    unload_hardware(s);
    unload_var_list(s->global_vars);
    for (DBL_ITEM* l : {list(s->node_list), list(s->exec_list), list(s->appmgr_list),
                        list(s->preload_list), list(s->server_list), list(s->kept_stmts)})
      s_unload_dbl_list(l);
    for (EMUL_SESSION* l : s->emul_sessions) s_unload_dbl_list(list(l));
    GCFG_Close(s->parser);
    std::free(s);
  }
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  template <typename T>
  static DBL_ITEM* list(T* head) {
    return reinterpret_cast<DBL_ITEM*>(head);
  }
};

// A seed: the byte that picks the file, then the file's text.
inline void seed(const fuzzseeds::Add& add, char kind, const std::string& text) {
  add(fuzzseeds::bytes(std::string(1, kind) + text));
}

}  // namespace fuzzinst
