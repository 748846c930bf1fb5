// What the configuration model tests share: a fresh directory per case,
// files in it, and a model record that is freed however the test ends.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "casedir.h"
#include "installr.h"
#include "scramble.h"
#include "testenv.h"
#include "textpars.h"
#include "vsreg.h"

namespace insttest {

using Dir = vstest::CaseDir;

inline void put(const std::string& name, const std::string& text) {
  vstest::write_file(name, text);
}
inline std::string get(const std::string& name) { return vstest::read_file(name); }
inline bool present(const std::string& name) { return std::filesystem::exists(name); }

// The registry file of the case's directory, readable by its owner alone.
inline void registry(const std::string& text) {
  put(VSREG_FILE, text);
  ASSERT_EQ(::chmod(VSREG_FILE, 0600), 0);
}

// A model record from init_setup_status, freed with every list it holds.
class Model {
 public:
  Model() : s_(init_setup_status()) {}
  ~Model() {
    if (s_ == nullptr) return;
    unload_hardware(s_);
    if (s_->sample_vars != s_->global_vars) unload_var_list(s_->sample_vars);
    unload_var_list(s_->global_vars);
    for (DBL_ITEM* l :
         {as_list(s_->node_list), as_list(s_->exec_list), as_list(s_->appmgr_list),
          as_list(s_->preload_list), as_list(s_->server_list), as_list(s_->kept_stmts)})
      s_unload_dbl_list(l);
    for (EMUL_SESSION* l : s_->emul_sessions) s_unload_dbl_list(as_list(l));
    unload_var_list(s_->mbmgr_vars);
    unload_var_list(s_->vsvad_vars);
    if (s_->parser != nullptr) GCFG_Close(s_->parser);
    std::free(s_);
  }
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  SETUP_STATUS* operator->() const { return s_; }
  SETUP_STATUS* get() const { return s_; }

  template <typename T>
  static DBL_ITEM* as_list(T* head) {
    return reinterpret_cast<DBL_ITEM*>(head);
  }

 private:
  SETUP_STATUS* s_;
};

using vstest::put_scrambled;

// "name=value" of each variable, joined by "|".
inline std::string vars(const VAR_REC* v) {
  std::string out;
  for (; v != nullptr; v = v->next)
    out += (out.empty() ? "" : "|") + std::string(v->name) + "=" + v->value;
  return out;
}

inline std::string value_of(VAR_REC* list, const char* name) {
  const char* v = get_var_value(list, name);
  return v != nullptr ? v : "<none>";
}

}  // namespace insttest
