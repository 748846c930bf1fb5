// Named-object create through system calls that fail (the base library's
// system-call table): the create gives the code of the failure and leaves
// nothing behind, neither a name, a descriptor, a mapping nor a handle.
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "internal.h"
#include "sysk.h"
#include "vsbase/oscall.h"

namespace {

// Entries of a directory whose names start with prefix.
int entries(const char* dir, const std::string& prefix) {
  int n = 0;
  DIR* d = opendir(dir);
  while (dirent* e = d != nullptr ? readdir(d) : nullptr)
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) ++n;
  if (d != nullptr) closedir(d);
  return n;
}

// This thread holds robust mutexes: its list of them is not empty.
bool holds_robust() {
  robust_list_head* head = nullptr;
  size_t len = 0;
  if (syscall(SYS_get_robust_list, 0, &head, &len) != 0 || head == nullptr) return false;
  return head->list.next != &head->list;
}

// What a create could leave behind in this process and in /dev/shm.
struct Traces {
  int names;     // object files of this test's namespace
  int fds;       // open descriptors
  int mappings;  // mappings of files in /dev/shm
  bool robust;   // this thread holds a robust mutex

  static Traces now() {
    Traces t{};
    t.robust = holds_robust();
    t.names = entries("/dev/shm", "vs." + sysk::name_space() + ".");
    t.fds = entries("/proc/self/fd", "");
    std::ifstream maps("/proc/self/maps");
    for (std::string l; std::getline(maps, l);)
      if (l.find(" /dev/shm/") != std::string::npos) ++t.mappings;
    return t;
  }
  bool operator==(const Traces&) const = default;
};

void PrintTo(const Traces& t, std::ostream* os) {
  *os << "{names " << t.names << ", fds " << t.fds << ", mappings " << t.mappings << ", robust "
      << t.robust << "}";
}

enum class Obj { event, mutex_free, mutex_owned, shmem };

const char* obj_name(Obj o) {
  switch (o) {
    case Obj::event:
      return "event";
    case Obj::mutex_free:
      return "mutex";
    case Obj::mutex_owned:
      return "owned mutex";
    default:
      return "shared memory";
  }
}

// Creates object o of name "FAIL"; *h or *mem get the handle or view.
CS_RC create(Obj o, CS_HANDLE* h, void** mem) {
  switch (o) {
    case Obj::event:
      return cs_eventsem_create(h, "FAIL", 0, CS_EVENT_RESET);
    case Obj::mutex_free:
      return cs_mutexsem_create(h, "FAIL", 0, CS_MUTEX_FREE);
    case Obj::mutex_owned:
      return cs_mutexsem_create(h, "FAIL", 0, CS_MUTEX_OWNED);
    default:
      return cs_shmem_create(mem, "FAIL", 0, 8192);
  }
}

// Uses and closes the object of a successful create.
void use_and_close(Obj o, CS_HANDLE h, void* mem) {
  switch (o) {
    case Obj::event:
      EXPECT_EQ(cs_eventsem_post(h), CS_RC_OK);
      EXPECT_EQ(cs_eventsem_wait(h, 0), CS_RC_OK);
      EXPECT_EQ(cs_eventsem_close(h), CS_RC_OK);
      break;
    case Obj::mutex_owned:
      EXPECT_EQ(cs_mutexsem_release(h), CS_RC_OK);
      [[fallthrough]];
    case Obj::mutex_free:
      EXPECT_EQ(cs_mutexsem_request(h, 0), CS_RC_OK);
      EXPECT_EQ(cs_mutexsem_release(h), CS_RC_OK);
      EXPECT_EQ(cs_mutexsem_close(h), CS_RC_OK);
      break;
    default:
      static_cast<char*>(mem)[8191] = 'x';
      EXPECT_EQ(cs_shmem_detach(mem), CS_RC_OK);
  }
}

struct Case {
  const char* call;  // entry of the system-call table
  int err;
  CS_RC want;
};

const Case kCases[] = {
    {"ftruncate", ENOSPC, CS_RC_NO_MEMORY},  {"ftruncate", EFBIG, CS_RC_NO_MEMORY},
    {"ftruncate", EIO, CS_RC_SYSTEM + EIO},  {"linkat", ENOSPC, CS_RC_NO_MEMORY},
    {"linkat", EACCES, CS_RC_ACCESS_DENIED}, {"linkat", EMLINK, CS_RC_SYSTEM + EMLINK},
};

class CreateFailure : public ::testing::Test {
 protected:
  void TearDown() override { vs_syscall_restore(); }
};

TEST_F(CreateFailure, GivesTheCodeAndLeavesNothingBehind) {
  for (Obj o : {Obj::event, Obj::mutex_free, Obj::mutex_owned, Obj::shmem}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(obj_name(o)) + ", " + c.call + " fails with " + strerror(c.err));
      const Traces before = Traces::now();
      ASSERT_EQ(vs_syscall_fail(c.call, c.err, 0, 1), 0);
      CS_HANDLE h = reinterpret_cast<CS_HANDLE>(0x77);
      void* mem = reinterpret_cast<void*>(0x88);
      EXPECT_EQ(create(o, &h, &mem), c.want);
      EXPECT_EQ(vs_syscall_failed(c.call), 1);  // the failure was reached
      vs_syscall_restore();
      EXPECT_EQ(h, reinterpret_cast<CS_HANDLE>(0x77));
      EXPECT_EQ(mem, reinterpret_cast<void*>(0x88));
      EXPECT_EQ(Traces::now(), before);

      // The name is free.
      ASSERT_EQ(create(o, &h, &mem), CS_RC_OK);
      use_and_close(o, h, mem);
      EXPECT_EQ(Traces::now(), before);
    }
  }
}

}  // namespace
