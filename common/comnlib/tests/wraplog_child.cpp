// Helper process of the wrap-log tests. Commands:
//   nmwrite <who> <lines>      opens the audit, statistics and application
//                              logs "AUD_<who>.LOG", "STA_<who>.LOG",
//                              "APL_<who>.LOG", posts event "<who>_OPEN",
//                              waits for "GO", writes <lines> lines to each
//                              from two threads, posts "<who>_DONE", waits
//                              for "FINISH" and closes them.
//   put <name> <type> <size> <text>
//                              opens the log, writes one message and prints
//                              "open=<rc> put=<rc> top=<rc> n=<n> <text>|..."
//   abandon <name> <type> <size> <text>
//                              opens the log, writes one message and ends
//                              without closing it.
//   cut <name> <length> [trap]
//                              opens a short log of 12800 bytes, writes "one",
//                              "two", "three", cuts the file to <length>
//                              bytes, writes "four" and "five" and prints
//                              "put=<rc> put=<rc> close=<rc>"; with "trap"
//                              the trap report handler is set before the cut.
//   stats <text>               writes <text> to the statistics log
//                              "STA.LOG" and prints the line read back.
//   trace                      opens, writes, reads and closes "TRC.LOG"
//                              (run with WRAP_TRACE set).
//   lowdisk <dir>              session log on the nearly full file system
//                              mounted at <dir>; copies its files back into
//                              the starting directory as "lowdisk.*".

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alarmlib.h"
#include "msgcat.h"
#include "nmlog.h"
#include "sessblk.h"
#include "sysk.h"
#include "trap.h"
#include "wraplog.h"

