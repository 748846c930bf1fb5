// The argument checks and the common path that the descriptors drive.
#include <strings.h>

#include "apscl_int.h"
#include "strutil.h"

namespace apscl {

namespace {

bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool in(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

bool key_ok(const char* key) { return name_ok(key, VAD_KEY_LEN - 1, false); }

bool db_ok(const char* name) {
  return name != nullptr && valsfnam(name) == 0 && file_safe(name, std::strlen(name));
}

// A reserved extension (any case) behind the first point of a new
// database's name.
bool reserved_extension(const char* name) {
  static constexpr const char* kReserved[] = {"SEG", "VLM", "TXS", "ADS", "UAI", "TBE", "ST"};
  const char* dot = std::strchr(name, '.');
  if (dot == nullptr) return false;
  for (const char* r : kReserved)
    if (::strcasecmp(dot + 1, r) == 0) return true;
  return false;
}

bool passes(uint8_t kind, const Arg& a) {
  switch (kind) {
    case Ck::appl:
      return appl_ok(a.s);
    case Ck::lang:
      return lang_ok(a.s);
    case Ck::lang_len:
      return name_ok(a.s, 2, true) && std::strlen(a.s) == 2;
    case Ck::obj:
      return name_ok(a.s, VAD_NAME_LEN - 1, false);
    case Ck::obj_opt:
      return a.s == nullptr || name_ok(a.s, VAD_NAME_LEN - 1, false);
    case Ck::opts:
      return in(a.i, 0, 1);
    case Ck::access:
      return in(a.i, 0, 2);
    case Ck::given:
      return a.p != nullptr;
    case Ck::reply:
      return a.out != nullptr;
    case Ck::seg_props:
      return seg_props_ok(static_cast<const VADSEGProperties*>(a.p));
    case Ck::file8:
      return name_ok(a.s, 8, true);
    case Ck::file8_opt:
      return a.s == nullptr || name_ok(a.s, 8, true);
    case Ck::vpe5:
      return name_ok(a.s, VAD_VPE_LEN - 1, true);
    case Ck::cp150:
      return name_ok(a.s, VAD_CP_LEN - 1, true);
    case Ck::act16:
      return name_ok(a.s, VAD_ACTION_LEN - 1, false);
    case Ck::act8:
      return name_ok(a.s, VAD_FILE_LEN - 1, false);
    case Ck::db:
      return db_ok(a.s);
    case Ck::db_new:
      return db_ok(a.s) && !reserved_extension(a.s);
    case Ck::key:
      return key_ok(a.s);
    case Ck::key_opt:
      return a.s == nullptr || key_ok(a.s);
    case Ck::not_neg:
      return a.i >= 0;
    case Ck::op:
      return in(a.i, VAD_OP_EQ, VAD_OP_LE);
    case Ck::quantity:
      return in(a.i, 1, VAD_QUANTITY_MAX);
    case Ck::rec_len:
      return in(a.i, 0, 16000);
    case Ck::key_len:
      return in(a.i, 1, VAD_KEY_LEN - 1);
    case Ck::words:
      return a.s != nullptr && a.s[0] != '\0';
    case Ck::txs_len:
      return in(a.i, 0, VAD_TXS_TEXT_MAX);
    case Ck::path:
      return a.s != nullptr && a.s[0] != '\0' && ::strnlen(a.s, 261) <= 260;
  }
  return false;
}

}  // namespace

bool file_safe(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    if (c == '.' && i + 1 < length && text[i + 1] == '.') return false;
  }
  return true;
}

bool name_ok(const char* text, std::size_t max, bool file) {
  if (text == nullptr) return false;
  const std::size_t n = ::strnlen(text, max + 1);
  if (n == 0 || n > max) return false;
  if (file) return file_safe(text, n);
  for (std::size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7F) return false;
  return true;
}

bool appl_ok(const char* appl) { return name_ok(appl, VAD_APPL_LEN - 1, true); }

bool lang_ok(const char* lang) {
  return lang != nullptr && ascii_alnum(lang[0]) && ascii_alnum(lang[1]) && lang[2] == '\0';
}

bool seg_props_ok(const VADSEGProperties* p) {
  return p != nullptr && (p->sample_rate == 6000 || p->sample_rate == 8000) &&
         in(p->encoding, 1, 3) && (p->sample_size == 4 || p->sample_size == 8) &&
         ::strnlen(p->text, sizeof p->text) < sizeof p->text;
}

int16_t check_args(const Op& op, const Arg* args) { return gskit::check(op, args, passes); }

int16_t run(const Op& op, int32_t handle, std::initializer_list<Arg> list) {
  return run_with(op, handle, list, [&op](Session& s, const Arg* args) {
    const int16_t rc = send(s, op.code, gskit::pack(op, args, begin(s)));
    if (op.reply_arg >= 0 && s.replied) *args[op.reply_arg].out = s.area();
    return rc;
  });
}

}  // namespace apscl
