// Registry stand-in: the processor values from the system, every other key
// from the owner-only key-value file of the installation.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "vsbase/fd.h"
#include "vsreg.h"

namespace {

struct CpuSource {
  std::mutex lock;
  std::string file = "/proc/cpuinfo";
  int32_t count = -1;
};

CpuSource& cpu_source() {
  static CpuSource s;
  return s;
}

int32_t put(const std::string& value, char* out, uint32_t size) {
  if (value.size() + 1 > size) return VSREG_MORE_DATA;
  std::memcpy(out, value.c_str(), value.size() + 1);
  return VSREG_OK;
}

std::string trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The whole megahertz of the n-th "cpu MHz" line, or -1.
long cpu_mhz(const std::string& file, long n) {
  FILE* f = std::fopen(file.c_str(), "r");
  if (f == nullptr) return -1;
  char line[VSREG_LINE_MAX];
  long seen = 0, mhz = -1;
  while (mhz < 0 && std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "cpu MHz", 7) != 0) continue;
    const char* colon = std::strchr(line, ':');
    if (colon == nullptr || seen++ != n) continue;
    char* end = nullptr;
    const double v = std::strtod(colon + 1, &end);
    if (end != colon + 1 && v >= 0 && v < 1e9) mhz = static_cast<long>(v);
  }
  std::fclose(f);
  return mhz;
}

int32_t read_processor(const char* key, const char* name, char* out, uint32_t size) {
  CpuSource& c = cpu_source();
  std::string file;
  int32_t count = 0;
  {
    std::lock_guard<std::mutex> g(c.lock);
    file = c.file;
    count = c.count;
  }
  if (strcasecmp(key, VSREG_ENV_KEY) == 0) {
    if (strcasecmp(name, "NUMBER_OF_PROCESSORS") != 0) return VSREG_NOT_FOUND;
    const long n = count >= 0 ? count : sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? put(std::to_string(n), out, size) : VSREG_NOT_FOUND;
  }
  const char* index = key + std::strlen(VSREG_CPU_KEY);
  char* end = nullptr;
  const long n = std::strtol(index, &end, 10);
  if (end == index || *end != '\0' || n < 0 || strcasecmp(name, "~MHz") != 0)
    return VSREG_NOT_FOUND;
  const long mhz = cpu_mhz(file, n);
  return mhz >= 0 ? put(std::to_string(mhz), out, size) : VSREG_NOT_FOUND;
}

// Opens the key-value file when only its owner, this user, may write it.
FILE* open_store(int32_t* rc) {
  vsbase::UniqueFd fd(::open(VSREG_FILE, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *rc = VSREG_NOT_FOUND;
    return nullptr;
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *rc = VSREG_ACCESS_DENIED;
    return nullptr;
  }
  FILE* f = ::fdopen(fd.get(), "r");
  if (f != nullptr) fd.release();
  *rc = f != nullptr ? VSREG_OK : VSREG_NOT_FOUND;
  return f;
}

int32_t read_store(const char* key, const char* name, char* out, uint32_t size) {
  int32_t rc = VSREG_NOT_FOUND;
  FILE* f = open_store(&rc);
  if (f == nullptr) return rc;
  rc = VSREG_NOT_FOUND;
  bool in_key = false;
  char buf[VSREG_LINE_MAX];
  while (rc == VSREG_NOT_FOUND && std::fgets(buf, sizeof buf, f) != nullptr) {
    const std::string line = trim(buf);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      in_key = strcasecmp(trim(line.substr(1, line.size() - 2)).c_str(), key) == 0;
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!in_key || eq == std::string::npos) continue;
    if (strcasecmp(trim(line.substr(0, eq)).c_str(), name) == 0)
      rc = put(trim(line.substr(eq + 1)), out, size);
  }
  std::fclose(f);
  return rc;
}

}  // namespace

extern "C" {

int32_t vsreg_read(const char* key, const char* name, char* out, uint32_t size) {
  if (key == nullptr || name == nullptr || out == nullptr || size == 0) return VSREG_NOT_FOUND;
  out[0] = '\0';
  if (strcasecmp(key, VSREG_ENV_KEY) == 0 ||
      strncasecmp(key, VSREG_CPU_KEY, std::strlen(VSREG_CPU_KEY)) == 0)
    return read_processor(key, name, out, size);
  return read_store(key, name, out, size);
}

void vsreg_test_set_cpu(const char* cpuinfo, int32_t count) {
  CpuSource& c = cpu_source();
  std::lock_guard<std::mutex> g(c.lock);
  c.file = cpuinfo != nullptr ? cpuinfo : "/proc/cpuinfo";
  c.count = count;
}

}  // extern "C"
