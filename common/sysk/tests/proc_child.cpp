// Helper program of the process, pipe and module tests. The first argument
// selects what it does:
//
//   exit CODE        ends with that exit code
//   signal SIG       ends by that signal (default action)
//   sleep MS         sleeps, then ends with 0
//   argv FILE ...    writes every argument (argv[0] included) on a line
//                    of its own to FILE, ends with 0
//   break FD         writes "R" to descriptor FD once its break handler is
//                    in place, waits for the break, writes "B" and ends
//                    with 42
//   upper            reads one line from standard input, writes it in upper
//                    case to standard output and "err" to standard error
//   relay FILE       the command-server pattern: two pipes become its
//                    standard input and output, "proc_child upper" runs
//                    behind them; what comes back is written to FILE
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "sysk.h"

namespace {

volatile sig_atomic_t g_break = 0;
void on_break(int) { g_break = 1; }

int fail(const char* what, CS_RC rc) {
  std::fprintf(stderr, "proc_child: %s failed rc=%x\n", what, static_cast<unsigned>(rc));
  return 99;
}

int relay(const char* outfile) {
  CS_PIPEPAIR cmd{}, out{};
  if (CS_RC rc = cs_pipe_create(&cmd, 2048)) return fail("cs_pipe_create", rc);
  if (CS_RC rc = cs_pipe_create(&out, 2048)) return fail("cs_pipe_create", rc);
  if (CS_RC rc = cs_pipe_setinput(&cmd)) return fail("cs_pipe_setinput", rc);
  if (CS_RC rc = cs_pipe_setoutput(&out)) return fail("cs_pipe_setoutput", rc);
  std::string block = "proc_child";
  block += '\0';
  block += "upper";
  block += '\0';
  CS_PROCESS child{};
  if (CS_RC rc = cs_process_create("proc_child", block.data(), CS_PROCESS_ASYNC, &child))
    return fail("cs_process_create", rc);
  uint32_t n = 0;
  if (CS_RC rc = cs_pipe_write(cmd.write, "hello pipes\n", 12, &n))
    return fail("cs_pipe_write", rc);
  std::string got;
  const std::string want = "HELLO PIPES\nerr\n";
  char buf[64];
  while (got.size() < want.size()) {
    if (CS_RC rc = cs_pipe_read(out.read, buf, sizeof buf, &n)) return fail("cs_pipe_read", rc);
    got.append(buf, n);
  }
  CS_RC wrc = cs_process_wait(&child, 60000);
  cs_process_close(child);
  for (CS_PIPE* end : {cmd.read, cmd.write, out.read, out.write}) cs_pipe_close(end);
  std::ofstream(outfile) << got << "wait " << wrc << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  // fd N: 0 when descriptor N is open here, 1 when not.
  if (mode == "fd" && argc > 2) return fcntl(std::atoi(argv[2]), F_GETFD) >= 0 ? 0 : 1;
  if (mode == "signal" && argc > 2) {
    int sig = std::atoi(argv[2]);
    signal(sig, SIG_DFL);
    raise(sig);
    return 98;
  }
  if (mode == "sleep" && argc > 2) {
    usleep(static_cast<useconds_t>(std::atoi(argv[2])) * 1000u);
    return 0;
  }
  if (mode == "argv" && argc > 2) {
    std::ofstream out(argv[2]);
    for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
    return 0;
  }
  if (mode == "break" && argc > 2) {
    int fd = std::atoi(argv[2]);
    struct sigaction sa {};
    sa.sa_handler = on_break;
    sigaction(SIGINT, &sa, nullptr);
    if (write(fd, "R", 1) != 1) return 97;
    while (!g_break) pause();
    if (write(fd, "B", 1) != 1) return 97;
    return 42;
  }
  if (mode == "upper") {
    std::string line;
    int c;
    while ((c = std::fgetc(stdin)) != EOF) {
      line += static_cast<char>(std::toupper(c));
      if (c == '\n') break;
    }
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    std::fputs("err\n", stderr);
    std::fflush(stderr);
    return 0;
  }
  if (mode == "relay" && argc > 2) return relay(argv[2]);
  return 2;
}
