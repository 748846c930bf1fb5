// Node-management queries: each sends one request and hands out the
// node's response record.
#include <cstring>
#include <ctime>

#include "req_int.h"

namespace nodap {

namespace {

// The answer of a node that cannot be reached: one node entry, state 8.
int32_t local_answer(int16_t h, void** resp, PmTexts pm) {
  Session* s = slot(h);
  if (s == nullptr) return NODAP_RC_BAD_SESSION;
  if (!s->local_answer) {
    s->local_answer = std::make_unique<std::uint8_t[]>(NODAP_BUFFER_SIZE);
  }
  std::uint8_t* r = s->local_answer.get();
  std::memset(r, 0, NODAP_BUFFER_SIZE);
  put32(r, NMR_OFF_TYPE, NMR_NODE_INFO);
  put32(r, NMR_NI_COUNT, 1);
  int32_t rc = PrepStrBld(r, NODAP_BUFFER_SIZE);
  if (rc != 0) return rc;
  void* blk = nmr_block(r);
  std::uint8_t* e = r + NMR_NI_ENTRY0;
  const char* lang = screen_language();
  const int32_t now = static_cast<int32_t>(std::time(nullptr));
  NM_TIMEDATE td{};
  TimeDate(now, &td, 2);
  put32(e, NMR_NE_STATE, NMR_STATE_NOT_AVAILABLE);
  put32(e, NMR_NE_CONN, 0);
  put32(e, NMR_NE_PWD, 0);
  put32(e, NMR_NE_HEALTH, -1);
  put32(e, NMR_NE_NOW, now);
  put32(e, NMR_NE_START, 0);
  put32(e, NMR_NE_PENDING, 0);
  put32(e, NMR_NE_LEVEL, 0);
  struct Text {
    int field;
    const char* text;
  };
  const Text texts[] = {
      {NMR_NE_NAME, s->node}, {NMR_NE_CONNTEXT, ""},        {NMR_NE_PWDTEXT, ""},
      {NMR_NE_DESC, ""},      {NMR_NE_NOWTIME, td.achTime}, {NMR_NE_NOWDATE, td.achDate},
      {NMR_NE_STARTTIME, ""}, {NMR_NE_STARTDATE, ""},       {NMR_NE_PENDTIME, ""},
      {NMR_NE_PENDDATE, ""},  {NMR_NE_LEVELTEXT, ""},
  };
  rc = AddStatStr(blk, e + NMR_NE_STATETEXT, NMR_STATE_NOT_AVAILABLE, lang);
  for (const Text& t : texts) {
    if (rc != 0) break;
    rc = AddString(blk, t.text, e + t.field);
  }
  if (rc != 0) return rc;
  if (pm == nullptr) {
    *resp = r;
    return 0;
  }
  return CopyStrRespPM(r, resp, pm);
}

}  // namespace

int32_t QueryNodesInfoInt(int16_t h, void** resp, PmTexts pm) {
  Session* s = slot(h);
  if (s == nullptr) return NODAP_RC_BAD_SESSION;
  if (s->server_session <= 0) {
    trace_event("Retry ZOZ OpnsSesGSE()");
    reopen_session(*s);
  }
  if (s->server_session <= 0) {
    trace_event("ZOZ not responding, show unavailable");
    return local_answer(h, resp, pm);
  }
  void* record = nullptr;
  int32_t rc = send_query(h, s->node, -4300, 0, 124, false, &record, nullptr);
  if (rc != 0) return rc;
  auto* r = static_cast<std::uint8_t*>(record);
  const int32_t count = get32(r, NMR_NI_COUNT);
  trace_event("Node quan", count);
  for (int32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = r + NMR_NI_ENTRY0 + static_cast<int64_t>(i) * NMR_NI_ENTRY_SIZE;
    if (e + NMR_NI_ENTRY_SIZE > r + NODAP_MAX_REPLY) break;
    const char* name = nmr_text(r, static_cast<uint32_t>(e - r) + NMR_NE_NAME);
    if (name == nullptr || *name == '\0') continue;
    char node[9] = {};
    std::memcpy(node, name, strnlen(name, 8));
    int index = 0;
    if (FindNodeIndex(h, node, &index) == 0) s->node_table[index].level = get32(e, NMR_NE_LEVEL);
  }
  if (pm == nullptr) {
    *resp = record;
    return 0;
  }
  return CopyStrRespPM(record, resp, pm);
}

int32_t QueryNodeDetailInt(int16_t h, const char* node, void** resp, PmTexts pm) {
  return send_query(h, node, -4301, 0, 396, false, resp, pm);
}

int32_t QueryServerPathInfoInt(int16_t h, const char* node, void** resp, PmTexts pm) {
  return send_query(h, node, -4340, 0, 104, false, resp, pm);
}

int32_t QueryClientPathInfoInt(int16_t h, const char* node, void** resp, PmTexts pm) {
  return send_query(h, node, -4341, 0, 92, false, resp, pm);
}

int32_t QueryServerPathDetailInt(int16_t h, const char* node, const char* server, int32_t path,
                                 void** resp, PmTexts pm) {
  std::uint8_t* d = request_data(h);
  if (d == nullptr) return NODAP_RC_NO_SESSION;
  std::memset(d, 0, 29);
  put_operator(h, d);
  pad_name(reinterpret_cast<char*>(d + kOffServer), server);
  put32(d, kOffMenu, path);
  return send_query(h, node, -4342, 29, 178, false, resp, pm);
}

int32_t QueryClientPathDetailInt(int16_t h, const char* node, int32_t path, void** resp,
                                 PmTexts pm) {
  std::uint8_t* d = request_data(h);
  if (d == nullptr) return NODAP_RC_NO_SESSION;
  std::memset(d, 0, 21);
  put_operator(h, d);
  put32(d, kOffNumber, path);
  return send_query(h, node, -4343, 21, 178, false, resp, pm);
}

int32_t QueryServerUIInt(int16_t h, const char* node, const char* server, void** resp, PmTexts pm) {
  std::uint8_t* d = request_data(h);
  if (d == nullptr) return NODAP_RC_NO_SESSION;
  std::memset(d, 0, 289);  // the operator name field stays empty
  pad_name(reinterpret_cast<char*>(d + kOffServer), server);
  put32(d, kOffFirstRow, 1);
  return send_query(h, node, -4302, 289, 372, false, resp, pm);
}

int32_t QueryServerDetailInt(int16_t h, const char* node, const char* server, int32_t first_row,
                             void** resp, PmTexts pm) {
  std::uint8_t* d = request_data(h);
  if (d == nullptr) return NODAP_RC_NO_SESSION;
  std::memset(d, 0, 289);
  put_operator(h, d);
  pad_name(reinterpret_cast<char*>(d + kOffServer), server);
  put32(d, kOffFirstRow, first_row);
  return send_query(h, node, -4303, 289, 136, true, resp, pm);
}

int32_t MenuSelServResInt(int16_t h, const char* node, const char* server, int32_t menu,
                          const void* selection, void** resp, int32_t first_row, PmTexts pm) {
  std::uint8_t* d = request_data(h);
  if (d == nullptr) return NODAP_RC_NO_SESSION;
  std::memset(d, 0, 289);
  put_operator(h, d);
  pad_name(reinterpret_cast<char*>(d + kOffServer), server);
  put32(d, kOffMenu, menu);
  std::memcpy(d + kOffSelect, selection, kSelectSize);
  put32(d, kOffFirstRow, first_row);
  return send_query(h, node, -4304, 289, 40, true, resp, pm);
}

int32_t QueryPathTraceInt(int16_t h, const char* node, int32_t path, void** resp, PmTexts pm) {
  std::uint8_t* d = request_data(h);
  if (d == nullptr) return NODAP_RC_NO_SESSION;
  std::memset(d, 0, 21);
  put_operator(h, d);
  put32(d, kOffNumber, path);
  return send_query(h, node, -4314, 21, 50, false, resp, pm);
}

int32_t QueryTimeInt(int16_t h, const char* node, int16_t function, void** resp, PmTexts pm) {
  std::uint8_t* d = request_data(h);
  if (d == nullptr) return NODAP_RC_NO_SESSION;
  std::memset(d, 0, kOperOnly);
  put_operator(h, d);
  return send_query(h, node, function, kOperOnly, 70, false, resp, pm);
}

int32_t QuerySysLogTopInt(int16_t h, const char* node, int32_t log, int32_t lines, void** resp,
                          PmTexts pm) {
  std::uint8_t* d = request_data(h);
  if (d == nullptr) return NODAP_RC_NO_SESSION;
  std::memset(d, 0, 25);
  put_operator(h, d);
  put32(d, kOffNumber, log);
  put32(d, kOffCount, lines);
  return send_query(h, node, -4325, 25, 48, false, resp, pm);
}

int32_t NodeOpSysCmdInt(int16_t h, const char* node, const char* command, void** resp, PmTexts pm) {
  const std::size_t n = std::strlen(command);
  std::uint8_t* d = request_data(h);
  if (d == nullptr) return NODAP_RC_NO_SESSION;
  put_operator(h, d);
  std::memcpy(d + kOperField, command, n + 1);
  return send_query(h, node, -4338, static_cast<uint16_t>(n + 18), 48, false, resp, pm);
}

}  // namespace nodap

