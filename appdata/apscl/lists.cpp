// Calls whose request or answer is more than fixed fields: the
// configuration words, text segment data, VLM statements and context
// profiles (lists sent in one request).
#include <algorithm>

#include "apscl_int.h"

namespace apscl {
namespace {

#define L_CHECKS \
  {0, Ck::appl, 492}, {1, Ck::lang, 493}, { 2, Ck::obj, 494 }

constexpr Check kConfigC[] = {{0, Ck::words, 492}, {1, Ck::given, 493}};
constexpr Op kConfig{"VADQueryConfigInfo", VAD_RQ_QUERY_CONFIG_INFO, 0, kConfigC, {}};
constexpr Check kTxsDataC[] = {L_CHECKS, {3, Ck::reply, 495}};
constexpr Op kTxsData{"VADQueryTXSData", VAD_RQ_QUERY_TXS_DATA, 0, kTxsDataC, {}};
constexpr Check kSetTxsC[] = {
    L_CHECKS, {3, Ck::given, 495}, {4, Ck::txs_len, 496}, {5, Ck::given, 497}};
constexpr Op kSetTxs{"VADSetTXSData", VAD_RQ_SET_TXS_DATA, 0, kSetTxsC, {}};
constexpr Check kSetVlmC[] = {L_CHECKS, {3, Ck::given, 495}, {4, Ck::given, 496}};
#undef L_CHECKS
constexpr Op kSetVlm{"VADSetVLMStatements", VAD_RQ_SET_VLM_STMTS, 0, kSetVlmC, {}};
constexpr Check kSetCpC[] = {{0, Ck::cp150, 492}, {1, Ck::given, 493}};
constexpr Op kSetCp{"VADSetCPContexts", VAD_RQ_SET_CP_CONTEXTS, 0, kSetCpC, {}};
constexpr Op kSetCp2{"VADSetCPContexts2", VAD_RQ_SET_CP_CONTEXTS2, 0, kSetCpC, {}};

void put_key(uint8_t* area, const Arg* a) {
  put_text(area, offsetof(VADObjKey, appl), VAD_APPL_LEN, a[0].s);
  put_text(area, offsetof(VADObjKey, lang), VAD_LANG_LEN, a[1].s);
  put_text(area, offsetof(VADObjKey, name), VAD_NAME_LEN, a[2].s);
}

int16_t config(Session& s, const Arg* a) {
  put_text(begin(s), 0, VAD_WORDS_LEN, a[0].s);
  const int16_t rc = send(s, VAD_RQ_QUERY_CONFIG_INFO, VAD_WORDS_LEN);
  if (!s.replied) return rc;
  // At most 128 characters of the answer, within the reply, and a NUL.
  const std::size_t room = s.reply_length > 4 ? s.reply_length - 4u : 0u;
  const char* answer = reinterpret_cast<const char*>(s.area() + offsetof(VADRpConfig, answer));
  const std::size_t n = ::strnlen(answer, std::min<std::size_t>(room, VAD_CONFIG_ANSWER_SIZE - 1));
  char* out = const_cast<char*>(static_cast<const char*>(a[1].p));
  std::memcpy(out, answer, n);
  out[n] = '\0';
  return rc;
}

int16_t txs_data(Session& s, const Arg* a) {
  put_key(begin(s), a);
  const int16_t rc = send(s, VAD_RQ_QUERY_TXS_DATA, sizeof(VADObjKey));
  if (!s.replied) return rc;
  const int32_t n = i32_at(s.area(), offsetof(VADRpText, n));
  const std::size_t end = sizeof(VADRpText) + static_cast<std::size_t>(n);
  // The NUL behind the text, where the text lies within the reply and the area.
  if (rc == 0 && n >= 0 && end < kArea && end <= s.reply_length) s.area()[end] = 0;
  *a[3].out = s.area();
  return rc;
}

int16_t set_txs(Session& s, const Arg* a) {
  uint8_t* area = begin(s);
  put_key(area, a);
  std::memcpy(area + offsetof(VADRqTXSData, props), a[5].p, sizeof(VADTXSProperties));
  const auto n = static_cast<std::size_t>(a[4].i);
  put_i32(area, offsetof(VADRqTXSData, n), a[4].i);
  std::memcpy(area + sizeof(VADRqTXSData), a[3].p, n);
  return send(s, VAD_RQ_SET_TXS_DATA, sizeof(VADRqTXSData) + n + 1);
}

// Copies the records of a list behind `at`, at most `limit`: the count, or
// -1 when records remain (then nothing may be sent).
template <typename Node, typename Record>
int32_t copy_list(const void* list, Record Node::*member, uint8_t* at, int32_t limit) {
  int32_t count = 0;
  for (auto* n = static_cast<const Node*>(list); n != nullptr; n = n->next, ++count) {
    if (count == limit) return -1;
    std::memcpy(at + sizeof(Record) * static_cast<std::size_t>(count), &(n->*member),
                sizeof(Record));
  }
  return count;
}

int16_t set_vlm(Session& s, const Arg* a) {
  uint8_t* area = begin(s);
  put_key(area, a);
  std::memcpy(area + offsetof(VADRqVLMStmts, props), a[4].p, sizeof(VADVLMProperties));
  const int32_t count =
      copy_list(a[3].p, &VADVLMStmtNode::stmt, area + sizeof(VADRqVLMStmts), VAD_MAX_VLM_STMTS);
  if (count < 0) return VAD_RC_TOO_MUCH;
  put_i32(area, offsetof(VADRqVLMStmts, count), count);
  return send(s, VAD_RQ_SET_VLM_STMTS,
              sizeof(VADRqVLMStmts) + sizeof(VADVLMStatement) * static_cast<std::size_t>(count));
}

// A profile's contexts of one form in one request (at most `limit`).
template <typename Node, typename Record>
int16_t set_contexts(Session& s, const Arg* a, Record Node::*member, int32_t limit, int16_t code) {
  uint8_t* area = begin(s);
  put_text(area, 0, VAD_CP_LEN, a[0].s);
  const int32_t count = copy_list(a[1].p, member, area + sizeof(VADRqCPValue), limit);
  if (count < 0) return VAD_RC_TOO_MUCH;
  put_i32(area, offsetof(VADRqCPValue, value), count);
  return send(s, code, sizeof(VADRqCPValue) + sizeof(Record) * static_cast<std::size_t>(count));
}

}  // namespace
}  // namespace apscl

