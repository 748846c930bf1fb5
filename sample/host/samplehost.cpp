// samplehost: the sample installation's host computer, served through the
// simulated host to the host access server HOSTLINK (session HOST1 of
// HOSTIO.CFG, short name A): one 3270 display of 24 x 80 showing an account
// inquiry, whose account field (row 3, column 17) takes what is typed into
// it; the Clear key shows the inquiry afresh. scripts/run.sh starts it
// beside the node; it ends with its parent (the node) or on SIGTERM.
//
//   samplehost
// Exit codes: 0 on its end, 1 the host's socket is taken (another
// samplehost serves this installation) or a terminal cannot be set up.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "hostsim.h"

namespace {

constexpr int kRows = 24;
constexpr int kColumns = 80;

// The inquiry screen: its rows from the top, each at column 1.
std::string inquiry() {
  const char* const rows[] = {
      "SAMPLE HOST                                              ACCOUNT INQUIRY",
      "",
      "ACCOUNT NUMBER:",
      "",
      "TYPE THE ACCOUNT NUMBER. CLEAR STARTS AGAIN.",
  };
  std::string screen(kRows * kColumns, ' ');
  int row = 0;
  for (const char* r : rows) {
    const std::string text(r);
    screen.replace(static_cast<std::size_t>(row++ * kColumns), text.size(), text);
  }
  return screen;
}

bool set_up() {
  const std::string screen = inquiry();
  return hsim_terminal('A', 'D', kRows, kColumns) == 0 &&
         hsim_screen('A', screen.data(), screen.size()) == 0 &&
         hsim_cursor('A', 2 * kColumns + 16) == 0 &&
         hsim_after_key('A', "@C", screen.data(), screen.size()) == 0;
}

}  // namespace

int main() {
  sigset_t ends;
  sigemptyset(&ends);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ends, s);
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);
  // Ends with the process that started it: the node, under scripts/run.sh.
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) return 0;
  if (hsim_serve() != 0) {
    std::fprintf(stderr, "samplehost: the host of this installation is served already\n");
    return 1;
  }
  if (!set_up()) {
    std::fprintf(stderr, "samplehost: the terminal cannot be set up\n");
    return 1;
  }
  int signal = 0;
  while (sigwait(&ends, &signal) != 0) {
  }
  return 0;
}
