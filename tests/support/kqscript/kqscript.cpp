// kqscript: a scripted speech support process for the tests of the speech
// server. Started as "kqscript nnn <switches> <flags>", it maps its slot,
// opens its three events and serves requests by the script
// "$KQSCRIPT_DIR/script", read anew for every request. Each line:
//
//   <code|*> [@nnn] word...       the first line matching the request wins
//   deaf [@nnn]                   the end event is not waited for
//
// Words: rc=N (return code), len=N (response length), byte=N (response
// fill), echo (the request as response), log=N (N log messages numbered
// 5308), rawlen=N (responselength as written), rawlog=N (numlogmsg as
// written, inserts without NUL), die (exit 7 at once), hang (never answer),
// status=N (the slot's status word), i32=OFF:N and text=OFF:WORD (a value
// or a text with its NUL put into the response at offset OFF, within its
// length). Without a matching line the answer is
// 0 with a 4-byte result 0; request 100 also assigns the session (status 3,
// the application name, attaches + 1).
//
// Without KQSCRIPT_DIR it echoes every request (return code 0, the request
// as the response) and writes no file: the benchmarks' support process.
//
// It records each start ("$KQSCRIPT_DIR/kqnnn.start": "start <args>") and
// each request before answering it ("$KQSCRIPT_DIR/kqnnn.rec": "<code>
// <length> <hex bytes>"), and ends on its end event (closing what it holds)
// or when the server's process ends.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kqslot.h"
#include "sysk_pevent.h"
#include "sysk_sem.h"

