// Freeing the path configuration.
#include "pathtab.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "sysk_proc.h"
#include "sysk_sem.h"

namespace hubr {

namespace {

struct Owned {
  std::set<void*> heap;
  std::set<void*> shared;
  std::set<CS_MODULE*> modules;
  std::set<FILE*> files;

  void path(PATH_ENTRY& e, bool node_path) {
    files.insert(e.trace_file);
    files.insert(e.perf_file);
    if (node_path) {
      heap.insert(e.u.node.ncb_area);
      if (e.u.node.fp_get != nullptr) cs_mutexsem_close(e.u.node.fp_get);
      e.u.node.fp_get = nullptr;
      return;
    }
    switch (e.path_kind) {
      case PE_KIND_NETBIOS:
      case PE_KIND_LOCNETB:
        heap.insert(e.u.netb.ncb_area);
        if (e.server_flag == 0) {
          shared.insert(e.path_buff_ptr);
          shared.insert(e.perf_buff);
        }
        break;
      case PE_KIND_FASTPATH:
        shared.insert(e.path_buff_ptr);
        shared.insert(e.perf_buff);
        break;
      case PE_KIND_TCPIP:
        if (e.server_flag != 0) {
          heap.insert(e.u.tcpip.host_name);
        } else {
          heap.insert(e.path_buff_ptr);
          heap.insert(e.perf_buff);
        }
        break;
      case PE_KIND_LOCAL:
        heap.insert(e.u.local.server_ui);
        modules.insert(e.u.local.module);
        break;
      default:
        break;
    }
  }
};

}  // namespace

void release_path_config(NODE_BLOCK* node, PCFG_PARMS* parms) {
  if (parms == nullptr) return;
  Owned o;
  PATH_ENTRY* serv = parms->serv_path_tab_ptr;
  PATH_ENTRY* req = parms->req_path_tab_ptr;
  for (int32_t i = 0; serv != nullptr && i < parms->serv_path_cnt; ++i) o.path(serv[i], i == 0);
  for (int32_t i = 0; req != nullptr && i < parms->req_path_cnt; ++i) o.path(req[i], false);
  if (serv != nullptr && parms->serv_path_cnt > 0) o.heap.insert(serv[0].ext);
  if (req != nullptr && parms->req_path_cnt > 0) o.heap.insert(req[0].ext);
  o.heap.insert(serv);
  o.heap.insert(req);
  o.heap.insert(parms->bound_tab_ptr);
  for (FILE* f : o.files)
    if (f != nullptr) std::fclose(f);
  for (CS_MODULE* m : o.modules)
    if (m != nullptr) cs_module_free(m);
  for (void* p : o.shared)
    if (p != nullptr) cs_shmem_detach(p);
  for (void* p : o.heap) std::free(p);
  parms->serv_path_tab_ptr = parms->req_path_tab_ptr = nullptr;
  parms->bound_tab_ptr = nullptr;
  parms->serv_path_cnt = parms->req_path_cnt = 0;
  if (node != nullptr) {
    node->serv_table = nullptr;
    node->default_path = nullptr;
    std::free(node->cmd_server);
    node->cmd_server = nullptr;
  }
}

}  // namespace hubr
