// Named shared memory: create, attach and detach of views, and the list of
// the views of this process.
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>

#include "sem_objects.h"
#include "vsbase/forever.h"

using sysk::obj::Kind;
using sysk::obj::Node;
using sysk::trace::Call;

namespace {

// One view of this process, in the order of mapping.
struct ShmRecord {
  char tag[CS_TAG_LEN];
  Node* node;
  void* view;
  std::size_t size;
};

struct ViewList {
  std::mutex lock;
  std::list<ShmRecord> records;
};

ViewList& views() {
  // Never destroyed: views stay mapped until the process ends.
  static vsbase::Forever<ViewList> list;
  return *list;
}

// A failure of the mapping itself: 0x8000 + the system error, not mapped.
CS_RC raw_error(int e) {
  std::uint32_t w = sysk::errno_to_winerr(e);
  return static_cast<CS_RC>(CS_RC_SYSTEM + (w != 0 ? w : static_cast<std::uint32_t>(e)));
}

// Maps the data of n whole and records the view (the view takes over the
// reference of n). On failure the reference is dropped.
CS_RC map_view(const Call& ct, Node* n, void** paddr) {
  const std::size_t size = static_cast<std::size_t>(n->hdr->size);
  void* p = sysk::obj::map_file(n->fd.get(), size, static_cast<off_t>(sysk::obj::kHeaderSize),
                                PROT_READ | PROT_WRITE);
  if (p == MAP_FAILED) {
    int e = errno;
    ct.os_error("MapViewOfFile RC", e);
    sysk::obj::release(n);
    return raw_error(e);
  }
  try {
    ViewList& l = views();
    std::lock_guard<std::mutex> g(l.lock);
    l.records.push_back(ShmRecord{{'C', 'S', 'S', 'M'}, n, p, size});
  } catch (const std::bad_alloc&) {
    munmap(p, size);
    sysk::obj::release(n);
    return CS_RC_NO_MEMORY;
  }
  *paddr = p;
  return CS_RC_OK;
}

CS_RC unmap_view(Call& ct, const char* op, void* addr) {
  ct.parm("address", static_cast<const void*>(addr));
  // A read test: writing a byte of a shared block back could undo what
  // another process wrote there meanwhile.
  if (sysk::validating() && (addr == nullptr || !sysk::readable(addr, 1)))
    return ct.ret(sysk::invalid(op, "Parm is null"));
  ShmRecord rec{};
  {
    ViewList& l = views();
    std::lock_guard<std::mutex> g(l.lock);
    auto it = l.records.begin();
    while (it != l.records.end() && it->view != addr) ++it;
    if (it == l.records.end() || std::memcmp(it->tag, CS_TAG_SHMEM, CS_TAG_LEN) != 0) {
      ct.detail("Parm is not shared memory");
      return ct.ret(CS_RC_INVALID_PARAMETER);
    }
    rec = *it;
    l.records.erase(it);
  }
  CS_RC rc = CS_RC_OK;
  if (munmap(rec.view, rec.size) != 0) {
    rc = sysk::map_errno(errno);
    ct.os_error("UnmapViewOfFile RC", errno);
  }
  sysk::obj::release(rec.node);
  return ct.ret(rc);
}

// A kernel name taken as it stands: 1 to CS_MAX_OBJNAME characters.
bool plain_name_ok(const char* name) {
  return name != nullptr && name[0] != '\0' && strnlen(name, CS_MAX_OBJNAME + 1) <= CS_MAX_OBJNAME;
}

}  // namespace

extern "C" {

CS_RC cs_shmem_create(void** paddr, const char* name, uint32_t instance, uint32_t size) {
  static const char* const op = "cs_shmem_create";
  Call ct(op);
  ct.parm("instance", instance);
  ct.parm("size", size);
  if (sysk::validating() && !sysk::writable(paddr, sizeof *paddr))
    return ct.ret(sysk::invalid(op, "Return parm is invalid"));
  if (paddr == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  char kname[CS_OBJNAME_BUF];
  CS_RC rc = sysk::build_name(op, name, CS_MAX_OBJNAME, instance, kname, sizeof kname);
  if (rc != CS_RC_OK) {
    ct.detail("Alloc name failed");
    return ct.ret(rc);
  }
  ct.parm("name", kname);
  if (size == 0) return ct.ret(CS_RC_INVALID_PARAMETER);  // a mapping has a size
  Node* n = nullptr;
  rc = sysk::obj::create(kname, Kind::shmem, size, nullptr, nullptr, nullptr, &n);
  if (rc != CS_RC_OK) return ct.ret(rc);
  // A new block is all zeros: it is a fresh file.
  return ct.ret(map_view(ct, n, paddr));
}

CS_RC cs_shmem_attach(void** paddr, const char* name, uint32_t instance) {
  static const char* const op = "cs_shmem_attach";
  Call ct(op);
  ct.parm("instance", instance);
  if (sysk::validating() && !sysk::writable(paddr, sizeof *paddr))
    return ct.ret(sysk::invalid(op, "Return parm is null"));
  if (paddr == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  char kname[CS_OBJNAME_BUF];
  CS_RC rc = sysk::build_name(op, name, CS_MAX_OBJNAME, instance, kname, sizeof kname);
  if (rc != CS_RC_OK) {
    ct.detail("Alloc name failed");
    return ct.ret(rc);
  }
  ct.parm("name", kname);
  Node* n = nullptr;
  rc = sysk::obj::open(kname, Kind::shmem, &n);
  if (rc != CS_RC_OK) return ct.ret(rc);
  return ct.ret(map_view(ct, n, paddr));
}

CS_RC cs_shmem_create_plain(void** paddr, const char* name, uint32_t size) {
  Call ct("cs_shmem_create_plain");
  ct.parm("size", size);
  if (paddr == nullptr || !plain_name_ok(name) || size == 0) return ct.ret(CS_RC_INVALID_PARAMETER);
  ct.parm("name", name);
  Node* n = nullptr;
  CS_RC rc = sysk::obj::create(name, Kind::shmem, size, nullptr, nullptr, nullptr, &n);
  if (rc != CS_RC_OK) return ct.ret(rc);
  return ct.ret(map_view(ct, n, paddr));
}

CS_RC cs_shmem_attach_plain(void** paddr, const char* name) {
  Call ct("cs_shmem_attach_plain");
  if (paddr == nullptr || !plain_name_ok(name)) return ct.ret(CS_RC_INVALID_PARAMETER);
  ct.parm("name", name);
  Node* n = nullptr;
  CS_RC rc = sysk::obj::open(name, Kind::shmem, &n);
  if (rc != CS_RC_OK) return ct.ret(rc);
  return ct.ret(map_view(ct, n, paddr));
}

CS_RC cs_shmem_detach(void* addr) {
  Call ct("cs_shmem_detach");
  return unmap_view(ct, "cs_shmem_detach", addr);
}

CS_RC cs_shmem_destroy(void* addr) {
  Call ct("cs_shmem_destroy");
  return unmap_view(ct, "cs_shmem_destroy", addr);
}

}  // extern "C"
