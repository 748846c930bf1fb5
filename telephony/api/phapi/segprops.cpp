// Segment object types and properties: the caller's record is read and
// written as bytes at its documented offsets, so the record is the same
// whatever the compiler's layout.
#include "segprops.h"

#include <cstring>
#include <string>

namespace phapi {
namespace {

struct ObjType {
  uint16_t objtype;
  int16_t segment_type;
  const char* name;
};
constexpr ObjType kObjTypes[] = {
    {VA_OBJ_V2_VOICE, 3, "Legacy (v2) voice segment"},
    {VA_OBJ_V2_TEXT, 4, "Legacy (v2) text segment"},
    {VA_OBJ_V3_VOICE, 3, "V3 voice segment"},
    {VA_OBJ_V3_TEXT, 4, "V3 text segment"},
    {VA_OBJ_V3_ADSI, 7, "V3 ADSI segment"},
};

const ObjType* find_objtype(uint16_t objtype) {
  for (const ObjType& o : kObjTypes)
    if (o.objtype == objtype) return &o;
  return nullptr;
}

bool v3(uint16_t objtype) { return objtype >= VA_OBJ_V3_VOICE && objtype <= VA_OBJ_V3_ADSI; }

int32_t rd32(const uint8_t* rec, std::size_t at) { return static_cast<int32_t>(get32(rec + at)); }
int16_t rd16(const uint8_t* rec, std::size_t at) { return geti16(rec + at); }

// A text field of the record: up to its NUL, never beyond `max` characters.
std::string text_at(const uint8_t* rec, std::size_t at, std::size_t max) {
  const char* t = reinterpret_cast<const char*>(rec + at);
  return std::string(t, strnlen(t, max));
}

constexpr const char* kEncodings[] = {"A-Law PCM", "Mu-Law PCM", "ADPCM"};
constexpr const char* kVendors[] = {"ASCII", "TDD", "L&H TTS"};

void trace_time(int16_t session, const char* what, const uint8_t* rec, std::size_t at) {
  // Record order: hour, minute, second, day, month, year.
  trace(session, "      update %s time  %d-%d-%d %d:%d:%d\n", what, rd16(rec, at + 10),
        rd16(rec, at + 8), rd16(rec, at + 6), rd16(rec, at), rd16(rec, at + 2), rd16(rec, at + 4));
}

bool refuse(Call& call) {
  call.fail(12, VA_APIERR_ARG);
  return false;
}

}  // namespace

bool check_seg_objtype(Call& call, uint16_t objtype) {
  const ObjType* o = find_objtype(objtype);
  if (o == nullptr) {
    trace(call.session(), "Invalid objtype parameter %d\n", objtype);
    return refuse(call);
  }
  trace(call.session(), "    segment type %d - %s\n", objtype, o->name);
  return true;
}

int16_t objtype_segment_type(uint16_t objtype) {
  const ObjType* o = find_objtype(objtype);
  return o != nullptr ? o->segment_type : 0;
}

bool check_import_props(Call& call, uint16_t objtype, const void* extras) {
  const int16_t s = call.session();
  if (objtype == VA_OBJ_V2_VOICE) {
    if (extras == nullptr) return true;
    const char* text = static_cast<const char*>(extras);
    const std::size_t n = std::strlen(text);
    if (n > VA_VSEG_IMPORT_MAX) {
      trace(s, "Invalid TSDATA_VSEG string length of %d chars\n", static_cast<int>(n));
      return refuse(call);
    }
    trace(s, "    Comments, len %d - %s\n", static_cast<int>(n), text);
    return true;
  }
  if (!v3(objtype)) return true;
  if (extras == nullptr) {
    trace(s, "Invalid NULL value for extras\n");
    return refuse(call);
  }
  const auto* rec = static_cast<const uint8_t*>(extras);
  bool ok = true;
  const int32_t flags = rd32(rec, VA_SP_UPDATE);
  const bool flags_ok = flags >= 0 && flags <= 15;
  if (!flags_ok) {
    trace(s, "Fields to update flag invalid - %X\n", static_cast<unsigned>(flags));
    ok = false;
  } else {
    trace(s, "    update fields %X\n", static_cast<unsigned>(flags));
    if (flags & VA_UPD_DESCRIPTION)
      trace(s, "      update desc to - %s\n",
            text_at(rec, VA_SP_DESCRIPTION, VA_SP_DESCRIPTION_MAX).c_str());
    if (flags & VA_UPD_VERSION)
      trace(s, "      update version major= %d, minor = %d\n", rd32(rec, VA_SP_VER_MAJOR),
            rd32(rec, VA_SP_VER_MINOR));
    if (flags & VA_UPD_CREATED) trace_time(s, "creation", rec, VA_SP_CREATED);
    if (flags & VA_UPD_MODIFIED) trace_time(s, "modification", rec, VA_SP_MODIFIED);
  }
  if (objtype == VA_OBJ_V3_VOICE) {
    const int32_t encoding = rd32(rec, VA_SP_VOICE_ENCODING);
    if (encoding < 1 || encoding > 3) {
      trace(s, "Voice encoding invalid - %d\n", encoding);
      ok = false;
    } else if (flags_ok) {
      trace(s, "      %s voice, rate = %d, size = %d\n", kEncodings[encoding - 1],
            rd32(rec, VA_SP_VOICE_RATE), rd32(rec, VA_SP_VOICE_SIZE));
      trace(s, "      Comments - %s\n",
            text_at(rec, VA_SP_VOICE_COMMENTS, VA_SP_COMMENTS_MAX).c_str());
    }
  } else if (objtype == VA_OBJ_V3_TEXT) {
    const int32_t vendor = rd32(rec, VA_SP_TEXT_VENDOR);
    if (vendor < 1 || vendor > 3) {
      trace(s, "Text vendor invalid - %d\n", vendor);
      ok = false;
    }
    const std::string abstract = text_at(rec, VA_SP_TEXT_ABSTRACT, VA_SP_ABSTRACT_MAX + 1);
    if (abstract.size() > VA_SP_ABSTRACT_MAX) {
      trace(s, "Text abstract too long - length %d\n", static_cast<int>(abstract.size()));
      ok = false;
    }
    if (ok) {
      trace(s, "      vendor - %s\n", kVendors[vendor - 1]);
      trace(s, "      abstract - %s\n", abstract.c_str());
    }
  }
  return ok || refuse(call);
}

void list_import_props(uint16_t objtype, const void* extras, ElementList& out) {
  if (objtype == VA_OBJ_V2_VOICE) {
    const char* text = static_cast<const char*>(extras);
    if (text != nullptr && text[0] != '\0')
      out.add(kIvComText, text, static_cast<uint16_t>(std::strlen(text)));
    uint8_t voice[16];
    put32(voice, 0);
    put32(voice + 4, 3);
    put32(voice + 8, 6000);
    put32(voice + 12, 4);
    out.add(kIvVoiceProp, voice, sizeof voice);
    return;
  }
  if (!v3(objtype)) return;
  const auto* rec = static_cast<const uint8_t*>(extras);
  if (objtype == VA_OBJ_V3_VOICE) {
    uint8_t voice[16];
    put32(voice, 0);
    std::memcpy(voice + 4, rec + VA_SP_VOICE_ENCODING, 12);
    out.add(kIvVoiceProp, voice, sizeof voice);
    const std::string comments = text_at(rec, VA_SP_VOICE_COMMENTS, VA_SP_COMMENTS_MAX);
    if (!comments.empty())
      out.add(kIvComText, comments.data(), static_cast<uint16_t>(comments.size()));
  } else if (objtype == VA_OBJ_V3_TEXT) {
    uint8_t text[4 + VA_SP_ABSTRACT_MAX + 1] = {};
    std::memcpy(text, rec + VA_SP_TEXT_VENDOR, 4);
    const std::string abstract = text_at(rec, VA_SP_TEXT_ABSTRACT, VA_SP_ABSTRACT_MAX);
    std::memcpy(text + 4, abstract.data(), abstract.size());
    out.add(kIvTextProp, text, sizeof text);
  } else {
    out.add(kIvAdsiProp, rec + VA_SP_ADSI_PROPS, 35);
  }
  const int32_t flags = rd32(rec, VA_SP_UPDATE);
  if (flags & VA_UPD_VERSION) out.add(kIvVersion, rec + VA_SP_VER_MAJOR, 8);
  if (flags & VA_UPD_CREATED) out.add(kIvCreateDate, rec + VA_SP_CREATED, 12);
  if (flags & VA_UPD_MODIFIED) out.add(kIvModifyDate, rec + VA_SP_MODIFIED, 12);
  if (flags & VA_UPD_DESCRIPTION) {
    const std::string d = text_at(rec, VA_SP_DESCRIPTION, VA_SP_DESCRIPTION_MAX);
    if (!d.empty()) out.add(kIvDescription, d.data(), static_cast<uint16_t>(d.size()));
  }
}

void clear_export_props(uint16_t objtype, void* extras) {
  if (extras == nullptr) return;
  if (objtype == VA_OBJ_V2_VOICE) static_cast<char*>(extras)[0] = '\0';
  if (v3(objtype)) std::memset(extras, 0, VA_SP_RECORD);
}

void take_export_comment(Call& call, uint16_t objtype, void* extras) {
  if (objtype != VA_OBJ_V2_VOICE || extras == nullptr) return;
  uint16_t len = 0;
  if (const uint8_t* d = call.optional(kIvComText, 0, &len))
    copy_text(static_cast<char*>(extras), VA_VSEG_EXPORT_SIZE, d, len);
}

void fill_export_props(Call& call, uint16_t objtype, void* extras, int32_t size) {
  if (extras == nullptr) return;
  if (objtype == VA_OBJ_V2_VOICE) take_export_comment(call, objtype, extras);
  if (!v3(objtype)) return;
  auto* rec = static_cast<uint8_t*>(extras);
  put32(rec + VA_SP_SIZE, static_cast<uint32_t>(size));
  uint16_t len = 0;
  if (const uint8_t* d = call.optional(kIvDescription, 0, &len))
    copy_text(reinterpret_cast<char*>(rec + VA_SP_DESCRIPTION), VA_SP_DESCRIPTION_MAX + 1, d, len);
  if (const uint8_t* d = call.optional(kIvCreateDate, 12)) std::memcpy(rec + VA_SP_CREATED, d, 12);
  if (const uint8_t* d = call.optional(kIvModifyDate, 12)) std::memcpy(rec + VA_SP_MODIFIED, d, 12);
  if (const uint8_t* d = call.optional(kIvVersion, 8)) std::memcpy(rec + VA_SP_VER_MAJOR, d, 8);
  if (objtype == VA_OBJ_V3_VOICE) {
    if (const uint8_t* d = call.optional(kIvComText, 0, &len))
      copy_text(reinterpret_cast<char*>(rec + VA_SP_VOICE_COMMENTS), VA_SP_COMMENTS_MAX + 1, d,
                len);
    if (const uint8_t* d = call.optional(kIvVoiceProp, 16))
      std::memcpy(rec + VA_SP_VOICE_FIRST, d, 16);
  } else if (objtype == VA_OBJ_V3_TEXT) {
    if (const uint8_t* d = call.optional(kIvTextProp, 4, &len)) {
      std::memcpy(rec + VA_SP_TEXT_VENDOR, d, 4);
      // The abstract is the text up to its NUL within the element's 51 bytes.
      const char* a = reinterpret_cast<const char*>(d + 4);
      const std::size_t room = std::min<std::size_t>(len - 4u, VA_SP_ABSTRACT_MAX + 1);
      copy_text(reinterpret_cast<char*>(rec + VA_SP_TEXT_ABSTRACT), VA_SP_ABSTRACT_MAX + 1, a,
                strnlen(a, room));
    }
  } else if (const uint8_t* d = call.optional(kIvAdsiProp, 35)) {
    std::memcpy(rec + VA_SP_ADSI_PROPS, d, 35);
  }
}

}  // namespace phapi
