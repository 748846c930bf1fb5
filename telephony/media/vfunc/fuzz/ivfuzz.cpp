#include "ivfuzz.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "dbifc.h"

namespace {
vfunc::Diag g_diag;
std::unique_ptr<vfunc::VfCache> g_cache;
std::unique_ptr<vfunc::SegStore> g_store;
const std::string g_no_dir;
}  // namespace

namespace vfunc {
SegStore& store() { return *g_store; }
VfCache& cache() { return *g_cache; }
long warn_cushion() { return 0; }
int16_t manager_instance() { return 1; }
const std::string& listing_dir() { return g_no_dir; }
}  // namespace vfunc

namespace ivfuzz {

void open_store(const unsigned char* props, int32_t length) {
  // The internal-error log goes nowhere.
  unlink("TSINTERR.LOG");
  if (symlink("/dev/null", "TSINTERR.LOG") != 0) std::abort();
  mkdir("data", 0700);
  if (FILE* f = std::fopen("VSGBL.CFG", "w")) {
    std::fputs("db_path \"data\"\n", f);
    std::fclose(f);
  }
  g_cache = std::make_unique<vfunc::VfCache>(8, 0, g_diag);
  g_store = std::make_unique<vfunc::SegStore>(*g_cache, g_diag);
  g_store->set_node("", "");
  g_store->size_local(1);
  if (g_store->open_local(0, nullptr) != 0) std::abort();
  vfunc::DbSess* own = g_store->local_entry(0);
  CreateDA(static_cast<int16_t>(own->handle), "VOICE.DB", 19, 4096, 0);
  const std::string data(static_cast<std::size_t>(length), 'x');
  g_store->store_seg(own, desc("A"), data.data(), length, 0, true, 1, 0, nullptr, props);
}

}  // namespace ivfuzz
