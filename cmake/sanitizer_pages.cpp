// Linked into every program of the AddressSanitizer build. The leak check
// at a program's exit reads the writable segments of every loaded module,
// the sanitizer runtimes' own zero-filled data among them (some 11 MB, most
// of it never touched), and each page it reads first costs a page fault.
// Mapped in at the start with one call per segment, they cost a fraction of
// that. A kernel without MADV_POPULATE_READ (before 5.14) refuses the call
// and the pages come as before.
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

#ifdef MADV_POPULATE_READ
constexpr int kPopulateRead = MADV_POPULATE_READ;
#else
constexpr int kPopulateRead = 22;
#endif

int populate_writable(dl_phdr_info* info, size_t, void*) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& seg = info->dlpi_phdr[i];
    if (seg.p_type != PT_LOAD || (seg.p_flags & PF_W) == 0) continue;
    const uintptr_t at = info->dlpi_addr + seg.p_vaddr;
    const uintptr_t begin = at & ~(page - 1);
    const uintptr_t end = (at + seg.p_memsz + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void*>(begin), end - begin, kPopulateRead);
  }
  return 0;
}

__attribute__((constructor)) void populate_writable_segments() {
  dl_iterate_phdr(populate_writable, nullptr);
}

}  // namespace
