// A client of APPSTOR on a node that makes a temporary segment and then
// waits to be killed: it binds, creates the database APPL_LANG.seg when it
// is missing, creates segment NAME under its exclusive lock with a
// recording of BYTES bytes, gives the database lock back, prints "ready"
// and reads its standard input until it ends.
//
//   appstor_client NODE APPL LANG NAME BYTES
// Exit codes: 0 after its input ended, 1 usage, 2 a request failed (the
// step and code are printed).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vadcli.h"

namespace {

bool step(const char* what, int32_t rc, int32_t want) {
  if (rc == want) return true;
  std::printf("%s: %d\n", what, rc);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 1;
  vadcli::Client c(argv[1]);
  if (!step("open", c.open_rc(), 0) || !step("bind", c.bind(), 0)) return 2;
  const VADDbKey db = vadreq::db(argv[2], argv[3]);
  const VADObjKey seg = vadreq::obj(argv[2], argv[3], argv[4]);
  const std::string file = std::string(argv[2]) + "_" + argv[3] + ".seg";
  const VADSEGProperties p = vadreq::seg_props("temporary", 8000, 1, 8);
  const int32_t first = c.rc(VAD_RQ_QUERY_SEGDB_PROPS, vadreq::with_i32(db, 2));
  if (first == VAD_RC_NO_DB && !step("create db", c.rc(VAD_RQ_CREATE_SEGDB, vadreq::raw(db)), 0))
    return 2;
  if (!step("lock", c.rc(VAD_RQ_QUERY_SEG_PROPS, vadreq::with_i32(seg, 2)), VAD_RC_NOT_FOUND) ||
      !step("create", c.rc(VAD_RQ_CREATE_SEG_PROPS, vadreq::seg_props_rq(seg, p)), 0))
    return 2;
  for (const std::string& piece : vadreq::pieces(seg, p, std::string(std::atoi(argv[5]), 'r')))
    if (!step("record", c.rc(VAD_RQ_SET_SEG_REC, piece), 0)) return 2;
  if (!step("release db", c.rc(VAD_RQ_RELEASE_ACCESS, vadreq::release(file)), 0)) return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  char line[64];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
  }
  return 0;
}
