// The statement parser on both faces (TEXTPARS's GCFG_* and CONFREAD's
// CFG_*): any statement file, every statement, keyword, value, number,
// range, trace setting and sub-statement of it, and the error texts.
// Input: a flag byte (bit 0 comments in column 1 only, bit 1 a scrambled
// line file, bit 2 the CONFREAD face), then the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "cfgparse.h"
#include "confread.h"
#include "fuzz_seeds.h"
#include "textpars.h"

namespace {

// The calls of one face.
struct Calls {
  uint16_t (*open)(CFG_WORKAREA**);
  uint16_t (*close)(CFG_WORKAREA*);
  uint16_t (*stmt)(CFG_WORKAREA*, const char*, const char*, const char*, uint32_t, CFG_STMT*);
  uint16_t (*sub)(CFG_WORKAREA*, const char*, const char*, const char*, uint32_t, CFG_SUBSTMT*);
  uint16_t (*str)(CFG_WORKAREA*, const char*, const char*, uint32_t, CFG_VALUE*);
  uint16_t (*snum)(CFG_WORKAREA*, const char*, int16_t*);
  uint16_t (*usnum)(CFG_WORKAREA*, const char*, uint16_t*);
  uint16_t (*lnum)(CFG_WORKAREA*, const char*, int32_t*);
  uint16_t (*ulnum)(CFG_WORKAREA*, const char*, uint32_t*);
  uint16_t (*range)(CFG_WORKAREA*, const char*, CFG_SRANGE*);
  uint16_t (*trace)(CFG_WORKAREA*, const char*, CFG_TRACEREC*);
  uint16_t (*error)(CFG_WORKAREA*, int32_t, int32_t, CFG_ERRMSG*);
};

const Calls kText = {
    [](CFG_WORKAREA** w) { return GCFG_Open(nullptr, w); },
    GCFG_Close,
    GCFG_GetStmt,
    GCFG_GetSubStmt,
    GCFG_GetString,
    GCFG_GetSNum,
    GCFG_GetUSNum,
    GCFG_GetLNum,
    GCFG_GetULNum,
    GCFG_GetSRange,
    GCFG_GetTrace,
    GCFG_Error,
};

const Calls kConf = {
    [](CFG_WORKAREA** w) { return CFG_Open(nullptr, w); },
    [](CFG_WORKAREA* w) { return CFG_Close(nullptr, w); },
    [](CFG_WORKAREA* w, const char* f, const char* k, const char* v, uint32_t fl, CFG_STMT* s) {
      return CFG_GetStmt(nullptr, w, f, k, v, fl, s);
    },
    [](CFG_WORKAREA* w, const char* t, const char* s, const char* e, uint32_t m, CFG_SUBSTMT* o) {
      return CFG_GetSubStmt(nullptr, w, t, s, e, m, o);
    },
    [](CFG_WORKAREA* w, const char* t, const char* k, uint32_t m, CFG_VALUE* v) {
      return CFG_GetString(nullptr, w, t, k, m, v);
    },
    [](CFG_WORKAREA* w, const char* t, int16_t* n) { return CFG_GetSNum(nullptr, w, t, n); },
    [](CFG_WORKAREA* w, const char* t, uint16_t* n) { return CFG_GetUSNum(nullptr, w, t, n); },
    [](CFG_WORKAREA* w, const char* t, int32_t* n) { return CFG_GetLNum(nullptr, w, t, n); },
    [](CFG_WORKAREA* w, const char* t, uint32_t* n) { return CFG_GetULNum(nullptr, w, t, n); },
    [](CFG_WORKAREA* w, const char* t, CFG_SRANGE* r) { return CFG_GetSRange(nullptr, w, t, r); },
    [](CFG_WORKAREA* w, const char* t, CFG_TRACEREC* r) { return CFG_GetTrace(nullptr, w, t, r); },
    [](CFG_WORKAREA* w, int32_t c, int32_t m, CFG_ERRMSG* e) {
      return CFG_Error(nullptr, w, c, m, e);
    },
};

void values(const Calls& c, CFG_WORKAREA* w, const char* text) {
  CFG_VALUE v{};
  for (int i = 0; i < 32; ++i) {
    if (c.str(w, text, "", i == 0 ? CFG_MODE_FIRST : CFG_MODE_NEXT, &v) != CFG_OK) break;
    const std::string value = v.pszValue;
    int16_t s;
    uint16_t us;
    int32_t l;
    uint32_t ul;
    CFG_SRANGE r;
    CFG_TRACEREC t;
    c.snum(w, value.c_str(), &s);
    c.usnum(w, value.c_str(), &us);
    c.lnum(w, value.c_str(), &l);
    c.ulnum(w, value.c_str(), &ul);
    c.range(w, value.c_str(), &r);
    c.trace(w, value.c_str(), &t);
  }
  c.str(w, text, "NAME=", CFG_MODE_FIRST, &v);
}

void run(const Calls& c, const std::string& file, uint32_t flags) {
  CFG_WORKAREA* w = nullptr;
  if (c.open(&w) != CFG_OK) return;
  CFG_STMT st{};
  CFG_ERRMSG err{};
  for (int i = 0; i < 64; ++i) {
    const uint16_t rc = c.stmt(w, file.c_str(), nullptr, nullptr,
                               flags | (i == 0 ? CFG_MODE_FIRST : CFG_MODE_NEXT), &st);
    c.error(w, rc, CFG_ERRMODE_ERROR, &err);
    if (rc != CFG_OK) break;
    const std::string text = st.pszStmt;
    values(c, w, text.c_str());
    CFG_SUBSTMT sub{};
    for (int j = 0; j < 16; ++j) {
      const uint16_t src =
          c.sub(w, text.c_str(), "SUB=", nullptr, j == 0 ? CFG_MODE_FIRST : CFG_MODE_NEXT, &sub);
      if (src != CFG_OK) {
        c.error(w, src, CFG_ERRMODE_ALT, &err);
        break;
      }
      const std::string s = sub.pszSubStmt;
      values(c, w, s.c_str());
    }
  }
  c.close(w);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    using fuzzseeds::bytes;
    add(bytes(std::string(1, '\0') +
              "* a comment\nTYPE=SERV_LOC NAME=\"APPSTOR \" QUANTITY=4 RANGE=1 TO 12\n"
              "  TRACE=T123 PROGRAM=appstor;\nTYPE=GS_NODE NAME=NODE1 MAXIMUM=-4096;\n"));
    add(bytes(std::string(1, '\x04') +
              "TYPE=PARMS SUB=A X=(1,2) : SUB=B Y=\"q * not\" : COUNT=65535;\n"
              "TYPE=EMPTY;\nTYPE=OPEN NAME=\"unclosed\n"));
    add(bytes(std::string(1, '\x01') + "TYPE=X A=1 *B=2\n* col1\nTYPE=Y (nested (x));\n"));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::string file = "fuzz_stmt_" + std::to_string(getpid()) + ".cfg";
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  } else {
    return 0;
  }
  uint32_t flags = 0;
  if (data[0] & 1) flags |= CFG_FLAG_COL1_COMMENT;
  if (data[0] & 2) flags |= CFG_FLAG_SCRAMBLED;
  run(data[0] & 4 ? kConf : kText, file, flags);
  return 0;
}
