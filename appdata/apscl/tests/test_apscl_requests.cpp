// Every call of one request, as one table: the call with its arguments, the
// result, and the exact request it sends (code and data) or that it sends
// nothing, over the request codes 1001 to 1109.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "backend.h"

namespace {
namespace apscl_requests_test {

using apscltest::Backend;
using apscltest::i32;
using apscltest::raw;
using apscltest::reply;
using apscltest::Session;

// A char[N] field holding the text.
template <std::size_t N>
std::string F(const std::string& text) {
  std::string f(N, '\0');
  f.replace(0, std::min(text.size(), N - 1), text.substr(0, N - 1));
  return f;
}
std::string L(const std::string& appl, const std::string& lang, const std::string& name) {
  return F<6>(appl) + F<3>(lang) + F<16>(name);
}
std::string LD(const std::string& appl, const std::string& lang) { return F<6>(appl) + F<3>(lang); }
std::string rel(const std::string& entry, const std::string& member = {}) {
  return F<261>(entry) + F<50>(member);
}

const VADSEGProperties kSeg = [] {
  VADSEGProperties p{};
  std::strcpy(p.text, "hello");
  p.sample_rate = 8000;
  p.encoding = 1;
  p.sample_size = 8;
  return p;
}();
const VADSEGProperties kSegBadRate = [] {
  VADSEGProperties p = kSeg;
  p.sample_rate = 7000;
  return p;
}();
const VADSEGProperties kSegLongText = [] {
  VADSEGProperties p = kSeg;
  std::memset(p.text, 'x', sizeof p.text);  // 2001 characters, no NUL
  return p;
}();
const VADTXSProperties kTxs{0, "abstract"};
const VADVLMProperties kVlm{3, 20, 0, "comment"};
const VADUADProperties kUad = [] {
  VADUADProperties p{};
  std::strcpy(p.type, "DLL");
  std::strcpy(p.dll, "MYMOD");
  std::strcpy(p.function, "Entry");
  return p;
}();
const VADSADProperties kSad = [] {
  VADSADProperties p{};
  std::strcpy(p.actName, "PLAY");
  return p;
}();

constexpr int16_t kNothing = 0;  // request code of a case that sends nothing

struct Case {
  const char* what;
  std::function<int16_t(int32_t h, VADReply* r)> call;
  int16_t rc;
  int16_t code;      // kNothing: no request
  std::string data;  // the request's data
};

const std::string k150(150, 'p'), k151(151, 'p');

// clang-format off
const std::vector<Case> kCases = {
  // Application and node queries.
  {"appl info", [](int32_t h, VADReply* r) { return VADQueryApplicationInfo(h, r); }, 0, 1001, i32(0)},
  {"appl info next", [](int32_t h, VADReply* r) { return VADQueryNextApplicationInfo(h, r, 7); }, 0, 1001, i32(7)},
  {"appl info no pointer", [](int32_t h, VADReply*) { return VADQueryApplicationInfo(h, nullptr); }, 492, kNothing, {}},
  {"appl detail", [](int32_t h, VADReply* r) { return VADQueryApplicationDetail(h, "APPL", r); }, 0, 1002, F<6>("APPL")},
  {"appl detail pointer before name", [](int32_t h, VADReply*) { return VADQueryApplicationDetail(h, "TOOLONG", nullptr); }, 493, kNothing, {}},
  {"appl detail empty name", [](int32_t h, VADReply* r) { return VADQueryApplicationDetail(h, "", r); }, 492, kNothing, {}},
  {"global info", [](int32_t h, VADReply* r) { return VADQueryGlobalInfo(h, r); }, 0, 1086, {}},
  {"language table", [](int32_t h, VADReply* r) { return VADQueryLanguageTable(h, r); }, 0, 1085, {}},
  {"full version", [](int32_t h, VADReply* r) { return VADQueryFullVersion(h, r); }, 0, 1107, {}},
  {"config words cut to 255", [](int32_t h, VADReply*) { char a[129]; return VADQueryConfigInfo(h, std::string(300, 'w').c_str(), a); }, 0, 1087, F<256>(std::string(255, 'w'))},
  {"config no words", [](int32_t h, VADReply*) { char a[129]; return VADQueryConfigInfo(h, "", a); }, 492, kNothing, {}},

  // Language databases: the checks of the family.
  {"language e1", [](int32_t h, VADReply*) { return VADCreateSEGDB(h, "APPL", "e1"); }, 0, 1018, LD("APPL", "e1")},
  {"language e", [](int32_t h, VADReply*) { return VADCreateSEGDB(h, "APPL", "e"); }, 493, kNothing, {}},
  {"language eng", [](int32_t h, VADReply*) { return VADCreateSEGDB(h, "APPL", "eng"); }, 493, kNothing, {}},
  {"language e-", [](int32_t h, VADReply*) { return VADCreateSEGDB(h, "APPL", "e-"); }, 493, kNothing, {}},
  {"language of a non-ASCII letter", [](int32_t h, VADReply*) { return VADCreateSEGDB(h, "APPL", "\xE9\xE9"); }, 493, kNothing, {}},
  {"application of six", [](int32_t h, VADReply*) { return VADCreateSEGDB(h, "APPLIC", "EN"); }, 492, kNothing, {}},
  {"application with a slash", [](int32_t h, VADReply*) { return VADCreateSEGDB(h, "A/B", "EN"); }, 492, kNothing, {}},
  {"application ..", [](int32_t h, VADReply*) { return VADDeleteSEGDB(h, "..", "EN"); }, 492, kNothing, {}},
  {"copy SEG", [](int32_t h, VADReply*) { return VADCopySEG(h, "A", "EN", "S1", "B", "FR", "S2", 1); }, 0, 1016, L("A", "EN", "S1") + L("B", "FR", "S2") + i32(1)},
  {"copy SEG options 2", [](int32_t h, VADReply*) { return VADCopySEG(h, "A", "EN", "S1", "B", "FR", "S2", 2); }, 498, kNothing, {}},
  {"copy SEG names before options", [](int32_t h, VADReply*) { return VADCopySEG(h, "A", "EN", "S1", "B", "FR", "", 2); }, 497, kNothing, {}},
  {"copy SEG target language", [](int32_t h, VADReply*) { return VADCopySEG(h, "A", "EN", "S1", "B", "F", "S2", 0); }, 496, kNothing, {}},
  {"copy TXS", [](int32_t h, VADReply*) { return VADCopyTXS(h, "A", "EN", "T1", "A", "EN", "T2", 0); }, 0, 1029, L("A", "EN", "T1") + L("A", "EN", "T2") + i32(0)},
  {"copy VLM", [](int32_t h, VADReply*) { return VADCopyVLM(h, "A", "EN", "V1", "A", "EN", "V2", 0); }, 0, 1003, L("A", "EN", "V1") + L("A", "EN", "V2") + i32(0)},
  {"copy SEG DB", [](int32_t h, VADReply*) { return VADCopySEGDB(h, "A", "EN", "B", "FR", 1); }, 0, 1017, LD("A", "EN") + LD("B", "FR") + i32(1)},
  {"copy SEG DB no target language", [](int32_t h, VADReply*) { return VADCopySEGDB(h, "A", "EN", "B", nullptr, 1); }, 495, kNothing, {}},
  {"copy TXS DB", [](int32_t h, VADReply*) { return VADCopyTXSDB(h, "A", "EN", "B", "FR", 0); }, 0, 1030, LD("A", "EN") + LD("B", "FR") + i32(0)},
  {"copy VLM DB", [](int32_t h, VADReply*) { return VADCopyVLMDB(h, "A", "EN", "B", "FR", 0); }, 0, 1004, LD("A", "EN") + LD("B", "FR") + i32(0)},
  {"copy ADSI DB", [](int32_t h, VADReply*) { return VADCopyADSIDB(h, "A", "EN", "B", "FR", 0); }, 0, 1041, LD("A", "EN") + LD("B", "FR") + i32(0)},
  {"copy ADSI DB options", [](int32_t h, VADReply*) { return VADCopyADSIDB(h, "A", "EN", "B", "FR", -1); }, 496, kNothing, {}},
  {"create TXS DB", [](int32_t h, VADReply*) { return VADCreateTXSDB(h, "A", "EN"); }, 0, 1031, LD("A", "EN")},
  {"create VLM DB of 25 bytes", [](int32_t h, VADReply*) { return VADCreateVLMDB(h, "A", "EN"); }, 0, 1005, LD("A", "EN") + std::string(16, '\0')},
  {"create ADSI DB", [](int32_t h, VADReply*) { return VADCreateADSIDB(h, "A", "EN"); }, 0, 1042, LD("A", "EN")},
  {"delete SEG DB", [](int32_t h, VADReply*) { return VADDeleteSEGDB(h, "A", "EN"); }, 0, 1021, LD("A", "EN")},
  {"delete TXS DB", [](int32_t h, VADReply*) { return VADDeleteTXSDB(h, "A", "EN"); }, 0, 1034, LD("A", "EN")},
  {"delete VLM DB", [](int32_t h, VADReply*) { return VADDeleteVLMDB(h, "A", "EN"); }, 0, 1008, LD("A", "EN")},
  {"delete ADSI DB", [](int32_t h, VADReply*) { return VADDeleteADSIDB(h, "A", "EN"); }, 0, 1043, LD("A", "EN")},
  {"create SEG props", [](int32_t h, VADReply*) { return VADCreateSEGProperties(h, "A", "EN", "S1", &kSeg); }, 0, 1019, L("A", "EN", "S1") + raw(kSeg)},
  {"create SEG props rate 7000", [](int32_t h, VADReply*) { return VADCreateSEGProperties(h, "A", "EN", "S1", &kSegBadRate); }, 495, kNothing, {}},
  {"set SEG props text of 2001", [](int32_t h, VADReply*) { return VADSetSEGProperties(h, "A", "EN", "S1", &kSegLongText); }, 495, kNothing, {}},
  {"set SEG props", [](int32_t h, VADReply*) { return VADSetSEGProperties(h, "A", "EN", "S1", &kSeg); }, 0, 1027, L("A", "EN", "S1") + raw(kSeg)},
  {"segment name of 16", [](int32_t h, VADReply*) { return VADSetSEGProperties(h, "A", "EN", "SIXTEENCHARSXXXX", &kSeg); }, 494, kNothing, {}},
  {"create TXS props", [](int32_t h, VADReply*) { return VADCreateTXSProperties(h, "A", "EN", "T1", &kTxs); }, 0, 1032, L("A", "EN", "T1") + raw(kTxs)},
  {"set TXS props none", [](int32_t h, VADReply*) { return VADSetTXSProperties(h, "A", "EN", "T1", nullptr); }, 495, kNothing, {}},
  {"set TXS props", [](int32_t h, VADReply*) { return VADSetTXSProperties(h, "A", "EN", "T1", &kTxs); }, 0, 1040, L("A", "EN", "T1") + raw(kTxs)},
  {"create VLM props", [](int32_t h, VADReply*) { return VADCreateVLMProperties(h, "A", "EN", "V1", &kVlm); }, 0, 1006, L("A", "EN", "V1") + raw(kVlm)},
  {"set VLM props", [](int32_t h, VADReply*) { return VADSetVLMProperties(h, "A", "EN", "V1", &kVlm); }, 0, 1014, L("A", "EN", "V1") + raw(kVlm)},
  {"delete SEG", [](int32_t h, VADReply*) { return VADDeleteSEG(h, "A", "EN", "S1"); }, 0, 1020, L("A", "EN", "S1")},
  {"delete TXS", [](int32_t h, VADReply*) { return VADDeleteTXS(h, "A", "EN", "T1"); }, 0, 1033, L("A", "EN", "T1")},
  {"delete VLM", [](int32_t h, VADReply*) { return VADDeleteVLM(h, "A", "EN", "V1"); }, 0, 1007, L("A", "EN", "V1")},
  {"query SEG DB props", [](int32_t h, VADReply* r) { return VADQuerySEGDBProperties(h, "A", "EN", 2, r); }, 0, 1023, LD("A", "EN") + i32(2)},
  {"query SEG DB props access 3", [](int32_t h, VADReply* r) { return VADQuerySEGDBProperties(h, "A", "EN", 3, r); }, 494, kNothing, {}},
  {"query TXS DB props no pointer", [](int32_t h, VADReply*) { return VADQueryTXSDBProperties(h, "A", "EN", 0, nullptr); }, 495, kNothing, {}},
  {"query TXS DB props", [](int32_t h, VADReply* r) { return VADQueryTXSDBProperties(h, "A", "EN", 1, r); }, 0, 1036, LD("A", "EN") + i32(1)},
  {"query VLM DB props", [](int32_t h, VADReply* r) { return VADQueryVLMDBProperties(h, "A", "EN", 0, r); }, 0, 1010, LD("A", "EN") + i32(0)},
  {"query ADSI DB props", [](int32_t h, VADReply* r) { return VADQueryADSIDBProperties(h, "A", "EN", 2, r); }, 0, 1044, LD("A", "EN") + i32(2)},
  {"SEG info", [](int32_t h, VADReply* r) { return VADQuerySEGInfo(h, "A", "EN", r); }, 0, 1024, LD("A", "EN") + i32(0)},
  {"SEG info next", [](int32_t h, VADReply* r) { return VADQueryNextSEGInfo(h, "A", "EN", r, 1021); }, 0, 1024, LD("A", "EN") + i32(1021)},
  {"SEG info language e-", [](int32_t h, VADReply* r) { return VADQuerySEGInfo(h, "A", "e-", r); }, 493, kNothing, {}},
  {"TXS info checks only the length of the language", [](int32_t h, VADReply* r) { return VADQueryTXSInfo(h, "A", "e-", r); }, 0, 1037, LD("A", "e-") + i32(0)},
  {"TXS info language e", [](int32_t h, VADReply* r) { return VADQueryTXSInfo(h, "A", "e", r); }, 493, kNothing, {}},
  {"TXS info next", [](int32_t h, VADReply* r) { return VADQueryNextTXSInfo(h, "A", "EN", r, 3); }, 0, 1037, LD("A", "EN") + i32(3)},
  {"VLM info", [](int32_t h, VADReply* r) { return VADQueryVLMInfo(h, "A", "EN", r); }, 0, 1011, LD("A", "EN") + i32(0)},
  {"VLM info next", [](int32_t h, VADReply* r) { return VADQueryNextVLMInfo(h, "A", "EN", r, 9); }, 0, 1011, LD("A", "EN") + i32(9)},
  {"VLM info no pointer", [](int32_t h, VADReply*) { return VADQueryVLMInfo(h, "A", "EN", nullptr); }, 494, kNothing, {}},
  {"SEG props", [](int32_t h, VADReply* r) { return VADQuerySEGProperties(h, "A", "EN", "S1", 2, r); }, 0, 1025, L("A", "EN", "S1") + i32(2)},
  {"SEG props no pointer", [](int32_t h, VADReply*) { return VADQuerySEGProperties(h, "A", "EN", "S1", 2, nullptr); }, 496, kNothing, {}},
  {"TXS props", [](int32_t h, VADReply* r) { return VADQueryTXSProperties(h, "A", "EN", "T1", 0, r); }, 0, 1038, L("A", "EN", "T1") + i32(0)},
  {"VLM props access 3", [](int32_t h, VADReply* r) { return VADQueryVLMProperties(h, "A", "EN", "V1", 3, r); }, 495, kNothing, {}},
  {"VLM props", [](int32_t h, VADReply* r) { return VADQueryVLMProperties(h, "A", "EN", "V1", 1, r); }, 0, 1012, L("A", "EN", "V1") + i32(1)},
  {"release SEG", [](int32_t h, VADReply*) { return VADReleaseSEGAccess(h, "APPL", "EN", "S1"); }, 0, 1088, rel("APPL_EN.seg", "S1")},
  {"release SEG database", [](int32_t h, VADReply*) { return VADReleaseSEGAccess(h, "APPL", "EN", nullptr); }, 0, 1088, rel("APPL_EN.seg")},
  {"release SEG empty name", [](int32_t h, VADReply*) { return VADReleaseSEGAccess(h, "APPL", "EN", ""); }, 494, kNothing, {}},
  {"release TXS", [](int32_t h, VADReply*) { return VADReleaseTXSAccess(h, "APPL", "EN", "T1"); }, 0, 1088, rel("APPL_EN.txs", "T1")},
  {"release VLM", [](int32_t h, VADReply*) { return VADReleaseVLMAccess(h, "APPL", "EN", nullptr); }, 0, 1088, rel("APPL_EN.vlm")},
  {"release ADSI", [](int32_t h, VADReply*) { return VADReleaseADSIAccess(h, "APPL", "EN"); }, 0, 1088, rel("APPL_EN.ads")},

  // Recordings, text and statements sent in one request.
  {"delete SEG recording", [](int32_t h, VADReply*) { return VADDeleteSEGRecording(h, "A", "EN", "S1"); }, 0, 1022, L("A", "EN", "S1")},
  {"TXS data", [](int32_t h, VADReply* r) { return VADQueryTXSData(h, "A", "EN", "T1", r); }, 0, 1035, L("A", "EN", "T1")},
  {"set TXS data", [](int32_t h, VADReply*) { return VADSetTXSData(h, "A", "EN", "T1", "abc", 3, &kTxs); }, 0, 1039, L("A", "EN", "T1") + raw(kTxs) + i32(3) + std::string("abc\0", 4)},
  {"set TXS data of 0", [](int32_t h, VADReply*) { return VADSetTXSData(h, "A", "EN", "T1", "", 0, &kTxs); }, 0, 1039, L("A", "EN", "T1") + raw(kTxs) + i32(0) + std::string(1, '\0')},
  {"set TXS data no record", [](int32_t h, VADReply*) { return VADSetTXSData(h, "A", "EN", "T1", "abc", 3, nullptr); }, 497, kNothing, {}},
  {"VLM statements", [](int32_t h, VADReply* r) { return VADQueryVLMStatements(h, "A", "EN", "V1", r); }, 0, 1013, L("A", "EN", "V1")},
  {"VLM statements name over language", [](int32_t h, VADReply* r) { return VADQueryVLMStatements(h, "A", "E", "", r); }, 494, kNothing, {}},
  {"delete VLM statements", [](int32_t h, VADReply*) { return VADDeleteVLMStatements(h, "A", "EN", "V1"); }, 0, 1009, L("A", "EN", "V1")},

  // Control and setup files.
  {"copy CTL", [](int32_t h, VADReply*) { return VADCopyCTL(h, "A", "C1", "B", "C2", 1); }, 0, 1051, F<6>("A") + F<9>("C1") + F<6>("B") + F<9>("C2") + i32(1)},
  {"create CTL", [](int32_t h, VADReply*) { return VADCreateCTL(h, "A", "C1"); }, 0, 1052, F<6>("A") + F<9>("C1")},
  {"create CTL ..\\a", [](int32_t h, VADReply*) { return VADCreateCTL(h, "A", "..\\a"); }, 493, kNothing, {}},
  {"create CTL a/b", [](int32_t h, VADReply*) { return VADCreateCTL(h, "A", "a/b"); }, 493, kNothing, {}},
  {"delete CTL", [](int32_t h, VADReply*) { return VADDeleteCTL(h, "A", "C1"); }, 0, 1053, F<6>("A") + F<9>("C1")},
  {"query CTL", [](int32_t h, VADReply* r) { return VADQueryCTL(h, "A", "C1", 12, r); }, 0, 1054, F<6>("A") + F<9>("C1") + i32(12)},
  {"query CTL restart -1", [](int32_t h, VADReply* r) { return VADQueryCTL(h, "A", "C1", -1, r); }, 494, kNothing, {}},
  {"CTL info", [](int32_t h, VADReply* r) { return VADQueryCTLInfo(h, "A", r); }, 0, 1055, F<6>("A") + i32(0)},
  {"CTL info next", [](int32_t h, VADReply* r) { return VADQueryNextCTLInfo(h, "A", r, 4); }, 0, 1055, F<6>("A") + i32(4)},
  {"CTL list", [](int32_t h, VADReply* r) { return VADQueryCTLList(h, "A", 2, r); }, 0, 1056, F<6>("A") + i32(2)},
  {"CTL props", [](int32_t h, VADReply* r) { return VADQueryCTLProperties(h, "A", "C1", 1, r); }, 0, 1057, F<6>("A") + F<9>("C1") + i32(1)},
  {"release CTL", [](int32_t h, VADReply*) { return VADReleaseCTLAccess(h, "A", "C1"); }, 0, 1088, rel("A", "C1.ctl")},
  {"release CTL of the application", [](int32_t h, VADReply*) { return VADReleaseCTLAccess(h, "A", nullptr); }, 0, 1088, rel("A")},
  {"release CTL empty", [](int32_t h, VADReply*) { return VADReleaseCTLAccess(h, "A", ""); }, 493, kNothing, {}},
  {"copy SU", [](int32_t h, VADReply*) { return VADCopySU(h, "S1", "S2", 0); }, 0, 1059, F<9>("S1") + F<9>("S2") + i32(0)},
  {"create SU", [](int32_t h, VADReply*) { return VADCreateSU(h, "S1"); }, 0, 1060, F<9>("S1")},
  {"create SU ..", [](int32_t h, VADReply*) { return VADCreateSU(h, ".."); }, 492, kNothing, {}},
  {"delete SU", [](int32_t h, VADReply*) { return VADDeleteSU(h, "S1"); }, 0, 1061, F<9>("S1")},
  {"query SU", [](int32_t h, VADReply* r) { return VADQuerySU(h, "S1", 0, r); }, 0, 1062, F<9>("S1") + i32(0)},
  {"SU props", [](int32_t h, VADReply* r) { return VADQuerySUProperties(h, "S1", 2, r); }, 0, 1064, F<9>("S1") + i32(2)},
  {"SU props access 3", [](int32_t h, VADReply* r) { return VADQuerySUProperties(h, "S1", 3, r); }, 495, kNothing, {}},
  {"SU props no pointer", [](int32_t h, VADReply*) { return VADQuerySUProperties(h, "S1", 0, nullptr); }, 496, kNothing, {}},
  {"release SU", [](int32_t h, VADReply*) { return VADReleaseSUAccess(h, "S1"); }, 0, 1088, rel("S1.su")},

  // User databases.
  {"copy DB", [](int32_t h, VADReply*) { return VADCopyDB(h, "A.DAT", "B.DAT"); }, 0, 1066, F<13>("A.DAT") + F<13>("B.DAT")},
  {"create DB", [](int32_t h, VADReply*) { return VADCreateDB(h, "CUST.dat", 10, 100); }, 0, 1067, F<13>("CUST.dat") + i32(10) + i32(100)},
  {"create DB .seg", [](int32_t h, VADReply*) { return VADCreateDB(h, "CUST.sEg", 10, 100); }, 492, kNothing, {}},
  {"create DB .st", [](int32_t h, VADReply*) { return VADCreateDB(h, "CUST.ST", 10, 100); }, 492, kNothing, {}},
  {"create DB key of 50", [](int32_t h, VADReply*) { return VADCreateDB(h, "CUST", 50, 100); }, 493, kNothing, {}},
  {"create DB records of 16001", [](int32_t h, VADReply*) { return VADCreateDB(h, "CUST", 1, 16001); }, 494, kNothing, {}},
  {"delete DB", [](int32_t h, VADReply*) { return VADDeleteDB(h, "CUST"); }, 0, 1069, F<13>("CUST")},
  {"delete DB with a backslash", [](int32_t h, VADReply*) { return VADDeleteDB(h, "A\\B"); }, 492, kNothing, {}},
  {"DB info", [](int32_t h, VADReply* r) { return VADQueryDBInfo(h, r); }, 0, 1070, i32(0)},
  {"DB info next", [](int32_t h, VADReply* r) { return VADQueryNextDBInfo(h, r, 2); }, 0, 1070, i32(2)},
  {"DB props", [](int32_t h, VADReply* r) { return VADQueryDBProperties(h, "CUST", 1, r); }, 0, 1071, F<13>("CUST") + i32(1)},
  {"DB props access 3", [](int32_t h, VADReply* r) { return VADQueryDBProperties(h, "CUST", 3, r); }, 493, kNothing, {}},
  {"DB props no pointer", [](int32_t h, VADReply*) { return VADQueryDBProperties(h, "CUST", 0, nullptr); }, 495, kNothing, {}},
  {"DB keys", [](int32_t h, VADReply* r) { return VADQueryDBRECInfo(h, "CUST", "K1", 3, 1000, r); }, 0, 1072, F<13>("CUST") + F<50>("K1") + i32(3) + i32(1000)},
  {"DB keys operator 5", [](int32_t h, VADReply* r) { return VADQueryDBRECInfo(h, "CUST", "K1", 5, 1, r); }, 494, kNothing, {}},
  {"DB keys quantity 1001", [](int32_t h, VADReply* r) { return VADQueryDBRECInfo(h, "CUST", "K1", 0, 1001, r); }, 495, kNothing, {}},
  {"DB record", [](int32_t h, VADReply* r) { return VADQueryDBRECProperties(h, "CUST", "K1", 16000, 2, r); }, 0, 1073, F<13>("CUST") + F<50>("K1") + i32(16000) + i32(2)},
  {"DB record key of 50", [](int32_t h, VADReply* r) { return VADQueryDBRECProperties(h, "CUST", std::string(50, 'k').c_str(), 10, 0, r); }, 493, kNothing, {}},
  {"create DB record of 16000", [](int32_t h, VADReply*) { static const std::string d(16000, 'd'); return VADCreateDBRECProperties(h, "CUST", "K1", 16000, d.data()); }, 0, 1068, F<13>("CUST") + F<50>("K1") + i32(16000) + std::string(16000, 'd') + std::string(1, '\0')},
  {"create DB record of 16001", [](int32_t h, VADReply*) { static const std::string d(16001, 'd'); return VADCreateDBRECProperties(h, "CUST", "K1", 16001, d.data()); }, 494, kNothing, {}},
  {"set DB record", [](int32_t h, VADReply*) { return VADSetDBRECProperties(h, "CUST", "K1", 2, "xy"); }, 0, 1074, F<13>("CUST") + F<50>("K1") + i32(2) + std::string("xy\0", 3)},
  {"set DB record no data", [](int32_t h, VADReply*) { return VADSetDBRECProperties(h, "CUST", "K1", 2, nullptr); }, 495, kNothing, {}},
  {"release DB key", [](int32_t h, VADReply*) { return VADReleaseDBAccess(h, "CUST", "K1"); }, 0, 1088, rel("CUST", "K1")},
  {"release DB", [](int32_t h, VADReply*) { return VADReleaseDBAccess(h, "CUST", nullptr); }, 0, 1088, rel("CUST")},
  {"release DB empty key", [](int32_t h, VADReply*) { return VADReleaseDBAccess(h, "CUST", ""); }, 493, kNothing, {}},

  // REXX, tokenised REXX, state tables.
  {"copy TRX", [](int32_t h, VADReply*) { return VADCopyTRX(h, "R1", "R2", 1); }, 0, 1075, F<9>("R1") + F<9>("R2") + i32(1)},
  {"create TRX", [](int32_t h, VADReply*) { return VADCreateTRX(h, "R1"); }, 0, 1076, F<9>("R1")},
  {"create TRX a\\b", [](int32_t h, VADReply*) { return VADCreateTRX(h, "a\\b"); }, 492, kNothing, {}},
  {"delete TRX", [](int32_t h, VADReply*) { return VADDeleteTRX(h, "R1"); }, 0, 1077, F<9>("R1")},
  {"TRX props", [](int32_t h, VADReply* r) { return VADQueryTRXProperties(h, "R1", 2, r); }, 0, 1079, F<9>("R1") + i32(2)},
  {"release TRX", [](int32_t h, VADReply*) { return VADReleaseTRXAccess(h, "R1"); }, 0, 1088, rel("R1.trx")},
  {"copy TBT", [](int32_t h, VADReply*) { return VADCopyTBT(h, "R1", "R2", 0); }, 0, 1081, F<9>("R1") + F<9>("R2") + i32(0)},
  {"delete TBT", [](int32_t h, VADReply*) { return VADDeleteTBT(h, "R1"); }, 0, 1082, F<9>("R1")},
  {"encode TBT", [](int32_t h, VADReply*) { return VADEncodeTBT(h, "R1"); }, 0, 1083, F<9>("R1")},
  {"TBT props", [](int32_t h, VADReply* r) { return VADQueryTBTProperties(h, "R1", 0, r); }, 0, 1084, F<9>("R1") + i32(0)},
  {"release TBT", [](int32_t h, VADReply*) { return VADReleaseTBTAccess(h, "R1"); }, 0, 1088, rel("R1.tbt")},
  {"copy VPE", [](int32_t h, VADReply*) { return VADCopyVPE(h, "ST1", "ST2", 1); }, 0, 1089, F<6>("ST1") + F<6>("ST2") + i32(1)},
  {"delete VPE", [](int32_t h, VADReply*) { return VADDeleteVPE(h, "ST1"); }, 0, 1090, F<6>("ST1")},
  {"delete VPE of 6", [](int32_t h, VADReply*) { return VADDeleteVPE(h, "STATE1"); }, 492, kNothing, {}},
  {"VPE props", [](int32_t h, VADReply* r) { return VADQueryVPEProperties(h, "ST1", 1, r); }, 0, 1091, F<6>("ST1") + i32(1)},
  {"convert VPE", [](int32_t h, VADReply*) { return VADConvertVPE2TRX(h, "ST1", 1); }, 0, 1092, F<6>("ST1") + i32(1)},
  {"convert VPE options 2", [](int32_t h, VADReply*) { return VADConvertVPE2TRX(h, "ST1", 2); }, 493, kNothing, {}},
  {"release VPE", [](int32_t h, VADReply*) { return VADReleaseVPEAccess(h, "ST1"); }, 0, 1088, rel("ST1.st")},

  // Actions.
  {"copy UAD", [](int32_t h, VADReply*) { return VADCopyUAD(h, "SIXTEENCHARSXXXX", "U2"); }, 0, 1045, F<17>("SIXTEENCHARSXXXX") + F<17>("U2")},
  {"copy UAD of 17", [](int32_t h, VADReply*) { return VADCopyUAD(h, "SEVENTEENCHARSXXX", "U2"); }, 492, kNothing, {}},
  {"create UAD", [](int32_t h, VADReply*) { return VADCreateUADProperties(h, "U1", &kUad); }, 0, 1046, F<17>("U1") + raw(kUad)},
  {"set UAD", [](int32_t h, VADReply*) { return VADSetUADProperties(h, "U1", &kUad); }, 0, 1050, F<17>("U1") + raw(kUad)},
  {"set UAD no record", [](int32_t h, VADReply*) { return VADSetUADProperties(h, "U1", nullptr); }, 493, kNothing, {}},
  {"delete UAD", [](int32_t h, VADReply*) { return VADDeleteUAD(h, "U1"); }, 0, 1047, F<17>("U1")},
  {"UAD info", [](int32_t h, VADReply* r) { return VADQueryUADInfo(h, r); }, 0, 1048, {}},
  {"UAD props", [](int32_t h, VADReply* r) { return VADQueryUADProperties(h, "U1", 2, r); }, 0, 1049, F<17>("U1") + i32(2)},
  {"release UAD", [](int32_t h, VADReply*) { return VADReleaseUADAccess(h, "U1"); }, 0, 1088, rel("USERACT.TBE", "U1")},
  {"release UAD without a name", [](int32_t h, VADReply*) { return VADReleaseUADAccess(h, nullptr); }, 492, kNothing, {}},
  {"copy SAD", [](int32_t h, VADReply*) { return VADCopySAD(h, "S1", "S2"); }, 0, 1101, F<9>("S1") + F<9>("S2")},
  {"copy SAD of 9", [](int32_t h, VADReply*) { return VADCopySAD(h, "NINECHARS", "S2"); }, 492, kNothing, {}},
  {"create SAD", [](int32_t h, VADReply*) { return VADCreateSADProperties(h, "S1", &kSad); }, 0, 1102, F<9>("S1") + raw(kSad)},
  {"delete SAD", [](int32_t h, VADReply*) { return VADDeleteSAD(h, "S1"); }, 0, 1103, F<9>("S1")},
  {"SAD info", [](int32_t h, VADReply* r) { return VADQuerySADInfo(h, r); }, 0, 1104, {}},
  {"SAD props", [](int32_t h, VADReply* r) { return VADQuerySADProperties(h, "S1", 0, r); }, 0, 1105, F<9>("S1") + i32(0)},
  {"set SAD", [](int32_t h, VADReply*) { return VADSetSADProperties(h, "S1", &kSad); }, 0, 1106, F<9>("S1") + raw(kSad)},
  {"release SAD", [](int32_t h, VADReply*) { return VADReleaseSADAccess(h, "S1"); }, 0, 1088, rel("SYSACT.TBE", "S1")},

  // Context profiles.
  {"copy CP", [](int32_t h, VADReply*) { return VADCopyCP(h, k150.c_str(), "P2", 1); }, 0, 1093, F<151>(k150) + F<151>("P2") + i32(1)},
  {"copy CP of 151", [](int32_t h, VADReply*) { return VADCopyCP(h, k151.c_str(), "P2", 1); }, 492, kNothing, {}},
  {"create CP", [](int32_t h, VADReply*) { return VADCreateCP(h, "P1"); }, 0, 1094, F<151>("P1")},
  {"create CP with ..", [](int32_t h, VADReply*) { return VADCreateCP(h, "a..b"); }, 492, kNothing, {}},
  {"delete CP", [](int32_t h, VADReply*) { return VADDeleteCP(h, "P1"); }, 0, 1095, F<151>("P1")},
  {"delete CP contexts", [](int32_t h, VADReply*) { return VADDeleteCPContexts(h, "P1"); }, 0, 1096, F<151>("P1")},
  {"CP contexts", [](int32_t h, VADReply* r) { return VADQueryCPContexts(h, "P1", r); }, 0, 1097, F<151>("P1")},
  {"CP contexts 2", [](int32_t h, VADReply* r) { return VADQueryCPContexts2(h, "P1", r); }, 0, 1108, F<151>("P1")},
  {"CP info", [](int32_t h, VADReply* r) { return VADQueryCPInfo(h, r); }, 0, 1098, i32(0)},
  {"CP info next", [](int32_t h, VADReply* r) { return VADQueryNextCPInfo(h, r, 5); }, 0, 1098, i32(5)},
  {"CP props", [](int32_t h, VADReply* r) { return VADQueryCPProperties(h, "P1", 2, r); }, 0, 1099, F<151>("P1") + i32(2)},
  {"release CP", [](int32_t h, VADReply*) { return VADReleaseCPAccess(h, "P1"); }, 0, 1088, rel("P1.kqc")},
};
// clang-format on

TEST(ApsclRequests, EachCallSendsItsRequestOrNothing) {
  Backend b;
  Session s(b);
  ASSERT_EQ(s.rc, 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = b.sent();
    VADReply r = nullptr;
    EXPECT_EQ(c.call(s.h, &r), c.rc);
    const std::vector<gsfake::Request> sent = b.requests();
    if (c.code == kNothing) {
      EXPECT_EQ(sent.size(), before);
      continue;
    }
    ASSERT_EQ(sent.size(), before + 1);
    const gsfake::Request& q = sent.back();
    EXPECT_EQ(q.server(), "APPSTOR ");
    EXPECT_EQ(q.hdr.sFunc, c.code);
    EXPECT_EQ(q.hdr.usMaxReply, VAD_MAX_REPLY);
    EXPECT_EQ(q.text(), c.data);
  }
}

// The reply pointer of every call that hands one out points at the reply,
// also when its return code is not 0.
TEST(ApsclRequests, ReplyPointersPointAtTheReplyWhateverItsCode) {
  Backend b;
  Session s(b);
  ASSERT_EQ(s.rc, 0);
  for (const int32_t code : {0, VAD_RC_NOT_FOUND, VAD_RC_LOCKED}) {
    b.script([code](const gsfake::Request&) { return reply(code, "tail"); });
    for (const Case& c : kCases) {
      if (c.code == kNothing || c.rc != 0) continue;
      VADReply r = nullptr;
      const int16_t rc = c.call(s.h, &r);
      if (r == nullptr) continue;  // a call without a reply pointer
      SCOPED_TRACE(c.what);
      EXPECT_EQ(rc, code);
      EXPECT_EQ(*static_cast<const int32_t*>(r), code);
      EXPECT_EQ(std::string(static_cast<const char*>(r) + 4, 4), "tail");
    }
  }
}

}  // namespace apscl_requests_test
}  // namespace
