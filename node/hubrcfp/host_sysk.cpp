// The reader's host in the node process.
#include "host_sysk.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "msgcat.h"
#include "plugins.h"
#include "sysk_sem.h"
#include "vsbase/path.h"

namespace hubrcfp {

namespace {

hubr::OutputSettings settings_of(NODE_BLOCK* node, PCFG_PARMS* parms) {
  hubr::OutputSettings s;
  s.screen_sem = parms->screen_sem_ptr;
  s.screen_trace = parms->screen_trace != 0;
  s.prefix = parms->show_msg_prefix != 0;
  s.language = std::string(parms->language, strnlen(parms->language, PC_LANGUAGE_LEN));
  s.logs = &parms->logs;
  s.alert = parms->rur_send_alert_a;
  const char* name = parms->node_name != nullptr ? parms->node_name : "";
  s.node_name = std::string(name, strnlen(name, PE_NAME_LEN));
  s.node_name.resize(PE_NAME_LEN, ' ');
  s.node = node;
  return s;
}

}  // namespace

SyskHost::SyskHost(NODE_BLOCK* node, PCFG_PARMS* parms)
    : node_(node), out_(settings_of(node, parms)) {
  // The node reads its configuration with the alert gate open.
  out_.set_alert_gate(true);
}

void SyskHost::message(int32_t number, const void* ins1, const void* ins2) {
  out_.message(number, MSG_TO_HANDLE, ins1, ins2);
}

void* SyskHost::alloc(size_t size) {
  if (size == 0 || size > kAllocMax) return nullptr;
  return std::calloc(1, size);
}

void SyskHost::release(void* block) { std::free(block); }

void* SyskHost::shared(const char* name, uint32_t instance, uint32_t size) {
  void* p = nullptr;
  if (cs_shmem_create(&p, name, instance, size) != CS_RC_OK) return nullptr;
  std::memset(p, 0, size);
  return p;
}

bool SyskHost::create_fpget(CS_HANDLE* out) {
  return cs_mutexsem_create(out, "VS_FPGET", 0, CS_MUTEX_FREE) == CS_RC_OK;
}

int32_t SyskHost::open_node_trace(PATH_ENTRY* node_path) {
  return hubr::open_path_trace(node_path, node_);
}

CS_RC SyskHost::load(PATH_ENTRY* entry, const std::string& program) {
  vs::Module m = hubr::load_installed(program);
  const CS_RC rc = m ? CS_RC_OK : (m.rc() != CS_RC_OK ? m.rc() : CS_RC_INVALID_PARAMETER);
  pending_[entry] = std::move(m);
  return rc;
}

bool SyskHost::bind_extended(PATH_ENTRY* entry, PATH_ENTRY* trace) {
  return hubr::bind_extended(entry, pending_[entry], out_, trace);
}

bool SyskHost::bind_simple(PATH_ENTRY* entry, const std::string& entry_name, PATH_ENTRY* trace) {
  return hubr::bind_simple(entry, pending_[entry], entry_name.c_str(), out_, trace);
}

void SyskHost::commit(PATH_ENTRY* entry) {
  auto it = pending_.find(entry);
  if (it == pending_.end()) return;
  entry->u.local.module = it->second.release();
  pending_.erase(it);
}

int32_t SyskHost::init_group(PATH_ENTRY* first, const char* parm, const char* language,
                             PATH_ENTRY* node_path) {
  return hubr::init_group(first, parm, language, node_path, out_);
}

std::optional<CS_PROCESS> SyskHost::start_command_server(const std::vector<std::string>& args) {
  // Only the installation's own command server, started without a shell:
  // every argument is one word of the command line.
  const std::string& dir = vsbase::program_dir();
  if (dir.empty() || dir.find('"') != std::string::npos) return std::nullopt;
  std::string line = "\"" + (dir == "/" ? std::string() : dir) + "/SHLX.EXE\"";
  std::string rest;
  for (const auto& a : args) {
    if (a.empty() || a.find_first_of(" \t\"") != std::string::npos) return std::nullopt;
    if (!rest.empty()) rest += ' ';
    rest += a;
  }
  std::string both = line;
  both.push_back('\0');
  both += rest;
  both.push_back('\0');
  CS_PROCESS rec{};
  if (cs_process_create(line.c_str(), both.data(), CS_PROCESS_ASYNC, &rec) != CS_RC_OK)
    return std::nullopt;
  cs_process_close(rec);
  return rec;
}

uint32_t SyskHost::process_id() const { return static_cast<uint32_t>(getpid()); }

}  // namespace hubrcfp
