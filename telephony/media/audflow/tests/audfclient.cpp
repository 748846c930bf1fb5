// A stream client for the tests: links AUDFLOW alone and runs one command
// per input line, answering one line each. "bg <command>" runs the command
// on a thread of its own and answers "bg <answer>" when it ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audflow.h"

namespace {

std::mutex g_out;

void say(const std::string& line) {
  std::lock_guard<std::mutex> g(g_out);
  std::cout << line << std::endl;
}

std::vector<uint8_t> unhex(const std::string& h) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return b;
}

std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::string run(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  std::ostringstream out;
  out << cmd;
  if (cmd == "oopen" || cmd == "iopen") {
    std::string t;
    uint32_t plen = 0;
    int32_t timeout = 0;
    in >> t >> plen >> timeout;
    std::vector<uint8_t> ticket = unhex(t);
    ticket.resize(64);
    uint8_t parms[64];
    std::memset(parms, 0xEE, sizeof parms);
    std::memcpy(parms, &plen, 4);
    uint32_t h = 77;
    const int rc =
        cmd == "oopen"
            ? AudflowOutOpen(&h, ticket.data(), reinterpret_cast<AUDFLOW_PARMS*>(parms), timeout)
            : AudflowInOpen(&h, ticket.data(), reinterpret_cast<AUDFLOW_PARMS*>(parms), timeout);
    out << " " << rc << " " << h << " " << hex(parms + 4, 28);
  } else if (cmd == "oget") {
    uint32_t h = 0, reclen = 0;
    int32_t timeout = 0;
    in >> h >> reclen >> timeout;
    uint8_t rec[64];
    std::memset(rec, 0xEE, sizeof rec);
    std::memcpy(rec, &reclen, 4);
    const int rc = AudflowOutGet(h, reinterpret_cast<AUDFLOW_BLOCK*>(rec), timeout);
    AUDFLOW_BLOCK b;
    std::memcpy(&b, rec, sizeof b);
    out << " " << rc << " " << b.ulDataLength << " " << static_cast<int32_t>(b.ulBlock) << " "
        << b.ulFlags << " ";
    if (rc == 0 && reclen >= AUDFLOW_BLOCK_LEN && b.pData != nullptr)
      out << hex(static_cast<const uint8_t*>(b.pData), b.ulDataLength);
    out << " " << hex(rec + 4, 28);
  } else if (cmd == "omsg") {
    uint32_t h = 0, num = 0;
    int32_t datum = 0, timeout = 0;
    in >> h >> num >> datum >> timeout;
    out << " " << AudflowOutMsg(h, num, static_cast<uint32_t>(datum), timeout);
  } else if (cmd == "oclose") {
    uint32_t h = 0;
    int32_t timeout = 0;
    in >> h >> timeout;
    out << " " << AudflowOutClose(h, timeout);
  } else if (cmd == "iput") {
    // iput <handle> <length> <first byte> <message> <timeout>: bytes first + i.
    uint32_t h = 0, len = 0, first = 0, msg = 0;
    int32_t timeout = 0;
    in >> h >> len >> first >> msg >> timeout;
    std::vector<uint8_t> data(len);
    for (uint32_t i = 0; i < len; ++i) data[i] = static_cast<uint8_t>(first + i * 7);
    out << " " << AudflowInPut(h, len, data.data(), msg, timeout);
  } else if (cmd == "imsg") {
    uint32_t h = 0;
    int32_t timeout = 0;
    in >> h >> timeout;
    uint32_t m = 0;
    const int rc = AudflowInMsg(h, &m, timeout);
    out << " " << rc << " " << m;
  } else if (cmd == "iclose") {
    uint32_t h = 0;
    int32_t timeout = 0;
    in >> h >> timeout;
    out << " " << AudflowInClose(h, timeout);
  } else if (cmd == "null") {
    // Every entry with null pointers.
    uint32_t h = 0;
    uint8_t t[64] = {};
    out << " " << AudflowOutOpen(nullptr, t, nullptr, 0) << " "
        << AudflowInOpen(&h, nullptr, nullptr, 0) << " " << AudflowOutGet(1, nullptr, 0) << " "
        << AudflowInMsg(1, nullptr, 0);
  } else if (cmd == "handles") {
    // Handles 0 and 257 on every entry.
    for (uint32_t h : {0u, 257u}) {
      AUDFLOW_BLOCK b{AUDFLOW_BLOCK_LEN, 0, nullptr, 0, 0};
      uint32_t m = 0;
      uint8_t d[4] = {};
      out << " " << AudflowOutGet(h, &b, 0) << " " << AudflowOutMsg(h, 1503, 0, 0) << " "
          << AudflowOutClose(h, 0) << " " << AudflowInPut(h, 4, d, 0, 0) << " "
          << AudflowInMsg(h, &m, 0) << " " << AudflowInClose(h, 0);
    }
  } else if (cmd == "pid") {
    out << " " << getpid();
  } else {
    out << " ?";
  }
  return out.str();
}

}  // namespace

int main() {
  std::vector<std::thread> threads;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line.rfind("bg ", 0) == 0) {
      const std::string c = line.substr(3);
      threads.emplace_back([c] { say("bg " + run(c)); });
      say("bg started");
      continue;
    }
    say(run(line));
  }
  for (auto& t : threads) t.join();
  return 0;
}
