// Voice applications written as the system stores them, without a test
// framework: state-table steps and their blocks, action definitions, and
// voice logic modules (statement records element by element, the type-76
// header with its 109-byte second part), each written through DBIFC. The
// sample installation's demonstration and the test fixtures use them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "actions.h"
#include "dbifc.h"
#include "sttab.h"
#include "sysact.h"

namespace appwrite {

// ---- State tables and actions -----------------------------------------------------

// One parameter: its type ('C', 'V') and text.
struct Parm {
  char type;
  std::string text;
};

// A step of a table; every edge not given is -2 (the next step).
struct Step {
  int16_t number;
  std::string key;  // "/08", or a user key
  std::vector<Parm> parms;
  std::vector<std::pair<int, int16_t>> edges;  // result -> next
  int16_t old_action = 0;                      // the old format's action number
};

// A fixed-width field of `n` bytes, cut there and not NUL-terminated when
// full (the record is zeroed first).
inline void put_key(char* dst, std::size_t n, const std::string& s) {
  std::memcpy(dst, s.data(), std::min(n, s.size()));
}

inline STEP make_step(const Step& s) {
  STEP r{};
  r.number = s.number;
  put_key(r.key, ACT_KEY_LEN, s.key);
  std::fill(std::begin(r.edge), std::end(r.edge), ST_EDGE_NEXT);
  for (const auto& [k, v] : s.edges) r.edge[k] = v;
  for (std::size_t i = 0; i < s.parms.size() && i < ST_PARMS; ++i) {
    r.parm[i].type = s.parms[i].type;
    std::strncpy(r.parm[i].value, s.parms[i].text.c_str(), ST_VALUE_LEN - 1);
  }
  std::snprintf(r.comment, sizeof r.comment, "step %d", s.number);
  return r;
}

// An action definition of `module` bound by `entry`.
inline ACTREC action(const std::string& key, const std::string& name, const std::string& module,
                     const std::string& entry, int16_t old_number = 0) {
  ACTREC r{};
  std::strncpy(r.name, name.c_str(), ACT_NAME_LEN - 1);
  std::strcpy(r.type, key[0] == '/' ? "SYSTEM" : "USER");
  put_key(r.key, ACT_KEY_LEN, key);
  std::strncpy(r.module, module.c_str(), ACT_MODULE_LEN - 1);
  std::strncpy(r.entry, entry.c_str(), ACT_ENTRY_LEN - 1);
  r.old_number = old_number;
  return r;
}

// The definition of a system action of VERBS as the action table has it:
// its key, its entry and its argument counts.
inline ACTREC system_action(const sysact::Action& a) {
  ACTREC r = action(a.key, a.name, "VERBS", a.name);
  r.required = a.required;
  r.optional = a.most;
  return r;
}

// Writes a record, creating the file (key length 8, record `size`): a
// DBIFC code.
inline int16_t put(int16_t session, const std::string& file, const std::string& key,
                   const void* data, int length, int size = ST_BLOCK_SIZE) {
  CreateDA(session, file.c_str(), ACT_KEY_LEN, size, 0);
  const int16_t rc = PutRecDA(session, file.c_str(), key.c_str(), static_cast<int>(key.size()),
                              DBIFC_PUT_REPLACE, length, data);
  ClsFilDA(session, file.c_str());
  return rc;
}

// The steps of a table as its blocks of 30 ("0", "1", ...): a DBIFC code.
template <typename T>
int16_t blocks(int16_t session, const std::string& appl, const std::vector<T>& steps) {
  std::size_t n = 0;
  for (int b = 0; n < steps.size() || b == 0; ++b) {
    const std::size_t take = std::min<std::size_t>(ST_STEPS_PER_BLOCK, steps.size() - n);
    const int16_t rc = put(session, appl + ST_FILE_SUFFIX, std::to_string(b), steps.data() + n,
                           static_cast<int>(take * sizeof(T)));
    if (rc != 0) return rc;
    n += take;
    if (take < ST_STEPS_PER_BLOCK) break;
  }
  return 0;
}

// A table of the current format: ".hd" and the blocks. A DBIFC code.
inline int16_t table(int16_t session, const std::string& appl, const std::vector<Step>& steps) {
  STHDREC h{};
  h.marker = 1;
  if (const int16_t rc = put(session, appl + ST_FILE_SUFFIX, ST_HEADER_KEY, &h, sizeof h); rc != 0)
    return rc;
  std::vector<STEP> all;
  for (const Step& s : steps) all.push_back(make_step(s));
  return blocks(session, appl, all);
}

// The action definitions into an action table file: a DBIFC code.
inline int16_t actions(int16_t session, const std::string& file,
                       const std::vector<ACTREC>& records) {
  for (const ACTREC& r : records)
    if (const int16_t rc = put(session, file, std::string(r.key, strnlen(r.key, ACT_KEY_LEN)), &r,
                               sizeof r, ACT_RECORD_SIZE);
        rc != 0)
      return rc;
  return 0;
}

// ---- Voice logic modules ----------------------------------------------------------

// An operand: its length byte (counting from itself), type, text, NUL.
inline std::string operand(char type, const std::string& text) {
  return std::string(1, static_cast<char>(text.size() + 3)) + type + text + '\0';
}
inline std::string element(uint8_t code, const std::string& operands) {
  return std::string(1, static_cast<char>(operands.size() + 2)) + static_cast<char>(code) +
         operands;
}
// A piece (codes 13 to 26) with a constant or variable argument.
inline std::string piece(uint8_t code, const std::string& text, char type = 'C') {
  return element(code, operand(type, text));
}
inline std::string voice(const std::string& name) { return piece(13, name); }
inline std::string text(const std::string& name) { return piece(25, name); }
inline std::string string(const std::string& words) { return piece(26, words); }
inline std::string number(const std::string& value, char type = 'C') {
  return piece(14, value, type);
}
// A condition (codes 1 to 12) of two operands.
inline std::string condition(uint8_t code, const std::string& a, const std::string& b,
                             char type_a = 'C', char type_b = 'C') {
  return element(code, operand(type_a, a) + operand(type_b, b));
}
// The statement record of the elements: followed by two zero bytes.
inline std::string record(const std::string& elements) { return elements + std::string(2, '\0'); }

// Writes module `name` into the VLM database `db` (created when missing):
// a DBIFC code.
inline int16_t module(int16_t session, const std::string& db, const std::string& name,
                      int32_t repeat, int32_t timeout, const std::string& rec) {
  CreateDA(session, db.c_str(), 19, 4096, 32);
  unsigned char common[DBIFC_COMMON_HDR_SIZE] = {};
  unsigned char hdr[109] = {};
  const int32_t fields[][2] = {{0, 1},  {4, 1},        {8, static_cast<int32_t>(rec.size())},
                               {12, 1}, {16, timeout}, {20, repeat},
                               {24, 1}};
  for (const auto& f : fields) std::memcpy(hdr + f[0], &f[1], 4);
  int16_t rc =
      AddUpdDBHdrDA(session, db.c_str(), name.c_str(), 76, DBIFC_HDR_FULL, common, hdr, sizeof hdr);
  if (rc == 0)
    rc = PutRecDA(session, db.c_str(), name.c_str(), static_cast<int>(name.size()),
                  DBIFC_PUT_REPLACE, static_cast<int>(rec.size()), rec.data());
  ClsFilDA(session, db.c_str());
  return rc;
}

// ---- A writer program --------------------------------------------------------------

// Opens a session to the data directory of `node` as client `client`,
// runs `write` on it and says what failed on standard error as `program`:
// 0, 1 the node's data directory cannot be reached, 2 `write` failed.
inline int write_to_node(const char* program, const char* client, const char* node,
                         int16_t (*write)(int16_t session)) {
  int16_t h = 0;
  unsigned char data[DBIFC_SESSION_DATA_SIZE] = {};
  if (const int16_t rc = OpnSesDAE(&h, client, node, 1, 0, 0, 1, 64, data, 0); rc != 0) {
    std::fprintf(stderr, "%s: node %s cannot be reached (%d)\n", program, node, rc);
    return 1;
  }
  const int16_t rc = write(h);
  CloSesDA(h);
  if (rc != 0) {
    std::fprintf(stderr, "%s: the application cannot be written (%d)\n", program, rc);
    return 2;
  }
  return 0;
}

}  // namespace appwrite
