// The calls that send one request of fixed fields: each is a row of the
// table below (request code, data length, checks with their codes, fields)
// over a shape its family shares.
#include <string>

#include "apscl_int.h"

namespace apscl {
namespace {

// ---- Field and check shorthands ---------------------------------------------

constexpr Field T(uint8_t arg, uint16_t offset, uint16_t width) {
  return {arg, Put::text, offset, width};
}
constexpr Field I(uint8_t arg, uint16_t offset) { return {arg, Put::i32, offset, 4}; }
constexpr Field R(uint8_t arg, uint16_t offset, uint16_t size) {
  return {arg, Put::record, offset, size};
}
constexpr Check C(uint8_t arg, Ck::Kind kind, int16_t code) { return {arg, kind, code}; }

// Language-scoped key (appl, lang, name at arguments 0 to 2) and database key.
#define L_FIELDS T(0, 0, VAD_APPL_LEN), T(1, 6, VAD_LANG_LEN), T(2, 9, VAD_NAME_LEN)
#define LD_FIELDS T(0, 0, VAD_APPL_LEN), T(1, 6, VAD_LANG_LEN)
#define LD_CHECKS C(0, Ck::appl, 492), C(1, Ck::lang, 493)
#define L_CHECKS LD_CHECKS, C(2, Ck::obj, 494)

// ---- Language databases -------------------------------------------------------

constexpr Check kObjCopyC[] = {L_CHECKS, C(3, Ck::appl, 495), C(4, Ck::lang, 496),
                               C(5, Ck::obj, 497), C(6, Ck::opts, 498)};
constexpr Field kObjCopyF[] = {L_FIELDS, T(3, 25, VAD_APPL_LEN), T(4, 31, VAD_LANG_LEN),
                               T(5, 34, VAD_NAME_LEN), I(6, 50)};
constexpr Check kDbCopyC[] = {LD_CHECKS, C(2, Ck::appl, 494), C(3, Ck::lang, 495),
                              C(4, Ck::opts, 496)};
constexpr Field kDbCopyF[] = {LD_FIELDS, T(2, 9, VAD_APPL_LEN), T(3, 15, VAD_LANG_LEN), I(4, 18)};
constexpr Check kDbC[] = {LD_CHECKS};
constexpr Field kDbF[] = {LD_FIELDS};
constexpr Check kObjC[] = {L_CHECKS};
constexpr Field kObjF[] = {L_FIELDS};
constexpr Check kSegPropsC[] = {L_CHECKS, C(3, Ck::seg_props, 495)};
constexpr Check kRecPropsC[] = {L_CHECKS, C(3, Ck::given, 495)};
constexpr Field kSegPropsF[] = {L_FIELDS, R(3, 25, sizeof(VADSEGProperties))};
constexpr Field kTxsPropsF[] = {L_FIELDS, R(3, 25, sizeof(VADTXSProperties))};
constexpr Field kVlmPropsF[] = {L_FIELDS, R(3, 25, sizeof(VADVLMProperties))};
constexpr Check kDbAccessC[] = {LD_CHECKS, C(2, Ck::access, 494), C(3, Ck::reply, 495)};
constexpr Field kDbAccessF[] = {LD_FIELDS, I(2, 9)};
constexpr Check kInfoC[] = {LD_CHECKS, C(2, Ck::reply, 494)};
constexpr Check kTxsInfoC[] = {C(0, Ck::appl, 492), C(1, Ck::lang_len, 493), C(2, Ck::reply, 494)};
constexpr Field kNextInfoF[] = {LD_FIELDS, I(3, 9)};
constexpr Check kObjAccessC[] = {L_CHECKS, C(3, Ck::access, 495), C(4, Ck::reply, 496)};
constexpr Field kObjAccessF[] = {L_FIELDS, I(3, 25)};
constexpr Check kObjReplyC[] = {L_CHECKS, C(3, Ck::reply, 495)};
constexpr Check kReleaseObjC[] = {LD_CHECKS, C(2, Ck::obj_opt, 494)};

// ---- Application and node queries -----------------------------------------------

constexpr Check kReply0C[] = {C(0, Ck::reply, 492)};
constexpr Field kStart1F[] = {I(1, 0)};
constexpr Check kDetailC[] = {C(1, Ck::reply, 493), C(0, Ck::appl, 492)};
constexpr Field kApplF[] = {T(0, 0, VAD_APPL_LEN)};

// ---- Control and setup files, REXX, state tables ------------------------------------

constexpr Check kCtlCopyC[] = {C(0, Ck::appl, 492), C(1, Ck::file8, 493), C(2, Ck::appl, 494),
                               C(3, Ck::file8, 495), C(4, Ck::opts, 496)};
constexpr Field kCtlCopyF[] = {T(0, 0, VAD_APPL_LEN), T(1, 6, VAD_FILE_LEN), T(2, 15, VAD_APPL_LEN),
                               T(3, 21, VAD_FILE_LEN), I(4, 30)};
constexpr Check kCtlC[] = {C(0, Ck::appl, 492), C(1, Ck::file8, 493)};
constexpr Field kCtlF[] = {T(0, 0, VAD_APPL_LEN), T(1, 6, VAD_FILE_LEN)};
constexpr Check kCtlQueryC[] = {C(0, Ck::appl, 492), C(1, Ck::file8, 493), C(2, Ck::not_neg, 494),
                                C(3, Ck::reply, 495)};
constexpr Check kCtlPropsC[] = {C(0, Ck::appl, 492), C(1, Ck::file8, 493), C(2, Ck::access, 494),
                                C(3, Ck::reply, 495)};
constexpr Field kCtlValueF[] = {T(0, 0, VAD_APPL_LEN), T(1, 6, VAD_FILE_LEN), I(2, 15)};
constexpr Check kCtlInfoC[] = {C(0, Ck::appl, 492), C(1, Ck::reply, 493)};
constexpr Field kCtlNextF[] = {T(0, 0, VAD_APPL_LEN), I(2, 6)};
constexpr Check kCtlListC[] = {C(0, Ck::appl, 492), C(1, Ck::access, 493), C(2, Ck::reply, 494)};
constexpr Field kApplValueF[] = {T(0, 0, VAD_APPL_LEN), I(1, 6)};
constexpr Check kCtlReleaseC[] = {C(0, Ck::appl, 492), C(1, Ck::file8_opt, 493)};

constexpr Check kFileCopyC[] = {C(0, Ck::file8, 492), C(1, Ck::file8, 493), C(2, Ck::opts, 494)};
constexpr Field kFileCopyF[] = {T(0, 0, VAD_FILE_LEN), T(1, 9, VAD_FILE_LEN), I(2, 18)};
constexpr Check kFileC[] = {C(0, Ck::file8, 492)};
constexpr Field kFileF[] = {T(0, 0, VAD_FILE_LEN)};
constexpr Check kFileRestartC[] = {C(0, Ck::file8, 492), C(1, Ck::not_neg, 493),
                                   C(2, Ck::reply, 494)};
constexpr Check kFileAccessC[] = {C(0, Ck::file8, 492), C(1, Ck::access, 493),
                                  C(2, Ck::reply, 494)};
constexpr Check kSuPropsC[] = {C(0, Ck::file8, 492), C(1, Ck::access, 495), C(2, Ck::reply, 496)};
constexpr Field kFileValueF[] = {T(0, 0, VAD_FILE_LEN), I(1, 9)};

constexpr Check kVpeCopyC[] = {C(0, Ck::vpe5, 492), C(1, Ck::vpe5, 493), C(2, Ck::opts, 494)};
constexpr Field kVpeCopyF[] = {T(0, 0, VAD_VPE_LEN), T(1, 6, VAD_VPE_LEN), I(2, 12)};
constexpr Check kVpeC[] = {C(0, Ck::vpe5, 492)};
constexpr Field kVpeF[] = {T(0, 0, VAD_VPE_LEN)};
constexpr Check kVpeOptsC[] = {C(0, Ck::vpe5, 492), C(1, Ck::opts, 493)};
constexpr Check kVpeAccessC[] = {C(0, Ck::vpe5, 492), C(1, Ck::access, 493), C(2, Ck::reply, 494)};
constexpr Field kVpeValueF[] = {T(0, 0, VAD_VPE_LEN), I(1, 6)};

// ---- User databases ------------------------------------------------------------------

constexpr Check kDbCopy2C[] = {C(0, Ck::db, 492), C(1, Ck::db, 493)};
constexpr Field kDbCopy2F[] = {T(0, 0, VAD_DB_LEN), T(1, 13, VAD_DB_LEN)};
constexpr Check kDbCreateC[] = {C(0, Ck::db_new, 492), C(1, Ck::key_len, 493),
                                C(2, Ck::rec_len, 494)};
constexpr Field kDbCreateF[] = {T(0, 0, VAD_DB_LEN), I(1, 13), I(2, 17)};
constexpr Check kDbNameC[] = {C(0, Ck::db, 492)};
constexpr Field kDbNameF[] = {T(0, 0, VAD_DB_LEN)};
constexpr Check kDbPropsC[] = {C(0, Ck::db, 492), C(1, Ck::access, 493), C(2, Ck::reply, 495)};
constexpr Field kDbValueF[] = {T(0, 0, VAD_DB_LEN), I(1, 13)};
constexpr Check kDbKeysC[] = {C(0, Ck::db, 492), C(1, Ck::key, 493), C(2, Ck::op, 494),
                              C(3, Ck::quantity, 495), C(4, Ck::reply, 496)};
constexpr Check kDbRecPropsC[] = {C(0, Ck::db, 492), C(1, Ck::key, 493), C(2, Ck::rec_len, 494),
                                  C(3, Ck::access, 495), C(4, Ck::reply, 496)};
constexpr Field kDbKeyTwoF[] = {T(0, 0, VAD_DB_LEN), T(1, 13, VAD_KEY_LEN), I(2, 63), I(3, 67)};
constexpr Check kDbRecC[] = {C(0, Ck::db, 492), C(1, Ck::key, 493), C(2, Ck::rec_len, 494),
                             C(3, Ck::given, 495)};
constexpr Check kDbReleaseC[] = {C(0, Ck::db, 492), C(1, Ck::key_opt, 493)};

// ---- Actions ---------------------------------------------------------------------------

constexpr Check kUadCopyC[] = {C(0, Ck::act16, 492), C(1, Ck::act16, 493)};
constexpr Field kUadCopyF[] = {T(0, 0, VAD_ACTION_LEN), T(1, 17, VAD_ACTION_LEN)};
constexpr Check kUadPropsC[] = {C(0, Ck::act16, 492), C(1, Ck::given, 493)};
constexpr Field kUadPropsF[] = {T(0, 0, VAD_ACTION_LEN), R(1, 17, sizeof(VADUADProperties))};
constexpr Check kUadC[] = {C(0, Ck::act16, 492)};
constexpr Field kUadF[] = {T(0, 0, VAD_ACTION_LEN)};
constexpr Check kUadAccessC[] = {C(0, Ck::act16, 492), C(1, Ck::access, 493), C(2, Ck::reply, 494)};
constexpr Field kUadAccessF[] = {T(0, 0, VAD_ACTION_LEN), I(1, 17)};
constexpr Check kSadCopyC[] = {C(0, Ck::act8, 492), C(1, Ck::act8, 493)};
constexpr Field kSadCopyF[] = {T(0, 0, VAD_FILE_LEN), T(1, 9, VAD_FILE_LEN)};
constexpr Check kSadPropsC[] = {C(0, Ck::act8, 492), C(1, Ck::given, 493)};
constexpr Field kSadPropsF[] = {T(0, 0, VAD_FILE_LEN), R(1, 9, sizeof(VADSADProperties))};
constexpr Check kSadC[] = {C(0, Ck::act8, 492)};
constexpr Check kSadAccessC[] = {C(0, Ck::act8, 492), C(1, Ck::access, 493), C(2, Ck::reply, 494)};

// ---- Context profiles ---------------------------------------------------------------------

constexpr Check kCpCopyC[] = {C(0, Ck::cp150, 492), C(1, Ck::cp150, 493), C(2, Ck::opts, 494)};
constexpr Field kCpCopyF[] = {T(0, 0, VAD_CP_LEN), T(1, 151, VAD_CP_LEN), I(2, 302)};
constexpr Check kCpC[] = {C(0, Ck::cp150, 492)};
constexpr Field kCpF[] = {T(0, 0, VAD_CP_LEN)};
constexpr Check kCpReplyC[] = {C(0, Ck::cp150, 492), C(1, Ck::reply, 493)};
constexpr Check kCpAccessC[] = {C(0, Ck::cp150, 492), C(1, Ck::access, 493), C(2, Ck::reply, 494)};
constexpr Field kCpValueF[] = {T(0, 0, VAD_CP_LEN), I(1, 151)};

// ---- Writers ---------------------------------------------------------------------------------

std::string text(const char* s) { return s != nullptr ? s : ""; }

// Release of a language database object: entry appl + "_" + lang + ext.
template <char A, char B, char C>
std::size_t release_langdb(uint8_t* area, const Arg* a) {
  const char ext[] = {'.', A, B, C, '\0'};
  return put_release(area, text(a[0].s) + "_" + a[1].s + ext, a[2].s);
}
std::size_t release_adsi(uint8_t* area, const Arg* a) {
  return put_release(area, text(a[0].s) + "_" + a[1].s + ".ads", nullptr);
}
std::size_t release_ctl(uint8_t* area, const Arg* a) {
  return put_release(area, a[0].s, a[1].s != nullptr ? (text(a[1].s) + ".ctl").c_str() : nullptr);
}
// Release of a file: entry name + ext, no member.
template <char A, char B, char C>
std::size_t release_file(uint8_t* area, const Arg* a) {
  const char ext[] = {'.', A, B, C, '\0'};
  return put_release(area, text(a[0].s) + ext, nullptr);
}
std::size_t release_db(uint8_t* area, const Arg* a) { return put_release(area, a[0].s, a[1].s); }
std::size_t release_uad(uint8_t* area, const Arg* a) {
  return put_release(area, "USERACT.TBE", a[0].s);
}
std::size_t release_sad(uint8_t* area, const Arg* a) {
  return put_release(area, "SYSACT.TBE", a[0].s);
}
// A user database record: the fields and its n bytes.
std::size_t db_record(uint8_t* area, const Arg* a) {
  put_text(area, offsetof(VADRqDBRec, db), VAD_DB_LEN, a[0].s);
  put_text(area, offsetof(VADRqDBRec, key), VAD_KEY_LEN, a[1].s);
  put_i32(area, offsetof(VADRqDBRec, n), a[2].i);
  std::memcpy(area + sizeof(VADRqDBRec), a[3].p, static_cast<std::size_t>(a[2].i));
  return sizeof(VADRqDBRec) + static_cast<std::size_t>(a[2].i) + 1;
}

constexpr Writer kRelSeg = release_langdb<'s', 'e', 'g'>;
constexpr Writer kRelTxs = release_langdb<'t', 'x', 's'>;
constexpr Writer kRelVlm = release_langdb<'v', 'l', 'm'>;
constexpr Writer kRelTrx = release_file<'t', 'r', 'x'>;
constexpr Writer kRelTbt = release_file<'t', 'b', 't'>;
constexpr Writer kRelKqc = release_file<'k', 'q', 'c'>;

// Release of a file whose extension is shorter than three letters.
std::size_t release_su(uint8_t* area, const Arg* a) {
  return put_release(area, text(a[0].s) + ".su", nullptr);
}
std::size_t release_st(uint8_t* area, const Arg* a) {
  return put_release(area, text(a[0].s) + ".st", nullptr);
}

#define REL VAD_RQ_RELEASE_ACCESS, sizeof(VADRqRelease)

}  // namespace

// The table. Columns: traced name, request code, data length, checks,
// fields, writer, reply argument.
// clang-format off
enum Id : int {
  kCopySEG, kCopyTXS, kCopyVLM, kCopySEGDB, kCopyTXSDB, kCopyVLMDB, kCopyADSIDB,
  kCreateSEGDB, kCreateTXSDB, kCreateVLMDB, kCreateADSIDB,
  kDeleteSEGDB, kDeleteTXSDB, kDeleteVLMDB, kDeleteADSIDB,
  kCreateSEGProps, kCreateTXSProps, kCreateVLMProps, kSetSEGProps, kSetTXSProps, kSetVLMProps,
  kDeleteSEG, kDeleteTXS, kDeleteVLM,
  kQuerySEGDBProps, kQueryTXSDBProps, kQueryVLMDBProps, kQueryADSIDBProps,
  kQuerySEGInfo, kQueryTXSInfo, kQueryVLMInfo, kQueryNextSEGInfo, kQueryNextTXSInfo, kQueryNextVLMInfo,
  kQuerySEGProps, kQueryTXSProps, kQueryVLMProps,
  kReleaseSEG, kReleaseTXS, kReleaseVLM, kReleaseADSI,
  kDeleteSEGRec, kDeleteVLMStmts, kQueryVLMStmts,
  kQueryApplInfo, kQueryNextApplInfo, kQueryApplDetail, kQueryGlobalInfo, kQueryLangTable,
  kQueryFullVersion,
  kCopyCTL, kCreateCTL, kDeleteCTL, kQueryCTL, kQueryCTLInfo, kQueryNextCTLInfo, kQueryCTLList,
  kQueryCTLProps, kReleaseCTL, kCopySU, kCreateSU, kDeleteSU, kQuerySU, kQuerySUProps, kReleaseSU,
  kCopyDB, kCreateDB, kDeleteDB, kQueryDBInfo, kQueryNextDBInfo, kQueryDBProps, kQueryDBRECInfo,
  kQueryDBRECProps, kCreateDBREC, kSetDBREC, kReleaseDB,
  kCopyTRX, kCreateTRX, kDeleteTRX, kQueryTRXProps, kReleaseTRX, kCopyTBT, kDeleteTBT, kEncodeTBT,
  kQueryTBTProps, kReleaseTBT, kConvertVPE, kCopyVPE, kDeleteVPE, kQueryVPEProps, kReleaseVPE,
  kCopyUAD, kCreateUADProps, kDeleteUAD, kQueryUADInfo, kQueryUADProps, kReleaseUAD, kSetUADProps,
  kCopySAD, kCreateSADProps, kDeleteSAD, kQuerySADInfo, kQuerySADProps, kReleaseSAD, kSetSADProps,
  kCopyCP, kCreateCP, kDeleteCP, kDeleteCPContexts, kQueryCPContexts, kQueryCPContexts2,
  kQueryCPInfo, kQueryNextCPInfo, kQueryCPProps, kReleaseCP,
  kOps
};

const Op kTable[kOps] = {
  {"VADCopySEG", 1016, 54, kObjCopyC, kObjCopyF},
  {"VADCopyTXS", 1029, 54, kObjCopyC, kObjCopyF},
  {"VADCopyVLM", 1003, 54, kObjCopyC, kObjCopyF},
  {"VADCopySEGDB", 1017, 22, kDbCopyC, kDbCopyF},
  {"VADCopyTXSDB", 1030, 22, kDbCopyC, kDbCopyF},
  {"VADCopyVLMDB", 1004, 22, kDbCopyC, kDbCopyF},
  {"VADCopyADSIDB", 1041, 22, kDbCopyC, kDbCopyF},
  {"VADCreateSEGDB", 1018, 9, kDbC, kDbF},
  {"VADCreateTXSDB", 1031, 9, kDbC, kDbF},
  {"VADCreateVLMDB", 1005, 25, kDbC, kDbF},
  {"VADCreateADSIDB", 1042, 9, kDbC, kDbF},
  {"VADDeleteSEGDB", 1021, 9, kDbC, kDbF},
  {"VADDeleteTXSDB", 1034, 9, kDbC, kDbF},
  {"VADDeleteVLMDB", 1008, 9, kDbC, kDbF},
  {"VADDeleteADSIDB", 1043, 9, kDbC, kDbF},
  {"VADCreateSEGProperties", 1019, 2042, kSegPropsC, kSegPropsF},
  {"VADCreateTXSProperties", 1032, 80, kRecPropsC, kTxsPropsF},
  {"VADCreateVLMProperties", 1006, 118, kRecPropsC, kVlmPropsF},
  {"VADSetSEGProperties", 1027, 2042, kSegPropsC, kSegPropsF},
  {"VADSetTXSProperties", 1040, 80, kRecPropsC, kTxsPropsF},
  {"VADSetVLMProperties", 1014, 118, kRecPropsC, kVlmPropsF},
  {"VADDeleteSEG", 1020, 25, kObjC, kObjF},
  {"VADDeleteTXS", 1033, 25, kObjC, kObjF},
  {"VADDeleteVLM", 1007, 25, kObjC, kObjF},
  {"VADQuerySEGDBProperties", 1023, 13, kDbAccessC, kDbAccessF, nullptr, 3},
  {"VADQueryTXSDBProperties", 1036, 13, kDbAccessC, kDbAccessF, nullptr, 3},
  {"VADQueryVLMDBProperties", 1010, 13, kDbAccessC, kDbAccessF, nullptr, 3},
  {"VADQueryADSIDBProperties", 1044, 13, kDbAccessC, kDbAccessF, nullptr, 3},
  {"VADQuerySEGInfo", 1024, 13, kInfoC, kDbF, nullptr, 2},
  {"VADQueryTXSInfo", 1037, 13, kTxsInfoC, kDbF, nullptr, 2},
  {"VADQueryVLMInfo", 1011, 13, kInfoC, kDbF, nullptr, 2},
  {"VADQueryNextSEGInfo", 1024, 13, kInfoC, kNextInfoF, nullptr, 2},
  {"VADQueryTXSInfo", 1037, 13, kTxsInfoC, kNextInfoF, nullptr, 2},
  {"VADQueryNextVLMInfo", 1011, 13, kInfoC, kNextInfoF, nullptr, 2},
  {"VADQuerySEGProperties", 1025, 29, kObjAccessC, kObjAccessF, nullptr, 4},
  {"VADQueryTXSProperties", 1038, 29, kObjAccessC, kObjAccessF, nullptr, 4},
  {"VADQueryVLMProperties", 1012, 29, kObjAccessC, kObjAccessF, nullptr, 4},
  {"VADReleaseSEGAccess", REL, kReleaseObjC, {}, kRelSeg},
  {"VADReleaseTXSAccess", REL, kReleaseObjC, {}, kRelTxs},
  {"VADReleaseVLMAccess", REL, kReleaseObjC, {}, kRelVlm},
  {"VADReleaseADSIAccess", REL, kDbC, {}, release_adsi},
  {"VADDeleteSEGRecording", 1022, 25, kObjC, kObjF},
  {"VADDeleteVLMRecording", 1009, 25, kObjC, kObjF},
  {"VADQueryVLMStatements", 1013, 25, kObjReplyC, kObjF, nullptr, 3, true},
  {"VADQueryApplicationInfo", 1001, 4, kReply0C, {}, nullptr, 0},
  {"VADQueryNextApplicationInfo", 1001, 4, kReply0C, kStart1F, nullptr, 0},
  {"VADQueryApplicationDetail", 1002, 6, kDetailC, kApplF, nullptr, 1},
  {"VADQueryGlobalInfo", 1086, 0, kReply0C, {}, nullptr, 0},
  {"VADQueryLanguageTable", 1085, 0, kReply0C, {}, nullptr, 0},
  {"VADQueryFullVersion", 1107, 0, kReply0C, {}, nullptr, 0},
  {"VADCopyCTL", 1051, 34, kCtlCopyC, kCtlCopyF},
  {"VADCreateCTL", 1052, 15, kCtlC, kCtlF},
  {"VADDeleteCTL", 1053, 15, kCtlC, kCtlF},
  {"VADQueryCTL", 1054, 19, kCtlQueryC, kCtlValueF, nullptr, 3},
  {"VADQueryCTLInfo", 1055, 10, kCtlInfoC, kApplF, nullptr, 1},
  {"VADQueryNextCTLInfo", 1055, 10, kCtlInfoC, kCtlNextF, nullptr, 1},
  {"VADQueryCTLList", 1056, 10, kCtlListC, kApplValueF, nullptr, 2},
  {"VADQueryCTLProperties", 1057, 19, kCtlPropsC, kCtlValueF, nullptr, 3},
  {"VADReleaseCTLAccess", REL, kCtlReleaseC, {}, release_ctl},
  {"VADCopySU", 1059, 22, kFileCopyC, kFileCopyF},
  {"VADCreateSU", 1060, 9, kFileC, kFileF},
  {"VADDeleteSU", 1061, 9, kFileC, kFileF},
  {"VADQuerySU", 1062, 13, kFileRestartC, kFileValueF, nullptr, 2},
  {"VADQuerySUProperties", 1064, 13, kSuPropsC, kFileValueF, nullptr, 2},
  {"VADReleaseSUAccess", REL, kFileC, {}, release_su},
  {"VADCopyDB", 1066, 26, kDbCopy2C, kDbCopy2F},
  {"VADCreateDB", 1067, 21, kDbCreateC, kDbCreateF},
  {"VADDeleteDB", 1069, 13, kDbNameC, kDbNameF},
  {"VADQueryDBInfo", 1070, 4, kReply0C, {}, nullptr, 0},
  {"VADQueryNextDBInfo", 1070, 4, kReply0C, kStart1F, nullptr, 0},
  {"VADQueryDBProperties", 1071, 17, kDbPropsC, kDbValueF, nullptr, 2},
  {"VADQueryDBRECInfo", 1072, 71, kDbKeysC, kDbKeyTwoF, nullptr, 4},
  {"VADQueryDBRECProperties", 1073, 71, kDbRecPropsC, kDbKeyTwoF, nullptr, 4},
  {"VADCreateDBRECProperties", 1068, 0, kDbRecC, {}, db_record},
  {"VADSetDBRECProperties", 1074, 0, kDbRecC, {}, db_record},
  {"VADReleaseDBAccess", REL, kDbReleaseC, {}, release_db},
  {"VADCopyTRX", 1075, 22, kFileCopyC, kFileCopyF},
  {"VADCreateTRX", 1076, 9, kFileC, kFileF},
  {"VADDeleteTRX", 1077, 9, kFileC, kFileF},
  {"VADQueryTRXProperties", 1079, 13, kFileAccessC, kFileValueF, nullptr, 2},
  {"VADReleaseTRXAccess", REL, kFileC, {}, kRelTrx},
  {"VADCopyTBT", 1081, 22, kFileCopyC, kFileCopyF},
  {"VADDeleteTBT", 1082, 9, kFileC, kFileF},
  {"VADEncodeTBT", 1083, 9, kFileC, kFileF},
  {"VADQueryTBTProperties", 1084, 13, kFileAccessC, kFileValueF, nullptr, 2},
  {"VADReleaseTBTAccess", REL, kFileC, {}, kRelTbt},
  {"VADConvertVPE2TRX", 1092, 10, kVpeOptsC, kVpeValueF},
  {"VADCopyVPE", 1089, 16, kVpeCopyC, kVpeCopyF},
  {"VADDeleteVPE", 1090, 6, kVpeC, kVpeF},
  {"VADQueryVPEProperties", 1091, 10, kVpeAccessC, kVpeValueF, nullptr, 2},
  {"VADReleaseVPEAccess", REL, kVpeC, {}, release_st},
  {"VADCopyUAD", 1045, 34, kUadCopyC, kUadCopyF},
  {"VADCreateUADProperties", 1046, 549, kUadPropsC, kUadPropsF},
  {"VADDeleteUAD", 1047, 17, kUadC, kUadF},
  {"VADQueryUADInfo", 1048, 0, kReply0C, {}, nullptr, 0},
  {"VADQueryUADProperties", 1049, 21, kUadAccessC, kUadAccessF, nullptr, 2},
  {"VADReleaseUADAccess", REL, kUadC, {}, release_uad},
  {"VADSetUADProperties", 1050, 549, kUadPropsC, kUadPropsF},
  {"VADCopySAD", 1101, 18, kSadCopyC, kSadCopyF},
  {"VADCreateSADProperties", 1102, 542, kSadPropsC, kSadPropsF},
  {"VADDeleteSAD", 1103, 9, kSadC, kFileF},
  {"VADQuerySADInfo", 1104, 0, kReply0C, {}, nullptr, 0},
  {"VADQuerySADProperties", 1105, 13, kSadAccessC, kFileValueF, nullptr, 2},
  {"VADReleaseSADAccess", REL, kSadC, {}, release_sad},
  {"VADSetSADProperties", 1106, 542, kSadPropsC, kSadPropsF},
  {"VADCopyCP", 1093, 306, kCpCopyC, kCpCopyF},
  {"VADCreateCP", 1094, 151, kCpC, kCpF},
  {"VADDeleteCP", 1095, 151, kCpC, kCpF},
  {"VADDeleteCPContexts", 1096, 151, kCpC, kCpF},
  {"VADQueryCPContexts", 1097, 151, kCpReplyC, kCpF, nullptr, 1},
  {"VADQueryCPContexts2", 1108, 151, kCpReplyC, kCpF, nullptr, 1},
  {"VADQueryCPInfo", 1098, 4, kReply0C, {}, nullptr, 0},
  {"VADQueryNextCPInfo", 1098, 4, kReply0C, kStart1F, nullptr, 0},
  {"VADQueryCPProperties", 1099, 155, kCpAccessC, kCpValueF, nullptr, 2},
  {"VADReleaseCPAccess", REL, kCpC, {}, kRelKqc},
};
// clang-format on

}  // namespace apscl

