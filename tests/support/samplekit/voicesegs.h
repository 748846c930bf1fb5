// What a voice database of the installation in the current directory
// holds (through DBIFC: link dbifc).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "dbifc.h"

namespace voicesegs {

// The segment's bytes as stored in `db`, record after record; in the
// database of `node` of the node table when one is named.
inline std::vector<unsigned char> stored(const char* db, const std::string& key,
                                         const char* node = nullptr) {
  int16_t h = -1;
  int work = 0;
  std::vector<unsigned char> all;
  const int16_t rc = node == nullptr ? OpnFPSDA(&h, "E2ECHECK", 1, &work, nullptr)
                                     : OpnSesDAE(&h, "E2ECHECK", node, 1, 0, 40, 8, 96, nullptr, 0);
  if (rc != 0) return all;
  for (int n = 0; n < 1000; ++n) {
    char k[20];
    std::snprintf(k, sizeof k, "%-16s%03d", key.c_str(), n);
    unsigned char buf[4096];
    int16_t len = 0;
    if (GetRecDA(h, db, "==", k, 19, 0, sizeof buf, &len, buf) != 0) break;
    all.insert(all.end(), buf, buf + len);
  }
  CloSesDA(h);
  return all;
}

}  // namespace voicesegs
