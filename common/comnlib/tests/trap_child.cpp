// Faulting program for the trap report tests: registers an exit routine
// (unless the mode is "none"), then faults as the mode says. The routine
// appends the code it gets to "exitcodes.txt" and ends the process with 128
// (99 after a nested fault). Faults are made in assembly so that no
// checking run time catches them first.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "trap.h"

extern "C" void trap_child_nofp(void);
asm(".text\n"
    ".globl trap_child_nofp\n"
    "trap_child_nofp:\n"
    "  xor %ebp, %ebp\n"
    "  xor %eax, %eax\n"
    "  movl $1, (%rax)\n"
    "  ret\n");

namespace {

std::string g_mode;
std::atomic<int> g_calls{0};

void write0() { asm volatile("movl $1, (%0)" : : "r"(0L) : "memory"); }

std::atomic<int> g_depth_limit{1 << 30};

// Recurses until the stack runs out (the limit is never reached).
__attribute__((noinline)) int recurse(int n) {
  volatile char pad[512];
  pad[0] = static_cast<char>(n);
  if (n >= g_depth_limit.load()) return pad[0];
  return recurse(n + 1) + pad[0];
}

void exit_routine(int code) {
  char line[32];
  int n = std::snprintf(line, sizeof line, "%x\n", static_cast<unsigned>(code));
  int fd = open("exitcodes.txt", O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd >= 0) {
    [[maybe_unused]] ssize_t w = write(fd, line, static_cast<size_t>(n));
    close(fd);
  }
  if (g_mode == "nested" && g_calls.fetch_add(1) == 0) write0();  // fault again
  _exit(code == CS_EXC_NESTED ? 99 : 128);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  g_mode = argv[1];
  if (g_mode != "none") cs_exceptionhandler_set(exit_routine);
  if (g_mode == "write0" || g_mode == "nested" || g_mode == "none")
    write0();
  else if (g_mode == "read")
    asm volatile("movl (%0), %%eax" : : "r"(0x10L) : "eax", "memory");
  else if (g_mode == "nofp")
    trap_child_nofp();
  else if (g_mode == "intdiv")
    asm volatile("xor %%edx, %%edx\n\txor %%ecx, %%ecx\n\tmov $1, %%eax\n\tidivl %%ecx"
                 :
                 :
                 : "eax", "ecx", "edx");
  else if (g_mode == "ill")
    asm volatile("ud2");
  else if (g_mode == "stack")
    return recurse(0);
  else if (g_mode == "thread")
    std::thread([] { write0(); }).join();
  return 3;
}