using apscl::kTable;
using apscl::run;
using H = int32_t;
using S = const char*;
using P = VADReply*;

// clang-format off
extern "C" {
int16_t VADCopySEG(H h, S a, S l, S n, S ta, S tl, S tn, int32_t o) { return run(kTable[apscl::kCopySEG], h, {a, l, n, ta, tl, tn, o}); }
int16_t VADCopyTXS(H h, S a, S l, S n, S ta, S tl, S tn, int32_t o) { return run(kTable[apscl::kCopyTXS], h, {a, l, n, ta, tl, tn, o}); }
int16_t VADCopyVLM(H h, S a, S l, S n, S ta, S tl, S tn, int32_t o) { return run(kTable[apscl::kCopyVLM], h, {a, l, n, ta, tl, tn, o}); }
int16_t VADCopySEGDB(H h, S a, S l, S ta, S tl, int32_t o) { return run(kTable[apscl::kCopySEGDB], h, {a, l, ta, tl, o}); }
int16_t VADCopyTXSDB(H h, S a, S l, S ta, S tl, int32_t o) { return run(kTable[apscl::kCopyTXSDB], h, {a, l, ta, tl, o}); }
int16_t VADCopyVLMDB(H h, S a, S l, S ta, S tl, int32_t o) { return run(kTable[apscl::kCopyVLMDB], h, {a, l, ta, tl, o}); }
int16_t VADCopyADSIDB(H h, S a, S l, S ta, S tl, int32_t o) { return run(kTable[apscl::kCopyADSIDB], h, {a, l, ta, tl, o}); }
int16_t VADCreateSEGDB(H h, S a, S l) { return run(kTable[apscl::kCreateSEGDB], h, {a, l}); }
int16_t VADCreateTXSDB(H h, S a, S l) { return run(kTable[apscl::kCreateTXSDB], h, {a, l}); }
int16_t VADCreateVLMDB(H h, S a, S l) { return run(kTable[apscl::kCreateVLMDB], h, {a, l}); }
int16_t VADCreateADSIDB(H h, S a, S l) { return run(kTable[apscl::kCreateADSIDB], h, {a, l}); }
int16_t VADDeleteSEGDB(H h, S a, S l) { return run(kTable[apscl::kDeleteSEGDB], h, {a, l}); }
int16_t VADDeleteTXSDB(H h, S a, S l) { return run(kTable[apscl::kDeleteTXSDB], h, {a, l}); }
int16_t VADDeleteVLMDB(H h, S a, S l) { return run(kTable[apscl::kDeleteVLMDB], h, {a, l}); }
int16_t VADDeleteADSIDB(H h, S a, S l) { return run(kTable[apscl::kDeleteADSIDB], h, {a, l}); }
int16_t VADCreateSEGProperties(H h, S a, S l, S n, const VADSEGProperties* p) { return run(kTable[apscl::kCreateSEGProps], h, {a, l, n, p}); }
int16_t VADCreateTXSProperties(H h, S a, S l, S n, const VADTXSProperties* p) { return run(kTable[apscl::kCreateTXSProps], h, {a, l, n, p}); }
int16_t VADCreateVLMProperties(H h, S a, S l, S n, const VADVLMProperties* p) { return run(kTable[apscl::kCreateVLMProps], h, {a, l, n, p}); }
int16_t VADSetSEGProperties(H h, S a, S l, S n, const VADSEGProperties* p) { return run(kTable[apscl::kSetSEGProps], h, {a, l, n, p}); }
int16_t VADSetTXSProperties(H h, S a, S l, S n, const VADTXSProperties* p) { return run(kTable[apscl::kSetTXSProps], h, {a, l, n, p}); }
int16_t VADSetVLMProperties(H h, S a, S l, S n, const VADVLMProperties* p) { return run(kTable[apscl::kSetVLMProps], h, {a, l, n, p}); }
int16_t VADDeleteSEG(H h, S a, S l, S n) { return run(kTable[apscl::kDeleteSEG], h, {a, l, n}); }
int16_t VADDeleteTXS(H h, S a, S l, S n) { return run(kTable[apscl::kDeleteTXS], h, {a, l, n}); }
int16_t VADDeleteVLM(H h, S a, S l, S n) { return run(kTable[apscl::kDeleteVLM], h, {a, l, n}); }
int16_t VADQuerySEGDBProperties(H h, S a, S l, int32_t x, P r) { return run(kTable[apscl::kQuerySEGDBProps], h, {a, l, x, r}); }
int16_t VADQueryTXSDBProperties(H h, S a, S l, int32_t x, P r) { return run(kTable[apscl::kQueryTXSDBProps], h, {a, l, x, r}); }
int16_t VADQueryVLMDBProperties(H h, S a, S l, int32_t x, P r) { return run(kTable[apscl::kQueryVLMDBProps], h, {a, l, x, r}); }
int16_t VADQueryADSIDBProperties(H h, S a, S l, int32_t x, P r) { return run(kTable[apscl::kQueryADSIDBProps], h, {a, l, x, r}); }
int16_t VADQuerySEGInfo(H h, S a, S l, P r) { return run(kTable[apscl::kQuerySEGInfo], h, {a, l, r}); }
int16_t VADQueryTXSInfo(H h, S a, S l, P r) { return run(kTable[apscl::kQueryTXSInfo], h, {a, l, r}); }
int16_t VADQueryVLMInfo(H h, S a, S l, P r) { return run(kTable[apscl::kQueryVLMInfo], h, {a, l, r}); }
int16_t VADQueryNextSEGInfo(H h, S a, S l, P r, int32_t s) { return run(kTable[apscl::kQueryNextSEGInfo], h, {a, l, r, s}); }
int16_t VADQueryNextTXSInfo(H h, S a, S l, P r, int32_t s) { return run(kTable[apscl::kQueryNextTXSInfo], h, {a, l, r, s}); }
int16_t VADQueryNextVLMInfo(H h, S a, S l, P r, int32_t s) { return run(kTable[apscl::kQueryNextVLMInfo], h, {a, l, r, s}); }
int16_t VADQuerySEGProperties(H h, S a, S l, S n, int32_t x, P r) { return run(kTable[apscl::kQuerySEGProps], h, {a, l, n, x, r}); }
int16_t VADQueryTXSProperties(H h, S a, S l, S n, int32_t x, P r) { return run(kTable[apscl::kQueryTXSProps], h, {a, l, n, x, r}); }
int16_t VADQueryVLMProperties(H h, S a, S l, S n, int32_t x, P r) { return run(kTable[apscl::kQueryVLMProps], h, {a, l, n, x, r}); }
int16_t VADReleaseSEGAccess(H h, S a, S l, S n) { return run(kTable[apscl::kReleaseSEG], h, {a, l, n}); }
int16_t VADReleaseTXSAccess(H h, S a, S l, S n) { return run(kTable[apscl::kReleaseTXS], h, {a, l, n}); }
int16_t VADReleaseVLMAccess(H h, S a, S l, S n) { return run(kTable[apscl::kReleaseVLM], h, {a, l, n}); }
int16_t VADReleaseADSIAccess(H h, S a, S l) { return run(kTable[apscl::kReleaseADSI], h, {a, l}); }
int16_t VADDeleteSEGRecording(H h, S a, S l, S n) { return run(kTable[apscl::kDeleteSEGRec], h, {a, l, n}); }
int16_t VADDeleteVLMStatements(H h, S a, S l, S n) { return run(kTable[apscl::kDeleteVLMStmts], h, {a, l, n}); }
int16_t VADQueryVLMStatements(H h, S a, S l, S n, P r) { return run(kTable[apscl::kQueryVLMStmts], h, {a, l, n, r}); }

int16_t VADQueryApplicationInfo(H h, P r) { return run(kTable[apscl::kQueryApplInfo], h, {r}); }
int16_t VADQueryNextApplicationInfo(H h, P r, int32_t s) { return run(kTable[apscl::kQueryNextApplInfo], h, {r, s}); }
int16_t VADQueryApplicationDetail(H h, S a, P r) { return run(kTable[apscl::kQueryApplDetail], h, {a, r}); }
int16_t VADQueryGlobalInfo(H h, P r) { return run(kTable[apscl::kQueryGlobalInfo], h, {r}); }
int16_t VADQueryLanguageTable(H h, P r) { return run(kTable[apscl::kQueryLangTable], h, {r}); }
int16_t VADQueryFullVersion(H h, P r) { return run(kTable[apscl::kQueryFullVersion], h, {r}); }

int16_t VADCopyCTL(H h, S a, S n, S ta, S tn, int32_t o) { return run(kTable[apscl::kCopyCTL], h, {a, n, ta, tn, o}); }
int16_t VADCreateCTL(H h, S a, S n) { return run(kTable[apscl::kCreateCTL], h, {a, n}); }
int16_t VADDeleteCTL(H h, S a, S n) { return run(kTable[apscl::kDeleteCTL], h, {a, n}); }
int16_t VADQueryCTL(H h, S a, S n, int32_t rs, P r) { return run(kTable[apscl::kQueryCTL], h, {a, n, rs, r}); }
int16_t VADQueryCTLInfo(H h, S a, P r) { return run(kTable[apscl::kQueryCTLInfo], h, {a, r}); }
int16_t VADQueryNextCTLInfo(H h, S a, P r, int32_t s) { return run(kTable[apscl::kQueryNextCTLInfo], h, {a, r, s}); }
int16_t VADQueryCTLList(H h, S a, int32_t x, P r) { return run(kTable[apscl::kQueryCTLList], h, {a, x, r}); }
int16_t VADQueryCTLProperties(H h, S a, S n, int32_t x, P r) { return run(kTable[apscl::kQueryCTLProps], h, {a, n, x, r}); }
int16_t VADReleaseCTLAccess(H h, S a, S n) { return run(kTable[apscl::kReleaseCTL], h, {a, n}); }
int16_t VADCopySU(H h, S n, S t, int32_t o) { return run(kTable[apscl::kCopySU], h, {n, t, o}); }
int16_t VADCreateSU(H h, S n) { return run(kTable[apscl::kCreateSU], h, {n}); }
int16_t VADDeleteSU(H h, S n) { return run(kTable[apscl::kDeleteSU], h, {n}); }
int16_t VADQuerySU(H h, S n, int32_t rs, P r) { return run(kTable[apscl::kQuerySU], h, {n, rs, r}); }
int16_t VADQuerySUProperties(H h, S n, int32_t x, P r) { return run(kTable[apscl::kQuerySUProps], h, {n, x, r}); }
int16_t VADReleaseSUAccess(H h, S n) { return run(kTable[apscl::kReleaseSU], h, {n}); }

int16_t VADCopyDB(H h, S n, S t) { return run(kTable[apscl::kCopyDB], h, {n, t}); }
int16_t VADCreateDB(H h, S n, int32_t k, int32_t r) { return run(kTable[apscl::kCreateDB], h, {n, k, r}); }
int16_t VADDeleteDB(H h, S n) { return run(kTable[apscl::kDeleteDB], h, {n}); }
int16_t VADQueryDBInfo(H h, P r) { return run(kTable[apscl::kQueryDBInfo], h, {r}); }
int16_t VADQueryNextDBInfo(H h, P r, int32_t s) { return run(kTable[apscl::kQueryNextDBInfo], h, {r, s}); }
int16_t VADQueryDBProperties(H h, S n, int32_t x, P r) { return run(kTable[apscl::kQueryDBProps], h, {n, x, r}); }
int16_t VADQueryDBRECInfo(H h, S n, S k, int32_t op, int32_t q, P r) { return run(kTable[apscl::kQueryDBRECInfo], h, {n, k, op, q, r}); }
int16_t VADQueryDBRECProperties(H h, S n, S k, int32_t m, int32_t x, P r) { return run(kTable[apscl::kQueryDBRECProps], h, {n, k, m, x, r}); }
int16_t VADCreateDBRECProperties(H h, S n, S k, int32_t len, const void* d) { return run(kTable[apscl::kCreateDBREC], h, {n, k, len, d}); }
int16_t VADSetDBRECProperties(H h, S n, S k, int32_t len, const void* d) { return run(kTable[apscl::kSetDBREC], h, {n, k, len, d}); }
int16_t VADReleaseDBAccess(H h, S n, S k) { return run(kTable[apscl::kReleaseDB], h, {n, k}); }

int16_t VADCopyTRX(H h, S n, S t, int32_t o) { return run(kTable[apscl::kCopyTRX], h, {n, t, o}); }
int16_t VADCreateTRX(H h, S n) { return run(kTable[apscl::kCreateTRX], h, {n}); }
int16_t VADDeleteTRX(H h, S n) { return run(kTable[apscl::kDeleteTRX], h, {n}); }
int16_t VADQueryTRXProperties(H h, S n, int32_t x, P r) { return run(kTable[apscl::kQueryTRXProps], h, {n, x, r}); }
int16_t VADReleaseTRXAccess(H h, S n) { return run(kTable[apscl::kReleaseTRX], h, {n}); }
int16_t VADCopyTBT(H h, S n, S t, int32_t o) { return run(kTable[apscl::kCopyTBT], h, {n, t, o}); }
int16_t VADDeleteTBT(H h, S n) { return run(kTable[apscl::kDeleteTBT], h, {n}); }
int16_t VADEncodeTBT(H h, S n) { return run(kTable[apscl::kEncodeTBT], h, {n}); }
int16_t VADQueryTBTProperties(H h, S n, int32_t x, P r) { return run(kTable[apscl::kQueryTBTProps], h, {n, x, r}); }
int16_t VADReleaseTBTAccess(H h, S n) { return run(kTable[apscl::kReleaseTBT], h, {n}); }
int16_t VADConvertVPE2TRX(H h, S n, int32_t o) { return run(kTable[apscl::kConvertVPE], h, {n, o}); }
int16_t VADCopyVPE(H h, S n, S t, int32_t o) { return run(kTable[apscl::kCopyVPE], h, {n, t, o}); }
int16_t VADDeleteVPE(H h, S n) { return run(kTable[apscl::kDeleteVPE], h, {n}); }
int16_t VADQueryVPEProperties(H h, S n, int32_t x, P r) { return run(kTable[apscl::kQueryVPEProps], h, {n, x, r}); }
int16_t VADReleaseVPEAccess(H h, S n) { return run(kTable[apscl::kReleaseVPE], h, {n}); }

int16_t VADCopyUAD(H h, S n, S t) { return run(kTable[apscl::kCopyUAD], h, {n, t}); }
int16_t VADCreateUADProperties(H h, S n, const VADUADProperties* p) { return run(kTable[apscl::kCreateUADProps], h, {n, p}); }
int16_t VADDeleteUAD(H h, S n) { return run(kTable[apscl::kDeleteUAD], h, {n}); }
int16_t VADQueryUADInfo(H h, P r) { return run(kTable[apscl::kQueryUADInfo], h, {r}); }
int16_t VADQueryUADProperties(H h, S n, int32_t x, P r) { return run(kTable[apscl::kQueryUADProps], h, {n, x, r}); }
int16_t VADReleaseUADAccess(H h, S n) { return run(kTable[apscl::kReleaseUAD], h, {n}); }
int16_t VADSetUADProperties(H h, S n, const VADUADProperties* p) { return run(kTable[apscl::kSetUADProps], h, {n, p}); }
int16_t VADCopySAD(H h, S n, S t) { return run(kTable[apscl::kCopySAD], h, {n, t}); }
int16_t VADCreateSADProperties(H h, S n, const VADSADProperties* p) { return run(kTable[apscl::kCreateSADProps], h, {n, p}); }
int16_t VADDeleteSAD(H h, S n) { return run(kTable[apscl::kDeleteSAD], h, {n}); }
int16_t VADQuerySADInfo(H h, P r) { return run(kTable[apscl::kQuerySADInfo], h, {r}); }
int16_t VADQuerySADProperties(H h, S n, int32_t x, P r) { return run(kTable[apscl::kQuerySADProps], h, {n, x, r}); }
int16_t VADReleaseSADAccess(H h, S n) { return run(kTable[apscl::kReleaseSAD], h, {n}); }
int16_t VADSetSADProperties(H h, S n, const VADSADProperties* p) { return run(kTable[apscl::kSetSADProps], h, {n, p}); }

int16_t VADCopyCP(H h, S n, S t, int32_t o) { return run(kTable[apscl::kCopyCP], h, {n, t, o}); }
int16_t VADCreateCP(H h, S n) { return run(kTable[apscl::kCreateCP], h, {n}); }
int16_t VADDeleteCP(H h, S n) { return run(kTable[apscl::kDeleteCP], h, {n}); }
int16_t VADDeleteCPContexts(H h, S n) { return run(kTable[apscl::kDeleteCPContexts], h, {n}); }
int16_t VADQueryCPContexts(H h, S n, P r) { return run(kTable[apscl::kQueryCPContexts], h, {n, r}); }
int16_t VADQueryCPContexts2(H h, S n, P r) { return run(kTable[apscl::kQueryCPContexts2], h, {n, r}); }
int16_t VADQueryCPInfo(H h, P r) { return run(kTable[apscl::kQueryCPInfo], h, {r}); }
int16_t VADQueryNextCPInfo(H h, P r, int32_t s) { return run(kTable[apscl::kQueryNextCPInfo], h, {r, s}); }
int16_t VADQueryCPProperties(H h, S n, int32_t x, P r) { return run(kTable[apscl::kQueryCPProps], h, {n, x, r}); }
int16_t VADReleaseCPAccess(H h, S n) { return run(kTable[apscl::kReleaseCP], h, {n}); }
}  // extern "C"
// clang-format on

// The macros of the tables above end here.
#undef L_FIELDS
#undef LD_FIELDS
#undef LD_CHECKS
#undef L_CHECKS
#undef REL
