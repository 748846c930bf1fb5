// Segment object types and the properties they carry between the caller's
// record and the property elements of the voice functions component: the
// checks before an import, the elements an import sends and the record an
// export fills.
#pragma once

#include <cstdint>

#include "phapi_int.h"

namespace phapi {

// Property elements of component 4.
constexpr uint16_t kIvComText = 264;      // IVD_COMTEXT
constexpr uint16_t kIvCreateDate = 265;   // IVD_CREATEDATE
constexpr uint16_t kIvModifyDate = 266;   // IVD_MODIFYDATE
constexpr uint16_t kIvDescription = 267;  // IVD_DESCRIPTION
constexpr uint16_t kIvVersion = 268;      // IVD_VERSION
constexpr uint16_t kIvVoiceProp = 269;    // IVD_VOICEPROP
constexpr uint16_t kIvTextProp = 270;     // IVD_TEXTPROP
constexpr uint16_t kIvAdsiProp = 271;     // IVD_ADSIPROP

// A known objtype (traced with its name); otherwise -1, srverr 12,
// apierr 202 and false.
bool check_seg_objtype(Call& call, uint16_t objtype);
// The segment type of IVD_SEGMENT for a known objtype.
int16_t objtype_segment_type(uint16_t objtype);
// The caller's properties before an import: false (-1, srverr 12,
// apierr 202) when the import must not go on.
bool check_import_props(Call& call, uint16_t objtype, const void* extras);
// The property elements of an import into `out`.
void list_import_props(uint16_t objtype, const void* extras, ElementList& out);
// Clears the caller's record before an export request.
void clear_export_props(uint16_t objtype, void* extras);
// Fills the caller's record from the property elements of the reply.
void fill_export_props(Call& call, uint16_t objtype, void* extras, int32_t size);
// objtype 0: the comment text of a reply, when it carries one.
void take_export_comment(Call& call, uint16_t objtype, void* extras);

}  // namespace phapi
