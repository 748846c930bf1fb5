// A local server plug-in for tests of the running node. Every entry call
// is appended to "TSTECHO.LOG" in the current directory as one line:
//   init <server> <quantity> | start <server> | term <server> <instance>
//   server <server> <instance> <function> | netmgr <server> <instance> <function>
// Function codes of `server`:
//   1  echo the data (reply length = data length, at most the maximum reply)
//   2  answer 0 and claim a reply length of 65535
//   3  fast path: data = target server (8), function (int16), request data;
//      binds a fast-path path to the target, sends the request, unbinds and
//      answers with the target's reply code and data
//   4  answer the instance index (int32) and the path's name (8)
//   7  answer the 16-byte client text of the path's extension
// Any other code is answered with 0 and no data.
// While a file "TERM.WAIT" is in the current directory, `term` waits for
// it to go (at most a minute), so a test can hold a node in its stop.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "fpclient.h"
#include "locsrv.h"
#include "modbind.h"

namespace {

std::mutex g_lock;

std::string name_of(const PATH_ENTRY* e) {
  std::string s(e->name, PE_NAME_LEN);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void log_line(const std::string& line) {
  std::lock_guard<std::mutex> g(g_lock);
  if (FILE* f = std::fopen("TSTECHO.LOG", "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

uint8_t* data_of(GS_HDR* r) { return reinterpret_cast<uint8_t*>(r) + GS_HDR_SIZE; }

void answer(GS_HDR* r, int16_t code, const void* data, size_t length) {
  if (length > r->usMaxReply) length = r->usMaxReply;
  if (length != 0) std::memmove(data_of(r), data, length);
  r->sFunc = code;
  r->usMaxReply = static_cast<uint16_t>(length);
}

// A request to another server through a fast-path path of the node.
void through_fast_path(GS_HDR* r, PATH_ENTRY* entry) {
  if (r->usDataLen < GS_NAME_LEN + 2) return answer(r, 900, nullptr, 0);
  PATH_ENTRY* node = fpclient::node_path_of(entry);
  PATH_ENTRY* fp = fpclient::claim(node, "TSTECHO");
  if (fp == nullptr) return answer(r, 901, nullptr, 0);
  GS_HDR* q = fp->path_buff_ptr;
  auto send = [&](int16_t function, const void* data, uint16_t length) {
    std::memcpy(q->achServer, data_of(r), GS_NAME_LEN);
    q->sFunc = function;
    q->usDataLen = length;
    q->bFormat = GS_FMT_ASCII;
    q->bSpare = 0;
    q->usMaxReply = static_cast<uint16_t>(fp->maximum);
    if (length != 0) std::memmove(data_of(q), data, length);
    fpclient::call(node, fp);
    return q->sFunc;
  };
  int16_t function;
  std::memcpy(&function, data_of(r) + GS_NAME_LEN, 2);
  const uint16_t length = static_cast<uint16_t>(r->usDataLen - GS_NAME_LEN - 2);
  const int16_t bound = send(GS_FN_BIND, nullptr, 0);
  int16_t code = bound;
  uint16_t reply = 0;
  if (bound == 0) {
    code = send(function, data_of(r) + GS_NAME_LEN + 2, length);
    reply = q->usMaxReply;
    std::string copy(reinterpret_cast<char*>(data_of(q)), reply);
    send(GS_FN_UNBIND, nullptr, 0);
    fpclient::release(node, fp);
    return answer(r, code, copy.data(), copy.size());
  }
  fpclient::release(node, fp);
  answer(r, code, nullptr, 0);
}

}  // namespace

extern "C" {

int32_t init(int32_t quantity, uint8_t*, const char*, PATH_ENTRY* entry) {
  log_line("init " + name_of(entry) + " " + std::to_string(quantity));
  return 0;
}
VS_PLUGIN_EXPORT(init, LS_INIT_FN);

int32_t start(uint8_t*, PATH_ENTRY* entry) {
  log_line("start " + name_of(entry));
  return 0;
}
VS_PLUGIN_EXPORT(start, LS_START_FN);

int32_t term(uint8_t*, PATH_ENTRY* entry) {
  log_line("term " + name_of(entry) + " " + std::to_string(entry->instance));
  for (int i = 0; i < 6000 && ::access("TERM.WAIT", F_OK) == 0; ++i) ::usleep(10000);
  return 0;
}
VS_PLUGIN_EXPORT(term, LS_TERM_FN);

void server(GS_HDR* r, int32_t instance, uint8_t*, PATH_ENTRY* entry) {
  log_line("server " + name_of(entry) + " " + std::to_string(instance) + " " +
           std::to_string(r->sFunc));
  switch (r->sFunc) {
    case 1:
      return answer(r, 0, data_of(r), r->usDataLen);
    case 2:
      r->sFunc = 0;
      r->usMaxReply = 0xFFFF;
      return;
    case 3:
      return through_fast_path(r, entry);
    case 4: {
      uint8_t out[4 + GS_NAME_LEN];
      std::memcpy(out, &instance, 4);
      std::memcpy(out + 4, entry->name, GS_NAME_LEN);
      return answer(r, 0, out, sizeof out);
    }
    case 7:
      return answer(r, 0, entry->ext != nullptr ? entry->ext->client : "", 16);
    default:
      return answer(r, 0, nullptr, 0);
  }
}
VS_PLUGIN_EXPORT(server, LS_SERVER_FN);

void netmgr(GS_HDR* r, int32_t instance, uint8_t*, PATH_ENTRY* entry) {
  log_line("netmgr " + name_of(entry) + " " + std::to_string(instance) + " " +
           std::to_string(r->sFunc));
  r->sFunc = 0;
  r->usMaxReply = 0;
}
VS_PLUGIN_EXPORT(netmgr, LS_NETMGR_FN);

// The simple interface.
void SIMPLE(GS_HDR* r, PATH_ENTRY* entry) {
  log_line("simple " + name_of(entry) + " " + std::to_string(r->sFunc));
  answer(r, 0, data_of(r), r->usDataLen);
}
VS_PLUGIN_EXPORT(SIMPLE, LS_ENTRY_FN);

}  // extern "C"
