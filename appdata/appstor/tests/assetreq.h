// Requests of the text segment, voice logic module, user database and
// action definition kinds, built as a client sends them (beside vadreq.h's
// segment requests).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vadproto.h"
#include "vadreq.h"

namespace assetreq {

using vadreq::raw;
using vadreq::text;

inline std::string txs_props(const VADObjKey& k, const std::string& abstract, int32_t length = 0) {
  VADTXSProperties p{};
  p.length = length;
  text(p.abstrct, abstract);
  return raw(k) + raw(p);
}

// SetTXSData: the text and the byte that carries nothing; `claimed` other
// than -1 puts that length in the request instead of the text's.
inline std::string txs_data(const VADObjKey& k, const std::string& abstract,
                            const std::string& body, int32_t claimed = -1) {
  const int32_t n = claimed >= 0 ? claimed : static_cast<int32_t>(body.size());
  return txs_props(k, abstract) + raw(n) + body + std::string(1, '\0');
}

inline VADVLMProperties vlm_props(int32_t repeats, int32_t timeout, const std::string& comments) {
  VADVLMProperties p{};
  p.repeats = repeats;
  p.timeout = timeout;
  text(p.comments, comments);
  return p;
}

inline VADVLMStatement stmt(uint8_t op, char type, const std::string& parm, uint8_t if_type = 0,
                            char t1 = 0, const std::string& p1 = {}, char t2 = 0,
                            const std::string& p2 = {}) {
  VADVLMStatement s{};
  s.op_type = op;
  s.opparm_type = static_cast<uint8_t>(type);
  std::memcpy(s.opparm, parm.data(), std::min(parm.size(), sizeof s.opparm));
  s.if_type = if_type;
  s.ifparm_1_type = static_cast<uint8_t>(t1);
  std::memcpy(s.ifparm_1, p1.data(), std::min(p1.size(), sizeof s.ifparm_1));
  s.ifparm_2_type = static_cast<uint8_t>(t2);
  std::memcpy(s.ifparm_2, p2.data(), std::min(p2.size(), sizeof s.ifparm_2));
  return s;
}

// SetVLMStatements; `count` other than -1 is put in the request instead.
inline std::string vlm_stmts(const VADObjKey& k, const VADVLMProperties& p,
                             const std::vector<VADVLMStatement>& s, int32_t count = -1) {
  std::string out = raw(k) + raw(p) + raw(count >= 0 ? count : static_cast<int32_t>(s.size()));
  for (const VADVLMStatement& one : s) out += raw(one);
  return out;
}

inline std::string db_name(const std::string& db) {
  char f[VAD_DB_LEN] = {};
  text(f, db);
  return std::string(f, sizeof f);
}

inline std::string db_key(const std::string& key) {
  char f[VAD_KEY_LEN] = {};
  text(f, key);
  return std::string(f, sizeof f);
}

// CreateDBRECProperties and SetDBRECProperties.
inline std::string db_record(const std::string& db, const std::string& key, const std::string& data,
                             int32_t claimed = -1) {
  const int32_t n = claimed >= 0 ? claimed : static_cast<int32_t>(data.size());
  return db_name(db) + db_key(key) + raw(n) + data + std::string(1, '\0');
}

inline std::string db_keys(const std::string& db, const std::string& key, int32_t op,
                           int32_t wanted) {
  return db_name(db) + db_key(key) + raw(op) + raw(wanted);
}

inline std::string action_name(const std::string& name) {
  char f[VAD_ACTION_LEN] = {};
  text(f, name);
  return std::string(f, sizeof f);
}

inline std::string sad_key(const std::string& key) {
  char f[VAD_FILE_LEN] = {};
  text(f, key);
  return std::string(f, sizeof f);
}

inline VADUADProperties uad_props(const std::string& type, const std::string& dll,
                                  const std::string& function) {
  VADUADProperties p{};
  text(p.type, type);
  text(p.dll, dll);
  text(p.function, function);
  return p;
}

inline VADSADProperties sad_props(const std::string& name, const std::string& function) {
  VADSADProperties p{};
  text(p.actName, name);
  text(p.function, function);
  return p;
}

}  // namespace assetreq
