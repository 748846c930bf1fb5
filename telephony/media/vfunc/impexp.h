// Segment import and export: by file (requests 10 and 11) and block by
// block through a stream (requests 12 to 15), and the routines both share.
#pragma once
#include <cstdint>
#include <string>

#include "tagsrv.h"
#include "vfsess.h"

namespace vfunc {

// Request and reply elements.
constexpr uint16_t IVD_EXPORTCMD = 260;
constexpr uint16_t IVD_FILEDEFN = 261;
constexpr uint16_t IVD_EXPORTREP = 262;
constexpr uint16_t IVD_COMTEXT = 264;
constexpr uint16_t IVD_CREATEDATE = 265;
constexpr uint16_t IVD_MODIFYDATE = 266;
constexpr uint16_t IVD_DESCRIPTION = 267;
constexpr uint16_t IVD_VERSION = 268;
constexpr uint16_t IVD_VOICEPROP = 269;
constexpr uint16_t IVD_TEXTPROP = 270;
constexpr uint16_t IVD_ADSIPROP = 271;
constexpr uint16_t IVD_IMPORTCMD = 280;
constexpr uint16_t IVD_IMPORTREP = 281;
constexpr uint16_t IVD_GETCMDDATA = 300;
constexpr uint16_t IVD_GETDATARESP = 301;
constexpr uint16_t IVD_PUTDATACMD = 302;
constexpr uint16_t IVD_PUTDATARESP = 303;
constexpr uint16_t IVD_GETSETUPCMD = 304;
constexpr uint16_t IVD_GETSETUPRESP = 305;
constexpr uint16_t IVD_PUTSETUPCMD = 306;
constexpr uint16_t IVD_PUTSETUPRESP = 307;
constexpr uint16_t IVD_SEGDATA = 310;

// Reasons of IVD_IMPORTREP and IVD_EXPORTREP.
constexpr uint16_t kXferFailed = 1, kXferDone = 2, kXferNoSpace = 9;

// Results of the transfers.
constexpr int16_t kRcSegPresent = 60, kRcNoInput = 61, kRcFilePresent = 70, kRcNoOutput = 71,
                  kRcSegsIncompatible = 72, kRcCheckFailed = 73, kRcNoDbSpace = 80,
                  kRcTooLarge = 81, kRcNoDbSess = 82, kRcGetFailed = 90;
constexpr int kChkNoSegs = 9001, kChkIncompatible = 9020, kChkWrongKind = 9021;

#pragma pack(push, 1)
struct IvImportRep {
  uint16_t reason;
  int32_t duration;  // hundredths of a second, voice only
  int32_t bytes;
};
struct IvExportRep {
  uint16_t reason;
  int32_t bytes;
  int32_t check_failed;
};
struct IvExportCmd {
  int16_t stream;
  int16_t replace;
  int16_t unused;
  uint16_t playpos;
  int32_t position;
};
#pragma pack(pop)
static_assert(sizeof(IvImportRep) == 10 && sizeof(IvExportRep) == 10 && sizeof(IvExportCmd) == 12);

// Common header and segment header of a segment, as the store reads them.
struct SegHeaders {
  unsigned char common[kCommonHdr] = {};
  unsigned char seg[kSegHdrMax] = {};
};

// The attribute elements of an import or a final put: what they set.
struct Attributes {
  int32_t flags = 0;  // 1 description, 2 version, 4 created, 8 modified
  unsigned char common[kCommonHdr] = {};
  unsigned char props[kVoiceProps] = {};
  // Takes one element: false when it is not an attribute element.
  bool take(uint16_t type, const uint8_t* d, uint16_t len);
};

// Subtype of a descriptor type: 3 voice 1, 4 text 2, 7 ADSI 3, else 0.
int subtype_of(uint16_t type);

// Checks that the stream's segments can go into one file and totals
// their length: 0, kChkNoSegs, kChkIncompatible or kChkWrongKind. A type
// of 1 in the first descriptor becomes the first segment's own.
int check_segs_compatible(PIB* pib, SessData& s, Stream& st, int64_t* total, SegHeaders* first);

// The attribute elements of a segment (`length` bytes of data) appended
// to the pending block's extended response: 0 or an element-stream code.
int add_attrib_data(PIB* pib, SessData& s, int32_t length, const SegHeaders& h);

// Decoders of requests 10 to 15; each replies before it returns.
void ivf_import(PIB* pib, SessData& s, HTLDS h, uint32_t requester);
void ivf_export(PIB* pib, SessData& s, HTLDS h, uint32_t requester);
void ivf_getsetup(PIB* pib, SessData& s, HTLDS h, uint32_t requester);
void ivf_getsegdata(PIB* pib, SessData& s, HTLDS h, uint32_t requester);
void ivf_putsetup(PIB* pib, SessData& s, HTLDS h, uint32_t requester);
void ivf_putsegdata(PIB* pib, SessData& s, HTLDS h, uint32_t requester);

// The directory import and export files are named in: VS_IMPEXP_DIR, else
// "impexp" in the installation (current) directory.
const std::string& impexp_dir();

}  // namespace vfunc

extern "C" {
/* Test entry: the free bytes an export finds in the import and export
 * directory (a negative value: the file system's own). The value before. */
typedef double (*VFUNC_TEST_EXPORT_SPACE_FN)(double bytes);
double VFUNC_TestExportSpace(double bytes);
}
