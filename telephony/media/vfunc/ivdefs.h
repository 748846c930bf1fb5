// Elements and messages of the voice function sub-server (component 4):
// the request and reply elements of its requests, and the messages it
// exchanges with its renderers and the asynchronous-play component.
// Little-endian, packed element data.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vfunc {

// Request codes (first word of TSD_REQ).
enum ReqCode : uint16_t {
  kReqOpen = 1,
  kReqStreamParms = 2,
  kReqReserved = 3,
  kReqSessParms = 4,
  kReqPlay = 5,
  kReqRecord = 6,
  kReqDelete = 7,
  kReqClose = 8,
  kReqCheck = 9,
  kReqImport = 10,
  kReqExport = 11,
  kReqGetData = 12,
  kReqPutData = 13,
  kReqGetSetup = 14,
  kReqPutSetup = 15,
  kReqAsyncPlay = 16,
  kReqListCache = 17,
};

// Request and reply elements.
constexpr uint16_t IVD_OPENCMD = 100;
constexpr uint16_t IVD_OPENREP = 102;
constexpr uint16_t IVD_STREAMCMD = 120;
constexpr uint16_t IVD_TONES = 121;
constexpr uint16_t IVD_SEGMENT = 122;
constexpr uint16_t IVD_SETVOICE = 123;
constexpr uint16_t IVD_PLAYCMD = 160;
constexpr uint16_t IVD_PLAYREP = 162;
constexpr uint16_t IVD_MISSSEG = 163;
constexpr uint16_t IVD_VCEDATA = 164;
constexpr uint16_t IVD_ADSIFUNC = 165;
constexpr uint16_t IVD_REPEATCTL = 166;
constexpr uint16_t IVD_PLAYBEGREP = 167;
constexpr uint16_t IVD_RECORDCMD = 180;
constexpr uint16_t IVD_RECORDREP = 182;
constexpr uint16_t IVD_DELETECMD = 200;
constexpr uint16_t IVD_DELETEREP = 201;
constexpr uint16_t IVD_CLOSECMD = 220;
constexpr uint16_t IVD_CHECKCMD = 240;
constexpr uint16_t IVD_CHECKREP = 241;
constexpr uint16_t IVD_LISTCACHECMD = 320;
constexpr uint16_t IVD_LISTRESP = 321;
// The reply of an asynchronous play's end to the asynchronous-play
// component: int32 1 (stopped by recognition) or 3.
constexpr uint16_t IVD_ASYNCEND = 46001;

// Elements of the renderers' play requests.
constexpr uint16_t kPlayData = 100;      // text, TDD (and the voice VPD_PLAYCMD)
constexpr uint16_t kAdsiPlay = 900;      // ADSI data by address
constexpr uint16_t kAdsiDownload = 902;  // ADSI properties of a download segment

// Messages.
constexpr uint16_t IVID_ASYNCSTART = 46000;
constexpr uint16_t IVID_ASYNCSTOP = 46002;
constexpr uint16_t VRID_SUPPREQ = 47003;

// Element types a voice sub-server reads as addresses: a client's play
// request never passes them on.
constexpr bool carries_address(uint16_t type) {
  return type == kPlayData || type == kAdsiPlay || type == 42000 || type == 42001;
}

#pragma pack(push, 1)
struct IvPlayCmd {  // IVD_PLAYCMD, 10 bytes
  int16_t stream;
  int16_t play_type;
  uint16_t playpos;  // IV_PLAYPOS
  int32_t position;
};
struct IvPlayRep {  // IVD_PLAYREP, 12 bytes
  uint16_t reason;
  uint8_t res[4];
  int32_t position;
  uint8_t res2[2];
};
struct IvMissSeg {  // IVD_MISSSEG, 48 bytes
  char node[16];
  char db[12];
  char key[16];
  uint16_t type;
  int16_t code;
};
struct IvRecordRep {  // IVD_RECORDREP, 10 bytes
  uint16_t reason;
  int32_t time;
  int32_t length;
};
struct IvListCacheCmd {  // IVD_LISTCACHECMD: then the file name
  int32_t level;
  int32_t append;
};
// Text and TDD play element 100: by address (16 bytes, 12 with a 32-bit one).
struct IvTextPlay {
  const void* data;
  int32_t length;
  uint16_t last;  // 0 more follows, 0x8000 last
  uint16_t control;
};
// ADSI element 900 (18 bytes, 14 with a 32-bit address).
struct IvAdsiPlay {
  const void* data;
  uint32_t length;
  uint16_t kind;  // 22 script function, 11 download data
  int32_t zero;
};
struct IvAsyncStart {  // IVID_ASYNCSTART data
  uint16_t func;
  uint16_t manager;
  int32_t point;
};
#pragma pack(pop)
static_assert(sizeof(IvPlayCmd) == 10 && sizeof(IvPlayRep) == 12 && sizeof(IvMissSeg) == 48);
static_assert(sizeof(IvRecordRep) == 10 && sizeof(IvListCacheCmd) == 8);
static_assert(sizeof(IvTextPlay) == 16 && sizeof(IvAdsiPlay) == 18 && sizeof(IvAsyncStart) == 8);

// IV_PLAYPOS modes.
constexpr uint16_t kPosStart = 1, kPosContinue = 2, kPosAbsolute = 5, kPosRelative = 6,
                   kPosAdsi = 7;

}  // namespace vfunc
