// Attribute strings (name=value pairs) and the recognition parameter
// block: scanner, value parsers and the merge for one recognition.
#include <cstring>

#include "recohost.h"

namespace rh {
namespace {

bool delim(char16_t c) { return c == u' ' || c == u'+' || c == u','; }

char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; }

bool equal_nocase(const char16_t* a, std::u16string_view b) {
  std::size_t i = 0;
  for (; a[i] != 0 && i < b.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return a[i] == 0 && i == b.size();
}

// The value starting at pos: unescaped in place; *end is past it.
int scan_value(AttribState& st, char16_t* pos, char16_t** value) {
  char16_t quote = 0;
  if (*pos == u'"' || *pos == u'\'') quote = *pos++;
  *value = pos;
  char16_t* out = pos;
  for (;;) {
    char16_t c = *pos;
    if (c == 0) {
      if (quote != 0) return kSyntax;  // quoted value not paired
      *out = 0;
      st.complete = true;
      st.pos = pos;
      return kDone;
    }
    if (c == u'\\') {
      if (pos[1] == 0) return kSyntax;  // value escape NULL char
      *out++ = pos[1];
      pos += 2;
      continue;
    }
    if (quote != 0 && c == quote) {
      const char16_t after = pos[1];
      if (after != 0 && !delim(after)) return kSyntax;  // end quote not followed by delim
      *out = 0;
      if (after == 0) {
        st.complete = true;
        st.pos = pos + 1;
      } else {
        st.pos = pos + 2;
      }
      return kDone;
    }
    if (quote == 0 && delim(c)) {
      *out = 0;
      st.pos = pos + 1;
      return kDone;
    }
    *out++ = c;
    ++pos;
  }
}

constexpr const char16_t* kTimeNames[] = {
    u"INITIALSILENCE",  u"CT_INITIALSILENCE", u"MINSILENCE",        u"MINSPEECH",
    u"INITIAL_TIMEOUT", u"COMPLETE_TIMEOUT",  u"INCOMPLETE_TIMEOUT"};

bool same(const char16_t* a, const char16_t* b) {
  for (; *a != 0 && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// One pair of a recognition parameter string.
int recoparam_pair(const char16_t* name, const char16_t* value, RecoParam& r) {
  for (int i = 0; i < 7; ++i) {
    if (!same(name, kTimeNames[i])) continue;
    std::uint32_t v = 0;
    if (value_ulong(value, &v) != kDone) return kSyntax;
    r.p[kInitSil + i] = {1, static_cast<std::int32_t>(v * 100)};
    return kDone;
  }
  if (same(name, u"REJECT_THRESHOLD") || same(name, u"QUEST_THRESHOLD")) {
    std::int32_t v = 0;
    if (value_long(value, &v) != kDone) return kSyntax;
    r.p[same(name, u"REJECT_THRESHOLD") ? kRejectThresh : kQuestThresh] = {1, v};
    return kDone;
  }
  if (same(name, u"RECORD") || same(name, u"LANGUAGE_MODEL")) {
    if (value != nullptr) return kSyntax;
    r.p[same(name, u"RECORD") ? kRecord : kLangModel] = {1, 1};
    return kDone;
  }
  return kSyntax;
}

}  // namespace

void attribstring_init(AttribState& st, char16_t* s) {
  st.pos = s;
  st.complete = false;
}

int attribstring_next(AttribState& st, char16_t** name, char16_t** value) {
  *name = nullptr;
  *value = nullptr;
  if (st.complete) return 3;
  while (*st.pos != 0 && delim(*st.pos)) ++st.pos;
  if (*st.pos == 0) {
    st.complete = true;
    return 3;
  }
  char16_t* p = st.pos;
  *name = p;
  while (*p != 0 && *p != u':' && *p != u'=' && !delim(*p)) {
    *p = upper(*p);
    ++p;
  }
  const char16_t end = *p;
  if (end == u':' || end == u'=') {
    *p = 0;
    return scan_value(st, p + 1, value);
  }
  if (end == 0) {
    st.complete = true;
    st.pos = p;
    return kDone;
  }
  *p = 0;
  st.pos = p + 1;
  return kDone;
}

int value_ulong(const char16_t* text, std::uint32_t* out) {
  if (text == nullptr || *text < u'0' || *text > u'9') return kSyntax;
  std::uint64_t v = 0;
  for (; *text != 0; ++text) {
    if (*text < u'0' || *text > u'9') return kSyntax;
    v = v * 10 + (*text - u'0');
    if (v > kMaxTenths) return kSyntax;  // value × 100 would wrap
  }
  *out = static_cast<std::uint32_t>(v);
  return kDone;
}

int value_long(const char16_t* text, std::int32_t* out) {
  if (text == nullptr) return kSyntax;
  const bool minus = *text == u'-';
  std::uint32_t v = 0;
  if (value_ulong(minus ? text + 1 : text, &v) != kDone) return kSyntax;
  *out = minus ? -static_cast<std::int32_t>(v) : static_cast<std::int32_t>(v);
  return kDone;
}

int attribstring_TFvalue(const char16_t* text, std::int32_t* out) {
  if (text == nullptr || *text == 0) {
    *out = 1;
    return kDone;
  }
  for (std::u16string_view t : {u"t", u"true", u"y", u"yes", u"1"})
    if (equal_nocase(text, t)) {
      *out = 1;
      return kDone;
    }
  for (std::u16string_view f : {u"f", u"false", u"n", u"no", u"0"})
    if (equal_nocase(text, f)) {
      *out = 0;
      return kDone;
    }
  return kSyntax;
}

int attribstring_recoparam(std::u16string s, RecoParam* out) {
  *out = RecoParam{};
  AttribState st;
  attribstring_init(st, s.data());
  for (;;) {
    char16_t *name = nullptr, *value = nullptr;
    const int rc = attribstring_next(st, &name, &value);
    if (rc == 3) return kDone;
    if (rc != kDone) return rc;
    if (recoparam_pair(name, value, *out) != kDone) return kSyntax;
  }
}

namespace {

// One text-to-speech keyword; `seen` holds the keywords given once only.
int ttsparam_pair(const char16_t* name, const char16_t* value, TtsConfig& cfg,
                  std::array<bool, 4>& seen, bool* allocated) {
  static constexpr const char16_t* kOnce[] = {u"CODE_PAGE", u"USE_ANNOT", u"PERSISTENT_ANNOT",
                                              u"TEXT_FORMAT"};
  for (std::size_t i = 0; i < 4; ++i)
    if (same(name, kOnce[i])) {
      if (seen[i]) return kSyntax;
      seen[i] = true;
    }
  const std::u16string v = value != nullptr ? value : u"";
  if (same(name, u"CODE_PAGE")) {
    static const std::pair<std::u16string_view, std::int32_t> named[] = {
        {u"utf16", -1}, {u"def", 0}, {u"utf7", 65000}, {u"utf8", 65001}, {u"oem", 1}};
    for (const auto& [text, cp] : named)
      if (v == text) {
        cfg.codepage = cp;
        return kDone;
      }
    std::uint32_t n = 0;
    if (value_ulong(value, &n) != kDone || n > 10999) return kSyntax;
    cfg.codepage = static_cast<std::int32_t>(n);
    return kDone;
  }
  if (same(name, u"USE_ANNOT")) return attribstring_TFvalue(value, &cfg.useannot);
  if (same(name, u"PERSISTENT_ANNOT")) return attribstring_TFvalue(value, &cfg.persistent);
  if (same(name, u"TEXT_FORMAT")) {
    if (v == u"eci")
      cfg.textformat = 1;
    else if (v == u"config")
      cfg.textformat = 0;
    else if (v == u"ssml")
      cfg.textformat = 2;
    else
      return kSyntax;
    return kDone;
  }
  if (same(name, u"PREFIX")) {
    cfg.prefix = v;
    cfg.mallocprefix = v.size() > 30 ? 1 : 0;
    *allocated = cfg.mallocprefix != 0;
    return kDone;
  }
  return kSyntax;
}

}  // namespace

int attribstring_ttsparam(std::u16string s, TtsConfig& cfg, bool* allocated) {
  *allocated = false;
  std::array<bool, 4> seen{};
  AttribState st;
  attribstring_init(st, s.data());
  for (;;) {
    char16_t *name = nullptr, *value = nullptr;
    int rc = attribstring_next(st, &name, &value);
    if (rc == 3) return kDone;
    if (rc == kDone) rc = ttsparam_pair(name, value, cfg, seen, allocated);
    if (rc != kDone) {
      if (*allocated) {
        cfg.prefix.clear();
        cfg.mallocprefix = 0;
        *allocated = false;
      }
      return rc;
    }
  }
}

bool recoparam_anyset(const RecoParam& r) {
  for (const Param& p : r.p)
    if (p.set == 1) return true;
  return false;
}

void recoparam_paramupdate(RecoParam& target, const RecoParam& source) {
  for (int i = 0; i < kNumParams; ++i) {
    if (i == kRecord || i == kLangModel) {
      if (source.p[i].value != 0) target.p[i] = {1, source.p[i].value};
    } else if (source.p[i].set != 0) {
      target.p[i] = source.p[i];
    }
  }
}

RecoParam recoparam_active(const RecoParam& call, const RecoParam& connection,
                           const RecoParam& context) {
  RecoParam a;
  if (recoparam_anyset(call) || recoparam_anyset(connection)) {
    for (int i = 0; i < kNumParams; ++i) a.p[i] = call.p[i].set ? call.p[i] : connection.p[i];
    if (a.p[kInitialTo].set) a.p[kInitSil] = a.p[kCtInitSil] = Param{};
  } else {
    a = context;
  }
  a.cut_through = call.cut_through;
  if (a.p[kInitialTo].set) a.p[kInitSil] = a.p[kCtInitSil] = Param{1, 600000};
  auto u = [&](int i) { return static_cast<std::uint32_t>(a.p[i].value); };
  Param& ms = a.p[kMinSil];
  Param& ct = a.p[kCompleteTo];
  Param& it = a.p[kIncompleteTo];
  if (!ct.set && !it.set) {
    if (!ms.set) ms = {1, 700};
    ct = it = ms;
    return a;
  }
  if (!ct.set) ct = it;
  if (!it.set || u(kIncompleteTo) < u(kCompleteTo)) it = ct;
  if (!ms.set || u(kMinSil) < u(kIncompleteTo)) ms = it;
  return a;
}

}  // namespace rh
