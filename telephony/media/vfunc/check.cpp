// VFUNC segment check: which segments of a stream are missing.
#include <cstring>

#include "recengine.h"

namespace vfunc {

int check_stream(PIB* pib, SessData& s, Stream& st) {
  s.mod_name = "check_stream()";
  int16_t missing = 0;
  for (const SegElem& seg : st.segs) {
    const int rc = store().check_seg_exists(s.p_db_sess, seg.desc);
    if (rc != kSegMissing && rc != kFileMissing && rc != kAccessFailed) continue;
    ++missing;
    IvMissSeg m{};
    std::memcpy(m.node, seg.desc.node, sizeof m.node);
    std::memcpy(m.db, seg.desc.db, sizeof m.db);
    std::memcpy(m.key, seg.desc.key, sizeof m.key);
    m.type = seg.desc.type;
    m.code = static_cast<int16_t>(rc);
    add_extended(s.pend, IVD_MISSSEG, &m, sizeof m);
  }
  set_response(s.pend, IVD_CHECKREP, &missing, sizeof missing);
  if (missing == 0) return 0;
  trace(pib, "at least one seg missing", missing);
  return kRcCheckMissing;
}

}  // namespace vfunc