namespace {

constexpr int32_t kWait = 120000;

CS_HANDLE event(const std::string& name) {
  CS_HANDLE h = nullptr;
  if (cs_eventsem_open(&h, name.c_str(), 0) == CS_RC_OK) return h;
  std::fprintf(stderr, "cannot open event %s\n", name.c_str());
  std::exit(3);
}

// Line i of writer thread t: a body whose length and characters depend on
// i, so that a torn or mixed line shows.
std::string body(const std::string& who, int t, int i, size_t len) {
  std::string s = who + " T" + std::to_string(t) + " " + std::to_string(i) + " ";
  const char c = static_cast<char>('a' + (i + t) % 26);
  s.append(len > s.size() ? len - s.size() : 0, c);
  return s;
}

int nmwrite(const std::string& who, int lines) {
  int rc = OpnNodeMgrAudLog(12800, ("AUD_" + who + ".LOG").c_str());
  rc |= OpnNodeMgrStatsLog(12800, ("STA_" + who + ".LOG").c_str());
  rc |= OpnNodeMgrApplLog(204800, ("APL_" + who + ".LOG").c_str());
  if (rc != 0) {
    std::fprintf(stderr, "open failed\n");
    return 4;
  }
  cs_eventsem_post(event(who + "_OPEN"));
  if (cs_eventsem_wait(event("GO"), kWait) != CS_RC_OK) return 5;

  std::vector<int> failures(2, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      const std::string oper = "OPER" + std::to_string(t);
      for (int i = 0; i < lines; ++i) {
        if (PutNodeMgrAudLog(oper.c_str(),
                             body(who, t, i, 20 + static_cast<size_t>(i % 60)).c_str()) != 0)
          ++failures[t];
        if (PutNodeMgrStatsLog(body(who, t, i, 30 + static_cast<size_t>(i % 150)).c_str()) != 0)
          ++failures[t];
        if (PutNodeMgrApplLog(body(who, t, i, 100 + static_cast<size_t>(i * 37 % 3900)).c_str()) !=
            0)
          ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  cs_eventsem_post(event(who + "_DONE"));
  if (cs_eventsem_wait(event("FINISH"), kWait) != CS_RC_OK) return 6;
  rc = ClsNodeMgrAudLog() | ClsNodeMgrStatsLog() | ClsNodeMgrApplLog();
  if (failures[0] + failures[1] != 0 || rc != 0) {
    std::fprintf(stderr, "%d failed writes\n", failures[0] + failures[1]);
    return 7;
  }
  return 0;
}

int put(const char* name, int type, uint32_t size, const char* text) {
  int32_t h = -1;
  const int32_t open_rc = OpnWrapSess(&h, type, size, name);
  const int32_t put_rc = PutWrapSess(h, text);
  std::vector<char> buf(64 * WRAP_LONG_MSG_MAX);
  int32_t len = 0, n = 0;
  const int32_t top_rc = GetWrapSessTop(h, 3, buf.data(), &len, &n);
  std::printf("open=%d put=%d top=%d n=%d ", open_rc, put_rc, top_rc, n);
  std::fwrite(buf.data(), 1, static_cast<size_t>(len), stdout);
  std::printf("close=%d\n", ClsWrapSess(h));
  return 0;
}

int abandon(const char* name, int type, uint32_t size, const char* text) {
  int32_t h = -1;
  if (OpnWrapSess(&h, type, size, name) != 0 || PutWrapSess(h, text) != 0) return 4;
  std::fflush(stdout);
  _exit(0);
}

int cut(const char* name, off_t length, bool trap) {
  int32_t h = -1;
  if (OpnWrapSess(&h, WRAP_TYPE_SHORT, 12800, name) != 0) return 4;
  for (const char* m : {"one", "two", "three"})
    if (PutWrapSess(h, m) != 0) return 5;
  if (trap) cs_exceptionhandler_set(nullptr);  // in place of the guard's handler
  if (truncate(name, length) != 0) return 6;
  const int32_t four = PutWrapSess(h, "four");
  const int32_t five = PutWrapSess(h, "five");
  std::printf("put=%d put=%d close=%d\n", four, five, ClsWrapSess(h));
  return 0;
}

int stats(const char* text) {
  if (OpnNodeMgrStatsLog(12800, "STA.LOG") != 0 || PutNodeMgrStatsLog(text) != 0) return 4;
  int32_t h = -1;
  char buf[2 * WRAP_SHORT_MSG_MAX];
  int32_t len = 0, n = 0;
  if (NodeMgrStatsLogHndl(&h) != 0 || GetWrapSessTop(h, 2, buf, &len, &n) != 0 || n < 1) return 5;
  const std::string all(buf, static_cast<size_t>(len));
  const size_t end = all.rfind("\r\n");
  const size_t start = all.rfind("\r\n", end - 1);
  std::printf("%s", all.substr(start == std::string::npos ? 0 : start + 2,
                               end - (start == std::string::npos ? 0 : start + 2))
                        .c_str());
  return ClsNodeMgrStatsLog();
}

int trace() {
  int32_t h = -1;
  char buf[3 * WRAP_SHORT_MSG_MAX];
  int32_t len = 0, n = 0;
  if (OpnWrapSess(&h, WRAP_TYPE_SHORT, 12800, "TRC.LOG") != 0) return 4;
  if (PutWrapSess(h, "traced message") != 0) return 5;
  if (GetWrapSessTop(h, 3, buf, &len, &n) != 0) return 6;
  if (ClsWrapSess(h) != 0) return 7;
  return 0;
}

void copy_back(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
}

// The session log on a file system with less than 10000 bytes free. The
// catalogue and the node message log are opened in the starting
// directory first; both stay open.
int lowdisk(const std::string& dir) {
  char start[4096];
  if (getcwd(start, sizeof start) == nullptr) return 4;
  char text[512];
  if (rur_com_msg(0, SESSLOG_MSG_RESET, MSG_TO_BUFFER, text, nullptr, nullptr, nullptr) < 0)
    return 5;
  int32_t msg_log = -1;
  if (OpnNodeMgrLog(&msg_log, WRAP_TYPE_SHORT, 12800, "NODEMSG.LOG") != 0) return 6;
  int16_t registered = static_cast<int16_t>(msg_log);
  rur_init(&registered);
  if (chdir(dir.c_str()) != 0) return 7;

  // Leave between 4096 and 10000 bytes free.
  struct statvfs vfs {};
  if (statvfs(".", &vfs) != 0) return 8;
  const long long free_bytes =
      static_cast<long long>(vfs.f_bavail) * static_cast<long long>(vfs.f_frsize);
  const long long fill = (free_bytes - 8192) / 4096 * 4096;
  if (fill > 0) {
    const int fd = open("filler", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || posix_fallocate(fd, 0, fill) != 0) return 9;
    close(fd);
  }

  std::vector<unsigned char> block(SESSBLK_SIZE, 0);
  std::memcpy(block.data() + SESSBLK_SESSION_NAME, "LOWDISK", 7);
  const int32_t no_limit = -1;
  std::memcpy(block.data() + SESSBLK_LOG_MAX, &no_limit, sizeof no_limit);
  for (int i = 0; i < 3; ++i) {
    int16_t pos;
    std::memcpy(&pos, block.data() + SESSBLK_LOG_POS, sizeof pos);
    char* line =
        reinterpret_cast<char*>(block.data() + SESSBLK_LOG_RING + pos * SESSBLK_LOG_LINE_LEN);
    std::memset(line, 0, SESSBLK_LOG_LINE_LEN);
    std::snprintf(line, SESSBLK_LOG_LINE_LEN, "line %d", i);
    SessMonWriteLog(block.data());
    pos = static_cast<int16_t>((pos + 1) % SESSBLK_LOG_LINES);
    std::memcpy(block.data() + SESSBLK_LOG_POS, &pos, sizeof pos);
  }
  int16_t alert;
  std::memcpy(&alert, block.data() + SESSBLK_LOG_ALERT, sizeof alert);
  std::printf("alert flag=%d\n", alert);
  std::fflush(stdout);
  copy_back(ALARMLIB_LOG, std::string(start) + "/lowdisk.alerts");
  copy_back("LOWDISK.LOG", std::string(start) + "/lowdisk.log");
  ClsNodeMgrLog(msg_log);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "nmwrite" && argc == 4) return nmwrite(argv[2], std::atoi(argv[3]));
  if (cmd == "put" && argc == 6)
    return put(argv[2], std::atoi(argv[3]),
               static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)), argv[5]);
  if (cmd == "abandon" && argc == 6)
    return abandon(argv[2], std::atoi(argv[3]),
                   static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)), argv[5]);
  if (cmd == "cut" && (argc == 4 || argc == 5))
    return cut(argv[2], std::atol(argv[3]), argc == 5 && std::strcmp(argv[4], "trap") == 0);
  if (cmd == "stats" && argc == 3) return stats(argv[2]);
  if (cmd == "trace") return trace();
  if (cmd == "lowdisk" && argc == 3) return lowdisk(argv[2]);
  std::fprintf(stderr, "usage: wraplog_child nmwrite|put|abandon|cut|stats|trace|lowdisk ...\n");
  return 2;
}
