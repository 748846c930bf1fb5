// Where a node's "vsi_<node>" service listens: the mapping file
// GSPORTS.CFG as any text, and the environment variable of the service as
// any value. A port found is 1 to 65535 with a host, and it came from the
// file or the variable the input gave.
// Input: kind (1 byte; bit 0: the value goes to the variable, not the
// file), node name length (1 byte), the node name, then the file or value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_seeds.h"
#include "gsframe.h"

namespace {

fuzzseeds::Bytes seed(uint8_t kind, const std::string& node, const std::string& text) {
  fuzzseeds::Bytes b{kind, static_cast<uint8_t>(node.size())};
  b.insert(b.end(), node.begin(), node.end());
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    add(seed(0, "VSNODE", "* ports of the nodes\nvsi_VSNODE 4711 127.0.0.1\n"));
    add(seed(0, "NODE2 SUFFIX", "# two\nvsi_NODE1 1/tcp\nvsi_NODE2 65535/tcp host.example\n"));
    add(seed(0, "BAD", "vsi_BAD 0\nvsi_BAD 65536\nvsi_BAD 12/udp\nvsi_BAD\n"));
    add(seed(1, "ENVNODE", "localhost:4712"));
    add(seed(1, "ENVNODE", "4713"));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool variable = (data[0] & 1) != 0;
  const size_t name_len = std::min<size_t>(data[1], size - 2);
  const std::string node(reinterpret_cast<const char*>(data + 2), name_len);
  const std::string text(reinterpret_cast<const char*>(data + 2 + name_len), size - 2 - name_len);
  const std::string service = gsframe::service_of(node);
  // A name the environment cannot hold is not a service anyone can ask for.
  if (service.find_first_of(std::string("=\0", 2)) != std::string::npos) return 0;
  std::remove(gsframe::kPortFile);
  if (variable) {
    if (text.find('\0') != std::string::npos) return 0;
    ::setenv(service.c_str(), text.c_str(), 1);
  } else if (FILE* f = std::fopen(gsframe::kPortFile, "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  std::string source;
  const auto e = gsframe::resolve_service(service, &source);
  if (variable) ::unsetenv(service.c_str());
  if (!e) return 0;
  if (e->port == 0 || e->host.empty() || source.empty()) std::abort();
  return 0;
}
