// The node-management calls of NODAP as a table: each call with the
// function it sends and the data it must send behind its token. Shared by
// the tests against a scripted node and those against a real one.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "reqnode.h"

namespace reqrows {

using reqtest::Bytes;
using reqtest::oper_field;
using reqtest::put32;

inline void* resp = nullptr;

inline std::uint8_t g_map[512];
inline std::uint8_t g_sel[256];
inline std::uint8_t g_switches[10] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
inline NM_TIMEDATE g_times[2];

inline void init_blocks() {
  for (int i = 0; i < 512; ++i) g_map[i] = static_cast<std::uint8_t>(i % 3 == 0);
  for (int i = 0; i < 256; ++i) g_sel[i] = static_cast<std::uint8_t>(255 - i);
  std::memset(g_times, 0, sizeof g_times);
  g_times[0].sYear = 2030;
  g_times[0].sMonth = 6;
  g_times[0].sDay = 30;
  g_times[0].sHour = 22;
  g_times[0].sMinute = 15;
  g_times[1].sYear = 2030;
  g_times[1].sMonth = 7;
  g_times[1].sDay = 1;
  g_times[1].sHour = 6;
}

// Expected request data: the operator field (unless `no_oper`), then the
// fields set by `fill`, `len` bytes in all.
inline Bytes data(std::size_t len, const std::function<void(Bytes&)>& fill = nullptr,
                  bool no_oper = false) {
  Bytes b = no_oper ? Bytes(17, 0) : oper_field();
  b.resize(len, 0);
  if (fill) fill(b);
  return b;
}

inline void server_at(Bytes& b, std::size_t off, const char* name) {
  std::string s(name);
  s.resize(8, ' ');
  std::memcpy(b.data() + off, s.data(), 8);
}

struct Row {
  const char* name;
  std::function<int32_t(int16_t)> call;
  int16_t function;
  Bytes expected;
};

inline std::vector<Row> rows() {
  init_blocks();
  std::vector<Row> r;
  auto node_only = [](const char* n, int32_t (*fn)(int16_t, const char*), int16_t f) {
    return Row{n, [fn](int16_t h) { return fn(h, "NODE1"); }, f, data(19)};
  };
  r.push_back({"QueryNodesInfo", [](int16_t h) { return QueryNodesInfo(h, &resp); }, -4300, {}});
  r.push_back(
      {"QueryNodeDetail", [](int16_t h) { return QueryNodeDetail(h, "NODE1", &resp); }, -4301, {}});
  r.push_back({"QueryServerPathInfo",
               [](int16_t h) { return QueryServerPathInfo(h, "NODE1", &resp); },
               -4340,
               {}});
  r.push_back({"QueryClientPathInfo",
               [](int16_t h) { return QueryClientPathInfo(h, "NODE1", &resp); },
               -4341,
               {}});
  r.push_back({"QueryServerPathDetail",
               [](int16_t h) { return QueryServerPathDetail(h, "NODE1", "SRV", 7, &resp); }, -4342,
               data(29, [](Bytes& b) {
                 server_at(b, 17, "SRV");
                 put32(b, 25, 7);
               })});
  r.push_back({"QueryClientPathDetail",
               [](int16_t h) { return QueryClientPathDetail(h, "NODE1", -1, &resp); }, -4343,
               data(21, [](Bytes& b) { put32(b, 17, -1); })});
  r.push_back({"QueryServerUI", [](int16_t h) { return QueryServerUI(h, "NODE1", "SRVUI", &resp); },
               -4302,
               data(
                   289,
                   [](Bytes& b) {
                     server_at(b, 17, "SRVUI");
                     put32(b, 285, 1);
                   },
                   true)});
  r.push_back({"QueryServerDetail",
               [](int16_t h) { return QueryServerDetail(h, "NODE1", "SRV", 5, &resp); }, -4303,
               data(289, [](Bytes& b) {
                 server_at(b, 17, "SRV");
                 put32(b, 285, 5);
               })});
  r.push_back({"MenuSelServResE",
               [](int16_t h) { return MenuSelServResE(h, "NODE1", "SRV", 3, g_sel, &resp, 9); },
               -4304, data(289, [](Bytes& b) {
                 server_at(b, 17, "SRV");
                 put32(b, 25, 3);
                 std::memcpy(b.data() + 29, g_sel, 256);
                 put32(b, 285, 9);
               })});
  r.push_back({"MenuSelServRes",
               [](int16_t h) { return MenuSelServRes(h, "NODE1", "SRV", 0, g_sel, &resp); }, -4304,
               data(289, [](Bytes& b) {
                 server_at(b, 17, "SRV");
                 std::memcpy(b.data() + 29, g_sel, 256);
                 put32(b, 285, 1);
               })});
  r.push_back({"QueryPathTrace", [](int16_t h) { return QueryPathTrace(h, "NODE1", 0, &resp); },
               -4314, data(21)});
  r.push_back({"QueryLocalTime", [](int16_t h) { return QueryLocalTime(h, "NODE1", &resp); }, -4320,
               data(19)});
  r.push_back({"QueryStateChgTime", [](int16_t h) { return QueryStateChgTime(h, "NODE1", &resp); },
               -4321, data(19)});
  r.push_back({"QuerySuspendResume",
               [](int16_t h) { return QuerySuspendResume(h, "NODE1", &resp); }, -4329, data(19)});
  r.push_back({"QuerySysLogTop",
               [](int16_t h) { return QuerySysLogTop(h, "NODE1", 50, 12, &resp); }, -4325,
               data(25, [](Bytes& b) {
                 put32(b, 17, 50);
                 put32(b, 21, 12);
               })});
  r.push_back({"NodeOpSysCmd", [](int16_t h) { return NodeOpSysCmd(h, "NODE1", "dir c:", &resp); },
               -4338, data(24, [](Bytes& b) { std::memcpy(b.data() + 17, "dir c:", 7); })});
  auto path_row = [](const char* n, std::function<int32_t(int16_t)> call, int16_t f,
                     int32_t first) {
    return Row{n, std::move(call), f, data(533, [first](Bytes& b) {
                 std::memcpy(b.data() + 17, g_map, 512);
                 put32(b, 529, first);
               })};
  };
  r.push_back(path_row(
      "StartPathE", [](int16_t h) { return StartPathE(h, "NODE1", g_map, 3); }, -4308, 3));
  r.push_back(path_row(
      "StartPath", [](int16_t h) { return StartPath(h, "NODE1", g_map); }, -4308, 1));
  r.push_back(path_row(
      "StopPathE", [](int16_t h) { return StopPathE(h, "NODE1", g_map, 200); }, -4310, 200));
  r.push_back(path_row(
      "StopPath", [](int16_t h) { return StopPath(h, "NODE1", g_map); }, -4310, 1));
  r.push_back(node_only("StopNode", StopNode, -4312));
  r.push_back(node_only("RestartNode", RestartNode, -4322));
  r.push_back(node_only("ReBootMachine", ReBootMachine, -4370));
  r.push_back(node_only("SuspendNode", SuspendNode, -4328));
  r.push_back(node_only("ResumeNode", ResumeNode, -4326));
  r.push_back(node_only("SnapDumpNode", SnapDumpNode, -4336));
  r.push_back({"TerminateServer", [](int16_t h) { return TerminateServer(h, "NODE1", "SRVX"); },
               -4318, data(25, [](Bytes& b) { server_at(b, 17, "SRVX"); })});
  r.push_back({"InitialiseServer",
               [](int16_t h) { return InitialiseServer(h, "NODE1", "12345678"); }, -4319,
               data(25, [](Bytes& b) { server_at(b, 17, "12345678"); })});
  r.push_back({"SetPathTrace",
               [](int16_t h) {
                 std::uint8_t sw[10];
                 std::memcpy(sw, g_switches, 10);
                 return SetPathTrace(h, "NODE1", 4, sw);
               },
               -4315, data(31, [](Bytes& b) {
                 put32(b, 17, 4);
                 std::memcpy(b.data() + 21, g_switches, 10);
               })});
  r.push_back({"SetSuspendResume", [](int16_t h) { return SetSuspendResume(h, "NODE1", g_times); },
               -4327, data(77, [](Bytes& b) { std::memcpy(b.data() + 17, g_times, 60); })});
  auto res_row = [](const char* n, std::function<int32_t(int16_t)> call, int16_t f, int32_t first) {
    return Row{n, std::move(call), f, data(289, [first](Bytes& b) {
                 server_at(b, 17, "RES");
                 std::memcpy(b.data() + 29, g_sel, 256);
                 put32(b, 285, first);
               })};
  };
  r.push_back(res_row(
      "KillServerResourceE",
      [](int16_t h) { return KillServerResourceE(h, "NODE1", "RES", g_sel, 6); }, -4333, 6));
  r.push_back(res_row(
      "QuiesceServerResourceE",
      [](int16_t h) { return QuiesceServerResourceE(h, "NODE1", "RES", g_sel, 7); }, -4334, 7));
  r.push_back(res_row(
      "StartServerResourceE",
      [](int16_t h) { return StartServerResourceE(h, "NODE1", "RES", g_sel, 8); }, -4335, 8));
  r.push_back(res_row(
      "KillServerResource", [](int16_t h) { return KillServerResource(h, "NODE1", "RES", g_sel); },
      -4333, 1));
  r.push_back(res_row(
      "QuiesceServerResource",
      [](int16_t h) { return QuiesceServerResource(h, "NODE1", "RES", g_sel); }, -4334, 1));
  r.push_back(res_row(
      "StartServerResource",
      [](int16_t h) { return StartServerResource(h, "NODE1", "RES", g_sel); }, -4335, 1));
  r.push_back({"WriteSysLog", [](int16_t h) { return WriteSysLog(h, "NODE1", 30, "hello node"); },
               -4344, data(150, [](Bytes& b) {
                 put32(b, 17, 30);
                 std::memcpy(b.data() + 21, "hello node", 11);
               })});
  return r;
}

}  // namespace reqrows