namespace {

std::string g_dir;
int g_index = 0;

std::string file(const char* suffix) {
  char n[32];
  std::snprintf(n, sizeof n, "/kq%03d.%s", g_index, suffix);
  return g_dir + n;
}

void append(const char* suffix, const std::string& line) {
  const int fd = ::open(file(suffix).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string l = line + "\n";
  if (::write(fd, l.data(), l.size()) < 0) std::perror("kqscript");
  ::close(fd);
}

// A value or a text put into the response.
struct Put {
  std::uint32_t offset = 0;
  bool text = false;
  std::string value;
};

struct Action {
  int rc = 0, len = 4, byte = 0, log = 0, rawlen = -1, rawlog = -1, status = -1;
  bool echo = false, die = false, hang = false, matched = false;
  std::vector<Put> puts;
};

// "OFF:VALUE" of an i32= or text= word.
Put parse_put(const std::string& v, bool text) {
  Put p;
  const auto colon = v.find(':');
  p.offset = static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
  p.text = text;
  p.value = colon != std::string::npos ? v.substr(colon + 1) : "";
  return p;
}

bool for_me(std::istringstream& in, std::string& word) {
  if (!(in >> word)) return true;
  if (word[0] != '@') return true;
  const bool mine = std::atoi(word.c_str() + 1) == g_index;
  if (!(in >> word)) word.clear();
  return mine;
}

// The first script line for this request code, and whether "deaf" is set.
Action lookup(int code, bool* deaf) {
  Action a;
  std::ifstream f(g_dir + "/script");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string head, word;
    if (!(in >> head)) continue;
    if (head == "deaf") {
      std::string w;
      if (for_me(in, w)) *deaf = true;
      continue;
    }
    if (a.matched || (head != "*" && std::atoi(head.c_str()) != code)) continue;
    if (!for_me(in, word)) continue;
    a.matched = true;
    do {
      const auto eq = word.find('=');
      const std::string k = word.substr(0, eq);
      const int v = eq != std::string::npos ? std::atoi(word.c_str() + eq + 1) : 0;
      if (k == "rc") a.rc = v;
      if (k == "len") a.len = v;
      if (k == "byte") a.byte = v;
      if (k == "log") a.log = v;
      if (k == "rawlen") a.rawlen = v;
      if (k == "rawlog") a.rawlog = v;
      if (k == "status") a.status = v;
      if (k == "echo") a.echo = true;
      if (k == "die") a.die = true;
      if (k == "hang") a.hang = true;
      if (k == "i32" || k == "text") a.puts.push_back(parse_put(word.substr(eq + 1), k == "text"));
    } while (in >> word);
  }
  return a;
}

void record(const std::uint8_t* slot) {
  const int code = kq::get_i16(slot, kq::slot::function);
  std::uint32_t len = kq::get_u32(slot, kq::slot::requestlength);
  if (len > kq::kMaxData) len = kq::kMaxData;
  std::string line = std::to_string(code) + " " + std::to_string(len) + " ";
  static const char hex[] = "0123456789abcdef";
  for (std::uint32_t i = 0; i < len; ++i) {
    const std::uint8_t b = slot[kq::slot::request + i];
    line += hex[b >> 4];
    line += hex[b & 15];
  }
  append("rec", line);
}

void assign(std::uint8_t* slot) {
  kq::RecordReader r(slot + kq::slot::request, kq::get_u32(slot, kq::slot::requestlength));
  const auto name = r.text(kq::kInitSessionReq["applic"]);
  std::memset(slot + kq::slot::applic, 0, kq::kApplicName);
  if (name) std::memcpy(slot + kq::slot::applic, name->data(), name->size());
  kq::put_i32(slot, kq::slot::status, kq::kAssigned);
  kq::put_i32(slot, kq::slot::attaches, kq::get_i32(slot, kq::slot::attaches) + 1);
}

// Writes the answer; false when none is to be given.
bool answer(std::uint8_t* slot, const Action& a) {
  const int code = kq::get_i16(slot, kq::slot::function);
  if (a.die) std::_Exit(7);
  if (a.hang) return false;
  if (code == kq::kInitSession && !a.matched) assign(slot);
  if (a.status >= 0) kq::put_i32(slot, kq::slot::status, a.status);
  std::uint8_t* resp = slot + kq::slot::response;
  const std::uint32_t len =
      a.len < 0 ? 0u : (a.len > 16384 ? 16384u : static_cast<std::uint32_t>(a.len));
  std::memset(resp, a.byte, len);
  if (a.echo)
    std::memcpy(resp, slot + kq::slot::request,
                kq::get_u32(slot, kq::slot::requestlength) % (kq::kMaxData + 1));
  for (const Put& p : a.puts) {
    const std::uint32_t need = p.text ? static_cast<std::uint32_t>(p.value.size()) + 1 : 4;
    if (p.offset > len || len - p.offset < need) continue;
    if (p.text)
      std::memcpy(resp + p.offset, p.value.c_str(), need);
    else
      kq::put_i32(resp, p.offset, std::atoi(p.value.c_str()));
  }
  kq::put_u32(slot, kq::slot::responselength,
              a.rawlen >= 0 ? static_cast<std::uint32_t>(a.rawlen) : len);
  for (int i = 0; i < a.log; ++i)
    kq::add_log_msg(slot, 5308, "insert" + std::to_string(i + 1), "b");
  if (a.rawlog >= 0) {
    std::memset(slot + kq::slot::logmsgs, 'z', kq::kMaxLogMsgs * kq::kLogMsgSize);
    for (int i = 0; i < kq::kMaxLogMsgs; ++i)
      kq::put_i32(slot + kq::slot::logmsgs + i * kq::kLogMsgSize, 0, 5308);
    kq::put_i32(slot, kq::slot::numlogmsg, a.rawlog);
  }
  kq::put_i16(slot, kq::slot::retcode, static_cast<std::int16_t>(a.rc));
  kq::put_i32(slot, kq::slot::cmdprocessed, 1);
  return true;
}

void echo(std::uint8_t* slot) {
  std::uint32_t len = kq::get_u32(slot, kq::slot::requestlength);
  if (len > kq::kMaxData) len = kq::kMaxData;
  std::memcpy(slot + kq::slot::response, slot + kq::slot::request, len);
  kq::put_u32(slot, kq::slot::responselength, len);
  kq::put_i16(slot, kq::slot::retcode, 0);
  kq::put_i32(slot, kq::slot::cmdprocessed, 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strlen(argv[1]) != 3) return 99;
  g_index = std::atoi(argv[1]);
  const char* dir = std::getenv("KQSCRIPT_DIR");
  const bool scripted = dir != nullptr;
  g_dir = scripted ? dir : ".";
  std::string args = "start";
  for (int i = 1; i < argc; ++i) args += std::string(" ") + argv[i];
  if (scripted) append("start", args);

  void* mem = nullptr;
  if (cs_shmem_attach_plain(&mem, kq::kSlotMemory) != CS_RC_OK) return 98;
  auto* slot = static_cast<std::uint8_t*>(mem) + static_cast<std::size_t>(g_index) * kq::kSlotSize;
  CS_PEVENT end = -1, ans = -1, req = -1;
  char n[32];
  std::snprintf(n, sizeof n, "%s%03d", kq::kEndEvent, g_index);
  if (cs_pevent_open(&end, n) != CS_RC_OK) return 97;
  std::snprintf(n, sizeof n, "%s%03d", kq::kAnswerEvent, g_index);
  if (cs_pevent_open(&ans, n) != CS_RC_OK) return 97;
  std::snprintf(n, sizeof n, "%s%03d", kq::kRequestEvent, g_index);
  if (cs_pevent_open(&req, n) != CS_RC_OK) return 97;
  const int server =
      static_cast<int>(syscall(SYS_pidfd_open, kq::get_i32(slot, kq::slot::serverprocid), 0));

  bool deaf = false;
  if (scripted) lookup(0, &deaf);
  for (;;) {
    std::vector<CS_WAITITEM> items = {{CS_WAIT_PEVENT, req}, {CS_WAIT_PROCESS, server}};
    if (!deaf) items.push_back({CS_WAIT_PEVENT, end});
    std::int32_t index = -1;
    if (cs_wait_any(static_cast<std::uint32_t>(items.size()), items.data(), &index, -1) != CS_RC_OK)
      break;
    if (index != 0) break;
    if (kq::get_i32(slot, kq::slot::cmdprocessed) != 0) continue;
    if (!scripted) {
      echo(slot);
      cs_pevent_set(ans);
      continue;
    }
    record(slot);
    const Action a = lookup(kq::get_i16(slot, kq::slot::function), &deaf);
    if (answer(slot, a)) cs_pevent_set(ans);
  }
  cs_pevent_close(req);
  cs_pevent_close(ans);
  cs_pevent_close(end);
  cs_shmem_detach(mem);
  return 0;
}
