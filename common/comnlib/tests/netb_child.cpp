// NetBIOS peer for the tests.
//   netb_child echo  emul|real NAME   add NAME, print "READY", listen, echo
//                                     every record until the caller hangs
//                                     up, print "CLOSED <rc>", hang up
//   netb_child crash emul|real NAME   as echo, but end the process abruptly
//                                     after the first record
//   netb_child hold  emul|real NAME   add NAME, print "READY", wait for stdin
//                                     to close
// Exit code 0 when everything went as described.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "strutil.h"

namespace {

bool g_real = false;

unsigned char submit(NCB& n) {
  if (g_real) return real_netb(&n);
  return static_cast<unsigned char>(NETBIOS3(&n));
}

void set_name(uint8_t* field, const std::string& s) {
  std::memset(field, ' ', NCBNAMSZ);
  std::memcpy(field, s.data(), std::min<size_t>(s.size(), NCBNAMSZ));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string mode = argv[1];
  g_real = std::string(argv[2]) == "real";
  const std::string name = argv[3];

  NCB n{};
  n.ncb_command = NCBADDNAME;
  set_name(n.ncb_name, name);
  if (submit(n) != 0) {
    std::printf("ADDNAME %d\n", n.ncb_retcode);
    return 3;
  }
  std::printf("READY\n");
  std::fflush(stdout);
  if (mode == "hold") {
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
  }

  n = NCB{};
  n.ncb_command = NCBLISTEN;
  set_name(n.ncb_name, name);
  n.ncb_callname[0] = '*';
  if (submit(n) != 0) {
    std::printf("LISTEN %d\n", n.ncb_retcode);
    return 4;
  }
  const uint8_t lsn = n.ncb_lsn;
  const uint16_t word = ncb_get_session_word(&n);
  std::printf("CALLER %.16s\n", reinterpret_cast<const char*>(n.ncb_callname));
  std::fflush(stdout);

  std::vector<unsigned char> buf(65535);
  for (;;) {
    NCB r{};
    r.ncb_command = NCBRECV;
    r.ncb_lsn = lsn;
    ncb_set_session_word(&r, word);
    r.ncb_buffer = buf.data();
    r.ncb_length = static_cast<uint16_t>(buf.size());
    unsigned char rc = submit(r);
    if (rc != 0) {
      std::printf("CLOSED %d\n", rc);
      std::fflush(stdout);
      NCB h{};
      h.ncb_command = NCBHANGUP;
      h.ncb_lsn = lsn;
      ncb_set_session_word(&h, word);
      submit(h);
      return rc == NRC_SCLOSED ? 0 : 5;
    }
    if (mode == "crash") _exit(7);
    NCB s{};
    s.ncb_command = NCBSEND;
    s.ncb_lsn = lsn;
    ncb_set_session_word(&s, word);
    s.ncb_buffer = buf.data();
    s.ncb_length = r.ncb_length;
    if (submit(s) != 0) {
      std::printf("SEND %d\n", s.ncb_retcode);
      return 6;
    }
  }
}
