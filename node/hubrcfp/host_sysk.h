// The reader's host in the node process: node messages and traces, the C
// heap, SYSK shared memory, mutex and processes, and plug-ins loaded
// through the module binder from the installation directory.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "modbind.h"
#include "nodeout.h"
#include "reader.h"

namespace hubrcfp {

class SyskHost : public Host {
 public:
  SyskHost(NODE_BLOCK* node, PCFG_PARMS* parms);

  void message(int32_t number, const void* ins1, const void* ins2) override;
  bool screen_on() const override { return out_.settings().screen_trace; }
  void screen(const char* text) override { out_.screen_trace(text); }
  void trace(PATH_ENTRY* path, int32_t type, int32_t kind, const char* text,
             int32_t value) override {
    out_.path_trace(path, type, kind, text, value);
  }

  void* alloc(size_t size) override;
  void release(void* block) override;
  void* shared(const char* name, uint32_t instance, uint32_t size) override;
  bool create_fpget(CS_HANDLE* out) override;
  int32_t open_node_trace(PATH_ENTRY* node_path) override;

  CS_RC load(PATH_ENTRY* entry, const std::string& program) override;
  bool bind_extended(PATH_ENTRY* entry, PATH_ENTRY* trace) override;
  bool bind_simple(PATH_ENTRY* entry, const std::string& entry_name, PATH_ENTRY* trace) override;
  void commit(PATH_ENTRY* entry) override;
  int32_t init_group(PATH_ENTRY* first, const char* parm, const char* language,
                     PATH_ENTRY* node_path) override;

  std::optional<CS_PROCESS> start_command_server(const std::vector<std::string>& args) override;
  uint32_t process_id() const override;

  const hubr::NodeOutput& output() const { return out_; }

 private:
  NODE_BLOCK* node_;
  hubr::NodeOutput out_;
  std::map<PATH_ENTRY*, vs::Module> pending_;  // loaded, not yet in their entry
};

}  // namespace hubrcfp