using namespace nodap;

namespace {

// Longest command text: the request must fit in the session buffer with
// its token.
constexpr std::size_t kCommandMax = static_cast<std::size_t>(kMaxRequestData) - 18;

}  // namespace

extern "C" {

int32_t QueryNodesInfo(int16_t handle, void** response) {
  Flow f("QueryNodesInfo");
  int32_t rc = validate_session(handle, true);
  if (rc != 0) return f.ret(rc);
  if (response == nullptr) return f.ret(kArg1);
  return f.ret(QueryNodesInfoInt(handle, response, nullptr));
}

int32_t QueryNodeDetail(int16_t handle, const char* node, void** response) {
  Flow f("QueryNodeDetail");
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  if (response == nullptr) return f.ret(kArg3);
  return f.ret(QueryNodeDetailInt(handle, node, response, nullptr));
}

int32_t QueryServerPathInfo(int16_t handle, const char* node, void** response) {
  Flow f("QueryServerPathInfo");
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  if (response == nullptr) return f.ret(kArg3);
  return f.ret(QueryServerPathInfoInt(handle, node, response, nullptr));
}

int32_t QueryClientPathInfo(int16_t handle, const char* node, void** response) {
  Flow f("QueryClientPathInfo");
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  if (response == nullptr) return f.ret(kArg3);
  return f.ret(QueryClientPathInfoInt(handle, node, response, nullptr));
}

int32_t QueryServerPathDetail(int16_t handle, const char* node, const char* server, int32_t path,
                              void** response) {
  Flow f("QueryServerPathDetail");
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  if (!name_ok(server)) return f.ret(kArg3);
  if (path >= 512) return f.ret(kArg4);
  if (response == nullptr) return f.ret(kArg5);
  return f.ret(QueryServerPathDetailInt(handle, node, server, path, response, nullptr));
}

int32_t QueryClientPathDetail(int16_t handle, const char* node, int32_t path, void** response) {
  Flow f("QueryClientPathDetail");
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  if (path == 0 || path >= 512) return f.ret(kArg3);
  if (response == nullptr) return f.ret(kArg4);
  return f.ret(QueryClientPathDetailInt(handle, node, path, response, nullptr));
}

int32_t QueryServerUI(int16_t handle, const char* node, const char* server, void** response) {
  Flow f("QueryServerUI");
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  if (!name_ok(server)) return f.ret(kArg3);
  if (response == nullptr) return f.ret(kArg4);
  return f.ret(QueryServerUIInt(handle, node, server, response, nullptr));
}

int32_t QueryServerDetail(int16_t handle, const char* node, const char* server, int32_t first_row,
                          void** response) {
  Flow f("QueryServerDetail");
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  if (!name_ok(server)) return f.ret(kArg3);
  if (first_row == 0) return f.ret(kArg4);
  if (response == nullptr) return f.ret(kArg5);
  return f.ret(QueryServerDetailInt(handle, node, server, first_row, response, nullptr));
}

int32_t MenuSelServResE(int16_t handle, const char* node, const char* server, int32_t menu,
                        const void* selection, void** response, int32_t first_row) {
  Flow f("MenuSelServResE");
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  if (!name_ok(server)) return f.ret(kArg3);
  if (menu < 0) return f.ret(kArg4);
  if (selection == nullptr) return f.ret(kArg5);
  if (response == nullptr) return f.ret(kArg6);
  return f.ret(
      MenuSelServResInt(handle, node, server, menu, selection, response, first_row, nullptr));
}

int32_t MenuSelServRes(int16_t handle, const char* node, const char* server, int32_t menu,
                       const void* selection, void** response) {
  return MenuSelServResE(handle, node, server, menu, selection, response, 1);
}

int32_t QueryPathTrace(int16_t handle, const char* node, int32_t path, void** response) {
  Flow f("QueryPathTrace");
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  if (path < 0 || path > 511) return f.ret(kArg3);
  if (response == nullptr) return f.ret(kArg4);
  return f.ret(QueryPathTraceInt(handle, node, path, response, nullptr));
}

int32_t QueryLocalTime(int16_t handle, const char* node, void** response) {
  Flow f("QueryLocalTime");
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  if (response == nullptr) return f.ret(kArg3);
  return f.ret(QueryTimeInt(handle, node, -4320, response, nullptr));
}

int32_t QueryStateChgTime(int16_t handle, const char* node, void** response) {
  Flow f("QueryStateChgTime");
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  if (response == nullptr) return f.ret(kArg3);
  return f.ret(QueryTimeInt(handle, node, -4321, response, nullptr));
}

int32_t QuerySuspendResume(int16_t handle, const char* node, void** response) {
  Flow f("QuerySuspendResume");
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  if (response == nullptr) return f.ret(kArg3);
  return f.ret(QueryTimeInt(handle, node, -4329, response, nullptr));
}

int32_t QuerySysLogTop(int16_t handle, const char* node, int32_t log, int32_t lines,
                       void** response) {
  Flow f("QuerySysLogTop");
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  if (log != 20 && log != 30 && log != 40 && log != 50 && log != 60) return f.ret(kArg3);
  if (lines <= 0) return f.ret(kArg4);
  if (response == nullptr) return f.ret(kArg5);
  return f.ret(QuerySysLogTopInt(handle, node, log, lines, response, nullptr));
}

int32_t NodeOpSysCmd(int16_t handle, const char* node, const char* command, void** response) {
  Flow f("NodeOpSysCmd");
  if (int32_t rc = open_session(handle); rc != 0) return f.ret(rc);
  if (!name_ok(node)) return f.ret(kArg2);
  if (!text_len_ok(command, 1, kCommandMax)) return f.ret(kArg3);
  if (response == nullptr) return f.ret(kArg4);
  return f.ret(NodeOpSysCmdInt(handle, node, command, response, nullptr));
}

}  // extern "C"
