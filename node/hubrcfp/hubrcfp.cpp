// HUBRCFP: the path configuration reader of the node (libhubrcfp.so), with
// its one export hubr_pchk.
#include <fcntl.h>

#include <optional>
#include <string>

#include "host_sysk.h"
#include "hubrblk.h"
#include "modbind.h"
#include "reader.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"
#include "vsbase/path.h"

namespace {

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> read_config(const char* file) {
  const std::string path = vsbase::native_path(file);
  vsbase::UniqueFd fd(vsbase::os::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string content;
  char buf[8192];
  for (;;) {
    const ssize_t n = vsbase::read_full(fd.get(), buf, sizeof buf);
    if (n < 0) return std::nullopt;
    content.append(buf, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof buf) return content;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t hubr_pchk(const char* file,
                                                                    NODE_BLOCK* node,
                                                                    PCFG_PARMS* parms) {
  if (node == nullptr || parms == nullptr) return 128;
  if (file == nullptr || file[0] == '\0') file = "SSGSI.CFG";
  const std::optional<std::string> content = read_config(file);
  hubrcfp::SyskHost host(node, parms);
  std::optional<std::string_view> text;
  if (content) text = *content;
  return hubrcfp::read_path_config(host, file, text, node, parms);
}
VS_PLUGIN_EXPORT(hubr_pchk, HUBR_PCHK_FN);
