// Reads a path configuration as the node does (HUBRCFP loaded by name) and
// prints the result and the command server's process id; waits for that
// process to end before it frees everything and ends.
//   hubrcfp_probe <configuration file>
// Output: "rc=<result> sos=<flag> cmd_server=<pid or 0> pid=<own pid>",
// then "command server ended" once it has.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "hubrblk.h"
#include "modbind.h"
#include "pathtab.h"
#include "sysk_proc.h"
#include "sysk_sem.h"

namespace {
struct Reader {
  HUBR_PCHK_FN pchk;
};
constexpr vs::Entry<Reader> kReader[] = {VS_ENTRY(&Reader::pchk, hubr_pchk)};
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  CS_HANDLE screen = nullptr;
  cs_mutexsem_create(&screen, "VS_SCREEN", 0, CS_MUTEX_FREE);
  NODE_BLOCK node{};
  PCFG_PARMS parms{};
  parms.appc_feat = 1;
  parms.node_name = "NODE1   ";
  parms.debug_module = 1;
  std::strcpy(parms.language, "E");
  parms.screen_sem_ptr = &screen;
  for (auto& e : parms.logs.entry) {
    log_entry_set_size(&e, -1);
    log_entry_set_handle(&e, -1);
  }
  int32_t rc = -1;
  {
    vs::Plugin<Reader> hubrcfp("HUBRCFP", kReader);
    if (!hubrcfp) {
      std::printf("%s\n", hubrcfp.error().text().c_str());
      return 1;
    }
    rc = hubrcfp->pchk(argv[1], &node, &parms);
  }
  const uint32_t child = node.cmd_server != nullptr ? node.cmd_server->pid : 0;
  std::printf("rc=%d sos=%d cmd_server=%u pid=%d\n", rc, parms.s_o_s, child,
              static_cast<int>(getpid()));
  std::fflush(stdout);
  if (child != 0) {
    CS_PROCESS rec{};
    if (cs_process_open(child, &rec) == CS_RC_OK) {
      cs_process_wait(&rec, CS_WAIT_FOREVER);
      cs_process_close(rec);
      std::printf("command server ended\n");
    }
  }
  hubr::release_path_config(&node, &parms);
  cs_mutexsem_close(screen);
  return 0;
}