using namespace apscl;

extern "C" {

int16_t VADQueryConfigInfo(int32_t h, const char* words, char* answer) {
  return run_with(kConfig, h, {words, static_cast<const void*>(answer)}, config);
}

int16_t VADQueryTXSData(int32_t h, const char* appl, const char* lang, const char* name,
                        VADReply* reply) {
  return run_with(kTxsData, h, {appl, lang, name, reply}, txs_data);
}

int16_t VADSetTXSData(int32_t h, const char* appl, const char* lang, const char* name,
                      const char* text, int32_t length, const VADTXSProperties* props) {
  return run_with(kSetTxs, h, {appl, lang, name, static_cast<const void*>(text), length, props},
                  set_txs);
}

int16_t VADSetVLMStatements(int32_t h, const char* appl, const char* lang, const char* name,
                            const VADVLMStmtNode* list, const VADVLMProperties* props) {
  return run_with(kSetVlm, h, {appl, lang, name, list, props}, set_vlm);
}

int16_t VADSetCPContexts(int32_t h, const char* name, const VADCPContextNode* list) {
  return run_with(kSetCp, h, {name, list}, [](Session& s, const Arg* a) {
    return set_contexts(s, a, &VADCPContextNode::ctx, VAD_MAX_CP_CONTEXTS, VAD_RQ_SET_CP_CONTEXTS);
  });
}

int16_t VADSetCPContexts2(int32_t h, const char* name, const VADCPContext2Node* list) {
  return run_with(kSetCp2, h, {name, list}, [](Session& s, const Arg* a) {
    return set_contexts(s, a, &VADCPContext2Node::ctx, VAD_MAX_CP_CONTEXTS2,
                        VAD_RQ_SET_CP_CONTEXTS2);
  });
}

}  // extern "C"
