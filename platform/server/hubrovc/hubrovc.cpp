// HUBROVC stand-in: records each call of the start-up hook.
#include "hubrovc.h"

#include <fcntl.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "modbind.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"

extern "C" int32_t hubr_oemc(const char* config_file) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string line = std::string(stamp) + "|hubr_oemc|" + (config_file ? config_file : "") + "\n";
  vsbase::UniqueFd fd(
      vsbase::os::open(HUBROVC_LOG, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (fd) (void)vsbase::write_full(fd.get(), line.data(), line.size());
  const char* rc = std::getenv(HUBROVC_RC_ENV);
  if (rc == nullptr) return 0;
  char* end = nullptr;
  const long v = std::strtol(rc, &end, 10);
  return end != rc && *end == '\0' ? static_cast<int32_t>(v) : 0;
}
VS_PLUGIN_EXPORT(hubr_oemc, HUBR_OEMC_FN);
